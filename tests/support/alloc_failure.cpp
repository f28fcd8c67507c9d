// The tests' N-th-allocation failure hook (sysmem_test_failnth) covers C++
// allocation too: this replacement of the global operator new, in every
// form, counts down the same counter, and the allocation it picks fails as
// the language says: std::bad_alloc, or null from the nothrow forms. So a
// failure loop over a function reaches the allocations its standard
// containers make as well as its memory blocks.
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "kernel/base/sysmem_internal.h"

namespace {

void *allocate(std::size_t size) noexcept
{
    return sysmem_test_shouldfail() ? nullptr : std::malloc(size ? size : 1);
}

void *allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept
{
    void *block = nullptr;
    if (sysmem_test_shouldfail() ||
        posix_memalign(&block, static_cast<std::size_t>(alignment), size ? size : 1) != 0)
        return nullptr;
    return block;
}

void *allocated_or_throw(void *block)
{
    if (!block)
        throw std::bad_alloc();
    return block;
}

}  // namespace

namespace kivtest {

int each_allocation_failing(const std::function<void()> &call, const std::function<void()> &after, int limit)
{
    for (int n = 1; n <= limit; ++n) {
        sysmem_test_failnth(n);
        call();
        bool whole = sysmem_test_failpending() > 0;
        sysmem_test_failnth(0);
        if (whole)
            return n - 1;
        if (after)
            after();
    }
    ADD_FAILURE() << "every one of " << limit << " runs met a failure";
    return limit;
}

}  // namespace kivtest

void *operator new(std::size_t size) { return allocated_or_throw(allocate(size)); }
void *operator new[](std::size_t size) { return allocated_or_throw(allocate(size)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return allocated_or_throw(allocate_aligned(size, alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocated_or_throw(allocate_aligned(size, alignment));
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocate_aligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocate_aligned(size, alignment);
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete(void *block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void *block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { std::free(block); }
