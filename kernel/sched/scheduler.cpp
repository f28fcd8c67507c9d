// Schedulers: the global scheduler and private ones, their time, chaining,
// shifting, purging and running in blocks, and the steps of object freeing
// that concern them.
//
// The effective scheduler of S is the global one when S is chained, else S:
// its list and list mutex hold S's clocks. Time words are read without a
// lock from any thread; lists change only under their list mutex.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/mutexblock.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/sched/setclock_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"

namespace {

struct SchedulerState {
    // The class, made once from any thread (scheduler_new or scheduler_init).
    std::once_flag class_once;
    // Stays null until the class is fully built, and for good if the build fails: call_once does
    // not run a lambda again once it has returned. scheduler_new then returns null, and
    // scheduler_record_check refuses every object.
    t_kivclass *cls = nullptr;
};

// Apart from the once flag, nothing here is locked: cls is written inside call_once, and
// scheduler_class reads it after passing through that same call.
SchedulerState s_sched;

// This thread's current scheduler (scheduler_set); null: the global one.
thread_local t_object *t_current = nullptr;

// The field is a plain integer, so threads that hold no lock must read it through atomic_ref. The
// acquire pairs with the release store in scheduler_chaintoglobal.
t_ptr_int load_chained(scheduler_record *s)
{
    return std::atomic_ref<t_ptr_int>(s->chained).load(std::memory_order_acquire);
}

void scheduler_free(t_object *x);

void scheduler_addattributes(t_kivclass *c)
{
    t_object *owner = attr_offset_new("owner", gensym("object"), 0x202, nullptr, nullptr,
                                      offsetof(scheduler_record, owner));
    if (owner)
        class_addattr(c, owner);
    // The custom setter matters here. Storing straight to the offset would flip the flag but leave
    // the clocks in the old list and g_sched_words.chained out of step.
    t_object *chain = attr_offset_new("chaintoglobal", gensym("long"), 0,
                                      classbuild<scheduler_record>::getter<scheduler_attrgetchaintoglobal>(),
                                      classbuild<scheduler_record>::setter<scheduler_attrsetchaintoglobal>(),
                                      offsetof(scheduler_record, chained));
    if (chain)
        class_addattr(c, chain);
}

t_kivclass *scheduler_class()
{
    std::call_once(s_sched.class_once, [] {
        t_kivclass *c = classbuild<scheduler_record>::make<scheduler_new, scheduler_free>("scheduler").klass();
        if (!c)
            return;
        scheduler_addattributes(c);
        class_register(gensym("nobox"), c);
        // Set last, so that a scheduler can only be recognised once its attributes and
        // registration are in place.
        s_sched.cls = c;
    });
    return s_sched.cls;
}

// The global list mixes the clocks of the global scheduler with those of all chained ones, so an
// extraction on behalf of one scheduler has to filter by the clock's own scheduler.
bool clock_belongs(const t_clock *c, void *s) { return clock_scheduler(c) == s; }

// A clock of S whose purge owner is the given one.
struct PurgeMatch {
    scheduler_record *s;
    t_object *owner;
};

bool clock_purgematch(const t_clock *c, void *arg)
{
    auto *m = static_cast<PurgeMatch *>(arg);
    return c->c_purgeowner == m->owner && clock_scheduler(c) == m->s;
}

struct ShiftBy {
    double delta;
};

// Moving every clock in the list by the same amount keeps their order, so the heap can be edited
// in place: fire times 100 and 250 with a delta of -50 become 50 and 200.
void clock_shift(t_clock *c, void *arg)
{
    double delta = static_cast<ShiftBy *>(arg)->delta;
    c->c_firetime += delta;
    c->c_logicaltime += delta;
}

// Also runs for a half-made scheduler, when scheduler_new gives up, so each lock is tested before
// use. Clocks go first, while the list mutex still exists.
void scheduler_free(t_object *x)
{
    auto *s = reinterpret_cast<scheduler_record *>(x);
    // Only the freeing thread's current scheduler can be reset here, because t_current is
    // thread-local.
    if (t_current == x)
        t_current = nullptr;
    // A scheduler whose making failed has no list mutex and holds nothing.
    scheduler_record *eff = s->listmutex ? scheduler_lockeffective(s) : nullptr;
    if (eff) {
        // For a chained scheduler this takes its clocks out of the global list, where they would
        // otherwise outlive it. Other schedulers' clocks stay.
        clock_chain_forget(clockheap_extract_if(&eff->list, clock_belongs, s));
        scheduler_unlock(eff);
    }
    if (s->listmutex)
        systhread_mutex_free(s->listmutex);
    s->listmutex = nullptr;
    // g_timer_critical is shared, so it is left alone; only a region made for this scheduler is
    // freed.
    if (s->polllock && s->polllock != g_timer_critical)
        critical_free(s->polllock);
    s->polllock = nullptr;
    // The global scheduler carries the chained flag too, but scheduler_init sets it without
    // counting it, so it must not be subtracted.
    if (load_chained(s) && s != g_sched_words.global.load())
        g_sched_words.chained.fetch_sub(1);
    g_sched_words.count.fetch_sub(1);
    // compare_exchange_strong needs a modifiable expected value. The global pointer is cleared
    // only if it still names this scheduler, so freeing a private one leaves it alone.
    scheduler_record *self = s;
    g_sched_words.global.compare_exchange_strong(self, nullptr);
}

// One due clock of a private run: the scheduler's time for it, then the
// call with the list mutex released (unless the caller holds it).
void scheduler_runone(scheduler_record *s, t_clock *c, double until, double slop, bool audio,
                      bool locksheld)
{
    double now = sched_load(s->time);
    // A clock less than slop behind the scheduler's time sees its own logical time, and a later
    // one sees the end of the run. With a slop of 10 and a fire time of 100, a current time of 105
    // shows the logical time, while 120 shows until.
    double t = now - c->c_firetime < slop ? c->c_logicaltime : until;
    sched_store(s->time, t);
    if (audio)
        sched_store(s->audiotime, t);
    // The clock has already been popped, so its function may set or unset clocks on this scheduler
    // without deadlocking on the list mutex.
    if (!locksheld)
        scheduler_unlock(s);
    clock_fire(c);
    if (!locksheld)
        scheduler_lock(s);
}

t_symbol *sym_S()
{
    static t_symbol *const s = gensym("#S");
    return s;
}

t_symbol *sym_P()
{
    static t_symbol *const s = gensym("#P");
    return s;
}

}  // namespace

sched_words g_sched_words;

// ---- Shared with the family ------------------------------------------------------------

scheduler_record *scheduler_record_check(t_object *x)
{
    // The test for a null cls must come before the comparison: until the class exists no object
    // can be a scheduler, and two null classes would compare equal.
    if (!x || x->o_magic != KIV_OBJECT_MAGIC || !x->o_messlist || !s_sched.cls ||
        dispatch_object_class(x) != s_sched.cls)
        return nullptr;
    return reinterpret_cast<scheduler_record *>(x);
}

// Looks at the global list alone, which includes the clocks of chained schedulers but not those of
// unchained ones.
bool scheduler_hasclocks()
{
    scheduler_record *g = scheduler_global();
    if (!g)
        return false;
    scheduler_lock(g);
    bool any = g->list.root != nullptr;
    scheduler_unlock(g);
    return any;
}

bool scheduler_haswork()
{
    scheduler_record *g = scheduler_global();
    if (!g)
        return false;
    scheduler_lock(g);
    // True only if some clock is not counted as background: 3 clocks with 3 in background gives
    // false, and a fourth ordinary one gives true.
    bool any = g->list.count > g->list.background;
    scheduler_unlock(g);
    return any;
}

t_critical scheduler_polllock(scheduler_record *s)
{
    scheduler_record *eff = scheduler_effective(s);
    if (!eff)
        return nullptr;
    t_critical lock = eff->polllock;
    // Both null and the value -1 mean there is no region of its own, and the global critical
    // region stands in for it.
    if (!lock || lock == reinterpret_cast<t_critical>(-1))
        lock = systhread_globalcritical();
    return lock;
}

extern "C" void scheduler_setowner(t_object *x, t_object *owner) noexcept
{
    if (scheduler_record *s = scheduler_record_of(x))
        s->owner = owner;
}


// Returns the record whose mutex was actually locked, which may be the global one rather than s.
// The caller must pass that record to scheduler_unlock; on null nothing is locked.
scheduler_record *scheduler_lockprivate(scheduler_record *s)
{
    // The chained flag changes only under the list mutex of the effective
    // scheduler it leaves, so an answer that still holds once locked is
    // stable until the unlock.
    for (;;) {
        scheduler_record *eff = scheduler_effective(s);
        if (!eff)
            return nullptr;
        scheduler_lock(eff);
        if (scheduler_effective(s) == eff)
            return eff;
        scheduler_unlock(eff);
    }
}

double scheduler_currenttime(bool audiocase)
{
    t_object *cur = scheduler_get();
    scheduler_record *s = scheduler_record_of(cur);
    if (!s)
        return sched_takeovertime();
    // Audio time is used only if the caller asks for it and the thread is an audio thread. In
    // other cases the reading is the ordinary one, as scheduler_gettime_nocache gives it.
    if (audiocase && systhread_role_audio())
        return sched_load(scheduler_effective(s)->audiotime);
    double t = 0;
    scheduler_gettime_nocache(cur, &t);
    return t;
}

void scheduler_test_reset()
{
    t_current = nullptr;
    scheduler_record *g = scheduler_global();
    if (!g)
        return;
    scheduler_lock(g);
    // The predicate accepts everything, so clocks of chained schedulers go too. Unchained
    // schedulers keep their clocks and times.
    clock_chain_forget(clockheap_extract_if(&g->list, [](const t_clock *, void *) { return true; }, nullptr));
    sched_store(g->time, 0);
    sched_store(g->audiotime, 0);
    sched_store(g->pollstart, 0);
    sched_store(g->lastoutside, 0);
    scheduler_unlock(g);
}

// ---- Object freeing ---------------------------------------------------------------------

t_critical scheduler_freeing_lock(t_object *x)
{
    t_kivclass *c = object_class_unchecked(x);
    scheduler_record *g = scheduler_global();
    if (!c || !(c->c_flags & KIV_CLASS_FLAG_BOX) || !g)
        return nullptr;
    // While every other scheduler is chained to the global one, the global
    // one is every object's effective scheduler: a box freed need not look
    // for its own through its obex and its patcher's.
    bool allchained = scheduler_count() - 1 == scheduler_chainedcount();
    t_critical lock = scheduler_polllock(allchained ? g : scheduler_record_of(scheduler_fromobject(x)));
    if (lock)
        critical_enter(lock);
    return lock;
}

void scheduler_freeing_unlock(t_critical token)
{
    if (token)
        critical_exit(token);
}

// Finding a scheduler under "#S" does not prove ownership, since scheduler_fromobject caches the
// patcher's scheduler there as well. Only the owner field decides, and the global scheduler is
// never reported as owned.
t_object *scheduler_owned(t_object *x)
{
    t_object *s = nullptr;
    if (object_obex_lookup(x, sym_S(), &s) != 0)
        return nullptr;
    scheduler_record *rec = scheduler_record_of(s);
    if (!rec || rec->owner != x || rec == scheduler_global())
        return nullptr;
    return s;
}

void scheduler_purgeobject(t_object *x)
{
    t_object *s = scheduler_fromobject(x);
    scheduler_purgeclocks(s, x);
    scheduler_record *g = scheduler_global();
    // One purge matches the clocks of one scheduler only, so the global one needs its own pass,
    // unless the first pass already covered it.
    if (g && s != &g->ob)
        scheduler_purgeclocks(&g->ob, x);
    // Its clocks may also wait on setclocks' client lists.
    setclock_purgeowner(x);
}

// ---- Schedulers -------------------------------------------------------------------------

extern "C" void scheduler_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A second call changes nothing, so the global scheduler is made only once.
    if (scheduler_global())
        return;
    t_object *made = scheduler_new();
    if (!made) {
        error("scheduler_init: can't make the global scheduler");
        return;
    }
    auto *g = reinterpret_cast<scheduler_record *>(made);
    // The global region may be held already (critical_enter before the
    // scheduler existed made it): adopt it rather than replace it.
    critical_free(g->polllock);
    g->polllock = systhread_globalcritical();
    // Written directly because scheduler_chaintoglobal refuses the global scheduler. It also keeps
    // the global one out of the chained count, which scheduler_freeing_lock relies on.
    g->chained = 1;
    // Published last, with release order, so a thread that loads the pointer with acquire finds
    // the region and the flag already set.
    g_sched_words.global.store(g, std::memory_order_release);
}

extern "C" t_object *scheduler_new(void) noexcept
{
    t_kivclass *c = scheduler_class();
    auto *s = c ? static_cast<scheduler_record *>(object_alloc(c)) : nullptr;
    if (!s)
        return nullptr;
    // Counted before the locks are made, because scheduler_free always subtracts one, also on the
    // failure path below.
    g_sched_words.count.fetch_add(1);
    s->list.epoch = 1;
    critical_new(&s->polllock);
    if (systhread_mutex_new(&s->listmutex, SYSTHREAD_MUTEX_NORMAL) != 0 || !s->polllock) {
        freeobject(&s->ob);
        return nullptr;
    }
    // The ranks follow the order in scheduler_run_flags, which enters the poll region first and
    // takes the list mutex inside it.
    systhread_mutex_setrank(s->polllock, LOCKRANK_POLL);
    systhread_mutex_setrank(s->listmutex, LOCKRANK_CLOCKLIST);
    return &s->ob;
}

extern "C" t_object *scheduler_getglobal(void) noexcept
{
    scheduler_record *g = scheduler_global();
    return g ? &g->ob : nullptr;
}

// Affects the calling thread only; null goes back to the global scheduler. The value returned is
// meant for a later call that restores it, and it is the global scheduler itself if none had been
// set.
extern "C" t_object *scheduler_set(t_object *x) noexcept
{
    t_object *previous = t_current ? t_current : scheduler_getglobal();
    t_current = x;
    return previous;
}

extern "C" t_object *scheduler_get(void) noexcept { return t_current ? t_current : scheduler_getglobal(); }

// Looks in the object's own "#S", then in that of the patcher found under "#P", and finally falls
// back to the global scheduler. Each candidate is checked for validity, so a cached scheduler that
// no longer passes is skipped.
extern "C" t_object *scheduler_fromobject(t_object *x) noexcept
{
    if (!object_isvalid(x))
        return scheduler_getglobal();
    t_object *s = nullptr;
    if (object_obex_lookup(x, sym_S(), &s) == 0 && object_isvalid(s))
        return s;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, sym_P(), &patcher) == 0 && object_isvalid(patcher) &&
        object_obex_lookup(patcher, sym_S(), &s) == 0 && object_isvalid(s)) {
        // Cached so later lookups are direct; "#S" never owns its value.
        object_obex_storeflags(x, sym_S(), s, 0);
        return s;
    }
    return scheduler_getglobal();
}

extern "C" void scheduler_gettime(t_object *x, double *time) noexcept
{
    if (!time)
        return;
    // Audio threads read the separate audio time, which scheduler_setaudioschedulertime sets, and
    // not the time of the ordinary run.
    if (systhread_role_audio()) {
        scheduler_record *s = scheduler_record_of(x);
        scheduler_record *eff = scheduler_effective(s);
        *time = eff ? sched_load(eff->audiotime) : sched_takeovertime();
        return;
    }
    scheduler_gettime_nocache(x, time);
}

extern "C" void scheduler_gettime_nocache(t_object *x, double *time) noexcept
{
    if (time)
        *time = scheduler_reading(scheduler_record_of(x));
}

double scheduler_reading(scheduler_record *s)
{
    scheduler_record *g = scheduler_global();
    if (!s)
        s = g;
    if (!s)
        return sched_takeovertime();
    scheduler_record *eff = scheduler_effective(s);
    // Inside scheduler context, or for a scheduler marked as run by the plug interface, the stored
    // time is the answer. Elsewhere scheduler_outsidereading works it out.
    if (sched_incontext() || s->runbyplug) {
        // A time of zero counts as not yet started and is seeded from the global scheduler: an
        // unchained scheduler at 0 with the global one at 5000 reads 5000 and goes on from there.
        if (sched_load(s->time) == 0.0 && g)
            sched_store(s->time, sched_load(g->time));
        return sched_load(eff->time);
    }
    return scheduler_outsidereading(s, eff);
}

extern "C" void scheduler_settime(t_object *x, double time) noexcept
{
    if (!x) {
        // The takeover record supplies the time while there is no global scheduler, so a null x
        // sets both and the two agree.
        sched_store(sched_takeover_record()->time, time);
        if (scheduler_record *g = scheduler_global())
            sched_store(g->time, time);
        return;
    }
    if (scheduler_record *s = scheduler_record_of(x))
        sched_store(s->time, time);
}

extern "C" void scheduler_setaudioschedulertime(t_object *x, double time) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    if (s)
        sched_store(scheduler_effective(s)->audiotime, time);
}

extern "C" void scheduler_getaudioschedulertime(t_object *x, double *time) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    if (!s || !time)
        return;
    double audio = sched_load(scheduler_effective(s)->audiotime);
    // Outside audio threads zero is taken to mean that no audio time has been set, and the
    // ordinary time is given. An audio thread gets the zero as it is.
    if (audio != 0.0 || systhread_role_audio())
        *time = audio;
    else
        scheduler_gettime_nocache(x, time);
}

extern "C" void scheduler_shift(t_object *x, double delta) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    scheduler_record *eff = s ? scheduler_lockeffective(s) : nullptr;
    if (!eff)
        return;
    // Time and clocks move together, so remaining delays are unchanged in an unchained scheduler:
    // at time 1000 with a clock at 1250, a delta of -1000 gives 0 and 250, still 250 ahead.
    sched_store(s->time, sched_load(s->time) + delta);
    // A chained scheduler's own list is empty: its clocks, in the global
    // list, keep their times.
    ShiftBy by{delta};
    clockheap_foreach(&s->list, clock_shift, &by);
    scheduler_unlock(eff);
}

// Moves the scheduler's clocks between its own list and the global one as the flag changes. The
// global scheduler itself cannot be switched.
extern "C" void scheduler_chaintoglobal(t_object *x, long flag) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    scheduler_record *g = scheduler_global();
    if (!s || !g || s == g)
        return;
    t_ptr_int want = flag ? 1 : 0;
    scheduler_record *from = scheduler_lockeffective(s);
    // Compared under the lock, so two threads asking for the same change cannot both count it.
    if (load_chained(s) == want) {
        scheduler_unlock(from);
        return;
    }
    g_sched_words.chained.fetch_add(want ? 1 : -1);
    std::atomic_ref<t_ptr_int>(s->chained).store(want, std::memory_order_release);
    // Must follow the flag change within the same lock: a thread that locks the effective
    // scheduler afterwards is already sent to the new list, so no clock is added to the old one
    // behind this extraction.
    t_clock *moved = clockheap_extract_if(&from->list, clock_belongs, s);
    scheduler_unlock(from);
    // One list mutex at a time: the clocks are in neither list meanwhile,
    // and a set or unset made meanwhile wins over the move.
    scheduler_record *to = scheduler_lockeffective(s);
    double oldhead = to->list.root ? to->list.root->c_firetime : 0;
    clock_chain_relink(moved, &from->list, &to->list);
    // The timer needs a signal only if the head of the global list changed. With the head at 500,
    // a moved clock due at 300 signals and one due at 700 does not.
    if (to == g && to->list.root && to->list.root->c_firetime != oldhead)
        systimer_signal();
    scheduler_unlock(to);
}

extern "C" t_kiv_err scheduler_attrgetchaintoglobal(t_object *x, void *, long *ac, t_atom **av) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    if (!s || !ac || !av)
        return KIV_ERR_INVALID_PTR;
    // If the caller passes no atom, one is allocated and handed over through av; otherwise the
    // caller's own is filled.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    *ac = 1;
    atom_setlong(*av, load_chained(s) ? 1 : 0);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err scheduler_attrsetchaintoglobal(t_object *x, void *, long ac, t_atom *av) noexcept
{
    if (!scheduler_record_of(x) || ac < 1 || !av)
        return KIV_ERR_INVALID_PTR;
    long long value = 0;
    switch (atom_gettype(av)) {
    case A_LONG:
    case A_FLOAT:
        value = atom_getlong(av);
        break;
    case A_SYM: {
        t_symbol *text = atom_getsym(av);
        // Text is read as a leading decimal number, so "1abc" counts as 1. Text without one gives
        // a warning and leaves the chaining as it was.
        if (!text || std::sscanf(text->s_name, "%lld", &value) != 1) {
            object_warn(x, "%s: bad number", text ? text->s_name : "");
            return KIV_ERR_GENERIC;
        }
        break;
    }
    default:
        return KIV_ERR_GENERIC;
    }
    scheduler_chaintoglobal(x, value ? 1 : 0);
    return KIV_ERR_NONE;
}

extern "C" void scheduler_run(t_object *x, double until) noexcept { scheduler_run_flags(x, 0, until); }

// Runs the clocks due by until, in list order, at most throttle of them. With until at 20 and
// logical times of 10, 20 and 30, the first two fire, the third stays, and the time ends at 20.
// With SCHEDULER_RUN_LOCKSHELD the caller must already hold both the poll region and the list
// mutex, and neither is touched here.
extern "C" void scheduler_run_flags(t_object *x, long flags, double until) noexcept
{
    scheduler_record *s = scheduler_record_of(x);
    if (!s)
        return;
    bool locksheld = flags & SCHEDULER_RUN_LOCKSHELD;
    long throttle = sched_pollthrottle();
    double slop = sched_slop();
    bool audio = systhread_role_audio();
    // scheduler_runone moves the audio time to each clock in turn on an audio thread, so the value
    // from before the run is kept and put back at the end.
    double savedaudio = sched_load(s->audiotime);
    sched_store(s->pollstart, systimer_gettime());
    if (sched_isstopped()) {
        if (!locksheld)
            scheduler_lock(s);
        clockheap_drop(&s->list);
        if (!locksheld)
            scheduler_unlock(s);
        return;
    }
    if (!(flags & SCHEDULER_RUN_NOSTACKSETUP))
        systhread_timerstacksetup();
    t_critical lock = s->polllock ? s->polllock : systhread_globalcritical();
    // Never waits: if another thread holds the region, this run is skipped, leaving the clocks and
    // the scheduler's time as they were.
    if (!locksheld && critical_tryenter(lock) != 0)
        return;
    t_object *previous = t_current;
    // Clock functions that call scheduler_get must find the scheduler that is running them. The
    // previous one is restored on the way out, which lets runs nest.
    t_current = x;
    if (!locksheld)
        scheduler_lock(s);
    for (long i = 0; i < throttle; i++) {
        // The root is read afresh on every pass, because the function just called may have set or
        // unset clocks while the mutex was free.
        t_clock *c = s->list.root;
        if (!c || until < c->c_logicaltime)
            break;
        clockheap_pop(&s->list);
        scheduler_runone(s, c, until, slop, audio, locksheld);
    }
    if (!locksheld)
        scheduler_unlock(s);
    sched_store(s->time, until);
    if (audio)
        sched_store(s->audiotime, savedaudio);
    if (!locksheld)
        critical_exit(lock);
    t_current = previous;
}

extern "C" void scheduler_purgeclocks(t_object *x, t_object *owner) noexcept
{
    scheduler_record *s = x ? scheduler_record_of(x) : scheduler_global();
    if (!s)
        return;
    PurgeMatch match{s, owner};
    scheduler_record *eff = scheduler_lockeffective(s);
    t_clock *purged = clockheap_extract_if(&eff->list, clock_purgematch, &match);
    // Marked stale before the mutex is released, while no other thread can be changing the list.
    // The release itself waits until after the unlock.
    clock_chain_markstale(purged);
    scheduler_unlock(eff);
    clock_chain_releasepurged(purged);
}

extern "C" void scheduler_is_run_by_pluginterface(t_object *x) noexcept
{
    // From now on scheduler_reading returns the stored time for this scheduler on every thread,
    // even outside scheduler context.
    if (scheduler_record *s = scheduler_record_of(x))
        s->runbyplug = 1;
}
