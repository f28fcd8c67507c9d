// The program's own key codes, modifier bits and text characters, made
// from the toolkit's key presses and back. Free functions: parameter key
// mappings, click screens and the canvas's key commands use them as well
// as the box components. Main thread or any thread (no state).
#ifndef KIV_UI_VIEW_BOXKEYS_H
#define KIV_UI_VIEW_BOXKEYS_H

#include <juce_gui_basics/juce_gui_basics.h>

// Letters A-Z become a-z; the named toolkit keys become -2 (space) to -54
// (rewind); any other code passes unchanged.
long kiv_keycode_from_juce_keycode(long code);
// The inverse: -2 to -54 give the toolkit's keys, anything else passes.
long juce_keycode_from_kiv_keycode(long code);
// The program's modifier bits of the toolkit's modifier keys; repeat
// non-zero adds the repeat bit 512.
long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &mods, long repeat);
// The reverse of the above (the bits 256 and 512 dropped).
juce::ModifierKeys juce_modifier_keys_from_kiv_modifiers(long modifiers);
// The program's text character of a key press (arrows 28-31, paging 11
// and 12, home 1, end 4, forward delete 127, F1-F12 16, the control
// characters with Control without Alt).
long kiv_character_from_juce_keypress(const juce::KeyPress &key);

#endif
