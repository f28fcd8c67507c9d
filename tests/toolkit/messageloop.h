// Serving the toolkit's message loop in a test until something holds.
#ifndef KIV_TESTS_TOOLKIT_MESSAGELOOP_H
#define KIV_TESTS_TOOLKIT_MESSAGELOOP_H

#include <juce_events/juce_events.h>

#include <functional>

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

}  // namespace kivtest

#endif
