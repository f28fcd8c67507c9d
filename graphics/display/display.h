// Whether there is a display to draw on. Everything that would open a
// window, a menu or a panel asks first: without a display the program runs
// headless, and the toolkit must not be left to find a display of its own.
#ifndef KIV_GRAPHICS_DISPLAY_DISPLAY_H
#define KIV_GRAPHICS_DISPLAY_DISPLAY_H

// Whether the toolkit sees any display: without one the program runs
// headless (no windows, alerts go to the console). Without $DISPLAY the
// answer is no, and the toolkit's desktop is not made to give it.
bool kivapp_hasdisplay();
// Called before anything of the toolkit's window system is used, once per
// start of the toolkit: without $DISPLAY there is no display, where the
// toolkit would otherwise try the first display of the machine. Main
// thread, or before other threads use the toolkit's window system.
void kivapp_guarddisplay();
// Whether a display is named ($DISPLAY): without one no window opens, and
// nothing the windows alone use need be read at start. Any thread.
bool kivapp_displaynamed();

#endif
