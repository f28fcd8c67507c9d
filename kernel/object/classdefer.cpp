// Classes registered on first use: the set-ups deferred at start-up, the
// index of the names they register, and running a set-up the first time
// one of its names is asked for (see class_seams.h).
//
// Set-ups run on the main thread, as they would have at start-up (class
// registration and what it tells the application are main-thread work). A
// look-up on another thread that needs one asks the main thread through its
// queue and waits until the set-up is done; the main thread also runs what
// was asked for when it quits, before threads are stopped, and after that a
// look-up on another thread finds nothing more. Before a main thread is
// recorded, set-ups run on whichever thread asks.
//
// Locks. The list lock guards the list of set-ups and the name index;
// nothing but container work happens under it (a leaf). The build lock
// (recursive, the outermost ranked lock) is held while a set-up runs, so a
// set-up runs once and other look-ups wait until the set-ups running
// finish. The wait lock guards the requests of other threads and their
// waiting (a leaf). A set-up's state moves from pending to running to done
// only under the build lock; it is read without it, so that a done set-up
// costs a look-up one load.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "kernel/base/lockrank.h"
#include "kernel/base/symcache.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classcomplete_internal.h"
#include "kernel/object/classdefer.h"
#include "kernel/object/classdefer_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

enum BuildState : int { kPending, kRunning, kDone };

struct DeferredBuild {
    const char *label = nullptr;
    const class_deferred_name *names = nullptr;
    long count = 0;
    void (*build)() = nullptr;
    // A class's completion (class_complete_later) rather than a family's
    // set-up: not counted among the pending set-ups.
    t_kivclass *klass = nullptr;
    std::atomic<int> state{kPending};
    // Asked for by another thread, for the main thread to run.
    std::atomic<bool> requested{false};
};

struct DeferState {
    // Guards builds and index (a leaf: only container work under it).
    std::mutex listlock;
    // Set-ups in the order they were deferred; the deque keeps each one in
    // place as more are added. Kept for the run: look-ups may come late in
    // shut-down.
    std::deque<DeferredBuild> *builds = new std::deque<DeferredBuild>;
    // Name text to the positions of the set-ups listing it (any name space).
    std::unordered_multimap<std::string_view, size_t> *index = new std::unordered_multimap<std::string_view, size_t>;
    // Set-ups not yet done; read without a lock by every look-up that misses.
    std::atomic<long> pending{0};
    // Held while set-ups run; made on first use.
    t_systhread_mutex buildlock = nullptr;
    // Other threads waiting for the main thread: the queue element that
    // runs what they asked for (made on the main thread by the first
    // deferral), and once the main thread quits, no more waiting.
    std::mutex waitlock;
    std::condition_variable done;
    t_qelem *request = nullptr;
    bool closing = false;
};

DeferState s_defer;

// The classes whose completion is put off. A slot is filled on the main
// thread before its class's completion can be asked for, and given back
// once it is done; the count of completions not yet run is read first by
// every look-up that may complete.
constexpr int kCompleteSlots = 8;

struct CompleteState {
    std::deque<DeferredBuild> *builds = new std::deque<DeferredBuild>;
    std::atomic<t_kivclass *> classes[kCompleteSlots] = {};
    std::atomic<DeferredBuild *> records[kCompleteSlots] = {};
    std::atomic<long> pending{0};
    // The class whose completion runs now (main thread only).
    const t_kivclass *running = nullptr;
};

CompleteState s_complete;

// c's completion, when it has one and it is not done.
DeferredBuild *completion_of(const t_kivclass *c)
{
    if (!c)
        return nullptr;
    for (int i = 0; i < kCompleteSlots; ++i) {
        if (s_complete.classes[i].load(std::memory_order_acquire) != c)
            continue;
        // The slot may have been given to another class meanwhile.
        DeferredBuild *b = s_complete.records[i].load(std::memory_order_acquire);
        if (b && b->klass == c && b->state.load(std::memory_order_acquire) != kDone)
            return b;
    }
    return nullptr;
}

// A completion done gives its slot back (its record stays, as a reader may
// still hold it).
void completion_forget(DeferredBuild &b)
{
    std::lock_guard<std::mutex> hold(s_defer.listlock);
    for (int i = 0; i < kCompleteSlots; ++i) {
        if (s_complete.records[i].load(std::memory_order_acquire) != &b)
            continue;
        s_complete.classes[i].store(nullptr, std::memory_order_release);
        s_complete.records[i].store(nullptr, std::memory_order_release);
    }
}

// A completion's own run, on the main thread (under the build lock when
// it was put off).
void completion_now(t_kivclass *c, void (*complete)())
{
    const t_kivclass *outer = s_complete.running;
    s_complete.running = c;
    class_completion_begin(c);
    complete();
    s_complete.running = outer;
    class_completion_end(c);
}

void completion_run(DeferredBuild &b) { completion_now(b.klass, b.build); }

const char *space_text(t_symbol *name_space) { return name_space && name_space->s_name ? name_space->s_name : "nobox"; }

bool same_space(const class_deferred_name &n, const char *space)
{
    return std::strcmp(n.name_space ? n.name_space : "nobox", space) == 0;
}

bool build_run(DeferredBuild &b);

void waiters_wake()
{
    std::lock_guard<std::mutex> hold(s_defer.waitlock);
    s_defer.done.notify_all();
}

// Runs on the main thread what other threads asked for.
void requests_run()
{
    std::vector<DeferredBuild *> asked;
    try {
        std::lock_guard<std::mutex> hold(s_defer.listlock);
        for (std::deque<DeferredBuild> *list : {s_defer.builds, s_complete.builds})
            for (DeferredBuild &b : *list)
                if (b.requested.load(std::memory_order_acquire))
                    asked.push_back(&b);
    } catch (const std::bad_alloc &) {
        // The waiters ask again when the queue runs next.
        qelem_set(s_defer.request);
        return;
    }
    for (DeferredBuild *b : asked)
        build_run(*b);
    waiters_wake();
}

void request_fn(void *) { requests_run(); }

// Another thread's look-up: the main thread runs the set-up; this thread
// waits holding no ranked lock (the main thread may need any of them
// first). True when the set-up is done.
bool build_wait_main(DeferredBuild &b)
{
#if KIV_CHECKS
    lockrank_check(&s_defer.buildlock, LOCKRANK_CLASSBUILD);
#endif
    std::unique_lock<std::mutex> hold(s_defer.waitlock);
    if (s_defer.closing || !s_defer.request)
        return b.state.load() == kDone;
    // Sequentially consistent with the main thread's marking the set-up
    // done and then reading whether anyone asked: one of the two sees the
    // other, so no wake-up is lost.
    b.requested.store(true);
    qelem_set(s_defer.request);
    s_defer.done.wait(hold, [&] { return b.state.load() == kDone || s_defer.closing; });
    return b.state.load() == kDone;
}

// Runs the set-up unless it is done or running on this thread (a set-up
// that finds or registers its own names must not start over). True when it
// is done now.
bool build_run(DeferredBuild &b)
{
    if (b.state.load(std::memory_order_acquire) == kDone)
        return true;
    if (!systhread_mainthread_ok())
        return build_wait_main(b);
    // Only the main thread takes the build lock (another thread's look-up
    // waits for the main thread instead), so once the lock is made nobody
    // else holds it here: it is taken without waiting, which the lock order
    // allows under any lock. A set-up first asked for inside a clock
    // function, which runs holding its scheduler's poll lock, then runs as
    // anywhere else on the main thread. Before a main thread is recorded
    // set-ups run on whichever thread asks: then it may be held, and is
    // waited for.
    t_systhread_mutex made = std::atomic_ref<t_systhread_mutex>(s_defer.buildlock).load(std::memory_order_acquire);
    bool locked = made && systhread_mutex_trylock(made) == 0;
    if (!locked)
        locked = systhread_mutex_newlock_ranked(&s_defer.buildlock, SYSTHREAD_MUTEX_RECURSIVE, LOCKRANK_CLASSBUILD) == 0;
    int state = b.state.load(std::memory_order_acquire);
    if (state == kPending) {
        b.state.store(kRunning, std::memory_order_release);
        // The test-only allocation failure hook counts the allocations of
        // what the test does, as with every class registered at start-up:
        // the set-up's own allocations are not counted, so a test failing
        // the n-th allocation of making an object does not fail the
        // registration of its class (for the rest of the run) instead.
        const int64_t countdown = sysmem_test_failpending();
        if (countdown > 0)
            sysmem_test_failnth(0);
        if (b.klass)
            completion_run(b);
        else
            b.build();
        if (countdown > 0)
            sysmem_test_failnth(countdown);
        b.state.store(kDone);
        if (b.klass) {
            completion_forget(b);
            s_complete.pending.fetch_sub(1, std::memory_order_acq_rel);
        } else {
            s_defer.pending.fetch_sub(1, std::memory_order_acq_rel);
        }
        state = kDone;
    }
    if (locked)
        systhread_mutex_unlock(std::atomic_ref<t_systhread_mutex>(s_defer.buildlock).load(std::memory_order_acquire));
    if (b.requested.load())
        waiters_wake();
    return state == kDone;
}

// Runs the set-ups at the positions (ascending, so in the order they were
// deferred); true when any of them is done now.
bool builds_run(const std::vector<size_t> &positions)
{
    bool ran = false;
    for (size_t at : positions) {
        DeferredBuild *b = nullptr;
        {
            std::lock_guard<std::mutex> hold(s_defer.listlock);
            b = &(*s_defer.builds)[at];
        }
        ran = build_run(*b) || ran;
    }
    return ran;
}

bool not_done(const DeferredBuild &b) { return b.state.load(std::memory_order_acquire) != kDone; }

// The positions of the set-ups not done that list the name in the space.
std::vector<size_t> positions_exact(const char *space, const char *name)
{
    std::vector<size_t> found;
    std::lock_guard<std::mutex> hold(s_defer.listlock);
    auto [first, last] = s_defer.index->equal_range(std::string_view(name));
    for (auto it = first; it != last; ++it) {
        const DeferredBuild &b = (*s_defer.builds)[it->second];
        if (!not_done(b))
            continue;
        for (long i = 0; i < b.count; ++i) {
            if (std::strcmp(b.names[i].name, name) == 0 && same_space(b.names[i], space)) {
                found.push_back(it->second);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// The positions of the set-ups not done that list a name in the space
// (any name when `name` is null, else one equal to it ignoring case).
std::vector<size_t> positions_scan(const char *space, const char *name)
{
    std::vector<size_t> found;
    std::lock_guard<std::mutex> hold(s_defer.listlock);
    for (size_t at = 0; at < s_defer.builds->size(); ++at) {
        const DeferredBuild &b = (*s_defer.builds)[at];
        if (!not_done(b))
            continue;
        for (long i = 0; i < b.count; ++i) {
            const char *listed = b.names[i].name;
            // The first letters first: most names differ there.
            if (name && std::tolower(static_cast<unsigned char>(listed[0])) !=
                            std::tolower(static_cast<unsigned char>(name[0])))
                continue;
            if (same_space(b.names[i], space) && (!name || strcasecmp(listed, name) == 0)) {
                found.push_back(at);
                break;
            }
        }
    }
    return found;
}

bool none_pending() { return s_defer.pending.load(std::memory_order_acquire) == 0; }

}  // namespace

namespace {

// The queue element other threads ask through, and the build lock, made
// where no lock is held, so that the first set-up to run never has to make
// the lock (see build_run).
void defer_prepare()
{
    {
        std::lock_guard<std::mutex> hold(s_defer.waitlock);
        if (!s_defer.request && !s_defer.closing)
            s_defer.request = qelem_new_typed<request_fn>(nullptr);
    }
    if (!std::atomic_ref<t_systhread_mutex>(s_defer.buildlock).load(std::memory_order_acquire) &&
        systhread_mutex_newlock_ranked(&s_defer.buildlock, SYSTHREAD_MUTEX_RECURSIVE, LOCKRANK_CLASSBUILD) == 0)
        systhread_mutex_unlock(std::atomic_ref<t_systhread_mutex>(s_defer.buildlock).load(std::memory_order_acquire));
}

}  // namespace

void class_defer_build(const char *label, const class_deferred_name *names, long count, void (*build)())
{
    if (!build)
        return;
    defer_prepare();
    try {
        std::lock_guard<std::mutex> hold(s_defer.listlock);
        size_t at = s_defer.builds->size();
        // Room for the names before any goes in, grown by doubling: the
        // start files some seventy sets one after another, and a room of
        // just enough for each rebuilt the whole index every time.
        size_t need = s_defer.index->size() + static_cast<size_t>(count > 0 ? count : 0);
        auto &index = *s_defer.index;
        if (static_cast<float>(need) > static_cast<float>(index.bucket_count()) * index.max_load_factor())
            index.reserve(std::max(need, 2 * index.size()));
        DeferredBuild &b = s_defer.builds->emplace_back();
        b.label = label;
        b.names = names;
        b.count = names && count > 0 ? count : 0;
        b.build = build;
        try {
            for (long i = 0; i < b.count; ++i)
                s_defer.index->emplace(std::string_view(names[i].name), at);
        } catch (...) {
            // Not indexed whole: the set-up may not wait for its names.
            b.state.store(kDone, std::memory_order_release);
            throw;
        }
        s_defer.pending.fetch_add(1, std::memory_order_acq_rel);
        return;
    } catch (...) {
        // No memory to remember it: it registers now, as at start-up.
    }
    build();
}

void class_defer_build_once(const char *label, const class_deferred_name *names, long count, void (*build)())
{
    {
        std::lock_guard<std::mutex> hold(s_defer.listlock);
        for (const DeferredBuild &b : *s_defer.builds)
            if (b.build == build)
                return;
    }
    class_defer_build(label, names, count, build);
}

void class_deferred_ensure(const class_deferred_name *names, long count, void (*build)())
{
    // One name runs the set-up, which registers all of them.
    if (names && count > 0)
        class_deferred_run_name(gensym(names[0].name_space), gensym(names[0].name), false);
    if (build)
        build();
}

void class_deferred_run_all()
{
    if (none_pending())
        return;
    std::vector<size_t> all;
    try {
        std::lock_guard<std::mutex> hold(s_defer.listlock);
        for (size_t at = 0; at < s_defer.builds->size(); ++at)
            if (not_done((*s_defer.builds)[at]))
                all.push_back(at);
    } catch (const std::bad_alloc &) {
        return;
    }
    builds_run(all);
}

long class_deferred_pending() { return s_defer.pending.load(std::memory_order_acquire); }

bool class_deferred_run_name(t_symbol *name_space, t_symbol *name, bool casefree)
{
    if (none_pending() || !name || !name->s_name)
        return false;
    try {
        const char *space = space_text(name_space);
        return builds_run(casefree ? positions_scan(space, name->s_name) : positions_exact(space, name->s_name));
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void class_deferred_run_space(t_symbol *name_space)
{
    if (none_pending())
        return;
    try {
        builds_run(positions_scan(space_text(name_space), nullptr));
    } catch (const std::bad_alloc &) {
    }
}

bool class_deferred_run_maker(const char *word)
{
    if (none_pending())
        return false;
    return class_deferred_run_name(KIV_SYM("#N"), gensym(word), false);
}

bool class_deferred_run_maker(t_symbol *word)
{
    if (none_pending() || !word)
        return false;
    return class_deferred_run_name(KIV_SYM("#N"), word, false);
}

void class_deferred_close()
{
    requests_run();
    std::lock_guard<std::mutex> hold(s_defer.waitlock);
    s_defer.closing = true;
    s_defer.done.notify_all();
}

// ---- Classes completed when first needed ------------------------------------------------------

void class_complete_later(t_kivclass *c, const char *label, void (*complete)())
{
    if (!c || !complete || completion_of(c))
        return;
    defer_prepare();
    int slot = -1;
    try {
        std::lock_guard<std::mutex> hold(s_defer.listlock);
        for (int i = 0; i < kCompleteSlots && slot < 0; ++i)
            if (!s_complete.classes[i].load(std::memory_order_acquire))
                slot = i;
        if (slot >= 0) {
            DeferredBuild &b = s_complete.builds->emplace_back();
            b.label = label;
            b.build = complete;
            b.klass = c;
            s_complete.pending.fetch_add(1, std::memory_order_acq_rel);
            s_complete.records[slot].store(&b, std::memory_order_release);
            s_complete.classes[slot].store(c, std::memory_order_release);
        }
    } catch (...) {
        slot = -1;
    }
    // No room or memory to remember it: the class is completed now.
    if (slot < 0)
        completion_now(c, complete);
}

bool class_completion_any() noexcept { return s_complete.pending.load(std::memory_order_acquire) != 0; }

bool class_completion_pending(const t_kivclass *c) noexcept { return class_completion_any() && completion_of(c); }

bool class_completing(const t_kivclass *c) noexcept
{
    return c && systhread_mainthread_ok() && s_complete.running == c;
}

void class_complete(t_kivclass *c) noexcept
{
    if (!class_completion_any() || class_completing(c))
        return;
    if (DeferredBuild *b = completion_of(c))
        build_run(*b);
}

namespace {

// The kernel's probes for a class's own attribute accessors, asked of
// every class that gets or sets an attribute: they complete nothing (their
// cached answers are asked again once the class is complete).
bool is_accessor_probe(const t_symbol *s)
{
    return s == KIV_SYM("attr_get") || s == KIV_SYM("attr_gettarget") || s == KIV_SYM("attr_getnames");
}

}  // namespace

bool class_complete_for_search(t_kivclass *c, t_symbol *s, bool found) noexcept
{
    if (!class_completion_any() || class_completing(c))
        return false;
    DeferredBuild *b = completion_of(c);
    if (!b)
        return false;
    bool main = systhread_mainthread_ok();
    if (main && (found || is_accessor_probe(s)))
        return false;
    return build_run(*b);
}

bool class_complete_for_read(t_kivclass *c, bool listing) noexcept
{
    if (!class_completion_any() || class_completing(c))
        return false;
    if (!listing && systhread_mainthread_ok())
        return false;
    DeferredBuild *b = completion_of(c);
    return b && build_run(*b);
}
