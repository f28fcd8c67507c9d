// Captures every post that reaches the console (object, kind, row flags,
// exact text) so tests can assert the system's texts exactly. Installing a
// sink replaces the console for the life of the sink; the console before
// it comes back after.
#ifndef KIV_TESTS_SUPPORT_CONSOLE_SINK_H
#define KIV_TESTS_SUPPORT_CONSOLE_SINK_H

#include <mutex>
#include <string>
#include <vector>

#include "kernel/services/kivcore.h"

namespace kivtest {

struct PostRow {
    t_object *object;
    long kind;
    long flags;
    std::string text;
};

class ConsoleSink final : public kivcore_interface {
public:
    ConsoleSink();
    ~ConsoleSink();
    ConsoleSink(const ConsoleSink &) = delete;
    ConsoleSink &operator=(const ConsoleSink &) = delete;

    void object_poststring(t_object *x, long kind, long flags, const char *text) override;
    // The project of the current event (none until set), for code that
    // asks the core interface.
    long event_getproject(t_object **project) override;
    void set_project(t_object *project);

    std::vector<PostRow> rows() const;
    std::vector<std::string> texts() const;        // every text, in order
    std::vector<std::string> texts(long kind) const;  // only rows of one kind
    bool contains(const std::string &text) const;  // an exact row text
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<PostRow> rows_;
    t_object *project_ = nullptr;
    kivcore_interface *before_;
};

}  // namespace kivtest

#endif
