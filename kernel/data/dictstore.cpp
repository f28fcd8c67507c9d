// The entry store of a dictionary: entry records in blocks that never
// move, the insertion order linked through the records' own header words,
// and an open-addressing index once the keys are more than a few (of
// entry numbers in the store's own memory for a store filled at once).
//
// An entry record is a whole "dictionary_entry" object of the
// small-header kind: its message list and magic word make it one, and the
// two header words such an object does not carry (inlet and outlet) hold
// the order links, previous and next. Removing a key clears the magic word
// (the record is an object no more) and, once no walk can reach it, puts
// the record on a list of spare records that later additions take first.
//
// The store's guard is its dictionary's (see the header); the walk count
// alone is changed atomically.
#include "kernel/data/dictstore_internal.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "kernel/data/dictionary_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/sysmem.h"

namespace {

// Up to this many keys a look-up reads the entries in order; past it the
// store keeps an index.
constexpr t_atom_long kLinearMax = 8;
// The first block of a store that grows one key at a time.
constexpr int32_t kFirstBlock = 4;
constexpr int32_t kMaxBlock = 1 << 20;
// A store filled at once with at most this many entries keeps its index as
// entry numbers, one byte a slot, in its own memory after its records: a
// parsed document holds one such index for every record of a dozen keys
// or so, and pointers took eight times the room. Keys added later in other
// blocks (a box made from its record adds the patcher and the class's
// defaults) are not in it: look-ups that miss read those records, up to
// kLinearMax of them; past that, or once the index is three quarters full,
// a pointer index takes its place.
constexpr t_atom_long kSmallIndexMax = 255;

struct dictstore_block {
    dictstore_block *next;   // the block made before this one; null for the store's own
    int32_t capacity;        // records in the block
    int32_t used;            // records handed out from it
};

static_assert(sizeof(dictstore_block) == 16, "records follow a block header of two words");

}  // namespace

struct _dictionary_store {
    t_dictionary_entry *first;     // the order, removed records a walk may still reach included
    t_dictionary_entry *last;
    t_dictionary_entry *spare;     // records free for reuse, through their next link
    t_dictionary_entry **index;    // 1 << indexbits slots of live entries, or null
    t_atom_long count;             // live entries
    int16_t indexbits;
    int8_t pinned;                 // made in memory of its dictionary's own: never freed alone
    int8_t small;                  // index holds entry numbers in own's records (see kSmallIndexMax)
    int32_t pending;               // removed records still in the order
    int32_t walks;                 // walks under way; changed atomically
    int32_t capacity;              // records in all blocks
    dictstore_block *blocks;       // the newest block; the chain ends with own
    dictstore_block own;           // the first block, whose records follow the store
};

static_assert(offsetof(t_dictstore, own) + sizeof(dictstore_block) == sizeof(t_dictstore),
              "the first block's records follow the store directly");

namespace {

// ---- records ----------------------------------------------------------------------------

t_dictionary_entry *block_records(dictstore_block *b) { return reinterpret_cast<t_dictionary_entry *>(b + 1); }

t_dictionary_entry *link_next(const t_dictionary_entry *e)
{
    return reinterpret_cast<t_dictionary_entry *>(e->e_ob.o_outlet);
}

t_dictionary_entry *link_prev(const t_dictionary_entry *e)
{
    return reinterpret_cast<t_dictionary_entry *>(e->e_ob.o_inlet);
}

void set_next(t_dictionary_entry *e, t_dictionary_entry *next)
{
    e->e_ob.o_outlet = reinterpret_cast<struct outlet *>(next);
}

void set_prev(t_dictionary_entry *e, t_dictionary_entry *prev)
{
    e->e_ob.o_inlet = reinterpret_cast<struct inlet *>(prev);
}

bool is_live(const t_dictionary_entry *e) { return e->e_ob.o_magic == KIV_OBJECT_MAGIC; }

int32_t walks_of(const t_dictstore *s)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(s->walks)).load(std::memory_order_acquire);
}

// The message list that makes a record an entry object.
t_messlist *entry_messlist()
{
    t_kivclass *c = dictionary_entry_class();
    return c && c->c_messlist ? c->c_messlist + 1 : nullptr;
}

// A record made an entry object of the key, at the end of the order.
void record_init(t_dictstore *s, t_dictionary_entry *e, t_symbol *key, const t_atom &value, t_atom_long flags,
                 t_messlist *messlist = entry_messlist())
{
    e->e_ob.o_messlist = messlist;
    e->e_ob.o_magic = KIV_OBJECT_MAGIC;
    e->e_key = key;
    e->e_value = value;
    e->e_flags = flags;
    set_prev(e, s->last);
    set_next(e, nullptr);
    if (s->last)
        set_next(s->last, e);
    else
        s->first = e;
    s->last = e;
}

void unlink(t_dictstore *s, t_dictionary_entry *e)
{
    t_dictionary_entry *prev = link_prev(e), *next = link_next(e);
    if (prev)
        set_next(prev, next);
    else
        s->first = next;
    if (next)
        set_prev(next, prev);
    else
        s->last = prev;
}

// A record for a new entry: a spare one, else room in the newest block,
// else a new block as large as all before it together.
t_dictionary_entry *record_take(t_dictstore *s)
{
    if (t_dictionary_entry *e = s->spare) {
        s->spare = link_next(e);
        return e;
    }
    dictstore_block *b = s->blocks;
    if (b->used == b->capacity) {
        int32_t capacity = s->capacity < kMaxBlock ? s->capacity : kMaxBlock;
        if (s->capacity > INT32_MAX - capacity)
            return nullptr;
        auto bytes = sizeof(dictstore_block) + static_cast<size_t>(capacity) * sizeof(t_dictionary_entry);
        auto *fresh = reinterpret_cast<dictstore_block *>(sysmem_newptr(static_cast<t_ptr_size>(bytes)));
        if (!fresh)
            return nullptr;
        *fresh = dictstore_block{b, capacity, 0};
        s->blocks = b = fresh;
        s->capacity += capacity;
    }
    return block_records(b) + b->used++;
}

// ---- the index ---------------------------------------------------------------------------

// The index bits for this many keys: at most three quarters full.
int32_t index_bits_for_count(t_atom_long count)
{
    int32_t bits = 4;
    while ((t_atom_long{1} << bits) * 3 < count * 4)
        ++bits;
    return bits;
}

size_t home(const t_symbol *key, int32_t bits)
{
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

bool in_own(const t_dictstore *s, const t_dictionary_entry *e)
{
    const t_dictionary_entry *records = block_records(const_cast<dictstore_block *>(&s->own));
    return e >= records && e < records + s->own.capacity;
}

// The records handed out from the blocks made after own.
int32_t used_outside_own(const t_dictstore *s)
{
    int32_t used = 0;
    for (const dictstore_block *b = s->blocks; b != &s->own; b = b->next)
        used += b->used;
    return used;
}

// The key's live entry among the records outside own, which a small index
// does not hold; null when none.
t_dictionary_entry *find_outside_own(const t_dictstore *s, t_symbol *key)
{
    for (dictstore_block *b = s->blocks; b != &s->own; b = b->next) {
        t_dictionary_entry *records = block_records(b);
        for (int32_t i = 0; i < b->used; ++i) {
            if (records[i].e_key == key && is_live(records + i))
                return records + i;
        }
    }
    return nullptr;
}

// A small index's slots: 0 for none, else 1 + the entry's place in own.
uint8_t *small_slots(const t_dictstore *s) { return reinterpret_cast<uint8_t *>(s->index); }

t_dictionary_entry *small_entry(const t_dictstore *s, uint8_t number)
{
    return number ? block_records(const_cast<dictstore_block *>(&s->own)) + (number - 1) : nullptr;
}

// The entry in slot i of the index, whichever its kind; null for none.
t_dictionary_entry *slot_entry(const t_dictstore *s, size_t i)
{
    return s->small ? small_entry(s, small_slots(s)[i]) : s->index[i];
}

void slot_move(t_dictstore *s, size_t to, size_t from)
{
    if (s->small)
        small_slots(s)[to] = small_slots(s)[from];
    else
        s->index[to] = s->index[from];
}

void slot_clear(t_dictstore *s, size_t i)
{
    if (s->small)
        small_slots(s)[i] = 0;
    else
        s->index[i] = nullptr;
}

// The bytes of a small index for a store filled with n entries; 0 when it
// takes a pointer index or none.
size_t small_index_bytes(t_atom_long n)
{
    return n > kLinearMax && n <= kSmallIndexMax ? size_t{1} << index_bits_for_count(n) : 0;
}

// Lets go of the index: a pointer index is a block of its own.
void index_release(t_dictstore *s)
{
    if (!s->small)
        sysmem_freeptr(s->index);
    s->index = nullptr;
    s->small = 0;
}

void index_put(t_dictionary_entry **index, int32_t bits, t_dictionary_entry *e)
{
    size_t mask = (size_t{1} << bits) - 1;
    size_t i = home(e->e_key, bits);
    while (index[i])
        i = (i + 1) & mask;
    index[i] = e;
}

// Puts an entry of own's records in a small index.
void small_put(t_dictstore *s, const t_dictionary_entry *e)
{
    uint8_t *slots = small_slots(s);
    size_t mask = (size_t{1} << s->indexbits) - 1;
    size_t i = home(e->e_key, s->indexbits);
    while (slots[i])
        i = (i + 1) & mask;
    slots[i] = static_cast<uint8_t>(e - block_records(&s->own) + 1);
}

// Removes by moving back each later member of the run that may sit in the
// hole, so that look-ups never stop early and no tombstones pile up.
void index_drop(t_dictstore *s, const t_dictionary_entry *e)
{
    if (s->small && !in_own(s, e))
        return;
    size_t mask = (size_t{1} << s->indexbits) - 1;
    size_t i = home(e->e_key, s->indexbits);
    while (slot_entry(s, i) != e)
        i = (i + 1) & mask;
    for (size_t j = (i + 1) & mask; const t_dictionary_entry *later = slot_entry(s, j); j = (j + 1) & mask) {
        size_t k = home(later->e_key, s->indexbits);
        bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!between) {
            slot_move(s, i, j);
            i = j;
        }
    }
    slot_clear(s, i);
}


// Makes the index anew for the live entries and at least one more (room
// for `room` keys when that is more).
void index_rebuild(t_dictstore *s, t_atom_long room = 0)
{
    int32_t bits = index_bits_for_count(room > s->count + 1 ? room : s->count + 1);
    size_t slots = size_t{1} << bits;
    auto **index = reinterpret_cast<t_dictionary_entry **>(
        sysmem_newptrclear(static_cast<t_ptr_size>(slots * sizeof(t_dictionary_entry *))));
    if (!index) {
        // An index that misses an entry would hide it: without one,
        // look-ups read the order until a later addition makes it anew.
        index_release(s);
        return;
    }
    for (t_dictionary_entry *e = s->first; e; e = link_next(e)) {
        if (is_live(e))
            index_put(index, bits, e);
    }
    index_release(s);
    s->index = index;
    s->indexbits = static_cast<int16_t>(bits);
}

// Keeps the index fitting the count after one more entry was linked.
void index_added(t_dictstore *s, t_dictionary_entry *e)
{
    if (!s->index && s->count <= kLinearMax)
        return;
    bool room = s->index && s->count * 4 <= (t_atom_long{1} << s->indexbits) * 3;
    if (room && !s->small) {
        index_put(s->index, s->indexbits, e);
        return;
    }
    if (room && in_own(s, e)) {
        small_put(s, e);
        return;
    }
    if (room && s->small && used_outside_own(s) <= kLinearMax)
        return;
    // Room for twice as many: a dictionary being filled key by key (a
    // record of a few dozen keys) then makes its index once or twice, not
    // at every step of the size.
    index_rebuild(s, s->count * 2);
}

// ---- making and freeing ------------------------------------------------------------------

size_t store_bytes(t_atom_long capacity)
{
    return sizeof(t_dictstore) + static_cast<size_t>(capacity) * sizeof(t_dictionary_entry);
}

t_dictstore *store_init(void *memory, int32_t capacity, bool pinned)
{
    auto *s = static_cast<t_dictstore *>(memory);
    s->first = s->last = s->spare = nullptr;
    s->index = nullptr;
    s->count = 0;
    s->indexbits = 0;
    s->pinned = pinned ? 1 : 0;
    s->small = 0;
    s->pending = 0;
    s->walks = 0;
    s->capacity = capacity;
    s->own = dictstore_block{nullptr, capacity, 0};
    s->blocks = &s->own;
    return s;
}

t_dictstore *store_new(int32_t capacity)
{
    void *memory = sysmem_newptr(static_cast<t_ptr_size>(store_bytes(capacity)));
    return memory ? store_init(memory, capacity, false) : nullptr;
}

void store_release(t_dictstore *s)
{
    index_release(s);
    for (dictstore_block *b = s->blocks; b != &s->own;) {
        dictstore_block *older = b->next;
        sysmem_freeptr(b);
        b = older;
    }
    if (!s->pinned)
        sysmem_freeptr(s);
}

// Puts the removed records still in the order on the spare list.
void sweep(t_dictstore *s)
{
    for (t_dictionary_entry *e = s->first; e && s->pending > 0;) {
        t_dictionary_entry *next = link_next(e);
        if (!is_live(e)) {
            unlink(s, e);
            set_next(e, s->spare);
            s->spare = e;
            --s->pending;
        }
        e = next;
    }
    s->pending = 0;
}

t_dictionary_entry *find_linear(const t_dictstore *s, t_symbol *key)
{
    for (t_dictionary_entry *e = s->first; e; e = link_next(e)) {
        if (e->e_key == key && is_live(e))
            return e;
    }
    return nullptr;
}

// The key's entry in a store being filled (all its records live, in own,
// in the order), or null with *slot the free index slot where the probe
// for the key ended (when the store has an index).
t_dictionary_entry *fill_find(t_dictstore *s, t_symbol *key, size_t *slot)
{
    t_dictionary_entry *records = block_records(&s->own);
    if (!s->index) {
        for (int32_t i = 0; i < s->own.used; ++i)
            if (records[i].e_key == key)
                return records + i;
        return nullptr;
    }
    size_t mask = (size_t{1} << s->indexbits) - 1;
    size_t i = home(key, s->indexbits);
    for (;; i = (i + 1) & mask) {
        t_dictionary_entry *e = slot_entry(s, i);
        if (!e)
            break;
        if (e->e_key == key)
            return e;
    }
    *slot = i;
    return nullptr;
}

}  // namespace

// ---- interface ------------------------------------------------------------------------------

t_dictionary_entry *dictstore_find(const t_dictstore *s, t_symbol *key)
{
    if (!s)
        return nullptr;
    if (!s->index)
        return find_linear(s, key);
    size_t mask = (size_t{1} << s->indexbits) - 1;
    if (s->small) {
        const uint8_t *slots = small_slots(s);
        for (size_t i = home(key, s->indexbits);; i = (i + 1) & mask) {
            t_dictionary_entry *e = small_entry(s, slots[i]);
            if (!e)
                return s->blocks != &s->own ? find_outside_own(s, key) : nullptr;
            if (e->e_key == key)
                return e;
        }
    }
    for (size_t i = home(key, s->indexbits);; i = (i + 1) & mask) {
        t_dictionary_entry *e = s->index[i];
        if (!e || e->e_key == key)
            return e;
    }
}

t_dictionary_entry *dictstore_add(t_dictstore **place, t_symbol *key, const t_atom &value, t_atom_long flags)
{
    t_dictstore *s = *place;
    if (!s) {
        s = store_new(kFirstBlock);
        if (!s)
            return nullptr;
        *place = s;
    }
    t_dictionary_entry *e = record_take(s);
    if (!e)
        return nullptr;
    record_init(s, e, key, value, flags);
    ++s->count;
    index_added(s, e);
    return e;
}

void dictstore_remove(t_dictstore **place, t_dictionary_entry *e)
{
    t_dictstore *s = *place;
    if (s->index)
        index_drop(s, e);
    --s->count;
    e->e_ob.o_magic = 0;
    if (walks_of(s) > 0) {
        ++s->pending;
        return;
    }
    unlink(s, e);
    if (s->count == 0 && s->pending == 0) {
        store_release(s);
        *place = nullptr;
        return;
    }
    set_next(e, s->spare);
    s->spare = e;
}

t_atom_long dictstore_count(const t_dictstore *s) { return s ? s->count : 0; }

t_dictionary_entry *dictstore_first(const t_dictstore *s)
{
    t_dictionary_entry *e = s ? s->first : nullptr;
    while (e && !is_live(e))
        e = link_next(e);
    return e;
}

t_dictionary_entry *dictstore_next(const t_dictionary_entry *e)
{
    t_dictionary_entry *next = link_next(e);
    while (next && !is_live(next))
        next = link_next(next);
    return next;
}

void dictstore_walk_begin(t_dictstore *s)
{
    if (s)
        std::atomic_ref<int32_t>(s->walks).fetch_add(1, std::memory_order_acq_rel);
}

void dictstore_walk_end(t_dictstore *s)
{
    if (s && std::atomic_ref<int32_t>(s->walks).fetch_sub(1, std::memory_order_acq_rel) == 1 && s->pending > 0)
        sweep(s);
}

// ---- memory ahead -------------------------------------------------------------------------

namespace {

constexpr int kPathSteps = 5;

// The step of the given depth along the path from the atom's object: the
// object; when it is a dictionary, its entry store (with the entries that
// follow it), then the objects its entries hold; then the same for the
// dictionary its first entry holds. Each step reads only what the steps
// before it asked for.
void path_prefetch(const t_atom &a, int depth)
{
    t_object *o = a.a_type == A_OBJ ? a.a_w.w_obj : nullptr;
    if (depth == 0) {
        if (o)
            __builtin_prefetch(o);
        return;
    }
    // The checks of object_isvalid and object_class, without the calls.
    t_kivclass *dictionaries = dictionary_class();
    auto isdictionary = [dictionaries](const t_object *x) {
        return x->o_magic == KIV_OBJECT_MAGIC && x->o_messlist && dispatch_object_class(x) == dictionaries;
    };
    for (int base = 1; o && isdictionary(o); base += 2) {
        const t_dictstore *store = reinterpret_cast<t_dictionary *>(o)->d_store;
        if (!store)
            return;
        if (depth == base) {
            dictstore_prefetch(store);
            return;
        }
        if (depth == base + 1) {
            dictstore_prefetch_values(store);
            return;
        }
        const t_dictionary_entry *e = dictstore_first(store);
        // A memory block held as a value has no header to read.
        bool object = e && e->e_value.a_type == A_OBJ && !(e->e_flags & DICTIONARY_FLAG_MEMORY);
        o = object ? e->e_value.a_w.w_obj : nullptr;
    }
}

}  // namespace

void dictstore_prefetch_ahead(const t_atom *atoms, t_atom_long count, t_atom_long i)
{
    // A short array is read before asking would pay.
    constexpr t_atom_long kAheadFrom = 16;
    if (count < kAheadFrom)
        return;
    for (int k = 1; k <= kPathSteps && i + k < count; ++k)
        path_prefetch(atoms[i + k], kPathSteps - k);
}

void dictstore_prefetch(const t_dictstore *s)
{
    constexpr size_t kLines = (sizeof(t_dictstore) + 8 * sizeof(t_dictionary_entry)) / 64;
    for (size_t i = 0; i < kLines; ++i)
        __builtin_prefetch(reinterpret_cast<const char *>(s) + 64 * i);
}

void dictstore_prefetch_values(const t_dictstore *s)
{
    constexpr int kAhead = 16;
    int n = 0;
    // A read-only dictionary is walked without a lock while another thread
    // may turn a string value into a symbol: the type and the word are read
    // as that conversion writes them, atomically.
    for (t_dictionary_entry *e = s ? s->first : nullptr; e && n < kAhead; e = link_next(e), ++n) {
        short type = std::atomic_ref<short>(e->e_value.a_type).load(std::memory_order_acquire);
        if (type == A_OBJ && !(e->e_flags & DICTIONARY_FLAG_MEMORY))
            __builtin_prefetch(std::atomic_ref<t_object *>(e->e_value.a_w.w_obj).load(std::memory_order_relaxed));
    }
}

size_t dictstore_bytes(t_atom_long n) { return n > 0 && n <= kMaxBlock ? store_bytes(n) + small_index_bytes(n) : 0; }

t_dictstore *dictstore_fill(void *memory, bool pinned, const t_atom *pairs, t_atom_long n,
                           void (*replaced)(const t_atom &))
{
    if (n <= 0 || n > kMaxBlock || !memory)
        return nullptr;
    t_dictstore *s = store_init(memory, static_cast<int32_t>(n), pinned);
    if (size_t small = small_index_bytes(n)) {
        s->indexbits = static_cast<int16_t>(index_bits_for_count(n));
        s->index = reinterpret_cast<t_dictionary_entry **>(static_cast<char *>(memory) + store_bytes(n));
        std::memset(s->index, 0, small);
        s->small = 1;
    } else if (n > kLinearMax) {
        s->indexbits = static_cast<int16_t>(index_bits_for_count(n));
        size_t slots = size_t{1} << s->indexbits;
        s->index = reinterpret_cast<t_dictionary_entry **>(
            sysmem_newptrclear(static_cast<t_ptr_size>(slots * sizeof(t_dictionary_entry *))));
        if (!s->index)
            return nullptr;
    }
    t_dictionary_entry *records = block_records(&s->own);
    t_messlist *messlist = entry_messlist();
    for (t_atom_long i = 0; i < n; ++i) {
        t_symbol *key = pairs[2 * i].a_w.w_sym;
        const t_atom &value = pairs[2 * i + 1];
        // One probe both finds a key that came before and, when there is
        // none, the slot the new entry takes: every record so far is live
        // and lies in own, in the order.
        size_t slot = 0;
        t_dictionary_entry *e = fill_find(s, key, &slot);
        if (e) {
            replaced(e->e_value);
            e->e_value = value;
            continue;
        }
        e = records + s->own.used++;
        record_init(s, e, key, value, 0, messlist);
        ++s->count;
        if (s->small)
            small_slots(s)[slot] = static_cast<uint8_t>(e - records + 1);
        else if (s->index)
            s->index[slot] = e;
    }
    return s;
}

bool dictstore_unpin(t_dictstore **place)
{
    t_dictstore *s = *place;
    if (!s || !s->pinned)
        return true;
    t_dictstore *moved = store_new(static_cast<int32_t>(s->count > 0 ? s->count : 1));
    if (!moved)
        return false;
    for (t_dictionary_entry *e = dictstore_first(s); e; e = dictstore_next(e)) {
        record_init(moved, block_records(&moved->own) + moved->own.used++, e->e_key, e->e_value, e->e_flags);
        ++moved->count;
    }
    if (moved->count > kLinearMax)
        index_rebuild(moved);
    store_release(s);
    *place = moved;
    return true;
}

void dictstore_free(t_dictstore *s, void (*release)(t_dictionary_entry *e))
{
    if (!s)
        return;
    dictstore_prefetch_values(s);
    for (t_dictionary_entry *e = s->first; e; e = link_next(e)) {
        if (is_live(e))
            release(e);
    }
    store_release(s);
}

void dictstore_clear(t_dictstore **place, void (*release)(t_dictionary_entry *e))
{
    t_dictstore *s = *place;
    if (!s)
        return;
    if (walks_of(s) == 0) {
        *place = nullptr;
        dictstore_free(s, release);
        return;
    }
    for (t_dictionary_entry *e = dictstore_first(s); e; e = dictstore_next(e)) {
        t_dictionary_entry copy = *e;
        dictstore_remove(place, e);
        release(&copy);
    }
}

void dictstore_keys(const t_dictstore *s, t_symbol **keys)
{
    for (t_dictionary_entry *e = dictstore_first(s); e; e = dictstore_next(e))
        *keys++ = e->e_key;
}
