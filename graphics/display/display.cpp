#include "graphics/display/display.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <mutex>

namespace {

// Whether the guard ran for the toolkit's window system of now. The mark
// goes with the toolkit's other shut-down objects, so a toolkit started
// again (a test process starts it once per test) is guarded again: its
// window system is made anew.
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

}  // namespace

bool kivapp_displaynamed()
{
    const char *display = std::getenv("DISPLAY");
    return display && display[0];
}

void kivapp_guarddisplay()
{
    std::lock_guard<std::mutex> hold(s_displayguard.lock);
    if (s_displayguard.guarded)
        return;
    s_displayguard.guarded = true;
    new DisplayGuardMark();
    if (kivapp_displaynamed())
        return;
    // Made now, without a display named, the toolkit's window system finds
    // none: it takes no other display in its place.
    juce::Desktop::getInstance();
}

bool kivapp_hasdisplay()
{
    if (!juce::MessageManager::getInstanceWithoutCreating())
        return false;
    // Without $DISPLAY there is none, and the toolkit's desktop is not made
    // to learn it (unless something else made it already, guarded).
    if (!kivapp_displaynamed()) {
        std::lock_guard<std::mutex> hold(s_displayguard.lock);
        if (!s_displayguard.guarded)
            return false;
    }
    kivapp_guarddisplay();
    return !juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}
