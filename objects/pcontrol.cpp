// pcontrol: drives the subpatchers connected to its outlet (enable, open,
// close) and opens patcher files and help by name. Every command runs on
// the main thread after a queued hand-over; the outlet is not a message
// outlet: each command is a direct call on the connected patchers of the
// class of the patcher that holds the pcontrol.
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/boxhelp.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "objects/stdobj.h"

namespace {

struct t_pcontrol {
    t_object ob;
    void *out;
    t_object *patcher;  // the patcher being built at creation
};

t_kivclass *s_pcontrol_class = nullptr;

t_symbol *own_classname(t_pcontrol *x)
{
    return x->patcher && !object_isnogood(x->patcher) ? object_classname(x->patcher) : nullptr;
}

void pass(t_pcontrol *x, const char *msg, void *a1, void *a2)
{
    if (t_symbol *cls = own_classname(x))
        outlet_msg(x->out, cls, gensym(msg), a1, a2);
}

void do_enable(t_pcontrol *x, t_symbol *, short ac, t_atom *av)
{
    // The patcher's "setrock" takes the enable flag and the depth flag.
    t_atom_long on = ac > 0 ? atom_getlong(av) : 0;
    t_atom_long deep = ac > 1 ? atom_getlong(av + 1) : 0;
    pass(x, "setrock", reinterpret_cast<void *>(static_cast<t_ptr_int>(on)),
         reinterpret_cast<void *>(static_cast<t_ptr_int>(deep)));
}

void do_open(t_pcontrol *x, t_symbol *, short, t_atom *) { pass(x, "dblclick", nullptr, nullptr); }
void do_close(t_pcontrol *x, t_symbol *, short, t_atom *) { pass(x, "wclose", nullptr, nullptr); }

void do_load(t_pcontrol *, t_symbol *s, short ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    short show = s != gensym("shroud");
    short unique = s == gensym("loadunique");
    nameload_unique(atom_getsym(av)->s_name, static_cast<short>(ac - 1), av + 1, show, unique);
}

// Help for the named class, as the help menu opens it.
void do_help(t_pcontrol *, t_symbol *, short ac, t_atom *av)
{
    if (ac > 0 && atom_gettype(av) == A_SYM)
        classname_openhelp(atom_getsym(av)->s_name);
}

template <auto Fn>
void queued(t_pcontrol *x, t_symbol *s, long ac, t_atom *av)
{
    defer_low(x, stdobj_fn(Fn), s, static_cast<short>(ac > 32767 ? 32767 : ac), av);
}

void pcontrol_enable(t_pcontrol *x, t_atom_long on, t_atom_long deep)
{
    t_atom a[2];
    atom_setlong(a, on);
    atom_setlong(a + 1, deep);
    defer_low(x, stdobj_fn(do_enable), gensym("enable"), 2, a);
}

void pcontrol_assist(t_pcontrol *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" Control Message to Send to Patcher Window"},
                       {" Connect to Inlet of Patcher to be Controlled"});
}

void *pcontrol_new()
{
    auto *x = static_cast<t_pcontrol *>(object_alloc(s_pcontrol_class));
    if (!x)
        return nullptr;
    x->out = outlet_new(&x->ob, nullptr);
    x->patcher = gensym("#P")->s_thing;
    return x;
}

}  // namespace

void pcontrol_initclass()
{
    if (s_pcontrol_class)
        return;
    auto b = classbuild<t_pcontrol>::make<pcontrol_new, nullptr>("pcontrol");
    b.addmethod<pcontrol_enable, A_LONG, A_DEFLONG>("enable");
    b.addmethod<queued<do_open>>("open");
    b.addmethod<queued<do_close>>("close");
    b.addmethod<queued<do_load>>("load");
    b.addmethod<queued<do_load>>("shroud");
    b.addmethod<queued<do_load>>("loadunique");
    b.addmethod<queued<do_help>>("help");
    b.addmethod<pcontrol_assist, A_CANT>("assist");
    if (b.registerclass("box") == 0)
        s_pcontrol_class = b.klass();
}
