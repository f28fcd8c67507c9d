// Modifier keys typed on a display (a private Xvfb with openbox) reach a
// window as the modifiers of its key presses whatever order they were
// pressed in: Alt pressed while Shift is already held (the keyboard's
// second level names that key Meta) is Alt all the same, and it is gone
// again once released with Shift still down.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// A window that writes down the key presses it hears.
struct Keys final : juce::Component {
    Keys()
    {
        setOpaque(true);
        setWantsKeyboardFocus(true);
        setSize(240, 160);
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::darkgreen); }
    bool keyPressed(const juce::KeyPress &k) override
    {
        heard.push_back(k);
        return true;
    }
    std::vector<juce::KeyPress> heard;
};

class KeyModifiers : public kivtest::OnDisplayTest {};

constexpr int kShift = juce::ModifierKeys::shiftModifier;
constexpr int kAlt = juce::ModifierKeys::altModifier;
constexpr int kCtrl = juce::ModifierKeys::ctrlModifier;

std::string describe(const std::vector<juce::KeyPress> &keys)
{
    std::string out;
    for (const juce::KeyPress &k : keys)
        out += k.getTextDescription().toStdString() + "; ";
    return out;
}

TEST_F(KeyModifiers, AltAfterShiftIsAltAndLeavesWithItsRelease)
{
    if (!session)
        return;
    Keys w;
    ASSERT_TRUE(kivtest::focus_on(input(), w));

    struct Case {
        const char *keys;
        int modifiers;
    };
    // xdotool presses a combination's keys from left to right.
    for (const Case &c : {Case{"shift+alt+m", kShift | kAlt}, Case{"alt+shift+m", kShift | kAlt},
                          Case{"ctrl+shift+alt+m", kCtrl | kShift | kAlt}, Case{"shift+ctrl+alt+m", kCtrl | kShift | kAlt},
                          Case{"alt+m", kAlt}, Case{"shift+m", kShift}}) {
        w.heard.clear();
        input().key(c.keys);
        ASSERT_TRUE(serve_until([&] { return !w.heard.empty(); })) << c.keys;
        const juce::KeyPress k = w.heard.back();
        EXPECT_EQ(k.getModifiers().getRawFlags() & (kShift | kAlt | kCtrl), c.modifiers)
            << c.keys << ": " << describe(w.heard);
        EXPECT_EQ(juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(k.getKeyCode())), 'm') << c.keys;
        EXPECT_TRUE(k == juce::KeyPress('m', juce::ModifierKeys(c.modifiers), 0)) << c.keys << ": " << describe(w.heard);
    }

    // Alt let go while Shift stays down: the next key has Shift alone.
    w.heard.clear();
    input().key_down("shift");
    input().key_down("alt");
    input().key_up("alt");
    input().key("m");
    input().key_up("shift");
    ASSERT_TRUE(serve_until([&] { return !w.heard.empty(); }));
    EXPECT_EQ(w.heard.back().getModifiers().getRawFlags() & (kShift | kAlt | kCtrl), kShift) << describe(w.heard);
    EXPECT_TRUE(serve_until([] { return !juce::ModifierKeys::currentModifiers.isAnyModifierKeyDown(); }))
        << "no modifier held after all are released";
}

}  // namespace
