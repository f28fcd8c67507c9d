// The desktop services' pieces that other parts of the shell use: the
// modifier word, the standard cursors and the global mouse listeners.
#ifndef KIV_APP_DESKTOP_H
#define KIV_APP_DESKTOP_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/desktop.h"
#include "kiv/object.h"

// The modifier word of a toolkit modifier state, Caps Lock as given.
long desktop_modifierword(juce::ModifierKeys m, bool capslock);
// The toolkit cursor of a standard cursor type (0 to 18; others the
// arrow).
juce::MouseCursor::StandardCursorType desktop_cursortype(long type);

// Listeners of global mouse movement: each receives, by direct call,
// "mousedrag" while a button is down and "mousemove" otherwise, with
// (listener, null, modifier word, x, y) in screen points as doubles; at
// once when added, then every 20 ms when the position or the modifiers
// changed, the last added first. Main thread.
long globalmouse_addlistener(t_object *listener);
void globalmouse_removelistener(t_object *listener);

#endif
