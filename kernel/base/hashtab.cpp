// The kernel's hash table: symbol keys hashed by address into a fixed,
// odd number of slots, each slot a linked list of entry objects. Removing
// an entry from its slot list frees the entry object, and the entry's free
// method releases the value as the flags say; the lists' safe walks let
// callbacks change the table they walk.
#include "kernel/base/hashtab_internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kernel/base/linklist_internal.h"
#include "kernel/base/linklist_owned_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/varargs_internal.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

struct hashtab_state {
    // Set once by hashtab_initclass on the main thread during start-up,
    // read afterwards from any thread.
    t_kivclass *s_class = nullptr;
    t_kivclass *s_entry_class = nullptr;
    t_symbol *s_entry_new = nullptr;    // "hashtab_entry_new"
    t_symbol *s_entry_free = nullptr;   // "hashtab_entry_free"
    t_symbol *s_free = nullptr;         // "hashtab_free"
    // Installed on the main thread (start-up, or a test's own thread
    // before it starts others); read by whichever thread changes a table.
    hashtab_notify_hook s_notify = nullptr;
};

hashtab_state s_hashtab;

constexpr long kStoreCallFlags = HASHTAB_STORE_DUPLICATE | HASHTAB_STORE_NOREPLACE;

// The key filter's mark (see hashtab_new_keyfiltered): a bit of the flags word
// that no public flag uses.
constexpr t_ptr_int kKeyFilter = static_cast<t_ptr_int>(1) << 30;

constexpr size_t kFilterWords = 8;  // 512 bits

// A small table's slot array lies in the table's own block, after the
// instance: the kernel makes hundreds of such tables at start-up (an obex,
// an object's attributes), and one block instead of two saves a block
// header and its rounding apiece. Larger arrays have a block of their own.
constexpr long kInlineSlotsMax = 15;

// The slot array of a table made without one (hashtab_new_extra): all
// null, never written. Each box of a document has three obexes whose
// tables hold nothing (their fields answer what a box asks), and the slot
// arrays were a quarter of their blocks; the first store gives the table
// an array of its own.
t_linklist *s_noslots[kInlineSlotsMax];

// The table's slot array as last published: a table without its own array
// gets one on its first store, perhaps on another thread. Any thread.
t_linklist **ht_slots(t_hashtab *x)
{
    return std::atomic_ref<t_linklist **>(x->slots).load(std::memory_order_acquire);
}

// The filter's word and bit for a key.
struct ht_keybit {
    size_t word;
    uint64_t bit;
};
ht_keybit ht_keybit_of(const t_symbol *key)
{
    auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return {static_cast<size_t>(h >> 61), static_cast<uint64_t>(1) << ((h >> 55) & 63)};
}

// The filter's words: the table's extension word points at them, in the
// table's own block, from its making to its freeing.
uint64_t *ht_filter(const t_hashtab *x) { return static_cast<uint64_t *>(x->extension); }

// Whether a key may be in the table: false only for a filtered table that
// never held it.
bool ht_maybe_holds(const t_hashtab *x, const t_symbol *key)
{
    if (!(x->flags & kKeyFilter))
        return true;
    ht_keybit k = ht_keybit_of(key);
    return (std::atomic_ref<uint64_t>(ht_filter(x)[k.word]).load(std::memory_order_acquire) & k.bit) != 0;
}

// Records the key in the table's filter, before its entry is placed: a
// reader that finds the bit clear ran before the store.
void ht_filter_add(t_hashtab *x, const t_symbol *key)
{
    if (!(x->flags & kKeyFilter))
        return;
    ht_keybit k = ht_keybit_of(key);
    std::atomic_ref<uint64_t> word(ht_filter(x)[k.word]);
    if (!(word.load(std::memory_order_relaxed) & k.bit))
        word.fetch_or(k.bit, std::memory_order_acq_rel);
}

bool ht_keeps(t_ptr_int flags) { return (flags & (HASHTAB_FLAG_KEEP | HASHTAB_FLAG_DATA)) != 0; }

bool ht_isobject(void *value)
{
    return value && static_cast<t_object *>(value)->o_magic == KIV_OBJECT_MAGIC;
}

t_ptr_int ht_ownerflags(const t_hashtab_entry *e) { return e->owner ? e->owner->flags : 0; }

// Whether the entry's value is an object to send to. A value that the
// entry or its table flags as plain data (a number, say) or as a memory
// block is never read as an object: reading the magic word through a
// number would crash.
bool ht_holds_object(const t_hashtab_entry *e)
{
    if ((e->flags | ht_ownerflags(e)) & (HASHTAB_FLAG_DATA | HASHTAB_FLAG_MEMORY))
        return false;
    return ht_isobject(e->value);
}

void ht_notify(t_hashtab *x, t_symbol *message, void *data, t_ptr_int entryflags)
{
    hashtab_notify_hook hook = s_hashtab.s_notify;
    if (!hook || (x->flags & HASHTAB_FLAG_SILENT) || (entryflags & HASHTAB_FLAG_SILENT))
        return;
    hook(&x->ob, message, data);
}

t_linklist *&ht_slot(t_hashtab *x, t_symbol *key)
{
    auto address = reinterpret_cast<uintptr_t>(key);
    return ht_slots(x)[key ? address % static_cast<uintptr_t>(x->slotcount) : 0];
}

// The first entry of the slot list stored under the key, and its index in
// the list; the caller holds the list's lock. Elements a walk left behind
// hold no entry and are passed over (their index still counts).
t_hashtab_entry *ht_slot_find(t_linklist *slot, t_symbol *key, t_atom_long *index = nullptr)
{
    t_atom_long at = 0;
    for (t_llelem *e = slot->l_head; e; e = e->next, ++at) {
        auto *entry = static_cast<t_hashtab_entry *>(e->thing);
        if (entry && entry->key == key) {
            if (index)
                *index = at;
            return entry;
        }
    }
    return nullptr;
}

// The first entry stored under the key, or null.
t_hashtab_entry *ht_find(t_hashtab *x, t_symbol *key)
{
    if (!x || !ht_slots(x))
        return nullptr;
    // A slot list is made on the first store under it, perhaps on another
    // thread while this one looks: the pointer is published whole.
    if (!ht_maybe_holds(x, key))
        return nullptr;
    t_linklist *slot = std::atomic_ref<t_linklist *>(ht_slot(x, key)).load(std::memory_order_acquire);
    if (!slot)
        return nullptr;
    linklist_hold hold(slot, false);
    return ht_slot_find(slot, key);
}

// Releases a value that a store replaces: the keep bits of the table and
// of the old entry first, then the memory-block bit.
void ht_release_replaced(t_hashtab *x, t_hashtab_entry *e, void *old)
{
    t_ptr_int flags = x->flags | e->flags;
    if (!old || ht_keeps(flags))
        return;
    if (flags & HASHTAB_FLAG_MEMORY)
        sysmem_freeptr(old);
    else if (ht_isobject(old))
        freeobject(static_cast<t_object *>(old));
}

// Gives a table made without a slot array one of its own (two first
// stores at once: one array is kept, the other goes); false when it cannot
// be had.
bool ht_slots_enforce(t_hashtab *x)
{
    std::atomic_ref<t_linklist **> slots(x->slots);
    t_linklist **now = slots.load(std::memory_order_acquire);
    if (now != s_noslots)
        return true;
    auto bytes = static_cast<t_ptr_size>(x->slotcount) * sizeof(t_linklist *);
    auto *made = reinterpret_cast<t_linklist **>(sysmem_newptrclear(bytes));
    if (!made)
        return false;
    if (!slots.compare_exchange_strong(now, made, std::memory_order_acq_rel))
        sysmem_freeptr(made);
    return true;
}

// The slot list for the key, made on first use; null when it cannot be.
t_linklist *ht_slot_enforce(t_hashtab *x, t_symbol *key)
{
    if (!ht_slots_enforce(x))
        return nullptr;
    std::atomic_ref<t_linklist *> slot(ht_slot(x, key));
    t_linklist *now = slot.load(std::memory_order_acquire);
    if (now)
        return now;
    t_linklist *made = linklist_new_readonly(x->readonly);
    if (!made)
        return nullptr;
    // Two first stores at once: one list is kept, the other goes.
    if (slot.compare_exchange_strong(now, made, std::memory_order_acq_rel))
        return made;
    freeobject(&made->l_ob);
    return now;
}

// A new entry of the table, not yet in any slot.
t_hashtab_entry *ht_entry_for(t_hashtab *x, t_symbol *key, void *value, t_ptr_int flags)
{
    t_hashtab_entry *e = hashtab_entry_new(key, value);
    if (e) {
        e->flags = flags;
        e->owner = x;
    }
    return e;
}

// Frees an entry that never made it into its slot; the value stays the
// caller's. Called with no slot lock held.
void ht_entry_discard(t_hashtab_entry *e)
{
    if (!e)
        return;
    e->value = nullptr;
    freeobject(&e->ob);
}

// Adds a new entry at the end of the key's slot. On failure the value
// stays the caller's.
t_kiv_err ht_add(t_hashtab *x, t_linklist *slot, t_symbol *key, void *value, t_ptr_int flags)
{
    t_hashtab_entry *e = ht_entry_for(x, key, value, flags);
    if (!e)
        return -1;
    if (linklist_append(slot, e) < 0) {
        ht_entry_discard(e);
        return -1;
    }
    return 0;
}

// What one store found or did in the key's slot.
struct ht_placed {
    t_hashtab_entry *found = nullptr;   // the entry already stored under the key
    bool added = false;                 // a new entry was appended
    t_hashtab_entry *failed = nullptr;  // made, but the slot could not take it
};

// The look for the key and, when it is absent (or duplicates are asked
// for), the new entry's append, under one hold of the slot's write lock.
ht_placed ht_place(t_hashtab *x, t_linklist *slot, t_symbol *key, void *value, t_ptr_int flags, bool duplicate)
{
    ht_placed out;
    linklist_hold hold(slot, true);
    if (!duplicate && (out.found = ht_slot_find(slot, key)))
        return out;
    t_hashtab_entry *e = ht_entry_for(x, key, value, flags);
    if (!e)
        return out;
    if (linklist_append_held(slot, e) < 0)
        out.failed = e;
    else
        out.added = true;
    return out;
}

void *ht_valueof(void *entry) { return static_cast<t_hashtab_entry *>(entry)->value; }

// Entry-to-value (or entry) copying for the key and list conversions.
struct ht_keycopy {
    t_symbol **keys;
    long capacity;
    long count;
};

bool ht_copykey(void *entry, t_atom_long, void *context)
{
    auto *copy = static_cast<ht_keycopy *>(context);
    if (copy->count >= copy->capacity)
        return true;
    copy->keys[copy->count++] = static_cast<t_hashtab_entry *>(entry)->key;
    return false;
}

bool ht_appendvalue(void *entry, t_atom_long, void *list)
{
    linklist_append(static_cast<t_linklist *>(list), ht_valueof(entry));
    return false;
}

bool ht_appendentry(void *entry, t_atom_long, void *list)
{
    linklist_append(static_cast<t_linklist *>(list), entry);
    return false;
}

t_linklist *ht_tolist(t_hashtab *x, t_linklist *ll, linklist_visit_fn append)
{
    if (!x)
        return ll;
    if (!ll) {
        if (hashtab_getsize(x) == 0 || !(ll = linklist_new()))
            return nullptr;
    }
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; i < x->slotcount; ++i)
        linklist_each_locked(slots[i], append, ll);
    return ll;
}

// An entry may outlive its table (kept by a flag on its slot element, or
// retained): its owner word would then name freed memory, read when the
// entry goes. An entry that leaves its table so takes the table's release
// flags as its own and forgets the table, and releases its value as it
// would have.
constexpr t_ptr_int kReleaseFlags = HASHTAB_FLAG_KEEP | HASHTAB_FLAG_DATA | HASHTAB_FLAG_MEMORY;

void ht_entry_forget_owner(void *thing)
{
    auto *e = static_cast<t_hashtab_entry *>(thing);
    if (object_class_unchecked(&e->ob) != s_hashtab.s_entry_class || !e->owner)
        return;
    e->flags |= e->owner->flags & kReleaseFlags;
    e->owner = nullptr;
}

// The same for every entry of a slot list freed the long way.
void ht_entries_forget_table(t_linklist *slot)
{
    linklist_hold hold(slot, true);
    for (t_llelem *e = slot->l_head; e; e = e->next)
        if (e->thing)
            ht_entry_forget_owner(e->thing);
}

// Frees an entry of a table's slot list: what its free method releases,
// then its memory. An entry is the table's alone; one that is a plain
// object (always, as the table makes them) was never registered or
// listened to, and freeobject's rounds would find nothing to do.
void ht_entry_release(void *thing)
{
    auto *e = static_cast<t_object *>(thing);
    if (object_class_unchecked(e) != s_hashtab.s_entry_class || !object_isplain(e)) {
        ht_entry_forget_owner(e);  // retained, it may outlive the table
        freeobject(e);
        return;
    }
    hashtab_entry_free(reinterpret_cast<t_hashtab_entry *>(e));
    object_free_plain(e);
}

// Frees every slot list; a list that a walk is going through right now is
// emptied instead and kept, so the walk never touches a freed list. The
// lists and their entries are the table's alone, freed as such. When the
// table itself goes, every entry that may outlive it forgets it.
void ht_freeslots(t_hashtab *x, bool tablegoes)
{
    t_linklist **slots = ht_slots(x);
    if (!slots || slots == s_noslots)
        return;  // never stored into: no slot list to free
    for (t_atom_long i = 0; i < x->slotcount; ++i) {
        t_linklist *slot = slots[i];
        if (!slot)
            continue;
        if (linklist_isiterating(slot)) {
            if (tablegoes)
                ht_entries_forget_table(slot);
            linklist_clear(slot);
            continue;
        }
        slots[i] = nullptr;
        if (linklist_free_owned(slot, ht_entry_release, tablegoes ? ht_entry_forget_owner : nullptr))
            continue;
        if (tablegoes)
            ht_entries_forget_table(slot);
        freeobject(&slot->l_ob);
    }
}

// The per-walk records of the forwarding walks.
struct ht_objfun_args {
    method fun;
    void *arg;
};

struct ht_forward_args {
    void *s;
    void *w[8];
};

void *ht_objfun_step(void *entry, void *args)
{
    auto *a = static_cast<ht_objfun_args *>(args);
    hashtab_entry_objfun(static_cast<t_hashtab_entry *>(entry), a->fun, a->arg);
    return nullptr;
}

void *ht_forward_step(void *entry, void *args)
{
    auto *e = static_cast<t_hashtab_entry *>(entry);
    auto *a = static_cast<ht_forward_args *>(args);
    if (!ht_holds_object(e))
        return nullptr;
    return object_method_imp(e->value, a->s, a->w[0], a->w[1], a->w[2], a->w[3], a->w[4], a->w[5], a->w[6],
                             a->w[7]);
}

void *ht_null_step(void *entry, void *)
{
    hashtab_entry_null(static_cast<t_hashtab_entry *>(entry));
    return nullptr;
}

long ht_match_step(void *entry, void *data)
{
    return hashtab_cmpfn(static_cast<t_hashtab_entry *>(entry), static_cast<t_hashtab_cmpdata *>(data));
}

long ht_symbol_order(void *a, void *b)
{
    return symbol_compare(static_cast<t_symbol *>(a), static_cast<t_symbol *>(b));
}

template <typename Walk>
t_kiv_err ht_walkslots(t_hashtab *x, Walk walk)
{
    t_linklist **slots = x ? ht_slots(x) : nullptr;
    if (!slots)
        return -1;
    for (t_atom_long i = 0; i < x->slotcount; ++i)
        if (t_linklist *slot = slots[i])
            walk(slot);
    return 0;
}

}  // namespace

// ---- Internals ------------------------------------------------------------

t_kivclass *hashtab_class(void) { return s_hashtab.s_class; }

t_kivclass *hashtab_entry_class(void) { return s_hashtab.s_entry_class; }

void hashtab_set_notify_hook(hashtab_notify_hook hook) { s_hashtab.s_notify = hook; }

// ---- Tables ----------------------------------------------------------------

namespace {

t_linklist **ht_inline_slots(t_hashtab *x)
{
    t_ptr_size bytes = static_cast<t_ptr_size>(x->slotcount) * sizeof(t_linklist *);
    return reinterpret_cast<t_linklist **>(reinterpret_cast<char *>(x) + sysmem_ptrsize(x) - bytes);
}

// Whether the slot array is the one in the table's own block.
bool ht_slots_inline(t_hashtab *x)
{
    t_ptr_size bytes = static_cast<t_ptr_size>(x->slotcount) * sizeof(t_linklist *);
    return x->slotcount <= kInlineSlotsMax && sysmem_ptrsize(x) >= sizeof(t_hashtab) + bytes &&
           x->slots == ht_inline_slots(x);
}

// A new table whose block has extra cleared bytes after the instance (and
// before in-block slots), given in *room: the block is the instance, the
// room, then a small table's slots. A small table made lazy has no slots
// until its first store.
t_hashtab *ht_make(long slotcount, size_t extra, void **room, bool lazy = false)
{
    if (slotcount <= 0)
        slotcount = HASHTAB_DEFAULT_SLOTS;
    else if (slotcount % 2 == 0)
        ++slotcount;
    if (static_cast<uint64_t>(slotcount) > UINT64_MAX / sizeof(t_linklist *))
        return nullptr;
    const auto bytes = static_cast<t_ptr_size>(slotcount) * sizeof(t_linklist *);
    lazy = lazy && slotcount <= kInlineSlotsMax;
    const bool inline_slots = slotcount <= kInlineSlotsMax && !lazy;
    auto *x = static_cast<t_hashtab *>(object_alloc_extra(s_hashtab.s_class, extra + (inline_slots ? bytes : 0)));
    if (!x)
        return nullptr;
    x->slotcount = slotcount;
    x->slots = nullptr;
    x->readonly = 0;
    x->flags = 0;
    x->extension = nullptr;
    if (lazy) {
        x->slots = s_noslots;
    } else if (inline_slots) {
        x->slots = ht_inline_slots(x);
        std::memset(x->slots, 0, bytes);
    } else if (!(x->slots = reinterpret_cast<t_linklist **>(sysmem_newptrclear(bytes)))) {
        freeobject(&x->ob);
        return nullptr;
    }
    if (room) {
        char *at = reinterpret_cast<char *>(x) + sysmem_ptrsize(x) - (inline_slots ? bytes : 0) - extra;
        std::memset(at, 0, extra);
        *room = at;
    }
    return x;
}

}  // namespace

extern "C" t_hashtab *hashtab_new(long slotcount) noexcept { return ht_make(slotcount, 0, nullptr); }

t_hashtab *hashtab_new_extra(long slotcount, size_t extra, void **room)
{
    return ht_make(slotcount, extra, room, true);
}

bool hashtab_never_stored(t_hashtab *x) { return ht_slots(x) == s_noslots; }

bool hashtab_in_block(t_hashtab *x, const void *p)
{
    auto *at = static_cast<const char *>(p);
    auto *start = reinterpret_cast<const char *>(x);
    return at >= start + sizeof(t_hashtab) && at < start + sysmem_ptrsize(x);
}

t_hashtab *hashtab_new_readonly(long slotcount)
{
    t_hashtab *x = hashtab_new(slotcount);
    if (x)
        x->readonly = 1;
    return x;
}

t_hashtab *hashtab_new_readonly_extra(long slotcount, size_t extra, void **room)
{
    t_hashtab *x = ht_make(slotcount, extra, room);
    if (x)
        x->readonly = 1;
    return x;
}

void *hashtab_extra_room(t_hashtab *x, size_t extra)
{
    // Where ht_make put it: the block's end, less the slots kept there.
    char *end = reinterpret_cast<char *>(x) + sysmem_ptrsize(x);
    if (x->slotcount <= kInlineSlotsMax) {
        t_ptr_size bytes = static_cast<t_ptr_size>(x->slotcount) * sizeof(t_linklist *);
        if (reinterpret_cast<char *>(x->slots) == end - bytes)
            end -= bytes;
    }
    return end - extra;
}

t_hashtab *hashtab_new_keyfiltered(long slotcount, bool readonly)
{
    void *room = nullptr;
    t_hashtab *x = ht_make(slotcount, kFilterWords * sizeof(uint64_t), &room);
    if (!x)
        return nullptr;
    x->extension = room;
    x->flags |= kKeyFilter;
    x->readonly = readonly ? 1 : 0;
    return x;
}

bool hashtab_may_hold(const t_hashtab *x, const t_symbol *key) { return ht_maybe_holds(x, key); }

extern "C" void hashtab_free(t_hashtab *x) noexcept
{
    if (!x || !x->slots)
        return;  // a half-made table has nothing to free or to announce
    ht_freeslots(x, true);
    if (x->slots != s_noslots && !ht_slots_inline(x))
        sysmem_freeptr(x->slots);
    x->slots = nullptr;
    ht_notify(x, s_hashtab.s_free, nullptr, 0);
}

extern "C" t_kiv_err hashtab_clear(t_hashtab *x) noexcept
{
    if (!x || !ht_slots(x))
        return -1;
    ht_freeslots(x, false);
    ht_notify(x, s_hashtab.s_free, nullptr, 0);
    return -1;
}

extern "C" t_kiv_err hashtab_chuck(t_hashtab *x) noexcept
{
    if (!x)
        return -1;
    ht_walkslots(x, [](t_linklist *slot) { linklist_funall_typed<ht_null_step>(slot, nullptr); });
    if (ht_slots(x))
        ht_notify(x, s_hashtab.s_free, nullptr, 0);
    freeobject(&x->ob);
    return -1;
}

extern "C" t_atom_long hashtab_getsize(t_hashtab *x) noexcept
{
    if (!x || !ht_slots(x))
        return 0;
    // Read in place rather than through a call a slot: a large table has a
    // thousand slots, and loading parameters asks for the size each time.
    t_atom_long size = 0;
    t_linklist *const *slots = ht_slots(x);
    for (t_atom_long i = 0; i < x->slotcount; ++i)
        if (const t_linklist *slot = slots[i])
            size += slot->l_count;
    return size;
}

extern "C" t_kiv_err hashtab_readonly(t_hashtab *x, long readonly) noexcept
{
    if (!x)
        return -1;
    x->readonly = readonly;
    // A slot list already read-only has nothing to change (making one
    // writable may still owe it its lock).
    return ht_walkslots(x, [&](t_linklist *slot) {
        if (!readonly || slot->l_readonly != readonly)
            linklist_readonly(slot, readonly);
    });
}

extern "C" t_kiv_err hashtab_flags(t_hashtab *x, long flags) noexcept
{
    if (!x)
        return -1;
    // The filter's mark stays whatever the caller gives: without it the
    // filter's bits would be read as the owner's pointer.
    x->flags = (static_cast<t_ptr_int>(flags) & ~kKeyFilter) | (x->flags & kKeyFilter);
    return 0;
}

extern "C" t_atom_long hashtab_getflags(t_hashtab *x) noexcept { return x ? x->flags & ~kKeyFilter : 0; }

extern "C" t_kiv_err hashtab_print(t_hashtab *x) noexcept
{
    if (!x || !ht_slots(x))
        return -1;
    long total = 0, used = 0, most = 0;
    for (t_atom_long i = 0; i < x->slotcount; ++i) {
        long n = static_cast<long>(linklist_getsize(ht_slots(x)[i]));
        if (n <= 0)
            continue;
        post("slot[%d] contains %d entries", static_cast<int>(i), static_cast<int>(n));
        total += n;
        ++used;
        most = n > most ? n : most;
    }
    post("total size is %d entries", static_cast<int>(total));
    post("using %d out of %d slots", static_cast<int>(used), static_cast<int>(x->slotcount));
    // An empty table has no average: it is shown as 0 rather than "nan".
    post("average entries per non-empty slot is %f", used ? static_cast<double>(total) / used : 0.0);
    post("maximum entries in a slot is %d", static_cast<int>(most));
    return 0;
}

// ---- Storing ---------------------------------------------------------------

extern "C" t_kiv_err hashtab_storeflags(t_hashtab *x, t_symbol *key, void *val, long flags) noexcept
{
    if (!x || !ht_slots(x))
        return -1;
    t_linklist *slot = ht_slot_enforce(x, key);
    if (!slot)
        return -1;
    t_ptr_int entryflags = flags & ~kStoreCallFlags;
    ht_filter_add(x, key);
    ht_placed placed = ht_place(x, slot, key, val, entryflags, (flags & HASHTAB_STORE_DUPLICATE) != 0);
    if (t_hashtab_entry *e = placed.found) {
        if (flags & HASHTAB_STORE_NOREPLACE) {
            cpost("hashtab_storeflags: collison (%s)\n", key ? key->s_name : "");
            return -1;
        }
        void *old = e->value;
        // Storing the value it already holds must not free it.
        if (old != val)
            ht_release_replaced(x, e, old);
        e->value = val;
        e->flags = entryflags;
    } else if (!placed.added) {
        ht_entry_discard(placed.failed);
        return -1;
    }
    ht_notify(x, s_hashtab.s_entry_new, key, entryflags);
    return 0;
}

extern "C" t_kiv_err hashtab_store(t_hashtab *x, t_symbol *key, void *val) noexcept
{
    return hashtab_storeflags(x, key, val, 0);
}

extern "C" t_kiv_err hashtab_storelong(t_hashtab *x, t_symbol *key, t_atom_long val) noexcept
{
    return hashtab_storeflags(x, key, reinterpret_cast<void *>(val), HASHTAB_FLAG_DATA);
}

extern "C" t_kiv_err hashtab_storesym(t_hashtab *x, t_symbol *key, t_symbol *val) noexcept
{
    return hashtab_storeflags(x, key, val, HASHTAB_FLAG_DATA);
}

extern "C" t_kiv_err hashtab_store_safe(t_hashtab *x, t_symbol *key, void *val) noexcept
{
    if (!x || !ht_slots(x))
        return -1;
    t_linklist *slot = ht_slot_enforce(x, key);
    if (!slot)
        return -1;
    ht_filter_add(x, key);
    t_hashtab_entry *e = ht_find(x, key);
    if (e)
        e->value = val;
    else if (ht_add(x, slot, key, val, 0) != 0)
        return -1;
    ht_notify(x, s_hashtab.s_entry_new, key, e ? e->flags : 0);
    return 0;
}

// ---- Looking up ------------------------------------------------------------

namespace
{

// An entry's value read as the type the caller asked for.
template <typename T>
T ht_value_as(void *value)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(value);
    else
        return reinterpret_cast<T>(value);
}

// The lookups clear the caller's value (and flags) first, so a miss never
// leaves a stale value behind.
template <typename T>
t_kiv_err ht_lookup_as(t_hashtab *x, t_symbol *key, T *val, t_ptr_uint *flags)
{
    *val = T{};
    if (flags)
        *flags = 0;
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return -1;
    *val = ht_value_as<T>(e->value);
    if (flags)
        *flags = static_cast<t_ptr_uint>(e->flags);
    return 0;
}

}  // namespace

extern "C" t_kiv_err hashtab_lookup(t_hashtab *x, t_symbol *key, void **val) noexcept
{
    return val ? ht_lookup_as(x, key, val, nullptr) : -1;
}

extern "C" t_kiv_err hashtab_lookuplong(t_hashtab *x, t_symbol *key, t_atom_long *val) noexcept
{
    return val ? ht_lookup_as(x, key, val, nullptr) : -1;
}

extern "C" t_kiv_err hashtab_lookupsym(t_hashtab *x, t_symbol *key, t_symbol **val) noexcept
{
    return val ? ht_lookup_as(x, key, val, nullptr) : -1;
}

extern "C" t_kiv_err hashtab_lookupflags(t_hashtab *x, t_symbol *key, void **val, t_ptr_uint *flags) noexcept
{
    return val && flags ? ht_lookup_as(x, key, val, flags) : -1;
}

extern "C" t_kiv_err hashtab_lookupentry(t_hashtab *x, t_symbol *key, t_hashtab_entry **e) noexcept
{
    if (!e)
        return -1;
    *e = ht_find(x, key);
    return *e ? 0 : -1;
}

extern "C" t_kiv_err hashtab_keyflags(t_hashtab *x, t_symbol *key, t_ptr_uint flags) noexcept
{
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return -1;
    e->flags = static_cast<t_ptr_int>(flags);
    // The slot element keeps the entry object alive only while the entry's
    // flags say "keep"; clearing them lets removal free the entry again.
    bool keep = ht_keeps(static_cast<t_ptr_int>(flags));
    if (keep || linklist_getobjptrflags(ht_slot(x, key), e))
        linklist_objptrflags(ht_slot(x, key), e, keep ? flags : 0);
    return 0;
}

extern "C" t_ptr_uint hashtab_getkeyflags(t_hashtab *x, t_symbol *key) noexcept
{
    t_hashtab_entry *e = ht_find(x, key);
    return e ? static_cast<t_ptr_uint>(e->flags) : 0;
}

extern "C" t_kiv_err hashtab_findfirst(t_hashtab *x, void **val, t_cmpfn match, void *arg) noexcept
{
    if (!val)
        return -1;
    *val = nullptr;
    if (!x || !ht_slots(x) || !match)
        return -1;
    t_hashtab_cmpdata data{match, arg};
    for (t_atom_long i = 0; i < x->slotcount; ++i) {
        void *entry = nullptr;
        if (linklist_findfirst(ht_slots(x)[i], &entry, ht_match_step, &data) >= 0) {
            *val = ht_valueof(entry);
            return 0;
        }
    }
    return -1;
}

extern "C" t_kiv_err hashtab_getkeys(t_hashtab *x, long *kc, t_symbol ***kv) noexcept
{
    if (!kc || !kv)
        return -1;
    bool allocate = *kc == 0 || !*kv;
    long count = static_cast<long>(hashtab_getsize(x));
    if (count == 0) {
        *kc = 0;
        if (allocate)
            *kv = nullptr;  // a caller's own array stays the caller's
        return 0;
    }
    if (allocate) {
        *kv = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_symbol *)));
        *kc = *kv ? count : 0;
        if (!*kv)
            return -1;
    }
    ht_keycopy copy{*kv, *kc, 0};
    t_linklist **slots = ht_slots(x);
    for (t_atom_long i = 0; i < x->slotcount; ++i)
        linklist_each_locked(slots[i], ht_copykey, &copy);
    *kc = copy.count;
    return 0;
}

namespace {

struct ht_each_args {
    void (*fn)(t_hashtab_entry *, void *);
    void *arg;
};

void *ht_each_step(void *entry, void *args)
{
    auto *a = static_cast<ht_each_args *>(args);
    a->fn(static_cast<t_hashtab_entry *>(entry), a->arg);
    return nullptr;
}

}  // namespace

void hashtab_readonly_each(t_hashtab *x, void (*fn)(t_hashtab_entry *entry, void *arg), void *arg)
{
    if (!x)
        return;
    x->readonly = 1;
    ht_each_args args{fn, arg};
    ht_walkslots(x, [&](t_linklist *slot) {
        if (slot->l_readonly != 1)
            linklist_readonly(slot, 1);
        if (slot->l_lockkind != LINKLIST_LOCK_MUTEX) {
            linklist_funall_typed<ht_each_step>(slot, &args);
            return;
        }
        // Nothing is taken for such a list, and nothing here removes an
        // element, so the chain is read as it stands.
        for (t_llelem *e = slot->l_head; e; e = e->next)
            if (e->thing)
                fn(static_cast<t_hashtab_entry *>(e->thing), arg);
    });
}

bool hashtab_readonly_walk(t_hashtab *x, void (*fn)(t_hashtab_entry *entry, void *arg), void *arg)
{
    if (!x || !ht_slots(x) || x->readonly != 1)
        return false;
    ht_each_args args{fn, arg};
    ht_walkslots(x, [&](t_linklist *slot) {
        if (slot->l_readonly != 1 || slot->l_lockkind != LINKLIST_LOCK_MUTEX) {
            linklist_funall_typed<ht_each_step>(slot, &args);
            return;
        }
        for (t_llelem *e = slot->l_head; e; e = e->next)
            if (e->thing)
                fn(static_cast<t_hashtab_entry *>(e->thing), arg);
    });
    return true;
}

namespace {

// The walk of hashtab_pairs into any sink with size(), operator[] and a
// push_back answering false when it takes no more (the walk then stops and
// answers false).
template <typename Sink>
bool ht_pairs_walk(t_hashtab *x, Sink &out)
{
    if (!x || !ht_slots(x))
        return true;
    // Both are fixed for the table's life: read once, not after every store
    // into the sink.
    t_linklist *const *slots = ht_slots(x);
    const t_atom_long slotcount = x->slotcount;
    for (t_atom_long i = 0; i < slotcount; ++i) {
        t_linklist *slot = slots[i];
        if (!slot)
            continue;
        linklist_hold hold(slot, false);
        size_t first = out.size();
        for (t_llelem *e = slot->l_head; e; e = e->next) {
            auto *entry = static_cast<t_hashtab_entry *>(e->thing);
            if (!entry)
                continue;
            // A key stored twice reads as its first entry, as a lookup
            // of the key would.
            void *value = entry->value;
            for (size_t k = first; k < out.size(); ++k)
                if (out[k].key == entry->key) {
                    value = out[k].value;
                    break;
                }
            if (!out.push_back({entry->key, value}))
                return false;
        }
    }
    return true;
}

struct ht_pairs_vector {
    std::vector<hashtab_pair> &v;
    size_t size() const { return v.size(); }
    const hashtab_pair &operator[](size_t k) const { return v[k]; }
    bool push_back(const hashtab_pair &p)
    {
        v.push_back(p);
        return true;
    }
};

struct ht_pairs_array {
    hashtab_pair *a;
    size_t cap;
    size_t n = 0;
    size_t size() const { return n; }
    const hashtab_pair &operator[](size_t k) const { return a[k]; }
    bool push_back(const hashtab_pair &p)
    {
        if (n == cap)
            return false;
        a[n++] = p;
        return true;
    }
};

}  // namespace

bool hashtab_pairs(t_hashtab *x, std::vector<hashtab_pair> &out)
{
    out.clear();
    try {
        ht_pairs_vector sink{out};
        ht_pairs_walk(x, sink);
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
    return true;
}

long hashtab_pairs_into(t_hashtab *x, hashtab_pair *out, long cap)
{
    ht_pairs_array sink{out, cap > 0 ? static_cast<size_t>(cap) : 0};
    return ht_pairs_walk(x, sink) ? static_cast<long>(sink.n) : -1;
}

extern "C" t_linklist *hashtab_tolinklist(t_hashtab *x, t_linklist *ll) noexcept
{
    return ht_tolist(x, ll, ht_appendvalue);
}

extern "C" t_linklist *hashtab_entriestolinklist(t_hashtab *x, t_linklist *ll) noexcept
{
    return ht_tolist(x, ll, ht_appendentry);
}

// ---- Removing ----------------------------------------------------------------

extern "C" t_kiv_err hashtab_delete(t_hashtab *x, t_symbol *key) noexcept
{
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return -1;
    if (ht_keeps(x->flags | e->flags))
        e->value = nullptr;
    ht_notify(x, s_hashtab.s_entry_free, key, e->flags);
    linklist_deleteobject(ht_slot(x, key), e);
    return 0;
}

extern "C" t_kiv_err hashtab_chuckkey(t_hashtab *x, t_symbol *key) noexcept
{
    t_hashtab_entry *e = ht_find(x, key);
    if (!e)
        return -1;
    ht_notify(x, s_hashtab.s_entry_free, key, e->flags);
    e->value = nullptr;
    linklist_deleteobject(ht_slot(x, key), e);
    return 0;
}

// ---- Walks ---------------------------------------------------------------------

extern "C" t_kiv_err hashtab_funall(t_hashtab *x, method fun, void *arg) noexcept
{
    if (!fun)
        return -1;
    ht_walkslots(x, [&](t_linklist *slot) { linklist_funall(slot, fun, arg); });
    return 0;
}

extern "C" t_kiv_err hashtab_funall_sorted(t_hashtab *x, method fun, void *arg, t_cmpfn cmp) noexcept
{
    if (!x || !fun || !cmp)
        return -1;
    t_linklist *entries = hashtab_entriestolinklist(x, nullptr);
    if (!entries)
        return 0;
    linklist_sort(entries, cmp);
    linklist_funall(entries, fun, arg);
    linklist_chuck(entries);
    return 0;
}

extern "C" t_kiv_err hashtab_objfunall(t_hashtab *x, method fun, void *arg) noexcept
{
    if (!fun)
        return -1;
    ht_objfun_args args{fun, arg};
    ht_walkslots(x, [&](t_linklist *slot) { linklist_funall_typed<ht_objfun_step>(slot, &args); });
    return 0;
}

extern "C" t_kiv_err hashtab_methodall_imp(t_hashtab *x, void *s, void *p1, void *p2, void *p3, void *p4,
                                           void *p5, void *p6, void *p7, void *p8) noexcept
{
    ht_forward_args args{s, {p1, p2, p3, p4, p5, p6, p7, p8}};
    ht_walkslots(x, [&](t_linklist *slot) { linklist_funall_typed<ht_forward_step>(slot, &args); });
    return 0;
}

extern "C" t_kiv_err hashtab_methodall(t_hashtab *x, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    auto result = varargs_forward(hashtab_methodall_imp, args, x, s);
    va_end(args);
    return result;
}

// ---- Entries ---------------------------------------------------------------------

extern "C" t_hashtab_entry *hashtab_entry_new(t_symbol *key, void *value) noexcept
{
    auto *e = static_cast<t_hashtab_entry *>(object_alloc(s_hashtab.s_entry_class));
    if (!e)
        return nullptr;
    e->key = key;
    e->value = value;
    e->flags = 0;
    e->owner = nullptr;
    return e;
}

extern "C" void hashtab_entry_free(t_hashtab_entry *x) noexcept
{
    if (!x)
        return;
    if (x->value) {
        t_ptr_int owner = ht_ownerflags(x);
        if ((x->flags | owner) & HASHTAB_FLAG_MEMORY)
            sysmem_freeptr(x->value);
        else if (!ht_keeps(x->flags | owner) && ht_isobject(x->value))
            freeobject(static_cast<t_object *>(x->value));
    }
    x->value = nullptr;
    x->flags = 0;
    x->owner = nullptr;
}

extern "C" void hashtab_entry_null(t_hashtab_entry *x) noexcept
{
    if (x)
        x->value = nullptr;
}

extern "C" void *hashtab_entry_forward(t_hashtab_entry *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                                       void *p5, void *p6, void *p7) noexcept
{
    if (!x)
        return nullptr;
    ht_forward_args args{s, {p1, p2, p3, p4, p5, p6, p7, nullptr}};
    return ht_forward_step(x, &args);
}

extern "C" void hashtab_entry_objfun(t_hashtab_entry *x, method fun, void *arg) noexcept
{
    if (x && fun && ht_holds_object(x))
        linklist_callfun(fun, x->value, arg);
}

extern "C" long hashtab_cmpfn(t_hashtab_entry *x, t_hashtab_cmpdata *data) noexcept
{
    if (!x || !data || !data->match)
        return 0;
    return data->match(x->value, data->arg);
}

extern "C" t_atom_long linklist_findfirst_hashkey(t_linklist *x, void **o, t_symbol *key) noexcept
{
    if (o)
        *o = nullptr;
    if (!x || !o)
        return -1;
    linklist_hold hold(x, false);
    t_atom_long at = -1;
    *o = ht_slot_find(x, key, &at);
    return at;
}

extern "C" t_kiv_err symbolarray_sort(long ac, t_symbol **av) noexcept
{
    if (ac <= 0)
        return 0;
    if (!av)
        return -1;
    t_linklist *list = linklist_new_locktype(-1);
    if (!list)
        return -1;
    for (long i = 0; i < ac; ++i) {
        if (linklist_append(list, av[i]) < 0) {
            linklist_chuck(list);
            return -1;
        }
    }
    linklist_sort(list, ht_symbol_order);
    linklist_makearray(list, reinterpret_cast<void **>(av), ac);
    linklist_chuck(list);
    return 0;
}

// ---- Classes ------------------------------------------------------------------------

namespace {

void ht_initentryclass()
{
    auto b = classbuild<t_hashtab_entry>::make<hashtab_entry_new, hashtab_entry_free, A_CANT>("hashtab_entry");
    if (!b.klass())
        return;
    b.setflags(KIV_CLASS_FLAG_DONTZERO);
    s_hashtab.s_entry_class = b.klass();
    b.addmethod<hashtab_entry_forward, A_CANT>("forward");
    b.addmethod<hashtab_entry_objfun, A_CANT>("objfun");
}

}  // namespace

extern "C" void hashtab_initclass(void) noexcept
{
    if (s_hashtab.s_class)
        return;
    s_hashtab.s_entry_new = gensym("hashtab_entry_new");
    s_hashtab.s_entry_free = gensym("hashtab_entry_free");
    s_hashtab.s_free = gensym("hashtab_free");
    auto b = classbuild<t_hashtab>::make<hashtab_new, hashtab_free>("hashtab");
    if (!b.klass())
        return;
    b.setflags(KIV_CLASS_FLAG_DONTZERO);
    // Published before the methods and the entry class are added: adding
    // a method may already store into tables.
    s_hashtab.s_class = b.klass();
    ht_initentryclass();
    b.addmethod<method_true, A_CANT>("class_hashtab");
    b.addmethod<hashtab_store, A_CANT>("store");
    b.addmethod<hashtab_lookup, A_CANT>("lookup");
    b.addmethod<hashtab_delete, A_CANT>("delete");
    b.addmethod<hashtab_clear, A_CANT>("clear");
    b.addmethod<hashtab_chuckkey, A_CANT>("chuckkey");
    b.addmethod<hashtab_chuck, A_CANT>("chuck");
    b.addmethod<hashtab_getsize, A_CANT>("getsize");
    b.addmethod<hashtab_print, A_CANT>("print");
    b.addmethod<hashtab_findfirst, A_CANT>("findfirst");
    b.addmethod<hashtab_methodall, A_CANT>("methodall");
    b.addmethod<hashtab_funall, A_CANT>("funall");
    b.addmethod<hashtab_funall_sorted, A_CANT>("funall_sorted");
    b.addmethod<hashtab_objfunall, A_CANT>("objfunall");
    b.addmethod<hashtab_getkeys, A_CANT>("getkeys");
    b.addmethod<hashtab_readonly, A_CANT>("readonly");
    b.addmethod<hashtab_flags, A_CANT>("flags");
    b.addmethod<hashtab_getflags, A_CANT>("getflags");
    b.addmethod<hashtab_storeflags, A_CANT>("storeflags");
    b.addmethod<hashtab_lookupflags, A_CANT>("lookupflags");
    b.addmethod<hashtab_lookupentry, A_CANT>("lookupentry");
    b.addmethod<hashtab_keyflags, A_CANT>("keyflags");
    b.addmethod<hashtab_getkeyflags, A_CANT>("getkeyflags");
    b.addmethod<hashtab_tolinklist, A_CANT>("tolinklist");
}
