// value (alias v): one stored message shared by every value object of a
// name, kept by the name's relay. Storing never outputs; bang sends the
// stored message out of the object that got the bang.
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "objects/stdobj.h"
#include "objects/through.h"

namespace {

struct ValueState {
    t_kivclass *value = nullptr;
};

ValueState s_value;

struct t_value {
    t_object ob;
    t_through *relay;  // one reference held
    void *out;
};

void value_store(t_value *x, t_symbol *first, long ac, t_atom *av)
{
    long count = ac + (first ? 1 : 0);
    if (count > kThroughMaxAtoms) {
        object_error(&x->ob, "value: %ld atoms do not fit (at most %ld)", count, kThroughMaxAtoms);
        return;
    }
    through_setdata(x->relay, first, ac, av);
}

void value_free(t_value *x) { through_detach(x->relay); }

void *value_new(t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM) {
        object_error(stdobj_bound(gensym("#B")), "value: new: missing or bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_value *>(object_alloc(s_value.value));
    if (!x)
        return nullptr;
    x->relay = through_new(atom_getsym(av));
    x->out = x->relay ? outlet_new(x, nullptr) : nullptr;
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    // More atoms after the name replace what the name stores now.
    if (ac > 1)
        value_store(x, nullptr, ac - 1, av + 1);
    return x;
}

void value_output(t_value *x, const through_data *d)
{
    const t_atom *a = d->atoms;
    auto count = static_cast<short>(d->count);
    if (count == 1) {
        switch (atom_gettype(a)) {
        case A_LONG:
            outlet_int(x->out, atom_getlong(a));
            break;
        case A_FLOAT:
            outlet_float(x->out, atom_getfloat(a));
            break;
        case A_SYM:
            outlet_anything(x->out, atom_getsym(a), 0, nullptr);
            break;
        default:
            break;
        }
    } else if (atom_gettype(a) == A_SYM) {
        outlet_anything(x->out, atom_getsym(a), static_cast<short>(count - 1), const_cast<t_atom *>(a + 1));
    } else {
        outlet_list(x->out, stdobj_syms().list, count, const_cast<t_atom *>(a));
    }
}

// The block stays whole while it goes out, whatever another thread stores.
void value_bang(t_value *x)
{
    through_data *d = through_getdata(x->relay);
    if (!d)
        return;
    if (d->count > 0)
        value_output(x, d);
    through_data_release(d);
}

void value_int(t_value *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    value_store(x, nullptr, 1, &a);
}

void value_float(t_value *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    value_store(x, nullptr, 1, &a);
}

void value_symbol(t_value *x, t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    value_store(x, stdobj_syms().symbol, 1, &a);
}

void value_list(t_value *x, t_symbol *, long ac, t_atom *av) { value_store(x, nullptr, ac, av); }

void value_anything(t_value *x, t_symbol *s, long ac, t_atom *av) { value_store(x, s, ac, av); }

// The menu of every sender, receiver and value of the name, while editing
// is possible.
void value_dblclick(t_value *x)
{
    if (g_kiv_target_flags & KIV_TARGET_RECORD_OUTLETS)
        through_dblclick(x->relay);
}

void value_assist(t_value *x, void *, long kind, long, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "int or float Sets Value, bang Causes Output");
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Value Shared by All value %s Objects", through_name(x->relay)->s_name);
}

}  // namespace

void value_initclass()
{
    auto b = classbuild<t_value>::make<value_new, value_free>("value");
    b.addmethod<value_bang>("bang");
    b.addmethod<value_int>("int");
    b.addmethod<value_float>("float");
    b.addmethod<value_symbol>("symbol");
    b.addmethod<value_list>("list");
    b.addmethod<value_anything>("anything");
    b.addmethod<value_dblclick, A_CANT>("dblclick");
    b.addmethod<value_assist, A_CANT>("assist");
    b.registerclass("box");
    class_alias(b.klass(), gensym("v"));
    s_value.value = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kValueNames[] = {{"box", "value"}, {"box", "v"}};

}  // namespace

KIV_BUILTIN_FAMILY("value", 310, value_initclass, kValueNames);
