// The checks that every CI build compiles in: the lock order on every
// acquisition, KIV_ASSERT_HELD through owner words, and the main-thread rule
// of exported functions. A broken rule ends the process with a message
// naming both locks or the function.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "tests/support/kernel_hooks.h"

#if KIV_CHECKS

namespace {

void on_other_thread(const std::function<void()> &fn)
{
    std::thread other(fn);
    other.join();
}

// ---- The lock order ---------------------------------------------------------------

struct Inversion {
    const char *name;
    std::function<void()> run;  // takes two locks in the wrong order
    const char *message;
};

TEST(LockRankDeathTest, AnInversionStopsNamingBothLocks)
{
    const std::vector<Inversion> cases = {
        {"dictionary inside the registry",
         [] {
             t_dictionary *d = dictionary_new();
             RegistryLock hold;
             dictionary_transaction_lock(d);
         },
         "lock order: a dictionary mutex taken while holding the registry mutex"},
        {"timer region inside the queue",
         [] {
             qelem_critical_enter();
             critical_enter(nullptr);
         },
         "lock order: a scheduler poll lock taken while holding the main-thread queue mutex"},
        {"two poll locks",
         [] {
             t_object *s = scheduler_new();
             critical_enter(nullptr);
             critical_enter(scheduler_polllock(scheduler_record_of(s)));
         },
         "lock order: a scheduler poll lock taken while holding a scheduler poll lock"},
        {"conversion lock's rank inside a clock list",
         [] {
             CheckedRecursiveMutex conversion(LOCKRANK_CONVERSION);
             scheduler_record *g = scheduler_record_of(scheduler_getglobal());
             systhread_mutex_lock(g->listmutex);
             conversion.lock();
         },
         "lock order: the dictionary conversion lock taken while holding a clock-list mutex"},
        {"clock set inside the queue",
         [] {
             t_clock *c = clock_new(nullptr, kivtest::as_method(+[](void *) {}));
             qelem_critical_enter();
             clock_fdelay(c, 10);
         },
         "lock order: a clock-list mutex taken while holding the main-thread queue mutex"},
        {"shared holders count too",
         [] {
             CheckedSharedMutex tables(LOCKRANK_PATHCACHE_TABLES);
             CheckedSharedMutex global(LOCKRANK_PATHCACHE_GLOBAL);
             std::shared_lock inner(tables);
             std::shared_lock outer(global);
         },
         "lock order: the global path-cache lock taken while holding a path cache's tables lock"},
    };
    for (const Inversion &c : cases)
        EXPECT_DEATH(c.run(), c.message) << c.name;
}

TEST(LockRank, TheOrderReentryAndTryLocksPass)
{
    // In order, across the C and C++ forms.
    {
        t_dictionary *d = dictionary_new();
        dictionary_transaction_lock(d);
        {
            RegistryLock hold;
            qelem_critical_enter();
            qelem_critical_exit();
        }
        dictionary_transaction_unlock(d);
        object_free(d);
    }
    // Re-entering a recursive region held already, lower ranks in between.
    critical_enter(nullptr);
    {
        RegistryLock hold;
        critical_enter(nullptr);
        critical_exit(nullptr);
    }
    critical_exit(nullptr);
    // A try-lock cannot wait: out of order it is allowed.
    qelem_critical_enter();
    ASSERT_EQ(critical_tryenter(nullptr), 0);
    critical_exit(nullptr);
    qelem_critical_exit();
    // A shared lock taken twice by one thread.
    CheckedSharedMutex shared(LOCKRANK_PATHCACHE_GLOBAL);
    {
        std::shared_lock a(shared);
        std::shared_lock b(shared);
        EXPECT_TRUE(shared.held());
    }
    EXPECT_FALSE(shared.held());
}

TEST(LockRank, DictionariesNestInsideOneAnother)
{
    t_dictionary *outer = dictionary_new();
    t_dictionary *inner = dictionary_new();
    dictionary_appenddictionary(outer, gensym("inner"), reinterpret_cast<t_object *>(inner));
    dictionary_transaction_lock(outer);
    dictionary_transaction_lock(inner);
    dictionary_transaction_unlock(inner);
    dictionary_transaction_unlock(outer);
    object_free(outer);  // frees the inner one holding the outer one's mutex
}

// Copies between two dictionaries, one thread each way round and the other
// cloning: each holds both dictionaries, in one order whatever the
// direction, so none waits for the other for ever.
TEST(LockRank, CopiesBothWaysBetweenTwoDictionariesNeverDeadlock)
{
    t_dictionary *a = dictionary_new();
    t_dictionary *b = dictionary_new();
    dictionary_appendlong(a, gensym("a"), 1);
    dictionary_appendlong(b, gensym("b"), 2);
    std::atomic<bool> go{false};
    auto copy = [&](t_dictionary *from, t_dictionary *to, bool clone) {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 2000; i++) {
            if (clone)
                dictionary_clone_to_existing(from, to);
            else
                dictionary_copy_to_existing(from, to);
        }
    };
    std::thread one(copy, a, b, false);
    std::thread two(copy, b, a, false);
    std::thread three(copy, a, b, true);
    go.store(true);
    one.join();
    two.join();
    three.join();
    EXPECT_EQ(dictionary_hasentry(b, gensym("a")), 1);
    object_free(a);
    object_free(b);
}

// ---- Held locks -----------------------------------------------------------------------

TEST(LockHeld, OwnerWordsFollowTheHolder)
{
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), 0);
    EXPECT_FALSE(systhread_lock_heldbyself(m));
    systhread_mutex_lock(m);
    EXPECT_TRUE(systhread_lock_heldbyself(m));
    KIV_ASSERT_HELD(m);
    bool other = true;
    on_other_thread([&] { other = systhread_lock_heldbyself(m); });
    EXPECT_FALSE(other);
    systhread_mutex_unlock(m);
    EXPECT_FALSE(systhread_lock_heldbyself(m));

    // A recursive region stays held until its last exit; null is the
    // global region.
    critical_enter(nullptr);
    critical_enter(nullptr);
    critical_exit(nullptr);
    EXPECT_TRUE(systhread_lock_heldbyself(nullptr));
    critical_exit(nullptr);
    EXPECT_FALSE(systhread_lock_heldbyself(nullptr));

    // A condition wait gives the mutex up and takes it back.
    t_systhread_cond cond = nullptr;
    ASSERT_EQ(systhread_cond_new(&cond, 0), 0);
    systhread_mutex_lock(m);
    systhread_cond_timedwait(cond, m, 0.001);
    EXPECT_TRUE(systhread_lock_heldbyself(m));
    systhread_mutex_unlock(m);
    systhread_cond_free(cond);
    systhread_mutex_free(m);

    CheckedMutex plain(LOCKRANK_UNIQUENAMES);
    CheckedRecursiveMutex recursive(LOCKRANK_CONVERSION);
    {
        std::lock_guard a(recursive);
        std::lock_guard b(recursive);
        std::lock_guard c(plain);
        KIV_ASSERT_HELD(plain);
        KIV_ASSERT_HELD(recursive);
    }
    EXPECT_FALSE(plain.held());
    EXPECT_FALSE(recursive.held());
}

TEST(LockHeldDeathTest, ALockNotHeldStopsNamingIt)
{
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), 0);
    EXPECT_DEATH(KIV_ASSERT_HELD(m), "assertion failed: held: m");
    CheckedMutex lock(LOCKRANK_UNIQUENAMES);
    EXPECT_DEATH(
        {
            std::lock_guard hold(lock);
            on_other_thread([&] { KIV_ASSERT_HELD(lock); });
        },
        "assertion failed: held: lock");
    systhread_mutex_free(m);
}

// ---- The main thread ------------------------------------------------------------------

TEST(MainThreadDeathTest, AMainThreadFunctionOnAnotherThreadStopsNamingIt)
{
    struct Case {
        std::function<void()> call;
        const char *function;
    };
    const Case cases[] = {
        {[] { quotestring("x"); }, "quotestring"},
        {[] { sched_idledequeue(); }, "sched_idledequeue"},
        {[] { msg_debug_step(); }, "msg_debug_step"},
        {[] { fileformat_printlist(); }, "fileformat_printlist"},
        {[] { dictionary_initclass(); }, "dictionary_initclass"},
    };
    for (const Case &c : cases) {
        std::string message = std::string("assertion failed: on the main thread \\(") + c.function + "\\)";
        EXPECT_DEATH(on_other_thread(c.call), message);
    }
    // On the main thread they run.
    EXPECT_STREQ(quotestring("x"), "x");
}

// Objects of classes set up at start-up may still be made on any thread:
// the class set-up is not run again there.
TEST(MainThread, MakingDictionariesOffTheMainThreadNeedsNoSetUp)
{
    t_dictionary *made = nullptr;
    on_other_thread([&] { made = dictionary_new(); });
    ASSERT_NE(made, nullptr);
    object_free(made);
}

}  // namespace

#endif
