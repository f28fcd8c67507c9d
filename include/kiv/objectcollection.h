/*
 * objectcollection.h: short lists of symbols per class name space and
 * purpose: the texts recently typed into object boxes, the classes of
 * recently made boxes, favourites. A collection is named by the key
 * "<name space>|<purpose>" (at most 255 bytes); the object box uses the
 * purpose "newobj". Each collection holds lists by name, most recent
 * first; only the list "recent" is limited (20 entries). Every change is
 * saved, once per burst, into the simple preferences under
 * "objectcollection", from which the lists come back at start-up.
 *
 * Threads: main thread, every function.
 */
#ifndef KIV_OBJECTCOLLECTION_H
#define KIV_OBJECTCOLLECTION_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The collection of the key (made and stored when missing), or null when
 * memory fails. It lives for the whole run. */
KIV_EXPORT t_object *objectcollection_lookup(struct symbol *name_space, struct symbol *purpose) KIV_NOEXCEPT;
/* Puts the text first in the named list of that collection (the empty
 * symbol is never added); a change schedules a save. */
KIV_EXPORT void objectcollection_addtext(struct symbol *name_space, struct symbol *purpose, struct symbol *list,
                                         struct symbol *text) KIV_NOEXCEPT;
/* Puts the object's class name first in the named list of the name
 * space's "newobj" collection; a change schedules a save. */
KIV_EXPORT void objectcollection_addobject(struct symbol *name_space, struct symbol *list, t_object *o) KIV_NOEXCEPT;
/* Puts the symbol first in the collection's named list: 1 when the list
 * changed, 0 when not (the empty symbol, or already first). */
KIV_EXPORT long objectcollection_insert_limited(t_object *collection, struct symbol *list,
                                                struct symbol *s) KIV_NOEXCEPT;
KIV_END_C

#endif
