/* Counts the blocks a whole program takes from the C library, for the
 * document benchmark: preloaded into a program (ours or a peer) with
 * KIV_MALLOC_COUNT_FILE naming a file, it appends its process id, the
 * count of malloc, calloc, realloc and aligned allocations and its resident
 * high-water mark there when the program ends, however it ends (exit,
 * _exit or _Exit). C++'s operator new comes here
 * through malloc. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static atomic_long s_blocks;
static atomic_int s_reported;

/* The resident high-water mark of this program's own memory in KiB: what
 * a parent's wait reports also counts the parent's memory before exec. */
static long high_water(void)
{
    int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0)
        return 0;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char *at = strstr(text, "VmHWM:");
    return at ? strtol(at + 6, NULL, 10) : 0;
}

static void report(void)
{
    if (atomic_exchange(&s_reported, 1))
        return;
    const char *name = getenv("KIV_MALLOC_COUNT_FILE");
    if (!name || !*name)
        return;
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    char line[64];
    int n = snprintf(line, sizeof line, "%ld %ld %ld\n", (long)getpid(), atomic_load(&s_blocks), high_water());
    if (n > 0)
        (void)!write(fd, line, (size_t)n);
    close(fd);
}

__attribute__((destructor)) static void at_unload(void) { report(); }

void *malloc(size_t n)
{
    atomic_fetch_add_explicit(&s_blocks, 1, memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    atomic_fetch_add_explicit(&s_blocks, 1, memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    atomic_fetch_add_explicit(&s_blocks, 1, memory_order_relaxed);
    return __libc_realloc(p, n);
}

void free(void *p) { __libc_free(p); }

void *memalign(size_t align, size_t n)
{
    atomic_fetch_add_explicit(&s_blocks, 1, memory_order_relaxed);
    return __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n)
{
    void *p = memalign(align, n);
    if (!p)
        return 12; /* ENOMEM */
    *out = p;
    return 0;
}

/* The ways out that skip the destructors: the count is written first. */
__attribute__((noreturn)) void _exit(int status)
{
    report();
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

__attribute__((noreturn)) void _Exit(int status) { _exit(status); }
