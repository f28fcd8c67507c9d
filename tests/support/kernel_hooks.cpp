/*
 * Forwards plain calls to the kernel's internal test functions, and gathers the object maker's
 * callback walk into a vector.
 */
#include "tests/support/kernel_hooks.h"

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/mainloop.h"

namespace kivtest {

void fail_nth_allocation(int64_t n) { sysmem_test_failnth(n); }

void path_reset() { path_test_reset(); }

void path_restart()
{
    // The table is emptied first, so path_init builds on nothing a test left behind.
    path_test_reset();
    path_init();
}

void files_flushed() { sysfile_replace_wait(); }

std::vector<std::pair<std::string, void *>> objectmaker_creators()
{
    std::vector<std::pair<std::string, void *>> all;
    ::objectmaker_creators(
        [](t_symbol *name, void *creator, void *arg) {
            // The lambda captures nothing, so it can pass as a plain function pointer; the vector
            // reaches it through arg.
            static_cast<std::vector<std::pair<std::string, void *>> *>(arg)->emplace_back(name->s_name, creator);
        },
        &all);
    return all;
}

void mainloop_intervals(double *queue, double *redraw, double *poll) { mainloop_getintervals(queue, redraw, poll); }

}  // namespace kivtest
