// Serving the toolkit's message loop in a test until something holds.
#ifndef KIV_TESTS_APP_MESSAGELOOP_H
#define KIV_TESTS_APP_MESSAGELOOP_H

#include <juce_events/juce_events.h>

#include <functional>

#include "app/mainthread.h"
#include "kernel/sched/mainloop.h"
#include "kiv/systimer.h"

namespace kivtest {

// Serves the loop in short slices until done() holds (true) or the time
// runs out (false). The default deadline is generous: on a loaded machine
// a window, a tool or another thread may take many seconds, and a test
// waits for what it needs rather than for a time.
inline bool serve_until(const std::function<bool()> &done, int timeout_ms = 60000)
{
    double until = systimer_gettime() + timeout_ms;
    while (!done()) {
        if (systimer_gettime() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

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
