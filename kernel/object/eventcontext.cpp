// Event contexts: a pool of records shared by all threads, claimed and
// released by compare-and-swap, and one stack of contexts per thread linked
// through the records' previous words.
#include "kernel/object/eventcontext_internal.h"

#include <atomic>
#include <cstdint>

#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr int kSpareRecords = 64;

// Records kept for when neither the pool nor the heap can give one: a
// spare stands for every failed begin nested directly inside it, so each
// end still closes its own context. A thread claims one (0 to 1, by
// compare-and-swap) at the first failed begin it does not nest in a spare
// of its own, and gives it back at its last end; meanwhile only that thread
// touches it, and `depth` counts those begins. They are shared rather than
// kept per thread: a host may load the library after others have taken
// nearly all of the threads' static block, so its thread-locals stay few.
struct SpareRecord {
    t_eventcontext record;
    long depth;
    std::atomic<int32_t> claimed;
};

struct EventContextState {
    // The pool: a record is free while its in-use word is 0. Claimed (0 to
    // 1) by compare-and-swap with a full barrier, by any thread; released
    // (1 to 0) by the thread that claimed it, with a releasing store, which
    // the next claimer's barrier pairs with. Every other field belongs to
    // the thread that claimed it.
    t_eventcontext pool[kEventContextPoolSize];
    SpareRecord spares[kSpareRecords];
    // The id of the last context begun; raised atomically by any thread.
    std::atomic<uint32_t> lastid{0};
};

EventContextState s_eventcontext;

// The calling thread's current context (null when none is open).
thread_local t_eventcontext *t_current = nullptr;


std::atomic_ref<int32_t> inuse_of(t_eventcontext &c) { return std::atomic_ref<int32_t>(c.inuse); }

bool in_pool(const t_eventcontext *c)
{
    auto addr = reinterpret_cast<uintptr_t>(c);
    auto first = reinterpret_cast<uintptr_t>(&s_eventcontext.pool[0]);
    auto end = reinterpret_cast<uintptr_t>(&s_eventcontext.pool[kEventContextPoolSize]);
    return addr >= first && addr < end;
}

// The spare whose record c is, or null. Every context end asks this, so it
// is an address range test rather than a walk of the spares; a record
// inside the array is always one of its records (the record starts each
// spare).
SpareRecord *spare_of(t_eventcontext *c)
{
    auto addr = reinterpret_cast<uintptr_t>(c);
    auto first = reinterpret_cast<uintptr_t>(&s_eventcontext.spares[0]);
    if (addr < first || addr >= first + sizeof s_eventcontext.spares)
        return nullptr;
    size_t index = (addr - first) / sizeof(SpareRecord);
    return &s_eventcontext.spares[index].record == c ? &s_eventcontext.spares[index] : nullptr;
}

t_eventcontext *pool_claim()
{
    for (t_eventcontext &c : s_eventcontext.pool) {
        // A record seen in use is passed by a plain read: contexts nest, so
        // the first records are mostly taken, and a failed compare-and-swap
        // on each would still take its cache line from the other threads.
        if (inuse_of(c).load(std::memory_order_relaxed) != 0)
            continue;
        int32_t expected = 0;
        if (inuse_of(c).compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
            return &c;
    }
    return nullptr;
}

// The thread's spare standing for this failed begin: the current one when
// it is a spare (one more begin nested in it), else a free spare.
SpareRecord *spare_claim()
{
    if (SpareRecord *top = spare_of(t_current)) {
        top->depth++;
        return top;
    }
    for (SpareRecord &s : s_eventcontext.spares) {
        if (s.claimed.load(std::memory_order_relaxed) != 0)
            continue;
        int32_t expected = 0;
        if (s.claimed.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            s.depth = 1;
            s.record = t_eventcontext{};
            return &s;
        }
    }
    return nullptr;
}

void fill(t_eventcontext *c, t_atom_long kind, t_atom_long variant, t_atom_long value, t_object *object)
{
    c->kind = kind;
    c->variant = variant;
    c->value = value;
    c->object = object;
    c->id = static_cast<t_atom_long>(s_eventcontext.lastid.fetch_add(1, std::memory_order_relaxed) + 1);
    c->previous = t_current;
    t_current = c;
}

void release(t_eventcontext *c)
{
    if (in_pool(c)) {
        // Only its claimer writes a claimed word: a plain store gives it
        // back, without the locked exchange a compare-and-swap costs every
        // context a value set opens.
        inuse_of(*c).store(0, std::memory_order_release);
        return;
    }
    // sysmem_freeptr refuses (and logs) anything that is not a block.
    sysmem_freeptr(c);
}

}  // namespace

extern "C" t_eventcontext *eventcontext_begin(t_atom_long kind, t_atom_long variant, t_atom_long value,
                                              t_object *object) noexcept
{
    t_eventcontext *c = pool_claim();
    if (!c)
        c = reinterpret_cast<t_eventcontext *>(sysmem_newptrclear(sizeof(t_eventcontext)));
    if (c) {
        fill(c, kind, variant, value, object);
        return c;
    }
    // Out of memory (the block allocation has logged it). A spare keeps the
    // stack paired with the producers' ends.
    SpareRecord *spare = spare_claim();
    if (!spare) {
        cpost("eventcontext_begin: no record for an event context of kind %lld\n", static_cast<long long>(kind));
        return nullptr;
    }
    if (spare->depth == 1)
        fill(&spare->record, kind, variant, value, object);
    return &spare->record;
}

extern "C" void eventcontext_end(void) noexcept
{
    t_eventcontext *c = t_current;
    if (!c)
        return;
    // A pooled record is never a spare: the common end needs no search of
    // the thread's spares.
    if (in_pool(c)) {
        t_current = c->previous;
        release(c);
        return;
    }
    if (SpareRecord *spare = spare_of(c)) {
        if (--spare->depth > 0)
            return;
        t_current = c->previous;
        spare->claimed.store(0, std::memory_order_release);
        return;
    }
    t_current = c->previous;
    release(c);
}

extern "C" t_eventcontext *eventcontext_get(void) noexcept { return t_current; }

extern "C" t_eventcontext *eventcontext_set(t_eventcontext *context) noexcept
{
    t_eventcontext *was = t_current;
    t_current = context;
    return was;
}

void eventcontext_startup()
{
    for (t_eventcontext &c : s_eventcontext.pool) {
        c = t_eventcontext{};
        inuse_of(c).store(0, std::memory_order_seq_cst);
    }
}

void eventcontext_startup_begin() { eventcontext_begin(EVENTCONTEXT_KIND_STARTUP, 0, 0, nullptr); }

void eventcontext_clearobject(t_object *x)
{
    if (!x)
        return;
    for (t_eventcontext *c = t_current; c; c = c->previous) {
        if (c->object == x)
            c->object = nullptr;
    }
}

void eventcontext_retarget(void *from, void *to)
{
    t_eventcontext *c = t_current;
    if (c && from && c->object == static_cast<t_object *>(from))
        c->object = static_cast<t_object *>(to);
}

long eventcontext_test_poolinuse()
{
    long n = 0;
    for (t_eventcontext &c : s_eventcontext.pool)
        n += inuse_of(c).load(std::memory_order_seq_cst) != 0;
    return n;
}
