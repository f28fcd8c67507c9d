// Two boxes that exercise the data view from inside a patcher, each the
// client of its own view: [jdatatest], a fixed table of five columns in
// two sections with a custom-painted column, a check-box column and a
// column of cell components; [fcb], a growable grid of numbers with one
// selected cell, edited in place and read and written by lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "ui/dataview/jdataview_internal.h"

namespace {

// ---- [jdatatest] ----------------------------------------------------------------------------------------

struct t_jdatatest {
    t_jbox box;
    void *outlet;
    // Made in jdatatest_makeview, with this box as its client, and freed in jdatatest_free.
    t_jdataview *dv;
    // The last row id handed out. jdatatest_addrow raises it before use and nothing lowers it, so
    // ids after the start value of 3 run 4, 5, 6.
    int32_t rowcounter;
};

// Shared by every [jdatatest] for the run, indexed by row id.
struct {
    // Check-box states of column "four". Only row ids 0 to 49 have a place here, so readers and
    // writers must test the id first.
    char checks[50];
    // The values of column "five" in rows 1 and 3, the two rows for which jdatatest_getcellvalue
    // reports one in that column.
    int32_t rowone = 1;
    int32_t rowthree = 0;
    // Counts the times row 2 was asked whether it is editable. Being shared, it makes two boxes
    // advance the same alternation.
    long editable = 0;
    // The context last given to jdatatest_sortdata, kept for jdatatest_sort3, which receives two
    // row ids and nothing else.
    void *sortcontext = nullptr;
} s_test = [] {
    // The struct has no name, so the lambda reaches its type through decltype. Each state starts
    // as its id modulo 2: rows 1 and 3 begin checked, rows 2 and 4 unchecked.
    decltype(s_test) s;
    for (int i = 0; i < 50; ++i)
        s.checks[i] = static_cast<char>(i % 2);
    return s;
}();

// Both class pointers are set only after registration succeeds. The builders return early on a
// non-null pointer, and the constructors allocate from it.
t_kivclass *s_testclass = nullptr;
t_kivclass *s_fcbclass = nullptr;

// A row id is a small integer carried in the pointer value itself. It must not be dereferenced.
long rownumber(void *rowid) { return static_cast<long>(reinterpret_cast<intptr_t>(rowid)); }

// Columns other than "one" and "three" give 0, so the text built for column "five" in row 2 is
// "0--2".
long column_number(t_symbol *col)
{
    if (col == gensym("one"))
        return 1;
    if (col == gensym("three"))
        return 3;
    return 0;
}

// Ids outside 1 to 4 are written as row 0: an added row 5 reads "0" in column "two" and "1--0" in
// column "one". For row 3 the same columns read "6" and "1--3".
void jdatatest_getcelltext(t_jdatatest *, t_symbol *col, void *rowid, char *text, long size)
{
    long r = rownumber(rowid);
    if (r < 1 || r > 4)
        r = 0;
    if (col == gensym("two"))
        std::snprintf(text, static_cast<size_t>(size), "%ld", 2 * r);
    else
        std::snprintf(text, static_cast<size_t>(size), "%ld--%ld", column_number(col), r);
}

// On entry count must allow at least one atom, or nothing is touched. On return it is 1 when a
// value was written and 0 when the cell has none, as in column "one" or in row 2 of column "five".
void jdatatest_getcellvalue(t_jdatatest *, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    const long r = rownumber(rowid);
    if (*count < 1)
        return;
    // Row ids past the check table read 0 and are never written.
    const bool inside = r >= 0 && r < 50;
    if (col == gensym("two")) {
        atom_setlong(av, 2 * r);
    } else if (col == gensym("four")) {
        atom_setlong(av, inside ? s_test.checks[r] : 0);
    } else if (col == gensym("five") && (r == 1 || r == 3)) {
        atom_setlong(av, r == 1 ? s_test.rowone : s_test.rowthree);
    } else {
        *count = 0;
        return;
    }
    *count = 1;
}

// Colours are picked on a 0 to 255 scale, dimmed by a tenth when odd is set, then divided down to
// the 0 to 1 range. Column "one" gives 198 / 255, about 0.78, or 178.2 / 255, about 0.70, when
// odd. The starting values serve the columns not tested for, such as "four" and "five".
void jdatatest_getcellcolor(t_jdatatest *, t_symbol *col, void *, long odd, t_jrgba *c)
{
    double r = 239, g = 211, b = 225;
    if (col == gensym("one"))
        r = g = b = 198;
    else if (col == gensym("two"))
        r = 215, g = 232, b = 137;
    else if (col == gensym("three"))
        r = 185, g = 206, b = 226;
    const double f = odd ? 0.9 : 1.0;
    *c = {r * f / 255.0, g * f / 255.0, b * f / 255.0, 1.0};
}

long jdatatest_getcelleditable(t_jdatatest *, t_symbol *, void *rowid)
{
    if (rownumber(rowid) != 2)
        return 1;
    // Row 2 is editable every other time it is asked, starting with yes.
    return (s_test.editable++ % 2) == 0 ? 1 : 0;
}

// The message named for column "four" in jdatatest_makeview. A non-zero number is stored as 1, so
// the table holds only 0 and 1; an empty argument list or an id outside the table changes nothing.
void jdatatest_check4(t_jdatatest *, t_symbol *, void *rowid, long ac, t_atom *av)
{
    const long r = rownumber(rowid);
    if (ac > 0 && r >= 0 && r < 50)
        s_test.checks[r] = static_cast<char>(atom_getlong(av) != 0);
}

// For rows 1 to 4 the row id doubles as the component kind, so these four rows each ask for a
// different one. Other rows ask for kind 0.
void jdatatest_rowcomp5(t_jdatatest *, t_symbol *, void *rowid, long *kind, long *options, t_symbol **)
{
    const long r = rownumber(rowid);
    *kind = r >= 1 && r <= 4 ? r : 0;
    *options = 0;
}

// Receives new values from the components of column "five". Only rows 1 and 3 keep theirs, for
// jdatatest_getcellvalue to read back; other rows just post their id in hexadecimal. An empty
// argument list counts as the value 0.
void jdatatest_value5(t_jdatatest *, t_symbol *, void *rowid, long ac, t_atom *av)
{
    const long r = rownumber(rowid);
    const int32_t v = ac > 0 ? static_cast<int32_t>(atom_getlong(av)) : 0;
    if (r == 3) {
        post("row three value5");
        s_test.rowthree = v;
    } else if (r == 1) {
        post("row one value5");
        s_test.rowone = v;
    } else {
        post("some other value row %lx", static_cast<unsigned long>(r));
    }
}

// Draws from an origin of 0, 0 with the width and height it is given. A 100 by 20 cell gets a grey
// panel of 90 by 10, inset by 5 on each side, and a black cross whose ends stop 1 short of the
// edges.
void jdatatest_paint3(t_jdatatest *, t_object *view, t_symbol *, void *, long, long, double width, double height)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    jgraphics_rectangle(g, 5, 5, width - 10, height - 10);
    jgraphics_fill(g);
    // The cross is stroked after the fill so that its lines lie over the grey panel.
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_line_cap(g, 2);
    jgraphics_move_to(g, 1, 1);
    jgraphics_line_to(g, width - 1, height - 1);
    jgraphics_stroke(g);
    jgraphics_move_to(g, width - 1, 1);
    jgraphics_line_to(g, 1, height - 1);
    jgraphics_stroke(g);
}

// Must run before the comparisons of a sort, because jdatatest_sort3 takes the direction from the
// context stored here.
void jdatatest_sortdata(t_jdatatest *, t_symbol *, void *context) { s_test.sortcontext = context; }

// Compares row ids, not cell contents. Going forwards, ids 1 and 2 give 1 while 2 and 1 give 0;
// going backwards the two answers swap. With no context stored the direction counts as backwards.
long jdatatest_sort3(void *a, void *b)
{
    const bool forwards = s_test.sortcontext && jdataview_sortrec_forwards(s_test.sortcontext);
    return (rownumber(a) < rownumber(b)) == forwards ? 1 : 0;
}

// Keeps a null name from reaching the lookup. The result can be null, so callers test it before
// use.
t_jcolumn *named(t_jdatatest *x, t_symbol *name) { return name ? jdataview_getnamedcolumn(x->dv, name) : nullptr; }

// The arguments are optional and go by position: name, label, width, minimum width, maximum width,
// and the column to insert before. A name or label that is not a symbol falls back to the default,
// and a missing last argument passes null.
void jdatatest_addcolumn(t_jdatatest *x, t_symbol *, long ac, t_atom *av)
{
    char def[64];
    // With the five starting columns the default is "col 6". It serves as both name and label.
    std::snprintf(def, sizeof def, "col %d", jdataview_getnumcolumns(x->dv) + 1);
    t_symbol *name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym(def);
    t_symbol *label = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : gensym(def);
    const long width = ac > 2 ? static_cast<long>(atom_getlong(av + 2)) : 100;
    const long minwidth = ac > 3 ? static_cast<long>(atom_getlong(av + 3)) : 50;
    const long maxwidth = ac > 4 ? static_cast<long>(atom_getlong(av + 4)) : 200;
    t_symbol *before = ac > 5 && atom_gettype(av + 5) == A_SYM ? atom_getsym(av + 5) : nullptr;
    // The column is added hidden and made visible last, so its label and widths are in place
    // before it is first shown.
    t_jcolumn *col = jdataview_addcolumn_hidden(x->dv, name, before);
    if (!col)
        return;
    jcolumn_setlabel(col, label);
    jcolumn_setwidth(col, width);
    jcolumn_setminwidth(col, minwidth);
    jcolumn_setmaxwidth(col, maxwidth);
    jcolumn_setvisible(col, 1);
}

void jdatatest_addrow(t_jdatatest *x)
{
    ++x->rowcounter;
    jdataview_addrow(x->dv, reinterpret_cast<void *>(static_cast<intptr_t>(x->rowcounter)));
}

void jdatatest_bang(t_jdatatest *) { post("test"); }

// The symbol sent is not read: the new label goes to column "three", if the view still has it. The
// redraw is asked for by column name.
void jdatatest_colname(t_jdatatest *x, t_symbol *)
{
    if (t_jcolumn *col = named(x, gensym("three"))) {
        jcolumn_setlabel(col, gensym("oof!"));
        jdataview_redrawcolumn(x->dv, gensym("three"));
    }
}

// The column is looked up by name at each use. The box keeps no column pointers, so a deletion
// leaves none behind in it.
void jdatatest_deletecolumn(t_jdatatest *x, t_symbol *name)
{
    if (t_jcolumn *col = named(x, name))
        jdataview_deletecolumn(x->dv, col);
}

// One body for the setters that take a column and a long. The setter is a template argument, so
// each instantiation is a separate plain function that jdatatest_build can bind to its own
// message.
template <void (*set)(t_jcolumn *, long)>
void jdatatest_setcolumn(t_jdatatest *x, t_symbol *name, long value)
{
    if (t_jcolumn *col = named(x, name))
        set(col, value);
}

void jdatatest_setcolumnresizable(t_jdatatest *, t_symbol *, long) {}

// The number sent is the row id, not a position on screen: after a sort, 3 still means the row
// added with id 3.
void jdatatest_editcell(t_jdatatest *x, t_symbol *name, long row)
{
    jdataview_editcell(x->dv, name, reinterpret_cast<void *>(static_cast<intptr_t>(row)));
}

// The getters answer 0 on success. A direction that fails is not posted, since v would then hold
// unset numbers or those of the other direction.
void jdatatest_scrollstuff(t_jdatatest *x)
{
    double v[4];
    if (jdataview_gethorizscrollvalues(x->dv, v, v + 1, v + 2, v + 3) == 0)
        post("horiz %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3]);
    if (jdataview_getvertscrollvalues(x->dv, v, v + 1, v + 2, v + 3) == 0)
        post("vert %.2f %.2f %.2f %.2f", v[0], v[1], v[2], v[3]);
}

// The current values are read first because the setters also need the fourth one, which is handed
// back unchanged. A direction whose values cannot be read is left alone.
void jdatatest_setscroll(t_jdatatest *x, double horizontal, double vertical)
{
    double v[4];
    if (jdataview_gethorizscrollvalues(x->dv, v, v + 1, v + 2, v + 3) == 0)
        jdataview_sethorizscrollvalues(x->dv, horizontal, v[3]);
    if (jdataview_getvertscrollvalues(x->dv, v, v + 1, v + 2, v + 3) == 0)
        jdataview_setvertscrollvalues(x->dv, vertical, v[3]);
}

void jdatatest_key(t_jdatatest *) { post("key!"); }
// As one of its patcher's box listeners: the box under the pointer, then
// the patcher view it is in.
void jdatatest_boxmouseenter(t_jdatatest *, t_object *, t_object *view)
{
    post("boxmouseenter %lx", reinterpret_cast<unsigned long>(view));
}
void jdatatest_boxmousemove(t_jdatatest *, t_object *, t_object *view)
{
    post("boxmousemove %lx", reinterpret_cast<unsigned long>(view));
}
void jdatatest_boxmouseleave(t_jdatatest *, t_object *, t_object *view)
{
    post("boxmouseleave %lx", reinterpret_cast<unsigned long>(view));
}

// Tells the data view which patcher view has appeared and which box it belongs to.
// jdatatest_freepatcherview withdraws the same view, so the two messages work as a pair.
void jdatatest_newpatcherview(t_jdatatest *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->box.ob); }
void jdatatest_freepatcherview(t_jdatatest *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

// The box becomes the view's client, so the message names given to the columns here, such as
// "paint3", "check4" and "value5", must match the names bound in jdatatest_build.
void jdatatest_makeview(t_jdatatest *x)
{
    x->dv = jdataview_new();
    if (!x->dv)
        return;
    jdataview_setclient(x->dv, &x->box.ob);
    jdataview_setcolumnheaderheight(x->dv, 40);
    // Returns null when the column could not be made; the blocks below then skip that column's
    // settings.
    auto add = [&](const char *name, const char *label) {
        t_jcolumn *col = jdataview_addcolumn(x->dv, gensym(name), nullptr);
        if (col)
            jcolumn_setlabel(col, gensym(label));
        return col;
    };
    add("one", "one");
    if (t_jcolumn *two = add("two", "two")) {
        jcolumn_setnumeric(two, 1);
        jcolumn_setinitiallysorted(two, 1);
    }
    if (t_jcolumn *three = add("three", "three")) {
        jcolumn_setcustompaint(three, gensym("paint3"));
        jcolumn_setsortable(three, 0);
        jcolumn_sethideable(three, 1);
    }
    if (t_jcolumn *four = add("four", "checked?"))
        jcolumn_setcheckbox(four, gensym("check4"));
    if (t_jcolumn *five = add("five", "five")) {
        jcolumn_setrowcomponentmsg(five, gensym("rowcomp5"));
        jcolumn_setvaluemsg(five, gensym("value5"), nullptr, nullptr);
        jcolumn_setdraggable(five, 0);
    }
    jdataview_setoverridefocus(x->dv, 1);
    t_jdv_section *one = jdataview_newsection(x->dv, "section one", nullptr, nullptr, 1, 1);
    t_jdv_section *two = jdataview_newsection(x->dv, "section two", nullptr, nullptr, 1, 1);
    // Ids run on from one section to the next, because the cell callbacks are given a row id but
    // no section.
    for (intptr_t r = 1; r <= 2; ++r)
        jdataview_addrowtosection(x->dv, one, reinterpret_cast<void *>(r));
    for (intptr_t r = 3; r <= 4; ++r)
        jdataview_addrowtosection(x->dv, two, reinterpret_cast<void *>(r));
    // So the first "addrow" hands out 4 again, to the default section.
    x->rowcounter = 3;
}

void *jdatatest_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = static_cast<t_jdatatest *>(object_alloc(s_testclass));
    if (!x)
        return nullptr;
    // Done before jbox_new, so a message that reaches the box during its set-up finds the view
    // already in place.
    jdatatest_makeview(x);
    const bool boxed = jbox_new(&x->box, 0x147, ac, av) == KIV_ERR_NONE;
    x->outlet = outlet_new(x, nullptr);
    x->box.object = &x->box.ob;
    // "#P" is the patcher that holds the box. Without one the box is simply not added as a
    // listener.
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, gensym("#P"), &patcher) == KIV_ERR_NONE && patcher)
        jpatcher_addboxlistener(patcher, &x->box.ob);
    // Kept for a box whose jbox_new succeeded, and run last, once the outlet and the listener
    // entry exist.
    if (boxed)
        jbox_ready(&x->box);
    return x;
}

// The patcher's listener entry points at this box, so it is removed before anything is torn down.
// The view is freed after jbox_free, so a freepatcherview message sent meanwhile still has a live
// view to pass on.
void jdatatest_free(t_jdatatest *x)
{
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, gensym("#P"), &patcher) == KIV_ERR_NONE && patcher)
        jpatcher_removeboxlistener(patcher, &x->box.ob);
    jbox_free(&x->box);
    if (x->dv)
        object_free(x->dv);
}

// ---- [fcb] -----------------------------------------------------------------------------------------------

struct t_fcb {
    t_jbox box;
    void *outlet;
    t_jdataview *dv;
    // The cell at a zero-based row and column sits at row * columns + column in both vectors,
    // which are each rows * columns long. fcb_resize changes the sizes and the vectors together;
    // changing one alone would break the indexing.
    int32_t rows;
    int32_t columns;
    // Both vectors are owned by the box: fcb_resize replaces them and fcb_free deletes them, so a
    // reference into either does not outlast a resize.
    std::vector<double> *values;
    // One flag per cell, parallel to the values. At most one is set, since selecting a cell clears
    // the rest.
    std::vector<char> *selected;
};

// The grid column of a column named "c N".
long fcb_column(t_symbol *col) { return col && col->s_name[0] ? std::atol(col->s_name + 1) : -1; }

// The cell's index in the grid; -1 outside it.
long fcb_index(t_fcb *x, long row, long column)
{
    // Row and column are tested separately, because a column that is too large can still give an
    // index inside the vector: in a 10 by 10 grid, row 0 and column 10 would land on the first
    // cell of row 1.
    if (row < 0 || row >= x->rows || column < 0 || column >= x->columns)
        return -1;
    return row * x->columns + column;
}

// Row ids count from 1 and grid rows from 0, hence the minus one, while column names already count
// from 0. With ten columns, id 3 in column "c 4" gives 2 * 10 + 4 = 24. A null or empty column
// name gives column -1 and so index -1.
long fcb_cellof(t_fcb *x, t_symbol *col, void *rowid) { return fcb_index(x, rownumber(rowid) - 1, fcb_column(col)); }

void fcb_getcelltext(t_fcb *x, t_symbol *col, void *rowid, char *text, long size)
{
    const long i = fcb_cellof(x, col, rowid);
    if (i < 0) {
        // A cell outside the grid still gets a terminated string, so the buffer must have room for
        // at least one character.
        text[0] = 0;
        return;
    }
    // Only the text is rounded to two decimals; the stored double keeps its full precision.
    std::snprintf(text, static_cast<size_t>(size), "%.2f", (*x->values)[static_cast<size_t>(i)]);
}

// The value message of the grid's columns. It takes a float atom only; an atom of another type, or
// a cell outside the grid, leaves the stored values as they are.
void fcb_setcellvalue(t_fcb *x, t_symbol *col, void *rowid, long ac, t_atom *av)
{
    const long i = fcb_cellof(x, col, rowid);
    if (i >= 0 && ac > 0 && atom_gettype(av) == A_FLOAT)
        (*x->values)[static_cast<size_t>(i)] = atom_getfloat(av);
}

void fcb_getcellvalue(t_fcb *, t_symbol *, void *, long *count, t_atom *av)
{
    if (*count < 1)
        return;
    atom_setlong(av, 0);
    *count = 1;
}

// The selected cell is a flat grey and returns early, so the pattern does not mix into it.
// Otherwise odd row ids use 1.0 and even ones 0.8, and odd columns lose 0.1 of red: row id 2 in
// column "c 3" gives 0.7, 0.8, 0.8.
void fcb_getcellcolor(t_fcb *x, t_symbol *col, void *rowid, long, t_jrgba *c)
{
    const long i = fcb_cellof(x, col, rowid);
    if (i >= 0 && (*x->selected)[static_cast<size_t>(i)]) {
        *c = {0.67, 0.67, 0.67, 1};
        return;
    }
    const double grey = rownumber(rowid) % 2 ? 1.0 : 0.8;
    *c = {grey - (fcb_column(col) % 2 ? 0.1 : 0.0), grey, grey, 1};
}

// Expects an index that fcb_cellof has accepted, as fcb_selected ensures. That also means there is
// at least one column, so the divisions by the column count are sound. A cell that is already
// selected returns at once.
void fcb_select(t_fcb *x, long i, void *rowid)
{
    if ((*x->selected)[static_cast<size_t>(i)])
        return;
    // Integer division undoes the index: with ten columns, 23 / 10 is row 2.
    const long row = i / x->columns;
    bool samerow = false;
    // One pass clears the flags and notes whether the old selection was in this row. The new flag
    // is set after the loop, which would otherwise clear it again.
    for (size_t k = 0; k < x->selected->size(); ++k) {
        if ((*x->selected)[k] && static_cast<long>(k) / x->columns == row)
            samerow = true;
        (*x->selected)[k] = 0;
    }
    (*x->selected)[static_cast<size_t>(i)] = 1;
    if (samerow)
        jdataview_redrawrow(x->dv, rowid);
}

void fcb_selected(t_fcb *x, t_symbol *col, void *rowid)
{
    const long i = fcb_cellof(x, col, rowid);
    if (i >= 0)
        fcb_select(x, i, rowid);
}

// Cells are copied one by one because a new column count moves all rows after the first: row 1,
// column 0 sits at index 10 with ten columns and at 11 with eleven.
void fcb_resize(t_fcb *x, int32_t rows, int32_t columns)
{
    auto *values = new std::vector<double>(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0.0);
    auto *selected = new std::vector<char>(values->size(), 0);
    // Only the part common to both sizes is copied. Cells outside it keep the 0 and the cleared
    // flag they were created with.
    for (int32_t i = 0; i < std::min(rows, x->rows); ++i)
        for (int32_t j = 0; j < std::min(columns, x->columns); ++j) {
            (*values)[static_cast<size_t>(i * columns + j)] = (*x->values)[static_cast<size_t>(i * x->columns + j)];
            (*selected)[static_cast<size_t>(i * columns + j)] = (*x->selected)[static_cast<size_t>(i * x->columns + j)];
        }
    // The copy reads the old vectors with the old sizes, so both are replaced only once it is
    // done.
    delete x->values;
    delete x->selected;
    x->values = values;
    x->selected = selected;
    x->rows = rows;
    x->columns = columns;
}

// The name carries the zero-based column number that fcb_column later parses back out, so the two
// must agree on its form. For n = 10 it is "c 10".
void fcb_addgridcolumn(t_fcb *x, long n)
{
    char name[32];
    std::snprintf(name, sizeof name, "c %ld", n);
    t_jcolumn *col = jdataview_addcolumn(x->dv, gensym(name), nullptr);
    if (!col)
        return;
    jcolumn_setsortable(col, 0);
    jcolumn_sethideable(col, 0);
    jcolumn_setdraggable(col, 0);
    // Edits come back to fcb_setcellvalue under this name, which fcb_initclass must bind.
    jcolumn_setvaluemsg(col, gensym("setcellvalue"), nullptr, nullptr);
}

// The grid grows first, so a view that asks about the new row at once finds its cells. By then
// x->rows is also the new row's id: ten rows become eleven, and id 11 is added.
void fcb_addrow(t_fcb *x)
{
    fcb_resize(x, x->rows + 1, x->columns);
    jdataview_addrow(x->dv, reinterpret_cast<void *>(static_cast<intptr_t>(x->rows)));
}

void fcb_addcolumn(t_fcb *x)
{
    // Taken before the resize, since the old count is the new column's zero-based number: a grid
    // of ten columns gains "c 10".
    const long n = x->columns;
    fcb_resize(x, x->rows, x->columns + 1);
    fcb_addgridcolumn(x, n);
}

void fcb_nothing(t_fcb *, long) {}
void fcb_bang(t_fcb *) {}

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// "row column value": stores the value; cells outside the grid are ignored.
bool fcb_store(t_fcb *x, long ac, t_atom *av)
{
    // False means the atoms do not have this form, which lets fcb_list try its two-number form.
    // True means they were recognised, even if the cell turns out to be outside the grid.
    if (ac != 3 || atom_gettype(av) != A_LONG || atom_gettype(av + 1) != A_LONG || !is_number(av + 2))
        return false;
    const long row = static_cast<long>(atom_getlong(av));
    const long i = fcb_index(x, row, static_cast<long>(atom_getlong(av + 1)));
    if (i < 0)
        return true;
    (*x->values)[static_cast<size_t>(i)] = atom_getfloat(av + 2);
    // The message counts rows from 0 and the view's ids count from 1, so row 4 is redrawn as id 5.
    jdataview_redrawrow(x->dv, reinterpret_cast<void *>(static_cast<intptr_t>(row + 1)));
    return true;
}

void fcb_setcell(t_fcb *x, t_symbol *, long ac, t_atom *av) { fcb_store(x, ac, av); }

// Three numbers store a value; two integers ask for one and select its cell. In the starting grid,
// 2 3 sends out 2, 3 and 26, as that cell holds 20 + 2 * 3.
void fcb_list(t_fcb *x, t_symbol *, long ac, t_atom *av)
{
    if (fcb_store(x, ac, av))
        return;
    if (ac != 2 || atom_gettype(av) != A_LONG || atom_gettype(av + 1) != A_LONG)
        return;
    const long row = static_cast<long>(atom_getlong(av)), column = static_cast<long>(atom_getlong(av + 1));
    const long i = fcb_index(x, row, column);
    if (i < 0)
        return;
    t_atom out[3];
    atom_setlong(out, row);
    atom_setlong(out + 1, column);
    atom_setfloat(out + 2, (*x->values)[static_cast<size_t>(i)]);
    outlet_list(x->outlet, nullptr, 3, out);
    for (char &f : *x->selected)
        f = 0;
    (*x->selected)[static_cast<size_t>(i)] = 1;
    jdataview_redrawrow(x->dv, reinterpret_cast<void *>(static_cast<intptr_t>(row + 1)));
}

// Unlike the message of the same name in [jdatatest], this sets whether the scroll bars show, not
// where they stand, and it takes the vertical one first.
void fcb_setscroll(t_fcb *x, long vertical, long horizontal)
{
    jdataview_setscrollvisible(x->dv, vertical, horizontal);
    post("scroller call succeeded");
}

void fcb_newpatcherview(t_fcb *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->box.ob); }
void fcb_freepatcherview(t_fcb *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

void *fcb_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    // A box is made only from a dictionary among the arguments, which is why fcb_initclass sets
    // KIV_CLASS_FLAG_NEWDICTIONARY.
    if (!d)
        return nullptr;
    auto *x = static_cast<t_fcb *>(object_alloc(s_fcbclass));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x47, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    // fcb_resize reads the old size and deletes the old vectors, so a 0 by 0 grid with two empty
    // vectors must exist before its first call.
    x->rows = 0;
    x->columns = 0;
    x->values = new std::vector<double>;
    x->selected = new std::vector<char>;
    fcb_resize(x, 10, 10);
    // Fills each cell with 20 plus row times column, so row 3, column 4 holds 32. The tens here
    // must match the size just passed to fcb_resize.
    for (int32_t i = 0; i < 10; ++i)
        for (int32_t j = 0; j < 10; ++j)
            (*x->values)[static_cast<size_t>(i * 10 + j)] = 20 + i * j;
    attr_dictionary_process(x, d);
    x->dv = jdataview_new();
    if (x->dv) {
        jdataview_setclient(x->dv, &x->box.ob);
        jdataview_setcustomselectcolor(x->dv, 1);
        jdataview_setborderthickness(x->dv, 1);
        // The view is filled from the grid's size, with columns numbered from 0 and row ids from
        // 1. fcb_cellof relies on exactly this numbering.
        for (long n = 0; n < x->columns; ++n)
            fcb_addgridcolumn(x, n);
        for (intptr_t r = 1; r <= x->rows; ++r)
            jdataview_addrow(x->dv, reinterpret_cast<void *>(r));
    }
    x->outlet = outlet_new(x, nullptr);
    // Comes last, when the grid, the view and the outlet are all there for whatever the box is
    // asked next.
    jbox_ready(&x->box);
    return x;
}

// The vectors go last, so a cell callback made while the box or the view is being freed still
// finds its data.
void fcb_free(t_fcb *x)
{
    jbox_free(&x->box);
    if (x->dv)
        object_free(x->dv);
    delete x->values;
    delete x->selected;
}

void fcb_initclass()
{
    if (s_fcbclass)
        return;
    auto b = classbuild<t_fcb>::make<fcb_new, fcb_free>("fcb");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x102000);
    // Gives a new box a default size of 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    b.addmethod<fcb_addrow>("addrow");
    b.addmethod<fcb_addcolumn>("addcolumn");
    b.addmethod<fcb_nothing, A_LONG>("deleterow");
    b.addmethod<fcb_nothing, A_LONG>("deletecolumn");
    b.addmethod<fcb_setcell, A_GIMME>("setcell");
    b.addmethod<fcb_list, A_GIMME>("list");
    b.addmethod<fcb_bang>("bang");
    b.addmethod<fcb_setscroll, A_LONG, A_LONG>("setscroll");
    // A_CANT marks methods that C code reaches by name and a patcher message cannot. Their
    // arguments are not checked, so each signature must match what its caller passes.
    b.addmethod<fcb_getcelltext, A_CANT>("getcelltext");
    b.addmethod<fcb_setcellvalue, A_CANT>("setcellvalue");
    b.addmethod<fcb_getcellvalue, A_CANT>("getcellvalue");
    b.addmethod<fcb_getcellcolor, A_CANT>("getcellcolor");
    b.addmethod<fcb_selected, A_CANT>("selected");
    b.addmethod<fcb_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<fcb_freepatcherview, A_CANT>("freepatcherview");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_fcbclass = c;
}

void jdatatest_build()
{
    if (s_testclass)
        return;
    auto b = classbuild<t_jdatatest>::make<jdatatest_new, jdatatest_free>("jdatatest");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    jbox_initclass(c, 0x2000);
    b.addmethod<jdatatest_addcolumn, A_GIMME>("addcolumn");
    b.addmethod<jdatatest_addrow>("addrow");
    b.addmethod<jdatatest_bang>("bang");
    b.addmethod<jdatatest_colname, A_SYM>("colname");
    b.addmethod<jdatatest_deletecolumn, A_SYM>("deletecolumn");
    b.addmethod<jdatatest_setcolumn<jcolumn_setvisible>, A_SYM, A_LONG>("setcolumnvisible");
    b.addmethod<jdatatest_setcolumn<jcolumn_setdraggable>, A_SYM, A_LONG>("setcolumndraggable");
    b.addmethod<jdatatest_setcolumn<jcolumn_setsortable>, A_SYM, A_LONG>("setcolumnsortable");
    b.addmethod<jdatatest_setcolumn<jcolumn_sethideable>, A_SYM, A_LONG>("setcolumnhideable");
    b.addmethod<jdatatest_setcolumn<jcolumn_setwidth>, A_SYM, A_LONG>("setcolumnwidth");
    b.addmethod<jdatatest_setcolumnresizable, A_SYM, A_LONG>("setcolumnresizable");
    b.addmethod<jdatatest_editcell, A_SYM, A_LONG>("editcell");
    b.addmethod<jdatatest_scrollstuff>("scrollstuff");
    b.addmethod<jdatatest_setscroll, A_FLOAT, A_FLOAT>("setscroll");
    b.addmethod<jdatatest_key, A_CANT>("key");
    b.addmethod<jdatatest_boxmouseenter, A_CANT>("boxmouseenter");
    b.addmethod<jdatatest_boxmousemove, A_CANT>("boxmousemove");
    b.addmethod<jdatatest_boxmouseleave, A_CANT>("boxmouseleave");
    b.addmethod<jdatatest_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<jdatatest_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<jdatatest_getcelltext, A_CANT>("getcelltext");
    b.addmethod<jdatatest_getcellvalue, A_CANT>("getcellvalue");
    b.addmethod<jdatatest_getcellcolor, A_CANT>("getcellcolor");
    b.addmethod<jdatatest_getcelleditable, A_CANT>("getcelleditable");
    b.addmethod<jdatatest_check4, A_CANT>("check4");
    b.addmethod<jdatatest_rowcomp5, A_CANT>("rowcomp5");
    b.addmethod<jdatatest_value5, A_CANT>("value5");
    b.addmethod<jdatatest_paint3, A_CANT>("paint3");
    b.addmethod<jdatatest_sortdata, A_CANT>("sortdata");
    // Bound apart from the rest because jdatatest_sort3 takes two row ids and has no box as its
    // first argument.
    b.addforeign<jdatatest_sort3>("sort3");
    // Its default size is the prototype's rectangle.
    if (t_dictionary *prototype = dictionary_prototypefromclass(c)) {
        t_atom rect[4];
        atom_setfloat(rect, 0.);
        atom_setfloat(rect + 1, 0.);
        atom_setfloat(rect + 2, 320.);
        atom_setfloat(rect + 3, 240.);
        dictionary_appendatoms(prototype, gensym("rect"), 4, rect);
    }
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_testclass = c;
    // One build makes both classes, so asking for either name brings in the other as well. A
    // failed registration of [jdatatest] just above does not stop this call.
    fcb_initclass();
}

// Built when a document or a box first asks for a name; the step keeps its
// place and name in the start-up.
constexpr class_deferred_name kClassNames[] = {{"box", "jdatatest"}, {"box", "fcb"}};
// Ties both names to the one builder. The 2 must equal the number of entries in kClassNames.
void jdatatest_initclass() { class_defer_build_once("jdatatest", kClassNames, 2, jdatatest_build); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 26, jdatatest_initclass);
