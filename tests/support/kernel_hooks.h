// The kernel's test hooks for the tests of every part: the parts above the
// kernel see only its exported and house headers, their tests reach these
// through here.
#ifndef KIV_TESTS_SUPPORT_KERNEL_HOOKS_H
#define KIV_TESTS_SUPPORT_KERNEL_HOOKS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "tests/support/as_method.h"

namespace kivtest {

// The memory family's hook: the n-th allocation from now fails (0 switches
// failing off again).
void fail_nth_allocation(int64_t n);

// Forgets every path id and the default search list.
void path_reset();
// Forgets them and builds them again as the host's start did (the
// application's folders, the search path), for the tests that come later
// in the same process.
void path_restart();
// A test that empties the path table holds one of these from before it
// isolates its folders: declared ahead of the test's TempTree, it runs
// path_restart after the tree has put the environment back.
struct PathRestart {
    PathRestart() = default;
    ~PathRestart() { path_restart(); }
    PathRestart(const PathRestart &) = delete;
    PathRestart &operator=(const PathRestart &) = delete;
};
// Waits until settings files saved with the flush behind the main thread
// are on the disk under their names.
void files_flushed();

// The headless main loop's handler intervals in ms (queue service, redraw
// service, scheduler poll); a null pointer skips one.
void mainloop_intervals(double *queue, double *redraw, double *poll);

// The object maker's names, each with the creator a send of it reaches now
// (null: a legacy word with none installed).
std::vector<std::pair<std::string, void *>> objectmaker_creators();

// A callback that is not a class message (queue elements, clocks, deferred
// calls, container walks) stored as the kernel's method type.
template <typename Fn>
method as_method(Fn *fn)
{
    return dispatch_as_method(fn);
}

}  // namespace kivtest

#endif
