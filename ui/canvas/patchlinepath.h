// The shape of a patch cord, as geometry alone: the centre line built from
// its end points and bends (straight or curved pieces, rounded corners,
// points on the pixel grid), which segment of it crosses a rectangle, and
// how dragging one of its segments moves its bends. Nothing here reads a
// cord: the cord's drawing (patchlinepaint.h) fills a shape from the cord
// and keeps what is built. Coordinates are the patcher's own; any double is
// taken (NaN counts as 0, values are held to +-2^30 before they are put on
// the grid). Any thread; no state.
#ifndef KIV_UI_CANVAS_PATCHLINEPATH_H
#define KIV_UI_CANVAS_PATCHLINEPATH_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/rect.h"

// A connection animation of the cord (zero-filled when made): its moving
// end goes from the from point to where it belongs, with a wiggle after it
// arrives.
struct t_patchline_animation {
    double position;  // 0..1
    double split;     // the part of the animation spent moving the end
    t_pt from;
    char startmoves;
    char endmoves;
    char retract;     // the end follows position alone and the cord goes at the end
};

// What a cord's centre line is built from.
struct t_patchline_shape {
    t_pt start{};
    t_pt end{};
    bool hasstart = false;  // false: the cord has no end point at all
    bool hasend = false;
    const t_pt *midpoints = nullptr;
    long nummidpoints = 0;
    bool srcbox = false;  // the cord has a source box
    bool dstbox = false;  // the cord has a destination box
    double straightthresh = 6;
    double curvefactor = 0.3;  // the patcher's
    double cordwidth = 3;
    bool curvedcords = true;  // the curved-cords preference
    // The curved-setting animator: running while its start time is above 0
    // and its progress in 0..1.
    double curveanimstart = 0;
    double curveanimprogress = 0;
    const t_patchline_animation *animation = nullptr;
};

// A built centre line and what it was built with.
struct t_patchline_builtpath {
    juce::Path path;
    t_rect bounds{};         // the path's extents and a margin
    double curvefactor = 0;  // the factor used (less for nearly flat cords)
    long curved = 0;
    bool empty = true;  // the cord had no start: nothing to draw
};

// A coordinate as the cord drawing takes it: NaN as 0, held to +-2^30.
double patchlinepath_coord(double v);

// Builds the centre line (rounded corners, bounds).
void patchlinepath_build(const t_patchline_shape &shape, t_patchline_builtpath &out);

// Appends a curve piece from p1 (the path's current point) to p2 with
// factor a and progress b (1: no wiggle); c is the pixel offset.
void patchlinepath_curveto(juce::Path &path, t_pt p1, t_pt p2, double a, double b, double c);

// Whether the segment crosses an edge of the rectangle (a segment wholly
// inside does not).
bool jpatchline_lineintersectsrect(t_pt p1, t_pt p2, const t_rect &r);

// The segment of the cord that crosses the rectangle: with bends, 0 for
// start to the first bend, k for bend k to bend k + 1, n for the last bend
// to the end (only with a destination box); without bends, 0 when the
// built path crosses the rectangle's edges. -1 for none.
long patchlinepath_hittest(const t_patchline_shape &shape, const juce::Path &path, const t_rect &r);

// The move of segment index (between bends index and index + 1, from 1)
// by dx, dy: false when there is no such segment; else the move to apply
// to both bends (a vertical segment keeps its y and a horizontal one its x
// unless free).
bool patchlinepath_movesegment(const t_pt *midpoints, long nummidpoints, long index, bool free, double &dx,
                               double &dy);

#endif
