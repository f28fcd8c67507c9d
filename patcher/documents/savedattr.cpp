// Which attribute values are still their defaults, and the attributes of
// attributes that an object saves. Records keep only what differs from the
// defaults, and both levels of the saved record are sorted by name so an
// object saves the same text every time.
#include <algorithm>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/savedattr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "patcher/documents/savedattr_internal.h"

namespace {

bool atoms_equal(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i)
        if (!atom_equal(av + i, bv + i))
            return false;
    return true;
}

// Sets one attribute of the object's attribute, making the attribute the
// object's own first so that the class's stays untouched.
void set_attr_attr(void *x, t_symbol *attrname, t_symbol *name, long ac, t_atom *av)
{
    if (!object_attr_get(x, attrname) || object_attr_enforcelocal(x, attrname) != 0)
        return;
    t_object *attr = object_attr_get(x, attrname);
    if (!attr)
        return;
    if (object_attr_get(attr, name))
        object_attr_setvalueof(attr, name, ac, av);
    else
        object_attr_addattr_atoms(x, attrname->s_name, name->s_name, psyms().atom, 0, ac, av);
}

}  // namespace

// ---- Names in order ----------------------------------------------------------------------

long savedattr_sortednames(long count, t_symbol **names)
{
    std::sort(names, names + count,
              [](const t_symbol *a, const t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    return count;
}

void savedattr_apply(void *x, t_dictionary *saved)
{
    patcher_dynamiccolor_process_saved(x, saved);
    savedattr_eachkey(saved, [x, saved](t_symbol *attrname) {
        t_dictionary *entries = savedattr_subdictionary(saved, attrname);
        if (!entries || !object_attr_get(x, attrname))
            return;
        savedattr_eachkey(entries, [x, entries, attrname](t_symbol *name) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(entries, name, &ac, &av) == 0)
                set_attr_attr(x, attrname, name, ac, av);
        });
    });
}

t_dictionary *savedattr_subdictionary(t_dictionary *d, t_symbol *key)
{
    t_object *sub = nullptr;
    if (!d || !dictionary_entryisdictionary(d, key) || dictionary_getdictionary(d, key, &sub) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// ---- The default test ---------------------------------------------------------------------

long savedattr_isdefault(void *x, t_object *attr, t_symbol *name, long vc, const t_atom *vv)
{
    // A value inherited from the object's styles counts as default, also
    // through an alias of a style attribute.
    if (jbox_style_inherited(static_cast<t_object *>(x), attr, name))
        return 1;
    if (t_symbol *target = object_attr_getsym(attr, gensym("stylealias")))
        if (t_object *targetattr = object_attr_get(x, target))
            if (jbox_style_inherited(static_cast<t_object *>(x), targetattr, target))
                return 1;
    if (object_attr_get(attr, psyms().defaultname))
        return patcher_defaults_comparevalue(x, name);
    long dc = 0;
    t_atom *dv = nullptr;
    long result = 0;
    if (object_attr_getvalueof(attr, psyms().default_, &dc, &dv) == 0)
        result = savedattr_equalsdefault(dc, dv, vc, vv);
    sysmem_freeptr(dv);
    return result;
}

long savedattr_equalsdefault(long dc, const t_atom *dv, long vc, const t_atom *vv)
{
    return dc > 0 && dv && vv && atoms_equal(dc, dv, vc, vv) ? 1 : 0;
}

void savedattr_appendvalue(t_dictionary *d, t_symbol *key, t_object *attr, long ac, t_atom *av)
{
    savedattr_appendvalue_as(d, key, object_classname(attr) == psyms().attr_offset_array, ac, av);
}

void savedattr_appendvalue_as(t_dictionary *d, t_symbol *key, bool array, long ac, t_atom *av)
{
    // One value stands alone; several, or any value of an array attribute,
    // go as a list.
    if (ac > 1 || array)
        dictionary_appendatoms_flags(d, key, ac, av, DICTIONARY_FLAG_CLONE);
    else
        dictionary_appendatom_flags(d, key, av, DICTIONARY_FLAG_CLONE);
}

extern "C" long object_isdefaultattribute(void *x, t_symbol *name) noexcept
{
    t_object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr)
        return 0;
    long vc = 0;
    t_atom *vv = nullptr;
    object_attr_getvalueof(x, name, &vc, &vv);
    long result = savedattr_isdefault(x, attr, name, vc, vv);
    sysmem_freeptr(vv);
    return result;
}

extern "C" void object_removedefaultattributes(void *x, t_dictionary *d) noexcept
{
    if (!x || !d)
        return;
    savedattr_eachkey(d, [x, d](t_symbol *key) {
        t_object *attr = object_attr_get(x, key);
        t_dictionary *sub = savedattr_subdictionary(d, key);
        if (sub && attr) {
            savedattr_eachkey(sub, [attr, sub](t_symbol *name) {
                if (object_attr_get(attr, name) && object_isdefaultattribute(attr, name))
                    dictionary_deleteentry(sub, name);
            });
            if (dictionary_getentrycount(sub) == 0)
                dictionary_deleteentry(d, key);
        } else if (!sub && object_isdefaultattribute(x, key)) {
            dictionary_deleteentry(d, key);
        }
    });
}

// ---- Writing and reading -----------------------------------------------------------------------

namespace {

// Calls fn(name) for every attribute of the object whose attribute of the
// flag name is non-zero, in byte order of the names.
template <typename Fn>
void each_flagged(void *x, t_symbol *flagname, Fn &&fn)
{
    long count = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    savedattr_sortednames(count, names);
    for (long i = 0; i < count; ++i)
        if (object_attr_attr_getlong(x, names[i], flagname))
            fn(names[i]);
    sysmem_freeptr(names);
}

t_dictionary *lazy_dictionary(t_dictionary **d)
{
    if (!*d && (*d = dictionary_new()))
        dictionary_readonly(*d, 1);
    return *d;
}

// What remains of the dictionary once the defaults are out goes under the
// key; an empty one is freed.
void append_unless_empty(void *x, t_dictionary *d, t_symbol *key, t_dictionary *sub)
{
    if (!sub)
        return;
    object_removedefaultattributes(x, sub);
    if (dictionary_getentrycount(sub) == 0 || dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(sub)) != 0)
        object_free(sub);
}

}  // namespace

extern "C" void object_appendobjectattributes(void *x, t_dictionary *d, t_symbol *flagname, long frozen,
                                              t_symbol *key) noexcept
{
    if (!x || !d || !flagname || !key)
        return;
    t_dictionary *out = nullptr;
    each_flagged(x, flagname, [&](t_symbol *name) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof_frozen(x, name, frozen, &ac, &av) == 0 && ac > 0 && av && lazy_dictionary(&out))
            savedattr_appendvalue(out, name, object_attr_get(x, name), ac, av);
        sysmem_freeptr(av);
    });
    append_unless_empty(x, d, key, out);
}

extern "C" void object_append_saved_attr_attributes(void *x, t_dictionary *d) noexcept
{
    if (!x || !d)
        return;
    t_dictionary *saved = nullptr;
    each_flagged(x, psyms().attr_attr_save, [&](t_symbol *name) {
        if (lazy_dictionary(&saved))
            object_appendobjectattributes(object_attr_get(x, name), saved, psyms().save, 0, name);
    });
    append_unless_empty(x, d, psyms().saved_attribute_attributes, saved);
}

extern "C" void object_process_saved_attr_attributes(void *x, t_dictionary *d) noexcept
{
    if (!x || !d)
        return;
    if (t_dictionary *saved = savedattr_subdictionary(d, psyms().saved_attribute_attributes))
        savedattr_apply(x, saved);
}

extern "C" long object_sortdictionary_bykeys_cmpfn(void *a, void *b) noexcept
{
    auto *ea = static_cast<t_dictionary_entry *>(a);
    auto *eb = static_cast<t_dictionary_entry *>(b);
    if (!ea || !eb || !ea->e_key || !eb->e_key)
        return 1;
    return std::strcmp(ea->e_key->s_name, eb->e_key->s_name) <= 0 ? 1 : 0;
}
