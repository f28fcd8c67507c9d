// The timer thread: sleeps until the first clock of the global scheduler is
// due (at most 5 s), or a MIDI packet waits, or it is woken; then polls the
// scheduler itself (overdrive on) or asks the main thread to poll and waits
// 1 ms before it looks again (overdrive off).
//
// The thread holds the global scheduler's list mutex except while it waits
// or polls, so reading the head's fire time and deciding to wait are one
// step for the threads that set clocks: a clock that becomes the new head
// signals the condition under the same mutex and is never missed.
//
// It also wakes for the later folder watches (platform/inotify.h), which
// would otherwise start a reader thread of their own only to wait: a run
// shorter than their delay then never starts it.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/host.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/syslog.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "platform/inotify.h"

namespace {

constexpr double kLongestWaitMs = 5000.0;
constexpr double kReaskWaitMs = 1.0;
constexpr double kRealtimePeriodNs = 1e6;
constexpr double kRealtimeComputationNs = 0.2e6;
constexpr double kRealtimeConstraintNs = 1e6;

struct TimerState {
    // systimer_start / systimer_stop: main thread (or the takeover driver).
    std::atomic<bool> started{false};
    std::atomic<bool> acquired{false};
    t_systhread thread = nullptr;
    // Made once and kept for the run, so a signal from any thread never
    // meets a freed condition.
    std::once_flag cond_once;
    pthread_cond_t cond;
    bool cond_made = false;
    // Read by the thread under the global list mutex.
    std::atomic<bool> exitflag{false};
    // When the thread wakes by itself: g_sched_words.timerwake.
    std::atomic<double> interval{0};
    std::atomic<long (*)(double, double, double)> realtimehook{nullptr};
    // The wake-up lent to the later folder watches: whether the thread
    // takes one (it runs and is not ending), and when it calls
    // folderwatch_wake (the steady clock's ms; infinity: no call due).
    // Both written under the global list mutex.
    std::atomic<bool> lending{false};
    std::atomic<double> lentdue{std::numeric_limits<double>::infinity()};
};

TimerState s_timer;

double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The folder watches' waker (folderwatch_set_waker): false when the thread
// does not run. Any thread.
bool timer_lendwakeup(double delayms)
{
    scheduler_record *g = scheduler_global();
    if (!g || !s_timer.cond_made)
        return false;
    scheduler_lock(g);
    bool lending = s_timer.lending.load();
    double due = steady_ms() + std::max(0.0, delayms);
    if (lending && due < s_timer.lentdue.load()) {
        s_timer.lentdue.store(due);
        pthread_cond_signal(&s_timer.cond);
    }
    scheduler_unlock(g);
    return lending;
}

// A wake-up still due when the thread ends goes back to the watches: their
// own reader, started now, waits for them instead (nothing when the
// process ends: folderwatch_stop_soon came first).
void timer_handback()
{
    double none = std::numeric_limits<double>::infinity();
    if (s_timer.lentdue.exchange(none) != none)
        folderwatch_wake();
}

// Under the list mutex: true when the lent wake-up is due (it is then
// taken); otherwise the wait is cut to it.
bool timer_lentdue(double *wait)
{
    double due = s_timer.lentdue.load();
    if (due == std::numeric_limits<double>::infinity())
        return false;
    double left = due - steady_ms();
    if (left > 0) {
        *wait = std::min(*wait, left);
        return false;
    }
    s_timer.lentdue.store(std::numeric_limits<double>::infinity());
    return true;
}

void timer_makecond()
{
    std::call_once(s_timer.cond_once, [] {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Waits count on the same monotonic clock as the timer clock.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        s_timer.cond_made = pthread_cond_init(&s_timer.cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    });
}

// Waits at most ms on the condition; the list mutex is held on entry and
// on return.
void timer_wait(scheduler_record *g, double ms)
{
    g_sched_words.timerwake.store(systimer_gettime() + ms);
    // A set the main thread handed over before it could see this wake-up
    // time is on the list now (both sides are sequentially consistent): it
    // is linked first, and the wait decided again.
    if (g_sched_words.handover.load()) {
        g_sched_words.timerwake.store(-std::numeric_limits<double>::infinity());
        return;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    long long ns = static_cast<long long>(ms * 1e6);
    if (ns < 1)
        ns = 1;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    deadline.tv_nsec += static_cast<long>(ns % 1000000000LL);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    systhread_cond_waitsystem(&s_timer.cond, g->listmutex, &deadline);
    g_sched_words.timerwake.store(-std::numeric_limits<double>::infinity());
}

void timer_setrealtime()
{
    long (*hook)(double, double, double) = s_timer.realtimehook.load();
    if (!hook)
        return;
    // Most systems refuse realtime scheduling to a user's program, and the
    // media layer already says so in its own words: this line is for
    // whoever looks into the timing, behind "--log".
    if (hook(kRealtimePeriodNs, kRealtimeComputationNs, kRealtimeConstraintNs) != 0 && g_kiv_startuplog)
        cpost("mactimer: move_pthread_to_realtime_scheduling_class failed!\n");
}

// The head clock: due when the thread must act; `wait` gets how long it may
// sleep otherwise. Under the list mutex.
bool timer_headdue(scheduler_record *g, double now, double *wait)
{
    KIV_ASSERT_HELD(g->listmutex);
    double until = g->list.root ? g->list.root->c_firetime - now : kLongestWaitMs;
    *wait = std::min(kLongestWaitMs, until);
    return !(*wait > 0);
}

// Overdrive: polls with the list mutex released. When the head is the same
// due clock afterwards, the poll could not run (another thread holds the
// poll lock): wait a little instead of spinning.
void timer_polloverdrive(scheduler_record *g)
{
    t_clock *head = g->list.root;
    uint64_t seq = head ? head->c_seq : 0;
    scheduler_unlock(g);
    systimer_pollaction();
    scheduler_lock(g);
    double wait = 0;
    if (head && g->list.root == head && head->c_seq == seq &&
        timer_headdue(g, systimer_gettime(), &wait))
        timer_wait(g, kReaskWaitMs);
}

void *mactimer_isr(void *)
{
    systhread_set_name("timer");
    timer_setrealtime();
    scheduler_record *g = scheduler_global();
    if (!g)
        return nullptr;
    sched_store(*systimer_currenttime_ptr(), systimer_gettime());
    scheduler_lock(g);
    while (!s_timer.exitflag.load()) {
        // The wait ended inside the condition, which took the list mutex
        // back without linking what was handed over meanwhile.
        if (g_sched_words.handover.load())
            clock_handover_drain(g);
        bool packet = sched_midi().haspacket() != 0;
        double now = systimer_gettime();
        double wait = 0;
        bool headdue = timer_headdue(g, now, &wait);
        if (timer_lentdue(&wait)) {
            // The watches take locks of their own: none of ours is held.
            scheduler_unlock(g);
            folderwatch_wake();
            scheduler_lock(g);
            continue;
        }
        if (!headdue && !packet) {
            timer_wait(g, wait);
            continue;
        }
        sched_store(*systimer_currenttime_ptr(), now);
        if (sched_overdrive()) {
            timer_polloverdrive(g);
        } else {
            // The application's hook takes locks of its own: none of ours
            // is held while it runs.
            scheduler_unlock(g);
            sched_triggerschedpoll();
            scheduler_lock(g);
            timer_wait(g, kReaskWaitMs);
        }
    }
    // From now on nothing is handed over; what was is linked here.
    g_sched_words.timerwake.store(std::numeric_limits<double>::infinity());
    if (g_sched_words.handover.load())
        clock_handover_drain(g);
    scheduler_unlock(g);
    timer_handback();
    s_timer.exitflag.store(false);
    return nullptr;
}

}  // namespace

// ---- Shared with the family -------------------------------------------------------

bool systimer_isrunning() { return s_timer.acquired.load(); }

void systimer_set_realtimehook(long (*hook)(double period, double computation, double constraint))
{
    s_timer.realtimehook.store(hook);
}

void systimer_test_reset()
{
    systimer_stop();
    s_timer.interval.store(0);
    s_timer.realtimehook.store(nullptr);
}

// ---- The host layer ------------------------------------------------------------------

extern "C" void mactimer_start(void) noexcept
{
    if (s_timer.acquired.load())
        return;
    systimer_gettime();  // the clock's zero, if not yet taken
    timer_makecond();
    if (s_timer.interval.load() == 0)
        s_timer.interval.store(1.0);
    s_timer.exitflag.store(false);
    long result = -1;
    if (s_timer.cond_made && scheduler_global())
        result = systhread_create(mactimer_isr, nullptr, 0, 0, 0, &s_timer.thread);
    if (result != 0) {
        error("mactimer thread could not be created: %ld", result);
        s_timer.thread = nullptr;
    } else {
        scheduler_record *g = scheduler_global();
        scheduler_lock(g);
        s_timer.lending.store(true);
        scheduler_unlock(g);
        folderwatch_set_waker(timer_lendwakeup);
    }
    // Acquired even on failure: a later start does not try again until the
    // component has been stopped.
    s_timer.acquired.store(true);
}

namespace {

// Under the list mutex, so that a thread deciding to wait sees the flag.
// The thread takes no more wake-ups for the watches from then on.
void timer_tellend()
{
    scheduler_record *g = scheduler_global();
    if (g && s_timer.cond_made) {
        scheduler_lock(g);
        s_timer.exitflag.store(true);
        s_timer.lending.store(false);
        pthread_cond_signal(&s_timer.cond);
        scheduler_unlock(g);
    }
}

}  // namespace

void systimer_stop_soon()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_timer.acquired.load() && s_timer.thread)
        timer_tellend();
}

extern "C" void mactimer_stop(void) noexcept
{
    if (!s_timer.acquired.exchange(false))
        return;
    timer_tellend();
    t_systhread thread = s_timer.thread;
    s_timer.thread = nullptr;
    if (thread && systhread_equal(thread, systhread_self())) {
        // A clock function on the timer thread cannot wait for its own end:
        // the thread is let go, ends when the poll returns and clears the
        // exit flag itself.
        systhread_detach(thread);
        return;
    }
    if (thread)
        systhread_join(thread, nullptr);
    s_timer.exitflag.store(false);
}

extern "C" void mactimer_signal(void) noexcept
{
    if (s_timer.cond_made)
        pthread_cond_signal(&s_timer.cond);
}

// ---- The systimer operations ------------------------------------------------------------

extern "C" void systimer_start(double) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_timer.started.exchange(true))
        return;
    symbol_setnotobject(gensym("systimer_notifystartiovector"));
    gensym("systimer_notifystartiovector")->s_thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(systimer_notifystartiovector));
    mactimer_start();
}

extern "C" void systimer_stop(void) noexcept
{
    if (s_timer.started.exchange(false))
        mactimer_stop();
}

extern "C" void systimer_signal(void) noexcept { mactimer_signal(); }

void systimer_signal_for(double firetime)
{
    // Signalling costs a system call; a thread that wakes before the clock
    // is due needs none.
    if (firetime < g_sched_words.timerwake.load(std::memory_order_relaxed))
        mactimer_signal();
}

void systimer_forget_wakeup()
{
    g_sched_words.timerwake.store(std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
}

extern "C" double systimer_setinterval(double ms) noexcept
{
    s_timer.interval.store(std::max(1.0, ms));
    return ms;
}

double systimer_getinterval()
{
    double interval = s_timer.interval.load();
    return interval > 0 ? interval : 1.0;
}
