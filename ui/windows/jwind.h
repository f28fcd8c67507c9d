// The least patcher window, "jwind" (nobox): one per view that makes its
// own window. Registered at start-up when the program has a display.
// Main thread only.
#ifndef KIV_UI_WINDOWS_JWIND_H
#define KIV_UI_WINDOWS_JWIND_H

// Registers the class; nothing when it exists.
void jwind_initclass();
// The number of windows made and not yet freed.
long jwind_windowcount();

#endif
