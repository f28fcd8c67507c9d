// The program's own key codes, modifier bits and text characters, made
// from the toolkit's key presses and back. Free functions: parameter key
// mappings, click screens and the canvas's key commands use them as well
// as the box components. No state: any thread.
//
// Modifier bits: 1 Command, 2 Shift, 4 Control, 8 Option, 16 left, 32
// right and 64 middle button, 128 context-menu click, 256 the toolkit's
// extra flag 128, 512 a repeating key. Here Command is the Ctrl key,
// Control the Super key (the toolkit's flag 8), Option the Alt key, and a
// context-menu click the right button alone; no key gives the toolkit's
// flag 128, so bit 256 stays clear.
#ifndef KIV_UI_VIEW_BOXKEYS_H
#define KIV_UI_VIEW_BOXKEYS_H

#include <juce_gui_basics/juce_gui_basics.h>

enum KivModifierBits : long {
    kKivCommandKey = 1,
    kKivShiftKey = 2,
    kKivControlKey = 4,
    kKivOptionKey = 8,
    kKivLeftButton = 16,
    kKivRightButton = 32,
    kKivMiddleButton = 64,
    kKivContextClick = 128,
    kKivExtraFlag = 256,
    kKivKeyRepeat = 512
};

// Letters A-Z become a-z; the named toolkit keys become -2 (space) to -54
// (rewind); any other code passes unchanged.
long kiv_keycode_from_juce_keycode(long code);
// The inverse: -2 to -54 give the toolkit's keys, anything else passes.
long juce_keycode_from_kiv_keycode(long code);
// The program's modifier bits of the toolkit's modifier keys; repeat
// non-zero adds the repeat bit 512.
long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &mods, long repeat);
// The reverse of the above (bits 256 and 512 dropped, unknown bits too).
juce::ModifierKeys juce_modifier_keys_from_kiv_modifiers(long modifiers);
// The program's text character of a key press: left, right, up and down
// arrows 28-31, page up 11, page down 12, home 1, end 4, forward delete
// 127, F1-F12 16, any other key its text character; then, with Control
// held without Option, a key code (letters as upper case) of 64-95 gives
// the control character (code - 64).
long kiv_character_from_juce_keypress(const juce::KeyPress &key);
// A character coming back from the program as a toolkit text character:
// the characters the above makes of non-text keys (1, 4, 11, 12, 16,
// 28-31, 127) and what is no Unicode character at all give 0.
juce::juce_wchar juce_character_from_kiv_character(long character);

#endif
