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

// The leading fields of both boxes.
struct t_jinout {
    t_jbox box;
    void *io;            // the inlet (outlet) on the patcher; lives as long as the box
    t_symbol *comment;   // empty when none
    t_object *patcher;   // the patcher the box was made in
    t_atom_long index;   // last known position among the holding box's inlets (outlets)
    double tricolor[4];
};

// Makes the box from the creation arguments (the box record in a
// dictionary): the box is its own object, with the empty comment. False,
// the box freed, when it cannot be made.
bool jinout_new(t_jinout *x, long ac, t_atom *av);
// The box holding the box's patcher, when it is a box that holds an object.
t_jbox *jinout_holding_box(t_jinout *x);
// Whether the holding box shows the inlets and outlets of its patcher's
// boxes (its obex has no "##noimbedinoutlets##").
bool jinout_imbeds(t_jbox *holder);
// Frees the inlet (outlet) on the patcher: through the holding box's
// patcher, which takes the cords at that inlet (outlet) with it, when there
// is one; then the box.
void jinout_free(t_jinout *x);
// Saves "comment" and "index" into the box record.
void jinout_jsave(t_jinout *x, t_dictionary *d, t_atom_long index);
// The comment in double quotes, else the standard text.
void jinout_assist(t_jinout *x, const char *standard, char *text);
// Reveals the holding box in its patcher.
void jinout_dblclick(t_jinout *x);
// The old-format creation atoms x, y, size become the box's rectangle; a
// pending comment goes with them (and is used up even without a record).
t_kiv_err jinout_stdargs(void *d, t_symbol *s, long ac, t_atom *av);
// The attributes and messages both classes have.
void jinout_addclassattributes(t_kivclass *c);

#endif
