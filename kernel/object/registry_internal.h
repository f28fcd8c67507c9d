// Cross-file internals of the registry of named objects, attach and notify,
// global symbol bindings and subclassing: the registry mutex, the atomic
// access to the registration fields of an obex, the start-up step that
// obex_init runs, and the hooks between registering and subscribing.
//
// Lock order: the globalsymbol region before the registry mutex; the
// registry mutex before any hash table's or list's own lock. Client code
// (notify methods, "newcopy") is never called with the registry mutex held
// by the registry itself.
#ifndef KIV_KERNEL_OBJECT_REGISTRY_INTERNAL_H
#define KIV_KERNEL_OBJECT_REGISTRY_INTERNAL_H

#include <atomic>

#include "kernel/object/object_internal.h"
#include "kiv/registry.h"

// ---- The registry mutex -------------------------------------------------------

// Takes and gives back the registry mutex (recursive, made at start-up or
// on first use). Guards every name table, registration record, clients
// table, subscription table and every client's record of its servers.
void registry_lock();
void registry_unlock();

// The record registered under the name (a single-symbol name, "obj:...",
// split first), or null. Under the registry mutex: object_findregistered
// and attach/detach look up and use the record under one hold.
t_reg_object *registry_find_locked(t_symbol *name_space, t_symbol *name);
// The live registration record of the object whose extra fields these are
// (null when it is not registered). Under the registry mutex.
t_reg_object *registry_record_locked(obex_fields *f);

class RegistryLock {
public:
    RegistryLock() { registry_lock(); }
    ~RegistryLock() { registry_unlock(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

// ---- The clients lock -----------------------------------------------------------
//
// A notice reads a record's clients and holds them under this short spin
// lock rather than the registry mutex: every notice that has clients pays
// for it. Whoever changes what a notice reads (a record's clients table and
// its list, an obex's record word) takes it too, inside the registry mutex,
// and calls nothing while holding it (no lock, no client code): it is the
// innermost lock, never taken twice by one thread.
void registry_clients_lock();
void registry_clients_unlock();

class ClientsLock {
public:
    ClientsLock() { registry_clients_lock(); }
    ~ClientsLock() { registry_clients_unlock(); }
    ClientsLock(const ClientsLock &) = delete;
    ClientsLock &operator=(const ClientsLock &) = delete;
};

// Counts one change to what a notice reads, made under the clients lock: a
// notice that listed a box's clients ahead of time tells them only while no
// change came in between (see notify.cpp). Under the clients lock.
void registry_clients_changed();

// The clients lock taken to change what a notice reads: the change is
// counted before the lock is given back.
class ClientsChange {
public:
    ClientsChange() { registry_clients_lock(); }
    ~ClientsChange()
    {
        registry_clients_changed();
        registry_clients_unlock();
    }
    ClientsChange(const ClientsChange &) = delete;
    ClientsChange &operator=(const ClientsChange &) = delete;
};

// ---- Registration fields of an obex --------------------------------------------
//
// Written under the registry mutex, read by notification without it, so
// every access is atomic.

inline t_ptr_int regfields_flags(obex_fields *f)
{
    return std::atomic_ref<int32_t>(f->flags).load(std::memory_order_acquire);
}

inline void regfields_setflags(obex_fields *f, int32_t bits, bool on)
{
    std::atomic_ref<int32_t> flags(f->flags);
    if (on)
        flags.fetch_or(bits, std::memory_order_acq_rel);
    else
        flags.fetch_and(~bits, std::memory_order_acq_rel);
}

template <typename T>
inline T regfields_load(T &field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <typename T>
inline void regfields_store(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The registration record of a registered object, or null.
inline t_reg_object *regfields_record(obex_fields *f)
{
    return f ? reinterpret_cast<t_reg_object *>(regfields_load(obex_reg(f)->regrecord)) : nullptr;
}

// ---- Start-up ---------------------------------------------------------------------

// Makes the registry mutex, the name-space table (59 slots) and the
// pointer map (3499 slots), and lets hash tables tell their dependants of
// changes. 0; -1 when the name-space table cannot be made. obex_init,
// main thread.
long registry_init();

// Makes the nobox classes "reg_object_subscription_entry" and
// "reg_object_subscriber" (reg_object_init).
void registry_subscription_initclasses();

// ---- Between registering and subscribing --------------------------------------------

// After a new registration: attaches every waiting subscriber of the name
// (class filter applied), then the object notifies "subscribe_attach".
// Called without the registry mutex.
void registry_subscribers_attach(t_symbol *name_space, t_symbol *name, t_reg_object *rec);

// Forgets the list of clients kept beside a clients table: called whenever
// the table changes, and before it is freed. Under the registry mutex and
// the clients lock.
void registry_clients_forget(t_hashtab *clients);

// Detaches the object, as a client, from every server it is still attached
// to (its obex is going). Called without the registry mutex.
void registry_detach_all(t_object *client, obex_fields *f);

// ---- Seams ---------------------------------------------------------------------------

// The dictionary made from a transform text, owned by the caller; null
// when none. Default: the dictionary family's dictionary_sprintf. Tests
// install their own on the main thread; null restores the default.
typedef struct _dictionary *(*subclass_dictionary_sprintf_fn)(const char *text);
void subclass_set_dictionary_sprintf(subclass_dictionary_sprintf_fn fn);

#endif
