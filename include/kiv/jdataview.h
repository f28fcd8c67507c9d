/* The data view: a table model of columns, sections and opaque rows whose
 * cells a client object answers by named messages ("getcelltext",
 * "getcellvalue", "getcellcolor", ...), shown by one view in each patcher
 * view in which the client's box is visible.
 *
 * A client makes the model with jdataview_new, sets itself as the client,
 * adds columns, sections and rows, calls jdataview_patchervis from its
 * box's "newpatcherview" method and jdataview_patcherinvis from
 * "freepatcherview", and frees the model with object_free in its own free
 * method. The model holds no cell data: a row is a non-null pointer-sized
 * value of the client's, unique within its section.
 *
 * Threads: the main thread only, except jdataview_redrawcell,
 * jdataview_redrawrow and jdataview_redrawcolumn, which any thread may
 * call (they move the redraw to the main thread).
 *
 * Blocks of row ids handed out are null-terminated, made with
 * sysmem_newptr, and freed by the caller with sysmem_freeptr. Functions
 * that need a view (selection, scrolling, header order) use the first view
 * when no patcher view is named, and answer 0, -1 or null without one. */
#ifndef KIV_JDATAVIEW_H
#define KIV_JDATAVIEW_H

#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

typedef struct _jdataview t_jdataview;
typedef struct _jcolumn t_jcolumn;
/* A section of rows; opaque. */
typedef struct _jdv_section t_jdv_section;

/* The data of the cell notifications ("selectcell", "rowchanged",
 * "columnchanged", "rowenabled", "cellenabled", "editcell"): row index
 * within the section (-1 every row), column id (-1 every column), the
 * section, and the enable state where one is given. */
typedef struct _celldesc {
    long row;
    long col;
    t_jdv_section *section;
    long enable;
} t_celldesc;

/* ---- The model and its views --------------------------------------------- */

/* A new model: one open section "default" with a hidden header, row height
 * 18, font size 14, column header 22 pixels, grid lines on, key focusable.
 * Null when memory is short. Its attributes: the colours "rowcolor1",
 * "rowcolor2", "selectcolor", "bordercolor", "headerbgcolor",
 * "headertextcolor", "headerlinecolor" (four floats each), and
 * "canselectmultiple" (0 or 1, initially 0): with 1, Shift- and Ctrl-clicks
 * in a view extend the selection. */
KIV_EXPORT t_jdataview *jdataview_new(void) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setclient(t_jdataview *dv, t_object *client) KIV_NOEXCEPT;
/* Builds a view for the patcher view inside the box's component; the box's
 * component owns it and deletes it after "freepatcherview". */
KIV_EXPORT void jdataview_patchervis(t_jdataview *dv, t_object *patcherview, t_object *box) KIV_NOEXCEPT;
/* Takes the patcher view's view (or the first) out of the model. */
KIV_EXPORT void jdataview_patcherinvis(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;
/* The patcher view is about to be covered: an open popup of the view ends. */
KIV_EXPORT void jdataview_obscuring(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_repaintforview(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;

/* ---- Columns ---------------------------------------------------------------
 * Column ids come from one process-wide counter from 1 and are never
 * reused. A before-name that no column has appends. A deleted column stays
 * allocated until its model is freed. */

KIV_EXPORT t_jcolumn *jdataview_addcolumn(t_jdataview *dv, struct symbol *name, struct symbol *before) KIV_NOEXCEPT;
KIV_EXPORT t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, struct symbol *name,
                                                 struct symbol *before) KIV_NOEXCEPT;
/* Views hear "columndeleted" before the column leaves the model. */
KIV_EXPORT void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *col) KIV_NOEXCEPT;
/* Without such a column posts "jdataview: no column %s to delete". */
KIV_EXPORT void jdataview_colname_delete(t_jdataview *dv, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, struct symbol *name) KIV_NOEXCEPT;
/* The id, -1 when no column has the name. */
KIV_EXPORT long jdataview_colname2id(t_jdataview *dv, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jdataview_id2colname(t_jdataview *dv, long id) KIV_NOEXCEPT;
KIV_EXPORT int jdataview_getnumcolumns(t_jdataview *dv) KIV_NOEXCEPT;
/* The column at the position of the first view's header (hidden columns
 * included), else of the model's order. */
KIV_EXPORT t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index) KIV_NOEXCEPT;
/* Kept for old callers: does nothing / always 1. */
KIV_EXPORT void jdataview_colname_setvisible(t_jdataview *dv, struct symbol *name, long visible) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_colname_getvisible(t_jdataview *dv, struct symbol *name) KIV_NOEXCEPT;

KIV_EXPORT struct symbol *jcolumn_getname(t_jcolumn *col) KIV_NOEXCEPT;
KIV_EXPORT long jcolumn_getid(t_jcolumn *col) KIV_NOEXCEPT;
/* 1 unless hidden. */
KIV_EXPORT long jcolumn_getvisible(t_jcolumn *col) KIV_NOEXCEPT;
/* Sends the notification with the column to every view. */
KIV_EXPORT void jcolumn_update(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;

/* Setters; those that notify the views stay silent when the value does not
 * change. */
KIV_EXPORT void jcolumn_setlabel(t_jcolumn *col, struct symbol *label) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setwidth(t_jcolumn *col, long width) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setminwidth(t_jcolumn *col, long width) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setmaxwidth(t_jcolumn *col, long width) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setvisible(t_jcolumn *col, long visible) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setsortable(t_jcolumn *col, long sortable) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setdraggable(t_jcolumn *col, long draggable) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_sethideable(t_jcolumn *col, long hideable) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setnumeric(t_jcolumn *col, long numeric) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setinitiallysorted(t_jcolumn *col, long sorted) KIV_NOEXCEPT;
/* A client method (row id a, row id b) giving non-zero to keep a first. */
KIV_EXPORT void jcolumn_setcustomsort(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
/* With a custom sort: the client sorts, the model keeps the order. */
KIV_EXPORT void jcolumn_setoverridesort(t_jcolumn *col, long override) KIV_NOEXCEPT;
/* A direct-call client method (patcher view, column name, row id, selected,
 * row index, width, height) that paints the cell into the patcher view's
 * current drawing context. */
KIV_EXPORT void jcolumn_setcustompaint(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
/* Check box, numeric and the value message together; whether it now is a
 * check-box column. */
KIV_EXPORT long jcolumn_setcheckbox(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setvaluemsg(t_jcolumn *col, struct symbol *msg, struct symbol *beginmsg,
                                    struct symbol *endmsg) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setrowcomponentmsg(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setindentspacing(t_jcolumn *col, double spacing) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setcellcluemsg(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setcelltextcolormsg(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
KIV_EXPORT void jcolumn_setcelltextstylemsg(t_jcolumn *col, struct symbol *msg) KIV_NOEXCEPT;
/* Client data, stored and returned only. */
KIV_EXPORT void jcolumn_setreference(t_jcolumn *col, void *ref) KIV_NOEXCEPT;
KIV_EXPORT void *jcolumn_getreference(t_jcolumn *col) KIV_NOEXCEPT;

/* ---- Sections ------------------------------------------------------------- */

/* Appends a section (no notification). */
KIV_EXPORT t_jdv_section *jdataview_newsection(t_jdataview *dv, const char *name, void *assoc, t_jsurface *icon,
                                               char open, char headervisible) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_numsections(t_jdataview *dv) KIV_NOEXCEPT;
/* Null out of range. */
KIV_EXPORT t_jdv_section *jdataview_getnthsection(t_jdataview *dv, long index) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jdataview_section_getname(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;
KIV_EXPORT t_jsurface *jdataview_section_geticon(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_section_getnumrows(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_section_isopen(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;
/* Opens or closes; the first view keeps the selected rows still shown. */
KIV_EXPORT void jdataview_section_setopen(t_jdataview *dv, t_jdv_section *section, long open) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_section_headervisible(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_section_setheadervisible(t_jdataview *dv, t_jdv_section *section,
                                                  long visible) KIV_NOEXCEPT;
/* A cleared block of sections + 1 bytes, byte i section i's open flag; the
 * caller frees it. */
KIV_EXPORT void jdataview_getsectionopenness(t_jdataview *dv, char **state) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setsectionopenness(t_jdataview *dv, char *state) KIV_NOEXCEPT;
/* The section's row ids and their count; null without a view. */
KIV_EXPORT void **jdataview_section_getallrows(t_jdataview *dv, t_jdv_section *section, long *count) KIV_NOEXCEPT;

/* ---- Rows ------------------------------------------------------------------
 * Without a section the first section. A row id already in its section is
 * not added again. */

KIV_EXPORT void jdataview_addrow(t_jdataview *dv, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_addrows(t_jdataview *dv, long count, void **rowids) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_addrowtosection(t_jdataview *dv, t_jdv_section *section, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_addrowstosection(t_jdataview *dv, t_jdv_section *section, long count,
                                           void **rowids) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleterow(t_jdataview *dv, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleterows(t_jdataview *dv, long count, void **rowids) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleterowfromsection(t_jdataview *dv, t_jdv_section *section, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleterowsfromsection(t_jdataview *dv, t_jdv_section *section, long count,
                                                void **rowids) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleteselectedrows(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_deleteselectedrowsforview(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;
/* Empties every section and frees all but the first. */
KIV_EXPORT void jdataview_clear(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT int jdataview_getnumrows(t_jdataview *dv) KIV_NOEXCEPT;
/* The row's index within its section and the section; a row in no section
 * gives 0 and the first section. */
KIV_EXPORT long jdataview_row2id(t_jdataview *dv, void *rowid, t_jdv_section **section) KIV_NOEXCEPT;
/* The cells of the rows (a null-terminated array) as text: empty cells
 * skipped, the separator between a row's texts, "\r" after a row with any
 * text; a new block through *text, which stays untouched when all is empty. */
KIV_EXPORT void jdataview_gettextinrows(t_jdataview *dv, void **rowids, const char *separator,
                                        char **text) KIV_NOEXCEPT;
/* Sends the client the message per row (row id), or with a non-null
 * per-column flag per row and column (column name, row id). */
KIV_EXPORT void jdataview_applytorows(t_jdataview *dv, struct symbol *msg, void *percolumn,
                                      void **rowids) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_applytoselectedrows(t_jdataview *dv, struct symbol *msg, void *percolumn) KIV_NOEXCEPT;

/* ---- Selection and navigation ------------------------------------------- */

KIV_EXPORT void **jdataview_getselectedrowsforview(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_selectedrowcount(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_selectedrowcountforview(t_jdataview *dv, t_object *patcherview) KIV_NOEXCEPT;
/* Selects the row in every view, then tells the client "selected" (column
 * name, row id) when it has that method and both are given. */
KIV_EXPORT void jdataview_selectcell(t_jdataview *dv, struct symbol *colname, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_selectcellinview(t_jdataview *dv, t_object *patcherview, struct symbol *colname,
                                           void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_showrow(t_jdataview *dv, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_forcecellvisible(t_jdataview *dv, struct symbol *colname, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_scrolltotop(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_scrolltosection(t_jdataview *dv, t_jdv_section *section) KIV_NOEXCEPT;

/* ---- Sorting --------------------------------------------------------------- */

/* The views sort by the column (forwards 1 or 0); without a view the first
 * view made applies it. */
KIV_EXPORT void jdataview_sortcolumn(t_jdataview *dv, struct symbol *colname, long forwards) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_resort(t_jdataview *dv) KIV_NOEXCEPT;
/* Sorts the rows now, telling no view. */
KIV_EXPORT void jdataview_sort(t_jdataview *dv, struct symbol *colname, long forwards) KIV_NOEXCEPT;
/* The first view's sort column id, 0 when none. */
KIV_EXPORT long jdataview_getsortcolumn(t_jdataview *dv) KIV_NOEXCEPT;

/* ---- Cells ------------------------------------------------------------------ */

/* Starts editing the cell 300 ms later. */
KIV_EXPORT void jdataview_editcell(t_jdataview *dv, struct symbol *colname, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_iscelltextselected(t_jdataview *dv, char forpaste) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_cellcut(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_cellcopy(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_cellpaste(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_enablerow(t_jdataview *dv, void *rowid, long enable) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_enablecell(t_jdataview *dv, struct symbol *colname, void *rowid, long enable) KIV_NOEXCEPT;
/* Any thread: the redraws reach the views on the main thread, many of them
 * collapsing into one. */
KIV_EXPORT void jdataview_redrawcell(t_jdataview *dv, struct symbol *colname, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_redrawrow(t_jdataview *dv, void *rowid) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_redrawcolumn(t_jdataview *dv, struct symbol *colname) KIV_NOEXCEPT;

/* ---- Appearance and behaviour ---------------------------------------------- */

KIV_EXPORT void jdataview_setheight(t_jdataview *dv, long height) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setcolumnheaderheight(t_jdataview *dv, double height) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setfontname(t_jdataview *dv, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jdataview_getfontname(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setfontsize(t_jdataview *dv, double size) KIV_NOEXCEPT;
KIV_EXPORT double jdataview_getfontsize(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setusesystemfont(t_jdataview *dv, long use) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setusecharheightfont(t_jdataview *dv, long use) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setrowcolor1(t_jdataview *dv, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setrowcolor2(t_jdataview *dv, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setselectcolor(t_jdataview *dv, t_jrgba *color) KIV_NOEXCEPT;
/* Selected rows painted as unselected ones: the client's colours decide. */
KIV_EXPORT void jdataview_setcustomselectcolor(t_jdataview *dv, long custom) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setusegradient(t_jdataview *dv, long use) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setbordercolor(t_jdataview *dv, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setborderthickness(t_jdataview *dv, long thickness) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setdrawgrid(t_jdataview *dv, char draw) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setkeyfocusable(t_jdataview *dv, long focusable) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setcancopy(t_jdataview *dv, long can) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setcanpaste(t_jdataview *dv, long can) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_getcancopy(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_getcanpaste(t_jdataview *dv) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setdragenabled(t_jdataview *dv, long enabled) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setautosizeright(t_jdataview *dv, long on) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setautosizebottom(t_jdataview *dv, long on) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setautosizerightcolumn(t_jdataview *dv, long on) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setcolumnheadercluemsg(t_jdataview *dv, struct symbol *msg) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal) KIV_NOEXCEPT;

/* ---- Scrolling ----------------------------------------------------------------
 * The getters read the first view's scroll bar: range start and end, visible
 * start and size; 0, or -1 without a view. */

KIV_EXPORT long jdataview_gethorizscrollvalues(t_jdataview *dv, double *minimum, double *maximum, double *start,
                                               double *size) KIV_NOEXCEPT;
KIV_EXPORT long jdataview_getvertscrollvalues(t_jdataview *dv, double *minimum, double *maximum, double *start,
                                              double *size) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size) KIV_NOEXCEPT;
KIV_EXPORT void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size) KIV_NOEXCEPT;
/* The default "containersizechange" of a box holding a view: follows the
 * container's right and bottom edges as asked and sets the box's patching
 * size; 1. */
KIV_EXPORT long jdataview_containersizechange(t_object *box, double *width, double *height, long autoright,
                                              long autobottom, double containerwidth,
                                              double containerheight) KIV_NOEXCEPT;

/* ---- Column widths --------------------------------------------------------- */

/* A new dictionary: per header column of the first view, its name and its
 * shown width, 0 when hidden; empty without a view. The caller frees it. */
KIV_EXPORT void jdataview_savecolumnwidths(t_jdataview *dv, struct _dictionary **d) KIV_NOEXCEPT;
/* For each entry naming a column: 0 hides it (keeping its width), any other
 * value shows it at that width. */
KIV_EXPORT void jdataview_restorecolumnwidths(t_jdataview *dv, struct _dictionary *d) KIV_NOEXCEPT;

KIV_END_C

#endif
