// The scheduler poll: the one place where due clocks of the global scheduler
// run, bounded per call; stopping and resuming; the takeover record through
// which an outside audio driver runs the scheduler instead of the timer
// thread; the poll settings; shut-down and the dump.
//
// A poll runs on the timer thread (overdrive) or on the main thread. It only
// tries the poll lock, so the timer thread never blocks on the main thread
// nor the reverse; the list mutex is held only while the head is examined
// and unlinked.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/sched/sched_seams.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

extern "C" {
char g_kiv_preempt = 0;
}

namespace {

constexpr long kDefaultThrottle = 40;
constexpr double kDefaultSlop = 25.0;
constexpr double kSamplesPerMs = 44.1;
constexpr double kMsPerSample = 0.022675736961451247;

long midi_never() { return 0; }
bool midi_nopacket(t_object *, double) { return false; }
void midi_nostop() {}

constexpr sched_midi_seams kDefaultMidi = {midi_never, midi_never, midi_nopacket, midi_nostop};

struct SchedPollState {
    // Settings: any thread reads, the application writes.
    std::atomic<long> throttle{kDefaultThrottle};
    std::atomic<double> slop{kDefaultSlop};
    std::atomic<bool> takenover{false};
    std::atomic<bool> closing{false};
    std::atomic<void (*)()> triggerhook{nullptr};
    std::atomic<void (*)(t_symbol *)> transportnotify{nullptr};
    // Installed on the main thread at start-up, before polls run.
    sched_midi_seams midi = kDefaultMidi;
    std::atomic<bool> initialised{false};
    // The kernel's dummy time word of the takeover record.
    double dummytime = 0;
};

SchedPollState s_poll;
// The hooks as the host's start-up left them, which the test-only reset
// puts back.
struct PollHooks {
    void (*triggerhook)() = nullptr;
    void (*transportnotify)(t_symbol *) = nullptr;
    sched_midi_seams midi = kDefaultMidi;
};
PollHooks s_poll_startup;

// Bound to "__takeover"; the outside framework reads and calls it, and may
// write the time word from its own thread.
t_takeover s_takeover = {systimer_takeaction, sched_set_takeover, 0.0, kSamplesPerMs, kMsPerSample,
                         kSamplesPerMs, kMsPerSample, &s_poll.dummytime, 0, &g_kiv_preempt};

void poll_settime(scheduler_record *g, double t, bool audio)
{
    sched_store(g->time, t);
    if (audio)
        sched_store(g->audiotime, t);
}

void poll_dropglobal()
{
    if (scheduler_record *g = scheduler_lockeffective(nullptr)) {
        clockheap_drop(&g->list);
        scheduler_unlock(g);
    }
}

void poll_transportnotify(const char *msg)
{
    if (void (*notify)(t_symbol *) = s_poll.transportnotify.load())
        notify(gensym(msg));
}

// One step's clock: the head when due at T, its time set, unlinked; null
// when none is due.
t_clock *poll_takedue(scheduler_record *g, double T, double slop, bool audio)
{
    scheduler_lock(g);
    t_clock *h = g->list.root;
    if (!h || h->c_firetime > T) {
        scheduler_unlock(g);
        return nullptr;
    }
    // A slightly late clock keeps its own time so musical timing does not
    // shift; a very late one runs at the poll time.
    poll_settime(g, T - h->c_firetime < slop ? h->c_logicaltime : T, audio);
    clockheap_pop(&g->list);
    scheduler_unlock(g);
    return h;
}

// The steps of one poll, with the poll lock held.
void poll_run(scheduler_record *g, double T, bool audio)
{
    long throttle = s_poll.throttle.load();
    double slop = s_poll.slop.load();
    bool midi = s_poll.midi.usingdriver() != 0;
    for (long i = 0; i < throttle; i++) {
        poll_settime(g, T, audio);
        bool handled = midi && s_poll.midi.take_packet(&g->ob, T);
        if (handled)
            poll_settime(g, T, audio);
        t_clock *due = poll_takedue(g, T, slop, audio);
        if (due)
            clock_fire(due);
        else if (!handled)
            break;
    }
}

// Clocks in the global list in the order they will run (for the dump).
std::vector<t_clock *> poll_sortedclocks(scheduler_record *g)
{
    std::vector<t_clock *> clocks;
    clockheap_foreach(
        &g->list, [](t_clock *c, void *arg) { static_cast<std::vector<t_clock *> *>(arg)->push_back(c); },
        &clocks);
    std::sort(clocks.begin(), clocks.end(), [](const t_clock *a, const t_clock *b) {
        return a->c_firetime != b->c_firetime ? a->c_firetime < b->c_firetime : a->c_seq < b->c_seq;
    });
    return clocks;
}

}  // namespace

// ---- Shared with the family -----------------------------------------------------------

long sched_pollthrottle() { return s_poll.throttle.load(); }
double sched_slop() { return s_poll.slop.load(); }

long sched_getstopped() { return sched_isstopped() ? 1 : 0; }
t_takeover *sched_takeover_record() { return &s_takeover; }
double sched_takeovertime() { return sched_load(s_takeover.time); }

void sched_set_midi_seams(const sched_midi_seams *seams)
{
    s_poll.midi = seams_merge<&sched_midi_seams::usingdriver, &sched_midi_seams::haspacket,
                              &sched_midi_seams::take_packet, &sched_midi_seams::stop>(kDefaultMidi, seams);
}

const sched_midi_seams &sched_midi() { return s_poll.midi; }

void sched_listmutex_lock()
{
    if (scheduler_record *g = scheduler_global())
        scheduler_lock(g);
}

void sched_listmutex_unlock()
{
    if (scheduler_record *g = scheduler_global())
        scheduler_unlock(g);
}

void sched_set_transportnotify(void (*notify)(t_symbol *msg)) { s_poll.transportnotify.store(notify); }

void sched_init()
{
    if (s_poll.initialised.exchange(true))
        return;
    symbol_setnotobject(gensym("##_initialenable_##"));
    gensym("##_initialenable_##")->s_thing = reinterpret_cast<t_object *>(static_cast<t_ptr_int>(1));
    symbol_setnotobject(gensym("sched_start"));
    gensym("sched_start")->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(systimer_start));
    symbol_setnotobject(gensym("__takeover"));
    gensym("__takeover")->s_thing = reinterpret_cast<t_object *>(&s_takeover);
    sysqelem_initclass();
    // "sched_midipacket_scheduler" is bound by the MIDI layer, which owns the
    // port record that the packet dispatch writes.
    symbol_setnotobject(gensym("sched_disablequeue"));
    gensym("sched_disablequeue")->s_thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(sched_disablequeue));
}

void sched_test_reset()
{
    s_poll.throttle.store(kDefaultThrottle);
    s_poll.slop.store(kDefaultSlop);
    g_sched_words.inpoll.store(false);
    g_sched_words.stopcount.store(0);
    s_poll.takenover.store(false);
    s_poll.closing.store(false);
    s_poll.triggerhook.store(s_poll_startup.triggerhook);
    s_poll.transportnotify.store(s_poll_startup.transportnotify);
    s_poll.midi = s_poll_startup.midi;
    sched_store(s_takeover.time, 0.0);
    std::atomic_ref<char>(g_kiv_preempt).store(0);
}

void sched_test_keepstartup()
{
    s_poll_startup = PollHooks{s_poll.triggerhook.load(), s_poll.transportnotify.load(), s_poll.midi};
}

// ---- The poll --------------------------------------------------------------------------

extern "C" long sched_poll(long from_main) noexcept { return sched_takepoll(from_main, systimer_currenttime_ptr()); }

extern "C" long sched_takepoll(long from_main, double *time) noexcept
{
    scheduler_record *g = scheduler_global();
    if (!g || !time)
        return 0;
    bool audio = systhread_role_audio();
    if (sched_isstopped()) {
        poll_dropglobal();
        return 0;
    }
    if (!from_main)
        systhread_timerstacksetup();
    // No clock can be due at a time that is no number.
    double T = sched_load(*time);
    if (std::isnan(T))
        return 0;
    t_critical lock = g->polllock ? g->polllock : systhread_globalcritical();
    if (critical_tryenter(lock) != 0)
        return 0;
    // The start before the time (sched_store): readers outside the poll
    // count from the start.
    sched_store(g->pollstart, systimer_gettime());
    poll_settime(g, T, audio);
    // A clock function may poll again on this thread (the lock is
    // recursive): the inner poll leaves the flag as it found it.
    bool wasinpoll = g_sched_words.inpoll.exchange(true);
    poll_run(g, T, audio);
    poll_settime(g, T, audio);
    g_sched_words.inpoll.store(wasinpoll);
    if (from_main) {
        scheduler_lock(g);
        bool remain = g->list.root != nullptr;
        scheduler_unlock(g);
        if (remain)
            systimer_signal();
    }
    critical_exit(lock);
    return 0;
}

extern "C" void sched_triggerschedpoll(void) noexcept
{
    if (void (*hook)() = s_poll.triggerhook.load())
        hook();
}

extern "C" void sched_set_triggerschedpollmethod(void (*fn)(void)) noexcept { s_poll.triggerhook.store(fn); }

extern "C" long sched_setpollthrottle(long n, long *old) noexcept
{
    long previous = n == -1 ? s_poll.throttle.load() : s_poll.throttle.exchange(n);
    if (old)
        *old = previous;
    return previous;
}

extern "C" void sched_setslop(double *old, double slop) noexcept
{
    double previous = slop == -1.0 ? s_poll.slop.load() : s_poll.slop.exchange(slop);
    if (old)
        *old = previous;
}

extern "C" long sched_isinpoll(void) noexcept { return sched_incontext() ? 1 : 0; }

// ---- Stopping, takeover, shut-down -------------------------------------------------------

extern "C" void sched_stop(void) noexcept
{
    if (g_sched_words.stopcount.fetch_add(1) + 1 != 1)
        return;
    poll_dropglobal();
    kivcore_ouchstring("Choose Resume to restart the scheduler.");
    poll_transportnotify("schedsuspended");
}

extern "C" void sched_restart(void) noexcept
{
    g_sched_words.stopcount.store(0);
    poll_transportnotify("schedresumed");
}

extern "C" char sched_set_takeover(void *driver) noexcept
{
    bool taken = s_poll.takenover.load();
    if (driver && !taken) {
        if (sched_overdrive())
            systimer_stop();
        sched_store(s_takeover.time, systimer_gettime());
        s_poll.takenover.store(true);
    } else if (!driver && taken) {
        if (sched_overdrive()) {
            systimer_settime(sched_takeovertime());
            if (!s_poll.closing.load())
                systimer_start(0);
        }
        s_poll.takenover.store(false);
    }
    return s_poll.takenover.load() ? 1 : 0;
}

extern "C" void sched_preempt(short old_overdrive, short new_overdrive) noexcept
{
    if (!s_poll.takenover.load())
        return;
    if (old_overdrive && !new_overdrive) {
        systimer_settime(sched_takeovertime());
        systimer_start(0);
    } else if (!old_overdrive && new_overdrive) {
        systimer_stop();
        sched_store(s_takeover.time, systimer_gettime());
    }
}

extern "C" void sched_close(void) noexcept
{
    s_poll.closing.store(true);
    t_object *dsp = gensym("dsp")->s_thing;
    if (dsp && !object_isnogood(dsp))
        object_attr_setlong(dsp, gensym("attr_dspstate"), 0);
    systimer_stop();
    s_poll.midi.stop();
}

extern "C" void sched_takedump(void) noexcept
{
    scheduler_record *g = scheduler_global();
    if (!g)
        return;
    post("time %.4f", sched_load(g->time));
    // The list is copied under its mutex (a walk without it could meet a
    // clock being moved) and posted afterwards.
    std::vector<std::pair<double, double>> times;
    scheduler_lock(g);
    try {
        for (t_clock *c : poll_sortedclocks(g))
            times.emplace_back(c->c_firetime, c->c_logicaltime);
    } catch (const std::bad_alloc &) {
        times.clear();  // no memory for the copy: only the time is posted
    }
    scheduler_unlock(g);
    long index = 1;
    for (const auto &[fire, logical] : times)
        post("%3ld: t %8.2f %8.2f", index++, fire, logical);
}

extern "C" void sched_printthreads(void) noexcept {}
