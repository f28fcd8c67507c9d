#include "kernel/services/appflags.h"

#include <atomic>

extern "C" {
long g_kiv_target_flags = 0;
long g_kiv_startuplog = 0;
short g_kiv_debug = 0;
char g_kiv_trace = 0;
char g_kiv_quit = 0;
extern char kiv_trace_word __attribute__((alias("g_kiv_trace"), visibility("hidden")));
extern long kiv_target_flags_word __attribute__((alias("g_kiv_target_flags"), visibility("hidden")));
}

namespace {
std::atomic<long> s_mirrortoconsole{0};
}

extern "C" void kiv_setmirrortoconsole(long on) noexcept
{
    s_mirrortoconsole.store(on ? 1 : 0, std::memory_order_relaxed);
}

extern "C" long kiv_getmirrortoconsole(void) noexcept
{
    return s_mirrortoconsole.load(std::memory_order_relaxed);
}
