// The desktop services without a display: no displays (zeros and 1.0), no
// pointer, no desktop windows, and the calls that take none do nothing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/desktop/desktop.h"
#include "kiv/desktop.h"

namespace {

TEST(Desktop, NoDisplayAnswersZeros)
{
    // Starts JUCE's GUI side for this scope and shuts it down at the end, so it is declared before
    // the calls that may need it.
    juce::ScopedJuceInitialiser_GUI toolkit;
    EXPECT_EQ(jmonitor_getnumdisplays(), 0);
    // Non-zero start values, summing to 10, show that the call writes the zeros itself; the
    // rectangle is refilled before the next call for the same reason.
    t_rect r = {1, 2, 3, 4};
    jmonitor_getdisplayrect(1, 0, &r);
    EXPECT_EQ(r.x + r.y + r.width + r.height, 0);
    r = {1, 2, 3, 4};
    jmonitor_getdisplayrect_foralldisplays(0, &r);
    EXPECT_EQ(r.x + r.y + r.width + r.height, 0);
    EXPECT_EQ(jmonitor_getdisplayscalefactor(0), 1.0);
    EXPECT_EQ(jmonitor_getdisplayscalefactor_forpoint(1e300, -1e300), 1.0);
    // With a scale of 1.0 only the rounding to whole pixels shows: 10.4 goes down to 10 and 10.6
    // up to 11.
    t_pt p = jmonitor_scale_pt(10.4, 10.6);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 11);
    int x = 7, y = 7;
    jmouse_getposition_global(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    jmouse_getposition_global(nullptr, nullptr);
    EXPECT_EQ(jkeyboard_getcurrentmodifiers(), 0);

    t_rect at = {10, 10, 100, 50};
    // Even with a valid rectangle no window is made, so the calls below are given null.
    EXPECT_EQ(jdesktopui_new(nullptr, 0, &at), nullptr);
    jdesktopui_setvisible(nullptr, 1);
    jdesktopui_getrect(nullptr, &r);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(jdesktopui_get_jgraphics(nullptr), nullptr);
    jdesktopui_destroy(nullptr);
    jmouse_setcursor(nullptr, nullptr, 3);
}

}  // namespace
