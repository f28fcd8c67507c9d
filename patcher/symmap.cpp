#include "patcher/symmap.h"

#include <cstdint>

#include "kiv/sysmem.h"

namespace {

constexpr long kFirstCapacity = 16;

t_symbol *tombstone()
{
    // An address no symbol can have: symbols are never at address 1.
    return reinterpret_cast<t_symbol *>(static_cast<uintptr_t>(1));
}

// Symbols are 16-byte records: drop the low bits, then spread the rest.
size_t hash_of(const t_symbol *key)
{
    auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 4;
    return static_cast<size_t>(v * 0x9E3779B97F4A7C15ULL >> 17);
}

// The slot holding the key, or null.
symmap_slot *find(const symmap *m, const t_symbol *key)
{
    if (!m->slots || !key)
        return nullptr;
    size_t mask = static_cast<size_t>(m->capacity) - 1;
    for (size_t i = hash_of(key) & mask;; i = (i + 1) & mask) {
        symmap_slot *s = m->slots + i;
        if (s->key == key)
            return s;
        if (!s->key)
            return nullptr;
    }
}

bool rehash(symmap *m, long capacity)
{
    auto *slots = reinterpret_cast<symmap_slot *>(
        sysmem_newptrclear(static_cast<t_ptr_size>(capacity) * sizeof(symmap_slot)));
    if (!slots)
        return false;
    size_t mask = static_cast<size_t>(capacity) - 1;
    for (long i = 0; i < m->capacity; ++i) {
        symmap_slot &old = m->slots[i];
        if (!old.key || old.key == tombstone())
            continue;
        size_t j = hash_of(old.key) & mask;
        while (slots[j].key)
            j = (j + 1) & mask;
        slots[j] = old;
    }
    sysmem_freeptr(m->slots);
    m->slots = slots;
    m->capacity = capacity;
    m->used = m->count;
    return true;
}

}  // namespace

void symmap_free(symmap *m)
{
    sysmem_freeptr(m->slots);
    *m = symmap{};
}

void *symmap_get(const symmap *m, t_symbol *key)
{
    symmap_slot *s = find(m, key);
    return s ? s->value : nullptr;
}

bool symmap_put(symmap *m, t_symbol *key, void *value)
{
    if (!key || key == tombstone())
        return false;
    if (symmap_slot *s = find(m, key)) {
        s->value = value;
        return true;
    }
    // Keep at least a quarter of the slots empty: with the spread hash,
    // probes stay short, and a patcher's id table of ten thousand boxes
    // takes half the room that a half-empty table would.
    if ((m->used + 1) * 4 > m->capacity * 3) {
        long capacity = m->capacity ? m->capacity : kFirstCapacity;
        while ((m->count + 1) * 4 > capacity * 3)
            capacity *= 2;
        if (!rehash(m, capacity))
            return false;
    }
    size_t mask = static_cast<size_t>(m->capacity) - 1;
    size_t i = hash_of(key) & mask;
    while (m->slots[i].key && m->slots[i].key != tombstone())
        i = (i + 1) & mask;
    if (!m->slots[i].key)
        ++m->used;
    m->slots[i] = symmap_slot{key, value};
    ++m->count;
    return true;
}

void symmap_remove(symmap *m, t_symbol *key, void *value)
{
    symmap_slot *s = find(m, key);
    if (!s || (value && s->value != value))
        return;
    s->key = tombstone();
    s->value = nullptr;
    --m->count;
}

bool symmap_keys(const symmap *m, long *count, t_symbol ***keys)
{
    *count = 0;
    *keys = nullptr;
    if (m->count <= 0)
        return true;
    auto *out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(m->count) * sizeof(t_symbol *)));
    if (!out)
        return false;
    long n = 0;
    for (long i = 0; i < m->capacity && n < m->count; ++i)
        if (m->slots[i].key && m->slots[i].key != tombstone())
            out[n++] = m->slots[i].key;
    *count = n;
    *keys = out;
    return true;
}
