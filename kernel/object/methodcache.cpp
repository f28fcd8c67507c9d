// The per-class method cache (see methodcache_internal.h for its rules).
//
// The tables are plain heap blocks, not kernel memory blocks: a cache is
// invisible to its users, and its filling must not move the count of
// allocations that the memory layer's failure hook counts.
#include "kernel/object/methodcache_internal.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

#include "kiv/atom.h"

namespace {

constexpr unsigned kFirstBits = 3;  // 8 slots

// Plain heap blocks for the standard containers here too, for the reason
// above: operator new is what the failure hook counts.
template <typename T>
struct PlainAllocator {
    using value_type = T;
    PlainAllocator() = default;
    template <typename U>
    PlainAllocator(const PlainAllocator<U> &) noexcept
    {
    }
    T *allocate(size_t n)
    {
        if (void *p = std::malloc(n * sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, size_t) noexcept { std::free(p); }
    template <typename U>
    bool operator==(const PlainAllocator<U> &) const noexcept
    {
        return true;
    }
};

struct MethodcacheState {
    // Taken to fill, grow and clear any cache; readers never take it.
    std::mutex lock;
    // Tables replaced by larger ones, kept because a reader may still be
    // probing them: linked through their own retired_next, so retiring one
    // allocates nothing. Under lock; never destroyed, as classes are not.
    methodcache *retired = nullptr;
    // Each name's absent entry, made the first time some class lacks the
    // name and kept, like the name's symbol, for the life of the process.
    // The map itself is never destroyed either: the class tables point at
    // its entries past the static destructors, and a leak checker must find
    // them still held at exit. Under lock.
    using AbsentMap = std::unordered_map<const t_symbol *, t_messlist *, std::hash<const t_symbol *>,
                                         std::equal_to<const t_symbol *>,
                                         PlainAllocator<std::pair<const t_symbol *const, t_messlist *>>>;
    AbsentMap &absent = *new AbsentMap();
};

MethodcacheState s_cache;

}  // namespace

// Clears so far (from 1: 0 is never a generation); read without the lock
// before a search.
std::atomic<uint64_t> g_methodcache_generation{1};

namespace {

unsigned bits_of(t_ptr_int word) { return static_cast<unsigned>(word & kMethodcacheBits); }

// The class's own table (null when it has none, or when its word came with
// a copy of another class's record).
methodcache *own_table(const t_kivclass *c, unsigned *bits)
{
    t_ptr_int word = methodcache_word(c);
    methodcache *mc = methodcache_table(word);
    if (!mc || mc->owner != c)
        return nullptr;
    *bits = bits_of(word);
    return mc;
}

methodcache *table_new(const t_kivclass *owner, unsigned bits)
{
    uint32_t slots = 1u << bits;
    size_t bytes = sizeof(methodcache) + sizeof(std::atomic<t_messlist *>) * slots;
    bytes = (bytes + kMethodcacheBits) & ~static_cast<size_t>(kMethodcacheBits);
    void *block = std::aligned_alloc(kMethodcacheAlign, bytes);
    if (!block)
        return nullptr;
    auto *mc = new (block) methodcache{owner, slots, 0};
    for (uint32_t i = 0; i < slots; i++)
        new (&mc->slots()[i]) std::atomic<t_messlist *>(nullptr);
    return mc;
}

// Puts the entry in its probe sequence unless it is there already. Lock
// held; the table has a free slot.
void table_put(methodcache *mc, unsigned bits, t_symbol *s, t_messlist *m)
{
    uint32_t mask = mc->slotcount - 1;
    for (uint32_t i = methodcache_start(s, bits);; i = (i + 1) & mask) {
        t_messlist *at = mc->slots()[i].load(std::memory_order_relaxed);
        if (at == m)
            return;
        if (!at) {
            mc->slots()[i].store(m, std::memory_order_release);
            mc->used++;
            return;
        }
    }
}

void publish(t_kivclass *c, methodcache *mc, unsigned bits)
{
    t_ptr_int word = mc ? reinterpret_cast<t_ptr_int>(mc) | static_cast<t_ptr_int>(bits) : 0;
    std::atomic_ref<t_ptr_int>(c->c_reserved).store(word, std::memory_order_release);
}

// The class's own table with room for one more entry, grown (the old one
// retired) or made as needed; null without memory. Lock held.
methodcache *table_with_room(t_kivclass *c, unsigned *bits)
{
    methodcache *mc = own_table(c, bits);
    if (mc && (mc->used + 1) * 2 <= mc->slotcount)
        return mc;
    unsigned grownbits = mc ? *bits + 1 : kFirstBits;
    methodcache *grown = table_new(c, grownbits);
    if (!grown)
        return nullptr;
    if (mc) {
        for (uint32_t i = 0; i < mc->slotcount; i++) {
            if (t_messlist *m = mc->slots()[i].load(std::memory_order_relaxed))
                table_put(grown, grownbits, m->m_sym, m);
        }
        grown->notes.store(mc->notes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        mc->retired_next = s_cache.retired;
        s_cache.retired = mc;
    }
    publish(c, grown, grownbits);
    *bits = grownbits;
    return grown;
}

}  // namespace

void *methodcache_absent_fn(void *, ...) { return nullptr; }

namespace {

// The name's absent entry, made on first need; null without memory. Lock
// held.
t_messlist *absent_of(t_symbol *s)
{
    try {
        t_messlist *&m = s_cache.absent[s];
        if (!m) {
            m = static_cast<t_messlist *>(std::calloc(1, sizeof(t_messlist)));
            if (!m) {
                s_cache.absent.erase(s);
                return nullptr;
            }
            m->m_sym = s;
            m->m_fun = &methodcache_absent_fn;
            m->m_type[0] = A_CANT;
        }
        return m;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

uint64_t methodcache_generation() { return g_methodcache_generation.load(std::memory_order_acquire); }

void methodcache_add(t_kivclass *c, t_symbol *s, t_messlist *m, uint64_t generation)
{
    if (!c || !s)
        return;
    std::lock_guard<std::mutex> hold(s_cache.lock);
    if (g_methodcache_generation.load(std::memory_order_relaxed) != generation)
        return;
    if (!m && !(m = absent_of(s)))
        return;
    unsigned bits = 0;
    if (methodcache *mc = table_with_room(c, &bits))
        table_put(mc, bits, s, m);
}

void methodcache_note(t_kivclass *c, uint32_t notes, uint64_t generation)
{
    if (!c || !notes)
        return;
    std::lock_guard<std::mutex> hold(s_cache.lock);
    if (g_methodcache_generation.load(std::memory_order_relaxed) != generation)
        return;
    unsigned bits = 0;
    if (methodcache *mc = own_table(c, &bits))
        mc->notes.fetch_or(notes, std::memory_order_release);
}

namespace {

// A change of the class: counted (so a search that began before it is not
// kept), then `change` gets the class's own table (null for none). Takes
// the lock.
template <typename Change>
void class_changed(t_kivclass *c, Change change)
{
    if (!c)
        return;
    std::lock_guard<std::mutex> hold(s_cache.lock);
    g_methodcache_generation.fetch_add(1, std::memory_order_acq_rel);
    unsigned bits = 0;
    change(own_table(c, &bits));
}

}  // namespace

void methodcache_clear(t_kivclass *c)
{
    class_changed(c, [](methodcache *mc) {
        if (!mc)
            return;
        mc->notes.store(0, std::memory_order_relaxed);
        for (uint32_t i = 0; i < mc->slotcount; i++)
            mc->slots()[i].store(nullptr, std::memory_order_relaxed);
        mc->used = 0;
    });
}

void methodcache_release(t_kivclass *c)
{
    class_changed(c, [c](methodcache *mc) {
        publish(c, nullptr, 0);
        std::free(mc);
    });
}

long methodcache_test_count(const t_kivclass *c)
{
    std::lock_guard<std::mutex> hold(s_cache.lock);
    unsigned bits = 0;
    const methodcache *mc = c ? own_table(c, &bits) : nullptr;
    return mc ? static_cast<long>(mc->used) : 0;
}
