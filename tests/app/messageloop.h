// Serving the toolkit's message loop in a test until something holds, and
// giving the kernel back to the headless loop after an application test.
#ifndef KIV_TESTS_APP_MESSAGELOOP_H
#define KIV_TESTS_APP_MESSAGELOOP_H

// serve_until lives with the toolkit's tests, which use it too.
#include "tests/toolkit/messageloop.h"

#include "app/mainthread.h"
#include "kernel/sched/mainloop.h"

namespace kivtest {

// Frees the application object a test made with kivapplication_init and
// gives the kernel's queues and scheduler back to the headless loop the
// test process started with: once the object is gone its hooks do nothing,
// and a later test serving the kernel (kiv_host_serve) would wait for work
// that nothing runs.
inline void kivapplication_free_for_later_tests()
{
    kivapplication_free();
    mainloop_init();
}

}  // namespace kivtest

#endif
