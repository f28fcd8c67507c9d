// The object maker: the static object whose message list holds one creator
// per object name that the legacy creation path makes, and "anything" for
// names to be loaded. A typed send to it with a name and atoms creates the
// object (dispatch calls its creators without an object argument and keeps
// the result as the newest object). It is an instance of the legacy
// creation class "#N", built through the older class-building calls, and
// the symbol "#N" is bound to it.
#include <cstring>

#include <atomic>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/class_seams.h"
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

void *newload_none(t_symbol *, long, t_atom *) { return nullptr; }
void *vpatcher_none(t_atom_long, t_atom_long, t_atom_long, t_atom_long) { return nullptr; }

// The patcher part's creators, installed at its start-up and read by every
// creation (which may run on the scheduler's thread).
struct ObjectMakerSeams {
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> newload{newload_none};
    std::atomic<void *(*)(t_atom_long, t_atom_long, t_atom_long, t_atom_long)> vpatcher{vpatcher_none};
};

ObjectMakerSeams s_makerseams;

// The creator of names to be loaded: the patcher part's loader makes an
// object of the class, abstraction or patcher file of that name. Until it
// is installed nothing can be loaded: nothing is made.
void *objectmaker_newload(t_symbol *s, long ac, t_atom *av)
{
    return s_makerseams.newload.load(std::memory_order_acquire)(s, ac, av);
}

void *objectmaker_vpatcher(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom)
{
    return s_makerseams.vpatcher.load(std::memory_order_acquire)(left, top, right, bottom);
}

// The definition of "#N": no free method, a bare header, "anything" first,
// then "vpatcher". The built-in objects' legacy words follow in their fixed
// order when those objects exist.
void objectmaker_define()
{
    using build = classbuild<t_object>;
    build::c_new<nullptr>(gensym("#N"), 0, 0);
    build::c_addcreator<objectmaker_newload, A_GIMME>(ps_anything);
    build::c_addcreator<objectmaker_vpatcher>(gensym("vpatcher"));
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

void objectmaker_set_seams(const objectmaker_seams *seams)
{
    s_makerseams.newload.store(seams && seams->newload ? seams->newload : newload_none, std::memory_order_release);
    s_makerseams.vpatcher.store(seams && seams->vpatcher ? seams->vpatcher : vpatcher_none,
                                std::memory_order_release);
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
