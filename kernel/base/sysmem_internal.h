// Cross-file internals of memory blocks and handles.
#ifndef KIV_KERNEL_BASE_SYSMEM_INTERNAL_H
#define KIV_KERNEL_BASE_SYSMEM_INTERNAL_H

#include <cstdint>

extern "C" {
// Test-only: the n-th allocation from now (blocks and handles; 1 is the
// next one) fails as if the heap refused it. 0 switches the hook off.
void sysmem_test_failnth(int64_t n);
}

// Memory error codes of handle operations (0 success).
enum : short {
    kSysmemMemFull = -108,    // the heap refused
    kSysmemNilHandle = -109   // the handle was null
};

#endif
