// The messages of old-format text that act on the patcher's last box, its
// first box or the boxes made next: "hidden", "noclick", "background",
// "setbglock", "origin", "getlinecount" and "grabfocus".
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// The message named by the first atom runs with hidenew set: what it makes
// is hidden. Its result is the result.
void *jpatcher_hidden(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || ac - 1 > 32767)
        return nullptr;
    t_atom_long saved = p->hidenew;
    p->hidenew = 1;
    void *result = typedmess(jpatcher_obj(p), atom_getsym(av), static_cast<short>(ac - 1), av + 1);
    p->hidenew = saved;
    return result;
}

void jpatcher_noclick(t_jpatcher *p)
{
    if (p->lastnewobject && !object_isnogood(p->lastnewobject))
        object_attr_setlong(p->lastnewobject, psyms().ignoreclick, 1);
}

void jpatcher_background(t_jpatcher *p)
{
    if (auto *first = static_cast<t_object *>(linklist_getindex(p->boxlist, 0)))
        object_attr_setlong(first, psyms().background, 1);
}

void jpatcher_setbglock(t_jpatcher *p, t_atom_long value)
{
    p->bglocked = static_cast<char>(value);
    jpatcher_patchernotify(jpatcher_obj(p), gensym("bglocked"));
}

void jpatcher_origin(t_jpatcher *, t_atom_long, t_atom_long) {}

t_atom_long jpatcher_getlinecount(t_jpatcher *p) { return p->linecount; }

t_kiv_err jpatcher_grabfocus(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    if (t_object *box = jpatcher_resolve_boxatom(p, av))
        jpatcher_boxnotify(jpatcher_obj(p), box, gensym("grabfocus"));
    return KIV_ERR_NONE;
}

}  // namespace

void jpatcher_class_addlegacy(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_hidden>("hidden");
    b.addmethod<jpatcher_noclick>("noclick");
    b.addmethod<jpatcher_background>("background");
    b.addmethod<jpatcher_setbglock>("setbglock");
    b.addmethod<jpatcher_origin>("origin");
    b.addmethod<jpatcher_getlinecount>("getlinecount");
    b.addmethod<jpatcher_grabfocus>("grabfocus");
}
