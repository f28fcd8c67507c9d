// Attribute arguments ("@name values..." at the end of creation arguments)
// and dictionaries of saved attribute values: applying them to an object,
// collecting them into a dictionary, checking a dictionary against an
// object, and pasting one attribute's value from a dictionary whose keys
// belong to another attribute.
//
// Stateless: everything runs on the caller's thread. Applying an atom
// array turns its string objects into symbols in place, so the walks read
// values as a keyed fetch does: under the dictionary's mutex in locking
// mode, through the conversion protocol in read-only mode (where the walk
// itself holds nothing, and a document's records get no mutex).
#include <cstring>

#include "kernel/data/dictionary_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/attrargs_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kNotValid = "%s: \"%s\" is not a valid attribute argument";
constexpr const char *kInvalid = "invalid attribute %s";

struct ArgSyms {
    t_symbol *style = gensym("style");
    t_symbol *parameter_enable = gensym("parameter_enable");
    t_symbol *patcher = gensym("#P");
    t_symbol *parameter_prototype = gensym("##parameter_prototype##");
    t_symbol *atomarray = gensym("atomarray");
    t_symbol *fill = gensym("fill");
    t_symbol *rgba = gensym("rgba");
    t_symbol *onoff = gensym("onoff");
    t_symbol *dynamiccolor_default = gensym("dynamiccolor_default");
    t_symbol *empty = gensym("");
};

const ArgSyms &syms()
{
    static const ArgSyms made;
    return made;
}

const char *name_of(t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

// The end of the group that starts at index start (a name argument): the
// next name argument or ac.
long group_end(long ac, const t_atom *av, long start)
{
    long end = start + 1;
    while (end < ac && !attr_args_isname(av[end]))
        ++end;
    return end;
}

t_symbol *group_name(const t_atom &a) { return gensym(a.a_w.w_sym->s_name + 1); }

bool has_object(long ac, const t_atom *av)
{
    for (long i = 0; i < ac; ++i) {
        if (av[i].a_type == A_OBJ)
            return true;
    }
    return false;
}

// Flags 0 as attribute arguments normally are; but objects among the
// arguments are the caller's, and a dictionary that owned them would free
// them a second time: those groups are stored as references.
t_atom_long group_flags(long ac, const t_atom *av)
{
    return has_object(ac, av) ? DICTIONARY_FLAG_REFERENCE : 0;
}

bool skipped_key(t_symbol *key)
{
    const ArgSyms &s = syms();
    return key == s.patcher || key == s.parameter_prototype;
}

bool settable_from_dictionary(t_object *attr)
{
    return attr && !(attr_getflags(attr) & KIV_ATTR_FLAG_NODICTIONARY);
}

// Turns the string objects of an atom array held by a dictionary into
// symbols in place (freed when the array owns them). The caller reads the
// entry as its dictionary has it read safely (entry_visit).
void array_strings_tosymbols(t_atomarray *array)
{
    bool owned = (array->flags & ATOMARRAY_FLAG_FREECHILDREN) != 0;
    for (t_atom_long i = 0; i < array->ac; ++i)
        dictionary_atom_tosymbol(array->av + i, owned);
}

// The entry's atom as an attribute takes it: a string object as the symbol
// of its text (the entry keeps its string), a null symbol as the empty one.
void entry_atom(t_dictionary_entry *e, void *out)
{
    auto *one = static_cast<t_atom *>(out);
    *one = e->e_value;
    if (one->a_type == A_SYM && !one->a_w.w_sym) {
        atom_setsym(one, syms().empty);
    } else if (atomisstring(one)) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(one->a_w.w_obj));
        atom_setsym(one, gensym(text ? text : ""));
    }
}

void entry_array_tosymbols(t_dictionary_entry *e, void *)
{
    array_strings_tosymbols(reinterpret_cast<t_atomarray *>(e->e_value.a_w.w_obj));
}

// Reads or converts the entry as the dictionary has it read safely (see
// dictionary_entry_visit); without a dictionary the caller holds it.
void entry_visit(t_dictionary *d, t_dictionary_entry *e, dictionary_entry_fn fn, void *context)
{
    if (d)
        dictionary_entry_visit(d, e, fn, context);
    else
        fn(e, context);
}

// The value of one dictionary entry of d for its attribute attr: count and
// atoms (borrowed from the entry or the array, or one atom in *one).
void entry_value(t_dictionary *d, t_dictionary_entry *e, t_object *attr, t_atom *one, long *ac, t_atom **av)
{
    entry_visit(d, e, entry_atom, one);
    *ac = 1;
    *av = one;
    // An atom array is never replaced in its entry, only its atoms
    // converted: it can be looked at after the visit.
    if (!atomisatomarray(one) || object_attr_getlong(attr, syms().atomarray))
        return;
    entry_visit(d, e, entry_array_tosymbols, nullptr);
    auto *array = reinterpret_cast<t_atomarray *>(one->a_w.w_obj);
    *ac = static_cast<long>(array->ac);
    *av = array->av;
}

// The object's instance attribute table as a walk over a record reads it:
// once, and again only after something that may have changed it ran.
struct OwnTable {
    t_hashtab *table = nullptr;
    bool known = false;
};

// Applies one entry of d (null: the caller holds the dictionary).
void process_entry(t_dictionary *d, t_dictionary_entry *e, t_object *x, OwnTable *own)
{
    const ArgSyms &s = syms();
    // A memory block (flag 0x4) is no attribute value.
    if (e->e_key == s.style || e->e_key == s.parameter_enable || (e->e_flags & DICTIONARY_FLAG_MEMORY))
        return;
    if (!own->known) {
        own->table = attr_instance_table(x);
        own->known = true;
    }
    bool called_out = false;
    t_object *attr = attr_get_with_table(x, own->table, e->e_key, &called_out);
    if (called_out)
        own->known = false;
    if (!settable_from_dictionary(attr))
        return;
    t_atom one;
    long ac = 0;
    t_atom *av = nullptr;
    entry_value(d, e, attr, &one, &ac, &av);
    // A setter may add or take away attributes of the object.
    own->known = false;
    object_attr_setvalueof_found(x, e->e_key, attr, ac, av);
}

struct ProcessWalk {
    t_dictionary *d;
    t_object *x;
    OwnTable own;
};

void process_walk_entry(t_dictionary_entry *e, void *arg)
{
    auto *walk = static_cast<ProcessWalk *>(arg);
    if (e)
        process_entry(walk->d, e, walk->x, &walk->own);
}

// ---- Pasting one attribute ------------------------------------------------------------

bool is_number(const t_atom &a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

bool same_types(long ac, const t_atom *av, const t_atom *current)
{
    for (long i = 0; i < ac; ++i) {
        bool both_numbers = is_number(av[i]) && is_number(current[i]);
        if (!both_numbers && av[i].a_type != current[i].a_type)
            return false;
    }
    return true;
}

// Whether the class attribute of that name can follow a theme colour (it
// has the attribute-attribute "dynamiccolor_default").
bool dynamiccolor_supported(t_object *x, t_symbol *attrname)
{
    t_kivclass *c = object_class(x);
    return c && class_attr_attr_get(c, attrname, syms().dynamiccolor_default) != nullptr;
}

struct Current {
    t_symbol *style;
    long ac;
    t_atom *av;
    bool dynamic;
};

bool value_fits(const Current &cur, long ac, const t_atom *av)
{
    const ArgSyms &s = syms();
    if (ac <= 0 || !av)
        return false;
    if (cur.style == s.rgba)
        return atoms_could_be_rgba(ac, av) && (ac == cur.ac || cur.dynamic);
    if (cur.style == s.onoff && cur.ac == 1)
        return ac == 1 && av[0].a_type == A_LONG && av[0].a_w.w_long <= 1;
    return ac == cur.ac && cur.av && same_types(ac, av, cur.av);
}

bool key_hasprefix(t_symbol *key, t_symbol *prefix)
{
    size_t n = std::strlen(name_of(prefix));
    return std::strncmp(name_of(key), name_of(prefix), n) == 0;
}

// Whether the key holds a memory block (flag 0x4): no attribute value,
// and no object a converting fetch may look inside.
bool entry_isblock(t_dictionary *d, t_symbol *key)
{
    // An entry's flags never change: only finding it needs the dictionary
    // held, in locking mode (a read-only one then gets no mutex).
    if (!d->d_locking) {
        t_dictionary_entry *e = dictionary_findentry(d, key);
        return e && (e->e_flags & DICTIONARY_FLAG_MEMORY);
    }
    dictionary_transaction_lock(d);
    t_dictionary_entry *e = dictionary_findentry(d, key);
    bool block = e && (e->e_flags & DICTIONARY_FLAG_MEMORY);
    dictionary_transaction_unlock(d);
    return block;
}

// The entry's converted atoms (borrowed); false when the key is gone or
// holds a memory block.
bool entry_atoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av)
{
    return !entry_isblock(d, key) && dictionary_getatoms_ext(d, key, 1, ac, av) == 0;
}

// The search by style and value of step 4; found sets *result.
bool apply_fitting(t_dictionary *d, t_object *x, t_symbol *attrname, long kc, t_symbol **keys,
                   t_kiv_err *result)
{
    Current cur{object_attr_attr_getsym(x, attrname, gensym("style")), 0, nullptr, false};
    object_attr_getvalueof_ext(x, attrname, &cur.ac, &cur.av);
    cur.dynamic = cur.style == syms().rgba && dynamiccolor_supported(x, attrname);
    bool found = false;
    for (long i = 0; i < kc && !found; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (!entry_atoms(d, keys[i], &ac, &av) || !value_fits(cur, ac, av))
            continue;
        *result = object_attr_setvalueof_ext(x, attrname, ac, av);
        found = true;
    }
    sysmem_freeptr(cur.av);
    return found;
}

}  // namespace

// ---- Internal interface ------------------------------------------------------------------

bool attr_args_isname(const t_atom &a)
{
    return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name && a.a_w.w_sym->s_name[0] == '@' &&
           a.a_w.w_sym->s_name[1] != 0;
}

long attr_args_offset_long(long ac, const t_atom *av)
{
    if (ac <= 0 || !av)
        return ac;
    for (long i = 0; i < ac; ++i) {
        if (attr_args_isname(av[i]))
            return i;
    }
    return ac;
}

void attr_args_dictionary_long(t_dictionary *d, long ac, const t_atom *av)
{
    if (!d || !av || ac <= 0)
        return;
    for (long i = attr_args_offset_long(ac, av); i < ac;) {
        long end = group_end(ac, av, i);
        long n = end - i - 1;
        const t_atom *values = av + i + 1;
        t_symbol *key = group_name(av[i]);
        if (n >= 2)
            dictionary_appendatoms_flags(d, key, n, values, group_flags(n, values));
        else if (n == 1)
            dictionary_appendatom_flags(d, key, values, group_flags(n, values));
        i = end;
    }
}

// ---- Attribute arguments --------------------------------------------------------------------

extern "C" long attr_args_offset(short ac, t_atom *av) noexcept { return attr_args_offset_long(ac, av); }

extern "C" void attr_args_process(void *x, short ac, t_atom *av) noexcept
{
    if (!av || ac <= 0 || !object_isvalid(x))
        return;
    auto *ob = static_cast<t_object *>(x);
    for (long i = attr_args_offset_long(ac, av); i < ac;) {
        long end = group_end(ac, av, i);
        t_symbol *name = group_name(av[i]);
        long n = end - i - 1;
        if (object_attr_get(ob, name) && object_attr_usercanset(ob, name)) {
            object_method(ob, name, reinterpret_cast<void *>(static_cast<t_ptr_int>(n)),
                          static_cast<void *>(n > 0 ? av + i + 1 : nullptr));
        } else {
            error(kNotValid, name_of(object_classname(ob)), name_of(name));
        }
        i = end;
    }
}

extern "C" void attr_args_dictionary(t_dictionary *d, short ac, t_atom *av) noexcept { attr_args_dictionary_long(d, ac, av); }

// ---- Dictionaries of attribute values --------------------------------------------------------

extern "C" void attr_dictionary_process_cb(t_dictionary_entry *e, void *x) noexcept
{
    if (!e || !x)
        return;
    OwnTable own;
    process_entry(nullptr, e, static_cast<t_object *>(x), &own);
}

extern "C" t_kiv_err attr_dictionary_process(void *x, t_dictionary *d) noexcept
{
    if (!object_isvalid(x) || !dictionary_isdictionary(d))
        return -1;
    auto *ob = static_cast<t_object *>(x);
    // The walk holds the dictionary only in locking mode; in read-only mode
    // each value is read through the conversion protocol instead, so that a
    // document's records get no mutex of their own.
    ProcessWalk walk{d, ob, OwnTable{}};
    dictionary_funall(d, classbuild_callback<process_walk_entry, void *, t_dictionary_entry *, void *>(), &walk);
    kivcore_object_dynamiccolor_postprocess(ob, d);
    object_attr_parameter_process(ob, d);
    object_attr_cleanall(ob);
    return 0;
}

extern "C" void attr_dictionary_check_cb(t_dictionary_entry *e, void *x) noexcept
{
    if (!e || !x || skipped_key(e->e_key))
        return;
    if (!settable_from_dictionary(object_attr_get(x, e->e_key)))
        object_error(static_cast<t_object *>(x), kInvalid, name_of(e->e_key));
}

extern "C" t_kiv_err attr_dictionary_check(void *x, t_dictionary *d) noexcept
{
    if (!object_isvalid(x) || !dictionary_isdictionary(d))
        return -1;
    // Only keys are read, which no conversion changes.
    dictionary_funall(d, classbuild_callback<attr_dictionary_check_cb, void *, t_dictionary_entry *, void *>(), x);
    return 0;
}

extern "C" void object_attr_parameter_process(t_object *x, t_dictionary *d) noexcept
{
    t_symbol *key = syms().parameter_enable;
    if (!d || !object_isvalid(x) || !object_attr_get(x, key))
        return;
    t_atom a;
    if (entry_isblock(d, key) || dictionary_getatom(d, key, &a) != 0 || a.a_type == A_NOTHING || (a.a_type == A_OBJ && !a.a_w.w_obj))
        return;
    dictionary_getattribute(d, key, key, x);
}

extern "C" t_kiv_err dictionary_applyattributes(t_dictionary *d, t_object *x, t_symbol *attrname) noexcept
{
    if (!dictionary_isdictionary(d) || !object_isvalid(x) || !attrname || !object_attr_get(x, attrname))
        return -1;
    long kc = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &kc, &keys) != 0)
        return -1;
    t_kiv_err result = -1;
    bool done = false;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_hasentry(d, attrname) && entry_atoms(d, attrname, &ac, &av)) {
        result = object_attr_setvalueof_ext(x, attrname, ac, av);
        done = true;
    } else if (object_attr_attr_getlong(x, attrname, syms().fill)) {
        // A fill is saved under several keys named after it.
        for (long i = 0; i < kc; ++i) {
            if (key_hasprefix(keys[i], attrname) && entry_atoms(d, keys[i], &ac, &av))
                object_attr_setvalueof_ext(x, keys[i], ac, av);
        }
    }
    if (!done)
        apply_fitting(d, x, attrname, kc, keys, &result);
    dictionary_freekeys(d, kc, keys);
    return result;
}
