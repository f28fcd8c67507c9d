// The window class of a tour stop's view: instead of a window of its own,
// the stop's canvas goes into a holder over the tour window's frame.
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "patcher/attrdecl.h"
#include "ui/docs/TourHolderComponent.h"
#include "ui/docs/tourguide_internal.h"
#include "ui/windows/holdermessages.h"

// Wraps a tour stop's view in a window-class object whose real work is done by a
// TourHolderComponent. The constructor takes the view as its first atom and builds the component.
// The registered methods then forward to that component, or answer a neutral value when it is
// gone. Showing and changing the guide share one flag, so neither can start inside the other.
// Registration must have succeeded before an instance can be made or a component looked up.
struct t_tourholder {
    t_object ob;
    char entered;  // a "vis" in progress
    t_object *view;
    TourHolderComponent *component;
};

namespace {

t_kivclass *s_class = nullptr;

void *tourholder_new(t_symbol *, long ac, t_atom *av)
{
    // The first atom must hold the view; anything else makes no holder, and neither does a class
    // that is not registered yet.
    if (!s_class || ac < 1 || !av || atom_gettype(av) != A_OBJ || !atom_getobj(av))
        return nullptr;
    auto *x = static_cast<t_tourholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(av));
    // Built before the dictionary is applied, since the setter of "ownerview" drops its value
    // while there is no component.
    x->component = new TourHolderComponent(x->view);
    if (ac > 1 && atom_gettype(av + 1) == A_OBJ && atom_getobj(av + 1) &&
        object_classname(static_cast<t_object *>(atom_getobj(av + 1))) == KIV_SYM("dictionary"))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    return x;
}

void tourholder_free(t_tourholder *x)
{
    // The holder owns its component. The pointer is cleared because the other methods test it
    // before use.
    delete x->component;
    x->component = nullptr;
}

t_kiv_err ownerview_get(t_tourholder *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return KIV_ERR_OUT_OF_MEM;
    // Without a component the answer is still one atom, holding a null object.
    atom_setobj(*av, x->component ? x->component->ownerView : nullptr);
    return KIV_ERR_NONE;
}

t_kiv_err ownerview_set(t_tourholder *x, t_object *, long ac, t_atom *av)
{
    // A value that is not an object is ignored, yet the setter reports success.
    if (x->component && ac > 0 && av && atom_gettype(av) == A_OBJ)
        x->component->ownerView = static_cast<t_object *>(atom_getobj(av));
    return KIV_ERR_NONE;
}

t_atom_long notify_method(t_tourholder *, t_symbol *, t_symbol *, void *, void *) { return 0; }

void vis_method(t_tourholder *x)
{
    // A nested call, reached while the component is still showing or taking a guide, returns here
    // instead of running the work twice.
    if (!x->component || x->entered)
        return;
    x->entered = 1;
    x->component->vis();
    x->entered = 0;
}

void invis_method(t_tourholder *x)
{
    if (x->component)
        x->component->invis();
}

void setguide_method(t_tourholder *x, t_object *guide)
{
    if (!x->component || x->entered)
        return;
    // Shares the flag with vis_method, so a "vis" sent from inside setGuide does nothing.
    x->entered = 1;
    x->component->setGuide(guide);
    x->entered = 0;
}

void refit_method(t_tourholder *x)
{
    if (x->component)
        x->component->refit();
}

t_rect rect_of(juce::Rectangle<int> b)
{
    return t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
}

t_atom_long getrect_method(t_tourholder *x, t_rect *r)
{
    // Without a component the caller's rectangle is left as it was, and the result is 0 in both
    // cases.
    if (r && x->component)
        *r = rect_of(x->component->getBounds());
    return 0;
}

t_atom_long getpatcherrect_method(t_tourholder *x, t_rect *r)
{
    if (r && x->component)
        *r = x->component->getPatcherRect();
    return 0;
}

// The stop's place is the tour's to say.
void setrect_method(t_tourholder *, t_symbol *, long, t_atom *) {}

void *getdefaultfocuscomponent_method(t_tourholder *x, void **out)
{
    // The component is offered for focus only while its wantsFocus is set; otherwise null is
    // passed on as the answer.
    return holder_answer(x->component && x->component->wantsFocus ? x->component : nullptr, out);
}

void *getcomponentpeer_method(t_tourholder *x, void **out) { return holder_answer_peer(x->component, out); }

t_atom_long paintsbackground_method(t_tourholder *) { return 1; }

t_atom_long helpok_method(t_tourholder *, t_atom_long *out)
{
    if (out)
        *out = 0;
    return 0;
}

}  // namespace

void tourholder_initclass()
{
    if (s_class)
        return;
    using Build = classbuild<t_tourholder>;
    auto b = Build::make<tourholder_new, tourholder_free>("tourholder");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    // Both names use the same getter and setter, so "assoc" and "ownerview" read and write one
    // field of the component.
    for (const char *name : {"ownerview", "assoc"})
        class_addattr(c, attribute_new(name, KIV_SYM("object"), 0, Build::getter<ownerview_get>(),
                                       Build::setter<ownerview_set>()));
    b.addmethod<notify_method, A_CANT>("notify");
    b.addmethod<vis_method, A_CANT>("vis");
    b.addmethod<invis_method, A_CANT>("invis");
    b.addmethod<setguide_method, A_CANT>("setguide");
    b.addmethod<refit_method, A_CANT>("refit");
    b.addmethod<getrect_method, A_CANT>("getrect");
    b.addmethod<getpatcherrect_method, A_CANT>("getpatcherrect");
    b.addmethod<setrect_method>("setrect");
    b.addmethod<getdefaultfocuscomponent_method, A_CANT>("getdefaultfocuscomponent");
    b.addmethod<getcomponentpeer_method, A_CANT>("getcomponentpeer");
    b.addmethod<paintsbackground_method, A_CANT>("paintsbackground");
    b.addmethod<helpok_method, A_CANT>("helpok");
    // The pointer is set only once registration succeeds. After a failure tourholder_new keeps
    // refusing, and a later call of this function tries again.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = c;
}

TourHolderComponent *tourholder_component(t_object *holder)
{
    // The cast below is valid only for this exact class, so the class pointer is compared first.
    if (!holder || !s_class || object_class(holder) != s_class)
        return nullptr;
    return reinterpret_cast<t_tourholder *>(holder)->component;
}
