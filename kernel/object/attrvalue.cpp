// Attribute values: reading and writing an attribute of any object by
// name, with atoms, typed single values and C arrays, from text, message
// buffers, other objects and formats; frozen values and display text; the
// "get" replies through the dumpout outlet; and modified ("dirty") tracking.
//
// Everything runs on the caller's thread. Values are read and written on
// the attribute's target; free-standing attributes guard their storage
// themselves, offset attributes take no lock. The single-value and array
// paths allocate nothing: their atoms live on the stack.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/unexported.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace
{

// Array setters and touch lists build at most this many atoms.
constexpr long kStackAtoms = 256;
// How far a value may lie from a float default and still match it.
constexpr double kDefaultTolerance = 1e-7;

// The text handed out for a value with no atoms: shared, never freed.
char s_empty_text[1] = {0};

struct ValueSyms {
    t_symbol *dumpout = gensym("dumpout");
    t_symbol *getattrtext = gensym("getattrtext");
    t_symbol *frozen = gensym("frozen");
    t_symbol *freezevalue = gensym("freezevalue");
    t_symbol *text_onesymbol = gensym("text_onesymbol");
    t_symbol *text_large_onesymbol = gensym("text_large_onesymbol");
    t_symbol *uniqueid = gensym("##uniqueid##");
};

const ValueSyms &vsyms()
{
    static const ValueSyms made;
    return made;
}

// Where a name leads: the attribute, the object that holds it (the object
// itself, or the object in its object box), and whether a box was crossed.
struct Found {
    t_object *attr = nullptr;
    t_object *holder = nullptr;
    bool viabox = false;
};

Found find_attr(void *x, t_symbol *name)
{
    Found f;
    f.holder = static_cast<t_object *>(x);
    f.attr = object_attr_get(x, name);
    if (!f.attr && kivcore_isnewex(f.holder)) {
        t_object *held = kivcore_jbox_get_object(f.holder);
        if (held && held != f.holder && (f.attr = object_attr_get(held, name))) {
            f.holder = held;
            f.viabox = true;
        }
    }
    return f;
}

// find_attr for an accessor call: also the object the accessor runs on;
// false when x is null or names no attribute.
bool find_target(void *x, t_symbol *name, Found *f, t_object **target)
{
    if (!x)
        return false;
    *f = find_attr(x, name);
    if (!f->attr)
        return false;
    *target = object_attr_gettarget(f->holder, name);
    return true;
}

// Sets the modified bit of an attribute whose flags word is read in place.
// Other threads may change the word at the same time, so it changes
// atomically; a bit already set is not written again, as every set of an
// attribute set before would otherwise pay a locked write for nothing.
void set_kernel_modified(t_object *attr)
{
    std::atomic_ref<t_atom_long> flags(attr_record(attr)->flags);
    if (!(flags.load(std::memory_order_relaxed) & KIV_ATTR_FLAG_MODIFIED))
        flags.fetch_or(KIV_ATTR_FLAG_MODIFIED, std::memory_order_relaxed);
}

// clear_modified for an attribute known to be of the kernel's own kinds.
void clear_kernel_modified(t_object *attr)
{
    std::atomic_ref<t_atom_long> flags(attr_record(attr)->flags);
    if (flags.load(std::memory_order_relaxed) & KIV_ATTR_FLAG_MODIFIED)
        flags.fetch_and(~static_cast<t_atom_long>(KIV_ATTR_FLAG_MODIFIED), std::memory_order_relaxed);
}

// Sets or clears the modified bit; other threads may set it at the same
// time, so the kernel's attributes change the word atomically.
void mark_modified(t_object *attr, bool on)
{
    if (attr_flags_as_kernel(attr)) {
        if (on)
            set_kernel_modified(attr);
        else
            clear_kernel_modified(attr);
        return;
    }
    auto flags = reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().getflags));
    flags = on ? (flags | KIV_ATTR_FLAG_MODIFIED) : (flags & ~KIV_ATTR_FLAG_MODIFIED);
    object_method(attr, attr_syms().setflags, reinterpret_cast<void *>(flags));
}

// As mark_modified(attr, false); a kernel attribute already clean is not
// written, and most attributes a box's clearing reaches were never set.
void clear_modified(t_object *attr)
{
    if (attr_flags_as_kernel(attr)) {
        clear_kernel_modified(attr);
        return;
    }
    mark_modified(attr, false);
}

bool is_modified(t_object *attr)
{
    if (attr_flags_as_kernel(attr))
        return (attr_record(attr)->flags & KIV_ATTR_FLAG_MODIFIED) != 0;
    return (reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().getflags)) &
            KIV_ATTR_FLAG_MODIFIED) != 0;
}

// One atom of the value in the caller's atom; false when the get fails or
// gives nothing. A get that allocates anyway is freed here.
bool get_one(void *x, t_symbol *name, t_atom *out)
{
    if (!x || !name)
        return false;
    long n = 1;
    t_atom *p = out;
    t_kiv_err err = object_attr_getvalueof(x, name, &n, &p);
    if (p && p != out) {
        if (err == KIV_ERR_NONE && n >= 1)
            *out = *p;
        sysmem_freeptr(p);
    }
    return err == KIV_ERR_NONE && n >= 1;
}

// The whole value in a new block (null for none); false when the get fails.
bool get_all(void *x, t_symbol *name, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    if (object_attr_getvalueof(x, name, ac, av) == KIV_ERR_NONE)
        return true;
    sysmem_freeptr(*av);
    *ac = 0;
    *av = nullptr;
    return false;
}

// Sets atoms a source produced into a new block, then frees the block.
t_kiv_err set_from(void *x, t_symbol *name, long ac, t_atom *av)
{
    t_kiv_err err = object_attr_setvalueof(x, name, av ? ac : 0, av);
    sysmem_freeptr(av);
    return err;
}

// Sets a one-atom value made on the stack by set(&atom, value).
template <typename Set, typename V>
t_kiv_err set_one(void *x, t_symbol *name, Set set, V value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    t_atom a;
    set(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

// Runs the attribute's getter ("get_ext" first when extended) on target.
t_kiv_err run_getter(t_object *target, t_object *attr, long *ac, t_atom **av, bool extended)
{
    if (extended) {
        if (method m = attr_accessor_of(attr, attr_syms().get_ext))
            return dispatch_call<t_kiv_err>(m, target, attr, ac, av);
    }
    method m = attr_accessor_of(attr, attr_syms().get);
    if (!m)
        return KIV_ERR_GENERIC;
    return dispatch_call<t_kiv_err>(m, target, attr, ac, av);
}

}  // namespace

// ---- General access ------------------------------------------------------------------------

extern "C" t_kiv_err object_attr_getvalueof_imp(void *x, t_symbol *name, long *ac, t_atom **av, long extended) noexcept
{
    Found f;
    t_object *target = nullptr;
    if (!find_target(x, name, &f, &target))
        return KIV_ERR_GENERIC;
    return run_getter(target, f.attr, ac, av, extended != 0);
}

extern "C" t_kiv_err object_attr_getvalueof_found(void *x, t_symbol *name, t_object *attr, long *ac,
                                                  t_atom **av) noexcept
{
    if (!x || !attr)
        return KIV_ERR_GENERIC;
    return run_getter(object_attr_gettarget(x, name), attr, ac, av, false);
}

extern "C" t_atom_long object_attr_getlong_found(void *x, t_symbol *name) noexcept
{
    if (!x || !name)
        return 0;
    t_object *attr = object_attr_get(x, name);
    if (!attr) {
        // Only an object box lends the attributes of its object.
        return kivcore_isnewex(static_cast<t_object *>(x)) ? object_attr_getlong(x, name) : 0;
    }
    t_atom a;
    long n = 1;
    t_atom *p = &a;
    t_kiv_err err = run_getter(object_attr_gettarget(x, name), attr, &n, &p, false);
    bool got = err == KIV_ERR_NONE && n >= 1 && p;
    t_atom_long value = got ? atom_getlong(p) : 0;
    if (p && p != &a)
        sysmem_freeptr(p);
    return value;
}

extern "C" t_kiv_err attr_call_getter(method get, void *owner, t_object *attr, long *ac, t_atom **av) noexcept
{
    if (!get)
        return KIV_ERR_GENERIC;
    return dispatch_call<t_kiv_err>(get, static_cast<t_object *>(owner), attr, ac, av);
}

namespace
{

// The set once the attribute is found (f) and its target known.
t_kiv_err set_found(void *x, const Found &f, t_object *target, long ac, t_atom *av, bool extended)
{
    if (extended) {
        if (method m = attr_accessor_of(f.attr, attr_syms().set_ext)) {
            t_kiv_err err = dispatch_call<t_kiv_err>(m, target, f.attr, ac, av);
            mark_modified(f.attr, true);
            return err;
        }
    }
    // Every attribute a box record sets comes here, and every move of a
    // parameter: an attribute that keeps the kernel's ways has its setter
    // and flags read in place, as asking would.
    uint32_t ways = attr_kernel_ways(f.attr);
    method m = (ways & METHODCACHE_NOTE_ATTR_GETMETHOD) ? attr_kernel_setter(f.attr)
                                                        : attr_accessor_of(f.attr, attr_syms().set);
    if (!m)
        return KIV_ERR_GENERIC;
    t_kiv_err err = dispatch_call<t_kiv_err>(m, target, f.attr, ac, av);
    if (ways & METHODCACHE_NOTE_ATTR_FLAGS)
        set_kernel_modified(f.attr);
    else
        mark_modified(f.attr, true);
    t_symbol *msg = attr_syms().attr_modified;
    attr_notify(x, msg, f.attr);
    if (!f.viabox && target != x)
        attr_notify(target, msg, f.attr);
    return err;
}

}  // namespace

extern "C" t_kiv_err object_attr_setvalueof_imp(void *x, t_symbol *name, long ac, t_atom *av, long extended) noexcept
{
    Found f;
    t_object *target = nullptr;
    if (!find_target(x, name, &f, &target))
        return KIV_ERR_GENERIC;
    return set_found(x, f, target, ac, av, extended != 0);
}

extern "C" t_kiv_err object_attr_setvalueof_found(void *x, t_symbol *name, t_object *attr, long ac,
                                                  t_atom *av) noexcept
{
    if (!x || !name || !attr)
        return KIV_ERR_GENERIC;
    Found f;
    f.attr = attr;
    f.holder = static_cast<t_object *>(x);
    return set_found(x, f, object_attr_gettarget(x, name), ac, av, false);
}

extern "C" t_kiv_err object_attr_getvalueof(void *x, t_symbol *name, long *ac, t_atom **av) noexcept
{
    return object_attr_getvalueof_imp(x, name, ac, av, 0);
}

extern "C" t_kiv_err object_attr_getvalueof_ext(void *x, t_symbol *name, long *ac, t_atom **av) noexcept
{
    return object_attr_getvalueof_imp(x, name, ac, av, 1);
}

extern "C" t_kiv_err object_attr_setvalueof(void *x, t_symbol *name, long ac, t_atom *av) noexcept
{
    return object_attr_setvalueof_imp(x, name, ac, av, 0);
}

extern "C" t_kiv_err object_attr_setvalueof_ext(void *x, t_symbol *name, long ac, t_atom *av) noexcept
{
    return object_attr_setvalueof_imp(x, name, ac, av, 1);
}

// ---- Typed single values ---------------------------------------------------------------------

extern "C" t_atom_long object_attr_getlong(void *x, t_symbol *name) noexcept
{
    t_atom a;
    return get_one(x, name, &a) ? atom_getlong(&a) : 0;
}

extern "C" t_atom_float object_attr_getfloat(void *x, t_symbol *name) noexcept
{
    t_atom a;
    return get_one(x, name, &a) ? atom_getfloat(&a) : 0.0;
}

extern "C" t_symbol *object_attr_getsym(void *x, t_symbol *name) noexcept
{
    t_atom a;
    return get_one(x, name, &a) ? atom_getsym(&a) : nullptr;
}

extern "C" char object_attr_getchar(void *x, t_symbol *name) noexcept
{
    t_atom a;
    if (!get_one(x, name, &a))
        return 0;
    return static_cast<char>(static_cast<signed char>(static_cast<unsigned char>(atom_getlong(&a) & 0xff)));
}

extern "C" t_object *object_attr_getobj(void *x, t_symbol *name) noexcept
{
    t_atom a;
    return get_one(x, name, &a) && a.a_type == A_OBJ ? a.a_w.w_obj : nullptr;
}

extern "C" t_kiv_err object_attr_setlong(void *x, t_symbol *name, t_atom_long value) noexcept
{
    return set_one(x, name, atom_setlong, value);
}

extern "C" t_kiv_err object_attr_setfloat(void *x, t_symbol *name, t_atom_float value) noexcept
{
    return set_one(x, name, atom_setfloat, value);
}

extern "C" t_kiv_err object_attr_setsym(void *x, t_symbol *name, t_symbol *value) noexcept
{
    return set_one(x, name, atom_setsym, value);
}

extern "C" t_kiv_err object_attr_setobj(void *x, t_symbol *name, void *value) noexcept
{
    return set_one(x, name, atom_setobj, value);
}

extern "C" t_kiv_err object_attr_setchar(void *x, t_symbol *name, char value) noexcept
{
    return object_attr_setlong(x, name, static_cast<signed char>(value));
}

// ---- Typed arrays --------------------------------------------------------------------------------

namespace
{

// Gets the whole value and converts its first min(max, count) atoms; gives
// the value's count, 0 when the get fails.
template <typename T, typename Convert>
long get_array(void *x, t_symbol *name, long max, T *vals, Convert convert)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!x || !name || !vals || !get_all(x, name, &ac, &av))
        return 0;
    long n = std::min(std::max(max, 0L), av ? ac : 0L);
    for (long i = 0; i < n; ++i)
        vals[i] = convert(av + i);
    sysmem_freeptr(av);
    return ac;
}

template <typename T, typename Set>
t_kiv_err set_array(void *x, t_symbol *name, long count, const T *vals, Set set)
{
    if (!x || !name || !vals)
        return KIV_ERR_GENERIC;
    t_atom buf[kStackAtoms];
    long n = std::clamp(count, 0L, kStackAtoms);
    for (long i = 0; i < n; ++i)
        set(buf + i, vals[i]);
    return object_attr_setvalueof(x, name, n, buf);
}

}  // namespace

extern "C" long object_attr_getlong_array(void *x, t_symbol *name, long max, t_atom_long *vals) noexcept
{
    return get_array(x, name, max, vals, [](const t_atom *a) { return atom_getlong(a); });
}

extern "C" t_kiv_err object_attr_setlong_array(void *x, t_symbol *name, long count, const t_atom_long *vals) noexcept
{
    return set_array(x, name, count, vals, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
}

extern "C" long object_attr_getchar_array(void *x, t_symbol *name, long max, unsigned char *vals) noexcept
{
    return get_array(x, name, max, vals,
                     [](const t_atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xff); });
}

extern "C" t_kiv_err object_attr_setchar_array(void *x, t_symbol *name, long count, const unsigned char *vals) noexcept
{
    return set_array(x, name, count, vals, [](t_atom *a, unsigned char v) { atom_setlong(a, v); });
}

extern "C" long object_attr_getfloat_array(void *x, t_symbol *name, long max, float *vals) noexcept
{
    return get_array(x, name, max, vals,
                     [](const t_atom *a) { return static_cast<float>(atom_getfloat(a)); });
}

extern "C" t_kiv_err object_attr_setfloat_array(void *x, t_symbol *name, long count, const float *vals) noexcept
{
    return set_array(x, name, count, vals, [](t_atom *a, float v) { atom_setfloat(a, v); });
}

extern "C" long object_attr_getdouble_array(void *x, t_symbol *name, long max, double *vals) noexcept
{
    return get_array(x, name, max, vals, [](const t_atom *a) { return atom_getfloat(a); });
}

extern "C" t_kiv_err object_attr_setdouble_array(void *x, t_symbol *name, long count, const double *vals) noexcept
{
    return set_array(x, name, count, vals, [](t_atom *a, double v) { atom_setfloat(a, v); });
}

extern "C" long object_attr_getsym_array(void *x, t_symbol *name, long max, t_symbol **vals) noexcept
{
    return get_array(x, name, max, vals, [](const t_atom *a) { return atom_getsym(a); });
}

extern "C" t_kiv_err object_attr_setsym_array(void *x, t_symbol *name, long count, t_symbol *const *vals) noexcept
{
    return set_array(x, name, count, vals, [](t_atom *a, t_symbol *v) { atom_setsym(a, v); });
}

// A colour record is four doubles: red, green, blue, alpha.
extern "C" t_kiv_err object_attr_setjrgba(void *x, t_symbol *name, const struct _jrgba *color) noexcept
{
    return object_attr_setdouble_array(x, name, 4, reinterpret_cast<const double *>(color));
}

// ---- Setting from other sources ---------------------------------------------------------------------

extern "C" t_kiv_err object_attr_setparse(void *x, t_symbol *name, const char *text) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (text)
        atom_setparse(&ac, &av, text);
    return set_from(x, name, ac, av);
}

extern "C" t_kiv_err object_attr_setbinbuf(void *x, t_symbol *name, void *binbuf) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (binbuf)
        atom_setbinbuf(&ac, &av, binbuf);
    return set_from(x, name, ac, av);
}

extern "C" t_kiv_err object_attr_setattrval(void *x, t_symbol *name, t_symbol *srcname, void *src) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    get_all(src, srcname, &ac, &av);
    return set_from(x, name, ac, av);
}

extern "C" t_kiv_err object_attr_setobjval(void *x, t_symbol *name, void *src) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (src && object_getvalueof(src, &ac, &av) != KIV_ERR_NONE) {
        sysmem_freeptr(av);
        ac = 0;
        av = nullptr;
    }
    return set_from(x, name, ac, av);
}

extern "C" t_kiv_err object_attr_setformat(void *x, t_symbol *name, const char *fmt, ...) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        atom_setformat_va(&ac, &av, fmt, args);
        va_end(args);
    }
    return set_from(x, name, ac, av);
}

// ---- Frozen values and text ---------------------------------------------------------------------------

extern "C" t_kiv_err object_attr_getvalueof_frozen(void *x, t_symbol *name, long frozenonly, long *ac,
                                                   t_atom **av) noexcept
{
    t_object *attr = object_attr_get(x, name);
    t_atom a;
    if (attr && get_one(attr, vsyms().frozen, &a) && atom_getlong(&a) != 0)
        return object_attr_getvalueof(attr, vsyms().freezevalue, ac, av);
    if (frozenonly)
        return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x, name, ac, av);
}

namespace
{

// The attribute renders its own text ("gettext" with no limits); when that
// gives none, all atoms are written with the flags.
void text_through_attribute(void *x, t_symbol *name, long ac, t_atom *av, long *size, char **text)
{
    long flags = 1;
    t_symbol *editor = attr_seams_get().editortype(static_cast<t_object *>(x), name);
    if (editor == vsyms().text_onesymbol || editor == vsyms().text_large_onesymbol)
        flags |= 2;
    Found f = find_attr(x, name);
    if (f.attr) {
        t_object *target = object_attr_gettarget(f.holder, name);
        if (attr_is_kernel_attr(f.attr))
            attr_gettext(f.attr, target, size, text, 0, 0, flags);
        else
            object_method(f.attr, attr_syms().gettext, target, size, text, (void *)0, (void *)0,
                          reinterpret_cast<void *>(flags));
    }
    if (!*text)
        atom_gettext(ac, av, size, text, flags);
}

}  // namespace

extern "C" t_kiv_err object_attr_gettext_frozen(void *x, t_symbol *name, long frozen, long *textsize,
                                                char **text) noexcept
{
    if (!textsize || !text)
        return KIV_ERR_INVALID_PTR;
    *textsize = 0;
    *text = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (frozen)
        object_attr_getvalueof_frozen(x, name, 1, &ac, &av);
    else
        object_attr_getvalueof(x, name, &ac, &av);
    if (ac > 0 && av) {
        if (frozen) {
            atom_gettext(ac, av, textsize, text, 65);
        } else if (av[0].a_type == A_OBJ) {
            if (object_getmethod(x, vsyms().getattrtext) != method_false)
                object_method(x, vsyms().getattrtext, name, av, textsize, text);
            else
                atom_gettext(1, av, textsize, text, 0);
        } else {
            text_through_attribute(x, name, ac, av, textsize, text);
        }
    }
    sysmem_freeptr(av);
    if (!*text) {
        *textsize = 0;
        *text = s_empty_text;
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attr_gettext(void *x, t_symbol *name, long *textsize, char **text) noexcept
{
    return object_attr_gettext_frozen(x, name, 0, textsize, text);
}

// ---- "get" replies
// -------------------------------------------------------------------------------------------

extern "C" void object_attr_getdump(void *x, t_symbol *s, long, t_atom *) noexcept
{
    method dumpout = object_getmethod(x, vsyms().dumpout);
    if (dumpout == method_false || !s || !s->s_name || std::strlen(s->s_name) < 3)
        return;
    t_symbol *name = gensym(s->s_name + 3);
    long ac = 0;
    t_atom *av = nullptr;
    get_all(x, name, &ac, &av);
    object_method(x, vsyms().dumpout, name, reinterpret_cast<void *>(static_cast<t_ptr_int>(ac)), av);
    sysmem_freeptr(av);
}

extern "C" t_kiv_err object_attr_dumpout(void *x, t_symbol *s, long, t_atom *) noexcept
{
    if (!s || !s->s_name || std::strlen(s->s_name) < 4 || std::strncmp(s->s_name, "get", 3) != 0)
        return KIV_ERR_GENERIC;
    t_symbol *name = gensym(s->s_name + 3);
    long ac = 0;
    t_atom *av = nullptr;
    if (!get_all(x, name, &ac, &av))
        return KIV_ERR_GENERIC;
    object_method(x, vsyms().dumpout, name, reinterpret_cast<void *>(static_cast<t_ptr_int>(ac)), av);
    sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

// ---- Modified tracking
// -----------------------------------------------------------------------------------------

extern "C" t_kiv_err object_attr_touch(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return KIV_ERR_GENERIC;
    mark_modified(attr, true);
    return attr_notify(x, attr_syms().attr_modified, attr);
}

extern "C" t_kiv_err object_attr_touch_parse(void *x, const char *text) noexcept
{
    long ac = 0;
    t_atom *av = nullptr;
    if (text)
        atom_setparse(&ac, &av, text);
    long n = av ? std::min(ac, kStackAtoms) : 0;
    for (long i = 0; i < n; ++i) {
        t_symbol *name = atom_getsym(av + i);
        if (object_attr_get(x, name))
            object_attr_touch(x, name);
    }
    sysmem_freeptr(av);
    return KIV_ERR_GENERIC;
}

namespace
{

// One value atom against its default. A float default compares by value
// with any number, read by the value atom's own type.
bool matches_default(t_atom d, const t_atom *v)
{
    string_toatom(&d);
    if (d.a_type == A_FLOAT) {
        if (v->a_type != A_FLOAT && v->a_type != A_LONG)
            return false;
        return std::fabs(atom_getfloat(v) - d.a_w.w_float) <= kDefaultTolerance;
    }
    if (d.a_type == A_SYM && d.a_w.w_sym == vsyms().uniqueid)
        return v->a_type == A_SYM && symbol_is_unique(v->a_w.w_sym);
    return atom_equal(&d, v) != 0;
}

// 1 when the value differs from the class's transform default for it.
long differs_from_default(void *x, t_symbol *name, long ac, const t_atom *av)
{
    long dc = 0;
    t_atom *dv = nullptr;
    bool have = attr_seams_get().transform_default(object_classname(x), name, &dc, &dv) == KIV_ERR_NONE;
    long differs = 1;
    if (have && dv && dc > 0 && dc == ac) {
        differs = 0;
        for (long i = 0; i < ac && !differs; ++i)
            differs = matches_default(dv[i], av + i) ? 0 : 1;
    }
    sysmem_freeptr(dv);
    return differs;
}

}  // namespace

extern "C" long object_attr_getdirty(void *x, t_symbol *name) noexcept
{
    transform_defaults_load();
    t_object *attr = object_attr_get(x, name);
    if (!attr || !is_modified(attr))
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (!get_all(x, name, &ac, &av) || ac <= 0 || !av) {
        sysmem_freeptr(av);
        return 0;
    }
    long dirty = object_attr_frozen(x, name) ? 1 : differs_from_default(x, name, ac, av);
    sysmem_freeptr(av);
    return dirty;
}

extern "C" t_kiv_err object_attr_cleanall(void *x) noexcept
{
    // Every box made clears all its attributes: they are taken from the
    // tables in one pass when they fit here.
    t_object *found[128];
    bool kernel = false;
    long count = attr_found_all(x, found, static_cast<long>(std::size(found)), &kernel);
    if (count >= 0 && kernel) {
        for (long i = 0; i < count; ++i)
            clear_kernel_modified(found[i]);
        return KIV_ERR_NONE;
    }
    if (count >= 0) {
        for (long i = 0; i < count; ++i)
            clear_modified(found[i]);
        return KIV_ERR_NONE;
    }
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    for (long i = 0; i < n && names; ++i)
        if (t_object *attr = object_attr_get(x, names[i]))
            mark_modified(attr, false);
    sysmem_freeptr(names);
    return KIV_ERR_NONE;
}
