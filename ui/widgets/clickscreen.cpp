/*
 * Defines a box class that hands mouse presses and releases to a listener object. A startup step
 * offers the class by name, clickscreen_build creates and registers it, and clickscreen_new makes
 * boxes whose listener can come from their dictionary. Both mouse methods go through tell, which
 * calls the listener's method of the matching name.
 */
#include "ui/widgets/clickscreen.h"

#include <cstddef>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"

// The box stays first, so that a pointer to the struct also serves as a pointer to its box. The
// listener is not owned: clickscreen_free releases only the box.
struct t_clickscreen {
    t_jbox box;
    t_object *listener;
};

namespace {

// Transparent: no frame, and the rectangle it is given.
constexpr long kClickscreenFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;

// Null until registration succeeds; clickscreen_new makes nothing before then.
t_kivclass *s_class = nullptr;

// Looks the method up at each event, and does nothing without a listener or when the listener has
// no such method.
void tell(t_clickscreen *x, t_symbol *message, t_object *view, t_pt pt, t_atom_long modifiers)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x->listener)
        return;
    method m = my_object_getmethod(x->listener, message);
    // The listener's method is declared for direct calls in this one form.
    if (m)
        reinterpret_cast<clickscreen_method>(reinterpret_cast<void (*)()>(m))(x->listener, &x->box.ob, view, pt,
                                                                              modifiers);
}

// Answers 1 whether or not a listener took the press.
t_atom_long clickscreen_mousedown(t_clickscreen *x, t_object *view, t_pt pt, t_atom_long modifiers)
{
    tell(x, KIV_SYM("clickscreen_mousedown"), view, pt, modifiers);
    return 1;
}

t_atom_long clickscreen_mouseup(t_clickscreen *x, t_object *view, t_pt pt, t_atom_long modifiers)
{
    tell(x, KIV_SYM("clickscreen_mouseup"), view, pt, modifiers);
    return 1;
}

void *clickscreen_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_clickscreen *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kClickscreenFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    // Cleared before the attributes are read, since the dictionary may set it; the other way round
    // would wipe that value.
    x->listener = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void clickscreen_free(t_clickscreen *x) { jbox_free(&x->box); }

void clickscreen_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "clickscreen"}};
void clickscreen_step() { class_defer_build_once("clickscreen", kClassNames, 1, clickscreen_build); }

// Exists for its initialiser, which registers the step as the program loads.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 87,
                                                            "clickscreen_initclass", nullptr, 0, clickscreen_step);

void clickscreen_build()
{
    // The startup step and clickscreen_initclass both lead here, so a second call must not build
    // the class again.
    if (s_class)
        return;
    auto b = classbuild<t_clickscreen>::make<clickscreen_new, clickscreen_free>("clickscreen");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kClickscreenFlags);
    b.addmethod<clickscreen_mousedown, A_CANT>("mousedown");
    b.addmethod<clickscreen_mouseup, A_CANT>("mouseup");
    // The attribute reaches the field through its offset, so the field's type and the declared
    // type have to change together.
    const attrdecl listener = {"listener", "object", ATTRDECL_RW, static_cast<long>(offsetof(t_clickscreen, listener)),
                               0, nullptr, nullptr, nullptr};
    attrdecl_add(c, listener);
    // Set last, so a failed registration leaves no half-built class for clickscreen_new to use.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

void clickscreen_initclass() { class_deferred_ensure(kClassNames, 1, clickscreen_build); }
