// The box colour table's changes and its preferences file, for the
// application object's "boxcolor" message and the start-up. Main thread.
#ifndef KIV_GRAPHICS_COLOUR_BOXCOLOR_H
#define KIV_GRAPHICS_COLOUR_BOXCOLOR_H

#include "kiv/boxcolor.h"

// Reads "kivboxcolors.txt" from the preferences folder: its messages go to
// the application object, whose "boxcolor" sets entries 1 to 15 without
// saving. Nothing when the file is missing.
void boxcolor_init();
// Stores the colour for an index from 1 to 15 (any other index does
// nothing) and, when save is non-zero, writes the table's file.
void boxcolor_setcolor(long index, const RGBColor *color, short save);
// Rewrites "kivboxcolors.txt" whole: 16 lines "kiv boxcolor i r g b 0",
// each component's high byte. Nothing when the folder cannot be found.
void boxcolor_saveprefs();
// Puts the table back to its initial colours, for tests.
void boxcolor_reset_for_tests();

#endif
