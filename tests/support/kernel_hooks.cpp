#include "tests/support/kernel_hooks.h"

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/sched/mainloop.h"

namespace kivtest {

void fail_nth_allocation(int64_t n) { sysmem_test_failnth(n); }

void path_reset() { path_test_reset(); }

void files_flushed() { sysfile_replace_wait(); }

void mainloop_intervals(double *queue, double *redraw, double *poll) { mainloop_getintervals(queue, redraw, poll); }

}  // namespace kivtest
