// The MIDI Setup window: a table window whose one box, [deviceviewer],
// shows the MIDI layer's ports in two sections ("Inputs", "Outputs"),
// where the user switches ports and their mapping on and off and picks
// each port's letter and channel offset. At most one window exists; it is
// made anew at each opening, at the rectangle it had when it last closed
// in this run (300, 100, 386 x 400 at first).
//
// The window follows the MIDI layer: its viewer is told of port changes
// through the layer's list of port users ("inportupdate" and
// "outportupdate" redraw a row, "inportdeleted" and "outportdeleted"
// remove one), and the window hears "sysmidi_changed" from the layer's
// object (a driver's "driverchanged") and builds every row anew.
//
// Texts: "could not make deviceviewer" (error) when the viewer box cannot
// be made.
//
// Main thread only.
#ifndef KIV_APP_PANELS_MIDISETUP_H
#define KIV_APP_PANELS_MIDISETUP_H

#include "kiv/object.h"
#include "kiv/rect.h"

// Registers "devdisplay" and "midisetup" in "nobox" and "deviceviewer" in
// "box"; later calls do nothing. False when a class could not be made.
bool midisetup_initclass();
// Shows the window: made on first use (or after it was closed), brought to
// the front when it is open. The application object's "midisetup" and
// sysmidi_setup come here; the layer's "open" defers it.
void midisetup_show();
// Redraws the open window's viewer box; nothing while it is closed.
void midisetup_invalidate();
// Fills in the MIDI layer's window messages ("open", "midisetup_invalidate")
// before its object is made. Start-up.
void sysmidi_ui_initclass();

// For tests: the open window's patcher and viewer box (null while closed),
// and the rectangle the next window opens at.
t_object *midisetup_patcher();
t_object *midisetup_viewer();
t_rect midisetup_defaultrect();
// Test-only: closes the window and forgets its rectangle.
void midisetup_test_reset();

#endif
