// Dictionaries: symbol keys to entries in insertion order (the entry store,
// dictstore.cpp), a hash-table object that stands for the key table
// (slot count, read-only and silent flags, dependants); the store and fetch
// families, key listings, removal, the two locking modes and "::" key
// paths.
//
// Locking. In locking mode every operation holds the dictionary's
// recursive mutex. In read-only mode nothing locks, except where a fetch
// could see a value change under it: only an object atom can change (a
// string object turned into a symbol by a converting fetch), so fetches of
// object atoms run under the process-wide conversion lock in that mode,
// and under the dictionary's mutex too once it has one (a read-only
// dictionary gets it only when another family first locks it whole).
// Every conversion takes that lock too, wherever it comes from (a fetch,
// an entry's own accessor inside a walk, another family holding the
// dictionary's mutex), and converts only what is still a string object:
// two threads reading one shared prototype can never free its string
// twice. Atoms of any other type are read lock-free.
//
// Lock order: a dictionary's mutex, then the conversion lock.
//
// The shared state is the classes and their symbols, made once, and the
// conversion lock.
#include "kiv/dictionary.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/base/atomarray_internal.h"
#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/kivstring_internal.h"
#include "kernel/base/linklist_internal.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/data/dictstore_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "platform/textconv.h"

namespace {

constexpr const char *kNotClonable = "dictionary_appendatom_flags: non-clonable object; class is %s";
constexpr const char *kNoDictionary = "no dictionary named %s, cannot get value";
constexpr const char *kOutOfRange = "index %ld out of range for dictionary named %s";
constexpr const char *kNotADictionary = "index %ld for dictionary named %s is not itself a dictionary";

// Key paths are copied into a buffer of this size.
constexpr size_t kPathBuffer = 2048;
// Names in get_ex error texts are cut to this many bytes, so that the
// longest text fits DICTIONARY_ERRORTEXT_SIZE.
constexpr size_t kErrorNameMax = 160;

constexpr t_atom_long kKeepFlags = DICTIONARY_FLAG_REFERENCE | DICTIONARY_FLAG_DATA;

struct DictionaryState {
    // Made once (std::call_once) by dictionary_initclass, normally on the
    // main thread during start-up; read afterwards from any thread.
    std::once_flag once;
    t_kivclass *klass = nullptr;
    t_kivclass *entryclass = nullptr;
    t_symbol *s_dictionary = nullptr;
    t_symbol *s_atomarray = nullptr;
    t_symbol *s_prototype = nullptr;
    t_symbol *s_attr_offset_array = nullptr;
    t_symbol *s_entry_new = nullptr;
    t_symbol *s_hashtab_free = nullptr;
    // Taken around every string-to-symbol conversion and, for read-only
    // dictionaries, around every fetch of an object atom. Any thread.
    CheckedRecursiveMutex convert{LOCKRANK_CONVERSION};
};

DictionaryState s_dict;


// ---- atoms -------------------------------------------------------------------------

short atom_type_acquire(const t_atom &a)
{
    return std::atomic_ref<short>(const_cast<short &>(a.a_type)).load(std::memory_order_acquire);
}

bool object_isa(const t_object *x, t_symbol *classname)
{
    return x && object_isvalid(x) && object_classname(const_cast<t_object *>(x)) == classname;
}

bool atom_isa(const t_atom &a, t_symbol *classname)
{
    return a.a_type == A_OBJ && object_isa(a.a_w.w_obj, classname);
}

// atomisstring without its comparison of class names for the kernel's own
// value classes, which a document's dictionaries hold by the thousand: the
// string class answers yes and the dictionary and atom array classes no at
// once; any other class is asked by name, as atomisstring asks, with the
// class already in hand (every box record holds its patcher).
bool value_isstring(const t_atom *a)
{
    if (a->a_type != A_OBJ || !object_isvalid(a->a_w.w_obj))
        return false;
    const t_kivclass *c = object_class_unchecked(a->a_w.w_obj);
    if (!c)
        return false;
    if (c == string_class())
        return true;
    if (c == s_dict.klass || c == atomarray_class())
        return false;
    return c->c_sym && c->c_sym->s_name && std::strcmp(c->c_sym->s_name, "string") == 0;
}

const char *class_text(t_object *x)
{
    if (!x || !object_isvalid(x))
        return "";
    t_symbol *name = object_classname(x);
    return name && name->s_name ? name->s_name : "";
}

// Whether the atom's object belongs to the one who holds the atom under
// these storage flags.
bool flags_own(t_atom_long flags) { return !(flags & (kKeepFlags | DICTIONARY_FLAG_MEMORY)); }

// Frees an owned object value. The kernel's own value classes (not their
// subclasses) are freed by their free methods directly when the object is
// plain: object_free's rounds through the registry, the scheduler and the
// notifications would find nothing to do, and a document holds hundreds of
// thousands of them. Every other object goes through object_free.
void value_free(t_object *x)
{
    if (!x || !object_isvalid(x) || !object_isplain(x)) {
        if (x && x->o_messlist)
            object_free(x);
        return;
    }
    t_kivclass *c = object_class_unchecked(x);
    if (c == s_dict.klass) {
        dictionary_free(reinterpret_cast<t_dictionary *>(x));
    } else if (c == atomarray_class()) {
        auto *array = reinterpret_cast<t_atomarray *>(x);
        if (array->flags & ATOMARRAY_FLAG_FREECHILDREN) {
            for (t_atom_long i = 0; i < array->ac; ++i) {
                dictstore_prefetch_ahead(array->av, array->ac, i);
                if (array->av[i].a_type == A_OBJ && array->av[i].a_w.w_obj)
                    value_free(array->av[i].a_w.w_obj);
            }
            array->flags &= ~static_cast<t_atom_long>(ATOMARRAY_FLAG_FREECHILDREN);
        }
        atomarray_free(array);
    } else if (c == string_class()) {
        string_free(reinterpret_cast<t_string *>(x));
    } else {
        object_free(x);
        return;
    }
    object_free_plain(x);
}

// Releases an object value as the storage flags say.
void value_release(const t_atom &a, t_atom_long flags)
{
    if (a.a_type != A_OBJ || (flags & kKeepFlags))
        return;
    t_object *x = a.a_w.w_obj;
    if (flags & DICTIONARY_FLAG_MEMORY)
        sysmem_freeptr(x);
    else
        value_free(x);
}

void entry_release(t_dictionary_entry *e) { value_release(e->e_value, e->e_flags); }

void pair_release(const t_atom &value) { value_release(value, 0); }

// Converts the entry's own value when it is a string object. The atoms of
// an array value stay as they are: a single-atom fetch hands out the array
// itself, whose string objects may be data (packed binary data is one).
void entry_convert_value(t_dictionary_entry *e)
{
    t_atom &v = e->e_value;
    // A memory block is no object: its bytes must not be read as a header.
    if (v.a_type != A_OBJ || (e->e_flags & DICTIONARY_FLAG_MEMORY))
        return;
    if (value_isstring(&v))
        dictionary_atom_tosymbol(&v, flags_own(e->e_flags));
}

// Converts the string objects among the atoms a fetch of several atoms
// hands out: the value itself, or the atoms of the atom array it holds.
void entry_convert(t_dictionary_entry *e)
{
    entry_convert_value(e);
    const t_atom &v = e->e_value;
    if (v.a_type != A_OBJ || (e->e_flags & DICTIONARY_FLAG_MEMORY) || !atom_isa(v, s_dict.s_atomarray))
        return;
    auto *array = reinterpret_cast<t_atomarray *>(v.a_w.w_obj);
    bool owned = (array->flags & ATOMARRAY_FLAG_FREECHILDREN) != 0;
    for (t_atom_long i = 0; i < array->ac; ++i)
        dictionary_atom_tosymbol(array->av + i, owned);
}

// ---- lookup and locking ------------------------------------------------------------

bool dict_ok(const t_dictionary *d) { return dictionary_isdictionary(d) && d->d_hashtab; }

// The dictionary's mutex. Dictionaries made in locking mode have one from
// the start; read-only ones (the reader makes many) get theirs when a
// family first locks them whole, made once even when threads race for it.
// It is put in place under the conversion lock: a fetch that finds none
// while holding that lock knows no other family is reading the dictionary
// whole, nor can start to until the fetch is done (see dict_visit).
t_systhread_mutex dict_mutex(t_dictionary *d)
{
    std::atomic_ref<t_systhread_mutex> place(d->d_mutex);
    t_systhread_mutex m = place.load(std::memory_order_acquire);
    if (m)
        return m;
    t_systhread_mutex made = nullptr;
    if (systhread_mutex_new(&made, SYSTHREAD_MUTEX_RECURSIVE) != 0 || !made)
        return nullptr;
    systhread_mutex_setrank(made, LOCKRANK_DICTIONARY);
    bool placed = false;
    {
        std::lock_guard hold(s_dict.convert);
        placed = place.compare_exchange_strong(m, made, std::memory_order_acq_rel);
    }
    if (!placed) {
        systhread_mutex_free(made);
        return m;
    }
    return made;
}

// Holds the mutex for a scope when the dictionary is in locking mode.
class DictLock {
public:
    explicit DictLock(t_dictionary *d) : m_(d->d_locking ? dict_mutex(d) : nullptr)
    {
        if (m_)
            systhread_mutex_lock(m_);
    }
    ~DictLock()
    {
        if (m_)
            systhread_mutex_unlock(m_);
    }
    DictLock(const DictLock &) = delete;
    DictLock &operator=(const DictLock &) = delete;

private:
    t_systhread_mutex m_;
};

t_dictionary_entry *dict_find(t_dictionary *d, t_symbol *key) { return dictstore_find(d->d_store, key); }

// Tells the key table's dependants, unless the table is silent. A plain
// table has none.
void dict_notify(t_dictionary *d, t_symbol *message, void *data)
{
    t_hashtab *table = d->d_hashtab;
    if (table && !object_isplain(&table->ob) && !(table->flags & HASHTAB_FLAG_SILENT))
        object_notify(table, message, data);
}

// Runs fn(entry) for an entry of a dictionary in read-only mode, with the
// entry safe to read and to convert (see the head of the file).
template <typename Fn>
void dict_visit_unlocked(t_dictionary *d, t_dictionary_entry *e, Fn fn)
{
    if (atom_type_acquire(e->e_value) != A_OBJ) {
        fn(e);
        return;
    }
    {
        // No mutex yet: no other family reads the dictionary whole, and
        // none can begin while the conversion lock is held, which also keeps
        // out conversions made through an entry alone. A document's records,
        // read once by one thread, never get a mutex.
        std::lock_guard hold(s_dict.convert);
        if (!std::atomic_ref<t_systhread_mutex>(d->d_mutex).load(std::memory_order_acquire)) {
            fn(e);
            return;
        }
    }
    // The dictionary's mutex keeps out other families that read it whole
    // under that mutex (copies); the conversion lock keeps out conversions
    // made through an entry alone.
    t_systhread_mutex m = dict_mutex(d);
    if (m)
        systhread_mutex_lock(m);
    {
        std::lock_guard hold(s_dict.convert);
        fn(e);
    }
    if (m)
        systhread_mutex_unlock(m);
}

// Runs fn(entry) for the key's entry, with the entry safe to read and to
// convert (see the head of the file); false when the key is missing.
template <typename Fn>
bool dict_visit(t_dictionary *d, t_symbol *key, Fn fn)
{
    if (d->d_locking) {
        DictLock lock(d);
        t_dictionary_entry *e = dict_find(d, key);
        if (e)
            fn(e);
        return e != nullptr;
    }
    t_dictionary_entry *e = dict_find(d, key);
    if (!e)
        return false;
    dict_visit_unlocked(d, e, fn);
    return true;
}

// Copies the key's atom out, converting its own value first when asked.
bool dict_fetch(t_dictionary *d, t_symbol *key, bool convert, t_atom *out)
{
    return dict_visit(d, key, [&](t_dictionary_entry *e) {
        if (convert)
            entry_convert_value(e);
        *out = e->e_value;
    });
}

// Calls fn(entry, index) for every entry in insertion order until it
// answers true. When fn may change the dictionary the walk is counted:
// entries removed meanwhile are then skipped, entries added are reached in
// their turn. The caller holds the dictionary (locking mode).
template <typename Fn>
void dict_each(t_dictionary *d, bool changing, Fn fn)
{
    t_dictstore *s = d->d_store;
    if (!s)
        return;
    dictstore_prefetch_values(s);
    if (changing)
        dictstore_walk_begin(s);
    t_atom_long i = 0;
    for (t_dictionary_entry *e = dictstore_first(s); e && !fn(e, i); e = dictstore_next(e))
        ++i;
    if (changing)
        dictstore_walk_end(s);
}

// ---- making the parts ------------------------------------------------------------

void dict_initclass_once()
{
    const char *const names[] = {"atomarray", "dictionary", "dictionary_instances", "prototype", "getatoms",
                                 "copyatoms", "getptr",     "string",               "attr_offset_array"};
    for (const char *name : names)
        gensym(name);
    s_dict.s_dictionary = gensym("dictionary");
    s_dict.s_atomarray = gensym("atomarray");
    s_dict.s_prototype = gensym("prototype");
    s_dict.s_attr_offset_array = gensym("attr_offset_array");
    s_dict.s_entry_new = gensym("hashtab_entry_new");
    s_dict.s_hashtab_free = gensym("hashtab_free");

    auto b = classbuild<t_dictionary>::make<dictionary_new, dictionary_free, A_CANT>("dictionary");
    auto eb = classbuild<t_dictionary_entry>::make<dictionary_entry_new, dictionary_entry_free, A_CANT>(
        "dictionary_entry");
    t_kivclass *c = b.klass();
    t_kivclass *ec = eb.klass();
    if (!c || !ec)
        return;
    // An entry has no inlets or outlets: a dictionary keeps its order in
    // those two header words (dictstore.cpp).
    ec->c_tiny = 1;
    // Typed creation by name ("nobox" "dictionary" with no atoms, as another
    // process asks for one) makes an empty dictionary.
    const classbuild_method typednew = classbuild<t_dictionary>::newentry<dictionary_new>();
    class_addtypedwrapper(c, typednew.fn, "new", 0);
    b.addmethod<dictionary_appendlong, A_CANT>("appendlong");
    b.addmethod<dictionary_appendfloat, A_CANT>("appendfloat");
    b.addmethod<dictionary_appendsym, A_CANT>("appendsym");
    b.addmethod<dictionary_appendatom, A_CANT>("appendatom");
    b.addmethod<dictionary_appendattribute, A_CANT>("appendattribute");
    b.addmethod<dictionary_appendatoms, A_CANT>("appendatoms");
    b.addmethod<dictionary_appendatomarray, A_CANT>("appendatomarray");
    b.addmethod<dictionary_appenddictionary, A_CANT>("appenddictionary");
    b.addmethod<dictionary_getlong, A_CANT>("getlong");
    b.addmethod<dictionary_getfloat, A_CANT>("getfloat");
    b.addmethod<dictionary_getsym, A_CANT>("getsym");
    b.addmethod<dictionary_getatom, A_CANT>("getatom");
    b.addmethod<dictionary_getattribute, A_CANT>("getattribute");
    b.addmethod<dictionary_getatoms, A_CANT>("getatoms");
    b.addmethod<dictionary_copyatoms, A_CANT>("copyatoms");
    b.addmethod<dictionary_getatomarray, A_CANT>("getatomarray");
    b.addmethod<dictionary_getdictionary, A_CANT>("getdictionary");
    b.addmethod<dictionary_get_ex, A_CANT>("get_ex");
    b.addmethod<dictionary_getentrycount, A_CANT>("getentrycount");
    b.addmethod<dictionary_getkeys, A_CANT>("getkeys");
    b.addmethod<dictionary_getkeys_ordered, A_CANT>("getorderedkeys");
    b.addmethod<dictionary_freekeys, A_CANT>("freekeys");
    b.addmethod<dictionary_deleteentry, A_CANT>("deleteentry");
    b.addmethod<dictionary_clear, A_CANT>("clear");
    b.addmethod<dictionary_funall, A_CANT>("funall");
    b.addmethod<dictionary_readonly, A_CANT>("readonly");
    b.addmethod<dictionary_clone, A_CANT>("object_clone");
    b.addmethod<dictionary_clone, A_CANT>("newcopy");
    b.addmethod<dictionary_copyunique, A_CANT>("copyunique");
    b.addmethod<dictionary_serializeblob, A_CANT>("serializeblob");
    b.addmethod<dictionary_deserializeblob, A_CANT>("deserializeblob");
    b.addmethod<dictionary_compare, A_CANT>("compare");
    eb.addmethod<dictionary_entry_getkey, A_CANT>("getkey");
    eb.addmethod<dictionary_entry_getvalue, A_CANT>("getvalue");
    eb.addmethod<dictionary_entry_getvalues, A_CANT>("getvalues");
    t_symbol *nobox = gensym("nobox");
    if (class_register(nobox, c) == 0)
        s_dict.klass = c;
    if (class_register(nobox, ec) == 0)
        s_dict.entryclass = ec;
}

void dict_ensureclass()
{
    if (!s_dict.klass || !s_dict.entryclass)
        std::call_once(s_dict.once, dict_initclass_once);
}

// A hash-table object for a dictionary's key table: the slot count by the
// hash table's own rule (0: 59; an even count is raised by one), no slot
// array (the entries are in the dictionary's store), the mode's read-only
// flag.
t_hashtab *dict_table_new(unsigned long slotcount, bool readonly)
{
    t_kivclass *c = hashtab_class();
    if (!c || slotcount > static_cast<unsigned long>(INT32_MAX))
        return nullptr;
    // Every field is written below: no need to clear them first.
    t_hashtab *table = nullptr;
    if (dictionary_value_isplain(c, sizeof(t_hashtab)))
        table = reinterpret_cast<t_hashtab *>(dictionary_value_alloc(c, sizeof(t_hashtab), 0));
    if (!table)
        table = static_cast<t_hashtab *>(object_alloc(c));
    if (!table)
        return nullptr;
    table->slotcount = dictionary_table_slots(slotcount);
    table->slots = nullptr;
    table->readonly = readonly ? 1 : 0;
    table->flags = 0;
    table->extension = nullptr;
    return table;
}

// Announces the key table's end and frees it.
void dict_table_free(t_dictionary *d)
{
    t_hashtab *table = d->d_hashtab;
    if (!table)
        return;
    dict_notify(d, s_dict.s_hashtab_free, nullptr);
    d->d_hashtab = nullptr;
    if (object_isplain(&table->ob))
        object_free_plain(&table->ob);
    else
        object_free(table);
}

void dict_freeparts(t_dictionary *d)
{
    dict_table_free(d);
    t_dictstore *store = d->d_store;
    d->d_store = nullptr;
    dictstore_free(store, entry_release);  // every owned value dies with its entry
}

size_t dict_instancesize(const t_kivclass *c) { return (static_cast<size_t>(c->c_size) + 15) & ~size_t{15}; }

// A dictionary instance with room for extra bytes right after it, in one
// block. When the class asks for more than that (see
// dictionary_value_isplain) object_alloc makes it without the room.
t_dictionary *dict_alloc(size_t extra, bool *withextra)
{
    t_kivclass *c = s_dict.klass;
    *withextra = extra > 0 && dictionary_value_isplain(c, sizeof(t_dictionary));
    if (!*withextra)
        return static_cast<t_dictionary *>(object_alloc(c));
    return reinterpret_cast<t_dictionary *>(dictionary_value_alloc(c, sizeof(t_object), extra));
}

// The n pairs (see dictionary_new_filled) as the dictionary's store, in
// its own block when it has room, else in a block of the store's own;
// false when memory runs out (the values are then still the caller's).
bool dict_fill(t_dictionary *d, bool room, const t_atom *pairs, t_atom_long n)
{
    size_t bytes = dictstore_bytes(n);
    if (bytes == 0)
        return n == 0;
    void *memory = room ? reinterpret_cast<char *>(d) + dict_instancesize(s_dict.klass)
                        : sysmem_newptr(static_cast<t_ptr_size>(bytes));
    d->d_store = dictstore_fill(memory, room, pairs, n, pair_release);
    if (!d->d_store && !room)
        sysmem_freeptr(memory);
    return d->d_store != nullptr;
}

// A new dictionary in the mode, holding the n pairs (see
// dictionary_new_filled). The key table is made first: the entries then
// lie in the dictionary's own block, where a walk reads them next.
t_dictionary *dict_make(unsigned long slotcount, bool readonly, const t_atom *pairs, t_atom_long n)
{
    dict_ensureclass();
    t_hashtab *table = dict_table_new(slotcount, readonly);
    if (!table)
        return nullptr;
    bool room = false;
    t_dictionary *d = dict_alloc(dictstore_bytes(n), &room);
    if (!d) {
        object_free(table);
        return nullptr;
    }
    d->d_hashtab = table;
    d->d_store = nullptr;
    d->d_mutex = nullptr;
    d->d_locking = readonly ? 0 : 1;
    if ((!readonly && !dict_mutex(d)) || !dict_fill(d, room, pairs, n)) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// ---- storing ----------------------------------------------------------------------

// The atom and flags a store keeps, cloning for flags exactly 0x2000.
void store_prepare(const t_atom &in, t_atom_long flags, t_atom *out, t_atom_long *outflags, bool *cloned)
{
    *out = in;
    *outflags = flags;
    *cloned = false;
    if (flags != DICTIONARY_FLAG_CLONE || in.a_type != A_OBJ)
        return;
    t_object *x = in.a_w.w_obj;
    t_object *clone = x && object_isvalid(x) ? object_clone(x) : nullptr;
    if (clone) {
        out->a_w.w_obj = clone;
        *cloned = true;
        return;
    }
    cpost(kNotClonable, class_text(x));
    *outflags = DICTIONARY_FLAG_REFERENCE;
}

// The caller has checked the dictionary.
t_kiv_err store_atomarray(t_dictionary *d, t_symbol *key, t_atomarray *array, bool clones)
{
    t_atom a;
    atom_setobj(&a, array);
    t_kiv_err err = dictionary_store(d, key, &a, 0);
    if (err != 0) {
        // The caller's objects stay the caller's; clones die with the array.
        if (!clones)
            atomarray_flags(array, 0);
        object_free(array);
    }
    return err;
}

// ---- fetching ----------------------------------------------------------------------

const char *dollar_text(t_atom_long n)
{
    static const char *const texts[] = {"$0", "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9"};
    return (n >= 0 && n <= 9) ? texts[n] : texts[0];
}

const char *atom_readtext(const t_atom &a)
{
    switch (a.a_type) {
    case A_SYM:
        return a.a_w.w_sym && a.a_w.w_sym->s_name ? a.a_w.w_sym->s_name : "";
    case A_OBJ: {
        if (!value_isstring(&a))
            return "";
        const char *text = string_getptr(reinterpret_cast<t_string *>(a.a_w.w_obj));
        return text ? text : "";
    }
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_DOLLAR:
        return dollar_text(a.a_w.w_long);
    case A_DOLLSYM: {
        char text[kPathBuffer];
        std::snprintf(text, sizeof text, "$%s", a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
        return gensym(text)->s_name;
    }
    default:
        return "";
    }
}

// The value's atoms: an atom array's own, or the entry's one atom.
void entry_atoms(t_dictionary_entry *e, long *ac, t_atom **av)
{
    if (atom_isa(e->e_value, s_dict.s_atomarray)) {
        auto *array = reinterpret_cast<t_atomarray *>(e->e_value.a_w.w_obj);
        *ac = static_cast<long>(array->ac);
        *av = array->av;
        return;
    }
    *ac = 1;
    *av = &e->e_value;
}

// ---- key paths -------------------------------------------------------------------

// The number of bytes of text, at most max, that does not end inside a
// UTF-8 sequence.
int utf8_cut(const char *text, size_t max)
{
    return static_cast<int>(textconv_utf8_cut(text, std::strlen(text), max));
}

void path_error(char *errstr, const char *fmt, long index, const char *name)
{
    if (!errstr)
        return;
    int len = utf8_cut(name, kErrorNameMax);
    if (fmt == kNoDictionary) {
        std::snprintf(errstr, DICTIONARY_ERRORTEXT_SIZE, "no dictionary named %.*s, cannot get value", len, name);
    } else if (fmt == kOutOfRange) {
        std::snprintf(errstr, DICTIONARY_ERRORTEXT_SIZE, "index %ld out of range for dictionary named %.*s",
                      index, len, name);
    } else {
        std::snprintf(errstr, DICTIONARY_ERRORTEXT_SIZE,
                      "index %ld for dictionary named %.*s is not itself a dictionary", index, len, name);
    }
}

// Splits "name[index]" in place at the last "["; index -1 when the piece
// has no usable index.
void piece_index(char *piece, long *index)
{
    *index = -1;
    size_t n = std::strlen(piece);
    if (n == 0 || piece[n - 1] != ']')
        return;
    char *open = std::strrchr(piece, '[');
    if (!open)
        return;
    long value = -1;
    if (std::sscanf(open + 1, "%ld", &value) == 1 && value >= 0)
        *index = value;
    *open = 0;
}

// One step of the descent: the dictionary under the piece, or null after
// writing the error.
t_dictionary *path_descend(t_dictionary *d, char *piece, char *errstr)
{
    long index = -1;
    piece_index(piece, &index);
    t_symbol *name = gensym(piece);
    if (index < 0) {
        t_atom a;
        if (!dict_fetch(d, name, true, &a) || !atom_isa(a, s_dict.s_dictionary)) {
            path_error(errstr, kNoDictionary, 0, piece);
            return nullptr;
        }
        return reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms_ext(d, name, 1, &ac, &av) != 0) {
        path_error(errstr, kNoDictionary, 0, piece);
        return nullptr;
    }
    if (index >= ac) {
        path_error(errstr, kOutOfRange, index, piece);
        return nullptr;
    }
    if (!av || !atom_isa(av[index], s_dict.s_dictionary)) {
        path_error(errstr, kNotADictionary, index, piece);
        return nullptr;
    }
    return reinterpret_cast<t_dictionary *>(av[index].a_w.w_obj);
}

// The final key: the name and the index after its first "[" when the text
// ends with "]" (-1 without one).
void final_index(const char *text, char *name, long *index)
{
    *index = -1;
    std::snprintf(name, kPathBuffer, "%s", text);
    size_t n = std::strlen(name);
    if (n == 0 || name[n - 1] != ']')
        return;
    char *open = std::strchr(name, '[');
    if (!open)
        return;
    name[n - 1] = 0;
    long value = -1;
    if (std::sscanf(open + 1, "%ld", &value) == 1 && value >= 0)
        *index = value;
    *open = 0;
}

}  // namespace

// ---- internal interface ---------------------------------------------------------------

t_kivclass *dictionary_class() { return s_dict.klass; }
t_kivclass *dictionary_entry_class() { return s_dict.entryclass; }

bool dictionary_isdictionary(const void *x)
{
    // The class itself first: every store and fetch asks.
    auto *o = static_cast<const t_object *>(x);
    if (o && o->o_magic == KIV_OBJECT_MAGIC && o->o_messlist && s_dict.klass && dispatch_object_class(o) == s_dict.klass)
        return true;
    return s_dict.s_dictionary && object_isa(o, s_dict.s_dictionary);
}

bool dictionary_value_isplain(const t_kivclass *c, size_t fields)
{
    constexpr long kSpecial = KIV_CLASS_FLAG_BOX | KIV_CLASS_FLAG_PARAMETER | KIV_CLASS_FLAG_DONTZERO;
    return c && !c->c_tiny && c->c_obexoffset <= 0 && !(c->c_flags & kSpecial) &&
           c->c_size >= static_cast<long>(fields) && !object_inheritance_get() && obex_isstarted();
}

t_object *dictionary_value_alloc(t_kivclass *c, size_t written, size_t extra)
{
    size_t size = dict_instancesize(c);
    auto *x = reinterpret_cast<t_object *>(sysmem_newptr(static_cast<t_ptr_size>(size + extra)));
    if (!x)
        return nullptr;
    x->o_messlist = c->c_messlist ? c->c_messlist + 1 : nullptr;
    x->o_magic = KIV_OBJECT_MAGIC;
    x->o_inlet = nullptr;
    x->o_outlet = nullptr;
    if (static_cast<size_t>(c->c_size) > written)
        std::memset(reinterpret_cast<char *>(x) + written, 0, static_cast<size_t>(c->c_size) - written);
    return x;
}

t_dictionary *dictionary_new_readonly(unsigned long slotcount) { return dict_make(slotcount, true, nullptr, 0); }

t_dictionary_entry *dictionary_findentry(t_dictionary *d, t_symbol *key)
{
    return dict_ok(d) ? dict_find(d, key) : nullptr;
}

t_dictionary *dictionary_new_filled(unsigned long slotcount, const t_atom *pairs, t_atom_long n)
{
    return dict_make(slotcount, true, pairs, n);
}

t_atom_long dictionary_table_slots(unsigned long slotcount)
{
    t_atom_long slots = slotcount == 0 ? HASHTAB_DEFAULT_SLOTS : static_cast<t_atom_long>(slotcount);
    return slots % 2 ? slots : slots + 1;
}

void dictionary_release_value(const t_atom *value)
{
    if (value)
        pair_release(*value);
}

t_kiv_err dictionary_setslots(t_dictionary *d, t_atom_long slotcount)
{
    if (!dict_ok(d) || slotcount < 0)
        return -1;
    if (d->d_hashtab->slotcount == slotcount)
        return 0;
    t_hashtab *table = dict_table_new(static_cast<unsigned long>(slotcount), d->d_locking == 0);
    if (!table)
        return -1;
    dict_table_free(d);
    d->d_hashtab = table;
    return 0;
}

bool dictionary_swapentries(t_dictionary *a, t_dictionary *b)
{
    // A store in its dictionary's own block cannot change hands.
    if (!dictstore_unpin(&a->d_store) || !dictstore_unpin(&b->d_store))
        return false;
    std::swap(a->d_hashtab, b->d_hashtab);
    std::swap(a->d_store, b->d_store);
    // Each table keeps the read-only flag of the dictionary it now serves.
    a->d_hashtab->readonly = a->d_locking ? 0 : 1;
    b->d_hashtab->readonly = b->d_locking ? 0 : 1;
    return true;
}

void dictionary_value_free(t_object *x) { value_free(x); }

void dictionary_atom_tosymbol(t_atom *a, bool owned)
{
    if (atom_type_acquire(*a) != A_OBJ)
        return;
    // Looked at again under the lock: another thread may have converted
    // the atom (and freed its string) since.
    std::lock_guard hold(s_dict.convert);
    if (!value_isstring(a))
        return;
    t_object *string = a->a_w.w_obj;
    const char *text = string_getptr(reinterpret_cast<t_string *>(string));
    // Stored atomically: an unlocked walk's prefetch reads the word.
    std::atomic_ref<t_symbol *>(a->a_w.w_sym).store(gensym(text ? text : ""), std::memory_order_relaxed);
    std::atomic_ref<short>(a->a_type).store(A_SYM, std::memory_order_release);
    if (owned)
        value_free(string);
}

// ---- classes, creation and freeing -----------------------------------------------------

extern "C" void dictionary_initclass(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::call_once(s_dict.once, dict_initclass_once);
}

extern "C" t_dictionary *dictionary_new(void) noexcept { return dictionary_new_hashsize(0); }

extern "C" t_dictionary *dictionary_new_unlocked(void) noexcept { return dictionary_new_readonly(0); }

extern "C" t_dictionary *dictionary_new_unlocked_filled(const t_atom *pairs, long n) noexcept
{
    return n >= 0 && (n == 0 || pairs) ? dictionary_new_filled(0, pairs, n) : nullptr;
}

extern "C" t_dictionary *dictionary_new_hashsize(unsigned long slotcount) noexcept
{
    return dict_make(slotcount, false, nullptr, 0);
}

extern "C" void dictionary_free(t_dictionary *d) noexcept
{
    if (!d)
        return;
    t_systhread_mutex m = d->d_mutex;
    if (m && d->d_locking)
        systhread_mutex_lock(m);
    dict_freeparts(d);
    if (m) {
        if (d->d_locking)
            systhread_mutex_unlock(m);
        systhread_mutex_free(m);
        d->d_mutex = nullptr;
    }
}

extern "C" t_dictionary_entry *dictionary_entry_new(t_symbol *key, const t_atom *value) noexcept
{
    dict_ensureclass();
    auto *e = static_cast<t_dictionary_entry *>(object_alloc(s_dict.entryclass));
    if (!e)
        return nullptr;
    e->e_key = key;
    if (value) {
        e->e_value = *value;
    } else {
        e->e_value.a_type = A_NOTHING;
        e->e_value.a_w.w_long = 0;
    }
    e->e_flags = 0;
    return e;
}

extern "C" void dictionary_entry_free(t_dictionary_entry *e) noexcept
{
    if (e)
        value_release(e->e_value, e->e_flags);
}

// ---- storing ----------------------------------------------------------------------------

extern "C" t_kiv_err dictionary_appendatom_flags(t_dictionary *d, t_symbol *key, const t_atom *value,
                                                 t_atom_long flags) noexcept
{
    if (!value)
        return -1;
    dict_ensureclass();
    if (!dict_ok(d))
        return -1;
    return dictionary_store(d, key, value, flags);
}

t_kiv_err dictionary_store(t_dictionary *d, t_symbol *key, const t_atom *value, t_atom_long flags)
{
    t_atom stored;
    t_atom_long storedflags = 0;
    bool cloned = false;
    store_prepare(*value, flags, &stored, &storedflags, &cloned);
    t_kiv_err err = 0;
    bool notify = false;
    {
        DictLock lock(d);
        t_dictionary_entry *e = dict_find(d, key);
        if (e) {
            const t_atom &old = e->e_value;
            // Storing the object the entry already holds must not free it.
            bool same = old.a_type == A_OBJ && stored.a_type == A_OBJ && old.a_w.w_obj == stored.a_w.w_obj;
            if (!same)
                value_release(old, e->e_flags);
            e->e_value = stored;
            e->e_flags = storedflags;
            notify = true;
        } else if (dictstore_add(&d->d_store, key, stored, storedflags)) {
            // A new key is announced as the table would announce it: while
            // the dictionary is held.
            dict_notify(d, s_dict.s_entry_new, key);
        } else {
            err = -1;
        }
    }
    if (err != 0 && cloned)
        object_free(stored.a_w.w_obj);
    if (notify)
        dict_notify(d, s_dict.s_entry_new, key);
    return err;
}

extern "C" t_kiv_err dictionary_appendatom(t_dictionary *d, t_symbol *key, const t_atom *value) noexcept
{
    return dictionary_appendatom_flags(d, key, value, 0);
}

extern "C" t_kiv_err dictionary_appendlong(t_dictionary *d, t_symbol *key, t_atom_long value) noexcept
{
    t_atom a;
    atom_setlong(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

extern "C" t_kiv_err dictionary_appendfloat(t_dictionary *d, t_symbol *key, double value) noexcept
{
    t_atom a;
    atom_setfloat(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

extern "C" t_kiv_err dictionary_appendsym(t_dictionary *d, t_symbol *key, t_symbol *value) noexcept
{
    t_atom a;
    atom_setsym(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

extern "C" t_kiv_err dictionary_appendobject(t_dictionary *d, t_symbol *key, t_object *value) noexcept
{
    return dictionary_appendobject_flags(d, key, value, 0);
}

extern "C" t_kiv_err dictionary_appendobject_flags(t_dictionary *d, t_symbol *key, t_object *value,
                                                   t_atom_long flags) noexcept
{
    t_atom a;
    atom_setobj(&a, value);
    return dictionary_appendatom_flags(d, key, &a, flags);
}

extern "C" t_kiv_err dictionary_appendstring(t_dictionary *d, t_symbol *key, const char *text) noexcept
{
    if (!dict_ok(d))
        return -1;
    t_string *string = string_new(text);
    if (!string)
        return -1;
    // A string object that could not get its text would store an empty
    // text in place of the caller's.
    t_kiv_err err = text && !string_getptr(string) ? -1 : dictionary_appendobject_flags(d, key, &string->ob, 0);
    if (err != 0)
        object_free(string);
    return err;
}

extern "C" t_kiv_err dictionary_appendatomarray(t_dictionary *d, t_symbol *key, t_object *array) noexcept
{
    dict_ensureclass();
    if (!object_isa(array, s_dict.s_atomarray))
        return -1;
    return dictionary_appendobject_flags(d, key, array, 0);
}

extern "C" t_kiv_err dictionary_appenddictionary(t_dictionary *d, t_symbol *key, t_object *dict) noexcept
{
    if (!dictionary_isdictionary(dict))
        return -1;
    return dictionary_appendobject_flags(d, key, dict, 0);
}

extern "C" t_kiv_err dictionary_appendatoms_flags(t_dictionary *d, t_symbol *key, long ac, const t_atom *av,
                                                  t_atom_long flags) noexcept
{
    if (!dict_ok(d) || ac < 0 || (ac > 0 && !av))
        return -1;
    // Only objects are cloned: atoms without one are stored as they are.
    bool clones = flags == DICTIONARY_FLAG_CLONE && ac > 0 &&
                  std::any_of(av, av + ac, [](const t_atom &a) { return a.a_type == A_OBJ; });
    long n = ac;
    t_atom *atoms = const_cast<t_atom *>(av);
    if (clones) {
        atoms = nullptr;
        n = 0;
        if (cloneatoms(ac, av, &n, &atoms) != 0)
            return -1;
    }
    t_atomarray *array = atomarray_new(n, atoms);
    if (!array || array->ac != n) {
        // No array, or one that could not take the atoms: the clones are
        // nobody's but ours.
        if (clones) {
            for (long i = 0; i < n; ++i) {
                if (atoms[i].a_type == A_OBJ && atoms[i].a_w.w_obj != av[i].a_w.w_obj)
                    object_free(atoms[i].a_w.w_obj);
            }
        }
        if (array)
            object_free(array);
        if (clones)
            sysmem_freeptr(atoms);
        return -1;
    }
    if (clones)
        sysmem_freeptr(atoms);
    if (!(flags & kKeepFlags))
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    return store_atomarray(d, key, array, clones);
}

extern "C" t_kiv_err dictionary_appendatoms(t_dictionary *d, t_symbol *key, long ac, const t_atom *av) noexcept
{
    return dictionary_appendatoms_flags(d, key, ac, av, 0);
}

extern "C" t_kiv_err dictionary_appendbinbuf(t_dictionary *d, t_symbol *key, void *binbuf) noexcept
{
    if (!dict_ok(d) || !binbuf)
        return -1;
    t_atom_long count = binbuf_countatoms(binbuf);
    if (count <= 0 || count > INT32_MAX)
        return -1;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
    if (!atoms)
        return -1;
    t_atom_long p1 = 0, p2 = 0, n = 0;
    while (n < count && binbuf_getatom(binbuf, &p1, &p2, atoms + n) == 0)
        ++n;
    t_kiv_err err = n > 0 ? dictionary_appendatoms_flags(d, key, static_cast<long>(n), atoms, 0) : -1;
    sysmem_freeptr(atoms);
    return err;
}

extern "C" t_kiv_err dictionary_appendattribute_frozen(t_dictionary *d, t_symbol *key, t_symbol *attrname,
                                                       long frozen, t_object *obj) noexcept
{
    dict_ensureclass();
    t_object *attr = obj ? object_attr_get(obj, attrname) : nullptr;
    if (!attr)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    t_kiv_err err = frozen ? object_attr_getvalueof_frozen(obj, attrname, 0, &ac, &av)
                           : object_attr_getvalueof(obj, attrname, &ac, &av);
    if (err == 0 && ac > 0 && av) {
        if (ac > 1 || object_classname(attr) == s_dict.s_attr_offset_array)
            dictionary_appendatoms_flags(d, key, ac, av, DICTIONARY_FLAG_CLONE);
        else
            dictionary_appendatom_flags(d, key, av, DICTIONARY_FLAG_CLONE);
    }
    sysmem_freeptr(av);
    return err;
}

extern "C" t_kiv_err dictionary_appendattribute(t_dictionary *d, t_symbol *key, t_symbol *attrname,
                                                t_object *obj) noexcept
{
    return dictionary_appendattribute_frozen(d, key, attrname, 0, obj);
}

// ---- fetching ----------------------------------------------------------------------------

extern "C" t_kiv_err dictionary_getatom(t_dictionary *d, t_symbol *key, t_atom *value) noexcept
{
    if (!dict_ok(d) || !value)
        return -1;
    return dict_fetch(d, key, true, value) ? 0 : -1;
}

extern "C" t_kiv_err dictionary_getlong(t_dictionary *d, t_symbol *key, t_atom_long *value) noexcept
{
    t_atom a;
    if (!value || dictionary_getatom(d, key, &a) != 0)
        return -1;
    *value = atom_getlong(&a);
    return 0;
}

extern "C" t_kiv_err dictionary_getfloat(t_dictionary *d, t_symbol *key, double *value) noexcept
{
    t_atom a;
    if (!value || dictionary_getatom(d, key, &a) != 0)
        return -1;
    *value = atom_getfloat(&a);
    return 0;
}

extern "C" t_kiv_err dictionary_getsym(t_dictionary *d, t_symbol *key, t_symbol **value) noexcept
{
    t_atom a;
    if (!value || dictionary_getatom(d, key, &a) != 0)
        return -1;
    if (a.a_type == A_SYM) {
        *value = a.a_w.w_sym;
        return 0;
    }
    *value = gensym("");
    return -1;
}

extern "C" t_kiv_err dictionary_getobject(t_dictionary *d, t_symbol *key, t_object **value) noexcept
{
    if (!value)
        return -1;
    *value = nullptr;
    t_atom a;
    if (dictionary_getatom(d, key, &a) != 0 || a.a_type != A_OBJ)
        return -1;
    *value = a.a_w.w_obj;
    return 0;
}

extern "C" t_kiv_err dictionary_getatomarray(t_dictionary *d, t_symbol *key, t_object **value) noexcept
{
    if (!value)
        return -1;
    *value = nullptr;
    t_atom a;
    if (dictionary_getatom(d, key, &a) != 0 || a.a_type != A_OBJ)
        return -1;
    *value = a.a_w.w_obj;
    return atom_isa(a, s_dict.s_atomarray) ? 0 : -1;
}

extern "C" t_kiv_err dictionary_getdictionary(t_dictionary *d, t_symbol *key, t_object **value) noexcept
{
    t_atom a;
    if (!value || dictionary_getatom(d, key, &a) != 0 || a.a_type != A_OBJ)
        return -1;
    *value = a.a_w.w_obj;
    return atom_isa(a, s_dict.s_dictionary) ? 0 : -1;
}

extern "C" t_kiv_err dictionary_getstring(t_dictionary *d, t_symbol *key, const char **value) noexcept
{
    if (!dict_ok(d) || !value)
        return -1;
    const char *text = nullptr;
    if (!dict_visit(d, key, [&](t_dictionary_entry *e) { text = atom_readtext(e->e_value); }))
        return -1;
    *value = text;
    return 0;
}

extern "C" t_kiv_err dictionary_getatoms_ext(t_dictionary *d, t_symbol *key, long convert, long *ac, t_atom **av) noexcept
{
    if (!dict_ok(d) || !ac || !av)
        return -1;
    long count = 0;
    t_atom *atoms = nullptr;
    bool found = dict_visit(d, key, [&](t_dictionary_entry *e) {
        if (convert)
            entry_convert(e);
        entry_atoms(e, &count, &atoms);
    });
    if (!found)
        return -1;
    *ac = count;
    *av = atoms;
    return 0;
}

extern "C" t_kiv_err dictionary_getatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av) noexcept
{
    return dictionary_getatoms_ext(d, key, 1, ac, av);
}

extern "C" t_kiv_err dictionary_copyatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av) noexcept
{
    if (!dict_ok(d) || !ac || !av)
        return -1;
    // The copy is made while the entry cannot change.
    t_kiv_err err = -1;
    bool found = dict_visit(d, key, [&](t_dictionary_entry *e) {
        entry_convert(e);
        long count = 0;
        t_atom *atoms = nullptr;
        entry_atoms(e, &count, &atoms);
        if (*ac > 0 && *av) {
            long n = count < *ac ? count : *ac;
            std::memcpy(*av, atoms, static_cast<size_t>(n) * sizeof(t_atom));
            *ac = n;
            err = 0;
            return;
        }
        *ac = 0;
        *av = nullptr;
        if (count <= 0)
            return;
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        if (!*av)
            return;
        std::memcpy(*av, atoms, static_cast<size_t>(count) * sizeof(t_atom));
        *ac = count;
        err = 0;
    });
    return found ? err : -1;
}

extern "C" t_kiv_err dictionary_getdeflong(t_dictionary *d, t_symbol *key, t_atom_long *value, t_atom_long def) noexcept
{
    if (!value)
        return -1;
    t_kiv_err err = dictionary_getlong(d, key, value);
    if (err != 0)
        *value = def;
    return err;
}

extern "C" t_kiv_err dictionary_getdeffloat(t_dictionary *d, t_symbol *key, double *value, double def) noexcept
{
    if (!value)
        return -1;
    t_kiv_err err = dictionary_getfloat(d, key, value);
    if (err != 0)
        *value = def;
    return err;
}

extern "C" t_kiv_err dictionary_getdefsym(t_dictionary *d, t_symbol *key, t_symbol **value, t_symbol *def) noexcept
{
    if (!value)
        return -1;
    t_kiv_err err = dictionary_getsym(d, key, value);
    if (err != 0)
        *value = def;
    return err;
}

extern "C" t_kiv_err dictionary_getdefatom(t_dictionary *d, t_symbol *key, t_atom *value, const t_atom *def) noexcept
{
    if (!value)
        return -1;
    t_kiv_err err = dictionary_getatom(d, key, value);
    if (err != 0) {
        if (def)
            *value = *def;
        else
            atom_setlong(value, 0);
    }
    return err;
}

extern "C" t_kiv_err dictionary_getdefstring(t_dictionary *d, t_symbol *key, const char **value, const char *def) noexcept
{
    if (!value)
        return -1;
    t_kiv_err err = dictionary_getstring(d, key, value);
    if (err != 0)
        *value = def;
    return err;
}

extern "C" t_kiv_err dictionary_getdefatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av, t_atom *def) noexcept
{
    if (!ac || !av)
        return -1;
    t_kiv_err err = dictionary_getatoms_ext(d, key, 1, ac, av);
    if (err != 0)
        *av = def;
    return err;
}

extern "C" t_kiv_err dictionary_copydefatoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av, t_atom *def) noexcept
{
    return dictionary_getdefatoms(d, key, ac, av, def);
}

extern "C" t_kiv_err dictionary_getattribute(t_dictionary *d, t_symbol *key, t_symbol *attrname, t_object *obj) noexcept
{
    if (!obj || !object_isvalid(obj))
        return -1;
    dict_ensureclass();
    long ac = 0;
    t_atom *av = nullptr;
    if (d && dictionary_getatoms_ext(d, key, 1, &ac, &av) == 0)
        return object_attr_setvalueof(obj, attrname, ac, av);
    t_kivclass *c = object_class(obj);
    auto *prototype = c ? static_cast<t_dictionary *>(class_extra_lookup(c, s_dict.s_prototype)) : nullptr;
    if (!prototype || !dictionary_isdictionary(prototype) || prototype == d)
        return -1;
    if (dictionary_getatoms_ext(prototype, key, 1, &ac, &av) != 0)
        return -1;
    return object_attr_setvalueof(obj, attrname, ac, av);
}

extern "C" t_kiv_err dictionary_get_ex(t_dictionary *d, t_symbol *path, long *ac, t_atom **av, char *errstr) noexcept
{
    if (!dict_ok(d) || !path || !path->s_name || !ac || !av)
        return -1;
    const char *text = path->s_name;
    char buffer[kPathBuffer];
    char *finalkey = buffer;
    if (std::strstr(text, "::")) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
        char *piece = buffer;
        for (char *sep = std::strstr(piece, "::"); sep; sep = std::strstr(piece, "::")) {
            *sep = 0;
            d = path_descend(d, piece, errstr);
            if (!d)
                return -1;
            piece = sep + 2;
        }
        finalkey = piece;
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", text);
    }
    char name[kPathBuffer];
    long index = -1;
    final_index(finalkey, name, &index);
    long count = 0;
    t_atom *atoms = nullptr;
    if (dictionary_getatoms_ext(d, gensym(name), 1, &count, &atoms) != 0)
        return 0;
    if (index >= 0 && count > 0 && atoms) {
        if (index < count) {
            atoms += index;
            count = 1;
        } else {
            atoms = nullptr;
            count = 0;
        }
    }
    *ac = count;
    *av = atoms;
    return 0;
}

// ---- entries and keys -------------------------------------------------------------------

extern "C" long dictionary_hasentry(t_dictionary *d, t_symbol *key) noexcept
{
    if (!dict_ok(d))
        return 0;
    DictLock lock(d);
    return dict_find(d, key) ? 1 : 0;
}

extern "C" long dictionary_entryisstring(t_dictionary *d, t_symbol *key) noexcept
{
    if (!dict_ok(d))
        return 0;
    long result = 0;
    dict_visit(d, key, [&](t_dictionary_entry *e) { result = value_isstring(&e->e_value) ? 1 : 0; });
    return result;
}

extern "C" long dictionary_entryisatomarray(t_dictionary *d, t_symbol *key) noexcept
{
    t_atom a;
    if (dictionary_getatom(d, key, &a) != 0)
        return 0;
    return atom_isa(a, s_dict.s_atomarray) ? 1 : 0;
}

extern "C" long dictionary_entryisdictionary(t_dictionary *d, t_symbol *key) noexcept
{
    t_atom a;
    if (dictionary_getatom(d, key, &a) != 0)
        return 0;
    return atom_isa(a, s_dict.s_dictionary) ? 1 : 0;
}

extern "C" t_atom_long dictionary_getentrycount(t_dictionary *d) noexcept
{
    if (!dict_ok(d))
        return 0;
    DictLock lock(d);
    return dictstore_count(d->d_store);
}

extern "C" t_kiv_err dictionary_getkeys(t_dictionary *d, long *numkeys, t_symbol ***keys) noexcept
{
    if (!numkeys || !keys)
        return -1;
    *numkeys = 0;
    *keys = nullptr;
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    long count = static_cast<long>(dictstore_count(d->d_store));
    if (count <= 0)
        return 0;
    auto bytes = static_cast<t_ptr_size>(count) * sizeof(t_symbol *);
    auto **kv = reinterpret_cast<t_symbol **>(sysmem_newptr(bytes));
    if (!kv)
        kv = reinterpret_cast<t_symbol **>(sysmem_newptr(bytes));  // the listing's own try
    if (!kv)
        return 0;
    // Slot order: by the key's slot in the table (its address modulo the
    // slot count, a null key in slot 0), keys of one slot in the order
    // they came.
    dictstore_keys(d->d_store, kv);
    auto slots = static_cast<uintptr_t>(d->d_hashtab->slotcount);
    auto slot = [slots](const t_symbol *k) { return k ? reinterpret_cast<uintptr_t>(k) % slots : 0; };
    std::stable_sort(kv, kv + count, [&](const t_symbol *a, const t_symbol *b) { return slot(a) < slot(b); });
    *numkeys = count;
    *keys = kv;
    return 0;
}

extern "C" t_kiv_err dictionary_getkeys_ordered(t_dictionary *d, long *numkeys, t_symbol ***keys) noexcept
{
    if (!numkeys || !keys)
        return -1;
    *numkeys = 0;
    *keys = nullptr;
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    long count = static_cast<long>(dictstore_count(d->d_store));
    if (count <= 0)
        return 0;
    auto **kv = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_symbol *)));
    if (!kv)
        return -1;
    dictstore_keys(d->d_store, kv);
    *numkeys = count;
    *keys = kv;
    return 0;
}

extern "C" long dictionary_keys_into(t_dictionary *d, t_symbol **room, long capacity) noexcept
{
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    long count = static_cast<long>(dictstore_count(d->d_store));
    if (count > 0 && count <= capacity && room)
        dictstore_keys(d->d_store, room);
    return count > 0 ? count : 0;
}

extern "C" void dictionary_freekeys(t_dictionary *, long, t_symbol **keys) noexcept
{
    if (keys)
        sysmem_freeptr(keys);
}

extern "C" void dictionary_funall(t_dictionary *d, method fun, void *arg) noexcept
{
    if (!dict_ok(d) || !fun)
        return;
    DictLock lock(d);
    dict_each(d, true, [fun, arg](t_dictionary_entry *e, t_atom_long) {
        dispatch_call(fun, e, arg);
        return false;
    });
}

void dictionary_walk(t_dictionary *d, dictionary_visit_fn fn, void *context)
{
    if (!dict_ok(d) || !fn)
        return;
    DictLock lock(d);
    dict_each(d, false, [fn, context](t_dictionary_entry *e, t_atom_long i) { return fn(e, i, context); });
}

void dictionary_entry_visit(t_dictionary *d, t_dictionary_entry *e, dictionary_entry_fn fn, void *context)
{
    if (!dict_ok(d) || !e || !fn)
        return;
    if (d->d_locking) {
        DictLock lock(d);
        fn(e, context);
        return;
    }
    dict_visit_unlocked(d, e, [fn, context](t_dictionary_entry *entry) { fn(entry, context); });
}

extern "C" t_symbol *dictionary_entry_getkey(t_dictionary_entry *e) noexcept { return e ? e->e_key : nullptr; }

extern "C" void dictionary_entry_getvalue(t_dictionary_entry *e, t_atom *value) noexcept
{
    if (e && value)
        *value = e->e_value;
}

extern "C" void dictionary_entry_getvalues_ext(t_dictionary_entry *e, long convert, long *ac, t_atom **av) noexcept
{
    if (!e || !ac || !av)
        return;
    if (!convert) {
        entry_atoms(e, ac, av);
        return;
    }
    // The entry does not know its dictionary, which may be a read-only one
    // walked by other threads too.
    std::lock_guard hold(s_dict.convert);
    entry_convert(e);
    entry_atoms(e, ac, av);
}

extern "C" void dictionary_entry_getvalues(t_dictionary_entry *e, long *ac, t_atom **av) noexcept
{
    dictionary_entry_getvalues_ext(e, 1, ac, av);
}

// ---- removing, modes and locking -----------------------------------------------------

extern "C" t_kiv_err dictionary_deleteentry(t_dictionary *d, t_symbol *key) noexcept
{
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    t_dictionary_entry *e = dict_find(d, key);
    if (!e)
        return -1;
    // The key goes first: the value's free method may look at the
    // dictionary.
    t_atom value = e->e_value;
    t_atom_long flags = e->e_flags;
    dictstore_remove(&d->d_store, e);
    value_release(value, flags);
    return 0;
}

extern "C" t_kiv_err dictionary_chuckentry(t_dictionary *d, t_symbol *key) noexcept
{
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    t_dictionary_entry *e = dict_find(d, key);
    if (!e)
        return -1;
    dictstore_remove(&d->d_store, e);
    return 0;
}

extern "C" t_kiv_err dictionary_clear(t_dictionary *d) noexcept
{
    if (!dict_ok(d))
        return -1;
    DictLock lock(d);
    dict_table_free(d);
    dictstore_clear(&d->d_store, entry_release);
    // The new table keeps the mode the dictionary is in.
    d->d_hashtab = dict_table_new(0, d->d_locking == 0);
    return d->d_hashtab ? 0 : -1;
}

extern "C" t_kiv_err dictionary_readonly(t_dictionary *d, long readonly) noexcept
{
    if (!dict_ok(d) || (!readonly && !dict_mutex(d)))
        return -1;
    hashtab_readonly(d->d_hashtab, readonly);
    d->d_locking = readonly ? 0 : 1;
    return 0;
}

extern "C" t_kiv_err dictionary_transaction_lock(t_dictionary *d) noexcept
{
    // Not gated on the table: a clear on another thread holds the mutex
    // while the table is briefly gone, and a transaction must wait for it
    // rather than go on unlocked.
    t_systhread_mutex m = dictionary_isdictionary(d) ? dict_mutex(d) : nullptr;
    if (!m)
        return -1;
    systhread_mutex_lock(m);
    return 0;
}

extern "C" t_kiv_err dictionary_transaction_unlock(t_dictionary *d) noexcept
{
    // The mutex the lock took, also when the dictionary lost its table
    // meanwhile (a clear that ran out of memory): it must not stay held.
    t_systhread_mutex m =
        dictionary_isdictionary(d) ? std::atomic_ref<t_systhread_mutex>(d->d_mutex).load(std::memory_order_acquire)
                                   : nullptr;
    if (!m)
        return -1;
    systhread_mutex_unlock(m);
    return 0;
}
