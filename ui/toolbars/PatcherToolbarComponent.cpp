/*
 * Builds a toolbar at one edge of the frame and decides when it is on screen. toolbarChanged drops
 * the items and the factory, then init makes both anew for the current view's toolbar id and
 * places the pin. Two flags hold the state, pinned and shown; getBoundsForDynamicLayout works out
 * the bar's place from shown, so shown has to change before the bounds are asked for. Pointer
 * events from the whole frame reach the auto-show listener, whose single timer ends in
 * showDynamicToolbar or hideDynamicToolbar. Right clicks go through a second listener to the edit
 * menu, whose choice is sent to the patcher and followed by a rebuild.
 */
#include "ui/toolbars/PatcherToolbarComponent.h"

#include <algorithm>
#include <cmath>

#include "graphics/menu/lookandfeel.h"
#include "graphics/menu/popupmenu.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/translate.h"
#include "shell/menus/jmenubar.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

juce::ComponentAnimator &animator() { return juce::Desktop::getInstance().getAnimator(); }

// A row of kPinned pairs a side's patcher attribute with that side's bit in
// toolbars_unpinned_last_save. Rows are indexed by the Side enumerator and must keep its order;
// the bits follow another one, for example bottom is row 0 but bit 8.
struct SideAttribute {
    const char *attribute;
    long bit;
};
// By side: bottom, top, left, right.
constexpr SideAttribute kPinned[4] = {
    {"bottomtoolbarpinned", 8}, {"toptoolbarpinned", 2}, {"lefttoolbarpinned", 1}, {"righttoolbarpinned", 4}};

t_object *patcher_of(t_object *view)
{
    return view ? reinterpret_cast<t_patcherview *>(view)->patcher : nullptr;
}

juce::String translated(const char *text) { return juce::String::fromUTF8(gensym_tr(text)->s_name); }

}  // namespace

// Looks among the parents for a top-level window. A component that has not been put in one yet,
// such as a toolbar still in its constructor, counts as inactive.
bool toolbar_windowisactive(const juce::Component *c)
{
    auto *w = c ? c->findParentComponentOfClass<juce::TopLevelWindow>() : nullptr;
    if (!w)
        return false;
    return w->isActiveWindow() || jwind_isactivenonfloatingwindow(w) || jwind_isfloating(w);
}

// ---- The toolbar ---------------------------------------------------------------------------------

PatcherToolbarComponent::PatcherToolbarComponent(PatcherFrameComponent *f, Side s)
    : frame(f), side(s), toolbarId(sym(""))
{
    setVertical(isVertical());
    // The size change runs resized, which calls init when there is no factory yet, so items may
    // already exist here under the initial toolbarId. The toolbarChanged call below replaces them
    // with those of the current view.
    setSize(thickness, thickness);
    setMouseClickGrabsKeyboardFocus(true);
    setWantsKeyboardFocus(false);
    setInterceptsMouseClicks(true, true);
    setStyle(juce::Toolbar::iconsOnly);
    toolbarChanged();
    autoShowListener = std::make_unique<PatcherToolbarPatcherComponentMouseListener>(this);
    if (frame) {
        frame->addMouseListener(autoShowListener.get(), true);
        frame->addComponentListener(autoShowListener.get());
    }
    editorListener = std::make_unique<PatcherToolbarEditorMouseListener>(this);
    // The true asks for the events of nested children too. Without it a right click on an item
    // would not reach the edit menu.
    addMouseListener(editorListener.get(), true);
    const bool p = getPatcherToolbarPinnedAttribute();
    // Only a bar with items takes over the patcher's setting; an empty one keeps the defaults,
    // pinned and shown. The flags are set directly, without changePinned, so no layout is asked
    // for here.
    if (p != pinned && getNumItems() > 0) {
        if (frame)
            frame->cancelCurrentWindowAnimation();
        pinned = shown = p;
    }
}

PatcherToolbarComponent::~PatcherToolbarComponent()
{
    // The false stops a running slide where it is instead of jumping to its end.
    animator().cancelAnimation(this, false);
    removeMouseListener(editorListener.get());
    // The listener's destructor takes it off the frame through toolbar->frame, so it has to run
    // while this object is whole and the frame still exists.
    autoShowListener.reset();
    pin.reset();
    progress.reset();
    // The toolkit's items go before the factory whose items they show.
    clear();
    factory.reset();
}

t_object *PatcherToolbarComponent::currentView() const { return frame ? frame->getCurrentView() : nullptr; }

bool PatcherToolbarComponent::captionSideLines() const
{
    if (!frame || side != top)
        return false;
    return frame->tabs != nullptr || (frame->findSlot && frame->findSlot->isShown()) ||
           (frame->emptySlot && frame->emptySlot->isShown());
}

// The attribute has three kinds of value: 2 means unpinned, any other non-zero value pinned, and 0
// leaves the choice to the saved mask, where a set bit means unpinned. With a mask of 5 (bits 1
// and 4) the left and right bars start unpinned, top and bottom pinned. Without a patcher the
// answer is pinned.
bool PatcherToolbarComponent::getPatcherToolbarPinnedAttribute() const
{
    t_object *patcher = patcher_of(frame ? frame->view : nullptr);
    if (!patcher)
        return true;
    const long value = object_attr_getlong(patcher, sym(kPinned[side].attribute));
    if (value == 2)
        return false;
    if (value != 0)
        return true;
    return (object_attr_getlong(patcher, sym("toolbars_unpinned_last_save")) & kPinned[side].bit) == 0;
}

// Deletes all item components, so a caller must not use an item pointer after this unless it holds
// a SafePointer. init does nothing while a factory exists, which is why the factory is dropped
// first; clear goes before that because the items belong to the old factory.
void PatcherToolbarComponent::toolbarChanged()
{
    clear();
    factory.reset();
    t_object *view = currentView();
    t_symbol *id = view ? reinterpret_cast<t_patcherview *>(view)->toolbarid : nullptr;
    toolbarId = id ? id : sym("");
    init();
}

// Runs once per factory. The pin survives a rebuild as long as there are items and goes away when
// there are none, so a null pin is normal for an empty bar and users of it have to check.
void PatcherToolbarComponent::init()
{
    if (factory)
        return;
    factory = std::make_unique<PatcherToolbarItemFactory>(this, toolbarId, static_cast<int>(side));
    addDefaultItems(*factory);
    if (getNumItems() > 0) {
        if (!pin)
            pin = std::make_unique<PatcherToolbarPinComponent>(this);
        addAndMakeVisible(*pin);
        // The items were added after a pin kept from an earlier build, so it is raised again or
        // they would cover it.
        pin->toFront(false);
    } else {
        pin.reset();
    }
    for (int i = 0; i < getNumItems(); ++i)
        if (juce::ToolbarItemComponent *c = getItemComponent(i)) {
            c->setMouseClickGrabsKeyboardFocus(true);
            c->setWantsKeyboardFocus(false);
        }
    positionPin();
}

int PatcherToolbarComponent::getLength() const { return (isVertical() ? getHeight() : getWidth()) - 16; }

// Names are interned symbols, so comparing pointers is enough. Items that are hidden, for instance
// because the bar has no room for them, are passed over and give null.
juce::Component *PatcherToolbarComponent::getItemForCommand(t_symbol *name) const
{
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *c = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i)))
            if (c->getName() == name && c->isVisible())
                return c;
    return nullptr;
}

// A change of window activation is noticed here, at the next repaint, by comparing with the cached
// windowActive. Only a change runs updateTimer and the factory's update; other repaints just fill
// the background.
void PatcherToolbarComponent::paint(juce::Graphics &g)
{
    const bool active = windowIsActive();
    if (active != windowActive) {
        windowActive = active;
        updateTimer();
        if (factory)
            factory->updateToolbar();
    }
    g.fillAll(theme(active ? "toolbar_background_active" : "toolbar_background_inactive"));
}

void PatcherToolbarComponent::resized()
{
    if (!factory)
        init();
    if (factory)
        factory->updateToolbar();
    // The toolkit lays the items out here. The pin has to follow, since its place is worked out
    // from the item bounds, and so does the progress strip, whose bounds depend on the size of the
    // bar.
    juce::Toolbar::resized();
    positionPin();
    if (progress)
        progress->resized();
}

void PatcherToolbarComponent::moved()
{
    juce::Toolbar::moved();
    positionPin();
}

// Starts no timer itself: it retracts the bar when the bar is invisible, the window is inactive or
// the patcher's controller is inside a transaction. During a transaction the factory is not
// updated. hideDynamicToolbar still keeps fixed and pinned bars in place.
void PatcherToolbarComponent::updateTimer()
{
    t_object *patcher = patcher_of(currentView());
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(patcher ? jpatcher_get_controller(patcher) : nullptr);
    const bool open = controller && jpatchercontroller_insidetransaction(controller);
    if (isVisible() && windowIsActive() && !open)
        return;
    if (!open && factory)
        factory->updateToolbar();
    hideDynamicToolbar(true);
}

// Gives the bar's place in the frame's coordinates for the current value of shown. With a patcher
// area of 800 by 600 at 0,0 the bottom bar lies at y 566 when shown and at 600, just past the
// edge, when not. A hidden top bar moves up by the extent of the empty slot as well: with an
// extent of 20 it lies at -34 - 20 = -54.
juce::Rectangle<int> PatcherToolbarComponent::getBoundsForDynamicLayout() const
{
    if (!frame)
        return getBounds();
    const juce::Rectangle<int> b = frame->getBoundsForPatcherAndVisibleBars();
    const int t = thickness;
    const int empty = frame->emptySlot ? frame->emptySlot->extent() : 0;
    switch (side) {
    case bottom: return shown ? juce::Rectangle<int>(b.getX(), b.getBottom() - t, b.getWidth(), t)
                              : juce::Rectangle<int>(b.getX(), b.getBottom(), b.getWidth(), t);
    case top: return shown ? juce::Rectangle<int>(b.getX(), b.getY(), b.getWidth(), t)
                           : juce::Rectangle<int>(b.getX(), b.getY() - t - empty, b.getWidth(), t);
    case left: return shown ? juce::Rectangle<int>(b.getX(), b.getY(), t, b.getHeight())
                            : juce::Rectangle<int>(b.getX() - t, b.getY(), t, b.getHeight());
    case right: return shown ? juce::Rectangle<int>(b.getRight() - t, b.getY(), t, b.getHeight())
                             : juce::Rectangle<int>(b.getRight(), b.getY(), t, b.getHeight());
    }
    return getBounds();
}

void PatcherToolbarComponent::slideTo(juce::Rectangle<int> bounds, bool animate)
{
    // The frame places toolbars in its focus container, whose origin the
    // frame's bounds do not share.
    if (getParentComponent() && frame && getParentComponent() != frame)
        bounds = getParentComponent()->getLocalArea(frame, bounds);
    // The last two arguments are the start and end speeds: the slide sets off fast and eases to a
    // stop.
    if (animate)
        animator().animateComponent(this, bounds, 1.0f, kSlideMs, false, 3.0, 0.0);
    else
        setBounds(bounds);
}

void PatcherToolbarComponent::showDynamicToolbar(bool animate)
{
    if (shown || !isVisible() || !windowIsActive())
        return;
    // Has to come before the bounds are computed, since they depend on shown; the other way round
    // the bar would slide to the place it already has.
    shown = true;
    slideTo(getBoundsForDynamicLayout(), animate);
}

// Unlike showing, hiding does not ask for an active window, so a bar can retract once its window
// has lost activation. In hidden mode the pinned flag does not hold the bar back; it does so in
// pinnable mode only.
void PatcherToolbarComponent::hideDynamicToolbar(bool animate)
{
    if (!shown || !frame)
        return;
    const auto mode = static_cast<PatcherToolbarMode>(frame->getToolbarMode());
    if (mode == fixed || (mode == pinnable && pinned))
        return;
    shown = false;
    slideTo(getBoundsForDynamicLayout(), animate);
}

// Sets both flags together: a newly pinned bar is shown and a newly unpinned one starts retracted.
// changingBar tells the frame which bar is changing and is set before either layout call. A
// full-screen window is laid out again, any other has its bounds updated.
void PatcherToolbarComponent::changePinned(bool pin)
{
    if (!frame)
        return;
    frame->cancelCurrentWindowAnimation();
    pinned = shown = pin;
    frame->changingBar = this;
    auto *window = frame->findParentComponentOfClass<KivTopLevelWindow>();
    if (window && window->isFullScreen())
        frame->layout(0);
    else
        frame->updateWindowBounds();
}

void PatcherToolbarComponent::setPinned(bool pin)
{
    if (getNumItems() > 0 && pin != pinned)
        changePinned(pin);
    repaint();
}

// Works on every side that exists, has items and differs from the wanted state, so bars already in
// that state cause no further layout. Each changed bar goes through changePinned separately.
void PatcherToolbarComponent::setAllToolbarsPinned(bool pin)
{
    if (!frame)
        return;
    for (Side s : {bottom, top, left, right}) {
        PatcherToolbarComponent *t = frame->toolbar(s);
        if (t && t->getNumItems() > 0 && t->pinned != pin)
            t->changePinned(pin);
    }
}

void PatcherToolbarComponent::addProgressBar()
{
    if (progress)
        return;
    progress = std::make_unique<ToolbarProgressComponent>(this);
    addAndMakeVisible(*progress);
    progress->resized();
}

// Finds a place for the pin near the middle that does not sit on an icon. If an item covers the
// centre, the nearer of its edges is taken: in a bar 800 wide with an item from 390 to 419 the
// middle is 400, the distances are 10 and 19, and the result is 390. With no item there the middle
// itself is used.
int PatcherToolbarComponent::findMidpointSpaceBetweenIcons() const
{
    const int mid = (isVertical() ? getHeight() : getWidth()) / 2;
    const juce::Point<int> centre = getLocalBounds().getCentre();
    juce::Component *c = nullptr;
    for (int i = 0; i < getNumItems() && !c; ++i) {
        juce::ToolbarItemComponent *item = getItemComponent(i);
        if (item && item->isVisible() && item->getBounds().contains(centre))
            c = item;
    }
    if (!c)
        return mid;
    const int id = static_cast<juce::ToolbarItemComponent *>(c)->getItemId();
    const juce::Rectangle<int> r = c->getBounds();
    const int lo = isVertical() ? r.getY() : r.getX(), hi = isVertical() ? r.getBottom() : r.getRight();
    // These ids are the toolkit's own spacers. A flexible spacer (-3) is free space, so the exact
    // middle will do; on a fixed spacer (-2) the pin goes to the centre of the gap.
    if (id == -3)
        return mid;
    if (id == -2)
        return (lo + hi) / 2;
    return mid - lo < hi - mid ? lo : hi;
}

// The pin is 14 long and 7 deep, so subtracting 7 centres it on the chosen point: 390 gives 383 to
// 397. It lies inside the bar, against the edge that faces the patcher.
void PatcherToolbarComponent::positionPin()
{
    if (!pin)
        return;
    const int m = findMidpointSpaceBetweenIcons() - 7;
    switch (side) {
    case bottom: pin->setBounds(m, 0, 14, 7); break;
    case top: pin->setBounds(m, getHeight() - 7, 14, 7); break;
    case left: pin->setBounds(getWidth() - 7, m, 7, 14); break;
    case right: pin->setBounds(0, m, 7, 14); break;
    }
    pin->toFront(false);
}

// ---- The edit menu -----------------------------------------------------------------------------------

std::vector<t_jtoolbaritem *> PatcherToolbarComponent::getItemsToAdd() const
{
    std::vector<t_jtoolbaritem *> result;
    t_jtoolbar *definition = factory && factory->getToolbarName() ? jtoolbar_lookup(factory->getToolbarName()) : nullptr;
    t_object *view = currentView();
    // zgetfn gives null for a view without this method, in which case nothing can be offered for
    // adding.
    if (!definition || !view || !zgetfn(view, sym("toolbarcommandvisible")))
        return result;
    auto visible = [view](t_jtoolbaritem *item, bool custom) {
        return object_method(view, sym("toolbarcommandvisible"), item->name,
                             reinterpret_cast<void *>(static_cast<t_ptr_int>(custom))) != nullptr;
    };
    // What the patcher's kind allows, and of that what its own lists hide.
    for (t_jtoolbaritem *item : definition->items)
        if (item && item->name && PatcherToolbarItemFactory::tokenId(item->name) == 0 && visible(item, false) &&
            !visible(item, true))
            result.push_back(item);
    return result;
}

// Ids double as instructions for editMenuChosen. With a removable item and two items to add the
// ids are 5000, 0 (the separator), 1 and 2. The separator appears only when both parts exist, and
// a null item leaves just the additions. Items in the "permanent" command group cannot be removed.
std::vector<PatcherToolbarComponent::EditEntry> PatcherToolbarComponent::editMenuEntries(
    PatcherToolbarItemComponent *item) const
{
    std::vector<EditEntry> entries;
    t_object *view = currentView();
    if (!view)
        return entries;
    t_object *owner = object_attr_getobj(view, sym("owner"));
    if (owner && object_classname(owner) == sym("vellowner"))
        return entries;
    const bool removable = item && item->getName() && !jcommandgroup_contains(sym("permanent"), item->getName());
    const std::vector<t_jtoolbaritem *> add = getItemsToAdd();
    auto label = [](t_jtoolbaritem *i) {
        t_symbol *l = jtoolbaritem_getlabel(i);
        return std::string(l && l->s_name[0] ? l->s_name : (i->name ? i->name->s_name : ""));
    };
    if (removable) {
        // The name goes in after translation, so each language can put it where its grammar needs
        // it.
        const juce::String text =
            translated("Remove %s from Toolbar").replace("%s", juce::String::fromUTF8(label(item->item).c_str()));
        entries.push_back({kEditRemove, text.toStdString()});
        if (!add.empty())
            entries.push_back({0, {}});
    }
    for (size_t i = 0; i < add.size(); ++i) {
        const juce::String text = translated("Add %s").replace("%s", juce::String::fromUTF8(label(add[i]).c_str()));
        entries.push_back({static_cast<int>(i) + 1, text.toStdString()});
    }
    return entries;
}

// Zero or less means that nothing was chosen. An add id is a position in getItemsToAdd, which is
// worked out again here, so the list has to come out in the same order as when the menu was built;
// ids beyond its end are ignored.
void PatcherToolbarComponent::editMenuChosen(int choice, PatcherToolbarItemComponent *item)
{
    if (choice <= 0)
        return;
    t_object *patcher = patcher_of(currentView());
    if (!patcher)
        return;
    if (choice == kEditRemove) {
        if (!item || !item->getName())
            return;
        object_method(patcher, sym("excludetoolbaritem"), item->getName());
    } else {
        const std::vector<t_jtoolbaritem *> add = getItemsToAdd();
        if (choice > static_cast<int>(add.size()))
            return;
        object_method(patcher, sym("includetoolbaritem"), add[static_cast<size_t>(choice - 1)]->name);
    }
    // The rebuild deletes the component behind item, so nothing may use that pointer from here on.
    toolbarChanged();
}

// Opens the menu beside the bar rather than at the pointer: the pointer gives only the position
// along the bar, the bar's screen bounds give the other coordinate. An empty entry list opens
// nothing.
void PatcherToolbarComponent::showEditMenu(juce::Point<int> p, PatcherToolbarItemComponent *item)
{
    const std::vector<EditEntry> entries = editMenuEntries(item);
    if (entries.empty())
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 11.0);
    for (const EditEntry &e : entries) {
        if (e.text.empty())
            jpopupmenu_addseperator(menu);
        else
            jpopupmenu_additem(menu, e.id, e.text.c_str(), nullptr, 0, 0, nullptr);
    }
    const juce::Rectangle<int> s = getScreenBounds();
    int chosen = 0;
    switch (side) {
    case bottom:
    case top: {
        // Above the bottom toolbar, below the top one: the menu opens on
        // the side with room.
        const double y = side == bottom ? s.getY() : s.getBottom();
        chosen = jpopupmenu_popup_belowrect(menu, t_rect{static_cast<double>(p.x), y, 1, 1}, 0);
        break;
    }
    case left:
        chosen = jpopupmenu_popup_belowrect(
            menu, t_rect{static_cast<double>(s.getRight()), static_cast<double>(p.y), 50, 1}, 0);
        break;
    case right:
        chosen = jpopupmenu_popup_leftofpt(menu, 0, 0, t_pt{static_cast<double>(s.getX() - 2), static_cast<double>(p.y)});
        break;
    }
    jpopupmenu_destroy(menu);
    juce::Component::SafePointer<PatcherToolbarItemComponent> still(item);
    editMenuChosen(chosen, item && still ? item : nullptr);
}

void PatcherToolbarEditorMouseListener::mouseDown(const juce::MouseEvent &e)
{
    if (!e.mods.isPopupMenu())
        return;
    PatcherToolbarItemComponent *item = nullptr;
    // The click may have landed on a child of an item, such as a control's component, so the
    // search climbs from there up to the toolbar. If it finds no item, the menu offers additions
    // only.
    for (juce::Component *c = e.originalComponent; c && c != toolbar && !item; c = c->getParentComponent())
        item = dynamic_cast<PatcherToolbarItemComponent *>(c);
    toolbar->showEditMenu(e.getScreenPosition(), item);
}

// ---- The pin -------------------------------------------------------------------------------------------

PatcherToolbarPinComponent::PatcherToolbarPinComponent(PatcherToolbarComponent *t) : toolbar(t) {}

juce::String PatcherToolbarPinComponent::captionText() const
{
    return translated(toolbar->isPinned() ? "Unpin toolbar" : "Pin toolbar");
}

// Also answers false without a frame, so code behind this check may use toolbar->frame freely.
static bool pinnable_mode(const PatcherToolbarComponent *t)
{
    return t->frame && t->frame->getToolbarMode() == PatcherToolbarComponent::pinnable;
}

void PatcherToolbarPinComponent::mouseEnter(const juce::MouseEvent &)
{
    if (!pinnable_mode(toolbar))
        return;
    auto caption = std::make_unique<ToolbarCaptionComponent>(
        this, captionText(), getScreenBounds(), static_cast<int>(toolbar->side), toolbar->frame->getScreenBounds(),
        theme("yellowpin"), theme("toolbar_background_active"), toolbar->captionSideLines());
    // The container takes ownership on the next line, so the plain pointer is kept for the call to
    // show.
    ToolbarCaptionComponent *c = caption.get();
    setCaption(std::move(caption));
    c->show(false);
    repaint();
}

void PatcherToolbarPinComponent::mouseExit(const juce::MouseEvent &)
{
    if (pinnable_mode(toolbar))
        repaint();
    // Done in every mode, so that a caption does not stay behind if the mode changed while the
    // pointer was over the pin.
    hideCaption();
}

void PatcherToolbarPinComponent::mouseDown(const juce::MouseEvent &e)
{
    if (!pinnable_mode(toolbar))
        return;
    // The caption's text describes the state before the click, so it is taken down before that
    // state changes.
    hideCaption();
    // With Alt all bars get the opposite of this bar's state, not each the opposite of its own:
    // unpinning a pinned bottom bar this way leaves an unpinned left bar as it is.
    if (e.mods.isAltDown())
        toolbar->setAllToolbarsPinned(!toolbar->isPinned());
    else
        toolbar->setPinned(!toolbar->isPinned());
    repaint();
}

void PatcherToolbarPinComponent::paint(juce::Graphics &g)
{
    // Nothing is drawn until the pointer is inside the toolbar; updateMouseInside keeps that flag
    // and repaints the pin when it changes. The triangle has its base on the edge facing the
    // patcher and points outwards.
    if (!pinnable_mode(toolbar) || !toolbar->mouseInside)
        return;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    juce::Path p;
    switch (toolbar->side) {
    case PatcherToolbarComponent::bottom: p.addTriangle(0, 0, w, 0, w / 2, h); break;
    case PatcherToolbarComponent::top: p.addTriangle(0, h, w, h, w / 2, 0); break;
    case PatcherToolbarComponent::left: p.addTriangle(w, 0, w, h, 0, h / 2); break;
    case PatcherToolbarComponent::right: p.addTriangle(0, 0, 0, h, w, h / 2); break;
    }
    g.setColour(isMouseOver() ? theme("yellowpin") : theme("toolbar_background_active").brighter(0.25f));
    g.fillPath(p);
}

// ---- The progress strip -----------------------------------------------------------------------------

ToolbarProgressComponent::ToolbarProgressComponent(PatcherToolbarComponent *t)
    : colourName(sym("toolbar_active_unique")), toolbar(t)
{
    // Lets clicks pass through to the items under the strip.
    setInterceptsMouseClicks(false, false);
}

bool ToolbarProgressComponent::setValue(double v)
{
    // The test for NaN comes first because std::clamp would let one through. As NaN never equals
    // anything, each further call would then report a change and repaint. Values are compared
    // after clamping, so 1.5 followed by 2 changes the strip once at most.
    const float f = std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, 0.0, 1.0));
    if (f == value)
        return false;
    value = f;
    repaint();
    return true;
}

bool ToolbarProgressComponent::setColourName(t_symbol *name)
{
    if (!name || name == colourName)
        return false;
    colourName = name;
    repaint();
    return true;
}

// Leaves one bar height free at each end: a bar 800 by 34 gives x 34 and width 732, and a bar
// shorter than 68 gives width 0. A top bar has the strip on its lower edge, at y 31, others at y
// 0. A new size makes the toolkit call this again, but the bounds are then equal and it ends
// there.
void ToolbarProgressComponent::resized()
{
    const int t = toolbar->getHeight();
    const int w = std::max(0, toolbar->getWidth() - 2 * t);
    setBounds(t, toolbar->side == PatcherToolbarComponent::top ? t - 3 : 0, w, 3);
}

void ToolbarProgressComponent::paint(juce::Graphics &g)
{
    if (!(value > 0.0f))
        return;
    g.setColour(theme(colourName->s_name));
    g.fillRect(0.0f, 0.0f, getWidth() * value, static_cast<float>(getHeight()));
}

// ---- Auto-show -------------------------------------------------------------------------------------------

PatcherToolbarPatcherComponentMouseListener::PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent *t)
    : toolbar(t)
{
}

PatcherToolbarPatcherComponentMouseListener::~PatcherToolbarPatcherComponentMouseListener()
{
    if (toolbar->frame) {
        toolbar->frame->removeMouseListener(this);
        toolbar->frame->removeComponentListener(this);
    }
    stopTimer();
}

// Decides in the frame's coordinates. The bar's place is grown by the margin and cut to the
// patcher area grown likewise: a hidden bottom bar at 600 to 634 with margin 4 becomes 596 to 638,
// and with the area ending at 604 a strip from 596 to 604 remains.
bool PatcherToolbarPatcherComponentMouseListener::isScreenPositionInActivationArea(juce::Point<int> screen) const
{
    PatcherFrameComponent *frame = toolbar->frame;
    if (!frame || frame->getToolbarMode() != PatcherToolbarComponent::pinnable || toolbar->isPinned())
        return false;
    const int m = toolbar->activationMargin;
    auto grow = [m](juce::Rectangle<int> r) {
        return juce::Rectangle<int>(r.getX() - m, r.getY() - m, std::max(0, r.getWidth() + 2 * m),
                                    std::max(0, r.getHeight() + 2 * m));
    };
    juce::Rectangle<int> r = grow(toolbar->getBoundsForDynamicLayout());
    if (toolbar->side == PatcherToolbarComponent::top) {
        // A hidden top bar lies higher by the empty slot's extent, and adding it here brings the
        // zone back to the edge. With extent 20 the grown bar ends at -16, and 20 more gives 4.
        // Once the bar is shown, the find and message slots belong to the zone too.
        int below = frame->emptySlot ? frame->emptySlot->extent() : 0;
        if (toolbar->isShown())
            below += (frame->findSlot ? frame->findSlot->extent() : 0) +
                     (frame->messageSlot ? frame->messageSlot->extent() : 0);
        r.setHeight(r.getHeight() + below);
    }
    const juce::Rectangle<int> a = r.getIntersection(grow(frame->getBoundsForPatcherAndVisibleBars()));
    if (a.isEmpty())
        return false;
    return a.contains(frame->getLocalPoint(nullptr, screen));
}

// One timer serves both directions, and showPending tells which one is running. A running timer is
// not restarted, so steady movement does not put off the action: entering at 0 ms and moving at
// 100 ms still fires at 150. Coming back to a shown bar stops a pending hide. Leaving does not
// stop a pending show; timerCallback tests the position again instead.
void PatcherToolbarPatcherComponentMouseListener::activate(juce::Point<int> screen, bool leftButtonDown)
{
    PatcherFrameComponent *frame = toolbar->frame;
    if (toolbar->isPinned() || !frame || frame->windowAnimating || animator().isAnimating(toolbar))
        return;
    if (isScreenPositionInActivationArea(screen)) {
        if (toolbar->isShown()) {
            stopTimer();
            return;
        }
        // A held left button means a drag is going on, and the bar does not slide in under it.
        if (leftButtonDown || isTimerRunning())
            return;
        showPending = true;
        startTimer(kShowMs);
        return;
    }
    if (!toolbar->isShown() || isTimerRunning())
        return;
    // While the bar or one of these slots, or a child of theirs, has the keyboard focus, the bar
    // stays out even with the pointer away.
    for (juce::Component *c : {static_cast<juce::Component *>(toolbar), static_cast<juce::Component *>(frame->findSlot.get()),
                               static_cast<juce::Component *>(frame->emptySlot.get()),
                               static_cast<juce::Component *>(frame->messageSlot.get())})
        if (c && c->hasKeyboardFocus(true))
            return;
    showPending = false;
    startTimer(kHideMs);
}

void PatcherToolbarPatcherComponentMouseListener::timerCallback()
{
    // Toolkit timers repeat until stopped, and each wait here is meant to fire once.
    stopTimer();
    if (showPending) {
        showPending = false;
        const juce::Point<int> p = mousePosition ? mousePosition()
                                                 : juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        if (isScreenPositionInActivationArea(p))
            toolbar->showDynamicToolbar(true);
    } else {
        toolbar->hideDynamicToolbar(true);
    }
}

void PatcherToolbarPatcherComponentMouseListener::mouseMove(const juce::MouseEvent &e)
{
    // The button state is read live instead of being taken from the event.
    activate(e.getScreenPosition(), juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown());
}

// The listener hears enter and exit for every component nested in the frame, so those events alone
// do not tell whether the pointer is over the bar. The position is tested against the bar's
// bounds, and only a change repaints.
void PatcherToolbarPatcherComponentMouseListener::updateMouseInside(const juce::MouseEvent &e)
{
    const bool inside = toolbar->getLocalBounds().contains(toolbar->getLocalPoint(nullptr, e.getScreenPosition()));
    if (inside != toolbar->mouseInside) {
        toolbar->mouseInside = inside;
        toolbar->repaint();
        if (toolbar->pin)
            toolbar->pin->repaint();
    }
}

void PatcherToolbarPatcherComponentMouseListener::mouseEnter(const juce::MouseEvent &e)
{
    mouseMove(e);
    updateMouseInside(e);
}

void PatcherToolbarPatcherComponentMouseListener::mouseExit(const juce::MouseEvent &e) { updateMouseInside(e); }

// Reacts to a new size, not to a mere move, and leaves the bar alone during the frame's own window
// animation, which would otherwise retract it midway.
void PatcherToolbarPatcherComponentMouseListener::componentMovedOrResized(juce::Component &, bool, bool resized)
{
    PatcherFrameComponent *frame = toolbar->frame;
    if (frame && frame->getToolbarMode() == PatcherToolbarComponent::pinnable && resized && !frame->windowAnimating)
        toolbar->hideDynamicToolbar(true);
}
