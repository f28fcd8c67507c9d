// A library the tests preload into the program (LD_PRELOAD). The first
// open on the program's main thread of a file whose last name is
// $KIV_TEST_HELDOPEN that finds no file says so on the console ("held
// open: NAME") and waits, at most a minute, until a file of that name is
// there; then it fails as it did. It puts the program between a read that
// found nothing and whatever it does next, for as long as another program
// takes to save the file: an order a loaded machine may give any time.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int s_held = 0;

static void hold_if_named(const char *path, int fd)
{
    const char *name = getenv("KIV_TEST_HELDOPEN");
    if (fd >= 0 || errno != ENOENT || s_held || !name || !path || gettid() != getpid())
        return;
    const char *leaf = strrchr(path, '/');
    if (strcmp(leaf ? leaf + 1 : path, name) != 0)
        return;
    int saved = errno;
    s_held = 1;
    printf("held open: %s\n", name);
    fflush(stdout);
    struct timespec nap = {0, 5 * 1000 * 1000};
    for (int i = 0; i < 12000 && access(path, F_OK) != 0; ++i)
        nanosleep(&nap, NULL);
    errno = saved;
}

static int mode_of(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

#define KIV_HELD_OPEN(fn)                                                                                              \
    int fn(const char *path, int flags, ...)                                                                         \
    {                                                                                                                  \
        static int (*real)(const char *, int, ...);                                                                    \
        if (!real)                                                                                                     \
            real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #fn);                                             \
        va_list ap;                                                                                                    \
        va_start(ap, flags);                                                                                           \
        int mode = mode_of(flags, ap);                                                                                 \
        va_end(ap);                                                                                                    \
        int fd = real(path, flags, mode);                                                                              \
        hold_if_named(path, fd);                                                                                       \
        return fd;                                                                                                     \
    }

#define KIV_HELD_OPENAT(fn)                                                                                            \
    int fn(int dir, const char *path, int flags, ...)                                                                \
    {                                                                                                                  \
        static int (*real)(int, const char *, int, ...);                                                               \
        if (!real)                                                                                                     \
            real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #fn);                                        \
        va_list ap;                                                                                                    \
        va_start(ap, flags);                                                                                           \
        int mode = mode_of(flags, ap);                                                                                 \
        va_end(ap);                                                                                                    \
        int fd = real(dir, path, flags, mode);                                                                         \
        hold_if_named(path, fd);                                                                                       \
        return fd;                                                                                                     \
    }

KIV_HELD_OPEN(open)
KIV_HELD_OPEN(open64)
KIV_HELD_OPENAT(openat)
KIV_HELD_OPENAT(openat64)
