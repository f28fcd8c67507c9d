// trigger (alias t) sends each incoming message out of all its outlets,
// rightmost first, each outlet converting it in its own way; bangbang
// (alias b) sends bangs the same way: the right-to-left order is how a
// patch fixes the order of events. bag keeps a collection of numbers.
#include <cctype>
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "objects/stdobj.h"

namespace {

struct TriggerState {
    t_kivclass *trigger = nullptr;
    t_kivclass *bangbang = nullptr;
    t_kivclass *bag = nullptr;
};

TriggerState s_trigger;

// ---- trigger ----------------------------------------------------------------------

enum : short {
    TRIGGER_CONSTINT,    // an int argument
    TRIGGER_CONSTFLOAT,  // a float argument
    TRIGGER_INT,         // "i"
    TRIGGER_FLOAT,       // "f"
    TRIGGER_BANG,        // "b"
    TRIGGER_LIST,        // "l"
    TRIGGER_SYMBOL,      // "s"
    TRIGGER_PASS,        // "#" and a digit
    TRIGGER_MESSAGE      // any other symbol: a constant message
};

struct trigger_element {
    short kind;
    union {
        t_atom_long n;
        double f;
        t_symbol *s;
    } constant;
    void *out;
};

struct t_trigger {
    t_object ob;
    t_atom_long count;
    trigger_element *elements;
};

void trigger_free(t_trigger *x)
{
    stdobj_freearray(x->elements);
}

// The kind a symbol argument names: only single letters and "#digit" are
// kinds; any other symbol ("int", "bang") is a constant message.
short trigger_kindof(t_symbol *s)
{
    const char *t = s->s_name;
    if (t[0] == '#' && std::isdigit(static_cast<unsigned char>(t[1])))
        return TRIGGER_PASS;
    if (t[0] == 0 || t[1] != 0)
        return TRIGGER_MESSAGE;
    switch (t[0]) {
    case 'i':
        return TRIGGER_INT;
    case 'f':
        return TRIGGER_FLOAT;
    case 'b':
        return TRIGGER_BANG;
    case 'l':
        return TRIGGER_LIST;
    case 's':
        return TRIGGER_SYMBOL;
    default:
        return TRIGGER_MESSAGE;
    }
}

// The element of one argument; false for an argument that makes none
// (neither a number nor a symbol).
bool trigger_element_of(const t_atom *arg, trigger_element *e)
{
    long t = atom_gettype(arg);
    if (t == A_LONG) {
        e->kind = TRIGGER_CONSTINT;
        e->constant.n = atom_getlong(arg);
    } else if (t == A_FLOAT) {
        e->kind = TRIGGER_CONSTFLOAT;
        e->constant.f = atom_getfloat(arg);
    } else if (t == A_SYM) {
        e->constant.s = atom_getsym(arg);
        e->kind = trigger_kindof(e->constant.s);
    } else {
        return false;
    }
    return true;
}

// The type of an element's outlet: numbers and bangs are typed, a constant
// message by its name unless that begins with "get".
const char *trigger_outlettype(const trigger_element *e)
{
    switch (e->kind) {
    case TRIGGER_CONSTINT:
    case TRIGGER_INT:
        return "int";
    case TRIGGER_CONSTFLOAT:
    case TRIGGER_FLOAT:
        return "float";
    case TRIGGER_BANG:
        return "bang";
    case TRIGGER_MESSAGE:
        return std::strncmp(e->constant.s->s_name, "get", 3) == 0 ? nullptr : e->constant.s->s_name;
    default:
        return nullptr;
    }
}

void *trigger_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_trigger *>(object_alloc(s_trigger.trigger));
    if (!x)
        return nullptr;
    long slots = ac > 0 ? ac : 2;
    x->elements = stdobj_newarray<trigger_element>(slots);
    if (!x->elements) {
        object_free(x);
        return nullptr;
    }
    // Without arguments: two "i" elements whose outlets are untyped.
    bool untyped = ac <= 0;
    long n = 0;
    if (untyped)
        x->elements[0].kind = x->elements[1].kind = TRIGGER_INT, n = 2;
    for (long i = 0; i < ac; ++i)
        n += trigger_element_of(av + i, &x->elements[n]) ? 1 : 0;
    x->count = n;
    for (long i = n - 1; i >= 0; --i)
        x->elements[i].out = outlet_new(x, untyped ? nullptr : trigger_outlettype(&x->elements[i]));
    return x;
}

bool is_scalar(t_symbol *s, long ac)
{
    const stdobj_symbols &n = stdobj_syms();
    return (s == n.intsym || s == n.floatsym) && ac == 1;
}

// What "i" and "f" take from the input: a number, or a list's first atom.
// The atom is read at each outlet's turn (an earlier receiver may have
// written into a list it was handed); a number in the type asked for is
// taken as it stands.
bool takes_number(const stdobj_symbols &n, t_symbol *s, long ac)
{
    return ((s == n.intsym || s == n.floatsym) && ac == 1) || (s == n.list && ac > 0);
}

t_atom_long trigger_long(const stdobj_symbols &n, t_symbol *s, long ac, t_atom *av)
{
    if (!takes_number(n, s, ac))
        return 0;
    return av && av->a_type == A_LONG ? av->a_w.w_long : atom_toint(av);
}

double trigger_double(const stdobj_symbols &n, t_symbol *s, long ac, t_atom *av)
{
    if (!takes_number(n, s, ac))
        return 0.0;
    return av && av->a_type == A_FLOAT ? av->a_w.w_float : atom_tofloat(av);
}

// "#digit" passes numbers, a list's first number, or a list beginning with
// a symbol as its atoms under the empty selector.
void trigger_pass(void *out, t_symbol *s, long ac, t_atom *av)
{
    if (s != stdobj_syms().list) {
        stdobj_outlet_message(out, s, ac, av);
        return;
    }
    long t = ac > 0 ? atom_gettype(av) : 0;
    if (t == A_LONG)
        outlet_int(out, atom_getlong(av));
    else if (t == A_FLOAT)
        outlet_float(out, atom_getfloat(av));
    else if (t == A_SYM)
        outlet_anything(out, stdobj_syms().empty, static_cast<short>(ac), av);
}

// "s" sends numbers as the empty selector alone and a list's atoms under
// the empty selector.
void trigger_symbol(void *out, t_symbol *s, long ac, t_atom *av)
{
    const stdobj_symbols &n = stdobj_syms();
    if (is_scalar(s, ac))
        outlet_anything(out, n.empty, 0, nullptr);
    else if (s == n.list)
        outlet_anything(out, n.empty, static_cast<short>(ac), av);
    else
        stdobj_outlet_message(out, s, ac, av);
}

void trigger_send(const stdobj_symbols &n, const trigger_element *e, t_symbol *s, long ac, t_atom *av)
{
    switch (e->kind) {
    case TRIGGER_CONSTINT:
        outlet_int(e->out, e->constant.n);
        break;
    case TRIGGER_CONSTFLOAT:
        outlet_float(e->out, e->constant.f);
        break;
    case TRIGGER_INT:
        outlet_int(e->out, trigger_long(n, s, ac, av));
        break;
    case TRIGGER_FLOAT:
        outlet_float(e->out, trigger_double(n, s, ac, av));
        break;
    case TRIGGER_BANG:
        outlet_bang(e->out);
        break;
    case TRIGGER_LIST:
        stdobj_outlet_message(e->out, s, ac, av);
        break;
    case TRIGGER_SYMBOL:
        trigger_symbol(e->out, s, ac, av);
        break;
    case TRIGGER_PASS:
        trigger_pass(e->out, s, ac, av);
        break;
    default:
        outlet_anything(e->out, e->constant.s, 0, nullptr);
        break;
    }
}

// Rightmost outlet first.
void trigger_message(t_trigger *x, t_symbol *s, long ac, t_atom *av)
{
    const stdobj_symbols &n = stdobj_syms();
    for (t_atom_long i = x->count - 1; i >= 0; --i)
        trigger_send(n, &x->elements[i], s, ac, av);
}

void trigger_int(t_trigger *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    trigger_message(x, stdobj_syms().intsym, 1, &a);
}

void trigger_float(t_trigger *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    trigger_message(x, stdobj_syms().floatsym, 1, &a);
}

void trigger_list(t_trigger *x, t_symbol *, long ac, t_atom *av)
{
    if (ac > 0)
        trigger_message(x, stdobj_syms().list, ac, av);
}

void trigger_bang(t_trigger *x) { trigger_message(x, stdobj_syms().bang, 0, nullptr); }

void trigger_anything(t_trigger *x, t_symbol *s, long ac, t_atom *av)
{
    if (s == stdobj_syms().list)
        trigger_list(x, s, ac, av);
    else
        trigger_message(x, s, ac, av);
}

void trigger_assist(t_trigger *x, void *, long kind, long index, char *text)
{
    static const char *const names[] = {nullptr, nullptr, "int", "float", "bang", "list", "symbol", "anything"};
    if (kind == STDOBJ_ASSIST_INLET) {
        stdobj_assist(text, "Message to be Fanned to Multiple Outputs");
        return;
    }
    if (kind != STDOBJ_ASSIST_OUTLET || index < 0 || index >= x->count)
        return;
    const trigger_element *e = &x->elements[index];
    long order = static_cast<long>(x->count - index);
    if (e->kind == TRIGGER_CONSTINT)
        stdobj_assist(text, "Output Order %ld (%lld)", order, static_cast<long long>(e->constant.n));
    else if (e->kind == TRIGGER_CONSTFLOAT)
        stdobj_assist(text, "Output Order %ld (%f)", order, e->constant.f);
    else if (e->kind == TRIGGER_MESSAGE)
        stdobj_assist(text, "Output Order %ld (%s)", order, e->constant.s->s_name);
    else
        stdobj_assist(text, "Output Order %ld (%s)", order, names[e->kind]);
}

// ---- bangbang -------------------------------------------------------------------------

constexpr t_atom_long kMaxBangs = 40;

struct t_bangbang {
    t_object ob;
    void **outlets;
    short count;
};

void bangbang_free(t_bangbang *x)
{
    stdobj_freearray(x->outlets);
}

void *bangbang_new(t_atom_long n)
{
    auto *x = static_cast<t_bangbang *>(object_alloc(s_trigger.bangbang));
    if (!x)
        return nullptr;
    x->count = static_cast<short>(n < 1 ? 2 : n > kMaxBangs ? kMaxBangs : n);
    x->outlets = stdobj_newarray<void *>(x->count);
    if (!x->outlets) {
        object_free(x);
        return nullptr;
    }
    for (long i = x->count - 1; i >= 0; --i)
        x->outlets[i] = bangout(x);
    return x;
}

void bangbang_bang(t_bangbang *x)
{
    for (long i = x->count - 1; i >= 0; --i)
        outlet_bang(x->outlets[i]);
}

void bangbang_int(t_bangbang *x, t_atom_long) { bangbang_bang(x); }
void bangbang_float(t_bangbang *x, double) { bangbang_bang(x); }
void bangbang_anything(t_bangbang *x, t_symbol *, long, t_atom *) { bangbang_bang(x); }

void bangbang_assist(t_bangbang *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "Any Message, Repeated as One or More bangs");
    else if (kind == STDOBJ_ASSIST_OUTLET && index == x->count - 1)
        stdobj_assist(text, "First bang Output");
    else if (kind == STDOBJ_ASSIST_OUTLET && index == 0)
        stdobj_assist(text, "Last bang Output");
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "bang Output After Right Outlet");
}

// ---- bag -------------------------------------------------------------------------------

struct t_bag {
    t_object ob;
    t_atom_long addmode;  // 0 removes, anything else adds
    t_linklist *items;    // memory blocks of one number each, newest first
    short dupes;
    void *out;
};

void bag_free(t_bag *x)
{
    if (x->items)
        object_free(x->items);
}

void *bag_new(t_symbol *s)
{
    auto *x = static_cast<t_bag *>(object_alloc(s_trigger.bag));
    if (!x)
        return nullptr;
    x->items = linklist_new();
    if (!x->items) {
        object_free(x);
        return nullptr;
    }
    linklist_flags(x->items, LINKLIST_FLAG_MEMORY);
    x->dupes = s != stdobj_syms().empty;
    intin(x, 1);
    x->out = intout(x);
    return x;
}

long bag_match(void *item, void *n) { return *static_cast<t_atom_long *>(item) == *static_cast<t_atom_long *>(n); }

void bag_int(t_bag *x, t_atom_long n)
{
    void *found = nullptr;
    t_atom_long at = linklist_findfirst(x->items, &found, bag_match, &n);
    if (!x->addmode) {
        if (at >= 0)
            linklist_deleteindex(x->items, static_cast<long>(at));
        return;
    }
    if (at >= 0 && !x->dupes)
        return;
    auto *item = stdobj_newarray<t_atom_long>(1);
    if (!item)
        return;
    *item = n;
    linklist_insertindex(x->items, item, 0);
}

void bag_in1(t_bag *x, t_atom_long n) { x->addmode = n; }

// The held numbers, newest first, copied out before anything is sent (what
// the sends start may change the bag); null when the bag is empty.
t_atom_long *bag_values(t_bag *x, long *count)
{
    long n = static_cast<long>(linklist_getsize(x->items));
    *count = 0;
    if (n <= 0)
        return nullptr;
    auto *values = stdobj_newarray<t_atom_long>(n);
    if (!values)
        return nullptr;
    for (void *item = linklist_getindex(x->items, 0); item && *count < n; linklist_next(x->items, item, &item))
        values[(*count)++] = *static_cast<t_atom_long *>(item);
    return values;
}

// Hands every held number to the receiver, newest first.
template <typename Send>
void bag_each(t_bag *x, Send send)
{
    long n = 0;
    t_atom_long *values = bag_values(x, &n);
    for (long i = 0; i < n; ++i)
        send(values[i]);
    stdobj_freearray(values);
}

void bag_bang(t_bag *x)
{
    bag_each(x, [x](t_atom_long v) { outlet_int(x->out, v); });
}

// The oldest number leaves the bag, then goes out.
void bag_cut(t_bag *x)
{
    long n = static_cast<long>(linklist_getsize(x->items));
    auto *oldest = static_cast<t_atom_long *>(linklist_getindex(x->items, n - 1));
    if (!oldest)
        return;
    t_atom_long v = *oldest;
    linklist_deleteindex(x->items, n - 1);
    outlet_int(x->out, v);
}

void bag_length(t_bag *x) { outlet_int(x->out, linklist_getsize(x->items)); }
void bag_clear(t_bag *x) { linklist_clear(x->items); }

void bag_send(t_bag *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *name = stdobj_sendname(&x->ob, ac, av);
    t_object *target = name ? stdobj_bound(name) : nullptr;
    if (!target)
        return;
    if (ac == 1)
        bag_each(x, [target](t_atom_long v) { stdobj_typedint(target, v); });
    else if (atom_gettype(av + 1) == A_SYM && atom_getsym(av + 1) == gensym("length"))
        stdobj_typedint(target, linklist_getsize(x->items));
}

void bag_assist(t_bag *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" list Adds Items, bang Dumps Items", " Item Value in List"},
                       {" Output for Items When bang is Received"});
}

}  // namespace

void trigger_initclass()
{
    auto b = classbuild<t_trigger>::make<trigger_new, trigger_free>("trigger");
    b.addmethod<trigger_bang>("bang");
    b.addmethod<trigger_int>("int");
    b.addmethod<trigger_float>("float");
    b.addmethod<trigger_list>("list");
    b.addmethod<trigger_anything>("anything");
    b.addmethod<trigger_assist, A_CANT>("assist");
    b.registerclass("box");
    class_alias(b.klass(), gensym("t"));
    s_trigger.trigger = b.klass();
}

void bangbang_initclass()
{
    auto b = classbuild<t_bangbang>::make<bangbang_new, bangbang_free, A_DEFLONG>("bangbang");
    b.addmethod<bangbang_bang>("bang");
    b.addmethod<bangbang_int>("int");
    b.addmethod<bangbang_float>("float");
    b.addmethod<bangbang_anything>("list");
    b.addmethod<bangbang_anything>("anything");
    b.addmethod<bangbang_assist, A_CANT>("assist");
    b.registerclass("box");
    class_alias(b.klass(), gensym("b"));
    s_trigger.bangbang = b.klass();
}

void bag_initclass()
{
    auto b = classbuild<t_bag>::make<bag_new, bag_free, A_DEFSYM>("bag");
    b.addmethod<bag_int>("int");
    b.addmethod<stdfloat>("float");
    b.addmethod<bag_in1>("in1");
    b.addmethod<bag_bang>("bang");
    b.addmethod<bag_cut>("cut");
    b.addmethod<bag_length>("length");
    b.addmethod<bag_clear>("clear");
    b.addmethod<bag_send>("send");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.addmethod<bag_assist, A_CANT>("assist");
    b.registerclass("box");
    s_trigger.bag = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kBagNames[] = {{"box", "bag"}};
constexpr class_deferred_name kBangbangNames[] = {{"box", "bangbang"}, {"box", "b"}};
constexpr class_deferred_name kTriggerNames[] = {{"box", "trigger"}, {"box", "t"}};

}  // namespace

KIV_BUILTIN_FAMILY("bag", 40, bag_initclass, kBagNames);
KIV_BUILTIN_FAMILY("bangbang", 50, bangbang_initclass, kBangbangNames);
KIV_BUILTIN_FAMILY("trigger", 290, trigger_initclass, kTriggerNames);
