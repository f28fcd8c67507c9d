// Prototypes: the dictionaries of the default values of a class's
// attributes, kept with the class and overridden per patcher by its
// defaults object; and the copying of the values a box record lacks from
// them. New boxes take every attribute their record does not give from
// these, so a record never overwrites and a default never goes missing.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The attribute attribute's value as atoms (a new block the caller frees),
// or false when the attribute has none.
bool attr_attr_atoms(t_object *attr, t_symbol *name, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    if (!attr || !object_attr_get(attr, name))
        return false;
    if (object_attr_getvalueof(attr, name, ac, av) != 0 || *ac <= 0) {
        sysmem_freeptr(*av);
        *av = nullptr;
        return false;
    }
    return true;
}

bool attr_attr_atoms(t_kivclass *c, t_symbol *attrname, t_symbol *name, long *ac, t_atom **av)
{
    return attr_attr_atoms(class_attr_get(c, attrname), name, ac, av);
}

// The legacy default of the attribute as one value: one atom unchanged,
// several as an array the dictionary owns.
bool append_legacydefault(t_dictionary *d, t_symbol *key, t_kivclass *c)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!attr_attr_atoms(c, key, sym("legacydefault"), &ac, &av))
        return false;
    if (ac == 1) {
        dictionary_appendatom(d, key, av);
    } else if (t_atomarray *array = atomarray_new(ac, av)) {
        if (dictionary_appendatomarray(d, key, reinterpret_cast<t_object *>(array)) != 0)
            object_free(array);
    }
    sysmem_freeptr(av);
    return true;
}

// One prototype value the record lacks: objects are copied, since the
// prototype keeps its own.
void append_copy(t_dictionary *d, t_symbol *key, const t_atom *value)
{
    if (atom_gettype(value) != A_OBJ) {
        dictionary_appendatom(d, key, value);
        return;
    }
    auto *o = static_cast<t_object *>(atom_getobj(value));
    t_object *copy = o && !object_isnogood(o) ? object_clone(o) : nullptr;
    if (!copy) {
        t_symbol *cls = o && !object_isnogood(o) ? object_classname(o) : nullptr;
        post("dictionary_copyunique_defaults_cb: non-clonable entity for key %s; class is %s", key->s_name,
             cls ? cls->s_name : "<NULL>");
    }
    if (dictionary_appendobject(d, key, copy) != 0 && copy)
        object_free(copy);
}

// The record an object box is being made from (BoxDefaultsScope), or
// null. Main thread only.
struct PrototypeState {
    t_dictionary *boxrecord = nullptr;
};

PrototypeState s_prototype;

// The overridden prototype of the patcher bound to "#P", else the class's
// (*classes set).
t_dictionary *prototype_for(t_kivclass *c, bool *classes)
{
    t_object *patcher = psyms().P->s_thing;
    if (t_dictionary *own = jpatcher_if(patcher) ? jpatcher_getoverriddenprototype(patcher, c) : nullptr)
        return own;
    *classes = true;
    return dictionary_prototypefromclass(c);
}

// Whether an attribute of the class that a box reads from the prototype
// itself (a key of the prototype) carries an old default, which a record
// of a document of the old look takes instead of the prototype's value.
// Taken once per class and set of prototype keys: it stands while the
// kernel's count of attribute-table changes stands, which moves with every
// attribute's own attribute added, deleted or chucked.
bool reads_legacydefault(t_kivclass *c, const DictionaryKeys &keys)
{
    struct Kept {
        t_kivclass *c = nullptr;
        uint64_t changes = 0;
        long count = -1;
        t_symbol *keys[32];
        bool any = false;
    };
    static Kept kept;  // main thread only, as every caller
    const uint64_t changes = attr_tables_changes();
    const long count = keys.size();
    if (kept.c == c && kept.changes == changes && kept.count == count &&
        std::equal(keys.begin(), keys.end(), kept.keys))
        return kept.any;
    bool any = false;
    for (t_symbol *key : keys) {
        t_object *attr = jbox_dictionary_reads_default(key) ? class_attr_get(c, key) : nullptr;
        any = any || (attr && object_attr_get(attr, sym("legacydefault")));
    }
    // A prototype of more keys than the room is asked each time.
    kept.c = nullptr;
    if (count <= static_cast<long>(std::size(kept.keys))) {
        std::copy(keys.begin(), keys.end(), kept.keys);
        kept.c = c;
        kept.changes = changes;
        kept.count = count;
        kept.any = any;
    }
    return any;
}

// Whether the object box being made from d takes every default of its
// class that d lacks from the class prototype itself. Copies would only
// be read back as the same values, and most records lack the same few
// defaults: a document's boxes would each hold them once more. A document
// of the old look takes a default from the prototype too, unless the
// attribute has an old default of its own.
bool box_reads_defaults(t_dictionary *d, t_kivclass *c, const DictionaryKeys &keys, bool legacy)
{
    if (d != s_prototype.boxrecord || !jnewobj_isclass(c))
        return false;
    if (legacy && reads_legacydefault(c, keys))
        return false;
    for (t_symbol *key : keys)
        if (!jbox_dictionary_reads_default(key) && !dictionary_hasentry(d, key))
            return false;
    return true;
}

}  // namespace

extern "C" t_kiv_err class_buildprototype(t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return KIV_ERR_NONE;
    long count = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(c, &count, &names);
    for (long i = 0; i < count; ++i)
        class_attr_prototype_cb(class_attr_get(c, names[i]), c);
    sysmem_freeptr(names);
    return KIV_ERR_NONE;
}

extern "C" void class_attr_prototype_cb(t_object *attr, t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *name = attr ? attr_getname(attr) : nullptr;
    if (!name || !c)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    bool named = false;
    // The values are the class's attribute of that name, found once.
    t_object *own = class_attr_get(c, name);
    if (!attr_attr_atoms(own, psyms().default_, &ac, &av)) {
        if (!attr_attr_atoms(own, psyms().defaultname, &ac, &av))
            return;
        named = true;
    }
    // One value is one atom, as a record read from a file holds it.
    if (t_dictionary *prototype = dictionary_prototypefromclass(c)) {
        if (ac == 1)
            dictionary_appendatom(prototype, name, av);
        else
            dictionary_appendatoms(prototype, name, ac, av);
    }
    sysmem_freeptr(av);
    if (named)
        patcher_register_defaultname(c, name);
}

extern "C" t_dictionary *class_cloneprototype(t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return nullptr;
    t_dictionary *prototype = dictionary_prototypefromclass(c);
    t_dictionary *copy = prototype ? dictionary_clone(prototype) : dictionary_new();
    if (copy)
        dictionary_readonly(copy, 1);
    return copy;
}

extern "C" t_kiv_err dictionary_copyunique_defaults(t_dictionary *d, t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    bool classes = false;
    t_dictionary *prototype = d && c ? prototype_for(c, &classes) : nullptr;
    if (!prototype || prototype == d)
        return KIV_ERR_NONE;
    DictionaryKeys keys(prototype);
    bool legacy = keys.size() > 0 && !jpatcher_dictionary_modernui(nullptr);
    // The box reads the class's own prototype.
    if (classes && box_reads_defaults(d, c, keys, legacy))
        return KIV_ERR_NONE;
    for (t_symbol *key : keys) {
        if (dictionary_hasentry(d, key))
            continue;
        if (legacy && append_legacydefault(d, key, c))
            continue;
        t_atom value;
        if (dictionary_getatom(prototype, key, &value) == 0)
            append_copy(d, key, &value);
    }
    return KIV_ERR_NONE;
}

BoxDefaultsScope::BoxDefaultsScope(t_dictionary *record) : saved_(s_prototype.boxrecord)
{
    KIV_ASSERT_MAIN_THREAD();
    s_prototype.boxrecord = record;
}

BoxDefaultsScope::~BoxDefaultsScope() { s_prototype.boxrecord = saved_; }

extern "C" t_dictionary *jpatcher_getoverriddenprototype(t_object *x, t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *defaults = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !c || object_obex_lookup(p, KIV_SYM("defaults"), &defaults) != 0 || !defaults)
        return nullptr;
    t_symbol *tablekey = KIV_SYM("overriddenprototypes");
    t_object *table = nullptr;
    if (object_obex_lookup(p, tablekey, &table) != 0 || !table) {
        table = reinterpret_cast<t_object *>(hashtab_new(0));
        if (!table || object_obex_store(p, tablekey, table) != 0) {
            patcher_release(table);
            return nullptr;
        }
    }
    auto *prototypes = reinterpret_cast<t_hashtab *>(table);
    void *found = nullptr;
    if (hashtab_lookup(prototypes, c->c_sym, &found) == 0 && found)
        return static_cast<t_dictionary *>(found);
    auto *made = static_cast<t_object *>(object_method(defaults, sym("createoverriddenprototype"), c));
    if (!made || object_isnogood(made) || object_classname(made) != psyms().dictionary)
        return nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(made);
    dictionary_appendobject_flags(d, psyms().P, x, DICTIONARY_FLAG_REFERENCE);
    if (hashtab_store(prototypes, c->c_sym, made) != 0) {
        object_free(made);
        return nullptr;
    }
    return d;
}
