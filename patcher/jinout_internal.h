// What the subpatcher inlet box ("inlet") and outlet box ("outlet") share.
// Each box is its own object and, placed in a patcher, adds an inlet (an
// outlet) to the patcher object itself, which the box holding the patcher
// shows as one of its own; the boxes' left-to-right positions give those
// their order. The comment becomes the assistance of that inlet (outlet).
// Old text-format patchers keep a comment on a line of its own ("#N comlet
// ...") before the next inlet or outlet line; the box's "stdargs" takes it.
//
// Main thread, as the patchers they live in.
#ifndef KIV_PATCHER_JINOUT_INTERNAL_H
#define KIV_PATCHER_JINOUT_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// What tells the two apart: the holding box's list that the box's inlet
// (outlet) joins, its position there, and the assistance without a
// comment.
struct jinout_kind {
    void (*join)(t_jbox *holder, void *io);     // jbox_inlet, jbox_outlet
    long (*indexof)(t_jbox *holder, void *io);  // jbox_getinletindex, jbox_getoutletindex
    const char *assist;
};

// The leading fields of both boxes.
struct t_jinout {
    t_jbox box;
    const jinout_kind *kind;
    void *io;            // the inlet (outlet) on the patcher; lives as long as the box
    t_symbol *comment;   // empty when none
    t_object *patcher;   // the patcher the box was made in
    t_atom_long index;   // last known position among the holding box's inlets (outlets)
    double tricolor[4];
};

// A new box of the class from the creation arguments (the box record in a
// dictionary): its own object, with the empty comment. Null, nothing left,
// without a record or when it cannot be made.
t_jinout *jinout_new(t_kivclass *c, const jinout_kind *kind, long ac, t_atom *av);
// Once x->io is made: the holding box, when there is one that shows its
// patcher's inlets and outlets, gains it in the place of the box; then the
// record's attributes are applied and the box is ready.
void jinout_ready(t_jinout *x, long ac, t_atom *av);
// The box holding the box's patcher, when it is a box that holds an object.
t_jbox *jinout_holding_box(t_jinout *x);
// Frees the inlet (outlet) on the patcher: through the holding box's
// patcher, which takes the cords at that inlet (outlet) with it, when there
// is one; then the box.
void jinout_free(t_jinout *x);
// The class's flags (made from a record), and the messages and attributes
// both classes have: the inlet or outlet on the patcher (the attribute
// named ioattr, internal), "jsave" (comment and
// index), "imbed", "assist" (the comment in double quotes, else the
// standard text), "getindex", revealing the holding box on a double-click,
// "stdargs" (old-format x, y and size as the rectangle, with a pending
// comment), "comment", "patching_rect" and "tricolor".
void jinout_initclass(t_kivclass *c, const char *ioattr);

#endif
