/*
 * Translates key codes, modifier bits and text characters between the toolkit and the program. Key
 * codes go both ways through one table, searched by toolkit code in one direction and indexed by
 * position in the other. Modifiers are rebuilt flag by flag, since the two sides number them
 * differently. Characters start from the toolkit's text character, and keys that type no text get
 * control-range values, which the way back turns into 0. Apart from that table, which is only read
 * once it is made, nothing is kept between calls.
 */
#include "ui/view/boxkeys.h"

#include <array>
#include <utility>

namespace {

// The named toolkit keys and their program codes. The toolkit's key codes
// are constants of its library, so the table is made at the first use.
const std::array<std::pair<int, long>, 53> &namedKeys()
{
    using K = juce::KeyPress;
    // The order is part of the data: the entry at index i must hold the code -(i + 2), because the
    // reverse lookup goes by position and never reads the second value. F1 at index 15 has -17,
    // for example. An entry added in the middle would shift the keys after it. The language makes
    // the first initialisation of a local static safe when several threads arrive at once.
    static const std::array<std::pair<int, long>, 53> table{{
        {K::spaceKey, -2},
        {K::escapeKey, -3},
        {K::returnKey, -4},
        {K::tabKey, -5},
        {K::deleteKey, -6},
        {K::backspaceKey, -7},
        {K::insertKey, -8},
        {K::upKey, -9},
        {K::downKey, -10},
        {K::leftKey, -11},
        {K::rightKey, -12},
        {K::pageUpKey, -13},
        {K::pageDownKey, -14},
        {K::homeKey, -15},
        {K::endKey, -16},
        {K::F1Key, -17},
        {K::F2Key, -18},
        {K::F3Key, -19},
        {K::F4Key, -20},
        {K::F5Key, -21},
        {K::F6Key, -22},
        {K::F7Key, -23},
        {K::F8Key, -24},
        {K::F9Key, -25},
        {K::F10Key, -26},
        {K::F11Key, -27},
        {K::F12Key, -28},
        {K::F13Key, -29},
        {K::F14Key, -30},
        {K::F15Key, -31},
        {K::F16Key, -32},
        {K::numberPad0, -33},
        {K::numberPad1, -34},
        {K::numberPad2, -35},
        {K::numberPad3, -36},
        {K::numberPad4, -37},
        {K::numberPad5, -38},
        {K::numberPad6, -39},
        {K::numberPad7, -40},
        {K::numberPad8, -41},
        {K::numberPad9, -42},
        {K::numberPadAdd, -43},
        {K::numberPadSubtract, -44},
        {K::numberPadMultiply, -45},
        {K::numberPadDivide, -46},
        {K::numberPadSeparator, -47},
        {K::numberPadDecimalPoint, -48},
        {K::numberPadEquals, -49},
        {K::numberPadDelete, -50},
        {K::playKey, -51},
        {K::stopKey, -52},
        {K::fastForwardKey, -53},
        {K::rewindKey, -54},
    }};
    return table;
}

// The toolkit's flag for the Super key (free on this platform, where
// Command is the Ctrl key).
constexpr int kSuperFlag = 8;
// A toolkit flag, not to be mixed up with the program's bit of the same value, kKivContextClick;
// it becomes 256 on the program's side.
constexpr int kExtraFlag = 128;

}  // namespace

long kiv_keycode_from_juce_keycode(long code)
{
    // Both letter cases end in the same code, 65 and 97 both giving 97, so Shift shows only in the
    // modifiers.
    if (code >= 'A' && code <= 'Z')
        return code + ('a' - 'A');
    if (code >= 'a' && code <= 'z')
        return code;
    for (const auto &[juce, kiv] : namedKeys())
        if (juce == code)
            return kiv;
    return code;
}

long juce_keycode_from_kiv_keycode(long code)
{
    // These bounds keep the index inside the table, -2 giving 0 and -54 giving 52; they must
    // change together with its size.
    if (code <= -2 && code >= -54)
        return namedKeys()[static_cast<size_t>(-code - 2)].first;
    // Letters stay lower case, so 'A' sent through both functions comes back as 'a'.
    return code;
}

long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &mods, long repeat)
{
    const int flags = mods.getRawFlags();
    long bits = 0;
    if (flags & juce::ModifierKeys::ctrlModifier)
        bits |= kKivCommandKey;
    if (flags & juce::ModifierKeys::shiftModifier)
        bits |= kKivShiftKey;
    if (flags & kSuperFlag)
        bits |= kKivControlKey;
    if (flags & juce::ModifierKeys::altModifier)
        bits |= kKivOptionKey;
    if (flags & juce::ModifierKeys::leftButtonModifier)
        bits |= kKivLeftButton;
    // One flag sets two bits, 32 + 128 = 160, so code testing either bit sees the click.
    if (flags & juce::ModifierKeys::rightButtonModifier)
        bits |= kKivRightButton | kKivContextClick;
    if (flags & juce::ModifierKeys::middleButtonModifier)
        bits |= kKivMiddleButton;
    if (flags & kExtraFlag)
        bits |= kKivExtraFlag;
    if (repeat)
        bits |= kKivKeyRepeat;
    return bits;
}

juce::ModifierKeys juce_modifier_keys_from_kiv_modifiers(long bits)
{
    // Only the bits tested below are copied, which is how the others get dropped.
    int flags = 0;
    if (bits & kKivCommandKey)
        flags |= juce::ModifierKeys::ctrlModifier;
    if (bits & kKivShiftKey)
        flags |= juce::ModifierKeys::shiftModifier;
    if (bits & kKivControlKey)
        flags |= kSuperFlag;
    if (bits & kKivOptionKey)
        flags |= juce::ModifierKeys::altModifier;
    if (bits & kKivLeftButton)
        flags |= juce::ModifierKeys::leftButtonModifier;
    // Either bit is enough: 128 alone gives the right button, which converts forward again to 160.
    if (bits & (kKivRightButton | kKivContextClick))
        flags |= juce::ModifierKeys::rightButtonModifier;
    if (bits & kKivMiddleButton)
        flags |= juce::ModifierKeys::middleButtonModifier;
    return juce::ModifierKeys(flags);
}

long kiv_character_from_juce_keypress(const juce::KeyPress &key)
{
    using K = juce::KeyPress;
    const int code = key.getKeyCode();
    long character = static_cast<long>(key.getTextCharacter());
    // A chain of comparisons, since the toolkit's key codes cannot serve as case labels. The F1 to
    // F12 test relies on their codes being consecutive.
    if (code == K::leftKey)
        character = 28;
    else if (code == K::rightKey)
        character = 29;
    else if (code == K::upKey)
        character = 30;
    else if (code == K::downKey)
        character = 31;
    else if (code == K::pageUpKey)
        character = 11;
    else if (code == K::pageDownKey)
        character = 12;
    else if (code == K::homeKey)
        character = 1;
    else if (code == K::endKey)
        character = 4;
    else if (code == K::deleteKey)
        character = 127;
    else if (code >= K::F1Key && code <= K::F12Key)
        character = 16;
    const int flags = key.getModifiers().getRawFlags();
    // This comes last so that it replaces the character found above. With Super held, 'a' goes 97,
    // 65, 1 and '[' goes 91, 27; a digit lies outside the range and keeps its character.
    if ((flags & kSuperFlag) && !(flags & juce::ModifierKeys::altModifier)) {
        const int upper = (code >= 'a' && code <= 'z') ? code - ('a' - 'A') : code;
        if (upper >= 64 && upper <= 95)
            character = upper - 64;
    }
    return character;
}

juce::juce_wchar juce_character_from_kiv_character(long c)
{
    // Keep this list in step with the values assigned in the function above. Only the value
    // counts: the 1 made by Control with A gives 0 just as the 1 of the home key does.
    switch (c) {
    case 1:
    case 4:
    case 11:
    case 12:
    case 16:
    case 28:
    case 29:
    case 30:
    case 31:
    case 127:
        return 0;
    default:
        break;
    }
    // Only Unicode scalar values can be typed into a text.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return static_cast<juce::juce_wchar>(c);
}
