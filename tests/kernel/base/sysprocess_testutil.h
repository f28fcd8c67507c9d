// Helpers for the tests that run the test child (processes, shared memory):
// its path, and a bounded wait that reaps it.
#ifndef KIV_TESTS_KERNEL_BASE_SYSPROCESS_TESTUTIL_H
#define KIV_TESTS_KERNEL_BASE_SYSPROCESS_TESTUTIL_H

#include <chrono>
#include <thread>

#include "kiv/sysprocess.h"

namespace kivtest {

inline constexpr const char *kChild = KIV_TEST_CHILD;
inline constexpr auto kHang = std::chrono::seconds(30);  // a wait this long has hung

// Waits for our child to end and reaps it: its wait status, or -1 when it
// has not ended before the deadline (it is then killed, so that a hung
// child does not outlive its test).
inline int wait_child(long pid)
{
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = -1;
        if (!sysprocess_isrunning_with_returnvalue(pid, &status))
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sysprocess_kill(pid);
    return -1;
}

}  // namespace kivtest

#endif
