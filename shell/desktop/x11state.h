// What the application asks the X server directly, beside the toolkit: the
// keys held before the desktop exists (safe mode), the Caps Lock state and
// the owner of the clipboard selection. The X library is loaded when first
// needed, as the toolkit loads it, so the program runs without it; every
// question has an answer without a server. The questions share one
// connection of their own, beside the toolkit's.
#ifndef KIV_APP_X11STATE_H
#define KIV_APP_X11STATE_H

#include <cstdint>

// Bits of the key-modifier word (the layout safe mode and
// CurrentOptionKeysDown share).
enum : long {
    KIV_OPTIONKEY_COMMAND = 0x100,
    KIV_OPTIONKEY_SHIFT = 0x200,
    KIV_OPTIONKEY_CAPSLOCK = 0x400,
    KIV_OPTIONKEY_OPTION = 0x800,
    KIV_OPTIONKEY_CONTROL = 0x1000
};

// The modifier keys held now, read from the server's key map (Shift,
// Option = Alt; Command is Ctrl and Control is Super on this platform)
// with Caps Lock from the pointer state: a key-modifier word, 0 without a
// server. Any thread.
long x11state_optionkeys();
// Whether the key of the X key symbol is held now (the server's key map);
// false without a server. Any thread.
bool x11state_keysymdown(unsigned long keysym);
// Whether the left mouse button is held now; false without a server. Any
// thread.
bool x11state_leftbuttondown();
// Whether Caps Lock is on; false without a server. Any thread.
bool x11state_capslock();
// The window that owns the "CLIPBOARD" selection, 0 when none or without a
// server. Any thread.
uint64_t x11state_clipboardowner();
// Makes the window a child window of the parent (the window manager keeps
// it above the parent and with it); parent 0 detaches it. False without a
// server. Any thread.
bool x11state_settransientfor(uint64_t window, uint64_t parent);
// Asks the window manager not to give the window the focus when it maps
// it next (a user time of 0); the server has it when this returns. False
// without a server. Any thread.
bool x11state_mapwithoutfocus(uint64_t window);
// The window's parent window (above), 0 when none or without a server.
// Any thread.
uint64_t x11state_transientfor(uint64_t window);
// Whether an X server answers (the one of $DISPLAY). Any thread.
bool x11state_hasserver();

// The key symbol that the server's keyboard layout gives for the key code
// (group 0, level 0: no modifiers); 0 for none or without a server. Any
// thread.
unsigned long x11state_keysym(long keycode);

// Where the top-left corner of the window stands on the screen now, as the
// server has it (events that report a move may be older): false without a
// server. The window must exist. Any thread.
bool x11state_windoworigin(uint64_t window, int *x, int *y);

// Whether the server shows the window now: it and every window around it
// (a manager's frame) mapped. False without a server. The window must
// exist. Any thread.
bool x11state_windowviewable(uint64_t window);

// A plain window of the size (at least 1 by 1) on the root window, made on
// this part's connection and selecting none of its events, for the
// toolkit to take in as a native view: its id, 0 without a server. Any
// thread.
uint64_t x11state_makeplainwindow(int width, int height);
// Gives such a window a new size (at least 1 by 1); false without a
// server. Any thread.
bool x11state_resizewindow(uint64_t window, int width, int height);
// Destroys a window made by x11state_makeplainwindow; the server has done
// so when this returns. Any thread.
void x11state_destroywindow(uint64_t window);
// Whether any client selects pointer-button events on the window; false
// without a server. The window must exist. Any thread.
bool x11state_windowhearsbuttons(uint64_t window);
#endif
