/*
 * objectlist.h: a set of objects (boxes, patch cords, patchers) the
 * attribute inspector edits at once. The list owns its member array, not
 * the members; duplicates are allowed; members keep their insertion order.
 *
 * Threads: main thread.
 */
#ifndef KIV_OBJECTLIST_H
#define KIV_OBJECTLIST_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct _objectlist {
    t_object ob;
    long count;
    t_object **members; /* count members, or null when count is 0 */
} t_objectlist;

/* A new list of count members copied from the array (left null when the
 * array is null); null when it cannot be made. */
KIV_EXPORT t_objectlist *objectlist_new(long count, t_object **members) KIV_NOEXCEPT;
/* Frees the member array and sets the count to 0 (the list itself is
 * freed with object_free, which does this). */
KIV_EXPORT void objectlist_free(t_objectlist *x) KIV_NOEXCEPT;
/* Members from the atoms' objects, or with byvalue from their integers. */
KIV_EXPORT t_objectlist *objectlist_new_fromatoms(long ac, t_atom *av, long byvalue) KIV_NOEXCEPT;
/* The members as object atoms: into the caller's storage when *ac and *av
 * are given, else a new block. 0; -1 for a missing list or output. */
KIV_EXPORT t_kiv_err objectlist_toatoms(t_objectlist *x, long *ac, t_atom **av) KIV_NOEXCEPT;
/* A new list of the objects the boxes hold. */
KIV_EXPORT t_objectlist *objectlist_fromboxobjectlist(t_objectlist *boxes) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_same(t_objectlist *a, t_objectlist *b) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_contains(t_objectlist *x, t_object *o) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_matchlist(t_objectlist *x, long count, t_object **array) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_atom_sameobjects(t_objectlist *x, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_count(t_objectlist *x) KIV_NOEXCEPT;
KIV_EXPORT t_object *objectlist_getfirst(t_objectlist *x) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_sameclass(t_objectlist *x) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *objectlist_classname(t_objectlist *x) KIV_NOEXCEPT;
/* Attribute names in new arrays (sysmem_freeptr); count 0 and no array
 * when none. 0; -1 for missing outputs. */
KIV_EXPORT t_kiv_err objectlist_getcommonboxattributes(t_objectlist *x, long *count, struct symbol ***names) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err objectlist_getcommonobjattributes(t_objectlist *x, long *count, struct symbol ***names) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_attach(t_objectlist *x, t_object *client) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_detach(t_objectlist *x, t_object *client) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_attr_setvalueof(t_objectlist *x, struct symbol *name, long ac, t_atom *av) KIV_NOEXCEPT;
/* One change for all members through the patcher controller (the value
 * becomes local). Until the controller keeps undo steps, each member is
 * set directly. */
KIV_EXPORT void objectlist_setattr(t_objectlist *x, struct symbol *name, t_object *controller, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_setinherited(t_objectlist *x, struct symbol *name, t_object *controller, long inherited) KIV_NOEXCEPT;
/* Adds an instance attribute to every member; the first member's. */
KIV_EXPORT t_object *objectlist_addattr(t_objectlist *x, struct symbol *name, struct symbol *type, long flags,
                                        long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_deleteattr(t_objectlist *x, struct symbol *name) KIV_NOEXCEPT;
/* Removes the last occurrence of the object. */
KIV_EXPORT void objectlist_remove(t_objectlist *x, t_object *o) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_notify(t_objectlist *x, struct symbol *msg, void *data) KIV_NOEXCEPT;
KIV_EXPORT void objectlist_redraw(t_objectlist *x) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_allhavestyle(t_objectlist *x) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_anyhasstyle(t_objectlist *x) KIV_NOEXCEPT;

KIV_END_C

#endif
