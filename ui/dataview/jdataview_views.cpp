// The data view's calls that reach its views: building and removing them,
// selection, scrolling, column widths, and the appearance setters that
// tell them of a change.
#include "kernel/base/kiv_assert.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/sysmem.h"
#include "ui/console/jclue.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/dataviewclue.h"
#include "ui/dataview/jdataview_internal.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

// Runs f on the views of dv in list order. A null dv or a missing list means no calls, so callers
// that use nothing else of dv need no check of their own.
template <typename F>
void each_view(t_jdataview *dv, F f)
{
    if (!dv || !dv->views)
        return;
    // The size is read again on each pass. f should not remove views: a removal moves later
    // entries down one index, and the loop would step past one of them.
    for (long i = 0; i < linklist_getsize(dv->views); ++i)
        f(static_cast<DataViewComponent *>(linklist_getindex(dv->views, i)));
}

// The message carries no value, so a setter must store the new one in dv before calling this; a
// view that reacts at once then reads the current state.
void notify(t_jdataview *dv, t_symbol *msg) { jdataview_notifycomponents(dv, msg, nullptr); }

}  // namespace

// ---- Views -------------------------------------------------------------------------------------

extern "C" void jdataview_patchervis(t_jdataview *dv, t_object *patcherview, t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!dv || !patcherview || !box)
        return;
    auto *view = new DataViewComponent(dv);
    // The setter for this flag only stores it and sends nothing, so a new view has to be told
    // here. This happens before patchervis, ahead of the other settings.
    if (dv->usecharheightfont)
        view->handleNotification(dv, dvsyms().usecharheight, nullptr);
    view->patchervis(patcherview);
    if (!DataViewComponent::placeInBox(patcherview, box, view))
        return;
    const t_dvsyms &s = dvsyms();
    // The setters notified whatever views existed when they ran. This view was not among them, so
    // the same messages are replayed to it directly, without disturbing the views already listed.
    for (t_symbol *msg : {s.rowheightchanged, s.fontnamechanged, s.fontsizechanged, s.canselectchanged, s.update,
                          s.keyfocuschanged, s.borderchanged})
        view->handleNotification(dv, msg, nullptr);
    // From here on each_view and the per-patcher lookups can reach the view; until now it was
    // addressed through the local pointer alone.
    jdataview_addview(dv, view);
    // scrollset is raised by jdataview_setscrollvisible. While it is 0, no scroll bar choice has
    // been made and the view keeps its own defaults.
    if (dv->scrollset)
        view->applyScrollVisibility();
    // A sort left waiting in pendingsort goes to the first view that gets this far. The field is
    // cleared before the call, so the sort is delivered once, even if handling it leads back here.
    if (t_jcolumn *pending = dv->pendingsort) {
        dv->pendingsort = nullptr;
        view->handleNotification(dv, s.sortcolumn, pending);
    }
}

extern "C" void jdataview_patcherinvis(t_jdataview *dv, t_object *patcherview) noexcept
{
    DataViewComponent *view = jdataview_matchpatcherview(dv, patcherview);
    if (!view)
        return;
    // The view is told it is closing while it is still registered with dv; removal comes last, and
    // the pointer is not used after it.
    view->closing(true);
    jdataview_removeview(dv, view);
}

extern "C" void jdataview_obscuring(t_jdataview *dv, t_object *patcherview) noexcept
{
    // In contrast to jdataview_patcherinvis, this passes false and leaves the view registered, so
    // it goes on receiving notifications.
    if (DataViewComponent *view = jdataview_matchpatcherview(dv, patcherview))
        view->closing(false);
}

extern "C" void jdataview_repaintforview(t_jdataview *dv, t_object *patcherview) noexcept
{
    if (DataViewComponent *view = jdataview_matchpatcherview(dv, patcherview))
        view->repaint();
}

// ---- Selection ---------------------------------------------------------------------------------

extern "C" void **jdataview_getselectedrows(t_jdataview *dv) noexcept
{
    // Calls that name no patcher view ask a single view, not a merged selection of them all. Null
    // means there is no view, so callers must check before walking the array.
    DataViewComponent *v = jdataview_firstview(dv);
    return v ? v->getSelection() : nullptr;
}

extern "C" void **jdataview_getselectedrowsforview(t_jdataview *dv, t_object *patcherview) noexcept
{
    // The ForView calls pick the view that belongs to patcherview; if none matches, the result is
    // the same as for a data view without views.
    DataViewComponent *v = jdataview_matchpatcherview(dv, patcherview);
    return v ? v->getSelection() : nullptr;
}

extern "C" long jdataview_selectedrowcount(t_jdataview *dv) noexcept
{
    DataViewComponent *v = jdataview_firstview(dv);
    return v ? v->selectedRowCount() : 0;
}

extern "C" long jdataview_selectedrowcountforview(t_jdataview *dv, t_object *patcherview) noexcept
{
    DataViewComponent *v = jdataview_matchpatcherview(dv, patcherview);
    return v ? v->selectedRowCount() : 0;
}

// Gives 1 or 0 rather than the count, and 0 when there is no view to ask.
extern "C" long jdataview_has_selection(t_jdataview *dv) noexcept { return jdataview_selectedrowcount(dv) > 0; }

extern "C" void jdataview_selectnone(t_jdataview *dv) noexcept
{
    // Clears the selection through one view; this call does not go to the others, unlike the
    // setters, which notify.
    if (DataViewComponent *v = jdataview_firstview(dv))
        v->deselectAll();
}

extern "C" void jdataview_setcanselectmultiple(t_jdataview *dv, long can) noexcept
{
    if (!dv)
        return;
    dv->canselectmultiple = can ? 1 : 0;
    notify(dv, dvsyms().canselectchanged);
}

extern "C" void jdataview_selectcell(t_jdataview *dv, t_symbol *colname, void *rowid) noexcept
{
    if (!dv)
        return;
    // Starts as null and is passed by address, so the row lookup can report the section along with
    // the row.
    t_jdv_section *section = nullptr;
    const long row = jdataview_row2id(dv, rowid, &section);
    // A null colname gives column -1, which stands for a row without a particular column. desc
    // lives on this stack frame, so a receiver must copy what it wants to keep after the
    // notification returns.
    t_celldesc desc{row, colname ? jdataview_colname2id(dv, colname) : -1, section, 0};
    jdataview_notifycomponents(dv, dvsyms().selectcell, &desc);
    // The client hears of the selection after the views, and only for a full cell. With a null
    // colname the views still get the row with column -1, but the client gets no message.
    if (colname && rowid && jdataview_implements(dv->client, dvsyms().selected))
        object_method(dv->client, dvsyms().selected, colname, rowid);
}

extern "C" void jdataview_selectcellinview(t_jdataview *dv, t_object *patcherview, t_symbol *colname,
                                           void *rowid) noexcept
{
    // The matching view selects by row id first. The general call below runs whether or not a view
    // matched, so the other views and the client are informed as well.
    if (DataViewComponent *v = jdataview_matchpatcherview(dv, patcherview))
        v->selectRowId(rowid);
    jdataview_selectcell(dv, colname, rowid);
}

extern "C" void jdataview_showrow(t_jdataview *dv, void *rowid) noexcept
{
    // The argument here is the row id itself, whereas selectcell sends a t_celldesc; a handler
    // must cast according to the message.
    jdataview_notifycomponents(dv, dvsyms().showrow, rowid);
}

extern "C" void jdataview_forcecellvisible(t_jdataview *dv, t_symbol *colname, void *rowid) noexcept
{
    // The name is resolved once before the walk, so all views scroll to the same column id.
    const long col = jdataview_colname2id(dv, colname);
    each_view(dv, [&](DataViewComponent *v) { v->forceScroll(col, rowid); });
}

extern "C" void jdataview_scrolltotop(t_jdataview *dv) noexcept
{
    t_jdv_section *first = jdataview_firstsection(dv);
    each_view(dv, [&](DataViewComponent *v) { v->scrollToSection(first); });
}

extern "C" void jdataview_scrolltosection(t_jdataview *dv, t_jdv_section *section) noexcept
{
    // A section that does not belong to dv is replaced by null instead of ending the call, so the
    // views are still asked to scroll but are not handed a foreign pointer.
    if (!jdataview_hassection(dv, section))
        section = nullptr;
    each_view(dv, [&](DataViewComponent *v) { v->scrollToSection(section); });
}

// ---- Cell text editing ---------------------------------------------------------------------------
// The cell components are not built yet: no view has a cell text editor.

extern "C" long jdataview_iscelltextselected(t_jdataview *dv, char) noexcept
{
    DataViewComponent *v = jdataview_firstview(dv);
    return v ? v->cellTextSelected() : 0;
}
extern "C" void jdataview_cellcut(t_jdataview *) noexcept {}
extern "C" void jdataview_cellcopy(t_jdataview *) noexcept {}
extern "C" void jdataview_cellpaste(t_jdataview *) noexcept {}

// ---- Appearance --------------------------------------------------------------------------------

extern "C" void jdataview_setheight(t_jdataview *dv, long height) noexcept
{
    if (!dv)
        return;
    // Callers deal in whole numbers but the field is a double, which jdataview_getheight has to
    // convert back.
    dv->rowheight = static_cast<double>(height);
    notify(dv, dvsyms().rowheightchanged);
}

// The cast drops any fraction: a rowheight of 18.5 would be reported as 18.
extern "C" long jdataview_getheight(t_jdataview *dv) noexcept { return dv ? static_cast<long>(dv->rowheight) : 0; }

extern "C" void jdataview_setcolumnheaderheight(t_jdataview *dv, double height) noexcept
{
    if (!dv)
        return;
    dv->columnheaderheight = height;
    notify(dv, dvsyms().columnheaderheightchanged);
}

extern "C" double jdataview_getcolumnheaderheight(t_jdataview *dv) noexcept
{
    return dv ? dv->columnheaderheight : 0;
}

extern "C" void jdataview_setfontname(t_jdataview *dv, t_symbol *name) noexcept
{
    // A null name is ignored and the earlier font stays, so fontname cannot be cleared through
    // this call.
    if (!dv || !name)
        return;
    dv->fontname = name;
    notify(dv, dvsyms().fontnamechanged);
}

extern "C" t_symbol *jdataview_getfontname(t_jdataview *dv) noexcept { return dv ? dv->fontname : nullptr; }

extern "C" void jdataview_setfontsize(t_jdataview *dv, double size) noexcept
{
    if (!dv)
        return;
    dv->fontsize = size;
    notify(dv, dvsyms().fontsizechanged);
}

extern "C" double jdataview_getfontsize(t_jdataview *dv) noexcept { return dv ? dv->fontsize : 0; }

namespace {

// Shared body of the colour setters. The member pointer selects which colour to overwrite, and the
// value is copied, so the caller keeps ownership of c. A null c changes nothing; a null msg stores
// the colour without telling the views.
void set_colour(t_jdataview *dv, t_jrgba t_jdataview::*field, const t_jrgba *c, t_symbol *msg)
{
    if (!dv || !c)
        return;
    dv->*field = *c;
    if (msg)
        notify(dv, msg);
}

}  // namespace

extern "C" void jdataview_setrowcolor1(t_jdataview *dv, t_jrgba *c) noexcept
{
    set_colour(dv, &t_jdataview::rowcolor1, c, dvsyms().rowcolorchanged);
}
extern "C" void jdataview_setrowcolor2(t_jdataview *dv, t_jrgba *c) noexcept
{
    set_colour(dv, &t_jdataview::rowcolor2, c, dvsyms().rowcolorchanged);
}
extern "C" void jdataview_setselectcolor(t_jdataview *dv, t_jrgba *c) noexcept
{
    // The selection colour shares the message of the row colours, so a handler of rowcolorchanged
    // must allow for any of the three having changed.
    set_colour(dv, &t_jdataview::selectcolor, c, dvsyms().rowcolorchanged);
}
extern "C" void jdataview_setheadertextcolor(t_jdataview *dv, t_jrgba *c) noexcept
{
    // Passes no message, so the new colour is stored but no view is prompted to redraw by this
    // call.
    set_colour(dv, &t_jdataview::headertextcolor, c, nullptr);
}
extern "C" void jdataview_setbordercolor(t_jdataview *dv, t_jrgba *c) noexcept
{
    if (!dv || !c)
        return;
    // Records that a colour was given at all. It is set before set_colour sends borderchanged, so
    // a view reacting to the message finds flag and colour in step. The null test above keeps the
    // flag from being raised without a colour.
    dv->hasbordercolor = 1;
    set_colour(dv, &t_jdataview::bordercolor, c, dvsyms().borderchanged);
}

extern "C" void jdataview_setborderthickness(t_jdataview *dv, long thickness) noexcept
{
    if (!dv)
        return;
    dv->borderthickness = thickness;
    notify(dv, dvsyms().borderchanged);
}

extern "C" void jdataview_setkeyfocusable(t_jdataview *dv, long focusable) noexcept
{
    if (!dv)
        return;
    // Flags are stored as exactly 0 or 1, so an argument of 5 becomes 1 and the getters return a
    // plain truth value.
    dv->keyfocusable = focusable ? 1 : 0;
    notify(dv, dvsyms().keyfocuschanged);
}

extern "C" void jdataview_setcancopy(t_jdataview *dv, long can) noexcept
{
    if (!dv)
        return;
    dv->cancopy = can ? 1 : 0;
    notify(dv, dvsyms().cancopychanged);
}

extern "C" void jdataview_setcanpaste(t_jdataview *dv, long can) noexcept
{
    if (!dv)
        return;
    dv->canpaste = can ? 1 : 0;
    notify(dv, dvsyms().canpastechanged);
}

extern "C" long jdataview_getcancopy(t_jdataview *dv) noexcept { return dv ? dv->cancopy : 0; }
extern "C" long jdataview_getcanpaste(t_jdataview *dv) noexcept { return dv ? dv->canpaste : 0; }

// Generates setters that store 0 or 1 and send no notification, so views already on screen are not
// told. For the char versions pass 0 or 1: a larger int is narrowed first, and 256 would arrive as
// 0.
#define DV_FLAG_SETTER(fn, type, field)                                                          \
    extern "C" void fn(t_jdataview *dv, type value) noexcept                                     \
    {                                                                                            \
        if (dv)                                                                                  \
            dv->field = value ? 1 : 0;                                                           \
    }
DV_FLAG_SETTER(jdataview_setusesystemfont, long, usesystemfont)
DV_FLAG_SETTER(jdataview_setusecharheightfont, long, usecharheightfont)
DV_FLAG_SETTER(jdataview_setcustomselectcolor, long, customselectcolor)
DV_FLAG_SETTER(jdataview_setusegradient, long, usegradient)
DV_FLAG_SETTER(jdataview_setdrawgrid, char, drawgrid)
DV_FLAG_SETTER(jdataview_setpaintcellseparator, char, paintcellseparator)
DV_FLAG_SETTER(jdataview_setheadersolidcolor, char, headersolidcolor)
DV_FLAG_SETTER(jdataview_setdrawheadertopline, char, drawheadertopline)
DV_FLAG_SETTER(jdataview_setdrawheaderbottomline, char, drawheaderbottomline)
DV_FLAG_SETTER(jdataview_setoverridefocus, long, overridefocus)
DV_FLAG_SETTER(jdataview_setdragenabled, long, dragenabled)
DV_FLAG_SETTER(jdataview_setautosizeright, long, autosizeright)
DV_FLAG_SETTER(jdataview_setautosizebottom, long, autosizebottom)
DV_FLAG_SETTER(jdataview_setautosizerightcolumn, long, autosizerightcolumn)
DV_FLAG_SETTER(jdataview_setshowcolumnheadercaptions, char, showcolumnheadercaptions)
#undef DV_FLAG_SETTER

extern "C" void jdataview_setrowinset(t_jdataview *dv, long top, long bottom) noexcept
{
    if (!dv)
        return;
    dv->rowinsettop = top;
    dv->rowinsetbottom = bottom;
}

extern "C" void jdataview_setcolumnheadercluemsg(t_jdataview *dv, t_symbol *msg) noexcept
{
    // Null is accepted and clears the message.
    if (dv)
        dv->columnheadercluemsg = msg;
}

extern "C" void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal) noexcept
{
    if (!dv)
        return;
    dv->vscroll = vertical ? 1 : 0;
    dv->hscroll = horizontal ? 1 : 0;
    // Remembers that the choice was made, so that views built later apply it in
    // jdataview_patchervis. Hiding both bars is thereby distinct from never having called this,
    // though vscroll and hscroll may be 0 in both cases.
    dv->scrollset = 1;
    each_view(dv, [](DataViewComponent *v) { v->applyScrollVisibility(); });
}

// ---- Scrolling ---------------------------------------------------------------------------------

namespace {

// Reads the scroll state of one view for both directions. Returns 0 on success, or -1 when there
// is no view, in which case the caller's variables are left as they were.
long scroll_values(t_jdataview *dv, bool vertical, double *minimum, double *maximum, double *start, double *size)
{
    DataViewComponent *v = jdataview_firstview(dv);
    if (!v)
        return -1;
    double values[4] = {0, 0, 0, 0};
    v->getScrollValues(vertical, values);
    // The order must match the slots getScrollValues fills: minimum, maximum, start, size. Any of
    // the pointers may be null if the caller does not want that value.
    double *out[4] = {minimum, maximum, start, size};
    for (int i = 0; i < 4; ++i)
        if (out[i])
            *out[i] = values[i];
    return 0;
}

}  // namespace

extern "C" long jdataview_gethorizscrollvalues(t_jdataview *dv, double *minimum, double *maximum, double *start,
                                               double *size) noexcept
{
    return scroll_values(dv, false, minimum, maximum, start, size);
}

extern "C" long jdataview_getvertscrollvalues(t_jdataview *dv, double *minimum, double *maximum, double *start,
                                              double *size) noexcept
{
    return scroll_values(dv, true, minimum, maximum, start, size);
}

extern "C" void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size) noexcept
{
    // Writing goes to all views, while the matching getter reads from just one.
    each_view(dv, [&](DataViewComponent *v) { v->setScrollValues(false, start, size); });
}

extern "C" void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size) noexcept
{
    each_view(dv, [&](DataViewComponent *v) { v->setScrollValues(true, start, size); });
}

// Resizes box to follow its container and reports the new size through width and height. Returns 1
// when the size was applied, or 0 if a pointer is null, with nothing changed.
extern "C" long jdataview_containersizechange(t_object *box, double *width, double *height, long autoright,
                                              long autobottom, double containerwidth, double containerheight) noexcept
{
    if (!box || !width || !height)
        return 0;
    // An automatic side reaches from the box's own origin to the container's edge: with x at 120
    // and a container 500 wide, the width becomes 380. A side that is not automatic keeps its
    // present size.
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    *width = autoright ? containerwidth - r.x : r.width;
    *height = autobottom ? containerheight - r.y : r.height;
    t_size size{*width, *height};
    jbox_set_patching_size(box, &size);
    return 1;
}

// ---- Column widths -----------------------------------------------------------------------------

extern "C" void jdataview_savecolumnwidths(t_jdataview *dv, t_dictionary **d) noexcept
{
    if (!dv || !d)
        return;
    *d = dictionary_new();
    // Widths are held by the views, so without one the caller receives an empty dictionary. The
    // caller owns the dictionary in either case, as no reference is kept here.
    if (DataViewComponent *v = jdataview_firstview(dv); v && *d)
        v->appendColumnInfo(*d);
}

namespace {

// Applies one saved entry, with 0 standing for a hidden column. A key that matches no present
// column is skipped, so a saved set may name columns that no longer exist.
void restore_width(t_jdataview *dv, t_symbol *key, t_atom_long width)
{
    t_jcolumn *col = jdataview_getnamedcolumn(dv, key);
    if (!col)
        return;
    if (width == 0) {
        jcolumn_setvisible(col, 0);
        return;
    }
    // Shown again explicitly, since the column may be hidden at the moment and a saved width above
    // 0 implies it was visible.
    jcolumn_setvisible(col, 1);
    jcolumn_setwidth(col, static_cast<long>(width));
}

}  // namespace

extern "C" void jdataview_restorecolumnwidths(t_jdataview *dv, t_dictionary *d) noexcept
{
    if (!dv || !d)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    // On success the key array belongs to this function and is released after the loop. The
    // symbols it points to are interned and must not be freed.
    if (dictionary_getkeys_ordered(d, &n, &keys) != 0 || !keys)
        return;
    for (long i = 0; i < n; ++i) {
        t_atom_long width = 0;
        // Only numbers are widths: an entry of any other kind is not one.
        t_atom a{};
        if (dictionary_getatom(d, keys[i], &a) != 0 || (atom_gettype(&a) != A_LONG && atom_gettype(&a) != A_FLOAT))
            continue;
        // A float loses its fraction here, so 80.9 restores as 80 and 0.5 becomes 0, which hides
        // the column.
        width = atom_getlong(&a);
        // Negative widths are treated as 0: an entry of -5 hides its column instead of setting an
        // impossible width.
        restore_width(dv, keys[i], width < 0 ? 0 : width);
    }
    sysmem_freeptr(keys);
}

// ---- Cells ---------------------------------------------------------------------------------------

extern "C" void jdataview_getcelltextcolor(t_jdataview *dv, t_symbol *colname, void *rowid, t_jrgba *color) noexcept
{
    if (!color)
        return;
    *color = jdataview_defaulttextcolor();
    t_jcolumn *col = jdataview_getnamedcolumn(dv, colname);
    // The default colour is already in place, so the client may leave color untouched. It is asked
    // only if the column names a message, there is a row, and the client implements that message.
    if (col && col->celltextcolormsg && rowid && jdataview_implements(dv->client, col->celltextcolormsg))
        object_method(dv->client, col->celltextcolormsg, colname, rowid, color);
}

// Sends a cell message that carries a position. A missing client, message, column name or row id
// makes it a no-op, so callers can pass a column's message field without testing it.
void jdataview_callcellmessage(t_jdataview *dv, t_symbol *msg, t_symbol *colname, void *rowid, double x, double y)
{
    if (!dv || !dv->client || !msg || !colname || !rowid)
        return;
    using Fn = void (*)(void *, t_symbol *, void *, double, double);
    // The method is looked up and called through its typed signature so that x and y are passed as
    // real doubles. A client's handler must therefore have the parameters listed in Fn.
    method fn = object_method_direct_getmethod(dv->client, msg);
    // The object that answers the message need not be the client itself, so the call goes to the
    // one returned here.
    void *target = object_method_direct_getobject(dv->client, msg);
    if (fn && target)
        reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn))(target, colname, rowid, x, y);
}

extern "C" void jdataview_cellenter(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y) noexcept
{
    t_jcolumn *col = dv ? jdataview_getnamedcolumn(dv, colname) : nullptr;
    if (!col || !rowid || !dv->client)
        return;
    if (col->cellcluemsg) {
        // All four start empty, so a client that fills in nothing, or just one of the strings,
        // produces no clue.
        char *headline = nullptr, *text = nullptr, ismessage = 0, isuser = 0;
        object_method(dv->client, col->cellcluemsg, colname, rowid, &headline, &text, &ismessage, &isuser);
        // The client keeps both strings; without both there is no clue.
        if (headline && text) {
            if (ismessage)
                dataview_clue_writemessage(headline, text);
            else
                jclue_writetext(isuser, headline, text);
        }
    }
    // Sent whether or not a clue was shown; a column without cellentermsg is filtered out in
    // jdataview_callcellmessage.
    jdataview_callcellmessage(dv, col->cellentermsg, colname, rowid, x, y);
}

extern "C" void jdataview_updatefontpanelforclient(t_jdataview *dv, long) noexcept
{
    if (!dv || !dv->client)
        return;
    long count = 0;
    t_object **targets = nullptr;
    t_object *view = nullptr;
    // The client fills these through their addresses. The targets array is released here with
    // sysmem_freeptr, so it must come from the sysmem allocator and the client must not keep using
    // it.
    object_method(dv->client, dvsyms().getfonttarget, &count, &targets, &view);
    // The font panel is not built yet: the targets are only released.
    sysmem_freeptr(targets);
}

extern "C" double chooser_fontheight(t_object *box) noexcept
{
    return DataViewComponent::fontHeightOfBox(box);
}

// ---- Kept ----------------------------------------------------------------------------------------
// The calls only the program's own parts make keep their names in the
// library whether or not a part calls them yet: the library's link drops
// code nothing reaches, and these are its interface all the same.
namespace {
using kept_fn = void (*)();
// Casts functions of differing signatures to one pointer type so that they fit in a single array.
// The results serve as references; calling one would first require a cast back to its true type.
template <typename F>
constexpr kept_fn kept(F f)
{
    return reinterpret_cast<kept_fn>(f);
}
// The array refers to each function and thus keeps it reachable. Nothing reads the array itself,
// so used stops the compiler from dropping it and retain stops the linker's section collection;
// both are needed. A new internal call that must stay in the library belongs in this list.
[[gnu::used, gnu::retain]] const kept_fn kKeptInternal[] = {
    kept(jdataview_setcontext), kept(jdataview_updatefontpanelforclient), kept(jdataview_movecolumn),
    kept(jdataview_colname2index), kept(jdataview_column2visibleindex), kept(jdataview_id2column),
    kept(jcolumn_getwidth), kept(jcolumn_getnumeric), kept(jcolumn_getsortdirection), kept(jcolumn_setautosize),
    kept(jcolumn_setshowinfobutton), kept(jdataview_insertrow), kept(jdataview_getallrows),
    kept(jdataview_getselectedrows), kept(jdataview_has_selection), kept(jdataview_selectnone),
    kept(jdataview_setcanselectmultiple), kept(jdataview_setsearchcolumn), kept(jdataview_setreturnkeycolumn),
    kept(jdataview_keynavigate), kept(jdataview_getcelltextcolor), kept(jdataview_cellenter),
    kept(jdataview_getheight), kept(jdataview_getcolumnheaderheight), kept(jdataview_setheadertextcolor),
    kept(jdataview_setheadersolidcolor), kept(jdataview_setdrawheadertopline), kept(jdataview_setdrawheaderbottomline),
    kept(jdataview_setpaintcellseparator), kept(jdataview_setrowinset), kept(jdataview_setoverridefocus),
    kept(jdataview_setshowcolumnheadercaptions), kept(jdataview_id2row), kept(chooser_fontheight)};
}  // namespace
