// The bar slots, their positioner, the drawer and the divider of a patcher
// window's frame. Main thread only.
#include "ui/windows/PatcherFrameBars.h"

#include <algorithm>

#include "graphics/menu/lookandfeel.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/symbol.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// A drawer width as the controller holds it: never negative, never wider
// than a window can be.
int held_width(t_atom_long w) { return static_cast<int>(std::clamp<t_atom_long>(w, 0, 32768)); }

// The width a drawer controller opens its drawer at until told otherwise.
constexpr int kDefaultDrawerWidth = 400;

}  // namespace

// ---- The positioner -------------------------------------------------------------------------------

ComponentPositioner::ComponentPositioner(juce::Component *ref, PatcherFrameBarContainerComponent *t, unsigned k,
                                         bool keep)
    : reference(ref), target(t), kind(k), keepSize(keep)
{
    // The positioner follows the reference from here on, and the first placement is made at once
    // rather than at the reference's next move.
    if (ref)
        ref->addComponentListener(this);
    updateBounds();
}

ComponentPositioner::~ComponentPositioner()
{
    if (reference)
        reference->removeComponentListener(this);
}

void ComponentPositioner::componentMovedOrResized(juce::Component &, bool, bool) { updateBounds(); }

namespace {

// One axis of a placement: the target's far edge on the reference's near
// edge (toFar false), or its near edge on the reference's far edge.
void place_axis(int &pos, int &size, int refPos, int refSize, bool toFar, bool keepSize, int offset)
{
    if (!toFar) {
        const int edge = refPos + offset;
        if (keepSize) {
            pos = edge - size;
        } else {
            // A target that starts beyond the edge is pulled back to it and gets size 0, so the
            // size cannot turn negative.
            pos = std::min(pos, edge);
            size = edge - pos;
        }
        return;
    }
    const int edge = refPos + refSize + offset;
    if (!keepSize)
        size = std::max(0, pos + size - edge);
    pos = edge;
}

}  // namespace

// The kind names the side of the reference the target lies on: 0 left, 1 right, 2 above, 3 below.
// Only that axis changes; the other keeps its position and size, which lets several positioners
// share one target.
juce::Rectangle<int> ComponentPositioner::place(juce::Rectangle<int> t, juce::Rectangle<int> r, unsigned kind,
                                                bool keepSize, int offset)
{
    int x = t.getX(), y = t.getY(), w = t.getWidth(), h = t.getHeight();
    if (kind <= 1)
        place_axis(x, w, r.getX(), r.getWidth(), kind == 1, keepSize, offset);
    else if (kind <= 3)
        place_axis(y, h, r.getY(), r.getHeight(), kind == 3, keepSize, offset);
    return {x, y, w, h};
}

// Reads the offset afresh, so whoever changes it has to call this for the change to take effect. A
// missing reference or target, or a kind above 3, leaves the target alone.
void ComponentPositioner::updateBounds()
{
    if (!reference || !target || kind > 3)
        return;
    target->setBounds(place(target->getBounds(), reference->getBounds(), kind, keepSize, offset));
}

// ---- The bar slots ------------------------------------------------------------------------------

PatcherFrameBarContainerComponent::PatcherFrameBarContainerComponent(PatcherFrameComponent *f, juce::Component *abv,
                                                                     juce::Component *b)
    : frame(f)
{
    // The slot itself lets clicks through to what lies beneath, while the bar inside it still
    // receives them.
    setInterceptsMouseClicks(false, true);
    // The slot stretches between the left and right toolbars and hangs below the given component
    // at its own height. All three positioners must exist before setBarComponent, which uses them
    // without a test.
    left = std::make_unique<ComponentPositioner>(f->toolbar(PatcherToolbarComponent::left), this, 1, false);
    above = std::make_unique<ComponentPositioner>(abv, this, 3, true);
    right = std::make_unique<ComponentPositioner>(f->toolbar(PatcherToolbarComponent::right), this, 0, false);
    setBarComponent(b);
}

PatcherFrameBarContainerComponent::~PatcherFrameBarContainerComponent()
{
    // The positioners stop listening before the slot goes; the bar stays
    // with the frame.
    left.reset();
    above.reset();
    right.reset();
    if (bar)
        removeChildComponent(bar);
}

void PatcherFrameBarContainerComponent::setBarComponent(juce::Component *b)
{
    // The picture is taken while the old bar is still in place, and only when no other bar
    // follows. The slot keeps its size then, and paint shows the picture, so it can slide shut
    // without looking empty.
    if (bar && !b && getWidth() > 0 && getHeight() > 0)
        snapshot = createComponentSnapshot(getLocalBounds(), true, 1.0f);
    if (bar)
        removeChildComponent(bar);
    bar = b;
    if (bar) {
        snapshot = juce::Image();
        setSize(bar->getWidth(), bar->getHeight());
        addAndMakeVisible(bar);
    }
    // The hidden offset depends on the slot's height, so it is worked out only after the slot has
    // taken the new bar's size.
    above->offset = shown ? 0 : -getHeight();
    above->updateBounds();
    resized();
    repositionAll();
}

void PatcherFrameBarContainerComponent::repositionAll()
{
    left->updateBounds();
    above->updateBounds();
    right->updateBounds();
}

// Lets the positioner move the slot to its goal, notes where that is, puts the slot back and
// animates it there. A slot 26 high below a reference ending at 30 stands at y 30 when shown and y
// 4 when hidden. With no duration, or nothing to move, it simply stays at the goal.
void PatcherFrameBarContainerComponent::setShown(bool show, int ms, double startSpeed, double endSpeed)
{
    shown = show;
    const juce::Rectangle<int> before = getBounds();
    above->offset = show ? 0 : -getHeight();
    above->updateBounds();
    const juce::Rectangle<int> after = getBounds();
    if (ms <= 0 || before == after)
        return;
    setBounds(before);
    juce::Desktop::getInstance().getAnimator().animateComponent(this, after, 1.0f, ms, false, startSpeed, endSpeed);
}

void PatcherFrameBarContainerComponent::paint(juce::Graphics &g)
{
    if (!bar && snapshot.isValid())
        g.drawImageAt(snapshot, 0, 0);
}

void PatcherFrameBarContainerComponent::resized()
{
    if (bar)
        bar->setBounds(getLocalBounds());
}

// ---- The drawer ---------------------------------------------------------------------------------

DrawerComponent::DrawerComponent(PatcherFrameComponent *f) : frame(f)
{
    // The frame and its view may both be null, in which case there is no controller and the width
    // is not read from one.
    controller = f && f->view ? object_attr_getobj(f->view, sym("drawercontroller")) : nullptr;
    // A window without a drawer controller (its sidebar console) opens the
    // drawer as wide as a controller does by default, not shut.
    const int w = controller ? held_width(object_attr_getlong(controller, sym("drawerwidth"))) : kDefaultDrawerWidth;
    setSize(w, f ? f->getHeight() : 0);
    rememberedWidth = w;
}

// Swaps the component shown without deleting the old one, which the drawer does not own. Null
// empties the drawer, and passing the present content again does nothing.
void DrawerComponent::setContentComponent(juce::Component *c)
{
    if (c == content.getComponent())
        return;
    if (content)
        removeChildComponent(content.getComponent());
    content = c;
    if (c) {
        c->setTopLeftPosition(0, 0);
        addAndMakeVisible(c);
    }
    resized();
}

// Notes the width and writes it to the controller, if there is one, where the next drawer made for
// that view reads it. The drawer's own bounds are not changed here.
void DrawerComponent::rememberWidth(int width)
{
    rememberedWidth = std::max(0, width);
    if (controller)
        object_attr_setlong(controller, sym("drawerwidth"), rememberedWidth);
}

void DrawerComponent::resized()
{
    if (content)
        content->setBounds(getLocalBounds());
}

// ---- The divider --------------------------------------------------------------------------------

DividerComponent::DividerComponent(juce::Component *d, DividerComponentListener *l) : drawer(d), listener(l)
{
    setSize(3, 0);
    // Neither a click nor a drag on the divider takes the keyboard focus from the component that
    // has it.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void DividerComponent::mouseEnter(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::LeftRightResizeCursor); }

void DividerComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }

void DividerComponent::mouseDown(const juce::MouseEvent &)
{
    // The listener is told before the bounds are read, so a change it makes to the drawer as the
    // drag starts is part of the starting width.
    if (listener)
        listener->dividerBarDragStart();
    if (drawer)
        startBounds = drawer->getBounds();
}

// Moving left widens the drawer: from 300, a dx of -50 gives 350 and a dx of 400 gives 0. In a
// parent 800 wide the limit is 800 - 3 = 797, which leaves room for the divider. The inner max
// keeps the upper bound from falling below 0, as std::clamp requires.
int DividerComponent::widthForDrag(int dx) const
{
    const int most = getParentComponent() ? getParentComponent()->getWidth() - getWidth() : startBounds.getWidth();
    return std::clamp(startBounds.getWidth() - dx, 0, std::max(0, most));
}

// Each width is reckoned from the bounds at the start of the drag, so rounding or clamping does
// not add up. The divider only reports the width; applying it is the listener's part.
void DividerComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!drawer || !listener)
        return;
    listener->dividerBarDragged(widthForDrag(e.getDistanceFromDragStartX()), drawer->getHeight());
}

void DividerComponent::mouseUp(const juce::MouseEvent &)
{
    // The listener gets the bounds from before the drag, which it can compare with the drawer's
    // present ones.
    if (listener)
        listener->dividerBarDragStop(startBounds);
}

// A divider with no parent is its own top-level component and counts as inactive, as does one
// whose top component is not on the desktop. Floating windows count as active whether or not they
// have the activation.
bool DividerComponent::windowActive() const
{
    juce::Component *top = getTopLevelComponent();
    if (!top || top == this || !top->isOnDesktop())
        return false;
    auto *window = dynamic_cast<juce::TopLevelWindow *>(top);
    return (window && window->isActiveWindow()) || jwind_isactivenonfloatingwindow(top) || jwind_isfloating(top);
}

void DividerComponent::paint(juce::Graphics &g)
{
    g.fillAll(KivLookAndFeel::themeColour(windowActive() ? "toolbar_divider_active" : "toolbar_divider_inactive"));
}
