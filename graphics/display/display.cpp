#include "graphics/display/display.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <mutex>

namespace {

// Whether the guard ran for the toolkit's window system of now. The mark
// goes with the toolkit's other shut-down objects, so a toolkit started
// again (a test process starts it once per test) is guarded again: its
// window system is made anew, and would try the machine's first display,
// which may be a display of some other program.
struct DisplayGuard {
    std::mutex lock;
    bool guarded = false;
};

DisplayGuard s_displayguard;

struct DisplayGuardMark final : juce::DeletedAtShutdown {
    ~DisplayGuardMark() override
    {
        std::lock_guard<std::mutex> hold(s_displayguard.lock);
        s_displayguard.guarded = false;
    }
};

bool display_named()
{
    const char *display = std::getenv("DISPLAY");
    return display && display[0];
}

}  // namespace

void kivapp_guarddisplay()
{
    std::lock_guard<std::mutex> hold(s_displayguard.lock);
    if (s_displayguard.guarded)
        return;
    s_displayguard.guarded = true;
    new DisplayGuardMark();
    if (display_named())
        return;
    // A name no server has: the toolkit's window system, made now, finds
    // none; the environment is as it was afterwards.
    setenv("DISPLAY", ":kiv", 1);
    juce::Desktop::getInstance();
    unsetenv("DISPLAY");
}

bool kivapp_hasdisplay()
{
    if (!juce::MessageManager::getInstanceWithoutCreating())
        return false;
    // Without $DISPLAY there is none, and the toolkit's desktop is not made
    // to learn it (unless something else made it already, guarded).
    if (!display_named()) {
        std::lock_guard<std::mutex> hold(s_displayguard.lock);
        if (!s_displayguard.guarded)
            return false;
    }
    kivapp_guarddisplay();
    return !juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}
