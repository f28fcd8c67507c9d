// The patcher window's frame: its layout, the conversions between the
// canvas's bounds and its own, the window's growing and shrinking around a
// changing bar or drawer, the find bar, the drawer and the click screen.
// Main thread only.
#include "ui/windows/PatcherFrameComponent.h"

#include <algorithm>
#include <cmath>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kernel/services/kivcore.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/windows/SaveByNameComponent.h"  // save-by-name overlay
#include "ui/windows/patcherframe.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

juce::ComponentAnimator &animator() { return juce::Desktop::getInstance().getAnimator(); }

// The cast has no check behind it, so the object must be a patcher view and not null wherever a
// field is read through the result.
t_patcherview *record(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }

// The toolbar thickness when it is shown along its side.
int thickness_of(const PatcherToolbarComponent *t)
{
    // Top and bottom toolbars take room by their height, left and right ones by their width.
    return t->side == PatcherToolbarComponent::top || t->side == PatcherToolbarComponent::bottom ? t->getHeight()
                                                                                                 : t->getWidth();
}

}  // namespace

// ---- Toolbars, click screen, focus container ----------------------------------------------------

PatcherFrameClickScreenComponent::PatcherFrameClickScreenComponent(PatcherFrameComponent *f, t_object *t)
    : frame(f), target(t)
{
}

void PatcherFrameClickScreenComponent::mouseDown(const juce::MouseEvent &)
{
    // The target is asked first whether it has a method for the message, so an object without one
    // just swallows the click.
    if (target && zgetfn(target, sym("clickinscreen")))
        object_method(target, sym("clickinscreen"));
}

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(PatcherFrameComponent *f) : frame(f)
{
    // The container lies over the whole frame: it lets clicks on itself pass through, while its
    // children still receive theirs.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(true);
    // Desktop keeps a bare pointer to the listener, so the destructor has to take it out again.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *focused)
{
    // isParentOf is false for the container itself, so only a descendant is remembered. Otherwise
    // focusGained would hand the focus back to the container.
    if (focused && isParentOf(focused))
        lastFocused = focused;
}

void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType)
{
    // The container passes on any focus it gets. A remembered descendant that is not showing ends
    // the matter too: the focus then stays here and the canvas below is not tried.
    if (lastFocused) {
        if (lastFocused->isShowing())
            lastFocused->grabKeyboardFocus();
        return;
    }
    // Nothing inside has had the focus yet, so it goes to the content of the current tab's canvas.
    // The canvas itself takes it only when it has no content component; content that exists but is
    // not showing gets nothing.
    PatcherComponent *canvas = frame->getActivePatcherComponent();
    if (!canvas)
        return;
    juce::Component *content = canvas->getContentComponent();
    if (content && content->isShowing())
        content->grabKeyboardFocus();
    else if (!content && canvas->isShowing())
        canvas->grabKeyboardFocus();
}

void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType)
{
    // This callback also comes when the focus leaves, so the component that holds it now is looked
    // up and must be the container or lie inside it.
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    if (!focused || !(focused == this || isParentOf(focused)))
        return;
    t_object *v = frame->getCurrentView();
    // The attribute is read first so that focus moving about inside an active view does not
    // activate it again. The 1 is widened to pointer size because the message's arguments are
    // passed that way.
    if (v && !object_attr_getlong(v, sym("active")))
        object_method(v, sym("activate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(1)));
}

// ---- Construction ----------------------------------------------------------------------------------

PatcherFrameComponent::PatcherFrameComponent(t_object *v) : view(v)
{
    using T = PatcherToolbarComponent;
    // Made before anything else, because the canvas, the toolbars and the slots all become its
    // children, and layout does nothing while it is null.
    focusContainer = std::make_unique<PatcherFrameComponentFocusContainer>(this);
    addAndMakeVisible(*focusContainer);
    patcherComponent = record(view)->patchercomponent;
    if (patcherComponent)
        focusContainer->addAndMakeVisible(patcherComponent.getComponent());
    // Runs before the toolbars exist. That works because nothing is animating yet, the frame has
    // no parent window, and without animation the call then does no more than store the mode.
    setToolbarMode(record(view)->toolbarvisible ? T::pinnable : T::hidden, false);
    for (T::Side s : {T::bottom, T::top, T::left, T::right}) {
        toolbars[s] = std::make_unique<T>(this, s);
        focusContainer->addChildComponent(*toolbars[s]);
    }
    // Each slot is given the component it hangs under, so they are made from the top down: the
    // empty slot under the top toolbar, the find slot under that, the message slot last. Without a
    // bar the empty slot has an extent of 0.
    emptySlot = std::make_unique<PatcherFrameBarContainerComponent>(this, toolbar(T::top), nullptr);
    // Without a registered factory the find slot starts with no bar; getFindBar tries again later
    // and fills the slot then.
    if (PatcherFindBarFactory make = patcherframe_getfindbarfactory())
        findBar.reset(make(view));
    if (auto *control = dynamic_cast<PatcherFindBarControl *>(findBar.get()))
        control->setSelectAllVisible(true);
    findSlot = std::make_unique<PatcherFrameBarContainerComponent>(this, emptySlot.get(), findBar.get());
    messageBar = std::make_unique<MessageBarComponent>();
    messageBar->addListener(this);
    messageSlot = std::make_unique<PatcherFrameBarContainerComponent>(this, findSlot.get(), messageBar.get());
    // A toolbar without items is hidden, which also makes its extent 0 in every layout and
    // conversion.
    for (T::Side s : {T::bottom, T::top, T::left, T::right})
        toolbars[s]->setVisible(toolbars[s]->getNumItems() > 0);
    // Toolbars: the bottom one carries the progress strip.
    toolbar(T::bottom)->addProgressBar();
    focusContainer->addAndMakeVisible(*messageSlot);
    focusContainer->addAndMakeVisible(*findSlot);
    focusContainer->addAndMakeVisible(*emptySlot);
    // Back to front: the content, the side toolbars, the slots (the lowest
    // first, so that each slides out from behind the one above), then the
    // top and bottom toolbars.
    if (patcherComponent)
        patcherComponent->toBack();
    for (juce::Component *c : {static_cast<juce::Component *>(toolbar(T::left)),
                               static_cast<juce::Component *>(toolbar(T::right)),
                               static_cast<juce::Component *>(messageSlot.get()),
                               static_cast<juce::Component *>(findSlot.get()),
                               static_cast<juce::Component *>(emptySlot.get()),
                               static_cast<juce::Component *>(toolbar(T::top)),
                               static_cast<juce::Component *>(toolbar(T::bottom))})
        c->toFront(false);
    if (patcherComponent)
        patcherComponent->addComponentListener(this);
    // The animator reports through this listener when an animation ends; changeListenerCallback
    // then clears the animation flags and lays the frame out at rest.
    animator().addChangeListener(this);
    // The frame that gives the canvas its bounds: the toolbars and bars
    // that take room lie around it (a canvas at the origin keeps the
    // frame there).
    if (patcherComponent) {
        // With a pinned top toolbar of 30 pixels and no other bars, a 400 by 300 canvas at (100,
        // 200) gives a frame at (100, 170) of 400 by 330. A canvas at (0, 0) would give y = -30,
        // hence the return to the origin.
        const juce::Rectangle<int> canvas = patcherComponent->getBounds();
        const juce::Rectangle<int> r = getBoundsForPatcherComponentBounds(canvas);
        setBounds(canvas.getPosition().isOrigin() ? r.withPosition(0, 0) : r);
    }
}

PatcherFrameComponent::~PatcherFrameComponent()
{
    saveByName.reset();  // save-by-name overlay: its client is cleaned up while the frame stands
    animator().removeChangeListener(this);
    // The animator is shared by the whole program and outlives the frame, so slides of the slots
    // and of the frame itself are stopped here, without a jump to their end positions.
    for (juce::Component *c : {static_cast<juce::Component *>(messageSlot.get()),
                               static_cast<juce::Component *>(findSlot.get()),
                               static_cast<juce::Component *>(emptySlot.get()), static_cast<juce::Component *>(this)})
        if (c)
            animator().cancelAnimation(c, false);
    if (messageBar)
        messageBar->removeListener(this);
    if (patcherComponent)
        patcherComponent->removeComponentListener(this);
    // The tabs are held by a bare pointer that the frame owns. It is cleared before the delete so
    // that content() and getCurrentView() no longer return the component while it is being
    // destroyed.
    if (tabs) {
        tabs->removeComponentListener(this);
        PatcherTabbedComponent *t = tabs;
        tabs = nullptr;
        delete t;
    }
    // The canvas belongs to the view: it leaves the frame, not the program.
    if (patcherComponent && patcherComponent->getParentComponent())
        patcherComponent->getParentComponent()->removeChildComponent(patcherComponent.getComponent());
    // The slots go from the lowest up, the reverse of their making, so none outlives the component
    // it hangs under. The toolbars follow them, and the two bars go last, after the slots that
    // point to them.
    clickScreen.reset();
    messageSlot.reset();
    findSlot.reset();
    emptySlot.reset();
    drawer.reset();
    divider.reset();
    for (auto &t : toolbars)
        t.reset();
    focusContainer.reset();
    findBar.reset();
    messageBar.reset();
}

// ---- Extents and layout ---------------------------------------------------------------------------

int PatcherFrameComponent::toolbarExtent(const PatcherToolbarComponent *t) const
{
    // The room a toolbar takes from the content, which can differ from its size: a 30-pixel
    // toolbar that is pinnable but not pinned slides over the patcher and counts as 0.
    if (!t || !t->isVisible())
        return 0;
    // While the window is animated for a toolbar, that toolbar counts in full whatever its pin
    // state, because its room is what the window is growing or shrinking by.
    if (windowAnimating && (allToolbarsChanging || changingBar == t))
        return thickness_of(t);
    if (toolbarMode == PatcherToolbarComponent::fixed ||
        (toolbarMode == PatcherToolbarComponent::pinnable && t->isPinned()))
        return thickness_of(t);
    return 0;
}

int PatcherFrameComponent::slotExtent(const PatcherFrameBarContainerComponent *slot) const
{
    if (!slot)
        return 0;
    // Under a retracted top toolbar the empty slot and the find bar hang
    // over the patcher; the message bar always moves it down.
    if (slot != messageSlot.get() && toolbarMode != PatcherToolbarComponent::hidden &&
        !toolbar(PatcherToolbarComponent::top)->isPinned())
        return 0;
    // A slot with no bar, or one that is not shown, already answers 0 here, so callers can add up
    // all three slots without asking about them.
    return slot->extent();
}

juce::Component *PatcherFrameComponent::content() const
{
    // While there are tabs they stand in the canvas's place, and layout and the window animation
    // work on them instead.
    if (tabs)
        return static_cast<juce::Component *>(tabs);
    return patcherComponent.getComponent();
}

bool PatcherFrameComponent::inKioskMode() const
{
    // The kiosk component may be the frame or a window around it, so both cases count.
    juce::Component *kiosk = juce::Desktop::getInstance().getKioskModeComponent();
    return kiosk && (kiosk == this || kiosk->isParentOf(this));
}

void PatcherFrameComponent::resized()
{
    // contentOnly lasts from openDrawer to closeDrawer, so that a drawer which took its room from
    // the content gives it back there instead of shrinking the window. Once the frame itself has a
    // new size that no longer holds, and the next change is decided afresh.
    contentOnly = false;
    layout(0);
    if (clickScreen)
        sizeClickScreen();
}

void PatcherFrameComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    // Content that changes its own size makes the frame lay out again. The content-only drawer
    // animation runs on this: each step sets the content's width and layout gives the rest to the
    // drawer. Resizes made by layout itself come here too and end at its guard.
    if (wasResized && (&c == patcherComponent.getComponent() || &c == static_cast<juce::Component *>(tabs)))
        layout(0);
}

void PatcherFrameComponent::layout(int drawerWidth)
{
    using T = PatcherToolbarComponent;
    // Setting the content's bounds below calls componentMovedOrResized, which calls layout; the
    // flag cuts that loop. The setter puts it back on every way out, including the early return.
    if (laying || !focusContainer)
        return;
    const juce::ScopedValueSetter<bool> once(laying, true);
    int topH = toolbarExtent(toolbar(T::top)), leftW = toolbarExtent(toolbar(T::left));
    int rightW = toolbarExtent(toolbar(T::right)), bottomH = toolbarExtent(toolbar(T::bottom));
    const int dividerW = divider ? divider->getWidth() : 0;
    juce::Component *c = content();
    int drawerW = 0;
    if (drawer) {
        // A width of 0 means that the drawer keeps the one it has; only a divider drag passes
        // another value.
        if (drawerWidth != 0)
            drawer->setSize(std::max(0, drawerWidth), drawer->getHeight());
        drawerW = drawer->getWidth();
    }
    focusContainer->setBounds(getLocalBounds());
    const bool inKiosk = inKioskMode();
    // Visibility is touched only when kiosk mode starts or ends. During an ordinary layout a
    // closing drawer has to stay visible until its animation is over.
    if (inKiosk != lastInKiosk) {
        if (divider)
            divider->setVisible(!inKiosk && drawerOpen);
        if (drawer)
            drawer->setVisible(!inKiosk && drawerOpen);
        lastInKiosk = inKiosk;
    }
    const bool drawerShown = drawerOpen && !inKiosk;
    // Toolbars give up their room in kiosk mode, but the slots still count in the stack below.
    if (inKiosk)
        topH = leftW = rightW = bottomH = 0;
    // When the drawer absorbs, the content keeps its width and the drawer takes what is left. That
    // holds during the content animation, and while the user sizes the window with the command key
    // down.
    bool drawerAbsorbs = contentAnimating, cmdResize = false;
    if (juce::ComponentPeer *peer = getPeer())
        if (peer->isUserSizing() && drawerShown && juce::ModifierKeys::currentModifiers.isCommandDown())
            drawerAbsorbs = cmdResize = true;
    const int stack = slotExtent(findSlot.get()) + slotExtent(messageSlot.get()) + slotExtent(emptySlot.get());
    const int W = getWidth(), H = getHeight();
    int x = leftW, y = topH + stack, w = 0, h = 0;
    if (c == nullptr)
        return;
    // The window is growing or shrinking around content that keeps its size, so the changing bar's
    // room is worked out from the window's present width instead of the bar's full thickness.
    if (windowAnimating) {
        w = c->getWidth();
        h = c->getHeight();
        // With the drawer on the right, the left toolbar's present width is whatever the window
        // has left over, so it follows each step of the animation.
        if (drawerShown && changingBar == toolbar(T::left))
            x = W - dividerW - drawerW - rightW - w;
        if (changingBar == toolbar(T::right))
            rightW = W - dividerW - drawerW - leftW - w;
        // All toolbars at once share the spare width evenly: a window of 860 around content of
        // 800, with no drawer or divider, gives 30 on each side.
        if (allToolbarsChanging)
            x = rightW = static_cast<int>((W - dividerW - drawerW - w) * 0.5);
    } else if (drawerAbsorbs) {
        // With W = 1000, a left toolbar of 30, a divider of 3 and content 600 wide, the drawer
        // gets 367.
        w = c->getWidth();
        drawerW = W - leftW - dividerW - rightW - w;
        // Sizing the window does not squeeze the drawer to 49 pixels or less: with 40 left over
        // and a drawer of 60, the drawer stays at 60 and the content shrinks instead. The content
        // animation is exempt, because there the drawer has to pass through small widths.
        if (!contentAnimating && drawer && drawerW <= 49 && drawerW < drawer->getWidth()) {
            drawerW = drawer->getWidth();
            w = W - leftW - rightW - (drawerShown ? dividerW + drawerW : 0);
        }
        h = H - topH - stack - bottomH;
    } else {
        w = W - leftW - rightW - (drawerShown ? dividerW + drawerW : 0);
        h = H - topH - stack - bottomH;
    }
    // A frame smaller than its bars would give negative sizes, so each is held at 0.
    w = std::max(0, w);
    h = std::max(0, h);
    drawerW = std::max(0, drawerW);
    c->setBounds(x, y, w, h);
    // Keeps the content still on the screen while the window moves around it. If the content lies
    // 10 pixels below its saved place, the container goes to y = -10 and becomes 10 taller, so its
    // lower edge still meets the frame's. The drawer needs no shift, as it changes only the right
    // side.
    if (windowAnimating && changingBar != drawer.get()) {
        const juce::Point<int> d = c->getScreenPosition() - savedContentScreenBounds.getPosition();
        focusContainer->setBounds(-d.x, -d.y, W + d.x, H + d.y);
    }
    // The divider and drawer are children of the frame, not of the container, so these are frame
    // coordinates and the shift above does not move them. Both take the full height, past the top
    // and bottom toolbars.
    if (divider)
        divider->setBounds(x + rightW + w, 0, dividerW, H);
    if (drawer)
        drawer->setBounds(x + rightW + dividerW + w, 0, drawerW, H);
    // Only a deliberate resize is stored. Remembering on every layout would record the in-between
    // widths of an animation as the one to open at.
    if (cmdResize && drawer)
        drawer->rememberWidth(drawer->getWidth());
    // The toolbars around the content; their real sizes, not their
    // extents, so that a retracted top toolbar lands just above the frame.
    const juce::Rectangle<int> fc = focusContainer->getBounds();
    // Undoes the container's sideways shift, so that the top and bottom toolbars still begin at
    // the frame's left edge.
    const int ox = (changingBar == toolbar(T::left) || changingBar == drawer.get()) ? -fc.getX() : 0;
    const int stackTop = y - stack;
    const int topHeight = toolbar(T::top)->getHeight(), bottomHeight = toolbar(T::bottom)->getHeight();
    for (T::Side s : {T::bottom, T::top, T::left, T::right}) {
        T *t = toolbar(s);
        // A toolbar that is neither pinned nor retracted has been slid in over the patcher, or is
        // on its way; it is left where it is. The others lose any running slide first, since that
        // would pull them off the bounds set here.
        if (!t->isPinned() && !t->isRetracted())
            continue;
        animator().cancelAnimation(t, false);
        // The toolbar being changed sticks to the outer edge, so the window seems to uncover it;
        // at rest each toolbar sits against the content or the stack.
        const bool changing = changingBar == t && t->isPinned();
        switch (s) {
        case T::bottom:
            t->setBounds(ox, changing ? fc.getHeight() - t->getHeight() : y + h, x + w + rightW, t->getHeight());
            break;
        case T::top:
            t->setBounds(ox, changing ? -fc.getY() : stackTop - t->getHeight(), x + w + rightW, t->getHeight());
            break;
        case T::left:
            // Side toolbars reach from the top toolbar's upper edge to the bottom toolbar's lower
            // edge, running behind both. With no room of its own, x is 0 and the toolbar lands
            // just outside the frame at minus its width.
            t->setBounds(changing ? -fc.getX() : x - t->getWidth(), stackTop - topHeight, t->getWidth(),
                         topHeight + stack + h + bottomHeight);
            break;
        case T::right:
            t->setBounds(changing ? fc.getWidth() - t->getWidth() : x + w, stackTop - topHeight, t->getWidth(),
                         topHeight + stack + h + bottomHeight);
            break;
        }
    }
}

// ---- Conversions ----------------------------------------------------------------------------------

juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherComponentBounds(juce::Rectangle<int> r)
{
    using T = PatcherToolbarComponent;
    // Adds the bars around the content. With a left toolbar of 20 and a top one of 30, content at
    // (100, 100) of 400 by 300 gives a frame at (80, 70) of 420 by 330. The result is in the
    // coordinates of the input, so screen bounds give screen bounds.
    const int leftW = toolbarExtent(toolbar(T::left)), rightW = toolbarExtent(toolbar(T::right));
    const int topH = toolbarExtent(toolbar(T::top)), bottomH = toolbarExtent(toolbar(T::bottom));
    const int tops = topH + slotExtent(findSlot.get()) + slotExtent(messageSlot.get()) + slotExtent(emptySlot.get());
    int w = leftW + r.getWidth() + rightW;
    if (drawerOpen) {
        // An open drawer counts only while it is visible, so in kiosk mode it adds nothing.
        // openDrawer therefore has to set the visibility before it asks for the window's new
        // bounds.
        if (divider && divider->isVisible())
            w += divider->getWidth();
        if (drawer && drawer->isVisible())
            w += drawer->getWidth();
    }
    return {r.getX() - leftW, r.getY() - tops, std::max(0, w), std::max(0, tops + r.getHeight() + bottomH)};
}

juce::Rectangle<int> PatcherFrameComponent::getPatcherComponentBoundsForPatcherFrameComponentBounds(juce::Rectangle<int> r)
{
    using T = PatcherToolbarComponent;
    // The reverse of the conversion above, and it has to count the same bars: (80, 70) of 420 by
    // 330 gives back (100, 100) of 400 by 300. The two match only as long as no size had to be
    // held at 0.
    const int leftW = toolbarExtent(toolbar(T::left)), rightW = toolbarExtent(toolbar(T::right));
    const int topH = toolbarExtent(toolbar(T::top)), bottomH = toolbarExtent(toolbar(T::bottom));
    const int tops = topH + slotExtent(findSlot.get()) + slotExtent(messageSlot.get()) + slotExtent(emptySlot.get());
    int w = r.getWidth() - leftW - rightW;
    if (drawerOpen) {
        if (divider && divider->isVisible())
            w -= divider->getWidth();
        if (drawer && drawer->isVisible())
            w -= drawer->getWidth();
    }
    return {r.getX() + leftW, r.getY() + tops, std::max(0, w), std::max(0, r.getHeight() - tops - bottomH)};
}

juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherAndVisibleBars()
{
    juce::Component *c = content();
    if (!c)
        return {};
    // The drawer is marked closed just for this call, so that the conversion leaves it and its
    // divider out; the real state is put back at once.
    const bool open = drawerOpen;
    drawerOpen = false;
    const juce::Rectangle<int> r = getBoundsForPatcherComponentBounds(c->getBounds());
    drawerOpen = open;
    return r;
}

PatcherComponent *PatcherFrameComponent::getActivePatcherComponent() const
{
    t_object *v = getCurrentView();
    if (!v)
        return nullptr;
    return record(v)->patchercomponent;
}

t_object *PatcherFrameComponent::getCurrentView() const
{
    // Follows the selected tab, and falls back to the frame's own view when there are no tabs or
    // the current one has no view.
    if (tabs)
        if (t_object *v = tabs->getCurrentTabView())
            return v;
    return view;
}

juce::Component *PatcherFrameComponent::getToolbarItemForCommand(t_symbol *name) const
{
    using T = PatcherToolbarComponent;
    for (T::Side s : {T::bottom, T::top, T::left, T::right})
        if (juce::Component *item = toolbar(s)->getItemForCommand(name))
            return item;
    return nullptr;
}

void PatcherFrameComponent::setToolbarMode(PatcherToolbarComponent::PatcherToolbarMode mode, bool animate)
{
    // A running animation is finished first, because its flags and extents belong to the old mode.
    cancelCurrentWindowAnimation();
    if (mode == PatcherToolbarComponent::pinnable) {
        // Only these two toolbar ids may have toolbars that slide; under any other id a request
        // for pinnable becomes fixed.
        t_symbol *id = record(view)->toolbarid;
        if (id != sym("patchereditor") && id != sym("velleditor9"))
            mode = PatcherToolbarComponent::fixed;
    }
    toolbarMode = mode;
    auto *window = findParentComponentOfClass<KivTopLevelWindow>();
    // A full-screen window cannot grow around its toolbars, so the content gives way at once.
    // Outside full screen and without animation only the mode is stored, and the new extents show
    // at the next layout.
    if (window && window->isFullScreen()) {
        layout(0);
    } else if (animate) {
        allToolbarsChanging = true;
        updateWindowBounds();
    }
}

// ---- The window around a changing bar -------------------------------------------------------------

void PatcherFrameComponent::updateWindowBounds()
{
    juce::Component *c = content();
    juce::Component *top = getTopLevelComponent();
    if (!c || !top)
        return;
    int remembered = drawer ? drawer->rememberedWidth : 0;
    const juce::Rectangle<int> screen = getScreenBounds();
    juce::Rectangle<int> area;
    // The room the window may use is the display's user area less the native window frame. If no
    // display is found the area can stay empty, and the limits below are then skipped.
    if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(screen))
        area = d->userArea;
    if (juce::ComponentPeer *peer = getPeer())
        if (auto f = peer->getFrameSizeIfPresent())
            area = f->subtractedFrom(area);
    // The window never grows to the left for the drawer.
    if (changingBar == drawer.get() && drawer && screen.getX() > area.getX())
        area = area.withLeft(std::min(screen.getX(), area.getRight()));
    contentAnimating = false;
    auto *window = findParentComponentOfClass<KivTopLevelWindow>();
    if (window && window->isFullScreen()) {
        contentOnly = true;
    } else if (drawerOpen && drawer && changingBar == drawer.get()) {
        // The room is what lies free to the right of the frame. With the area ending at 1920 and
        // the frame from 100 to 1300 it is 620, so a remembered width of 700 is cut to 610. Below
        // 290 the window does not grow and the content makes room instead. A width that fits with
        // 10 to spare is left alone.
        const int room = area.getRight() - screen.getX() - screen.getWidth();
        if (remembered > room - 10) {
            if (room < 290) {
                contentOnly = true;
            } else {
                drawer->setSize(room - 10, drawer->getHeight());
                remembered = room - 10;
                drawer->rememberedWidth = remembered;
            }
        }
    }
    // Taken before anything moves: layout holds the content at this place on the screen while the
    // window is animated.
    savedContentScreenBounds = c->getScreenBounds();
    // The drawer starts from nothing and widens as the content animation frees room for it.
    if (contentOnly && drawerOpen && drawer)
        drawer->setSize(0, drawer->getHeight());
    // The frame's bounds on the screen if the content stayed exactly where it is and the bars were
    // put around it.
    juce::Rectangle<int> target = getBoundsForPatcherComponentBounds(savedContentScreenBounds);
    if (!area.isEmpty()) {
        if (target.getWidth() > area.getWidth()) {
            if (changingBar == drawer.get() && drawer)
                contentOnly = true;
            target.setWidth(area.getWidth());
        }
        if (target.getHeight() > area.getHeight())
            target.setHeight(area.getHeight());
        // Pushes the target back onto the area. A target at x = 1700 and 400 wide, in an area
        // ending at 1920, moves by -180. The sizes were cut first, so correcting the right or
        // bottom edge cannot push the left or top one out.
        juce::Point<int> shift;
        if (target.getX() < area.getX())
            shift.x = area.getX() - target.getX();
        if (target.getRight() + shift.x > area.getRight())
            shift.x = area.getRight() - target.getWidth() - target.getX();
        if (target.getY() < area.getY())
            shift.y = area.getY() - target.getY();
        if (target.getBottom() + shift.y > area.getBottom())
            shift.y = area.getBottom() - target.getHeight() - target.getY();
        target += shift;
        // The saved place moves along; otherwise layout would hold the content where it was before
        // the shift.
        savedContentScreenBounds += shift;
    }
    if (contentOnly) {
        const juce::Rectangle<int> from = c->getBounds();
        // Opening takes the remembered width from the content, and closing returns the widths of
        // the divider and drawer. Content of 800 opening for 250 ends at 550; with a divider of 3
        // the drawer gets 247, and closing adds 250 again.
        const int dw = drawerOpen ? -remembered : (divider ? divider->getWidth() : 0) + (drawer ? drawer->getWidth() : 0);
        contentAnimating = true;
        animator().animateComponent(c, from.withWidth(std::max(0, from.getWidth() + dw)), 1.0f, 200, false, 1.0, 1.0);
        return;
    }
    // Set before the animation starts, so that its first step already finds layout keeping the
    // content's size.
    windowAnimating = true;
    if (window) {
        // The window's bounds around its content: the title bar, a menu bar
        // and the content border.
        target = window->getBoundsForContentComponentBounds(target);
    }
    animator().animateComponent(top, target, 1.0f, 200, false, 1.0, 1.0);
}

void PatcherFrameComponent::cancelCurrentWindowAnimation()
{
    // The component jumps to its end position. The animator's own message would come only later,
    // so the callback is run directly to clear the flags before the caller sets new ones. The
    // later message does no harm: it finds no flags, or an animation still running.
    if (windowAnimating) {
        if (juce::Component *top = getTopLevelComponent())
            animator().cancelAnimation(top, true);
    } else if (contentAnimating) {
        if (juce::Component *c = content())
            animator().cancelAnimation(c, true);
    } else {
        return;
    }
    changeListenerCallback(&animator());
}

void PatcherFrameComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    // The animator serves the whole program, so messages about other components arrive here as
    // well. They are ignored unless the frame has an animation of its own, and that one has to be
    // over.
    if (!windowAnimating && !contentAnimating)
        return;
    juce::ComponentAnimator &a = animator();
    if (a.isAnimating(getTopLevelComponent()) || a.isAnimating(patcherComponent.getComponent()) ||
        (tabs && a.isAnimating(static_cast<juce::Component *>(tabs))))
        return;
    // Cleared before the layout below, which would otherwise still place everything as in
    // mid-animation.
    windowAnimating = contentAnimating = allToolbarsChanging = false;
    changingBar = nullptr;
    // A closing drawer stays visible until here, so that it can be seen sliding away.
    if (!drawerOpen) {
        if (divider)
            divider->setVisible(false);
        if (drawer)
            drawer->setVisible(false);
    }
    layout(0);
    PatcherComponent *canvas = patcherComponent.getComponent();
    PatcherViewport *viewport = canvas ? canvas->getViewport() : nullptr;
    if (!viewport)
        return;
    // The scroll position is put back only if the view still stands where the drawer's opening
    // left it; a view scrolled since then keeps its place.
    if (!drawerOpen && viewport->getViewPosition() == scrolledViewPosition) {
        viewport->setViewPosition(savedViewPosition);
        canvas->doUpdateBounds(true);
    } else if (drawerOpen && contentOnly) {
        savedViewPosition = viewport->getViewPosition();
        scrolledViewPosition = savedViewPosition;
    }
}

// ---- The find bar -----------------------------------------------------------------------------------

juce::Component *PatcherFrameComponent::getFindBar()
{
    // Makes up for a factory registered after the frame was built; the slot, which then had no
    // bar, is given the new one. The result is null as long as there is no factory.
    if (!findBar)
        if (PatcherFindBarFactory make = patcherframe_getfindbarfactory()) {
            findBar.reset(make(view));
            if (findBar && findSlot)
                findSlot->setBarComponent(findBar.get());
        }
    return findBar.get();
}

void PatcherFrameComponent::slideSlot(PatcherFrameBarContainerComponent *slot, bool show, int ms)
{
    // It starts fast and slows to a stop.
    slot->setShown(show, ms, 3.0, 0.0);
}

void PatcherFrameComponent::setFindVisible(bool show, bool selectAllVisible)
{
    juce::Component *bar = getFindBar();
    if (!bar)
        return;
    // Asked before the bar is deactivated and slid away, since it decides below whether the
    // keyboard goes back to the canvas.
    const bool hadFocus = bar->hasKeyboardFocus(true);
    auto *control = dynamic_cast<PatcherFindBarControl *>(bar);
    if (control)
        control->setSelectAllVisible(selectAllVisible);
    // Also done when hiding, so that the bar can still be seen while its slot slides up.
    bar->setVisible(true);
    if (control)
        control->activateFind(show);
    // Only a change of state starts a slide. Asking for a bar that is already shown still
    // activates it again and updates its select-all setting.
    if (show != findSlot->isShown())
        slideSlot(findSlot.get(), show, 150);
    if (hadFocus && !show)
        if (PatcherComponent *canvas = patcherComponent.getComponent()) {
            juce::Component *c = canvas->getContentComponent();
            if (c && c->isShowing())
                c->grabKeyboardFocus();
            else if (!c)
                canvas->grabKeyboardFocus();
        }
    // The slot's extent has changed, and with it the content's top edge.
    layout(0);
}

// ---- The drawer ---------------------------------------------------------------------------------------

int PatcherFrameComponent::getDrawerWidth() const { return drawer && drawerOpen ? drawer->getWidth() : 0; }

void PatcherFrameComponent::openDrawer(juce::Component *c)
{
    // Made at the first opening and kept from then on, so closing loses neither the content nor
    // the remembered width.
    if (!drawer) {
        drawer = std::make_unique<DrawerComponent>(this);
        divider = std::make_unique<DividerComponent>(drawer.get(), this);
        addChildComponent(*drawer);
        addChildComponent(*divider);
    }
    // Any running animation is brought to its end first: changingBar is about to be overwritten,
    // and the end of a closing animation hides the drawer, which must happen before it is shown
    // again.
    cancelCurrentWindowAnimation();
    drawer->setContentComponent(c);
    layout(0);
    // An open drawer just gets the new content, with no change of width and no animation.
    if (drawerOpen)
        return;
    // The state, visibility and width all have to be in place before updateWindowBounds, which
    // works out the window's target from them.
    drawerOpen = true;
    contentOnly = false;
    const bool kiosk = inKioskMode();
    divider->setVisible(!kiosk);
    drawer->setVisible(!kiosk);
    changingBar = drawer.get();
    drawer->setSize(drawer->rememberedWidth, getHeight());
    updateWindowBounds();
}

void PatcherFrameComponent::closeDrawer()
{
    if (!drawer || !drawerOpen)
        return;
    // An opening still under way is completed while drawerOpen is true, so that its end is handled
    // as an opening.
    cancelCurrentWindowAnimation();
    // With the flag off, the target no longer includes the drawer. contentOnly is left alone on
    // purpose of the layout, so the room goes back to where it was taken from.
    drawerOpen = false;
    changingBar = drawer.get();
    updateWindowBounds();
}

void PatcherFrameComponent::dividerBarDragStart()
{
    // Toolbars: the slid-in dynamic ones go while the drawer is dragged.
    if (toolbarMode != PatcherToolbarComponent::pinnable)
        return;
    using T = PatcherToolbarComponent;
    for (T::Side s : {T::right, T::left, T::top, T::bottom})
        toolbar(s)->hideDynamicToolbar(true);
}

// A negative width becomes 0, which layout reads as keeping the present width.
void PatcherFrameComponent::dividerBarDragged(int newWidth, int) { layout(std::max(0, newWidth)); }

void PatcherFrameComponent::dividerBarDragStop(const juce::Rectangle<int> &)
{
    if (!drawer)
        return;
    // A drawer let go at 50 or more keeps its new width; at 49 or less it closes. The remembered
    // width is then still the one from before the drag, and the next opening uses it.
    if (drawer->getWidth() > 49)
        drawer->rememberWidth(drawer->getWidth());
    else
        closeDrawer();
}

// ---- The click screen ---------------------------------------------------------------------------

void PatcherFrameComponent::addClickScreen(t_object *target, juce::BorderSize<int> uncovered)
{
    // A screen that is already up is replaced, so there is at most one.
    clickScreen = std::make_unique<PatcherFrameClickScreenComponent>(this, target);
    clickScreenBorder = uncovered;
    sizeClickScreen();
    addAndMakeVisible(*clickScreen);
    clickScreen->setAlwaysOnTop(true);
}

void PatcherFrameComponent::removeClickScreen() { clickScreen.reset(); }

void PatcherFrameComponent::sizeClickScreen()
{
    using T = PatcherToolbarComponent;
    if (!clickScreen)
        return;
    // The border's sides serve only as switches: a nonzero side uncovers the whole toolbar there,
    // at its real size and not by the border's amount.
    juce::Rectangle<int> r = getLocalBounds();
    if (clickScreenBorder.getLeft() != 0)
        r.removeFromLeft(toolbar(T::left)->getWidth());
    if (clickScreenBorder.getRight() != 0)
        r.removeFromRight(toolbar(T::right)->getWidth());
    if (clickScreenBorder.getTop() != 0)
        r.removeFromTop(toolbar(T::top)->getHeight());
    if (clickScreenBorder.getBottom() != 0)
        r.removeFromBottom(toolbar(T::bottom)->getHeight());
    // The bars are left uncovered in every case. extent() is used rather than slotExtent(),
    // because a find bar hanging over the patcher takes no room in the layout but must still get
    // its clicks.
    r.removeFromTop(std::min(r.getHeight(), findSlot->extent() + messageSlot->extent() + emptySlot->extent()));
    clickScreen->setBounds(r);
}

// ---- Obtrusive errors -----------------------------------------------------------------------------

void PatcherFrameComponent::updateObtrusiveErrors()
{
    t_object *patcher = record(view)->patcher;
    if (!patcher || !messageBar)
        return;
    // Only the error at index 0 is shown. A nonzero result means there is none, and the outputs
    // are cleared so that the bar is given empty texts.
    t_object *obj = nullptr;
    const char *message = nullptr, *linktext = nullptr, *hyperlink = nullptr;
    t_symbol *dontshow = nullptr;
    if (jpatcher_get_obtrusiveerror(patcher, 0, &obj, &message, nullptr, nullptr, &linktext, &hyperlink, &dontshow) !=
        0)
        obj = nullptr, message = linktext = hyperlink = nullptr, dontshow = nullptr;
    t_symbol *cls = obj ? object_classname(obj) : nullptr;
    const bool hidden = messageBar->setMessage(String_fromBytes(cls ? cls->s_name : nullptr),
                                               String_fromBytes(message), String_fromBytes(linktext),
                                               String_fromBytes(hyperlink), dontshow, {});
    // The slot slides only when its state differs from what the message calls for, so a changed
    // text in an open bar does not start the slide again.
    if (messageBar->getHeight() > 0 && messageSlot->isShown() != !hidden)
        messageSlot->setShown(!hidden, 250, 3.0, 0.0);
    layout(0);
}

void PatcherFrameComponent::messageBarClicked(MessageBarComponent *)
{
    t_object *patcher = record(view)->patcher;
    t_object *obj = nullptr;
    if (!patcher || jpatcher_get_obtrusiveerror(patcher, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        !obj)
        return;
    // The object's own patcher decides who shows it: this frame's view if they match, otherwise
    // whatever kivcore_object_reveal returns for an object in another patcher.
    t_object *owning = nullptr;
    if (object_obex_lookup(obj, sym("#P"), &owning) != 0 || !owning)
        return;
    t_object *target = nullptr;
    if (owning == patcher)
        target = view;
    else
        target = kivcore_object_reveal(obj, 1);
    if (!target || !zgetfn(target, sym("tinge")))
        return;
    t_atom a;
    atom_setobj(&a, obj);
    // One object, no texts, scrolled to and animated, not kept.
    object_method(target, sym("tinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(1)), &a, nullptr,
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(1)), reinterpret_cast<void *>(static_cast<t_ptr_int>(1)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(0)));
}

void PatcherFrameComponent::messageBarClearButtonClicked(MessageBarComponent *)
{
    // This clears only the patcher's record of the error; the message slot changes when
    // updateObtrusiveErrors next runs.
    if (t_object *patcher = record(view)->patcher)
        jpatcher_clear_obtrusiveerror(patcher, 0);
}

void PatcherFrameComponent::messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *b)
{
    auto *link = dynamic_cast<juce::HyperlinkButton *>(b);
    t_object *patcher = record(view)->patcher;
    if (!link || !patcher)
        return;
    // Kept in a local because the raw UTF-8 pointer is good only as long as the string lives. The
    // address is taken without its query parameters.
    const juce::String address = link->getURL().toString(false);
    jpatcher_obtrusiveerror_linkclicked(view, patcher, address.toRawUTF8());
}

// ---- Tabs -----------------------------------------------------------------------------------------

void PatcherFrameComponent::updateTabs()
{
    t_object *patcher = patcherComponent ? patcherComponent->getPatcher() : nullptr;
    if (!patcher)
        return;
    const bool hasTabs = PatcherTabbedComponent::tabEntryCount(patcher) > 0;
    // The last tab entry has gone. The canvas returns to the tabs' place among the container's
    // children, which keeps it behind the toolbars and slots.
    if (tabs && !hasTabs) {
        tabs->clearTabs();
        const int at = focusContainer->getIndexOfChildComponent(tabs);
        focusContainer->removeChildComponent(tabs);
        if (patcherComponent) {
            focusContainer->addChildComponent(patcherComponent.getComponent(), at);
            patcherComponent->setVisible(true);
        }
        tabs->removeComponentListener(this);
        PatcherTabbedComponent *t = tabs;
        // Cleared before the delete and the layout, so that content() is the canvas again.
        tabs = nullptr;
        delete t;
        layout(0);
        return;
    }
    if (!hasTabs)
        return;
    if (!tabs) {
        tabs = new PatcherTabbedComponent(view);
        tabs->setTabBarDepth(26);
        tabs->addComponentListener(this);
        // An index of -1, for a canvas that is not in the container, would put the tabs in front
        // of everything; the lower limit of 0 below puts them at the back.
        const int at = patcherComponent ? focusContainer->getIndexOfChildComponent(patcherComponent.getComponent()) : 0;
        if (patcherComponent)
            focusContainer->removeChildComponent(patcherComponent.getComponent());
        focusContainer->addAndMakeVisible(tabs, std::max(0, at));
        // Gives the new tabs their bounds before updateTabs fills them.
        layout(0);
    }
    tabs->updateTabs();
}
