// Atoms: setters, getters and their conversions, array forms, out-parameter
// allocation and copying, comparisons and predicates.
//
// Nothing here takes a lock: atoms belong to their caller, and the family
// keeps no shared state. An object's class and its clone are asked of the
// object layer; a string's text of the string family.
#include "kiv/atom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/base/atom_internal.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

// Shared by both symbol scanners; the argument is the text that held no number at its start.
constexpr const char *kBadNumber = "%s: bad number";
constexpr const char *kNotClonable = "cloneatoms: non-clonable object; class is %s";
// Written in place of the class name when the object layer cannot tell it.
constexpr const char *kUnknownClass = "?";

// 2^63: the first double beyond the 64-bit integers.
constexpr double kLongLimit = 9223372036854775808.0;

// ---- conversions ---------------------------------------------------------

// A float truncated toward zero. The language leaves NaN and values beyond
// the 64-bit range undefined, and a patch can hold either, so NaN gives 0
// and the rest saturate.
t_atom_long atom_truncate(double f)
{
    if (std::isnan(f))
        return 0;
    // The bounds are uneven because 2^63 has no long of its own while -2^63 is INT64_MIN and
    // converts exactly. INT64_MAX can't serve as the bound: as a double it rounds up to 2^63. Past
    // these tests the cast below is defined.
    if (f >= kLongLimit)
        return INT64_MAX;
    if (f < -kLongLimit)
        return INT64_MIN;
    return static_cast<t_atom_long>(f);
}

// The symbol's text, or null when the atom holds a null symbol pointer (no
// text to read, so no warning either).
const char *atom_symtext(const t_atom *a)
{
    const t_symbol *s = a->a_w.w_sym;
    return s ? s->s_name : nullptr;
}

// Reads a leading decimal integer and ignores what follows: "12abc" gives 12 and "3.7" gives 3.
// Text with no number at its start, such as "abc" or an empty string, gives a warning and 0.
t_atom_long atom_scanlong(const char *text)
{
    if (!text)
        return 0;
    long long value = 0;
    if (std::sscanf(text, "%lld", &value) != 1) {
        warn(kBadNumber, text);
        return 0;
    }
    return value;
}

// Scanning into a float, not a double, is what makes every number read from
// a symbol pass through single precision.
t_atom_float atom_scanfloat(const char *text)
{
    if (!text)
        return 0;
    float value = 0;
    // As with the integer scan, a numeric prefix is enough: "0.5x" gives 0.5 without a warning.
    if (std::sscanf(text, "%f", &value) != 1) {
        warn(kBadNumber, text);
        return 0;
    }
    return static_cast<t_atom_float>(value);
}

// Limits a value to 0..255: -4 gives 0 and 300 gives 255. The clipping comes before the cast, so a
// value too wide for a long is never narrowed.
long atom_clip255(t_atom_long v)
{
    if (v <= 0)
        return 0;
    if (v > 254)
        return 255;
    return static_cast<long>(v);
}

// ---- objects -------------------------------------------------------------

t_object *atom_objectof(const t_atom *a)
{
    // Accepts a null atom, which lets the predicates below skip that test. A non-null result says
    // what the tag claims, not that the object is valid.
    return (a && a->a_type == A_OBJ) ? a->a_w.w_obj : nullptr;
}

// Compares the text of the class name, so the caller needs no symbol. A null or classless object
// matches nothing. The magic word is not checked here; callers that need a valid object test it
// themselves.
bool atom_classis(t_object *x, const char *name)
{
    t_symbol *cls = atom_object_classname(x);
    return cls && cls->s_name && std::strcmp(cls->s_name, name) == 0;
}

// The magic word is tested before the class is asked for. Callers go on to read the object as a
// t_string, so both tests must pass first.
bool atom_isstringobject(t_object *x)
{
    return atom_object_isvalid(x) && atom_classis(x, "string");
}

// Turns the object's text into a symbol through gensym, with ps_ standing in when there is no
// text. The caller must already know that x is a string object.
t_symbol *atom_stringsym(t_object *x)
{
    const char *text = atom_string_text(x);
    t_symbol *s = text ? gensym(text) : nullptr;
    return s ? s : ps_;
}

// ---- arrays --------------------------------------------------------------

// How many elements an array call touches: none unless both pointers are set
// and both numbers positive.
long atom_span(long ac, const void *av, long count, const void *vals)
{
    if (!av || !vals || ac <= 0 || count <= 0)
        return 0;
    return std::min(ac, count);
}

// Result of an array setter: an error when there were more values than atoms. The values that fit
// are written all the same, so with 2 atoms and 3 values two are stored and KIV_ERR_GENERIC comes
// back.
t_kiv_err atom_setresult(long ac, long count)
{
    return ac < count ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

// The mirror case for array getters: an error when the atoms outnumber the slots. Spare slots are
// no error and stay unwritten: 2 atoms read into 5 slots fill the first two and succeed.
t_kiv_err atom_getresult(long ac, long count)
{
    return count < ac ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

bool atom_argok(const void *c, long idx, long ac, const t_atom *av)
{
    return c && av && ac > 0 && idx >= 0 && idx < ac;
}

// ---- allocation ----------------------------------------------------------

// A memory block of n atoms (n > 0); null when the heap refuses (reported by
// sysmem) or when the byte count would not fit a size.
t_atom *atom_newarray(long n, bool clear)
{
    // The division tests the size before the multiplication below, whose wrapped product would ask
    // for a block far too small for n atoms.
    if (n <= 0 || static_cast<uint64_t>(n) > UINT64_MAX / sizeof(t_atom))
        return nullptr;
    t_ptr_size bytes = static_cast<t_ptr_size>(n) * sizeof(t_atom);
    return reinterpret_cast<t_atom *>(clear ? sysmem_newptrclear(bytes) : sysmem_newptr(bytes));
}

// Copies tags and words as they are, so symbols and objects end up shared between both arrays. A
// null pointer or a count of 0 or less copies nothing.
void atom_copyn(long n, const t_atom *src, t_atom *dst)
{
    if (n > 0 && src && dst)
        sysmem_copyptr(src, dst, static_cast<t_ptr_size>(n) * sizeof(t_atom));
}

void atom_setflag(char *alloc, char value)
{
    if (alloc)
        *alloc = value;
}

// Replaces each object of the copy by its clone; an object that cannot be
// cloned stays shared with the source.
void atom_cloneobjects(long ac, t_atom *av)
{
    for (long i = 0; i < ac; i++) {
        t_object *x = atom_objectof(&av[i]);
        if (!x)
            continue;
        // The copy still points at the source's object here; overwriting the pointer with the
        // clone is what separates the two arrays.
        t_object *clone = atom_object_clone(x);
        if (clone) {
            av[i].a_w.w_obj = clone;
            continue;
        }
        t_symbol *cls = atom_object_classname(x);
        cpost(kNotClonable, (cls && cls->s_name) ? cls->s_name : kUnknownClass);
    }
}

// ---- comparison ----------------------------------------------------------

// A long and a float are the same number when the float has no more than a
// trace of a fraction: 3 matches 3.0005, not 2.9999.
bool atom_mixedequal(t_atom_long l, double f)
{
    // Must come before the cast below, which is undefined for values outside the 64-bit range. NaN
    // and the infinities equal no long.
    if (!std::isfinite(f) || f >= kLongLimit || f < -kLongLimit)
        return false;
    if (static_cast<t_atom_long>(f) != l)
        return false;
    // The fraction is taken from the absolute value so that negatives behave alike: -3.0005 gives
    // 3.0005 - 3 = 0.0005 and matches -3. Without fabs, floor would go down to -4 and leave
    // 0.9995.
    double magnitude = std::fabs(f);
    return magnitude - std::floor(magnitude) < 0.001;
}

}  // namespace

// ---- objects, through their families ----------------------------------------

t_symbol *atom_object_classname(t_object *x)
{
    if (!x)
        return nullptr;
    // The object layer's ps_ is turned into null, so callers have one test for an object without a
    // class.
    t_symbol *cls = object_classname(x);
    return cls == ps_ ? nullptr : cls;
}

const char *atom_string_text(t_object *x)
{
    // The cast is unchecked: x must be a string object, which atom_getsym establishes with
    // atom_isstringobject before it comes here.
    return string_getptr(reinterpret_cast<t_string *>(x));
}

t_object *atom_object_clone(t_object *x)
{
    return atom_object_isvalid(x) ? object_clone(x) : nullptr;
}

bool atom_object_isvalid(const t_object *x)
{
    return x && x->o_magic == KIV_OBJECT_MAGIC;
}

// ---- setters ---------------------------------------------------------------

t_kiv_err atom_setlong(t_atom *a, t_atom_long b) noexcept
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    // Tag and word are set together, since the tag decides which member of a_w the getters read.
    a->a_type = A_LONG;
    a->a_w.w_long = b;
    return KIV_ERR_NONE;
}

t_kiv_err atom_setfloat(t_atom *a, double b) noexcept
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->a_type = A_FLOAT;
    a->a_w.w_float = b;
    return KIV_ERR_NONE;
}

// A null symbol is accepted and stored as it is; the number getters treat such an atom as 0, and
// atom_getsym hands the null back.
t_kiv_err atom_setsym(t_atom *a, t_symbol *b) noexcept
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->a_type = A_SYM;
    a->a_w.w_sym = b;
    return KIV_ERR_NONE;
}

// Stores the pointer without looking at the object, so null is accepted and validity is left to
// the readers that need it.
t_kiv_err atom_setobj(t_atom *a, void *b) noexcept
{
    if (!a)
        return KIV_ERR_INVALID_PTR;
    a->a_type = A_OBJ;
    a->a_w.w_obj = static_cast<t_object *>(b);
    return KIV_ERR_NONE;
}

// ---- getters ---------------------------------------------------------------

t_atom_long atom_getlong(const t_atom *a) noexcept
{
    if (!a)
        return 0;
    switch (a->a_type) {
    case A_LONG:
        return a->a_w.w_long;
    case A_FLOAT:
        // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
        return atom_truncate(a->a_w.w_float);
    case A_SYM:
        return atom_scanlong(atom_symtext(a));
    default:
        return 0;
    }
}

t_atom_float atom_getfloat(const t_atom *a) noexcept
{
    if (!a)
        return 0;
    switch (a->a_type) {
    case A_LONG:
        return static_cast<t_atom_float>(a->a_w.w_long);
    case A_FLOAT:
        return a->a_w.w_float;
    case A_SYM:
        // A symbol's text is parsed anew at each call, so text without a number warns each time it
        // is read.
        return atom_scanfloat(atom_symtext(a));
    default:
        return 0;
    }
}

t_symbol *atom_getsym(const t_atom *a) noexcept
{
    if (!a)
        return ps_;
    // The stored pointer is returned unchecked, so a symbol atom holding null yields null, not
    // ps_. Numbers are not turned into text: they fall through to ps_, while a string object gives
    // a symbol of its text.
    if (a->a_type == A_SYM)
        return a->a_w.w_sym;
    t_object *x = atom_objectof(a);
    if (x && atom_isstringobject(x))
        return atom_stringsym(x);
    return ps_;
}

void *atom_getobj(const t_atom *a) noexcept
{
    return atom_objectof(a);
}

long atom_getcharfix(const t_atom *a) noexcept
{
    if (!a)
        return 0;
    if (a->a_type == A_LONG)
        return atom_clip255(a->a_w.w_long);
    if (a->a_type == A_FLOAT)
        return atom_clip255(atom_truncate(a->a_w.w_float * 255.0));
    return 0;
}

long atom_gettype(const t_atom *a) noexcept
{
    return a ? static_cast<long>(a->a_type) : static_cast<long>(A_NOTHING);
}

// Unlike atom_getlong, a symbol gives 0 without being scanned, so this neither parses text nor
// warns.
t_atom_long atom_toint(const t_atom *a) noexcept
{
    if (!a)
        return 0;
    if (a->a_type == A_LONG)
        return a->a_w.w_long;
    if (a->a_type == A_FLOAT)
        return atom_truncate(a->a_w.w_float);
    return 0;
}

// The numeric-only counterpart of atom_getfloat: symbols give 0 and no warning.
t_atom_float atom_tofloat(const t_atom *a) noexcept
{
    if (!a)
        return 0;
    if (a->a_type == A_LONG)
        return static_cast<t_atom_float>(a->a_w.w_long);
    if (a->a_type == A_FLOAT)
        return a->a_w.w_float;
    return 0;
}

// ---- argument getters ------------------------------------------------------

t_kiv_err atom_arg_getlong(t_atom_long *c, long idx, long ac, const t_atom *av) noexcept
{
    // On failure *c is left alone, so a default the caller put there survives a missing argument.
    // An argument that is present but of another type still succeeds and overwrites it, with 0 if
    // it has no number.
    if (!atom_argok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getlong(&av[idx]);
    return KIV_ERR_NONE;
}

t_kiv_err atom_arg_getfloat(float *c, long idx, long ac, const t_atom *av) noexcept
{
    if (!atom_argok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = static_cast<float>(atom_getfloat(&av[idx]));
    return KIV_ERR_NONE;
}

// Keeps the getter's value without the narrowing to float that atom_arg_getfloat applies.
t_kiv_err atom_arg_getdouble(double *c, long idx, long ac, const t_atom *av) noexcept
{
    if (!atom_argok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getfloat(&av[idx]);
    return KIV_ERR_NONE;
}

// An argument that is neither a symbol nor a string object succeeds with ps_.
t_kiv_err atom_arg_getsym(t_symbol **c, long idx, long ac, const t_atom *av) noexcept
{
    if (!atom_argok(c, idx, ac, av))
        return KIV_ERR_GENERIC;
    *c = atom_getsym(&av[idx]);
    return KIV_ERR_NONE;
}

// ---- array setters ---------------------------------------------------------

t_kiv_err atom_setchar_array(long ac, t_atom *av, long count, const unsigned char *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setlong(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

t_kiv_err atom_setlong_array(long ac, t_atom *av, long count, const t_atom_long *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setlong(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

t_kiv_err atom_setfloat_array(long ac, t_atom *av, long count, const float *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setfloat(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

t_kiv_err atom_setdouble_array(long ac, t_atom *av, long count, const double *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setfloat(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

t_kiv_err atom_setsym_array(long ac, t_atom *av, long count, t_symbol *const *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setsym(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

// The atoms refer to the caller's objects; nothing is cloned.
t_kiv_err atom_setobj_array(long ac, t_atom *av, long count, void *const *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        atom_setobj(&av[i], vals[i]);
    return atom_setresult(ac, count);
}

// Whole atoms are copied, so each keeps its own type and no conversion takes place.
t_kiv_err atom_setatom_array(long ac, t_atom *av, long count, const t_atom *vals) noexcept
{
    atom_copyn(atom_span(ac, av, count, vals), vals, av);
    return atom_setresult(ac, count);
}

// ---- array getters ---------------------------------------------------------

t_kiv_err atom_getchar_array(long ac, const t_atom *av, long count, unsigned char *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    // Keeps the low eight bits without clipping: 300 is stored as 44 and -1 as 255. Floats are
    // truncated, not scaled as in atom_getcharfix, so 0.5 gives 0.
    for (long i = 0; i < n; i++)
        vals[i] = static_cast<unsigned char>(atom_getlong(&av[i]));
    return atom_getresult(ac, count);
}

t_kiv_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        vals[i] = atom_getlong(&av[i]);
    return atom_getresult(ac, count);
}

t_kiv_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        vals[i] = static_cast<float>(atom_getfloat(&av[i]));
    return atom_getresult(ac, count);
}

t_kiv_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        vals[i] = atom_getfloat(&av[i]);
    return atom_getresult(ac, count);
}

t_kiv_err atom_getsym_array(long ac, const t_atom *av, long count, t_symbol **vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        vals[i] = atom_getsym(&av[i]);
    return atom_getresult(ac, count);
}

// Atoms that hold no object put null in their slot, so positions still line up with the atoms.
t_kiv_err atom_getobj_array(long ac, const t_atom *av, long count, void **vals) noexcept
{
    long n = atom_span(ac, av, count, vals);
    for (long i = 0; i < n; i++)
        vals[i] = atom_getobj(&av[i]);
    return atom_getresult(ac, count);
}

t_kiv_err atom_getatom_array(long ac, const t_atom *av, long count, t_atom *vals) noexcept
{
    atom_copyn(atom_span(ac, av, count, vals), av, vals);
    return atom_getresult(ac, count);
}

// ---- out-parameters --------------------------------------------------------

t_kiv_err atom_alloc(long *ac, t_atom **av, char *alloc) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    // Cleared before anything else, so the flag reads 0 both when the caller's buffer is reused
    // and when allocation fails. It becomes 1 only for a new block, which the caller must then
    // free.
    atom_setflag(alloc, 0);
    // A nonzero count together with a pointer means the caller brought a buffer; both are left as
    // they are. Otherwise a single cleared atom is allocated.
    if (*ac && *av)
        return KIV_ERR_NONE;
    *ac = 0;
    *av = atom_newarray(1, true);
    if (!*av)
        return KIV_ERR_OUT_OF_MEM;
    *ac = 1;
    atom_setflag(alloc, 1);
    return KIV_ERR_NONE;
}

t_kiv_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    atom_setflag(alloc, 0);
    if (*ac && *av) {
        // A buffer that is too small is refused, not replaced. With minsize 3, a buffer of 8 is
        // reused and *ac drops to 3, while a buffer of 2 gives an error and *ac stays 2.
        if (*ac < minsize)
            return KIV_ERR_GENERIC;
        *ac = minsize;
        return KIV_ERR_NONE;
    }
    *ac = 0;
    *av = atom_newarray(minsize, true);
    // Also reached for a minsize of 0 or less without a buffer, since atom_newarray makes no empty
    // blocks.
    if (!*av)
        return KIV_ERR_OUT_OF_MEM;
    *ac = minsize;
    atom_setflag(alloc, 1);
    return KIV_ERR_NONE;
}

t_kiv_err copyatoms(long srcac, const t_atom *srcav, long *dstac, t_atom **dstav) noexcept
{
    if (!dstac || !dstav)
        return KIV_ERR_GENERIC;
    long n = (srcav && srcac > 0) ? srcac : 0;
    if (*dstac && *dstav) {
        // With a buffer supplied, a longer source is cut short and still succeeds: 5 atoms into
        // room for 3 leaves *dstac at 3, the caller's one sign of the cut. The max turns a
        // negative *dstac into 0.
        long keep = std::max(0L, std::min(n, *dstac));
        atom_copyn(keep, srcav, *dstav);
        *dstac = keep;
        return KIV_ERR_NONE;
    }
    *dstac = 0;
    *dstav = n ? atom_newarray(n, false) : nullptr;
    // An empty source without a buffer ends here too: there is nothing to allocate, so the result
    // is an error with count 0 and a null pointer.
    if (!*dstav)
        return KIV_ERR_GENERIC;
    atom_copyn(n, srcav, *dstav);
    *dstac = n;
    return KIV_ERR_NONE;
}

// Copies first, then swaps the objects in the copy for clones, so the source array is not changed.
// An object that can't be cloned is logged and stays shared, and the call still returns
// KIV_ERR_NONE.
t_kiv_err cloneatoms(long srcac, const t_atom *srcav, long *dstac, t_atom **dstav) noexcept
{
    t_kiv_err err = copyatoms(srcac, srcav, dstac, dstav);
    if (err == KIV_ERR_NONE)
        atom_cloneobjects(*dstac, *dstav);
    return err;
}

// The caller must provide room for argc1 atoms at argv2; nothing here can check it.
void atom_copy(long argc1, const t_atom *argv1, t_atom *argv2) noexcept
{
    atom_copyn(argc1, argv1, argv2);
}

t_atom *atom_dynamic_start(t_atom *local_buf, long local_max, long bufsize) noexcept
{
    // The caller's local array is used while it is large enough: with local_max 16, a bufsize of
    // 16 stays local and 17 goes to the heap. A heap block is not cleared, and null comes back if
    // it can't be had.
    if (bufsize <= 0 || bufsize <= local_max)
        return local_buf;
    return atom_newarray(bufsize, false);
}

void atom_dynamic_end(const t_atom *local_buf, t_atom *dynamic_buf) noexcept
{
    // Comparing the pointers is how a heap block is told from the local array, so local_buf must
    // be the one given to atom_dynamic_start. Null, from a failed start, is accepted.
    if (dynamic_buf && dynamic_buf != local_buf)
        sysmem_freeptr(dynamic_buf);
}

// ---- comparisons and predicates --------------------------------------------

long atom_equal(const t_atom *a, const t_atom *b) noexcept
{
    if (!a || !b)
        return 0;
    short ta = a->a_type;
    short tb = b->a_type;
    if (ta == A_LONG && tb == A_LONG)
        return a->a_w.w_long == b->a_w.w_long;
    // Two floats must match exactly; the tolerance applies just to a long against a float. NaN
    // therefore differs even from itself.
    if (ta == A_FLOAT && tb == A_FLOAT)
        return a->a_w.w_float == b->a_w.w_float;
    if (ta == A_LONG && tb == A_FLOAT)
        return atom_mixedequal(a->a_w.w_long, b->a_w.w_float);
    if (ta == A_FLOAT && tb == A_LONG)
        return atom_mixedequal(b->a_w.w_long, a->a_w.w_float);
    // Symbols are compared by pointer, not by text.
    if (ta == A_SYM && tb == A_SYM)
        return a->a_w.w_sym == b->a_w.w_sym;
    // Everything else is unequal, including two atoms that hold the same object.
    return 0;
}

long atomisstring(const t_atom *a) noexcept
{
    t_object *x = atom_objectof(a);
    return x && atom_isstringobject(x);
}

long atomisatomarray(const t_atom *a) noexcept
{
    t_object *x = atom_objectof(a);
    return x && atom_classis(x, "atomarray");
}

long atomisdictionary(const t_atom *a) noexcept
{
    t_object *x = atom_objectof(a);
    return x && atom_classis(x, "dictionary");
}

void *atom_getobjclass(const t_atom *a, t_symbol *cls) noexcept
{
    t_object *x = atom_objectof(a);
    // The magic word is tested before the class is read, which also rejects a null x. The class is
    // then matched by symbol pointer, so cls must be the very symbol the object layer returns.
    if (!cls || !atom_object_isvalid(x))
        return nullptr;
    return atom_object_classname(x) == cls ? x : nullptr;
}

// Looks at the first four atoms and ignores the rest. Each must be a number from 0 to 1, so longs
// 0 and 1 pass while a colour given as 0..255 usually fails.
long atoms_could_be_rgba(long ac, const t_atom *av) noexcept
{
    if (ac < 4 || !av)
        return 0;
    for (long i = 0; i < 4; i++) {
        // The type is tested first because atom_getfloat would scan a symbol, accepting "0.5" as a
        // number or warning about other text.
        if (av[i].a_type != A_LONG && av[i].a_type != A_FLOAT)
            return 0;
        t_atom_float v = atom_getfloat(&av[i]);
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected.
        if (!(v >= 0 && v <= 1))
            return 0;
    }
    return 1;
}
