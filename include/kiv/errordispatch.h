/*
 * errordispatch.h: hearing every error posted to the console.
 *
 * Each error row posted to the console is also handed, as the message
 * "error", to every subscribed object, in the order they subscribed: the
 * atoms are the source's name with a colon ("name:") when the error has a
 * source object, then the words of the text (at most 256 atoms in all).
 * The "error" object of patchers subscribes this way; so may plug-ins.
 *
 * Threads: any thread. Dispatch runs on the thread that posts the error,
 * which may be the main thread, a scheduler thread or another thread; the
 * subscriber's "error" method runs there. The list has its own lock; a
 * subscriber may unsubscribe itself or others while it is being told.
 */
#ifndef KIV_ERRORDISPATCH_H
#define KIV_ERRORDISPATCH_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Appends the object to the subscribers (the list is made on first use):
 * the new number of subscribers, or -1 when no memory was left. The list
 * neither owns nor frees its members: unsubscribe before freeing. An
 * object subscribed twice is told twice. */
KIV_EXPORT t_atom_long error_subscribe(t_object *x) KIV_NOEXCEPT;
/* Removes the object from the subscribers without freeing it; nothing when
 * it is not there. */
KIV_EXPORT void error_unsubscribe(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
