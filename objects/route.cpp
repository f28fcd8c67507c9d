// route (alias routepass), messfilt and select: objects that compare the
// incoming message with their arguments and send it, or a bang, out of the
// outlet of the argument that matches; the rightmost outlet takes what
// matches nothing. They differ in the order of the walk, in whether several
// arguments may fire and in how ints and floats meet, and each difference
// is kept exactly.
#include "kernel/object/class_seams.h"
#include <cstdint>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "objects/stdobj.h"

namespace {

// Counts of arguments are kept in 16 bits.
constexpr long kMaxArgs = 32767;
// Sizes the entry array held inside t_messfilt, so messfilt_new must clamp to it before it fills
// any entry.
constexpr long kMaxMessfilt = 10;

// Filled in by route_initclass and select_initclass and read by the three constructors for
// object_alloc, so the classes must be registered before an object is made.
struct RouteState {
    t_kivclass *route = nullptr;
    t_kivclass *messfilt = nullptr;
    t_kivclass *select = nullptr;
};

RouteState s_route;

// Keeps a count within what a short holds: -1 becomes 0 and 40000 becomes 32767, so the later
// casts cannot wrap to a negative count.
long limit_args(long ac) { return ac < 0 ? 0 : ac > kMaxArgs ? kMaxArgs : ac; }

// Used where a count is handed on as a short: a list longer than the limit goes out cut to its
// first 32767 atoms.
short short_count(long ac) { return static_cast<short>(limit_args(ac)); }

// Numbers are made in place: every "int" and "float" makes one.
t_atom long_atom(t_atom_long n)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}

t_atom float_atom(double f)
{
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    return a;
}

t_atom sym_atom(t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

// The comparisons read the atoms' fields themselves: every message walks
// all the arguments, and these are the whole of the walk.
bool is_long(const t_atom *a) { return a->a_type == A_LONG; }
bool is_float(const t_atom *a) { return a->a_type == A_FLOAT; }
// Symbols are interned, so comparing the pointers compares the names. The type is tested first
// because w_sym means nothing in a number atom.
bool is_sym(const t_atom *a, t_symbol *s) { return a->a_type == A_SYM && a->a_w.w_sym == s; }

// ---- route -------------------------------------------------------------------------------

struct route_entry {
    // Starts as the typed argument; a message at the matching right inlet replaces it, and its
    // type may change with it.
    t_atom value;
    void *out;
};

struct t_route {
    t_object ob;
    void *reject;
    // Set only once both arrays exist, because the walks index entries up to it without a null
    // test.
    short count;
    // proxies[i] is the inlet numbered i + 1, whose messages replace entries[i].value.
    void **proxies;
    route_entry *entries;  // in argument order
    char pass;             // made as "routepass"
    // The proxies are given the address of this field; the methods ask proxy_getinlet for the
    // inlet instead of reading it.
    long inletnum;
};

void route_free(t_route *x)
{
    // route_new also frees an object whose arrays could not both be made, hence the null test on
    // the array in the loop condition.
    for (long i = 0; x->proxies && i < x->count; ++i)
        if (x->proxies[i])
            object_free(x->proxies[i]);
    stdobj_freearray(x->proxies);
    stdobj_freearray(x->entries);
}

void *route_new(t_symbol *s, long ac, t_atom *av)
{
    // Declared outside the test below because av may point at it until the entries are filled.
    // Without arguments the object behaves as if made with the single argument 0.
    t_atom zero = long_atom(0);
    if (ac <= 0) {
        ac = 1;
        av = &zero;
    }
    // Must come before the allocations and the cast to short, so that the arrays, the inlets and
    // count all agree.
    ac = limit_args(ac);
    auto *x = static_cast<t_route *>(object_alloc(s_route.route));
    if (!x)
        return nullptr;
    // Both names share this constructor and class; the name the object was made under is all that
    // tells them apart.
    x->pass = s == gensym("routepass");
    x->entries = stdobj_newarray<route_entry>(ac);
    x->proxies = stdobj_newarray<void *>(ac);
    if (!x->entries || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    x->count = static_cast<short>(ac);
    // Inlet 0 is the object's own, so the proxies are numbered from 1 and argument i - 1 belongs
    // to inlet i. They are made from the rightmost inlet to the left.
    for (long i = ac; i >= 1; --i)
        x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    // The last outlet made is the leftmost, so the reject outlet comes first to end up rightmost,
    // and the loop below runs down from the last argument. With arguments a b c the outlets read
    // a, b, c, reject.
    x->reject = outlet_new(x, nullptr);
    for (long i = ac - 1; i >= 0; --i) {
        x->entries[i].value = av[i];
        x->entries[i].out = outlet_new(x, nullptr);
    }
    return x;
}

// What arrived at a right inlet replaces that inlet's argument.
bool route_setarg(t_route *x, const t_atom *value)
{
    // A true result means the message came in at a right inlet and is used up, even when nothing
    // was stored; the callers must then send nothing out.
    long inlet = proxy_getinlet(&x->ob);
    if (inlet <= 0)
        return false;
    // Inlet 2 sets entries[1]. The value is null when an empty list arrived, and the argument then
    // stays as it was.
    if (inlet <= x->count && value)
        x->entries[inlet - 1].value = *value;
    return true;
}

// A number matched by value sends a bang (the number itself in pass mode);
// matched by its type name it sends itself.
template <typename Send>
void route_number(t_route *x, const t_atom *a, t_symbol *typename_, Send send)
{
    // The walk does not stop at a match. With arguments 5, int, 5, the message 5 sends a bang,
    // then the number 5, then another bang, from the first argument to the last.
    bool matched = false;
    for (long i = 0; i < x->count; ++i) {
        const t_atom *v = &x->entries[i].value;
        // The types must be equal before the values are compared, so the int 5 does not match the
        // argument 5.0 here, although a list starting with 5 does in route_listmatch. The type
        // test also keeps a symbol's field from being read as a number.
        bool byvalue = v->a_type == a->a_type &&
                       (is_long(a) ? v->a_w.w_long == a->a_w.w_long : v->a_w.w_float == a->a_w.w_float);
        if (byvalue && !x->pass)
            outlet_bang(x->entries[i].out);
        else if (byvalue || is_sym(v, typename_))
            send(x->entries[i].out);
        else
            continue;
        matched = true;
    }
    if (!matched)
        send(x->reject);
}

void route_int(t_route *x, t_atom_long n)
{
    t_atom a = long_atom(n);
    if (route_setarg(x, &a))
        return;
    route_number(x, &a, stdobj_syms().intsym, [n](void *out) { outlet_int(out, n); });
}

void route_float(t_route *x, double f)
{
    t_atom a = float_atom(f);
    if (route_setarg(x, &a))
        return;
    route_number(x, &a, stdobj_syms().floatsym, [f](void *out) { outlet_float(out, f); });
}

// Whether an argument matches a list by its first element, and whether it
// matches as the whole list ("list"). Ints and floats meet in single
// precision.
bool route_listmatch(const t_atom *v, const t_atom *first, bool *whole)
{
    *whole = false;
    // A list that starts with a symbol matches that same symbol alone; the argument "list" stands
    // for lists that start with a number.
    if (atom_gettype(first) == A_SYM)
        return atom_gettype(v) == A_SYM && atom_getsym(v) == atom_getsym(first);
    // The whole flag is set even when the answer is false, so a caller may look at it only after a
    // match.
    if (is_sym(v, stdobj_syms().list)) {
        *whole = true;
        return is_long(first) || is_float(first);
    }
    if (is_long(first)) {
        t_atom_long n = atom_getlong(first);
        // Int against int is exact. Against a float argument the int is first rounded to single
        // precision: 16777217 becomes 16777216.0 and so matches the argument 16777216.0.
        return is_long(v) ? atom_getlong(v) == n
                          : is_float(v) && atom_getfloat(v) == static_cast<double>(static_cast<float>(n));
    }
    if (is_float(first)) {
        double f = atom_getfloat(first);
        // The float is not truncated: 5.0 matches the int argument 5, but 5.5 does not.
        return is_float(v) ? atom_getfloat(v) == f
                           : is_long(v) && f == static_cast<double>(static_cast<float>(atom_getlong(v)));
    }
    return false;
}

void route_list(t_route *x, t_symbol *s, long ac, t_atom *av)
{
    // Only the first atom can become the new argument; the rest of a list at a right inlet is
    // dropped. An empty list passes null, as av may then hold no atom to read.
    if (route_setarg(x, ac > 0 ? av : nullptr))
        return;
    // An empty list at the left inlet sends nothing, not even out of the reject outlet. The
    // matching below reads av[0] and relies on this.
    if (ac <= 0)
        return;
    bool matched = false;
    for (long i = 0; i < x->count; ++i) {
        bool whole = false;
        if (!route_listmatch(&x->entries[i].value, av, &whole))
            continue;
        matched = true;
        // For the list 1 2 3, an argument 1 passes on 2 3, or all of 1 2 3 in pass mode. The
        // argument "list" sends all the atoms in either mode, under the selector that arrived.
        if (whole || x->pass)
            outlet_anything(x->entries[i].out, whole ? s : stdobj_syms().list, short_count(ac), av);
        else
            stdobj_outlet_rest(x->entries[i].out, ac - 1, av + 1);
    }
    if (!matched)
        outlet_anything(x->reject, s, short_count(ac), av);
}

void route_anything(t_route *x, t_symbol *s, long ac, t_atom *av)
{
    // The selector alone is what is compared or stored: "foo 1 2" at a right inlet makes the
    // argument foo and drops 1 2.
    t_atom a = sym_atom(s);
    if (route_setarg(x, &a))
        return;
    bool matched = false;
    for (long i = 0; i < x->count; ++i) {
        // No break after a match, so an argument given twice fires both of its outlets.
        if (!is_sym(&x->entries[i].value, s))
            continue;
        matched = true;
        if (x->pass)
            stdobj_outlet_message(x->entries[i].out, s, ac, av);
        else
            stdobj_outlet_rest(x->entries[i].out, ac, av);
    }
    if (!matched)
        stdobj_outlet_message(x->reject, s, ac, av);
}

// A bang is handled as the selector "bang" without atoms, so at a right inlet it makes that
// inlet's argument the symbol bang.
void route_bang(t_route *x) { route_anything(x, stdobj_syms().bang, 0, nullptr); }

// The copy is bounded at 256 bytes, so the caller's buffer must be at least that long.
void route_helpname(t_route *x, char *name) { strncpy_zero(name, x->pass ? "routepass" : "route", 256); }

void route_assist(t_route *x, void *, long kind, long index, char *text)
{
    // The tests run in this order so that index - 1 below is never -1. An outlet index equal to
    // count is the reject outlet, which has no entry to show.
    if (kind == STDOBJ_ASSIST_INLET && index == 0)
        stdobj_assist(text, "Number or list to be Routed");
    else if (kind == STDOBJ_ASSIST_INLET && index <= x->count)
        stdobj_assist(text, "Change Selector for Match %s", atom_string(&x->entries[index - 1].value));
    else if (kind == STDOBJ_ASSIST_OUTLET && index < x->count)
        stdobj_assist(text, "Outputs if Input Matches %s", atom_string(&x->entries[index].value));
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Input if Input Doesn't Match");
}

// ---- messfilt --------------------------------------------------------------------------------

struct messfilt_entry {
    void *out;
    t_symbol *selector;
};

struct t_messfilt {
    t_object ob;
    // At most kMaxMessfilt; the loops index the fixed array by it.
    short count;
    void *reject;
    // Held in the object itself, so there is no array to free, and the class is registered without
    // a free function.
    messfilt_entry entries[kMaxMessfilt];
};

// Every argument is read as a selector; a number names no selector.
void *messfilt_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_messfilt *>(object_alloc(s_route.messfilt));
    if (!x)
        return nullptr;
    // Arguments past the tenth are dropped: twelve arguments give ten outlets and the reject
    // outlet.
    x->count = static_cast<short>(ac < 0 ? 0 : ac > kMaxMessfilt ? kMaxMessfilt : ac);
    x->reject = outlet_new(x, nullptr);
    for (long i = x->count - 1; i >= 0; --i) {
        x->entries[i].selector = atom_getsym(av + i);
        x->entries[i].out = outlet_new(x, nullptr);
    }
    return x;
}

// The last argument first; the plain messages pass on as they came, any
// other selector passes its atoms.
void messfilt_message(t_messfilt *x, t_symbol *s, long ac, t_atom *av)
{
    const stdobj_symbols &n = stdobj_syms();
    // Decides the form of what a match sends. With the arguments foo and int, "foo 1 2" hands on
    // only the atoms 1 2, while the int 5 leaves as an int message.
    bool plain = s == n.bang || s == n.intsym || s == n.floatsym || s == n.list;
    bool matched = false;
    // Several equal selectors all fire, from the last argument down to the first, the opposite
    // direction to route's walk.
    for (long i = x->count - 1; i >= 0; --i) {
        if (x->entries[i].selector != s)
            continue;
        matched = true;
        if (plain)
            stdobj_outlet_message(x->entries[i].out, s, ac, av);
        else
            stdobj_outlet_rest(x->entries[i].out, ac, av);
    }
    if (!matched)
        stdobj_outlet_message(x->reject, s, ac, av);
}

void messfilt_bang(t_messfilt *x) { messfilt_message(x, stdobj_syms().bang, 0, nullptr); }

void messfilt_int(t_messfilt *x, t_atom_long v)
{
    // Wrapped as one atom under the selector "int", so that numbers take the same walk as other
    // messages; the float method does likewise.
    t_atom a = long_atom(v);
    messfilt_message(x, stdobj_syms().intsym, 1, &a);
}

void messfilt_float(t_messfilt *x, double f)
{
    t_atom a = float_atom(f);
    messfilt_message(x, stdobj_syms().floatsym, 1, &a);
}

void messfilt_assist(t_messfilt *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_OUTLET && index < x->count)
        stdobj_assist(text, "Message Arguments if Message is %s", x->entries[index].selector->s_name);
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Message to be Routed");
    else if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "Input Message if Message Doesn't Match");
}

// ---- select ------------------------------------------------------------------------------------

struct t_select {
    t_object ob;
    void *reject;
    long inletnum;
    void **proxies;
    void **outlets;
    // One per argument. Right inlets, "in1" and, with the fallback on, a list's second element
    // overwrite them.
    t_atom *values;
    // At least 1 after select_new, which is why select_in1 and select_list may write values[0]
    // without a test.
    t_atom_long count;
    // On from the start when made without any arguments, or later when a number reaches a right
    // inlet while exact is off; nothing here turns it off again.
    char fallback;  // ints also match floats by truncation
    // The attribute is bound to this field's offset and declared as a char, so the type here and
    // in select_initclass must change together.
    char exact;     // the "exact" attribute: every value compared as a double
};

void select_free(t_select *x)
{
    for (long i = 0; x->proxies && i < x->count; ++i)
        if (x->proxies[i])
            object_free(x->proxies[i]);
    stdobj_freearray(x->proxies);
    stdobj_freearray(x->outlets);
    stdobj_freearray(x->values);
}

void *select_new(t_symbol *, long ac, t_atom *av)
{
    // The arguments before the first attribute are the values: "select 1 2 @exact 1" has two, and
    // the rest is left for attr_args_process.
    long plain = attr_args_offset(short_count(ac), av);
    t_atom zero = long_atom(0);
    long count = plain > 0 ? limit_args(plain) : 1;
    t_atom *values = plain > 0 ? av : &zero;
    auto *x = static_cast<t_select *>(object_alloc(s_route.select));
    if (!x)
        return nullptr;
    // Tests the full argument count, not plain: "select @exact 1" also gets the single value 0 but
    // starts with the fallback off.
    x->fallback = ac <= 0;
    x->values = stdobj_newarray<t_atom>(count);
    x->outlets = stdobj_newarray<void *>(count);
    x->proxies = stdobj_newarray<void *>(count);
    if (!x->values || !x->outlets || !x->proxies) {
        object_free(x);
        return nullptr;
    }
    x->count = count;
    for (long i = count; i >= 1; --i)
        x->proxies[i - 1] = proxy_new(x, i, &x->inletnum);
    // Made before the others to be the rightmost outlet; the loop then works down so that value 0
    // gets the leftmost.
    x->reject = outlet_new(x, nullptr);
    for (long i = count - 1; i >= 0; --i) {
        x->values[i] = values[i];
        x->outlets[i] = bangout(x);
    }
    attr_args_process(x, short_count(ac), av);
    return x;
}

// What arrived at a right inlet sets that inlet's value; numbers there
// also switch the numeric fallback on (unless every value is compared as a
// double anyway).
bool select_setvalue(t_select *x, const t_atom *value, bool number)
{
    // As in route, true means that a right inlet took the message and no test may follow.
    long inlet = proxy_getinlet(&x->ob);
    if (inlet <= 0)
        return false;
    if (inlet <= x->count && value) {
        x->values[inlet - 1] = *value;
        // A symbol set at a right inlet leaves the flag as it is; only the int and float methods
        // pass number as true.
        if (number && !x->exact)
            x->fallback = 1;
    }
    return true;
}

// Fires the outlet of the first match; false when nothing matched.
template <typename Match>
bool select_fire(t_select *x, Match match)
{
    // Stops at the first match, unlike route and messfilt: of two equal values only the left one's
    // outlet ever fires.
    for (long i = 0; i < x->count; ++i) {
        if (match(&x->values[i])) {
            outlet_bang(x->outlets[i]);
            return true;
        }
    }
    return false;
}

void select_testlong(t_select *x, t_atom_long n)
{
    bool fired = select_fire(x, [x, n](const t_atom *v) {
        // In exact mode the int 3 matches the values 3 and 3.0 but not 3.5, and the fallback has
        // no say.
        if (x->exact)
            return atom_getfloat(v) == static_cast<double>(n);
        if (is_long(v))
            return v->a_w.w_long == n;
        // With the fallback on, the int 3 also matches the value 3.7, which truncates to 3; with
        // it off an int never matches a float value.
        return x->fallback && is_float(v) && stdobj_truncate(v->a_w.w_float) == n;
    });
    if (!fired)
        outlet_int(x->reject, n);
}

void select_testfloat(t_select *x, double f)
{
    // Worked out once, before the walk, since it is the same for all the values.
    t_atom_long whole = stdobj_truncate(f);
    bool fired = select_fire(x, [x, f, whole](const t_atom *v) {
        if (x->exact)
            return atom_getfloat(v) == f;
        // Int values meet the truncated input whatever the fallback says: 3.7 fires the value 3.
        // Only exact mode, handled above, prevents that.
        if (is_long(v))
            return v->a_w.w_long == whole;
        if (!is_float(v))
            return false;
        // Equal floats match with or without the fallback. With it, 3.2 also matches 3.7, as both
        // truncate to 3.
        return v->a_w.w_float == f || (x->fallback && stdobj_truncate(v->a_w.w_float) == whole);
    });
    if (!fired)
        outlet_float(x->reject, f);
}

// The first value that is the symbol fires; otherwise the reject outlet
// gets the message.
void select_testsym(t_select *x, t_symbol *match, t_symbol *s, long ac, t_atom *av)
{
    // The symbol compared and the message rejected are passed separately: the message "symbol foo"
    // is compared as foo, but leaves the reject outlet as "symbol foo".
    if (!select_fire(x, [match](const t_atom *v) { return is_sym(v, match); }))
        stdobj_outlet_message(x->reject, s, ac, av);
}

void select_int(t_select *x, t_atom_long n)
{
    t_atom a = long_atom(n);
    if (!select_setvalue(x, &a, true))
        select_testlong(x, n);
}

void select_float(t_select *x, double f)
{
    t_atom a = float_atom(f);
    if (!select_setvalue(x, &a, true))
        select_testfloat(x, f);
}

// Writes value 0 directly: it neither asks for the inlet nor switches the fallback on, as a number
// through select_setvalue would.
void select_in1(t_select *x, t_atom_long n) { x->values[0] = long_atom(n); }

void select_symbol(t_select *x, t_symbol *s)
{
    t_atom a = sym_atom(s);
    if (select_setvalue(x, &a, false))
        return;
    select_testsym(x, s, stdobj_syms().symbol, 1, &a);
}

// bang matches the symbol "bang" and is rejected as that symbol.
void select_bang(t_select *x)
{
    t_symbol *bang = stdobj_syms().bang;
    t_atom a = sym_atom(bang);
    if (!select_setvalue(x, &a, false))
        select_testsym(x, bang, stdobj_syms().symbol, 1, &a);
}

void select_anything(t_select *x, t_symbol *s, long ac, t_atom *av)
{
    // At a right inlet the selector alone becomes the value and the atoms after it are dropped; at
    // the left they still go out if nothing matches.
    t_atom a = sym_atom(s);
    if (!select_setvalue(x, &a, false))
        select_testsym(x, s, s, ac, av);
}

// A list tests its first element alone; with the fallback on, its second
// element first becomes value 0.
void select_list(t_select *x, t_symbol *, long ac, t_atom *av)
{
    // Lists at the right inlets are ignored and set no value, unlike in route.
    if (proxy_getinlet(&x->ob) > 0 || ac <= 0)
        return;
    // Done before the test, so the new value already counts: made without arguments, the list 5 5
    // sets value 0 to 5 and then matches it. The value stays for later messages.
    if (x->fallback && ac >= 2)
        x->values[0] = av[1];
    // Without a match only the first element is sent on: the list 7 8 9 rejects the int 7, and a
    // leading symbol leaves as a bare selector.
    if (is_long(av))
        select_testlong(x, atom_getlong(av));
    else if (is_float(av))
        select_testfloat(x, atom_getfloat(av));
    else
        select_testsym(x, atom_getsym(av), atom_getsym(av), 0, nullptr);
}

// The values as the assistance shows them.
void select_valuetext(const t_atom *v, char *text, long size)
{
    // atom_gettext takes the size and the text pointer by address, so it gets a local copy of the
    // size and this function's own parameter; the caller's variables are not touched.
    long textsize = size;
    atom_gettext(1, const_cast<t_atom *>(v), &textsize, &text, 0);
}

void select_assist(t_select *x, void *, long kind, long index, char *text)
{
    char value[256] = "";
    if (kind == STDOBJ_ASSIST_INLET && index == 0) {
        stdobj_assist(text, "Value to be Tested");
    } else if (kind == STDOBJ_ASSIST_INLET && index <= x->count) {
        select_valuetext(&x->values[index - 1], value, sizeof value);
        stdobj_assist(text, "Set Value (%s) to Match", value);
    } else if (kind == STDOBJ_ASSIST_OUTLET && index < x->count) {
        select_valuetext(&x->values[index], value, sizeof value);
        stdobj_assist(text, "bang if Input Matches %s", value);
    } else if (kind == STDOBJ_ASSIST_OUTLET) {
        stdobj_assist(text, "Input if Input Doesn't Match");
    }
}

}  // namespace

void route_initclass()
{
    auto b = classbuild<t_route>::make<route_new, route_free>("route");
    b.addmethod<route_bang>("bang");
    b.addmethod<route_int>("int");
    b.addmethod<route_float>("float");
    b.addmethod<route_list>("list");
    b.addmethod<route_anything>("anything");
    b.addmethod<route_helpname, A_CANT>("helpname");
    b.addmethod<route_assist, A_CANT>("assist");
    b.registerclass("box");
    // The alias leads to the same class and constructor, so route_new has to tell the two names
    // apart by its first argument.
    class_alias(b.klass(), gensym("routepass"));
    s_route.route = b.klass();

    // The null in place of a free function is enough because messfilt_new allocates no arrays or
    // proxies.
    auto m = classbuild<t_messfilt>::make<messfilt_new, nullptr>("messfilt");
    m.addmethod<messfilt_bang>("bang");
    m.addmethod<messfilt_int>("int");
    m.addmethod<messfilt_float>("float");
    m.addmethod<messfilt_message>("list");
    m.addmethod<messfilt_message>("anything");
    m.addmethod<messfilt_assist, A_CANT>("assist");
    m.registerclass("box");
    s_route.messfilt = m.klass();
}

void select_initclass()
{
    auto b = classbuild<t_select>::make<select_new, select_free>("select");
    b.addmethod<select_bang>("bang");
    b.addmethod<select_int>("int");
    b.addmethod<select_float>("float");
    b.addmethod<select_symbol>("symbol");
    b.addmethod<select_in1>("in1");
    b.addmethod<select_list>("list");
    b.addmethod<select_anything>("anything");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.addmethod<select_assist, A_CANT>("assist");
    t_kivclass *c = b.klass();
    // Bound by offset without accessor functions, so setting the attribute changes the field
    // alone: the stored values and the fallback flag stay as they are.
    stdobj_addattr(c, attr_offset_new("exact", gensym("char"), 0, nullptr, nullptr, offsetof(t_select, exact)));
    class_attr_addattr_parse(c, "exact", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "exact", "label", gensym("symbol"), 0, "s", gensym_tr("Match Float Values"));
    class_attr_addattr_format(c, "exact", "introduced", gensym("symbol"), 0, "s", gensym("8.1.2"));
    b.registerclass("box");
    s_route.select = c;
    // Cleared first, so that the fields other than select are null when the struct is handed over.
    objectmaker_words w{};
    w.select = select_new;
    objectmaker_set_words(&w);
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

// Must name what route_initclass registers, the alias included; one family covers both route and
// messfilt because that one function makes both classes.
constexpr class_deferred_name kRouteNames[] = {{"box", "route"}, {"box", "routepass"}, {"box", "messfilt"}};
constexpr class_deferred_name kSelectNames[] = {{"box", "select"}, {"#N", "select"}, {"#N", "sel"}};

}  // namespace

KIV_BUILTIN_FAMILY("route", 220, route_initclass, kRouteNames);
KIV_BUILTIN_FAMILY("select", 240, select_initclass, kSelectNames);
