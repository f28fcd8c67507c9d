// The redraw queue: system queue elements ("sysqelem" objects) waiting in a
// list of their own, served on the main thread by sysqelem_dequeue when the
// application's main loop answers the redraw trigger. Drawing updates go
// here so that a flood of them is served in bounded batches beside the
// main-thread queue.
#include <algorithm>
#include <atomic>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

constexpr long kDefaultThrottle = 1000;

struct RedrawState {
    // Made by sysqelem_initclass on the main thread, kept for the run.
    t_kivclass *cls = nullptr;
    // The queued elements, in order; the list locks itself, and every change
    // that also moves a queued flag is made under the redraw lock.
    t_linklist *list = nullptr;
    // The redraw lock (s_sysqelem_critical), recursive; null stands for the
    // global region until it is made.
    t_critical lock = nullptr;
    // Any thread, atomically.
    std::atomic<long> throttle{kDefaultThrottle};
    std::atomic<void (*)()> trigger{nullptr};
};

RedrawState s_redraw;
// The trigger the host's start-up installed, which the test-only reset puts
// back.
void (*s_redraw_startup_trigger)() = nullptr;

// The queued flag is tested without the lock first; changes happen under it.
std::atomic_ref<char> queued_flag(sysqelem_record *e) { return std::atomic_ref<char>(e->queued); }

void redraw_trigger()
{
    if (void (*fn)() = s_redraw.trigger.load())
        fn();
}

bool is_sysqelem(const void *x)
{
    return s_redraw.cls && object_isvalid(x) &&
           object_class_unchecked(static_cast<const t_object *>(x)) == s_redraw.cls;
}

// Under the redraw lock: other threads append to the list (sysqelem_set)
// while the main thread counts it.
long redraw_size()
{
    if (!s_redraw.list)
        return 0;
    critical_enter(s_redraw.lock);
    long n = static_cast<long>(linklist_getsize(s_redraw.list));
    critical_exit(s_redraw.lock);
    return n;
}

// Takes the first element out of the list; its function and owner in the
// outs. Null when the list is empty.
sysqelem_record *redraw_takefirst(method *fn, void **owner)
{
    critical_enter(s_redraw.lock);
    auto *e = static_cast<sysqelem_record *>(linklist_getindex(s_redraw.list, 0));
    bool removed = e && sysqelem_unset(&e->ob);
    if (removed) {
        *fn = e->fn;
        *owner = e->owner;
    }
    critical_exit(s_redraw.lock);
    return e && removed ? e : nullptr;
}

struct PurgeMatch {
    bool (*accept)(sysqelem_record *, void *);
    void *arg;
};

long purge_match(void *thing, void *arg)
{
    auto *m = static_cast<PurgeMatch *>(arg);
    return m->accept(static_cast<sysqelem_record *>(thing), m->arg) ? 1 : 0;
}

}  // namespace

// ---- Shared with the family -------------------------------------------------------

void sysqelem_purge_if(bool (*accept)(sysqelem_record *e, void *arg), void *arg,
                       void (*dispose)(sysqelem_record *e))
{
    if (!s_redraw.list || !accept)
        return;
    PurgeMatch match{accept, arg};
    t_linklist *taken = nullptr;
    critical_enter(s_redraw.lock);
    linklist_findall(s_redraw.list, &taken, purge_match, &match);
    for (long i = 0; taken && i < linklist_getsize(taken); ++i) {
        auto *e = static_cast<sysqelem_record *>(linklist_getindex(taken, i));
        linklist_chuckobject(s_redraw.list, e);
        queued_flag(e).store(0);
    }
    critical_exit(s_redraw.lock);
    if (!taken)
        return;
    // Disposal may free the elements, which takes the redraw lock again.
    for (long i = 0; dispose && i < linklist_getsize(taken); ++i)
        dispose(static_cast<sysqelem_record *>(linklist_getindex(taken, i)));
    linklist_chuck(taken);
}

void sysqelem_test_reset()
{
    if (s_redraw.list) {
        critical_enter(s_redraw.lock);
        while (auto *e = static_cast<sysqelem_record *>(linklist_getindex(s_redraw.list, 0))) {
            linklist_chuckindex(s_redraw.list, 0);
            queued_flag(e).store(0);
        }
        critical_exit(s_redraw.lock);
    }
    s_redraw.throttle.store(kDefaultThrottle);
    s_redraw.trigger.store(s_redraw_startup_trigger);
}

void sysqelem_test_keepstartup() { s_redraw_startup_trigger = s_redraw.trigger.load(); }

// ---- The class ---------------------------------------------------------------------

extern "C" void sysqelem_initclass(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_redraw.cls)
        return;
    auto b = classbuild<sysqelem_record>::make<sysqelem_new, sysqelem_unset, A_CANT>("sysqelem");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<sysqelem_set, A_CANT>("set");
    b.addmethod<sysqelem_unset, A_CANT>("unset");
    class_register(gensym("nobox"), c);
    s_redraw.list = linklist_new();
    critical_new(&s_redraw.lock);
    systhread_mutex_setrank(s_redraw.lock, LOCKRANK_REDRAWQUEUE);
    s_redraw.cls = c;
}

extern "C" t_object *sysqelem_new(void *owner, method fn, void *arg1, void *arg2) noexcept
{
    if (!s_redraw.cls)
        return nullptr;
    auto *e = static_cast<sysqelem_record *>(object_alloc(s_redraw.cls));
    if (!e)
        return nullptr;
    e->owner = owner;
    e->fn = fn;
    e->arg1 = arg1;
    e->arg2 = arg2;
    e->queued = 0;
    return &e->ob;
}

extern "C" void sysqelem_set(t_object *x) noexcept
{
    if (!is_sysqelem(x) || !s_redraw.list)
        return;
    auto *e = reinterpret_cast<sysqelem_record *>(x);
    if (queued_flag(e).load())
        return;
    bool wasempty = false;
    critical_enter(s_redraw.lock);
    if (!queued_flag(e).load()) {
        wasempty = linklist_getsize(s_redraw.list) == 0;
        if (linklist_append(s_redraw.list, e) >= 0)
            queued_flag(e).store(1);
        else
            wasempty = false;
    }
    critical_exit(s_redraw.lock);
    if (wasempty)
        redraw_trigger();
}

extern "C" long sysqelem_unset(t_object *x) noexcept
{
    if (!is_sysqelem(x) || !s_redraw.list)
        return 0;
    auto *e = reinterpret_cast<sysqelem_record *>(x);
    long removed = 0;
    critical_enter(s_redraw.lock);
    if (queued_flag(e).load() && linklist_chuckobject(s_redraw.list, e) == 0) {
        queued_flag(e).store(0);
        removed = 1;
    }
    critical_exit(s_redraw.lock);
    return removed;
}

// ---- The service -----------------------------------------------------------------------

extern "C" void sysqelem_dequeue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_redraw.list)
        return;
    long n = std::min(s_redraw.throttle.load(), redraw_size());
    queue_serialno_incr();
    while (n-- > 0) {
        method fn = nullptr;
        void *owner = nullptr;
        // An element unset by another thread since the count was taken is
        // not there to run: the service ends early.
        sysqelem_record *e = redraw_takefirst(&fn, &owner);
        if (!e)
            return;
        queue_eventcontext_begin(QUEUE_EVENTCONTEXT_SYSQELEM, owner);
        if (fn)
            dispatch_call<void>(fn, owner, static_cast<void *>(e));
        queue_eventcontext_end();
    }
    if (redraw_size() > 0)
        redraw_trigger();
}

extern "C" long sysqelem_setthrottle(long n, long *old) noexcept
{
    long was = n == -1 ? s_redraw.throttle.load() : s_redraw.throttle.exchange(n);
    if (old)
        *old = was;
    return was;
}

extern "C" void sysqelem_set_triggersysqelemdequeuemethod(void (*fn)(void)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_redraw.trigger.store(fn);
}
