// The "eventreporter" box class, which answers any message by reporting the
// thread's current event context out of its outlet, and the global event
// notifier through which other subsystems broadcast events to its clients.
#include <cstddef>
#include <iterator>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"

namespace {

struct eventreporter {
    t_object ob;
    void *outlet;
};

struct EventReporterState {
    // Both made once at start-up on the main thread, then only read.
    t_kivclass *reportercls = nullptr;
    t_kivclass *notifiercls = nullptr;
    // The notifier's single instance; main thread.
    t_object *notifier = nullptr;
};

EventReporterState s_eventreporter;

constexpr const char *kNone = "<none>";

const char *kind_name(t_atom_long kind)
{
    static const char *const names[] = {"class_unknown", "class_startup",   "class_ui",
                                        "class_queue",   "class_scheduler", "class_sysqueue",
                                        "class_audio",   "class_midi",      "class_loading"};
    if (kind >= 0 && kind < static_cast<t_atom_long>(std::size(names)))
        return names[kind];
    return "class_other";
}

const char *variant_name(t_atom_long variant)
{
    struct Named {
        t_atom_long variant;
        const char *name;
    };
    static const Named names[] = {
        {EVENTCONTEXT_VARIANT_NONE, "variant_none"},
        {EVENTCONTEXT_VARIANT_COMMAND, "variant_command"},
        {EVENTCONTEXT_VARIANT_MOUSE, "variant_mouse"},
        {EVENTCONTEXT_VARIANT_KEYBOARD, "variant_keyboard"},
        {EVENTCONTEXT_VARIANT_ENTERTEXT, "variant_entertext"},
        {EVENTCONTEXT_VARIANT_PAINT, "variant_paint"},
        {EVENTCONTEXT_VARIANT_WINDOW, "variant_window"},
        {EVENTCONTEXT_VARIANT_CONSTRUCTION, "variant_construction"},
        {EVENTCONTEXT_VARIANT_LOADBANG, "variant_loadbang"},
        {EVENTCONTEXT_VARIANT_KIVTILDE, "variant_kivtilde"},
        {EVENTCONTEXT_VARIANT_HKVD, "variant_hkvd"},
    };
    for (const Named &n : names) {
        if (n.variant == variant)
            return n.name;
    }
    return "variant_other";
}

// A symbol attribute, or the fallback when it is missing or empty.
t_symbol *name_or(t_object *x, t_symbol *attr, const char *fallback)
{
    t_symbol *s = object_attr_getsym(x, attr);
    return (s && s->s_name[0]) ? s : gensym(fallback);
}

t_symbol *object_class_symbol(t_object *x)
{
    if (!object_isvalid(x))
        return gensym(kNone);
    t_kivclass *c = object_class_unchecked(x);
    return (c && c->c_sym) ? c->c_sym : gensym("");
}

// The patcher the context is about: the object's own patcher ("#P"), or
// the object itself when it is a patcher; then the outermost one.
t_object *context_toppatcher(t_object *x)
{
    if (!object_isvalid(x))
        return nullptr;
    t_object *patcher = nullptr;
    if (object_classname(x) == gensym("jpatcher"))
        patcher = x;
    else
        object_obex_lookup(x, gensym("#P"), &patcher);
    return patcher ? interface_jpatcher_get_toppatcher(patcher) : nullptr;
}

t_symbol *project_name(t_object *x, t_object *top)
{
    if (top) {
        t_object *project = object_attr_getobj(top, gensym("project"));
        return object_isvalid(project) ? name_or(project, gensym("name"), "project_untitled") : gensym(kNone);
    }
    if (object_isvalid(x) && object_classname(x) == gensym("project"))
        return name_or(x, gensym("name"), "project_untitled");
    return gensym(kNone);
}

// Fills the six atoms of "event" for the context (null: none is open).
void describe(const t_eventcontext *c, t_atom *av)
{
    if (!c) {
        t_symbol *none = gensym(kNone);
        atom_setsym(av, none);
        atom_setsym(av + 1, none);
        atom_setlong(av + 2, 0);
        atom_setsym(av + 3, none);
        atom_setsym(av + 4, none);
        atom_setsym(av + 5, none);
        return;
    }
    t_object *x = c->object;
    t_object *top = context_toppatcher(x);
    atom_setsym(av, gensym(kind_name(c->kind)));
    atom_setsym(av + 1, gensym(variant_name(c->variant)));
    atom_setlong(av + 2, c->value);
    atom_setsym(av + 3, object_class_symbol(x));
    atom_setsym(av + 4, top ? name_or(top, gensym("filename"), "patcher_untitled") : gensym(kNone));
    atom_setsym(av + 5, project_name(x, top));
}

}  // namespace

extern "C" void *eventreporter_new(t_symbol *, long, t_atom *) noexcept
{
    auto *x = static_cast<eventreporter *>(object_alloc(s_eventreporter.reportercls));
    if (!x)
        return nullptr;
    x->outlet = outlet_new(x, nullptr);
    return x;
}

extern "C" void eventreporter_anything(t_object *x, t_symbol *, long, t_atom *) noexcept
{
    const t_eventcontext *c = eventcontext_get();
    if (!c)
        object_post(x, "no event context");
    t_atom av[6];
    describe(c, av);
    outlet_anything(reinterpret_cast<eventreporter *>(x)->outlet, gensym("event"), 6, av);
}

void eventreporter_init()
{
    if (s_eventreporter.reportercls)
        return;
    auto b = classbuild<eventreporter>::make<eventreporter_new, nullptr, A_GIMME>("eventreporter");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<eventreporter_anything, A_GIMME>("anything");
    class_register(gensym("box"), c);
    s_eventreporter.reportercls = c;
}

// ---- The global event notifier ---------------------------------------------------------

extern "C" t_object *global_eventnotifier_new(void) noexcept
{
    return static_cast<t_object *>(object_alloc(s_eventreporter.notifiercls));
}

extern "C" void global_eventnotifier_free(t_object *) noexcept {}

namespace {

// The key input tells the notifier of each press and release; the notifier
// passes them on to every client attached to it.
void eventnotifier_key(t_object *x, t_atom_long *record) { object_notify(x, gensym("key"), record); }
void eventnotifier_keyup(t_object *x, t_atom_long *record) { object_notify(x, gensym("keyup"), record); }

}  // namespace

extern "C" long global_eventnotifier_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *binding = gensym("##eventnotifier##");
    if (!s_eventreporter.notifiercls) {
        auto b = classbuild<t_object>::make<global_eventnotifier_new, global_eventnotifier_free>(
            "##global_eventnotifier##");
        b.addmethod<eventnotifier_key, A_CANT>("key");
        b.addmethod<eventnotifier_keyup, A_CANT>("keyup");
        t_kivclass *c = b.klass();
        if (!c)
            return 0;
        class_register(gensym("nobox"), c);
        s_eventreporter.notifiercls = c;
    }
    if (s_eventreporter.notifier)
        return binding->s_thing == s_eventreporter.notifier ? 1 : 0;
    t_object *x = global_eventnotifier_new();
    if (!x)
        return 0;
    s_eventreporter.notifier = x;
    binding->s_thing = x;
    return 1;
}
