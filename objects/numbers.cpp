// The number objects: abs, accum, int (alias i), random, change and
// stripnote. Each holds or transforms one number.
#include "kernel/object/class_seams.h"
#include <cmath>
#include <cstdint>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "objects/stdobj.h"

namespace {

// The class records, made once at start-up.
struct NumbersState {
    t_kivclass *abs = nullptr;
    t_kivclass *accum = nullptr;
    t_kivclass *integer = nullptr;
    t_kivclass *random = nullptr;
    t_kivclass *change = nullptr;
    t_kivclass *stripnote = nullptr;
};

// Each initclass function below stores its class here as it finishes, and the matching new
// function allocates from that field, so a family must be initialised before its first object is
// made.
NumbersState s_numbers;

// The absolute value of a long; the most negative one has none and stays
// as it is.
t_atom_long long_abs(t_atom_long n) { return n < 0 && n != INT64_MIN ? -n : n; }

// ---- abs --------------------------------------------------------------------------

enum : char { ABS_INT = 1, ABS_FLOAT = 2 };

struct t_abs {
    t_object ob;
    // Chosen once in abs_new and not written afterwards: the outlet is created to match it, so
    // changing the mode later would send the wrong kind of number through a typed outlet.
    char mode;
    void *out;
};

void *abs_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_abs *>(object_alloc(s_numbers.abs));
    if (!x)
        return nullptr;
    // The type of the first argument counts, not its value: "abs 0." makes a float object, while
    // "abs 0", "abs" and a symbol argument all make an int one.
    x->mode = ac >= 1 && atom_gettype(av) == A_FLOAT ? ABS_FLOAT : ABS_INT;
    x->out = x->mode == ABS_FLOAT ? floatout(x) : intout(x);
    return x;
}

void abs_int(t_abs *x, t_atom_long n)
{
    if (x->mode == ABS_FLOAT)
        outlet_float(x->out, std::fabs(static_cast<float>(n)));
    else
        outlet_int(x->out, long_abs(n));
}

// The magnitude is taken before truncating, so a float beyond the longs
// saturates at the largest one.
void abs_float(t_abs *x, double f)
{
    // In int mode -3.7 becomes 3.7 and then leaves as 3; in float mode it leaves as 3.7.
    if (x->mode == ABS_FLOAT)
        outlet_float(x->out, std::fabs(f));
    else
        outlet_int(x->out, stdobj_truncate(std::fabs(f)));
}

void abs_assist(t_abs *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" Input for Absolute Value"}, {" Absolute Value of Input"});
}

// ---- accum ------------------------------------------------------------------------

struct t_accum {
    t_object ob;
    void *out;
    void *middle;
    void *right;
    // Kept as a double in both modes, so an int object still gathers fractions between outputs:
    // from 0, adding 0.4 three times through accum_ft1 leaves about 1.2 here, and a bang then
    // sends 1. The price is that whole numbers beyond 2^53 may be rounded when stored.
    double value;
    char floatmode;
};

void *accum_new(t_symbol *, long ac, t_atom *av)
{
    double value = 0.0;
    bool floatmode = false;
    // The argument is checked before anything is allocated, so the error path has nothing to free.
    // Its type also settles the mode: 2 gives int inlets and outlet, 2. gives float ones, and no
    // argument means int mode starting at 0.
    if (ac >= 1) {
        long type = atom_gettype(av);
        if (type != A_LONG && type != A_FLOAT) {
            error("accum: bad input arg");
            return nullptr;
        }
        floatmode = type == A_FLOAT;
        value = atom_getfloat(av);
    }
    auto *x = static_cast<t_accum *>(object_alloc(s_numbers.accum));
    if (!x)
        return nullptr;
    x->value = value;
    x->floatmode = floatmode;
    // The right inlet takes floats in either mode and delivers them as "in2". The middle one
    // follows the mode and arrives as "in1" from intin or "ft1" from floatin, which is why
    // accum_initclass binds all three names. Inlets are made from right to left, so swapping these
    // two lines would swap what the inlets do.
    x->right = inlet4(x, x, "float", "in2");
    x->middle = floatmode ? floatin(x, 1) : intin(x, 1);
    x->out = floatmode ? floatout(x) : intout(x);
    return x;
}

// Integer mode rounds half away from zero.
void accum_output(t_accum *x)
{
    // The rounding affects what is sent and leaves the stored value alone. In int mode 2.5 goes
    // out as 3 (2.5 + 0.5, truncated) and -2.5 as -3, while the value stays 2.5 for the next
    // addition or multiplication.
    if (x->floatmode)
        outlet_float(x->out, x->value);
    else
        outlet_int(x->out, stdobj_truncate(x->value >= 0.0 ? x->value + 0.5 : x->value - 0.5));
}

void accum_bang(t_accum *x) { accum_output(x); }

void accum_int(t_accum *x, t_atom_long n)
{
    x->value = static_cast<double>(n);
    accum_output(x);
}

void accum_float(t_accum *x, double f)
{
    // The fraction is kept even in int mode: 2.6 is sent as 3, but multiplying by 10 afterwards
    // gives 26, not 30.
    x->value = f;
    accum_output(x);
}

void accum_set(t_accum *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    // In int mode the atom is read as a long, so no fraction gets in this way, unlike with
    // accum_float. Nothing is sent, and an empty "set" leaves the value as it was.
    x->value = x->floatmode ? atom_getfloat(av) : static_cast<double>(atom_getlong(av));
}

// These three change the value silently, and the result shows at the next bang. They apply in
// order of arrival: starting from 3, adding 2 and then multiplying by 4 gives 20, while
// multiplying first gives 14.
void accum_in1(t_accum *x, t_atom_long n) { x->value += static_cast<double>(n); }
void accum_ft1(t_accum *x, double f) { x->value += f; }
void accum_in2(t_accum *x, double f) { x->value *= f; }

void accum_assist(t_accum *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index,
                       {" int Sets and Outputs Value, bang Outputs Value", " Add Input to Current Value",
                        " Multiplies Current Value by Input"},
                       {" Accumulator Output"});
}

// ---- int ----------------------------------------------------------------------------

struct t_integer {
    t_object ob;
    t_atom_long value;
    void *out;
};

void *integer_new(t_atom_long n)
{
    auto *x = static_cast<t_integer *>(object_alloc(s_numbers.integer));
    if (!x)
        return nullptr;
    x->value = n;
    // Numbers from this inlet arrive as "in1" and reach integer_in1, which stores without sending.
    intin(x, 1);
    x->out = intout(x);
    return x;
}

void integer_bang(t_integer *x) { outlet_int(x->out, x->value); }

void integer_int(t_integer *x, t_atom_long n)
{
    // Stored before sending, so if the output leads back to this object, a bang arriving meanwhile
    // already finds the new number.
    x->value = n;
    outlet_int(x->out, n);
}

// The fraction is dropped, not rounded: 2.9 is stored and sent as 2, and -2.9 as -2.
void integer_float(t_integer *x, double f) { integer_int(x, stdobj_truncate(f)); }
void integer_in1(t_integer *x, t_atom_long n) { x->value = n; }

// Hands the value to the object bound to the name (a second int argument
// is stored first).
void integer_send(t_integer *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *name = stdobj_sendname(&x->ob, ac, av);
    t_object *target = name ? stdobj_bound(name) : nullptr;
    // With no usable name, or nothing bound to it, the method ends here, so a second argument is
    // not stored either.
    if (!target)
        return;
    // A second argument that is not an int is ignored, and the value already held is sent. The
    // number goes straight to the target; this object's own outlet stays silent.
    if (ac >= 2 && atom_gettype(av + 1) == A_LONG)
        x->value = atom_getlong(av + 1);
    stdobj_typedint(target, x->value);
}

void integer_assist(t_integer *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index,
                       {" bang Outputs Value, int Sets and Outputs Value", " Set Value Without Output"},
                       {" Value"});
}

// ---- random ---------------------------------------------------------------------------

struct t_random {
    t_object ob;
    // At least 1 at all times, because random_new and random_in1 both pass it through
    // random_range. random_bang divides by it, so any new code that writes it must do the same.
    t_atom_long range;
    uint64_t state[4];
    void *out;
};

t_atom_long random_range(t_atom_long n) { return n < 1 ? 1 : n; }

void *random_new(t_atom_long range, t_atom_long seed)
{
    auto *x = static_cast<t_random *>(object_alloc(s_numbers.random));
    if (!x)
        return nullptr;
    x->range = random_range(range);
    // Fills all four state words from the one seed, which must happen before the first bang draws
    // from them.
    random_xoshiro256_seed(static_cast<uint64_t>(seed), x->state);
    intin(x, 1);
    x->out = intout(x);
    return x;
}

void random_bang(t_random *x)
{
    // The remainder lies between 0 and range - 1: with a range of 10, a draw of 47 gives 7. A
    // range of 1, which is also what 0 or a negative request becomes, can give nothing but 0.
    // Since the result is below a positive long, the cast back cannot overflow.
    uint64_t v = random_xoshiro256_nextint(x->state) % static_cast<uint64_t>(x->range);
    outlet_int(x->out, static_cast<t_atom_long>(v));
}

// A new range leaves the generator's state alone, so the sequence of draws carries on; random_seed
// does the reverse and keeps the range.
void random_in1(t_random *x, t_atom_long n) { x->range = random_range(n); }
void random_seed(t_random *x, t_atom_long n) { random_xoshiro256_seed(static_cast<uint64_t>(n), x->state); }

void random_assist(t_random *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" Causes Random Number Output", " Set the Random Number Range"},
                       {" Random Number Output"});
}

// ---- change ----------------------------------------------------------------------------

enum : char { CHANGE_VALUE = 0, CHANGE_DOWN = 1, CHANGE_UP = 2 };

struct t_change {
    t_object ob;
    char mode;
    // Mirrors whether `last` is nonzero and must be updated together with it, since change_number
    // compares the old and new flags to detect transitions.
    char nonzero;
    // Set when the first argument is a float. Without it, change_float truncates what comes in
    // before comparing.
    char floatin;
    t_atom last;
    void *right;
    void *middle;
    void *left;
};

char change_modeof(t_symbol *s)
{
    // Symbols are unique per text, so comparing pointers is enough. Any word other than "+" or "-"
    // selects CHANGE_VALUE, so such a "mode" message returns the object to passing numbers
    // through.
    if (s == gensym("+"))
        return CHANGE_UP;
    if (s == gensym("-"))
        return CHANGE_DOWN;
    return CHANGE_VALUE;
}

bool is_number(const t_atom *a)
{
    long type = atom_gettype(a);
    return type == A_LONG || type == A_FLOAT;
}

bool is_nonzero(const t_atom *a)
{
    return atom_gettype(a) == A_LONG ? atom_getlong(a) != 0 : atom_getfloat(a) != 0.0;
}

void *change_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_change *>(object_alloc(s_numbers.change));
    if (!x)
        return nullptr;
    // The starting value is int 0 unless an argument replaces it, so a 0 received first counts as
    // no change and sends nothing.
    atom_setlong(&x->last, 0);
    long i = 0;
    if (ac > 0 && is_number(av)) {
        x->last = av[0];
        x->floatin = atom_gettype(av) == A_FLOAT;
        i = 1;
    }
    // The mode word is looked for right after the optional number: "change 5 +" and "change +"
    // both work, but in "change + 5" the 5 is ignored. With no word the mode is not written here
    // and relies on the allocated record being zeroed, CHANGE_VALUE being 0.
    if (i < ac && atom_gettype(av + i) == A_SYM)
        x->mode = change_modeof(atom_getsym(av + i));
    x->nonzero = is_nonzero(&x->last);
    // Outlets are made from right to left, so this order decides which transition appears where.
    x->right = intout(x);
    x->middle = intout(x);
    x->left = outlet_new(x, nullptr);
    return x;
}

// How the number stands to the last value: two ints exactly, anything
// else as doubles, where a NaN is neither greater nor smaller.
int change_direction(const t_atom *last, const t_atom *a)
{
    // Comparing two ints as longs keeps neighbours beyond 2^53 apart, which could be equal as
    // doubles. In a mixed pair, a last value of 5 and an incoming 5.0 count as equal.
    if (atom_gettype(last) == A_LONG && atom_gettype(a) == A_LONG) {
        t_atom_long n = atom_getlong(a), l = atom_getlong(last);
        return n > l ? 1 : n < l ? -1 : 0;
    }
    double n = atom_getfloat(a), l = atom_getfloat(last);
    return n > l ? 1 : n < l ? -1 : 0;
}

// Stores a changed number; its direction, 0 when it did not change.
int change_store(t_change *x, const t_atom *a)
{
    int dir = change_direction(&x->last, a);
    // An unchanged number leaves everything as it was, including the stored type: after int 5, a
    // 5.0 does not turn `last` into a float. A NaN compares as unchanged, so it is not stored
    // here.
    if (dir != 0) {
        x->last = *a;
        x->nonzero = is_nonzero(a);
    }
    return dir;
}

// Right and middle outlets before the left one.
void change_number(t_change *x, const t_atom *a)
{
    // Must be read before change_store overwrites the flag. From 0 to 5 sends 1 from the middle
    // and then 5 from the left; from 5 to 0 sends 1 from the right and then 0; from 5 to 7 sends
    // just the 7.
    char was = x->nonzero;
    int dir = change_store(x, a);
    if (dir == 0)
        return;
    if (was && !x->nonzero)
        outlet_int(x->right, 1);
    if (!was && x->nonzero)
        outlet_int(x->middle, 1);
    // The two direction modes send a fixed 1 or -1 in place of the number. A move the other way is
    // silent on the left, but it has already been stored: in "+" mode 7 then 5 then 6 still
    // reports the last step as a rise.
    if (x->mode == CHANGE_UP) {
        if (dir > 0)
            outlet_int(x->left, 1);
    } else if (x->mode == CHANGE_DOWN) {
        if (dir < 0)
            outlet_int(x->left, -1);
    } else if (atom_gettype(a) == A_LONG) {
        outlet_int(x->left, atom_getlong(a));
    } else {
        outlet_float(x->left, atom_getfloat(a));
    }
}

void change_int(t_change *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    change_number(x, &a);
}

void change_float(t_change *x, double f)
{
    t_atom a;
    // Without floatin, 3.7 becomes 3, and a following 3.2 is also 3 and so sends nothing.
    if (x->floatin)
        atom_setfloat(&a, f);
    else
        atom_setlong(&a, stdobj_truncate(f));
    change_number(x, &a);
}

void change_set(t_change *x, t_symbol *, long ac, t_atom *av)
{
    // Stores silently, ignoring the direction, so the next number is compared with this one. The
    // transition flag moves along with it.
    if (ac >= 1 && is_number(av))
        change_store(x, av);
}

void change_mode(t_change *x, t_symbol *s) { x->mode = change_modeof(s); }

void change_assist(t_change *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index, {" Repeated to Output if Number Changes"},
                       {" Number if it Changes", " 1 for Logical Transition from 0 to Non-Zero",
                        " 1 for Logical Transition from Non-Zero to 0"});
}

// ---- stripnote ------------------------------------------------------------------------------

struct t_stripnote {
    t_object ob;
    // The last velocity received, which governs each pitch that follows until another arrives; a
    // velocity therefore has to come before its pitch.
    t_atom_long velocity;
    void *velout;
    void *pitchout;
};

void *stripnote_new()
{
    auto *x = static_cast<t_stripnote *>(object_alloc(s_numbers.stripnote));
    if (!x)
        return nullptr;
    intin(x, 1);
    x->velout = intout(x);
    x->pitchout = intout(x);
    return x;
}

void stripnote_int(t_stripnote *x, t_atom_long pitch)
{
    // A zero velocity marks a note-off, so the pitch is swallowed and neither outlet sends.
    if (x->velocity == 0)
        return;
    // Velocity goes first, so that whatever the pitch triggers further on already has its
    // velocity.
    outlet_int(x->velout, x->velocity);
    outlet_int(x->pitchout, pitch);
}

void stripnote_float(t_stripnote *x, double f) { stripnote_int(x, stdobj_truncate(f)); }
void stripnote_in1(t_stripnote *x, t_atom_long n) { x->velocity = n; }
// Truncation comes before the zero test in stripnote_int, so a velocity of 0.5 is held as 0 and
// blocks the pitch.
void stripnote_ft1(t_stripnote *x, double f) { x->velocity = stdobj_truncate(f); }

void stripnote_assist(t_stripnote *, void *, long kind, long index, char *text)
{
    stdobj_assist_pick(text, kind, index,
                       {" Pitch (from notein Left Outlet)", " Velocity (from notein Velocity Outlet)"},
                       {" Pitch", " Velocity if Note-on Message"});
}

}  // namespace

void abs_initclass()
{
    auto b = classbuild<t_abs>::make<abs_new, nullptr>("abs");
    b.addmethod<abs_int>("int");
    b.addmethod<abs_float>("float");
    b.addmethod<abs_assist, A_CANT>("assist");
    b.registerclass("box");
    s_numbers.abs = b.klass();
}

void accum_initclass()
{
    auto b = classbuild<t_accum>::make<accum_new, nullptr>("accum");
    b.addmethod<accum_bang>("bang");
    b.addmethod<accum_int>("int");
    b.addmethod<accum_float>("float");
    b.addmethod<accum_set>("set");
    b.addmethod<accum_in1>("in1");
    b.addmethod<accum_ft1>("ft1");
    b.addmethod<accum_in2>("in2");
    b.addmethod<accum_assist, A_CANT>("assist");
    // The classes here with more than one inlet answer "inletinfo" through this shared method; abs
    // and change have a single inlet and do without it.
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    s_numbers.accum = b.klass();
}

void integer_initclass()
{
    auto b = classbuild<t_integer>::make<integer_new, nullptr, A_DEFLONG>("int");
    b.addmethod<integer_bang>("bang");
    b.addmethod<integer_int>("int");
    b.addmethod<integer_float>("float");
    b.addmethod<integer_in1>("in1");
    // "set" shares the right inlet's function, so both store without sending.
    b.addmethod<integer_in1>("set");
    b.addmethod<integer_send>("send");
    b.addmethod<integer_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    // Makes "i" create the same class. kIntNames lists both names too, so the two places must be
    // kept in step.
    class_alias(b.klass(), gensym("i"));
    s_numbers.integer = b.klass();
}

void random_initclass()
{
    auto b = classbuild<t_random>::make<random_new, nullptr, A_DEFLONG, A_DEFLONG>("random");
    b.addmethod<random_bang>("bang");
    b.addmethod<random_in1>("in1");
    b.addmethod<random_seed>("seed");
    b.addmethod<random_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    s_numbers.random = b.klass();
}

void change_initclass()
{
    auto b = classbuild<t_change>::make<change_new, nullptr>("change");
    b.addmethod<change_int>("int");
    b.addmethod<change_float>("float");
    b.addmethod<change_set>("set");
    b.addmethod<change_mode, A_DEFSYM>("mode");
    b.addmethod<change_assist, A_CANT>("assist");
    b.registerclass("box");
    s_numbers.change = b.klass();
}

void stripnote_initclass()
{
    auto b = classbuild<t_stripnote>::make<stripnote_new, nullptr>("stripnote");
    b.addmethod<stripnote_int>("int");
    b.addmethod<stripnote_float>("float");
    b.addmethod<stripnote_in1>("in1");
    b.addmethod<stripnote_ft1>("ft1");
    b.addmethod<stripnote_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    s_numbers.stripnote = b.klass();
    // Starts from an empty record and fills in just this word, handing over stripnote_new as the
    // maker; kStripnoteNames correspondingly lists the name under "#N" as well as "box".
    objectmaker_words w{};
    w.stripnote = stripnote_new;
    objectmaker_set_words(&w);
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kAbsNames[] = {{"box", "abs"}};
constexpr class_deferred_name kAccumNames[] = {{"box", "accum"}};
constexpr class_deferred_name kChangeNames[] = {{"box", "change"}};
constexpr class_deferred_name kIntNames[] = {{"box", "int"}, {"box", "i"}};
constexpr class_deferred_name kRandomNames[] = {{"box", "random"}};
constexpr class_deferred_name kStripnoteNames[] = {{"box", "stripnote"}, {"#N", "stripnote"}};

}  // namespace

KIV_BUILTIN_FAMILY("abs", 10, abs_initclass, kAbsNames);
KIV_BUILTIN_FAMILY("accum", 20, accum_initclass, kAccumNames);
KIV_BUILTIN_FAMILY("change", 60, change_initclass, kChangeNames);
KIV_BUILTIN_FAMILY("int", 150, integer_initclass, kIntNames);
KIV_BUILTIN_FAMILY("random", 200, random_initclass, kRandomNames);
KIV_BUILTIN_FAMILY("stripnote", 260, stripnote_initclass, kStripnoteNames);
