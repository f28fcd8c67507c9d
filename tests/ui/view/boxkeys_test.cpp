// The program's key codes, modifier bits and text characters, both ways,
// on this platform's key mapping (Command the Ctrl key, Control the Super
// key, Option the Alt key, a context click the right button alone).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/view/boxkeys.h"

namespace {

using K = juce::KeyPress;
using M = juce::ModifierKeys;
constexpr int kSuper = 8;  // the toolkit's flag for the Super key here

TEST(BoxKeys, KeyCodesBothWays)
{
    const struct {
        int juce;
        long kiv;
    } named[] = {
        {K::spaceKey, -2},         {K::escapeKey, -3},          {K::returnKey, -4},
        {K::tabKey, -5},           {K::deleteKey, -6},          {K::backspaceKey, -7},
        {K::insertKey, -8},        {K::upKey, -9},              {K::downKey, -10},
        {K::leftKey, -11},         {K::rightKey, -12},          {K::pageUpKey, -13},
        {K::pageDownKey, -14},     {K::homeKey, -15},           {K::endKey, -16},
        {K::F1Key, -17},           {K::F12Key, -28},            {K::F13Key, -29},
        {K::F16Key, -32},          {K::numberPad0, -33},        {K::numberPad9, -42},
        {K::numberPadAdd, -43},    {K::numberPadSubtract, -44}, {K::numberPadMultiply, -45},
        {K::numberPadDivide, -46}, {K::numberPadSeparator, -47}, {K::numberPadDecimalPoint, -48},
        {K::numberPadEquals, -49}, {K::numberPadDelete, -50},   {K::playKey, -51},
        {K::stopKey, -52},         {K::fastForwardKey, -53},    {K::rewindKey, -54},
    };
    for (const auto &c : named) {
        EXPECT_EQ(kiv_keycode_from_juce_keycode(c.juce), c.kiv) << c.juce;
        EXPECT_EQ(juce_keycode_from_kiv_keycode(c.kiv), c.juce) << c.kiv;
    }
    // Every program code of the range has its toolkit key and comes back.
    for (long code = -2; code >= -54; --code)
        EXPECT_EQ(kiv_keycode_from_juce_keycode(juce_keycode_from_kiv_keycode(code)), code) << code;

    const struct {
        long in, tokiv, tojuce;
    } plain[] = {
        {'A', 'a', 'A'}, {'Z', 'z', 'Z'}, {'a', 'a', 'a'}, {'z', 'z', 'z'}, {'0', '0', '0'},
        {'@', '@', '@'}, {'[', '[', '['}, {-1, -1, -1},   {-55, -55, -55}, {0, 0, 0},
    };
    for (const auto &c : plain) {
        EXPECT_EQ(kiv_keycode_from_juce_keycode(c.in), c.tokiv) << c.in;
        EXPECT_EQ(juce_keycode_from_kiv_keycode(c.in), c.tojuce) << c.in;
    }
}

TEST(BoxKeys, ModifierBitsBothWays)
{
    const struct {
        int juce;
        long repeat;
        long kiv;
    } forward[] = {
        {0, 0, 0},
        {M::ctrlModifier, 0, 1},
        {M::shiftModifier, 0, 2},
        {kSuper, 0, 4},
        {M::altModifier, 0, 8},
        {M::leftButtonModifier, 0, 16},
        {M::rightButtonModifier, 0, 32 | 128},
        {M::middleButtonModifier, 0, 64},
        {M::ctrlModifier | M::shiftModifier | kSuper | M::altModifier, 0, 15},
        // A held key with its repeat flag, and the toolkit's flag 128,
        // which no key of this platform gives.
        {0, 1, 512},
        {M::shiftModifier, 7, 2 | 512},
        {128, 0, 256},
    };
    for (const auto &c : forward)
        EXPECT_EQ(kiv_modifiers_from_juce_modifier_keys(M(c.juce), c.repeat), c.kiv) << c.juce;

    const struct {
        long kiv;
        int juce;
    } back[] = {
        {1, M::ctrlModifier},  {2, M::shiftModifier},        {4, kSuper},
        {8, M::altModifier},   {16, M::leftButtonModifier},  {32, M::rightButtonModifier},
        {64, M::middleButtonModifier}, {128, M::rightButtonModifier}, {256, 0},
        {512, 0},              {1 | 2 | 4 | 8, M::ctrlModifier | M::shiftModifier | kSuper | M::altModifier},
        {-1, M::ctrlModifier | M::shiftModifier | kSuper | M::altModifier | M::leftButtonModifier |
                 M::rightButtonModifier | M::middleButtonModifier},
    };
    for (const auto &c : back)
        EXPECT_EQ(juce_modifier_keys_from_kiv_modifiers(c.kiv).getRawFlags(), c.juce) << c.kiv;

    // Keyboard modifiers survive the way there and back.
    for (int flags = 0; flags < 16; ++flags) {
        const int juce = (flags & 1 ? M::ctrlModifier : 0) | (flags & 2 ? M::shiftModifier : 0) |
                         (flags & 4 ? kSuper : 0) | (flags & 8 ? M::altModifier : 0);
        EXPECT_EQ(juce_modifier_keys_from_kiv_modifiers(kiv_modifiers_from_juce_modifier_keys(M(juce), 0)).getRawFlags(),
                  juce);
    }
}

TEST(BoxKeys, TextCharacters)
{
    const struct {
        K key;
        long character;
    } cases[] = {
        {K(K::leftKey), 28},
        {K(K::rightKey), 29},
        {K(K::upKey), 30},
        {K(K::downKey), 31},
        {K(K::pageUpKey), 11},
        {K(K::pageDownKey), 12},
        {K(K::homeKey), 1},
        {K(K::endKey), 4},
        {K(K::deleteKey), 127},
        {K(K::F1Key), 16},
        {K(K::F12Key), 16},
        // F13 to F16 keep their own character.
        {K(K::F13Key, M(), 0), 0},
        {K(K::F16Key, M(), 'x'), 'x'},
        {K('a', M(), 'a'), 'a'},
        {K('A', M(M::shiftModifier), 'A'), 'A'},
        {K(K::returnKey, M(), '\r'), '\r'},
        // Control without Option: the control character of the key.
        {K('c', M(kSuper), 'c'), 3},
        {K('C', M(kSuper | M::shiftModifier), 'C'), 3},
        {K('@', M(kSuper), '@'), 0},
        {K('_', M(kSuper), '_'), 31},
        {K('1', M(kSuper), '1'), '1'},
        // With Option too, or with Command, the key's own character.
        {K('c', M(kSuper | M::altModifier), 'c'), 'c'},
        {K('c', M(M::ctrlModifier), 'c'), 'c'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kiv_character_from_juce_keypress(c.key), c.character) << c.key.getKeyCode();
}

TEST(BoxKeys, CharactersComingBackFromTheProgram)
{
    // The characters made of keys that type nothing type nothing again;
    // what is no Unicode character is dropped.
    for (long c : {1L, 4L, 11L, 12L, 16L, 28L, 29L, 30L, 31L, 127L, -1L, 0x7fffffffL, 0x110000L, 0xD800L})
        EXPECT_EQ(juce_character_from_kiv_character(c), 0u) << c;
    for (long c : {3L, long('a'), 0x20acL, 0x10FFFFL, long('\r')})
        EXPECT_EQ(juce_character_from_kiv_character(c), static_cast<juce::juce_wchar>(c)) << c;
}

}  // namespace
