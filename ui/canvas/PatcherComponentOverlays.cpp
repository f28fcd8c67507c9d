// The canvas's overlays (guides, tinges, the palette target, drag-over
// badges, the inspector button, the cord deleter) and the canvas
// operations that make and end them.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/menu/lookandfeel.h"
#include "graphics/display/display.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/menus/circularmenu.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"

namespace {

// Accepts a null canvas because the constructors call it in their initialiser lists, before their
// bodies can check anything.
ZoomController *zoomOf(PatcherComponent *canvas) { return canvas ? canvas->getZoomController() : nullptr; }

juce::DropShadow blackShadow(int radius) { return juce::DropShadow(juce::Colours::black.withAlpha(0.6f), radius, {}); }

// Fades a component out (when it shows and ms > 0) and deletes it: the
// toolkit's animator keeps a proxy image for the fade.
void fadeOutAndDelete(std::unique_ptr<juce::Component> component, int ms)
{
    if (!component)
        return;
    // isShowing also requires each parent to be visible, so a component in a hidden layer is
    // deleted without a fade, as it is when no animator can be had.
    if (ms > 0 && component->isShowing())
        if (juce::ComponentAnimator *animator = canvasAnimatorToStart())
            animator->fadeOut(component.get(), ms);
    component.reset();
}

}  // namespace

// ---- Alignment guides ----------------------------------------------------------------------

AlignmentGuideComponent::AlignmentGuideComponent(PatcherComponent *c, juce::Point<double> pa, juce::Point<double> pb)
    : ZoomableComponent(zoomOf(c)), canvas(c), a(pa), b(pb)
{
    // Guides let the mouse through to the boxes beneath them. The tools layer only shows the guide
    // as a child and does not own it; the slot later given to remove does.
    setInterceptsMouseClicks(false, false);
    if (canvas && canvas->getToolsLayer())
        canvas->getToolsLayer()->addAndMakeVisible(this);
    updateComponentBounds();
}

AlignmentGuideComponent::~AlignmentGuideComponent() = default;

void AlignmentGuideComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    // The two ends may come in either order. Ends (10, 50) and (10, 20) give x 10, y 20, width 0
    // and height 30, and the width is then raised to 1 so that a straight guide has something to
    // paint.
    x = std::min(a.x, b.x);
    y = std::min(a.y, b.y);
    width = std::fabs(a.x - b.x);
    height = std::fabs(a.y - b.y);
    // Written as a negated comparison, this catches NaN as well as zero.
    if (!(width > 0))
        width = 1;
    if (!(height > 0))
        height = 1;
}

void AlignmentGuideComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    g.fillAll(KivLookAndFeel::themeColour("alignmentguide"));
}

void AlignmentGuideComponent::remove(std::unique_ptr<AlignmentGuideComponent> &slot, int ms)
{
    // The slot is emptied before the guide is destroyed, so the canvas never sees a pointer to a
    // guide on its way out. An empty slot passes null on, which is ignored.
    std::unique_ptr<juce::Component> held(slot.release());
    fadeOutAndDelete(std::move(held), ms);
}

// ---- Tinges --------------------------------------------------------------------------------

TingeComponent::TingeComponent(PatcherComponent *c, const t_rect &grown, juce::Colour col)
    : ZoomableComponent(zoomOf(c)), canvas(c), rect(grown), colour(col)
{
    setInterceptsMouseClicks(false, false);
}

TingeComponent::~TingeComponent()
{
    stopTimer();
    // Whichever way a tinge ends, this takes it off both of the canvas's lists.
    if (canvas)
        canvas->notifyTingeIsAboutToDie(this);
}

void TingeComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = rect.x;
    y = rect.y;
    width = rect.width;
    height = rect.height;
}

void TingeComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    g.setColour(colour.withMultipliedAlpha(static_cast<float>(alpha)));
    // The local bounds already include the zoom and the transform is not applied, so the corner
    // radius is scaled by hand: 9 becomes 18 at zoom 2.
    g.fillRoundedRectangle(getLocalBounds().toFloat(), static_cast<float>(9.0 * zoom));
}

void TingeComponent::startFade()
{
    fadingStarted = true;
    startTimer(100);
}

void TingeComponent::deleteNow()
{
    alpha = 0;
    repaint();
    // The tinge is gone after this, so neither this method nor its caller may touch it again.
    delete this;
}

void TingeComponent::timerCallback()
{
    // The first tick after start marks the end of the holding time and switches the timer to 100
    // ms. From then on alpha falls by 0.05 a tick, or 0.5 a second.
    if (!fadingStarted) {
        fadingStarted = true;
        startTimer(100);
    }
    repaint();
    // Repeated subtraction of 0.05 is not exact in binary; the small margin stops a value meant to
    // be 0.05 from lasting one more tick. The return is needed because alpha no longer exists
    // after the delete.
    if (alpha <= 0.05 + 1e-9) {
        delete this;
        return;
    }
    alpha -= 0.05;
}

TingeComponent *PatcherComponent::tinge(const t_rect &rect, bool hilite, bool scroll, bool animate, bool keep)
{
    if (scroll && viewport && viewport->isHorizontalScrollBarShown() && viewport->isVerticalScrollBarShown())
        scrollViewportToShow(rect, animate);
    // Four units of margin on each side: a box at (100, 50) sized 60 by 20 gives a tinge at (96,
    // 46) sized 68 by 28.
    const t_rect grown{rect.x - 4, rect.y - 4, rect.width + 8, rect.height + 8};
    auto *t = new TingeComponent(this, grown,
                                 KivLookAndFeel::themeColour(hilite ? "patcher_tinge_hilite" : "patcher_tinge_object"));
    // The lists and the layer hold plain pointers. The tinge owns itself and ends by its timer or
    // through fadeTingeAndDelete.
    liveTinges.add(t);
    toolsLayer->addAndMakeVisible(t);
    t->updateComponentBounds();
    // Unless kept, a tinge times itself out, and null is returned so that no caller holds a
    // pointer that will dangle. A kept one gets no timer, and the caller must end it with
    // fadeTingeAndDelete.
    if (!keep) {
        t->start(hilite ? 2500 : 1000);
        return nullptr;
    }
    keptTinges.add(t);
    return t;
}

void PatcherComponent::fadeTingeAndDelete(TingeComponent *t, long fadeTime)
{
    // The list lookup compares addresses only, so a pointer to a tinge already gone is turned away
    // without being read, and a second call for the same tinge does nothing.
    if (!t || !keptTinges.contains(t))
        return;
    keptTinges.removeFirstMatchingValue(t);
    // Only the sign of fadeTime counts: 0 and 500 start the same fade, and a negative value
    // deletes at once.
    if (fadeTime >= 0)
        t->startFade();
    else
        t->deleteNow();
}

void PatcherComponent::notifyTingeIsAboutToDie(TingeComponent *t)
{
    keptTinges.removeFirstMatchingValue(t);
    liveTinges.removeFirstMatchingValue(t);
}

// ---- The palette target --------------------------------------------------------------------

PaletteTargetComponent::PaletteTargetComponent(PatcherComponent *c, int px, int py)
    : ZoomableComponent(zoomOf(c)), canvas(c), x(px), y(py)
{
    setInterceptsMouseClicks(false, false);
    startTimer(200);
}

PaletteTargetComponent::~PaletteTargetComponent() { stopTimer(); }

void PaletteTargetComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height)
{
    bx = x;
    by = y;
    width = 20;
    height = 20;
}

void PaletteTargetComponent::step()
{
    // The step is applied first and reversed once past a limit. Rising from 0.65, alpha reaches
    // 0.75 and turns; falling from 0.35, it reaches 0.25 and turns again. Between the limits it
    // keeps its direction.
    alpha += alphaStep;
    if (alpha > 0.7)
        alphaStep = -0.1;
    else if (alpha < 0.3)
        alphaStep = 0.1;
    repaint();
}

void PaletteTargetComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    // With the transform on the context, the shapes are given in the target's own 20 by 20 units.
    // The ring's line is 4 wide and centred on a square from 2 to 18, so it just fills the bounds.
    g.addTransform(transform);
    g.setColour(juce::Colours::red.withAlpha(static_cast<float>(juce::jlimit(0.0, 1.0, alpha))));
    g.drawRoundedRectangle(2.0f, 2.0f, 16.0f, 16.0f, 6.0f, 4.0f);
    g.fillRoundedRectangle(7.0f, 7.0f, 6.0f, 6.0f, 2.0f);
}

void PatcherComponent::showTarget(double x, double y)
{
    // The old target goes first; assigning alone would build the new one while the old one still
    // showed.
    paletteTarget.reset();
    paletteTarget = std::make_unique<PaletteTargetComponent>(this, static_cast<int>(x), static_cast<int>(y));
    toolsLayer->addAndMakeVisible(paletteTarget.get());
    paletteTarget->updateComponentBounds();
}

void PatcherComponent::hideTarget() { paletteTarget.reset(); }

// ---- Drag-over badges ----------------------------------------------------------------------

DragoverFeedbackBadgeComponent::DragoverFeedbackBadgeComponent(BoxComponent *b, t_object *o, double s)
    : ZoomableComponent(b ? b->getZoomController() : nullptr), box(b), object(o), size(s)
{
    setInterceptsMouseClicks(false, false);
    shadow.setShadowProperties(blackShadow(1));
    setComponentEffect(&shadow);
}

// The component only borrows the effect, so it is detached before the shadow member is destroyed.
DragoverFeedbackBadgeComponent::~DragoverFeedbackBadgeComponent() { setComponentEffect(nullptr); }

void DragoverFeedbackBadgeComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    double bx = 0, by = 0, bw = 0, bh = 0;
    if (BoxComponent *c = box.getComponent())
        c->getBoundsCanvasRelative(bx, by, bw, bh);
    // Sits inside the box's top right corner: for a box at x 100 and 60 wide, a badge of 16 starts
    // at 144.
    x = bx + bw - size;
    y = by;
    width = size;
    height = size;
}

void DragoverFeedbackBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    // The object is asked once, at the first paint. The flag is set before the call, so an object
    // that names no usable picture is not asked again on later paints.
    if (object && !asked) {
        asked = true;
        t_symbol *name = nullptr;
        object_method(object, gensym("drawdragoverfeedback"), &name);
        if (name && name != gensym("")) {
            juce::File file(juce::String::fromUTF8(name->s_name));
            if (file.existsAsFile())
                picture = juce::Drawable::createFromImageFile(file);
        }
    }
    // Without a picture nothing is drawn, not even the ring.
    if (!picture)
        return;
    const float s = static_cast<float>(size);
    juce::Path ring;
    ring.addEllipse(0, 0, s, s);
    g.setColour(juce::Colours::white);
    g.strokePath(ring, juce::PathStrokeType(3.0f), transform);
    picture->drawWithin(g, juce::Rectangle<float>(0.5f, 0.5f, s - 1, s - 1).transformedBy(transform),
                        juce::RectanglePlacement::stretchToFit, 1.0f);
}

void PatcherComponent::addDragoverFeedbackBadge(BoxComponent *component, t_object *object)
{
    if (!component)
        return;
    char id[64];
    // The ID is built from the box's address, so code that has the box can find its badge among
    // the layer's children. Nothing here keeps the pointer and the layer does not own the badge,
    // so whoever takes it away must also delete it.
    std::snprintf(id, sizeof id, "%p_dofbadge", static_cast<void *>(component->getBox()));
    auto *badge = new DragoverFeedbackBadgeComponent(component, object, 16);
    badge->setComponentID(id);
    patchingToolsLayer->addAndMakeVisible(badge);
    badge->updateComponentBounds();
    badge->repaint();
}

// ---- The inspector button ------------------------------------------------------------------

InspectorButtonComponent::InspectorButtonComponent(BoxComponent *b)
    : ZoomableComponent(b ? b->getZoomController() : nullptr), box(b)
{
    shadow.setShadowProperties(blackShadow(2));
    setComponentEffect(&shadow);
    if (b) {
        // Listening to the box lets the button follow it when it moves or changes size. The
        // destructor undoes each of these steps, provided the box still exists.
        b->addComponentListener(this);
        b->setInspectorButtonShown(true);
        b->repaint();
    }
}

InspectorButtonComponent::~InspectorButtonComponent()
{
    setComponentEffect(nullptr);
    if (BoxComponent *b = box.getComponent()) {
        b->removeComponentListener(this);
        b->setInspectorButtonShown(false);
        b->repaint();
    }
}

void InspectorButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    double bx = 0, by = 0, bw = 0, bh = 0;
    double margin = 7;
    if (BoxComponent *b = box.getComponent()) {
        b->getBoundsCanvasRelative(bx, by, bw, bh);
        margin = b->getMargin();
    }
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    // Dividing by the zoom keeps the button the same size on screen: at zoom 2 it is 9 canvas
    // units, which is again 18 pixels. A zoom of 0 or less counts as 1.
    const double s = 18.0 / (zoom > 0 ? zoom : 1.0);
    // Four fifths of the button lies left of the box's edge inside its margin. With bx 100, margin
    // 7 and s 18, x is 100 + 7 - 14.4 = 92.6.
    x = bx + margin - 0.8 * s;
    y = by + bh / 2 - s / 2;
    width = s;
    height = s;
}

void InspectorButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    // Fixed pixel sizes work here without the transform, because the bounds come out at 18 pixels
    // at any zoom.
    PostCircularMenu::paintLogoCircle(g, 2, 14, isMouseOver(), pressed);
}

void InspectorButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    repaint();
    jclue_writetext(0, "", juce::translate("Open the object's action menu").toRawUTF8());
}

void InspectorButtonComponent::mouseExit(const juce::MouseEvent &e)
{
    repaint();
    jclue_clear();
    // Left for anywhere but its box, the button goes; back over the box,
    // the box's hover decides.
    BoxComponent *b = box.getComponent();
    PatcherComponent *canvas = b ? b->getPatcherComponent() : nullptr;
    // The test uses screen coordinates because the event's position is relative to the button, not
    // the box. Deleting the button has to be the last thing done here.
    if (canvas && !b->getScreenBounds().contains(e.getScreenPosition()))
        canvas->deleteInspectorButton();  // deletes this button
}

void InspectorButtonComponent::mouseDown(const juce::MouseEvent &)
{
    pressed = true;
    repaint();
    BoxComponent *b = box.getComponent();
    PatcherComponent *canvas = b ? b->getPatcherComponent() : nullptr;
    if (canvas)
        canvas->showCircleMenuFor(b);  // deletes this button
}

void InspectorButtonComponent::mouseDrag(const juce::MouseEvent &e)
{
    // The pressed look follows the pointer in and out of the button, with a repaint only when it
    // changes.
    const bool over = getLocalBounds().contains(e.getPosition());
    if (over != pressed) {
        pressed = over;
        repaint();
    }
}

void InspectorButtonComponent::mouseUp(const juce::MouseEvent &)
{
    pressed = false;
    repaint();
}

void InspectorButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void PatcherComponent::showInspectorButton(BoxComponent *component)
{
    // The old button must go before a new one is made. Its destructor clears the shown flag on its
    // box, and for the same box that would undo what the new button's constructor had just set.
    deleteInspectorButton();
    if (!component)
        return;
    inspectorButton = std::make_unique<InspectorButtonComponent>(component);
    toolsLayer->addAndMakeVisible(inspectorButton.get());
    inspectorButton->updateComponentBounds();
}

void PatcherComponent::deleteInspectorButton() { inspectorButton.reset(); }

// ---- The patch-cord deleter ----------------------------------------------------------------

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *c, PatchlineComponent *l, int px, int py)
    : ZoomableComponent(zoomOf(c)), canvas(c), line(l), x(px), y(py)
{
    shadow.setShadowProperties(blackShadow(2));
    setComponentEffect(&shadow);
}

PatchlineDeleterComponent::~PatchlineDeleterComponent() { setComponentEffect(nullptr); }

void PatchlineDeleterComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height)
{
    bx = x;
    by = y;
    width = 13;
    height = 13;
}

void PatchlineDeleterComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    juce::Colour red = juce::Colours::red.withAlpha(0.85f);
    if (pressed)
        red = red.darker(0.25f);
    juce::Path circle;
    circle.addEllipse(0, 0, 13, 13);
    g.setColour(red);
    g.fillPath(circle, transform);
    juce::Path cross;
    cross.startNewSubPath(4, 4);
    cross.lineTo(9, 9);
    cross.startNewSubPath(4, 9);
    cross.lineTo(9, 4);
    g.setColour(juce::Colours::white);
    g.strokePath(cross, juce::PathStrokeType(1.5f), transform);
}

// The deleter owns itself and goes when the mouse leaves it, so a plain pointer to it must not be
// kept.
void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &) { delete this; }

void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &)
{
    pressed = true;
    repaint();
}

void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &)
{
    // The cord is fetched into a local first, since line is a member and goes with the delete. If
    // the cord's component has gone meanwhile, cord is null and nothing is freed.
    PatchlineComponent *l = line.getComponent();
    t_object *cord = l ? l->getLine() : nullptr;
    delete this;
    // Not an undoable step: the cord goes as the patcher frees it.
    if (cord)
        object_free(cord);
}

// ---- The box action menu -------------------------------------------------------------------

void PatcherComponent::showCircleMenuFor(BoxComponent *component)
{
    // This may destroy the very button whose mouseDown made the call, so that handler must do
    // nothing afterwards.
    deleteInspectorButton();
    if (!component)
        return;
    // The menu's callback may run after the box has been deleted; the safe pointer then gives null
    // and the callback does nothing.
    juce::Component::SafePointer<BoxComponent> held(component);
    double x = 0, y = 0, w = 0, h = 0;
    component->getBoundsCanvasRelative(x, y, w, h);
    // The menu is anchored at the middle of the box's left edge, beside where the button was.
    const juce::Point<int> at = canvasToScreen(x, y + h / 2);
    PostCircularMenu::show(component->getBox(), view, at, [held] {
        if (BoxComponent *b = held.getComponent())
            if (b->isEditing())
                b->endEdit();
    });
    // The hover state is found again where the mouse is now.
    if (kivapp_hasdisplay()) {
        juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        // A made-up move makes the toolkit work out anew what is under the pointer. It is left out
        // while a mouse button is down.
        if (!source.isDragging())
            source.triggerFakeMove();
    }
}

void PatcherComponent::updateInspectorButton(BoxComponent *component, int kind, juce::Point<double> canvasPoint,
                                             const juce::ModifierKeys &mods)
{
    t_object *box = component->getBox();
    // The button is for boxes with a text field, or those that answer dragtarget with something
    // other than null; the method is looked up before it is called.
    const bool takes = jbox_get_textfield(box) ||
                       (zgetfn(box, gensym("dragtarget")) && object_method(box, gensym("dragtarget")) != nullptr);
    PatcherComponent *outer = getOutermostPatcherComponent();
    // The box being edited is asked of the outermost canvas, so the test also holds when this
    // canvas is nested inside another.
    const bool edited = object_classname(box) == gensym("newobj") && outer && outer->getCurrentEditBox() == component;
    // The button shows only when patching, over the box's content, with no Shift, Alt or Command
    // held, and not on a newobj box whose text is being edited. If a condition fails, a button
    // already showing goes.
    if (getPresentation() || !takes || edited || (kind != HitBoxContent && kind != HitBoxForEditing) ||
        mods.isShiftDown() || mods.isAltDown() || mods.isCommandDown()) {
        deleteInspectorButton();
        return;
    }
    double x = 0, y = 0, w = 0, h = 0;
    component->getBoundsCanvasRelative(x, y, w, h);
    if (PostCircularMenu::isPointOverButton(t_rect{x, y, w, h}, canvasPoint.x, canvasPoint.y) &&
        selectedBoxes.getNumSelected() <= 1) {
        // A button that already belongs to this box is kept, so repeated calls do not destroy and
        // rebuild it under the pointer.
        if (!inspectorButton || inspectorButton->getBoxComponent() != component)
            showInspectorButton(component);
    } else {
        deleteInspectorButton();
    }
}
