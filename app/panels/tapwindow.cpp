// The Watchpoints window (see tapwindow.h): "tapdisplay" rows (one per
// watchpoint), the "tapviewer" box holding the data view, and the
// "tapcontroller" that owns the window's patcher.
//
// The window's rectangle and its column widths come back from the
// preferences, which are outside data: a rectangle that is not four finite
// numbers keeps the default, and widths are clamped to their columns.
#include "app/panels/tapwindow.h"
#include "app/panels/tablewindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jcolor.h"
#include "kiv/subclass.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jdataview.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/wiretap.h"
#include "app/panels/tablewindow.h"

// Shows the program's watchpoints as rows of a table in one window and turns choices made in the
// cells back into changes of the watchpoints. tapcontroller_show makes the single controller,
// which makes a patcher and, inside it, the viewer box; the viewer fills its table from the
// existing watchpoints, and a hook adds later ones. Each row object is attached to its watchpoint,
// whose notices redraw the row or drop it. Cell choices run through tapviewer_numberchoice and
// tapviewer_actionchoice, and those that change id or flags are written to the cord's
// "wiretap_info". Class pointers, the current viewer, the controller and the next window rectangle
// are shared in s_tw, on the main thread.
struct t_tapviewer;

// One row of the table. The object's address is also the row id given to the data view, which is
// why every cell message casts its rowid back to this type.
struct t_tapdisplay {
    t_object ob;
    t_object *wiretap;      // attached to; null once it is gone
    // Not owned. Null once the row has left its viewer, so a row waiting for its deferred free
    // holds no pointer to a viewer that may go first.
    t_tapviewer *viewer;
    t_symbol *patchertitle;  // the watchpoint's patcher's title when the row was made
};

// The box must stay the first field: the record is reached by casting the box's object pointer.
// The colours and the row height are attributes written by field offset, so their types must keep
// matching the "float64" declarations in tapwindow_build.
struct t_tapviewer {
    t_jbox box;
    t_jdataview *dv;  // owned
    double brgba[4];
    double frgba[4];
    double frgba2[4];
    std::vector<t_tapdisplay *> *rows;  // owned, with the rows
    double rowheight;
};

struct t_tapcontroller {
    t_object ob;
    // Attached to but not owned: the patcher holds the box. Cleared when the box or the patcher
    // announces its "free".
    t_object *viewer;  // the box in the window's patcher
    t_object *patcher;  // owned
    // Either the cleaned copy of the preference file or the widths last saved from the data view;
    // each new dictionary replaces and frees the one before.
    t_dictionary *widths;  // owned; null until read
};

namespace {

// Symbols are unique per text, so the column and message tests in this file compare pointers with
// == instead of comparing strings.
t_symbol *S(const char *text) { return gensym(text); }

constexpr t_rect kDefaultRect = {300.0, 100.0, 380.0, 400.0};

// The class pointers stay null until tapwindow_build has registered the class concerned, and the
// new methods answer null while they are. viewerclass also tells tapwindow_build that it has
// already run.
struct TapWindowState {
    t_kivclass *displayclass = nullptr;
    t_kivclass *viewerclass = nullptr;
    t_kivclass *controllerclass = nullptr;
    t_tapviewer *current = nullptr;       // the last viewer made, until it is freed
    t_tapcontroller *controller = nullptr;  // the one window
    t_rect defrect = kDefaultRect;
};
TapWindowState s_tw;

// ---- Columns ----------------------------------------------------------------------------------

struct TapColumn {
    const char *name;
    const char *label;
    long width, min, max;
    bool hideable;
};
// A name here is the column's id in the data view, the text cell_text compares with, the clue key
// and the key of its saved width, so renaming one means changing all of them and loses the stored
// width. "number" has 22 as width, minimum and maximum, which fixes it; "action" starts at 50 and
// may go from 40 to 100.
const TapColumn kColumns[] = {
    {"number", "", 22, 22, 22, false},         {"action", "Action", 50, 40, 100, true},
    {"classname", "Sender", 75, 50, 150, true}, {"patchername", "Patcher", 75, 50, 150, true},
    {"value", "Value", 75, 50, 250, false},    {"count", "Count", 60, 30, 100, true},
    {"history", "History", 100, 30, 350, true},
};

// Runs parallel to kActionFlags: a position in both is the menu item and the cell value. Position
// 3, "break/watch", stands for flags 3, but position 4, "print", stands for flags 5, so index and
// flags must not be exchanged for each other.
const char *const kActionLabels[5] = {"none", "watch", "break", "break/watch", "print"};
const long kActionFlags[5] = {0, 1, 2, 3, 5};

// ---- Cell texts -------------------------------------------------------------------------------

void put(char *text, long size, const std::string &s)
{
    if (!text || size <= 0)
        return;
    // Cuts to size less one and always terminates: "watch" into a buffer of 4 becomes "wat".
    std::snprintf(text, static_cast<size_t>(size), "%s", s.c_str());
}

// Gives the atoms as one text, empty when there are none or the conversion fails. With a null
// pointer and size 0 passed in, the conversion supplies the buffer, which is released here after
// the copy.
std::string atoms_text(long ac, t_atom *av)
{
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (ac > 0 && av && atom_gettext(ac, av, &size, &text, 0) == 0 && text)
        out = text;
    sysmem_freeptr(text);
    return out;
}

std::string value_text(t_object *wiretap)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The getter is handed a null pointer and so supplies the atom array itself; it is freed below
    // once its text has been taken.
    if (object_attr_getvalueof(wiretap, S("lastmessage"), &ac, &av) != 0)
        return std::string();
    std::string out = atoms_text(ac, av);
    sysmem_freeptr(av);
    return out;
}

// The up to three atoms before the newest, newest first.
std::string history_text(t_object *wiretap)
{
    t_atom newest[4];
    // The newest atom is fetched too, then skipped. If the history's newest four are 9 8 7 6, the
    // text is made from 8 7 6; with a single atom held, n is 1 and the text is empty.
    long n = history_newest(wiretap_history(wiretap), 4, newest);
    return n > 1 ? atoms_text(n - 1, newest + 1) : std::string();
}

std::string patcher_title(t_object *patcher)
{
    t_symbol *title = patcher ? jpatcher_get_title(patcher) : nullptr;
    return title ? title->s_name : "";
}

void cell_text(t_object *wiretap, t_symbol *title, t_symbol *column, char *text, long size)
{
    // The buffer is emptied before anything can return, so a missing watchpoint or an unknown
    // column shows an empty cell instead of whatever the buffer held.
    put(text, size, "");
    if (!wiretap || !column)
        return;
    std::string s;
    if (column == S("classname")) {
        t_symbol *c = wiretap_senderclass(wiretap);
        s = c ? c->s_name : "";
    } else if (column == S("value")) {
        s = value_text(wiretap);
    } else if (column == S("patchername")) {
        // A row made while its document loads has no title yet: the
        // patcher's own then.
        s = title && *title->s_name ? title->s_name : patcher_title(wiretap_patcher(wiretap));
    } else if (column == S("count")) {
        s = std::to_string(wiretap_getcount(wiretap));
    } else if (column == S("history")) {
        s = history_text(wiretap);
    } else if (column == S("action")) {
        // The index is in range for whatever flags the watchpoint has, because
        // tapviewer_actionindex answers 0 for a combination it does not know; such a watchpoint
        // reads "none".
        s = str_tr(kActionLabels[tapviewer_actionindex(wiretap_flags(wiretap))]);
    } else if (column == S("number")) {
        s = std::to_string(wiretap_id(wiretap));
    }
    put(text, size, s);
}

// ---- Edits of the cord ------------------------------------------------------------------------

// Sets the cord's "wiretap_info" to (id, flags) as one undoable step of
// its patcher's controller; directly when the patcher has none.
void set_wiretap_info(t_object *wiretap, const char *transaction, long id, long flags)
{
    t_object *cord = wiretap_cord(wiretap);
    if (!cord || object_isnogood(cord))
        return;
    t_atom info[2];
    // The pair decides what happens: a removal writes (0, 0), while a change of action keeps the
    // id and replaces the flags, for example (7, 1) becoming (7, 3).
    atom_setlong(info, id);
    atom_setlong(info + 1, flags);
    t_object *patcher = wiretap_patcher(wiretap);
    auto *c = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    if (!c) {
        object_attr_setvalueof(cord, S("wiretap_info"), 2, info);
        return;
    }
    t_atom target;
    atom_setobj(&target, cord);
    // Begin and end must stay paired around the change, so no return may be put between them.
    jpatchercontroller_begintransaction_localized(c, S(transaction));
    jpatchercontroller_setattr(c, 1, &target, S("wiretap_info"), -1, 2, info);
    jpatchercontroller_endtransaction(c);
}

// The removal chosen from the menu, after the menu has finished: the
// watchpoint is found again by its id, so one freed meanwhile (its cord
// deleted) is not touched.
void remove_later(void *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    // The row is not touched here. It goes when the watchpoint announces its "free" and
    // tapdisplay_notify takes it out of the table.
    long id = static_cast<long>(atom_getlong(av));
    if (t_object *wiretap = id > 0 ? wiretap_find(id) : nullptr)
        set_wiretap_info(wiretap, "Remove Watchpoint", 0, 0);
}

// Accepts a null viewer, a viewer without a data view and a null row, so callers can pass the
// result of row_of straight in.
void redraw_row(t_tapviewer *v, t_tapdisplay *row)
{
    if (v && v->dv && row)
        jdataview_redrawrow(v->dv, row);
}

// Searches the rows in order by watchpoint pointer. add_row relies on the null answer to keep one
// row per watchpoint.
t_tapdisplay *row_of(t_tapviewer *v, t_object *wiretap)
{
    if (!v || !v->rows)
        return nullptr;
    for (t_tapdisplay *r : *v->rows)
        if (r->wiretap == wiretap)
            return r;
    return nullptr;
}

// ---- tapdisplay -------------------------------------------------------------------------------

void *tapdisplay_new() { return s_tw.displayclass ? object_alloc(s_tw.displayclass) : nullptr; }

void tapdisplay_free(t_tapdisplay *x)
{
    if (x->wiretap)
        object_detach_byptr(x, x->wiretap);
    x->wiretap = nullptr;
}

void tapdisplay_free_later(t_tapdisplay *x, t_symbol *, long, t_atom *) { object_free(x); }

// Takes the row out of the viewer's list and out of the data view but leaves the object alive.
// Leaving the list matters because tapviewer_free frees whatever is still in it, and this row is
// freed separately by the caller.
void tapdisplay_forget(t_tapdisplay *x)
{
    t_tapviewer *v = x->viewer;
    if (v && v->rows) {
        auto at = std::find(v->rows->begin(), v->rows->end(), x);
        if (at != v->rows->end())
            v->rows->erase(at);
        if (v->dv)
            jdataview_deleterow(v->dv, x);
    }
    x->viewer = nullptr;
}

t_kiv_err tapdisplay_notify(t_tapdisplay *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // The test for a null sender is needed once wiretap is null, when a null sender would
    // otherwise count as a match.
    if (!sender || sender != x->wiretap)
        return KIV_ERR_NONE;
    if (msg == S("free")) {
        // The watchpoint is going: its row goes now, the row object once
        // the notice is over.
        tapdisplay_forget(x);
        // Cleared before the free is queued: by the time tapdisplay_free runs the watchpoint is
        // gone, and a pointer left here would be used for a detach.
        x->wiretap = nullptr;
        defer_low_typed<tapdisplay_free_later>(x, nullptr, 0, nullptr);
    } else if (msg == S("attr_modified") && data) {
        // For "attr_modified" the data is the attribute that changed. The whole row is redrawn
        // because a change of flags shows both in the number disc and in the action text.
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == S("lastmessage") || name == S("flags"))
            redraw_row(x->viewer, x);
    } else if (msg == S("redraw")) {
        redraw_row(x->viewer, x);
    }
    return KIV_ERR_NONE;
}

// ---- tapviewer --------------------------------------------------------------------------------

void add_row(t_tapviewer *v, t_object *wiretap)
{
    // A watchpoint that already has a row is passed over, so the first fill in tapviewer_new and
    // the hook for new watchpoints may both offer the same one. A null viewer, the normal case
    // while no window exists, also ends here.
    if (!v || !v->rows || !wiretap || row_of(v, wiretap))
        return;
    auto *row = static_cast<t_tapdisplay *>(object_new(S("nobox"), S("tapdisplay")));
    if (!row)
        return;
    row->viewer = v;
    row->patchertitle = gensym(patcher_title(wiretap_patcher(wiretap)).c_str());
    object_register(S("nobox"), symbol_unique(), row);
    // The pointer is stored only after the attach has succeeded, so on failure the row is freed
    // with wiretap null and its free method does not try to detach.
    if (object_attach_byptr_register(row, wiretap, S("nobox")) == KIV_ERR_NONE)
        row->wiretap = wiretap;
    if (!row->wiretap) {
        object_free(row);
        return;
    }
    v->rows->push_back(row);
    if (v->dv)
        jdataview_addrow(v->dv, row);
}

void tapviewer_getcelltext(t_tapviewer *, t_symbol *col, void *rowid, char *text, long size)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    cell_text(row ? row->wiretap : nullptr, row ? row->patchertitle : nullptr, col, text, size);
}

void tapviewer_getcellvalue(t_tapviewer *, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    // A row without a watchpoint answers zero values; the atom is then left unwritten.
    if (!count || !av || !row || !row->wiretap) {
        if (count)
            *count = 0;
        return;
    }
    *count = 1;
    // The action cell's value is the menu position, not the flags: flags 5 answer 4. Every other
    // column answers the watchpoint's id, whatever its text shows.
    if (col == S("action"))
        atom_setlong(av, tapviewer_actionindex(wiretap_flags(row->wiretap)));
    else
        atom_setlong(av, wiretap_id(row->wiretap));
}

// Positions in the label list are the numbers tapviewer_numberchoice switches on, the separator
// counting as 3. An item added or moved here must be added or moved there as well.
void number_menu(t_object *wiretap, long *count, t_atom *items, char **enables, long *current)
{
    t_object *history = wiretap_history(wiretap);
    const bool held = history_length(history) > 0;
    const char *labels[7] = {"Remove Watchpoint", "Show in Patcher", "Reset Count", "-",
                             wiretap_recording(wiretap) ? "Disable History" : "Enable History", "Clear History",
                             "Open History in Text Window"};
    // One byte per label, 1 for enabled. Removal is disabled while msg_debug_intraceloop answers
    // true, the separator is 0, and the last two items need a history that holds something.
    const char on[7] = {static_cast<char>(msg_debug_intraceloop() ? 0 : 1), 1, 1, 0, 1, held, held};
    // On entry *count is the room in items, on return the number written. With room for 4 the menu
    // ends at the separator; with room for 10 it has its 7 items.
    long n = std::min(*count, 7L);
    for (long i = 0; i < n; ++i)
        atom_setsym(items + i, gensym(str_tr(labels[i])));
    *count = n;
    // At least one byte is asked for even when no item fits. When memory is short *enables is left
    // null and the items are still answered. The block is not freed here: it passes to the caller.
    if (enables && (*enables = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n > 0 ? n : 1)))))
        std::memcpy(*enables, on, static_cast<size_t>(n));
    if (current)
        *current = -1;
}

// Items appear in the order of kActionLabels, so the chosen position can go directly to
// tapviewer_actionflags and the current item is simply tapviewer_actionindex.
void action_menu(t_object *wiretap, long *count, t_atom *items, char **enables, long *current)
{
    long n = std::min(*count, 5L);
    for (long i = 0; i < n; ++i)
        atom_setsym(items + i, gensym(str_tr(kActionLabels[i])));
    *count = n;
    if (enables && (*enables = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n > 0 ? n : 1)))))
        std::memset(*enables, 1, static_cast<size_t>(n));
    if (current)
        *current = tapviewer_actionindex(wiretap_flags(wiretap));
}

void tapviewer_getcellmenu(t_tapviewer *, t_symbol *col, void *rowid, long *count, t_atom *items, char **enables,
                           long *current)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    if (!count || !items)
        return;
    // A row whose watchpoint is gone offers no menu, since both menu builders use the watchpoint
    // without testing it.
    if (!row || !row->wiretap) {
        *count = 0;
        return;
    }
    if (col == S("number"))
        number_menu(row->wiretap, count, items, enables, current);
    else if (col == S("action"))
        action_menu(row->wiretap, count, items, enables, current);
    else
        *count = 0;
}

void *tapviewer_getrowobject(t_tapviewer *, t_symbol *, void *rowid) { return rowid; }
void tapviewer_selected(t_tapviewer *, t_symbol *, void *) {}
void tapviewer_unselected(t_tapviewer *, t_symbol *, void *) {}

void number_rowcomponent(t_tapviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **)
{
    *kind = 5;
    *options = 13;
}

void action_rowcomponent(t_tapviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **)
{
    *kind = 5;
    *options = 9;
}

void number_setvalue(t_tapviewer *, t_symbol *, void *rowid, long ac, t_atom *av)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    // The value that arrives is a position in number_menu, passed on unchanged.
    if (row && row->wiretap && ac > 0 && av)
        tapviewer_numberchoice(row->wiretap, static_cast<long>(atom_getlong(av)));
}

void action_setvalue(t_tapviewer *, t_symbol *, void *rowid, long ac, t_atom *av)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    if (row && row->wiretap && ac > 0 && av)
        tapviewer_actionchoice(row->wiretap, static_cast<long>(atom_getlong(av)));
}

// The number disc: coloured by the action, a second smaller disc for
// break/watch (full while tracing, faded while not), and the id.
void number_paint(t_tapviewer *, t_object *view, t_symbol *, void *rowid, long, long, double width, double height)
{
    auto *row = static_cast<t_tapdisplay *>(rowid);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g || !row || !row->wiretap)
        return;
    const long flags = wiretap_flags(row->wiretap);
    const double cx = width / 2, cy = height / 2;
    double rgb[3] = {204, 219, 204};
    // The combined test has to come before the plain watch test, which would otherwise catch it. A
    // value with both the watch and the break bit takes the watch colour here; the break part is
    // shown by the small disc below.
    if ((flags & WIRETAP_WATCH) && (flags & WIRETAP_PRINT)) {
        rgb[0] = 95, rgb[1] = 173, rgb[2] = 210;
    } else if (flags & WIRETAP_WATCH) {
        rgb[0] = 235, rgb[1] = 161, rgb[2] = 88;
    } else if (flags & WIRETAP_BREAK) {
        rgb[0] = 221, rgb[1] = 70, rgb[2] = 82;
    }
    jgraphics_set_source_rgba(g, rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, 1);
    // A disc 16 across around the cell's centre. In a cell 22 wide and 21 high the centre is (11,
    // 10.5), so the disc starts at (3, 2.5) and fits with a margin.
    jgraphics_ellipse(g, cx - 8, cy - 8, 16, 16);
    jgraphics_fill(g);
    if (flags == 3) {
        jgraphics_set_source_rgba(g, 221.0 / 255, 70.0 / 255, 82.0 / 255, g_kiv_trace ? 1.0 : 0.68);
        // The small disc is 9 across with its centre 5 left of and 5 above the large one's. In the
        // same 22 by 21 cell it starts at (1.5, 1), overlapping the upper left edge of the large
        // disc drawn before it.
        jgraphics_ellipse(g, cx - 5 - 4.5, cy - 5 - 4.5, 9, 9);
        jgraphics_fill(g);
    }
    // White digits on the strong colours, black ones on the pale disc of a watchpoint with no
    // flags.
    const double shade = flags ? 1.0 : 0.0;
    if (t_jfont *font = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 11.5)) {
        if (t_jtextlayout *layout = jtextlayout_create()) {
            const std::string id = std::to_string(wiretap_id(row->wiretap));
            const t_jrgba colour = {shade, shade, shade, 1};
            jtextlayout_set(layout, id.c_str(), font, cx - 4, cy - 7, 20, 20, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                            JGRAPHICS_TEXTLAYOUT_NOWRAP);
            jtextlayout_settextcolor(layout, &colour);
            jtextlayout_draw(layout, g);
            jtextlayout_destroy(layout);
        }
        jfont_destroy(font);
    }
}

void tapviewer_columnclue(t_tapviewer *, t_symbol *col, t_symbol **category, t_symbol **key)
{
    if (category)
        *category = S("tapwindow");
    if (key)
        *key = col;
}

void tapviewer_newpatcherview(t_tapviewer *x, t_object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->box.ob);
}

void tapviewer_freepatcherview(t_tapviewer *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

t_kiv_err tapviewer_notify(t_tapviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    return jbox_notify(&x->box, s, msg, sender, data);
}

// Takes the attribute first and the theme colour second, the reverse of the call it wraps;
// swapping them still compiles.
void link_colour(t_jdataview *dv, const char *attr, const char *theme)
{
    jcolor_linkcolor(reinterpret_cast<t_object *>(dv), S(theme), S(attr));
}

// Must run after the attributes have been read, because the row height comes from one of them. The
// viewer can live without a data view: if none can be made, dv stays null and its users test for
// that.
void make_dataview(t_tapviewer *x)
{
    x->dv = jdataview_new();
    if (!x->dv)
        return;
    jdataview_setclient(x->dv, &x->box.ob);
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    jdataview_setdragenabled(x->dv, 0);
    // The height becomes a whole number by dropping the fraction: the 21. given by make_viewer is
    // 21, and a height of 0 or less falls back to 18.
    jdataview_setheight(x->dv, static_cast<long>(x->rowheight > 0 ? x->rowheight : 18));
    jdataview_setcolumnheadercluemsg(x->dv, S("columnclue"));
    link_colour(x->dv, "selectcolor", "inspector_selectedrow");
    link_colour(x->dv, "rowcolor1", "inspector_background");
    link_colour(x->dv, "rowcolor2", "refbar_stripe2");
    link_colour(x->dv, "headertextcolor", "kivwindow_posttext");
    link_colour(x->dv, "headerbgcolor", "inspector_header_background");
    link_colour(x->dv, "headerlinecolor", "inspector_headerline");
    for (const TapColumn &c : kColumns) {
        t_jcolumn *col = jdataview_addcolumn(x->dv, S(c.name), nullptr);
        if (!col)
            continue;
        // The "number" column has no label, and the empty text is used directly without being
        // looked up for translation.
        jcolumn_setlabel(col, S(*c.label ? str_tr(c.label) : ""));
        jcolumn_setwidth(col, c.width);
        jcolumn_setminwidth(col, c.min);
        jcolumn_setmaxwidth(col, c.max);
        jcolumn_sethideable(col, c.hideable ? 1 : 0);
    }
    // Looked up by name because adding a column may have failed in the loop above. The message
    // names set here must match the methods added in tapwindow_build letter for letter.
    if (t_jcolumn *n = jdataview_getnamedcolumn(x->dv, S("number"))) {
        jcolumn_setcustompaint(n, S("number_paint"));
        jcolumn_setrowcomponentmsg(n, S("number_rowcomponent"));
        jcolumn_setvaluemsg(n, S("number_setvalue"), nullptr, nullptr);
    }
    if (t_jcolumn *a = jdataview_getnamedcolumn(x->dv, S("action"))) {
        jcolumn_setrowcomponentmsg(a, S("action_rowcomponent"));
        jcolumn_setvaluemsg(a, S("action_setvalue"), nullptr, nullptr);
    }
}

void *tapviewer_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_tw.viewerclass)
        return nullptr;
    auto *x = static_cast<t_tapviewer *>(object_alloc(s_tw.viewerclass));
    if (!x)
        return nullptr;
    // May be null when memory is short; add_row and row_of test for that, so the viewer then
    // simply has no rows.
    x->rows = new (std::nothrow) std::vector<t_tapdisplay *>;
    // These defaults are set before attr_dictionary_process so that the creation attributes can
    // override them; set afterwards, they would wipe out what make_viewer asks for.
    const double white[4] = {1, 1, 1, 1}, text[4] = {0.95, 0.95, 0.95, 1}, text2[4] = {0.65, 0.67, 0.75, 1};
    std::copy(white, white + 4, x->brgba);
    std::copy(text, text + 4, x->frgba);
    std::copy(text2, text2 + 4, x->frgba2);
    x->rowheight = 18;
    if (jbox_new(&x->box, 0x2000, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    // The box names itself as its object, which is what lets controller_dataview get from the box
    // to this record.
    x->box.object = &x->box.ob;
    attr_dictionary_process(x, d);
    make_dataview(x);
    // Walks the watchpoints until the first null. It has to follow make_dataview: a row added
    // without a data view goes into the list alone and would not appear in the table.
    for (long i = 0; t_object *w = wiretap_nth(i); ++i)
        add_row(x, w);
    s_tw.current = x;
    jbox_ready(&x->box);
    return x;
}

void tapviewer_free(t_tapviewer *x)
{
    // Tested because a newer viewer may have taken the place; freeing an older one must not cut
    // the newer one off from the hook.
    if (s_tw.current == x)
        s_tw.current = nullptr;
    jbox_free(&x->box);
    if (x->rows) {
        // Freeing a row detaches it from its watchpoint, which lives on. tapdisplay_free does not
        // touch this list, so walking it while freeing is sound.
        for (t_tapdisplay *r : *x->rows) {
            r->viewer = nullptr;
            object_free(r);
        }
        delete x->rows;
        x->rows = nullptr;
    }
    if (x->dv)
        object_free(x->dv);
}

// A new watchpoint gets a row in the current viewer.
void viewer_added(t_object *wiretap) { add_row(s_tw.current, wiretap); }

// ---- tapcontroller ----------------------------------------------------------------------------

void tapcontroller_free_later(t_tapcontroller *x, t_symbol *, long, t_atom *) { object_free(x); }

t_jdataview *controller_dataview(t_tapcontroller *x)
{
    auto *v = x && x->viewer ? reinterpret_cast<t_tapviewer *>(jbox_get_object(x->viewer)) : nullptr;
    // The class name is checked because the box may hold some other object, such as the
    // placeholder of a missing class, which has no dv field to read.
    return v && object_classname(v) == S("tapviewer") ? v->dv : nullptr;
}

// The window's rectangle as its patcher keeps it ("defrect", set from the
// view as the window leaves the screen), when it is one a window can have.
void keep_patcher_rect(t_tapcontroller *x)
{
    t_rect r{};
    if (x->patcher && jpatcher_get_defrect(x->patcher, &r) == KIV_ERR_NONE && std::isfinite(r.x) &&
        std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 && r.height > 0)
        s_tw.defrect = r;
}

void tapcontroller_patcherview_invis(t_tapcontroller *x, t_object *)
{
    // A window the user moved tells nobody: where it left the screen is
    // where the next one opens.
    keep_patcher_rect(x);
    t_jdataview *dv = controller_dataview(x);
    if (!dv)
        return;
    t_dictionary *d = nullptr;
    // Gives a new dictionary that the controller keeps, so tapcontroller_show can restore the
    // widths if the same patcher is shown again; the same content also goes to the preference
    // file.
    jdataview_savecolumnwidths(dv, &d);
    if (!d)
        return;
    if (x->widths)
        object_free(x->widths);
    x->widths = d;
    preferences_writedictionary(d, "tapwindow.kivpref");
}

t_kiv_err tapcontroller_notify(t_tapcontroller *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg != S("free") || !sender)
        return KIV_ERR_NONE;
    // Place and widths are saved before anything is cleared, because both are reached through
    // x->patcher and x->viewer.
    if (sender == x->patcher) {
        // A window closed with the program is never hidden first: its
        // widths are kept here too.
        tapcontroller_patcherview_invis(x, nullptr);
        object_detach_byptr(x, x->patcher);
        if (x->viewer)
            object_detach_byptr(x, x->viewer);
        // Must be null before the deferred free, or tapcontroller_free would free the patcher a
        // second time.
        x->patcher = nullptr;
        x->viewer = nullptr;
        // Forgotten at once, not when the deferred free runs, so that a tapcontroller_show in
        // between makes a new window instead of using this emptied controller.
        if (s_tw.controller == x)
            s_tw.controller = nullptr;
        defer_low_typed<tapcontroller_free_later>(x, nullptr, 0, nullptr);
    } else if (sender == x->viewer) {
        // The box went while the window stays. Without a viewer controller_dataview answers null
        // and no widths are saved or restored.
        object_detach_byptr(x, x->viewer);
        x->viewer = nullptr;
    }
    return KIV_ERR_NONE;
}

long tapcontroller_updatecommand(t_tapcontroller *x, t_symbol *command, long *result)
{
    if (result)
        *result = 1;
    return object_commandenabled(&x->ob, command);
}

void *tapcontroller_new() { return s_tw.controllerclass ? object_alloc(s_tw.controllerclass) : nullptr; }

void tapcontroller_free(t_tapcontroller *x)
{
    if (s_tw.controller == x)
        s_tw.controller = nullptr;
    if (t_object *p = x->patcher) {
        // Detached before the patcher is freed, so its "free" notice does not come back to this
        // controller and queue another free of it.
        object_detach_byptr(x, p);
        if (x->viewer)
            object_detach_byptr(x, x->viewer);
        x->patcher = nullptr;
        x->viewer = nullptr;
        object_free(p);
    }
    if (x->widths)
        object_free(x->widths);
}

t_object *make_patcher(t_tapcontroller *x)
{
    static const t_jrgba white{1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = s_tw.defrect;
    spec.title = str_tr("Watchpoints");
    spec.bgcolor = &white;
    t_object *p = tablewindow_newpatcher(spec);
    if (!p)
        return nullptr;
    // If the first attach is refused, the patcher is registered under a name of its own and
    // attached again. The attachment is what brings its "free" notice to tapcontroller_notify.
    if (object_attach_byptr_register(x, p, S("nobox")) != KIV_ERR_NONE) {
        object_register(S("nobox"), symbol_unique(), p);
        object_attach_byptr(x, p);
    }
    return p;
}

void read_widths(t_tapcontroller *x)
{
    t_dictionary *read = nullptr;
    if (preferences_readdictionary("tapwindow.kivpref", &read) != KIV_ERR_NONE || !read)
        return;
    if (x->widths)
        object_free(x->widths);
    // The file's content is not used as it is: the cleaned copy is kept and the dictionary that
    // was read is freed. The result may be null, which tapcontroller_show tests for.
    x->widths = tapviewer_cleanwidths(read);
    object_free(read);
}

t_object *make_viewer(t_tapcontroller *x)
{
    // The box starts at 0, 0 with the size the window is about to have, 380 by 400 for the default
    // rectangle. The font name goes through mayquote because a blank in it would split the
    // attribute text.
    const t_rect &r = s_tw.defrect;
    t_object *box = newobject_sprintf(x->patcher,
                                      "@kivclass tapviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize "
                                      "14. @rowheight 21. @frgba .97 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
                                      0.0, 0.0, r.width, r.height, mayquote(systemfontname()));
    if (!box) {
        object_error(&x->ob, "could not make tapviewer");
        return nullptr;
    }
    object_attach_byptr_register(x, box, S("nobox"));
    return box;
}

}  // namespace

// ---- The exported calls -----------------------------------------------------------------------

void tapcontroller_show()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_tw.controller) {
        auto *x = static_cast<t_tapcontroller *>(object_new(S("nobox"), S("tapcontroller")));
        if (!x)
            return;
        // Stored before the patcher is made; if that fails, tapcontroller_free takes it out again,
        // so no dead controller is left behind.
        s_tw.controller = x;
        x->patcher = make_patcher(x);
        if (!x->patcher) {
            object_free(x);
            return;
        }
        read_widths(x);
        x->viewer = make_viewer(x);
    }
    t_tapcontroller *x = s_tw.controller;
    // Widths are restored only while the patcher has no view. Calling this for an open window
    // leaves the columns as the user has set them.
    if (!jpatcher_getfirstview(x->patcher) && x->widths)
        if (t_jdataview *dv = controller_dataview(x))
            jdataview_restorecolumnwidths(dv, x->widths);
    object_method(x->patcher, S("vis"));
    // The view can be looked up only after "vis" has made it. Being its owner is what makes the
    // controller hear "patcherview_invis", where place and widths are saved.
    if (t_object *view = jpatcher_getfirstview(x->patcher))
        object_attr_setobj(view, S("owner"), &x->ob);
}

t_object *tapcontroller_patcher() { return s_tw.controller ? s_tw.controller->patcher : nullptr; }
t_object *tapviewer_current() { return s_tw.current ? &s_tw.current->box.ob : nullptr; }

t_rect tapcontroller_defrect()
{
    // An open window answers where it stands now, since s_tw.defrect does not follow it while it
    // is on screen.
    if (t_object *p = tapcontroller_patcher())
        if (t_object *view = jpatcher_getfirstview(p)) {
            t_rect r{};
            if (patcherview_get_rect(view, &r) == 0)
                return r;
        }
    return s_tw.defrect;
}

void tapcontroller_setdefrect(long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return;
    // The four values are collected and checked before any is stored, so a bad list leaves the old
    // rectangle whole: 300 100 380 400 is taken, while 300 100 0 400 or a symbol among them
    // changes nothing. A patcher already made is not moved; the next one uses the new rectangle.
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT)
            return;
        v[i] = atom_getfloat(av + i);
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e6)
            return;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return;
    s_tw.defrect = {v[0], v[1], v[2], v[3]};
}

// Gives a new dictionary that the caller owns and leaves the one passed in alone. Only the names
// in kColumns are carried over, and a missing, non-numeric or non-finite width is left out. For
// "action", with limits 40 and 100, 500 becomes 100, 10 becomes 40 and 62.7 becomes 62.
t_dictionary *tapviewer_cleanwidths(t_dictionary *d)
{
    if (!d)
        return nullptr;
    t_dictionary *clean = dictionary_new();
    if (!clean)
        return nullptr;
    for (const TapColumn &c : kColumns) {
        t_atom a{};
        if (dictionary_getatom(d, S(c.name), &a) != 0 || (atom_gettype(&a) != A_LONG && atom_gettype(&a) != A_FLOAT))
            continue;
        double w = atom_getfloat(&a);
        if (!std::isfinite(w))
            continue;
        // A width of 0 or less is kept as 0, below the column's minimum, for a column that may be
        // hidden: 0 survives for "count" but is dropped for "value".
        if (w <= 0) {
            if (c.hideable)
                dictionary_appendlong(clean, S(c.name), 0);
            continue;
        }
        // Clamped while still a double: a width past a long's range has no
        // long to clamp.
        dictionary_appendlong(clean, S(c.name),
                              static_cast<long>(std::clamp(w, static_cast<double>(c.min), static_cast<double>(c.max))));
    }
    return clean;
}

void tapviewer_celltext(t_object *wiretap, t_symbol *column, char *text, long size)
{
    // No stored title is passed, so the "patchername" text comes from the patcher's present title,
    // whereas a table row prefers the one it took when it was made.
    cell_text(wiretap, nullptr, column, text, size);
}

// The search starts at 1 because 0 is also the answer for flags that are not in the list: 3 gives
// 3, 5 gives 4, 4 gives 0.
long tapviewer_actionindex(long flags)
{
    for (long i = 1; i < 5; ++i)
        if (kActionFlags[i] == flags)
            return i;
    return 0;
}

// The way back from tapviewer_actionindex: 4 gives 5, and 5 is past the end and gives -1, which
// tapviewer_actionchoice takes as no choice.
long tapviewer_actionflags(long index) { return index >= 0 && index < 5 ? kActionFlags[index] : -1; }

void tapviewer_numberchoice(t_object *wiretap, long choice)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!wiretap)
        return;
    switch (choice) {
    case 0: {
        // The id travels to remove_later instead of the pointer, since the watchpoint may be freed
        // before the deferred call runs.
        t_atom id;
        atom_setlong(&id, wiretap_id(wiretap));
        defer_sys_low_typed<remove_later>(nullptr, nullptr, 1, &id);
        break;
    }
    case 1:
        if (t_object *p = wiretap_patcher(wiretap))
            object_method(p, S("vis"));
        break;
    case 2:
        wiretap_resetcount(wiretap);
        // Only the count cell is redrawn, and only if a viewer currently shows this watchpoint;
        // the reset itself happens either way.
        if (t_tapdisplay *row = row_of(s_tw.current, wiretap))
            if (s_tw.current->dv)
                jdataview_redrawcell(s_tw.current->dv, S("count"), row);
        break;
    case 4:
        wiretap_setrecording(wiretap, !wiretap_recording(wiretap));
        break;
    case 5:
        history_clear(wiretap_history(wiretap));
        redraw_row(s_tw.current, row_of(s_tw.current, wiretap));
        break;
    case 6:
        // The text window that shows a history is not built yet: nothing
        // opens.
        break;
    default:
        break;
    }
}

void tapviewer_actionchoice(t_object *wiretap, long index)
{
    KIV_ASSERT_MAIN_THREAD();
    long flags = tapviewer_actionflags(index);
    // Choosing the action already in force writes nothing, so no undo step without effect is made.
    // The row is redrawn below in every case, so the cell shows the flags the watchpoint really
    // has.
    if (wiretap && flags >= 0 && flags != wiretap_flags(wiretap))
        set_wiretap_info(wiretap, "Modify Watchpoint", wiretap_id(wiretap), flags);
    redraw_row(s_tw.current, row_of(s_tw.current, wiretap));
}

void tapwindow_reset_for_tests()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_tw.controller) {
        t_tapcontroller *x = s_tw.controller;
        s_tw.controller = nullptr;
        object_free(x);
    }
    // Reset after the controller is freed, so nothing done while closing can leave another
    // rectangle behind.
    s_tw.defrect = kDefaultRect;
}

// ---- Classes ----------------------------------------------------------------------------------

namespace {

t_kiv_err rect_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    t_rect r = tapcontroller_defrect();
    atom_setfloat(*av, r.x);
    atom_setfloat(*av + 1, r.y);
    atom_setfloat(*av + 2, r.width);
    atom_setfloat(*av + 3, r.height);
    return KIV_ERR_NONE;
}

t_kiv_err rect_set(t_object *, t_object *, long ac, t_atom *av)
{
    // A list that is refused is dropped without an error, and the rectangle held before stays.
    tapcontroller_setdefrect(ac, av);
    return KIV_ERR_NONE;
}

void show_thing(void *, t_symbol *, long, t_atom *) { tapcontroller_show(); }

void tapwindow_build()
{
    if (s_tw.viewerclass)
        return;
    auto d = classbuild<t_tapdisplay>::make<tapdisplay_new, tapdisplay_free>("tapdisplay");
    d.addmethod<tapdisplay_notify, A_CANT>("notify");
    if (d.registerclass("nobox") == KIV_ERR_NONE)
        s_tw.displayclass = d.klass();

    auto v = classbuild<t_tapviewer>::make<tapviewer_new, tapviewer_free, A_GIMME>("tapviewer");
    t_kivclass *c = v.klass();
    v.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    // The flags must be the same as those tapviewer_new passes to jbox_new.
    jbox_initclass(c, 0x2000);
    v.addmethod<tapviewer_notify, A_CANT>("notify");
    v.addmethod<tapviewer_newpatcherview, A_CANT>("newpatcherview");
    v.addmethod<tapviewer_freepatcherview, A_CANT>("freepatcherview");
    v.addmethod<tablebox_containersizechange<t_tapviewer>, A_CANT>("containersizechange");
    v.addmethod<tapviewer_getcelltext, A_CANT>("getcelltext");
    v.addmethod<tapviewer_getcellvalue, A_CANT>("getcellvalue");
    v.addmethod<tapviewer_getcellmenu, A_CANT>("getcellmenu");
    v.addmethod<tapviewer_getrowobject, A_CANT>("getrowobject");
    v.addmethod<tapviewer_selected, A_CANT>("selected");
    v.addmethod<tapviewer_unselected, A_CANT>("unselected");
    v.addmethod<number_paint, A_CANT>("number_paint");
    v.addmethod<number_rowcomponent, A_CANT>("number_rowcomponent");
    v.addmethod<number_setvalue, A_CANT>("number_setvalue");
    v.addmethod<action_rowcomponent, A_CANT>("action_rowcomponent");
    v.addmethod<action_setvalue, A_CANT>("action_setvalue");
    v.addmethod<tapviewer_columnclue, A_CANT>("columnclue");
    class_addattr(c, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           static_cast<long>(offsetof(t_tapviewer, brgba))));
    class_addattr(c, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           static_cast<long>(offsetof(t_tapviewer, frgba))));
    class_addattr(c, attr_offset_array_new("frgba2", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           static_cast<long>(offsetof(t_tapviewer, frgba2))));
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_tapviewer, rowheight))));
    // These texts repeat the starting values set in tapviewer_new; change both together, or a new
    // viewer will differ from its declared defaults.
    class_attr_addattr_parse(c, "brgba", "default", S("float64"), 0, "1. 1. 1. 1.");
    class_attr_addattr_parse(c, "frgba", "default", S("float64"), 0, "0.95 0.95 0.95 1.");
    class_attr_addattr_parse(c, "frgba2", "default", S("float64"), 0, "0.65 0.67 0.75 1.");
    class_attr_addattr_parse(c, "rowheight", "default", S("float64"), 0, "18");
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    if (v.registerclass("box") == KIV_ERR_NONE)
        s_tw.viewerclass = c;

    auto k = classbuild<t_tapcontroller>::make<tapcontroller_new, tapcontroller_free>("tapcontroller");
    k.addmethod<tapcontroller_notify, A_CANT>("notify");
    k.addmethod<tapcontroller_patcherview_invis, A_CANT>("patcherview_invis");
    k.addmethod<tapcontroller_updatecommand, A_CANT>("updatecommand");
    if (k.registerclass("nobox") == KIV_ERR_NONE)
        s_tw.controllerclass = k.klass();
}

// The window's classes are built when one of them is first asked for by
// name; its preference and hooks are there from the start.
constexpr class_deferred_name kClassNames[] = {
    {"nobox", "tapdisplay"}, {"box", "tapviewer"}, {"nobox", "tapcontroller"}};

void tapwindow_initclass()
{
    // The 3 is the number of entries in kClassNames and has to follow that list.
    class_defer_build_once("tapwindow", kClassNames, 3, tapwindow_build);
    preferences_define("tapwindow_rect", "atom", "Wiretap Window Location", "rect", "Windows", 0,
                       attr_getter_typed<rect_get>(), attr_setter_typed<rect_set>(), 0);
    // Set from the start, though viewer_added does nothing while no viewer exists: tapviewer_new
    // collects the watchpoints made before it.
    wiretap_set_viewerhook(viewer_added);
    // A function, not an object: messages sent to the name are refused.
    symbol_setnotobject(gensym("tapcontroller_show"));
    gensym("tapcontroller_show")->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&show_thing));
}

// Quitting with the window made: no document owns its patcher, so it goes
// here, its widths and place kept as when it is closed; the controller it
// lets go later would wait for a scheduler that no longer runs.
void tapwindow_shutdown()
{
    // Held in a local because freeing the patcher makes tapcontroller_notify clear
    // s_tw.controller.
    t_tapcontroller *x = s_tw.controller;
    if (!x)
        return;
    // The patcher is freed here, while the controller is still attached, so that
    // tapcontroller_notify hears it and saves widths and place. Freeing the controller alone would
    // detach first and skip that.
    if (x->patcher)
        object_free(x->patcher);
    s_tw.controller = nullptr;
    object_free(x);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 32, tapwindow_initclass);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_UI_TAPWINDOW, tapwindow_shutdown);
