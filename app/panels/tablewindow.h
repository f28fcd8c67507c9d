// Table windows: the program's small windows that show one table (MIDI
// Setup, File Preferences, the parameter windows).
//
// Each is made of two objects:
// - a window object ("nobox" class) that owns a locked patcher without
//   scroll bars, made from an attribute text ("@defrect", "@title",
//   "@bgcolor", "@presentation" 0, "@noedit" 1, "@toolbarid"), and hears
//   when that patcher goes;
// - one table box in that patcher: a "box" class made from a dictionary
//   of its creation arguments, which owns a data view (kiv/jdataview.h)
//   whose client it is and answers the view's cell messages; its rows are
//   opaque pointers of its own.
//
// This family is what every table window shares:
// - t_tablewindow, the head of a window object's record, and the calls
//   that make its patcher and table, show it, remember where it stood when
//   it left the screen (for the next opening), answer its notifications
//   and free it;
// - the table box's own fields (`box`, `dv`) and its standard methods
//   (tablebox_addmethods: "newpatcherview", "freepatcherview",
//   "containersizechange"), the data view set up the way the table windows
//   have it (tablebox_makeview: client, edges, font, theme colours), the
//   columns from a table (tablebox_addcolumns), the copy rule of cell
//   texts (tablebox_copytext) and the "getcellmenu" answer
//   (tablebox_setmenu).
//
// Usage, for a window "foo" with a table box "foo_table":
//
//   struct t_foo { t_tablewindow w; ... };                 // head first
//   struct t_footable { t_jbox box; t_jdataview *dv; ... }; // those two first
//
//   // show:
//   tablewindow_patcherspec spec{rect, "Foo", &white, "foowindow"};
//   if (tablewindow_makepatcher(&x->w, spec))
//       tablewindow_maketable(&x->w, "foo_table", "@kivclass foo_table @patching_rect 0 0 %.6f %.6f",
//                             spec.rect.width, spec.rect.height);
//   tablewindow_show(&x->w);
//   // notify: if (tablewindow_notify(&x->w, msg, sender, data) == TABLEWINDOW_CLOSED) { ... }
//   // its class: tablewindow_addmethods(b) ("patcherview_invis") beside
//   //   "notify" and its commands;
//   // free:   tablewindow_free(&x->w);
//
//   // the table's new method: tablebox_new(x, box flags, ac, av), then
//   //   x->dv = tablebox_makeview(&x->box, viewspec) and
//   //   tablebox_addcolumns(x->dv, columns), then jbox_ready(&x->box);
//   // its free method: tablebox_free(x);
//   // its class: tablebox_addmethods(b) beside its own cell messages.
//
// Texts posted: "could not make %s" (error) when the table box cannot be
// made, with the table's class name.
//
// Threads: main thread only, as every window is.
#ifndef KIV_APP_PANELS_TABLEWINDOW_H
#define KIV_APP_PANELS_TABLEWINDOW_H

#include <cstddef>

#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// ---- The window object -------------------------------------------------------------------------

// The head of a table window's record, right after nothing: the record of
// a window class starts with it (its `ob` is the object header).
struct t_tablewindow {
    t_object ob;
    t_object *patcher;  // the window's patcher, owned; null while closed
    t_object *view;     // its first view, attached to hear when it goes; null without
    t_object *table;    // the table box's object in the patcher; null without
    t_rect lastrect;    // the window's rectangle when it last left the screen (width 0: never)
};

// What the window's patcher is made from.
struct tablewindow_patcherspec {
    t_rect rect;                   // "@defrect"
    const char *title = nullptr;   // "@title" (quoted when it holds a blank); null: none
    const t_jrgba *bgcolor = nullptr;  // "@bgcolor"; null: none
    const char *toolbarid = nullptr;   // "@toolbarid"; null or "": the empty id ""
    // Sends the patcher "window" "nomenu" and then "window" "exec".
    bool nomenu = false;
    // The patcher's "locked_bgcolor" follows this theme colour; null: none.
    const char *lockedbgtheme = nullptr;
};

// Makes a window's patcher ("jpatcher" in "nobox") as the description asks,
// locked, with "enablehscroll" and "enablevscroll" 0, for a window object
// of its own to attach to; null when it could not be made, also for a
// rectangle that is not finite or has no size.
t_object *tablewindow_newpatcher(const tablewindow_patcherspec &spec);
// Clears the head: call it from the window class's new method.
void tablewindow_init(t_tablewindow *w);
// Makes the window's patcher ("jpatcher" in "nobox") as the description asks, locked,
// with "enablehscroll" and "enablevscroll" 0, and attaches the window
// object to it (registering either as needed). The patcher, also kept in
// w->patcher; null when it could not be made (nothing is kept then), also
// for a rectangle that is not finite or has no size. A window that
// already has a patcher keeps it and gets it back.
t_object *tablewindow_makepatcher(t_tablewindow *w, const tablewindow_patcherspec &spec);
// Makes the table box in the window's patcher from the formatted attribute
// text (newobject_sprintf) and keeps its object in w->table; on failure
// (also when the box made holds no object of the class classname, as the
// placeholder of a missing class) posts "could not make %s" with classname
// and gives null.
t_object *tablewindow_maketable(t_tablewindow *w, const char *classname, const char *fmt, ...) KIV_PRINTF(3, 4);
// Opens the window: "vis" to the patcher, its first view's "owner" becomes
// the window object (which then hears "patcherview_invis").
void tablewindow_show(t_tablewindow *w);
// Brings an open window to the front; false when it is closed.
bool tablewindow_front(t_tablewindow *w);
// The window's rectangle for its next opening: where it stood when it last
// left the screen, else fallback.
t_rect tablewindow_lastrect(const t_tablewindow *w, const t_rect &fallback);

enum tablewindow_event {
    TABLEWINDOW_OTHER = 0,  // not the window's own: the caller's to answer
    TABLEWINDOW_CLOSED,     // the patcher went: patcher, view and table are forgotten
    TABLEWINDOW_SEEN        // the view went; already answered
};
// Answers the notifications of the window's patcher and first view (the
// window class's "notify" calls it first): the patcher's "free" forgets
// the patcher, its view and table; the view's "free" forgets the view.
tablewindow_event tablewindow_notify(t_tablewindow *w, t_symbol *msg, void *sender, void *data);
// Detaches from and frees the patcher (the window's free method calls it).
void tablewindow_free(t_tablewindow *w);
// The view tells its owner "patcherview_invis" (view) when its window
// leaves the screen, its patcher's "defrect" then just set from it: the
// window's rectangle for the next opening is taken there, since a window
// the user moves tells nobody and the patcher's own "free" comes after
// its views are gone.
void tablewindow_patcherview_invis(t_tablewindow *w, t_object *view);
// The window class's "patcherview_invis", for a record T that starts with
// `t_tablewindow w`.
template <typename T>
void tablewindow_invis_method(T *x, t_object *view)
{
    tablewindow_patcherview_invis(&x->w, view);
}
template <typename T>
void tablewindow_addmethods(const classbuild<T> &b)
{
    b.template addmethod<tablewindow_invis_method<T>, A_CANT>("patcherview_invis");
}

// ---- The table box ------------------------------------------------------------------------------

// How the table box's data view is set up.
struct tablebox_viewspec {
    double rowheight = 0;         // <= 0: the view's default
    t_symbol *fontname = nullptr; // null: the box's "fontname"
    double fontsize = 0;          // <= 0: the box's "fontsize"
    bool solidheader = false;     // the header is one solid colour
    bool multipleselection = false;
    bool rightcolumnfills = false;  // the right-most column takes the remaining width
    bool headercaptions = false;    // header captions shown
    bool dragrows = false;
    t_symbol *columnclue = nullptr; // the client message for header tips; null: none
};

// Flags of a column.
enum {
    TABLECOLUMN_HIDEABLE = 0x1,
    TABLECOLUMN_NUMERIC = 0x2,
    TABLECOLUMN_CHECKBOX = 0x4,     // valuemsg is the check box's message
    TABLECOLUMN_UNTRANSLATED = 0x8, // the label is used as it is
    TABLECOLUMN_UNSORTABLE = 0x10
};

// One column of a table, as tablebox_addcolumns adds it; a null message
// is no message.
struct tablebox_column {
    const char *name;
    const char *label;  // translated unless TABLECOLUMN_UNTRANSLATED
    long width, minwidth, maxwidth;
    long flags;
    const char *valuemsg;
    const char *rowcomponentmsg;
    const char *textstylemsg;
    double indentspacing;  // 0: none
    const char *cellcluemsg;
};

// Fills the box part from the creation arguments (a dictionary-made class:
// jbox_new with the flags, then the dictionary's attributes) and clears
// `dv`. 0, else the box is not usable and the new method frees it.
template <typename T>
t_kiv_err tablebox_new(T *x, long flags, long ac, t_atom *av);
// Makes the box's data view: the box is its client, it grows to the right
// and bottom edges, and its colours follow the theme ("selectcolor"
// "inspector_selectedrow", "rowcolor1" "inspector_background", "rowcolor2"
// "refbar_stripe2", "headertextcolor" "kivwindow_posttext", "headerbgcolor"
// "inspector_header_background", "headerlinecolor" "inspector_headerline").
// The view, or null when memory is short.
t_jdataview *tablebox_makeview(t_jbox *box, const tablebox_viewspec &spec);
// Adds the columns in order; a column that cannot be made is passed over.
void tablebox_addcolumns(t_jdataview *dv, const tablebox_column *columns, size_t count);
template <size_t N>
void tablebox_addcolumns(t_jdataview *dv, const tablebox_column (&columns)[N])
{
    tablebox_addcolumns(dv, columns, N);
}
// Copies a cell's text into the data view's buffer: cut to size less one,
// always terminated; a null text gives the empty text.
void tablebox_copytext(char *text, long size, const char *src);
// The data view's "getcellmenu" answer from a list of items: the items as
// symbols ("-" a separator), *count set, *enables a new block of one byte
// per item (1 enabled) that the view frees, *current the current item
// (-1 none). Items past the room are dropped.
void tablebox_setmenu(long *count, t_atom *items, char **enables, long *current, const char *const *texts,
                      const char *enabled, long n, long chosen);

// The table box's standard methods, for any record T that starts with
// `t_jbox box` and has `t_jdataview *dv`.
template <typename T>
void tablebox_newpatcherview(T *x, t_object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->box.ob);
}
template <typename T>
void tablebox_freepatcherview(T *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}
// The box takes the container's size less its own position; answers 1.
template <typename T>
long tablebox_containersizechange(T *x, double *width, double *height, long autoright, long autobottom,
                                  double containerwidth, double containerheight)
{
    return jdataview_containersizechange(&x->box.ob, width, height, autoright, autobottom, containerwidth,
                                         containerheight);
}
// Frees the data view, then the box part (the table's free method).
template <typename T>
void tablebox_free(T *x)
{
    if (x->dv) {
        t_jdataview *dv = x->dv;
        x->dv = nullptr;
        object_free(dv);
    }
    jbox_free(&x->box);
}
template <typename T>
void tablebox_addmethods(const classbuild<T> &b)
{
    b.template addmethod<tablebox_newpatcherview<T>, A_CANT>("newpatcherview");
    b.template addmethod<tablebox_freepatcherview<T>, A_CANT>("freepatcherview");
    b.template addmethod<tablebox_containersizechange<T>, A_CANT>("containersizechange");
}

t_kiv_err tablebox_newbox(t_jbox *box, long flags, long ac, t_atom *av);
template <typename T>
t_kiv_err tablebox_new(T *x, long flags, long ac, t_atom *av)
{
    x->dv = nullptr;
    return tablebox_newbox(&x->box, flags, ac, av);
}

#endif
