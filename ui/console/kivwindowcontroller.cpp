/*
 * Runs the console's windows, the stand-alone one and the sidebar's. Each controller makes a
 * patcher with a viewer box and keeps a list of filter rows, which searchchanged turns into the
 * class, patcher and object lists of the viewer's model. Input comes as commands (enable, then
 * run), as clicks on a filter row and as notifications from the patcher, the views, the
 * application and the filtered objects. Those objects are attached while a pointer to them is
 * kept, so that controller_notify can clear the pointer when they go. Font, rectangle and the
 * remembered toggles sit in the shared record s_g, which the preferences read and write and the
 * stand-alone window updates.
 */
#include "ui/console/kivwindowcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/clock.h"
#include "kiv/dictutil.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "shell/shell.h"
#include "ui/console/consolereveal.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindow.h"
#include "ui/console/searchrow.h"

namespace {

constexpr double kRowHeight = kSearchrowHeight;

// One filter row: a criterion and its value (Any, a class name, a patcher
// or an object).
struct SearchRow {
    long criterion = 1;   // 1 class, 2 patcher, 3 object, 4 device
    // While true the row filters nothing: searchchanged skips it and the other fields do not
    // count.
    bool any = true;
    t_symbol *classname = nullptr;
    t_object *object = nullptr;  // patcher or object; attached while set
    // The row follows the sidebar's current tab: on a tab change controller_notify puts the new
    // tab's patcher into object.
    bool thispatcher = false;
    t_object *boxes = nullptr;  // the row's searchrow, owning its boxes in the patcher
};

// State shared by all controllers. The preference options point straight at onlyerrors and
// showtimes, so the record must stay where it is for the life of the process.
struct Globals {
    t_kivclass *klass = nullptr;
    // Null when no stand-alone window exists. It is cleared both when the window's patcher goes
    // and in controller_free, as either can come first.
    t_object *standalone = nullptr;
    // Null until a font is set; readers then fall back to Arial.
    t_symbol *fontname = nullptr;
    double fontsize = 12;
    // Left, top, width and height. kivwindowcontroller_setrect raises width and height to at least
    // 100.
    double rect[4] = {730, 100, 575, 480};
    char onlyerrors = 0;
    char showtimes = 0;
};
Globals s_g;
const kivwindowcontroller_fonthooks *s_fonthooks = nullptr;  // main thread

// Declared early because the controller holds a pointer to it, while its body needs rect_changed,
// which needs the controller.
class SizeListener;

}  // namespace

// One console window. The object header must stay the first member, as pointers to it and to the
// whole struct are cast into each other.
struct t_kivwindowcontroller {
    t_object ob;
    // Owned: controller_free frees it. If it goes first, its "free" notice makes the controller
    // free itself.
    t_object *patcher;
    // Attached but not owned; null before vis and after the view has gone.
    t_object *view;
    t_object *rootpatcher;
    // The window around a sidebar console, learned from the "indrawer" notice; it stays null for a
    // console that gets no such notice.
    t_object *rootview;
    // Lives inside the patcher, so it becomes null together with it; most commands do nothing from
    // then on.
    t_kivviewerbox *viewer;
    // Delays the writing of the preferences after a move or resize.
    t_clock *saveclock;
    char onlyerrors, followtab, menubusy, now, showtimes, sidebar;
    // Made with new in controller_new and deleted in controller_free. Inserting or erasing moves
    // its elements, so a SearchRow reference must not be kept across either.
    std::vector<SearchRow> *rows;
    // Owned by the controller and registered with the component below; stop_listening undoes both.
    SizeListener *listener;
    juce::Component *listened;
};

namespace {

t_kivwindowcontroller *ctl(t_object *o) { return kivwindowcontroller_of(o); }

// The application object is whatever is bound to the symbol "kiv"; callers test for null.
t_object *app_object() { return KIV_SYM("kiv")->s_thing; }

KivWindowEventViewerModel *list_of(t_kivwindowcontroller *x) { return x ? kivviewerbox_model(x->viewer) : nullptr; }

void refresh(t_kivwindowcontroller *x) { kivviewerbox_refresh(x->viewer); }

// Used when the filters have changed: the model works out its rows anew before the viewer is
// refreshed. A change of display alone calls refresh.
void rebuild(t_kivwindowcontroller *x)
{
    if (KivWindowEventViewerModel *l = list_of(x))
        l->updateData();
    refresh(x);
}

// Returns the width and stores the height. Both are 0 without a view, which makes layout leave
// early.
double view_width(t_kivwindowcontroller *x, double *height)
{
    double r[4] = {0, 0, 0, 0};
    if (x->view)
        object_attr_getdouble_array(x->view, KIV_SYM("rect"), 4, r);
    *height = r[3];
    return r[2];
}

void layout(t_kivwindowcontroller *x)
{
    double h = 0;
    const double w = view_width(x, &h);
    // Without a view there is no size to share out. Rows can be added before that; vis calls
    // layout again once the view exists.
    if (h < 1 || !x->viewer)
        return;
    // The filter rows are stacked at the top and the viewer takes the rest. With 2 rows in a view
    // 480 high it starts at 2 * kRowHeight and is 480 minus that high; the height stops at 0 when
    // the rows need more than the view has.
    const double top = kRowHeight * static_cast<double>(x->rows->size());
    double r[4] = {0, top, w, std::max(0.0, h - top)};
    object_attr_setdouble_array(reinterpret_cast<t_object *>(x->viewer), KIV_SYM("patching_rect"), 4, r);
    for (size_t i = 0; i < x->rows->size(); ++i)
        searchrow_resized((*x->rows)[i].boxes, static_cast<long>(i), w);
}

// ---- Filter rows ---------------------------------------------------------------------------

void forget_object(t_kivwindowcontroller *x, SearchRow &row)
{
    if (row.object) {
        // Several rows may show the same object over one attachment. The count includes this row,
        // so above 1 means another row still needs the "free" notice and the attachment stays. It
        // must be taken before row.object is cleared.
        const bool shared = std::count_if(x->rows->begin(), x->rows->end(),
                                          [&](const SearchRow &r) { return r.object == row.object; }) > 1;
        if (!shared)
            object_detach_byptr(x, row.object);
    }
    row.object = nullptr;
}

// The single way to give a row a new value. It leaves thispatcher alone, so callers that change
// what the row stands for set that themselves, and it does not rebuild the list: searchchanged has
// to follow.
void set_row(t_kivwindowcontroller *x, SearchRow &row, long criterion, t_object *o, t_symbol *classname)
{
    // The old object is let go first, while the row still counts as one of its holders.
    forget_object(x, row);
    row.criterion = criterion;
    row.classname = classname;
    // Neither object nor class means Any. Criterion 3 with an object gives any = false and object
    // = o; if the attaching below fails, the row falls back to any = true with no object.
    row.any = !o && !classname;
    // A row keeps its object only while the object lives: it returns to
    // Any when the object goes.
    if (o && object_attach_byptr_register(x, o, KIV_SYM("nobox")) == KIV_ERR_NONE)
        row.object = o;
    else if (o)
        row.any = true;
}

std::string criterion_text(const SearchRow &row);
std::string value_text(const SearchRow &row);

// Every row's labels show its criterion and value.
void show_rows(t_kivwindowcontroller *x)
{
    for (const SearchRow &row : *x->rows)
        searchrow_settexts(row.boxes, criterion_text(row).c_str(), value_text(row).c_str());
}

// Brings the labels and the viewer's filters in line with the rows; called after each change to
// them.
void searchchanged(t_kivwindowcontroller *x)
{
    // The labels come before the model is looked up, so they are right even when there is no model
    // to filter.
    show_rows(x);
    KivWindowEventViewerModel *l = list_of(x);
    if (!l)
        return;
    // The lists are built from nothing each time, so a removed or changed row leaves no old entry
    // behind.
    l->clearFilterLists();
    for (const SearchRow &row : *x->rows) {
        if (row.any)
            continue;
        // Each criterion feeds its own list. Two object rows and one class row, for instance, give
        // two entries in objects and one in classes; a row with criterion 4 adds to none.
        if (row.criterion == 3 && row.object)
            l->objects.push_back(row.object);
        else if (row.criterion == 2 && row.object)
            l->patchers.push_back(row.object);
        else if (row.criterion == 1 && row.classname && row.classname != KIV_SYM(""))
            l->classes.push_back(row.classname);
    }
    rebuild(x);
}

// A row's object and its boxes go.
void release_row(t_kivwindowcontroller *x, SearchRow &row)
{
    // Leaves the row itself in the vector, emptied; the caller erases it.
    forget_object(x, row);
    if (row.boxes)
        object_free(row.boxes);
    row.boxes = nullptr;
}

void release_rows(t_kivwindowcontroller *x)
{
    for (SearchRow &row : *x->rows)
        release_row(x, row);
    x->rows->clear();
}

void insertsearchrow(t_kivwindowcontroller *x, long after)
{
    // A valid index inserts behind that row, anything else at the front: with 3 rows, after = 0
    // gives the new row index 1, while -1 or 3 gives it index 0.
    const auto at = after >= 0 && static_cast<size_t>(after) < x->rows->size() ? x->rows->begin() + after + 1
                                                                                : x->rows->begin();
    SearchRow row;
    // Without a patcher the row gets no boxes; index_of cannot find such a row.
    if (x->patcher)
        row.boxes = searchrow_new(&x->ob, x->patcher);
    x->rows->insert(at, row);
    // The new row moves those below it and shrinks the viewer, so all are placed again before the
    // filters are applied.
    layout(x);
    searchchanged(x);
}

void deletesearchrow(t_kivwindowcontroller *x, long index)
{
    if (index < 0 || static_cast<size_t>(index) >= x->rows->size())
        return;
    // Released while still in the vector, because forget_object counts the rows that share its
    // object.
    release_row(x, (*x->rows)[static_cast<size_t>(index)]);
    x->rows->erase(x->rows->begin() + index);
    layout(x);
    searchchanged(x);
}

// A row is known by its boxes, since its index shifts with each insertion or deletion before it.
// Null matches no row, so rows made without boxes are not mistaken for one another.
long index_of(t_kivwindowcontroller *x, t_object *boxes)
{
    for (size_t i = 0; i < x->rows->size(); ++i)
        if (boxes && (*x->rows)[i].boxes == boxes)
            return static_cast<long>(i);
    return -1;
}

// ---- Commands ------------------------------------------------------------------------------

std::vector<EventViewerComponent *> components(t_kivwindowcontroller *x)
{
    return kivviewerbox_components(x->viewer);
}

std::vector<Postrow *> selected(t_kivwindowcontroller *x) { return kivviewerbox_makeselectedarray(x->viewer); }

void delete_rows(t_kivwindowcontroller *x, const std::vector<Postrow *> &rows)
{
    kivwindow_delete(kivviewerbox_console(x->viewer), rows.data(), static_cast<long>(rows.size()));
}

// The gate to a row's object: rows outlive the objects that posted them, so the pointer is used
// only after kivwindow_known has confirmed it.
t_object *present(const Postrow *row)
{
    return row && row->object && kivwindow_known(row->object) ? row->object : nullptr;
}

// The application's active window's command target, and its root view.
t_object *command_target(t_object **root)
{
    *root = nullptr;
    t_object *window = nullptr;
    if (t_object *app = app_object())
        window = object_attr_getobj(app, KIV_SYM("activewindow"));
    // Each step may give nothing: no application, no active window or no target all end in null. A
    // target without "rootpatcherview" is returned with a null root.
    t_object *target = window ? object_attr_getobj(window, KIV_SYM("commandtarget")) : nullptr;
    if (target && zgetfn(target, KIV_SYM("rootpatcherview")))
        object_method(target, KIV_SYM("rootpatcherview"), root);
    return target;
}

// Nonzero when the command can be carried out now. The menus ask through enabler and
// updatecommand, and run asks again before a reveal.
long enable(t_kivwindowcontroller *x, t_symbol *s)
{
    const size_t n = x->viewer ? selected(x).size() : 0;
    if (s == KIV_SYM("cut") || s == KIV_SYM("copy") || s == KIV_SYM("clr"))
        return n > 0;
    if (s == KIV_SYM("reveal")) {
        // Just one row may be selected, and its object must still exist.
        const auto rows = selected(x);
        return rows.size() == 1 && present(rows[0]);
    }
    if (s == KIV_SYM("dialog")) {
        t_object *root = nullptr;
        t_object *target = command_target(&root);
        if (!target)
            return 0;
        // The active window is inside another root window, whose own inspector can open without a
        // selected row; dialog has the matching branch.
        if (root && root != target)
            return 1;
        // Otherwise the selected row's object is what would be inspected, so there must be exactly
        // one and it must be alive.
        const auto rows = selected(x);
        return rows.size() == 1 && present(rows[0]);
    }
    return 1;
}

// The commands ticked when on.
long ticked(t_kivwindowcontroller *x, t_symbol *s)
{
    if (s == KIV_SYM("showonlyerrors"))
        return x->onlyerrors;
    if (s == KIV_SYM("sidebarpatcherkivwindow"))
        return x->followtab;
    if (s == KIV_SYM("now"))
        return x->now;
    if (s == KIV_SYM("showtimestamps"))
        return x->showtimes;
    // Ticked while the view has the focus; without a view it is off.
    if (s == KIV_SYM("titleenabler"))
        return x->view && object_method(x->view, KIV_SYM("hasfocus")) != nullptr;
    return 0;
}

void copy_rows(const std::vector<Postrow *> &rows) { kivviewerbox_copyfromrows(rows); }

void toggle_onlyerrors(t_kivwindowcontroller *x)
{
    x->onlyerrors = !x->onlyerrors;
    kivviewerbox_showonlyerrors(x->viewer, x->onlyerrors);
    refresh(x);
    // The choice is remembered for the stand-alone window alone; toggling it in a sidebar console
    // changes that console and nothing else.
    if (&x->ob == s_g.standalone) {
        s_g.onlyerrors = x->onlyerrors;
        preferences_setchar("kivwindow_showonlyerrors", x->onlyerrors);
    }
}

void toggle_showtimes(t_kivwindowcontroller *x)
{
    x->showtimes = !x->showtimes;
    if (KivWindowEventViewerModel *l = list_of(x))
        l->setShowTimes(x->showtimes);
    refresh(x);
    // The same rows now show other contents, so the components are told to repaint as well.
    for (EventViewerComponent *c : components(x))
        c->repaint();
    // As with the errors toggle, only the stand-alone window's state goes into the shared record
    // and the preferences.
    if (&x->ob == s_g.standalone) {
        s_g.showtimes = x->showtimes;
        preferences_setchar("kivwindow_showtime", x->showtimes);
    }
}

// The patcher in the root view's current tab. Null without a root view, when the root view has no
// tabs to ask for, or when it reports no tab.
t_object *current_tab_patcher(t_kivwindowcontroller *x)
{
    t_object *tab = nullptr;
    if (x->rootview && zgetfn(x->rootview, KIV_SYM("currenttabpatcherview")))
        object_method(x->rootview, KIV_SYM("currenttabpatcherview"), &tab);
    return tab ? object_attr_getobj(tab, KIV_SYM("patcher")) : nullptr;
}

void toggle_followtab(t_kivwindowcontroller *x)
{
    t_object *tab = nullptr;
    if (x->rootview && zgetfn(x->rootview, KIV_SYM("currenttabpatcherview")))
        object_method(x->rootview, KIV_SYM("currenttabpatcherview"), &tab);
    // Without a tab there is nothing to follow, so the flag keeps its value and the menu tick
    // stays as it was.
    if (!tab)
        return;
    x->followtab = !x->followtab;
    // The model narrows itself to this patcher; null takes the restriction away. Later tab changes
    // update it in controller_notify.
    if (KivWindowEventViewerModel *l = list_of(x))
        l->tabpatcher = x->followtab ? object_attr_getobj(tab, KIV_SYM("patcher")) : nullptr;
    rebuild(x);
}

void dialog(t_kivwindowcontroller *x)
{
    t_object *root = nullptr;
    t_object *target = command_target(&root);
    const auto rows = selected(x);
    // True when the active window has no root of its own around the target; the object is then
    // inspected directly instead of through a root window's inspector.
    const bool own = !root || root == target;
    if (rows.empty()) {
        // Nothing is selected, but another root window is active: its inspector opens without an
        // argument. This is the case enable lets through without a selection.
        if (!own)
            object_method_typed(root, KIV_SYM("inspector"), 0, nullptr, nullptr);
        return;
    }
    // A print's rows come from its companion: the print is what is
    // inspected, as a reveal shows it.
    t_object *o = present(rows[0]) ? postrow_referent(rows[0]->object) : nullptr;
    if (!o)
        return;
    if (own) {
        t_object *objects[1] = {o};
        object_inspect(1, objects);
        return;
    }
    // The root's inspector is given the object's box. An object without one leaves box null, and
    // the message goes out with 0 arguments.
    t_object *box = nullptr;
    object_obex_lookup(o, KIV_SYM("#B"), &box);
    t_atom a;
    atom_setobj(&a, box);
    object_method_typed(root, KIV_SYM("inspector"), box ? 1 : 0, &a, nullptr);
}

t_kiv_err run(t_kivwindowcontroller *x, t_symbol *s, long, t_atom *, t_atom *rv)
{
    // Set before anything can return, so the caller reads 1 even when the command finds nothing to
    // do.
    if (rv)
        atom_setlong(rv, 1);
    // With the viewer gone, only the two commands that do not touch it still run.
    if (!x->viewer && s != KIV_SYM("kivclearall") && s != KIV_SYM("closesidebar"))
        return KIV_ERR_NONE;
    if (s == KIV_SYM("cut")) {
        // The selection is taken once and copied before it is deleted, as the copy reads the rows
        // that the deletion removes.
        const auto rows = selected(x);
        copy_rows(rows);
        delete_rows(x, rows);
    } else if (s == KIV_SYM("copy")) {
        copy_rows(selected(x));
    } else if (s == KIV_SYM("clr")) {
        delete_rows(x, selected(x));
    } else if (s == KIV_SYM("selectall")) {
        for (EventViewerComponent *c : components(x)) {
            // An empty list is skipped, since its last index would be -1.
            const int n = c->list().getNumRows();
            if (n > 0)
                c->list().selectRangeOfRows(0, n - 1, true);
        }
    } else if (s == KIV_SYM("windsaveas") || s == KIV_SYM("windsave")) {
        t_object *view = x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr;
        t_object *wind = nullptr;
        if (view && zgetfn(view, KIV_SYM("getwind")))
            object_method(view, KIV_SYM("getwind"), &wind);
        if (wind)
            object_method(wind, s == KIV_SYM("windsave") ? KIV_SYM("save") : KIV_SYM("saveas"));
    } else if (s == KIV_SYM("showonlyerrors")) {
        toggle_onlyerrors(x);
    } else if (s == KIV_SYM("reveal")) {
        // Asked again here because the selection or its object may have changed since the menu was
        // drawn.
        if (enable(x, s))
            kivviewerbox_reveal(x->viewer);
    } else if (s == KIV_SYM("dialog")) {
        dialog(x);
    } else if (s == KIV_SYM("kivclearall")) {
        // Clears the global model, whichever console the command came from.
        kivwindow_clear(kivwindow_global());
    } else if (s == KIV_SYM("closesidebar")) {
        t_object *root = nullptr;
        command_target(&root);
        if (root)
            object_method(root, KIV_SYM("closesidebar"));
    } else if (s == KIV_SYM("sidebarpatcherkivwindow")) {
        toggle_followtab(x);
    } else if (s == KIV_SYM("addsearchrow")) {
        insertsearchrow(x, -1);
    } else if (s == KIV_SYM("now")) {
        // Switching it on also jumps to the newest row at once, without waiting for the next post.
        x->now = !x->now;
        if (x->now)
            kivviewerbox_scrolltoend(x->viewer);
    } else if (s == KIV_SYM("showtimestamps")) {
        toggle_showtimes(x);
    }
    return KIV_ERR_NONE;
}

long enabler(t_kivwindowcontroller *x, t_symbol *s) { return enable(x, s); }

// Used to register the commands with the class and to recognise them in updatecommand. A command
// handled in run but absent here would be neither registered nor claimed as ours.
const char *const kCommands[] = {"cut",     "copy",         "clr",           "selectall",
                                 "windsaveas", "windsave",  "showonlyerrors", "reveal",
                                 "dialog",  "kivclearall",  "closesidebar",  "sidebarpatcherkivwindow",
                                 "sidebarsearchbarenabler", "titleenabler", "addsearchrow", "now",
                                 "showtimestamps"};

t_atom_long updatecommand(t_kivwindowcontroller *x, t_symbol *command, long *flag)
{
    bool ours = false;
    for (const char *c : kCommands)
        ours = ours || command == gensym(c);
    // For a command of someone else the flag stays untouched and the answer is 0.
    if (!ours)
        return 0;
    // Tells the caller that the command is ours, so a return of 0 means disabled and not unknown.
    if (flag)
        *flag = 1;
    // The menus tick what is on.
    jmenu_command_setstate(command, ticked(x, command));
    return enable(x, command);
}

// ---- Saving the rows as text ---------------------------------------------------------------

t_atom_long saveto(t_kivwindowcontroller *x, char *name, t_atom_long path)
{
    KivWindowEventViewerModel *l = list_of(x);
    if (!l || !name)
        return -1;
    // Saves what the viewer shows, after filtering, and not the whole model.
    const auto &rows = l->shownRows();
    const std::string text = kivwindow_gettext(rows.data(), static_cast<long>(rows.size()));
    // Counts as success, and no file is created or overwritten.
    if (text.empty())
        return 0;
    t_filehandle fh = nullptr;
    if (path_createsysfile(name, static_cast<short>(path), fileformat_fourcc("TEXT"), &fh) != 0 || !fh)
        return -1;
    // Goes in as the bytes wanted and comes back as the bytes written; the last line compares it
    // with the text's size to catch a short write.
    t_ptr_size count = static_cast<t_ptr_size>(text.size());
    const t_kiv_err written = sysfile_write(fh, &count, text.data());
    // Cuts off what is left of a longer old file: 1200 bytes written over 5000 would otherwise
    // keep 3800 old ones at the end.
    sysfile_seteof(fh, static_cast<t_ptr_size>(text.size()));
    sysfile_close(fh);
    return written == KIV_ERR_NONE && count == static_cast<t_ptr_size>(text.size()) ? 0 : -1;
}

void gettypelist(t_kivwindowcontroller *, long *count, t_fourcc **types)
{
    // The list passes to the caller, who frees it. When the caller gives no place for it, it is
    // freed here.
    auto *list = reinterpret_cast<t_fourcc *>(sysmem_newptr(static_cast<long>(sizeof(t_fourcc))));
    if (list)
        list[0] = fileformat_fourcc("TEXT");
    // 0 when the allocation failed, in which case the list handed out is null.
    if (count)
        *count = list ? 1 : 0;
    if (types)
        *types = list;
    else if (list)
        sysmem_freeptr(list);
}

const char *getdefext(t_kivwindowcontroller *, char *text)
{
    // Writes 5 bytes with the closing zero, so the caller's buffer must hold at least that many.
    if (text)
        std::strcpy(text, ".txt");
    return ".txt";
}

t_atom_long getdeftype(t_kivwindowcontroller *) { return static_cast<t_atom_long>(fileformat_fourcc("TEXT")); }

t_atom_long caninspect(t_kivwindowcontroller *) { return 1; }

void refreshcommands(t_kivwindowcontroller *x)
{
    if (t_object *view = x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr)
        object_method(view, KIV_SYM("commandupdate"));
}

void performsearch(t_kivwindowcontroller *x, const char *text)
{
    kivviewerbox_textfilter(x->viewer, text);
    refresh(x);
}

// The class's methods take t_atom_long, which these three wrappers turn into the long used inside.
// Indices out of range are dealt with by the functions they call.
void insertsearchrow_method(t_kivwindowcontroller *x, t_atom_long after) { insertsearchrow(x, static_cast<long>(after)); }
void deletesearchrow_method(t_kivwindowcontroller *x, t_atom_long index) { deletesearchrow(x, static_cast<long>(index)); }
void searchchanged_method(t_kivwindowcontroller *x) { searchchanged(x); }

// ---- The window's size and the saved rectangle ---------------------------------------------

void save_preferences(t_kivwindowcontroller *, t_symbol *, long, t_atom *) { preferences_savenow(); }
// The clock's tick does not write the preferences itself but leaves it to the deferred
// low-priority queue.
void save_tick(t_kivwindowcontroller *x) { defer_low_typed<save_preferences>(x, nullptr, 0, nullptr); }

// Reached from the window's component listener and from the view's "rect" attribute, so one resize
// may call it more than once.
void rect_changed(t_kivwindowcontroller *x)
{
    layout(x);
    // Only the stand-alone window's place is remembered; a sidebar console is laid out and that is
    // all.
    if (&x->ob != s_g.standalone || !x->view)
        return;
    double r[4];
    // Stored only when all four values came back, so a failed read cannot spoil the remembered
    // rectangle.
    if (object_attr_getdouble_array(x->view, KIV_SYM("rect"), 4, r) == 4)
        std::copy(r, r + 4, s_g.rect);
    // A drag reports many small changes; they share this one clock, so the file is not written for
    // each step but 500 ms later.
    if (x->saveclock)
        clock_delay(x->saveclock, 500);
}

// Passes a window's moves and resizes to its controller. It holds a bare pointer, so it must be
// removed before the controller goes; controller_free does that first.
class SizeListener : public juce::ComponentListener {
public:
    explicit SizeListener(t_kivwindowcontroller *c) : controller(c) {}
    void componentMovedOrResized(juce::Component &, bool, bool) override { rect_changed(controller); }

private:
    t_kivwindowcontroller *controller;
};

void stop_listening(t_kivwindowcontroller *x)
{
    // Unregistered before it is deleted, or the component would keep calling a dead listener. The
    // pointers are cleared afterwards, so a second call does nothing.
    if (x->listened && x->listener)
        x->listened->removeComponentListener(x->listener);
    x->listened = nullptr;
    delete x->listener;
    x->listener = nullptr;
}

// ---- Making, showing, freeing --------------------------------------------------------------

t_object *make_patcher(t_kivwindowcontroller *x, bool sidebar)
{
    std::string title = str_tr("Kiv Console");
    // The sidebar shows the translated title in lower case.
    if (sidebar)
        title = juce::String(title).toLowerCase().toStdString();
    // The title stands in quotes because it contains a blank. The focus box named at the end must
    // match the viewer box's varname below.
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title \"%s\" @bgcolor 0.999 0.999 0.999 1. @presentation 0 @noedit 1 "
        "@toolbarid %s @defaultfocusbox thekivviewer",
        s_g.rect[0], s_g.rect[1], s_g.rect[2], s_g.rect[3], title.c_str(),
        sidebar ? "sidebarkivwindow" : "standalonekivwindow");
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // The patcher has been built from the dictionary by now, so it is freed whether or not that
    // worked.
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, KIV_SYM("locked"), 1);
    object_attr_setlong(p, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(p, KIV_SYM("enablevscroll"), 0);
    const char *font = s_g.fontname ? s_g.fontname->s_name : "Arial";
    // A font name with blanks is quoted below: bare, Times New Roman would be read as three
    // separate words.
    const bool blanks = std::strchr(font, ' ') != nullptr;
    t_object *box = newobject_sprintf(p,
                                      "@kivclass kivviewer @patching_rect 0 0 %.6f %.6f @fontname %s%s%s "
                                      "@fontsize %.6f @globalkivwindow 1 @showcontextmenu 1 @varname thekivviewer",
                                      s_g.rect[2], s_g.rect[3], blanks ? "\"" : "", font, blanks ? "\"" : "",
                                      s_g.fontsize);
    // The font panel shows the window's font: the console's.
    if (s_fonthooks && s_fonthooks->clientwindow_setfontinfo)
        s_fonthooks->clientwindow_setfontinfo(&x->ob, kivwindowcontroller_fontname(), 0, s_g.fontsize);
    // Attached so that controller_notify hears when the patcher is closed from outside.
    x->patcher = p;
    object_attach_byptr_register(x, p, KIV_SYM("nobox"));
    x->viewer = kivviewerbox_of(box);
    kivviewerbox_setcontroller(x->viewer, &x->ob);
    return p;
}

// Makes the view on the first call and brings the window up again on later ones. Null when no view
// could be made; the controller then still exists, and the caller decides what becomes of it.
t_object *vis(t_kivwindowcontroller *x, bool sidebar)
{
    // The sidebar or window is already there, so no second view or listener is made.
    if (x->view) {
        object_method(x->patcher, KIV_SYM("vis"));
        return x->view;
    }
    t_atom av[2];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, KIV_SYM(""));
    // The class is looked up first, so a run without patcher views gets null here. The second
    // argument is passed for the sidebar alone.
    x->view = class_findbyname(KIV_SYM("nobox"), KIV_SYM("patcherview"))
                  ? static_cast<t_object *>(
                        object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), sidebar ? 2 : 1, av))
                  : nullptr;
    if (!x->view)
        return nullptr;
    // kivwindow_showoutput finds the controller again through this attribute.
    object_attr_setobj(x->view, KIV_SYM("owner"), x);
    object_attr_setlong(x->view, KIV_SYM("listwindow"), 0);
    // Brings the view's "free" and its "rect" changes to controller_notify.
    object_attach_byptr_register(x, x->view, KIV_SYM("nobox"));
    if (!sidebar) {
        object_method(x->patcher, KIV_SYM("vis"));
        t_object *wind = nullptr;
        object_method(x->view, KIV_SYM("getwind"), &wind);
        void *component = nullptr;
        // The window may be missing, be the view itself or have no component to give. Then there
        // is no listener, and size changes come through the view's "rect" alone.
        if (wind && wind != x->view && zgetfn(wind, KIV_SYM("getcomponent")))
            object_method(wind, KIV_SYM("getcomponent"), &component);
        if (component) {
            x->listener = new SizeListener(x);
            x->listened = static_cast<juce::Component *>(component);
            x->listened->addComponentListener(x->listener);
        }
    }
    // The first layout with a real size; the viewer and any filter rows take their places here.
    layout(x);
    return x->view;
}

void *controller_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_kivwindowcontroller *>(object_alloc(s_g.klass));
    if (!x)
        return nullptr;
    x->rows = new std::vector<SearchRow>();
    x->saveclock = clock_new_typed<save_tick>(x);
    return x;
}

// Order matters: the listener goes first as it points here, then the rows, whose boxes live in the
// patcher, and the patcher after them.
void controller_free(t_kivwindowcontroller *x)
{
    stop_listening(x);
    if (x->rows) {
        release_rows(x);
        delete x->rows;
    }
    if (x->saveclock)
        object_free(x->saveclock);
    if (x->view)
        object_detach_byptr(x, x->view);
    if (x->rootview)
        object_detach_byptr(x, x->rootview);
    if (t_object *p = x->patcher) {
        // Cleared and detached before it is freed, so that its "free" notice does not come back to
        // controller_notify and queue a second freeing of this object.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (s_g.standalone == &x->ob)
        s_g.standalone = nullptr;
}

void free_later(t_kivwindowcontroller *x, t_symbol *, long, t_atom *) { object_free(x); }

t_kiv_err controller_notify(t_kivwindowcontroller *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // The window was closed or its patcher freed by someone else: drop what lived in it, then free
    // the controller as well.
    if (msg == KIV_SYM("free") && sender == x->patcher) {
        // The boxes go with the patcher. Each searchrow is told to forget them, so freeing it
        // later does not free them again.
        for (SearchRow &row : *x->rows)
            searchrow_forgetboxes(row.boxes);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->viewer = nullptr;
        if (x->view)
            object_detach_byptr(x, x->view);
        x->view = nullptr;
        if (s_g.standalone == &x->ob) {
            // The window's component is still registered with the listener, which has to go before
            // the window does.
            stop_listening(x);
            if (t_object *app = app_object())
                object_detach_byptr(x, app);
            s_g.standalone = nullptr;
            // Closing the console means it should not open at the next start. While the
            // application quits, the window closes too, but the setting is kept.
            if (!preferences_getchar("quitting"))
                preferences_setchar("kivatstartup", 0);
        }
        // Freed later, because the patcher is still in the middle of sending this very notice.
        defer_low_typed<free_later>(x, nullptr, 0, nullptr);
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("free") && sender == x->view) {
        object_detach_byptr(x, x->view);
        x->view = nullptr;
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("free") && sender == x->rootview) {
        x->rootview = nullptr;
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("free")) {
        // An object a filter row shows goes: the row shows Any again.
        bool changed = false;
        // Goes through all rows, as more than one may show the object. The pointer is cleared here
        // directly, since forget_object would try to detach from something that is going away.
        for (SearchRow &row : *x->rows)
            if (row.object == sender) {
                row.object = nullptr;
                row.any = true;
                row.thispatcher = false;
                changed = true;
            }
        if (changed)
            searchchanged(x);
        return KIV_ERR_NONE;
    }
    // A size change told by the view itself, which also serves the sidebar, where no component
    // listener is set.
    if (msg == KIV_SYM("attr_modified") && sender == x->view && data &&
        attr_getname(static_cast<t_object *>(data)) == KIV_SYM("rect")) {
        rect_changed(x);
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("attr_modified") && data &&
        attr_getname(static_cast<t_object *>(data)) == KIV_SYM("activewindow")) {
        t_object *window = object_attr_getobj(sender, KIV_SYM("activewindow"));
        t_object *assoc = nullptr;
        if (window && zgetfn(window, KIV_SYM("getassoc")))
            object_method(window, KIV_SYM("getassoc"), &assoc);
        // When the window that became active is the stand-alone console, the global model's
        // clients are told to bring themselves up to date.
        t_kivwindowcontroller *standalone = ctl(s_g.standalone);
        if (standalone && assoc && assoc == standalone->view)
            object_notify(kivwindow_global(), KIV_SYM("kivwindow_updated"), nullptr);
        return KIV_ERR_NONE;
    }
    // The view was put into a sidebar. Its root view is attached, as that is where tab changes
    // come from.
    if (msg == KIV_SYM("indrawer")) {
        x->rootpatcher = static_cast<t_object *>(data);
        t_object *root = nullptr;
        if (x->view && zgetfn(x->view, KIV_SYM("rootpatcherview")))
            object_method(x->view, KIV_SYM("rootpatcherview"), &root);
        // A view that is its own root is not in another window, so there are no tabs to watch.
        if (root && root != x->view) {
            x->rootview = root;
            object_attach_byptr_register(x, root, KIV_SYM("nobox"));
        }
        layout(x);
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("activetabviewchanged") && sender == x->rootview) {
        t_object *patcher = current_tab_patcher(x);
        bool changed = false;
        // Rows chosen as "this patcher" move on to the new tab's patcher. When the tab has none,
        // they keep the one they have.
        for (SearchRow &row : *x->rows)
            if (row.thispatcher && patcher && row.object != patcher) {
                set_row(x, row, 2, patcher, nullptr);
                row.thispatcher = true;
                changed = true;
            }
        KivWindowEventViewerModel *l = list_of(x);
        // The same for the whole list when it follows the tab; searchchanged then rebuilds it once
        // for both changes.
        if (x->followtab && patcher && l && l->tabpatcher != patcher) {
            l->tabpatcher = patcher;
            changed = true;
        }
        if (changed)
            searchchanged(x);
    }
    return KIV_ERR_NONE;
}

void controller_ensure();

t_kivwindowcontroller *make_controller(bool sidebar, char onlyerrors, char now, char showtimes)
{
    // Builds the class on first use. If that failed, klass is still null and no controller is
    // made.
    controller_ensure();
    if (!s_g.klass)
        return nullptr;
    auto *x = static_cast<t_kivwindowcontroller *>(object_new(KIV_SYM("nobox"), KIV_SYM("kivwindowcontroller")));
    if (!x)
        return nullptr;
    // Set before the patcher, because make_patcher hands the controller to the viewer, which can
    // ask for these flags.
    x->onlyerrors = onlyerrors;
    x->now = now;
    x->showtimes = showtimes;
    x->sidebar = sidebar;
    if (!make_patcher(x, sidebar)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// ---- Preferences ---------------------------------------------------------------------------

t_kiv_err rect_get(t_object *, t_object *, long *ac, t_atom **av)
{
    double r[4];
    std::copy(s_g.rect, s_g.rect + 4, r);
    // An open window answers with its present rectangle; the stored one serves when there is none.
    if (t_kivwindowcontroller *x = ctl(s_g.standalone))
        if (x->view)
            object_attr_getdouble_array(x->view, KIV_SYM("rect"), 4, r);
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // Provides room for 4 atoms in the caller's list and passes on the error if it cannot.
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, r[i]);
    return KIV_ERR_NONE;
}

t_kiv_err rect_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = atom_getfloat(av + i);
    kivwindowcontroller_setrect(r);
    return KIV_ERR_NONE;
}

t_kiv_err fontname_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setsym(*av, kivwindowcontroller_fontname());
    return KIV_ERR_NONE;
}

t_kiv_err fontname_set(t_object *, t_object *, long ac, t_atom *av)
{
    // No value gives null, which the setter refuses, so the old font stays.
    return kivwindowcontroller_setfontname(ac > 0 && av ? atom_getsym(av) : nullptr);
}

t_kiv_err fontsize_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    // The preference is a whole number, so a size of 12.5 is reported as 12.
    atom_setlong(*av, static_cast<t_atom_long>(s_g.fontsize));
    return KIV_ERR_NONE;
}

t_kiv_err fontsize_set(t_object *, t_object *, long ac, t_atom *av)
{
    // No value gives 0, which the setter refuses.
    return kivwindowcontroller_setfontsize(ac > 0 && av ? atom_getfloat(av) : 0);
}

void define_preferences()
{
    preferences_define("kivwindow_rect", "float64", "Kiv Console Location", "rect", "Console", 0x100,
                       attr_getter_typed<rect_get>(), attr_setter_typed<rect_set>(), 0);
    preferences_define("kivwindow_fontname", "symbol", "Kiv Console Font Name", "font", "Console", 0,
                       attr_getter_typed<fontname_get>(), attr_setter_typed<fontname_set>(), 0);
    preferences_define("kivwindow_fontsize", "long", "Kiv Console Font Size", nullptr, "Console", 0,
                       attr_getter_typed<fontsize_get>(), attr_setter_typed<fontsize_set>(), 0);
    // This option and the next are tied to the fields themselves. A stand-alone window made later
    // starts with them; one already open keeps its own flags.
    preferences_defineoption("kivwindow_showtime", "Kiv Console Show Message Time", "Console", &s_g.showtimes,
                             nullptr, 0x100);
    preferences_defineoption("kivwindow_showonlyerrors", "Kiv Console Show Only Errors", "Console",
                             &s_g.onlyerrors, nullptr, 0x100);
}

// ---- What a filter row shows, and its menus ----------------------------------------------

std::string criterion_text(const SearchRow &row)
{
    static const char *const kCriteria[] = {"Class", "Patcher", "Object", "Kiv for Vell Device"};
    // Clamped so that a number out of range still gives a text: 0 reads as the first entry and 9
    // as the fourth.
    return str_tr(kCriteria[std::clamp(row.criterion, 1L, 4L) - 1]);
}

// Gives the empty symbol instead of null, so callers may read s_name without a test.
t_symbol *patcher_name(t_object *patcher)
{
    t_symbol *name = patcher ? object_attr_getsym(patcher, KIV_SYM("name")) : nullptr;
    return name ? name : KIV_SYM("");
}

// What the object posts for: its "postreference" answer (given through
// its out argument), else the object.
t_object *referent(t_object *o) { return postrow_referent(o); }

// The print object's class reads as the word that makes it.
std::string shown_class(t_symbol *cls)
{
    return cls == KIV_SYM("printobj") ? "print" : cls->s_name;
}

// The order of the tests matters: Any wins over the rest, then a class, then a patcher by its
// name, then another object by the class of what it posts for.
std::string value_text(const SearchRow &row)
{
    if (row.any)
        return str_tr("Any");
    if (row.classname)
        return row.classname->s_name;
    if (row.object && object_classname(row.object) == KIV_SYM("jpatcher"))
        return patcher_name(row.object)->s_name;
    if (row.object)
        return shown_class(object_classname(referent(row.object)));
    return {};
}

// A value menu's entries after "Any": what each sets, and its text.
struct ValueEntry {
    // value_entries sets either this or object, not both, which is also how set_row expects its
    // arguments.
    t_symbol *classname;
    t_object *object;
    bool thispatcher;
    std::string text;
};

// An object's entry: its class ("printobj" shown as "print"), its post
// name when it is a print object, and its patcher's name.
std::string object_entry(t_object *o)
{
    t_object *ref = referent(o);
    t_symbol *cls = object_classname(o);
    const bool print = cls == KIV_SYM("printobj");
    t_symbol *name = print ? postrow_sourcename(o) : nullptr;
    const char *shown = name ? name->s_name : "";
    char text[1024];
    // A print named foo in the patcher main gives "print foo (in main)"; a button there gives
    // "button (in main)", without a second blank. Longer texts are cut at 1023 bytes.
    std::snprintf(text, sizeof text, "%s %s%s(in %s)", shown_class(cls).c_str(), shown, *shown ? " " : "",
                  patcher_name(postrow_patcher(ref))->s_name);
    return text;
}

// The classes, patchers or objects that have rows in the console, each
// once, in the order their first rows came.
std::vector<ValueEntry> value_entries(t_kivwindowcontroller *x, long criterion)
{
    std::vector<ValueEntry> out;
    if (criterion < 1 || criterion > 3)
        return out;
    t_object *tab = criterion == 2 ? current_tab_patcher(x) : nullptr;
    // The current tab's patcher comes first and is marked, so that a row set from it follows the
    // tab. It is offered even when nothing in it has posted.
    if (tab) {
        char text[1024];
        std::snprintf(text, sizeof text, str_tr("%s (this patcher)"), patcher_name(tab)->s_name);
        out.push_back({nullptr, tab, true, text});
    }
    t_object *model = kivwindow_global();
    // Compares class and object together; the part an entry does not use is null on both sides.
    auto seen = [&out](t_symbol *cls, t_object *o) {
        return std::any_of(out.begin(), out.end(),
                           [&](const ValueEntry &e) { return e.classname == cls && e.object == o; });
    };
    // Walks the global model's listed rows, so the menus offer what is in the console now and not
    // what has been cleared.
    for (long i = 0, n = kivwindow_getsize(model); i < n; ++i) {
        Postrow *row = kivwindow_getrow(model, i);
        t_object *o = row && row->object && kivwindow_known(row->object) ? row->object : nullptr;
        if (!o)
            continue;
        // Rows without a class name are left out, as they would make a blank menu line.
        if (criterion == 1 && row->classname && *row->classname->s_name && !seen(row->classname, nullptr))
            out.push_back({row->classname, nullptr, false, row->classname->s_name});
        if (criterion == 2) {
            // Looked up from the object the row is attributed to, since a print's companion posts
            // in its place.
            t_object *p = postrow_patcher(referent(o));
            // The tab's patcher is already the first entry and must not appear twice.
            if (p && p != tab && !seen(nullptr, p))
                out.push_back({nullptr, p, false, patcher_name(p)->s_name});
        }
        if (criterion == 3 && !seen(nullptr, o))
            out.push_back({nullptr, o, false, object_entry(o)});
    }
    return out;
}

// The menu below the label, from the label's patching rectangle in
// screen units; the id chosen, 0 for none.
int popup_below(t_object *view, t_object *label, const std::vector<std::string> &items)
{
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return 0;
    // Ids start at 1 because 0 means that nothing was chosen.
    for (size_t i = 0; i < items.size(); ++i)
        jpopupmenu_additem(menu, static_cast<int>(i) + 1, items[i].c_str(), nullptr, 0, 0, nullptr);
    t_rect r = {};
    jbox_get_patching_rect(label, &r);
    long sx = 0, sy = 0, ex = 0, ey = 0;
    if (view) {
        // Both corners are converted rather than the size, so the view's zoom is taken in: corners
        // landing 120 apart on the screen give a rectangle 120 wide, whatever the label's own
        // width.
        patcherview_canvas_to_screen(view, r.x, r.y, &sx, &sy);
        patcherview_canvas_to_screen(view, r.x + r.width, r.y + r.height, &ex, &ey);
    }
    const t_rect below = {static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(ex - sx),
                          static_cast<double>(ey - sy)};
    const int chosen = jpopupmenu_popup_belowrect(menu, below, 0);
    jpopupmenu_destroy(menu);
    return chosen;
}

void choose_criterion(t_kivwindowcontroller *x, SearchRow &row, long chosen)
{
    // A cancelled menu (0) or the same criterion again leaves the row and its value as they are.
    if (chosen < 1 || chosen > 3 || chosen == row.criterion)
        return;
    // A value belongs to its criterion, so a new criterion starts at Any.
    set_row(x, row, chosen, nullptr, nullptr);
    row.thispatcher = false;
    searchchanged(x);
}

// The menu's ids run one ahead of the list because of "Any": 1 is Any, 2 is entries[0] and 5 is
// entries[3]. The entries must be those the menu was built from.
void choose_value(t_kivwindowcontroller *x, SearchRow &row, const std::vector<ValueEntry> &entries, long chosen)
{
    if (chosen < 1)
        return;
    if (chosen == 1) {
        set_row(x, row, row.criterion, nullptr, nullptr);
        row.thispatcher = false;
    } else if (static_cast<size_t>(chosen - 2) < entries.size()) {
        const ValueEntry &e = entries[static_cast<size_t>(chosen - 2)];
        set_row(x, row, row.criterion, e.object, e.classname);
        row.thispatcher = e.thispatcher;
    }
    searchchanged(x);
}

void delete_later(t_kivwindowcontroller *x, t_symbol *, long ac, t_atom *av)
{
    // The row travels as its boxes pointer and is looked up only now. If it has gone in the
    // meantime, the index is -1 and nothing is deleted.
    if (ac > 0 && atom_gettype(av) == A_OBJ)
        deletesearchrow(x, index_of(x, static_cast<t_object *>(atom_getobj(av))));
}

// A click on a row's area: the criterion and value menus (not while one
// is open), minus deleting the row after the click (its box is in the
// middle of the click), plus inserting a row after it.
void searchrow_click(t_kivwindowcontroller *x, t_object *boxes, long area, t_object *view)
{
    // Boxes that belong to no row of this controller are ignored.
    const long index = index_of(x, boxes);
    if (index < 0)
        return;
    if (area == SEARCHROW_MINUS) {
        t_atom a;
        atom_setobj(&a, boxes);
        defer_low_typed<delete_later>(x, nullptr, 1, &a);
        return;
    }
    if (area == SEARCHROW_PLUS) {
        insertsearchrow(x, index);
        return;
    }
    if (x->menubusy)
        return;
    // Held while the menu is open, which turns away further menu clicks; no path below returns
    // before it is cleared.
    x->menubusy = 1;
    if (area == SEARCHROW_CRITERION) {
        const std::vector<std::string> items = {str_tr("Class"), str_tr("Patcher"), str_tr("Object")};
        const long chosen = kivwindowcontroller_choosemenu(x, view, boxes, area, items);
        // Rows may be added, removed or moved while the menu is open, so the index from before is
        // not used again. A row that has vanished gives -1 and the choice is dropped.
        const long now = index_of(x, boxes);
        if (now >= 0)
            choose_criterion(x, (*x->rows)[static_cast<size_t>(now)], chosen);
    } else if (area == SEARCHROW_VALUE) {
        // A copy made before the menu opens; its order fixes what the chosen id means.
        const std::vector<ValueEntry> entries = value_entries(x, (*x->rows)[static_cast<size_t>(index)].criterion);
        std::vector<std::string> items = {str_tr("Any")};
        for (const ValueEntry &e : entries)
            items.push_back(e.text);
        const long chosen = kivwindowcontroller_choosemenu(x, view, boxes, area, items);
        const long now = index_of(x, boxes);
        if (now >= 0)
            choose_value(x, (*x->rows)[static_cast<size_t>(now)], entries, chosen);
    }
    x->menubusy = 0;
}

void quit_task(void *)
{
    if (t_object *x = s_g.standalone) {
        // Detached first, so that the application sends no more notices to a controller being
        // freed. controller_free clears s_g.standalone.
        if (t_object *app = app_object())
            object_detach_byptr(x, app);
        object_free(x);
    }
}

}  // namespace

// ---- The console's operations --------------------------------------------------------------

void kivwindowcontroller_setrect(const double rect[4])
{
    std::copy(rect, rect + 4, s_g.rect);
    // Keeps the window from becoming too small to use: a stored 50 by 300 becomes 100 by 300. The
    // position is taken as given, and an open window is not moved.
    s_g.rect[2] = std::max(100.0, s_g.rect[2]);
    s_g.rect[3] = std::max(100.0, s_g.rect[3]);
}

void kivwindowcontroller_getrect(double rect[4]) { std::copy(s_g.rect, s_g.rect + 4, rect); }

t_kiv_err kivwindowcontroller_setfontname(t_symbol *name)
{
    if (!name || name == KIV_SYM(""))
        return KIV_ERR_GENERIC;
    s_g.fontname = name;
    // Carries the name alone; -1 fills the place of the size, as null fills that of the name in
    // the next function.
    ConsoleFontChange change = {name, -1};
    // Before the model exists and after shut-down the font is just stored; windows made later pick
    // it up.
    if (t_object *global = kivwindow_global())
        object_notify(global, KIV_SYM("font"), &change);
    return KIV_ERR_NONE;
}

t_kiv_err kivwindowcontroller_setfontsize(double size)
{
    // Written this way round so that a NaN is refused as well as zero and negative sizes.
    if (!(size > 0))
        return KIV_ERR_GENERIC;
    s_g.fontsize = size;
    ConsoleFontChange change = {nullptr, size};
    if (t_object *global = kivwindow_global())
        object_notify(global, KIV_SYM("font"), &change);
    return KIV_ERR_NONE;
}

t_object *kivwindowcontroller_make(bool sidebar)
{
    // A sidebar console starts with all rows, no times and following the newest row. The
    // stand-alone one takes its two toggles from the shared record.
    t_kivwindowcontroller *x = sidebar ? make_controller(true, 0, 1, 0)
                                       : make_controller(false, s_g.onlyerrors, 1, s_g.showtimes);
    return x ? &x->ob : nullptr;
}

namespace {

// The font panel changed the window's font: the stand-alone window's is
// the console font from now on; the controller's viewer shows it.
void fontinfochanged(t_kivwindowcontroller *x)
{
    // The font is read from the controller's own attributes; when it has none, there is nothing to
    // take over.
    if (!object_attr_get(&x->ob, KIV_SYM("fontname")))
        return;
    t_symbol *name = object_attr_getsym(&x->ob, KIV_SYM("fontname"));
    const double size = object_attr_getfloat(&x->ob, KIV_SYM("fontsize"));
    // An empty name counts as no name, so the size can change while the stored font stays.
    if (name && !name->s_name[0])
        name = nullptr;
    if (&x->ob == s_g.standalone) {
        if (name)
            s_g.fontname = name;
        if (size > 0)
            s_g.fontsize = size;
    }
    // The controller's own viewer is set directly. Without one, the change goes out through the
    // global model to its clients.
    if (x->viewer) {
        kivviewerbox_setfont(x->viewer, name, size);
    } else if (t_object *global = kivwindow_global()) {
        ConsoleFontChange change = {name, size};
        object_notify(global, KIV_SYM("font"), &change);
    }
}

}  // namespace

// Keeps the pointer, so the hooks must outlive their use. They must be set before the first
// console window is made, as the class takes clientwindow_initclass while it is being built.
void kivwindowcontroller_set_fonthooks(const kivwindowcontroller_fonthooks *hooks) { s_fonthooks = hooks; }

namespace {

void controller_build()
{
    if (s_g.klass)
        return;
    auto b = classbuild<t_kivwindowcontroller>::make<controller_new, controller_free>("kivwindowcontroller");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<updatecommand, A_CANT>("updatecommand");
    b.addmethod<saveto, A_CANT>("saveto");
    b.addmethod<caninspect, A_CANT>("caninspect");
    b.addmethod<gettypelist, A_CANT>("gettypelist");
    b.addmethod<getdefext, A_CANT>("getdefext");
    b.addmethod<getdeftype, A_CANT>("getdeftype");
    b.addmethod<refreshcommands, A_CANT>("refreshcommands");
    b.addmethod<performsearch, A_CANT>("performsearch");
    b.addmethod<searchchanged_method, A_CANT>("searchchanged");
    b.addmethod<insertsearchrow_method, A_CANT>("insertsearchrow");
    b.addmethod<deletesearchrow_method, A_CANT>("deletesearchrow");
    b.addmethod<searchrow_click, A_CANT>("searchrow_click");
    b.addmethod<controller_notify, A_CANT>("notify");
    b.addmethod<fontinfochanged, A_CANT>("fontinfochanged");
    // Has to come before the class is registered, so that what the hook adds belongs to it from
    // the start.
    if (s_fonthooks && s_fonthooks->clientwindow_initclass)
        s_fonthooks->clientwindow_initclass(c);
    // All commands share one handler and one enabler, which tell them apart by the symbol they are
    // given.
    for (const char *name : kCommands)
        class_addcommand(c, classbuild_callback<run, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<enabler, long, void *, t_symbol *>(), nullptr, name);
    if (b.registerclass("nobox") != KIV_ERR_NONE)
        return;
    // Set last: while it is null, make_controller makes nothing and kivwindowcontroller_of accepts
    // no object.
    s_g.klass = c;
    // The filter rows' classes (and the box classes they are made of) are
    // built by the first row made, not with the console's.
}

// The class is built when a console window is first made, not at start:
// a run without a display never makes one.
constexpr class_deferred_name kControllerNames[] = {{"nobox", "kivwindowcontroller"}};
constexpr long kControllerCount = long(sizeof kControllerNames / sizeof kControllerNames[0]);

// Goes through the deferred class table, so the build happens at the first need; controller_build
// itself returns at once if the class is there.
void controller_ensure() { class_deferred_ensure(kControllerNames, kControllerCount, controller_build); }

}  // namespace

void kivwindowcontroller_initclass()
{
    // The console's preferences and its quit task are there from the
    // start, once a process, as they were with the class.
    static bool eager = false;
    // A second call would define the preferences and install the quit task again.
    if (eager)
        return;
    eager = true;
    class_defer_build_once("kivwindowcontroller", kControllerNames, kControllerCount, controller_build);
    define_preferences();
    quittask_install_typed<quit_task>(nullptr);
}

t_kivwindowcontroller *kivwindowcontroller_of(t_object *o)
{
    // The test that must precede the cast: the class is built, the object is valid, and only then
    // is its class read and compared. Anything else gives null.
    return s_g.klass && o && !object_isnogood(o) && object_class(o) == s_g.klass
               ? reinterpret_cast<t_kivwindowcontroller *>(o)
               : nullptr;
}

// These accessors accept a null controller and answer null, false or 0 for it, so the result of
// kivwindowcontroller_of can be passed on unchecked.
t_object *kivwindowcontroller_rootview(t_kivwindowcontroller *c) { return c ? c->rootview : nullptr; }
t_object *kivwindowcontroller_view(t_kivwindowcontroller *c) { return c ? c->view : nullptr; }
bool kivwindowcontroller_now(t_kivwindowcontroller *c) { return c && c->now; }
bool kivwindowcontroller_onlyerrors(t_kivwindowcontroller *c) { return c && c->onlyerrors; }
bool kivwindowcontroller_showtimes(t_kivwindowcontroller *c) { return c && c->showtimes; }
long kivwindowcontroller_filterrows(t_kivwindowcontroller *c) { return c ? static_cast<long>(c->rows->size()) : 0; }

t_symbol *kivwindowcontroller_fontname() { return s_g.fontname ? s_g.fontname : KIV_SYM("Arial"); }
double kivwindowcontroller_fontsize() { return s_g.fontsize; }

void kivwindowcontroller_showstandalone(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_g.standalone) {
        t_kivwindowcontroller *x = ctl(kivwindowcontroller_make(false));
        if (!x)
            return;
        // Recorded before the window is shown, because rect_changed compares against it while the
        // window takes its size.
        s_g.standalone = &x->ob;
        // Brings the "activewindow" changes of the application to controller_notify.
        if (t_object *app = app_object())
            object_attach_byptr_register(x, app, KIV_SYM("nobox"));
    }
    // Runs for an existing window too, which brings it up again.
    vis(ctl(s_g.standalone), false);
    preferences_setchar("kivatstartup", 1);
}

void kivwindow_mayshow(void)
{
    // Needs both the remembered setting and a display; a run without one builds no console window.
    if (preferences_getchar("kivatstartup") && kivapp_hasdisplay())
        kivwindowcontroller_showstandalone();
}

t_object *kivwindowcontroller_getstandalone(void) { return s_g.standalone; }

t_object *kivwindowcontroller_patcher(t_object *controller)
{
    t_kivwindowcontroller *x = ctl(controller);
    return x ? x->patcher : nullptr;
}

t_object *kivwindowcontroller_getstandalonepatcher(void)
{
    t_kivwindowcontroller *x = ctl(s_g.standalone);
    return x ? x->patcher : nullptr;
}

namespace {
// Looks the model up again when it runs, as it may have gone since the call was queued.
void clear_deferred(t_object *, t_symbol *, long, t_atom *) { kivwindow_clear(kivwindow_global()); }
}  // namespace

// Deferred because kivwindow_clear belongs to the main thread, while the request may come from
// another.
void kivwindowcontroller_clearall(void) { defer_typed<clear_deferred>(kivwindow_global(), nullptr, 0, nullptr); }

t_object *kivwindowcontroller_drawer(void)
{
    t_kivwindowcontroller *x = ctl(kivwindowcontroller_make(true));
    if (!x)
        return nullptr;
    // The caller gets the view, not the controller; the controller is reached through the view's
    // "owner".
    if (t_object *view = vis(x, true))
        return view;
    object_free(x->patcher);  // frees the controller too
    return nullptr;
}

// Replaces all filter rows by one. With criterion 1 the row takes the class of o, with 2 or 3 it
// takes o itself; a null o gives Any.
void kivwindowcontroller_filter_helper(t_object *controller, long criterion, t_object *o)
{
    t_kivwindowcontroller *x = ctl(controller);
    if (!x)
        return;
    release_rows(x);
    insertsearchrow(x, -1);
    // Taken after the insertion, which would have made an earlier reference invalid.
    SearchRow &row = x->rows->front();
    set_row(x, row, criterion, criterion == 1 ? nullptr : o,
            criterion == 1 && o ? object_classname(o) : nullptr);
    // The insertion applied the new row while it was still Any, so the filters have to be set once
    // more.
    searchchanged(x);
}

// The sidebar's console for an object's patcher, filtered to the object.
extern "C" void kivwindow_showoutput(t_object *o)
{
    t_object *patcher = postrow_patcher(o);
    // Each step may give null: an object in no patcher, a patcher without a view, or a view
    // without a sidebar ends here without any effect.
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    t_object *console = view && zgetfn(view, KIV_SYM("keepopenkivsidebar"))
                            ? static_cast<t_object *>(object_method(view, KIV_SYM("keepopenkivsidebar")))
                            : nullptr;
    t_object *controller = console ? object_attr_getobj(console, KIV_SYM("owner")) : nullptr;
    if (controller)
        kivwindowcontroller_filter_helper(controller, 3, o);
}

std::string kivwindowcontroller_rowlabel(t_object *controller, long index)
{
    t_kivwindowcontroller *x = ctl(controller);
    if (!x || index < 0 || static_cast<size_t>(index) >= x->rows->size())
        return {};
    const SearchRow &row = (*x->rows)[static_cast<size_t>(index)];
    // A new row reads "Class is Any" in an untranslated run. An index out of range gives an empty
    // text.
    return criterion_text(row) + " " + str_tr("is") + " " + value_text(row);
}

t_object *kivwindowcontroller_searchrow(t_object *controller, long index)
{
    t_kivwindowcontroller *x = ctl(controller);
    return x && index >= 0 && static_cast<size_t>(index) < x->rows->size() ? (*x->rows)[static_cast<size_t>(index)].boxes
                                                                           : nullptr;
}

namespace {
// The menus' chooser: the real popup unless a test installed its own.
kivwindowcontroller_menuchooser s_chooser = nullptr;
}  // namespace

void kivwindowcontroller_setmenuchooser(kivwindowcontroller_menuchooser chooser) { s_chooser = chooser; }

long kivwindowcontroller_choosemenu(t_kivwindowcontroller *x, t_object *view, t_object *row, long area,
                                    const std::vector<std::string> &items)
{
    if (s_chooser)
        return s_chooser(&x->ob, row, area, items);
    // The menu opens below the label of the clicked area, which is why the row's boxes and the
    // area are passed down this far.
    return popup_below(view, searchrow_label(row, area), items);
}
