/*
 * boxspan.h: the span of boxes, the rectangle that a set of boxes of a
 * patcher and the patch cords between them cover, as one view shows them
 * or in patching coordinates. Pasting places boxes by it, the views zoom
 * and scroll to it, groups and images take their size from it.
 *
 * Threads: main thread.
 */
#ifndef KIV_BOXSPAN_H
#define KIV_BOXSPAN_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The span of the boxes the atoms name (boxes, monikers or box ids; a
 * count of 0: every box of the patcher) into *rect as x, y, width, height.
 * With a view, each box counts by its rectangle in the view and a box the
 * view hides does not count; without one, each box counts by its patching
 * rectangle. The patch cords whose two ends both lie among the boxes
 * widen it too, except in a view that shows the presentation, and, in a
 * locked view, hidden ones. When no box counts, the span starts as
 * (0, 0, 0, 0) before the cords widen it. 0; -1 for a null patcher or rectangle; the failure of listing the
 * patcher's boxes. */
KIV_EXPORT t_kiv_err jpatcher_boxspan(t_object *p, t_object *view, long count, t_atom *boxes, t_rect *rect) KIV_NOEXCEPT;

KIV_END_C

#endif
