#include "tests/support/kernel_start.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/host.h"

namespace kivtest {

void kernel_start()
{
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0) {
        std::fprintf(stderr, "the host refused to start (see the system log above)\n");
        std::abort();
    }
}

void kernel_stop() { kiv_host_stop(); }

}  // namespace kivtest
