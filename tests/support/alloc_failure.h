// Allocation failure on purpose: sysmem_test_failnth fails the N-th
// allocation from now, memory blocks and C++ allocation alike (this
// support library replaces the global operator new to share the count).
#ifndef KIV_TESTS_SUPPORT_ALLOC_FAILURE_H
#define KIV_TESTS_SUPPORT_ALLOC_FAILURE_H

#include <functional>

namespace kivtest {

// The failure loop: runs call() with the first allocation from its start
// failing, then with the second, and so on, until a run meets no failure
// (it made fewer allocations than the one set to fail); after each run
// that met one, after() checks what is left. call() must allocate nothing
// of its own outside the kernel. Gives the number of runs that met a
// failure; a test failure when limit runs all met one.
int each_allocation_failing(const std::function<void()> &call, const std::function<void()> &after = {},
                            int limit = 3000);

}  // namespace kivtest

#endif
