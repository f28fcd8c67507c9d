// The lock order's table, the per-thread list of ranked locks held, and the
// slow paths of the checks (the fast ones are inline in the header).
#include "kernel/base/lockrank.h"

#include <cstdio>

#include "kernel/base/kiv_assert.h"

namespace {

struct RankInfo {
    const char *name;
    bool nests;  // instances may be nested (see the order in lockrank.h)
};

// Indexed by the rank's value, so the rows must stay in the order of the lockrank enum; a rank
// added there needs its row at the same place here.
constexpr RankInfo kRanks[LOCKRANK_COUNT] = {
    {"", false},
    {"the class build lock", false},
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

[[gnu::tls_model("initial-exec")]] constinit thread_local lockrank_list t_lockrank_held = {};
// Only the address is used: lockrank_self turns it into the thread's owner word.
[[gnu::tls_model("initial-exec")]] constinit thread_local char t_lockrank_self = 0;

void lockrank_check_against(const void *lock, lockrank rank)
{
    const lockrank_list &list = t_lockrank_held;
    for (int i = 0; i < list.count; i++) {
        // Skips just this entry; the other locks held are still compared.
        if (list.locks[i] == lock)
            continue;  // re-entered (shared or recursive)
        const lockrank held = list.ranks[i];
        // With the registry mutex (9) held, taking a dictionary mutex (4) fails because 9 > 4; a
        // second dictionary mutex under a first passes because that rank nests.
        if (held > rank || (held == rank && !kRanks[rank].nests))
            order_fail(rank, held);
    }
}

void lockrank_pop_search(const void *lock)
{
    lockrank_list &list = t_lockrank_held;
    for (int i = list.count - 1; i >= 0; i--) {
        if (list.locks[i] != lock)
            continue;
        // Closes the gap so the entries stay in order of taking, which lockrank_pop's test of the
        // last entry relies on: A, B, C without A becomes B, C.
        for (int j = i; j + 1 < list.count; j++) {
            list.locks[j] = list.locks[j + 1];
            list.ranks[j] = list.ranks[j + 1];
        }
        list.count--;
        return;
    }
    // Not recorded, so it is taken to be one counted while the array was full.
    if (list.overflow > 0)
        list.overflow--;
}

bool lockrank_holds(const void *lock)
{
    const lockrank_list &list = t_lockrank_held;
    for (int i = 0; i < list.count; i++)
        if (list.locks[i] == lock)
            return true;
    return false;
}

void lockrank_test_reset()
{
    // Entries at or past count are never read, so the arrays need no clearing.
    t_lockrank_held.count = 0;
    t_lockrank_held.overflow = 0;
}

#endif
