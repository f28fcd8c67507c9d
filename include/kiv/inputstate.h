/*
 * inputstate.h: the state of the keys and the mouse, two legacy cursor
 * calls and small services of the application.
 *
 * Key states come from the toolkit's current modifiers. Command is the
 * Control key on this platform, Option the Alt key. Each answers non-zero
 * while the key is held. Any thread (the state is read from the window
 * system; without one nothing is held).
 */
#ifndef KIV_INPUTSTATE_H
#define KIV_INPUTSTATE_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;

KIV_EXPORT long OptionKeyDown(void) KIV_NOEXCEPT;
KIV_EXPORT long ShiftKeyDown(void) KIV_NOEXCEPT;
KIV_EXPORT long CmdKeyDown(void) KIV_NOEXCEPT;
KIV_EXPORT long CtrlKeyDown(void) KIV_NOEXCEPT;
/* Always 0. */
KIV_EXPORT long AnyKeyDown(void) KIV_NOEXCEPT;
/* The key of the toolkit's key code (a character or a toolkit key
 * constant). */
KIV_EXPORT long IsKeyDown(short key) KIV_NOEXCEPT;
/* A key-modifier word: 0x100 Command, 0x200 Shift, 0x400 Caps Lock, 0x800
 * Option, 0x1000 Control. */
KIV_EXPORT long CurrentOptionKeysDown(void) KIV_NOEXCEPT;

/* Legacy: cursor indexes 1 to 10 report "<name>cursor: not supported" as an
 * internal fault; others do nothing. */
KIV_EXPORT void wind_setcursor(short index) KIV_NOEXCEPT;
/* Legacy: moves the mouse pointer to the screen point whose x is the high
 * 16 bits and y the low 16 bits of the word (signed). Main thread. */
KIV_EXPORT void movecursor(long word) KIV_NOEXCEPT;

/* The box's scripting name (the empty symbol when it has none) through
 * *name: 0; -1 without a box or an out pointer. */
KIV_EXPORT long patcher_boxname(void *ignored, struct object *box, struct symbol **name) KIV_NOEXCEPT;
/* Always 0. */
KIV_EXPORT long kiv_debug_is_debugger_attached(void) KIV_NOEXCEPT;

KIV_END_C

#endif
