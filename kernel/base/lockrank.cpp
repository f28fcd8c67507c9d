// The lock order's table and the per-thread list of ranked locks held.
//
// The list is a small fixed array per thread: acquisitions and releases
// touch only it and never allocate or lock, so the checks cost a few loads
// and stores. Locks nest only a few deep; past the array's end locks are
// counted but not recorded, which only ever loses checks.
#include "kernel/base/lockrank.h"

#include <cstdio>

#include "kernel/base/kiv_assert.h"

namespace {

struct RankInfo {
    const char *name;
    bool nests;  // instances may be nested (see the order in lockrank.h)
};

constexpr RankInfo kRanks[LOCKRANK_COUNT] = {
    {"", false},
    {"a scheduler poll lock", false},
    {"the global-symbol region", false},
    {"a dictionary mutex", true},
    {"the dictionary conversion lock", false},
    {"the global path-cache lock", false},
    {"a path cache's tables lock", false},
    {"the path-cache classes lock", false},
    {"the registry mutex", false},
    {"the unique-name pool lock", false},
    {"the path table mutex", false},
    {"a clock-list mutex", false},
    {"the main-thread queue mutex", false},
    {"the redraw queue region", false},
};

#if KIV_CHECKS

constexpr int kMaxHeld = 24;

struct HeldLock {
    const void *lock;
    lockrank rank;
};

// Trivial, so the compiler needs no guard to make it on first use.
struct HeldList {
    HeldLock held[kMaxHeld];
    int count;
    int overflow;  // acquisitions past the array's end, not recorded
};

thread_local HeldList t_held;
// The thread's identity for the checks, asked on every lock taken and given:
// addressed directly in the static thread block (the library is loaded with
// the program), not through the loader's look-up.
[[gnu::tls_model("initial-exec")]] thread_local char t_self;

[[noreturn]] void order_fail(lockrank taking, lockrank holding)
{
    char text[256];
    std::snprintf(text, sizeof text, "lock order: %s taken while holding %s", lockrank_name(taking),
                  lockrank_name(holding));
    kiv_assert_detail::fail(text, __FILE__, __LINE__);
}

#endif

}  // namespace

const char *lockrank_name(lockrank rank)
{
    return rank < LOCKRANK_COUNT ? kRanks[rank].name : "";
}

#if KIV_CHECKS

uintptr_t lockrank_self() { return reinterpret_cast<uintptr_t>(&t_self); }

void lockrank_check(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    HeldList &list = t_held;
    for (int i = 0; i < list.count; i++) {
        const HeldLock &h = list.held[i];
        if (h.lock == lock)
            continue;  // re-entered (shared or recursive)
        if (h.rank > rank || (h.rank == rank && !kRanks[rank].nests))
            order_fail(rank, h.rank);
    }
}

void lockrank_push(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    HeldList &list = t_held;
    if (list.count == kMaxHeld) {
        list.overflow++;
        return;
    }
    list.held[list.count++] = HeldLock{lock, rank};
}

void lockrank_pop(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    HeldList &list = t_held;
    for (int i = list.count - 1; i >= 0; i--) {
        if (list.held[i].lock != lock)
            continue;
        for (int j = i; j + 1 < list.count; j++)
            list.held[j] = list.held[j + 1];
        list.count--;
        return;
    }
    if (list.overflow > 0)
        list.overflow--;
}

bool lockrank_holds(const void *lock)
{
    const HeldList &list = t_held;
    for (int i = 0; i < list.count; i++)
        if (list.held[i].lock == lock)
            return true;
    return false;
}

void lockrank_test_reset()
{
    t_held.count = 0;
    t_held.overflow = 0;
}

#endif
