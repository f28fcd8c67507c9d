#include "tests/support/kernel_start.h"

#include "kernel/object/coreinit.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/appflags.h"

namespace kivtest {

// The kernel as the program starts it, without the timer thread: tests that
// need it start it themselves.
void kernel_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    g_kiv_target_flags |= KIV_TARGET_NO_TIMERTHREAD;
    kiv_core_init();
    objectmaker_init();
}

}  // namespace kivtest
