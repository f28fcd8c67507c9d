// thispatcher: a patch's own messages to the patcher that holds it
// (scripting, window control, saving, closing). Forwarded messages run on
// the main thread; while one runs, the patcher's replies leave by the
// forwarding object's outlets. "#Q" names the newest object until "end", so
// that old text-format lines can address it.
#include <cstdio>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

struct t_thispatcher {
    t_object ob;
    t_object *patcher;  // the patcher being built at creation
    void *out0;         // replies of window queries
    void *out1;         // the patcher's path
    short savewindow;
};

struct ThispatcherState {
    t_kivclass *klass = nullptr;
};

ThispatcherState s_thispatcher;

// The class, built first if need be (it is built on first use).
t_kivclass *thispatcher_class()
{
    patcher_classes_ensure();
    return s_thispatcher.klass;
}

// The object whose forwarded message runs on this thread, or null.
thread_local t_thispatcher *t_current = nullptr;

t_symbol *Q() { return gensym("#Q"); }

void forward_step(t_thispatcher *x, t_symbol *s, short ac, t_atom *av)
{
    t_thispatcher *previous = t_current;
    if (s == gensym("bgcolor"))
        s = gensym("locked_bgcolor");
    t_current = x;
    if (x->patcher && !object_isnogood(x->patcher))
        typedmess(x->patcher, s, ac, av);
    t_current = previous;
}

void thispatcher_anything(t_thispatcher *x, t_symbol *s, long ac, t_atom *av)
{
    if (!s)
        return;
    short n = static_cast<short>(ac > 32767 ? 32767 : ac < 0 ? 0 : ac);
    // Closing, replacing and the like must wait until the message that asked
    // has returned: they may free the object that sent it.
    bool later = s == gensym("wclose") || s == gensym("replace") || s == gensym("patcher") ||
                 (s == gensym("window") && Q()->s_thing != &x->ob);
    if (later)
        defer_low_typed<forward_step>(x, s, n, av);
    else if (systhread_ismainthread())
        forward_step(x, s, n, av);
    else
        defer_medium_typed<forward_step>(x, s, n, av);
}

void thispatcher_end(t_thispatcher *) { Q()->s_thing = nullptr; }

void thispatcher_savewindow(t_thispatcher *x, t_atom_long on) { x->savewindow = on ? 1 : 0; }

void thispatcher_save(t_thispatcher *x, void *b)
{
    if (!b)
        return;
    binbuf_vinsert(b, const_cast<char *>("ss"), gensym("#N"), gensym("thispatcher"));
    if (x->savewindow) {
        if (x->patcher && !object_isnogood(x->patcher))
            object_method(x->patcher, gensym("savewindow"), b, Q());
        binbuf_vinsert(b, const_cast<char *>("ssl"), Q(), gensym("savewindow"), 1L);
    }
    binbuf_vinsert(b, const_cast<char *>("ss"), Q(), gensym("end"));
}

void thispatcher_assist(t_thispatcher *, void *, long kind, long index, char *text)
{
    const char *t = nullptr;
    if (kind == 1 && index == 0)
        t = " Messages (write,dispose,etc.) to Send to Patcher";
    else if (kind == 2 && index == 0)
        t = " Output From window info Messages";
    else if (kind == 2 && index == 1)
        t = " Pathname If patcher Is a File";
    if (t)
        snprintf(text, 512, "%s", t);
}

void thispatcher_setactivetab(t_thispatcher *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->patcher || object_isnogood(x->patcher))
        return;
    t_object *owner = nullptr;
    if (object_attr_getlong(x->patcher, gensym("showontab")) == 2)
        owner = jpatcher_get_toppatcher(x->patcher);
    else
        owner = jpatcher_get_parentpatcher(x->patcher);
    if (!owner)
        owner = x->patcher;
    t_object *tab = nullptr;
    if (ac > 0 && atom_gettype(av) == A_LONG)
        tab = static_cast<t_object *>(
            object_method(owner, gensym("gettabpatcherbyindex"), reinterpret_cast<void *>(atom_getlong(av))));
    else if (ac > 0 && atom_gettype(av) == A_SYM)
        tab = static_cast<t_object *>(object_method(owner, gensym("gettabpatcherbyname"), atom_getsym(av)));
    if (!tab || object_isnogood(tab))
        return;
    if (t_object *view = jpatcher_get_firstview(tab))
        object_method(view, gensym("showtab"));
}

void *thispatcher_new()
{
    t_kivclass *c = thispatcher_class();
    auto *x = c ? static_cast<t_thispatcher *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->patcher = psyms().P->s_thing;
    x->savewindow = 0;
    x->out1 = outlet_new(&x->ob, nullptr);
    x->out0 = outlet_new(&x->ob, nullptr);
    Q()->s_thing = &x->ob;
    return x;
}

// "#Q" and this thread's current object must not outlive the object.
void thispatcher_free(t_thispatcher *x)
{
    if (Q()->s_thing == &x->ob)
        Q()->s_thing = nullptr;
    if (t_current == x)
        t_current = nullptr;
}

}  // namespace

extern "C" void *thispatcher_getoutlet1() { return t_current ? t_current->out0 : nullptr; }

extern "C" void *thispatcher_getoutlet2() { return t_current ? t_current->out1 : nullptr; }

void patcher_thispatcher_sendpath(t_jpatcher *, t_symbol *path)
{
    if (void *out = thispatcher_getoutlet2())
        outlet_anything(out, path, 0, nullptr);
}

void thispatcher_initclass()
{
    if (s_thispatcher.klass)
        return;
    auto b = classbuild<t_thispatcher>::make<thispatcher_new, thispatcher_free>("thispatcher");
    b.addmethod<thispatcher_end>("end");
    b.addmethod<thispatcher_savewindow>("savewindow");
    b.addmethod<thispatcher_anything>("anything");
    b.addmethod<thispatcher_save, A_CANT>("save");
    b.addmethod<thispatcher_assist, A_CANT>("assist");
    b.addmethod<thispatcher_setactivetab>("setactivetab");
    if (b.registerclass("box") == 0)
        s_thispatcher.klass = b.klass();
}
