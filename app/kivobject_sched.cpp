// The application object's scheduler and timing messages: the timer's clock
// and interval, overdrive and its locks, the event interval, slop and
// throttles, the redraw rate, the scheduler's dumps, and the redraw
// switches that the drawing layer no longer supports.
#include "app/appfunctions.h"
#include "app/kivobject.h"
#include "shell/prefs/preferences_internal.h"
#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/sched_internal.h"
#include "ui/view/patcherviewlistener.h"
#include "kiv/attr.h"
#include "kiv/kivstring.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/syslog.h"
#include "kiv/systimer.h"

namespace {

// Carries the application object's timing and redraw messages to the timer, the scheduler and the
// drawing code. Some setters write an attribute of the application object, while others call the
// service directly or set a shared flag, and several silently drop values out of range. A query
// answers the receiver it names through kivobj_answer_long or kivobj_answer_float. The slop and
// throttle functions both set and read, with a negative value as the question.
// kivobj_sched_messages ties the message names to these functions.
t_symbol *overdrive() { return gensym("overdrive"); }

void kiv_set(t_kivapp *, double t) { systimer_settime(t); }

void kiv_interval(t_kivapp *, double ms)
{
    // Both ends are allowed: 1 and 20 are taken, while 0.5 and 21 leave the interval as it is.
    if (ms < 1.0 || ms > 20.0)
        return;
    systimer_setinterval(ms);
    // Reached only for an accepted interval, so a refused one does not mark the options as
    // changed.
    g_kiv_optionsdirty = 1;
}

void kiv_sendinterval(t_kivapp *, t_symbol *receiver) { kivobj_answer_float(receiver, systimer_getinterval()); }

// Goes through the attribute, with any non-zero value reduced to 1.
void kiv_preempt(t_kivapp *x, t_atom_long on) { object_attr_setlong(&x->ob, overdrive(), on != 0); }

void kiv_checkpreempt(t_kivapp *, t_symbol *receiver) { kivobj_answer_long(receiver, g_kiv_wantpreempt); }

void kiv_seteventinterval(t_kivapp *x, t_atom_long ms)
{
    // Zero and negative values are dropped here; no upper limit is applied before the attribute is
    // set.
    if (ms >= 1)
        object_attr_setlong(&x->ob, gensym("eventinterval"), ms);
}

void kiv_geteventinterval(t_kivapp *x, t_symbol *receiver) { kivobj_answer_long(receiver, x->eventinterval); }

void kiv_setslop(t_kivapp *, double slop)
{
    // Receives the previous slop, which is not needed here. Letting only 1.0 and above through
    // also keeps out the -1.0 with which kiv_getslop asks for the value.
    double old = 0;
    if (slop >= 1.0)
        sched_setslop(&old, slop);
}

void kiv_getslop(t_kivapp *, t_symbol *receiver)
{
    double slop = 0;
    // The negative value asks without setting: the current slop comes back through the first
    // argument.
    sched_setslop(&slop, -1.0);
    kivobj_answer_float(receiver, slop);
}

// One body for the three throttles, each chosen at compile time so that it becomes a method of its
// own. Dropping values below 1 also keeps -1, the question used by kiv_getthrottle, from arriving
// as a setting.
template <long (*Throttle)(long, long *)>
void kiv_setthrottle(t_kivapp *, t_atom_long n)
{
    if (n > 0)
        Throttle(static_cast<long>(n), nullptr);
}

template <long (*Throttle)(long, long *)>
void kiv_getthrottle(t_kivapp *, t_symbol *receiver)
{
    kivobj_answer_long(receiver, Throttle(-1, nullptr));
}

// The rate is the preference's own, in frames per second: the redraw
// handler and the preferences file follow it.
void kiv_refreshrate(t_kivapp *x, double fps)
{
    // Only 0 is dropped; any other rate goes to the attribute unchanged.
    if (fps != 0)
        object_attr_setfloat(&x->ob, gensym("refreshrate"), fps);
}

void kiv_getrefreshrate(t_kivapp *, t_symbol *receiver) { kivobj_answer_float(receiver, g_kiv_flushrate); }

void kiv_enablerefresh(t_kivapp *, t_atom_long on) { g_kiv_flush = on != 0; }

void kiv_getenablerefresh(t_kivapp *, t_symbol *receiver) { kivobj_answer_long(receiver, g_kiv_flush); }

void kiv_takedump(t_kivapp *) { sched_takedump(); }

void kiv_printqueue(t_kivapp *) { sched_printqueue(); }

// Scheduled calls whose target is freed are purged and must never run:
// each would print its text if it did.
void testschedulepurge_post(t_string *text) { cpost("%s\n", string_getptr(text)); }

t_string *schedule_text(const char *text, long delay)
{
    t_string *holder = string_new(text);
    // The string is both the target of the scheduled call and the carrier of its text, so freeing
    // it is what has to purge the call. The caller owns the returned string and must free it.
    if (holder)
        schedule_defer(holder, defer_callback<testschedulepurge_post>(), delay, nullptr, 0, nullptr);
    return holder;
}

void kiv_testschedulepurge(t_kivapp *)
{
    // The delay of 1000000 milliseconds, nearly 17 minutes, makes sure the call is still waiting
    // when its target is freed.
    if (t_string *hello = schedule_text("hello", 1000000))
        object_free(hello);
    // The three are scheduled before the first is freed, so the purge has to pick out one target's
    // call while others are still queued.
    t_string *later[] = {schedule_text("hello again", 1000000), schedule_text("hello", 2000000),
                         schedule_text("again", 3000000)};
    for (t_string *holder : later)
        if (holder)
            object_free(holder);
}

void kiv_debugrepaints(t_kivapp *, t_atom_long on) { jgraphics_setdebugrepaints(static_cast<long>(on)); }

void kiv_coalescerepaintrectangles(t_kivapp *, t_atom_long on)
{
    jgraphics_setcoalescerepaintrectangles(static_cast<long>(on));
}

void kiv_triggerrepaintsfrommainthread(t_kivapp *, t_atom_long on)
{
    jgraphics_settriggerrepaintsfrommainthread(static_cast<long>(on));
}

void kiv_setmaxdeferredpaintrects(t_kivapp *, t_atom_long n) { kiv_set_maxdeferredpaintrects(static_cast<long>(n)); }

void kiv_enablefontfallback(t_kivapp *, t_atom_long on) { kiv_set_enablefontfallback(static_cast<long>(on)); }

void kiv_lockoverdrive_method(t_kivapp *x, long on) { kivobj_lockoverdrive(x, on); }
void kiv_unlockoverdrive_method(t_kivapp *x, long on) { kivobj_unlockoverdrive(x, on); }

}  // namespace

extern "C" void kiv_unlockoverdrive(t_object *, long flag)
{
    // The object passed in is not used: the lock belongs to the application object, and without
    // one the call does nothing.
    if (t_kivapp *x = kiv_appobject())
        kivobj_unlockoverdrive(x, flag);
}

void kivobj_sched_messages(const kivbuild &b)
{
    b.addmethod<kiv_set>("set");
    kivobj_documented<kiv_interval>(b, "interval");
    kivobj_documented<kiv_sendinterval>(b, "sendinterval");
    kivobj_documented<kiv_preempt>(b, "preempt");
    b.addmethod<kiv_lockoverdrive_method, A_CANT>("lockoverdrive");
    b.addmethod<kiv_unlockoverdrive_method, A_CANT>("unlockoverdrive");
    kivobj_documented<kiv_checkpreempt>(b, "checkpreempt");
    kivobj_documented<kiv_seteventinterval>(b, "seteventinterval");
    kivobj_documented<kiv_geteventinterval>(b, "geteventinterval");
    kivobj_documented<kiv_setslop>(b, "setslop");
    kivobj_documented<kiv_getslop>(b, "getslop");
    // The matching "get" message below is built on the same function, which tells a question from
    // a setting by the value it is given.
    kivobj_documented<kiv_setthrottle<sched_setpollthrottle>>(b, "setpollthrottle");
    kivobj_documented<kiv_setthrottle<sched_setqueuethrottle>>(b, "setqueuethrottle");
    kivobj_documented<kiv_setthrottle<sysqelem_setthrottle>>(b, "setsysqelemthrottle");
    kivobj_documented<kiv_getthrottle<sched_setpollthrottle>>(b, "getpollthrottle");
    kivobj_documented<kiv_getthrottle<sched_setqueuethrottle>>(b, "getqueuethrottle");
    kivobj_documented<kiv_getthrottle<sysqelem_setthrottle>>(b, "getsysqelemthrottle");
    kivobj_documented<kiv_refreshrate>(b, "refreshrate");
    kivobj_documented<kiv_getrefreshrate>(b, "getrefreshrate");
    kivobj_documented<kiv_enablerefresh>(b, "enablerefresh");
    kivobj_documented<kiv_getenablerefresh>(b, "getenablerefresh");
    b.addmethod<kiv_takedump>("takedump");
    b.addmethod<kiv_printqueue>("printqueue");
    b.addmethod<kiv_testschedulepurge>("testschedulepurge");
    b.addmethod<kiv_debugrepaints>("debugrepaints");
    b.addmethod<kiv_coalescerepaintrectangles>("coalescerepaintrectangles");
    b.addmethod<kiv_triggerrepaintsfrommainthread>("triggerrepaintsfrommainthread");
    b.addmethod<kiv_setmaxdeferredpaintrects>("setmaxdeferredpaintrects");
    b.addmethod<kiv_enablefontfallback>("enablefontfallback");
}
