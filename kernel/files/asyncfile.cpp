// Asynchronous files: one ring of 4096 request slots served strictly in
// order by one worker thread, "asyncfile".
//
// The ring's mutex guards the slot bookkeeping only (head, count, the
// tickets); it is never held while a request is served. Every request gets
// a ticket when it is queued, and the worker counts the requests it has
// finished; since it serves them in ticket order, a request is done once
// that count has passed its ticket, which is what a synchronous caller
// watches (a slot's own state could already belong to a later request).
//
// A handle counts its requests queued or running; the handle block is
// freed only when none is left, so the worker never touches a freed handle.
//
// Waiting: the worker looks for requests every 5 ms, and a synchronous
// caller for its request's end. Queuing an asynchronous request makes no
// system call (realtime threads queue them), but a synchronous caller,
// who blocks anyway, wakes the worker at once and is woken when its
// request is done, so a synchronous request costs its own work and not
// two polling periods.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/asyncfile_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/asyncfile.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

constexpr long kSlots = ASYNCFILE_RING_SLOTS;
constexpr long kPollMs = 5;

enum SlotState : int32_t {
    SLOT_FREE = 0,  // free, or done
    SLOT_QUEUED = 1,
    SLOT_RUNNING = 2
};

struct Slot {
    std::atomic<int32_t> state{SLOT_FREE};
    t_asyncfile_params *params = nullptr;  // under the lock
};

struct AsyncState {
    // Guards head, the slots' params and tickets; count and state are
    // changed under it and read without it.
    std::mutex lock;
    long head = 0;
    std::atomic<long> count{0};
    uint64_t tickets = 0;                // handed out
    std::atomic<uint64_t> finished{0};   // requests done, in ticket order
    // Serialises starting and ending the worker (main thread).
    std::mutex lifecycle;
    bool initialised = false;            // the worker was started
    std::atomic<bool> running{false};    // the worker takes requests
    std::atomic<bool> exiting{false};    // refuse everything but the end request
    t_systhread thread = nullptr;
    // The worker waits on wake when the ring is empty; synchronous callers
    // wait on done. Each lock guards nothing but its waits.
    std::mutex wakelock;
    std::condition_variable wake;
    std::mutex donelock;
    std::condition_variable done;
    std::atomic<long> waiters{0};        // synchronous callers waiting
};

AsyncState s_async;

// The request ring (guarded by s_async.lock as above). Apart from the
// state, whose condition variables are made when the library loads: a
// ring inside it would be written slot by slot then, touching every page
// of it in every process, while zeroed memory that nobody writes costs
// nothing until used.
constinit Slot s_ring[kSlots];

std::atomic_ref<int64_t> pending_of(t_asyncfile *handle)
{
    return std::atomic_ref<int64_t>(handle->af_pending);
}

// Queues the request; force lets the end request through while exiting.
// 0, or -1 when refused. A synchronous request is done when it returns 0.
long async_queue(t_asyncfile_params *p, bool force)
{
    if (!p)
        return -1;
    // Read before the request is in the ring: from then on the worker may
    // serve it and its callback free it.
    const bool sync = (p->flags & ASYNCFILE_FLAG_SYNC) != 0;
    uint64_t ticket;
    {
        // Tested under the lock: once the end request is in, nothing follows
        // it into the ring.
        std::lock_guard<std::mutex> hold(s_async.lock);
        long count = s_async.count.load();
        if (!s_async.running.load() || (s_async.exiting.load() && !force) || count >= kSlots)
            return -1;
        Slot &slot = s_ring[(s_async.head + count) % kSlots];
        slot.params = p;
        slot.state.store(SLOT_QUEUED);
        ticket = s_async.tickets++;
        if (p->handle)
            pending_of(p->handle).fetch_add(1);
        s_async.count.store(count + 1);
    }
    if (sync) {
        s_async.waiters.fetch_add(1);
        {
            std::lock_guard<std::mutex> hold(s_async.wakelock);
        }
        s_async.wake.notify_one();
        std::unique_lock<std::mutex> hold(s_async.donelock);
        while (s_async.finished.load(std::memory_order_acquire) <= ticket)
            s_async.done.wait_for(hold, std::chrono::milliseconds(kPollMs));
        hold.unlock();
        s_async.waiters.fetch_sub(1);
    }
    return 0;
}

void serve_transfer(t_asyncfile_params *p, t_filehandle fh, bool write)
{
    if (write && fh->fs_handle) {
        p->result = -1;  // memory-backed files are not written here
        return;
    }
    t_kiv_err err = sysfile_setpos_64(fh, SYSFILE_FROMSTART, p->position);
    t_ptr_size count = p->count > 0 ? static_cast<t_ptr_size>(p->count) : 0;
    if (err == 0)
        err = write ? sysfile_write_possibly_unbuffered(fh, &count, p->buffer, 0)
                    : sysfile_read_possibly_unbuffered(fh, &count, p->buffer, 0);
    else
        count = 0;
    p->result = err;
    p->count = static_cast<int64_t>(count);
    p->done = p->count;
}

void serve(t_asyncfile_params *p)
{
    t_asyncfile *h = p->handle;
    t_filehandle fh = h ? h->af_file : nullptr;
    if (!fh) {
        p->result = -1;
        return;
    }
    switch (p->kind) {
    case ASYNCFILE_READ:
        serve_transfer(p, fh, false);
        break;
    case ASYNCFILE_WRITE:
        serve_transfer(p, fh, true);
        break;
    case ASYNCFILE_CLOSE:
        // sysfile_close frees the file handle even when the platform's close
        // fails: the handle must forget it either way.
        p->result = sysfile_close(fh);
        h->af_file = nullptr;
        break;
    case ASYNCFILE_GETEOF: {
        t_ptr_size size = 0;
        p->result = sysfile_geteof(fh, &size);
        p->position = p->result == 0 ? static_cast<int64_t>(size) : 0;
        break;
    }
    case ASYNCFILE_SETEOF:
        p->result = p->position < 0 ? -1 : sysfile_seteof(fh, static_cast<t_ptr_size>(p->position));
        break;
    default:
        p->result = -1;
        break;
    }
}

// The request at the head, now running; null when the ring is empty.
t_asyncfile_params *take(long *index)
{
    std::lock_guard<std::mutex> hold(s_async.lock);
    long count = s_async.count.load();
    if (count < 1)
        return nullptr;
    *index = s_async.head;
    Slot &slot = s_ring[*index];
    slot.state.store(SLOT_RUNNING);
    s_async.head = (s_async.head + 1) % kSlots;
    s_async.count.store(count - 1);
    return slot.params;
}

// Marks the request done: the last touch of its handle (h, read before
// the callback ran), which the caller may free as soon as it is done. The
// request itself is not read here: a callback may have freed it.
void finish(long index, t_asyncfile *h)
{
    s_ring[index].state.store(SLOT_FREE);
    if (h)
        pending_of(h).fetch_sub(1);
    s_async.finished.fetch_add(1, std::memory_order_release);
    if (s_async.waiters.load() > 0) {
        {
            std::lock_guard<std::mutex> hold(s_async.donelock);
        }
        s_async.done.notify_all();
    }
}

// The worker's wait for work: until a synchronous caller wakes it, or one
// polling period for requests queued without a wake.
void worker_idle()
{
    std::unique_lock<std::mutex> hold(s_async.wakelock);
    if (s_async.count.load() == 0)
        s_async.wake.wait_for(hold, std::chrono::milliseconds(kPollMs));
}

void terminate_task(void *) { asyncfile_terminate(); }

bool worker_start()
{
    std::lock_guard<std::mutex> life(s_async.lifecycle);
    if (s_async.initialised)
        return s_async.running.load();
    s_async.head = 0;
    s_async.count.store(0);
    s_async.running.store(true);
    long err = systhread_create(asyncfile_threadproc, nullptr, 0, 0, 0, &s_async.thread);
    if (err != 0) {
        s_async.running.store(false);
        error("asyncfile thread could not be created: %ld", err);
        return false;
    }
    s_async.initialised = true;
    quittask_install_typed<terminate_task>(nullptr);
    return true;
}

// Opens the file for the handle: creating (and emptying) it for writing.
short open_file(const char *name, short path, long permission, t_fourcc type, t_filehandle *fh)
{
    if (permission == WRITE_PERM || permission == READ_WRITE_PERM) {
        short err = path_createsysfile(name, path, type, fh);
        if (err == 0 && sysfile_seteof(*fh, 0) != 0) {
            sysfile_close(*fh);
            *fh = nullptr;
            return -1;
        }
        return err;
    }
    return path_opensysfile(name, path, fh, static_cast<short>(permission));
}

}  // namespace

// ---- Test-only

void asyncfile_test_reset(void)
{
    asyncfile_terminate();
    std::lock_guard<std::mutex> life(s_async.lifecycle);
    quittask_remove_typed<terminate_task>();
    s_async.initialised = false;
    s_async.exiting.store(false);
}

long asyncfile_test_queued(void) { return s_async.count.load(); }

// ---- Exported

short asyncfile_create(const char *name, short path, long permission, t_fourcc type, t_asyncfile **out,
                       long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (out)
        *out = nullptr;
    if (!out)
        return -1;
    auto *h = reinterpret_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    if (!h)
        return -1;
    if (!worker_start() || s_async.exiting.load()) {
        sysmem_freeptr(h);
        return -1;
    }
    t_filehandle fh = nullptr;
    short err = open_file(name, path, permission, type, &fh);
    if (err != 0 || !fh) {
        sysmem_freeptr(h);
        return err ? err : -1;
    }
    h->af_file = fh;
    h->af_flags = static_cast<int32_t>(flags);
    h->af_permission = static_cast<int32_t>(permission);
    *out = h;
    return 0;
}

long asyncfile_read(t_asyncfile_params *params) noexcept
{
    if (!params)
        return -1;
    params->kind = ASYNCFILE_READ;
    return async_queue(params, false);
}

long asyncfile_write(t_asyncfile_params *params) noexcept
{
    if (!params)
        return -1;
    params->kind = ASYNCFILE_WRITE;
    return async_queue(params, false);
}

long asyncfile_geteof(t_asyncfile *handle, long *size) noexcept
{
    t_asyncfile_params p{};
    p.handle = handle;
    p.kind = ASYNCFILE_GETEOF;
    p.flags = ASYNCFILE_FLAG_SYNC;
    if (async_queue(&p, false) != 0) {
        if (size)
            *size = -1;
        return -1;
    }
    if (size)
        *size = static_cast<long>(p.position);
    return static_cast<long>(p.result);
}

long asyncfile_seteof(t_asyncfile *handle, long size) noexcept
{
    t_asyncfile_params p{};
    p.handle = handle;
    p.kind = ASYNCFILE_SETEOF;
    p.flags = ASYNCFILE_FLAG_SYNC;
    p.position = size;
    if (async_queue(&p, false) != 0)
        return -1;
    return static_cast<long>(p.result);
}

long asyncfile_close(t_asyncfile *handle) noexcept
{
    if (!handle)
        return 0;
    if (handle->af_file) {
        t_asyncfile_params p{};
        p.handle = handle;
        p.kind = ASYNCFILE_CLOSE;
        p.flags = ASYNCFILE_FLAG_SYNC;
        async_queue(&p, false);
    }
    // When the close could not be queued, requests of this handle may still
    // be waiting: the block (and the file) must outlive them.
    while (pending_of(handle).load() > 0)
        systhread_sleep(kPollMs);
    if (handle->af_file) {
        sysfile_close(handle->af_file);
        handle->af_file = nullptr;
    }
    sysmem_freeptr(handle);
    return 0;
}

t_asyncfile_params *asyncfile_params_new(void) noexcept
{
    return reinterpret_cast<t_asyncfile_params *>(sysmem_newptrclear(sizeof(t_asyncfile_params)));
}

void asyncfile_params_default(t_asyncfile_params *params) noexcept
{
    if (params)
        *params = t_asyncfile_params{};
}

void asyncfile_params_free(t_asyncfile_params *params) noexcept
{
    if (params)
        sysmem_freeptr(params);
}

t_asyncfile_callback asyncfile_callback_new(t_asyncfile_callback fn) noexcept { return fn; }

void asyncfile_callback_free(t_asyncfile_callback) noexcept {}

void asyncfile_completerequest(t_asyncfile_params *params) noexcept
{
    if (params && params->callback)
        params->callback(params);
}

void *asyncfile_threadproc(void *) noexcept
{
    systhread_set_name("asyncfile");
    for (;;) {
        long index = 0;
        t_asyncfile_params *p = take(&index);
        if (!p) {
            worker_idle();
            continue;
        }
        t_asyncfile *h = p->handle;
        if (p->kind == ASYNCFILE_TERMINATE) {
            asyncfile_completerequest(p);
            finish(index, h);
            return nullptr;
        }
        serve(p);
        asyncfile_completerequest(p);
        finish(index, h);
    }
}

void asyncfile_terminate(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::lock_guard<std::mutex> life(s_async.lifecycle);
    if (!s_async.running.load())
        return;
    {
        std::lock_guard<std::mutex> hold(s_async.lock);
        s_async.exiting.store(true);
    }
    // Every request queued before the end request is served first. A full
    // ring drains: waiting for room keeps queued writes from being lost.
    t_asyncfile_params end{};
    end.kind = ASYNCFILE_TERMINATE;
    end.flags = ASYNCFILE_FLAG_SYNC;
    while (async_queue(&end, true) != 0)
        systhread_sleep(kPollMs);
    s_async.running.store(false);
    unsigned int status = 0;
    systhread_join(s_async.thread, &status);
    s_async.thread = nullptr;
}
