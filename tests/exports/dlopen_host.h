/*
 * What the plain C hosts share: they load libkiv.so the way programs and
 * plug-in authors' test harnesses do, with dlopen after the C library and
 * without linking it, look its functions up by name and catch what it
 * posts on standard output.
 */
#ifndef KIV_TESTS_EXPORTS_DLOPEN_HOST_H
#define KIV_TESTS_EXPORTS_DLOPEN_HOST_H

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The library, once opened. */
static void *s_lib;

static inline int fail(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs(HOST_NAME ": ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

/* The named function or variable of the library; the host ends when it is
 * not exported. */
static inline void *need(const char *name)
{
    void *found = dlsym(s_lib, name);
    if (!found) {
        fail("%s: not exported", name);
        exit(1);
    }
    return found;
}

/* Whether the text holds a line beginning with the text given (the whole
 * line when whole is set). */
static inline int has_line_of(const char *text, const char *line, int whole)
{
    size_t n = strlen(line);
    for (const char *at = strstr(text, line); at; at = strstr(at + 1, line))
        if ((at == text || at[-1] == '\n') && (!whole || at[n] == '\n'))
            return 1;
    return 0;
}

static inline int has_line(const char *text, const char *line) { return has_line_of(text, line, 1); }

/* Runs calls(arg) with standard output going to a temporary file; the
 * file's text (the caller frees it), or null. */
static inline char *console_of(void (*calls)(void *), void *arg)
{
    const char *dir = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/kiv_dlopen_host.XXXXXX", dir && dir[0] ? dir : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0)
        return NULL;
    unlink(path);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        close(fd);
        return NULL;
    }
    calls(arg);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    off_t size = lseek(fd, 0, SEEK_END);
    char *text = size >= 0 ? malloc((size_t)size + 1) : NULL;
    if (text && pread(fd, text, (size_t)size, 0) != (ssize_t)size) {
        free(text);
        text = NULL;
    }
    if (text)
        text[size] = 0;
    close(fd);
    return text;
}

/* Opens the library after the C library, its names global. */
static inline int open_library(void)
{
    s_lib = dlopen(KIV_LIBKIV_PATH, RTLD_NOW | RTLD_GLOBAL);
    if (!s_lib)
        return fail("dlopen: %s", dlerror());
    return 0;
}

#endif
