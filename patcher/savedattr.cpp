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
#include "patcher/savedattr_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The object defaults of the class: none until the styles layer keeps a
// defaults table, so no value equals a user default.
long defaults_comparevalue(void *, t_symbol *) { return 0; }

// Two values are equal when they have the same count and equal atoms at each position. The count
// is compared first so that the loop never reads past the shorter array: {1, 2} against {1} is
// already unequal there. Two empty values are equal.
bool atoms_equal(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i)
        if (!atom_equal(av + i, bv + i))
            return false;
    return true;
}

// Gives the dictionary stored under the key, or nullptr when the entry is absent or of another
// kind. Callers use the nullptr to tell a plain value from a nested record, so the entry's type is
// checked before it is read.
t_dictionary *subdictionary(t_dictionary *d, t_symbol *key)
{
    t_object *sub = nullptr;
    if (!dictionary_entryisdictionary(d, key) || dictionary_getdictionary(d, key, &sub) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// Sets one attribute of the object's attribute, making the attribute the
// object's own first so that the class's stays untouched.
void set_attr_attr(void *x, t_symbol *attrname, t_symbol *name, long ac, t_atom *av)
{
    if (!object_attr_get(x, attrname) || object_attr_enforcelocal(x, attrname) != 0)
        return;
    // Looked up a second time on purpose: once the attribute has been made local, the pointer from
    // the first lookup may still be the class's attribute, and writing to that would change other
    // objects of the class.
    t_object *attr = object_attr_get(x, attrname);
    if (!attr)
        return;
    // An attribute that is already there is set in place and keeps its type. One that is missing
    // is added with the type "atom", so it can take the saved values as they are.
    if (object_attr_get(attr, name))
        object_attr_setvalueof(attr, name, ac, av);
    else
        object_attr_addattr_atoms(x, attrname->s_name, name->s_name, sym("atom"), 0, ac, av);
}

}  // namespace

// ---- Names in order ----------------------------------------------------------------------

long savedattr_sortednames(long count, t_symbol **names)
{
    // Only the pointers in the caller's array are reordered. The comparison is by byte, so
    // capitals come before small letters: "Zoom" sorts before "alpha".
    std::sort(names, names + count,
              [](const t_symbol *a, const t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    return count;
}

void savedattr_apply(void *x, t_dictionary *saved)
{
    long count = 0;
    t_symbol **keys = nullptr;
    // The record has two levels: attribute name, then the names and values to set on that
    // attribute. Each level's key array is released through the dictionary it was taken from.
    dictionary_getkeys_ordered(saved, &count, &keys);
    for (long i = 0; i < count; ++i) {
        t_dictionary *entries = subdictionary(saved, keys[i]);
        // A plain value at the outer level is passed over like an unknown attribute, since there
        // is no inner record to walk.
        if (!entries || !object_attr_get(x, keys[i]))
            continue;
        long n = 0;
        t_symbol **names = nullptr;
        dictionary_getkeys_ordered(entries, &n, &names);
        for (long j = 0; j < n; ++j) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(entries, names[j], &ac, &av) == 0)
                set_attr_attr(x, keys[i], names[j], ac, av);
        }
        dictionary_freekeys(entries, n, names);
    }
    dictionary_freekeys(saved, count, keys);
}

// ---- The default test ---------------------------------------------------------------------

extern "C" long object_isdefaultattribute(void *x, t_symbol *name)
{
    // A null object, a null name and an unknown attribute all end in the answer 0, "not a
    // default", so callers that strip defaults keep such entries.
    t_object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr)
        return 0;
    // A value inherited from the object's style counts as default; no style
    // is inherited until the styles layer exists.
    if (object_attr_get(attr, sym("defaultname")))
        return defaults_comparevalue(x, name);
    long dc = 0, vc = 0;
    t_atom *dv = nullptr, *vv = nullptr;
    // An attribute with no usable "default" cannot be at its default. Any block the getter made is
    // released before leaving.
    if (object_attr_getvalueof(attr, sym("default"), &dc, &dv) != 0 || dc <= 0 || !dv) {
        sysmem_freeptr(dv);
        return 0;
    }
    object_attr_getvalueof(x, name, &vc, &vv);
    // The current value must match the default in count and in each atom; a value that could not
    // be read counts as different and is therefore kept in the record.
    long result = vv && atoms_equal(dc, dv, vc, vv) ? 1 : 0;
    sysmem_freeptr(dv);
    sysmem_freeptr(vv);
    return result;
}

extern "C" void object_removedefaultattributes(void *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    // The keys are gathered before the loop, so entries can be deleted from the dictionary while
    // it is being walked.
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        t_object *attr = object_attr_get(x, keys[i]);
        t_dictionary *sub = subdictionary(d, keys[i]);
        // A nested record holds attributes of an attribute, so the default test is made on the
        // attribute itself as the object. A nested record whose name matches no attribute of x is
        // left as it is.
        if (sub && attr) {
            long n = 0;
            t_symbol **names = nullptr;
            dictionary_getkeys_ordered(sub, &n, &names);
            for (long j = 0; j < n; ++j)
                if (object_attr_get(attr, names[j]) && object_isdefaultattribute(attr, names[j]))
                    dictionary_deleteentry(sub, names[j]);
            // The inner keys are freed while sub is still in place, because the deletion below
            // removes the entry that holds it.
            dictionary_freekeys(sub, n, names);
            if (dictionary_getentrycount(sub) == 0)
                dictionary_deleteentry(d, keys[i]);
        } else if (!sub && object_isdefaultattribute(x, keys[i])) {
            dictionary_deleteentry(d, keys[i]);
        }
    }
    dictionary_freekeys(d, count, keys);
}

// ---- Writing and reading -----------------------------------------------------------------------

extern "C" void object_appendobjectattributes(void *x, t_dictionary *d, t_symbol *flagname, long frozen,
                                              t_symbol *key)
{
    if (!x || !d || !flagname || !key)
        return;
    long count = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    // Sorting before the loop fixes the order in which entries are appended, whatever order the
    // object lists its attributes in.
    savedattr_sortednames(count, names);
    t_dictionary *out = nullptr;
    for (long i = 0; i < count; ++i) {
        if (!object_attr_attr_getlong(x, names[i], flagname))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof_frozen(x, names[i], frozen, &ac, &av) == 0 && ac > 0 && av) {
            // The record is made when the first value is found, so an object with nothing flagged
            // leaves d without an empty entry.
            if (!out && (out = dictionary_new()))
                dictionary_readonly(out, 1);
            // One value stands alone; several, or any value of an array
            // attribute, go as a list.
            bool list = ac > 1 || object_classname(object_attr_get(x, names[i])) == sym("attr_offset_array");
            if (out && list)
                dictionary_appendatoms_flags(out, names[i], ac, av, DICTIONARY_FLAG_CLONE);
            else if (out)
                dictionary_appendatom_flags(out, names[i], av, DICTIONARY_FLAG_CLONE);
        }
        sysmem_freeptr(av);
    }
    sysmem_freeptr(names);
    if (!out)
        return;
    object_removedefaultattributes(x, out);
    // After the defaults are stripped the record may be empty. It is freed here only if it was not
    // handed to d.
    if (dictionary_getentrycount(out) > 0)
        dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(out));
    else
        object_free(out);
}

extern "C" void object_append_saved_attr_attributes(void *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    long count = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &count, &names);
    savedattr_sortednames(count, names);
    t_dictionary *saved = nullptr;
    for (long i = 0; i < count; ++i) {
        if (!object_attr_attr_getlong(x, names[i], sym("attr_attr_save")))
            continue;
        if (!saved && (saved = dictionary_new()))
            dictionary_readonly(saved, 1);
        // The attribute is passed as the object whose "save" attributes are collected, and its
        // name becomes the key. A saved "label" of the attribute "color" thus lands under "color",
        // then "label", the two levels that savedattr_apply walks.
        if (saved)
            object_appendobjectattributes(object_attr_get(x, names[i]), saved, sym("save"), 0, names[i]);
    }
    sysmem_freeptr(names);
    if (!saved)
        return;
    object_removedefaultattributes(x, saved);
    if (dictionary_getentrycount(saved) > 0)
        dictionary_appenddictionary(d, sym("saved_attribute_attributes"), reinterpret_cast<t_object *>(saved));
    else
        object_free(saved);
}

extern "C" void object_process_saved_attr_attributes(void *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    if (t_dictionary *saved = subdictionary(d, sym("saved_attribute_attributes")))
        savedattr_apply(x, saved);
}

extern "C" long object_sortdictionary_bykeys_cmpfn(void *a, void *b)
{
    auto *ea = static_cast<t_dictionary_entry *>(a);
    auto *eb = static_cast<t_dictionary_entry *>(b);
    if (!ea || !eb || !ea->e_key || !eb->e_key)
        return 1;
    // The answer is 1 when a may stand before b, equal keys included: "alpha" against "beta" gives
    // 1, the reverse gives 0. This differs from the negative, zero or positive result of strcmp.
    return std::strcmp(ea->e_key->s_name, eb->e_key->s_name) <= 0 ? 1 : 0;
}
