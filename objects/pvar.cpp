// pvar: stands in for the box of its patcher that carries a scripting
// name. Messages into the pvar go to that box's object; what the object
// sends out of its outlets also leaves the pvar's outlets of the same
// positions. The link follows the name: the patcher tells every pvar when
// a box gets or loses a name.
//
// The class belongs with the patcher layer's own classes and is registered
// at its rank of the start-up, right after the patcher layer's step; it is
// built here because it is an object class like the others.
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/paralleltask.h"
#include "kiv/post.h"
#include "objects/stdobj.h"

namespace {

struct PvarState {
    t_kivclass *pvar = nullptr;
};

PvarState s_pvar;

struct t_pvar {
    t_object ob;
    t_symbol *name;     // the empty symbol when none
    void **sources;     // per pvar outlet: the target's outlet feeding it, or null
    t_object *target;   // the object connected to, or null
    long count;         // pvar outlets
    void **outlets;     // leftmost first
    long pending;       // named, box not found at creation
    t_object *patcher;  // the patcher it was made in
    t_objectdeletionwatcher *watch;  // tells whether the target was freed meanwhile
};

bool named(const t_pvar *x) { return x->name && x->name != stdobj_syms().empty; }

// The object of the box named name in the pvar's patcher, when there is one
// other than the pvar itself.
t_object *pvar_lookup(t_pvar *x, t_symbol *name)
{
    if (!x->patcher || !name || name == stdobj_syms().empty)
        return nullptr;
    t_object *box = jpatcher_getnamedbox(x->patcher, name);
    t_object *o = box ? jbox_get_object(box) : nullptr;
    return o && o != &x->ob ? o : nullptr;
}

void pvar_disconnect(t_pvar *x)
{
    if (g_kiv_debug)
        post("disconnect %s", x->name->s_name);
    // A target freed meanwhile took its outlets, and their connections to
    // ours, with it: they are not touched.
    bool alive = x->target && x->watch && !objectdeletionwatcher_wasobjectdeleted(x->watch);
    if (x->watch)
        object_free(x->watch);
    x->watch = nullptr;
    x->target = nullptr;
    for (long i = 0; i < x->count; ++i) {
        if (x->sources[i] && alive)
            outlet_rm(x->sources[i], x->outlets[i]);
        x->sources[i] = nullptr;
    }
}

void pvar_connect(t_pvar *x, t_object *target)
{
    if (x->target)
        pvar_disconnect(x);
    if (g_kiv_debug)
        post("pvar_connect %s", x->name->s_name);
    x->target = target;
    x->watch = objectdeletionwatcher_new(target);
    for (long i = 0; x->watch && i < x->count; ++i) {
        void *source = outlet_nth(target, i);
        if (!source)
            break;
        if (outlet_add(source, x->outlets[i]) == 0)
            x->sources[i] = source;
    }
    x->pending = 0;
}

void pvar_pass(t_pvar *x, t_symbol *s, long ac, t_atom *av)
{
    if (t_object *o = pvar_lookup(x, x->name))
        typedmess(o, s, static_cast<short>(ac > 32767 ? 32767 : ac), av);
}

void pvar_int(t_pvar *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    pvar_pass(x, stdobj_syms().intsym, 1, &a);
}

void pvar_float(t_pvar *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    pvar_pass(x, stdobj_syms().floatsym, 1, &a);
}

void pvar_bang(t_pvar *x, t_symbol *, long, t_atom *) { pvar_pass(x, stdobj_syms().bang, 0, nullptr); }

void pvar_loadbang(t_pvar *x)
{
    if (!x->pending)
        return;
    if (g_kiv_debug)
        post("pvar_loadbang %s", x->name->s_name);
    if (t_object *o = pvar_lookup(x, x->name))
        pvar_connect(x, o);
}

void pvar_setname(t_pvar *x, t_symbol *name)
{
    if (!name)
        name = stdobj_syms().empty;
    if (name == x->name)
        return;
    if (named(x) && pvar_lookup(x, x->name))
        pvar_disconnect(x);
    x->name = name;
    if (!named(x))
        return;
    if (t_object *o = pvar_lookup(x, name))
        pvar_connect(x, o);
}

// The patcher's calls when a box gets or loses a scripting name.
long pvar_connectsym(t_object *p, t_symbol *name)
{
    auto *x = reinterpret_cast<t_pvar *>(p);
    if (name == x->name && named(x))
        if (t_object *o = pvar_lookup(x, name))
            pvar_connect(x, o);
    return 0;
}

long pvar_disconnectsym(t_object *p, t_symbol *name)
{
    auto *x = reinterpret_cast<t_pvar *>(p);
    if (name == x->name && named(x))
        pvar_disconnect(x);
    return 0;
}

const char *pvar_state(t_pvar *x) { return pvar_lookup(x, x->name) ? "Connected" : "Disconnected"; }

void pvar_assist(t_pvar *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET) {
        stdobj_assist(text, "Messages for Object %s (%s)", x->name->s_name, pvar_state(x));
    } else if (kind == STDOBJ_ASSIST_OUTLET) {
        bool used = index >= 0 && index < x->count && x->sources[index];
        stdobj_assist(text, "Object %s (%s) output %ld (%s)", x->name->s_name, pvar_state(x), index + 1,
                      used ? "In Use" : "Not In Use");
    }
}

void pvar_free(t_pvar *x)
{
    if (x->target)
        pvar_disconnect(x);
    stdobj_freearray(x->sources);
    stdobj_freearray(x->outlets);
    if (x->patcher)
        object_method(x->patcher, gensym("deletepvar"), x);
}

// [name] [outlet count], or [outlet count] alone.
void pvar_args(t_pvar *x, long ac, t_atom *av)
{
    if (ac > 0 && atom_gettype(av) == A_LONG) {
        x->count = static_cast<long>(atom_getlong(av));
    } else if (ac > 0 && atom_gettype(av) == A_SYM) {
        x->name = atom_getsym(av);
        if (ac > 1 && atom_gettype(av + 1) == A_LONG)
            x->count = static_cast<long>(atom_getlong(av + 1));
    }
    if (x->count < 0) {
        object_error(&x->ob, "pvar: bad outlet count argument");
        x->count = 0;
    }
}

void *pvar_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_pvar *>(object_alloc(s_pvar.pvar));
    if (!x)
        return nullptr;
    x->name = stdobj_syms().empty;
    x->count = 1;
    x->patcher = stdobj_bound(gensym("#P"));
    if (x->patcher)
        object_method(x->patcher, gensym("addpvar"), x);
    pvar_args(x, ac, av);
    if (x->count > 0) {
        x->sources = stdobj_newarray<void *>(x->count);
        x->outlets = stdobj_newarray<void *>(x->count);
        if (!x->sources || !x->outlets) {
            object_free(x);
            return nullptr;
        }
        // The last outlet made is the leftmost.
        for (long i = x->count - 1; i >= 0; --i) {
            x->outlets[i] = outlet_new(x, nullptr);
            if (!x->outlets[i]) {
                object_free(x);
                return nullptr;
            }
        }
    }
    if (named(x)) {
        if (t_object *o = pvar_lookup(x, x->name))
            pvar_connect(x, o);
        else
            x->pending = 1;
    }
    return x;
}

void pvar_initclass()
{
    auto b = classbuild<t_pvar>::make<pvar_new, pvar_free>("pvar");
    b.addmethod<pvar_int>("int");
    b.addmethod<pvar_float>("float");
    b.addmethod<pvar_bang>("bang");
    b.addmethod<pvar_pass>("list");
    b.addmethod<pvar_pass>("anything");
    b.addmethod<pvar_pass>("preset");
    b.addmethod<pvar_loadbang>("loadbang");
    b.addmethod<pvar_setname, A_DEFSYM>("setname");
    b.addmethod<pvar_assist, A_CANT>("assist");
    b.registerclass("box");
    s_pvar.pvar = b.klass();
}

}  // namespace

// The patcher layer's classes: right after the patcher layer's own step,
// so the classes stand before any patcher is made. pvar is the first.
void kiv_patcher_internals_init()
{
    pvar_initclass();
    jpatcher_set_pvar_hooks(pvar_connectsym, pvar_disconnectsym);
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 10, kiv_patcher_internals_init);
