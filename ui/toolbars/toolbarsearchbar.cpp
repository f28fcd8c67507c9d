/*
 * Puts three controls into the toolbar: a search field, a small month picture that opens the
 * calendar, and a check box for autosaved snapshots. Each pairs a registered "nobox" object with a
 * component that it creates for its toolbar item. User actions go from the component to its object
 * as messages, and from there to the owner of a view or to the calendar window. In the other
 * direction the object finds its component through the item and updates it. The classes must be
 * registered before an object of them can be made, which the start-up steps see to.
 */
#include "ui/toolbars/toolbarsearchbar.h"
#include "graphics/text/jfont_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/datetime.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "shell/menus/jmenubar.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/calendarservices.h"
#include "ui/windows/PatcherFrameComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

// The common head of the three control structs. It comes first in each, and the object header
// first in it, so a pointer to the whole struct is also a pointer to its object.
struct t_toolbarcontrol {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    juce::Component *component;  // the item owns it
};

// The count and the four values back the "dummycolor" attribute, which finds both by their offsets
// in this struct.
struct t_toolbarsearchbar {
    t_toolbarcontrol c;
    long dummycount;
    double dummycolor[4];
};

struct t_toolbarcalendar {
    t_toolbarcontrol c;
};

// View and owner are attached when set, so each has to be detached or, once freed, forgotten
// before the pointer is replaced.
struct t_toolbarautosavesnapshot {
    t_toolbarcontrol c;
    t_object *view;   // followed
    t_object *owner;  // followed
};

t_kivclass *s_search = nullptr, *s_calendar = nullptr, *s_autosave = nullptr;

// Fills in just the common head; the fields a struct adds are left to its own constructor
// function. Null means that the allocation failed.
template <typename T>
T *control_alloc(t_kivclass *c, void *item, void *definition)
{
    auto *x = static_cast<T *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->c.item = static_cast<PatcherToolbarItemComponent *>(item);
    x->c.definition = static_cast<t_jcontrol *>(definition);
    x->c.component = nullptr;
    return x;
}

// The component the item holds now (null once it is gone).
template <typename C>
C *component_of(const t_toolbarcontrol &c)
{
    return c.item ? dynamic_cast<C *>(c.item->getControlComponent()) : nullptr;
}

PatcherFrameComponent *frame_of(PatcherToolbarItemComponent *item)
{
    return item && item->toolbar ? item->toolbar->frame : nullptr;
}

t_object *active_view_of(PatcherToolbarItemComponent *item)
{
    return item && item->toolbar ? item->toolbar->currentView() : nullptr;
}

// The owner of the frame's own view (not a tab's): who searches.
t_object *search_owner(PatcherToolbarItemComponent *item)
{
    PatcherFrameComponent *frame = frame_of(item);
    return frame && frame->view ? object_attr_getobj(frame->view, sym("owner")) : nullptr;
}

// ---- toolbarsearchbar ----

void *search_new(void *item, void *definition)
{
    auto *x = control_alloc<t_toolbarsearchbar>(s_search, item, definition);
    if (!x)
        return nullptr;
    x->dummycount = 4;
    for (double &d : x->dummycolor)
        d = 0.0;
    // Ties the attribute to the toolbar's colour name; its setter is what makes the field take its
    // colours again.
    jcolor_linkcolor(&x->c.ob, sym("toolbar_enabled_off"), sym("dummycolor"));
    return x;
}

// Setting the attribute matters for its side effect: updateColours reads the theme, not these
// values. Fewer than four atoms leave the remaining values as they were, and without a component
// only the values are stored.
t_kiv_err search_dummycolor_set(t_toolbarsearchbar *x, t_object *, long ac, t_atom *av)
{
    for (long i = 0; i < 4 && i < ac && av; ++i)
        x->dummycolor[i] = atom_getfloat(av + i);
    if (auto *c = component_of<ToolbarSearchBarComponent>(x->c))
        c->updateColours();
    return KIV_ERR_NONE;
}

void search_createcomponent(t_toolbarsearchbar *x, juce::Component **out)
{
    auto *c = new ToolbarSearchBarComponent(x->c.item, &x->c.ob, x->c.definition);
    x->c.component = c;
    if (out)
        *out = c;
}

// Answers whether searching while typing makes sense. Target and function are given together or
// both null, and a caller may leave out either pointer.
void search_wantslivesearch(t_toolbarsearchbar *x, t_object **target, method *fn)
{
    t_object *owner = search_owner(x->c.item);
    method found = owner ? zgetfn(owner, sym("performsearch")) : nullptr;
    if (target)
        *target = found ? owner : nullptr;
    if (fn)
        *fn = found;
}

// The search goes to the owner of the frame's own view if that has a "performsearch" method.
// Otherwise the text becomes an address that a new browser window opens. A null text is searched
// as an empty one.
void search_performsearch(t_toolbarsearchbar *x, const char *text)
{
    const char *t = text ? text : "";
    t_object *owner = search_owner(x->c.item);
    if (owner && zgetfn(owner, sym("performsearch"))) {
        object_method(owner, sym("performsearch"), const_cast<char *>(t));
        return;
    }
    const std::string address = toolbarsearchbar_address(t);
    // The browser window owns itself once made; without its class there is
    // nothing to open.
    if (class_getifloaded(sym("nobox"), sym("unibrowser"))) {
        t_atom where;
        atom_setsym(&where, gensym(address.c_str()));
        object_new_typed(sym("nobox"), sym("unibrowser"), 1, &where);
    }
}

// The text goes in at the caret, so what the field already holds is not cleared first.
void search_setsearchtext(t_toolbarsearchbar *x, const char *text)
{
    if (auto *c = component_of<ToolbarSearchBarComponent>(x->c))
        c->getField().getEditor().insertTextAtCaret(juce::String::fromUTF8(text ? text : ""));
}

// ---- toolbarcalendar ----

void *calendar_new(void *item, void *definition) { return control_alloc<t_toolbarcalendar>(s_calendar, item, definition); }

void calendar_createcomponent(t_toolbarcalendar *x, juce::Component **out)
{
    auto *c = new ToolbarCalendarComponent(x->c.item, &x->c.ob, x->c.definition);
    x->c.component = c;
    if (out)
        *out = c;
}

void calendar_clicked(t_toolbarcalendar *x) { calendarwindow_show(active_view_of(x->c.item)); }

// ---- toolbarautosavesnapshot ----

void *autosave_new(void *item, void *definition)
{
    auto *x = control_alloc<t_toolbarautosavesnapshot>(s_autosave, item, definition);
    if (!x)
        return nullptr;
    // Both stay null until the component is created; a control freed before that has nothing to
    // detach.
    x->view = nullptr;
    x->owner = nullptr;
    return x;
}

// The owner's answer comes back as a pointer and is read as a flag: non-null is on. No owner, or
// one without the method, shows the box as off.
void autosave_showstate(t_toolbarautosavesnapshot *x)
{
    const bool on = x->owner && zgetfn(x->owner, sym("getautosavesnapshotstate")) &&
                    object_method(x->owner, sym("getautosavesnapshotstate")) != nullptr;
    // Without a notification buttonClicked isn't called, so showing the owner's state doesn't send
    // it back to the owner.
    if (auto *c = component_of<ToolbarAutosavesnapshotComponent>(x->c))
        c->getButton().setToggleState(on, juce::dontSendNotification);
}

// Lets go of the old owner before the view is asked for the present one. A view without an owner
// leaves null, and the box is shown as off.
void autosave_updateowner(t_toolbarautosavesnapshot *x)
{
    if (x->owner)
        object_detach_byptr(x, x->owner);
    x->owner = x->view ? object_attr_getobj(x->view, sym("owner")) : nullptr;
    if (x->owner)
        object_attach_byptr_register(x, x->owner, sym("nobox"));
    autosave_showstate(x);
}

void autosave_free(t_toolbarautosavesnapshot *x)
{
    if (x->owner)
        object_detach_byptr(x, x->owner);
    if (x->view)
        object_detach_byptr(x, x->view);
}

void autosave_createcomponent(t_toolbarautosavesnapshot *x, juce::Component **out)
{
    auto *c = new ToolbarAutosavesnapshotComponent(x->c.item, &x->c.ob, x->c.definition);
    x->c.component = c;
    if (out)
        *out = c;
    // The view is taken here and not in autosave_new, so following starts with the component.
    x->view = active_view_of(x->c.item);
    if (x->view) {
        object_attach_byptr(x, x->view);
        autosave_updateowner(x);
    }
}

// Keeps the box in step with the view's owner: another owner is followed anew, and the owner's own
// message about its state just refreshes the box.
t_kiv_err autosave_notify(t_toolbarautosavesnapshot *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == sym("free")) {
        if (sender == x->owner)
            x->owner = nullptr;
        if (sender == x->view) {
            // The owner can outlive its view. It is still attached then and has to be detached,
            // while a freed view is only forgotten.
            if (x->owner)
                object_detach_byptr(x, x->owner);
            x->view = x->owner = nullptr;
        }
        return KIV_ERR_NONE;
    }
    if (sender == x->view && x->view && msg == sym("attr_modified") && data &&
        object_method(static_cast<t_object *>(data), sym("getname")) == sym("owner")) {
        autosave_updateowner(x);
    } else if (sender == x->owner && x->owner && msg == sym("updateautosavesnapshotstate")) {
        autosave_showstate(x);
    }
    return KIV_ERR_NONE;
}

// Reached from the check box with 1 or 0. An owner that lacks the method is not sent anything.
void autosave_setstate(t_toolbarautosavesnapshot *x, t_atom_long n)
{
    if (x->owner && zgetfn(x->owner, sym("setautosavesnapshotstate")))
        object_method(x->owner, sym("setautosavesnapshotstate"), reinterpret_cast<void *>(static_cast<intptr_t>(n)));
}

void search_step() { toolbarsearchbar_initclass(); }
void calendar_step() { toolbarcalendar_initclass(); }
void autosave_step() { toolbarautosavesnapshot_initclass(); }

// Beside the interface's other classes in every run, each at its place.
[[maybe_unused]] const long s_searchstep = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 62, "toolbarsearchbar_initclass", nullptr, 0, search_step);
[[maybe_unused]] const long s_calendarstep = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 67, "toolbarcalendar_initclass", nullptr, 0, calendar_step);
[[maybe_unused]] const long s_autosavestep = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 92, "toolbarautosavesnapshot_initclass", nullptr, 0, autosave_step);

// Presses that the controls here leave to the toolbar.
bool ignored_press(const juce::MouseEvent &e)
{
    return e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isRightButtonDown();
}

}  // namespace

std::string toolbarsearchbar_address(const char *text)
{
    const char *t = text ? text : "";
    // Each byte encodes into three at most.
    std::vector<char> encoded(3 * std::strlen(t) + 1, '\0');
    // When the encoding fails the buffer is cut to a lone terminator, so the address is just
    // "#search/". For a text of 4 bytes the buffer above has 13: 12 for the encoded text and one
    // for the terminator.
    if (charset_urlencode(t, encoded.data()) != KIV_ERR_NONE)
        encoded.assign(1, '\0');
    return std::string("#search/") + encoded.data();
}

void toolbarsearchbar_initclass()
{
    if (s_search)
        return;
    auto b = classbuild<t_toolbarsearchbar>::make<search_new, nullptr, A_CANT>("toolbarsearchbar");
    b.addmethod<search_createcomponent, A_CANT>("createcomponent");
    b.addmethod<search_performsearch, A_CANT>("performsearch");
    b.addmethod<search_wantslivesearch, A_CANT>("wantslivesearch");
    b.addmethod<search_setsearchtext, A_CANT>("setsearchtext");
    t_kivclass *c = b.klass();
    // The attribute is added before the class is registered. Its custom setter replaces plain
    // storing, because the field has to be recoloured as well.
    class_addattr(c, attr_offset_array_new("dummycolor", sym("float64"), 4, 0, nullptr,
                                           classbuild<t_toolbarsearchbar>::setter<search_dummycolor_set>(),
                                           offsetof(t_toolbarsearchbar, dummycount),
                                           offsetof(t_toolbarsearchbar, dummycolor)));
    class_attr_addattr_parse(c, "dummycolor", "paint", sym("long"), 0, "1");
    // Kept only when the registration succeeds; until then the guard at the top lets a later call
    // try again.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_search = c;
}

void toolbarcalendar_initclass()
{
    if (s_calendar)
        return;
    auto b = classbuild<t_toolbarcalendar>::make<calendar_new, nullptr, A_CANT>("toolbarcalendar");
    b.addmethod<calendar_createcomponent, A_CANT>("createcomponent");
    b.addmethod<calendar_clicked, A_CANT>("clicked");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_calendar = b.klass();
}

void toolbarautosavesnapshot_initclass()
{
    if (s_autosave)
        return;
    auto b = classbuild<t_toolbarautosavesnapshot>::make<autosave_new, autosave_free, A_CANT>(
        "toolbarautosavesnapshot");
    b.addmethod<autosave_createcomponent, A_CANT>("createcomponent");
    b.addmethod<autosave_notify, A_CANT>("notify");
    b.addmethod<autosave_setstate, A_CANT>("setstate");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_autosave = b.klass();
}

// ---- The search field ------------------------------------------------------------------------------

ToolbarSearchBarComponent::ToolbarSearchBarComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : ToolbarControlComponent(i, c, d), field(true)
{
    // The field takes the keyboard focus when clicked, and only then: the
    // window's canvas keeps it otherwise.
    field.setHasClearButton(true);
    field.setHasMagnifyingGlass(true);
    // The editor reports typing and the Return key to this component, which turns them into
    // searches. The destructor takes the listener off again.
    field.getEditor().addListener(this);
    field.addClearableTextEditorListener(this);
    // Pointing at the field shows the item's caption.
    field.addMouseListener(this, true);
    // The definition's extra text, when there is one, is the hint shown in the empty field.
    if (d && d->extra && d->extra->s_name[0])
        field.setEmptyText(juce::String::fromUTF8(d->extra->s_name));
    updateColours();
    addAndMakeVisible(field);
}

ToolbarSearchBarComponent::~ToolbarSearchBarComponent()
{
    // Give the keys up while the field still is what it is, so that it
    // stops wanting them: its window must not hand them back to an editor
    // being deleted.
    if (field.getEditor().hasKeyboardFocus(true))
        field.getEditor().giveAwayKeyboardFocus();
    field.getEditor().setWantsKeyboardFocus(false);
    field.removeMouseListener(this);
    field.getEditor().removeListener(this);
}

// Reads the theme afresh each time. It runs at construction, when the enablement changes and when
// the control's linked colour is set.
void ToolbarSearchBarComponent::updateColours()
{
    field.setBackgroundColour(theme("toolbar_searchbar_background"));
    field.setTextColour(theme("toolbar_searchbar_text"));
    field.setMagnifyingGlassColour(theme("toolbar_searchbar_text"));
    field.setHighlightBackgroundColour(theme("toolbar_searchbar_hilite"));
    field.setEmptyTextColour(theme("toolbar_searchbar_emptytext"));
    field.repaint();
}

void ToolbarSearchBarComponent::enablementChanged()
{
    updateColours();
    repaint();
}

// A strip of 22 pixels, centred on the height: in an item 30 high it starts at 4, in one only 16
// high at -3.
void ToolbarSearchBarComponent::resized() { field.setBounds(0, getHeight() / 2 - 11, getWidth(), 22); }

void ToolbarSearchBarComponent::search()
{
    // The string has to live through the call below, which passes a bare pointer into it.
    const std::string text = field.getEditor().getText().toStdString();
    object_method(control, sym("performsearch"), const_cast<char *>(text.c_str()));
}

// Typing searches at once only if the owner can search itself. Otherwise it would open a browser
// window for every change of the text, so Return is needed there.
void ToolbarSearchBarComponent::textEditorTextChanged(juce::TextEditor &)
{
    t_object *target = nullptr;
    method fn = nullptr;
    object_method(control, sym("wantslivesearch"), &target, &fn);
    if (target && fn)
        search();
}

void ToolbarSearchBarComponent::textEditorReturnKeyPressed(juce::TextEditor &) { search(); }

// ---- The calendar --------------------------------------------------------------------------------------

int ToolbarCalendarComponent::firstColumn(long firstday, bool mondayFirst)
{
    // The doubled remainder keeps negative days in range: -1 becomes 6, where a plain remainder
    // would stay -1. Column 0 is Sunday at this point.
    int column = static_cast<int>(((firstday % 7) + 7) % 7);
    // Shifts the week by one: Sunday goes from 0 to 6, Wednesday from 3 to 2.
    if (mondayFirst)
        column = column == 0 ? 6 : column - 1;
    return column;
}

// Dots stand 3 apart across and 4 down, in a grid 20 wide around the middle. In a 40 by 30 item
// with the month starting in column 3, day 1 has index 3 and lies at (19, 6), and day 31 has index
// 33, column 5 and row 4, and lies at (25, 22).
juce::Point<int> ToolbarCalendarComponent::dotOf(int day, int first, int width, int height)
{
    const int index = first + day - 1;
    return {width / 2 - 10 + 3 * (index % 7), height / 2 - 9 + 4 * (index / 7)};
}

void ToolbarCalendarComponent::paint(juce::Graphics &g)
{
    t_datetime now{};
    systime_datetime(&now);
    long firstday = 0, days = 0;
    calendargrid_firstdayofmonth(now.year, now.month, &firstday, nullptr, &days);
    const int first = firstColumn(firstday, sysdateformat_getfirstweekday() == 2);
    juce::Colour on, off;
    getEnabledColors(on, off);
    // The "on" colour marks that the calendar window is showing for this view.
    const juce::Colour main = calendarwindow_isshowing(activeView()) ? on : off;
    // Today is set off from the other days by a slightly faded colour. The special colours replace
    // it only while the window is active.
    juce::Colour today = main.withAlpha(0.8f);
    if (toolbar_windowisactive(this)) {
        const long special = calendar_todayisspecial();
        if (special == 1)
            today = theme("lesson_step_circle");
        else if (special == 2)
            today = theme("calendar_success");
    }
    for (int day = 1; day <= days; ++day) {
        const juce::Point<int> p = dotOf(day, first, getWidth(), getHeight());
        g.setColour(day == static_cast<int>(now.day) ? today : main);
        // Each dot is 2 by 3, which leaves a gap of one pixel to its neighbours both ways.
        g.fillRect(p.x, p.y, 2, 3);
    }
}

void ToolbarCalendarComponent::mouseDown(const juce::MouseEvent &e)
{
    if (ignored_press(e))
        return;  // the toolbar's edit menu
    object_method(control, sym("clicked"));
    // Opening the window can change the colour that paint picks.
    repaint();
}

// ---- The autosave check box ---------------------------------------------------------------------------------

ToolbarAutosavesnapshotComponent::ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *i, t_object *c,
                                                                   t_jcontrol *d)
    : ToolbarControlComponent(i, c, d), button("Autosave Snapshot")
{
    button.setWantsKeyboardFocus(false);
    // The button flips its state before it reports the click, so buttonClicked reads the new
    // state.
    button.setClickingTogglesState(true);
    button.setTriggeredOnMouseDown(true);
    button.setColourName(sym("kivwindow_posttext"));
    const juce::String name = juce::String::fromUTF8(systemfontname());
    // Swaps the weight within the name, for example "Lato Regular" to "Lato Light"; a name without
    // "Regular" is used as it is.
    button.setFont(jfont_installed(name.replace("Regular", "Light"), 14.0f, juce::Font::plain));
    button.addListener(this);
    addAndMakeVisible(button);
}

ToolbarAutosavesnapshotComponent::~ToolbarAutosavesnapshotComponent() { button.removeListener(this); }

void ToolbarAutosavesnapshotComponent::resized()
{
    // The box, its gap and the text.
    const juce::Font &font = button.getFont();
    // The font's height stands for the box, 7 is the gap and 4 is spare room. With a height of 14
    // and a text 110 wide this makes 135.
    const int fits = static_cast<int>(std::ceil(font.getHeight() + 7.0f + font.getStringWidthFloat(button.getButtonText()) +
                                                4.0f));
    const juce::Rectangle<int> inside = getLocalBounds().reduced(2);
    // The button gets no wider than its content, so a press to the right of the text doesn't
    // toggle it. With 135 needed, an item 200 wide gives 135 and one 100 wide gives the 96 inside
    // its border.
    button.setBounds(inside.withWidth(std::max(0, std::min(inside.getWidth(), fits))));
}

// Sends the state after the click to the control, which hands it to the view's owner.
void ToolbarAutosavesnapshotComponent::buttonClicked(juce::Button *)
{
    object_method(control, sym("setstate"),
                  reinterpret_cast<void *>(static_cast<intptr_t>(button.getToggleState() ? 1 : 0)));
}
