// The boxes of a patcher back to front as flat arrays, with their two
// rectangles, for the hit test: walking 10,000 list elements one pointer at
// a time, and reading each box's rectangle where the box lies, costs
// several times what a pass over one array does. Every change to a box
// list (a box added, removed or moved in z-order, the list swapped or
// freed) calls hitorder_changed, which makes every kept array stale. A
// box's rectangles change far more often (each step of a drag) and a
// plug-in may also write them directly, unnotified, so they make nothing
// stale: each query copies the rectangles it reads from the kept boxes
// again.
// The flags (hidden, presentation, ...) are not kept: the hit test reads
// them from the boxes whose kept rectangle holds the point.
#ifndef KIV_PATCHER_EDITING_HITORDER_H
#define KIV_PATCHER_EDITING_HITORDER_H

#include <vector>

#include "kiv/jbox.h"

struct t_jpatcher;

struct hitorder {
    std::vector<t_jbox *> boxes;  // back to front, as the box list holds them
    std::vector<t_rect> patching;  // each box's "patching_rect"
    std::vector<t_rect> presentation;  // each box's "presentation_rect"
};

// A box list or a box's rectangle changed (or a patcher goes), on
// whichever thread serves the patcher.
void hitorder_changed(void);
// The patcher's boxes as they are now, with the rectangles of the
// presentation or of the patching view as the boxes hold them (the other
// kind may be stale); valid until the next call or change. Main thread.
const hitorder &hitorder_of(t_jpatcher *p, bool presentation);
// The patcher's boxes alone, their kept rectangles possibly stale. Main
// thread.
const hitorder &hitorder_boxes(t_jpatcher *p);
// Forgets every kept array (tests).
void hitorder_reset(void);

#endif
