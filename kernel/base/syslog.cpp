// The system log: cpost. The console may not exist yet, or may be what is
// failing, so this path uses only the caller's stack and one atomic flag.
#include "kiv/syslog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/base/syslog_internal.h"
#include "platform/oslog.h"

namespace {

enum LogSwitch { kUnread = 0, kEnabled = 1, kDisabled = 2 };

struct SyslogState {
    // Written once by the first cpost (racing first calls read the same
    // environment and store the same value), only read afterwards.
    std::atomic<int> logswitch{kUnread};
};

SyslogState s_syslog;

bool syslog_enabled()
{
    int state = s_syslog.logswitch.load(std::memory_order_acquire);
    if (state == kUnread) {
        const char *value = std::getenv("KIV_LOGGING");
        state = (value && std::strcmp(value, "disabled") == 0) ? kDisabled : kEnabled;
        s_syslog.logswitch.store(state, std::memory_order_release);
    }
    return state == kEnabled;
}

}  // namespace

extern "C" void cpost(const char *fmt, ...) noexcept
{
    if (!syslog_enabled() || !fmt)
        return;
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
    buffer[sizeof buffer - 1] = 0;
    cocoa_utils_outputdebugstring(buffer);
}

extern "C" void syslog_test_reset(void)
{
    s_syslog.logswitch.store(kUnread, std::memory_order_release);
}
