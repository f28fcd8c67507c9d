// The patcher holder window class. Its rectangle messages speak of the
// content: the panel's window border is taken off and added on.
#include "ui/windows/jpatcherholder.h"

#include <cmath>

#include "graphics/display/display.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/windows/JPatcherHolderComponent.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/holdermessages.h"
#include "ui/windows/PrototypeButtonComponent.h"

// The object header has to stay first, as holders are cast to and from t_object. The panel is
// owned here and deleted by jpatcherholder_free; the view and the owner are only pointed to.
struct t_jpatcherholder {
    t_object ob;
    void *obex;
    t_object *view;
    t_object *owner;
    JPatcherHolderComponent *component;
};

namespace {

t_kivclass *s_class = nullptr;

bool object_atom(const t_atom *a) { return atom_gettype(a) == A_OBJ && atom_getobj(a); }

// The clamp to 2^30 either way comes before the conversion to int, which could not hold larger
// values. Halves round away from zero: 2.5 gives 3, -2.5 gives -3. A NaN passes through both steps
// and is left to popupholder_toint.
int rounded(double v) { return popupholder_toint(std::round(std::clamp(v, -1073741824.0, 1073741824.0))); }

// The content rectangle grown by the window border, rounded; a size
// constrainer keeps the new aspect ratio.
void set_content_rect(JPatcherHolderComponent *c, const t_rect &r)
{
    // A content of 300 by 200 at 100, 100 with a border of 4 on each side gives bounds of 308 by
    // 208 at 96, 96.
    const juce::BorderSize<int> b = c->getWindowBorder();
    const juce::Rectangle<int> bounds(rounded(r.x - b.getLeft()), rounded(r.y - b.getTop()),
                                      std::max(0, rounded(r.width + b.getLeftAndRight())),
                                      std::max(0, rounded(r.height + b.getTopAndBottom())));
    c->setBounds(bounds);
    // The ratio is that of the whole panel, border included, and is set after the bounds so that
    // it matches them. A height of 0 is skipped, as it would divide by zero.
    if (juce::ComponentBoundsConstrainer *k = c->getSizeConstrainer(); k && bounds.getHeight() > 0)
        k->setFixedAspectRatio(static_cast<double>(bounds.getWidth()) / bounds.getHeight());
}

void *jpatcherholder_new(t_symbol *, long ac, t_atom *av)
{
    // Takes exactly this order: view, owner, client. One that is missing, null or not an object
    // makes the creation fail before anything is allocated.
    if (ac < 3 || !av || !object_atom(av) || !object_atom(av + 1) || !object_atom(av + 2))
        return nullptr;
    auto *x = static_cast<t_jpatcherholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(av));
    x->owner = static_cast<t_object *>(atom_getobj(av + 1));
    auto *client = static_cast<t_object *>(atom_getobj(av + 2));
    x->component = new JPatcherHolderComponent(x->view, x->owner, client);
    // Stays all zero when the view has no patcher, which leaves a panel no larger than its border.
    t_rect r{};
    if (t_object *patcher = patcherview_get_patcher(x->view))
        jpatcher_get_defrect(patcher, &r);
    set_content_rect(x->component, r);
    return x;
}

void jpatcherholder_free(t_jpatcherholder *x)
{
    delete x->component;
    x->component = nullptr;
}

void vis_method(t_jpatcherholder *x)
{
    JPatcherHolderComponent *c = x->component;
    if (!c)
        return;
    // The click screen is reset before the panel appears, and the modal state comes last, once the
    // panel is visible and has its native window.
    c->getClickScreen().reset();
    c->setVisible(true);
    // Passing on the style flags of a window that exists already keeps its style; without one the
    // panel starts with none.
    c->addToDesktop(c->getPeer() ? c->getPeer()->getStyleFlags() : 0);
    c->grabKeyboardFocus();
    c->enterModalState(true);
}

void invis_method(t_jpatcherholder *x)
{
    JPatcherHolderComponent *c = x->component;
    if (!c)
        return;
    // Hides the view, then undoes the steps of vis. The modal test lets the message come for a
    // panel that is not modal.
    patcherview_set_visible(x->view, 0);
    if (c->isCurrentlyModal())
        c->exitModalState(0);
    c->setVisible(false);
    c->removeFromDesktop();
}

// Accepts a title and drops it, so the message has an answer but no effect.
void settitle_method(t_jpatcherholder *, t_symbol *) {}

t_atom_long getrect_method(t_jpatcherholder *x, t_rect *r)
{
    if (!r || !x->component)
        return 0;
    // The reverse of set_content_rect: bounds of 308 by 208 at 96, 96 with a border of 4 read as
    // 300 by 200 at 100, 100. The result goes out through r; the return value is 0 either way.
    const juce::Rectangle<int> b = x->component->getWindowBorder().subtractedFrom(x->component->getBounds());
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
    return 0;
}

void setrect_method(t_jpatcherholder *x, t_symbol *, long ac, t_atom *av)
{
    // The atoms are x, y, width and height; a shorter list changes nothing.
    if (!x->component || ac < 4 || !av)
        return;
    set_content_rect(x->component, {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                                    atom_getfloat(av + 3)});
}

void *getdefaultfocuscomponent_method(t_jpatcherholder *x, void **out) { return holder_answer(x->component, out); }

t_atom_long paintsbackground_method(t_jpatcherholder *) { return 1; }

void *getcomponentpeer_method(t_jpatcherholder *x, void **out) { return holder_answer_peer(x->component, out); }

void jpatcherholder_register()
{
    // Without a display the class is not made, s_class stays null and jpatcherholder_getcomponent
    // answers null.
    if (kivapp_hasdisplay())
        jpatcherholder_initclass();
}

}  // namespace

void jpatcherholder_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_jpatcherholder>::make<jpatcherholder_new, jpatcherholder_free>("jpatcherholder");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    // Tells the object system where in the struct the obex pointer lies; it goes with the obex
    // field and has to name it.
    class_obexoffset_set(c, offsetof(t_jpatcherholder, obex));
    b.addmethod<vis_method, A_CANT>("vis");
    b.addmethod<invis_method, A_CANT>("invis");
    b.addmethod<settitle_method, A_SYM>("settitle");
    b.addmethod<getrect_method, A_CANT>("getrect");
    b.addmethod<setrect_method>("setrect");
    b.addmethod<getdefaultfocuscomponent_method, A_CANT>("getdefaultfocuscomponent");
    b.addmethod<paintsbackground_method, A_CANT>("paintsbackground");
    b.addmethod<getcomponentpeer_method, A_CANT>("getcomponentpeer");
    b.registerclass("nobox");
    // Set last, so the guard above and jpatcherholder_getcomponent see the class only once it is
    // registered.
    s_class = c;
}

JPatcherHolderComponent *jpatcherholder_getcomponent(t_object *holder)
{
    // The class name is what makes the cast below valid: an object of another class has a
    // different layout.
    if (!holder || !s_class || object_classname(holder) != gensym("jpatcherholder"))
        return nullptr;
    return reinterpret_cast<t_jpatcherholder *>(holder)->component;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 22, jpatcherholder_register);
