// "panel": the least filled rectangle box the program's own small patchers
// are built from: its "bgcolor" (which a theme colour may be linked to)
// filling the box with corners rounded by "rounded" (0: square). Main
// thread only.
#ifndef KIV_UI_WIDGETS_PANEL_H
#define KIV_UI_WIDGETS_PANEL_H

// Registers the box class (at once; documents find it by name anyway).
void panel_initclass();

#endif
