// The small functions that go with the hosting answers: colour attributes
// as four numbers, the kind of a patcher's associated object, whether a
// patcher load is under way on this thread, swapping the box and cord
// lists, the per-patcher "latency" stubs, the typed call of a message, and
// the name tests of the file list.
#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

bool assoc_is(t_object *x, const char *cls)
{
    t_jpatcher *p = jpatcher_if(x);
    return p && p->assoc && !object_isnogood(p->assoc) && object_classname(p->assoc) == gensym(cls);
}

}  // namespace

extern "C" t_kiv_err object_attr_getcolor(t_object *x, t_symbol *name, t_jrgba *color) noexcept
{
    if (!x || !name || !color)
        return KIV_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    t_kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    if (err == KIV_ERR_NONE && ac == 4 && av) {
        color->red = atom_getfloat(av);
        color->green = atom_getfloat(av + 1);
        color->blue = atom_getfloat(av + 2);
        color->alpha = atom_getfloat(av + 3);
    } else if (err == KIV_ERR_NONE) {
        err = KIV_ERR_GENERIC;
    }
    sysmem_freeptr(av);
    return err;
}

extern "C" t_kiv_err object_attr_setcolor(t_object *x, t_symbol *name, t_jrgba *color) noexcept
{
    if (!x || !name || !color)
        return KIV_ERR_GENERIC;
    t_atom av[4];
    atom_setfloat(av, color->red);
    atom_setfloat(av + 1, color->green);
    atom_setfloat(av + 2, color->blue);
    atom_setfloat(av + 3, color->alpha);
    return object_attr_setvalueof(x, name, 4, av);
}

extern "C" t_kiv_err jrgba_attr_set(t_jrgba *color, long ac, t_atom *av) noexcept
{
    if (!color || ac < 4 || !av)
        return KIV_ERR_GENERIC;
    color->red = atom_getfloat(av);
    color->green = atom_getfloat(av + 1);
    color->blue = atom_getfloat(av + 2);
    color->alpha = atom_getfloat(av + 3);
    return KIV_ERR_NONE;
}

extern "C" long jpatcher_is_tyx_patcher(t_object *x) noexcept { return assoc_is(x, "tyx.patcher") ? 1 : 0; }
extern "C" long jpatcher_is_quop_patcher(t_object *x) noexcept { return assoc_is(x, "quoppatcher") ? 1 : 0; }

extern "C" long jpatcher_loading_eventcontext(void) noexcept
{
    int guard = 0;
    for (t_eventcontext *c = eventcontext_get(); c && guard++ < 100000; c = c->previous)
        if (c->kind == EVENTCONTEXT_KIND_LOADING)
            return 1;
    return 0;
}

// The old list goes without its boxes or cords: the caller holds them.
extern "C" void jpatcher_swapboxlist(t_object *x, t_linklist *list) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x)) {
        if (p->boxlist)
            linklist_chuck(p->boxlist);
        p->boxlist = list;
        hitorder_changed();
    }
}

extern "C" void jpatcher_swaplinelist(t_object *x, t_linklist *list) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x)) {
        if (p->linelist)
            linklist_chuck(p->linelist);
        p->linelist = list;
        jpatcher_cords_changed(p);
    }
}

extern "C" t_kiv_err jpatcher_latency_get(t_object *, t_object *, long *ac, t_atom **av) noexcept
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setlong(*av, 0);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_latency_set(t_object *, t_object *, long, t_atom *) noexcept { return KIV_ERR_NONE; }

extern "C" t_kiv_err jpatcher_call_object_method_typed(t_object *x, t_symbol *selector, long ac, t_atom *av) noexcept
{
    if (!x || !selector)
        return KIV_ERR_GENERIC;
    return object_method_typed(x, selector, ac, av, nullptr);
}

extern "C" long jpatcher_findnamedextern(t_object *x, t_symbol *name) noexcept
{
    return x && !object_isnogood(x) && object_classname(x) == name ? 1 : 0;
}

extern "C" long jpatcher_findnamedpatcher(t_object *x, t_symbol *name) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    return p && p->name == name ? 1 : 0;
}

// The box's own class (a user-interface box is its own object) decides;
// only attributes that follow a named default take the change.
extern "C" void jpatcher_box_updatedefaultvalue(t_defaults_change *change, t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *o = box && !object_isnogood(box) ? jbox_get_object(box) : nullptr;
    if (!change || !o || object_isnogood(o) || !change->attrname || object_classname(o) != change->classname)
        return;
    if (class_attr_attr_get(object_class(o), change->attrname, gensym("defaultname")))
        patcher_defaults_setdefaultvalue(o, change);
}
