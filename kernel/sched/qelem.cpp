// The main-thread queue: a first-in first-out list of queue elements served
// on the main thread by sched_dequeue whenever the application's main loop
// answers the dequeue trigger. Any thread sets, moves, unsets and frees
// elements; the queue mutex guards the list and is never held while an
// element's function runs, so a function may queue work of its own.
#include <atomic>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/obsolete.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

constexpr long kDefaultThrottle = 100;
// sched_idledequeue answers "idle" below this many waiting elements.
constexpr long kIdleBelow = 10;

// Event contexts are the real thing; tests may still put their own in place.
void default_ec_begin(long kind, void *object) { eventcontext_begin(kind, 0, 0, static_cast<t_object *>(object)); }
void default_ec_end() { eventcontext_end(); }
void default_ec_retarget(void *from, void *to) { eventcontext_retarget(from, to); }

constexpr queue_eventcontext_seams kDefaultEventContext = {default_ec_begin, default_ec_end,
                                                           default_ec_retarget};

struct QueueState {
    // The queue (g_qelem_critical): a stub head whose next is the first
    // element, and the tail (the stub when empty). Both under mutex.
    t_qelem stub{};
    t_qelem *tail = &stub;
    // The plain queue mutex; made on first use under the kernel's creation
    // lock, kept for the run.
    t_systhread_mutex mutex = nullptr;
    // Settings; any thread, atomically.
    std::atomic<long> throttle{kDefaultThrottle};
    std::atomic<void *> disabled{nullptr};
    std::atomic<void (*)()> trigger{nullptr};
    std::atomic<long (*)()> shouldstop{nullptr};
    // Written only by the service, on the main thread.
    std::atomic<bool> inqueue{false};
    // Raised by the services; any thread reads it.
    std::atomic<long long> serialno{0};
    // Whether qelem_new has run once (it publishes qelem_setowner).
    std::atomic<bool> published{false};
    // Installed on the main thread at start-up.
    queue_eventcontext_seams eventcontext = kDefaultEventContext;
};

// The hooks as the host's start-up left them, which the test-only reset
// puts back (null until a test program keeps them).
struct QueueHooks {
    void (*trigger)() = nullptr;
    long (*shouldstop)() = nullptr;
    queue_eventcontext_seams eventcontext = kDefaultEventContext;
};

QueueState s_queue;
QueueHooks s_queue_startup;

void queue_lock() { systhread_mutex_newlock_ranked(&s_queue.mutex, SYSTHREAD_MUTEX_NORMAL, LOCKRANK_QUEUE); }
void queue_unlock() { systhread_mutex_unlock(s_queue.mutex); }

// Takes a queued element out of the list. Queue mutex held.
void queue_unlink(t_qelem *q)
{
    KIV_ASSERT_HELD(s_queue.mutex);
    for (t_qelem *prev = &s_queue.stub; prev->next; prev = prev->next) {
        if (prev->next != q)
            continue;
        prev->next = q->next;
        if (s_queue.tail == q)
            s_queue.tail = prev;
        break;
    }
    q->next = nullptr;
    q->queued = 0;
}

// The number of queued elements, counting at most limit. Queue mutex held.
long queue_count(long limit)
{
    KIV_ASSERT_HELD(s_queue.mutex);
    long n = 0;
    for (t_qelem *q = s_queue.stub.next; q && n < limit; q = q->next)
        ++n;
    return n;
}

// Takes the head element out; its owner and function in the outs. Queue
// mutex held, queue not empty.
void queue_pophead(void **owner, method *fn)
{
    KIV_ASSERT_HELD(s_queue.mutex);
    t_qelem *q = s_queue.stub.next;
    s_queue.stub.next = q->next;
    if (s_queue.tail == q)
        s_queue.tail = &s_queue.stub;
    q->next = nullptr;
    q->queued = 0;
    *owner = q->owner;
    *fn = q->fn;
}

// Runs one element's function inside its event context.
void queue_runelement(void *owner, method fn)
{
    queue_eventcontext_begin(QUEUE_EVENTCONTEXT_QELEM, owner);
    if (fn)
        dispatch_call<void>(fn, owner);
    queue_eventcontext_end();
}

// Steps of one service while the queue is enabled; true when elements
// remain afterwards.
bool queue_serve()
{
    queue_serialno_incr();
    // Only the low byte counts: hooks written to answer a byte leave the
    // rest of the register undefined.
    long (*stop)() = s_queue.shouldstop.load();
    if (stop && (stop() & 0xff))
        sched_stop();
    s_queue.inqueue.store(true);
    queue_lock();
    long throttle = s_queue.throttle.load();
    long n = throttle < 1 ? 0 : queue_count(throttle);
    while (s_queue.stub.next && n > 0) {
        void *owner = nullptr;
        method fn = nullptr;
        queue_pophead(&owner, &fn);
        queue_unlock();
        queue_runelement(owner, fn);
        queue_lock();
        --n;
    }
    bool remain = s_queue.stub.next != nullptr;
    queue_unlock();
    s_queue.inqueue.store(false);
    return remain;
}

}  // namespace

// ---- Shared with the family ----------------------------------------------------------

void qelem_trigger()
{
    if (void (*fn)() = s_queue.trigger.load())
        fn();
}

long long queue_serialno() { return s_queue.serialno.load(); }
void queue_serialno_incr() { s_queue.serialno.fetch_add(1); }

extern "C" long serialno(void) noexcept { return static_cast<long>(queue_serialno()); }

bool qelem_markpurgeowner(t_object *x)
{
    if (!object_isvalid(x))
        return false;
    obex_fields *f = obex_fields_of(object_obex_enforce(x));
    if (!f)
        return false;
    std::atomic_ref<int32_t>(f->flags).fetch_or(OBEX_FLAG_QELEMPURGE);
    return true;
}

void qelem_purgeowner(t_object *x)
{
    // Deferred records are freed after the mutex is released: freeing one
    // frees its element, which takes the mutex again. The dropped elements
    // are chained through their own (now unused) next words.
    t_qelem *dropped = nullptr;
    queue_lock();
    for (t_qelem *prev = &s_queue.stub; prev->next;) {
        t_qelem *q = prev->next;
        if (q->purgeowner != x) {
            prev = q;
            continue;
        }
        prev->next = q->next;
        if (s_queue.tail == q)
            s_queue.tail = prev;
        q->queued = 0;
        q->next = nullptr;
        // Only deferred records are freed here. The function is tested
        // first: other owners may be any pointer, not readable as objects.
        if (q->fn == qelem_callback<defer_exec>() && defer_isrecord(q->owner)) {
            q->next = dropped;
            dropped = q;
        }
    }
    queue_unlock();
    while (dropped) {
        t_qelem *q = dropped;
        dropped = q->next;
        q->next = nullptr;
        freeobject(static_cast<t_object *>(q->owner));
    }
    defer_purgeredraw(x);
    spawn_purgetarget(x);
}

void queue_set_eventcontext_seams(const queue_eventcontext_seams *seams)
{
    s_queue.eventcontext = seams_merge<&queue_eventcontext_seams::begin, &queue_eventcontext_seams::end,
                                       &queue_eventcontext_seams::retarget>(kDefaultEventContext, seams);
}

void queue_eventcontext_begin(long kind, void *object) { s_queue.eventcontext.begin(kind, object); }
void queue_eventcontext_end() { s_queue.eventcontext.end(); }
void queue_eventcontext_retarget(void *from, void *to) { s_queue.eventcontext.retarget(from, to); }

void qelem_test_reset()
{
    // Deferred calls dropped with the queue are released as a purge would
    // release them; their elements lock the queue as they go.
    std::vector<t_object *> dropped;
    queue_lock();
    while (s_queue.stub.next) {
        void *owner = nullptr;
        method fn = nullptr;
        queue_pophead(&owner, &fn);
        // Known by the function: owners of other elements may be any word.
        if (fn == qelem_callback<defer_exec>())
            dropped.push_back(static_cast<t_object *>(owner));
    }
    queue_unlock();
    for (t_object *record : dropped)
        freeobject(record);
    s_queue.throttle.store(kDefaultThrottle);
    s_queue.disabled.store(nullptr);
    s_queue.trigger.store(s_queue_startup.trigger);
    s_queue.shouldstop.store(s_queue_startup.shouldstop);
    s_queue.serialno.store(0);
    s_queue.eventcontext = s_queue_startup.eventcontext;
}

void qelem_test_keepstartup()
{
    s_queue_startup = QueueHooks{s_queue.trigger.load(), s_queue.shouldstop.load(), s_queue.eventcontext};
}

// ---- Elements ---------------------------------------------------------------------------

extern "C" t_qelem *qelem_new(void *owner, method fn) noexcept
{
    if (!s_queue.published.exchange(true)) {
        // Older plug-ins find the owner setter through its symbol.
        if (t_symbol *s = gensym("qelem_setowner")) {
            symbol_setnotobject(s);
            s->s_thing = reinterpret_cast<t_object *>(qelem_setowner);
        }
    }
    auto *q = reinterpret_cast<t_qelem *>(sysmem_newptrclear(sizeof(t_qelem)));
    if (!q)
        return nullptr;
    q->owner = owner;
    q->fn = fn;
    return q;
}

extern "C" void qelem_set(t_qelem *q) noexcept
{
    if (!q)
        return;
    queue_lock();
    bool wasempty = s_queue.stub.next == nullptr;
    if (!q->queued) {
        q->queued = 1;
        q->next = nullptr;
        s_queue.tail->next = q;
        s_queue.tail = q;
    }
    queue_unlock();
    if (wasempty)
        qelem_trigger();
}

extern "C" void qelem_front(t_qelem *q) noexcept
{
    if (!q)
        return;
    queue_lock();
    bool wasempty = s_queue.stub.next == nullptr;
    if (q->queued)
        queue_unlink(q);
    q->next = s_queue.stub.next;
    s_queue.stub.next = q;
    q->queued = 1;
    if (s_queue.tail == &s_queue.stub)
        s_queue.tail = q;
    queue_unlock();
    if (wasempty)
        qelem_trigger();
}

extern "C" void qelem_unset(t_qelem *q) noexcept
{
    if (!q)
        return;
    queue_lock();
    if (q->queued)
        queue_unlink(q);
    queue_unlock();
}

extern "C" void qelem_free(t_qelem *q) noexcept
{
    if (!q)
        return;
    qelem_unset(q);
    sysmem_freeptr(reinterpret_cast<t_ptr>(q));
}

extern "C" void qelem_idleset(t_qelem *q) noexcept { qelem_set(q); }
extern "C" void qelem_idlefront(t_qelem *q) noexcept { qelem_front(q); }
extern "C" void qelem_idleunset(t_qelem *q) noexcept { qelem_unset(q); }
extern "C" void qelem_idlefree(t_qelem *q) noexcept { qelem_free(q); }

extern "C" void qelem_setowner(t_qelem *q, t_object *owner) noexcept
{
    if (!q)
        return;
    queue_lock();
    q->purgeowner = owner;
    queue_unlock();
    if (owner)
        qelem_markpurgeowner(owner);
}

extern "C" void qelem_critical_enter(void) noexcept { queue_lock(); }
extern "C" void qelem_critical_exit(void) noexcept { queue_unlock(); }

// ---- The service ---------------------------------------------------------------------------

extern "C" void sched_dequeue(void) noexcept
{
    // A program without its own timer thread may serve the queue from a
    // thread other than the one that started the kernel: that thread is then
    // the main thread.
    if (g_kiv_target_flags & KIV_TARGET_NO_TIMERTHREAD)
        systhread_recordmainthread();
    KIV_ASSERT_MAIN_THREAD();
    if (!s_queue.disabled.load() && !queue_serve())
        return;
    // Remaining elements, or a disabled queue, ask for another service.
    qelem_trigger();
}

extern "C" long sched_idledequeue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    queue_lock();
    long throttle = s_queue.throttle.load();
    long n = throttle < 1 ? 0 : queue_count(throttle);
    queue_unlock();
    return n < kIdleBelow ? 1 : 0;
}

extern "C" void sched_set_triggerscheddequeuemethod(void (*fn)(void)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_queue.trigger.store(fn);
}

extern "C" void sched_set_schedshouldstopmethod(long (*fn)(void)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_queue.shouldstop.store(fn);
}

extern "C" long sched_setqueuethrottle(long n, long *old) noexcept
{
    long was = n == -1 ? s_queue.throttle.load() : s_queue.throttle.exchange(n);
    if (old)
        *old = was;
    return was;
}

extern "C" void *sched_disablequeue(void *value) noexcept { return s_queue.disabled.exchange(value); }

extern "C" long sched_isinqueue(void) noexcept
{
    return s_queue.inqueue.load() && systhread_ismainthread() ? 1 : 0;
}

extern "C" void sched_printqueue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The addresses are copied under the mutex and posted after it: a post
    // may itself queue work.
    std::vector<t_qelem *> queued;
    queue_lock();
    try {
        for (t_qelem *q = s_queue.stub.next; q; q = q->next)
            queued.push_back(q);
    } catch (...) {
        // Out of memory: the elements gathered so far are posted.
    }
    queue_unlock();
    long index = 0;
    for (t_qelem *q : queued)
        post("%ld: %lx", index++, reinterpret_cast<unsigned long>(q));
}
