#include "kernel/services/kivcore.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

// Until the application's console exists, posts go to standard output, one
// line each, written in one call so lines from several threads stay whole.
class StdoutCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long kind, long, const char *text) override
    {
        static const char *const prefixes[] = {"", "error: ", "warning: ", "bug: "};
        const char *prefix = (kind >= 1 && kind <= 3) ? prefixes[kind] : "";
        char line[2048 + 16];
        size_t plen = std::strlen(prefix);
        size_t tlen = text ? strnlen(text, 2047) : 0;
        std::memcpy(line, prefix, plen);
        if (tlen)
            std::memcpy(line + plen, text, tlen);
        line[plen + tlen] = '\n';
        ssize_t ignored = ::write(STDOUT_FILENO, line, plen + tlen + 1);
        (void)ignored;
    }
};

StdoutCore s_stdout_core;

struct KivcoreState {
    // Set once at start-up on the main thread, read from any thread.
    std::atomic<kivcore_interface *> core{&s_stdout_core};
};

KivcoreState s_kivcore;

}  // namespace

extern "C" void kivcore_set_interface(kivcore_interface *core)
{
    s_kivcore.core.store(core ? core : &s_stdout_core, std::memory_order_release);
}

extern "C" void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text)
{
    s_kivcore.core.load(std::memory_order_acquire)->object_poststring(x, kind, flags, text);
}
