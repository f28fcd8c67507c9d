// The patcher's side of collectives: a patcher loaded from a collective
// holds a reference to it for as long as it is the patcher's collective,
// so the collective stays mounted while the patcher may still look files
// up in it.
#include "kiv/attr.h"
#include "patcher/collectives/xpcoll_internal.h"

void jpatcher_setcollective(t_jpatcher *p, t_object *coll)
{
    t_object *old = p->collective;
    if (old == coll)
        return;
    p->collective = coll;
    if (xpcoll_is(coll))
        xpcoll_reference(reinterpret_cast<t_xpcoll *>(coll));
    if (xpcoll_is(old))
        xpcoll_dereference(reinterpret_cast<t_xpcoll *>(old));
}

void jpatcher_setcoll(t_jpatcher *p, t_object *coll) { jpatcher_setcollective(p, coll); }

// Shows a patcher a collective loaded: with the flag its window cannot be
// closed. The window messages are sent only to a patcher that has a view
// layer to answer them.
void jpatcher_frontcoll(t_jpatcher *p, t_object *coll, t_atom_long noclose)
{
    jpatcher_setcollective(p, coll);
    t_object *x = jpatcher_obj(p);
    t_symbol *window = gensym("window");
    if (noclose && zgetfn(x, window)) {
        object_method_parse(x, window, "flags noclose", nullptr);
        object_method_parse(x, window, "exec", nullptr);
    }
    if (zgetfn(x, gensym("vis")))
        object_method(x, gensym("vis"));
    object_attr_setlong(x, gensym("noedit"), 1);
}

void jpatcher_setcansave(t_object *x, long on)
{
    if (t_jpatcher *p = jpatcher_if(x))
        p->cansave = on ? 1 : 0;
    else if (x)
        object_attr_setlong(x, gensym("cansave"), on ? 1 : 0);
}
