// The object maker: the static object whose message list holds one creator
// per object name that the legacy creation path makes, and "anything" for
// names to be loaded. A typed send to it with a name and atoms creates the
// object (dispatch calls its creators without an object argument and keeps
// the result as the newest object). It is an instance of the legacy
// creation class "#N", built through the older class-building calls, and
// the symbol "#N" is bound to it.
#include <cstring>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/oldclass.h"
#include "kiv/symbol.h"

// Empty until objectmaker_init builds it.
t_object g_kiv_qnewobj = {nullptr, 0, nullptr, nullptr};

namespace {

struct ObjectMakerState {
    // The class variable of "#N"; filled once at early start-up.
    t_messlist *classvar = nullptr;
    // The application's maker of its own object, installed before the
    // kernel starts (main thread); none in a kernel without the application.
    void (*appobject_init)() = nullptr;
};

ObjectMakerState s_objectmaker;

// The creator of names to be loaded: the patcher layer's loader makes an
// object of the class, abstraction or patcher file of that name. Until it
// exists nothing can be loaded: nothing is made.
void *objectmaker_newload(t_symbol *, long, t_atom *) { return nullptr; }

// The definition of "#N": no free method, a bare header, "anything" first.
// The built-in legacy words follow "anything" in their fixed order when
// the built-in objects exist.
void objectmaker_define()
{
    using build = classbuild<t_object>;
    build::c_new<nullptr>(gensym("#N"), 0, 0);
    build::c_addcreator<objectmaker_newload, A_GIMME>(ps_anything);
}

}  // namespace

void objectmaker_init()
{
    if (g_kiv_qnewobj.o_messlist)
        return;
    auto *x = static_cast<t_object *>(obj_new(&s_objectmaker.classvar, dispatch_as_method(objectmaker_define)));
    if (!x)
        return;
    g_kiv_qnewobj = *x;
    freeobject(x);
    gensym("#N")->s_thing = &g_kiv_qnewobj;
}

t_messlist *objectmaker_find(t_symbol *name)
{
    if (!name || name == ps_anything || !g_kiv_qnewobj.o_messlist)
        return nullptr;
    for (t_messlist *m = g_kiv_qnewobj.o_messlist; m->m_sym; ++m) {
        if (m->m_sym == name)
            return m;
    }
    return nullptr;
}

void m_obj_set_appobject_init(void (*fn)(void)) { s_objectmaker.appobject_init = fn; }

// The application's early start-up makes the object maker here, and the
// application object right after it, so that everything started later can
// reach "kiv" and its preferences.
extern "C" void m_obj_init(void) noexcept
{
    objectmaker_init();
    if (s_objectmaker.appobject_init)
        s_objectmaker.appobject_init();
}
