// The pictures of message cords, shared by every cord of one shape. A
// message cord is its outline (its centre line stroked, mitered, with
// round ends) filled in its colour, and that outline's edge stroked in a
// contrasting one. Most cords of a document have a twin somewhere, moved
// by whole pixels: the same cord in each of a hundred views of one
// patcher, the cord from each box of a grid to the one below. So the
// centre line is taken relative to a whole point of its own, drawn at the
// part of a pixel the view puts that point on, and the two edge tables of
// the fill and the edge are made there once and filled, moved by whole
// pixels, wherever a cord of that shape is painted.
//
// Every cord painted this way is drawn through the tables, made afresh or
// found: a cord never painted before paints as one whose twin was. A
// table is found by everything it is made from, compared bit for bit: the
// centre line relative to its point, the widths, joint and cap, the
// drawing's transform without its whole pixels, the renderer's accuracy
// and the clip where it could cut the cord. Colours and patterns are not
// in the tables: they are the fill's.
//
// Main thread only, as painting.
#ifndef KIV_UI_CANVAS_PATCHLINEKEPT_H
#define KIV_UI_CANVAS_PATCHLINEKEPT_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/jgraphics.h"

// Paints a message cord of the centre line (patcher coordinates) into the
// context: the outline outlinewidth wide filled with colour (null: with
// the source the context has), then its edge edgewidth wide in edgecolour
// with the context's joint and cap. The context is left with the edge's
// width and colour as its own, as drawing the two with the context's own
// calls leaves it. False, with nothing drawn, where the tables cannot
// stand for those calls (another renderer, a user transform, a path
// begun, dashes, the even-odd rule, a transform that is not a move on the
// renderer's side, a cord far off the clip): the caller draws it then.
bool patchlinekept_paint_message(t_jgraphics *g, const juce::Path &centre, double outlinewidth,
                                 const t_jrgba *colour, double edgewidth, const t_jrgba &edgecolour);

// Forgets every kept table (for tests that compare with a fresh paint),
// and how many shapes are kept.
void patchlinekept_forget_all();
int patchlinekept_count();

#endif
