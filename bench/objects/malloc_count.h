// Counting the C library's allocations of a benchmark program (not under
// the sanitizers, which own malloc): the program's malloc, calloc and
// realloc count each call and hand it to the C library. Include it in one
// source file of the program only.
#ifndef KIV_BENCH_OBJECTS_MALLOC_COUNT_H
#define KIV_BENCH_OBJECTS_MALLOC_COUNT_H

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

namespace kivbench {
inline std::atomic<long> g_mallocs{0};
// Calls of malloc, calloc and realloc so far (any thread).
inline long mallocs() { return g_mallocs.load(std::memory_order_relaxed); }
}  // namespace kivbench

#if KIV_BENCH_COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
    kivbench::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size)
{
    kivbench::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n)
{
    kivbench::g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
#endif

#endif
