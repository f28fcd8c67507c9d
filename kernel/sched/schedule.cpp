// Scheduled calls, scheduled-call queues and spawned tasks: deferred calls'
// siblings that run at a scheduler time, hand items from realtime threads
// to the scheduler, or run again and again on the main thread.
//
// A scheduled call's clock is owned for purge by its target, so freeing the
// target unlinks the clock and releases the record (schedule_purgefree)
// before the call could run. A spawned task of a freed target is killed and
// freed at its next turn without calling its task function.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/lockfreequeue.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// The queue of a scheduled-call queue: 32 items of one pointer each.
constexpr long kQueueSlots = 32;
constexpr long kQueueItemSize = 8;

struct schedule_record {
    t_object ob;      // full header: its obex holds the target's scheduler
    void *target;
    t_symbol *sym;
    method fn;
    short argc;
    t_atom *argv;
    t_clock *clock;
};

struct schedule_queue_record {
    t_object ob;
    void *owner;
    t_lockfreequeue *queue;
    t_clock *clock;
    method fn;                // called as fn(owner, item)
    std::atomic_flag pushing; // producers take turns: the ring has one writer at a time
};

struct spawn_record {
    queue_smallheader header;
    void *target;
    t_symbol *sym;
    method taskfn;
    method freefn;
    short argc;
    t_atom *argv;
    t_qelem *elem;
    short front;
    std::atomic<short> killed;
    long lastresult;
    t_clock *clock;
    spawn_record *nextlive;   // the live-task list, under ScheduleState::livelock
};

struct ScheduleState {
    // Made by schedule_init on the main thread, kept for the run.
    t_kivclass *schedulecls = nullptr;
    t_kivclass *queuecls = nullptr;
    t_kivclass *spawncls = nullptr;
    // Every spawned task not yet freed, so freeing a target can kill its
    // tasks from any thread.
    std::mutex livelock;
    spawn_record *live = nullptr;
};

ScheduleState s_schedule;

bool is_instance(const void *x, t_kivclass *c)
{
    return c && object_isvalid(x) && object_class_unchecked(static_cast<const t_object *>(x)) == c;
}

// A copy of the atoms in a new block (null for none); false without memory.
bool copy_atoms(short argc, const t_atom *argv, short *outc, t_atom **outv)
{
    *outc = 0;
    *outv = nullptr;
    if (argc <= 0 || !argv)
        return true;
    *outv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(argc) * sizeof(t_atom)));
    if (!*outv)
        return false;
    std::memcpy(*outv, argv, static_cast<size_t>(argc) * sizeof(t_atom));
    *outc = argc;
    return true;
}

void free_atoms(short *argc, t_atom **argv)
{
    if (*argv)
        sysmem_freeptr(reinterpret_cast<t_ptr>(*argv));
    *argv = nullptr;
    *argc = 0;
}

bool target_alive(void *target) { return !target || object_isvalid(target); }

// Runs the call held by a scheduled record.
void schedule_call(schedule_record *r)
{
    queue_eventcontext_retarget(r, r->target);
    dispatch_call<void>(r->fn, r->target, r->sym, static_cast<long>(r->argc), r->argv);
}

// ---- Spawned tasks --------------------------------------------------------------

void spawn_requeue(spawn_record *t)
{
    if (t->front)
        qelem_front(t->elem);
    else
        qelem_set(t->elem);
}

void spawn_link(spawn_record *t)
{
    std::lock_guard<std::mutex> hold(s_schedule.livelock);
    t->nextlive = s_schedule.live;
    s_schedule.live = t;
}

void spawn_unlink(spawn_record *t)
{
    std::lock_guard<std::mutex> hold(s_schedule.livelock);
    for (spawn_record **link = &s_schedule.live; *link; link = &(*link)->nextlive) {
        if (*link == t) {
            *link = t->nextlive;
            break;
        }
    }
    t->nextlive = nullptr;
}

}  // namespace

// ---- Shared with the family -----------------------------------------------------

void schedule_init()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_schedule.schedulecls)
        return;
    // Nameless classes: their instances are recognised by their free
    // methods, never found by name.
    s_schedule.queuecls = classbuild<schedule_queue_record>::make<nullptr, schedule_queue_free>("").klass();
    s_schedule.spawncls = classbuild<spawn_record>::make<nullptr, spawn_free>("").klass();
    if (s_schedule.spawncls)
        s_schedule.spawncls->c_tiny = 1;
    s_schedule.schedulecls = classbuild<schedule_record>::make<nullptr, schedule_free>("").klass();
}

void spawn_purgetarget(t_object *x)
{
    if (!x)
        return;
    std::lock_guard<std::mutex> hold(s_schedule.livelock);
    for (spawn_record *t = s_schedule.live; t; t = t->nextlive) {
        if (t->target == x)
            t->killed.store(1);
    }
}

// ---- Scheduled calls ----------------------------------------------------------------

extern "C" t_object *schedule_setup(void *target, method fn, t_symbol *s, short argc, t_atom *argv,
                                    long deferred) noexcept
{
    if (!s_schedule.schedulecls)
        return nullptr;
    auto *r = static_cast<schedule_record *>(object_alloc(s_schedule.schedulecls));
    if (!r)
        return nullptr;
    // The clock made below finds the target's scheduler through "#S".
    if (t_object *sched = scheduler_fromobject(static_cast<t_object *>(target)))
        object_obex_storeflags(r, gensym("#S"), sched, 1);
    r->target = target;
    r->sym = s;
    r->fn = fn;
    if (!copy_atoms(argc, argv, &r->argc, &r->argv)) {
        freeobject(&r->ob);
        return nullptr;
    }
    bool owned = object_isvalid(target);
    if (owned)
        object_obex_needsschedpurge_set(target, 1);
    r->clock = clock_new(r, deferred ? qelem_callback<schedule_execdefer>() : qelem_callback<schedule_exec>());
    if (!r->clock) {
        freeobject(&r->ob);
        return nullptr;
    }
    // Freeing the target, not the record, purges the clock.
    clock_setowner(r->clock, owned ? static_cast<t_object *>(target) : nullptr);
    object_obex_needsschedpurge_set(r, 0);
    return &r->ob;
}

namespace {

t_clock *schedule_clock(t_object *record) { return reinterpret_cast<schedule_record *>(record)->clock; }

void schedule_at(void *target, method fn, double time, t_symbol *s, short argc, t_atom *argv)
{
    t_object *r = schedule_setup(target, fn, s, argc, argv, 0);
    if (!r)
        return;
    double now = 0;
    clock_getftime(&now);
    clock_fdelay(schedule_clock(r), std::max(0.0, time - now));
}

}  // namespace

extern "C" void schedule(void *target, method fn, long time, t_symbol *s, short argc, t_atom *argv) noexcept
{
    schedule_at(target, fn, static_cast<double>(time), s, argc, argv);
}

extern "C" void schedulef(void *target, method fn, double time, t_symbol *s, short argc, t_atom *argv) noexcept
{
    schedule_at(target, fn, time, s, argc, argv);
}

extern "C" void schedule_delay(void *target, method fn, long delay, t_symbol *s, short argc,
                               t_atom *argv) noexcept
{
    if (t_object *r = schedule_setup(target, fn, s, argc, argv, 0))
        clock_delay(schedule_clock(r), delay);
}

extern "C" void schedule_fdelay(void *target, method fn, double delay, t_symbol *s, short argc,
                                t_atom *argv) noexcept
{
    if (t_object *r = schedule_setup(target, fn, s, argc, argv, 0))
        clock_fdelay(schedule_clock(r), delay);
}

extern "C" void schedule_defer(void *target, method fn, long delay, t_symbol *s, short argc,
                               t_atom *argv) noexcept
{
    if (t_object *r = schedule_setup(target, fn, s, argc, argv, 1))
        clock_delay(schedule_clock(r), delay);
}

extern "C" void schedule_fdefer(void *target, method fn, double delay, t_symbol *s, short argc,
                                t_atom *argv) noexcept
{
    if (t_object *r = schedule_setup(target, fn, s, argc, argv, 1))
        clock_fdelay(schedule_clock(r), delay);
}

extern "C" void schedule_exec(t_object *record) noexcept
{
    if (!is_instance(record, s_schedule.schedulecls))
        return;
    auto *r = reinterpret_cast<schedule_record *>(record);
    if (r->fn && target_alive(r->target))
        schedule_call(r);
    freeobject(record);
}

extern "C" void schedule_execdefer(t_object *record) noexcept
{
    if (!is_instance(record, s_schedule.schedulecls))
        return;
    auto *r = reinterpret_cast<schedule_record *>(record);
    if (r->fn && target_alive(r->target)) {
        if (systhread_ismainthread())
            schedule_call(r);
        else
            defer_low(r->target, r->fn, r->sym, r->argc, r->argv);
    }
    freeobject(record);
}

extern "C" void schedule_free(t_object *record) noexcept
{
    auto *r = reinterpret_cast<schedule_record *>(record);
    free_atoms(&r->argc, &r->argv);
    if (r->clock)
        object_free(r->clock);
    r->clock = nullptr;
}

extern "C" void schedule_purgefree(t_object *record) noexcept
{
    if (!is_instance(record, s_schedule.schedulecls))
        return;
    auto *r = reinterpret_cast<schedule_record *>(record);
    // The purge has unlinked the clock already and may hold its scheduler's
    // list mutex, which unsetting would take again: the clock's memory is
    // returned directly.
    if (t_clock *c = r->clock) {
        r->clock = nullptr;
        if (c->c_qelem)
            qelem_free(c->c_qelem);
        c->c_magic = 0;
        sysmem_freeptr(reinterpret_cast<t_ptr>(c));
    }
    freeobject(record);
}

// ---- Scheduled-call queues --------------------------------------------------------------

extern "C" t_object *schedule_queue_new(void *owner, method fn) noexcept
{
    if (!s_schedule.queuecls)
        return nullptr;
    auto *x = static_cast<schedule_queue_record *>(object_alloc(s_schedule.queuecls));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->fn = fn;
    x->pushing.clear();
    x->queue = lockfreequeue_new(kQueueSlots, kQueueItemSize);
    x->clock = x->queue ? clock_new_typed<schedule_queue_exec>(x) : nullptr;
    if (!x->clock) {
        freeobject(&x->ob);
        return nullptr;
    }
    return &x->ob;
}

extern "C" long schedule_queue(t_object *q, void *item) noexcept
{
    if (!is_instance(q, s_schedule.queuecls))
        return -1;
    auto *x = reinterpret_cast<schedule_queue_record *>(q);
    // The ring takes one writer at a time; a writer holds the turn only for
    // one 8-byte copy, so waiting for it is a few instructions at most.
    while (x->pushing.test_and_set(std::memory_order_acquire)) {
    }
    long full = lockfreequeue_push(x->queue, &item);
    x->pushing.clear(std::memory_order_release);
    // A slot the scheduler is still copying out counts as full too.
    if (full != LOCKFREEQUEUE_OK)
        return -1;
    clock_fdelay(x->clock, 0);
    return 0;
}

namespace {

// Runs the function for up to one ring's worth of waiting items.
void schedule_queue_drain(schedule_queue_record *x)
{
    for (long i = 0; x->queue && i < kQueueSlots; ++i) {
        void *item = nullptr;
        if (lockfreequeue_pop(x->queue, &item) != LOCKFREEQUEUE_OK)
            return;
        if (x->fn)
            dispatch_call<void>(x->fn, x->owner, item);
    }
}

}  // namespace

extern "C" void schedule_queue_exec(t_object *q) noexcept
{
    if (is_instance(q, s_schedule.queuecls))
        schedule_queue_drain(reinterpret_cast<schedule_queue_record *>(q));
}

extern "C" void schedule_queue_free(t_object *q) noexcept
{
    auto *x = reinterpret_cast<schedule_queue_record *>(q);
    if (x->clock)
        object_free(x->clock);
    x->clock = nullptr;
    schedule_queue_drain(x);
    if (x->queue) {
        lockfreequeue_free(x->queue);
        sysmem_freeptr(reinterpret_cast<t_ptr>(x->queue));
    }
    x->queue = nullptr;
}

// ---- Spawned tasks -----------------------------------------------------------------------

extern "C" t_object *spawn_new(void *target, method task_fn, method free_fn, t_symbol *s, short argc,
                               t_atom *argv, short front) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_schedule.spawncls)
        return nullptr;
    auto *t = static_cast<spawn_record *>(object_alloc(s_schedule.spawncls));
    if (!t)
        return nullptr;
    t->target = target;
    t->sym = s;
    t->taskfn = task_fn;
    t->front = front;
    t->killed.store(0);
    t->lastresult = 0;
    t->elem = copy_atoms(argc, argv, &t->argc, &t->argv) ? qelem_new_typed<spawn_exec>(t)
                                                         : nullptr;
    t->clock = t->elem ? clock_new_typed<spawn_tick>(t) : nullptr;
    if (!t->clock) {
        // Nothing ran: the free function is not told of a task never made.
        freeobject(reinterpret_cast<t_object *>(t));
        return nullptr;
    }
    t->freefn = free_fn;
    spawn_link(t);
    // Freeing the target kills the task.
    qelem_markpurgeowner(static_cast<t_object *>(target));
    spawn_requeue(t);
    return reinterpret_cast<t_object *>(t);
}

extern "C" void spawn_kill(t_object *task) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (is_instance(task, s_schedule.spawncls))
        reinterpret_cast<spawn_record *>(task)->killed.store(1);
}

extern "C" void spawn_exec(t_object *task) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_instance(task, s_schedule.spawncls))
        return;
    auto *t = reinterpret_cast<spawn_record *>(task);
    if (!t->killed.load() && target_alive(t->target) && t->taskfn) {
        long result =
            dispatch_call<long>(t->taskfn, t->target, t->sym, static_cast<long>(t->argc), t->argv);
        if (result >= 0) {
            t->lastresult = result;
            if (result > 0)
                clock_delay(t->clock, result);
            else
                spawn_requeue(t);
            return;
        }
    }
    freeobject(task);
}

extern "C" void spawn_tick(t_object *task) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (is_instance(task, s_schedule.spawncls))
        spawn_requeue(reinterpret_cast<spawn_record *>(task));
}

extern "C" void spawn_free(t_object *task) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto *t = reinterpret_cast<spawn_record *>(task);
    spawn_unlink(t);
    qelem_free(t->elem);
    t->elem = nullptr;
    if (t->clock)
        object_free(t->clock);
    t->clock = nullptr;
    if (t->freefn)
        dispatch_call<void>(t->freefn, static_cast<void *>(t), t->sym, static_cast<long>(t->argc),
                            t->argv);
    free_atoms(&t->argc, &t->argv);
}
