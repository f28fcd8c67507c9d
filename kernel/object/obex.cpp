// The obex: each object's table of extra data (attributes, registration,
// the patcher and box it belongs to, clocks to purge), made when first
// needed and kept where the object's class says: at the class's obex
// offset inside the instance, or on the head record of the inlet list (an
// obex container while the object has no inlets).
//
// The table is a hash table of 7 slots, whose slot array is made on the
// first store into the table (most obexes never hold an entry); its
// extension word points at a block of fields, six of which are fast slots
// that answer their keys without the table. The style inheritance record
// every box with styles holds lives in one of them: in the table it cost
// each box a slot array, a slot list and an entry besides the record. The table has only its slot
// lists' locks; classes' method objects and attributes have read-only
// obexes read without locks.
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/hashtab.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kObexSlots = 7;

struct ObexState {
    // The "obex_container" class, made once on first use from any thread.
    std::once_flag containerclass_once;
    t_kivclass *containerclass = nullptr;
    // The class whose objects hear themselves without an obex made with
    // them (obex_hearself_lazily): set on the main thread while the class
    // is built, before any of its objects exists; read on any thread.
    std::atomic<t_kivclass *> lazyhearer{nullptr};
};

ObexState s_obex;

// The keys that have fast slots.
struct ObexKeys {
    t_symbol *attributes = gensym("attributes");
    t_symbol *patcher = gensym("#P");
    t_symbol *box = gensym("#B");
    t_symbol *time = gensym("time");
    t_symbol *scheduler = gensym("#S");
    t_symbol *dumpout = gensym("dumpout");
    t_symbol *inheritab = gensym("inheritab");
};

const ObexKeys &keys()
{
    static const ObexKeys k;
    return k;
}

// The fast slot of a key in the obex, or null; slotonly tells a key held
// only there (false when the obex has no fields). The "time" slot lies in
// the record made on first need (obex_reg_make): a slot for writing makes
// it, and when it cannot be had the key is answered as held only in a slot
// that is null, so that the store fails before the table takes the value; a
// slot only read may be the shared record of nulls.
t_object **obex_fastslot(t_hashtab *obex, t_symbol *key, bool *slotonly, bool writing)
{
    *slotonly = false;
    obex_fields *f = obex_fields_of(obex);
    if (!f)
        return nullptr;
    const ObexKeys &k = keys();
    *slotonly = key == k.patcher || key == k.box || key == k.scheduler || key == k.inheritab;
    if (key == k.patcher)
        return &f->patcher;
    if (key == k.box)
        return &f->box;
    if (key == k.scheduler)
        return &f->scheduler;
    if (key == k.attributes)
        return &f->attributes;
    if (key == k.time) {
        obex_regfields *r = writing ? obex_reg_make(f) : obex_reg(f);
        *slotonly = !r;
        return r ? &r->time : nullptr;
    }
    if (key == k.inheritab)
        return &f->inheritab;
    return nullptr;
}

obex_container *inlet_head(t_object *x) { return reinterpret_cast<obex_container *>(x->o_inlet); }

// The free method the obex container shares with inlets: it unlinks the
// container from its owner's inlet list.
void obex_container_free(t_object *x) { inlet_free(reinterpret_cast<t_inlet *>(x)); }

void obex_container_makeclass()
{
    auto b = classbuild<obex_container>::make<obex_container_new, obex_container_free, A_CANT>("obex_container");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    c->c_tiny = 1;
    class_register(gensym("nobox"), c);
    s_obex.containerclass = c;
}

}  // namespace

// ---- Fields ----------------------------------------------------------------

t_hashtab *obex_new()
{
    // The fields share the table's block: one block per obex, not two.
    void *room = nullptr;
    t_hashtab *obex = hashtab_new_extra(kObexSlots, sizeof(obex_fields), &room);
    if (!obex)
        return nullptr;
    auto *f = static_cast<obex_fields *>(room);
    f->retain = 1;
    f->notify = obex_notify_unknown();
    obex->extension = f;
    return obex;
}

extern "C" void obex_hearself_lazily(t_kivclass *c) noexcept
{
    s_obex.lazyhearer.store(c, std::memory_order_release);
}

bool obex_hears_self_lazily(const t_kivclass *c)
{
    return c && c == s_obex.lazyhearer.load(std::memory_order_acquire);
}

obex_fields *obex_fields_of(t_hashtab *obex) { return obex ? static_cast<obex_fields *>(obex->extension) : nullptr; }

namespace {

// What obex_reg answers for fields without a record of their own: only
// ever read.
obex_regfields s_noreg{};

obex_regfields *obex_reg_published(obex_fields *f)
{
    return std::atomic_ref<obex_regfields *>(f->reg).load(std::memory_order_acquire);
}

}  // namespace

obex_regfields *obex_reg(obex_fields *f)
{
    obex_regfields *r = obex_reg_published(f);
    return r ? r : &s_noreg;
}

obex_regfields *obex_reg_make(obex_fields *f)
{
    if (obex_regfields *r = obex_reg_published(f))
        return r;
    auto *fresh = static_cast<obex_regfields *>(sysmem_record_new(sizeof(obex_regfields)));
    if (!fresh)
        return nullptr;
    *fresh = obex_regfields{};
    obex_regfields *seen = nullptr;
    if (std::atomic_ref<obex_regfields *>(f->reg).compare_exchange_strong(seen, fresh, std::memory_order_acq_rel))
        return fresh;
    sysmem_record_free(fresh);
    return seen;
}

int32_t obex_retain_add(obex_fields *f, int32_t delta)
{
    std::atomic_ref<int32_t> retain(f->retain);
    return retain.fetch_add(delta, std::memory_order_acq_rel) + delta;
}

namespace {

// The slot at the class's obex offset. Apart from the common case below, so
// that the obex look-ups every object-layer call makes need no frame.
[[gnu::noinline]] t_hashtab **obex_offset_slot(t_object *x, t_kivclass *c)
{
    // An offset a class sets outside its own instances names no slot.
    auto end = static_cast<t_ptr_size>(c->c_obexoffset) + sizeof(t_hashtab *);
    if (end > sysmem_ptrsize(x))
        return nullptr;
    return reinterpret_cast<t_hashtab **>(reinterpret_cast<char *>(x) + c->c_obexoffset);
}

// The slot of an object of class c. Inline in the look-ups of this file:
// an exported function, built position-independent, may be replaced at
// load time and so is never inlined into another, and each look-up asked
// for the class again through calls of its own; every object freed asks
// for its obex about a dozen times.
inline t_hashtab **obex_slot_of(t_object *x, t_kivclass *c)
{
    if (!c)
        return nullptr;
    if (c->c_obexoffset > 0) {
        // Every instance is made at least as large as its class declares:
        // a slot within that size needs no look at the instance's block.
        auto end = static_cast<t_ptr_size>(c->c_obexoffset) + sizeof(t_hashtab *);
        if (c->c_size > 0 && end <= static_cast<t_ptr_size>(c->c_size))
            return reinterpret_cast<t_hashtab **>(reinterpret_cast<char *>(x) + c->c_obexoffset);
        return obex_offset_slot(x, c);
    }
    if (c->c_obexoffset < 0 || c->c_tiny || !x->o_inlet)
        return nullptr;
    return &inlet_head(x)->obex;
}

// object_obex_get's answer.
inline t_hashtab *obex_of(void *x)
{
    if (!object_isvalid(x))
        return nullptr;
    auto *o = static_cast<t_object *>(x);
    // Every reading and change of an obex comes here first, so a method
    // object is decorated before anything can see it undecorated.
    if (method_object_owes(o))
        method_object_settle(o);
    t_hashtab **slot = obex_slot_of(o, object_class_unchecked(o));
    return slot ? *slot : nullptr;
}

}  // namespace

t_hashtab **object_obex_slot(t_object *x) { return obex_slot_of(x, object_class_unchecked(x)); }

// ---- Getting and setting the obex -------------------------------------------

extern "C" t_hashtab *object_obex_get(void *x) noexcept { return obex_of(x); }

obex_fields *object_obex_fields(void *x) { return obex_fields_of(obex_of(x)); }

extern "C" t_kiv_err object_obex_set(void *x, t_hashtab *obex) noexcept
{
    t_object *o = static_cast<t_object *>(x);
    t_kivclass *c = object_isvalid(o) ? object_class_unchecked(o) : nullptr;
    if (!c || c->c_obexoffset < 0 || (c->c_tiny && c->c_obexoffset == 0))
        return KIV_ERR_GENERIC;
    if (c->c_obexoffset > 0) {
        t_hashtab **slot = object_obex_slot(o);
        if (!slot)
            return KIV_ERR_GENERIC;
        *slot = obex;
        return KIV_ERR_NONE;
    }
    return object_obex_set_sneaky(o, obex);
}

extern "C" t_kiv_err object_obex_set_sneaky(void *x, t_hashtab *obex) noexcept
{
    t_object *o = static_cast<t_object *>(x);
    if (!object_isvalid(o))
        return KIV_ERR_GENERIC;
    // The obex a method object is owed counts as already there.
    if (method_object_owes(o))
        method_object_settle(o);
    if (!obex && !o->o_inlet)
        return KIV_ERR_NONE;
    if (!o->o_inlet) {
        t_object *container = obex_container_new(o);
        if (!container)
            return KIV_ERR_GENERIC;
        o->o_inlet = reinterpret_cast<struct inlet *>(container);
    }
    obex_container *head = inlet_head(o);
    if (obex && head->obex) {
        error("object_obex_set_sneaky: already existing outlet object %s for %s",
              object_classname(head->obex)->s_name, object_classname(o)->s_name);
        return KIV_ERR_GENERIC;
    }
    head->obex = obex;
    return KIV_ERR_NONE;
}

extern "C" t_hashtab *object_obex_enforce(void *x) noexcept
{
    t_hashtab *obex = object_obex_get(x);
    if (obex || !object_isvalid(x))
        return obex;
    t_kivclass *c = object_class_unchecked(static_cast<t_object *>(x));
    if (!c || c->c_obexoffset < 0 || (c->c_tiny && c->c_obexoffset == 0))
        return nullptr;
    obex = obex_new();
    // Such an object heard itself while it had no obex; it goes on doing so.
    if (obex && obex_hears_self_lazily(c))
        obex_fields_of(obex)->flags |= OBEX_FLAG_HEARSELF;
    if (obex && object_obex_set(x, obex) != 0) {
        obex_free(obex);
        obex = nullptr;
    }
    return obex;
}

// ---- Lookups and stores -----------------------------------------------------------

extern "C" t_kiv_err object_obex_lookup(void *x, t_symbol *key, t_object **value) noexcept
{
    if (!value)
        return KIV_ERR_GENERIC;
    *value = nullptr;
    t_hashtab *obex = obex_of(x);
    if (!obex)
        return KIV_ERR_GENERIC;
    bool slotonly = false;
    t_object **slot = obex_fastslot(obex, key, &slotonly, false);
    if (slot) {
        *value = *slot;
        return KIV_ERR_NONE;
    }
    void *found = nullptr;
    t_kiv_err err = hashtab_lookup(obex, key, &found);
    *value = static_cast<t_object *>(found);
    return err;
}

namespace {

// A data entry (stored with HASHTAB_FLAG_DATA) read back as its own type.
template <typename T>
t_kiv_err obex_lookup_as(void *x, t_symbol *key, T *value)
{
    t_object *found = nullptr;
    t_kiv_err err = object_obex_lookup(x, key, &found);
    if (value)
        *value = reinterpret_cast<T>(found);
    return err;
}

}  // namespace

extern "C" t_kiv_err object_obex_lookuplong(void *x, t_symbol *key, t_atom_long *value) noexcept
{
    return obex_lookup_as(x, key, value);
}

extern "C" t_kiv_err object_obex_lookupsym(void *x, t_symbol *key, t_symbol **value) noexcept
{
    return obex_lookup_as(x, key, value);
}

extern "C" t_kiv_err object_obex_storeflags(void *x, t_symbol *key, t_object *value, long flags) noexcept
{
    t_hashtab *obex = object_obex_enforce(x);
    if (!obex)
        return KIV_ERR_GENERIC;
    bool slotonly = false;
    t_object **slot = obex_fastslot(obex, key, &slotonly, true);
    if (slotonly) {
        if (!slot)
            return KIV_ERR_GENERIC;
        // The owned slot lets go of what it held, as a table entry would.
        t_object *old = *slot;
        *slot = value;
        if (slot == &obex_fields_of(obex)->inheritab && old && old != value)
            object_free(old);
        return KIV_ERR_NONE;
    }
    t_kiv_err err = hashtab_storeflags(obex, key, value, flags);
    if (slot && err == 0)
        *slot = value;
    return err;
}

extern "C" t_kiv_err object_obex_store(void *x, t_symbol *key, t_object *value) noexcept
{
    return object_obex_storeflags(x, key, value, 0);
}

extern "C" t_kiv_err object_obex_storelong(void *x, t_symbol *key, t_atom_long value) noexcept
{
    return object_obex_storeflags(x, key, reinterpret_cast<t_object *>(value), HASHTAB_FLAG_DATA);
}

extern "C" t_kiv_err object_obex_storesym(void *x, t_symbol *key, t_symbol *value) noexcept
{
    return object_obex_storeflags(x, key, reinterpret_cast<t_object *>(value), HASHTAB_FLAG_DATA);
}

extern "C" t_kiv_err object_obex_chuck(void *x, t_symbol *key) noexcept
{
    t_hashtab *obex = obex_of(x);
    if (!obex)
        return KIV_ERR_GENERIC;
    // A fast slot must not keep what the table lets go of.
    bool slotonly = false;
    t_object **slot = obex_fastslot(obex, key, &slotonly, false);
    if (slot && *slot)
        *slot = nullptr;
    if (slotonly)
        return KIV_ERR_NONE;
    return hashtab_chuckkey(obex, key);
}

extern "C" t_kiv_err object_obex_dumpout(void *x, t_symbol *s, long argc, t_atom *argv) noexcept
{
    t_object *outlet = nullptr;
    t_kiv_err err = object_obex_lookup(x, keys().dumpout, &outlet);
    if (err != 0)
        return err;
    if (!outlet)
        return KIV_ERR_GENERIC;
    object_seams_get().outlet_anything(outlet, s, argc, argv);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_obex_needsschedpurge_set(void *x, long on) noexcept
{
    obex_fields *f = obex_fields_of(object_obex_enforce(x));
    if (!f)
        return KIV_ERR_GENERIC;
    std::atomic_ref<int32_t> flags(f->flags);
    if (on)
        flags.fetch_or(OBEX_FLAG_SCHEDPURGE);
    else
        flags.fetch_and(~OBEX_FLAG_SCHEDPURGE);
    return KIV_ERR_NONE;
}

// ---- Freeing ---------------------------------------------------------------------

extern "C" void object_obex_free_internal(void *x) noexcept
{
    t_object *o = static_cast<t_object *>(x);
    t_hashtab *obex = obex_of(o);
    if (!obex)
        return;
    if (obex->ob.o_magic != KIV_OBJECT_MAGIC) {
        cpost("object_obex_free: %lx: bad obex object", reinterpret_cast<unsigned long>(obex));
        return;
    }
    obex_fields *f = obex_fields_of(obex);
    // Written under the registry mutex; read here without it.
    if (f && std::atomic_ref<t_atom_long>(obex_reg(f)->attachcount).load(std::memory_order_acquire) > 0) {
        if (g_kiv_debug)
            post("warning: object %p was freed but was still attached to %d registered object(s)", x,
                 static_cast<int>(obex_reg(f)->attachcount));
        object_seams_get().detach_all(o, f);
    }
    obex_free(obex);
    *object_obex_slot(o) = nullptr;
}

extern "C" void object_obex_free(void *) noexcept {}

extern "C" void obex_free(t_hashtab *obex) noexcept
{
    if (!obex)
        return;
    // The one fast slot that owns what it holds, freed as the table frees
    // its entries.
    if (obex_fields *f = obex_fields_of(obex); f && f->inheritab) {
        t_object *owned = f->inheritab;
        f->inheritab = nullptr;
        object_free(owned);
    }
    // These hold objects the obex only points at. Most obexes never took
    // an entry and have none to look for.
    if (!hashtab_never_stored(obex)) {
        hashtab_chuckkey(obex, keys().dumpout);
        hashtab_chuckkey(obex, keys().patcher);
        hashtab_chuckkey(obex, keys().box);
    }
    if (obex_fields *f = obex_fields_of(obex))
        sysmem_record_free(std::exchange(f->reg, nullptr));
    if (obex->extension && !hashtab_in_block(obex, obex->extension))
        sysmem_freeptr(obex->extension);
    obex->extension = nullptr;
    // Every object with attributes, a box or a name has one, and most are
    // plain tables nobody registered or attached to: their own freeing
    // (the entries, then the table's notice) is all there is to do, and
    // object_free's rounds would find nothing more.
    if (object_class_unchecked(&obex->ob) == hashtab_class() && object_isplain(&obex->ob)) {
        hashtab_free(obex);
        object_free_plain(&obex->ob);
        return;
    }
    freeobject(&obex->ob);
}

// ---- The container and read-only class tables -------------------------------------

extern "C" t_object *obex_container_new(t_object *owner) noexcept
{
    std::call_once(s_obex.containerclass_once, obex_container_makeclass);
    auto *c = static_cast<obex_container *>(object_alloc(s_obex.containerclass));
    if (c)
        c->owner = owner;
    return reinterpret_cast<t_object *>(c);
}

namespace {

// The recursive freeze of one entry: the obex of an object it holds, and a
// table it holds, become read-only, and so, in turn, does what they hold.
void obex_freeze_entry(t_hashtab_entry *e, void *)
{
    if (!obex_iscomplete() || !e || e->flags != 0 || !object_isvalid(e->value))
        return;
    auto *value = static_cast<t_object *>(e->value);
    // A method object not yet decorated is frozen when it is: freezing it
    // here would decorate every method of every class at registration.
    if (method_object_owed_freeze(value))
        return;
    if (t_hashtab *obex = object_obex_get(value))
        obex_freeze_table(obex);
    if (object_class_unchecked(value) == hashtab_class())
        obex_freeze_table(reinterpret_cast<t_hashtab *>(value));
}

}  // namespace

void obex_freeze_table(t_hashtab *table)
{
    if (!table)
        return;
    hashtab_readonly_each(table, obex_freeze_entry, nullptr);
}

extern "C" void obex_recursive_readonly_cb(t_hashtab_entry *e, void *arg) noexcept { obex_freeze_entry(e, arg); }

extern "C" void object_obex_quickref(void *) noexcept { warn("object_obex_quickref obsolete"); }
