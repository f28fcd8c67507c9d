// The headless main loop: three coalescing handlers (queue service, redraw
// service, scheduler poll) served on the main thread. The application shell
// replaces it with handlers on the toolkit's message loop; the rule by which
// triggers coalesce is the same.
#include "kernel/sched/mainloop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/systimer.h"

namespace {

constexpr double kDefaultEventInterval = 2.0;
constexpr double kSlowRedrawInterval = 1000.0 / 30.0;
// Work due within this many ms runs at once instead of waiting.
constexpr double kAtOnce = 1.0;

using Clock = std::chrono::steady_clock;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// One coalescing handler. All fields under MainLoopState::lock.
struct Handler {
    void (*work)();
    double interval;         // ms between the end of a run and the next start
    bool pending = false;    // a trigger waits to be served
    bool scheduled = false;  // a run is due at `due`
    bool running = false;    // the work runs now
    double lastrun = 0;      // when the previous run ended (ms)
    double due = 0;          // when the scheduled run may start (ms)
};

void work_queue() { sched_dequeue(); }
void work_redraw() { sysqelem_dequeue(); }

// While overdrive is on the timer thread polls the scheduler itself.
void work_poll()
{
    if (!std::atomic_ref<char>(g_kiv_preempt).load())
        sched_poll(1);
}

struct MainLoopState {
    std::mutex lock;
    std::condition_variable wake;
    // The handlers, in the order they are served when due together.
    Handler queue{work_queue, kDefaultEventInterval};
    Handler redraw{work_redraw, kSlowRedrawInterval};
    Handler poll{work_poll, kDefaultEventInterval};
    // A stop asked for and not yet taken by a run.
    bool stop = false;
};

MainLoopState s_loop;

// Sets the run's due time from the end of the last run. Lock held.
void handler_schedule(Handler &h, double now)
{
    double elapsed = now - h.lastrun;
    if (elapsed < 0)
        elapsed = 0;
    double remaining = h.interval - elapsed;
    if (remaining < 0)
        remaining = 0;
    h.scheduled = true;
    // Waits longer than a millisecond go to whole milliseconds, as a timer
    // would take them.
    h.due = remaining > kAtOnce ? now + static_cast<double>(static_cast<long long>(remaining)) : now;
}

// Any thread. The wake-up is given with the lock held: a thread that
// triggers and then ends unjoined (a watcher freeing itself) has then
// touched the loop's state only under its lock, and the main thread takes
// that lock again before the state goes at exit.
void handler_trigger(Handler &h)
{
    std::lock_guard<std::mutex> hold(s_loop.lock);
    if (h.pending)
        return;
    h.pending = true;
    if (h.scheduled || h.running)
        return;
    handler_schedule(h, now_ms());
    s_loop.wake.notify_all();
}

void trigger_queue() { handler_trigger(s_loop.queue); }
void trigger_redraw() { handler_trigger(s_loop.redraw); }
void trigger_poll() { handler_trigger(s_loop.poll); }

// The scheduled handler that is due first, or null. Lock held.
Handler *handler_next()
{
    Handler *next = nullptr;
    for (Handler *h : {&s_loop.queue, &s_loop.redraw, &s_loop.poll}) {
        if (h->scheduled && (!next || h->due < next->due))
            next = h;
    }
    return next;
}

// Runs the handler's work without the lock; a trigger during the run is
// served one interval after it. Lock held on entry and on return.
void handler_invoke(Handler &h, std::unique_lock<std::mutex> &hold)
{
    h.running = true;
    h.pending = false;
    h.scheduled = false;
    hold.unlock();
    h.work();
    hold.lock();
    h.running = false;
    h.lastrun = now_ms();
    if (h.pending && !h.scheduled)
        handler_schedule(h, h.lastrun);
}

}  // namespace

extern "C" void mainloop_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The program's toolkit loop has its own handlers behind the hooks.
    if (g_kiv_target_flags & KIV_TARGET_TOOLKIT_LOOP)
        return;
    sched_set_triggerscheddequeuemethod(trigger_queue);
    sysqelem_set_triggersysqelemdequeuemethod(trigger_redraw);
    sched_set_triggerschedpollmethod(trigger_poll);
    trigger_queue();
    trigger_redraw();
}

namespace {

// True when no handler has work waiting or running. Lock held.
bool handlers_idle()
{
    for (const Handler *h : {&s_loop.queue, &s_loop.redraw, &s_loop.poll}) {
        if (h->pending || h->scheduled || h->running)
            return false;
    }
    return true;
}

// True when the loop is idle: no handler has work and no clock waits. The
// clocks are looked at without the loop's lock (their list mutex is never
// taken inside it), then the handlers again, since a clock that fired
// meanwhile leaves its work with them. Lock held on entry and on return.
bool loop_idle(std::unique_lock<std::mutex> &hold)
{
    if (!handlers_idle())
        return false;
    hold.unlock();
    bool clocks = scheduler_hasclocks();
    hold.lock();
    return !clocks && handlers_idle();
}

// The loop of mainloop_run and mainloop_run_untilidle.
long loop_run(double ms, bool untilidle)
{
    KIV_ASSERT_MAIN_THREAD();
    const double deadline = ms > 0 ? now_ms() + ms : 0;
    std::unique_lock<std::mutex> hold(s_loop.lock);
    for (;;) {
        if (s_loop.stop) {
            s_loop.stop = false;
            return 0;
        }
        double now = now_ms();
        if (deadline > 0 && now >= deadline)
            return 1;
        Handler *next = handler_next();
        if (next && next->due <= now) {
            handler_invoke(*next, hold);
            continue;
        }
        if (untilidle && !next) {
            if (loop_idle(hold))
                return 2;
            // A trigger while the clocks were looked at: serve it first.
            if (handler_next())
                continue;
        }
        double until = next ? next->due : deadline;
        if (next && deadline > 0 && deadline < until)
            until = deadline;
        if (until > 0)
            s_loop.wake.wait_for(hold, std::chrono::duration<double, std::milli>(until - now));
        else
            s_loop.wake.wait(hold);
    }
}

}  // namespace

extern "C" long mainloop_run(double ms) noexcept { return loop_run(ms, false); }

extern "C" long mainloop_run_untilidle(double ms) noexcept { return loop_run(ms, true); }

long mainloop_rununtilidle()
{
    KIV_ASSERT_MAIN_THREAD();
    if (systimer_isrunning())
        return mainloop_run_untilidle(0) == 2 ? 1 : 0;
    for (;;) {
        // With no timer thread the loop keeps the scheduler's time and asks
        // for the polls itself, so that the pending clocks come due.
        if (scheduler_hasclocks()) {
            sched_store(*systimer_currenttime_ptr(), systimer_gettime());
            trigger_poll();
        }
        long served = mainloop_run_untilidle(kDefaultEventInterval);
        if (served != 1)
            return served == 2 ? 1 : 0;
    }
}

extern "C" void mainloop_stop(void) noexcept
{
    // Woken with the lock held, as handler_trigger does.
    std::lock_guard<std::mutex> hold(s_loop.lock);
    s_loop.stop = true;
    s_loop.wake.notify_all();
}

extern "C" void mainloop_seteventinterval(double ms) noexcept
{
    std::lock_guard<std::mutex> hold(s_loop.lock);
    double interval = ms > 0 ? ms : 0;
    s_loop.queue.interval = interval;
    s_loop.poll.interval = interval;
}

extern "C" void mainloop_setrefreshrate(double rate) noexcept
{
    std::lock_guard<std::mutex> hold(s_loop.lock);
    s_loop.redraw.interval = rate < 1 ? kSlowRedrawInterval : 1000.0 / rate;
}

void mainloop_getintervals(double *queue, double *redraw, double *poll)
{
    std::lock_guard<std::mutex> hold(s_loop.lock);
    if (queue)
        *queue = s_loop.queue.interval;
    if (redraw)
        *redraw = s_loop.redraw.interval;
    if (poll)
        *poll = s_loop.poll.interval;
}

extern "C" void mainloop_setoverdrive(long on) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char was = std::atomic_ref<char>(g_kiv_preempt).load();
    char now = on ? 1 : 0;
    sched_preempt(was, now);
    std::atomic_ref<char>(g_kiv_preempt).store(now);
}
