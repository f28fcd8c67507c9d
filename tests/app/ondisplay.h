// A window test's hold on the process's private display (Xvfb with
// openbox): $DISPLAY points at it and the toolkit runs while the hold
// lasts; afterwards $DISPLAY is what it was, so later tests of the process
// see the display they had before.
#ifndef KIV_TESTS_APP_ONDISPLAY_H
#define KIV_TESTS_APP_ONDISPLAY_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/xvfb.h"

namespace kivtest {

class OnDisplayHold {
public:
    // Takes the display; false, with why, when there is no X server.
    bool take(std::string *why)
    {
        session = XvfbSession::shared(why);
        if (!session)
            return false;
        const char *before = getenv("DISPLAY");
        displayBefore = before ? std::optional<std::string>(before) : std::nullopt;
        session->use();
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        return true;
    }
    void release()
    {
        toolkit.reset();
        if (!session)
            return;
        if (displayBefore)
            setenv("DISPLAY", displayBefore->c_str(), 1);
        else
            unsetenv("DISPLAY");
        session = nullptr;
    }
    ~OnDisplayHold() { release(); }

    XvfbSession *session = nullptr;

private:
    std::optional<std::string> displayBefore;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
};

}  // namespace kivtest

#endif
