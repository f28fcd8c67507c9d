/*
 * objectreveal.h: taking the user from an object to where it is.
 *
 * Revealing opens (or only finds) the view of the patcher that holds an
 * object, bringing its window and tab to the front; showing highlights
 * objects there; inspecting opens the inspector on their boxes. An
 * obtrusive error stays in the message bar of the object's patcher window
 * instead of becoming a console row; outside any patcher it is an ordinary
 * console error. Main thread only.
 */
#ifndef KIV_OBJECTREVEAL_H
#define KIV_OBJECTREVEAL_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The view of the object's patcher (a box counts as the object it holds):
 * with show non-zero opened and fronted, its tab selected; without, the
 * patcher's first view, possibly null. Null for a null object or one
 * outside any patcher. */
KIV_EXPORT t_object *object_reveal(t_object *x, long show) KIV_NOEXCEPT;
/* Reveals the first object and highlights the objects (at most the first
 * 256) in its view, with the texts when given (one symbol atom each),
 * scrolling them into view. Nothing for a count below 1 or no objects. */
KIV_EXPORT void object_show(long count, t_object **objects, t_atom *texts) KIV_NOEXCEPT;
/* Reveals the first object and opens the inspector on the boxes of the
 * objects that have one. */
KIV_EXPORT void object_inspect(long count, t_object **objects) KIV_NOEXCEPT;
/* Formats the error (at most 2,047 bytes kept) and adds it to the message
 * bar of the object's patcher, the object its owner; without a patcher it
 * is posted as the object's console error. */
KIV_EXPORT void object_error_obtrusive(t_object *x, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);

KIV_END_C

#endif
