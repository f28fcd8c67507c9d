// Counting the memory a program takes from the C library (the kernel's
// memory blocks come from it too), for benchmarks that check that a path
// allocates nothing. Defines malloc, calloc, realloc and free: include it
// in one source file of a program only. Under the sanitizers, which own
// malloc, nothing is counted (KIV_BENCH_COUNT_MALLOC is 0).
#ifndef KIV_TESTS_SUPPORT_MALLOC_COUNT_H
#define KIV_TESTS_SUPPORT_MALLOC_COUNT_H

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_BENCH_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_BENCH_COUNT_MALLOC 0
#endif
#endif
#ifndef KIV_BENCH_COUNT_MALLOC
#define KIV_BENCH_COUNT_MALLOC 1
#endif

namespace kivtest {
// Blocks taken so far (calls of malloc, calloc and realloc).
inline std::atomic<long> g_mallocs{0};

// Calls of malloc, calloc and realloc so far (any thread).
inline long mallocs() { return g_mallocs.load(std::memory_order_relaxed); }

// Whether run takes memory from the C library the second time it runs (the
// first run may make what a thread keeps, such as its send record): false
// when malloc is not counted.
template <typename F>
bool takes_memory(F run)
{
    run();
    long before = g_mallocs.load();
    run();
    return g_mallocs.load() != before;
}
}  // namespace kivtest

#if KIV_BENCH_COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
    kivtest::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size)
{
    kivtest::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n)
{
    kivtest::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
#endif

#endif
