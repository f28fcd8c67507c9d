// The kiv program. Until the patcher layer and the application shell exist it
// starts Kiv, serves the main thread's queues through the headless main loop
// until they are idle, reports on standard output, and shuts down in order.
#include "kernel/host.h"
#include "kiv/post.h"

int main(int argc, char **argv)
{
    kiv_host_args(argc, argv);
    if (kiv_host_start(KIV_TARGET_PROGRAM) != 0)
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        post("kiv: %s: opening files needs the patcher layer, which is not built yet", argv[i]);
    }
    // Serve what start-up queued for the main thread, and quit as soon as
    // nothing is left to do.
    kiv_host_serve(-1);
    kiv_host_stop();
    return 0;
}
