// A bundle whose code leaves a trace as soon as it is mapped: its
// constructor, which runs before any entry point could be looked for,
// writes the empty file "<its executable>.ran" beside itself. The tests of
// the code loaded ahead of its checks copy it into bundles of their own
// and look for the trace.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Something of the library's own, to ask the loader which file it is in.
static const char s_here = 1;

__attribute__((constructor)) static void ctortrace_mapped(void)
{
    Dl_info info;
    if (!dladdr(&s_here, &info) || !info.dli_fname)
        return;
    char trace[4096];
    if (snprintf(trace, sizeof trace, "%s.ran", info.dli_fname) >= (int)sizeof trace)
        return;
    int fd = open(trace, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}
