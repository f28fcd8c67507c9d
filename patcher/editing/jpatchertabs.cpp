// Patcher tabs: a subpatcher shown as a tab of its parent's or of its top
// patcher's window. The patcher that shows tabs (the host) keeps its tab
// entries ordered by where their boxes sit, left to right and then top to
// bottom, entries without a box first; the window's tab bar draws one tab
// per entry. Each patcher has at most one entry of its own (its
// "tabholder"), made by its first "showontab" or by a host for itself.
// Main thread only.
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "patcher/attrdecl.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/classhooks.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// One tab entry.
struct t_patchertabimpl {
    t_object ob;
    long mode;              // 0 none, 1 parent, 2 top-level; a host's own: its root flag
    t_jpatcher *host;       // where it is listed, or null
    t_jpatcher *tabpatcher; // the patcher it shows
    t_object *box;          // the tab patcher's box, attached to; or null
};

using TabBuild = classbuild<t_patchertabimpl>;

t_kivclass *s_tabclass = nullptr;

void jpatcher_addtab(t_jpatcher *host, t_patchertabimpl *e);
void jpatcher_removetab(t_jpatcher *host, t_patchertabimpl *e);

t_object *tab_box(t_patchertabimpl *e)
{
    if (e->box && !object_isnogood(e->box))
        return e->box;
    t_jpatcher *p = e->tabpatcher;
    return p && p->box && !object_isnogood(p->box) ? p->box : nullptr;
}

// Entries without a box first; then by left edge, then by top edge.
// Negative, zero or positive, as the first sorts before, with or after
// the second.
long tab_cmp(void *a, void *b)
{
    t_object *ba = tab_box(static_cast<t_patchertabimpl *>(a));
    t_object *bb = tab_box(static_cast<t_patchertabimpl *>(b));
    if (!ba || !bb)
        return (!ba && bb) ? -1 : (ba && !bb) ? 1 : 0;
    t_rect ra{}, rb{};
    jbox_get_patching_rect(ba, &ra);
    jbox_get_patching_rect(bb, &rb);
    if (ra.x != rb.x)
        return ra.x < rb.x ? -1 : 1;
    if (ra.y != rb.y)
        return ra.y < rb.y ? -1 : 1;
    return 0;
}

void tell_views(t_jpatcher *host)
{
    if (host && !host->freed)
        jpatcher_patchernotify(jpatcher_obj(host), sym("tabschanged"));
}

void detach_box(t_patchertabimpl *e)
{
    if (e->box && !object_isnogood(e->box))
        object_detach_byptr(e, e->box);
    e->box = nullptr;
}

void patchertabimpl_removetab(t_patchertabimpl *e)
{
    if (e->host)
        jpatcher_removetab(e->host, e);
}

void patchertabimpl_addtab(t_patchertabimpl *e, t_jpatcher *host)
{
    patchertabimpl_removetab(e);
    if (e->mode == 0 || !host)
        return;
    if (!e->box && e->tabpatcher) {
        t_object *box = e->tabpatcher->box;
        if (box && !object_isnogood(box) && object_attach_byptr_register(e, box, sym("box")) == 0)
            e->box = box;
    }
    e->host = host;
    jpatcher_addtab(host, e);
}

t_patchertabimpl *patchertabimpl_new(t_jpatcher *tabpatcher, long mode)
{
    if (!s_tabclass)
        return nullptr;
    auto *e = static_cast<t_patchertabimpl *>(object_alloc(s_tabclass));
    if (!e)
        return nullptr;
    e->mode = mode;
    e->tabpatcher = tabpatcher;
    return e;
}

void patchertabimpl_free(t_patchertabimpl *e)
{
    patchertabimpl_removetab(e);
    detach_box(e);
    if (e->tabpatcher && reinterpret_cast<t_object *>(e) == e->tabpatcher->tabholder)
        e->tabpatcher->tabholder = nullptr;
}

// Gives the patcher's own entry the mode, making it when missing; an entry
// listed on a host is listed again on that host with its new mode.
t_patchertabimpl *own_entry(t_jpatcher *p, long mode)
{
    auto *e = reinterpret_cast<t_patchertabimpl *>(p->tabholder);
    if (!e) {
        e = patchertabimpl_new(p, mode);
        p->tabholder = reinterpret_cast<t_object *>(e);
        return e;
    }
    if (e->mode != mode) {
        if (t_jpatcher *host = e->host) {
            jpatcher_removetab(host, e);
            e->mode = mode;
            patchertabimpl_addtab(e, host);
        } else {
            e->mode = mode;
        }
    }
    return e;
}

void jpatcher_addtab(t_jpatcher *host, t_patchertabimpl *e)
{
    if (!host->tabs) {
        host->tabs = linklist_new_readonly(1);
        if (!host->tabs)
            return;
        linklist_flags(host->tabs, LINKLIST_FLAG_KEEP);
        host->showrootpatcherontab = host->showrootpatcherontab ? 1 : 0;
        object_attr_setdisabled(host, sym("showontab"), 1);
        if (t_patchertabimpl *own = own_entry(host, host->showrootpatcherontab))
            if (own != e)
                patchertabimpl_addtab(own, host);
    }
    // After the entries that sort equal to it.
    long n = static_cast<long>(linklist_getsize(host->tabs));
    long at = 0;
    while (at < n && tab_cmp(linklist_getindex(host->tabs, at), e) <= 0)
        ++at;
    linklist_insertindex(host->tabs, e, at);
    tell_views(host);
}

void jpatcher_removetab(t_jpatcher *host, t_patchertabimpl *e)
{
    e->host = nullptr;
    if (!host->tabs)
        return;
    linklist_chuckobject(host->tabs, e);
    auto *own = reinterpret_cast<t_patchertabimpl *>(host->tabholder);
    if (own && linklist_getsize(host->tabs) == 1 && linklist_getindex(host->tabs, 0) == own) {
        linklist_chuck(host->tabs);
        host->tabs = nullptr;
        own->host = nullptr;
        host->tabholder = nullptr;
        object_free(own);
    }
    tell_views(host);
}

// The host a mode lists a patcher on: its top patcher for 2, else its
// parent; none for a patcher in no box and no parent.
t_jpatcher *host_for(t_jpatcher *p, long mode)
{
    t_object *parent = jpatcher_get_parentpatcher(jpatcher_obj(p));
    if (!p->box && !parent)
        return nullptr;
    return jpatcher_if(mode == 2 ? jpatcher_get_toppatcher(jpatcher_obj(p)) : parent);
}

// ---- Entry methods and attributes ------------------------------------------------------------

void addtab_message(t_patchertabimpl *e, t_object *host)
{
    t_jpatcher *h = jpatcher_if(host);
    if (h && e->mode == 2 && e->tabpatcher)
        h = host_for(e->tabpatcher, 2);
    patchertabimpl_addtab(e, h);
}

void updatename_message(t_patchertabimpl *e) { tell_views(e->host); }

void tab_notify(t_patchertabimpl *e, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == sym("free") && sender == e->box) {
        e->box = nullptr;
        return;
    }
    if (msg != sym("attr_modified") || !e->host || !e->host->tabs || sender != e->box)
        return;
    if (!data || attr_getname(static_cast<t_object *>(data)) != sym("patching_rect"))
        return;
    t_linklist *tabs = e->host->tabs;
    long n = static_cast<long>(linklist_getsize(tabs));
    bool sorted = true;
    for (long i = 1; i < n && sorted; ++i)
        sorted = tab_cmp(linklist_getindex(tabs, i - 1), linklist_getindex(tabs, i)) <= 0;
    if (!sorted) {
        // Stable: entries keep their order among equals.
        for (long i = 1; i < n; ++i)
            for (long j = i; j > 0 && tab_cmp(linklist_getindex(e->host->tabs, j - 1),
                                               linklist_getindex(e->host->tabs, j)) > 0;
                 --j)
                linklist_swap(e->host->tabs, j - 1, j);
        tell_views(e->host);
    }
}

t_kiv_err tabname_get(t_patchertabimpl *e, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err != KIV_ERR_NONE)
        return err;
    t_symbol *title = e->tabpatcher ? jpatcher_get_title(jpatcher_obj(e->tabpatcher)) : nullptr;
    std::string name = title && title->s_name[0] ? title->s_name : "unnamed";
    if (e->host && e->host == e->tabpatcher)
        name += " (root)";
    atom_setsym(*av, sym(name.c_str()));
    return KIV_ERR_NONE;
}

t_kiv_err tabname_set(t_patchertabimpl *, t_object *, long, t_atom *) { return KIV_ERR_GENERIC; }

void patchertabimpl_initclass()
{
    auto b = TabBuild::make<nullptr, patchertabimpl_free>("patchertabimpl");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<tab_notify, A_CANT>("notify");
    b.addmethod<updatename_message>("updatename");
    b.addmethod<addtab_message, A_CANT>("addtab");
    b.addmethod<patchertabimpl_removetab, A_CANT>("removetab");
    attrdecl_add(c, attrdecl{"tabname", "symbol", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, TabBuild::getter<tabname_get>(),
                             TabBuild::setter<tabname_set>(), nullptr});
    attrdecl_add(c, attrdecl{"tabpatcher", "object", ATTRDECL_RO,
                             static_cast<long>(offsetof(t_patchertabimpl, tabpatcher)), 0, nullptr, nullptr, nullptr});
    if (b.registerclass("nobox") == 0)
        s_tabclass = c;
}

// ---- The patcher's attributes and methods ---------------------------------------------------

using Build = classbuild<t_jpatcher>;

t_kiv_err showontab_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == KIV_ERR_NONE) {
        auto *e = reinterpret_cast<t_patchertabimpl *>(p->tabholder);
        // A host's own entry carries its root flag, not a mode of its own.
        atom_setlong(*av, e && !(p->tabs && e->host == p) ? e->mode : 0);
    }
    return err;
}

t_kiv_err showontab_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    long mode = ac > 0 && av ? static_cast<long>(atom_getlong(av)) : 0;
    if (mode < 0 || mode > 2)
        mode = 0;
    t_jpatcher *host = host_for(p, mode);
    t_patchertabimpl *e = own_entry(p, mode);
    if (e && host && host != p)
        patchertabimpl_addtab(e, host);
    return KIV_ERR_NONE;
}

t_kiv_err showroot_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    char flag = ac > 0 && av && atom_getlong(av) != 0 ? 1 : 0;
    p->showrootpatcherontab = flag;
    if (!p->tabs)
        return KIV_ERR_NONE;
    if (t_patchertabimpl *e = own_entry(p, flag))
        patchertabimpl_addtab(e, p);
    return KIV_ERR_NONE;
}

t_object *gettabpatcherbyname(t_jpatcher *p, t_symbol *name)
{
    t_object *found = nullptr;
    patcher_find<t_patchertabimpl>(p->tabs, [&](t_patchertabimpl *e) {
        t_object *tp = jpatcher_obj(e->tabpatcher);
        t_symbol *title = jpatcher_get_title(tp);
        bool hit = (title && title->s_name[0]) ? title == name : jpatcher_get_name(tp) == name;
        if (hit)
            found = tp;
        return hit;
    });
    return found;
}

t_object *gettabpatcherbyindex(t_jpatcher *p, long index)
{
    auto *e = p->tabs && index >= 0 ? static_cast<t_patchertabimpl *>(linklist_getindex(p->tabs, index)) : nullptr;
    return e ? jpatcher_obj(e->tabpatcher) : nullptr;
}

// The window's tabs read the entries themselves (their names and patchers).
t_object *gettabentrybyindex(t_jpatcher *p, long index)
{
    return p->tabs && index >= 0 ? static_cast<t_object *>(linklist_getindex(p->tabs, index)) : nullptr;
}

void jpatcher_register_tab(t_kivclass *c)
{
    Build b(c);
    attrdecl_add(c, attrdecl{"showontab", "atom", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<showontab_get>(),
                             Build::setter<showontab_set>(),
                             "label Show on Patcher Tab|style enumindex|enumvals none parent top-level|selfsave|"
                             "category View"});
    attrdecl_add(c, attrdecl{"showrootpatcherontab", "char", ATTRDECL_HIDDEN,
                             static_cast<long>(offsetof(t_jpatcher, showrootpatcherontab)), 0, nullptr,
                             Build::setter<showroot_set>(), "style onoff|label Show Root Patcher on Tab"});
    b.addmethod<gettabpatcherbyname, A_CANT>("gettabpatcherbyname");
    b.addmethod<gettabpatcherbyindex, A_CANT>("gettabpatcherbyindex");
    b.addmethod<gettabentrybyindex, A_CANT>("gettabentrybyindex");
}

[[maybe_unused]] const bool s_tab_hook = (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_TABS, jpatcher_register_tab), true);

}  // namespace

// Registered during the start-up of the patcher interface library.
void patchertabimpl_classinit() { patchertabimpl_initclass(); }
