// The tabs of a patcher window. Main thread only.
#include "ui/windows/PatcherTabbedComponent.h"

#include <algorithm>

#include "graphics/menu/lookandfeel.h"
#include "graphics/menu/popupmenu.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/MessageBarComponent.h"

namespace {

// Gives the shared symbol for the name. gensym returns the same pointer for the same text, so the
// results can be compared and used as message or attribute names.
t_symbol *sym(const char *name) { return gensym(name); }

// Carries an integer through object_method's pointer-sized argument slot; the value is the
// argument itself and must not be dereferenced.
void *as_arg(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// An unchecked cast that relies on the object being a patcherview. A null stays null, so callers
// test the view before they read a field.
t_patcherview *record(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }

// Sends a message without arguments, but only to an object that has a method for it; a null object
// or a missing method makes this a no-op.
void tell(t_object *o, const char *message)
{
    if (o && zgetfn(o, sym(message)))
        object_method(o, sym(message));
}

}  // namespace

// ---- Tab data ---------------------------------------------------------------------------------------

TabData::TabData(t_object *fv, t_object *entry) : frameView(fv), tabEntry(entry)
{
    // Without an entry or a tabpatcher the record keeps a null view and component, and gets no tab
    // in the bar.
    t_object *tabpatcher = entry ? object_attr_getobj(entry, sym("tabpatcher")) : nullptr;
    if (!tabpatcher)
        return;
    // An entry for the frame's own patcher borrows the frame's view instead of making a second
    // one. The destructor makes the same comparison to tell a borrowed view from one it must free.
    if (tabpatcher == record(fv)->patcher) {
        view = fv;
    } else {
        // The new view is made with the frame's holder as an argument, so that it shares the
        // frame's window instead of having its own.
        t_object *holder = nullptr;
        object_method(fv, sym("getholder"), &holder);
        t_atom args[3];
        atom_setobj(args, tabpatcher);
        atom_setsym(args + 1, sym("jwind"));
        atom_setobj(args + 2, holder);
        view = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("patcherview"), 3, args));
        // A view made while the frame is already visible is told so here.
        if (view && record(fv)->visible)
            object_method(view, sym("vis"));
    }
    component = view ? record(view)->patchercomponent : nullptr;
}

TabData::~TabData()
{
    if (view && view != frameView)
        object_free(view);
}

// ---- Buttons and the bar's clicks -------------------------------------------------------------------

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar,
                                         PatcherTabbedComponent *o)
    : juce::TabBarButton(name, bar), seeAlso(name == "?"), owner(o)
{
    // The menu opens on the press rather than on the release, as a menu button does.
    if (seeAlso)
        setTriggeredOnMouseDown(true);
}

// The "?" button returns before the base class's handler, which is what selects a tab, so the
// current tab stays as it was while the menu runs.
void PatcherTabBarButton::clicked(const juce::ModifierKeys &mods)
{
    if (seeAlso) {
        owner->showSeeAlsoMenu(this, getButtonText());
        return;
    }
    juce::TabBarButton::clicked(mods);
}

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent *o, juce::TabbedButtonBar *b)
    : owner(o), bar(b)
{
    // The false leaves out events of nested children: only clicks on the bar itself arrive here,
    // not those on its tab buttons.
    if (b)
        b->addMouseListener(this, false);
}

TabbedButtonBarMouseListener::~TabbedButtonBarMouseListener()
{
    // The bar is held by a SafePointer, so this is skipped if the bar has been deleted first.
    if (bar)
        bar->removeMouseListener(this);
}

void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &e)
{
    if (!e.mods.isPopupMenu() || !owner)
        return;
    t_object *patcher = record(owner->view)->patcher;
    if (!patcher)
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    const bool on = object_attr_getlong(patcher, sym("showrootpatcherontab")) != 0;
    jpopupmenu_additem(menu, 1, String_tr("Show Root Patcher on Tab").toRawUTF8(), nullptr, on ? 1 : 0, 0, nullptr);
    const juce::Point<int> at = e.getScreenPosition();
    // The popup blocks until it is dismissed, and the bar may be deleted meanwhile, along with the
    // owner and this listener. The guard is therefore a local variable, and the members are read
    // again only if it is still set.
    juce::Component::SafePointer<juce::Component> alive(bar.getComponent());
    const int choice = jpopupmenu_popup_centered(menu, t_pt{static_cast<double>(at.x), static_cast<double>(at.y)}, 0);
    jpopupmenu_destroy(menu);
    if (choice == 1 && alive)
        owner->toggleShowRootPatcherOnTab();
}

// ---- The tabbed component --------------------------------------------------------------------------

PatcherTabbedComponent::PatcherTabbedComponent(t_object *v)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), view(v)
{
    setOutline(0);
    object_method(view, sym("getholder"), &holder);
    // The bar takes the clicks beside its tabs too: a popup-menu click
    // there offers the root tab.
    getTabbedButtonBar().setInterceptsMouseClicks(true, true);
    mouseListener = std::make_unique<TabbedButtonBarMouseListener>(this, &getTabbedButtonBar());
    // The desktop keeps a raw pointer to this listener, so the destructor must remove it.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherTabbedComponent::~PatcherTabbedComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    mouseListener.reset();
    // Going, the tabs activate nothing: the views may be going too.
    updating = true;
    // Tabs are added without handing over ownership of their canvases, so this takes the canvases
    // out of the bar without deleting them.
    clearTabs();
    // The tab views go last, their canvases having left the bar.
    while (!tabData.empty())
        tabData.pop_back();
}

t_object *PatcherTabbedComponent::patcher() const { return view ? record(view)->patcher : nullptr; }

// The list has no count of its own here: the entries are asked for from 0 upward until one is
// null. Three entries cost four calls. A patcher without the method counts as having none.
long PatcherTabbedComponent::tabEntryCount(t_object *p)
{
    if (!p || !zgetfn(p, sym("gettabentrybyindex")))
        return 0;
    long n = 0;
    while (tabEntryAt(p, n))
        ++n;
    return n;
}

t_object *PatcherTabbedComponent::tabEntryAt(t_object *p, long index)
{
    if (!p || index < 0 || !zgetfn(p, sym("gettabentrybyindex")))
        return nullptr;
    return static_cast<t_object *>(object_method(p, sym("gettabentrybyindex"), as_arg(index)));
}

juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int)
{
    return new PatcherTabBarButton(name, getTabbedButtonBar(), this);
}

// Paints only the bar's strip. The origin moves to the bar's corner because the look-and-feel
// draws from 0, 0, and the saved state restores both origin and clip on return.
void PatcherTabbedComponent::paint(juce::Graphics &g)
{
    auto *look = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel());
    if (!look)
        return;
    const juce::Rectangle<int> bar = getTabbedButtonBar().getBounds();
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(bar);
    g.setOrigin(bar.getPosition());
    look->paintBarBackground(g, bar.getWidth(), bar.getHeight(), false, false);
}

// Tabs are matched to their records by canvas, never by index, since the two orders can differ.
// Records keep the order in which they were made, while tabs follow the patcher's list: if A, B, C
// becomes C, A, then C is tab 0 but A is still the first record.
TabData *PatcherTabbedComponent::dataForComponent(juce::Component *c) const
{
    if (!c)
        return nullptr;
    for (const auto &d : tabData)
        if (d->component == c)
            return d.get();
    return nullptr;
}

TabData *PatcherTabbedComponent::currentData() const
{
    const int index = getCurrentTabIndex();
    return index >= 0 ? dataForComponent(getTabContentComponent(index)) : nullptr;
}

t_object *PatcherTabbedComponent::getCurrentTabView() const
{
    TabData *d = currentData();
    return d ? d->view : nullptr;
}

// Rebuilds the bar from the patcher's list while reusing the records, and so the views, of entries
// that are still there. Records are marked stale, the ones met again are unmarked, and the rest
// are deleted.
void PatcherTabbedComponent::updateTabs()
{
    t_object *p = patcher();
    if (!p)
        return;
    const juce::ScopedValueSetter<bool> quiet(updating, true);
    TabData *current = currentData();
    // This pointer is only compared later, never dereferenced, because its view may be freed with
    // a stale record below.
    t_object *remembered = current ? current->view : nullptr;
    for (auto &d : tabData)
        d->stale = true;
    // The bar is emptied before stale records go, so no tab still holds the canvas of a view being
    // freed. With the updating flag set, the tab changes this causes activate nothing.
    clearTabs();
    const long n = tabEntryCount(p);
    for (long i = 0; i < n; ++i)
        if (t_object *entry = tabEntryAt(p, i))
            addPatchertabIfNeededElseUpdateName(entry);
    // Going backwards, an erase shifts only records already visited. With three records i runs 2,
    // 1, 0; the test comes before the decrement, so the unsigned index ends the loop correctly.
    for (size_t i = tabData.size(); i-- > 0;)
        if (tabData[i]->stale)
            tabData.erase(tabData.begin() + static_cast<std::ptrdiff_t>(i));
    // Tab 0 is the fallback when the remembered view no longer has a tab.
    int select = 0;
    for (int i = 0; i < getNumTabs(); ++i)
        if (TabData *d = dataForComponent(getTabContentComponent(i)); d && remembered && d->view == remembered) {
            select = i;
            break;
        }
    // Cleared before the selection so that currentTabChanged activates the view. JUCE makes the
    // first added tab current and reports nothing when the index stays the same, so a selection of
    // 0 is activated directly, while one of 2 goes through setCurrentTabIndex.
    updating = false;
    if (getNumTabs() > 0) {
        if (getCurrentTabIndex() == select)
            activateCurrentTabPatcherview();
        else
            setCurrentTabIndex(select, true);
    }
}

// Expects the bar to have been cleared: it adds a tab for a known entry as well as for a new one,
// and that is how a changed name reaches the bar.
void PatcherTabbedComponent::addPatchertabIfNeededElseUpdateName(t_object *entry)
{
    t_symbol *name = object_attr_getsym(entry, sym("tabname"));
    TabData *data = nullptr;
    for (auto &d : tabData)
        if (d->tabEntry == entry) {
            data = d.get();
            break;
        }
    if (data) {
        data->stale = false;
    } else {
        tabData.push_back(std::make_unique<TabData>(view, entry));
        data = tabData.back().get();
    }
    // An entry whose view has no canvas keeps its record but shows no tab.
    if (data->component)
        addTab(String_fromBytes(name ? name->s_name : nullptr), juce::Colours::white, data->component, false);
    resized();
}

void PatcherTabbedComponent::currentTabChanged(int index, const juce::String &)
{
    // The index is -1 when the bar has become empty.
    if (!updating && index >= 0)
        activateCurrentTabPatcherview();
}

// Makes the current tab's view the active one, then settles the keyboard focus. Without a current
// tab, or if its view could not be made, the frame's own view is used.
void PatcherTabbedComponent::activateCurrentTabPatcherview()
{
    TabData *data = currentData();
    t_object *target = data && data->view ? data->view : view;
    // A view already being freed gets no messages.
    if (record(target)->freeing)
        return;
    object_method(target, sym("activate"), as_arg(1));
    if (t_object *app = sym("kiv")->s_thing)
        object_attr_setobj(app, sym("activewindow"), holder);
    tell(target, "refreshtoolbars");
    // The notification is sent from the frame's view, with the newly active view as its data,
    // whichever tab is shown.
    object_notify(view, sym("activetabviewchanged"), target);
    // What last had the focus in this tab gets it back. The SafePointer is null if that component
    // has since been deleted, and one that is not showing is passed over.
    if (data && data->lastFocused && data->lastFocused->isShowing()) {
        data->lastFocused->grabKeyboardFocus();
        return;
    }
    // Keys must not stay with a tab no longer shown (its view would undo its
    // own patcher's edits): the shown tab's canvas takes them.
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus is moved only when it sits inside this component on something hidden; a focus
    // elsewhere, or on something visible, is left alone.
    if (data && data->component && focused && isParentOf(focused) && !focused->isShowing())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(data->component)) {
            juce::Component *target = canvas->getContentComponent() ? static_cast<juce::Component *>(canvas->getContentComponent())
                                                                    : static_cast<juce::Component *>(canvas);
            if (target->isShowing())
                target->grabKeyboardFocus();
        }
}

bool PatcherTabbedComponent::selectTabOfView(t_object *v)
{
    for (int i = 0; i < getNumTabs(); ++i)
        if (TabData *d = dataForComponent(getTabContentComponent(i)); d && d->view == v) {
            // If the tab is already current this changes nothing and does not activate the view
            // again, yet the result is still true.
            setCurrentTabIndex(i, true);
            return true;
        }
    return false;
}

// Remembers, per tab, the last focused descendant of the current canvas, for
// activateCurrentTabPatcherview to restore. Losing the focus altogether, or moving it outside the
// canvas, keeps the earlier memory.
void PatcherTabbedComponent::globalFocusChanged(juce::Component *focused)
{
    TabData *d = currentData();
    if (focused && d && d->component && d->component->isParentOf(focused))
        d->lastFocused = focused;
}

void PatcherTabbedComponent::showSeeAlsoMenu(juce::Component *button, const juce::String &name)
{
    // The popup runs events while it is open, so another click could arrive here; the flag keeps a
    // second menu from opening.
    if (seeAlsoMenuShowing || !button)
        return;
    const juce::ScopedValueSetter<bool> showing(seeAlsoMenuShowing, true);
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    t_object *extra = nullptr;
    // A copy of its own, because the caller passes a reference to the button's text and the menu
    // may stay open for long.
    const juce::String text = name;
    if (zgetfn(view, sym("tabmenu")))
        object_method(view, sym("tabmenu"), const_cast<char *>(text.toRawUTF8()), menu, &extra);
    const juce::Rectangle<int> r = button->getScreenBounds();
    const int choice = jpopupmenu_popup_belowrect(
        menu, t_rect{double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())}, 0);
    if (choice != 0 && zgetfn(view, sym("tabmenu_result")))
        object_method(view, sym("tabmenu_result"), const_cast<char *>(text.toRawUTF8()), menu, as_arg(choice));
    jpopupmenu_destroy(menu);
    // The extra object is released only after the result has been handled, since the menu's choice
    // may still depend on it.
    if (extra)
        object_free(extra);
}

void PatcherTabbedComponent::showExtraItemsMenu()
{
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    std::vector<t_jpopupmenu *> submenus;
    std::vector<t_object *> extras;
    for (int i = 0; i < bar.getNumTabs(); ++i) {
        juce::TabBarButton *b = bar.getTabButton(i);
        // JUCE hides the buttons that do not fit in the bar, so a visible button needs no entry
        // here.
        if (!b || b->isVisible())
            continue;
        if (b->getButtonText() == "?") {
            t_jpopupmenu *sub = jpopupmenu_create();
            if (!sub)
                continue;
            jpopupmenu_setstandardstyle(sub, 1, 0, 0);
            t_object *extra = nullptr;
            if (zgetfn(view, sym("tabmenu")))
                object_method(view, sym("tabmenu"), const_cast<char *>("?"), sub, &extra);
            jpopupmenu_addseparator(menu);
            jpopupmenu_addsubmenu(menu, String_tr("Documentation").toRawUTF8(), sub, 0);
            submenus.push_back(sub);
            extras.push_back(extra);
        } else {
            // The offset keeps tab ids apart from the submenu's and from 0, which means no choice:
            // tab 3 gets id 1003, and 1003 - 1000 selects it again. The current tab is checked.
            jpopupmenu_additem(menu, 1000 + i, b->getButtonText().toRawUTF8(), nullptr,
                               i == getCurrentTabIndex() ? 1 : 0, 0, nullptr);
        }
    }
    // The menu hangs from the last 20 pixels of the bar: a bar starting at 100 and 400 wide gives
    // a strip from 480 to 500.
    const juce::Rectangle<int> r = bar.getScreenBounds();
    const int choice = jpopupmenu_popup_belowrect(
        menu, t_rect{double(r.getRight() - 20), double(r.getY()), 20.0, double(r.getHeight())}, 0);
    if (choice >= 1000)
        setCurrentTabIndex(choice - 1000, true);
    else if (choice != 0 && zgetfn(view, sym("tabmenu_result")))
        object_method(view, sym("tabmenu_result"), const_cast<char *>("?"), menu, as_arg(choice));
    jpopupmenu_destroy(menu);
    for (t_jpopupmenu *sub : submenus)
        jpopupmenu_destroy(sub);
    for (t_object *extra : extras)
        if (extra)
            object_free(extra);
}

void PatcherTabbedComponent::toggleShowRootPatcherOnTab()
{
    t_object *p = patcher();
    if (!p)
        return;
    t_atom a;
    // Any non-zero setting becomes 0, and 0 becomes 1. The change goes through the patcher's
    // controller; without one, nothing happens.
    atom_setlong(&a, object_attr_getlong(p, sym("showrootpatcherontab")) ? 0 : 1);
    if (t_object *c = jpatcher_get_controller(p))
        jpatchercontroller_setpatcherattr(reinterpret_cast<t_jpatchercontroller *>(c), sym("showrootpatcherontab"), 1,
                                          &a);
}
