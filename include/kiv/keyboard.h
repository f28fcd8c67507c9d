/*
 * keyboard.h: key presses and releases of the computer keyboard, handed to
 * the "key" and "keyup" objects of every patcher.
 *
 * A key is four values: the character (0 when the key has none), the
 * keyboard's own code of the key (-1 when there is none), the modifier
 * keys (1 command, 2 shift, 4 control, 8 option; 256 a further modifier;
 * 512 marks a press that the objects are not told of) and a
 * platform-independent code (the lowercase letter for letters, a negative
 * number for each special key).
 *
 * The object bound to "##eventnotifier##", when there is one, is told first
 * ("key" or "keyup" with a pointer to the four values as 64-bit words, in
 * the order above). Then every key object sends, right to left: the
 * platform-independent code (outlet 3), the modifiers as 256 command, 512
 * shift, 1024 the further modifier, 2048 option, 4096 control (outlet 2),
 * the keyboard's code unless it is -1 (outlet 1) and the character unless
 * it is 0 (outlet 0).
 *
 * Threads: main thread (key events come from the toolkit there).
 */
#ifndef KIV_KEYBOARD_H
#define KIV_KEYBOARD_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A key press: 1 (handled) once a key object has ever been made, whether
 * or not the press was sent; 0 before. */
KIV_EXPORT long kiv_unicodekeydown(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                   t_atom_long picode) KIV_NOEXCEPT;
/* A key press as kiv_unicodekeydown; with flags bit 0 only the object
 * bound to "##eventnotifier##" is told (and 1 is answered): the keys of
 * parameter-mapping mode. */
KIV_EXPORT long kiv_unicodekeydown_flags(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                         t_atom_long picode, long flags) KIV_NOEXCEPT;
/* A key release, told to the "keyup" objects the same way (1 once a keyup
 * object has ever been made). */
KIV_EXPORT long kiv_unicodekeyup(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                 t_atom_long picode) KIV_NOEXCEPT;

KIV_END_C

#endif
