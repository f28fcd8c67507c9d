// A test on a display: a private Xvfb with openbox shared by the tests of
// the process, and the toolkit's GUI started for each test. The test is
// skipped without an X server; later tests see the display they had
// before.
#ifndef KIV_TESTS_TOOLKIT_ONDISPLAY_H
#define KIV_TESTS_TOOLKIT_ONDISPLAY_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/xvfb.h"

namespace kivtest {

class OnDisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        session = XvfbSession::shared(&why);
        if (!session)
            GTEST_SKIP() << "no X server for window tests: " << why;
        const char *before = getenv("DISPLAY");
        display_before = before ? std::optional<std::string>(before) : std::nullopt;
        session->use();
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // A test before may have reached the toolkit's desktop without a
        // display and without starting the toolkit: that desktop keeps
        // having none. Started again, the toolkit makes it anew.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
            toolkit.reset();
            toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
    }
    void TearDown() override
    {
        if (!session)
            return;
        toolkit.reset();
        if (display_before)
            setenv("DISPLAY", display_before->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    XvfbSession *session = nullptr;
    std::optional<std::string> display_before;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
};

}  // namespace kivtest

#endif
