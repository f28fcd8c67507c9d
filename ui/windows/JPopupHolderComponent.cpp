/*
 * Shows a patcher view's canvas as a popover on the desktop, with a border and an optional arrow
 * pointing at a toolbar button. The margins tie it together: the panel's bounds are the canvas
 * bounds plus margins, and resized() takes the same margins off again, so a change of border or
 * arrow side needs a new layout. Placement picks a spot beside the button and stores the arrow's
 * side and tip, which the painting reads later. vis() attaches a follower to the owner's window,
 * pulls the panel onto the screen, shows it and may make it modal; invis() undoes this.
 */
#include "ui/windows/JPopupHolderComponent.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "shell/desktop/widgetglue.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"

// Saturating conversion that drops the fraction: 3.9 gives 3 and -3.9 gives -3. Casting a NaN or
// an out-of-range double to int is undefined in C++, so those cases are answered before the cast.
int popupholder_toint(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

namespace {

// Pixels of a rectangle side: NaN counts as 0, huge values are clamped,
// to a range in which a side's distance to another and the margins added
// to it still count in an int.
int side(double v) { return popupholder_toint(std::clamp(v, -536870912.0, 536870912.0)); }

// Asks the view for a component by message name. The result is an untyped pointer cast to
// juce::Component, so the message must be one that answers with a component; a null view gives
// null.
juce::Component *component_of(t_object *view, const char *message)
{
    return view ? static_cast<juce::Component *>(object_method(view, gensym(message))) : nullptr;
}

}  // namespace

JPopupHolderComponent::JPopupHolderComponent(t_object *v) : view(v)
{
    setName("PopupHolder");
    setOpaque(false);
    setWantsKeyboardFocus(false);
    setPatcherComponent(component_of(view, "patchercomponent"));
    // The popover listens to the content component's mouse events, so a press there reaches
    // mouseDown() and mouseDrag() below. The destructor has to take the listener off again,
    // because the component may outlive the popover.
    if (juce::Component *c = component_of(view, "patchercontentcomponent")) {
        content = c;
        c->addMouseListener(this, false);
    }
}

JPopupHolderComponent::~JPopupHolderComponent()
{
    if (juce::Component *c = content.getComponent())
        c->removeMouseListener(this);
    // The follower was given a pointer to this popover, so it goes while the popover is still
    // whole.
    follower.reset();
    if (isCurrentlyModal())
        exitModalState(0);
    // The canvas is the view's.
    if (juce::Component *c = canvas.getComponent())
        removeChildComponent(c);
}

// Border on four sides, plus arrowSize on the side the arrow points from. With a border of 2, an
// arrowSize of 10 and ArrowTop the margins are 12 at the top and 2 elsewhere. The clamp keeps the
// sums within an int, and a NaN thickness passes through it and becomes 0.
juce::BorderSize<int> JPopupHolderComponent::margins() const
{
    const double thickness = std::clamp(static_cast<double>(borderThickness), -16777216.0, 16777216.0);
    const int b = popupholder_toint(std::round(thickness));
    juce::BorderSize<int> m(b);
    if (drawArrow) {
        switch (arrowSide) {
        case ArrowTop: m.setTop(b + arrowSize); break;
        case ArrowLeft: m.setLeft(b + arrowSize); break;
        case ArrowBottom: m.setBottom(b + arrowSize); break;
        case ArrowRight: m.setRight(b + arrowSize); break;
        default: break;
        }
    }
    return m;
}

juce::Rectangle<int> JPopupHolderComponent::boundsForContent(const t_rect &r) const
{
    // Rounds outwards so that fractional content is fully covered: x 10.4 with width 20.2 ends at
    // 30.6, which gives 10 to 31 and a width of 21. A negative width or height becomes 0.
    const int left = side(std::floor(r.x)), top = side(std::floor(r.y));
    const int right = side(std::ceil(r.x + r.width)), bottom = side(std::ceil(r.y + r.height));
    const juce::Rectangle<int> inner(left, top, std::max(0, right - left), std::max(0, bottom - top));
    return margins().addedTo(inner);
}

void JPopupHolderComponent::setrect(const t_rect &content) { setBounds(boundsForContent(content)); }

// Relative to the popover. Without a canvas it is the area the canvas would get.
juce::Rectangle<int> JPopupHolderComponent::getContentBounds() const
{
    if (juce::Component *c = canvas.getComponent())
        return c->getBounds();
    return margins().subtractedFrom(getLocalBounds());
}

void JPopupHolderComponent::setPatcherComponent(juce::Component *c)
{
    if (juce::Component *old = canvas.getComponent())
        removeChildComponent(old);
    canvas = c;
    if (!c)
        return;
    // The canvas bounds are read as the wanted content rectangle, and the popover is placed around
    // them. resized() then moves the canvas to its place inside the margins; it is called
    // explicitly because setBounds() does not trigger it when the size stays the same.
    addAndMakeVisible(c);
    const juce::Rectangle<int> inner = c->getBounds();
    setBounds(margins().addedTo(inner));
    resized();
}

void JPopupHolderComponent::resized()
{
    const juce::Rectangle<int> inner = margins().subtractedFrom(getLocalBounds());
    if (juce::Component *c = canvas.getComponent()) {
        // A new size must not scroll the patcher.
        auto *patcher = dynamic_cast<PatcherComponent *>(c);
        juce::Viewport *viewport = patcher ? patcher->getViewport() : nullptr;
        const juce::Point<int> position = viewport ? viewport->getViewPosition() : juce::Point<int>();
        c->setBounds(inner);
        if (viewport)
            viewport->setViewPosition(position);
    }
    // The click screen gets the same rectangle as the canvas, so it covers it exactly.
    if (clickScreen)
        clickScreen->setBounds(inner);
}

void JPopupHolderComponent::setBorderThickness(float thickness)
{
    const float old = borderThickness;
    borderThickness = thickness;
    // Moves the edges so that the content stays where it is on screen. Going from 6 to 2 gives d =
    // 4: a popover at 100 with width 212 goes to 104 with width 204, and the content still starts
    // at 106 and is 200 wide. A thicker border gives a negative d and grows the panel.
    const int d = popupholder_toint(static_cast<double>(old) - static_cast<double>(thickness));
    if (d != 0) {
        juce::Rectangle<int> b = getBounds();
        setBounds(b.getX() + d, b.getY() + d, std::max(0, b.getWidth() - 2 * d), std::max(0, b.getHeight() - 2 * d));
    }
    resized();
    repaint();
}

// The value is also kept for a follower made later by addWindowFollower().
void JPopupHolderComponent::setFollowEdges(int edges)
{
    followEdges = edges;
    if (follower)
        follower->setEdges(edges);
}

// ---- Placement ------------------------------------------------------------------------------------

bool JPopupHolderComponent::getToolbarButtonRectAndBar(juce::Rectangle<int> &button, int &bar) const
{
    if (!ownerView || !toolbarCommand)
        return false;
    t_rect r{};
    long b = 0;
    // Looks the method up before calling it, since not each owner need have it. On a false return
    // button and bar are left untouched, so callers set their own fallback.
    if (!zgetfn(ownerView, gensym("gettoolbaritemscreenboundsandbar")))
        return false;
    object_method(ownerView, gensym("gettoolbaritemscreenboundsandbar"), toolbarCommand, &r, &b);
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (!(r.width > 0) || !(r.height > 0))
        return false;
    button = {side(r.x), side(r.y), side(r.width), side(r.height)};
    bar = static_cast<int>(b);
    return true;
}

// Empty when there is no owner view or it has no canvas.
juce::Rectangle<int> JPopupHolderComponent::ownerScreenRect() const
{
    if (juce::Component *c = component_of(ownerView, "patchercomponent"))
        return c->getScreenBounds();
    return {};
}

// Centred on the button when the panel is less than twice its size, else
// on the owner with the button well inside: the panel reaches 15 pixels
// past the button on both sides.
static int centred(int length, int buttonStart, int buttonLength, int ownerCentre)
{
    if (length < 2 * buttonLength)
        return buttonStart + buttonLength / 2 - length / 2;
    // Starts centred on the owner, then slides to keep the button covered. Length 200, button at
    // 10 with length 30 and owner centre 400: 300 becomes -5, so the panel spans -5 to 195. If the
    // panel is too short to reach 15 pixels past both ends, the last step wins and the far end is
    // the one that does.
    int start = ownerCentre - length / 2;
    start = std::min(start, buttonStart - 15);
    start = std::max(start, buttonStart + buttonLength + 15 - length);
    return start;
}

// Returns the new bounds but also sets arrowSide and arrowTip, so the margins and the painted
// outline change with it. Bars 2 and 3 put the panel left or right of the button, other values
// above or below, and positionInsideToolbar swaps the side. The tip is in screen coordinates, on
// the button edge facing the panel: for bar 0 outside, a button bottom of 44 and an offset of 4
// give y 48 and a tip at 44.
juce::Rectangle<int> JPopupHolderComponent::placeNear(juce::Rectangle<int> b, int bar, juce::Rectangle<int> owner)
{
    int w = getWidth(), h = getHeight();
    if (drawArrow) {
        w += 2 * arrowSize;
        h += 2 * arrowSize;
    }
    int x = 0, y = 0;
    if (bar == 2 || bar == 3) {
        if ((bar == 3 && positionInsideToolbar) || (bar == 2 && !positionInsideToolbar)) {
            x = b.getX() - w - toolbarOffset;
            arrowSide = ArrowRight;
            arrowTip.x = b.getX();
        } else {
            x = b.getRight() + toolbarOffset;
            arrowSide = ArrowLeft;
            arrowTip.x = b.getRight();
        }
        y = centred(h, b.getY(), b.getHeight(), owner.getCentreY());
        arrowTip.y = b.getCentreY();
    } else {
        if ((bar == 0 && !positionInsideToolbar) || (bar == 1 && positionInsideToolbar)) {
            y = b.getBottom() + toolbarOffset;
            arrowSide = ArrowTop;
            arrowTip.y = b.getBottom();
        } else {
            y = b.getY() - h - toolbarOffset;
            arrowSide = ArrowBottom;
            arrowTip.y = b.getY();
        }
        x = centred(w, b.getX(), b.getWidth(), owner.getCentreX());
        arrowTip.x = b.getCentreX();
    }
    // Across the arrow's direction the enlargement is taken off again, arrowSize at each end, so
    // the panel keeps its centre and its former length there.
    if (drawArrow) {
        if (arrowSide == ArrowLeft || arrowSide == ArrowRight) {
            h -= 2 * arrowSize;
            y += arrowSize;
        } else {
            w -= 2 * arrowSize;
            x += arrowSize;
        }
    }
    return {x, y, std::max(0, w), std::max(0, h)};
}

void JPopupHolderComponent::positionNearToolbarButton()
{
    if (!toolbarCommand)
        return;
    juce::Rectangle<int> button;
    int bar = 0;
    // Without a usable button rectangle the panel is placed as if an empty button stood at the
    // screen's origin on bar 0.
    if (!getToolbarButtonRectAndBar(button, bar)) {
        button = {};
        bar = 0;
    }
    setBounds(placeNear(button, bar, ownerScreenRect()));
    // The arrow may have changed sides without a change of size, and then setBounds() alone would
    // not lay the canvas out anew.
    resized();
    repaint();
}

// The first test asks for an overlap, not for full containment: a panel at x -50 with width 300
// still overlaps a screen starting at 0 after losing 20 pixels per side, so it stays partly off
// screen.
juce::Rectangle<int> JPopupHolderComponent::keptOnScreen(juce::Rectangle<int> p, juce::Rectangle<int> a,
                                                         juce::Rectangle<int> b)
{
    // At least 20 pixels inside on every side: left alone.
    if (p.getX() + 20 < a.getRight() && p.reduced(20).intersects(a))
        return p;
    // Right and bottom are corrected before left and top, so a panel larger than the area keeps
    // its top left corner in view. On an area ending at 1920, a panel at 1910 with width 200 moves
    // to 1720.
    int x = p.getRight() > a.getRight() ? a.getRight() - p.getWidth() : p.getX();
    x = std::max(x, a.getX());
    int y = p.getBottom() > a.getBottom() ? a.getBottom() - p.getHeight() : p.getY();
    y = std::max(y, a.getY());
    // Pulled over its own button: beside it instead.
    if (!b.isEmpty() && p.withPosition(x, y).intersects(b))
        x = b.getRight() + 5 + p.getWidth() < a.getRight() ? b.getRight() + 5 : b.getX() - p.getWidth() - 5;
    return p.withPosition(x, y);
}

void JPopupHolderComponent::adjustBoundsToKeepOnScreen()
{
    juce::Rectangle<int> button;
    int bar = 0;
    // An empty rectangle switches off the test against the button in keptOnScreen().
    if (!getToolbarButtonRectAndBar(button, bar))
        button = {};
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *display = displays.getDisplayForPoint(getBounds().getCentre());
    if (!display)
        display = displays.getPrimaryDisplay();
    if (!display)
        return;
    setBounds(keptOnScreen(getBounds(), display->userArea, button));
}

// ---- Showing --------------------------------------------------------------------------------------

juce::Component *JPopupHolderComponent::ownerWindow() const
{
    juce::Component *c = component_of(ownerView, "getcomponent");
    if (!c)
        c = component_of(ownerView, "patchercomponent");
    return c ? c->getTopLevelComponent() : nullptr;
}

void JPopupHolderComponent::addWindowFollower()
{
    if (!followOwnerView || !ownerView)
        return;
    juce::Component *window = ownerWindow();
    // A follower already on this window is kept. The extra check of window matters because a
    // follower whose target is gone would otherwise match a null window and be kept.
    if (follower && follower->getTarget() == window && window)
        return;
    follower.reset();
    if (window && window != this)
        follower = std::make_unique<WindowFollower>(this, window, followEdges);
}

void JPopupHolderComponent::deleteWindowFollower()
{
    // A follower whose target no longer exists is left in place here; addWindowFollower() or the
    // destructor replaces or drops it.
    if (follower && follower->targetExists())
        follower.reset();
}

// The one-pixel strip the animation grows from or shrinks to: 0 left edge, 1 top, 2 right, 3
// bottom. For a panel at 100, 100 of 200 by 50, position 2 gives a strip at x 299, 1 wide and 50
// high. Other values give the full bounds, so the size does not change.
juce::Rectangle<int> JPopupHolderComponent::collapsed(juce::Rectangle<int> full, int growPosition)
{
    const int x = full.getX(), y = full.getY(), w = full.getWidth(), h = full.getHeight();
    switch (growPosition) {
    case 0: return {x, y, 1, h};
    case 1: return {x, y, w, 1};
    case 2: return {x + w - 1, y, 1, h};
    case 3: return {x, y + h - 1, w, 1};
    default: return full;
    }
}

void JPopupHolderComponent::animateVisible()
{
    // The full bounds must be read before the panel is collapsed, since they are the animation's
    // goal.
    const juce::Rectangle<int> full = getBounds();
    setBounds(collapsed(full, animationGrowPos));
    setVisible(true);
    juce::Desktop::getInstance().getAnimator().animateComponent(this, full, 1.0f, animationTime, false, 3.0, 0.0);
}

void JPopupHolderComponent::animateInvisible()
{
    // Through a proxy image, so the popover itself can go at once.
    juce::Desktop::getInstance().getAnimator().animateComponent(this, collapsed(getBounds(), animationGrowPos), 1.0f,
                                                                animationTime, true, 3.0, 0.0);
}

void JPopupHolderComponent::vis(bool asModal)
{
    // The follower is attached first and the panel moved afterwards, which is why the edges are
    // set again below.
    addWindowFollower();
    adjustBoundsToKeepOnScreen();
    // The follower keeps the distance the popover stands at once placed.
    if (follower)
        follower->setEdges(followEdges);
    if (animationTime > 0)
        animateVisible();
    else
        setVisible(true);
    addToDesktop(ignoreKeyPresses ? juce::ComponentPeer::windowIgnoresKeyPresses : 0);
    if (follower && follower->getTarget())
        AssociateWithParent(this, follower->getTarget());
    // Focus is asked for after the panel is visible and on the desktop, because JUCE gives
    // keyboard focus only to a component that is showing.
    if (wantsFocus) {
        setWantsKeyboardFocus(true);
        grabKeyboardFocus();
    }
    // Set after the panel is shown, so on a first showing visibilityChanged() does not enter the
    // modal state ahead of the call here.
    modal = asModal;
    if (modal)
        enterModalState(true);
}

void JPopupHolderComponent::invis()
{
    if (view)
        patcherview_set_visible(view, 0);
    deleteWindowFollower();
    DisassociateFromParent(this);
    // Has to run while the panel is still visible, because the proxy image is taken from it.
    if (animationTime > 0 && isVisible())
        animateInvisible();
    // Cleared before the modal state ends and the panel is hidden, so that visibilityChanged() and
    // inputAttemptWhenModal() do nothing from here on.
    modal = false;
    if (isCurrentlyModal())
        exitModalState(0);
    setVisible(false);
    DisassociateFromParent(this);
    removeFromDesktop();
}

void JPopupHolderComponent::inputAttemptWhenModal()
{
    // A modal popover goes when the user turns to anything else.
    if (!modal || closing)
        return;
    // Guards against a second attempt arriving while invis() is still at work.
    closing = true;
    invis();
    closing = false;
}

void JPopupHolderComponent::visibilityChanged()
{
    // Restores the modal state when a modal popover is made visible again by something other than
    // vis(), this time without taking the keyboard focus.
    if (isVisible() && modal && !closing && isOnDesktop() && !isCurrentlyModal())
        enterModalState(false);
}

bool JPopupHolderComponent::keyPressed(const juce::KeyPress &key)
{
    // Escape closes a modal popover and is used up; other keys, and Escape on a non-modal one, are
    // passed on.
    if (modal && key == juce::KeyPress::escapeKey) {
        invis();
        return true;
    }
    return false;
}

void JPopupHolderComponent::setupClickScreenComponent()
{
    if (!clickScreenBlocksMouse)
        return;
    if (!clickScreen) {
        clickScreen = std::make_unique<juce::Component>("PopupClickScreen");
        // Takes the clicks itself, and being added after the canvas it lies above it, so the
        // patcher gets none. The popover listens to it, which keeps raising and dragging working.
        clickScreen->setInterceptsMouseClicks(true, false);
        clickScreen->addMouseListener(this, false);
        addAndMakeVisible(clickScreen.get());
    }
    resized();
}

void JPopupHolderComponent::mouseDown(const juce::MouseEvent &)
{
    // Brings the followed window to the front with focus, as a click in that window would.
    if (follower)
        if (juce::Component *window = follower->getTarget())
            window->toFront(true);
    dragStart = getPosition();
}

void JPopupHolderComponent::mouseDrag(const juce::MouseEvent &event)
{
    // The offset counts from the press, so it is added to the position at the press and not to the
    // current one: offsets of 5 and then 8 from 100 give 105 and 108.
    if (canDragBackground)
        setTopLeftPosition(dragStart + event.getOffsetFromDragStart());
}

// ---- Painting -------------------------------------------------------------------------------------

juce::Colour JPopupHolderComponent::getBackgroundColor() const
{
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_jrgba c{};
    // No view, no patcher or a failed colour query gives half-transparent black.
    if (!patcher || jpatcher_get_bgcolor(patcher, &c) != KIV_ERR_NONE)
        return juce::Colours::black.withAlpha(0.5f);
    // Maps 0 to 1 onto 0 to 255 with rounding, so 0.5 gives 128. NaN counts as 0.
    auto byte = [](double v) {
        return static_cast<juce::uint8>(std::lround((std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)) * 255.0));
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

// One closed outline around the content, clockwise from the top left corner, with the arrow as a
// detour of three points in its side. An area one pixel or less in a direction leaves the path
// empty.
void JPopupHolderComponent::setupBorderPath(juce::Path &path) const
{
    path.clear();
    const juce::Rectangle<float> area = getContentBounds().toFloat();
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 1 || h <= 1)
        return;
    // Held to half the shorter side so that neighbouring corners do not overlap: a corner size of
    // 30 on 100 by 20 becomes 10.
    const float r = std::isfinite(borderCornerSize) ? std::clamp(borderCornerSize, 0.0f, std::min(w, h) / 2) : 0.0f;
    const float half = static_cast<float>(arrowSize) / 2.0f;
    // The tip is stored in screen coordinates and converted at each painting, so it stays on the
    // button when the panel is moved.
    const juce::Point<float> tip = getLocalPoint(nullptr, arrowTip).toFloat();
    const float pi = juce::MathConstants<float>::pi;
    path.startNewSubPath(x + r, y);
    if (arrowSide == ArrowTop) {
        path.lineTo(tip.x - half, y);
        path.lineTo(tip);
        path.lineTo(tip.x + half, y);
    }
    path.lineTo(x + w - r, y);
    if (r > 0)
        path.addCentredArc(x + w - r, y + r, r, r, 0.0f, 0.0f, pi / 2);
    if (arrowSide == ArrowRight) {
        path.lineTo(x + w, tip.y - half);
        path.lineTo(tip);
        path.lineTo(x + w, tip.y + half);
    }
    path.lineTo(x + w, y + h - r);
    // JUCE measures arc angles clockwise from twelve o'clock, so this corner runs from pi / 2 to
    // pi.
    if (r > 0)
        path.addCentredArc(x + w - r, y + h - r, r, r, 0.0f, pi / 2, pi);
    if (arrowSide == ArrowBottom) {
        path.lineTo(tip.x + half, y + h);
        path.lineTo(tip);
        path.lineTo(tip.x - half, y + h);
    }
    path.lineTo(x + r, y + h);
    if (r > 0)
        path.addCentredArc(x + r, y + h - r, r, r, 0.0f, pi, 3 * pi / 2);
    // The left side is walked upwards, so the lower end of the arrow's base comes first.
    if (arrowSide == ArrowLeft) {
        path.lineTo(x, tip.y + half);
        path.lineTo(tip);
        path.lineTo(x, tip.y - half);
    }
    path.lineTo(x, y + r);
    if (r > 0)
        path.addCentredArc(x + r, y + r, r, r, 0.0f, 3 * pi / 2, 2 * pi);
    path.closeSubPath();
}

void JPopupHolderComponent::paint(juce::Graphics &g)
{
    // A thickness or corner size that is not finite is painted as 0.
    const float t = std::isfinite(borderThickness) ? borderThickness : 0.0f;
    const float corner = std::isfinite(borderCornerSize) ? std::max(0.0f, borderCornerSize) : 0.0f;
    const juce::Colour fill = getBackgroundColor();
    const juce::Colour border(borderColour);
    const bool stroked = t > 0 && border.getAlpha() != 0;
    // With an arrow the outline follows the content area and the margin around it stays clear
    // apart from arrow and stroke; without one the fill covers the whole component.
    if (drawArrow) {
        juce::Path outline;
        setupBorderPath(outline);
        if (fill.getAlpha() != 0) {
            g.setColour(fill);
            g.fillPath(outline);
        }
        if (stroked) {
            g.setColour(border);
            g.strokePath(outline, juce::PathStrokeType(t));
        }
        return;
    }
    if (fill.getAlpha() != 0) {
        g.setColour(fill);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), corner);
    }
    if (stroked) {
        g.setColour(border);
        // The stroke is centred on its outline, so the rectangle is drawn half a thickness inside:
        // width 212 and thickness 6 give a line centred from 3 to 209, which ends at the
        // component's edge.
        g.drawRoundedRectangle(t / 2, t / 2, static_cast<float>(getWidth()) - t, static_cast<float>(getHeight()) - t,
                               corner, t);
    }
}
