#include "tests/support/console_sink.h"

#include <algorithm>
#include <new>

#include "kernel/base/sysmem_internal.h"

namespace kivtest {

ConsoleSink::ConsoleSink() : before_(kivcore_get_interface()) { kivcore_set_interface(this); }

// The console it stood in for (the application's, in programs that start
// it) serves the later tests again.
ConsoleSink::~ConsoleSink() { kivcore_set_interface(before_); }

void ConsoleSink::object_poststring(t_object *x, long kind, long flags, const char *text)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The row is kept outside the allocation-failure hook's count: a test
    // failing each allocation in turn fails the code it tests, and the
    // error that code posts must be there to be checked.
    int64_t pending = sysmem_test_failpending();
    sysmem_test_failnth(0);
    try {
        rows_.push_back(PostRow{x, kind, flags, text ? text : ""});
    } catch (const std::bad_alloc &) {
        // Truly out of memory: the kernel called a C function, which must
        // never throw.
    }
    sysmem_test_failnth(pending);
}

long ConsoleSink::event_getproject(t_object **project)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (project)
        *project = project_;
    return 0;
}

void ConsoleSink::set_project(t_object *project)
{
    std::lock_guard<std::mutex> hold(lock_);
    project_ = project;
}

std::vector<PostRow> ConsoleSink::rows() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return rows_;
}

std::vector<std::string> ConsoleSink::texts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const PostRow &row : rows_)
        out.push_back(row.text);
    return out;
}

std::vector<std::string> ConsoleSink::texts(long kind) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const PostRow &row : rows_)
        if (row.kind == kind)
            out.push_back(row.text);
    return out;
}

bool ConsoleSink::contains(const std::string &text) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const PostRow &row) { return row.text == text; });
}

void ConsoleSink::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    rows_.clear();
}

}  // namespace kivtest
