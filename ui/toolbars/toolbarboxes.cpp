/*
 * Finds the object of a given class in an object or in the box around it, and builds boxes that
 * name themselves as their object.
 */
#include "ui/toolbars/toolbarboxes.h"

#include "kiv/newargs.h"
#include "kiv/registry.h"

t_object *toolbarboxes_objectof(t_object *o, t_kivclass *c)
{
    if (!c || !o || object_isnogood(o))
        return nullptr;
    if (object_class(o) == c)
        return o;
    t_object *inner = jbox_get_object(o);
    return inner && object_class(inner) == c ? inner : nullptr;
}

t_object *toolbarboxes_new(t_kivclass *c, long ac, t_atom *av, t_dictionary **d)
{
    *d = object_dictionaryarg(ac, av);
    // A null result may still leave *d set, so callers must test the returned object.
    if (!*d || !c)
        return nullptr;
    auto *x = static_cast<t_object *>(object_alloc(c));
    if (!x)
        return nullptr;
    auto *box = reinterpret_cast<t_jbox *>(x);
    if (jbox_new(box, kToolbarBoxFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    box->object = &box->ob;
    return x;
}
