// The kiv program. Until the patcher layer and the application shell exist it
// starts the kernel, serves the main thread's queues briefly through the
// headless main loop, reports on standard output, and shuts down in order.
#include <cstring>

#include "kernel/object/coreinit.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/services/appflags.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--log") == 0)
            g_kiv_startuplog = 1;
    post("Kiv is starting: %s", KIV_VERSION_TEXT);
    g_kiv_target_flags |= KIV_TARGET_NO_POSTREDIRECT | 0x2;
    kiv_core_init();
    m_obj_init();
    kiv_patcher_init();
    mainloop_init();
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        post("kiv: %s: opening files needs the patcher layer, which is not built yet", argv[i]);
    }
    // Serve what start-up queued for the main thread.
    mainloop_run(50);
    // The kernel's own part of quitting comes first: background work must
    // end before the queues and the scheduler it may still use go away.
    obex_shutdown();
    sched_close();
    quittask_exec();
    post("Kiv is quitting");
    return 0;
}
