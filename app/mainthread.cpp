// The main-thread handlers and the "kivapplication" object.
#include "app/mainthread.h"

#include <mutex>
#include <shared_mutex>

#include "app/appshell.h"
#include "app/kivobject.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"
#include "objects/midi/sysmidi.h"
#include "patcher/editing/fontpanel.h"

namespace {

// Work due within this many ms goes through the message queue, later work
// through the handler's timer.
constexpr double kAtOnce = 1.0;
constexpr double kEventInterval = 2.0;
// The redraw interval below one frame per second.
constexpr double kSlowRedraw = 33.333333333333336;
// The nested loop's slice.
constexpr int kRunSliceMs = 10;

}  // namespace

// ---- MainThreadEventHandler -----------------------------------------------------------

MainThreadEventHandler::MainThreadEventHandler(double intervalms)
    : interval(intervalms > 0 ? intervalms : 0), alive(std::make_shared<std::atomic<bool>>(true))
{
}

MainThreadEventHandler::~MainThreadEventHandler()
{
    alive->store(false);
    stopTimer();
}

void MainThreadEventHandler::triggerEvent()
{
    const juce::ScopedLock hold(lock);
    if (pending)
        return;
    pending = true;
    if (scheduled || running)
        return;
    scheduleFrom(systimer_gettime());
}

void MainThreadEventHandler::scheduleFrom(double now)
{
    double elapsed = now - lastrun;
    if (elapsed < 0)
        elapsed = 0;
    double remaining = interval - elapsed;
    if (remaining < 0)
        remaining = 0;
    scheduled = true;
    if (remaining > kAtOnce) {
        due = now + static_cast<int>(remaining);
        startTimer(static_cast<int>(remaining));
        return;
    }
    auto token = alive;
    bool posted = juce::MessageManager::callAsync([this, token] {
        if (token->load())
            invoke();
    });
    // No message loop to post to (it is gone): nothing will run, so
    // nothing is outstanding.
    if (!posted)
        scheduled = false;
}

// The toolkit counts a new timer's wait from its timer thread's last look,
// so a timer may come early: it waits for the rest then.
void MainThreadEventHandler::timerCallback()
{
    double early = 0;
    {
        const juce::ScopedLock hold(lock);
        early = due - systimer_gettime();
    }
    if (early >= kAtOnce) {
        startTimer(static_cast<int>(early));
        return;
    }
    stopTimer();
    invoke();
}

// Each run is an event of the toolkit's of its own (an asynchronous
// update), which the application's listener turns into a kernel context.
void MainThreadEventHandler::invoke()
{
    const juce::MessageManager::ScopedEventContext context(juce::EventContextListener::async, nullptr);
    {
        const juce::ScopedLock hold(lock);
        running = true;
        pending = false;
        scheduled = false;
    }
    try {
        handleEvent();
    } catch (const std::exception &e) {
        error("main thread: %s", e.what());
    } catch (...) {
        error("main thread: unknown exception");
    }
    {
        const juce::ScopedLock hold(lock);
        lastrun = systimer_gettime();
        running = false;
        if (pending && !scheduled)
            scheduleFrom(lastrun);
    }
}

void MainThreadEventHandler::setInterval(double ms)
{
    const juce::ScopedLock hold(lock);
    interval = ms > 0 ? ms : 0;
}

double MainThreadEventHandler::getInterval() const
{
    const juce::ScopedLock hold(lock);
    return interval;
}

bool MainThreadEventHandler::isIdle() const
{
    const juce::ScopedLock hold(lock);
    return !pending && !scheduled && !running;
}

// ---- The three handlers --------------------------------------------------------------

QueueHandler::QueueHandler() : MainThreadEventHandler(kEventInterval) {}

void QueueHandler::handleEvent()
{
    if (!firstrundone) {
        jmenu_startup();
        firstrundone = true;
    }
    // A visible font panel follows its targets' font on every run.
    fontpanel_refresh();
    if (!msg_debug_instoploop())
        sched_dequeue();
}

// Starts with the refresh rate taken as milliseconds; kivapplication_init
// sets the real interval at once.
SysqueueHandler::SysqueueHandler() : MainThreadEventHandler(g_kiv_flushrate) {}

void SysqueueHandler::handleEvent() { sysqelem_dequeue(); }

SchedPollHandler::SchedPollHandler() : MainThreadEventHandler(kEventInterval) {}

void SchedPollHandler::handleEvent()
{
    if (!std::atomic_ref<char>(g_kiv_preempt).load() && !msg_debug_instoploop())
        sched_poll(1);
}

// ---- The kivapplication object -------------------------------------------------------

namespace {

struct t_kivapplication {
    t_object ob;
    t_atom_long nesting;  // nested "run" loops now active
    QueueHandler *queue;
    SysqueueHandler *sysqueue;
    SchedPollHandler *poll;
};

void quit_toolkit() { juce::JUCEApplicationBase::quit(); }

struct KivApplicationState {
    // The instance: written on the main thread under the unique lock,
    // read by the trigger hooks of any thread under the shared lock, so
    // the handlers cannot go while a trigger uses them.
    std::shared_mutex lock;
    t_kivapplication *app = nullptr;
    t_kivclass *klass = nullptr;
    void (*quitter)() = quit_toolkit;
};

KivApplicationState s_kivapp;

t_kivapplication *kivapplication_new()
{
    auto *x = static_cast<t_kivapplication *>(object_alloc(s_kivapp.klass));
    if (!x)
        return nullptr;
    x->nesting = 0;
    try {
        x->queue = new QueueHandler;
        x->sysqueue = new SysqueueHandler;
        x->poll = new SchedPollHandler;
    } catch (...) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void kivapplication_freehandlers(t_kivapplication *x)
{
    delete x->queue;
    delete x->sysqueue;
    delete x->poll;
    x->queue = nullptr;
    x->sysqueue = nullptr;
    x->poll = nullptr;
}

// Runs the message loop in slices until the application quits or "quit"
// ends this loop (the counter no longer holds this loop's value).
t_atom_long kivapplication_run(t_kivapplication *x)
{
    KIV_ASSERT_MAIN_THREAD();
    const t_atom_long mine = ++x->nesting;
    auto *mm = juce::MessageManager::getInstance();
    bool quitting = false;
    while (x->nesting == mine) {
        if (!mm->runDispatchLoopUntil(kRunSliceMs)) {
            quitting = true;
            break;
        }
        juce::Timer::callPendingTimersSynchronously();
    }
    // Ended by the application quitting: this loop's count goes with it.
    if (quitting && x->nesting == mine)
        --x->nesting;
    return 0;
}

t_atom_long kivapplication_quit(t_kivapplication *x, t_atom_long flag)
{
    KIV_ASSERT_MAIN_THREAD();
    if (x->nesting > 0)
        --x->nesting;
    else if (static_cast<short>(flag) != 0)
        s_kivapp.quitter();
    return 0;
}

void kivapplication_applyinterval(t_kivapplication *x, t_object *app, t_symbol *name)
{
    if (name == gensym("eventinterval")) {
        double ms = static_cast<double>(object_attr_getlong(app, name));
        x->queue->setInterval(ms);
        x->poll->setInterval(ms);
    } else if (name == gensym("refreshrate")) {
        x->sysqueue->setInterval(kivapplication_redrawinterval(object_attr_getfloat(app, name)));
    }
}

void *kivapplication_notify(t_kivapplication *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    t_object *app = gensym("kiv")->s_thing;
    if (msg != gensym("attr_modified") || !app || sender != app || !data)
        return nullptr;
    auto *name = static_cast<t_symbol *>(object_method(data, gensym("getname")));
    if (name)
        kivapplication_applyinterval(x, app, name);
    return nullptr;
}

void kivapplication_free(t_kivapplication *x)
{
    if (t_object *app = gensym("kiv")->s_thing)
        object_detach_byptr(x, app);
    kivapplication_freehandlers(x);
}

void kivapplication_initclass()
{
    if (s_kivapp.klass)
        return;
    gensym("kiv");
    gensym("eventinterval");
    gensym("refreshrate");
    auto b = classbuild<t_kivapplication>::make<nullptr, kivapplication_free>("kivapplication");
    if (!b.klass())
        return;
    b.addmethod<kivapplication_run, A_CANT>("run");
    b.addmethod<kivapplication_quit, A_CANT>("quit");
    b.addmethod<kivapplication_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == 0)
        s_kivapp.klass = b.klass();
}

// The application object's interval settings, where it has them; the
// defaults stand otherwise.
void kivapplication_readintervals(t_kivapplication *x)
{
    t_object *app = gensym("kiv")->s_thing;
    x->sysqueue->setInterval(kivapplication_redrawinterval(g_kiv_flushrate));
    if (!app)
        return;
    for (const char *name : {"eventinterval", "refreshrate"})
        if (object_attr_get(app, gensym(name)))
            kivapplication_applyinterval(x, app, gensym(name));
}

}  // namespace

double kivapplication_redrawinterval(double rate) { return rate < 1 ? kSlowRedraw : 1000.0 / rate; }

extern "C" void kivapplication_triggerscheddequeue(void)
{
    std::shared_lock hold(s_kivapp.lock);
    if (t_kivapplication *x = s_kivapp.app)
        x->queue->triggerEvent();
}

extern "C" void kivapplication_triggersysqelemdequeue(void)
{
    std::shared_lock hold(s_kivapp.lock);
    if (t_kivapplication *x = s_kivapp.app)
        x->sysqueue->triggerEvent();
}

extern "C" void kivapplication_triggerschedpoll(void)
{
    std::shared_lock hold(s_kivapp.lock);
    if (t_kivapplication *x = s_kivapp.app)
        x->poll->triggerEvent();
}

extern "C" void kivapplication_installhooks(void)
{
    sched_set_triggerschedpollmethod(kivapplication_triggerschedpoll);
    sched_set_triggerscheddequeuemethod(kivapplication_triggerscheddequeue);
    sysqelem_set_triggersysqelemdequeuemethod(kivapplication_triggersysqelemdequeue);
}

extern "C" void kivapplication_init(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_kivapp.app)
        return;
    kivapplication_initclass();
    t_kivapplication *x = s_kivapp.klass ? kivapplication_new() : nullptr;
    if (!x) {
        error("kivapplication: cannot be made");
        return;
    }
    gensym("kivapplication")->s_thing = &x->ob;
    if (t_object *app = gensym("kiv")->s_thing)
        object_attach_byptr_register(x, app, gensym("nobox"));
    kivapplication_readintervals(x);
    {
        std::unique_lock hold(s_kivapp.lock);
        s_kivapp.app = x;
    }
    kivapplication_installhooks();
    kivapplication_triggerscheddequeue();
    kivapplication_triggersysqelemdequeue();
}

extern "C" void kivapplication_free(void)
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivapplication *x = nullptr;
    {
        std::unique_lock hold(s_kivapp.lock);
        x = s_kivapp.app;
        s_kivapp.app = nullptr;
    }
    if (!x)
        return;
    if (gensym("kivapplication")->s_thing == &x->ob)
        gensym("kivapplication")->s_thing = nullptr;
    object_free(x);
}

t_object *kivapplication_get()
{
    std::shared_lock hold(s_kivapp.lock);
    return s_kivapp.app ? &s_kivapp.app->ob : nullptr;
}

MainThreadEventHandler *kivapplication_queuehandler()
{
    std::shared_lock hold(s_kivapp.lock);
    return s_kivapp.app ? s_kivapp.app->queue : nullptr;
}

MainThreadEventHandler *kivapplication_sysqueuehandler()
{
    std::shared_lock hold(s_kivapp.lock);
    return s_kivapp.app ? s_kivapp.app->sysqueue : nullptr;
}

MainThreadEventHandler *kivapplication_pollhandler()
{
    std::shared_lock hold(s_kivapp.lock);
    return s_kivapp.app ? s_kivapp.app->poll : nullptr;
}

bool kivapplication_isidle()
{
    KIV_ASSERT_MAIN_THREAD();
    auto idle = [] {
        for (MainThreadEventHandler *h :
             {kivapplication_queuehandler(), kivapplication_sysqueuehandler(), kivapplication_pollhandler()})
            if (h && !h->isIdle())
                return false;
        return true;
    };
    // MIDI a driver still holds (sent and not delivered, or come in and
    // not yet queued), input waiting in the ring (a driver's loop back of a
    // note just sent puts it there before the timer thread wakes the poll)
    // or taken by a poll still running is work to come: asked in that
    // order, the way MIDI moves, so nothing passes unseen between two
    // looks. A clock that fires while the clocks are looked at leaves its
    // work with the handlers: look at them again.
    auto midi = [] { return sysmidi_driverspending() != 0 || sched_midi().haspacket() != 0 || sched_inpoll(); };
    // A watch's clock (a folder that keeps changing) is no work to wait for.
    return idle() && !midi() && !scheduler_haswork() && idle() && !midi();
}

void kivapplication_setquitter(void (*quit)()) { s_kivapp.quitter = quit ? quit : quit_toolkit; }
