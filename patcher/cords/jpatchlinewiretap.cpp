// A cord's watchpoint: the messages that make, change and remove it, the
// "wiretap_info" attribute (id and flags) that edits and documents set, and
// the keys a saved cord keeps it under.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatchline.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/editing/wiretap.h"

namespace {

t_object *cord(t_jpatchline *x) { return jpatchline_obj(x); }

// Takes the watchpoint off the cord and frees it.
void drop_wiretap(t_jpatchline *x)
{
    t_object *w = x->wiretap;
    if (!w)
        return;
    // The cord forgets the watchpoint before it is detached and freed, so x->wiretap does not
    // point to an object that is going away.
    x->wiretap = nullptr;
    object_detach_byptr(cord(x), w);
    wiretap_remove(w);
    object_free(w);
}

void addwiretap(t_jpatchline *x, t_atom_long id, t_atom_long flags)
{
    // Remembered before anything can fail: a cord that is not connected yet, or for which no
    // watchpoint could be made, still reports the requested values through "wiretap_info".
    x->pendingwatch[0] = id;
    x->pendingwatch[1] = flags;
    // An existing watchpoint keeps its own id; only its flags change, and the id passed in goes no
    // further than pendingwatch.
    if (x->wiretap) {
        object_attr_setlong(x->wiretap, gensym("flags"), flags);
        jpatchline_tellviews(x, gensym("linechanged"));
        return;
    }
    if (!x->outlet || !x->box1 || !x->box2)
        return;
    t_object *w = wiretap_new(x->outlet, jbox_get_object(x->box1), jbox_get_object(x->box2), x->inlet, x->patcher,
                              cord(x), static_cast<long>(id), static_cast<long>(flags));
    if (!w)
        return;
    x->wiretap = w;
    // The watchpoint is asked for the id it really has, which may differ from the requested one.
    x->pendingwatch[0] = wiretap_get_id(w);
    object_attach_byptr_register(cord(x), w, gensym("nobox"));
    jpatchline_tellviews(x, gensym("addwiretap"));
}

void removewiretap(t_jpatchline *x)
{
    // Clearing the pending values also withdraws a request that never became a watchpoint;
    // otherwise "wiretap_info" would go on reporting it.
    x->pendingwatch[0] = x->pendingwatch[1] = 0;
    drop_wiretap(x);
    jpatchline_tellviews(x, gensym("removewiretap"));
}

void disablewiretap(t_jpatchline *x)
{
    // Unlike removal, this keeps the watchpoint and its id and sets the flags to 0. A request that
    // is merely pending is left as it is.
    if (!x->wiretap)
        return;
    object_attr_setlong(x->wiretap, gensym("flags"), 0);
    x->pendingwatch[1] = 0;
    jpatchline_tellviews(x, gensym("linechanged"));
}

// A saved cord keeps its watchpoint under these keys; the reader gives them
// back to "addwiretap".
void appendwiretap(t_jpatchline *x, t_dictionary *d)
{
    // A pending request is not saved; the keys are written for a live watchpoint.
    if (!x->wiretap || !d)
        return;
    dictionary_appendlong(d, gensym("watchpoint_id"), wiretap_get_id(x->wiretap));
    dictionary_appendlong(d, gensym("watchpoint_flags"), wiretap_get_flags(x->wiretap));
}

t_kiv_err wiretap_info_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    // The caller's array is used when it has room for two atoms, otherwise *av is pointed at a new
    // one.
    if (!*av || *ac < 2) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    // The live watchpoint is asked first, because its id and flags can differ from the pending
    // pair.
    bool held = x->wiretap != nullptr;
    atom_setlong(*av, held ? wiretap_get_id(x->wiretap) : x->pendingwatch[0]);
    atom_setlong(*av + 1, held ? wiretap_get_flags(x->wiretap) : x->pendingwatch[1]);
    *ac = 2;
    return KIV_ERR_NONE;
}

// Two zeros remove the watchpoint; fewer than two values change nothing.
t_kiv_err wiretap_info_set(t_jpatchline *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return KIV_ERR_NONE;
    t_atom_long id = atom_getlong(av), flags = atom_getlong(av + 1);
    // Both must be zero to remove: 5 and 0 keeps the watchpoint with its flags off, which is the
    // state disablewiretap leaves behind.
    if (id == 0 && flags == 0)
        removewiretap(x);
    else
        addwiretap(x, id, flags);
    return KIV_ERR_NONE;
}

}  // namespace

void jpatchline_class_addwiretap(t_kivclass *c)
{
    classbuild<t_jpatchline> b(c);
    b.addmethod<addwiretap, A_CANT>("addwiretap");
    b.addmethod<removewiretap, A_CANT>("removewiretap");
    b.addmethod<disablewiretap, A_CANT>("disablewiretap");
    b.addmethod<appendwiretap, A_CANT>("appendwiretap");
    // The two elements declared here are the id and the flags, in the order the getter and setter
    // use.
    class_addattr(c, attr_offset_array_new("wiretap_info", gensym("long"), 2, 0,
                                           classbuild<t_jpatchline>::getter<wiretap_info_get>(),
                                           classbuild<t_jpatchline>::setter<wiretap_info_set>(), 0, 0));
}
