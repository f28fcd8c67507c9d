/*
 * Lays a patcher view's component over a frame, dims everything but the guide's masks, and slides
 * in or out on the side the guide's direction gives. Setting a guide first fits the holder to the
 * frame, then shows it, since the slide starts from the fitted bounds. Presses inside a mask go to
 * a toolbar control beneath the holder if there is one, otherwise to the guide. The canvas and the
 * pressed control are held by pointers that are checked before each use.
 */
#include "ui/docs/TourHolderComponent.h"

#include <algorithm>
#include <cmath>

#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/docs/tourguide_internal.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/toolbarcontrols.h"
#include "ui/windows/patcherframe_view.h"

namespace {

juce::Component *component_of(t_object *view, const char *message)
{
    return view ? static_cast<juce::Component *>(object_method(view, gensym(message))) : nullptr;
}

juce::Colour colour_of(const double c[4])
{
    // Clamped before scaling, so 0.5 gives 128 and 1.5 gives 255.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return juce::Colour(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

}  // namespace

TourHolderComponent::TourHolderComponent(t_object *v) : view(v)
{
    setName("TourHolder");
    setOpaque(false);
    setWantsKeyboardFocus(false);
    if (juce::Component *c = component_of(view, "patchercomponent")) {
        canvas = c;
        addAndMakeVisible(c);
    }
}

TourHolderComponent::~TourHolderComponent()
{
    // The canvas is only detached here, not deleted.
    if (juce::Component *c = canvas.getComponent())
        removeChildComponent(c);
}

juce::Rectangle<int> TourHolderComponent::strip(juce::Rectangle<int> b, bool left)
{
    // A one-pixel column at either edge, the start or end shape of a slide: for x 0 and width 800
    // the right strip is at 799.
    return {left ? b.getX() : b.getRight() - 1, b.getY(), 1, b.getHeight()};
}

juce::Component *TourHolderComponent::frame() const
{
    return ownerView ? patcherframe_component(patcherframe_of(ownerView)) : nullptr;
}

void TourHolderComponent::refit()
{
    juce::Component *f = frame();
    if (!f)
        return;
    if (getParentComponent() != f)
        f->addChildComponent(this);
    juce::Rectangle<int> b = f->getLocalBounds();
    b.removeFromRight(static_cast<int>(patcherframe_drawerwidth(ownerView)));
    // A slide still running would go on moving the holder away from the bounds set next.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    setBounds(b);
    toFront(false);
    // Centres the canvas in what the drawer leaves: a frame of 1000 with a drawer of 200 puts a
    // canvas of 600 at x 100. A larger canvas gets a negative offset and overhangs evenly.
    if (juce::Component *c = canvas.getComponent())
        c->setTopLeftPosition((b.getWidth() - c->getWidth()) / 2, (b.getHeight() - c->getHeight()) / 2);
}

void TourHolderComponent::setGuide(t_object *g)
{
    guide = g;
    if (ownerView)
        refit();
    show();
}

void TourHolderComponent::vis()
{
    // The calls made inside show() may lead back here; the flag stops that from starting a second
    // show.
    if (showing)
        return;
    show();
}

void TourHolderComponent::show()
{
    showing = true;
    if (ownerView)
        object_method(ownerView, gensym("makefrontmost"));
    patcherview_set_visible(view, 1);
    if (juce::Component *c = canvas.getComponent())
        patcherRect = t_rect{double(c->getX()), double(c->getY()), double(c->getWidth()), double(c->getHeight())};
    const long direction = guide ? tourguide_state(guide).direction : 0;
    if (direction == 0 || !getParentComponent()) {
        setVisible(true);
    } else {
        const juce::Rectangle<int> full = getBounds();
        // A positive direction grows from the left edge, a negative one from the right.
        setBounds(strip(full, direction > 0));
        setVisible(true);
        juce::Desktop::getInstance().getAnimator().animateComponent(this, full, 1.0f, kSlideMs, false, 3.0, 0.0);
    }
    showing = false;
}

void TourHolderComponent::invis()
{
    if (!isVisible())
        return;
    auto &animator = juce::Desktop::getInstance().getAnimator();
    // Without a usable guide or a parent there is no slide: any running one is cancelled and the
    // holder hides at once.
    if (!guide || tourguide_freeing(guide) || !getParentComponent()) {
        animator.cancelAnimation(this, false);
        setVisible(false);
        return;
    }
    const long direction = tourguide_state(guide).direction;
    // Shrinks towards the edge opposite the one it came from, so a positive direction leaves at
    // the right. The proxy flag makes the animator hide the holder and move a snapshot in its
    // place.
    animator.animateComponent(this, strip(getBounds(), direction <= 0), 1.0f, kSlideMs, true, 3.0, 0.0);
}

void TourHolderComponent::paintOverChildren(juce::Graphics &g)
{
    if (!guide)
        return;
    const TourGuideState s = tourguide_state(guide);
    juce::RectangleList<int> dimmed(getLocalBounds());
    for (const t_rect &r : s.masks) {
        // Converting a non-finite value to int is undefined, so such a mask is skipped.
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
            continue;
        // Rounded outwards so that partly covered pixels stay clear: x 10.4 with width 20.2 clears
        // 10 up to 31.
        const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
        const int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
        dimmed.subtract(juce::Rectangle<int>(x0, y0, x1 - x0, y1 - y0));
    }
    g.setColour(colour_of(s.overlay));
    g.fillRectList(dimmed);
}

// What the pointer would reach with the holder out of the way: a toolbar
// control, or an item of a toolbar that pops up a menu.
juce::Component *TourHolderComponent::toolbarControlAt(juce::Point<int> screen)
{
    juce::Component *top = getTopLevelComponent();
    if (!top)
        return nullptr;
    // While this is off, the hit test passes through the holder and its children. Keep returns out
    // of the stretch before it is restored, or the holder would stop receiving clicks.
    setInterceptsMouseClicks(false, false);
    juce::Component *hit = top->getComponentAt(top->getLocalPoint(nullptr, screen));
    setInterceptsMouseClicks(true, true);
    // Walks up from the hit because it may be a child of the control, but returns the hit itself.
    // An item with neither a popup nor a control ends the search with null.
    for (juce::Component *c = hit; c && c != top; c = c->getParentComponent()) {
        if (dynamic_cast<ToolbarControlComponent *>(c))
            return hit;
        if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(c))
            return item->clickWillTriggerPopup() || item->getControlComponent() ? hit : nullptr;
    }
    return nullptr;
}

void TourHolderComponent::mouseDown(const juce::MouseEvent &e)
{
    pressed = nullptr;
    if (!guide)
        return;
    const TourGuideState s = tourguide_state(guide);
    bool masked = false;
    // The right and bottom edges are exclusive, so a mask at 10 with width 20 takes 10 to 29.
    for (const t_rect &r : s.masks)
        masked = masked || (e.x >= r.x && e.y >= r.y && e.x < r.x + r.width && e.y < r.y + r.height);
    if (!masked)
        return;
    if (juce::Component *control = toolbarControlAt(e.getScreenPosition())) {
        // Remembered so that the drag and the release reach this control wherever the pointer
        // goes.
        pressed = control;
        control->mouseDown(e.getEventRelativeTo(control));
        return;
    }
    tourguide_holderpress(guide, e.x, e.y);
}

void TourHolderComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (juce::Component *c = pressed.getComponent())
        c->mouseDrag(e.getEventRelativeTo(c));
}

void TourHolderComponent::mouseUp(const juce::MouseEvent &e)
{
    if (juce::Component *c = pressed.getComponent()) {
        // Cleared before forwarding, so the press is already over if the control's handler leads
        // back here.
        pressed = nullptr;
        c->mouseUp(e.getEventRelativeTo(c));
    }
}
