/*
 * jboxgroup.h: box groups. Boxes of a patcher can be joined into groups;
 * a click on a grouped box selects its whole group, and the group is
 * scaled, copied and saved as one. A patcher keeps its groups in creation
 * order, numbered from 1. These are the queries the canvas asks while it
 * selects and the operations of the patcher controller's group steps.
 *
 * Box lists pass as atom arrays of box objects; an out array is a new
 * memory block that the caller frees with sysmem_freeptr.
 *
 * Threads: main thread.
 */
#ifndef KIV_JBOXGROUP_H
#define KIV_JBOXGROUP_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

/* ---- Queries ------------------------------------------------------------- */

/* The boxes of the newest group holding the box: 0, and with out arguments
 * a new array of them; -1 when the box is in no group (or the array cannot
 * be made). */
KIV_EXPORT t_kiv_err jboxgroup_boxes_forbox(t_object *box, long *count, t_atom **boxes) KIV_NOEXCEPT;
/* 1 when the box belongs to a group. */
KIV_EXPORT long jboxgroup_boxisgrouped(t_object *box) KIV_NOEXCEPT;
/* The number of groups of the patcher. */
KIV_EXPORT long jboxgroup_count(t_object *patcher) KIV_NOEXCEPT;
/* The boxes of the patcher's group at the index (from 0, creation order):
 * 0 and a new array (count 0 and none for an empty group); -1 for no such
 * group or no out arguments. */
KIV_EXPORT t_kiv_err jboxgroup_boxes_forindex(t_object *patcher, long index, long *count,
                                              t_atom **boxes) KIV_NOEXCEPT;

/* ---- Operations on a view's patcher (the view may be null) ------------- */

/* A new group of the boxes: 0; -1 for no patcher or no boxes. */
KIV_EXPORT t_kiv_err jboxgroup_newforpatcherview(t_object *view, t_object *patcher, long count,
                                                 t_atom *boxes) KIV_NOEXCEPT;
/* Attaches every group of the view's patcher to the view and shows it
 * there (the view calls it when it is made). */
KIV_EXPORT void jboxgroup_attach_patcherview(t_object *view) KIV_NOEXCEPT;
/* The dictionary form: every group of the patcher under "boxgroups" as
 * [{"boxes": [ids]}], nothing when no group has boxes; reading takes that
 * form and bare id arrays, mapping ids through the paste's rename table. */
KIV_EXPORT void jboxgroup_appendtodictionary(t_object *patcher, struct _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void jboxgroup_restorefromdictionary(t_object *patcher, struct _dictionary *d) KIV_NOEXCEPT;

KIV_END_C

#endif
