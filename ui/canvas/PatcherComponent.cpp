/*
 * Builds and tears down the canvas, switches it between its locked, unlocked and presentation
 * looks, and schedules the recomputation of its extent. The constructor stacks six layers in the
 * content component and hangs that in a viewport; two maps lead from model objects to their
 * components. A mode change runs through updateVisibilityOfContent, which ends by asking for a
 * bounds update; such requests merge on one queue element, or wait in a pending flag while the
 * patcher animates. Hover changes reach the owned listeners as an exit followed by an entry.
 * Destruction follows a strict order, because dying components call back into the canvas.
 */
#include "ui/canvas/PatcherComponent.h"

#include "graphics/display/display.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "shell/shell.h"
#include "ui/canvas/AssistancePatcherComponentListener.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/SizingPatcherComponentListener.h"
#include "ui/canvas/BoxIOComponentListener.h"
#include "ui/canvas/BoxSizingComponent.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlinePatcherComponentListener.h"
#include "ui/canvas/PatcherComponentDisableScreen.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

struct CanvasSyms {
    t_symbol *minimumviewspan = gensym("minimumviewspan");
    t_symbol *devicewidth = gensym("devicewidth");
    t_symbol *deviceheight = gensym("deviceheight");
    t_symbol *boxmouseenter = gensym("boxmouseenter");
    t_symbol *boxmousemove = gensym("boxmousemove");
    t_symbol *boxmouseleave = gensym("boxmouseleave");
    t_symbol *ismappingenabled = gensym("ismappingenabled");
    t_symbol *patchlinecolor = gensym("patchlinecolor");
    t_symbol *boxanimatetime = gensym("boxanimatetime");
    t_symbol *startdrag = gensym("startdrag");
    t_symbol *enddrag = gensym("enddrag");
    t_symbol *resizenotify = gensym("resizenotify");
    t_symbol *updatelookandfeel = gensym("updatelookandfeel");
    t_symbol *unlockedinteraction = gensym("unlockedinteraction");
    t_symbol *autolockunselected = gensym("autolockunselected");
    t_symbol *newpatcherview = gensym("newpatcherview");
    t_symbol *internalnewpatcherview = gensym("internalnewpatcherview");
    t_symbol *patcherview_vis = gensym("patcherview_vis");
    t_symbol *hidden = gensym("hidden");
    t_symbol *useimagebuffer = gensym("useimagebuffer");
    t_symbol *midpoints = gensym("midpoints");
    t_symbol *del = gensym("delete");
    t_symbol *extract = gensym("extract");
};

// The symbols are interned on the first call, which the constructor makes, and not during static
// initialisation. Later calls return the same object.
const CanvasSyms &csyms()
{
    static const CanvasSyms made;
    return made;
}

// Process-wide: the theme colours read by the first canvas and whether
// the preference is defined. Main thread.
struct CanvasModule {
    bool firstmade = false;
    juce::Colour assistanceBackground, assistanceText, boxSelection;
    PatcherComponent::SizingHandleHook sizingHook;
};

// Until the first canvas is constructed the colours are default juce::Colour values (transparent
// black), and getBoxSelectionColour answers that.
CanvasModule s_canvas;

// The queue element's callback. It passes false, so the recomputation is not forced and may still
// be put off by a gesture or an animation.
void updateBoundsForPatcherComponent(PatcherComponent *canvas)
{
    if (canvas)
        canvas->doUpdateBounds(false);
}

// Returns a plain pointer that the caller must own; makeLayers hands each one to a unique_ptr. The
// click flags let a press fall through the layer's empty areas while its children can still take
// it.
juce::Component *newLayer()
{
    auto *layer = new juce::Component();
    layer->setInterceptsMouseClicks(false, true);
    // A layer paints nothing of its own: the toolkit then neither looks
    // through its thousands of children for opaque ones to leave out of its
    // paint, nor of its parent's (they only paint over what lies below).
    layer->setPaintingIsUnclipped(true);
    return layer;
}

}  // namespace

const juce::Identifier PatcherComponent::PROP_SELECTED("selected");
const juce::Identifier PatcherComponent::PROP_START_X("start_x");
const juce::Identifier PatcherComponent::PROP_START_Y("start_y");
const juce::Identifier PatcherComponent::PROP_START_WIDTH("start_width");
const juce::Identifier PatcherComponent::PROP_START_HEIGHT("start_height");
const juce::Identifier PatcherComponent::PROP_START_FONTSIZE("start_fontsize");
const juce::Identifier PatcherComponent::PROP_SELECTED_AT_DRAG_START("selected_at_drag_start");

int PatcherComponent::s_boxfadetime = 200;
long PatcherComponent::s_boxsnapmargin = 2;
bool PatcherComponent::s_buffercordstoimage = false;

// ---- Construction and destruction ----------------------------------------------------------

PatcherComponent::PatcherComponent(t_object *p, t_object *v)
    : patcher(p), view(v), selectedBoxes(this), selectedLines(this)
{
    KIV_ASSERT_MAIN_THREAD();
    (void)csyms();
    // Runs once per process: canvases made later reuse these colours, and the preference is not
    // defined a second time.
    if (!s_canvas.firstmade) {
        s_canvas.firstmade = true;
        s_canvas.assistanceBackground = KivLookAndFeel::themeColour("toolbar_background_active");
        s_canvas.assistanceText = KivLookAndFeel::themeColour("kivwindow_posttext");
        s_canvas.boxSelection = KivLookAndFeel::themeColour("box_selection_background");
        preferences_define("patcher_boxsnapmargin", "long", "Box Snap Margin", nullptr, "Patching", 0,
                           classbuild<t_object>::getter<patchercomponent_getboxsnapmargin>(),
                           classbuild<t_object>::setter<patchercomponent_setboxsnapmargin>(), 0);
    }
    // The element carries this canvas as a plain pointer, so the destructor has to unset and free
    // it before the canvas is gone.
    boundsQueueElement = sysqelem_new(this, classbuild_callback<updateBoundsForPatcherComponent, void, void *, t_object *>(),
                                      nullptr, nullptr);
    // Made before the zoom controller, the layers' parenting and the viewport, since those three
    // take the content's pointer.
    content = std::make_unique<PatcherContentComponent>(this);
    makeLayers();
    disableUIScreen = std::make_unique<PatcherComponentDisableScreen>(
        this, juce::Colour::fromRGBA(245, 245, 245, 255).withAlpha(0.7f));
    deviceStateScreen = std::make_unique<PatcherComponentDisableScreen>(this, juce::Colours::transparentBlack);
    if (s_buffercordstoimage)
        patchlineLayer->setBufferedToImage(true);
    // Overrides what newLayer set: neither the layer nor the cords in it take mouse events, so
    // presses reach what lies beneath. Cords are found by a search at the mouse position instead.
    patchlineLayer->setInterceptsMouseClicks(false, false);
    zoomController = std::make_unique<ZoomController>(this, content.get());
    // The animator's change message is what releases a bounds update held until components stop
    // gliding; see changeListenerCallback. Without a display the desktop is left untouched.
    if (kivapp_hasdisplay())
        juce::Desktop::getInstance().getAnimator().addChangeListener(this);
    controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    // The order of this list is the stacking order, lowest first: background boxes lie at the
    // bottom and patching tools on top. placePatchlineLayer moves the cord layer afterwards when
    // the mode changes.
    for (juce::Component *layer : {backgroundBoxLayer.get(), boxLayer.get(), patchlineLayer.get(), toolsLayer.get(),
                                   hideWhenDraggingLayer.get(), patchingToolsLayer.get()})
        content->addAndMakeVisible(layer);
    viewport = std::make_unique<PatcherViewport>(this);
    addAndMakeVisible(viewport.get());
    if (KivLookAndFeel *look = KivLookAndFeel::getShared())
        viewport->setLookAndFeel(look);
    // The false keeps ownership of the content with this class's unique_ptr; with true the
    // viewport would delete it as well.
    viewport->setViewedComponent(content.get(), false);
    freeCachedImages();
    makeListeners();
}

// Made once, in this order (they hear each event from the last to the
// first): assistance, sizing, signal probe, cords, inlet and outlet
// highlight, event probe. The sizing and probe listeners join in their
// places as they come.
void PatcherComponent::makeListeners()
{
    addPatcherComponentListener(new AssistancePatcherComponentListener());
    sizingListener = new SizingPatcherComponentListener();
    addPatcherComponentListener(sizingListener);
    addPatcherComponentListener(new PatchlinePatcherComponentListener(this));
    addPatcherComponentListener(new BoxIOComponentListener());
}

void PatcherComponent::makeLayers()
{
    backgroundBoxLayer.reset(newLayer());
    boxLayer.reset(newLayer());
    patchlineLayer.reset(newLayer());
    hideWhenDraggingLayer.reset(newLayer());
    toolsLayer.reset(newLayer());
    patchingToolsLayer.reset(newLayer());
    // The background boxes start out deaf to the mouse; applyBackgroundLayerClicks decides again
    // for the current mode.
    backgroundBoxLayer->setInterceptsMouseClicks(false, false);
}

PatcherComponent::~PatcherComponent()
{
    KIV_ASSERT_MAIN_THREAD();
    // Must come before endEdit below: an edit that ends while this flag is set commits nothing.
    closing = true;
    // The box being edited is recorded in the outermost canvas of a nest, so a canvas inside a box
    // has to look there and not at its own field.
    PatcherComponent *outer = getOutermostPatcherComponent();
    if (BoxComponent *editing = outer ? outer->getCurrentEditBox() : nullptr)
        editing->endEdit();
    sizingHandles.clear();
    scalingHandles.reset();
    // Keyboard commands, overlays and snapping: the overlays go first.
    inspectorButton.reset();
    paletteTarget.reset();
    keptTinges.clear();
    // Nothing in this loop takes a tinge off the list itself; it ends because deleting a tinge
    // reports to notifyTingeIsAboutToDie. If that stopped removing the entry, the loop would
    // delete the same tinge again.
    while (!liveTinges.isEmpty())
        delete liveTinges.getLast();
    // Each selection is emptied before the components it refers to are deleted. Those components
    // report their deletion to the canvas, so the two maps are cleared only further down.
    selectedLines.deselectAll();
    patchlineComponents.clear();
    selectedBoxes.deselectAll();
    groupIndividualSelection = nullptr;
    // The hover component is a plain pointer. It is dropped while the listeners still exist to
    // hear the exit, and before the boxes are deleted.
    clearHoverTarget();
    boxComponents.clear();
    // The animator belongs to the desktop and outlives this canvas, so a registration left behind
    // would call a deleted listener.
    if (juce::ComponentAnimator *animator = canvasRunningAnimator())
        animator->removeChangeListener(this);
    else if (kivapp_hasdisplay())
        juce::Desktop::getInstance().getAnimator().removeChangeListener(this);
    hideWhenDraggingLayer.reset();
    toolsLayer.reset();
    patchingToolsLayer.reset();
    disableUIScreen.reset();
    deviceStateScreen.reset();
    // Only the viewport goes here. The content it shows is a member and lives until the members
    // are destroyed after this body.
    viewport.reset();
    boxMap.clear();
    lineMap.clear();
    learningFocusBox = nullptr;
    if (boundsQueueElement) {
        // Unset first, so a bounds update already queued cannot run on a canvas that is going.
        sysqelem_unset(boundsQueueElement);
        object_free(boundsQueueElement);
        boundsQueueElement = nullptr;
    }
    listeners.clear();
}

// ---- Small queries -------------------------------------------------------------------------

// Both read from the view's record, as its attributes read them: a view's
// first show asks them of every box and cord it makes, several times each.
bool PatcherComponent::getLocked() const
{
    // The record is read directly only after patcherview_is confirms the type the cast needs;
    // other views go through the accessor. A null view counts as unlocked.
    if (view && patcherview_is(view))
        return reinterpret_cast<const t_patcherview *>(view)->locked != 0;
    return view && patcherview_get_locked(view) != 0;
}

bool PatcherComponent::getPresentation() const
{
    if (view && patcherview_is(view))
        return reinterpret_cast<const t_patcherview *>(view)->presentation != 0;
    return view && patcherview_get_presentation(view) != 0;
}

// Uses find and not the index operator, which would add an empty entry for an unknown box. Unknown
// boxes give null.
BoxComponent *PatcherComponent::boxComponentFromBox(t_object *box) const
{
    const auto found = boxMap.find(box);
    return found == boxMap.end() ? nullptr : found->second;
}

PatchlineComponent *PatcherComponent::patchlineComponentFromLine(t_object *line) const
{
    const auto found = lineMap.find(line);
    return found == lineMap.end() ? nullptr : found->second;
}

t_object *PatcherComponent::patcherFromContentComponent(juce::Component *component)
{
    auto *c = dynamic_cast<PatcherContentComponent *>(component);
    return c && c->getPatcherComponent() ? c->getPatcherComponent()->getPatcher() : nullptr;
}

PatcherComponent *PatcherComponent::getOutermostPatcherComponent()
{
    PatcherComponent *outer = this;
    // The walk goes up to the top without stopping at the first canvas, so the last one met wins:
    // for canvas A inside a box of B inside a box of C, A answers C.
    for (juce::Component *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(c))
            outer = canvas;
    return outer;
}

BoxComponent *PatcherComponent::getCurrentEditBox() const { return currentEditBox.getComponent(); }

// ---- Listeners -------------------------------------------------------------------------------

void PatcherComponent::addPatcherComponentListener(PatcherComponentListener *listener)
{
    // The list owns what is added and deletes it with the canvas, so a listener must be
    // heap-allocated and added once. Null is ignored.
    if (listener)
        listeners.add(listener);
}

void PatcherComponent::notifyListeners(const std::function<void(PatcherComponentListener &)> &f)
{
    // Going backwards lets a listener remove itself without another being skipped, and an index
    // past the end reads as null, which the test catches.
    for (int i = listeners.size(); --i >= 0;)
        if (PatcherComponentListener *l = listeners[i])
            f(*l);
}

void PatcherComponent::updateMouseNearParameters(int kind, juce::Component *component, long index)
{
    if (kind == hoverKind && component == hoverComponent && index == hoverIndex)
        return;
    // The exits are sent while the hover fields still hold the old target, and the entries after
    // they hold the new one, so a listener that reads them sees the matching values. Going from
    // inlet 0 to inlet 1 of one box keeps the kind but changes the index, so an inlet exit and an
    // inlet entry are both sent. Kinds without a case, such as HitBoxContent, send nothing.
    const int old = hoverKind;
    notifyListeners([this, old](PatcherComponentListener &l) {
        switch (old) {
        case HitInlet: l.mouseExitInletArea(this); break;
        case HitOutlet: l.mouseExitOutletArea(this); break;
        case HitPatchline: l.mouseExitLine(this); break;
        case HitPatchlineLocked: l.mouseExitLineLocked(this); break;
        default: break;
        }
    });
    hoverKind = kind;
    hoverComponent = component;
    hoverIndex = index;
    notifyListeners([this, kind](PatcherComponentListener &l) {
        switch (kind) {
        case HitInlet: l.mouseEnterInletArea(this); break;
        case HitOutlet: l.mouseEnterOutletArea(this); break;
        case HitPatchline: l.mouseEnterLine(this); break;
        case HitPatchlineLocked: l.mouseEnterLineLocked(this); break;
        default: break;
        }
    });
}

// ---- Mode and visibility ---------------------------------------------------------------------

void PatcherComponent::applyBoxClicks(BoxComponent *component, bool locked)
{
    if (locked) {
        // In a locked view a box that ignores clicks lets them through to what lies below, its
        // child components included. Unlocked, the flag is disregarded so that the box can still
        // be selected and moved.
        const bool takes = !jbox_get_ignoreclick(component->getBox());
        component->setInterceptsMouseClicks(takes, takes);
    } else {
        component->setInterceptsMouseClicks(true, true);
    }
}

void PatcherComponent::applyBackgroundLayerClicks()
{
    // Background boxes can be clicked in a locked view, and in an unlocked one unless the patcher
    // locks its background. Unlocked with a locked background, presses pass through them to the
    // canvas.
    const bool children = getLocked() || !jpatcher_get_bglocked(patcher);
    backgroundBoxLayer->setInterceptsMouseClicks(false, children);
}

void PatcherComponent::placePatchlineLayer(bool locked)
{
    // toBehind puts the layer directly below the one given. Locked, the cords run under the
    // foreground boxes; unlocked, they lie over the boxes and just under the tools, so they stay
    // visible while being edited.
    if (locked)
        patchlineLayer->toBehind(boxLayer.get());
    else
        patchlineLayer->toBehind(toolsLayer.get());
    patchlineLayer->setVisible(true);
}

void PatcherComponent::fadeOutAndHide(juce::Component *component, int ms)
{
    if (ms > 0 && component->isShowing()) {
        if (juce::ComponentAnimator *animator = canvasAnimatorToStart()) {
            animator->fadeOut(component, ms);
            return;
        }
    }
    component->setVisible(false);
}

void PatcherComponent::updateVisibilityOfContent(bool animate)
{
    // When the canvas is not showing, fade stays 0 and the components are placed and shown or
    // hidden at once.
    const bool showing = isShowing();
    int fade = 0;
    if (showing) {
        if (animate) {
            fade = static_cast<int>(object_attr_getlong(patcher, csyms().boxanimatetime));
            // Holding Shift slows the transition sevenfold: 200 ms becomes 1400 ms.
            if (ShiftKeyDown())
                fade *= 7;
        } else {
            // A showing canvas fades even when animate is false, over the fixed s_boxfadetime and
            // not the patcher's attribute.
            fade = s_boxfadetime;
        }
    }
    // Applies to this pass only; it is set back to 0 near the end, so later changes of bounds do
    // not glide.
    if (animate)
        zoomController->setAnimationTime(fade);
    viewport->repaint();
    const bool locked = getLocked(), presentation = getPresentation();
    if (showing || isOnDesktop()) {
        if (content && content->isShowing())
            content->grabKeyboardFocus();
        else if (!content)
            grabKeyboardFocus();
    }
    for (BoxComponent *component : boxComponents) {
        t_object *box = component->getBox();
        bool visible;
        // The hidden flag counts only in a locked view. A box flagged hidden but not in
        // presentation shows in an unlocked patching view, disappears when that is locked, and is
        // absent from presentation either way.
        if (locked)
            visible = !jbox_get_hidden(box) && (!presentation || jbox_get_presentation(box));
        else
            visible = !presentation || jbox_get_presentation(box);
        const juce::Rectangle<int> target = component->getComponentBounds();
        const float alpha = visible ? 1.0f : 0.0f;
        // A component that was never painted has no earlier look to fade from, so it takes its
        // final state directly. A running animation is cancelled first, without jumping to its
        // end, because it would overwrite the alpha and bounds set here.
        if (fade == 0 || !component->hasBeenPainted()) {
            if (juce::ComponentAnimator *animator = canvasRunningAnimator())
                animator->cancelAnimation(component, false);
            component->setAlpha(alpha);
            component->setBounds(target);
            component->setVisible(visible);
        } else if (juce::ComponentAnimator *animator = canvasAnimatorToStart()) {
            if (visible) {
                // Made visible before the animation starts so that it can be seen fading in. The
                // size is set at once, which leaves only position and alpha to glide.
                component->setVisible(true);
                component->setSize(target.getWidth(), target.getHeight());
                animator->animateComponent(component, target, alpha, fade, false, 1.0, 1.0);
            } else {
                component->setSize(target.getWidth(), target.getHeight());
                // The true argument makes the animator fade a snapshot of the component. That
                // picture is taken during this call, so hiding the real component has to come
                // after it.
                animator->animateComponent(component, target, alpha, fade, true, 1.0, 1.0);
                component->setVisible(false);
            }
        }
        component->repaint();
        component->notify_locked(locked);
        applyBoxClicks(component, locked);
    }
    // startdrag and enddrag are sent as a pair around the two selection updates; an early return
    // between them would leave the view without its enddrag.
    object_notify(view, csyms().startdrag, nullptr);
    selectedBoxes.updateSelectionForView();
    selectedLines.updateSelectionForView();
    object_notify(view, csyms().enddrag, nullptr);
    placePatchlineLayer(locked);
    patchingToolsLayer->setVisible(!presentation);
    for (PatchlineComponent *line : patchlineComponents) {
        // Cords are never shown in presentation. Otherwise they follow the rule for boxes: the
        // hidden flag takes effect only when locked.
        const bool shown = !presentation && (!locked || !jpatchline_get_hidden(line->getLine()));
        if (!shown) {
            fadeOutAndHide(line, line->hasBeenPainted() ? fade : 0);
            continue;
        }
        line->updateComponentBounds();
        // A fade that ran to its end can leave the alpha at 0, and a cord shown again would then
        // stay invisible.
        line->setAlpha(1.0f);
        line->setVisible(true);
    }
    applyBackgroundLayerClicks();
    if (locked || presentation) {
        removeScalingHandles();
        // 9 is SizeNone. A view locked or put into presentation in the middle of a sizing ends it
        // here: the listeners hear the end while the mode still names the edge, and the parts
        // hidden for the drag come back.
        if (sizingMode != 9) {
            notifyListeners([this](PatcherComponentListener &l) { l.sizeBoxEnd(this); });
            sizingMode = 9;
            for (juce::Component *c : hideWhenDraggingLayer->getChildren())
                c->setVisible(true);
        }
        moving = false;
        content->setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    if (ParameterMappingOverlay *overlay = viewport->getMappingOverlay())
        overlay->updateVisibility(view && object_attr_getlong(view, csyms().ismappingenabled) != 0);
    if (animate)
        zoomController->setAnimationTime(0);
    contentVisibilityChanged = true;
    triggerBoundsUpdate();
    content->repaint();
}

// Each box's picture is let go and drawn anew when next painted. A canvas
// inside a box hears this for every change of its parents' hierarchy while
// its window is being made: the pictures are dropped where they are, not by
// making each box's buffer again (which also asked every box to repaint).
void PatcherComponent::freeCachedImages()
{
    // Releasing the resources keeps each cache object attached to its box, so the next paint fills
    // it again.
    for (BoxComponent *component : boxComponents)
        if (juce::CachedComponentImage *cache = component->getCachedComponentImage())
            cache->releaseResources();
    viewport->setBufferedToImage(false);
}

// ---- Bounds --------------------------------------------------------------------------------------

void PatcherComponent::triggerBoundsUpdate()
{
    // While the patcher animates, requests only raise a flag. Three of them in that time lead to a
    // single queued update when setPatcherAnimating(false) is called.
    if (patcherAnimating) {
        boundsPendingAfterAnimation = true;
        return;
    }
    if (boundsQueueElement)
        sysqelem_set(boundsQueueElement);
}

void PatcherComponent::setPatcherAnimating(bool animating)
{
    patcherAnimating = animating;
    // The flag is lowered before queuing, so ending an animation twice queues the update once.
    if (!animating && boundsPendingAfterAnimation) {
        boundsPendingAfterAnimation = false;
        if (boundsQueueElement)
            sysqelem_set(boundsQueueElement);
    }
}

void PatcherComponent::resized()
{
    // The viewport takes its new size first, since the forced recomputation at the end works from
    // the visible area. Forcing it keeps a resize from waiting for a gesture or an animation.
    viewport->setBounds(getLocalBounds());
    if (view)
        object_method(view, csyms().resizenotify);
    doUpdateBounds(true);
}

bool PatcherComponent::hitTest(int x, int y) { return juce::Component::hitTest(x, y); }

void PatcherComponent::changeListenerCallback(juce::ChangeBroadcaster *source)
{
    if (!kivapp_hasdisplay())
        return;
    juce::ComponentAnimator &animator = juce::Desktop::getInstance().getAnimator();
    // The message also arrives when an animation starts, and the animator is shared by the whole
    // desktop, so the held update is queued only once nothing is moving any more.
    if (source == &animator && boundsPendingAfterAnimation && !animator.isAnimating()) {
        boundsPendingAfterAnimation = false;
        if (boundsQueueElement)
            sysqelem_set(boundsQueueElement);
    }
}

// ---- Component hooks -------------------------------------------------------------------------------

void PatcherComponent::visibilityChanged()
{
    // Becoming visible needs no work here. isShowing depends on the whole chain of parents, which
    // is why parentHierarchyChanged comes through this method too.
    if (!isShowing()) {
        clearHoverTarget();
        freeCachedImages();
    }
}

void PatcherComponent::parentHierarchyChanged() { visibilityChanged(); }

void PatcherComponent::lookAndFeelChanged()
{
    if (view)
        object_method(view, csyms().updatelookandfeel);
}

void PatcherComponent::focusGained(FocusChangeType)
{
    // The canvas hands the focus on because keys are handled through the content component.
    if (content)
        content->grabKeyboardFocus();
}

bool PatcherComponent::focusGained(FocusChangeType, BoxComponent *box)
{
    // Locked views and views with unlockedinteraction let any box take the focus. With
    // autolockunselected a box may take it until it is selected, since a selected box is being
    // edited; without either, none may.
    if (object_attr_getlong(view, csyms().unlockedinteraction) || getLocked())
        return true;
    if (object_attr_getlong(view, csyms().autolockunselected))
        return !box->isSelected();
    return false;
}

// ---- The preference ----------------------------------------------------------------------------------

t_kiv_err patchercomponent_getboxsnapmargin(t_object *, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    // The caller's buffer is reused when it has room for an atom; otherwise one is allocated, and
    // freeing it is left to the caller. The count is set only after this has succeeded.
    if (*ac < 1 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return -1;
    }
    *ac = 1;
    atom_setlong(*av, PatcherComponent::s_boxsnapmargin);
    return 0;
}

t_kiv_err patchercomponent_setboxsnapmargin(t_object *, t_object *, long ac, t_atom *av)
{
    // The value is shared by every canvas in the process. -5 is stored as 0 and 8 as 8; a call
    // without atoms leaves the margin as it was.
    if (ac >= 1 && av)
        PatcherComponent::s_boxsnapmargin = juce::jmax<t_atom_long>(0, atom_getlong(av));
    return 0;
}

juce::Colour PatcherComponent::getBoxSelectionColour() { return s_canvas.boxSelection; }

// ---- Grow handles ------------------------------------------------------------------------------------

void PatcherComponent::setSizingHandleHook(SizingHandleHook hook) { s_canvas.sizingHook = std::move(hook); }

// The index returned holds only until handles are removed: deleting the handles at 1 and 2 moves
// the one at 3 down to 1.
int PatcherComponent::createBoxSizingComponent(BoxComponent *component, int horizontalMode, int verticalMode)
{
    sizingHandles.add(new BoxSizingComponent(component, horizontalMode, verticalMode));
    // The hook is optional and runs once the handle is in the list, so it can already look the
    // handle up.
    if (s_canvas.sizingHook)
        s_canvas.sizingHook(component, horizontalMode, verticalMode);
    return sizingHandles.size() - 1;
}

void PatcherComponent::deleteSizingHandlesOf(BoxComponent *component)
{
    // Runs from the end because remove closes the gap: going forwards, the handle after a removed
    // one would be skipped. The array owns its handles, so remove also deletes them.
    for (int i = sizingHandles.size(); --i >= 0;)
        if (sizingHandles[i]->getBoxComponent() == component)
            sizingHandles.remove(i);
}
