// The registry of named objects: name spaces of names, one registration
// record per registered object, reference counts, generated unique names
// and the single-symbol form "obj:" name space ":" name.
//
// Every change of the name tables and the records happens under the
// registry mutex (recursive: releasing runs inside it and calls back into
// it). Retain counts change atomically. Notifications ("free") are sent
// with the mutex released.
//
// A record belongs to its object's obex from registration until the last
// registration goes; the name table only points at it. Taking the name out
// of the table first, then telling the clients "free", then freeing the
// record lets a name be registered again at once by another object while
// the old holder is still being torn down.
#include "kiv/registry.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_set>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

constexpr long kNamespaceSlots = 59;
constexpr long kPointerMapSlots = 3499;
constexpr long kLargeNameSlots = 10007;   // "box", "nobox"
constexpr long kMediumNameSlots = 1999;   // "zindle", "dictionary"
constexpr long kSmallNameSlots = 257;     // every other name space
constexpr size_t kUniqueReuseAfter = 10000;
constexpr size_t kSingleSymPart = 2047;
constexpr size_t kUniqueBaseChars = 255;

// An entry of the pointer map.
struct reg_object_pmap {
    t_object ob;
    t_object *object;
    t_symbol *name;
    t_symbol *name_space;
};

struct RegistryState {
    // Recursive; made by registry_init, or by the first lock before it.
    t_systhread_mutex mutex = nullptr;
    // Name space to its name table (name to record; the table keeps the
    // records, their objects' obexes own them). Under the mutex.
    t_hashtab *namespaces = nullptr;
    // Object address to a reg_object_pmap. Under the mutex.
    t_hashtab *pmap = nullptr;
    // Set once by reg_object_init on the main thread.
    t_kivclass *regclass = nullptr;
    t_kivclass *pmapclass = nullptr;
    // Released unique names, oldest first, and the same names as a set.
    // Under uniquelock.
    CheckedMutex uniquelock{LOCKRANK_UNIQUENAMES};
    std::deque<t_symbol *> pool;
    std::unordered_set<t_symbol *> pooled;
    // Unique names made so far.
    std::atomic<int64_t> counter{0};
    // The plain table's class, noted by registry_init before it sets the
    // notification hook that reads it (any thread); null before.
    std::atomic<t_kivclass *> plaintable{nullptr};
};

RegistryState s_registry;

struct RegistrySyms {
    t_symbol *nobox = gensym("nobox");
    t_symbol *box = gensym("box");
    t_symbol *zindle = gensym("zindle");
    t_symbol *dictionary = gensym("dictionary");
    t_symbol *free = gensym("free");
    t_symbol *newcopy = gensym("newcopy");
    t_symbol *refcount = gensym("refcount");
    t_symbol *type_long = gensym("long");
};

const RegistrySyms &syms()
{
    static const RegistrySyms made;
    return made;
}

bool is_singlesym_text(const t_symbol *s) { return s && std::strncmp(s->s_name, "obj:", 4) == 0; }

bool is_empty(const t_symbol *s) { return !s || !s->s_name || !s->s_name[0]; }

const char *text_of(const t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

t_symbol *address_key(const void *x) { return static_cast<t_symbol *>(const_cast<void *>(x)); }

long namespace_slots(const t_symbol *name_space)
{
    const RegistrySyms &s = syms();
    if (name_space == s.box || name_space == s.nobox)
        return kLargeNameSlots;
    if (name_space == s.zindle || name_space == s.dictionary)
        return kMediumNameSlots;
    return kSmallNameSlots;
}

int32_t retain_of(obex_fields *f) { return std::atomic_ref<int32_t>(f->retain).load(std::memory_order_acquire); }

t_reg_object *name_lookup(t_hashtab *table, t_symbol *name)
{
    void *rec = nullptr;
    return table && hashtab_lookup(table, name, &rec) == 0 ? static_cast<t_reg_object *>(rec) : nullptr;
}

// The object's registration, when it is registered and not being torn
// down. Under the mutex.
t_reg_object *live_record(obex_fields *f)
{
    KIV_ASSERT_HELD(s_registry.mutex);
    if (!f || !(regfields_flags(f) & OBEX_FLAG_REGISTERED))
        return nullptr;
    t_reg_object *rec = regfields_record(f);
    return rec && rec->refcount > 0 && obex_reg(f)->name_space && obex_reg(f)->name ? rec : nullptr;
}

// ---- Unique names ---------------------------------------------------------------

// A released name waiting for reuse; under uniquelock.
void pool_unique(t_symbol *name)
{
    if (!symbol_is_unique(name))
        return;
    std::lock_guard hold(s_registry.uniquelock);
    bool fresh = false;
    try {
        fresh = s_registry.pooled.insert(name).second;
        if (fresh)
            s_registry.pool.push_back(name);
    } catch (const std::bad_alloc &) {
        // Not kept for reuse: a name only costs its symbol.
        if (fresh)
            s_registry.pooled.erase(name);
        return;
    }
    if (!fresh && g_kiv_debug) {
        post("object_unregister: unique sym %s is already in the unique pool", name->s_name);
    }
    if (g_kiv_debug)
        post("object_unregister: slating unique sym %s for reuse", name->s_name);
}

t_symbol *reuse_unique()
{
    std::lock_guard hold(s_registry.uniquelock);
    if (s_registry.pool.size() <= kUniqueReuseAfter)
        return nullptr;
    t_symbol *name = s_registry.pool.front();
    s_registry.pool.pop_front();
    s_registry.pooled.erase(name);
    if (g_kiv_debug)
        post("symbol_unique: reusing %s", name->s_name);
    return name;
}

// The obex forgets its registration. Under the clients lock, so that no
// notice still reads the record once this returns.
void regfields_clear(obex_fields *f)
{
    ClientsChange hold;
    regfields_setflags(f, OBEX_FLAG_REGISTERED | OBEX_FLAG_CLIENTS, false);
    // The shared record of an obex that never had one is never written.
    obex_regfields *r = obex_reg(f);
    if (regfields_load(r->regrecord) || regfields_load(r->name_space) || regfields_load(r->name)) {
        regfields_store(r->regrecord, static_cast<t_object *>(nullptr));
        regfields_store(r->name_space, static_cast<t_symbol *>(nullptr));
        regfields_store(r->name, static_cast<t_symbol *>(nullptr));
    }
}

// ---- Registering: the steps -----------------------------------------------------

enum class Current { NotRegistered, Settled };

// The object's present registration (step 9). Settled: *result is the
// answer. Otherwise *stays_old tells whether it remains registered under
// another name of this name space.
Current register_current(t_object *x, t_symbol *name_space, t_symbol *name, void **result, bool *stays_old)
{
    obex_fields *f = object_obex_fields(x);
    registry_lock();
    t_reg_object *rec = live_record(f);
    if (!rec) {
        registry_unlock();
        return Current::NotRegistered;
    }
    t_symbol *current = obex_reg(f)->name_space;
    if (current != name_space) {
        registry_unlock();
        error("object_register: object already registered in %s, cannot reregister in %s", name_space->s_name,
              current->s_name);
        *result = nullptr;
        return Current::Settled;
    }
    if (obex_reg(f)->name == name) {
        obex_retain_add(f, 1);
        ++rec->refcount;
        registry_unlock();
        *result = x;
        return Current::Settled;
    }
    registry_unlock();
    *stays_old = object_unregister(x) == -1;
    return Current::NotRegistered;
}

// Step 10, under the mutex: the name is held by another object. A holder
// whose last reference is already gone is being freed: it gives the name
// up now (its teardown finds the name no longer its own). Otherwise the
// holder of the same class takes one more reference. False when the name
// is free after all.
bool register_held(t_hashtab *table, t_symbol *name, t_reg_object *held, t_object *x, t_object **answer)
{
    KIV_ASSERT_HELD(s_registry.mutex);
    t_object *a = held->object;
    obex_fields *af = object_obex_fields(a);
    if (!af || retain_of(af) <= 0 || held->refcount <= 0) {
        hashtab_chuckkey(table, name);
        return false;
    }
    if (object_classname(x) != object_classname(a)) {
        *answer = nullptr;
        return true;
    }
    obex_retain_add(af, 1);
    ++held->refcount;
    *answer = a;
    return true;
}

// Step 11, under the mutex: a new record for a free name. A record the
// name table could not take is undone, so that no object believes itself
// registered under a name nobody can find.
t_reg_object *register_new(t_hashtab *table, t_symbol *name_space, t_symbol *name, t_object *x)
{
    KIV_ASSERT_HELD(s_registry.mutex);
    t_reg_object *rec = reg_object_new(name_space, name, x);
    if (!rec)
        return nullptr;
    hashtab_storeflags(table, name, rec, HASHTAB_FLAG_KEEP);
    if (name_lookup(table, name) != rec) {
        if (obex_fields *f = object_obex_fields(x))
            regfields_clear(f);
        freeobject(&rec->ob);
        return nullptr;
    }
    t_object *entry = reg_object_pmap_new(x, name, name_space);
    if (entry && s_registry.pmap && hashtab_store(s_registry.pmap, address_key(x), entry) != 0)
        freeobject(entry);
    return rec;
}

// ---- Unregistering: the steps ------------------------------------------------------

// Under the mutex, once the last registration went: the name and the
// pointer map forget the object (unless another object took the name).
void unregister_unlist(t_symbol *name_space, t_symbol *name, t_reg_object *rec, t_object *x)
{
    KIV_ASSERT_HELD(s_registry.mutex);
    t_hashtab *table = reg_object_namespace_lookup(name_space);
    if (name_lookup(table, name) == rec)
        hashtab_chuckkey(table, name);
    if (s_registry.pmap)
        hashtab_delete(s_registry.pmap, address_key(x));
}

void drop_server_cb(t_hashtab_entry *e, t_object *server)
{
    if (object_isvalid(e->value))
        object_detach_removeserver(e->value, server);
}

// After "free" was heard: the clients drop the object and the obex forgets
// the registration, unless the object was registered anew meanwhile.
void unregister_teardown(t_object *x, obex_fields *f, t_reg_object *rec)
{
    RegistryLock hold;
    if (regfields_record(f) != rec)
        return;
    t_hashtab *clients = regfields_load(rec->clients);
    bool had_clients = (regfields_flags(f) & OBEX_FLAG_CLIENTS) && clients;
    // First out of reach of notices, so that the walk below is the table's
    // only reader.
    regfields_clear(f);
    if (had_clients)
        hashtab_funall_typed<drop_server_cb>(clients, x);
}

// ---- Hash-table notifications --------------------------------------------------------

void hashtab_tell_dependants(t_object *table, t_symbol *message, void *data)
{
    // A plain table keeps its obex on the head of its inlet list; with
    // none, nothing is attached to it and nobody is told. Most tables are
    // such, and each store and removal asks: the class is at hand rather
    // than asked for each time.
    if (!table->o_inlet) {
        t_kivclass *plain = s_registry.plaintable.load(std::memory_order_relaxed);
        if (object_class_unchecked(table) == (plain ? plain : hashtab_class()))
            return;
    }
    object_notify(table, message, data);
}

// The single-symbol parts (each at most kSingleSymPart characters);
// false when the text does not have the form.
bool singlesym_parts(const t_symbol *s, t_symbol **name_space, t_symbol **name)
{
    if (!is_singlesym_text(s))
        return false;
    const char *rest = s->s_name + 4;
    const char *colon = std::strchr(rest, ':');
    if (!colon)
        return false;
    size_t nslen = static_cast<size_t>(colon - rest);
    if (nslen > kSingleSymPart || std::strlen(colon + 1) > kSingleSymPart)
        return false;
    char buffer[kSingleSymPart + 1];
    std::memcpy(buffer, rest, nslen);
    buffer[nslen] = 0;
    *name_space = gensym(buffer);
    *name = gensym(colon + 1);
    return true;
}

}  // namespace

// ---- The mutex and start-up ------------------------------------------------------------

void registry_lock()
{
    systhread_mutex_newlock_ranked(&s_registry.mutex, SYSTHREAD_MUTEX_RECURSIVE, LOCKRANK_REGISTRY);
}

void registry_unlock()
{
    systhread_mutex_unlock(std::atomic_ref<t_systhread_mutex>(s_registry.mutex).load(std::memory_order_acquire));
}

long registry_init()
{
    RegistryLock hold;
    if (!s_registry.namespaces)
        s_registry.namespaces = hashtab_new(kNamespaceSlots);
    if (!s_registry.pmap) {
        s_registry.pmap = hashtab_new(kPointerMapSlots);
        // Bookkeeping of every registration: nobody listens to it.
        if (s_registry.pmap)
            hashtab_flags(s_registry.pmap, HASHTAB_FLAG_SILENT);
    }
    s_registry.plaintable.store(hashtab_class(), std::memory_order_relaxed);
    hashtab_set_notify_hook(hashtab_tell_dependants);
    return s_registry.namespaces ? 0 : -1;
}

// ---- Records -------------------------------------------------------------------------------

extern "C" t_reg_object *reg_object_new(t_symbol *name_space, t_symbol *name, void *x) noexcept
{
    obex_fields *f = object_obex_fields(x);
    obex_regfields *r = f ? obex_reg_make(f) : nullptr;
    if (f && !r)
        return nullptr;
    auto *rec = static_cast<t_reg_object *>(object_alloc(s_registry.regclass));
    if (!rec)
        return nullptr;
    rec->name = name;
    rec->object = static_cast<t_object *>(x);
    rec->refcount = 1;
    rec->clients = nullptr;
    if (!f) {
        error("reg_object_new: no mobex for %s", text_of(name));
        return rec;
    }
    regfields_store(r->name_space, name_space);
    regfields_store(r->name, name);
    regfields_store(r->regrecord, &rec->ob);
    regfields_setflags(f, OBEX_FLAG_REGISTERED, true);
    return rec;
}

extern "C" void reg_object_free(t_reg_object *rec) noexcept
{
    RegistryLock hold;
    t_hashtab *clients = nullptr;
    {
        ClientsChange take;
        clients = regfields_load(rec->clients);
        if (!clients)
            return;
        regfields_store(rec->clients, static_cast<t_hashtab *>(nullptr));
    }
    // Out of every notice's reach now. The clients are the clients' own:
    // the table lets go of them first.
    hashtab_funall_typed<hashtab_entry_null>(clients, nullptr);
    registry_clients_forget(clients);
    freeobject(&clients->ob);
}

extern "C" t_object *reg_object_pmap_new(void *x, t_symbol *name, t_symbol *name_space) noexcept
{
    auto *entry = static_cast<reg_object_pmap *>(object_alloc(s_registry.pmapclass));
    if (!entry)
        return nullptr;
    entry->object = static_cast<t_object *>(x);
    entry->name = name;
    entry->name_space = name_space;
    return &entry->ob;
}

extern "C" void reg_object_pmap_free(t_object *) noexcept {}

extern "C" long reg_object_init(void) noexcept
{
    if (s_registry.regclass)
        return 0;
    t_kivclass *c = classbuild<t_reg_object>::make<reg_object_new, reg_object_free, A_CANT>("reg_object").klass();
    if (c) {
        t_object *attr = attr_offset_new("refcount", syms().type_long, 0x300, nullptr, nullptr,
                                         offsetof(t_reg_object, refcount));
        if (attr)
            class_addattr(c, attr);
        class_register(syms().nobox, c);
        s_registry.regclass = c;
    }
    c = classbuild<reg_object_pmap>::make<reg_object_pmap_new, reg_object_pmap_free, A_CANT>("reg_object_pmap")
            .klass();
    if (c) {
        class_register(syms().nobox, c);
        s_registry.pmapclass = c;
    }
    registry_subscription_initclasses();
    gensym("subscribe_attach");
    gensym("subscribe_detach");
    return 0;
}

// ---- Name spaces -------------------------------------------------------------------------

extern "C" t_hashtab *reg_object_namespace_lookup(t_symbol *name_space) noexcept
{
    if (is_empty(name_space))
        return nullptr;
    // Looked up under the mutex that guards making tables: a slot of the
    // name-space table must not be read while another thread makes it.
    RegistryLock hold;
    if (!s_registry.namespaces)
        return nullptr;
    void *table = nullptr;
    hashtab_lookup(s_registry.namespaces, name_space, &table);
    return static_cast<t_hashtab *>(table);
}

extern "C" t_hashtab *reg_object_namespace_fromsym(t_symbol *name_space) noexcept
{
    if (is_empty(name_space))
        return nullptr;
    RegistryLock hold;
    if (!s_registry.namespaces && registry_init() != 0)
        return nullptr;
    t_hashtab *table = reg_object_namespace_lookup(name_space);
    if (table)
        return table;
    table = hashtab_new(namespace_slots(name_space));
    if (table && hashtab_store(s_registry.namespaces, name_space, table) != 0) {
        freeobject(&table->ob);
        table = nullptr;
    }
    return table;
}

// ---- Registering ---------------------------------------------------------------------------

namespace {

// Steps 1 to 8: the name and name space to use and the name table. False
// when the call ends here, with *result its answer.
bool register_prepare(t_object *x, t_symbol **name_space, t_symbol **name, t_hashtab **table, void **result)
{
    *result = nullptr;
    if (!object_isvalid(x))
        return false;
    if (!object_obex_enforce(x))
        cpost("trying to register object, but no obex pointer\n");
    if (*name == ps_) {
        object_unregister(x);
        *result = x;
        return false;
    }
    if (!*name)
        *name = symbol_unique();
    if (!*name_space)
        *name_space = syms().nobox;
    if (g_kiv_debug)
        post("registering: %s in %p", (*name)->s_name, static_cast<void *>(*name_space));
    if (is_singlesym_text(*name)) {
        error("object_register: trying to register object using single symbol registered object syntax %s",
              (*name)->s_name);
        *result = x;
        return false;
    }
    *table = reg_object_namespace_fromsym(*name_space);
    return *table && !object_isbeingfreed(x);
}

// Steps 10 to 12: the name is taken by another object, by this one, or
// free.
void *register_settle(t_hashtab *table, t_symbol *name_space, t_symbol *name, t_object *x, bool stays_old)
{
    registry_lock();
    t_reg_object *held = name_lookup(table, name);
    t_object *answer = nullptr;
    if (held && held->object != x && register_held(table, name, held, x, &answer)) {
        registry_unlock();
        // The given object is not kept, unless it still holds its old name.
        if (!stays_old)
            freeobject(x);
        return answer;
    }
    if (held && held->object == x) {
        if (obex_fields *f = object_obex_fields(x))
            obex_retain_add(f, 1);
        ++held->refcount;
        registry_unlock();
        return x;
    }
    if (stays_old) {
        // Still registered under its old name: a copy takes the new one.
        registry_unlock();
        void *copy = object_method(x, syms().newcopy);
        return object_isvalid(copy) && copy != x ? object_register(name_space, name, copy) : nullptr;
    }
    t_reg_object *rec = register_new(table, name_space, name, x);
    registry_unlock();
    if (!rec)
        return nullptr;
    registry_subscribers_attach(name_space, name, rec);
    return x;
}

}  // namespace

extern "C" void *object_register(t_symbol *name_space, t_symbol *name, void *xv) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    t_hashtab *table = nullptr;
    void *result = nullptr;
    if (!register_prepare(x, &name_space, &name, &table, &result))
        return result;
    bool stays_old = false;
    if (register_current(x, name_space, name, &result, &stays_old) == Current::Settled)
        return result;
    return register_settle(table, name_space, name, x, stays_old);
}

extern "C" t_symbol *object_register_unique(t_symbol *name_space, t_symbol *name, void *x) noexcept
{
    if (is_empty(name_space) || !name || !x)
        return nullptr;
    char base[kUniqueBaseChars + 1];
    size_t n = std::strcspn(name->s_name, "[");
    if (n > kUniqueBaseChars)
        n = kUniqueBaseChars;
    std::memcpy(base, name->s_name, n);
    base[n] = 0;
    t_symbol *candidate = name;
    for (long i = 1; object_findregistered(name_space, candidate); ++i) {
        char text[kUniqueBaseChars + 32];
        std::snprintf(text, sizeof text, "%s[%ld]", base, i);
        candidate = gensym(text);
    }
    object_register(name_space, candidate, x);
    return candidate;
}

extern "C" t_kiv_err object_unregister(void *xv) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!object_isvalid(x))
        return KIV_ERR_NONE;
    obex_fields *f = object_obex_fields(x);
    bool going = !f || retain_of(f) <= 0;
    t_reg_object *rec = nullptr;
    t_symbol *name = nullptr;
    // Every object freed comes through here, and few were ever registered:
    // the flag is set under the mutex before the object can be found, and
    // an object being freed is registered by nobody, so without it there is
    // no record to look for under the mutex.
    if (!f || !(regfields_flags(f) & OBEX_FLAG_REGISTERED)) {
        bool hearsself = f ? (regfields_flags(f) & OBEX_FLAG_HEARSELF) != 0
                           : obex_hears_self_lazily(object_class_unchecked(x));
        if (going && hearsself)
            object_notify(x, syms().free, nullptr);
        return KIV_ERR_NONE;
    }
    {
        RegistryLock hold;
        rec = live_record(f);
        if (rec) {
            name = obex_reg(f)->name;
            if (rec->refcount < 2) {
                --rec->refcount;
                going = true;
            } else {
                going = object_release_canfree(x) == 1;
            }
            if (g_kiv_debug)
                post("unregistering: %s in %p. ref count now %d", name->s_name,
                     static_cast<void *>(obex_reg(f)->name_space),
                     static_cast<int>(rec->refcount));
            if (rec->refcount > 0)
                return -1;
            unregister_unlist(obex_reg(f)->name_space, name, rec, x);
        }
    }
    if (!rec) {
        if (going && f && (regfields_flags(f) & OBEX_FLAG_HEARSELF))
            object_notify(x, syms().free, nullptr);
        return KIV_ERR_NONE;
    }
    object_notify(x, syms().free, nullptr);
    unregister_teardown(x, f, rec);
    freeobject(&rec->ob);
    pool_unique(name);
    return KIV_ERR_NONE;
}

// ---- Finding --------------------------------------------------------------------------------

t_reg_object *registry_find_locked(t_symbol *name_space, t_symbol *name)
{
    if (is_empty(name))
        return nullptr;
    t_symbol *split_space = nullptr;
    t_symbol *split_name = nullptr;
    if (is_singlesym_text(name) && reg_object_singlesym_split(name, &split_space, &split_name) == 0) {
        if (split_space != name_space) {
            error("object_findregistered: looking for single sym registered object %s in namespace:%s, but found "
                  "in %s",
                  name->s_name, text_of(name_space), split_space->s_name);
            return nullptr;
        }
        name = split_name;
    }
    return name_lookup(reg_object_namespace_fromsym(name_space), name);
}

t_reg_object *registry_record_locked(obex_fields *f) { return live_record(f); }

extern "C" t_object *object_findregistered_regob(t_symbol *name_space, t_symbol *name) noexcept
{
    RegistryLock hold;
    t_reg_object *rec = registry_find_locked(name_space, name);
    return rec ? &rec->ob : nullptr;
}

extern "C" void *object_findregistered(t_symbol *name_space, t_symbol *name) noexcept
{
    // The record is read while nobody can free it.
    RegistryLock hold;
    t_reg_object *rec = registry_find_locked(name_space, name);
    return rec ? rec->object : nullptr;
}

extern "C" t_kiv_err object_findregisteredbyptr(t_symbol **name_space, t_symbol **name, void *x) noexcept
{
    if (!name || !object_isvalid(x))
        return KIV_ERR_GENERIC;
    obex_fields *f = object_obex_fields(x);
    RegistryLock hold;
    if (!live_record(f))
        return KIV_ERR_GENERIC;
    if (name_space)
        *name_space = obex_reg(f)->name_space;
    *name = obex_reg(f)->name;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_register_getnames(t_symbol *name_space, long *count, t_symbol ***names) noexcept
{
    if (is_empty(name_space) || !count || !names)
        return KIV_ERR_GENERIC;
    t_hashtab *table = reg_object_namespace_fromsym(name_space);
    if (!table)
        return KIV_ERR_GENERIC;
    RegistryLock hold;
    *count = 0;
    *names = nullptr;
    hashtab_getkeys(table, count, names);
    return KIV_ERR_NONE;
}

// ---- References ----------------------------------------------------------------------------------

extern "C" t_kiv_err object_retain(void *x) noexcept
{
    obex_fields *f = object_isvalid(x) ? obex_fields_of(object_obex_enforce(x)) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    obex_retain_add(f, 1);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_release(void *x) noexcept
{
    freeobject(static_cast<t_object *>(x));
    return KIV_ERR_NONE;
}

extern "C" long object_release_canfree(void *x) noexcept
{
    obex_fields *f = object_isvalid(x) ? object_obex_fields(x) : nullptr;
    if (!f)
        return 1;
    // Nearly every object freed was never registered: it has no record
    // whose count follows its references, and nobody finds it through the
    // registry, so its count changes alone, atomically, without the mutex.
    // The flag is set under the mutex before the object can be found.
    if (!(regfields_flags(f) & OBEX_FLAG_REGISTERED))
        return obex_retain_add(f, -1) > 0 ? 0 : 1;
    RegistryLock hold;
    if (obex_retain_add(f, -1) > 0) {
        object_decrement_registered(x);
        return 0;
    }
    return 1;
}

extern "C" t_kiv_err object_decrement_registered(void *x) noexcept
{
    obex_fields *f = object_isvalid(x) ? object_obex_fields(x) : nullptr;
    if (!f)
        return KIV_ERR_NONE;
    RegistryLock hold;
    t_reg_object *rec = live_record(f);
    if (!rec)
        return KIV_ERR_NONE;
    if (rec->refcount > 1)
        --rec->refcount;
    if (g_kiv_debug)
        post("decrementing: %s in %p. ref count now %d", obex_reg(f)->name->s_name,
             static_cast<void *>(obex_reg(f)->name_space),
             static_cast<int>(rec->refcount));
    return KIV_ERR_NONE;
}

// ---- Names ------------------------------------------------------------------------------------------

extern "C" t_symbol *symbol_unique(void) noexcept
{
    if (t_symbol *reused = reuse_unique())
        return reused;
    int64_t n = s_registry.counter.fetch_add(1, std::memory_order_relaxed) + 1;
    char text[64];
    std::snprintf(text, sizeof text, "u%03d%06lld", static_cast<int>(rerand() % 1000), static_cast<long long>(n));
    return gensym(text);
}

extern "C" long symbol_is_unique(t_symbol *s) noexcept
{
    if (!s || !s->s_name || s->s_name[0] != 'u')
        return 0;
    const char *digits = s->s_name + 1;
    for (int i = 0; i < 9; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(digits[i])))
            return 0;
    }
    return digits[9] == 0 ? 1 : 0;
}

extern "C" t_symbol *reg_object_singlesym(t_symbol *name_space, t_symbol *name) noexcept
{
    if (is_empty(name_space) || is_empty(name) || !object_findregistered(name_space, name))
        return nullptr;
    char text[kSingleSymPart + 1];
    std::snprintf(text, sizeof text, "obj:%s:%s", name_space->s_name, name->s_name);
    return gensym(text);
}

extern "C" t_kiv_err reg_object_singlesym_split(t_symbol *s, t_symbol **name_space, t_symbol **name) noexcept
{
    if (name_space)
        *name_space = nullptr;
    if (name)
        *name = nullptr;
    t_symbol *ns = nullptr;
    t_symbol *n = nullptr;
    // Only the existing name table is asked: a text from a message must not
    // make name spaces.
    if (!singlesym_parts(s, &ns, &n) || !name_lookup(reg_object_namespace_lookup(ns), n))
        return KIV_ERR_GENERIC;
    if (name_space)
        *name_space = ns;
    if (name)
        *name = n;
    return KIV_ERR_NONE;
}
