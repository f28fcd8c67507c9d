// Input state without a display: nothing is held; the legacy cursor call
// reports the indexes it knows; the scripting name of a box; the scheduler's
// stop test and the suspend slot it reads.
#include <gtest/gtest.h>

#include "app/appshell.h"
#include "shell/desktop/desktop.h"
#include "kiv/inputstate.h"
#include "kiv/jbox.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"

namespace {

// These checks expect exactly 0, not just some false value, and the scheduler's stop test and the
// debugger query must answer 0 along with the key calls.
TEST(InputState, NothingIsHeldWithoutADisplay)
{
    EXPECT_EQ(OptionKeyDown(), 0);
    EXPECT_EQ(ShiftKeyDown(), 0);
    EXPECT_EQ(CmdKeyDown(), 0);
    EXPECT_EQ(CtrlKeyDown(), 0);
    EXPECT_EQ(AnyKeyDown(), 0);
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
    EXPECT_EQ(IsKeyDown('a'), 0);
    EXPECT_EQ(sched_shouldstop(), 0);
    EXPECT_EQ(kiv_debug_is_debugger_attached(), 0);
}

TEST(InputState, LegacyCursorIndexesReportThemselves)
{
    const struct {
        short index;
        std::vector<std::string> bugs;
    } cases[] = {{0, {}}, {11, {}}, {-1, {}}, {1, {"arrowcursor: not supported"}},
                 {4, {"handcursor: not supported"}}, {10, {"diaggrowcursor: not supported"}}};
    // A fresh sink for each index keeps one case's messages out of the next. Index 4 must post
    // exactly one line, "handcursor: not supported", while 0, 11 and -1 must post none.
    for (const auto &c : cases) {
        kivtest::ConsoleSink sink;
        wind_setcursor(c.index);
        EXPECT_EQ(sink.texts(3), c.bugs) << c.index;
    }
}

TEST(InputState, BoxNameAndStopSlot)
{
    // Starts as "x" so that the later checks show the call wrote a name.
    t_symbol *name = gensym("x");
    // A zeroed box has a null varname. The call must still succeed on it, whereas a null box or a
    // null place for the name gives -1.
    t_jbox box = {};
    EXPECT_EQ(patcher_boxname(nullptr, nullptr, &name), -1);
    EXPECT_EQ(patcher_boxname(nullptr, &box.ob, nullptr), -1);
    EXPECT_EQ(patcher_boxname(nullptr, &box.ob, &name), 0);
    EXPECT_EQ(name, gensym(""));
    box.varname = gensym("osc1");
    EXPECT_EQ(patcher_boxname(nullptr, &box.ob, &name), 0);
    EXPECT_EQ(name, gensym("osc1"));

    // The start-up bound the suspend slot for the audio framework.
    ASSERT_NE(gensym("##suspend##")->s_thing, nullptr);
}

TEST(InputState, ModifierWords)
{
    const struct {
        int toolkit;
        bool capslock;
        long word;
    } cases[] = {
        {juce::ModifierKeys::ctrlModifier, false, KIV_MODIFIER_COMMAND | KIV_MODIFIER_CONTROL | KIV_MODIFIER_POPUP},
        {juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier, false,
         KIV_MODIFIER_SHIFT | KIV_MODIFIER_OPTION},
        {juce::ModifierKeys::rightButtonModifier, false, KIV_MODIFIER_RIGHTBUTTON | KIV_MODIFIER_POPUP},
        {juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::middleButtonModifier, true,
         KIV_MODIFIER_LEFTBUTTON | KIV_MODIFIER_MIDDLEBUTTON | KIV_MODIFIER_CAPSLOCK},
        {0, false, 0},
    };
    // The whole word is compared, so one extra bit fails the case: Ctrl alone must give command,
    // control and popup together. Caps lock is passed apart because the toolkit's modifier flags
    // do not carry it.
    for (const auto &c : cases)
        EXPECT_EQ(desktop_modifierword(juce::ModifierKeys(c.toolkit), c.capslock), c.word) << c.toolkit;
}

TEST(InputState, StandardCursors)
{
    EXPECT_EQ(desktop_cursortype(0), juce::MouseCursor::NoCursor);
    EXPECT_EQ(desktop_cursortype(1), juce::MouseCursor::NormalCursor);
    EXPECT_EQ(desktop_cursortype(3), juce::MouseCursor::IBeamCursor);
    EXPECT_EQ(desktop_cursortype(18), juce::MouseCursor::BottomRightCornerResizeCursor);
    // -1 and 19 lie just outside the lowest and highest types checked above, 0 and 18. Types out
    // of range fall back to the normal arrow instead of failing.
    for (long other : {-1L, 19L, 25L})
        EXPECT_EQ(desktop_cursortype(other), juce::MouseCursor::NormalCursor) << other;
}

}  // namespace
