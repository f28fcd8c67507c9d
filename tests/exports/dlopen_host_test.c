/*
 * A host that loads libkiv.so the way programs and plug-in authors' test
 * harnesses do: with dlopen, after the C library, without linking it. The
 * library exports names the C library also defines (error, warn); its own
 * error and warning posts must still reach its console and return, never
 * run the C library's error(3) (which ends the process) or warn(3).
 *
 * Until an application installs its console, the kernel's console is
 * standard output, one line a post: the two posts are caught there.
 */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kiv/itm.h"
#include "kiv/object.h"

/* The start-up's target flag that keeps the timer thread from starting:
 * nothing then runs behind the calls below. */
#define NO_TIMER_THREAD 0x10

static void *s_lib;

static int fail(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fputs("dlopen_host_test: ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

static void *need(const char *name)
{
    void *found = dlsym(s_lib, name);
    if (!found) {
        fail("%s: not exported", name);
        exit(1);
    }
    return found;
}

/* Whether the text holds the line, whole. */
static int has_line(const char *text, const char *line)
{
    size_t n = strlen(line);
    for (const char *at = strstr(text, line); at; at = strstr(at + 1, line))
        if ((at == text || at[-1] == '\n') && at[n] == '\n')
            return 1;
    return 0;
}

/* Runs the two calls with standard output going to a temporary file; the
 * file's text (the caller frees it), or null. */
static char *console_of_calls(long *refused)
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

    __typeof__(itm_setresolution) *setresolution = (__typeof__(itm_setresolution) *)need("itm_setresolution");
    __typeof__(object_obex_quickref) *quickref = (__typeof__(object_obex_quickref) *)need("object_obex_quickref");
    *refused = setresolution(0.0);
    quickref(NULL);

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

int main(void)
{
    s_lib = dlopen(KIV_LIBKIV_PATH, RTLD_NOW | RTLD_GLOBAL);
    if (!s_lib)
        return fail("dlopen: %s", dlerror());
    long *target_flags = (long *)need("g_kiv_target_flags");
    void (*core_init)(void) = (void (*)(void))need("kiv_core_init");
    void (*shutdown)(void) = (void (*)(void))need("obex_shutdown");

    *target_flags |= NO_TIMER_THREAD;
    core_init();
    long refused = 0;
    char *console = console_of_calls(&refused);
    if (!console)
        return fail("standard output could not be caught");
    int failed = 0;
    if (refused != -1)
        failed |= fail("itm_setresolution(0) gave %ld, not -1", refused);
    if (!has_line(console, "error: itm_setresolution: bad resolution 0"))
        failed |= fail("the library's error did not reach its console");
    if (!has_line(console, "warning: object_obex_quickref obsolete"))
        failed |= fail("the library's warning did not reach its console");
    if (failed)
        fprintf(stderr, "console:\n%s", console);
    free(console);
    shutdown();
    if (!failed)
        puts("dlopen_host_test: the library's error and warning reached its console");
    return failed;
}
