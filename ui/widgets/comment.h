// "comment": the least text label box the program's own small patchers
// (the console's filter rows, the clue window, the hover help) are built
// from. It holds its text in its text field, in the box's font and text
// colour, over an optional background; the text is set by "set" or cut to
// a width by "setwithtruncation". It is a label only: it is not edited in
// an unlocked patcher. Main thread only.
#ifndef KIV_UI_WIDGETS_COMMENT_H
#define KIV_UI_WIDGETS_COMMENT_H

#include <string>

#include "kiv/object.h"

// Registers the box class (at once; documents find it by name anyway).
void comment_initclass();
// The text the label shows ("" for anything but a comment box).
std::string comment_text(t_object *box);
// What "setwithtruncation" shows: `text` and `suffix` when together they
// measure no wider than `width` in the box's font, else the longest start
// of the text (whole characters) that fits followed by "…" and the suffix,
// or the suffix alone when no character fits. Invalid UTF-8 is cut byte by
// byte.
std::string comment_truncated(t_object *box, const char *text, double width, const char *suffix);

#endif
