/*
 * Implements the box that shows a console's rows inside a patcher. A console notification arrives
 * in viewer_notify, which updates the filtered row list and then refreshes the list components
 * that draw it; the row list sends messages back to the box for colours and clicks. The components
 * of all views share one row list, so a filter or font change concerns each of them. Menu choices
 * go on to the controller, the console or the clipboard. The class must be registered before a box
 * can be made, while the controller can be attached afterwards.
 */
#include "ui/console/kivviewerbox.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/atomtext.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolor.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/systemclip.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/consolereveal.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivwindow.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

// Shares its order with kThemeColours, the Colour enum and the colours array: index 2 is
// "errorbg1", "kivwindow_errorbackground" and ERRORBG1 alike. A new colour needs the same position
// in each of them, and the literal 13 raised wherever it appears.
const char *const kViewerColourNames[13] = {"bgcolor",   "stripe2",  "errorbg1",   "errorbg2",   "warnbg1",
                                            "warnbg2",   "errortext", "warntext",  "bugtext",    "posttext",
                                            "postobject", "hilitetext", "selectionbg"};

namespace {

// The theme colour each colour attribute follows, and its value when the
// theme does not know it.
struct ThemeColour {
    const char *id;
    t_jrgba fallback;
};
const ThemeColour kThemeColours[13] = {
    {"inspector_background", {0.96, 0.96, 0.96, 1}},
    {"refbar_stripe2", {0.91, 0.92, 0.93, 1}},
    {"kivwindow_errorbackground", {1.0, 0.84, 0.82, 1}},
    {"kivwindow_errorbackground2", {0.97, 0.79, 0.77, 1}},
    {"kivwindow_warningbackground1", {1.0, 0.95, 0.8, 1}},
    {"kivwindow_warningbackground2", {0.97, 0.91, 0.75, 1}},
    {"kivwindow_errortext", {0.55, 0, 0, 1}},
    {"kivwindow_warningtext", {0.42, 0.28, 0, 1}},
    {"kivwindow_bugtext", {0.45, 0, 0.45, 1}},
    {"kivwindow_posttext", {0.1, 0.1, 0.1, 1}},
    {"kivwindow_postobject", {0.3, 0.3, 0.3, 1}},
    {"kivwindow_postobject_hilite", {0.2, 0.45, 0.85, 1}},
    {"kivwindow_selection_background", {0.74, 0.83, 0.95, 1}},
};
enum Colour { BG, STRIPE2, ERRORBG1, ERRORBG2, WARNBG1, WARNBG2, ERRORTEXT, WARNTEXT, BUGTEXT, POSTTEXT, POSTOBJECT,
              HILITETEXT, SELECTIONBG };

constexpr long kClassFlags = 0x142000;
constexpr long kBoxFlags = 0x142;

// Stays null until registration succeeds; until then viewer_new and kivviewerbox_of answer null.
t_kivclass *s_class = nullptr;

}  // namespace

// The box part must stay first, because one pointer is used both as a t_object and, cast back, as
// this struct. object_alloc is not told the C++ type and runs no member constructors, so the
// vectors and the row list are held by pointer and made in viewer_new.
struct t_kivviewerbox {
    t_jbox box;
    t_jrgba colours[13];
    KivWindowEventViewerModel *list;
    // The components handed to views; a view's box component may delete
    // one, which the safe pointer then forgets.
    std::vector<juce::Component::SafePointer<EventViewerComponent>> *components;
    // Components no view took over: the box deletes them.
    std::vector<juce::Component::SafePointer<EventViewerComponent>> *owned;
    // The shared console when globalkivwindow is set, else one that this box made and frees
    // itself.
    t_object *console;
    // Set from outside by kivviewerbox_setcontroller; the functions here test it, directly or
    // through kivwindowcontroller_of, before sending it anything.
    t_object *controller;
    // The object highlighted at present, kept so that moving over more rows of the same object
    // does no work.
    t_object *tinged;
    // What the view returned when it made the highlight; the view needs it back to fade it.
    void *tinge;
    // One and a half font heights, cut to a whole number: a height of 11 gives 16.
    long lineheight;
    double fontsize;
    t_symbol *fontname;
    char focused, autoscroll, showcontextmenu, globalkivwindow;
    t_qelem *refresher;
};

namespace {

// A null or empty name becomes Arial, and a size of 0 or less becomes 12.
juce::Font console_font(t_symbol *name, double size)
{
    const char *n = name && name->s_name[0] ? name->s_name : "Arial";
    return juce::Font(n, static_cast<float>(size > 0 ? size : 12), juce::Font::plain);
}

Postrow *row_at(t_kivviewerbox *x, long row) { return x->list ? x->list->getRow(static_cast<int>(row)) : nullptr; }

// A row that is not there counts as kind 0 and so gets the ordinary colours, which lets a colour
// be asked for any row number.
long kind_of(t_kivviewerbox *x, long row)
{
    const Postrow *r = row_at(x, row);
    return r ? r->kind : 0;
}

// The object a row came from, or null when kivwindow_known does not know the pointer. Rows can
// outlast their objects, so go through this before using row->object.
t_object *present(const Postrow *row)
{
    return row && row->object && kivwindow_known(row->object) ? row->object : nullptr;
}

// A SafePointer turns null when its component is deleted, for instance by the view that holds it.
// Dropping those entries first lets the loops that follow use each entry without a test, so call
// this before walking the components.
void live_components(t_kivviewerbox *x)
{
    auto &v = *x->components;
    v.erase(std::remove_if(v.begin(), v.end(), [](const auto &p) { return p == nullptr; }), v.end());
}

// ---- Colours -------------------------------------------------------------------------------

void viewer_background(t_kivviewerbox *x, long row, t_jrgba *out)
{
    if (!out)
        return;
    // The kind picks a pair of colours and the parity of the row number picks one of the two,
    // which makes the stripes: for kind 1, row 4 takes errorbg1 and row 5 takes errorbg2. Kinds 2
    // and 3 share their backgrounds and differ in text colour.
    const long kind = kind_of(x, row);
    const bool odd = row & 1;
    if (kind == 1)
        *out = x->colours[odd ? ERRORBG2 : ERRORBG1];
    else if (kind == 2 || kind == 3)
        *out = x->colours[odd ? WARNBG2 : WARNBG1];
    else
        *out = x->colours[odd ? STRIPE2 : BG];
}

// Kinds 1 to 3 colour the message text and the source name alike; the colour passed as other is
// used just for the remaining kinds, where the two columns differ.
t_jrgba text_colour(t_kivviewerbox *x, long row, Colour other)
{
    switch (kind_of(x, row)) {
    case 1: return x->colours[ERRORTEXT];
    case 2: return x->colours[WARNTEXT];
    case 3: return x->colours[BUGTEXT];
    default: return x->colours[other];
    }
}

void viewer_textcolor(t_kivviewerbox *x, long row, t_jrgba *out)
{
    if (out)
        *out = text_colour(x, row, POSTTEXT);
}

void viewer_name_textcolor(t_kivviewerbox *x, long row, t_jrgba *out, t_jrgba *hilite)
{
    if (out)
        *out = text_colour(x, row, POSTOBJECT);
    if (hilite)
        *hilite = x->colours[HILITETEXT];
}

// ---- Views ---------------------------------------------------------------------------------

// Places the component in the view's box component for the box: through
// the view's own service when it has one, else directly (the box then
// keeps owning the component).
void hand_over(t_kivviewerbox *x, t_object *view, EventViewerComponent *component)
{
    // A view that answers this message takes the component over, so it is left out of the owned
    // list and viewer_free does not delete it.
    if (zgetfn(view, KIV_SYM("setcontainedcomponent"))) {
        object_method(view, KIV_SYM("setcontainedcomponent"), x, component);
        x->components->emplace_back(component);
        return;
    }
    auto *pv = reinterpret_cast<t_patcherview *>(view);
    // The class name is tested before pv is read, since the view is known only as a t_object and
    // the cast is valid for a patcherview alone.
    BoxComponent *holder = object_classname(view) == KIV_SYM("patcherview") && pv->patchercomponent
                               ? pv->patchercomponent->boxComponentFromBox(&x->box.ob)
                               : nullptr;
    if (holder)
        holder->setContainedComponent(component, false);
    x->components->emplace_back(component);
    // Recorded even when no holder was found, so that viewer_free still deletes a component that
    // was never placed.
    x->owned->emplace_back(component);
}

void viewer_newpatcherview(t_kivviewerbox *x, t_object *view)
{
    if (!view || !x->list)
        return;
    auto *component = new EventViewerComponent(x->list);
    // The controller is looked up at each command rather than captured, because it can be set or
    // changed after the component is made. False tells the component that the command was not run.
    component->onCommand = [x](const char *command) {
        if (!kivwindowcontroller_of(x->controller))
            return false;
        object_handlecommand(x->controller, gensym(command), 0, nullptr, nullptr);
        return true;
    };
    hand_over(x, view, component);
    // A view that opens later starts from the controller's current settings; without a controller
    // the row list keeps its own.
    if (auto *c = kivwindowcontroller_of(x->controller)) {
        kivviewerbox_showonlyerrors(x, kivwindowcontroller_onlyerrors(c));
        x->list->setShowTimes(kivwindowcontroller_showtimes(c));
    }
}

void viewer_refresh_deferred(t_kivviewerbox *x) { kivviewerbox_refresh(x); }

void viewer_patcherview_vis(t_kivviewerbox *x, t_object *)
{
    // Only asks for a refresh, which the queue element runs later, outside the view's own call.
    if (x->refresher)
        qelem_set(x->refresher);
}

// Nothing needs undoing here: once the view's component is deleted, its safe pointer is null and
// live_components drops it.
void viewer_freepatcherview(t_kivviewerbox *, t_object *) {}

void viewer_rowdoubleclicked(t_kivviewerbox *, Postrow *row) { postrow_reveal(row); }

void viewer_selectionchanged(t_kivviewerbox *x)
{
    if (x->controller)
        object_method(x->controller, KIV_SYM("refreshcommands"));
}

// ---- Filters -------------------------------------------------------------------------------

void viewer_showonlyerrors(t_kivviewerbox *x, long on) { kivviewerbox_showonlyerrors(x, on); }

void viewer_classfilter(t_kivviewerbox *x, t_symbol *name, long clear)
{
    if (!x->list)
        return;
    // Clearing comes before adding, so a call with both leaves just the new name; a null or empty
    // name adds nothing.
    if (clear)
        x->list->classes.clear();
    if (name && name != KIV_SYM(""))
        x->list->classes.push_back(name);
}

void viewer_patcherfilter(t_kivviewerbox *x, t_object *patcher, long add, long single, long clear)
{
    if (!x->list)
        return;
    if (clear)
        x->list->patchers.clear();
    if (!patcher)
        return;
    // The single patcher has a slot of its own beside the list. With add at 0 the slot is emptied,
    // whichever patcher was passed, and clear on its own does not touch it.
    if (single) {
        x->list->tabpatcher = add ? patcher : nullptr;
        return;
    }
    auto &p = x->list->patchers;
    // Removing first keeps a patcher from being listed twice when it is added again, and is the
    // whole job when add is 0.
    p.erase(std::remove(p.begin(), p.end(), patcher), p.end());
    if (add)
        p.push_back(patcher);
}

void viewer_textfilter(t_kivviewerbox *x, const char *text) { kivviewerbox_textfilter(x, text); }

long viewer_performfilter(t_kivviewerbox *x, Postrow *row) { return x->list && x->list->performFilter(row); }

void viewer_scrolltoend(t_kivviewerbox *x) { kivviewerbox_scrolltoend(x); }

// Writing the field draws nothing by itself, so each list is repainted to show the new state.
void set_focused(t_kivviewerbox *x, char on)
{
    x->focused = on;
    live_components(x);
    for (auto &c : *x->components)
        c->list().repaint();
}
void viewer_focusgained(t_kivviewerbox *x) { set_focused(x, 1); }
void viewer_focuslost(t_kivviewerbox *x) { set_focused(x, 0); }

// ---- The context menu and the hover highlight ----------------------------------------------

void viewer_contextmenu(t_kivviewerbox *x, Postrow *row, long sx, long sy)
{
    if (!x->showcontextmenu)
        return;
    const auto items = kivviewerbox_contextitems(x, row);
    if (items.empty())
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    for (const auto &item : items)
        jpopupmenu_additem(menu, item.first, item.second.c_str(), nullptr, 0, 0, nullptr);
    // The lower edge of this rectangle lies at the given height: sy of 300 spans 290 to 300, so a
    // menu placed below it opens at 300.
    const t_rect below = {static_cast<double>(sx), static_cast<double>(sy - 10), 10, 10};
    const int chosen = jpopupmenu_popup_belowrect(menu, below, 0);
    // The menu is released before the choice is carried out, as only the chosen number is still
    // needed; 0 or less means that nothing was chosen.
    jpopupmenu_destroy(menu);
    if (chosen > 0)
        kivviewerbox_contextchoose(x, row, chosen);
}

// Ends the current highlight. Both fields are cleared even without a view, so that viewer_tinge
// can start afresh.
void fade(t_kivviewerbox *x, t_object *view)
{
    if (x->tinge && view)
        object_method(view, KIV_SYM("fadetinge"), x->tinge, reinterpret_cast<void *>(static_cast<intptr_t>(-1)));
    x->tinge = nullptr;
    x->tinged = nullptr;
}

// Highlights the box of the object under the mouse in the current tab; a null object just ends the
// highlight there is. Calls for the object already highlighted return early.
void viewer_tinge(t_kivviewerbox *x, t_object *o)
{
    t_kivwindowcontroller *c = kivwindowcontroller_of(x->controller);
    if (!c || o == x->tinged)
        return;
    t_object *root = kivwindowcontroller_rootview(c);
    if (!root)
        return;
    t_object *tab = nullptr;
    if (zgetfn(root, KIV_SYM("currenttabpatcherview")))
        object_method(root, KIV_SYM("currenttabpatcherview"), &tab);
    if (!tab) {
        x->tinged = nullptr;
        return;
    }
    // The old highlight goes before a new one is made, because only one handle is kept and the
    // next would overwrite it.
    fade(x, tab);
    // An object outside the patcher shown by the tab gets no highlight. tinged then stays null, so
    // a later call for the same object tries again, for example after the tab has changed.
    if (o && !object_isnogood(o) && postrow_patcher(o) == object_attr_getobj(tab, KIV_SYM("patcher"))) {
        // The box is the referent's: a [print]'s rows come from its
        // companion, which has none.
        t_atom a;
        atom_setobj(&a, postrow_referent(o));
        x->tinge = object_method(tab, KIV_SYM("tinge"), reinterpret_cast<void *>(1), &a, nullptr, nullptr, nullptr,
                                 reinterpret_cast<void *>(1));
        x->tinged = o;
    }
}

// ---- Printing (a private model's inlet) ----------------------------------------------------

void print(t_kivviewerbox *x, const char *text) { kivwindow_poststring(x->console, nullptr, 0, 7, text); }

// Joins the selector and the atoms with a space: selector "foo" with atoms 1 and 2 prints "foo 1
// 2". With a null selector, as for numbers and lists, the text starts at the first atom, with no
// leading space.
void print_atoms(t_kivviewerbox *x, t_symbol *selector, long ac, t_atom *av)
{
    std::string text = selector ? selector->s_name : "";
    if (ac > 0 && av) {
        char *atoms = nullptr;
        long size = 0;
        // atom_gettext allocates the text it returns, so it is copied and then released with
        // sysmem_freeptr.
        if (atom_gettext(ac, av, &size, &atoms, 0) == KIV_ERR_NONE && atoms) {
            if (!text.empty())
                text += ' ';
            text += atoms;
            sysmem_freeptr(atoms);
        }
    }
    print(x, text.c_str());
}

void viewer_bang(t_kivviewerbox *x) { print(x, "bang"); }
void viewer_int(t_kivviewerbox *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    print_atoms(x, nullptr, 1, &a);
}
void viewer_float(t_kivviewerbox *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    print_atoms(x, nullptr, 1, &a);
}
void viewer_list(t_kivviewerbox *x, t_symbol *, long ac, t_atom *av) { print_atoms(x, nullptr, ac, av); }
void viewer_anything(t_kivviewerbox *x, t_symbol *s, long ac, t_atom *av) { print_atoms(x, s, ac, av); }

// ---- Notifications -------------------------------------------------------------------------

t_kiv_err viewer_notify(t_kivviewerbox *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (sender == x->console && x->list) {
        if (msg == KIV_SYM("add")) {
            // The order matters: the row list must take in the new rows before the components are
            // refreshed, and scrolling comes last so that the row count it reads includes them.
            x->list->incrementalUpdate();
            kivviewerbox_refresh(x);
            t_kivwindowcontroller *c = kivwindowcontroller_of(x->controller);
            if (x->autoscroll || (c && kivwindowcontroller_now(c)))
                kivviewerbox_scrolltoend(x);
            return KIV_ERR_NONE;
        }
        if (msg == KIV_SYM("clear") || msg == KIV_SYM("invalidate")) {
            x->list->updateData();
            // Selections are held as row numbers, so after a clear they would point at whatever
            // rows come next. An "invalidate" leaves them alone.
            if (msg == KIV_SYM("clear")) {
                live_components(x);
                for (auto &c : *x->components)
                    c->list().deselectAllRows();
            }
            kivviewerbox_refresh(x);
            return KIV_ERR_NONE;
        }
        if (msg == KIV_SYM("font")) {
            // A font message without data is taken as handled and changes nothing.
            if (const auto *change = static_cast<const ConsoleFontChange *>(data))
                kivviewerbox_setfont(x, change->name, change->size);
            return KIV_ERR_NONE;
        }
    }
    // The box part has font fields of its own; a change to either is copied to the viewer's fields
    // and on to the row list. The message still goes to jbox_notify afterwards.
    if (sender == x && msg == KIV_SYM("attr_modified") && data) {
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == KIV_SYM("fontname") || name == KIV_SYM("fontsize")) {
            kivviewerbox_setfont(x, x->box.fontname, x->box.fontsize);
        }
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

// ---- Making and freeing --------------------------------------------------------------------

void *viewer_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    // The box is made from a dictionary only; without one, or before the class is registered,
    // nothing is allocated.
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_kivviewerbox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kBoxFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->fontname = kivwindowcontroller_fontname();
    x->fontsize = kivwindowcontroller_fontsize();
    const juce::Font font = console_font(x->fontname, x->fontsize);
    x->lineheight = static_cast<long>(font.getHeight() * 1.5f);
    for (int i = 0; i < 13; ++i) {
        // The fallback is written first, so the colour is defined even when the theme does not
        // know the name.
        x->colours[i] = kThemeColours[i].fallback;
        t_jrgba on;
        if (jcolor_getcolor(gensym(kThemeColours[i].id), &on, nullptr) == KIV_ERR_NONE)
            x->colours[i] = on;
    }
    // With null outputs this call serves only to test whether the theme has the highlight colour.
    // If not, "toolbar_enabled_on" is tried, and if that is missing too, the fallback set in the
    // loop stays.
    if (jcolor_getcolor(KIV_SYM("kivwindow_postobject_hilite"), nullptr, nullptr) != KIV_ERR_NONE) {
        t_jrgba on;
        if (jcolor_getcolor(KIV_SYM("toolbar_enabled_on"), &on, nullptr) == KIV_ERR_NONE)
            x->colours[HILITETEXT] = on;
    }
    x->components = new std::vector<juce::Component::SafePointer<EventViewerComponent>>();
    x->owned = new std::vector<juce::Component::SafePointer<EventViewerComponent>>();
    // Runs after the theme colours are set, so that colours in the dictionary win over them, and
    // before the console is chosen, because globalkivwindow is read just below.
    attr_dictionary_process(x, d);
    for (int i = 0; i < 13; ++i)
        jcolor_linkcolor(&x->box.ob, gensym(kThemeColours[i].id), gensym(kViewerColourNames[i]));
    if (x->globalkivwindow) {
        x->console = kivwindow_global();
    } else {
        x->console = kivwindow_new();
        x->box.drawfirstin = 1;
    }
    // Needs the console settled, since the row list is given its pointer when made.
    x->list = new KivWindowEventViewerModel(x->console, &x->box.ob, font);
    x->refresher = qelem_new_typed<viewer_refresh_deferred>(x);
    // Registering with the console is what brings its "add", "clear" and other messages to
    // viewer_notify. It is done after the row list exists, which those messages update.
    if (x->console)
        object_attach_byptr_register(x, x->console, KIV_SYM("nobox"));
    jbox_ready(&x->box);
    return x;
}

void viewer_free(t_kivviewerbox *x)
{
    // Goes first, so that no deferred refresh can run on a box that is partly freed.
    if (x->refresher)
        qelem_free(x->refresher);
    if (x->owned) {
        // A component already deleted elsewhere gives null here, and deleting null does nothing.
        // This comes before the row list is deleted, because the components hold a pointer to it.
        for (auto &c : *x->owned)
            delete c.getComponent();
        delete x->owned;
    }
    delete x->components;
    delete x->list;
    jbox_free(&x->box);
    if (x->console) {
        // Mirrors viewer_new: a shared console is only detached from, as other boxes may show it,
        // while a private one is freed.
        if (x->globalkivwindow)
            object_detach_byptr(x, x->console);
        else
            object_free(x->console);
    }
}

void add_attributes(t_kivclass *c)
{
#define OFF(m) static_cast<long>(offsetof(t_kivviewerbox, m))
    const long offsets[13] = {OFF(colours[0]), OFF(colours[1]), OFF(colours[2]),  OFF(colours[3]), OFF(colours[4]),
                              OFF(colours[5]), OFF(colours[6]), OFF(colours[7]),  OFF(colours[8]), OFF(colours[9]),
                              OFF(colours[10]), OFF(colours[11]), OFF(colours[12])};
    // Each colour is registered as four float64 values at its place in the struct, so the fields
    // of t_jrgba must stay four doubles in a row.
    for (int i = 0; i < 13; ++i)
        attrdecl_add(c, {kViewerColourNames[i], "float64", ATTRDECL_RW, offsets[i], 4, nullptr, nullptr,
                         "paint|style rgba|category Color"});
    const attrdecl rows[] = {
        {"showcontextmenu", "char", ATTRDECL_RW, OFF(showcontextmenu), 0, nullptr, nullptr, "style onoff"},
        {"globalkivwindow", "char", ATTRDECL_RW, OFF(globalkivwindow), 0, nullptr, nullptr, "style onoff"},
        {"focused", "char", ATTRDECL_RW, OFF(focused), 0, nullptr, nullptr, "style onoff"},
        {"autoscroll", "char", ATTRDECL_RW, OFF(autoscroll), 0, nullptr, nullptr, "style onoff"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
#undef OFF
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    class_attr_addattr_parse(c, "fontname", "default", gensym("symbol"), 0, "Arial");
    class_attr_addattr_parse(c, "fontsize", "default", gensym("float64"), 0, "10.");
    class_attr_addattr_parse(c, "fontname", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "fontsize", "save", gensym("long"), 0, "1");
}

}  // namespace

namespace {

void viewer_build()
{
    // A second call would otherwise register the class again.
    if (s_class)
        return;
    auto b = classbuild<t_kivviewerbox>::make<viewer_new, viewer_free>("kivviewer");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kClassFlags);
    b.addmethod<viewer_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<viewer_patcherview_vis, A_CANT>("patcherview_vis");
    b.addmethod<viewer_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<viewer_rowdoubleclicked, A_CANT>("rowdoubleclicked");
    b.addmethod<viewer_selectionchanged, A_CANT>("selectionchanged");
    b.addmethod<viewer_background, A_CANT>("background");
    b.addmethod<viewer_textcolor, A_CANT>("textcolor");
    b.addmethod<viewer_name_textcolor, A_CANT>("name_textcolor");
    b.addmethod<viewer_notify, A_CANT>("notify");
    b.addmethod<viewer_showonlyerrors, A_CANT>("showonlyerrors");
    b.addmethod<viewer_classfilter, A_CANT>("classfilter");
    b.addmethod<viewer_patcherfilter, A_CANT>("patcherfilter");
    b.addmethod<viewer_textfilter, A_CANT>("textfilter");
    b.addmethod<viewer_contextmenu, A_CANT>("contextmenu");
    b.addmethod<viewer_tinge, A_CANT>("tinge");
    b.addmethod<viewer_performfilter, A_CANT>("performfilter");
    b.addmethod<viewer_scrolltoend, A_CANT>("scrolltoend");
    b.addmethod<viewer_focusgained, A_CANT>("focusgained");
    b.addmethod<viewer_focuslost, A_CANT>("focuslost");
    b.addmethod<viewer_bang>("bang");
    b.addmethod<viewer_int>("int");
    b.addmethod<viewer_float>("float");
    b.addmethod<viewer_list>("list");
    b.addmethod<viewer_anything>("anything");
    add_attributes(c);
    // Set only after registration succeeds, so a failed attempt leaves the viewer unavailable
    // rather than half made.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

// Built when the console's patcher (or a document) first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "kivviewer"}};

}  // namespace

void kivviewerbox_initclass() { class_defer_build_once("kivviewer", kClassNames, 1, viewer_build); }

// ---- The controller's side -----------------------------------------------------------------

t_kivviewerbox *kivviewerbox_of(t_object *box)
{
    // The tests run from left to right: the pointer must be non-null and pass object_isnogood
    // before its class is read. Comparing with s_class is what makes the cast valid.
    return s_class && box && !object_isnogood(box) && object_class(box) == s_class
               ? reinterpret_cast<t_kivviewerbox *>(box)
               : nullptr;
}

KivWindowEventViewerModel *kivviewerbox_model(t_kivviewerbox *x) { return x ? x->list : nullptr; }

// Returns plain pointers, good only until a component is deleted; ask again rather than keep the
// result.
std::vector<EventViewerComponent *> kivviewerbox_components(t_kivviewerbox *x)
{
    std::vector<EventViewerComponent *> out;
    if (!x)
        return out;
    live_components(x);
    for (auto &c : *x->components)
        out.push_back(c.getComponent());
    return out;
}

t_object *kivviewerbox_console(t_kivviewerbox *x) { return x ? x->console : nullptr; }

void kivviewerbox_setcontroller(t_kivviewerbox *x, t_object *controller)
{
    if (x)
        x->controller = controller;
}

void kivviewerbox_refresh(t_kivviewerbox *x)
{
    if (!x)
        return;
    live_components(x);
    // With no component to do it in its own refresh, the last row is measured here directly, so
    // the row list stays current while no view is open.
    if (x->components->empty()) {
        if (x->list)
            x->list->recalculateLastRow();
        return;
    }
    for (auto &c : *x->components)
        c->refresh();
}

// Changes the name, the size or both: a null name or a size of 0 or less keeps the present value.
void kivviewerbox_setfont(t_kivviewerbox *x, t_symbol *name, double size)
{
    if (!x || !x->list)
        return;
    if (name)
        x->fontname = name;
    if (size > 0)
        x->fontsize = size;
    const juce::Font font = console_font(x->fontname, x->fontsize);
    x->lineheight = static_cast<long>(font.getHeight() * 1.5f);
    // The row list gets the font first, because the loop below reads the line height from it and
    // each refresh measures with it. A height of 10 gives lines of 15.
    x->list->setFont(font);
    live_components(x);
    for (auto &c : *x->components) {
        c->list().setLineHeight(static_cast<int>(x->list->getFont().getHeight() * 1.5f));
        c->refresh();
        c->repaint();
    }
}

void kivviewerbox_clearfilterlist(t_kivviewerbox *x)
{
    if (x && x->list)
        x->list->clearFilterLists();
}

std::vector<Postrow *> kivviewerbox_makeselectedarray(t_kivviewerbox *x)
{
    std::vector<Postrow *> out;
    const auto components = kivviewerbox_components(x);
    if (components.empty())
        return out;
    // Only the first component's selection counts when several views show the box. The set runs in
    // ascending order, so the rows come out in list order, and numbers without a row are skipped.
    const juce::SparseSet<int> selected = components.front()->list().getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        if (Postrow *row = row_at(x, selected[i]))
            out.push_back(row);
    return out;
}

void kivviewerbox_reveal(t_kivviewerbox *x)
{
    const auto rows = kivviewerbox_makeselectedarray(x);
    if (!rows.empty())
        postrow_reveal(rows.front());
}

// Searches only the rows that pass the current filter, so rows hidden by it are neither copied nor
// deleted by the menu. Pass a live object: null would match the rows whose object is gone.
std::vector<Postrow *> kivviewerbox_selectbyreferent(t_kivviewerbox *x, t_object *o)
{
    std::vector<Postrow *> out;
    if (!x || !x->list)
        return out;
    for (Postrow *row : x->list->shownRows())
        if (present(row) == o)
            out.push_back(row);
    return out;
}

void kivviewerbox_copyfromrows(const std::vector<Postrow *> &rows)
{
    const std::string text = kivwindow_gettext(rows.data(), static_cast<long>(rows.size()));
    // Empty text leaves the clipboard as it was.
    if (!text.empty())
        systemclip_puttext_open(text.c_str(), static_cast<t_ptr_size>(text.size()));
}

void kivviewerbox_showonlyerrors(t_kivviewerbox *x, long on)
{
    if (!x || !x->list)
        return;
    // 1 is the error kind, as in the colour functions, and -1 is the value the row list starts
    // with, for no kind filter.
    const int kind = on ? 1 : -1;
    // An unchanged setting returns here and saves a full rebuild of the rows. After a change the
    // rows are rebuilt, while calling kivviewerbox_refresh is left to the caller.
    if (kind == x->list->getKindFilter())
        return;
    x->list->setKindFilter(kind);
    x->list->updateData();
}

void kivviewerbox_textfilter(t_kivviewerbox *x, const char *text)
{
    if (!x || !x->list)
        return;
    // Null counts as empty text, so either one removes the filter, and repeating the same text
    // costs no rebuild.
    const std::string t = text ? text : "";
    if (t == x->list->getFilterText())
        return;
    x->list->setFilterText(t);
    x->list->updateData();
}

void kivviewerbox_scrolltoend(t_kivviewerbox *x)
{
    for (EventViewerComponent *c : kivviewerbox_components(x)) {
        const int n = c->list().getNumRows();
        // Rows count from 0, so the last is n - 1; an empty list has none to scroll to.
        if (n > 0)
            c->list().scrollToEnsureRowIsOnscreen(n - 1);
    }
}

std::vector<std::pair<int, std::string>> kivviewerbox_contextitems(t_kivviewerbox *x, const Postrow *row)
{
    std::vector<std::pair<int, std::string>> items;
    if (!x)
        return items;
    // Taken as text rather than as a count, so a selection that yields no text offers no copy
    // item.
    const std::string selected = [&] {
        const auto rows = kivviewerbox_makeselectedarray(x);
        return kivwindow_gettext(rows.data(), static_cast<long>(rows.size()));
    }();
    if (present(row)) {
        // Without the partner host items 2 and 6 to 9 never show.
        items.emplace_back(1, str_tr("Show This Object"));
        items.emplace_back(3, str_tr("Filter By This Object"));
        items.emplace_back(4, str_tr("Copy All Output By This Object"));
        items.emplace_back(5, str_tr("Delete All Output By This Object"));
        // Copying the selection has two ids: 10 when the row's object is present, 6 when it is
        // not. kivviewerbox_contextchoose relies on this.
        if (!selected.empty())
            items.emplace_back(10, str_tr("Copy Selected Text"));
    } else if (!selected.empty()) {
        items.emplace_back(6, str_tr("Copy Selected Text"));
    }
    return items;
}

void kivviewerbox_contextchoose(t_kivviewerbox *x, const Postrow *row, int id)
{
    if (!x || id <= 0)
        return;
    // The object is looked up again, since it may have gone while the menu was open. Without one
    // the only item on offer was the copy, so the id is not examined.
    t_object *o = present(row);
    if (!o) {
        kivviewerbox_copyfromrows(kivviewerbox_makeselectedarray(x));
        return;
    }
    switch (id) {
    case 1: postrow_reveal(row); break;
    case 2: postrow_select(row); break;
    case 3:
        if (x->controller)
            kivwindowcontroller_filter_helper(x->controller, 3, o);
        break;
    case 4: kivviewerbox_copyfromrows(kivviewerbox_selectbyreferent(x, o)); break;
    case 5: {
        // The rows are gathered in a vector of their own before deletion, because deleting can
        // change the list they were read from.
        const auto rows = kivviewerbox_selectbyreferent(x, o);
        kivwindow_delete(x->console, rows.data(), static_cast<long>(rows.size()));
        break;
    }
    case 10: kivviewerbox_copyfromrows(kivviewerbox_makeselectedarray(x)); break;
    default: break;
    }
}
