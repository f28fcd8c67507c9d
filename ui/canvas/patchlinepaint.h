// Drawing patch cords: the cord class's drawing side, which the canvas's
// cord component calls. A cord keeps its centre line (patcher coordinates)
// and the outline of it, built when first asked for and dropped whenever
// its geometry changes; its look is chosen by its connection type (signal,
// multichannel signal, matrix, texture, or a plug-in's, from the paint
// table), else the plain message look. "paint" draws into the view's
// current drawing context (patcherview_get_jgraphics), in the patcher's
// coordinates: the caller's context maps them to pixels.
//
// The cord class gets here, from a class-registration hook run in every
// run: "initpaintmethod", "getbounds", "paint" (direct calls), "hittest"
// and "movesegment" (atoms, with a returned atom), the attributes
// "paintcolor" (read-only) and "defpaintmethod".
//
// Main thread only.
#ifndef KIV_UI_CANVAS_PATCHLINEPAINT_H
#define KIV_UI_CANVAS_PATCHLINEPAINT_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/class.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatchline.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/canvas/patchlinepath.h"

// ---- For the cord component ---------------------------------------------------

// The cord's centre line, built when missing; null for anything but a cord.
// The cord owns it (until its geometry next changes).
t_jpath *jpatchline_getpath(t_object *cord);
// The centre line's outline (stroked cord width - 1 wide), built when
// missing; null for anything but a cord.
t_jpath *jpatchline_getstrokedpath(t_object *cord);
// Where the stroke of the outline's edge is kept while the outline stands
// (for jgraphics_stroke_kept); null without an outline, or for anything
// but a cord.
struct t_jgraphics_keptstroke;
t_jgraphics_keptstroke *jpatchline_getkeptedge(t_object *cord);
// The tables of the outline's fill and of its edge's, kept while the
// outline stands (for jgraphics_fill_path_kept and jgraphics_stroke_kept);
// null as for the edge.
class KeptFill;
KeptFill *jpatchline_getkeptoutlinefill(t_object *cord);
KeptFill *jpatchline_getkeptedgefill(t_object *cord);
// The centre line as the cord last built it, or null while it has none
// (never painted, or its geometry changed since): nothing is built.
t_jpath *jpatchline_getcachedpath(t_object *cord);
// The bounds of the centre line with a margin, the path built when
// missing; all zeros for anything but a cord.
t_rect jpatchline_getbounds(t_object *cord);
// The centre line scaled by the zoom (the patcher's origin stays at 0, 0);
// empty for anything but a cord.
juce::Path jpatchline_pathatzoom(t_object *cord, double zoom);
// Paints the cord into g as the view's drawing: g becomes the view's
// current drawing context for the call (the one before is put back).
void jpatchline_paintinto(t_object *cord, t_object *view, t_jgraphics *g, bool selected, bool hovered);
// Whether the cord crosses the rectangle (patcher coordinates), and which
// segment (the "hittest" answer). False for no hit, and for a cord whose
// path was never built or was dropped since (as "hittest" fails then).
bool jpatchline_hitsrect(t_object *cord, const t_rect &r, long *segment);
// The hit square of a point (patcher coordinates) at a zoom: round(3.5 x
// zoom) pixels a side, at least 1, the point at its middle by whole pixels,
// in patcher coordinates.
t_rect jpatchline_hitsquare(double x, double y, double zoom);

// ---- The cord's drawing state --------------------------------------------------

// The curved-cords preference ("patchline_curved"); setting it draws every
// shown cord again. The preference is defined on the application object
// when the cord class is made.
long jpatchline_getcurved();
void jpatchline_setcurved(long on);
// The curved-setting animator's start time (ms, 0 while idle) and progress
// (0..1), which the path building reads; the animator sets them.
void jpatchline_setcurveanimation(double starttime, double progress);
// The cord's connection animation, or null; setting one (made with
// sysmem_newptrclear, owned by the cord from then on) frees the one before.
t_patchline_animation *jpatchline_getanimation(t_object *cord);
void jpatchline_setanimation(t_object *cord, t_patchline_animation *animation);
// The marching-dash counter of a signal cord (0..31), which signal probes
// advance; 0 draws the plain dashes.
void jpatchline_setdashcounter(t_object *cord, long counter);
long jpatchline_getdashcounter(t_object *cord);

// ---- Looks ------------------------------------------------------------------------

// The painters of the built-in connection types.
void jpatchline_paint_signal(t_jpatchline *x, t_object *view, long selected, long hovered);
void jpatchline_paint_multichannelsignal(t_jpatchline *x, t_object *view, long selected, long hovered);
void jpatchline_paint_zin_matrix(t_jpatchline *x, t_object *view, long selected, long hovered);
void jpatchline_paint_zin_gl_texture(t_jpatchline *x, t_object *view, long selected, long hovered);
// The "paint" method: the cord's look, the dot at a free end, the
// selection; nothing without a drawing context for the view.
void jpatchline_paint(t_jpatchline *x, t_object *view, long selected, long hovered);

// The colour the cord is painted in: its own, else its type's default
// (the patcher's for signal, multichannel and matrix cords), else the
// patcher's cord colour.
t_jrgba jpatchline_paintcolor(t_object *cord);
// Whether the cord's look is a signal one (plain or multichannel) / the
// multichannel one.
bool jpatchline_issignaltype(t_object *cord);
bool jpatchline_ismultichannelsignal(t_object *cord);

// ---- Shared by the cord drawing's files --------------------------------------------

// A paint table entry: the painter and the two numbers kept with it.
struct t_patchline_paintentry {
    t_jpatchline_paintmethod paint;
    double a;
    double b;
};

// The entry for the connection type, or null (a message cord).
const t_patchline_paintentry *patchlinepaint_lookup(t_symbol *type);
// The cord's chosen entry, or null.
const t_patchline_paintentry *patchlinepaint_entry(t_object *cord);
// Stores the built-in looks in the table.
void patchlinepaint_register();
// Drops the cord's cached paths when the preference, the animator or an
// animation make them stale.
void patchlinepaint_dropstale(t_object *cord);
// ---- Cord animation and connection (patchlineanimation.cpp) ----
// The preference "patchline_curved" changed: every cord springs into its
// new shape (1000 ms on, 500 ms off, 2500 ms with Shift held; none in the
// start-up context). The duration of the spring running (0: none).
void jpatchline_animatecurved(long on);
double jpatchline_curveanimationduration();
// Plugs the cord in: the box and number give its open end (with a source
// box the destination, else the source); without a box its ends are used.
// Above 0 ms (and with a patcher animator) the free end slides and the cord
// wiggles. 0 or the plug-in result; -1 with the errors posted.
t_kiv_err jpatchline_completeconnection_animated(t_object *cord, t_object *box, long number, double ms);
// Retracts the cord's free end over the time and frees the cord at the
// end (at once without time or animator).
void jpatchline_free_animated(t_object *cord, double ms);
// "completeconnection" (the time "wiggletime" inside a user-interface
// event, else 0), "animate" and "cancelanimations" of the cord class.
void patchlineanimation_register(t_kivclass *c);

// The class-registration hook of "jpatchline" that gives the class all
// of the above (and installs the cord's release of its drawing).
void jpatchline_register_gui(t_kivclass *c);

#endif
