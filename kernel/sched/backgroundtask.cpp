// Background tasks: a first-in first-out request list served by four worker
// threads, with completions on the worker or, through one main-thread queue
// element, on the main thread.
//
// An idle worker sleeps until a request comes or the pool ends, and whoever
// waits for a request to be done sleeps until a worker finishes one: nobody
// looks again on a timer, so the pool's end and a wait end as soon as the
// work does.
//
// Requests carry their own list links, so moving one between the waiting,
// running and completion lists never allocates. Handles are only ever
// compared, never read through, by cancel and join: a request may be freed
// by a worker at any moment after it was handed out.
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/backgroundtask_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kiv/atom.h"
#include "kiv/backgroundtask.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

constexpr int kWorkers = 4;
constexpr long kBackgroundTaskEventContext = 14;

// A request and the links of the list it is in.
struct bg_request {
    t_backgroundtask_request pub;
    bg_request *next;
    bg_request *prev;
    // A method call's two receivers, copied when it is made: its record is
    // freed by its completion while the request is still listed as running,
    // and a join looks for the receivers meanwhile.
    const t_object *target;
    const t_object *ctarget;
};

// An intrusive first-in first-out list of requests.
struct BgList {
    bg_request *head = nullptr;
    bg_request *tail = nullptr;

    void push(bg_request *r)
    {
        r->next = nullptr;
        r->prev = tail;
        (tail ? tail->next : head) = r;
        tail = r;
    }

    void remove(bg_request *r)
    {
        (r->prev ? r->prev->next : head) = r->next;
        (r->next ? r->next->prev : tail) = r->prev;
        r->next = r->prev = nullptr;
    }

    bg_request *pop()
    {
        bg_request *r = head;
        if (r)
            remove(r);
        return r;
    }

    // The request whose handle this is, when it is in the list.
    bg_request *find(const void *handle) const
    {
        for (bg_request *r = head; r; r = r->next)
            if (&r->pub == handle)
                return r;
        return nullptr;
    }

    template <typename Pred>
    bg_request *find_if(Pred pred) const
    {
        for (bg_request *r = head; r; r = r->next)
            if (pred(r))
                return r;
        return nullptr;
    }
};

struct BackgroundTaskState {
    // Guards starting and stopping the pool.
    std::mutex startlock;
    // Read by anyone without a lock; written under startlock.
    std::atomic<bool> initialised{false};
    std::atomic<bool> exiting{false};
    // The pool's plain mutex: made once and kept for the run (a request
    // racing with shut-down must never meet a freed lock). Guards the three
    // lists and the count.
    t_systhread_mutex mutex = nullptr;
    // With the mutex: `work` wakes an idle worker for a new request or the
    // end; `done` wakes those waiting for requests to be done, after each
    // request a worker finishes. Made with the mutex and kept as long.
    t_systhread_cond work = nullptr;
    t_systhread_cond done = nullptr;
    BgList waiting;
    long count = 0;  // requests in waiting
    // Requests out of the running list whose completion the main thread
    // has not been asked for yet: a join waits for them too, so that the
    // main thread's next queue service after it runs the completion.
    long handing = 0;
    BgList running;
    BgList completions;
    // Drains completions on the main thread; made with the pool.
    t_qelem *completion_element = nullptr;
    t_systhread threads[kWorkers] = {};
};

BackgroundTaskState s_bg;

void bg_lock() { systhread_mutex_lock(s_bg.mutex); }
void bg_unlock() { systhread_mutex_unlock(s_bg.mutex); }

void bg_setstate(bg_request *r, t_ptr_uint state)
{
    std::atomic_ref<t_ptr_uint>(r->pub.r_state).store(state, std::memory_order_release);
}

// ---- Method calls ---------------------------------------------------------------

// The record of a method request: both calls with their own atom copies.
struct bg_methodcall {
    t_object *target;
    t_symbol *msg;
    long argc;
    t_atom *argv;
    t_object *ctarget;
    t_symbol *cmsg;
    long cargc;
    t_atom *cargv;
};

// A copy of the atoms in a memory block; *ok false when it cannot be had.
t_atom *atoms_copy(long argc, const t_atom *argv, bool *ok)
{
    *ok = true;
    if (argc <= 0 || !argv)
        return nullptr;
    auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(argc * sizeof(t_atom)));
    if (!copy)
        *ok = false;
    else
        std::memcpy(copy, argv, argc * sizeof(t_atom));
    return copy;
}

void methodcall_free(bg_methodcall *m)
{
    if (!m)
        return;
    sysmem_freeptr(m->argv);
    sysmem_freeptr(m->cargv);
    sysmem_freeptr(m);
}

bg_methodcall *methodcall_new(t_object *target, t_symbol *msg, long argc, t_atom *argv, t_object *ctarget,
                              t_symbol *cmsg, long cargc, t_atom *cargv)
{
    auto *m = reinterpret_cast<bg_methodcall *>(sysmem_newptrclear(sizeof(bg_methodcall)));
    if (!m)
        return nullptr;
    bool ok_task = false;
    bool ok_completion = false;
    m->target = target;
    m->msg = msg;
    m->argc = argc > 0 && argv ? argc : 0;
    m->argv = atoms_copy(argc, argv, &ok_task);
    m->ctarget = ctarget;
    m->cmsg = cmsg;
    m->cargc = cargc > 0 && cargv ? cargc : 0;
    m->cargv = atoms_copy(cargc, cargv, &ok_completion);
    if (!ok_task || !ok_completion) {
        methodcall_free(m);
        return nullptr;
    }
    return m;
}

// One call of a method request, as the worker or completion makes it.
void methodcall_call(t_object *target, t_symbol *msg, long argc, t_atom *argv)
{
    if (!msg) {
        if (argc <= 0)
            return;
        if (atom_gettype(argv) == A_SYM) {
            msg = atom_getsym(argv);
            argc--;
            argv++;
        } else {
            msg = ps_list;
        }
    }
    if (!target || !target->o_messlist) {
        warn("method %s called on invalid object", msg->s_name);
        return;
    }
    t_messlist *m = typedmess_lookup(target, msg, 0);
    if (!m)
        return;
    // 65 to 68: the deferring variants of "any arguments".
    int code = m->m_type[0];
    if (code == A_GIMME || (code >= 65 && code <= 68))
        dispatch_call<void *>(m->m_fun, target, msg, argc, argv);
    else if (code != A_CANT && code != A_GIMMEBACK)
        typedmess_fun(target, m, msg, argc, argv);
}

// ---- Requests ---------------------------------------------------------------------

bool bg_ismethod(const bg_request *r) { return r->pub.r_task == backgroundtask_method_caller_task; }

// Frees a request whose completion will never run, with its method record.
void bg_discard(bg_request *r)
{
    if (bg_ismethod(r))
        methodcall_free(static_cast<bg_methodcall *>(r->pub.r_owner));
    sysmem_freeptr(r);
}

bool bg_matches(const bg_request *r, const t_object *x)
{
    if (r->pub.r_owner == x)
        return true;
    return bg_ismethod(r) && (r->target == x || r->ctarget == x);
}

// Runs the task and the completion when it belongs here, then hands the
// request on to the main thread or frees it.
void bg_complete(bg_request *r)
{
    t_backgroundtask_request *p = &r->pub;
    bg_setstate(r, BACKGROUNDTASK_STATE_RUNNING);
    queue_eventcontext_begin(kBackgroundTaskEventContext, p->r_owner);
    if (p->r_task)
        p->r_task(p->r_owner, p->r_arg, p);
    bg_setstate(r, BACKGROUNDTASK_STATE_DONE);
    bool mainthread = p->r_flags & BACKGROUNDTASK_FLAG_MAINTHREAD;
    if (!mainthread && p->r_completion)
        p->r_completion(p->r_owner, p->r_arg, p);
    queue_eventcontext_end();
    bg_lock();
    s_bg.running.remove(r);
    if (mainthread) {
        s_bg.completions.push(r);
        s_bg.handing++;
        bg_unlock();
        qelem_set(s_bg.completion_element);
        bg_lock();
        s_bg.handing--;
        systhread_cond_broadcast(s_bg.done);
        bg_unlock();
    } else {
        systhread_cond_broadcast(s_bg.done);
        bg_unlock();
        sysmem_freeptr(r);
    }
}

void *bg_worker(void *)
{
    systhread_set_name("backgroundtask");
    bg_lock();
    // The end is set under the mutex: a worker that saw none waits, and is
    // woken by it.
    while (!s_bg.exiting.load(std::memory_order_acquire)) {
        bg_request *r = s_bg.waiting.pop();
        if (!r) {
            systhread_cond_wait(s_bg.work, s_bg.mutex);
            continue;
        }
        s_bg.count--;
        s_bg.running.push(r);
        bg_unlock();
        bg_complete(r);
        bg_lock();
    }
    bg_unlock();
    return nullptr;
}

// The completion element's function, on the main thread.
void bg_maincompletions(void *)
{
    for (;;) {
        bg_lock();
        bg_request *r = s_bg.completions.pop();
        bg_unlock();
        if (!r)
            return;
        if (r->pub.r_completion)
            r->pub.r_completion(r->pub.r_owner, r->pub.r_arg, &r->pub);
        sysmem_freeptr(r);
    }
}

// Starts the pool on the first request: false when it cannot be.
bool bg_start()
{
    if (s_bg.initialised.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> g(s_bg.startlock);
    if (s_bg.initialised.load(std::memory_order_acquire))
        return true;
    if (!s_bg.mutex && systhread_mutex_new(&s_bg.mutex, SYSTHREAD_MUTEX_NORMAL) != 0)
        return false;
    if (!s_bg.work && systhread_cond_new(&s_bg.work, 0) != 0)
        return false;
    if (!s_bg.done && systhread_cond_new(&s_bg.done, 0) != 0)
        return false;
    s_bg.count = 0;
    s_bg.completion_element = qelem_new_typed<bg_maincompletions>(nullptr);
    if (!s_bg.completion_element)
        return false;
    s_bg.initialised.store(true, std::memory_order_release);
    for (t_systhread &t : s_bg.threads) {
        long result = systhread_create(bg_worker, nullptr, 0, 0, 0, &t);
        if (result != 0) {
            t = nullptr;
            error("backgroundtask thread could not be created: %d", static_cast<int>(result));
        }
    }
    return true;
}

bool bg_busy(const void *handle)
{
    bg_lock();
    bool busy = s_bg.waiting.find(handle) || s_bg.running.find(handle);
    bg_unlock();
    return busy;
}

// Waits while busy() finds a request; under the mutex, woken whenever a
// request leaves the waiting or running list.
template <typename Busy>
void bg_waitwhile(Busy busy)
{
    bg_lock();
    while (busy())
        systhread_cond_wait(s_bg.done, s_bg.mutex);
    bg_unlock();
}

// Waits while pred finds a request in the running list.
template <typename Pred>
void bg_waitrunning(Pred pred)
{
    bg_waitwhile([&pred] { return s_bg.running.find_if(pred) != nullptr; });
}

// Takes the first waiting request that pred accepts out of the list.
template <typename Pred>
bg_request *bg_takewaiting(Pred pred)
{
    bg_request *r = s_bg.waiting.find_if(pred);
    if (r) {
        s_bg.waiting.remove(r);
        s_bg.count--;
        systhread_cond_broadcast(s_bg.done);  // it is done with, for those who wait
    }
    return r;
}

void bg_discard_all(BgList &list)
{
    while (bg_request *r = list.pop())
        bg_discard(r);
}

}  // namespace

// ---- Exported -------------------------------------------------------------------------

extern "C" t_kiv_err backgroundtask_execute(void *owner, void *arg, t_backgroundtask_fn task,
                                            t_backgroundtask_fn completion, t_backgroundtask_request **out,
                                            long flags) noexcept
{
    if (out)
        *out = nullptr;
    auto *r = reinterpret_cast<bg_request *>(sysmem_newptrclear(sizeof(bg_request)));
    if (!r)
        return -1;
    r->pub.r_flags = static_cast<t_ptr_uint>(flags);
    r->pub.r_state = BACKGROUNDTASK_STATE_WAITING;
    r->pub.r_owner = owner;
    r->pub.r_arg = arg;
    r->pub.r_task = task;
    r->pub.r_completion = completion;
    if (bg_ismethod(r) && owner) {
        auto *m = static_cast<const bg_methodcall *>(owner);
        r->target = m->target;
        r->ctarget = m->ctarget;
    }
    // A request refused at shut-down is freed here: nobody would ever free
    // it otherwise.
    if (s_bg.exiting.load(std::memory_order_acquire) || !bg_start()) {
        sysmem_freeptr(r);
        return -1;
    }
    if (out)
        *out = &r->pub;
    bg_lock();
    s_bg.waiting.push(r);
    s_bg.count++;
    systhread_cond_signal(s_bg.work);
    bg_unlock();
    return 0;
}

extern "C" t_kiv_err backgroundtask_execute_method(t_object *target, t_symbol *message, long argc, t_atom *argv,
                                                   t_object *ctarget, t_symbol *cmessage, long cargc,
                                                   t_atom *cargv, t_backgroundtask_request **out, long flags) noexcept
{
    bg_methodcall *m = methodcall_new(target, message, argc, argv, ctarget, cmessage, cargc, cargv);
    if (!m) {
        if (out)
            *out = nullptr;
        return -1;
    }
    t_kiv_err err = backgroundtask_execute(m, nullptr, backgroundtask_method_caller_task,
                                           backgroundtask_method_caller_complete, out, flags);
    if (err != 0)
        methodcall_free(m);
    return err;
}

extern "C" void backgroundtask_method_caller_task(void *record, void *, t_backgroundtask_request *) noexcept
{
    auto *m = static_cast<bg_methodcall *>(record);
    if (m)
        methodcall_call(m->target, m->msg, m->argc, m->argv);
}

extern "C" void backgroundtask_method_caller_complete(void *record, void *, t_backgroundtask_request *) noexcept
{
    auto *m = static_cast<bg_methodcall *>(record);
    if (!m)
        return;
    if (m->ctarget)
        methodcall_call(m->ctarget, m->cmsg, m->cargc, m->cargv);
    methodcall_free(m);
}

extern "C" long backgroundtask_cancel(t_backgroundtask_request *request) noexcept
{
    if (!s_bg.initialised.load(std::memory_order_acquire))
        return 0;
    bg_lock();
    bg_request *r = bg_takewaiting([request](const bg_request *x) { return &x->pub == request; });
    bg_unlock();
    if (r) {
        bg_discard(r);
        return 0;
    }
    bg_waitrunning([request](const bg_request *x) { return &x->pub == request; });
    return 1;
}

extern "C" long backgroundtask_join(t_backgroundtask_request *request) noexcept
{
    if (!s_bg.initialised.load(std::memory_order_acquire))
        return 0;
    if (!bg_busy(request))
        return -1;
    bg_waitwhile(
        [request] { return s_bg.waiting.find(request) || s_bg.running.find(request) || s_bg.handing > 0; });
    return 0;
}

extern "C" void backgroundtask_purge_object(t_object *x) noexcept
{
    if (!x || !s_bg.initialised.load(std::memory_order_acquire))
        return;
    auto mine = [x](const bg_request *r) { return bg_matches(r, x); };
    for (;;) {
        bg_lock();
        bg_request *r = bg_takewaiting(mine);
        bg_unlock();
        if (!r)
            break;
        bg_discard(r);
    }
    bg_waitrunning(mine);
    // Completions of the object still waiting for the main thread would run
    // after the object is gone: they are dropped.
    BgList dropped;
    bg_lock();
    while (bg_request *r = s_bg.completions.find_if(mine)) {
        s_bg.completions.remove(r);
        dropped.push(r);
    }
    bg_unlock();
    bg_discard_all(dropped);
}

extern "C" void backgroundtask_join_object(t_object *x) noexcept
{
    if (!x || !s_bg.initialised.load(std::memory_order_acquire))
        return;
    auto mine = [x](const bg_request *r) { return bg_matches(r, x); };
    bg_waitwhile([&mine] { return s_bg.waiting.find_if(mine) || s_bg.running.find_if(mine) || s_bg.handing > 0; });
}

// ---- Internal ---------------------------------------------------------------------------

t_linklist *backgroundtask_object_requestlist(t_object *x)
{
    if (!s_bg.initialised.load(std::memory_order_acquire))
        return nullptr;
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, LINKLIST_FLAG_KEEP);
    bg_lock();
    for (BgList *l : {&s_bg.waiting, &s_bg.running})
        for (bg_request *r = l->head; r; r = r->next)
            if (bg_matches(r, x))
                linklist_append(list, &r->pub);
    bg_unlock();
    return list;
}

void backgroundtask_terminate()
{
    std::lock_guard<std::mutex> g(s_bg.startlock);
    if (!s_bg.initialised.load(std::memory_order_acquire))
        return;
    bg_lock();
    s_bg.exiting.store(true, std::memory_order_release);
    systhread_cond_broadcast(s_bg.work);
    bg_unlock();
    for (t_systhread &t : s_bg.threads) {
        if (t)
            systhread_join(t, nullptr);
        t = nullptr;
    }
    bg_lock();
    BgList waiting = s_bg.waiting;
    BgList completions = s_bg.completions;
    s_bg.waiting = BgList{};
    s_bg.completions = BgList{};
    s_bg.count = 0;
    systhread_cond_broadcast(s_bg.done);
    bg_unlock();
    bg_discard_all(waiting);
    bg_discard_all(completions);
    qelem_free(s_bg.completion_element);
    s_bg.completion_element = nullptr;
    s_bg.initialised.store(false, std::memory_order_release);
}

void backgroundtask_test_reset()
{
    backgroundtask_terminate();
    s_bg.exiting.store(false, std::memory_order_release);
}
