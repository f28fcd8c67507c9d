// defer: passes every message it gets on from the main thread's queue, in
// the order they came. A message from the scheduler thread is moved to the
// main thread, where work that touches files or windows may run; one that
// arrives on the main thread also waits its turn in the queue, so that it
// leaves after what the patch is doing now has ended (a load bang, a
// mouse click) and in the event that serves the queue.
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "objects/stdobj.h"

namespace {

struct DeferState {
    t_kivclass *defer = nullptr;
};

DeferState s_defer;

struct t_defer {
    t_object ob;
    void *out;
};

void *defer_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_defer *>(object_alloc(s_defer.defer));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// Runs on the main thread from the queue; the queue drops the call when
// the object was freed meanwhile.
void defer_output(t_defer *x, t_symbol *s, long ac, t_atom *av) { stdobj_outlet_message(x->out, s, ac, av); }

// The queue copies the atoms; a message longer than a deferred call holds
// is refused there rather than cut.
void defer_anything(t_defer *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac > 0x7fff) {
        object_error(&x->ob, "defer: %ld atoms are too many to pass on", ac);
        return;
    }
    defer_low_typed<defer_output>(x, s, static_cast<short>(ac), av);
}

void defer_bang(t_defer *x) { defer_anything(x, stdobj_syms().bang, 0, nullptr); }

void defer_int(t_defer *x, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    defer_anything(x, stdobj_syms().intsym, 1, &a);
}

void defer_float(t_defer *x, double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    defer_anything(x, stdobj_syms().floatsym, 1, &a);
}

void defer_list(t_defer *x, t_symbol *, long ac, t_atom *av) { defer_anything(x, stdobj_syms().list, ac, av); }

void defer_assist(t_defer *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {"Any Message to Pass On from the Main Thread's Queue"},
                       {"The Message, from the Main Thread"});
}

}  // namespace

void defer_initclass()
{
    auto b = classbuild<t_defer>::make<defer_new, nullptr>("defer");
    b.addmethod<defer_bang>("bang");
    b.addmethod<defer_int>("int");
    b.addmethod<defer_float>("float");
    b.addmethod<defer_list>("list");
    b.addmethod<defer_anything>("anything");
    b.addmethod<defer_assist, A_CANT>("assist");
    b.registerclass("box");
    s_defer.defer = b.klass();
}

namespace {

constexpr class_deferred_name kDeferNames[] = {{"box", "defer"}};

}  // namespace

KIV_BUILTIN_FAMILY("defer", 350, defer_initclass, kDeferNames);
