/*
 * Keeps log lines in memory by registering capture with the log, with the object itself as the
 * context. lock_ guards lines_ between the log's writes and the test's reads, and the destructor
 * unregisters before either member goes.
 */
#include "tests/support/syslog_capture.h"

#include <algorithm>
#include <new>

#include "platform/oslog.h"

namespace kivtest {

SyslogCapture::SyslogCapture() { oslog_set_test_capture(&SyslogCapture::capture, this); }

SyslogCapture::~SyslogCapture() { oslog_set_test_capture(nullptr, nullptr); }

void SyslogCapture::capture(const char *text, void *context)
{
    auto *self = static_cast<SyslogCapture *>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    try {
        self->lines_.emplace_back(text);
    } catch (const std::bad_alloc &) {
        // Lost to the allocation-failure hook: the log must never throw.
    }
}

// Gives a copy, so lines logged later do not change it.
std::vector<std::string> SyslogCapture::lines() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

// Matches a whole line, not a part of one.
bool SyslogCapture::contains(const std::string &line) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void SyslogCapture::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

}  // namespace kivtest
