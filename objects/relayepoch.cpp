// Grace periods for the relays' readers (see relayepoch.h).
#include "objects/relayepoch.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "kiv/qelem.h"
#include "objects/stdobj.h"

namespace relayepoch_detail {

std::atomic<uint64_t> epoch{1};
std::atomic<bool> pending{false};
bool asymmetric = false;

}  // namespace relayepoch_detail

namespace {

using namespace relayepoch_detail;

struct Retired {
    relayepoch_freefn fn;
    void *p;
    uint64_t epoch;  // retired while the epoch was this
    Retired *next;
};

struct EpochState {
    // Guards the registry and the retired list; never held while a retired
    // thing is freed or a relay read.
    std::mutex lock;
    relayepoch_reader *readers = nullptr;
    Retired *retired = nullptr;  // newest first
    long waiting = 0;
    std::atomic<int32_t> anonymous{0};  // readings of threads without a record
    t_qelem *retry = nullptr;           // main thread: tries again (made once, never freed)
};

// Never destroyed: threads may end after the process's static destructors.
EpochState &state()
{
    static EpochState *s = new EpochState;
    return *s;
}

// Takes the thread's record out of the registry when the thread ends.
struct ReaderGuard {
    relayepoch_reader *reader = nullptr;
    ~ReaderGuard()
    {
        if (!reader)
            return;
        EpochState &s = state();
        {
            std::lock_guard<std::mutex> hold(s.lock);
            for (relayepoch_reader **at = &s.readers; *at; at = &(*at)->next) {
                if (*at == reader) {
                    *at = reader->next;
                    break;
                }
            }
        }
        t_reader = nullptr;
        delete reader;
    }
};

thread_local ReaderGuard t_guard;

// Every thread has passed a full memory barrier when it returns. Without
// the system's barrier the readers' marks are read by read_mark instead.
void barrier_everywhere()
{
    if (asymmetric)
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

// A reading mark (or the count of readings without a record) as the
// retiring side sees it after the barrier: without the system's barrier a
// read-modify-write, which is ordered against the reader's exchange on the
// same word (see relayepoch.h).
template <typename T>
T read_mark(std::atomic<T> &mark)
{
    if (asymmetric)
        return mark.load(std::memory_order_acquire);
    return mark.fetch_add(0, std::memory_order_acq_rel);
}

void retry_on_main(void *) { relayepoch_reclaim(); }

// Under the lock: the earliest epoch a reading still runs in (none: the
// current one plus one), or 0 while a thread without a record reads.
uint64_t oldest_reading(EpochState &s)
{
    if (read_mark(s.anonymous) != 0)
        return 0;
    uint64_t oldest = epoch.load(std::memory_order_acquire) + 1;
    for (relayepoch_reader *r = s.readers; r; r = r->next) {
        uint64_t e = read_mark(r->active);
        if (e && e < oldest)
            oldest = e;
    }
    return oldest;
}

}  // namespace

namespace relayepoch_detail {

relayepoch_reader *reader_make()
{
    auto *r = new (std::nothrow) relayepoch_reader;
    if (!r)
        return nullptr;
    EpochState &s = state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        r->next = s.readers;
        s.readers = r;
    }
    t_guard.reader = r;
    t_reader = r;
    return r;
}

void wake()
{
    if (!pending.exchange(false, std::memory_order_acq_rel))
        return;
    EpochState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.retry)
        s.retry = qelem_new(&s, stdobj_fn(retry_on_main));
    if (s.retry)
        qelem_set(s.retry);
}

void anonymous_begin() { state().anonymous.fetch_add(1, std::memory_order_seq_cst); }

void anonymous_end()
{
    state().anonymous.fetch_sub(1, std::memory_order_seq_cst);
    if (pending.load(std::memory_order_seq_cst))
        wake();
}

}  // namespace relayepoch_detail

void relayepoch_init()
{
    if (asymmetric)
        return;
    asymmetric = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void relayepoch_retire(relayepoch_freefn fn, void *p)
{
    auto *item = new (std::nothrow) Retired{fn, p, 0, nullptr};
    if (!item)
        return;
    EpochState &s = state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A reading that begins from now on finds the epoch moved on, and
        // with it the pointer that replaced p.
        item->epoch = epoch.fetch_add(1, std::memory_order_acq_rel);
        item->next = s.retired;
        s.retired = item;
        s.waiting++;
    }
}

namespace {

// Registering for the barrier while the process already runs other threads
// makes the system wait out a grace period of its own (tens of
// milliseconds, a third of a whole program run): the library is loaded
// while the process has one thread, so it registers then.
[[gnu::constructor]] void relayepoch_register_at_load() { relayepoch_init(); }

}  // namespace

bool relayepoch_retire_unseen(relayepoch_freefn fn, void *p)
{
    EpochState &s = state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        uint64_t retired = epoch.fetch_add(1, std::memory_order_acq_rel);
        barrier_everywhere();
        if (retired < oldest_reading(s))
            return true;
    }
    relayepoch_retire(fn, p);
    return false;
}

void relayepoch_visit_waiting(relayepoch_freefn fn, void (*visit)(void *p, void *arg), void *arg)
{
    EpochState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    for (Retired *item = s.retired; item; item = item->next)
        if (item->fn == fn)
            visit(item->p, arg);
}

namespace {

// Frees what may go now; true when something went.
bool reclaim_once()
{
    EpochState &s = state();
    Retired *done = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.retired)
            return false;
        // Set before the readers are looked at: a reading that ends after
        // the look finds it and has the main thread try again.
        pending.store(true, std::memory_order_relaxed);
        barrier_everywhere();
        uint64_t oldest = oldest_reading(s);
        for (Retired **at = &s.retired; *at;) {
            Retired *item = *at;
            if (item->epoch < oldest) {
                *at = item->next;
                item->next = done;
                done = item;
                s.waiting--;
            } else {
                at = &item->next;
            }
        }
        if (!s.retired)
            pending.store(false, std::memory_order_relaxed);
    }
    if (!done)
        return false;
    // Oldest first, as they were retired.
    while (done) {
        Retired *item = done;
        done = item->next;
        item->fn(item->p);
        delete item;
    }
    return true;
}

}  // namespace

void relayepoch_reclaim()
{
    // What the freed things retire in turn (a group's lists) is tried too.
    while (reclaim_once()) {
    }
}

bool relayepoch_test_asymmetric(bool on)
{
    bool was = asymmetric;
    if (!on)
        asymmetric = false;
    else if (!asymmetric)
        relayepoch_init();
    return was;
}

long relayepoch_test_waiting()
{
    EpochState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.waiting;
}
