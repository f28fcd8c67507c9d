// Message tracing and the overdrive locks it takes: while the message
// debugger may stop a send, the scheduler runs on the main thread, so the
// first lock turns overdrive off and the last one out puts back what the
// first one found.
#include "kernel/base/kiv_assert.h"
#include "kernel/services/appflags.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/jmenu.h"
#include "kiv/msgstack.h"
#include "kiv/scheduler.h"
#include "patcher/editing/wiretap.h"
#include "shell/appstate.h"
#include "shell/shell.h"

namespace {

t_symbol *overdrive() { return gensym("overdrive"); }

}  // namespace

void kivobj_lockoverdrive(t_kivapp *x, t_atom_long on)
{
    bool held = g_kiv_lockpreempt > 0;
    if (!held)
        g_kiv_savepreempt = g_kiv_preempt;
    if (g_kiv_lockpreempt < 127)
        ++g_kiv_lockpreempt;
    long state = on != 0 ? 1 : (held && g_kiv_preempt);
    object_attr_setlong(&x->ob, overdrive(), state);
}

// An unlock without a lock changes nothing: the count never goes below 0.
void kivobj_unlockoverdrive(t_kivapp *x, t_atom_long on)
{
    if (g_kiv_lockpreempt <= 0)
        return;
    --g_kiv_lockpreempt;
    long state = g_kiv_lockpreempt == 0 ? g_kiv_savepreempt != 0 : (on == 0 || !g_kiv_preempt);
    object_attr_setlong(&x->ob, overdrive(), state);
}

void trace_enable(long state)
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivapp *x = kiv_appobject();
    if (state) {
        // Every switch on takes a lock, so tracing that is already on
        // still holds overdrive off for the one who asked.
        if (x)
            kivobj_lockoverdrive(x, 0);
        if (g_kiv_trace)
            return;
    } else if (!g_kiv_trace) {
        return;
    }
    if (!state && msg_debug_intraceloop()) {
        msg_debug_autocontinue();
        return;
    }
    g_kiv_trace = state ? 1 : 0;
    jmenu_command_setstate(gensym("traceenable"), g_kiv_trace);
    wiretap_redraw();
    if (state || g_kiv_lockpreempt <= 0)
        return;
    // Overdrive stays off while any other lock is held; the last one out
    // puts back what the first one found.
    if (--g_kiv_lockpreempt == 0 && x)
        object_attr_setlong(&x->ob, overdrive(), g_kiv_savepreempt != 0);
}
