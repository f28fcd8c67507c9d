#include "ui/glbox/jglbox.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <cstdint>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "shell/desktop/x11state.h"

namespace {

class GLBoxComponent;

struct t_jglbox {
    t_object ob;
    void *obex;
    t_object *owner;
    GLBoxComponent *component;  // the latest view's; the box's component owns it
};

t_kivclass *s_class = nullptr;

t_symbol *sym(const char *s) { return gensym(s); }

void nothing(t_jglbox *) {}

// The native view's size when made, in points, until the owner sets one.
constexpr int kFirstSide = 100;

// The component over the box that holds the native window. The box's
// component holds it as its contained component and deletes it with
// itself; the jglbox only remembers the latest one.
class GLBoxComponent : public juce::XEmbedComponent, public juce::ComponentMovementWatcher {
public:
    GLBoxComponent(t_jglbox *holder, t_object *view, juce::Component *watched, juce::Component *box,
                   uint64_t window)
        : juce::XEmbedComponent(static_cast<unsigned long>(window), false, false),
          juce::ComponentMovementWatcher(watched), holder_(holder), view_(view), box_(box), window_(window),
          qelem_(qelem_new(holder, classbuild_exact(nothing)))
    {
        setOpaque(true);
        setSize(kFirstSide, kFirstSide);
        setVisible(false);
    }

    ~GLBoxComponent() override
    {
        if (qelem_)
            qelem_free(qelem_);
        // The window goes back to the root before it is destroyed, so the
        // toolkit never asks about a window that is gone.
        removeClient();
        x11state_destroywindow(window_);
        if (holder_ && holder_->component == this)
            holder_->component = nullptr;
    }

    uint64_t nativeWindow() const { return window_; }

    // The holder lets go of it ("freepatcherview"): the box's component
    // keeps it.
    void forget()
    {
        if (qelem_)
            qelem_unset(qelem_);
        holder_ = nullptr;
    }

    void resized() override
    {
        juce::XEmbedComponent::resized();
        // The window fills the component: the toolkit only keeps the
        // window that holds it at the component's bounds.
        x11state_resizewindow(window_, juce::jmax(1, getWidth()), juce::jmax(1, getHeight()));
        updateEmbeddedBounds();
    }

    void mouseMove(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseMove); }
    void mouseEnter(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseEnter); }
    void mouseExit(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseExit); }
    void mouseDown(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseDown); }
    void mouseDrag(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseDrag); }
    void mouseUp(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseUp); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { pass(e, &juce::Component::mouseDoubleClick); }

    // ComponentMovementWatcher
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    using juce::ComponentMovementWatcher::componentPeerChanged;
    void componentMovedOrResized(bool, bool) override
    {
        t_object *owner = holder_ ? holder_->owner : nullptr;
        if (!owner)
            return;
        // Called directly (owner, view), and only when the owner has it.
        if (zgetfn(owner, sym("boxscreenrectchanged")))
            object_method(owner, sym("boxscreenrectchanged"), view_);
    }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override
    {
        t_object *owner = holder_ ? holder_->owner : nullptr;
        juce::Component *watched = juce::ComponentMovementWatcher::getComponent();
        if (!owner || !watched)
            return;
        object_method(owner, sym(watched->isShowing() ? "patcherview_vis" : "patcherview_invis"), view_);
    }

private:
    // The box's component hears the event as its own, unless it came from
    // there in the first place.
    void pass(const juce::MouseEvent &e, void (juce::Component::*handler)(const juce::MouseEvent &))
    {
        juce::Component *box = box_.getComponent();
        if (!box || e.originalComponent == box)
            return;
        (box->*handler)(e.getEventRelativeTo(box));
    }

    t_jglbox *holder_;
    t_object *view_;
    juce::Component::SafePointer<juce::Component> box_;
    uint64_t window_;
    t_qelem *qelem_;
};

// ---- The class ---------------------------------------------------------------------------

void *jglbox_new(t_object *owner)
{
    if (!owner || !s_class)
        return nullptr;
    auto *x = static_cast<t_jglbox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->component = nullptr;
    object_attach_byptr(x, owner);
    return x;
}

void jglbox_free(t_jglbox *x)
{
    if (x->component)
        x->component->forget();
    x->component = nullptr;
    if (x->owner)
        object_detach_byptr(x, x->owner);
}

void *jglbox_notify(t_jglbox *, t_symbol *, t_symbol *, void *, void *) { return nullptr; }

void jglbox_newpatcherview(t_jglbox *x, t_object *view)
{
    if (!view)
        return;
    juce::Component *watched = nullptr;
    if (zgetfn(view, sym("getcomponent")))
        object_method(view, sym("getcomponent"), &watched);
    void *box = nullptr;
    if (zgetfn(view, sym("boxcomponent")))
        object_method(view, sym("boxcomponent"), x->owner, &box);
    if (x->component) {
        error("ERROR GLBoxComponent should be NULL");
        // The new component replaces the one remembered; the box's
        // component of the other view still holds that one. Held by this
        // view's box component, it would be dropped there for the new one
        // and owned by nobody: it goes now.
        GLBoxComponent *old = x->component;
        old->forget();
        x->component = nullptr;
        if (box && old->getParentComponent() == static_cast<juce::Component *>(box))
            delete old;
    }
    // Without the view's component or the box's there is nothing to watch
    // or to hold the native view.
    if (!watched || !box)
        return;
    const uint64_t window = x11state_makeplainwindow(kFirstSide, kFirstSide);
    if (!window)
        return;
    auto *c = new GLBoxComponent(x, view, watched, static_cast<juce::Component *>(box), window);
    x->component = c;
    object_method(view, sym("setcontainedcomponentnotransform"), x->owner, static_cast<juce::Component *>(c));
    // Hidden until the owner is ready to draw and shows it.
    c->setVisible(false);
}

void jglbox_freepatcherview(t_jglbox *x, t_object *)
{
    if (x->component)
        x->component->forget();
    x->component = nullptr;
}

void jglbox_patcherview_notify_locked(t_jglbox *, t_object *) {}

void jglbox_nativewindow(t_jglbox *x, unsigned long *out)
{
    if (x->component && out)
        *out = static_cast<unsigned long>(x->component->nativeWindow());
}

void jglbox_setvisible(t_jglbox *x, long flag)
{
    if (x->component)
        x->component->setVisible(flag != 0);
}

void jglbox_setrect(t_jglbox *x, t_rect *r)
{
    if (x->component && r)
        x->component->setBounds(static_cast<int>(r->x), static_cast<int>(r->y), static_cast<int>(r->width),
                                static_cast<int>(r->height));
}

// Registered with or without a display, as the patcher's classes are: a
// box object that makes its holder at creation gets one headless too, and
// it simply never hears of a view there.
void jglbox_register() { jglbox_initclass(); }

}  // namespace

void jglbox_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_jglbox>::make<jglbox_new, jglbox_free, A_CANT>("jglbox");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_jglbox, obex));
    b.addmethod<jglbox_notify, A_CANT>("notify");
    b.addmethod<jglbox_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<jglbox_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<jglbox_patcherview_notify_locked, A_CANT>("patcherview_notify_locked");
    b.addmethod<jglbox_nativewindow, A_CANT>("nativewindow");
    b.addmethod<jglbox_setvisible, A_CANT>("setvisible");
    b.addmethod<jglbox_setrect, A_CANT>("setrect");
    b.registerclass("nobox");
    s_class = c;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 23, jglbox_register);
