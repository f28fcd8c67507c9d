// What the views' drawing of the subpatcher inlet and outlet boxes and of
// the preset box reads of them beyond their attributes: state the boxes
// keep to themselves (their numbers at the holding box, the slots pressed,
// hovered and recalled, the grid the mouse and the drawing share). The
// house's calls, not exported. Main thread, as the painting and the mouse.
#ifndef KIV_PATCHER_BOXDRAWING_H
#define KIV_PATCHER_BOXDRAWING_H

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// The inlet's (outlet's) number at the box holding its patcher, 1 for the
// leftmost, 0 without a holding box, recomputed now; when it differs from
// the number the box last knew, the box keeps the new one and its peers
// (the other inlet and outlet boxes of the patcher) are redrawn, since
// their numbers moved too. 0 for any other box.
t_atom_long jinout_paintindex(t_object *box);

// The preset box's slot grid in a view and what its slots show.
struct t_jpreset_drawstate {
    long columns;              // at least 1 each; the grid shows columns x rows slots
    long rows;
    double side;               // the slot's side ("bubblesize")
    double spacing;            // the gap between slots
    double margin;             // the gap between the box's edge and the first slot
    t_atom_long lastrecalled;  // 0 = none
    t_atom_long pressed;       // 0 = none
    t_atom_long hovered;       // 0 = none
    t_atom_long modifiers;     // of the last mouse move or press (Shift 0x2, Option 0x8)
    char storepending;         // a Shift-press waits for its mouse-up to store
};

// Fills the state for the box as the view shows it. 0; -1 (nothing
// filled) when the box is not a preset box.
t_kiv_err jpreset_getdrawstate(t_object *box, t_object *view, t_jpreset_drawstate *state);
// Whether slot n holds data (0 for a slot never made, or any other box).
long jpreset_slotholds(t_object *box, t_atom_long n);
// The name the box's storage object gives slot n, when the box hands its
// slots to one and it answers a non-empty name; null otherwise.
t_symbol *jpreset_slotname(t_object *box, t_atom_long n);

#endif
