#include "ui/view/boxkeys.h"

long kiv_keycode_from_juce_keycode(long code) { return code; }
long juce_keycode_from_kiv_keycode(long code) { return code; }
long kiv_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &, long) { return 0; }
juce::ModifierKeys juce_modifier_keys_from_kiv_modifiers(long) { return {}; }
long kiv_character_from_juce_keypress(const juce::KeyPress &key) { return key.getTextCharacter(); }
