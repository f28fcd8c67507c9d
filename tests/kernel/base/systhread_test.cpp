// Threads, keys, thread roles, mutexes, critical regions, conditions and the
// two reader-writer lock kinds. The process's main thread ran systhread_init
// (tests/support/kernel_start.cpp) and runs every test body.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/base/systhread_internal.h"
#include "kiv/post.h"
#include "kiv/systhread.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Runs fn on a thread started by systhread_create and waits for it.
template <typename Fn>
void run_on_systhread(Fn fn, long priority = 0)
{
    t_systhread thread = nullptr;
    // A lambda without captures converts to the plain function pointer that systhread_create
    // takes, so fn itself travels as the void pointer argument. Only its address is passed: fn
    // lives in this call's frame, and the join below is what keeps that frame alive until the
    // thread has finished with it.
    auto trampoline = [](void *arg) -> void * {
        (*static_cast<Fn *>(arg))();
        return nullptr;
    };
    // ASSERT_EQ returns from this helper alone, not from the test that called it. Callers
    // therefore start their result variables at values the thread would not produce, so that a
    // thread that never ran shows up in their own checks.
    ASSERT_EQ(systhread_create(trampoline, &fn, 0, priority, 0, &thread), 0);
    ASSERT_EQ(systhread_join(thread, nullptr), 0);
}

// ---- Threads ---------------------------------------------------------------

TEST(Systhread, CreateJoinPassesArgumentAndLow32BitsOfStatus)
{
    auto entry = [](void *arg) -> void * {
        // Sets a bit just above the low 32, so the entry returns 0x100000029 for the argument 41.
        // The join stores an unsigned int, which must keep 0x29, that is 41, and drop the rest.
        return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(arg) + 0x100000000ULL);
    };
    t_systhread thread = nullptr;
    ASSERT_EQ(systhread_create(entry, reinterpret_cast<void *>(41), 123456, 0, 7, &thread), 0);
    ASSERT_NE(thread, nullptr);
    unsigned int status = 0;
    EXPECT_EQ(systhread_join(thread, &status), 0);
    EXPECT_EQ(status, 41u);

    auto exits = [](void *) -> void * {
        // Ends the thread here, so the return below only satisfies the signature. The status -2
        // comes back through the unsigned place as 0xfffffffe.
        systhread_exit(-2);
        return nullptr;
    };
    ASSERT_EQ(systhread_create(exits, nullptr, 0, 0, 0, &thread), 0);
    EXPECT_EQ(systhread_join(thread, &status), 0);
    EXPECT_EQ(status, 0xfffffffeu);

    EXPECT_EQ(systhread_join(nullptr, &status), -1);
    EXPECT_EQ(systhread_detach(nullptr), -1);
}

TEST(Systhread, SelfAndEqual)
{
    t_systhread self = systhread_self();
    EXPECT_TRUE(systhread_equal(self, systhread_self()));
    t_systhread other = nullptr;
    run_on_systhread([&] { other = systhread_self(); });
    EXPECT_FALSE(systhread_equal(self, other));
}

// The failure is armed only after the log capture exists and is disarmed straight after the one
// call under test, so later tests allocate normally. The create call must report -1 and leave
// exactly one line in the log.
TEST(Systhread, StartRecordAllocationFailureIsLogged)
{
    kivtest::SyslogCapture log;
    t_systhread thread = reinterpret_cast<t_systhread>(1);
    sysmem_test_failnth(1);
    auto entry = [](void *) -> void * { return nullptr; };
    EXPECT_EQ(systhread_create(entry, nullptr, 0, 0, 0, &thread), -1);
    sysmem_test_failnth(0);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The block size that follows the prefix is left open, so the start record may change size
    // without breaking the test.
    EXPECT_EQ(log.lines()[0].rfind("sysmem_newptr: unable to allocate block of size ", 0), 0u);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Systhread, StartedThreadsFlushDenormalsBeforeTheirEntryRuns)
{
    unsigned int csr = 0;
    // The smallest normal float is about 1.2e-38, so both 1e-40 and three times it are denormal.
    // Volatile makes the multiplication happen at run time on the new thread; a product folded by
    // the compiler would not show that thread's floating-point mode.
    volatile float tiny = 1e-40f;  // a denormal
    float product = 1.0f;
    run_on_systhread([&] {
        csr = _mm_getcsr();
        product = tiny * 3.0f;  // read as zero, or flushed
    });
    EXPECT_EQ(csr & 0x8040u, 0x8040u);
    EXPECT_EQ(product, 0.0f);

    // The control register belongs to each thread, so the call is tried on a thread of its own and
    // the main thread's mode stays as it was. The low half of csr keeps the two bits from before
    // the call, the high half those from after it. The expected 0x8040 << 16 means both were clear
    // and both became set.
    std::thread plain([&] {
        csr = _mm_getcsr() & 0x8040u;
        systhread_eliminatedenormals();
        csr |= (_mm_getcsr() & 0x8040u) << 16;
    });
    plain.join();
    EXPECT_EQ(csr, 0x8040u << 16) << "a plain thread starts without the flush";
}
#endif

TEST(Systhread, SleepCountsAreMillisecondsWhenPositiveElseMicroseconds)
{
    struct Case {
        long count;
        long long nanoseconds;
    };
    // A positive count is multiplied by 1000000 and the size of a negative one by 1000: 5 gives
    // 5000000 and -250 gives 250000. Both extremes must stop at LLONG_MAX instead of overflowing,
    // and LONG_MIN has no positive counterpart in a long, so it cannot simply be negated.
    const Case cases[] = {
        {5, 5000000LL},      {1, 1000000LL},   {0, 0},
        {-250, 250000LL},    {-1, 1000LL},     {LONG_MIN, LLONG_MAX},
        {LONG_MAX, LLONG_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(systhread_sleep_nanoseconds(c.count), c.nanoseconds) << c.count;
    // These calls only show that zero, millisecond and microsecond counts return. The elapsed time
    // is not checked, since a loaded machine may stretch it.
    systhread_sleep(0);
    systhread_sleep(1);
    systhread_sleep(-250);
}

TEST(Systhread, NamesAreCutTo15BytesOnACharacterBoundary)
{
    struct Case {
        const char *name;
        const char *expected;
    };
    // Linux keeps 16 bytes for a thread name, the closing zero included, which leaves 15. After 14
    // letters a two-byte character would fill bytes 15 and 16, so it goes entirely; after 12
    // letters a three-byte one ends exactly at 15 and stays.
    const Case cases[] = {
        {"kiv timer", "kiv timer"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"abcdefghijklmnopqrstu", "abcdefghijklmno"},
        {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},        // é would straddle byte 15
        {"abcdefghijkl\xe2\x82\xac\xe2\x82\xac", "abcdefghijkl\xe2\x82\xac"},  // € ends at 15
        {"abcdefghijklm\xe2\x82\xac", "abcdefghijklm"},          // € would straddle byte 15
    };
    for (const Case &c : cases) {
        char got[32] = {};
        // The name is set on the calling thread and read back there, so each case gets a fresh
        // thread and the test process's main thread keeps its own name.
        run_on_systhread([&] {
            systhread_set_name(c.name);
            pthread_getname_np(pthread_self(), got, sizeof got);
        });
        EXPECT_STREQ(got, c.expected) << c.name;
    }
    run_on_systhread([] { systhread_set_name(nullptr); });
}

// ---- Priorities -------------------------------------------------------------

TEST(SysthreadPriority, ScaleMapsOntoThePolicyRangeAndBack)
{
    struct Case {
        int lo, hi;
        long priority;
        int system;
        long back;
    };
    // The scale -30..30 is spread evenly over lo..hi and fractions are dropped. Priority 15 in
    // 1..99 gives 1 + 45 * 98 / 60 = 74.5, so 74, and back 73 * 60 / 98 - 30 = 14.7, so 14: a
    // round trip may lose one step. Values outside the scale are clamped, as -31 and 99 show. In
    // -20..19, priority 0 lands on -0.5 and must become 0, where rounding down would give -1. An
    // empty range reads back as 0.
    const Case cases[] = {
        {1, 99, -30, 1, -30},   {1, 99, 30, 99, 30},  {1, 99, 0, 50, 0},
        {1, 99, 15, 74, 14},    {1, 99, -31, 1, -30}, {1, 99, 99, 99, 30},
        {0, 0, -30, 0, 0},      {0, 0, 0, 0, 0},      {0, 0, 30, 0, 0},
        {-20, 19, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " p=" << c.priority);
        int system = systhread_priority_tosystem(c.priority, c.lo, c.hi);
        EXPECT_EQ(system, c.system);
        EXPECT_EQ(systhread_priority_fromsystem(system, c.lo, c.hi), c.back);
    }
}

TEST(SysthreadPriority, CreatedThreadsGetTheirPolicysPriority)
{
    int policy = 0;
    struct sched_param param;
    // Priority 30: the top of the policy's range (under SCHED_OTHER the only
    // priority there is).
    int got = -1, top = -2;
    long scaled = -99;
    run_on_systhread(
        [&] {
            pthread_getschedparam(pthread_self(), &policy, &param);
            got = param.sched_priority;
            top = sched_get_priority_max(policy);
            scaled = systhread_getpriority(systhread_self());
        },
        30);
    EXPECT_EQ(got, top);
    // Only a policy with a real range can carry 30 there and back. With a single priority the
    // scale collapses and reads back as 0.
    if (sched_get_priority_max(policy) > sched_get_priority_min(policy)) {
        EXPECT_EQ(scaled, 30);
    }

    // Priority 0 keeps the creator's.
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    // The main thread creates the next thread, and the helper passes priority 0 by default, so
    // this is the value that thread has to show.
    int creator = param.sched_priority;
    int inherited = -1;
    run_on_systhread([&] {
        int p = 0;
        struct sched_param q;
        pthread_getschedparam(pthread_self(), &p, &q);
        inherited = q.sched_priority;
    });
    EXPECT_EQ(inherited, creator);

    EXPECT_EQ(systhread_setpriority(nullptr, 0), -1);
    // Zero is also an ordinary priority, so unlike the setter's -1 this result does not tell a
    // caller that the thread was null.
    EXPECT_EQ(systhread_getpriority(nullptr), 0);
}

TEST(SysthreadPriority, SetPriorityWithinTheCurrentPolicy)
{
    int policy = 0;
    struct sched_param param;
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    // Equal limits mean the policy has one priority, and setting it changes nothing. The skip
    // leaves the test before any priority is touched.
    if (sched_get_priority_max(policy) != sched_get_priority_min(policy))
        GTEST_SKIP() << "changing a real-time priority may need privileges";
    // A single-priority policy: every scale value is that priority and reads
    // back as 0, never a division by zero.
    for (long p : {-30L, 0L, 30L}) {
        EXPECT_EQ(systhread_setpriority(systhread_self(), p), 0) << p;
        EXPECT_EQ(systhread_getpriority(systhread_self()), 0) << p;
    }
}

// ---- Keys --------------------------------------------------------------------

TEST(SysthreadKey, DestructorsAndNullPlacesAreRefused)
{
    kivtest::ConsoleSink console;
    // An arbitrary starting value, so the check after the refused call can show that the key place
    // was not written.
    t_systhread_key key = 12345;
    EXPECT_EQ(systhread_key_create(&key, [](void *) {}), -1);
    EXPECT_EQ(key, 12345u);
    ASSERT_EQ(console.texts(KIV_POST_ERROR),
              std::vector<std::string>{"systhread_key_create: destructor must be NULL!"});
    EXPECT_EQ(systhread_key_create(nullptr, nullptr), -1);
}

TEST(SysthreadKey, ValuesArePerThread)
{
    t_systhread_key key;
    ASSERT_EQ(systhread_key_create(&key, nullptr), 0);
    int mine = 0;
    EXPECT_EQ(systhread_setspecific(key, &mine), 0);
    // Starts at a non-null address, so the null expected below must have been read by the other
    // thread and cannot be a leftover.
    void *seen = &mine;
    run_on_systhread([&] { seen = systhread_getspecific(key); });
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(systhread_getspecific(key), &mine);
    EXPECT_EQ(systhread_key_delete(key), 0);
}

// ---- Thread roles --------------------------------------------------------------

TEST(SysthreadRole, MainThreadIsTheOneThatRanInit)
{
    EXPECT_EQ(systhread_ismainthread(), 1);
    long other = -1;
    run_on_systhread([&] { other = systhread_ismainthread(); });
    EXPECT_EQ(other, 0);
    EXPECT_GT(systhread_mainstacksize(), 0u);
}

TEST(SysthreadRole, MainStackSizeFollowsTheResourceLimit)
{
    // Eight mebibytes, the fallback for a limit that is zero, unlimited or could not be read. The
    // last case pairs a usable limit with readable set to false, to show that the number is then
    // ignored.
    const unsigned long long eight = 0x800000;
    struct Case {
        unsigned long long limit;
        bool readable;
        size_t expected;
    };
    const Case cases[] = {
        {0x100000, true, 0x100000},
        {0, true, eight},
        {static_cast<unsigned long long>(RLIM_INFINITY), true, eight},
        {0x100000, false, eight},
    };
    for (const Case &c : cases)
        EXPECT_EQ(systhread_stacksize_fromlimit(c.limit, c.readable), c.expected) << c.limit;

    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    // The expected size is worked out from the soft limit in force, not from a fixed number, so
    // the test holds under whatever stack limit the process was started with.
    EXPECT_EQ(systhread_mainstacksize(), systhread_stacksize_fromlimit(limit.rlim_cur, true));
}

TEST(SysthreadRole, SchedulerMarkOnlyOffTheMainThread)
{
    systhread_timerstacksetup();  // the main thread is never a scheduler thread
    EXPECT_EQ(isr(), 0);
    EXPECT_EQ(systhread_istimerthread(), 0);

    // The mark is read before and after the setup call on the same thread, through both query
    // functions, which must agree. The last check, back on the main thread, shows that the mark
    // belongs to the thread that set it.
    long before = -1, after = -1, same = -1;
    run_on_systhread([&] {
        before = isr();
        systhread_timerstacksetup();
        after = isr();
        same = systhread_istimerthread();
    });
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(isr(), 0);
}

TEST(SysthreadRole, AudioMarksNest)
{
    // The vector needs no lock: only the started thread appends to it, and the main thread reads
    // it after the helper has joined that thread.
    std::vector<long> seen;
    run_on_systhread([&] {
        seen.push_back(systhread_isaudiothread());
        EXPECT_EQ(systhread_markasaudiothread_begin(), 0);
        seen.push_back(systhread_isaudiothread());
        systhread_markasaudiothread_begin();
        systhread_markasaudiothread_end();
        seen.push_back(systhread_isaudiothread());
        EXPECT_EQ(systhread_markasaudiothread_end(), 0);
        seen.push_back(systhread_isaudiothread());
        systhread_markasaudiothread_end();  // unbalanced: stays unmarked
        seen.push_back(systhread_isaudiothread());
        // One begin must be enough after the surplus end. Had that end taken the nesting count to
        // -1, this begin would only bring it back to 0 and the final entry would not be 1.
        systhread_markasaudiothread_begin();
        seen.push_back(systhread_isaudiothread());
    });
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(systhread_isaudiothread(), 0);
}

// The hook is a plain function pointer and cannot capture a local, so its counter has to live at
// namespace scope. Each use resets it first.
std::atomic<int> s_endhook_calls{0};

TEST(SysthreadRole, EndHookRunsOnlyWhenASchedulerThreadEnds)
{
    s_endhook_calls.store(0);
    // The hook counts a call only while isr() still holds, so it must run on the ending thread
    // before that thread loses its scheduler mark. Each count can be read right after the helper
    // returns, because the join has waited for the thread to end.
    systhread_set_schedulerthreadendhook([] {
        if (isr())  // runs on the ending thread itself
            s_endhook_calls.fetch_add(1);
    });
    run_on_systhread([] {});
    EXPECT_EQ(s_endhook_calls.load(), 0);
    run_on_systhread([] { systhread_timerstacksetup(); });
    EXPECT_EQ(s_endhook_calls.load(), 1);
    // The hook is shared by the whole process. Clearing it keeps later tests that end scheduler
    // threads from calling it, and the next run shows that a null hook is simply passed over.
    systhread_set_schedulerthreadendhook(nullptr);
    run_on_systhread([] { systhread_timerstacksetup(); });
    EXPECT_EQ(s_endhook_calls.load(), 1);
}

#if KIV_CHECKS
// Googletest runs suites whose names end in DeathTest before the others. The two assertions that
// hold must let the test go on; the failing ones run in a child process, whose error output is
// matched against the pattern. The pattern is a regular expression, hence the escaped plus signs.
TEST(SysthreadRoleDeathTest, AssertsStopOffTheMainThreadAndOnFalse)
{
    KIV_ASSERT(1 + 1 == 2);
    KIV_ASSERT_MAIN_THREAD();
    EXPECT_DEATH(KIV_ASSERT(1 + 1 == 3), "assertion failed: 1 \\+ 1 == 3");
    EXPECT_DEATH(
        {
            std::thread other([] { KIV_ASSERT_MAIN_THREAD(); });
            other.join();
        },
        "assertion failed: on the main thread");
}
#endif

// ---- Mutexes -----------------------------------------------------------------

// Unlocks a mutex nobody holds, which an error-checking mutex refuses. Its
// own function, so that the ThreadSanitizer run's suppression of the report
// this misuse makes names it alone (tests/support/tsan.supp).
[[gnu::noinline]] long unlock_unheld_on_purpose(t_systhread_mutex mutex)
{
    return systhread_mutex_unlock(mutex);
}

TEST(SysthreadMutex, KindsFollowTheFlags)
{
    struct Case {
        long flags;
        long relock;  // a second try-lock by the holder
    };
    // Relock is what the holder gets from a second try-lock: EBUSY for the kinds that do not nest,
    // 0 for the recursive one. The last row shows that recursion wins when both flags are given.
    const Case cases[] = {
        {SYSTHREAD_MUTEX_NORMAL, EBUSY},
        {SYSTHREAD_MUTEX_ERRORCHECK, EBUSY},
        {SYSTHREAD_MUTEX_RECURSIVE, 0},
        {SYSTHREAD_MUTEX_RECURSIVE | SYSTHREAD_MUTEX_ERRORCHECK, 0},
    };
    for (const Case &c : cases) {
        t_systhread_mutex mutex = nullptr;
        ASSERT_EQ(systhread_mutex_new(&mutex, c.flags), 0);
        ASSERT_EQ(systhread_mutex_lock(mutex), 0);
        EXPECT_EQ(systhread_mutex_trylock(mutex), c.relock) << c.flags;
        // Gives back the second hold of a recursive mutex, so every kind is held exactly once from
        // here on. Without it the single unlock below would leave the mutex locked when it is
        // freed.
        if (c.relock == 0)
            systhread_mutex_unlock(mutex);
        long busy = -1;
        std::thread other([&] { busy = systhread_mutex_trylock(mutex); });
        other.join();
        EXPECT_EQ(busy, EBUSY) << c.flags;
        EXPECT_EQ(systhread_mutex_unlock(mutex), 0);
        EXPECT_EQ(systhread_mutex_free(mutex), 0);
    }
    t_systhread_mutex checking = nullptr;
    ASSERT_EQ(systhread_mutex_new(&checking, SYSTHREAD_MUTEX_ERRORCHECK), 0);
    systhread_mutex_lock(checking);
    // Only the error-checking kind may be locked twice here: it answers EDEADLK, while a normal
    // mutex would leave the test waiting for itself.
    EXPECT_EQ(systhread_mutex_lock(checking), EDEADLK);
    systhread_mutex_unlock(checking);
    EXPECT_EQ(unlock_unheld_on_purpose(checking), EPERM);
    systhread_mutex_free(checking);

    EXPECT_EQ(systhread_mutex_new(nullptr, 0), -1);
    EXPECT_EQ(systhread_mutex_lock(nullptr), -1);
    EXPECT_EQ(systhread_mutex_free(nullptr), -1);
}

TEST(SysthreadMutex, AllocationFailureStoresNothing)
{
    kivtest::SyslogCapture log;
    // A non-null start shows that the failed call itself stores null over the caller's place, so a
    // stale handle is not mistaken for a mutex.
    t_systhread_mutex mutex = reinterpret_cast<t_systhread_mutex>(1);
    sysmem_test_failnth(1);
    EXPECT_EQ(systhread_mutex_new(&mutex, 0), ENOMEM);
    EXPECT_EQ(mutex, nullptr);
    // Null is the state in which newlock has to create the mutex. After the failure it must still
    // be null, so that a later call can try again.
    t_systhread_mutex lazy = nullptr;
    sysmem_test_failnth(1);
    EXPECT_EQ(systhread_mutex_newlock(&lazy, 0), ENOMEM);
    EXPECT_EQ(lazy, nullptr);
    sysmem_test_failnth(0);
    EXPECT_EQ(log.lines().size(), 2u);
}

// Two threads find the same empty place at the same moment, and both must end up using one mutex.
// A single round may miss the overlap, so a fresh place is raced 200 times, with a latch releasing
// both threads together.
TEST(SysthreadMutex, NewlockRaceMakesOneMutexHeldByOneThreadAtATime)
{
    constexpr int kRounds = 200;
    constexpr int kThreads = 2;
    for (int round = 0; round < kRounds; ++round) {
        t_systhread_mutex place = nullptr;
        std::latch start(kThreads);
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        t_systhread_mutex seen[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                ASSERT_EQ(systhread_mutex_newlock(&place, 0), 0);
                // Newlock returns with the mutex held, so a thread must find the count at 0. Any
                // other value means two threads hold it at once, perhaps through two different
                // mutexes. The yield below widens the window in which that would show.
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                seen[t] = place;
                std::this_thread::yield();
                // Must come before the unlock. Otherwise the next holder could still see this
                // thread counted and report an overlap that did not happen.
                inside.fetch_sub(1);
                systhread_mutex_unlock(place);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(seen[0], place);
        EXPECT_EQ(seen[1], place);
        EXPECT_EQ(overlaps.load(), 0);
        systhread_mutex_free(place);  // the only one: the leak checker sees any other
    }
    EXPECT_EQ(systhread_mutex_newlock(nullptr, 0), -1);
}

// ---- Critical regions ----------------------------------------------------------

long tryenter_elsewhere(t_critical region)
{
    long result = -1;
    // The attempt needs another thread because regions nest: the holder's own try would succeed
    // and prove nothing. A successful entry is undone on the same thread, since only the thread
    // that entered may leave, and the region is then as it was before the call.
    std::thread other([&] {
        result = critical_tryenter(region);
        if (result == 0)
            critical_exit(region);
    });
    other.join();
    return result;
}

TEST(SysthreadCritical, NullAndMinusOneAreTheOneGlobalRegion)
{
    const t_critical minus_one = reinterpret_cast<t_critical>(-1);
    critical_enter(nullptr);
    ASSERT_NE(g_timer_critical, nullptr);
    EXPECT_NE(tryenter_elsewhere(minus_one), 0);
    EXPECT_NE(tryenter_elsewhere(g_timer_critical), 0);
    // Entered through null and left through -1. This balances only if both values lead to the same
    // region, which the next attempt confirms by getting in.
    critical_exit(minus_one);
    EXPECT_EQ(tryenter_elsewhere(nullptr), 0);

    t_critical global = g_timer_critical;
    critical_free(nullptr);
    critical_free(minus_one);
    EXPECT_EQ(g_timer_critical, global);
    EXPECT_EQ(critical_tryenter(minus_one), 0);
    critical_exit(nullptr);
}

TEST(SysthreadCritical, FirstUseFromManyThreadsMakesOneRegion)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            critical_enter(nullptr);
            // Were two threads each to make a region of their own on first use, both would get in
            // together and this count would not be 0.
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            std::this_thread::yield();
            inside.fetch_sub(1);
            critical_exit(nullptr);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(systhread_globalcritical(), g_timer_critical);
}

TEST(SysthreadCritical, RegionsNestOnOneThread)
{
    t_critical region = nullptr;
    critical_new(&region);
    ASSERT_NE(region, nullptr);
    critical_enter(region);
    // The second entry by the holder succeeds and counts, so two exits are needed. After the first
    // one another thread must still be refused.
    EXPECT_EQ(critical_tryenter(region), 0);
    critical_exit(region);
    EXPECT_NE(tryenter_elsewhere(region), 0) << "still held once";
    critical_exit(region);
    EXPECT_EQ(tryenter_elsewhere(region), 0);
    critical_free(region);
    // A null place has to be tolerated. The call returns nothing, so coming back from it is the
    // whole check.
    critical_new(nullptr);
}

// ---- Conditions ------------------------------------------------------------------

struct SysthreadCondWait : testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(systhread_mutex_new(&mutex, 0), 0);
        ASSERT_EQ(systhread_cond_new(&cond, 0), 0);
    }
    // The condition goes before the mutex its waiters use. A test must have joined its waiting
    // threads by now, since a condition may not be destroyed while a thread still waits on it.
    void TearDown() override
    {
        EXPECT_EQ(systhread_cond_free(cond), 0);
        systhread_mutex_free(mutex);
    }
    t_systhread_mutex mutex = nullptr;
    t_systhread_cond cond = nullptr;
};

TEST_F(SysthreadCondWait, TimedWaitTimesOut)
{
    // The wait gives up the mutex and takes it again before returning, on a time-out too. That is
    // why three waits can follow one lock and a single unlock closes them. Zero and negative times
    // must report a time-out as well, not wait without end.
    systhread_mutex_lock(mutex);
    EXPECT_EQ(systhread_cond_timedwait(cond, mutex, 0.5), ETIMEDOUT);
    EXPECT_EQ(systhread_cond_timedwait(cond, mutex, 0.0), ETIMEDOUT);
    EXPECT_EQ(systhread_cond_timedwait(cond, mutex, -3.0), ETIMEDOUT);
    systhread_mutex_unlock(mutex);
}

TEST_F(SysthreadCondWait, SignalAndBroadcastWakeWaitersOfAHugeTimeOut)
{
    constexpr int kWaiters = 3;
    // Counts permits to leave and is touched only under the mutex. One permit comes with the
    // signal and two with the broadcast, three for three waiters, and each waiter uses up one.
    int released = 0;
    std::atomic<int> waiting{0};
    std::vector<long> results(kWaiters, -99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaiters; ++t) {
        threads.emplace_back([&, t] {
            systhread_mutex_lock(mutex);
            waiting.fetch_add(1);
            long result = 0;
            // The loop guards against wake-ups that come without a permit, which conditions allow.
            // An error or a time-out also ends it, and then shows up in results as a value other
            // than 0.
            while (released == 0 && result == 0)
                result = systhread_cond_timedwait(cond, mutex, 1e12);
            --released;
            results[t] = result;
            systhread_mutex_unlock(mutex);
        });
    }
    while (waiting.load() < kWaiters)
        std::this_thread::yield();
    // Each waiter counts itself while holding the mutex and lets go of it only inside the wait.
    // Once all three are counted, getting this lock means that all three are really waiting, so
    // the signal cannot be lost.
    systhread_mutex_lock(mutex);
    released = 1;
    EXPECT_EQ(systhread_cond_signal(cond), 0);
    systhread_mutex_unlock(mutex);
    systhread_mutex_lock(mutex);
    // Added, not assigned, because the signalled thread may not have run yet. Its permit is then
    // still there, the sum is 3, and the broadcast lets all of them go.
    released += kWaiters - 1;
    EXPECT_EQ(systhread_cond_broadcast(cond), 0);
    systhread_mutex_unlock(mutex);
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<long>(kWaiters, 0));
}

TEST(SysthreadCond, DeadlineIsMeasuredFromNowAndCappedAtOneYear)
{
    // A fixed time of 1000.9 seconds makes the results exact and forces a carry: adding 0.5 gives
    // 1001.4, so the nanoseconds wrap to 400000000 and the seconds gain one.
    const struct timespec now = {1000, 900000000L};
    struct Case {
        double seconds;
        time_t sec;
        long nsec;
    };
    // Negative times and NaN count as no wait and give the present time. Up to 2147483647 seconds
    // are added in full; anything above that, infinity included, is cut to 31536000, which is 365
    // days of 86400 seconds.
    const Case cases[] = {
        {0.5, 1001, 400000000L},
        {2.25, 1003, 150000000L},
        {0.0, 1000, 900000000L},
        {-7.5, 1000, 900000000L},
        {NAN, 1000, 900000000L},
        {2147483647.0, 1000 + 2147483647LL, 900000000L},
        {2147483648.0, 1000 + 31536000, 900000000L},
        {1e12, 1000 + 31536000, 900000000L},
        {INFINITY, 1000 + 31536000, 900000000L},
    };
    for (const Case &c : cases) {
        struct timespec deadline = systhread_cond_deadline(c.seconds, now);
        EXPECT_EQ(deadline.tv_sec, c.sec) << c.seconds;
        EXPECT_EQ(deadline.tv_nsec, c.nsec) << c.seconds;
    }
}

// ---- Reader-writer locks -----------------------------------------------------------

TEST(SysthreadRwlock, UnknownKindsAndSpinTimesOfTheSystemKindAreRefused)
{
    t_systhread_rwlock lock = reinterpret_cast<t_systhread_rwlock>(1);
    EXPECT_EQ(systhread_rwlock_new(&lock, 2), -1);
    // A refused kind leaves the caller's place alone, unlike a failed allocation, which stores
    // null there.
    EXPECT_EQ(lock, reinterpret_cast<t_systhread_rwlock>(1));
    EXPECT_EQ(systhread_rwlock_new(nullptr, 0), -1);

    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_NORMAL), 0);
    double spin = 3.0;
    EXPECT_EQ(systhread_rwlock_setspintime(lock, 5.0), -1);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), -1);
    // The refused query must not write its result place, so the 3.0 from above survives.
    EXPECT_EQ(spin, 3.0);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);

    ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), 0);
    EXPECT_EQ(spin, 0.0);
    EXPECT_EQ(systhread_rwlock_setspintime(lock, 2.5), 0);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, &spin), 0);
    EXPECT_EQ(spin, 2.5);
    EXPECT_EQ(systhread_rwlock_getspintime(lock, nullptr), -1);
    EXPECT_EQ(systhread_rwlock_free(lock), 0);

    // The general functions and those of each kind can be called directly, so each must check for
    // null itself. The loop works because all of them share one signature.
    for (auto op : {systhread_rwlock_rdlock, systhread_rwlock_wrunlock, systhread_rwlock_free,
                    systhread_lite_rwlock_rdlock, systhread_lite_rwlock_wrlock,
                    systhread_pthread_rwlock_rdlock, systhread_pthread_rwlock_free})
        EXPECT_EQ(op(nullptr), -1);
}

TEST(SysthreadRwlock, AllocationFailuresLeaveNothingBehind)
{
    kivtest::SyslogCapture log;
    for (long kind : {SYSTHREAD_RWLOCK_NORMAL, SYSTHREAD_RWLOCK_LITE}) {
        t_systhread_rwlock lock = reinterpret_cast<t_systhread_rwlock>(1);
        sysmem_test_failnth(1);
        EXPECT_EQ(systhread_rwlock_new(&lock, kind), -1) << kind;
        EXPECT_EQ(lock, nullptr);
    }
    t_systhread_rwlock lock = reinterpret_cast<t_systhread_rwlock>(1);
    // Lets the first allocation of the call succeed and fails the second, so the lock has to be
    // taken apart half built. Together with the two failures above this makes the three log lines
    // expected below.
    sysmem_test_failnth(2);  // the writers' mutex of a light lock
    EXPECT_NE(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0);
    EXPECT_EQ(lock, nullptr);
    sysmem_test_failnth(0);
    EXPECT_EQ(log.lines().size(), 3u);
}

class SysthreadRwlockKinds : public testing::TestWithParam<long> {
protected:
    void SetUp() override { ASSERT_EQ(systhread_rwlock_new(&lock, GetParam()), 0); }
    void TearDown() override { EXPECT_EQ(systhread_rwlock_free(lock), 0); }
    // Tries op on another thread, so the result shows how the lock treats someone other than its
    // holder. Undo runs on that same thread and only after success: a lock is released by the
    // thread that took it, and a refused attempt has nothing to release.
    long elsewhere(long (*op)(t_systhread_rwlock), long (*undo)(t_systhread_rwlock))
    {
        long result = -99;
        std::thread other([&] {
            result = op(lock);
            if (result == 0)
                undo(lock);
        });
        other.join();
        return result;
    }
    t_systhread_rwlock lock = nullptr;
};

TEST_P(SysthreadRwlockKinds, ReadersShareWritersExclude)
{
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    EXPECT_EQ(elsewhere(systhread_rwlock_tryrdlock, systhread_rwlock_rdunlock), 0);
    EXPECT_NE(elsewhere(systhread_rwlock_trywrlock, systhread_rwlock_wrunlock), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);

    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    EXPECT_NE(elsewhere(systhread_rwlock_tryrdlock, systhread_rwlock_rdunlock), 0);
    EXPECT_NE(elsewhere(systhread_rwlock_trywrlock, systhread_rwlock_wrunlock), 0);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);

    // With both holds given back, each mode must be open again. This also shows that the refused
    // attempts above left nothing counted.
    EXPECT_EQ(elsewhere(systhread_rwlock_trywrlock, systhread_rwlock_wrunlock), 0);
    EXPECT_EQ(elsewhere(systhread_rwlock_tryrdlock, systhread_rwlock_rdunlock), 0);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, SysthreadRwlockKinds,
                         testing::Values(SYSTHREAD_RWLOCK_NORMAL, SYSTHREAD_RWLOCK_LITE),
                         [](const testing::TestParamInfo<long> &info) {
                             // Googletest puts this text at the end of the test's name, where it
                             // must be unique and made of letters, digits or underscores.
                             return info.param == SYSTHREAD_RWLOCK_LITE ? "Lite" : "System";
                         });

struct SysthreadLiteRwlock : testing::Test {
    void SetUp() override { ASSERT_EQ(systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_LITE), 0); }
    void TearDown() override { EXPECT_EQ(systhread_rwlock_free(lock), 0); }
    t_systhread_rwlock lock = nullptr;
};

TEST_F(SysthreadLiteRwlock, ReaderGivesUpAfterTheSpinTimeAndLeavesTheCountsAsTheyWere)
{
    // The limit is essential here: the same thread asks for a read hold while it has the write
    // hold, and with a spin time of 0 it would wait for itself without end.
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 10.0), 0);
    ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_rdlock(lock), -1);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    // No reader left counted: a writer gets in at once. No writer left
    // counted: a reader gets in beside nothing.
    EXPECT_EQ(systhread_rwlock_trywrlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_tryrdlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
}

TEST_F(SysthreadLiteRwlock, WriterGivesUpAfterTheSpinTimeAndLeavesTheLockAsItWas)
{
    ASSERT_EQ(systhread_rwlock_setspintime(lock, 10.0), 0);
    ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_wrlock(lock), -1);
    // The read hold from above is still in place, so this is a second one and two unlocks follow.
    // A writer still counted after giving up would turn this reader away.
    EXPECT_EQ(systhread_rwlock_tryrdlock(lock), 0) << "the writer count was restored";
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_rdunlock(lock), 0);
    EXPECT_EQ(systhread_rwlock_trywrlock(lock), 0) << "the writers' mutex was released";
    EXPECT_EQ(systhread_rwlock_wrunlock(lock), 0);
}

// The lock keeps its initial spin time of 0, so neither side may give up and both calls must
// return 0. A deadlock would show as a join that does not return. Many rounds are needed because
// the two must meet at just the wrong moment.
TEST_F(SysthreadLiteRwlock, ReaderAndWriterMeetingWithoutSpinLimitNeverDeadlock)
{
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        std::latch start(2);
        std::thread reader([&] {
            start.arrive_and_wait();
            ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
            systhread_rwlock_rdunlock(lock);
        });
        std::thread writer([&] {
            start.arrive_and_wait();
            ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
            systhread_rwlock_wrunlock(lock);
        });
        reader.join();
        writer.join();
    }
    EXPECT_EQ(systhread_rwlock_trywrlock(lock), 0);
    systhread_rwlock_wrunlock(lock);
}

TEST_F(SysthreadLiteRwlock, StressReadersAndWritersNeverOverlap)
{
    constexpr int kReaders = 4;
    constexpr int kWriters = 3;
    constexpr int kIterations = 20000;
    std::atomic<int> readers_inside{0};
    std::atomic<int> writers_inside{0};
    std::atomic<int> violations{0};
    long long counter = 0;  // written only under the write lock
    // The count must equal the number of threads started below; with a larger one they would all
    // wait here for good.
    std::latch start(kReaders + kWriters);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kIterations; ++i) {
                ASSERT_EQ(systhread_rwlock_rdlock(lock), 0);
                readers_inside.fetch_add(1);
                if (writers_inside.load() != 0)
                    violations.fetch_add(1);
                // Volatile keeps the compiler from dropping a read whose value is not used. The
                // plain counter is thus really read under the read lock, where a thread checker
                // can notice a writer at work.
                volatile long long seen = counter;
                (void)seen;
                readers_inside.fetch_sub(1);
                systhread_rwlock_rdunlock(lock);
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kIterations; ++i) {
                ASSERT_EQ(systhread_rwlock_wrlock(lock), 0);
                // The increment comes first in the condition, so it happens whichever way the test
                // goes and matches the decrement below. A writer tolerates no one else inside,
                // while a reader looks only for writers.
                if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0)
                    violations.fetch_add(1);
                ++counter;
                writers_inside.fetch_sub(1);
                systhread_rwlock_wrunlock(lock);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    // Three writers with 20000 rounds each make 60000. The counter is not atomic, so two writers
    // inside together could lose an increment and leave it short.
    EXPECT_EQ(counter, static_cast<long long>(kWriters) * kIterations);
}

}  // namespace
