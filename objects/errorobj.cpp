// Error dispatch and the error object: every error row posted to the
// console reaches the subscribers as the message "error", and an error
// object that listens sends it out of its outlet, so a patcher can react
// to errors.
#include "objects/errorobj.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "objects/stdobj.h"

namespace {

// Made on first use and kept for the run; the lists lock themselves.
struct ErrorState {
    std::once_flag made;
    std::atomic<t_linklist *> errors{nullptr};
    t_linklist *posts = nullptr;  // no operation fills it
    t_kivclass *error = nullptr;
};

ErrorState s_error;

// Set while this thread hands a row to the subscribers. A row posted from
// inside (a print box at the error level fed by an error object, or the
// outlets' own overflow error) is on the console already; handing it round
// again would feed the same subscriber for ever, and the outlets' depth
// guard cannot end that, since the error it posts is handed round too.
thread_local bool t_dispatching = false;

// Runs the hand-over unless this thread is inside one already.
template <typename Fn>
void dispatch_once(Fn fn)
{
    if (t_dispatching)
        return;
    t_dispatching = true;
    fn();
    t_dispatching = false;
}

t_linklist *error_list()
{
    std::call_once(s_error.made, [] {
        t_linklist *list = linklist_new();
        if (list)
            linklist_flags(list, 1);  // the subscribers are not the list's
        s_error.errors.store(list);
    });
    return s_error.errors.load();
}

struct dispatched {
    long ac;
    t_atom *av;
};

void tell_one(t_object *subscriber, dispatched *m)
{
    object_method_typed(subscriber, gensym("error"), m->ac, m->av, nullptr);
}

// ---- The error object ------------------------------------------------------------------

struct t_error {
    t_object ob;
    t_atom_long listening;
    void *out;
};

void error_listen(t_error *x, t_atom_long n)
{
    if (n && !x->listening)
        error_subscribe(&x->ob);
    else if (!n && x->listening)
        error_unsubscribe(&x->ob);
    x->listening = n != 0;
}

void error_float(t_error *x, double f) { error_listen(x, stdobj_truncate(f)); }

void error_error(t_error *x, t_symbol *s, long ac, t_atom *av)
{
    outlet_anything(x->out, s, static_cast<short>(ac > 32767 ? 32767 : ac), av);
}

void error_assist(t_error *, void *, long kind, long, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, " 1 Turns Error Listening On, 0 Turns It Off");
    else if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, " Error Message Output");
}

void error_free(t_error *x)
{
    if (x->listening)
        error_unsubscribe(&x->ob);
}

void *error_new(t_atom_long on)
{
    auto *x = static_cast<t_error *>(object_alloc(s_error.error));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    if (on)
        error_listen(x, 1);
    return x;
}

}  // namespace

extern "C" t_atom_long error_subscribe(t_object *x) noexcept
{
    t_linklist *list = error_list();
    return list ? linklist_append(list, x) : -1;
}

extern "C" void error_unsubscribe(t_object *x) noexcept
{
    if (t_linklist *list = s_error.errors.load())
        linklist_chuckobject(list, x);
}

void error_dispatch(t_object *x, const char *name, const char *text)
{
    t_linklist *list = s_error.errors.load();
    if (!list)
        return;
    t_atom av[kErrorAtoms];
    long ac = 0;
    if (x) {
        // The name is cut to leave room for its colon.
        char source[512];
        std::snprintf(source, sizeof source, "%.*s:", static_cast<int>(sizeof source - 2), name ? name : "");
        atom_setsym(av, gensym(source));
        ac = 1;
    }
    long words = kErrorAtoms - ac;
    t_atom *into = av + ac;
    atom_setparse(&words, &into, text ? text : "");
    dispatched m{ac + words, av};
    dispatch_once([&] { linklist_funall(list, stdobj_fn(tell_one), &m); });
}

void post_dispatch(t_object *x, const char *, const char *text)
{
    t_linklist *list = s_error.posts;
    if (!list)
        return;
    long ac = kErrorAtoms;
    t_atom av[kErrorAtoms];
    t_atom *into = av;
    atom_setparse(&ac, &into, text ? text : "");
    dispatch_once([&] { linklist_methodall(list, gensym("postname"), x, reinterpret_cast<void *>(ac), av); });
}

void error_initclass()
{
    auto b = classbuild<t_error>::make<error_new, error_free, A_DEFLONG>("error");
    b.addmethod<error_listen>("int");
    b.addmethod<error_float>("float");
    b.addmethod<error_error>("error");
    b.addmethod<error_assist, A_CANT>("assist");
    b.registerclass("box");
    s_error.error = b.klass();
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kErrorNames[] = {{"box", "error"}};

}  // namespace

KIV_BUILTIN_FAMILY("error", 90, error_initclass, kErrorNames);
