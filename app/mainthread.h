// How the kernel gets main-thread service in the program: three coalescing
// handlers on the toolkit's message loop (queue service, redraw service,
// scheduler poll), owned by the one "kivapplication" object, which also
// runs nested message loops for the message debugger ("run", "quit").
//
// Any thread triggers a handler; triggers merge under the handler's lock.
// The work runs on the main thread after the rest of the handler's minimum
// interval (counted from the end of its previous run) by the handler's
// timer, or through the message queue when no more than 1.0 ms remains. A
// trigger that arrives while the handler runs is served one full interval
// after that run ends. The work itself never runs under the lock, so it may
// trigger its own handler.
#ifndef KIV_APP_MAINTHREAD_H
#define KIV_APP_MAINTHREAD_H

#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>
#include <memory>

#include "kiv/object.h"

class MainThreadEventHandler : private juce::Timer {
public:
    explicit MainThreadEventHandler(double intervalms);
    ~MainThreadEventHandler() override;
    MainThreadEventHandler(const MainThreadEventHandler &) = delete;
    MainThreadEventHandler &operator=(const MainThreadEventHandler &) = delete;

    // Asks for one run. Any thread.
    void triggerEvent();
    // The minimum interval in ms between the end of a run and the start of
    // the next (negative counts as 0). Any thread.
    void setInterval(double ms);
    double getInterval() const;
    // Nothing waits, is due or runs. Any thread.
    bool isIdle() const;

protected:
    // The work; main thread, without the lock.
    virtual void handleEvent() = 0;

private:
    void timerCallback() override;
    void invoke();
    // Sets scheduled and starts the timer or posts to the message queue,
    // from the given end of the last run. Lock held.
    void scheduleFrom(double now);

    juce::CriticalSection lock;
    bool pending = false;    // a trigger waits to be served
    bool scheduled = false;  // a timer or a queued call will invoke
    bool running = false;    // handleEvent runs now
    double interval;         // ms
    // systimer_gettime() at the end of the last run; before the first, long
    // enough ago that the first run waits for no interval.
    double lastrun = -std::numeric_limits<double>::infinity();
    double due = 0;          // when the timer's run may start
    // Cleared when the handler goes: a queued call that outlives it (the
    // message loop ends without running it) does nothing.
    std::shared_ptr<std::atomic<bool>> alive;
};

// The queue service: on its first run only, the menus' start-up; on every
// run the font panel's refresh, then one sched_dequeue unless the message
// debugger holds execution in its trace loop.
class QueueHandler final : public MainThreadEventHandler {
public:
    QueueHandler();

private:
    void handleEvent() override;
    bool firstrundone = false;
};

// The redraw service: one sysqelem_dequeue.
class SysqueueHandler final : public MainThreadEventHandler {
public:
    SysqueueHandler();

private:
    void handleEvent() override;
};

// The scheduler poll: sched_poll(1) unless overdrive is on (the timer thread
// polls then) or the message debugger holds execution.
class SchedPollHandler final : public MainThreadEventHandler {
public:
    SchedPollHandler();

private:
    void handleEvent() override;
};

KIV_BEGIN_C
// Registers the class "kivapplication", makes its one instance (bound to
// "kivapplication" and attached to the application object "kiv"), sets the
// handlers' intervals from the application object's "eventinterval" and
// "refreshrate", installs the three trigger hooks and triggers the queue and
// redraw services once, so that work queued during start-up is served. Main
// thread, after the main start-up; a second call does nothing.
void kivapplication_init(void);
// Frees the instance and its handlers; the hooks then do nothing. Main
// thread, at shut-down after the kernel's.
void kivapplication_free(void);
// The trigger hooks the kernel calls (any thread); each does nothing while
// there is no instance.
void kivapplication_triggerscheddequeue(void);
void kivapplication_triggersysqelemdequeue(void);
void kivapplication_triggerschedpoll(void);
// Installs the three hooks in the kernel. Main thread.
void kivapplication_installhooks(void);
KIV_END_C

// The instance, or null.
t_object *kivapplication_get();
// The handlers of the instance (null without one), for the program's end
// when it has nothing left to do, and for tests.
MainThreadEventHandler *kivapplication_queuehandler();
MainThreadEventHandler *kivapplication_sysqueuehandler();
MainThreadEventHandler *kivapplication_pollhandler();
// True when the instance's handlers have nothing waiting, due or running
// and no clock waits in the global scheduler. Main thread.
bool kivapplication_isidle();
// What "quit" does outside any "run" when its flag is set: quits the
// toolkit application. Tests put a recorder in its place (null restores).
void kivapplication_setquitter(void (*quit)());
// The interval of the redraw service for a refresh rate in frames per
// second.
double kivapplication_redrawinterval(double rate);

#endif
