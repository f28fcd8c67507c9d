// The per-class method cache: message name to the entry that the class
// search answers, filled on first use so that a repeated look-up is one
// probe of a small open-addressing table instead of a scan of the message
// list or a hash-table look-up through the method objects.
//
// The cache hangs on the class record's reserved word (null until the first
// look-up). A name the class lacks is cached too, as that name's absent
// entry (see methodcache_is_absent): a failed look-up is asked again and
// again (who answers "setvalueof_ext", who has a "decorator"), and without
// it each one scanned the whole message list. Readers never lock: a slot holds one entry
// pointer, and the entry carries its own name, so a probe can neither see a
// torn pair nor answer for another name. Filling and clearing take one
// process-wide lock; a table that grows is retired, never freed, because a
// reader on another thread may still be probing it.
//
// Everything that changes what the class search answers clears the cache:
// adding or replacing a method (which also covers subclassing), publishing
// or dropping the method table at registration, and changes to the class's
// sticky tables. A record copied from another class (aliases, copies)
// starts without one: a cache answers only for the record that made it.
#ifndef KIV_KERNEL_OBJECT_METHODCACHE_INTERNAL_H
#define KIV_KERNEL_OBJECT_METHODCACHE_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/class.h"
#include "kiv/symbol.h"

// A table: this header, then its slots in the same block, which is aligned
// to kMethodcacheAlign. The class's reserved word holds the table's address
// with log2 of its slot count in the low bits, so that a probe finds the
// slot from the word alone.
struct methodcache {
    const t_kivclass *owner;  // the record whose reserved word holds it
    uint32_t slotcount;
    uint32_t used;            // filled slots; kept at most half of them
    methodcache *retired_next = nullptr;  // the list of retired tables (never read by a search)
    // Facts about the class worked out from entries of this table
    // (methodcache_note); cleared with them, carried over when it grows.
    std::atomic<uint32_t> notes{0};

    std::atomic<t_messlist *> *slots() { return reinterpret_cast<std::atomic<t_messlist *> *>(this + 1); }
    const std::atomic<t_messlist *> *slots() const
    {
        return reinterpret_cast<const std::atomic<t_messlist *> *>(this + 1);
    }
};

constexpr t_ptr_int kMethodcacheAlign = 64;
constexpr t_ptr_int kMethodcacheBits = kMethodcacheAlign - 1;

// The slot a name starts probing at in a table of 2^bits slots.
inline uint32_t methodcache_start(const t_symbol *s, unsigned bits)
{
    auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> (64 - bits));
}

inline t_ptr_int methodcache_word(const t_kivclass *c)
{
    auto &word = const_cast<t_ptr_int &>(c->c_reserved);
    return std::atomic_ref<t_ptr_int>(word).load(std::memory_order_acquire);
}

inline methodcache *methodcache_table(t_ptr_int word)
{
    return reinterpret_cast<methodcache *>(word & ~kMethodcacheBits);
}

// A name's absent entry: its m_fun is this function, which is never called.
void *methodcache_absent_fn(void *x, ...);
inline bool methodcache_is_absent(const t_messlist *m) { return m->m_fun == &methodcache_absent_fn; }

// The cached entry of the class for the name, or null when the name is not
// cached (the caller then searches and offers the result). An entry for
// which methodcache_is_absent holds records that the class search found
// nothing. Any thread.
inline t_messlist *methodcache_find(const t_kivclass *c, const t_symbol *s)
{
    t_ptr_int word = methodcache_word(c);
    const methodcache *mc = methodcache_table(word);
    if (!mc || mc->owner != c)
        return nullptr;
    auto bits = static_cast<unsigned>(word & kMethodcacheBits);
    uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = methodcache_start(s, bits);; i = (i + 1) & mask) {
        t_messlist *m = mc->slots()[i].load(std::memory_order_acquire);
        if (!m || m->m_sym == s)
            return m;
    }
}

// What a note may record: facts about a class that follow from what its
// class search answers, worked out by their readers from cached entries
// and kept so that each later reader asks one word instead of the entries.
enum : uint32_t {
    // An attribute class that answers "getmethod" as the kernel's own
    // attribute classes do.
    METHODCACHE_NOTE_ATTR_GETMETHOD = 1u << 0,
    // An attribute class that answers "getflags" and "setflags" as the
    // kernel's own attribute classes do.
    METHODCACHE_NOTE_ATTR_FLAGS = 1u << 1,
    // A class whose search answers no "decorator".
    METHODCACHE_NOTE_NO_DECORATOR = 1u << 2,
};

// The class's notes (0 when it has no cache of its own). A note is cleared
// by everything that clears the class's entries. Any thread.
inline uint32_t methodcache_notes(const t_kivclass *c)
{
    t_ptr_int word = methodcache_word(c);
    const methodcache *mc = methodcache_table(word);
    return mc && mc->owner == c ? mc->notes.load(std::memory_order_acquire) : 0;
}

// The count of clears so far, read before a search whose result is then
// offered: a result found while the class changed is not kept.
uint64_t methodcache_generation();
// The same word, for callers that keep an entry of their own and test it
// on every use: never 0.
extern std::atomic<uint64_t> g_methodcache_generation;

// Offers the entry the class search found for the name, null for none
// (taken only when no clear happened since `generation` was read). Without
// memory nothing is cached. Any thread.
void methodcache_add(t_kivclass *c, t_symbol *s, t_messlist *m, uint64_t generation);

// Adds the notes to the class's cache, worked out from its entries after
// `generation` was read (methodcache_generation): kept only when no clear
// happened since, and only while the class has a cache of its own (the
// entries a note follows from live there). Any thread.
void methodcache_note(t_kivclass *c, uint32_t notes, uint64_t generation);

// Forgets every cached entry and note of the class. Call it when what the
// class search answers changes. Any thread.
void methodcache_clear(t_kivclass *c);

// Frees the class's cache (class_free) and clears the reserved word.
void methodcache_release(t_kivclass *c);

// Test-only: the number of entries cached for the class (0 without a cache).
long methodcache_test_count(const t_kivclass *c);

#endif
