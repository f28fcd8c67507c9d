// Threads, thread-local keys, mutexes, critical regions, condition variables
// and thread roles: a thin layer over POSIX threads. What the kernel adds is
// the -30..30 priority scale, the denormal flush of every thread it starts,
// the role marks the scheduler and the message layer ask about, and the
// lazily made mutex. The reader-writer locks live in systhread_rwlock.cpp.
#include "kiv/systhread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/mutexblock.h"
#include "kernel/base/systhread_internal.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "platform/textconv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// thread_to and thread_from carry a pthread_t inside the pointer-sized handle by integer casts, so
// a wider pthread_t would lose bits on the way there and back.
static_assert(sizeof(pthread_t) <= sizeof(t_systhread), "a thread fits the handle");
static_assert(sizeof(pthread_key_t) == sizeof(t_systhread_key), "a key fits the handle");

extern "C" {
// The global region, which a null or -1 critical handle stands for. It is a plain pointer, so the
// code here reads and sets it through std::atomic_ref; systhread_globalcritical makes the region
// when it finds null.
t_critical g_timer_critical = nullptr;
}

// The initial-exec model reaches these variables at a fixed offset from the thread pointer,
// without a call into the dynamic linker, and constinit rules out a run-time initialiser. Every
// thread starts with zeros, so a new thread carries no mark.
[[gnu::tls_model("initial-exec")]] constinit thread_local uintptr_t t_systhread_timerstackend = 0;
[[gnu::tls_model("initial-exec")]] constinit thread_local uintptr_t t_systhread_audiomarks = 0;
// Only the address matters: each thread has its own copy, so the address tells threads apart.
// systhread_recordmainthread stores the main thread's.
[[gnu::tls_model("initial-exec")]] constinit thread_local char t_systhread_self = 0;
std::atomic<const char *> g_systhread_mainmark{nullptr};

namespace {

constexpr size_t kDefaultMainStack = 0x800000;    // 8 MB
constexpr size_t kDefaultThreadStack = 0x80000;   // 512 KB, when the system reports 0
// Added to the estimated far end of a scheduler thread's stack in systhread_timerstacksetup.
constexpr uintptr_t kStackEndMargin = 65536;
constexpr long kOneYearSeconds = 31536000;
constexpr unsigned int kDenormalBits = 0x8000 | 0x40;   // flush to zero, denormals are zero
constexpr int kThreadNameMax = 15;                      // Linux refuses longer names

struct SysthreadState {
    // Set (release) by systhread_init after the newlock mutex exists; the
    // role marks are given only once it is seen.
    std::atomic<bool> initialised{false};
    // Cached once (compare-and-swap from 0); shared with the stack-depth guard.
    std::atomic<size_t> s_systhread_mainstacksize{0};
    // Plain mutex serialising lazy creation; made by systhread_init, never freed.
    std::atomic<t_systhread_mutex> s_systhread_newlock_mutex{nullptr};
    // Serialises lazy creation before systhread_init has made the one above.
    pthread_mutex_t early_newlock_mutex = PTHREAD_MUTEX_INITIALIZER;
    // Installed by the send layer; read by ending scheduler threads.
    std::atomic<systhread_threadendhook> schedulerthread_endhook{nullptr};
};

SysthreadState s_systhread;

// What systhread_create hands to the new thread; the thread frees it.
struct StartRecord {
    void *(*entry)(void *);
    void *arg;
    int32_t priority;
};

pthread_t thread_from(t_systhread thread)
{
    return static_cast<pthread_t>(reinterpret_cast<uintptr_t>(thread));
}

t_systhread thread_to(pthread_t thread)
{
    return reinterpret_cast<t_systhread>(static_cast<uintptr_t>(thread));
}

// A mutex handle points at a whole mutexblock, not at the pthread mutex inside it; code that needs
// the POSIX object goes through here.
pthread_mutex_t *mutex_of(void *mutex)
{
    return &mutexblock_of(mutex)->mutex;
}

pthread_cond_t *cond_of(t_systhread_cond cond)
{
    return static_cast<pthread_cond_t *>(cond);
}

// A heap block holding a system object that init(block) sets up: the
// caller's handle gets it only when init succeeds, the block going back
// otherwise. ENOMEM when there is no memory, else init's own result.
template <typename T, typename Init>
long systhread_block_new(void **handle, Init init)
{
    *handle = nullptr;
    auto *block = reinterpret_cast<T *>(sysmem_newptr(sizeof(T)));
    if (!block)
        return ENOMEM;
    // init gets raw memory, so a type with a constructor must be constructed by init itself, as
    // mutex_make does. The caller's handle is already null here and stays so on failure.
    int result = init(block);
    if (result != 0) {
        sysmem_freeptr(block);
        return result;
    }
    *handle = block;
    return 0;
}

// Recursive wins when both flags are given; no flag means the default kind.
int mutex_type_for(long flags)
{
    if (flags & SYSTHREAD_MUTEX_RECURSIVE)
        return PTHREAD_MUTEX_RECURSIVE;
    if (flags & SYSTHREAD_MUTEX_ERRORCHECK)
        return PTHREAD_MUTEX_ERRORCHECK;
    return PTHREAD_MUTEX_DEFAULT;
}

// Sets the calling thread's priority on the scale, keeping its policy.
void thread_setownpriority(long priority)
{
    int policy = 0;
    struct sched_param param;
    // On failure the thread simply keeps the priority it has; the entry procedure runs either way.
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return;
    param.sched_priority = systhread_priority_tosystem(
        priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    pthread_setschedparam(pthread_self(), policy, &param);
}

// A scheduler thread's send record belongs to the send layer, which frees
// it through its hook before the thread is gone.
void thread_endscheduler()
{
    if (!systhread_istimerthread())
        return;
    if (systhread_threadendhook hook = s_systhread.schedulerthread_endhook.load())
        hook();
}

// The first code on every thread systhread_create starts. It sets priority and floating-point mode
// before the caller's entry runs, and gives the send layer its last call on the same thread
// afterwards, while that thread's role marks can still be read.
void *systhread_threadproc(void *record)
{
    auto *start = static_cast<StartRecord *>(record);
    void *(*entry)(void *) = start->entry;
    void *arg = start->arg;
    int32_t priority = start->priority;
    // The record is copied out and freed before the entry runs, because the entry may leave
    // through systhread_exit and never come back here.
    sysmem_freeptr(start);

    // Priority 0, the middle of the scale, means leave the thread as pthread_create made it.
    if (priority != 0)
        thread_setownpriority(priority);
    systhread_eliminatedenormals();
    void *result = entry(arg);
    thread_endscheduler();
    return result;
}

// The lock of lazy creation. Callers on either side of systhread_init may
// hold different guards, so whoever stores a lazily made lock does it with a
// compare-and-swap and frees its own when it lost.
pthread_mutex_t *newlock_guard()
{
    // Null before systhread_init, and also if init could not make the mutex; the statically
    // initialised one serves then, which needs no heap and no start-up order.
    if (t_systhread_mutex guard = s_systhread.s_systhread_newlock_mutex.load())
        return mutex_of(guard);
    return &s_systhread.early_newlock_mutex;
}

size_t thread_ownstacksize()
{
    size_t size = 0;
    pthread_attr_t attr;
    // A successful pthread_getattr_np fills an attribute object that has to be destroyed again. If
    // it fails, size stays 0 and the default is answered.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size ? size : kDefaultThreadStack;
}

#if KIV_CHECKS

// Around a condition wait, which releases the mutex and takes it back: the
// holder's nesting while it waits, 0 when the caller did not hold it.
unsigned mutexblock_leave(mutexblock *b)
{
    // Without ownership there is nothing to hand over: the 0 makes mutexblock_return leave the
    // owner alone after the wait.
    if (b->owner.load(std::memory_order_relaxed) != lockrank_self())
        return 0;
    unsigned depth = b->depth;
    // Cleared while the mutex is still held. Once the wait releases it, another thread may lock it
    // and record itself, and a later store would wipe that out.
    b->depth = 0;
    b->owner.store(0, std::memory_order_relaxed);
    return depth;
}

void mutexblock_return(mutexblock *b, unsigned depth)
{
    if (!depth)
        return;
    // The wait has taken the mutex back by now, so owner and depth belong to this thread again. A
    // holder nested 1 deep comes back with depth 1.
    b->owner.store(lockrank_self(), std::memory_order_relaxed);
    b->depth = depth;
}

#else

// Without checks there is no owner to track; these empty versions let systhread_cond_waitsystem
// stay free of conditionals.
unsigned mutexblock_leave(mutexblock *) { return 0; }
void mutexblock_return(mutexblock *, unsigned) {}

#endif

long mutex_make(t_systhread_mutex *pmutex, long flags, lockrank rank)
{
    return systhread_block_new<mutexblock>(pmutex, [flags, rank](mutexblock *b) {
        // The heap block is raw memory, so the members must be constructed before anything is
        // stored in them.
        new (b) mutexblock();
#if KIV_CHECKS
        b->rank = rank;
        // Only the recursive and error-checking kinds are marked for owner checks; a default mutex
        // is not.
        b->ownerchecked = (flags & (SYSTHREAD_MUTEX_RECURSIVE | SYSTHREAD_MUTEX_ERRORCHECK)) != 0;
#else
        (void)rank;
#endif
        int type = mutex_type_for(flags);
        // The default kind, by far the most made (one per list), needs no
        // attribute object.
        if (type == PTHREAD_MUTEX_DEFAULT)
            return pthread_mutex_init(&b->mutex, nullptr);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, type);
        int result = pthread_mutex_init(&b->mutex, &attr);
        // pthread_mutex_init has taken what it needs from the attributes, so they can go at once,
        // whether or not it succeeded.
        pthread_mutexattr_destroy(&attr);
        return result;
    });
}

void timespec_sleep(long long nanoseconds)
{
    // 1500000000 ns becomes 1 s and 500000000 ns; tv_nsec must stay below one second or nanosleep
    // refuses it.
    struct timespec left;
    left.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    left.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    // An interrupted nanosleep writes the time still to go into left, so the retry sleeps only the
    // remainder instead of starting over. Any other error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

// ---- Internals -------------------------------------------------------------

size_t systhread_stacksize_fromlimit(unsigned long long limit, bool readable)
{
    // An unlimited or unreadable limit gives no usable number, so these cases take 8 MB; any other
    // limit is passed on as it is.
    if (!readable || limit == 0 || limit == static_cast<unsigned long long>(RLIM_INFINITY) ||
        limit > SIZE_MAX)
        return kDefaultMainStack;
    return static_cast<size_t>(limit);
}

// 0 in the cache means not measured yet. Threads that race here may each ask the system, but only
// the first store counts, and the final load gives all of them that same value.
size_t systhread_mainstacksize(void)
{
    size_t cached = s_systhread.s_systhread_mainstacksize.load();
    if (cached)
        return cached;
    struct rlimit limit;
    bool readable = getrlimit(RLIMIT_STACK, &limit) == 0;
    size_t size = systhread_stacksize_fromlimit(readable ? limit.rlim_cur : 0, readable);
    size_t expected = 0;
    s_systhread.s_systhread_mainstacksize.compare_exchange_strong(expected, size);
    return s_systhread.s_systhread_mainstacksize.load();
}

// Must run on the thread that is to count as the main one: it stores the address of the caller's
// own t_systhread_self.
void systhread_recordmainthread(void)
{
    systhread_mainstacksize();
    g_systhread_mainmark.store(&t_systhread_self);
}

bool systhread_mainthread_ok(void)
{
    // Until a main thread has been recorded, every thread passes, so code that runs before
    // systhread_init is not turned away.
    return !g_systhread_mainmark.load() || systhread_role_main();
}

// Double-checked creation: a lock-free look first, then a second look under the guard, so the
// usual call costs one atomic load. It returns what the global holds at the end, not the region
// made here, since another thread's may have won.
t_critical systhread_globalcritical(void)
{
    std::atomic_ref<t_critical> global(g_timer_critical);
    t_critical region = global.load();
    if (region)
        return region;
    pthread_mutex_t *guard = newlock_guard();
    pthread_mutex_lock(guard);
    if (!global.load()) {
        t_critical made = nullptr;
        // Recursive, so a thread already inside the global region can enter it again.
        mutex_make(&made, SYSTHREAD_MUTEX_RECURSIVE, LOCKRANK_POLL);
        t_critical expected = nullptr;
        if (!global.compare_exchange_strong(expected, made))
            critical_free(made);  // set meanwhile without the guard (the scheduler)
    }
    pthread_mutex_unlock(guard);
    return global.load();
}

void systhread_set_schedulerthreadendhook(systhread_threadendhook hook)
{
    s_systhread.schedulerthread_endhook.store(hook);
}

int systhread_priority_tosystem(long priority, int lo, int hi)
{
    // Out-of-scale priorities take the nearest end rather than a system
    // priority outside the policy's range.
    if (priority < SYSTHREAD_PRIORITY_MIN)
        priority = SYSTHREAD_PRIORITY_MIN;
    if (priority > SYSTHREAD_PRIORITY_MAX)
        priority = SYSTHREAD_PRIORITY_MAX;
    // Maps -30..30 linearly onto lo..hi. With lo 1 and hi 99, priority 0 gives x = 0.5 and 50,
    // while -30 gives 1 and 30 gives 99. Where lo equals hi, every priority gives that one value.
    double x = static_cast<double>(priority + 30) / 60.0;
    return static_cast<int>((1.0 - x) * lo + x * hi);
}

long systhread_priority_fromsystem(int syspriority, int lo, int hi)
{
    if (hi <= lo)
        return 0;  // a single-priority policy such as SCHED_OTHER
    // The inverse of systhread_priority_tosystem, but both cut fractions off, so a round trip can
    // land one lower: with 1..99, priority 10 becomes 66, and 66 reads back as 9.
    return static_cast<long>(60.0 * (static_cast<double>(syspriority) - lo) / (hi - lo) - 30.0);
}

long long systhread_sleep_nanoseconds(long count)
{
    // Positive counts are milliseconds, negative ones microseconds: 5 gives 5000000 ns and -250
    // gives 250000 ns. The test comes before the multiplication, so a huge count takes LLONG_MAX
    // instead of overflowing.
    if (count > 0)
        return count > LLONG_MAX / 1000000LL ? LLONG_MAX : count * 1000000LL;
    // Negated in unsigned arithmetic, because the most negative long has no positive counterpart
    // and negating it as a signed value would overflow.
    unsigned long long micro = 0ULL - static_cast<unsigned long long>(count);
    return micro > static_cast<unsigned long long>(LLONG_MAX / 1000LL)
               ? LLONG_MAX
               : static_cast<long long>(micro) * 1000LL;
}

struct timespec systhread_cond_deadline(double seconds, struct timespec now)
{
    long long whole = 0;
    long long nanos = 0;
    // Longer waits, infinity included, become one year; this also keeps the cast to int32_t below
    // within range.
    if (seconds > INT32_MAX) {
        whole = kOneYearSeconds;
    } else if (seconds > 0) {  // zero, negative and NaN: already due
        int32_t truncated = static_cast<int32_t>(seconds);
        whole = truncated;
        nanos = static_cast<long long>((seconds - truncated) * 1e9);
        // Keeps nanos under a full second, so the sum with now.tv_nsec stays below two seconds and
        // a single carry is enough.
        if (nanos > 999999999LL)
            nanos = 999999999LL;
    }
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(whole);
    // For 1.25 seconds from a time with 900000000 ns, the sum is 1150000000: one second is
    // carried, 150000000 ns remain, and tv_sec has grown by 2. A tv_nsec of a full second or more
    // would make the timed wait fail with EINVAL.
    long long nsec = now.tv_nsec + nanos;
    if (nsec >= 1000000000LL) {
        deadline.tv_sec += 1;
        nsec -= 1000000000LL;
    }
    deadline.tv_nsec = static_cast<long>(nsec);
    return deadline;
}

// ---- Threads ---------------------------------------------------------------

extern "C" long systhread_create(void *(*entryproc)(void *), void *arg, size_t stacksize,
                                 long priority, long flags, t_systhread *thread) noexcept
{
    (void)stacksize;
    (void)flags;
    // The stack size and flags have no effect; threads get the system's default attributes.
    // Failures are -1 here and the positive POSIX code from pthread_create.
    if (!entryproc)
        return -1;
    // On the heap, because this call may return before the new thread has read the record.
    auto *start = reinterpret_cast<StartRecord *>(sysmem_newptr(sizeof(StartRecord)));
    if (!start)
        return -1;
    start->entry = entryproc;
    start->arg = arg;
    start->priority = static_cast<int32_t>(priority);
    pthread_t created;
    int result = pthread_create(&created, nullptr, systhread_threadproc, start);
    if (result != 0) {
        // No thread started, so nobody else will free the record. After a success it belongs to
        // the new thread and must not be touched here.
        sysmem_freeptr(start);
        if (thread)
            *thread = nullptr;
        return result;
    }
    // The new thread may already be running when the handle is stored, so an entry that reads it
    // needs a lock of its own, as the process watchers have. A caller that takes the handle must
    // join or detach the thread; without one it is detached here, so its resources go when it
    // ends.
    if (thread)
        *thread = thread_to(created);
    else
        pthread_detach(created);
    return 0;
}

extern "C" void systhread_exit(long status)
{
    // The status travels as a pointer value and systhread_join hands back its low 32 bits: -1
    // arrives as 4294967295.
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(status)));
}

extern "C" long systhread_join(t_systhread thread, unsigned int *retval) noexcept
{
    if (!thread)
        return -1;
    void *status = nullptr;
    // A successful join uses the handle up; it must not be joined or detached again.
    int result = pthread_join(thread_from(thread), &status);
    if (result == 0 && retval)
        *retval = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(status));
    return result;
}

extern "C" long systhread_detach(t_systhread thread) noexcept
{
    return thread ? pthread_detach(thread_from(thread)) : -1;
}

extern "C" t_systhread systhread_self(void) noexcept
{
    return thread_to(pthread_self());
}

extern "C" long systhread_equal(t_systhread t1, t_systhread t2) noexcept
{
    return pthread_equal(thread_from(t1), thread_from(t2)) ? 1 : 0;
}

extern "C" void systhread_sleep(long milliseconds) noexcept
{
    long long nanoseconds = systhread_sleep_nanoseconds(milliseconds);
    // A count of 0 returns at once, without yielding the processor.
    if (nanoseconds > 0)
        timespec_sleep(nanoseconds);
}

extern "C" void systhread_set_name(const char *name) noexcept
{
    if (!name)
        return;
    char cut[kThreadNameMax + 1];
    // strnlen looks at 16 bytes at most, one past the limit: enough to tell a name that is too
    // long from one that just fits. The buffer has room for 15 bytes and the closing zero.
    size_t length = textconv_utf8_cut(name, strnlen(name, kThreadNameMax + 1), kThreadNameMax);
    std::memcpy(cut, name, length);
    cut[length] = 0;
    pthread_setname_np(pthread_self(), cut);
}

extern "C" long systhread_setpriority(t_systhread thread, long priority) noexcept
{
    if (!thread)
        return -1;
    int policy = 0;
    struct sched_param param;
    int result = pthread_getschedparam(thread_from(thread), &policy, &param);
    if (result != 0)
        return result;
    // The policy is kept, so under SCHED_OTHER, whose lowest and highest priority are both 0 on
    // Linux, the call succeeds without changing anything.
    param.sched_priority = systhread_priority_tosystem(
        priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    return pthread_setschedparam(thread_from(thread), policy, &param);
}

extern "C" long systhread_getpriority(t_systhread thread) noexcept
{
    int policy = 0;
    struct sched_param param;
    // 0 is both the answer on failure and the middle of the scale; callers cannot tell the two
    // apart.
    if (!thread || pthread_getschedparam(thread_from(thread), &policy, &param) != 0)
        return 0;
    return systhread_priority_fromsystem(param.sched_priority, sched_get_priority_min(policy),
                                         sched_get_priority_max(policy));
}

extern "C" void systhread_eliminatedenormals(void) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // The control register belongs to each thread, which is why systhread_threadproc calls this
    // for every new one. The bits are or-ed in, so rounding mode and exception masks stay as they
    // were.
    _mm_setcsr(_mm_getcsr() | kDenormalBits);
#endif
}

extern "C" long systhread_terminate(t_systhread thread) noexcept
{
    (void)thread;
    // Nothing is stopped here; a thread ends by returning from its entry or through
    // systhread_exit.
    return 0;
}

// Releases nothing, so the newlock mutex remains usable for lazy creation after this call.
extern "C" void systhread_shutdown(void) noexcept {}

extern "C" void systhread_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Later calls do nothing, so the first one fixes the main thread and the guard.
    if (s_systhread.initialised.load())
        return;
    systhread_recordmainthread();
    t_systhread_mutex guard = nullptr;
    systhread_mutex_new(&guard, SYSTHREAD_MUTEX_NORMAL);
    // If the mutex could not be made, this stores null and newlock_guard goes on using the early
    // one.
    s_systhread.s_systhread_newlock_mutex.store(guard);
    // Last, because the audio and timer marks are refused until it is set.
    s_systhread.initialised.store(true);
}

// ---- Thread-local keys -----------------------------------------------------

extern "C" long systhread_key_create(t_systhread_key *key, void (*destructor)(void *)) noexcept
{
    // Refused rather than ignored: a caller counting on a destructor would otherwise leak its
    // value at each thread's end.
    if (destructor) {
        error("systhread_key_create: destructor must be NULL!");
        return -1;
    }
    if (!key)
        return -1;
    pthread_key_t made;
    int result = pthread_key_create(&made, nullptr);
    if (result == 0)
        *key = made;
    return result;
}

extern "C" long systhread_key_delete(t_systhread_key key) noexcept
{
    return pthread_key_delete(key);
}

extern "C" void *systhread_getspecific(t_systhread_key key) noexcept
{
    return pthread_getspecific(key);
}

extern "C" long systhread_setspecific(t_systhread_key key, const void *value) noexcept
{
    return pthread_setspecific(key, value);
}

// ---- Thread roles ----------------------------------------------------------

extern "C" long systhread_ismainthread(void) noexcept
{
    return systhread_role_main() ? 1 : 0;
}

extern "C" long systhread_istimerthread(void) noexcept
{
    return systhread_role_timer() ? 1 : 0;
}

extern "C" long isr(void) noexcept
{
    return systhread_istimerthread();
}

extern "C" long systhread_isaudiothread(void) noexcept
{
    return systhread_role_audio() ? 1 : 0;
}

extern "C" long systhread_markasaudiothread_begin(void) noexcept
{
    if (!s_systhread.initialised.load())
        return -1;
    // A count rather than a flag, so pairs may nest: after two begins and one end it is still 1.
    // It belongs to the calling thread, so begin and end must come from the same one.
    t_systhread_audiomarks++;
    return 0;
}

extern "C" long systhread_markasaudiothread_end(void) noexcept
{
    if (!s_systhread.initialised.load())
        return -1;
    // An unbalanced end must not wrap the count into a permanent mark.
    if (t_systhread_audiomarks)
        t_systhread_audiomarks--;
    return 0;
}

extern "C" void systhread_timerstacksetup(void) noexcept
{
    // The main thread never gets the scheduler mark, and nobody does before systhread_init.
    if (!s_systhread.initialised.load() || systhread_ismainthread())
        return;
    // The frame address, not a local's: sanitizers may move locals off the
    // real stack.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Stacks grow downwards, so this is an address 64 KB above the estimated far end. With a 512
    // KB stack and a frame at 0x7f0000080000, the result is 0x7f0000010000. The frame lies
    // somewhat below the stack's top; the margin covers that as long as the call comes early in
    // the thread.
    uintptr_t stackend = here - thread_ownstacksize() + kStackEndMargin;
    // 0 is the unset value, so a computed 0 is stored as 1.
    t_systhread_timerstackend = stackend ? stackend : 1;
}

// ---- Mutexes ---------------------------------------------------------------

extern "C" long systhread_mutex_new(t_systhread_mutex *pmutex, long flags) noexcept
{
    if (!pmutex)
        return -1;
    return mutex_make(pmutex, flags, LOCKRANK_NONE);
}

extern "C" long systhread_mutex_free(t_systhread_mutex mutex) noexcept
{
    if (!mutex)
        return -1;
    // Nobody may hold or wait for the mutex. The block is freed whatever destroy answers, so the
    // handle is dead even when the result is not 0.
    int result = pthread_mutex_destroy(mutex_of(mutex));
    sysmem_freeptr(mutex);
    return result;
}

extern "C" long systhread_mutex_lock(t_systhread_mutex mutex) noexcept
{
    return mutex ? mutexblock_lock(mutexblock_of(mutex)) : -1;
}

extern "C" long systhread_mutex_unlock(t_systhread_mutex mutex) noexcept
{
    return mutex ? mutexblock_unlock(mutexblock_of(mutex)) : -1;
}

extern "C" long systhread_mutex_trylock(t_systhread_mutex mutex) noexcept
{
    return mutex ? mutexblock_trylock(mutexblock_of(mutex)) : -1;
}

extern "C" long systhread_mutex_newlock(t_systhread_mutex *pmutex, long flags) noexcept
{
    return systhread_mutex_newlock_ranked(pmutex, flags, LOCKRANK_NONE);
}

// Locks the mutex at *pmutex, making it first when the place holds null; the place must therefore
// start as null, not uninitialised. Flags and rank count only for the call that makes it. On
// success the caller owes one unlock.
long systhread_mutex_newlock_ranked(t_systhread_mutex *pmutex, long flags, lockrank rank)
{
    if (!pmutex)
        return -1;
    std::atomic_ref<t_systhread_mutex> place(*pmutex);
    t_systhread_mutex mutex = place.load();
    if (!mutex) {
        pthread_mutex_t *guard = newlock_guard();
        pthread_mutex_lock(guard);
        long result = 0;
        // Looked at again under the guard: another thread may have made the mutex while this one
        // waited.
        mutex = place.load();
        if (!mutex) {
            t_systhread_mutex made = nullptr;
            result = mutex_make(&made, flags, rank);
            if (result == 0) {
                t_systhread_mutex expected = nullptr;
                if (place.compare_exchange_strong(expected, made)) {
                    mutex = made;
                } else {
                    systhread_mutex_free(made);
                    // The failed exchange left the winner's mutex in expected, so both threads end
                    // up locking the same one.
                    mutex = expected;
                }
            }
        }
        // Released before the mutex itself is locked: that lock may block for long, and holding
        // the guard meanwhile would stall every other lazy creation.
        pthread_mutex_unlock(guard);
        if (result != 0)
            return result;
    }
    return mutexblock_lock(mutexblock_of(mutex));
}

void systhread_mutex_setrank(t_systhread_mutex mutex, lockrank rank)
{
#if KIV_CHECKS
    // -1 is a name for the global region, not an address, and must not be followed.
    if (mutex && mutex != reinterpret_cast<t_systhread_mutex>(-1))
        mutexblock_of(mutex)->rank = rank;
#else
    (void)mutex;
    (void)rank;
#endif
}

#if KIV_CHECKS
bool systhread_lock_heldbyself(void *lock)
{
    // Reads the global region without making it: one that does not exist yet is held by nobody,
    // and the answer is false.
    if (!lock || lock == reinterpret_cast<void *>(-1))
        lock = std::atomic_ref<t_critical>(g_timer_critical).load();
    return lock && mutexblock_of(lock)->owner.load(std::memory_order_relaxed) == lockrank_self();
}
#endif

// A null deadline waits without limit. Wake-ups may be spurious, so callers test their own
// condition in a loop.
int systhread_cond_waitsystem(pthread_cond_t *cond, t_systhread_mutex mutex, const struct timespec *deadline)
{
    mutexblock *b = mutexblock_of(mutex);
    unsigned depth = mutexblock_leave(b);
    int result = deadline ? pthread_cond_timedwait(cond, &b->mutex, deadline) : pthread_cond_wait(cond, &b->mutex);
    // Needed after a timeout too, since pthread_cond_timedwait takes the mutex back before it
    // reports ETIMEDOUT.
    mutexblock_return(b, depth);
    return result;
}

// ---- Critical regions ------------------------------------------------------

namespace {

// Null and -1 both mean the global region, made here on first use; enter, exit and tryenter share
// this, so they agree on which lock a handle names.
mutexblock *critical_resolve(t_critical critical)
{
    if (!critical || critical == reinterpret_cast<t_critical>(-1))
        critical = systhread_globalcritical();
    return mutexblock_of(critical);
}

}  // namespace

extern "C" void critical_new(t_critical *pcritical) noexcept
{
    if (!pcritical)
        return;
    t_systhread_mutex made = nullptr;
    // Recursive: the owner may enter again and must exit as often. If none can be made the handle
    // becomes null, which the other calls take as the global region.
    systhread_mutex_new(&made, SYSTHREAD_MUTEX_RECURSIVE);
    *pcritical = made;
}

extern "C" void critical_enter(t_critical critical) noexcept
{
    if (mutexblock *region = critical_resolve(critical))
        mutexblock_lock(region);
}

extern "C" void critical_exit(t_critical critical) noexcept
{
    if (mutexblock *region = critical_resolve(critical))
        mutexblock_unlock(region);
}

extern "C" long critical_tryenter(t_critical critical) noexcept
{
    mutexblock *region = critical_resolve(critical);
    return region ? mutexblock_trylock(region) : -1;
}

extern "C" void critical_free(t_critical critical) noexcept
{
    // The two names of the global region are ignored, so it cannot be freed through them while
    // others use it.
    if (!critical || critical == reinterpret_cast<t_critical>(-1))
        return;
    systhread_mutex_free(critical);
}

// ---- Condition variables ---------------------------------------------------

extern "C" long systhread_cond_new(t_systhread_cond *pcond, long flags) noexcept
{
    (void)flags;
    if (!pcond)
        return -1;
    // The handle is the bare pthread_cond_t, with no wrapper block as mutexes have.
    return systhread_block_new<pthread_cond_t>(pcond,
                                               [](pthread_cond_t *cond) { return pthread_cond_init(cond, nullptr); });
}

extern "C" long systhread_cond_free(t_systhread_cond cond) noexcept
{
    if (!cond)
        return -1;
    // No thread may still be waiting on the condition.
    pthread_cond_destroy(cond_of(cond));
    sysmem_freeptr(cond);
    return 0;
}

extern "C" long systhread_cond_wait(t_systhread_cond cond, t_systhread_mutex mutex) noexcept
{
    if (!cond || !mutex)
        return -1;
    // The caller must hold the mutex and holds it again on return.
    return systhread_cond_waitsystem(cond_of(cond), mutex, nullptr);
}

extern "C" long systhread_cond_timedwait(t_systhread_cond cond, t_systhread_mutex mutex,
                                         double seconds) noexcept
{
    if (!cond || !mutex)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);  // the clock of a default condition
    // The deadline is an absolute time, so a caller that loops after spurious wake-ups and passes
    // the same seconds starts a new full wait each time.
    struct timespec deadline = systhread_cond_deadline(seconds, now);
    return systhread_cond_waitsystem(cond_of(cond), mutex, &deadline);
}

extern "C" long systhread_cond_signal(t_systhread_cond cond) noexcept
{
    // A signal is not remembered: with no thread waiting it has no effect, so the state it
    // announces must be changed under the mutex.
    return cond ? pthread_cond_signal(cond_of(cond)) : -1;
}

extern "C" long systhread_cond_broadcast(t_systhread_cond cond) noexcept
{
    return cond ? pthread_cond_broadcast(cond_of(cond)) : -1;
}
