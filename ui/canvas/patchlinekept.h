// The pictures of cords, shared by every cord of one shape. A cord's look
// is a few layers: its centre line stroked, plain or dashed, its outline
// (the centre line stroked) filled, its outline's edge stroked. Most
// cords of a document have a twin somewhere, moved by whole pixels: the
// same cord in each of a hundred views of one patcher, the cord from each
// box of a grid to the one below. So the centre line is taken relative to
// a whole point of its own, drawn at the part of a pixel the view puts
// that point on, and each layer's edge table is made there once and
// filled, moved by whole pixels, wherever a cord of that shape is painted.
//
// Every cord painted this way is drawn through the tables, made afresh or
// found: a cord never painted before paints as one whose twin was. A
// table is found by everything it is made from, compared bit for bit: the
// layer's kind, the centre line relative to its point, the widths, joints,
// caps and dashes, the drawing's transform without its whole pixels, the
// renderer's accuracy and the clip where it could cut the cord. Colours
// and patterns are not in the tables: they are the fill's.
//
// Main thread only, as painting.
#ifndef KIV_UI_CANVAS_PATCHLINEKEPT_H
#define KIV_UI_CANVAS_PATCHLINEKEPT_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/jgraphics.h"

// One layer of a cord's look, painted in order: the centre line stroked
// (dashed when it has dashes), its outline filled, or its outline's edge
// stroked. The outline is the centre line stroked outlinewidth wide with
// the outline's joint and cap (the drawing interface's numbers: joint 0
// mitered, 1 round, 2 bevelled; cap 0 butt, 1 round, 2 square). Strokes
// take the context's joint and cap. The colour is set as the context's
// source first; null paints with the source the context has.
struct t_patchlinekept_layer {
    enum Kind { kLine, kOutlineFill, kOutlineEdge };
    Kind kind = kLine;
    double width = 0;  // a stroke's width, in the context's units
    const double *dashes = nullptr;
    int dashcount = 0;
    double outlinewidth = 0;
    int outlinejoin = 0;
    int outlinecap = 1;
    const t_jrgba *colour = nullptr;
};

// Paints the layers of a cord of the centre line (patcher coordinates)
// into the context, as setting each layer's width and colour and
// stroking or filling with the context's own calls would: the context is
// left with the last stroke's width and the last colour. False, with
// nothing drawn or set, where the tables cannot stand for those calls
// (another renderer, a user transform, a path begun, dashes set, the
// even-odd rule, a transform that is not a move on the renderer's side, a
// cord far off the clip): the caller draws it then.
bool patchlinekept_paint(t_jgraphics *g, const juce::Path &centre, const t_patchlinekept_layer *layers, int count);

// Forgets every kept table (for tests that compare with a fresh paint),
// and how many shapes are kept.
void patchlinekept_forget_all();
int patchlinekept_count();

#endif
