#include "tests/support/kernel_hooks.h"

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"

namespace kivtest {

void fail_nth_allocation(int64_t n) { sysmem_test_failnth(n); }

void path_reset() { path_test_reset(); }

}  // namespace kivtest
