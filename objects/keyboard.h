// The key input of the patcher canvas: kiv_unicodekeydown and
// kiv_unicodekeyup (kiv/keyboard.h) with their flags. Main thread.
#ifndef KIV_OBJECTS_KEYBOARD_H
#define KIV_OBJECTS_KEYBOARD_H

#include "kiv/keyboard.h"

// kiv_unicodekeydown_flags: kiv/keyboard.h.
// A key release (there are no flags).
long kiv_unicodekeyup_flags(t_atom_long character, t_atom_long code, t_atom_long modifiers, t_atom_long picode);

// The classes "key" and "keyup", and "pcontrol"; registered by the
// built-in step right after the table.
void key_initclass();
void keyup_initclass();
void pcontrol_initclass();

#endif
