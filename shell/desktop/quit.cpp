// Quitting and cleaning: the quit sequence that every quit request ends in
// (the system's, the menu's, a patch's "quit" to "kiv"), marking every
// window clean, and the application object's messages for both.
#include "shell/dialogs/alerts.h"
#include "shell/shell.h"
#include "shell/menus/interfacewindows.h"
#include "shell/files/recent.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "plugins/classhooks.h"

namespace {

struct QuitState {
    bool guard = false;  // the quit sequence runs; a second request does nothing
};

QuitState s_quit;

void set_quitting(long on)
{
    if (t_object *app = gensym("kiv")->s_thing)
        object_attr_setlong(app, gensym("quitting"), on);
}

void quit_decided(t_kivworkspace *w)
{
    g_kiv_quit = 1;
    kivworkspace_notifywillquit(w);
    if (t_object *app = gensym("kivapplication")->s_thing)
        object_method(app, gensym("quit"), reinterpret_cast<void *>(1));
}

void quit_sequence(t_kivworkspace *w)
{
    if (msg_debug_instoploop()) {
        kivapp_alert("Quitting is not possible now", "Before you can quit, you need to finish debugging",
                     {{"OK", 1}});
        return;
    }
    set_quitting(1);
    kivworkspace_notifymightquit(w);
    // "closeall" closes every window, asking to save changes: non-zero
    // when the user cancelled.
    method closeall = interface_windowlayer_method("closeall");
    if (closeall && dispatch_call<t_atom_long>(closeall) != 0) {
        set_quitting(0);
        return;
    }
    quit_decided(w);
}

void quit_deferred(void *, t_symbol *, long, t_atom *) { wind_quit(); }
void clean_deferred(void *, t_symbol *, long, t_atom *) { wind_allclean(); }

void kiv_quit(t_object *x, t_symbol *, long, t_atom *)
{
    defer_low_typed<quit_deferred>(x, nullptr, 0, nullptr);
}

void kiv_quitnow(t_object *, t_symbol *, long, t_atom *) { interface_wind_quit(); }

void kiv_clean(t_object *x) { defer_low_typed<clean_deferred>(x, nullptr, 0, nullptr); }

// The application object's quit and clean messages.
void kivobj_register_quit(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<kiv_quit>("quit");
    b.addmethod<kiv_quitnow>("quitnow");
    b.addmethod<kiv_clean>("clean");
}

// Messages only: added with the application's own when its class is
// completed (see app/kivobject.cpp).
bool register_hooks()
{
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_QUIT, kivobj_register_quit);
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_RECENT, kivobj_register_recent);
    return true;
}

[[maybe_unused]] const bool s_hooks = register_hooks();

}  // namespace

extern "C" void wind_quit(void)
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivworkspace *w = kivworkspace_getglobal();
    if (s_quit.guard)
        return;
    s_quit.guard = true;
    quit_sequence(w);
    if (!g_kiv_quit)
        kivworkspace_notifyquitcancelled(w);
    s_quit.guard = false;
}

extern "C" void wind_clean(t_object *window)
{
    if (!window)
        return;
    if (t_object *patcher = object_attr_getobj(window, gensym("patcher")))
        object_attr_setlong(patcher, gensym("dirty"), 0);
}

// The window layer's "iterate" calls the function for every window.
extern "C" void wind_allclean(void)
{
    if (method iterate = interface_windowlayer_method("iterate"))
        dispatch_call<void>(iterate, classbuild_callback<wind_clean, void, t_object *>());
}
