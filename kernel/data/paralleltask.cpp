// Parallel tasks: one procedure run on several workers at once, each extra
// worker on a reused pool thread, the last on the calling thread.
//
// A pool is 64 thread slots and a busy count. A run first claims the pool
// (busy 0 -> 1 under the pool mutex, so two runs never share one pool),
// counts every slot it hands a worker to, runs its own share, waits until
// only its claim is left (busy back to 1) and only then gives the claim
// back. Holding the claim through the wait matters: were it given back
// first, another caller could claim the pool the moment the slots finish,
// and the first caller would wake to a busy count that is not its own and
// wait for ever. Each slot thread holds its slot mutex except while it
// waits for work, so a slot's state and worker are only changed under that
// mutex. Lock order: a slot's mutex before the pool's.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "kernel/data/paralleltask_internal.h"
#include "platform/process.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

enum SlotState : long { SLOT_IDLE = 0, SLOT_RUN = 1, SLOT_QUIT = 3 };

struct Pool;

// One reusable thread and the worker it is asked to run.
struct Slot {
    t_systhread thread;           // null until first started
    t_systhread_mutex mutex;      // guards state and worker
    t_systhread_cond cond;        // wakes the thread
    t_sysparallel_worker *worker;
    long state;                   // SlotState
    Pool *pool;
};

struct Pool {
    Slot slots[SYSPARALLEL_MAX_WORKERS];
    t_atom_long busy;             // under mutex: 1 for the claiming run + slots at work
    t_systhread_mutex mutex;
    t_systhread_cond cond;        // wakes the claiming run once only its claim is left
};

struct ParallelState {
    // The classes and the low pool: made once by sysparallel_init, read
    // without a lock afterwards.
    std::once_flag once;
    t_kivclass *task_class = nullptr;
    t_kivclass *worker_class = nullptr;
    Pool *low = nullptr;
    t_symbol *dsp = nullptr;
    t_symbol *audiothreadcount = nullptr;
    t_symbol *audiothreadjoin = nullptr;
    t_symbol *audiothreadleave = nullptr;
    // High-priority runs in progress, and the threads they may still take;
    // atomic operations only.
    std::atomic<int32_t> nesting{0};
    std::atomic<int32_t> highavailable{0};
    // Test-only: the physical core count reported instead of the real one
    // (0: the real one); atomic.
    std::atomic<long> physical_override{0};
};

ParallelState s_parallel;

// ---- Pools -------------------------------------------------------------------

void pool_destroy(Pool *p)
{
    if (!p)
        return;
    for (Slot &s : p->slots) {
        systhread_cond_free(s.cond);
        systhread_mutex_free(s.mutex);
    }
    systhread_cond_free(p->cond);
    systhread_mutex_free(p->mutex);
    sysmem_freeptr(p);
}

// A pool with every slot's mutex and condition; null when anything fails.
Pool *pool_new()
{
    auto *p = reinterpret_cast<Pool *>(sysmem_newptrclear(sizeof(Pool)));
    if (!p)
        return nullptr;
    bool ok = systhread_mutex_new(&p->mutex, SYSTHREAD_MUTEX_NORMAL) == 0 &&
              systhread_cond_new(&p->cond, 0) == 0;
    for (Slot &s : p->slots) {
        s.pool = p;
        ok = ok && systhread_mutex_new(&s.mutex, SYSTHREAD_MUTEX_NORMAL) == 0 &&
             systhread_cond_new(&s.cond, 0) == 0;
    }
    if (!ok) {
        pool_destroy(p);
        return nullptr;
    }
    return p;
}

// The audio engine object, or null when none is bound.
t_object *audio_engine()
{
    t_object *dsp = s_parallel.dsp ? s_parallel.dsp->s_thing : nullptr;
    return object_isnogood(dsp) ? nullptr : dsp;
}

void worker_run(t_sysparallel_worker *w)
{
    bool timed = w->w_task && w->w_task->t_benchmark;
    w->w_begintime = timed ? systimer_gettime() : 0.0;
    if (w->w_procedure)
        w->w_procedure(w);
    w->w_endtime = timed ? systimer_gettime() : 0.0;
}

// A slot taking (+1) or finishing (-1) its worker. The claiming run waits
// for the count to come down to its own claim.
void pool_busy_add(Pool *p, t_atom_long delta)
{
    systhread_mutex_lock(p->mutex);
    p->busy += delta;
    if (p->busy <= 1)
        systhread_cond_broadcast(p->cond);
    systhread_mutex_unlock(p->mutex);
}

// The slot thread's stay in the audio thread group (high priority) or its
// raised priority (medium), chosen by the task of the worker that started
// it.
void *slot_enter_priority(Slot *s, bool *joined)
{
    char priority = s->worker && s->worker->w_task ? s->worker->w_task->t_priority : 0;
    *joined = false;
    if (priority == SYSPARALLEL_PRIORITY_HIGH) {
        if (t_object *dsp = audio_engine()) {
            *joined = true;
            return object_method(dsp, s_parallel.audiothreadjoin);
        }
    } else if (priority == SYSPARALLEL_PRIORITY_MEDIUM) {
        systhread_setpriority(systhread_self(), 15);
    }
    return nullptr;
}

void *slot_threadproc(void *arg)
{
    auto *s = static_cast<Slot *>(arg);
    systhread_mutex_lock(s->mutex);
    bool joined = false;
    void *token = slot_enter_priority(s, &joined);
    for (;;) {
        while (s->state != SLOT_RUN && s->state != SLOT_QUIT)
            systhread_cond_wait(s->cond, s->mutex);
        if (s->state == SLOT_QUIT)
            break;
        worker_run(s->worker);
        s->worker = nullptr;
        s->state = SLOT_IDLE;
        pool_busy_add(s->pool, -1);
    }
    if (joined) {
        if (t_object *dsp = audio_engine())
            object_method(dsp, s_parallel.audiothreadleave, token);
    }
    systhread_mutex_unlock(s->mutex);
    return nullptr;
}

// Hands the worker to the slot: true when the slot's thread will run it.
// A slot whose thread cannot be started is left idle, and the caller runs
// the worker itself so that no share of the run is lost.
bool slot_hand(Pool *p, long index, t_sysparallel_worker *w)
{
    Slot *s = &p->slots[index];
    systhread_mutex_lock(s->mutex);
    bool handed = false;
    if (s->state == SLOT_IDLE) {
        s->worker = w;
        s->pool = p;
        s->state = SLOT_RUN;
        if (!s->thread && systhread_create(slot_threadproc, s, 0, 0, 0, &s->thread) != 0)
            s->thread = nullptr;
        if (s->thread) {
            pool_busy_add(p, 1);
            systhread_cond_signal(s->cond);
            handed = true;
        } else {
            s->worker = nullptr;
            s->state = SLOT_IDLE;
        }
    }
    systhread_mutex_unlock(s->mutex);
    return handed;
}

// Claims the pool for one run: false when another run holds it.
bool pool_claim(Pool *p)
{
    systhread_mutex_lock(p->mutex);
    bool free = p->busy == 0;
    if (free)
        p->busy = 1;
    systhread_mutex_unlock(p->mutex);
    return free;
}

// Waits for every slot the run handed work to; the claim stays held.
void pool_wait(Pool *p)
{
    systhread_mutex_lock(p->mutex);
    while (p->busy > 1)
        systhread_cond_wait(p->cond, p->mutex);
    systhread_mutex_unlock(p->mutex);
}

// Gives the claim back.
void pool_release(Pool *p)
{
    systhread_mutex_lock(p->mutex);
    p->busy = 0;
    systhread_mutex_unlock(p->mutex);
}

// Stops and joins every started thread of an own pool, then frees it.
void pool_shutdown(Pool *p)
{
    for (Slot &s : p->slots) {
        if (!s.thread)
            continue;
        systhread_mutex_lock(s.mutex);
        s.state = SLOT_QUIT;
        systhread_cond_signal(s.cond);
        systhread_mutex_unlock(s.mutex);
        systhread_join(s.thread, nullptr);
        s.thread = nullptr;
    }
    pool_destroy(p);
}

bool task_ownpool(const t_sysparallel_task *t)
{
    char p = t->t_priority;
    return p == SYSPARALLEL_PRIORITY_HIGH || p == SYSPARALLEL_PRIORITY_MEDIUM || (p & 0x20) ||
           (p & static_cast<char>(0x80));
}

// The pool this run uses; null only when an own pool cannot be made. Two
// first runs of one task at once must end up on the same pool (or the
// task would run twice at once and one pool would be lost), so the made
// pool is put in place atomically and a loser's unused pool freed.
Pool *task_pool(t_sysparallel_task *t)
{
    if (!task_ownpool(t))
        return s_parallel.low;
    std::atomic_ref<void *> place(t->t_pool);
    void *pool = place.load(std::memory_order_acquire);
    if (!pool) {
        Pool *made = pool_new();
        if (!made)
            return nullptr;
        if (place.compare_exchange_strong(pool, made, std::memory_order_acq_rel))
            pool = made;
        else
            pool_destroy(made);
    }
    return static_cast<Pool *>(pool);
}

// ---- High-priority budget ---------------------------------------------------

long audio_threadcount()
{
    t_object *dsp = audio_engine();
    if (!dsp)
        return 0;
    return static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(dsp, s_parallel.audiothreadcount)));
}

// Sets the worker count of a high-priority run from the shared budget.
void high_begin(t_sysparallel_task *t, t_atom_long wanted)
{
    if (s_parallel.nesting.fetch_add(1, std::memory_order_acq_rel) > 0) {
        t_atom_long n = 1;
        while (n < wanted) {
            if (s_parallel.highavailable.fetch_sub(1, std::memory_order_acq_rel) <= 0) {
                s_parallel.highavailable.fetch_add(1, std::memory_order_acq_rel);
                break;
            }
            n++;
        }
        t->t_workercount = n;
        return;
    }
    long budget = audio_threadcount();
    if (budget <= 0)
        budget = sysparallel_physical_processorcount();
    t->t_workercount = std::min<t_atom_long>(wanted, budget);
    s_parallel.highavailable.store(static_cast<int32_t>(budget - t->t_workercount),
                                   std::memory_order_release);
}

void high_end() { s_parallel.nesting.fetch_sub(1, std::memory_order_acq_rel); }

// ---- Runs ----------------------------------------------------------------------

// Runs workers 0 .. k-1: the first k-1 on pool slots (or here when a slot
// cannot take one), the last here.
void task_run_workers(t_sysparallel_task *t, Pool *pool)
{
    t_atom_long k = t->t_workercount;
    t_sysparallel_worker *here[SYSPARALLEL_MAX_WORKERS];
    long nhere = 0;
    if (!(t->t_runflags & SYSPARALLEL_RUNFLAG_NOTHREADS)) {
        for (t_atom_long i = 0; i + 1 < k; i++) {
            t_sysparallel_worker *w = t->t_workers[i];
            if (w && !(pool && slot_hand(pool, static_cast<long>(i), w)))
                here[nhere++] = w;
        }
    }
    if (k > 0 && t->t_workers[k - 1])
        worker_run(t->t_workers[k - 1]);
    for (long i = 0; i < nhere; i++)
        worker_run(here[i]);
}

template <typename T, auto New, auto Free, auto Execute>
classbuild<T> parallel_makeclass(const char *name, long obexoffset)
{
    auto b = classbuild<T>::template make<New, Free, A_CANT>(name);
    if (b.klass()) {
        class_obexoffset_set(b.klass(), obexoffset);
        b.template addmethod<Execute>("execute");
    }
    return b;
}

// An attribute over a field of the record; a failure leaves the class
// without it, which only its readers by name would notice.
void parallel_addattr(t_kivclass *c, const char *name, const char *type, long offset)
{
    if (t_object *attr = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, offset)) {
        if (class_addattr(c, attr) != 0)
            object_free(attr);
    }
}

// Registration fails only before obex_init; the class serves either way.
void parallel_register(t_kivclass *c)
{
    if (c)
        class_register(gensym("nobox"), c);
}

void parallel_taskclass()
{
    auto b = parallel_makeclass<t_sysparallel_task, sysparallel_task_new, sysparallel_task_free,
                                sysparallel_task_execute>("sysparallel_task", offsetof(t_sysparallel_task, t_obex));
    t_kivclass *c = b.klass();
    if (c) {
        b.addmethod<sysparallel_task_cancel>("cancel");
        b.addmethod<sysparallel_task_workerproc, A_CANT>("workerproc");
        b.addmethod<sysparallel_task_data, A_CANT>("data");
        parallel_addattr(c, "benchmark", "char", offsetof(t_sysparallel_task, t_benchmark));
        parallel_addattr(c, "priority", "char", offsetof(t_sysparallel_task, t_priority));
        parallel_addattr(c, "iteration", "long", offsetof(t_sysparallel_task, t_iteration));
        parallel_addattr(c, "begintime", "float64", offsetof(t_sysparallel_task, t_begintime));
        parallel_addattr(c, "endtime", "float64", offsetof(t_sysparallel_task, t_endtime));
    }
    parallel_register(c);
    s_parallel.task_class = c;
}

void parallel_workerclass()
{
    t_kivclass *c = parallel_makeclass<t_sysparallel_worker, sysparallel_worker_new, sysparallel_worker_free,
                                       sysparallel_worker_execute>("sysparallel_worker",
                                                                   offsetof(t_sysparallel_worker, w_obex))
                        .klass();
    if (c) {
        parallel_addattr(c, "id", "long", offsetof(t_sysparallel_worker, w_id));
        parallel_addattr(c, "begintime", "float64", offsetof(t_sysparallel_worker, w_begintime));
        parallel_addattr(c, "endtime", "float64", offsetof(t_sysparallel_worker, w_endtime));
    }
    parallel_register(c);
    s_parallel.worker_class = c;
}

void parallel_doinit()
{
    s_parallel.dsp = gensym("dsp");
    s_parallel.audiothreadcount = gensym("audiothreadcount");
    s_parallel.audiothreadjoin = gensym("audiothreadjoin");
    s_parallel.audiothreadleave = gensym("audiothreadleave");
    parallel_taskclass();
    parallel_workerclass();
    s_parallel.low = pool_new();
}

// Frees the workers made so far and the array.
void task_free_workers(t_sysparallel_task *t)
{
    if (!t->t_workers)
        return;
    for (long i = 0; i < SYSPARALLEL_MAX_WORKERS; i++) {
        if (t->t_workers[i])
            object_free(t->t_workers[i]);
        t->t_workers[i] = nullptr;
    }
    sysmem_freeptr(t->t_workers);
    t->t_workers = nullptr;
}

}  // namespace

// ---- Exported ---------------------------------------------------------------------

extern "C" void sysparallel_init(void) noexcept { std::call_once(s_parallel.once, parallel_doinit); }

extern "C" t_sysparallel_task *sysparallel_task_new(void *data, t_sysparallel_proc proc, long count) noexcept
{
    if (!proc)
        return nullptr;
    sysparallel_init();
    if (count == 0)
        count = sysparallel_processorcount();
    t_atom_long n = std::min<t_atom_long>(count < 0 ? -static_cast<t_atom_long>(count) : count,
                                          SYSPARALLEL_MAX_WORKERS);
    auto *t = static_cast<t_sysparallel_task *>(object_alloc(s_parallel.task_class));
    if (!t)
        return nullptr;
    t->t_data = data;
    t->t_procedure = proc;
    t->t_workers = reinterpret_cast<t_sysparallel_worker **>(
        sysmem_newptrclear(SYSPARALLEL_MAX_WORKERS * sizeof(t_sysparallel_worker *)));
    bool ok = t->t_workers != nullptr;
    for (t_atom_long i = 0; ok && i < n; i++) {
        t->t_workers[i] = sysparallel_worker_new(data, proc, t);
        ok = t->t_workers[i] != nullptr;
        if (ok)
            t->t_workers[i]->w_id = i;
    }
    if (!ok) {
        object_free(t);
        return nullptr;
    }
    t->t_workercount = n;
    t->t_workersmade = n;
    return t;
}

extern "C" void sysparallel_task_free(t_sysparallel_task *task) noexcept
{
    if (!task)
        return;
    if (task->t_pool) {
        pool_shutdown(static_cast<Pool *>(task->t_pool));
        task->t_pool = nullptr;
    }
    task_free_workers(task);
}

extern "C" t_kiv_err sysparallel_task_execute(t_sysparallel_task *task) noexcept
{
    if (!task)
        return -1;
    Pool *pool = task_pool(task);
    // The pool is claimed before anything of the task or the shared
    // high-priority budget is touched: a refused run (another caller of the
    // same pool, or this task run from inside its own run) changes nothing,
    // neither the worker count the running procedures read nor the threads
    // left for nested runs.
    if (pool && !pool_claim(pool))
        return -1;
    t_atom_long wanted = task->t_workercount;
    bool high = task->t_priority == SYSPARALLEL_PRIORITY_HIGH;
    if (high)
        high_begin(task, wanted);
    task->t_begintime = task->t_benchmark ? systimer_gettime() : 0.0;
    task_run_workers(task, pool);
    if (pool)
        pool_wait(pool);
    task->t_endtime = task->t_benchmark ? systimer_gettime() : 0.0;
    task->t_workercount = wanted;
    if (high)
        high_end();
    // Given back last, as it was taken first: the next caller of the pool
    // finds the task as this run leaves it.
    if (pool)
        pool_release(pool);
    return 0;
}

extern "C" t_kiv_err sysparallel_task_cancel(t_sysparallel_task *task) noexcept
{
    if (!task)
        return KIV_ERR_INVALID_PTR;
    task->t_cancel = 1;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err sysparallel_task_workerproc(t_sysparallel_task *task, t_sysparallel_proc proc) noexcept
{
    if (!task)
        return KIV_ERR_INVALID_PTR;
    task->t_procedure = proc;
    for (t_atom_long i = 0; i < task->t_workersmade; i++)
        if (task->t_workers[i])
            task->t_workers[i]->w_procedure = proc;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err sysparallel_task_data(t_sysparallel_task *task, void *data) noexcept
{
    if (!task)
        return KIV_ERR_INVALID_PTR;
    task->t_data = data;
    for (t_atom_long i = 0; i < task->t_workersmade; i++)
        if (task->t_workers[i])
            task->t_workers[i]->w_data = data;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err sysparallel_task_workercount(t_sysparallel_task *task, long count) noexcept
{
    if (!task)
        return KIV_ERR_INVALID_PTR;
    t_atom_long n = count < 0 ? -static_cast<t_atom_long>(count) : count;
    n = std::min<t_atom_long>(n, task->t_workersmade);
    if (n == 0)
        n = std::min<t_atom_long>(sysparallel_processorcount(), task->t_workersmade);
    task->t_workercount = n;
    return KIV_ERR_NONE;
}

extern "C" void sysparallel_task_benchprint(t_sysparallel_task *task) noexcept
{
    if (!task)
        return;
    t_atom_long count = task->t_workercount;
    post("SYSPARALLEL BENCH");
    post("PROCESSOR COUNT: %d", static_cast<int>(sysparallel_processorcount()));
    post("WORKER COUNT: %d", static_cast<int>(count));
    post("TOTAL TASK TIME:  %f", task->t_endtime - task->t_begintime);
    double sum = 0.0;
    for (t_atom_long i = 0; i < count; i++) {
        t_sysparallel_worker *w = task->t_workers ? task->t_workers[i] : nullptr;
        if (!w) {
            post("error trying to print worker[%d]", static_cast<int>(i));
            continue;
        }
        double time = w->w_endtime - w->w_begintime;
        post("WORKER[%d] TIME:  %f", static_cast<int>(i), time);
        sum += time;
    }
    post("AVERAGE WORKER TIME: %f", count > 0 ? sum / static_cast<double>(count) : 0.0);
}

extern "C" t_sysparallel_worker *sysparallel_worker_new(void *data, t_sysparallel_proc proc,
                                                        t_sysparallel_task *task) noexcept
{
    if (!proc || !task)
        return nullptr;
    sysparallel_init();
    auto *w = static_cast<t_sysparallel_worker *>(object_alloc(s_parallel.worker_class));
    if (!w)
        return nullptr;
    w->w_data = data;
    w->w_procedure = proc;
    w->w_task = task;
    return w;
}

extern "C" void sysparallel_worker_free(t_sysparallel_worker *) noexcept {}

extern "C" t_kiv_err sysparallel_worker_execute(t_sysparallel_worker *worker) noexcept
{
    if (!worker)
        return -2;
    worker_run(worker);
    return 0;
}

extern "C" long sysparallel_processorcount(void) noexcept
{
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<long>(n) : 1;
}

extern "C" long sysparallel_physical_processorcount(void) noexcept
{
    if (long forced = s_parallel.physical_override.load(std::memory_order_acquire))
        return forced;
    unsigned n = process_physicalcores();
    return n > 0 ? static_cast<long>(n) : sysparallel_processorcount();
}

// ---- Internal ---------------------------------------------------------------------

void sysparallel_test_setphysicalcount(long count)
{
    s_parallel.physical_override.store(count, std::memory_order_release);
}

long sysparallel_test_highavailable()
{
    return s_parallel.highavailable.load(std::memory_order_acquire);
}
