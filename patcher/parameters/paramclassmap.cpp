// Mappable classes: a class says once, at set-up, how its objects' own
// range (a minimum and maximum attribute pair, a size attribute, or a pair
// of functions) relates to their parameter's range, and the parameter
// system keeps the two in step both ways. Also the class defaults of new
// parameters and the setting of parameter information by key.
//
// The declaration hangs two hidden attributes on the class:
// "##parameter_hasminmax##" (does this object have a range at all) and
// "##parameter_minmax##" (the range as two atoms), whose attribute
// attributes keep what the declaration said. While the parameter writes
// the object's range, the obex flag "##parameter_minmax_setting##" stops
// the object's replaced setters from writing it back.
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/dictutil.h"
#include "kiv/newargs.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// These must agree with the numbers parameter_info_name turns into attribute names; 35 is also the
// kind object_parameter_notify reports for a device state.
constexpr t_atom_long kKeyMin = 6, kKeyMax = 7, kKeyDeviceState = 35, kKeyRange = 39;

typedef long (*hasminmax_get_fn)(t_object *x);
typedef void (*hasminmax_set_fn)(t_object *x, long flag);
// Returns 0 when both ends were filled in; anything else makes the range count as unreadable.
typedef long (*minmax_get_fn)(t_object *x, double *lo, double *hi);
typedef long (*minmax_set_fn)(t_object *x, double lo, double hi);
// The atoms become the caller's to free. The last argument is 0 from follow_size and -1 from
// object_parameter_range_from_minmax.
typedef long (*enum_get_fn)(t_object *x, long *count, t_atom **atoms, long flags);
// Returning 0 means the object took the items as they are; otherwise it is offered their index
// range instead.
typedef long (*enum_set_fn)(t_object *x, long count, t_atom *atoms);
typedef t_kiv_err (*attr_set_fn)(t_object *x, t_object *attr, long ac, t_atom *av);

t_symbol *sym_getter() { return gensym("getter"); }
t_symbol *sym_setter() { return gensym("setter"); }
t_symbol *sym_readonly() { return gensym("readonly"); }
t_symbol *sym_pointer() { return gensym("pointer"); }

t_param_object *parameter_of(t_object *x) { return param_object_cast(object_parameter_getparameter(x)); }

// A pointer kept as an attribute attribute of the object's attribute.
void *attr_pointer(t_object *x, t_symbol *attr, t_symbol *which)
{
    long ac = 0;
    t_atom *av = nullptr;
    void *p = nullptr;
    // Null covers a missing attribute, an undeclared function and an atom of another type alike;
    // callers read it as not declared and go to their next choice.
    if (object_attr_attr_getvalueof(x, attr, which, &ac, &av) == 0 && ac > 0 && av && atom_gettype(av) == A_OBJ)
        p = atom_getobj(av);
    sysmem_freeptr(av);
    return p;
}

// An attribute attribute of two atoms: an attribute's name and its own
// setter. False when there is no such pair.
bool attr_pair(t_object *x, t_symbol *which, t_symbol **name, attr_set_fn *setter)
{
    // Both outputs are written only on success. The setter may be null even then, so callers test
    // it before calling.
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = object_attr_attr_getvalueof(x, param_syms().minmax, which, &ac, &av) == 0 && ac >= 2 && av &&
              atom_gettype(av) == A_SYM;
    if (ok) {
        *name = atom_getsym(av);
        *setter = atom_gettype(av + 1) == A_OBJ ? reinterpret_cast<attr_set_fn>(atom_getobj(av + 1)) : nullptr;
    }
    sysmem_freeptr(av);
    return ok;
}

// Set by class_parameter_mappable when the object's range cannot be written, in which case the
// parameter must take over the object's range.
bool readonly(t_object *x) { return object_attr_attr_getlong(x, param_syms().minmax, sym_readonly()) != 0; }

// An object that never had the flag stored reads as not setting.
bool setting(t_object *x)
{
    t_atom_long flag = 0;
    return object_obex_lookuplong(x, param_syms().minmax_setting, &flag) == 0 && flag != 0;
}

// Each return of object_parameter_minmax_set_fromrange after raising the flag clears it again.
// Left on, the replaced setters would stop telling the parameter, and later range changes would be
// answered with an empty list.
void set_setting(t_object *x, bool on) { object_obex_storelong(x, param_syms().minmax_setting, on ? 1 : 0); }

void add_pointer(t_kivclass *c, t_symbol *attr, const char *which, void *p)
{
    t_atom a;
    atom_setobj(&a, p);
    class_attr_addattr_atoms(c, attr->s_name, which, sym_pointer(), 0, 1, &a);
}

// Keeps an attribute's own setter beside its name and puts the replacement
// in its place. False when the class has no such attribute.
bool take_over_setter(t_kivclass *c, t_symbol *name, const char *which, method replacement)
{
    t_object *attr = name ? class_attr_get(c, name) : nullptr;
    if (!attr)
        return false;
    // The attribute's own setter, not its accessor: with a set filter the
    // accessor is the filter's wrapper, which runs the filter and then the
    // replacement below, so keeping it would call the replacement again
    // without end. The filter still runs once, before the replacement,
    // whenever the attribute is set.
    t_atom pair[2];
    atom_setsym(pair, name);
    atom_setobj(pair + 1, reinterpret_cast<void *>(reinterpret_cast<t_attr *>(attr)->set));
    class_attr_addattr_atoms(c, param_syms().minmax->s_name, which, gensym("atom"), 0, 2, pair);
    // This comes last because the pair above reads the setter out of the same field that is
    // overwritten here. In the other order the replacement would be kept as its own original and
    // call itself.
    attr_setmethod(attr, gensym("set"), replacement);
    return true;
}

// The ends are answered as floats whatever the parameter's type;
// object_parameter_range_from_minmax converts them for integers.
t_kiv_err answer_pair(long *ac, t_atom **av, double lo, double hi)
{
    if (attrdecl_answer(ac, av, 2) != 0)
        return -4;
    atom_setfloat(*av, lo);
    atom_setfloat(*av + 1, hi);
    *ac = 2;
    return 0;
}

// The integers 0 .. n-1 as new atoms; -4 when they cannot be had.
long count_items(long n, long *count, t_atom **atoms)
{
    *count = 0;
    *atoms = nullptr;
    // No items is a valid answer, 0 with a null block, so callers must look at count and not just
    // at the result.
    if (n < 1)
        return 0;
    *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!*atoms)
        return -4;
    for (long i = 0; i < n; ++i)
        atom_setlong(*atoms + i, i);
    *count = n;
    return 0;
}

// The size setter calls its attribute's own setter, then keeps the
// parameter's range on the new number of items.
void follow_size(t_object *x, long ac, t_atom *av, double n)
{
    t_param_object *p = parameter_of(x);
    if (!p)
        return;
    // Items are numbered from 0, so a size of 10 gives the range 0 to 9. A size set without atoms
    // arrives here as 1 and gives 0 to 0.
    if (p->type != PARAM_TYPE_ENUM) {
        t_atom range[2];
        atom_setfloat(range, 0);
        atom_setfloat(range + 1, n - 1);
        object_parameter_setinfo(x, kKeyRange, 2, range);
        return;
    }
    long count = 0;
    t_atom *items = nullptr;
    auto getter = reinterpret_cast<enum_get_fn>(attr_pointer(x, param_syms().minmax, param_syms().enumgetter));
    // An enumeration needs one atom per item. The object's own items are preferred; if its getter
    // is missing or fails, anything it left behind is freed and the plain numbers 0 to n-1 are
    // used.
    if (!getter || getter(x, &count, &items, 0) != 0) {
        sysmem_freeptr(items);
        count_items(static_cast<long>(n), &count, &items);
    }
    // For an enumeration, a set without atoms leaves the parameter's items as they were.
    if (ac > 0 && av && count > 0 && items)
        object_parameter_setinfo(x, kKeyRange, count, items);
    sysmem_freeptr(items);
}

// Shared by the minimum and maximum setters: the attribute's own setter runs first, so the object
// already has its new limit when the parameter is told. Extra atoms are cut off, because a limit
// is a single value.
t_kiv_err override_limit_set(t_object *x, t_object *attr, long ac, t_atom *av, t_symbol *which, t_atom_long key)
{
    t_symbol *name = nullptr;
    attr_set_fn own = nullptr;
    if (!attr_pair(x, which, &name, &own))
        return -1;
    long n = ac > 1 ? 1 : ac;
    if (own)
        own(x, attr, n, av);
    // A value the parameter itself is writing is not written back to it.
    if (n > 0 && av && !setting(x))
        object_parameter_setinfo(x, key, 1, av);
    return 0;
}

}  // namespace

namespace {

// The class's "##parameter_prototype##" defaults, made when asked.
t_dictionary *class_defaults(t_kivclass *c, bool make)
{
    // The class must already have its prototype dictionary, which class_parameter_mappable makes
    // for the numbered kinds before calling this. Without one the result is null even when making
    // is asked for.
    auto *proto = static_cast<t_dictionary *>(class_extra_lookup(c, gensym("prototype")));
    if (!proto || object_classname(proto) != gensym("dictionary"))
        return nullptr;
    t_object *sub = nullptr;
    if (dictionary_getdictionary(proto, param_syms().prototype, &sub) == 0 && sub)
        return reinterpret_cast<t_dictionary *>(sub);
    if (!make)
        return nullptr;
    t_dictionary *d = dictionary_new();
    // The prototype owns the new dictionary once it is appended; it is freed here only if
    // appending failed.
    if (d && dictionary_appenddictionary(proto, param_syms().prototype, &d->d_ob) != 0) {
        object_free(d);
        return nullptr;
    }
    return d;
}

}  // namespace

// ---- The declaration ---------------------------------------------------------------------------

extern "C" void class_parameter_mappable(t_kivclass *c, t_parameter_mappable_info *info) noexcept
{
    // Call this after the class has its own attributes, since the ones to be taken over are looked
    // up now. It does nothing for a class without the parameter flag or one already declared, as a
    // second run would keep the replaced setters as the originals. The info record is written to:
    // missing getters and the override flag are filled in.
    const param_symbols &s = param_syms();
    if (!c || !info || !(c->c_flags & KIV_CLASS_FLAG_PARAMETER) || class_attr_get(c, s.hasminmax) ||
        class_attr_get(c, s.minmax))
        return;
    t_object *has = attribute_new(s.hasminmax->s_name, gensym("char"), 0,
                                  classbuild_exact(object_parameter_hasminmax_get),
                                  classbuild_exact(object_parameter_hasminmax_set));
    t_object *mm = attribute_new(s.minmax->s_name, gensym("atom"), 0,
                                 classbuild_exact(object_parameter_minmax_get),
                                 classbuild_exact(object_parameter_minmax_set));
    // The two attributes are added together or not at all, as the code that reads one relies on
    // the other.
    if (!has || !mm) {
        if (has)
            object_free(has);
        if (mm)
            object_free(mm);
        return;
    }
    class_addattr(c, has);
    class_addattr(c, mm);
    t_atom one;
    atom_setlong(&one, 1);
    class_attr_addattr_atoms(c, s.hasminmax->s_name, "invisible", gensym("long"), 0, 1, &one);
    class_attr_addattr_atoms(c, s.minmax->s_name, "invisible", gensym("long"), 0, 1, &one);

    // The low four bits choose a ready-made kind. Kinds 1 to 3 default to an enumeration from 0 to
    // 1, 4 to an integer from 0 to 127, 5 to one from 0 to 255, and 6 to an integer without
    // default limits. Kinds 1, 2, 4 and 5 start as read-only; the override branch below may change
    // that.
    const long kind = static_cast<long>(info->flags & 0xf);
    bool ro = kind == 1 || kind == 2 || kind == 4 || kind == 5;
    if (kind >= 1 && kind <= 6) {
        // Has to run before class_defaults, which finds its place inside this prototype.
        dictionary_prototypefromclass(c);
        t_dictionary *sub = class_defaults(c, true);
        if (sub) {
            dictionary_appendlong(sub, s.parameter_type, kind <= 3 ? PARAM_TYPE_ENUM : PARAM_TYPE_INT);
            if (kind != 6) {
                dictionary_appendlong(sub, s.parameter_mmin, 0);
                dictionary_appendlong(sub, s.parameter_mmax, kind <= 3 ? 1 : kind == 4 ? 127 : 255);
            }
        }
        if (kind == 1 && !info->enum_getter)
            info->enum_getter = classbuild_exact(object_parameter_enum_toggle_zeroone);
        if (kind == 2 && !info->enum_getter)
            info->enum_getter = classbuild_exact(object_parameter_enum_toggle_offon);
        // These two kinds take their range from the object, so the override fields are examined
        // even if the caller did not set the flag.
        if (kind == 3 || kind == 6)
            info->flags |= PARAM_MAPPABLE_OVERRIDE;
        if (kind <= 3) {
            if (info->enum_getter)
                add_pointer(c, s.minmax, "enumgetter", reinterpret_cast<void *>(info->enum_getter));
            if (info->enum_setter)
                add_pointer(c, s.minmax, "enumsetter", reinterpret_cast<void *>(info->enum_setter));
        }
    }
    // Without a getter of its own, every object of the class counts as having a range.
    if (!info->hasminmax_getter)
        info->hasminmax_getter = classbuild_exact(object_parameter_hasminmax_true);
    add_pointer(c, s.hasminmax, "getter", reinterpret_cast<void *>(info->hasminmax_getter));
    if (info->hasminmax_setter)
        add_pointer(c, s.hasminmax, "setter", reinterpret_cast<void *>(info->hasminmax_setter));

    // The meaning of override1 to override3 depends on override_kind: functions and a symbol, a
    // size attribute's name and a read-only byte, or two attribute names and a read-only byte.
    // Without the override flag, or with an unknown kind, the range is read-only.
    if (!(info->flags & PARAM_MAPPABLE_OVERRIDE)) {
        ro = true;
    } else if (info->override_kind == PARAM_MAPPABLE_FUNCTIONS) {
        if (info->override1)
            add_pointer(c, s.minmax, "getter", info->override1);
        if (info->override2)
            add_pointer(c, s.minmax, "setter", info->override2);
        // Without a setter function there is no way to write the range, so the parameter has to
        // follow the object.
        ro = info->override2 == nullptr;
        auto *watch = static_cast<t_symbol *>(info->override3);
        if (watch && class_attr_get(c, watch)) {
            t_atom a;
            atom_setsym(&a, watch);
            class_attr_addattr_atoms(c, s.minmax->s_name, "override_watch", gensym("symbol"), 0, 1, &a);
        }
    } else if (info->override_kind == PARAM_MAPPABLE_SIZE) {
        // Override2 is not an address here; its low byte is the read-only flag. If the attribute
        // does not exist, ro keeps what the kind gave it.
        if (take_over_setter(c, static_cast<t_symbol *>(info->override1), "override_size",
                             classbuild_exact(object_parameter_override_size_set)))
            ro = (reinterpret_cast<t_ptr_uint>(info->override2) & 0xff) != 0;
    } else if (info->override_kind == PARAM_MAPPABLE_ATTRIBUTES) {
        auto *lo = static_cast<t_symbol *>(info->override1);
        auto *hi = static_cast<t_symbol *>(info->override2);
        // Both attributes must exist before either setter is replaced. With half a pair,
        // object_parameter_minmax_get would not recognise the pair and would look elsewhere for
        // the range.
        if (lo && hi && class_attr_get(c, lo) && class_attr_get(c, hi)) {
            take_over_setter(c, lo, "override_minimum", classbuild_exact(object_parameter_override_minimum_set));
            take_over_setter(c, hi, "override_maximum", classbuild_exact(object_parameter_override_maximum_set));
            ro = (reinterpret_cast<t_ptr_uint>(info->override3) & 0xff) != 0;
        }
    } else {
        ro = true;
    }
    // The mark is added only when it applies; a missing one reads as 0, which means writable.
    if (ro)
        class_attr_addattr_atoms(c, s.minmax->s_name, "readonly", gensym("char"), 0, 1, &one);
}

// ---- The two hidden attributes ---------------------------------------------------------------

extern "C" long object_parameter_hasminmax_true(void) noexcept { return 1; }
extern "C" long object_parameter_hasminmax_false(void) noexcept { return 0; }

extern "C" t_kiv_err object_parameter_hasminmax_get(t_object *x, t_object *, long *ac, t_atom **av) noexcept
{
    auto getter = reinterpret_cast<hasminmax_get_fn>(attr_pointer(x, param_syms().hasminmax, sym_getter()));
    if (attrdecl_answer(ac, av, 1) != 0)
        return -4;
    // Any non-zero answer becomes 1, which object_parameter_minmax_get relies on when it compares
    // with 1.
    atom_setlong(*av, getter && getter(x) ? 1 : 0);
    *ac = 1;
    return 0;
}

// Without a setter function the value is dropped and 0 is still returned.
extern "C" t_kiv_err object_parameter_hasminmax_set(t_object *x, t_object *, long ac, t_atom *av) noexcept
{
    auto setter = reinterpret_cast<hasminmax_set_fn>(attr_pointer(x, param_syms().hasminmax, sym_setter()));
    if (setter && ac > 0 && av)
        setter(x, atom_getlong(av) ? 1 : 0);
    return 0;
}

// The sources are tried in order: the minimum and maximum pair, the size attribute, the getter
// function, and last the parameter's own limits. The first one declared decides; if it has no
// range or fails, the answer is -1 and the later ones are not tried.
extern "C" t_kiv_err object_parameter_minmax_get(t_object *x, t_object *, long *ac, t_atom **av) noexcept
{
    const param_symbols &s = param_syms();
    t_symbol *lo = nullptr, *hi = nullptr, *size = nullptr;
    attr_set_fn unused = nullptr;
    bool pair = attr_pair(x, s.override_minimum, &lo, &unused);
    if (pair && attr_pair(x, s.override_maximum, &hi, &unused)) {
        if (lo == gensym("") || hi == gensym("") || object_attr_getlong(x, s.hasminmax) != 1)
            return -1;
        return answer_pair(ac, av, object_attr_getfloat(x, lo), object_attr_getfloat(x, hi));
    }
    // A size of 10 is answered as 0 and 9.
    if (attr_pair(x, s.override_size, &size, &unused))
        return answer_pair(ac, av, 0, object_attr_getfloat(x, size) - 1);
    if (auto getter = reinterpret_cast<minmax_get_fn>(attr_pointer(x, s.minmax, sym_getter()))) {
        double a = 0, b = 0;
        if (getter(x, &a, &b) != 0)
            return -1;
        return answer_pair(ac, av, a, b);
    }
    t_param_object *p = parameter_of(x);
    if (!p)
        return -1;
    return answer_pair(ac, av, p->mmin, p->mmax);
}

// Takes the same declared sources in the same order, but has no last resort: a range without any
// of them cannot be set. For a minimum and maximum pair the answer is -1 even when both were set,
// which sends object_parameter_minmax_set_fromrange on to read the pair back.
extern "C" t_kiv_err object_parameter_minmax_set(t_object *x, t_object *, long ac, t_atom *av) noexcept
{
    const param_symbols &s = param_syms();
    if (ac < 2 || !av)
        return -1;
    t_symbol *lo = nullptr, *hi = nullptr, *size = nullptr;
    attr_set_fn unused = nullptr;
    if (attr_pair(x, s.override_minimum, &lo, &unused) && attr_pair(x, s.override_maximum, &hi, &unused)) {
        // The object may clip or refuse either end: callers read the pair
        // back rather than trust what they offered.
        if (object_attr_setvalueof(x, lo, 1, av) == 0)
            object_attr_setvalueof(x, hi, 1, av + 1);
        return -1;
    }
    // The inverse of the getter: a range of 0 to 9 sets the size to 10. The low end is ignored
    // because item numbers start at 0.
    if (attr_pair(x, s.override_size, &size, &unused))
        return object_attr_setfloat(x, size, atom_getfloat(av + 1) + 1);
    if (auto setter = reinterpret_cast<minmax_set_fn>(attr_pointer(x, s.minmax, sym_setter())))
        return setter(x, atom_getfloat(av), atom_getfloat(av + 1));
    return -1;
}

// Gives the object's range in the form a parameter of the type stores: two atoms for numbers, one
// atom per item for an enumeration, -1 for other types. Without an item getter, a maximum of 4
// gives the five items 0 to 4, and a maximum of 1000 gives 256 items. On success the atoms are a
// new block for the caller to free.
extern "C" t_kiv_err object_parameter_range_from_minmax(t_object *x, long type, long *count, t_atom **atoms) noexcept
{
    if (!x || !count || !atoms)
        return -1;
    *count = 0;
    *atoms = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, param_syms().minmax, &ac, &av) != 0 || ac < 2 || !av) {
        sysmem_freeptr(av);
        return -1;
    }
    // Both ends are copied out before the block they came in is freed.
    double lo = atom_getfloat(av), hi = atom_getfloat(av + 1);
    sysmem_freeptr(av);
    if (type == PARAM_TYPE_FLOAT || type == PARAM_TYPE_INT) {
        *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        if (!*atoms)
            return -4;
        // The cast cuts the fraction off toward zero, so 0.5 to 9.9 becomes 0 to 9.
        if (type == PARAM_TYPE_INT) {
            atom_setlong(*atoms, static_cast<t_atom_long>(lo));
            atom_setlong(*atoms + 1, static_cast<t_atom_long>(hi));
        } else {
            atom_setfloat(*atoms, lo);
            atom_setfloat(*atoms + 1, hi);
        }
        *count = 2;
        return 0;
    }
    if (type != PARAM_TYPE_ENUM)
        return -1;
    if (auto getter = reinterpret_cast<enum_get_fn>(attr_pointer(x, param_syms().minmax, param_syms().enumgetter)))
        return getter(x, count, atoms, -1);
    // Without items of its own the object counts 0 .. its maximum; a
    // maximum past any sensible enumeration is kept to 256 items.
    return count_items(static_cast<long>(param_clip(hi, -1, 255)) + 1, count, atoms);
}

// Offers a range the parameter is about to take to its object and reports what the parameter
// should use. On return out_atoms is the caller's own array, null, or a new block of the object's
// items, so the caller must compare it with atoms before freeing. Low and high are changed in
// place when the object insists on its own range.
extern "C" t_kiv_err object_parameter_minmax_set_fromrange(t_object *x, long type, double *low, double *high,
                                                           long count, t_atom *atoms, long *out_count,
                                                           t_atom **out_atoms) noexcept
{
    if (!out_count || !out_atoms)
        return -1;
    *out_count = count;
    *out_atoms = atoms;
    if (!x || !object_attr_get(x, param_syms().minmax))
        return 0;
    // Reached when the object, while being offered a range, causes another range change. The empty
    // answer ends the round trip.
    if (setting(x)) {
        *out_count = 0;
        *out_atoms = nullptr;
        return 0;
    }
    // A read-only range is not offered at all; the code goes straight to reading the object's
    // range.
    if (!readonly(x)) {
        set_setting(x, true);
        t_atom pair[2];
        bool offer = true;
        if (type == PARAM_TYPE_ENUM) {
            auto setter =
                reinterpret_cast<enum_set_fn>(attr_pointer(x, param_syms().minmax, param_syms().enumsetter));
            // The object took the items themselves, so the outputs already name the right list.
            if (setter && setter(x, count, atoms) == 0) {
                set_setting(x, false);
                return 0;
            }
            // Without an item setter the object is offered the index range instead: five items
            // become 0 to 4.
            atom_setlong(pair, 0);
            atom_setlong(pair + 1, count - 1);
        } else if (low && high) {
            atom_setfloat(pair, *low);
            atom_setfloat(pair + 1, *high);
        } else {
            offer = false;
        }
        // Success means the object took the range as offered and the parameter's values stand. A
        // refusal falls through to the reading below.
        if (offer && object_attr_setvalueof(x, param_syms().minmax, 2, pair) == 0) {
            set_setting(x, false);
            return 0;
        }
    }
    // The object keeps its own range: the parameter follows it.
    long dc = 0;
    t_atom *dv = nullptr;
    // If the object's range cannot be read, the outputs and both limits keep what the parameter
    // offered.
    if (object_parameter_range_from_minmax(x, type, &dc, &dv) == 0 && dv) {
        if (type == PARAM_TYPE_ENUM) {
            *out_count = dc;
            *out_atoms = dv;
            set_setting(x, false);
            return 0;
        }
        if (dc >= 2 && low && high) {
            *low = atom_getfloat(dv);
            *high = atom_getfloat(dv + 1);
        }
    }
    // Reached for number types, whose two values were copied out above, and after a failed
    // reading. The items of an enumeration left earlier and are not freed here.
    sysmem_freeptr(dv);
    set_setting(x, false);
    return 0;
}

// ---- Replaced setters --------------------------------------------------------------------------

extern "C" t_kiv_err object_parameter_override_minimum_set(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    // Sits in the set slot of the attribute the class named as its minimum; the pair kept under
    // override_minimum leads back to the original setter.
    return override_limit_set(x, attr, ac, av, param_syms().override_minimum, kKeyMin);
}

extern "C" t_kiv_err object_parameter_override_maximum_set(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    return override_limit_set(x, attr, ac, av, param_syms().override_maximum, kKeyMax);
}

extern "C" t_kiv_err object_parameter_override_size_set(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    t_symbol *name = nullptr;
    attr_set_fn own = nullptr;
    if (!attr_pair(x, param_syms().override_size, &name, &own))
        return -1;
    // A set without atoms counts as a size of 1. The attribute's own setter thus receives exactly
    // one float atom, whatever came in.
    double n = ac > 0 && av ? atom_getfloat(av) : 1;
    t_atom a;
    atom_setfloat(&a, n);
    if (own)
        own(x, attr, 1, &a);
    // While the parameter is writing the size, telling it about the new range would send its own
    // change back to it.
    if (!setting(x))
        follow_size(x, ac, av, n);
    return 0;
}

// ---- Enumeration getters -----------------------------------------------------------------------

namespace {

// Makes the block the enumeration getters hand out, which the caller frees. The position of an
// item is its value, so the item for 0 must come first.
long two_items(long *count, t_atom **atoms, t_atom first, t_atom second)
{
    if (!count || !atoms)
        return -1;
    *count = 0;
    *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    if (!*atoms)
        return -4;
    (*atoms)[0] = first;
    (*atoms)[1] = second;
    *count = 2;
    return 0;
}

}  // namespace

// The class keeps this as the item getter of kind 2 when the declaration brings none.
extern "C" t_kiv_err object_parameter_enum_toggle_offon(t_object *, long *count, t_atom **atoms) noexcept
{
    t_atom off, on;
    atom_setsym(&off, gensym("off"));
    atom_setsym(&on, gensym("on"));
    return two_items(count, atoms, off, on);
}

// The counterpart for kind 1; its items are integers, not symbols.
extern "C" t_kiv_err object_parameter_enum_toggle_zeroone(t_object *, long *count, t_atom **atoms) noexcept
{
    t_atom zero, one;
    atom_setlong(&zero, 0);
    atom_setlong(&one, 1);
    return two_items(count, atoms, zero, one);
}

// ---- Information by key ------------------------------------------------------------------------

extern "C" t_kiv_err object_parameter_setinfo(t_object *x, t_atom_long key, long ac, t_atom *av) noexcept
{
    // The device state is reported through object_parameter_notify and cannot be set here. An
    // empty value is refused too.
    if (key == kKeyDeviceState || !x || ac < 1 || !av)
        return -1;
    // The attribute is looked up before it is read, so an object without it is refused just like
    // one that is switched off.
    if (!object_attr_get(x, param_syms().parameter_enable) || !object_attr_getlong(x, param_syms().parameter_enable))
        return -1;
    t_param_object *p = parameter_of(x);
    if (!p)
        return -1;
    t_symbol *name = parameter_info_name(key);
    if (!name)
        name = gensym("");
    if (!object_attr_get(p, name))
        return -1;
    // Read-only information is left alone but reported as 0, so a caller cannot tell from the
    // result that nothing was written.
    if (object_attr_attr_getlong(p, name, sym_readonly()))
        return 0;
    if (name == gensym(""))
        return -1;
    return object_attr_setvalueof(p, name, ac, av);
}


// Changes what new parameters of the class start with, not the parameters of existing objects. It
// fails with -1 for an unknown key or a class without a prototype dictionary.
extern "C" t_kiv_err class_parameter_setinfo(t_kivclass *c, t_atom_long key, long ac, t_atom *av) noexcept
{
    t_symbol *name = parameter_info_name(key);
    t_dictionary *d = c && name ? class_defaults(c, true) : nullptr;
    if (!d || ac < 1 || !av)
        return -1;
    // The old entry goes first, so a default may change between one atom and several. A single
    // atom is stored as a plain value, not as an array of one.
    dictionary_deleteentry(d, name);
    return ac == 1 ? dictionary_appendatom(d, name, av) : dictionary_appendatoms(d, name, ac, av);
}

// Reading does not create the defaults dictionary. The atoms are copies for the caller to free,
// and -1 covers an unknown key as well as a default that was not set.
extern "C" t_kiv_err class_parameter_getinfo(t_kivclass *c, t_atom_long key, long *ac, t_atom **av) noexcept
{
    t_symbol *name = parameter_info_name(key);
    t_dictionary *d = c && name ? class_defaults(c, false) : nullptr;
    if (!d || !ac || !av)
        return -1;
    return dictionary_copyatoms(d, name, ac, av) == 0 ? 0 : -1;
}
