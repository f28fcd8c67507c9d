// The companion's attributes and the shaping of values: setting the type,
// range, enumeration or modulation mode re-derives the fields that follow
// from them, limits what the inspector offers, and re-applies the current
// value; clip-and-step, the exponent curve and the current-value setter
// that writes a value into the owner.
#include <cmath>
#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/atomtext.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

using Build = classbuild<t_param_object>;

// range_set runs both bounds through this before reading them as numbers, so a symbol or an object
// there makes it ignore the whole range instead of taking some converted value.
bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// The items as symbols of their text (at most 1,024 characters).
t_atom *items_as_symbols(long ac, t_atom *av)
{
    // The caller owns the returned block: replace_items puts it in the parameter and frees it when
    // the next list arrives. A null return makes replace_items leave the present list in place.
    auto *items = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * ac));
    if (!items)
        return nullptr;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) == A_SYM) {
            atom_setsym(items + i, atom_getsym(av + i));
            continue;
        }
        // Passing a buffer with its size makes atom_gettext write here instead of allocating. The
        // extra byte holds the terminator, and clearing the first byte means a conversion that
        // writes nothing still yields a valid, empty symbol.
        char buf[1025];
        long size = sizeof(buf);
        char *text = buf;
        buf[0] = 0;
        atom_gettext(1, av + i, &size, &text, ATOMTEXT_NOQUOTE);
        atom_setsym(items + i, gensym(buf));
    }
    return items;
}

// ---- Type-dependent states --------------------------------------------------------------

struct disable_rule {
    // Pointers to members rather than symbols, so the rule table can be constant data while the
    // symbols themselves are looked up through param_syms() at run time. name is used on the value
    // attribute, dummy on the owner.
    t_symbol *param_symbols::*name;
    t_symbol *param_symbols::*dummy;
    bool (*disabled)(const t_param_object *);
};

// Depends on the order of the type constants: Float, Int, Enum, Blob, File. The comparisons with >
// and >= here and in the setters break if a type is inserted or moved.
bool blob_or_file(const t_param_object *x) { return x->type >= PARAM_TYPE_BLOB; }
bool units_disabled(const t_param_object *x)
{
    // An Enum can still edit its units text, but only while its unit style is the custom one;
    // unitstyle_set therefore re-evaluates this rule after each change.
    return blob_or_file(x) || (x->type == PARAM_TYPE_ENUM && x->unitstyle != PARAM_UNIT_CUSTOM);
}
bool not_number(const t_param_object *x) { return x->type > PARAM_TYPE_INT; }
// A modulation range is offered only to Float and Int in absolute mode, so the answer changes with
// modmode as well as with type; modmode_set re-runs this rule for that reason.
bool modrange_disabled(const t_param_object *x) { return x->type >= PARAM_TYPE_ENUM || x->modmode != PARAM_MOD_ABSOLUTE; }
bool not_enum(const t_param_object *x) { return x->type != PARAM_TYPE_ENUM; }

// Each row ties one attribute to the test that greys it out. update_type_states runs the whole
// table after a type change, while update_disabled runs the row of one attribute when some other
// field its test reads has changed.
const disable_rule kDisableRules[] = {
    {&param_symbols::parameter_range, &param_symbols::_parameter_range, blob_or_file},
    {&param_symbols::parameter_exponent, &param_symbols::_parameter_exponent, blob_or_file},
    {&param_symbols::parameter_steps, &param_symbols::_parameter_steps, blob_or_file},
    {&param_symbols::parameter_speedlim, &param_symbols::_parameter_speedlim, blob_or_file},
    {&param_symbols::parameter_defer, &param_symbols::_parameter_defer, blob_or_file},
    {&param_symbols::parameter_unitstyle, &param_symbols::_parameter_unitstyle, blob_or_file},
    {&param_symbols::parameter_info, &param_symbols::_parameter_info, blob_or_file},
    {&param_symbols::parameter_units, &param_symbols::_parameter_units, units_disabled},
    {&param_symbols::parameter_modmode, &param_symbols::_parameter_modmode, not_number},
    {&param_symbols::parameter_modrange, &param_symbols::_parameter_modrange, modrange_disabled},
    {&param_symbols::parameter_enum_icons, &param_symbols::_parameter_enum_icons, not_enum},
};

void apply_disable_rule(t_param_object *x, const disable_rule &r)
{
    const param_symbols &s = param_syms();
    long wanted = r.disabled(x) ? 1 : 0;
    // The owner's underscore attribute doubles as the record of the state last applied, so an
    // unchanged state costs one read and touches neither attribute.
    if (object_attr_getdisabled(x->owner, s.*r.dummy) == wanted)
        return;
    // A value attribute may be absent; the owner's attribute is still updated in that case.
    if (t_object *valueof = param_object_get_valueof(x))
        object_attr_setdisabled(valueof, s.*r.name, wanted);
    object_attr_setdisabled(x->owner, s.*r.dummy, wanted);
}

void update_disabled(t_param_object *x, t_symbol *param_symbols::*name)
{
    // Rows are matched by member pointer, so callers name the attribute as
    // &param_symbols::parameter_units and need no symbol lookup.
    for (const disable_rule &r : kDisableRules)
        if (r.name == name)
            apply_disable_rule(x, r);
}

// Which items of an enumerated attribute a type offers: one flag per item.
struct choosable_items {
    // Eleven is the length of the longest flag string, the one for unit styles. count says how
    // many of the atoms are meaningful; the rest stay zeroed.
    long count;
    t_atom atoms[11];
};

choosable_items make_items(const char *flags)
{
    // One character gives one item in order, so "10001" becomes five atoms 1, 0, 0, 0, 1: the
    // first and last items offered and the three between them not. Characters other than 0 and 1
    // are skipped, and reading stops at eleven items.
    choosable_items items{};
    for (; *flags && items.count < 11; ++flags)
        if (*flags == '0' || *flags == '1')
            atom_setlong(items.atoms + items.count++, *flags - '0');
    return items;
}

// The enabled items of an enumerated attribute on the value attribute and
// the owner's underscore attribute; listeners of the owner hear of it.
void set_choosable(t_param_object *x, t_symbol *name, t_symbol *dummy, const choosable_items &items)
{
    // The items come from the shared constant tables, while the attribute calls take writable
    // atoms; a local copy keeps those tables out of their reach.
    t_atom av[11];
    std::memcpy(av, items.atoms, sizeof av);
    if (t_object *valueof = param_object_get_valueof(x))
        object_attr_setenumenabled(valueof, name, items.count, av);
    object_attr_setenumenabled(x->owner, dummy, items.count, av);
    if (t_object *attr = object_attr_get(x->owner, dummy))
        object_notify(x->owner, param_syms().attr_modified, attr);
}

// The offered items by type (Float, Int, Enum, Blob, File), made once.
struct choosable_tables {
    choosable_items modmodes[5], visibility[5], unitstyles[5];
};

const choosable_tables &choosable()
{
    // A function-local static is built on first use, and C++ guarantees that this happens once
    // even if several threads arrive together.
    static const choosable_tables tables = [] {
        // Rows are indexed by type and characters by item. These strings must agree with the
        // setters: modmode_set gives Int two modes and Enum one, invisible_set refuses 0 to Blob
        // and File, and unitstyle_set holds an Enum at the custom style or above.
        static const char *const modmodes[] = {"11111", "10001", "10000", "00000", "00000"};
        static const char *const visibility[] = {"111", "111", "111", "011", "011"};
        static const char *const unitstyles[] = {"11111111111", "11111111111", "00000000011", "00000000001",
                                                 "00000000001"};
        choosable_tables t{};
        for (int i = 0; i < 5; ++i) {
            t.modmodes[i] = make_items(modmodes[i]);
            t.visibility[i] = make_items(visibility[i]);
            t.unitstyles[i] = make_items(unitstyles[i]);
        }
        return t;
    }();
    return tables;
}

// Needs an owner and a type from 0 to 4, since the type indexes tables of five rows; type_set
// clamps the type and checks the owner before calling.
void update_type_states(t_param_object *x)
{
    const param_symbols &s = param_syms();
    for (const disable_rule &r : kDisableRules)
        apply_disable_rule(x, r);
    // Set directly because this attribute exists on the owner under its plain name, without the
    // pair of names that a rule in the table needs.
    object_attr_setdisabled(x->owner, s.parameter_mappable, blob_or_file(x) ? 1 : 0);
    const choosable_tables &t = choosable();
    set_choosable(x, s.parameter_modmode, s._parameter_modmode, t.modmodes[x->type]);
    set_choosable(x, s.parameter_invisible, s._parameter_invisible, t.visibility[x->type]);
    set_choosable(x, s.parameter_unitstyle, s._parameter_unitstyle, t.unitstyles[x->type]);
}

// ---- Setters and getters ----------------------------------------------------------------

t_kiv_err order_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // Only an integer atom is taken; a float or symbol leaves the order as it was, and the set
    // still reports success.
    if (ac > 0 && av && atom_gettype(av) == A_LONG)
        x->order = atom_getlong(av);
    return 0;
}

t_kiv_err longname_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    const param_symbols &s = param_syms();
    // gensym returns the same pointer for the same text, so testing for an empty name is a pointer
    // comparison.
    static t_symbol *const empty = gensym("");
    t_symbol *name = param_atoms_to_symbol(ac, av);
    // No name keeps the one the parameter has, but it still joins its hub:
    // a parameter still unnamed then takes its box's scripting name there.
    if (name != empty) {
        // The previous name has to be saved before param_object_set_longname replaces it;
        // old_longname_kept marks that the saved one is valid.
        x->old_longname = x->longname;
        x->old_longname_kept = 1;
        param_object_set_longname(x, name);
        t_object *box = nullptr;
        // With linknames on, the box's scripting name follows the long name. naming is raised only
        // around the jbox call, so code that runs from inside it can tell that the rename started
        // here.
        if (x->linknames && x->owner && object_obex_lookup(x->owner, s.B, &box) == 0 && box) {
            x->naming = 1;
            jbox_set_varname(box, name);
            x->naming = 0;
        }
    }
    // Skipped while a patcher is loading. Otherwise loaded goes to 0 before the load function
    // runs, and as long as it is 0 param_reapply and vellval_set do nothing.
    if (!jpatcher_loading_eventcontext()) {
        x->loaded = 0;
        param_object_loadfn(x);
    }
    return 0;
}

t_kiv_err shortname_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    t_symbol *name = param_atoms_to_symbol(ac, av);
    // An empty name is ignored, so a short name can be replaced but not cleared through this
    // setter.
    if (name != gensym(""))
        x->shortname = name;
    return 0;
}

t_kiv_err scriptname_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    t_object *valueof = param_object_get_valueof(x);
    // The scripting name is kept on the value attribute, not in the companion. Without that
    // attribute the answer is an empty symbol, or -1 when no room for the answer can be had.
    if (!valueof)
        return attrdecl_answer(ac, av, 1) == 0 ? (atom_setsym(*av, gensym("")), 0) : -1;
    return object_attr_getvalueof(valueof, param_syms().parameter_scriptname, ac, av);
}

t_kiv_err scriptname_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // With no value attribute there is nowhere to keep the name, so the set is dropped and still
    // returns 0.
    if (t_object *valueof = param_object_get_valueof(x))
        return object_attr_setvalueof(valueof, param_syms().parameter_scriptname, ac, av);
    return 0;
}

void set_enum_items(t_param_object *x, long ac, t_atom *av)
{
    t_atom items[2];
    // A null list stands for the two default items 0 and 1, the smallest enumeration type_set
    // accepts.
    if (!av) {
        atom_setlong(items, 0);
        atom_setlong(items + 1, 1);
        av = items;
        ac = 2;
    }
    // Goes through the attribute rather than the fields so that enum_set runs, which copies the
    // items and then re-applies the type.
    object_attr_setvalueof(x, param_syms().parameter_enum, ac, av);
}

t_kiv_err type_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    t_atom_long t = atom_getlong(av);
    // Out-of-range types are pulled to the nearest end: -3 becomes 0 and 7 becomes 4. Later code
    // indexes the tables of five with this value.
    int32_t type = static_cast<int32_t>(t < 0 ? 0 : t > 4 ? 4 : t);
    int32_t old = x->type;
    // An Enum needs two items. The type is stored first because enum_set writes x->type back
    // through parameter_type, which re-enters this function with two items and does the remaining
    // work there. With no items, the list becomes 0 and 1, enum_count 2, and the nested call sets
    // lmin 0 and lmax 1. A list of a single item is replaced in the same way.
    if (type == PARAM_TYPE_ENUM && x->enum_count < 2) {
        x->type = type;
        set_enum_items(x, 0, nullptr);
        return 0;
    }
    x->type = type;
    // An Enum's current range is its item indices, so four items give 0 to 3, whatever mmin and
    // mmax hold. Those two are left alone, which lets a later change back to Float or Int restore
    // the declared range.
    if (type == PARAM_TYPE_ENUM) {
        x->lmin = 0;
        x->lmax = static_cast<double>(x->enum_count - 1);
        if (x->unitstyle <= PARAM_UNIT_MIDINOTE)
            x->unitstyle = PARAM_UNIT_NATIVE;
    } else if (type <= PARAM_TYPE_INT) {
        x->lmin = x->mmin;
        x->lmax = x->mmax;
    }
    // The limits have just changed, so the current value is passed through the setter again to be
    // clipped, stepped and sent to the owner. Blob and File have no numeric value to re-apply.
    if (type <= PARAM_TYPE_ENUM)
        param_reapply(x);
    // Writing the visibility back to itself looks idle but runs invisible_set under the new type,
    // which turns 0 into 1 for Blob and File.
    param_setlong(x, param_syms().parameter_invisible, x->invisible);
    if (x->owner) {
        update_type_states(x);
    }
    // Int knows only no modulation and absolute, so any other active mode carried over from Float
    // becomes absolute.
    if (type == PARAM_TYPE_INT && old != PARAM_TYPE_INT && x->modmode != PARAM_MOD_NONE)
        x->modmode = PARAM_MOD_ABSOLUTE;
    // Reading the range and setting it back sends it through range_set under the new type. A Float
    // range of 0 to 1000 turned into Int comes back as 0 to 255, unless the owner supplies its own
    // range. For an Enum this re-enters type_set through enum_set, and the recursion ends there
    // because old then equals type.
    if (type != old) {
        long rc = 0;
        t_atom *rv = nullptr;
        if (object_attr_getvalueof(x, param_syms().parameter_range, &rc, &rv) == 0 && rc > 0)
            object_attr_setvalueof(x, param_syms().parameter_range, rc, rv);
        // rv was null when passed in, so the getter allocated the block and this function has to
        // free it.
        sysmem_freeptr(rv);
    }
    return 0;
}

// Keeps the automation and pending values inside a changed range end and
// re-applies the current value when stepping moves it.
void range_end_changed(t_param_object *x)
{
    // Comparing first avoids a set on the owner when the value still fits. With a range of 0 to 10
    // in 3 steps, 5 is on the grid; raise the maximum to 20 and the step becomes 10, so 5 rounds
    // up to 10 and is re-applied.
    if (param_object_clip_and_step(x, x->vellval) != x->vellval)
        param_reapply(x);
}

t_kiv_err mmin_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    // An Enum answers with its first index rather than the stored minimum, and as an integer; the
    // other types answer with a float.
    if (x->type == PARAM_TYPE_ENUM)
        atom_setlong(*av, 0);
    else
        atom_setfloat(*av, x->mmin);
    return 0;
}

t_kiv_err mmax_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    // For an Enum the maximum is the index of the last item, so four items answer 3 even if
    // another maximum was set.
    if (x->type == PARAM_TYPE_ENUM)
        atom_setlong(*av, x->enum_count - 1);
    else
        atom_setfloat(*av, x->mmax);
    return 0;
}

t_kiv_err mmin_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    // A symbol counts as the present minimum, so it changes nothing by itself but still runs the
    // steps below.
    double v = atom_gettype(av) == A_SYM ? x->mmin : atom_getfloat(av);
    if (x->type == PARAM_TYPE_ENUM)
        v = 0;
    else if (x->type == PARAM_TYPE_INT && v < x->mmax - 255)
        v = x->mmax - 255;
    x->mmin = v;
    // Raising the minimum can only leave these values too low, so only that side is corrected;
    // mmax_set takes care of the other.
    if (x->automation_value < v)
        x->automation_value = v;
    if (x->pending_object_value < v)
        x->pending_object_value = v;
    // The current range must be updated before range_end_changed, which may send the value out
    // again.
    x->lmin = v;
    range_end_changed(x);
    return 0;
}

t_kiv_err mmax_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    double v = atom_gettype(av) == A_SYM ? x->mmax : atom_getfloat(av);
    // The mirror of the limit in mmin_set: with a minimum of 0, asking an Int for 1000 gives 255.
    if (x->type == PARAM_TYPE_INT && v > x->mmin + 255)
        v = x->mmin + 255;
    x->mmax = v;
    if (x->automation_value > v)
        x->automation_value = v;
    if (x->pending_object_value > v)
        x->pending_object_value = v;
    x->lmax = v;
    range_end_changed(x);
    // An Enum without items gets numbered ones from its maximum: 3 makes the four items 0, 1, 2
    // and 3, and 256 is the most it makes. A maximum below 1 gives a single item, which type_set
    // then replaces with its two defaults.
    if (x->type == PARAM_TYPE_ENUM && x->enum_count == 0) {
        long n = v < 0 ? 1 : static_cast<long>(v) + 1;
        if (n > 256)
            n = 256;
        t_atom items[256];
        for (long i = 0; i < n; ++i)
            atom_setlong(items + i, i);
        object_attr_setvalueof(x, param_syms().parameter_enum, n, items);
    }
    // An Enum's values are its items' indices whatever the maximum says: a
    // current range past the last item would let modulation step beyond it.
    if (x->type == PARAM_TYPE_ENUM && x->enum_count > 0)
        x->lmax = static_cast<double>(x->enum_count - 1);
    return 0;
}

t_kiv_err kivval_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    // The owner's own value attribute is the authority when it exists; the kivval field only
    // answers for an owner without one, and kivval_set never writes that field.
    if (x->owner && object_attr_get(x->owner, param_syms().valueof))
        return object_attr_getvalueof(x->owner, param_syms().valueof, ac, av);
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    **av = x->kivval;
    return 0;
}

t_kiv_err kivval_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (x->owner && object_attr_get(x->owner, param_syms().valueof))
        return object_attr_setvalueof(x->owner, param_syms().valueof, ac, av);
    return 0;
}

t_kiv_err copy_out(long n, const t_atom *items, long *ac, t_atom **av)
{
    // An empty list is a success with a count of 0 and leaves *av untouched, so a caller has to
    // look at the count before reading the atoms.
    if (n == 0) {
        if (ac)
            *ac = 0;
        return 0;
    }
    if (attrdecl_answer(ac, av, n) != 0)
        return -1;
    // A caller's own array may hold fewer than n atoms, so the smaller count is copied and
    // reported. The copy is shallow: an object atom still points at the object held by the source
    // list.
    std::memcpy(*av, items, sizeof(t_atom) * static_cast<size_t>(n < *ac ? n : *ac));
    *ac = n < *ac ? n : *ac;
    return 0;
}

t_kiv_err enum_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    return copy_out(static_cast<long>(x->enum_count), x->enum_items, ac, av);
}

// Replaces a list of items with the atoms as symbols; false when there
// are none or no memory.
bool replace_items(t_atom **items, t_atom_long *count, long ac, t_atom *av)
{
    // The new list is complete before the old one is freed, so a failed allocation leaves the old
    // items usable and av may even point into the old list.
    t_atom *made = ac > 0 && av ? items_as_symbols(ac, av) : nullptr;
    if (!made)
        return false;
    sysmem_freeptr(*items);
    *items = made;
    *count = ac;
    return true;
}

t_kiv_err enum_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (!replace_items(&x->enum_items, &x->enum_count, ac, av))
        return 0;
    // The type is set to itself so that type_set re-derives what depends on the number of items:
    // five items on an Enum move lmax to 4. This runs inside a setting state, which has to be
    // closed again before returning.
    param_begin_setting_state(reinterpret_cast<t_object *>(x), 0, 0);
    param_setlong(x, param_syms().parameter_type, x->type);
    param_end_setting_state();
    return 0;
}

t_kiv_err enum_icons_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    return copy_out(static_cast<long>(x->enum_icon_count), x->enum_icons, ac, av);
}

t_kiv_err enum_icons_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // Nothing else is derived from the icons, so no type pass follows. An empty list keeps the
    // icons already there.
    replace_items(&x->enum_icons, &x->enum_icon_count, ac, av);
    return 0;
}

// The owner's own minimum and maximum (declared with "##parameter_minmax##"),
// when it gives two atoms.
bool owner_minmax(t_param_object *x, double *lo, double *hi)
{
    // lo and hi are written only on success, which lets range_get preload them with the
    // parameter's own limits and ignore the result.
    if (!x->owner || !object_attr_get(x->owner, param_syms().minmax))
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = object_attr_getvalueof(x->owner, param_syms().minmax, &ac, &av) == 0 && ac == 2 && av;
    if (ok) {
        *lo = atom_getfloat(av);
        *hi = atom_getfloat(av + 1);
    }
    sysmem_freeptr(av);
    return ok;
}

t_kiv_err range_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    // The range of an Enum is its list of items as symbols, not a pair of numbers; range_set
    // accepts the same form, so what is read here can be written back.
    if (x->type == PARAM_TYPE_ENUM)
        return copy_out(static_cast<long>(x->enum_count), x->enum_items, ac, av) == 0 ? 0 : -4;
    if (x->type >= PARAM_TYPE_BLOB) {
        if (ac)
            *ac = 0;
        return -1;
    }
    double lo = x->mmin, hi = x->mmax;
    // Limits declared by the owner win over the stored mmin and mmax.
    owner_minmax(x, &lo, &hi);
    if (attrdecl_answer(ac, av, 2) != 0)
        return -4;
    if (x->type == PARAM_TYPE_INT) {
        // The conversion drops the fraction toward zero, so 2.9 is reported as 2 and -2.9 as -2.
        atom_setlong(*av, static_cast<t_atom_long>(lo));
        atom_setlong(*av + 1, static_cast<t_atom_long>(hi));
    } else {
        atom_setfloat(*av, lo);
        atom_setfloat(*av + 1, hi);
    }
    *ac = 2;
    return 0;
}

t_kiv_err range_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    const param_symbols &s = param_syms();
    double lo = 0, hi = 0;
    if (x->type == PARAM_TYPE_ENUM) {
        // Fewer than two items would not make an enumeration, so such a list is ignored and the
        // old one stays.
        if (ac < 2 || !av)
            return 0;
    } else {
        if (x->type >= PARAM_TYPE_BLOB || ac < 2 || !av || !is_number(av) || !is_number(av + 1))
            return 0;
        // The ends may come in either order: 10 0 is stored as 0 to 10. The Int limit of 255 is
        // applied after sorting and gives way at the upper end, so 0 to 1000 becomes 0 to 255.
        double a = atom_getfloat(av), b = atom_getfloat(av + 1);
        lo = a < b ? a : b;
        hi = a < b ? b : a;
        if (x->type == PARAM_TYPE_INT && hi > lo + 255)
            hi = lo + 255;
    }
    // A mappable owner takes the range as its own, or keeps its own and
    // the parameter follows it.
    long oc = ac;
    t_atom *ov = av;
    // May rewrite lo and hi as well as the list in oc and ov, so the code below must use these and
    // not ac and av.
    if (x->owner)
        object_parameter_minmax_set_fromrange(x->owner, x->type, &lo, &hi, ac, av, &oc, &ov);
    if (x->type == PARAM_TYPE_ENUM) {
        if (oc > 0 && ov)
            object_attr_setvalueof(x, s.parameter_enum, oc, ov);
    } else if (x->type == PARAM_TYPE_INT) {
        // Both ends are stored before either setter runs, because each setter limits its end
        // against the other. Moving 0 to 255 down to -500 to -245 shows why: against the old
        // maximum of 255 the new minimum would be cut to 0, against -245 it stands.
        x->mmin = lo;
        x->mmax = hi;
        param_setlong(x, s.parameter_mmin, static_cast<t_atom_long>(lo));
        param_setlong(x, s.parameter_mmax, static_cast<t_atom_long>(hi));
    } else {
        // Float has no span limit, so the two setters can run one after the other without storing
        // the ends first.
        param_setfloat(x, s.parameter_mmin, lo);
        param_setfloat(x, s.parameter_mmax, hi);
    }
    // When the owner's list took the place of the caller's, ov is a separate block that belongs to
    // this function.
    if (ov != av)
        sysmem_freeptr(ov);
    return 0;
}

t_kiv_err vellval_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setfloat(*av, x->vellval);
    return 0;
}

t_kiv_err vellval_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // Ignored until the parameter has loaded. This path ends at the owner and does not update the
    // hub, unlike param_object_parameter_setvellval.
    if (ac > 0 && av && x->owner && x->loaded)
        param_object_parameter_vellval_setter(x, atom_getfloat(av));
    return 0;
}

t_kiv_err modmode_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    // The stored mode is reported only as far as the type supports it: any mode for Float,
    // absolute or 0 for Int, 0 for the rest. The field itself is not changed by reading.
    long mode = x->type == PARAM_TYPE_FLOAT ? x->modmode
                : x->type == PARAM_TYPE_INT ? (x->modmode == PARAM_MOD_ABSOLUTE ? PARAM_MOD_ABSOLUTE : 0)
                                            : 0;
    atom_setlong(*av, mode);
    return 0;
}

t_kiv_err modmode_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    t_atom_long m = atom_getlong(av);
    // Clamped to 0 to 4 first, then narrowed by type: an Int keeps absolute and turns the other
    // modes into 0, and an Enum, Blob or File ends up at 0.
    m = m < 0 ? 0 : m > 4 ? 4 : m;
    if (x->type == PARAM_TYPE_INT)
        m = m >= PARAM_MOD_ABSOLUTE ? PARAM_MOD_ABSOLUTE : 0;
    else if (x->type != PARAM_TYPE_FLOAT)
        m = 0;
    x->modmode = static_cast<int32_t>(m);
    // Whether the modulation range can be edited depends on the mode just stored, so the rule must
    // run after the assignment.
    if (x->owner)
        update_disabled(x, &param_symbols::parameter_modrange);
    // Modulation starts afresh in the new mode, at 1.0 for unipolar and 0.0 for the others;
    // clearing the increment stops a ramp begun under the old mode from moving it.
    x->modulation_value = m == PARAM_MOD_UNIPOLAR ? 1.0 : 0.0;
    x->modulation_ramp.increment = 0;
    return 0;
}

t_kiv_err modmin_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->modmin = atom_getfloat(av);
    return 0;
}

t_kiv_err modmax_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->modmax = atom_getfloat(av);
    return 0;
}

t_kiv_err modrange_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 2) != 0)
        return -1;
    atom_setfloat(*av, x->modmin);
    atom_setfloat(*av + 1, x->modmax);
    *ac = 2;
    return 0;
}

t_kiv_err modrange_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 2 || !av || atom_gettype(av) == A_SYM || atom_gettype(av + 1) == A_SYM)
        return 0;
    // Sorts the pair, so 10 2 is stored as 2 and 10. The single-end setters above store what they
    // are given.
    double a = atom_getfloat(av), b = atom_getfloat(av + 1);
    x->modmin = a < b ? a : b;
    x->modmax = a < b ? b : a;
    return 0;
}

t_kiv_err initial_enable_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    x->initial_enable = atom_getlong(av) != 0 ? 1 : 0;
    // Once loaded, each set to a non-zero value takes the present value as the initial one, even
    // if the flag was already on. During loading only the flag is stored.
    if (x->loaded && x->initial_enable && x->owner)
        object_parameter_current_to_initial(x->owner);
    return 0;
}

t_kiv_err initial_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    // Without an initial value n stays 0 and copy_out answers with an empty list.
    long n = 0;
    t_atom *items = nullptr;
    if (x->initial)
        atomarray_getatoms(x->initial, &n, &items);
    return copy_out(n, items, ac, av);
}

t_kiv_err initial_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // Setting no atoms is the way to remove the initial value; the pointer is cleared so that
    // later gets and sets do not touch the freed array.
    if (ac < 1 || !av) {
        if (x->initial)
            object_free(x->initial);
        x->initial = nullptr;
        return 0;
    }
    t_atomarray *made = nullptr;
    if (atom_gettype(av) == A_OBJ && object_classname(atom_getobj(av)) == gensym("atomarray")) {
        // The array passed in stays with the caller; the parameter keeps a duplicate that it can
        // free on its own.
        made = atomarray_duplicate(static_cast<t_atomarray *>(atom_getobj(av)));
        if (made)
            atomarray_flags(made, 1);
    } else {
        // Numeric types keep one atom, so 60 61 62 sent to an Int stores 60, while Blob and File
        // keep the whole list.
        long n = x->type <= PARAM_TYPE_ENUM ? 1 : ac;
        auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * n));
        if (!copy)
            return 0;
        for (long i = 0; i < n; ++i)
            parameter_atom_fix_objects(av + i, copy + i, 0);
        made = atomarray_new(n, copy);
        // The finished array takes charge of the cloned dictionaries. If it could not be made they
        // have no owner and must be freed one by one here.
        if (made)
            atomarray_flags(made, 1);
        else
            for (long i = 0; i < n; ++i)
                if (atom_gettype(copy + i) == A_OBJ)
                    object_free(atom_getobj(copy + i));
        // The array holds its own copy of the atoms, so only the temporary block goes, not the
        // objects in it.
        sysmem_freeptr(copy);
        // Until loading is done the initial value also serves as the stored value. Later sets of
        // the initial value leave the stored one alone.
        if (made && !x->loaded)
            param_object_parameter_setblobval(x, ac, av);
    }
    // A failure leaves the previous initial value in place, since the old array is freed only
    // after the new one exists.
    if (!made)
        return 0;
    if (x->initial)
        object_free(x->initial);
    x->initial = made;
    return 0;
}

t_kiv_err initial_editable_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    // The flag is held by the value attribute; without one the initial value counts as editable
    // and the answer is 1.
    if (t_object *valueof = param_object_get_valueof(x))
        return object_attr_getvalueof(valueof, param_syms().parameter_initial_editable, ac, av);
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setlong(*av, 1);
    return 0;
}

t_kiv_err initial_editable_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (t_object *valueof = param_object_get_valueof(x))
        return object_attr_setvalueof(valueof, param_syms().parameter_initial_editable, ac, av);
    return 0;
}

t_kiv_err unitstyle_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // An owner is required because the rule applied at the end reads and sets the owner's
    // attributes.
    if (!x->owner || ac < 1 || !av)
        return 0;
    t_atom_long u = atom_getlong(av);
    if (u > PARAM_UNIT_NATIVE)
        u = PARAM_UNIT_NATIVE;
    // An Enum has no use for the numeric styles, so a lower style, negative ones included, becomes
    // custom; for other types a negative style becomes 0.
    if (x->type == PARAM_TYPE_ENUM && u < PARAM_UNIT_CUSTOM)
        u = PARAM_UNIT_CUSTOM;
    else if (u < 0)
        u = 0;
    x->unitstyle = static_cast<int32_t>(u);
    update_disabled(x, &param_symbols::parameter_units);
    return 0;
}

t_kiv_err steps_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    t_atom_long n = atom_getlong(av);
    // 0 and 1 both mean no stepping, since param_object_clip_and_step starts at 2.
    x->steps = n < 0 ? 0 : n;
    // A new step count moves the grid, so the current value is applied again to land on it.
    if (param_object_get_valueof(x))
        param_reapply(x);
    return 0;
}

t_kiv_err units_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    x->units = param_atoms_to_symbol(ac, av);
    return 0;
}

// The annotation name and info text also set the owner's attribute.
t_kiv_err annotation_name_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    x->annotation_name = param_atoms_to_symbol(ac, av);
    // With no atoms the companion's own name is cleared while the owner's attribute keeps its
    // text.
    if (ac > 0 && av && x->owner && object_attr_get(x->owner, param_syms().annotation_name))
        object_attr_setsym(x->owner, param_syms().annotation_name, x->annotation_name);
    return 0;
}

t_kiv_err info_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    x->info = param_atoms_to_symbol(ac, av);
    if (ac > 0 && av && x->owner && object_attr_get(x->owner, param_syms().annotation))
        object_attr_setsym(x->owner, param_syms().annotation, x->info);
    return 0;
}

t_kiv_err invisible_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    // Blob and File cannot report 0: anything below 2 reads as 1, matching what invisible_set
    // stores for them.
    long v = x->type <= PARAM_TYPE_ENUM ? x->invisible : (x->invisible < 2 ? 1 : 2);
    atom_setlong(*av, v);
    return 0;
}

t_kiv_err invisible_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    t_atom_long v = atom_getlong(av);
    // Clamped to 0 to 2, and raised from 0 to 1 for Blob and File. type_set calls in here with the
    // old value to apply this after a type change.
    v = v < 0 ? 0 : v > 2 ? 2 : v;
    if (x->type >= PARAM_TYPE_BLOB && v < 2)
        v = 1;
    x->invisible = static_cast<char>(v);
    return 0;
}

t_kiv_err type_enable_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    x->type_enable = static_cast<char>(ac > 0 && av ? atom_getlong(av) : 0);
    // The original atoms are passed on, so the value attribute gets the same setting as the
    // companion's field.
    if (t_object *valueof = param_object_get_valueof(x))
        object_attr_setvalueof(valueof, param_syms().parameter_type_enable, ac, av);
    return 0;
}

t_kiv_err learning_mode_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    int32_t mode = 0;
    t_object *device = param_object_get_plugdevice(x);
    // The device is asked only if it implements the method; otherwise the mode stays 0. The call
    // fills in a colour as well, which has no use here but needs room for its four components.
    if (device && zgetfn(device, param_syms().getlearningcolor)) {
        double colour[4] = {0, 0, 0, 0};
        object_method(device, param_syms().getlearningcolor, colour, &mode);
    }
    atom_setlong(*av, mode);
    return 0;
}

t_kiv_err mapping_index_get(t_param_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setlong(*av, x->mapping_index);
    return 0;
}

t_kiv_err mapping_index_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    // Only an integer is accepted, and unlike most setters here a wrong argument returns -1 rather
    // than 0.
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return -1;
    t_atom_long index = atom_getlong(av);
    if (index != 0) {
        t_object *hub = param_object_get_hub(x);
        long exists = 0;
        // The hub is asked before the index is stored, so the parameter's own new index cannot be
        // mistaken for a duplicate. An index of 0 is not checked.
        if (hub && zgetfn(hub, param_syms().automappingindexexists))
            object_method(hub, param_syms().automappingindexexists, index, &exists);
        // A duplicate is reported but still stored; the warning is held back until the parameter
        // has loaded.
        if (exists && x->owner && x->loaded)
            object_warn(x->owner, "Automapping index exists.");
    }
    x->mapping_index = index;
    return 0;
}

t_kiv_err fileref_path_set(t_param_object *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return 0;
    x->fileref_path = atom_getsym(av);
    // Must follow the assignment: the function receives only the parameter and has to find the new
    // path in it.
    param_object_fileref_changed(x);
    return 0;
}

// Rows with OFF are read and written straight in the field unless a getter or setter is given.
// Rows with C have no field behind them and depend on their functions.
#define OFF(field) static_cast<long>(offsetof(t_param_object, field))
#define GET(fn) Build::getter<fn>()
#define SET(fn) Build::setter<fn>()
constexpr long C = ATTRDECL_COMPUTED;
constexpr long USER_NOSET = 0x200;

}  // namespace

void param_object_initclass_attributes(t_kivclass *c)
{
    // A null setter means that a write goes into the field with no shaping, as for lmin, lmax and
    // exponent: the current value is not clipped or sent again by such a write.
    const attrdecl rows[] = {
        {"parameter_order", "long", ATTRDECL_RW, OFF(order), 0, nullptr, SET(order_set), ""},
        {"parameter_index", "long", ATTRDECL_HIDDEN, OFF(index), 0, nullptr, nullptr, ""},
        {"parameter_linknames", "char", ATTRDECL_RW, OFF(linknames), 0, nullptr, nullptr, ""},
        {"parameter_longname", "symbol", ATTRDECL_RW, OFF(longname), 0, nullptr, SET(longname_set), ""},
        {"parameter_scriptname", "symbol", ATTRDECL_RW, C, 0, GET(scriptname_get), SET(scriptname_set), ""},
        {"parameter_shortname", "symbol", ATTRDECL_RW, OFF(shortname), 0, nullptr, SET(shortname_set), ""},
        {"parameter_type", "int32", ATTRDECL_RW, OFF(type), 0, nullptr, SET(type_set), ""},
        {"parameter_mmin", "float64", ATTRDECL_RW, C, 0, GET(mmin_get), SET(mmin_set), ""},
        {"parameter_mmax", "float64", ATTRDECL_RW, C, 0, GET(mmax_get), SET(mmax_set), ""},
        {"parameter_kivval", "atom", ATTRDECL_RW, C, 0, GET(kivval_get), SET(kivval_set), ""},
        {"parameter_enum", "atom", ATTRDECL_RW, C, 256, GET(enum_get), SET(enum_set), ""},
        {"parameter_enum_icons", "atom", ATTRDECL_RW, C, 256, GET(enum_icons_get), SET(enum_icons_set), ""},
        {"parameter_range", "atom", ATTRDECL_RW, C, 256, GET(range_get), SET(range_set), ""},
        {"parameter_lmin", "float64", ATTRDECL_RW, OFF(lmin), 0, nullptr, nullptr, ""},
        {"parameter_lmax", "float64", ATTRDECL_RW, OFF(lmax), 0, nullptr, nullptr, ""},
        {"parameter_vellval", "float64", ATTRDECL_RW, C, 0, GET(vellval_get), SET(vellval_set), ""},
        {"parameter_modmode", "int32", ATTRDECL_RW, C, 0, GET(modmode_get), SET(modmode_set), ""},
        {"parameter_modmin", "float64", ATTRDECL_RW, OFF(modmin), 0, nullptr, SET(modmin_set), ""},
        {"parameter_modmax", "float64", ATTRDECL_RW, OFF(modmax), 0, nullptr, SET(modmax_set), ""},
        {"parameter_modrange", "atom", ATTRDECL_RW, C, 256, GET(modrange_get), SET(modrange_set), ""},
        {"parameter_initial_enable", "char", ATTRDECL_RW, OFF(initial_enable), 0, nullptr, SET(initial_enable_set),
         ""},
        {"parameter_initial", "atom", ATTRDECL_RW, C, 256, GET(initial_get), SET(initial_set), ""},
        {"parameter_initial_editable", "char", ATTRDECL_RW, C, 0, GET(initial_editable_get),
         SET(initial_editable_set), ""},
        {"parameter_unitstyle", "int32", ATTRDECL_RW, OFF(unitstyle), 0, nullptr, SET(unitstyle_set), ""},
        {"parameter_exponent", "float64", ATTRDECL_RW, OFF(exponent), 0, nullptr, nullptr, ""},
        {"parameter_steps", "long", ATTRDECL_RW, OFF(steps), 0, nullptr, SET(steps_set), ""},
        {"parameter_speedlim", "float64", ATTRDECL_RW, OFF(speedlim), 0, nullptr, nullptr, ""},
        {"parameter_defer", "char", ATTRDECL_RW, OFF(defer), 0, nullptr, nullptr, ""},
        {"parameter_units", "symbol", ATTRDECL_RW, OFF(units), 0, nullptr, SET(units_set), ""},
        {"parameter_annotation_name", "symbol", ATTRDECL_RW, OFF(annotation_name), 0, nullptr,
         SET(annotation_name_set), ""},
        {"parameter_info", "symbol", ATTRDECL_RW, OFF(info), 0, nullptr, SET(info_set), ""},
        {"parameter_bogus", "int32", ATTRDECL_RW, OFF(bogus), 0, nullptr, nullptr, ""},
        {"parameter_focus", "char", ATTRDECL_RW, OFF(focus), 0, nullptr, nullptr, "readonly 1"},
        {"parameter_invisible", "char", ATTRDECL_RW, C, 0, GET(invisible_get), SET(invisible_set), ""},
        {"parameter_type_enable", "char", ATTRDECL_RW, OFF(type_enable), 0, nullptr, SET(type_enable_set), ""},
        {"parameter_automation_value", "float64", ATTRDECL_RW, OFF(automation_value), 0, nullptr, nullptr, ""},
        {"parameter_modulation_value", "float64", ATTRDECL_RW, OFF(modulation_value), 0, nullptr, nullptr, ""},
        {"parameter_automation_state", "int32", ATTRDECL_RW, OFF(automation_state), 0, nullptr, nullptr, ""},
        {"parameter_dirty", "char", ATTRDECL_RW, OFF(dirty), 0, nullptr, nullptr, ""},
        {"parameter_assignment_text_midi", "symbol", ATTRDECL_RW, OFF(assignment_midi), 0, nullptr, nullptr, ""},
        {"parameter_assignment_text_key", "symbol", ATTRDECL_RW, OFF(assignment_key), 0, nullptr, nullptr, ""},
        {"parameter_assignment_text_macro", "symbol", ATTRDECL_RW, OFF(assignment_macro), 0, nullptr, nullptr, ""},
        {"parameter_learning_mode", "int32", ATTRDECL_RO, C, 0, GET(learning_mode_get), nullptr, ""},
        {"parameter_mapping_index", "long", ATTRDECL_RW, C, 0, GET(mapping_index_get), SET(mapping_index_set),
         "invisible"},
        {"parameter_fileref_path", "symbol", USER_NOSET, OFF(fileref_path), 0, nullptr, SET(fileref_path_set), ""},
        {"parameter_fileref_displaypath", "symbol", ATTRDECL_RO, OFF(fileref_displaypath), 0, nullptr, nullptr,
         ""},
        {"parameter_fileref_displayname", "symbol", ATTRDECL_RO, OFF(fileref_displayname), 0, nullptr, nullptr,
         ""},
        {"parameter_noblobcache", "char", ATTRDECL_RW, OFF(noblobcache), 0, nullptr, nullptr, ""},
    };
    // Adding or removing a row stops the build until this number is changed with it.
    static_assert(sizeof(rows) / sizeof(rows[0]) == 48, "the companion has 48 attributes");
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

// ---- Value shaping ------------------------------------------------------------------------------

double param_round(double x) { return x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }

double param_object_parameter_do_mmin_get(t_param_object *x)
{
    // A null parameter answers 0. Clipping and the exponent curve take their limits from this pair
    // of functions, so an Enum is always shaped by its indices.
    return x && x->type == PARAM_TYPE_ENUM ? 0.0 : x ? x->mmin : 0.0;
}

double param_object_parameter_do_mmax_get(t_param_object *x)
{
    return x && x->type == PARAM_TYPE_ENUM ? static_cast<double>(x->enum_count - 1) : x ? x->mmax : 0.0;
}

double param_object_clip_and_step(t_param_object *x, double v)
{
    if (!x || x->type >= PARAM_TYPE_BLOB)
        return v;
    double lo = param_object_parameter_do_mmin_get(x), hi = param_object_parameter_do_mmax_get(x);
    v = param_clip(v, lo, hi);
    if (x->type != PARAM_TYPE_ENUM && x->steps >= 2) {
        // The step count includes both ends, hence one interval fewer. On 0 to 10 with 5 steps the
        // interval is 2.5, so 6 is 2.4 intervals, rounds to 2 and becomes 5. Halves round away
        // from zero.
        double q = (hi - lo) / static_cast<double>(x->steps - 1);
        // An empty range gives an interval of 0, and dividing by it has to be avoided; the clipped
        // value is already the only one possible.
        if (q != 0)
            v = lo + q * param_round((v - lo) / q);
    }
    return v;
}

namespace {

double curve(t_param_object *x, double v, double power)
{
    double lo = param_object_parameter_do_mmin_get(x), hi = param_object_parameter_do_mmax_get(x);
    v = param_clip(v, lo, hi);
    // Besides saving work for a straight line, this keeps an empty range from dividing zero by
    // zero.
    if (x->exponent == 1.0 || hi == lo)
        return v;
    // The value is scaled to 0 to 1, bent and scaled back, so both ends stay fixed. On 0 to 100
    // with exponent 2, a linear 50 becomes 0.25 of the range, or 25, and the inverse power turns
    // 25 back into 50.
    return std::pow((v - lo) / (hi - lo), power) * (hi - lo) + lo;
}

}  // namespace

double param_object_real2linear(t_param_object *x, double real) { return curve(x, real, 1.0 / x->exponent); }
double param_object_linear2real(t_param_object *x, double linear) { return curve(x, linear, x->exponent); }

bool param_object_parameter_needs_update(t_param_object *x, double value)
{
    // Only an Int can skip an update, because only there do different inputs collapse into the
    // same value.
    if (x->type != PARAM_TYPE_INT)
        return true;
    long mode = param_context_mode(param_context_find(x));
    if (mode == 0 || mode == 2 || mode == 3 || mode == 4)
        return true;
    // Both sides are compared after shaping and rounding: with 64 stored, an incoming 64.3 also
    // ends at 64 and is dropped.
    return param_round(x->vellval) != param_round(param_object_clip_and_step(x, value));
}

long param_object_parameter_vellval_setter(t_param_object *x, double value)
{
    if (!x || x->type > PARAM_TYPE_ENUM || !x->owner)
        return 0;
    t_eventcontext *c = param_context_find(x);
    long mode = param_context_mode(c);
    // Modes 3 and 4 end the call here. The setter opens its own setting state with 3, so a set
    // that comes back from the owner while it runs goes no further.
    if (mode == 3 || mode == 4)
        return 0;
    if (!param_object_parameter_needs_update(x, value))
        return 0;
    double v;
    // An Enum ignores steps and rounds to an item index: with four items 2.6 becomes 3 and 9
    // becomes 3. An Int rounds after stepping, since a step interval need not be whole.
    if (x->type == PARAM_TYPE_ENUM)
        v = param_round(param_clip(value, 0, static_cast<double>(x->enum_count - 1)));
    else if (x->type == PARAM_TYPE_FLOAT)
        v = param_object_clip_and_step(x, value);
    else
        v = param_round(param_object_clip_and_step(x, value));
    // The linear value is stored before the owner is told, so anything that reads the parameter in
    // response finds the new one.
    x->vellval = v;
    // The region encloses the setting state and the set on the owner; both are undone in reverse
    // order below, so no return may be added between them.
    critical_enter(x->current_region);
    param_begin_setting_state(reinterpret_cast<t_object *>(x), 3, c ? param_context_notifies(c) : 1);
    t_atom a;
    // The owner gets the value after the exponent curve while vellval keeps the linear one: with 0
    // to 100 and exponent 2, storing 50 sends 25.
    atom_setfloat(&a, param_object_linear2real(x, v));
    // Through the owner's "valueof" attribute the companion keeps: every
    // move of the parameter passes here, and finding it again by name
    // cost as much as the rest of the set.
    if (t_object *valueof = param_object_get_valueof(x))
        object_attr_setvalueof_found(x->owner, attr_getname(valueof), valueof, 1, &a);
    param_end_setting_state();
    critical_exit(x->current_region);
    return 0;
}

void param_reapply(t_param_object *x)
{
    if (!x->owner || !x->loaded)
        return;
    // Handing the stored value back to the setter is enough to bring it within new limits or onto
    // a new grid.
    param_object_parameter_vellval_setter(x, x->vellval);
    // While busy is non-zero the hub is not updated from here; the owner has its value by then in
    // either case.
    if (x->busy.load() == 0)
        param_hub_update_values_for_param(param_object_get_hub(x), x);
}

void param_object_parameter_setvellval(t_param_object *x, double value)
{
    if (!x->owner || !x->loaded)
        return;
    param_object_parameter_vellval_setter(x, value);
    if (x->busy.load() == 0)
        param_hub_update_values_for_param(param_object_get_hub(x), x);
}

extern "C" void param_object_parameter_setvellval(t_object *param, double value) noexcept
{
    // The cast yields null for an object that is no companion, and the call is then ignored. The
    // inner call picks the overload taking a t_param_object, so it does not recurse.
    if (t_param_object *x = param_object_cast(param))
        param_object_parameter_setvellval(x, value);
}

bool param_value_is_stored(t_param_object *x)
{
    // Numeric types are stored only at visibility 1, while a Blob is stored at 0 and 1. A File
    // follows the Blob rule but also needs an owner for which param_in_vell is false.
    if (x->type <= PARAM_TYPE_ENUM)
        return x->invisible == 1;
    if (x->type == PARAM_TYPE_BLOB)
        return x->invisible != 2;
    return x->invisible != 2 && !(x->owner && param_in_vell(x->owner));
}

namespace {

bool holds_no_objects(long count, const t_atom *atoms)
{
    for (long i = 0; i < count; ++i)
        if (atom_gettype(atoms + i) == A_OBJ)
            return false;
    return true;
}

// A value of as many atoms as the kept one, neither holding objects (the
// number of every move of a dial), is written over the kept atoms instead
// of a new array replacing the old.
bool overwrite_stored(t_param_object *x, long count, t_atom *atoms)
{
    if (count < 1 || !atoms || !holds_no_objects(count, atoms))
        return false;
    // The lock covers both the look at the kept atoms and the write, because
    // param_object_parameter_setblobval can replace the array from elsewhere between the two.
    systhread_mutex_lock(x->stored_mutex);
    long kept = 0;
    t_atom *old = nullptr;
    // The tests run left to right and stop at the first failure, so the atoms are written only
    // when the count matches and no kept object would be lost under them.
    bool done = x->stored && atomarray_getatoms(x->stored, &kept, &old) == 0 && kept == count &&
                holds_no_objects(kept, old) && atomarray_setatoms(x->stored, count, atoms) == 0;
    systhread_mutex_unlock(x->stored_mutex);
    return done;
}

}  // namespace

void param_object_parameter_setblobval(t_param_object *x, long count, t_atom *atoms)
{
    // The cheap overwrite is tried first; a new array is built only when it declines.
    if (!x || !param_value_is_stored(x) || overwrite_stored(x, count, atoms))
        return;
    // Starting from an empty array means that a count of 0 stores an empty value instead of
    // keeping the old one.
    t_atomarray *made = atomarray_new(0, nullptr);
    if (!made)
        return;
    atomarray_flags(made, 1);
    if (count > 0 && atoms) {
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * count));
        if (block) {
            // Strings and dictionaries are converted here, before the lock is taken, so the mutex
            // is held only for the exchange of pointers.
            for (long i = 0; i < count; ++i)
                parameter_atom_fix_objects(atoms + i, block + i, 0);
            atomarray_setatoms(made, count, block);
            sysmem_freeptr(block);
        }
    }
    systhread_mutex_lock(x->stored_mutex);
    t_atomarray *old = x->stored;
    x->stored = made;
    systhread_mutex_unlock(x->stored_mutex);
    // The old array is freed after the lock is released: by then no one can reach it through
    // x->stored, and freeing it may release objects of its own.
    if (old)
        object_free(old);
}

long parameter_atom_fix_objects(const t_atom *source, t_atom *destination, long free_strings)
{
    // Numbers and symbols are copied by value and need no owner.
    if (atom_gettype(source) != A_OBJ) {
        *destination = *source;
        return 0;
    }
    auto *o = static_cast<t_object *>(atom_getobj(source));
    if (atomisstring(source)) {
        // The text is interned before the string may be freed, so the symbol does not depend on
        // the object. Callers in this code pass 0 and keep their string.
        const char *text = string_getptr(reinterpret_cast<t_string *>(o));
        atom_setsym(destination, gensym(text ? text : ""));
        if (free_strings)
            object_free(o);
    } else if (o && object_classname(o) == gensym("dictionary")) {
        // The destination owns the clone and whoever holds the atom must free it; the source
        // dictionary is left alone.
        t_dictionary *clone = dictionary_clone(reinterpret_cast<t_dictionary *>(o));
        atom_setobj(destination, clone);
    } else {
        // Any other kind of object is replaced by an empty symbol, so no pointer is kept to
        // something whose lifetime belongs to others.
        atom_setsym(destination, gensym(""));
    }
    return 0;
}

t_symbol *param_atoms_to_symbol(long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return gensym("");
    // One symbol's text without quoting or escaping is its name: the name
    // itself is interned, not a text made of it (every long name set comes
    // this way).
    if (ac == 1 && atom_gettype(av) == A_SYM && av->a_w.w_sym && av->a_w.w_sym->s_name)
        return gensym(av->a_w.w_sym->s_name);
    // A zero size and null pointer ask atom_gettext to allocate the text, so each way out from
    // here frees it. gensym keeps its own copy, which makes freeing after interning correct.
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, ATOMTEXT_NOQUOTE) != 0 || !text) {
        sysmem_freeptr(text);
        return gensym("");
    }
    t_symbol *s = gensym(text);
    sysmem_freeptr(text);
    return s;
}

void param_setlong(t_param_object *x, t_symbol *name, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    // Goes through the attribute instead of the field so that its setter runs; type_set, enum_set
    // and range_set rely on this to derive the dependent fields.
    object_attr_setvalueof(x, name, 1, &a);
}

void param_setfloat(t_param_object *x, t_symbol *name, double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    // Float counterpart of param_setlong, used by range_set so that mmin_set and mmax_set receive
    // fractional limits unrounded.
    object_attr_setvalueof(x, name, 1, &a);
}
