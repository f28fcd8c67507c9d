// Class and object attributes: declaring attributes for a class, adding
// them to one object, attributes of attributes, finding an attribute and
// the accessor for a message, and the per-object attribute state (the
// attribute lock, disabled, hidden and frozen attributes, enabled
// enumeration items) with the predicates the inspector and the parameter
// layer ask.
//
// The class table is read-only after set-up and read without locks; an
// object's instance table is an ordinary hash table. The per-object tables
// are made on first use under one creation lock, so an object never gets
// two of them.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/symbol_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/threadplaces_internal.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace
{

constexpr long kClassAttrSlots = 101;
// A class's table holds its slots' lists, each walked by every look-up of a
// key hashed there: past this many attributes a slot on average, the table
// is made again with four times the slots, so that a class gathering
// attributes by the thousand (the application's preferences, one for each
// key of the preferences file) keeps look-ups short and its growth linear.
constexpr long kClassAttrLoad = 8;
constexpr long kInstanceAttrSlots = 7;
// An attribute's own attributes (its label, category, style, saving and
// the like) are few and read by name: they share one slot list, where
// seven slots gave most of them a list of its own to make and to free.
constexpr long kAttributeAttrSlots = 1;
constexpr long kDisabledSlots = 3;

// The attributes of one class's read-only table, in the order of its
// slots, as they stood at the count of attribute-table changes kept with
// them: every box made clears its class's attributes, and a pass over a
// table's hundred slots cost more than the clearing. Once the count moves,
// or the class holds another table, the table is read again.
struct ClassFound {
    uint64_t changes = 0;
    t_hashtab *table = nullptr;
    std::vector<t_symbol *> keys;
    std::vector<t_object *> attrs;  // keys[i]'s attribute
    bool kernel = true;             // every attribute is one of the kernel's own kinds
};

struct ClassAttrState {
    // Serialises the first-use creation of an object's instance table,
    // attribute lock, disabled table and enumeration dictionary, and the
    // look-ups of them. Held only while one of them is looked up or made;
    // never while calling out.
    std::mutex making;
    // Counts the changes made through the calls of this file to a class's
    // attribute table (an attribute added) and to the own attributes of
    // any object that is not a box (added, deleted or chucked): those of an
    // attribute are among them. Any thread; read and bumped atomically,
    // never behind a lock.
    std::atomic<uint64_t> changes{1};
    // The lists kept of the classes' tables, by class. found_lock guards
    // found; held only to find, copy or store one class's list, never
    // while calling out.
    std::mutex found_lock;
    std::unordered_map<t_kivclass *, ClassFound> found;
    // The tables classes outgrew: a look-up on another thread may still
    // walk one, so each is kept (its entries, not the attributes, which
    // the new table holds) until its class goes. Guarded by found_lock.
    std::unordered_map<t_kivclass *, std::vector<t_hashtab *>> outgrown;
    // The attributes each class's table was given under new names, counted
    // here since the table's own count walks every slot. Guarded by
    // found_lock.
    std::unordered_map<t_kivclass *, long> added;
};

// Never destroyed: classes live until the process ends, and the tables a
// class outgrew stay reachable through it until then.
ClassAttrState &s_classattr = *new ClassAttrState;

void tables_changed() { s_classattr.changes.fetch_add(1, std::memory_order_acq_rel); }

// A box is never an attribute: the tables of its own attributes, which
// boxes change as they are made, are not counted.
void table_changed(void *x)
{
    t_kivclass *c = object_class_unchecked(static_cast<t_object *>(x));
    if (!c || !(c->c_flags & KIV_CLASS_FLAG_BOX))
        tables_changed();
}

// Keys and attribute-attribute names this file reads.
struct Keys {
    t_symbol *attr_lock = KIV_SYM("attr_lock");
    t_symbol *disabledattrs = KIV_SYM("disabledattrs");
    t_symbol *enumenabled = KIV_SYM("enumenabled");
    t_symbol *sticky_attr = KIV_SYM("sticky_attr");
    t_symbol *disabled = KIV_SYM("disabled");
    t_symbol *invisible = KIV_SYM("invisible");
    t_symbol *alias = KIV_SYM("alias");
    t_symbol *dynamicattr = KIV_SYM("dynamicattr");
    t_symbol *unique = KIV_SYM("unique");
    t_symbol *instanceattr = KIV_SYM("instanceattr");
    t_symbol *jboxattr = KIV_SYM("jboxattr");
    t_symbol *default_ = KIV_SYM("default");
    t_symbol *defaultname = KIV_SYM("defaultname");
    t_symbol *frozen = KIV_SYM("frozen");
    t_symbol *freezevalue = KIV_SYM("freezevalue");
    t_symbol *category = KIV_SYM("category");
    t_symbol *parameter = KIV_SYM("Parameter");
    t_symbol *parameter_enable = KIV_SYM("parameter_enable");
    t_symbol *parameter_mappable = KIV_SYM("parameter_mappable");
    t_symbol *attr_setdisabled = KIV_SYM("attr_setdisabled");
    t_symbol *attr_setinvisible = KIV_SYM("attr_setinvisible");
    t_symbol *attr_freeze = KIV_SYM("attr_freeze");
    t_symbol *overridden = KIV_SYM("overridden");
    t_symbol *name_space = KIV_SYM("namespace");
};

const Keys &keys()
{
    static const Keys k;
    return k;
}

bool nameless(t_symbol *name) { return !name || name == ps_; }

// A message "get" + name asks for the value of name; any other message
// names the attribute it sets.
t_symbol *split_message(t_symbol *msg, long *get)
{
    if (msg && msg->s_name && std::strncmp(msg->s_name, "get", 3) == 0) {
        *get = 1;
        return gensym(msg->s_name + 3);
    }
    *get = 0;
    return msg;
}

t_object *table_lookup(t_hashtab *table, t_symbol *name)
{
    void *value = nullptr;
    if (!table || !name || hashtab_lookup(table, name, &value) != 0)
        return nullptr;
    return static_cast<t_object *>(value);
}

// A class's attribute of a name (or none), as this thread last found it in
// the class's table while the count of attribute-table changes stands: a
// class's table changes only by class_addattr, which moves the count after
// its store (a table outgrown is replaced, at another address, on the way).
// Every box made asks its class for a few dozen attributes by name.
struct ClassAttrFound {
    t_hashtab *table;
    t_symbol *name;
    uint64_t changes;
    t_object *attr;
};
constexpr size_t kClassFoundPlaces = 256;
thread_local ThreadPlaces<ClassAttrFound, kClassFoundPlaces> t_classfound;

t_object *class_table_lookup(t_kivclass *c, t_symbol *name)
{
    t_hashtab *table = c->c_attributes;
    if (!table || !name)
        return nullptr;
    const uint64_t changes = s_classattr.changes.load(std::memory_order_acquire);
    ClassAttrFound *places = t_classfound.get();
    if (!places)
        return table_lookup(table, name);
    auto h = ((reinterpret_cast<uintptr_t>(name) >> 4) ^ (reinterpret_cast<uintptr_t>(table) >> 6)) % kClassFoundPlaces;
    ClassAttrFound &kept = places[h];
    if (kept.table == table && kept.name == name && kept.changes == changes)
        return kept.attr;
    t_object *attr = table_lookup(table, name);
    kept = ClassAttrFound{table, name, changes, attr};
    return attr;
}

// A class method cached in the class record: looked up once per class
// (racing threads store the same answer), -1 recording that there is none.
method class_cached(t_kivclass *c, method *slot, t_symbol *msg)
{
    static const method absent = reinterpret_cast<method>(static_cast<t_ptr_int>(-1));
    std::atomic_ref<method> cache(*slot);
    method m = cache.load(std::memory_order_relaxed);
    if (!m) {
        m = class_method(c, msg);
        if (!m || m == method_false)
            m = absent;
        cache.store(m, std::memory_order_relaxed);
    }
    return m == absent ? nullptr : m;
}

// The obex value under the key, made by make() when absent. The value is
// stored with entry flags 0 (freed with the object); null when it cannot be
// made or stored. The look-up too is made under the making lock: the obex
// has no lock of its own, and another thread may be storing its value.
template <typename Make>
t_object *obex_made(void *x, t_symbol *key, Make make)
{
    t_object *value = nullptr;
    // A method object still owing its decoration settles it on the first
    // reading of its obex, adding attributes, which comes back here: let it
    // settle before the lock is taken.
    object_obex_get(x);
    std::lock_guard<std::mutex> hold(s_classattr.making);
    if (object_obex_lookup(x, key, &value) == 0 && value)
        return value;
    value = make();
    if (value && object_obex_store(x, key, value) != 0) {
        object_free(value);
        value = nullptr;
    }
    return value;
}

t_object *obex_value(void *x, t_symbol *key)
{
    t_object *value = nullptr;
    object_obex_get(x);
    std::lock_guard<std::mutex> hold(s_classattr.making);
    object_obex_lookup(x, key, &value);
    return value;
}

// The attribute-attribute read as an integer (0 when missing).
t_atom_long attrattr_long(t_object *attr, t_symbol *name)
{
    return attr && object_attr_get(attr, name) ? object_attr_getlong(attr, name) : 0;
}

t_object *attr_make_long(const char *name, t_symbol *type, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return attribute_new_atoms(name, type, 0, 1, &a);
}

// Adds an attribute made for the call with add(to, made); one that cannot
// be added is freed, since nobody else holds it. Null `made` (the making
// failed) is an error.
template <typename To, typename Add>
t_kiv_err attr_add_or_free(To to, t_object *made, Add add)
{
    if (!made)
        return KIV_ERR_GENERIC;
    t_kiv_err err = add(to, made);
    if (err != KIV_ERR_NONE)
        object_free(made);
    return err;
}

}  // namespace

// ---- Internals shared with the other attribute files -------------------------------------

t_hashtab *attr_instance_table(void *x)
{
    // Every attribute look-up starts here: the obex's fast slot is read
    // directly, as object_obex_lookup reads it. An obex made without
    // fields (a plain table a caller set) holds the table as an entry.
    t_hashtab *obex = object_obex_get(x);
    if (!obex)
        return nullptr;
    if (obex_fields *f = obex_fields_of(obex))
        return reinterpret_cast<t_hashtab *>(f->attributes);
    void *table = nullptr;
    if (hashtab_lookup(obex, attr_syms().attributes, &table) != 0)
        return nullptr;
    return static_cast<t_hashtab *>(table);
}

t_symbol *attr_name_of(t_object *attr)
{
    if (!attr)
        return nullptr;
    if (attr_is_kernel_attr(attr))
        return attr_getname(attr);
    return static_cast<t_symbol *>(object_method(attr, attr_syms().getname));
}

void attr_addclone(t_object *x, t_object *attr)
{
    attr_add_or_free(x, object_isvalid(attr) ? object_clone(attr) : nullptr, object_addattr);
}

void attr_mark_overridden(t_object *methodobj)
{
    attr_add_or_free(methodobj, attr_make_long("overridden", attr_syms().type_long, 1), object_addattr);
}

t_object *attr_getobj_of(t_object *x, t_symbol *name) { return object_attr_getobj(x, name); }

t_symbol *attr_attrattr_getsym(t_object *attr, t_symbol *name)
{
    return attr && object_attr_get(attr, name) ? object_attr_getsym(attr, name) : nullptr;
}

void attr_attrattr_addsym(t_object *attr, t_symbol *name, t_symbol *value)
{
    t_atom a;
    atom_setsym(&a, value);
    attr_add_or_free(attr, name ? attribute_new_atoms(name->s_name, attr_syms().type_symbol, 0, 1, &a) : nullptr,
                     object_addattr);
}

void attr_attrattr_delete(t_object *attr, t_symbol *name) { object_deleteattr(attr, name); }

long attr_notify(void *x, t_symbol *msg, void *data) { return object_notify(x, msg, data); }

// ---- Class attributes ----------------------------------------------------------------------

namespace
{

// Every attribute a class declares receives a clone of each sticky
// attribute of attribute.
void apply_sticky(t_kivclass *c, t_object *attr)
{
    auto *sticky = static_cast<t_hashtab *>(class_extra_lookup(c, keys().sticky_attr));
    if (sticky)
        object_attrhash_apply(attr, sticky);
}

}  // namespace

extern "C" uint64_t attr_tables_changes(void) noexcept
{
    return s_classattr.changes.load(std::memory_order_acquire);
}

namespace
{

// Counts a new name for the class's table: true when the table holds as
// many attributes as it should, and grows.
bool class_table_full(t_kivclass *c)
{
    try {
        std::lock_guard<std::mutex> hold(s_classattr.found_lock);
        return ++s_classattr.added[c] > c->c_attributes->slotcount * kClassAttrLoad;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The class's table made again with four times the slots, the entries
// stored in their order with their flags; the old table kept for the
// class's end. False, the class unchanged, when memory runs out.
bool class_table_grow(t_kivclass *c)
{
    t_hashtab *old = c->c_attributes;
    t_hashtab *made = hashtab_new_keyfiltered(old->slotcount * 4 + 1, true);
    if (!made)
        return false;
    long kc = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(old, &kc, &keys);
    bool whole = kc == hashtab_getsize(old);
    for (long i = 0; whole && i < kc; ++i) {
        t_hashtab_entry *e = nullptr;
        whole = hashtab_lookupentry(old, keys[i], &e) == 0 && e &&
                hashtab_storeflags(made, keys[i], e->value, static_cast<long>(e->flags)) == 0;
    }
    whole = whole && hashtab_getsize(made) == kc;
    sysmem_freeptr(keys);
    try {
        std::lock_guard<std::mutex> hold(s_classattr.found_lock);
        if (whole)
            s_classattr.outgrown[c].push_back(old);
    } catch (const std::bad_alloc &) {
        whole = false;
    }
    if (!whole) {
        hashtab_chuck(made);
        return false;
    }
    std::atomic_ref<t_hashtab *>(c->c_attributes).store(made, std::memory_order_release);
    return true;
}

}  // namespace

void classattr_release(t_kivclass *c)
{
    std::vector<t_hashtab *> tables;
    {
        std::lock_guard<std::mutex> hold(s_classattr.found_lock);
        s_classattr.added.erase(c);
        auto found = s_classattr.outgrown.find(c);
        if (found == s_classattr.outgrown.end())
            return;
        tables.swap(found->second);
        s_classattr.outgrown.erase(found);
    }
    for (t_hashtab *table : tables)
        hashtab_chuck(table);
}

extern "C" t_kiv_err class_addattr(t_kivclass *c, t_object *attr) noexcept
{
    if (!c || !attr)
        return KIV_ERR_INVALID_PTR;
    t_symbol *name = attr_name_of(attr);
    if (nameless(name))
        return KIV_ERR_INVALID_PTR;
    if (!c->c_attributes) {
        c->c_attributes = hashtab_new_keyfiltered(kClassAttrSlots, true);
        if (!c->c_attributes)
            return KIV_ERR_GENERIC;
    }
    // Storing the attribute already there must not free it.
    t_object *was = table_lookup(c->c_attributes, name);
    if (was == attr)
        return KIV_ERR_NONE;
    // A table that cannot grow still takes the attribute, only slower.
    if (!was && class_table_full(c))
        class_table_grow(c);
    apply_sticky(c, attr);
    // A store that could not be made leaves the attribute the caller's,
    // who frees it; answering success would lose it.
    if (hashtab_store(c->c_attributes, name, attr) != 0)
        return KIV_ERR_GENERIC;
    tables_changed();
    return KIV_ERR_NONE;
}

namespace
{

t_kiv_err class_addmade(t_kivclass *c, t_object *attr) { return attr_add_or_free(c, attr, class_addattr); }

}  // namespace

extern "C" t_kiv_err class_addattr_atoms(t_kivclass *c, const char *name, t_symbol *type, long flags, long ac,
                                         t_atom *av) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    return class_addmade(c, attribute_new_atoms(name, type, flags, ac, av));
}

extern "C" t_kiv_err class_addattr_parse(t_kivclass *c, const char *name, t_symbol *type, long flags,
                                         const char *text) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    return class_addmade(c, attribute_new_parse(name, type, flags, text));
}

// The values go on as the caller's argument list; callers pass integers,
// symbols and pointers here, never floating-point values.
extern "C" t_kiv_err class_addattr_format(t_kivclass *c, const char *name, t_symbol *type, long flags,
                                          const char *fmt, ...) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    va_list args;
    va_start(args, fmt);
    t_object *attr = attribute_new_format_valist(name, type, flags, fmt, args);
    va_end(args);
    return class_addmade(c, attr);
}

extern "C" t_object *class_attr_get(t_kivclass *c, t_symbol *name) noexcept
{
    return c ? class_table_lookup(c, name) : nullptr;
}

extern "C" t_kiv_err class_attr_getnames(t_kivclass *c, long *count, t_symbol ***names) noexcept
{
    if (!c || !count || !names || (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES))
        return KIV_ERR_NONE;
    if (c->c_attributes) {
        hashtab_getkeys(c->c_attributes, count, names);
    } else {
        *count = 0;
        *names = nullptr;
    }
    return KIV_ERR_NONE;
}

extern "C" method class_attr_method(t_kivclass *c, t_symbol *methodname, t_object **attr, long *get) noexcept
{
    long isget = 0;
    t_symbol *name = split_message(methodname, &isget);
    t_object *found = class_attr_get(c, name);
    if (attr)
        *attr = found;
    if (get)
        *get = isget;
    return found ? attr_accessor_of(found, isget ? attr_syms().get : attr_syms().set) : nullptr;
}

// ---- Attributes of class attributes ------------------------------------------------------

namespace
{

// Whether the class is still being built: not registered, and no alias
// (an alias shares a registered class's tables).
bool class_building(t_kivclass *c)
{
    return !c->c_methods && !(c->c_flags & KIV_CLASS_FLAG_ALIAS) && !class_extra_lookup(c, keys().name_space);
}

// Adds the attribute attribute to the class attribute (null: an error).
t_kiv_err class_attr_addto(t_kivclass *c, t_object *attr, t_object *attrattr)
{
    if (!attr)
        return KIV_ERR_GENERIC;
    if (attrattr && !object_obex_get(attr) && class_building(c) && !nameless(attr_name_of(attrattr)))
        attr_tables_readonly_early(attr);
    return object_addattr(attr, attrattr);
}

// The symbol of an attribute's name as the callers below pass it: they
// name one attribute several times in a row, so the last one is kept
// (per thread) and compared before the symbol table is asked.
t_symbol *attrname_symbol(const char *name)
{
    thread_local t_symbol *last = nullptr;
    if (last && std::strcmp(last->s_name, name) == 0)
        return last;
    t_symbol *s = gensym(name);
    last = s;
    return s;
}

}  // namespace

extern "C" t_kiv_err class_attr_addattr(t_kivclass *c, t_symbol *attrname, t_object *attrattr) noexcept
{
    return class_attr_addto(c, class_attr_get(c, attrname), attrattr);
}

t_kiv_err class_attr_addattr_named(t_kivclass *c, t_object *attr, t_symbol *name, t_symbol *type, long ac,
                                   t_atom *av)
{
    return attr_add_or_free(attr, attribute_new_valued_named(name, type, 0, ac, av),
                            [c](t_object *to, t_object *made) { return class_attr_addto(c, to, made); });
}

namespace
{

t_kiv_err class_attr_addmade(t_kivclass *c, const char *attrname, t_object *attrattr)
{
    t_object *attr = attrname ? class_attr_get(c, attrname_symbol(attrname)) : nullptr;
    return attr_add_or_free(attr, attrattr,
                            [c](t_object *to, t_object *made) { return class_attr_addto(c, to, made); });
}

}  // namespace

extern "C" t_kiv_err class_attr_addattr_atoms(t_kivclass *c, const char *attrname, const char *attrattrname,
                                              t_symbol *type, long flags, long ac, t_atom *av) noexcept
{
    return class_attr_addmade(c, attrname, attribute_new_atoms(attrattrname, type, flags, ac, av));
}

extern "C" t_kiv_err class_attr_addattr_parse(t_kivclass *c, const char *attrname, const char *attrattrname,
                                              t_symbol *type, long flags, const char *text) noexcept
{
    return class_attr_addmade(c, attrname, attribute_new_parse(attrattrname, type, flags, text));
}

extern "C" t_kiv_err class_attr_addattr_format(t_kivclass *c, const char *attrname, const char *attrattrname,
                                               t_symbol *type, long flags, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_object *made = attribute_new_format_valist(attrattrname, type, flags, fmt, args);
    va_end(args);
    return class_attr_addmade(c, attrname, made);
}

extern "C" t_object *class_attr_attr_get(t_kivclass *c, t_symbol *attrname, t_symbol *attrattrname) noexcept
{
    t_object *attr = class_attr_get(c, attrname);
    return attr ? object_attr_get(attr, attrattrname) : nullptr;
}

extern "C" t_kiv_err class_attr_attr_setvalueof(t_kivclass *c, t_symbol *attrname, t_symbol *attrattrname,
                                                long ac, t_atom *av) noexcept
{
    t_object *attr = class_attr_get(c, attrname);
    return attr ? object_attr_setvalueof(attr, attrattrname, ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" t_kiv_err class_attr_attr_getvalueof(t_kivclass *c, t_symbol *attrname, t_symbol *attrattrname,
                                                long *ac, t_atom **av) noexcept
{
    t_object *attr = class_attr_get(c, attrname);
    return attr ? object_attr_getvalueof(attr, attrattrname, ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

// ---- Instance attributes ------------------------------------------------------------------

namespace
{

// The object's instance table, made when absent.
t_hashtab *instance_table_made(void *x)
{
    return reinterpret_cast<t_hashtab *>(obex_made(x, attr_syms().attributes, [x] {
        bool attribute = attr_is_kernel_attr(static_cast<t_object *>(x));
        t_hashtab *t = hashtab_new_keyfiltered(attribute ? kAttributeAttrSlots : kInstanceAttrSlots, false);
        return t ? &t->ob : nullptr;
    }));
}

}  // namespace

void attr_tables_readonly_early(void *x)
{
    if (!object_isvalid(x) || object_obex_get(x))
        return;
    t_hashtab *obex = object_obex_enforce(x);
    if (!obex)
        return;
    // Made just now, it has no slot lists yet to walk: the flag is all
    // hashtab_readonly would change.
    obex->readonly = 1;
    // A fresh obex holds no table yet: this one is made read-only and
    // stored at once. No other thread can make its table meanwhile (the
    // object is still the builder's alone, or, for a method object decorated
    // on first use, every other thread waits for the decoration), so the
    // making lock and its second look-up have nothing to guard.
    t_hashtab *t = hashtab_new_keyfiltered(kInstanceAttrSlots, true);
    if (t && object_obex_store(x, attr_syms().attributes, &t->ob) != 0)
        object_free(&t->ob);
}

extern "C" t_kiv_err object_addattr(void *x, t_object *attr) noexcept
{
    if (!x || !attr)
        return KIV_ERR_INVALID_PTR;
    t_symbol *name = attr_name_of(attr);
    if (nameless(name))
        return KIV_ERR_INVALID_PTR;
    t_hashtab *table = instance_table_made(x);
    if (!table)
        return KIV_ERR_GENERIC;
    // A store that could not be made leaves the attribute the caller's.
    if (table_lookup(table, name) != attr && hashtab_store(table, name, attr) != 0)
        return KIV_ERR_GENERIC;
    table_changed(x);
    attr_notify(x, attr_syms().attr_added, attr);
    return KIV_ERR_NONE;
}

namespace
{

t_kiv_err object_addmade(void *x, t_object *attr) { return attr_add_or_free(x, attr, object_addattr); }

// The instance table of a valid object for deleting and chucking; -1 or -2
// in err when there is none to work on.
t_hashtab *table_for_removal(void *x, t_symbol *name, t_kiv_err *err)
{
    *err = KIV_ERR_NONE;
    if (!x || !name) {
        *err = KIV_ERR_INVALID_PTR;
        return nullptr;
    }
    t_hashtab *table = object_isvalid(x) && object_obex_get(x) ? attr_instance_table(x) : nullptr;
    if (!table)
        *err = KIV_ERR_GENERIC;
    return table;
}

}  // namespace

extern "C" t_kiv_err object_addattr_atoms(void *x, const char *name, t_symbol *type, long flags, long ac,
                                          t_atom *av) noexcept
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    return object_addmade(x, attribute_new_atoms(name, type, flags, ac, av));
}

extern "C" t_kiv_err object_addattr_parse(void *x, const char *name, t_symbol *type, long flags,
                                          const char *text) noexcept
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    return object_addmade(x, attribute_new_parse(name, type, flags, text));
}

extern "C" t_kiv_err object_addattr_format(void *x, const char *name, t_symbol *type, long flags,
                                           const char *fmt, ...) noexcept
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    va_list args;
    va_start(args, fmt);
    t_object *attr = attribute_new_format_valist(name, type, flags, fmt, args);
    va_end(args);
    return object_addmade(x, attr);
}

extern "C" t_kiv_err object_deleteattr(void *x, t_symbol *name) noexcept
{
    t_kiv_err err = KIV_ERR_NONE;
    t_hashtab *table = table_for_removal(x, name, &err);
    if (!table)
        return err;
    t_object *attr = table_lookup(table, name);
    if (!attr)
        return KIV_ERR_NONE;
    attr_notify(x, attr_syms().attr_deleted, attr);
    hashtab_delete(table, name);
    table_changed(x);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_chuckattr(void *x, t_symbol *name) noexcept
{
    t_kiv_err err = KIV_ERR_NONE;
    t_hashtab *table = table_for_removal(x, name, &err);
    if (!table)
        return err;
    if (table_lookup(table, name)) {
        hashtab_chuckkey(table, name);
        table_changed(x);
    }
    return KIV_ERR_NONE;
}

extern "C" void object_attrhash_apply_cb(t_hashtab_entry *e, void *x) noexcept
{
    if (e)
        attr_addclone(static_cast<t_object *>(x), static_cast<t_object *>(e->value));
}

extern "C" t_kiv_err object_attrhash_apply(void *x, t_hashtab *attrs) noexcept
{
    if (x && attrs)
        hashtab_funall_typed<object_attrhash_apply_cb>(attrs, x);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attr_enforcelocal(void *x, t_symbol *name) noexcept
{
    if (object_isvalid(x) && object_obex_get(x) && table_lookup(attr_instance_table(x), name))
        return KIV_ERR_NONE;
    t_object *attr = object_attr_get(x, name);
    t_object *clone = attr ? object_clone(attr) : nullptr;
    if (!clone) {
        t_kivclass *c = x ? object_class(x) : nullptr;
        error("object_attr_enforcelocal: could not enforce %s in %s",
              name && name->s_name ? name->s_name : "", c && c->c_sym ? c->c_sym->s_name : "");
        return KIV_ERR_GENERIC;
    }
    return object_addmade(x, clone);
}

// ---- Attributes of an object's attributes -------------------------------------------------

extern "C" t_kiv_err object_attr_addattr(void *x, t_symbol *attrname, t_object *attrattr) noexcept
{
    if (object_attr_enforcelocal(x, attrname) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    t_object *attr = object_attr_get(x, attrname);
    return attr && object_addattr(attr, attrattr) == KIV_ERR_NONE ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

namespace
{

t_kiv_err object_attr_addmade(void *x, const char *attrname, t_object *attrattr)
{
    return attr_add_or_free(x, attrattr, [attrname](void *to, t_object *made) {
        return attrname ? object_attr_addattr(to, gensym(attrname), made) : t_kiv_err{KIV_ERR_GENERIC};
    });
}

}  // namespace

extern "C" t_kiv_err object_attr_addattr_atoms(void *x, const char *attrname, const char *attrattrname,
                                               t_symbol *type, long flags, long ac, t_atom *av) noexcept
{
    return object_attr_addmade(x, attrname, attribute_new_atoms(attrattrname, type, flags, ac, av));
}

extern "C" t_kiv_err object_attr_addattr_parse(void *x, const char *attrname, const char *attrattrname,
                                               t_symbol *type, long flags, const char *text) noexcept
{
    return object_attr_addmade(x, attrname, attribute_new_parse(attrattrname, type, flags, text));
}

extern "C" t_kiv_err object_attr_addattr_format(void *x, const char *attrname, const char *attrattrname,
                                                t_symbol *type, long flags, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_object *made = attribute_new_format_valist(attrattrname, type, flags, fmt, args);
    va_end(args);
    return object_attr_addmade(x, attrname, made);
}

extern "C" t_object *object_attr_attr_get(void *x, t_symbol *attrname, t_symbol *attrattrname) noexcept
{
    t_object *attr = object_attr_get(x, attrname);
    return attr ? object_attr_get(attr, attrattrname) : nullptr;
}

extern "C" t_kiv_err object_attr_attr_setvalueof(void *x, t_symbol *attrname, t_symbol *attrattrname, long ac,
                                                 t_atom *av) noexcept
{
    t_object *attr = object_attr_get(x, attrname);
    return attr ? object_attr_setvalueof(attr, attrattrname, ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" t_kiv_err object_attr_attr_getvalueof(void *x, t_symbol *attrname, t_symbol *attrattrname,
                                                 long *ac, t_atom **av) noexcept
{
    t_object *attr = object_attr_get(x, attrname);
    return attr ? object_attr_getvalueof(attr, attrattrname, ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" t_atom_long object_attr_attr_getlong(void *x, t_symbol *attrname, t_symbol *attrattrname) noexcept
{
    t_object *attr = object_attr_get(x, attrname);
    return attr ? object_attr_getlong(attr, attrattrname) : 0;
}

extern "C" t_symbol *object_attr_attr_getsym(void *x, t_symbol *attrname, t_symbol *attrattrname) noexcept
{
    t_object *attr = object_attr_get(x, attrname);
    return attr ? object_attr_getsym(attr, attrattrname) : nullptr;
}

// ---- Finding attributes --------------------------------------------------------------------

t_object *attr_get_with_table(void *x, t_hashtab *own, t_symbol *name, bool *called_out)
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    if (!c)
        return nullptr;
    if (t_object *attr = table_lookup(own, name))
        return attr;
    if (t_object *attr = class_table_lookup(c, name))
        return attr;
    method m = class_cached(c, &c->c_attr_get, attr_syms().attr_get);
    if (!m)
        return nullptr;
    *called_out = true;
    return dispatch_call<t_object *>(m, x, name);
}

extern "C" t_object *object_attr_get(void *x, t_symbol *name) noexcept
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    if (!c)
        return nullptr;
    if (t_object *attr = table_lookup(attr_instance_table(x), name))
        return attr;
    if (t_object *attr = class_table_lookup(c, name))
        return attr;
    method m = class_cached(c, &c->c_attr_get, attr_syms().attr_get);
    return m ? dispatch_call<t_object *>(m, x, name) : nullptr;
}

extern "C" method object_attr_method(void *x, t_symbol *methodname, t_object **attr, long *get) noexcept
{
    t_object *found = nullptr;
    long isget = 0;
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    method m = nullptr;
    if (c && !(c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES)) {
        m = class_attr_method(c, methodname, &found, &isget);
        if (!found) {
            t_symbol *name = split_message(methodname, &isget);
            found = table_lookup(attr_instance_table(x), name);
            m = found ? attr_accessor_of(found, isget ? attr_syms().get : attr_syms().set) : nullptr;
        }
    }
    if (attr)
        *attr = found;
    if (get)
        *get = isget;
    return m;
}

extern "C" t_kiv_err object_attr_getnames(void *x, long *count, t_symbol ***names) noexcept
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    if (!c || !count || !names || (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES))
        return KIV_ERR_NONE;
    if (method m = class_cached(c, &c->c_attr_getnames, attr_syms().attr_getnames))
        return dispatch_call<t_kiv_err>(m, x, count, names);
    long kc = 0;
    t_symbol **kv = nullptr;
    if (c->c_attributes)
        hashtab_getkeys(c->c_attributes, &kc, &kv);
    t_hashtab *own = attr_instance_table(x);
    long ic = 0;
    t_symbol **iv = nullptr;
    if (own)
        hashtab_getkeys(own, &ic, &iv);
    if (ic == 0) {
        *count = kc;
        *names = kv;
        return KIV_ERR_NONE;
    }
    auto *all =
        reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(kc + ic) * sizeof(t_symbol *)));
    long n = 0;
    if (all) {
        for (long i = 0; i < kc; ++i)
            all[n++] = kv[i];
        for (long i = 0; i < ic; ++i)
            if (!table_lookup(c->c_attributes, iv[i]))
                all[n++] = iv[i];
    }
    sysmem_freeptr(kv);
    sysmem_freeptr(iv);
    *count = n;
    *names = all;
    return KIV_ERR_NONE;
}

namespace
{

struct FoundAll {
    t_object **out;
    long room;
    long n;
    t_hashtab *own;  // for the class table: the names the instance table shadows
    bool kernel;     // every attribute taken is one of the kernel's own kinds
};

void found_take(t_hashtab_entry *e, void *arg)
{
    auto *to = static_cast<FoundAll *>(arg);
    if (!e->value || (to->own && table_lookup(to->own, e->key)))
        return;
    auto *attr = static_cast<t_object *>(e->value);
    if (to->n < to->room)
        to->out[to->n] = attr;
    ++to->n;
    to->kernel = to->kernel && attr_is_kernel_attr(attr);
}

// A class table's attributes gathered on the stack, so that nothing is
// allocated during the walk.
constexpr long kFoundRoom = 256;

struct PairRoom {
    t_symbol *keys[kFoundRoom];
    t_object *attrs[kFoundRoom];
    long n = 0;
};

void found_take_pair(t_hashtab_entry *e, void *arg)
{
    auto *to = static_cast<PairRoom *>(arg);
    if (!e->value)
        return;
    if (to->n < kFoundRoom) {
        to->keys[to->n] = e->key;
        to->attrs[to->n] = static_cast<t_object *>(e->value);
    }
    ++to->n;
}

void found_from(t_symbol *const *keys, t_object *const *attrs, size_t count, bool kernel, FoundAll *to)
{
    to->kernel = to->kernel && kernel;
    if (!to->own) {
        // Nothing of the object's own hides any of them: taken whole.
        long fits = std::min(static_cast<long>(count), std::max(to->room - to->n, 0L));
        if (fits > 0)
            std::memcpy(to->out + to->n, attrs, static_cast<size_t>(fits) * sizeof attrs[0]);
        to->n += static_cast<long>(count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (table_lookup(to->own, keys[i]))
            continue;
        if (to->n < to->room)
            to->out[to->n] = attrs[i];
        ++to->n;
    }
}

// The read-only class table's attributes into g from the kept list, made
// first when missing or out of date; false when the table is not
// read-only (the caller then walks it as any table).
bool found_class_table(t_kivclass *c, t_hashtab *table, FoundAll *g)
{
    const uint64_t changes = attr_tables_changes();
    {
        std::lock_guard<std::mutex> hold(s_classattr.found_lock);
        auto found = s_classattr.found.find(c);
        if (found != s_classattr.found.end() && found->second.changes == changes &&
            found->second.table == table) {
            const ClassFound &list = found->second;
            found_from(list.keys.data(), list.attrs.data(), list.attrs.size(), list.kernel, g);
            return true;
        }
    }
    PairRoom room;
    if (!hashtab_readonly_walk(table, found_take_pair, &room))
        return false;
    if (room.n > kFoundRoom)
        return hashtab_readonly_walk(table, found_take, g);
    bool kernel = true;
    for (long i = 0; i < room.n; ++i)
        kernel = kernel && attr_is_kernel_attr(room.attrs[i]);
    found_from(room.keys, room.attrs, static_cast<size_t>(room.n), kernel, g);
    // Without the memory to keep the list, the next clearing reads the
    // table again.
    try {
        ClassFound made;
        made.changes = changes;
        made.table = table;
        made.keys.assign(room.keys, room.keys + room.n);
        made.attrs.assign(room.attrs, room.attrs + room.n);
        made.kernel = kernel;
        std::lock_guard<std::mutex> hold(s_classattr.found_lock);
        s_classattr.found[c] = std::move(made);
    } catch (const std::bad_alloc &) {
    }
    return true;
}

}  // namespace

long attr_found_all(void *x, t_object **out, long room, bool *kernel)
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    if (!c || (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES))
        return 0;
    if (class_cached(c, &c->c_attr_getnames, attr_syms().attr_getnames))
        return -1;
    FoundAll g{out, room, 0, nullptr, true};
    void (*take)(t_hashtab_entry *, FoundAll *) = [](t_hashtab_entry *e, FoundAll *to) { found_take(e, to); };
    t_hashtab *own = attr_instance_table(x);
    if (own)
        hashtab_funall(own, classbuild_detail::to_method(take), &g);
    g.own = own;
    t_hashtab *table = c->c_attributes;
    // Every box made clears its class's attributes: a class table is
    // read-only once made, and its attributes are then read from the list
    // kept for the class (made by one pass over the slots in place). A
    // table put in place some other way is walked as any table.
    if (table && !found_class_table(c, table, &g))
        hashtab_funall(table, classbuild_detail::to_method(take), &g);
    if (kernel)
        *kernel = g.kernel;
    return g.n <= room ? g.n : -1;
}

extern "C" t_object *object_attr_gettarget(void *x, t_symbol *name) noexcept
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    method m = c ? class_cached(c, &c->c_attr_gettarget, attr_syms().attr_gettarget) : nullptr;
    return m ? dispatch_call<t_object *>(m, x, name) : static_cast<t_object *>(x);
}

extern "C" long object_attr_usercanget(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return 0;
    if (attr_is_kernel_attr(attr))
        return attr_usercanget(attr);
    return reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().usercanget)) ? 1 : 0;
}

extern "C" long object_attr_usercanset(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return 0;
    if (attr_is_kernel_attr(attr))
        return attr_usercanset(attr);
    return reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().usercanset)) ? 1 : 0;
}

// ---- The attribute lock ---------------------------------------------------------------------

extern "C" t_kiv_err object_attr_lock(void *x) noexcept
{
    if (!object_isvalid(x))
        return KIV_ERR_GENERIC;
    auto *lock = reinterpret_cast<mutex_object *>(
        obex_made(x, keys().attr_lock, [] { return mutex_object_new(SYSTHREAD_MUTEX_RECURSIVE); }));
    return lock ? systhread_mutex_lock(lock->mutex) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" t_kiv_err object_attr_unlock(void *x) noexcept
{
    auto *lock =
        object_isvalid(x) ? reinterpret_cast<mutex_object *>(obex_value(x, keys().attr_lock)) : nullptr;
    return lock ? systhread_mutex_unlock(lock->mutex) : t_kiv_err{KIV_ERR_GENERIC};
}

// ---- Disabled, hidden and frozen attributes ---------------------------------------------------

extern "C" long object_attr_getdisabled(void *x, t_symbol *name) noexcept
{
    if (!object_isvalid(x))
        return 0;
    auto *table = reinterpret_cast<t_hashtab *>(obex_value(x, keys().disabledattrs));
    t_kivclass *c = object_class(x);
    if (!table && c && (c->c_flags & KIV_CLASS_FLAG_UI)) {
        t_object *held = kivcore_jbox_get_object(static_cast<t_object *>(x));
        if (object_isvalid(held))
            table = reinterpret_cast<t_hashtab *>(obex_value(held, keys().disabledattrs));
    }
    if (table) {
        t_atom_long v = 0;
        return hashtab_lookuplong(table, name, &v) == 0 && v ? 1 : 0;
    }
    return attrattr_long(object_attr_get(x, name), keys().disabled) ? 1 : 0;
}

extern "C" long object_attr_disabled(void *x, t_symbol *name) noexcept { return object_attr_getdisabled(x, name); }

extern "C" t_kiv_err object_attr_setdisabled(void *x, t_symbol *name, long flag) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return KIV_ERR_GENERIC;
    auto *table = reinterpret_cast<t_hashtab *>(obex_made(x, keys().disabledattrs, [] {
        t_hashtab *t = hashtab_new(kDisabledSlots);
        if (t)
            hashtab_flags(t, HASHTAB_FLAG_DATA);
        return t ? &t->ob : nullptr;
    }));
    if (table)
        hashtab_storelong(table, name, flag ? 1 : 0);
    attr_notify(x, keys().attr_setdisabled, attr);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attr_setinvisible(void *x, t_symbol *name, long flag) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return KIV_ERR_GENERIC;
    if (object_attr_get(attr, keys().invisible)) {
        object_attr_setlong(attr, keys().invisible, flag);
    } else {
        attr_add_or_free(x, attr_make_long("invisible", attr_syms().type_char, flag),
                         [name](void *to, t_object *made) { return object_attr_addattr(to, name, made); });
    }
    attr_notify(x, keys().attr_setinvisible, attr);
    return KIV_ERR_NONE;
}

namespace
{

// Stores the frozen state on an attribute that has none yet.
void freeze_add(t_object *attr, long flag, long ac, t_atom *av)
{
    attr_add_or_free(attr, attribute_new_atoms("freezevalue", attr_syms().type_atom, 0, ac, av), object_addattr);
    attr_add_or_free(attr, attr_make_long("frozen", attr_syms().type_char, flag), object_addattr);
}

}  // namespace

// A frozen value belongs to this object alone, so the attribute is made
// local before its frozen state is written: a class attribute is shared by
// every instance of the class.
extern "C" t_kiv_err object_attr_freeze(void *x, t_symbol *name, long flag) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return KIV_ERR_GENERIC;
    if (!flag && !object_attr_get(attr, keys().frozen))
        return KIV_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x, name, &ac, &av);
    if (object_attr_enforcelocal(x, name) != KIV_ERR_NONE || !(attr = object_attr_get(x, name))) {
        sysmem_freeptr(av);
        return KIV_ERR_GENERIC;
    }
    if (object_attr_get(attr, keys().frozen)) {
        object_attr_setlong(attr, keys().frozen, flag);
        if (flag)
            object_attr_setvalueof(attr, keys().freezevalue, av ? ac : 0, av);
    } else {
        freeze_add(attr, flag, av ? ac : 0, av);
    }
    attr_notify(x, keys().attr_freeze, attr);
    sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

extern "C" long object_attr_frozen(void *x, t_symbol *name) noexcept
{
    return attrattr_long(object_attr_get(x, name), keys().frozen) ? 1 : 0;
}

// ---- Enabled enumeration items ------------------------------------------------------------------

extern "C" t_kiv_err object_attr_getenumenabled(void *x, t_symbol *name, long *ac, t_atom **av) noexcept
{
    t_object *dict = object_isvalid(x) ? obex_value(x, keys().enumenabled) : nullptr;
    if (!dict)
        return KIV_ERR_GENERIC;
    return attr_seams_get().dictionary_copyatoms(dict, name, ac, av);
}

extern "C" t_kiv_err object_attr_setenumenabled(void *x, t_symbol *name, long ac, t_atom *av) noexcept
{
    if (!object_isvalid(x))
        return KIV_ERR_GENERIC;
    t_object *dict = obex_made(x, keys().enumenabled, [] { return attr_seams_get().dictionary_new(); });
    if (!dict)
        return KIV_ERR_GENERIC;
    return attr_seams_get().dictionary_appendatoms(dict, name, ac, av);
}

extern "C" t_kiv_err object_attr_obsolete_getter(void *, t_object *, long *ac, t_atom **av) noexcept
{
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attr_obsolete_setter(void *, t_object *, long, t_atom *) noexcept { return KIV_ERR_NONE; }

// ---- Predicates ------------------------------------------------------------------------------------

extern "C" long object_attr_inspectable(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr || !object_attr_usercanget(x, name))
        return 0;
    if (object_attr_get(attr, keys().alias)) {
        t_atom a;
        long n = 1;
        t_atom *p = &a;
        if (object_attr_getvalueof(attr, keys().alias, &n, &p) == KIV_ERR_NONE)
            return 0;
    }
    if (attrattr_long(attr, keys().invisible) || attrattr_long(attr, keys().dynamicattr))
        return 0;
    return 1;
}

extern "C" long object_attr_unique(void *x, t_symbol *name) noexcept
{
    return attrattr_long(object_attr_get(x, name), keys().unique) ? 1 : 0;
}

extern "C" long object_attr_numeric(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return 0;
    if (reinterpret_cast<t_ptr_int>(object_method(attr, attr_syms().getsize)) > 1)
        return 0;
    const AttrSyms &s = attr_syms();
    t_symbol *type = attr_type_of(attr);
    if (type == s.type_float64 || type == s.type_float32 || type == s.type_atom_float)
        return 2;
    if (type == s.type_char || type == s.type_long || type == s.type_atom_long)
        return 1;
    return 0;
}

extern "C" long object_attr_instanceattr(void *x, t_symbol *name) noexcept
{
    return attrattr_long(object_attr_get(x, name), keys().instanceattr) ? 1 : 0;
}

extern "C" long object_attr_jboxattr(void *x, t_symbol *name) noexcept
{
    return attrattr_long(object_attr_get(x, name), keys().jboxattr) ? 1 : 0;
}

extern "C" long object_attr_hasdefault(void *x, t_symbol *name) noexcept
{
    t_object *attr = object_attr_get(x, name);
    return attr && (object_attr_get(attr, keys().default_) || object_attr_get(attr, keys().defaultname)) ? 1
                                                                                                         : 0;
}

namespace
{

bool is_parameter_attr(t_object *x, t_symbol *name)
{
    return object_attr_attr_getsym(x, name, keys().category) == keys().parameter;
}

}  // namespace

extern "C" long objectlist_attr_isparam(t_object *objectlist, t_symbol *name) noexcept
{
    t_object *x = objectlist ? attr_seams_get().objectlist_first(objectlist) : nullptr;
    if (!x || !object_attr_get(x, name) || !object_attr_get(x, keys().parameter_enable))
        return 0;
    return is_parameter_attr(x, name) ? 1 : 0;
}

extern "C" long objectlist_params_purgeable(t_object *objectlist, t_symbol *name) noexcept
{
    t_object *x = objectlist ? attr_seams_get().objectlist_first(objectlist) : nullptr;
    const Keys &k = keys();
    if (!x || !object_attr_get(x, name) || name == k.parameter_enable || name == k.parameter_mappable)
        return 0;
    if (!object_attr_get(x, k.parameter_enable) || object_attr_getlong(x, k.parameter_enable) != 0)
        return 0;
    return is_parameter_attr(x, name) ? 1 : 0;
}

extern "C" long object_attr_surely_absent(void *x, t_symbol *name) noexcept
{
    t_kivclass *c = x ? object_class_unchecked(static_cast<t_object *>(x)) : nullptr;
    if (!c || !name)
        return 0;
    t_hashtab *own = attr_instance_table(x);
    if ((own && hashtab_may_hold(own, name)) || (c->c_attributes && hashtab_may_hold(c->c_attributes, name)))
        return 0;
    return !class_cached(c, &c->c_attr_get, attr_syms().attr_get) && !kivcore_isnewex(static_cast<t_object *>(x));
}
