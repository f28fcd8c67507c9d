// "vell.line": the least straight line box the program's own small
// patchers are built from: a line "border" pixels thick in "linecolor"
// (which a theme colour may be linked to) along the middle of the box, across
// it when it is at least as wide as high, else down it. Main thread only.
#ifndef KIV_UI_WIDGETS_VELLLINE_H
#define KIV_UI_WIDGETS_VELLLINE_H

// Registers the box class (at once; documents find it by name anyway).
void vellline_initclass();

#endif
