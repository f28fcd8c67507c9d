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
#define HOST_NAME "dlopen_host_test"
#include "tests/exports/dlopen_host.h"

#include "kiv/itm.h"
#include "kiv/object.h"

/* The start-up's target flag that keeps the timer thread from starting:
 * nothing then runs behind the calls below. */
#define NO_TIMER_THREAD 0x10

/* The two calls whose posts are caught; the first one's answer. */
static void post_twice(void *refused)
{
    __typeof__(itm_setresolution) *setresolution = (__typeof__(itm_setresolution) *)need("itm_setresolution");
    __typeof__(object_obex_quickref) *quickref = (__typeof__(object_obex_quickref) *)need("object_obex_quickref");
    *(long *)refused = setresolution(0.0);
    quickref(NULL);
}

int main(void)
{
    if (open_library() != 0)
        return 1;
    long *target_flags = (long *)need("g_kiv_target_flags");
    void (*core_init)(void) = (void (*)(void))need("kiv_core_init");
    void (*shutdown)(void) = (void (*)(void))need("obex_shutdown");

    *target_flags |= NO_TIMER_THREAD;
    core_init();
    long refused = 0;
    char *console = console_of(post_twice, &refused);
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
