// The data-view model: its classes, defaults, columns, the notifications
// to its views, sorting and type-ahead. Rows, sections and what asks a view
// are in jdataview_rows.cpp and jdataview_views.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kernel/services/interfaces.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_internal.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

// The process-wide state of the model: the column id counter, the theme
// defaults of the last jdataview_new, the sort record and the classes.
// Main thread only.
struct t_jdv_sortrec {
    // Becomes null when the column is freed while a sort runs: jcolumn_classfree clears it, and
    // the comparisons and jdataview_sort test it before going on.
    t_jcolumn *column;
    char forwards;
    t_object *client;
    t_jdataview *dv;
};

struct {
    t_kivclass *dataview = nullptr;
    t_kivclass *column = nullptr;
    long long nextcolumnid = 1;
    // These four are starting values: jdataview_classnew overwrites them from the theme, and a
    // colour the theme lacks keeps its last value.
    t_jrgba rowcolor1{1, 1, 1, 1};
    t_jrgba rowcolor2{0.95, 0.95, 0.95, 1};
    t_jrgba textcolor{1, 1, 1, 1};
    t_jrgba selectcolor{1, 1, 1, 1};
    t_jdv_sortrec sortrec{};
} s_dv;

void theme(const char *name, t_jrgba &into)
{
    t_jrgba on{}, off{};
    if (jcolor_getcolor(gensym(name), &on, &off) == 0)
        into = on;
}

int32_t next_column_id()
{
    // The ids live in 32 bits: past the largest the counter starts again.
    if (s_dv.nextcolumnid > 0x7fffffffLL)
        s_dv.nextcolumnid = 1;
    // The counter is wider than the ids, so 0x7fffffff is still handed out and the step past it
    // does not overflow; the next call then gives 1 again. 0 and -1 are never handed out and can
    // serve as answers for no column.
    return static_cast<int32_t>(s_dv.nextcolumnid++);
}

// The number itself is the key: the result is not a symbol and must not be read through. An id of
// 7 becomes the pointer value 7.
t_symbol *key_of_id(long id) { return reinterpret_cast<t_symbol *>(static_cast<intptr_t>(id)); }

// ---- Classes --------------------------------------------------------------------------------

void *jcolumn_classnew(t_symbol *, long, t_atom *) { return s_dv.column ? object_alloc(s_dv.column) : nullptr; }

// Without this, a client that frees the column from inside its own cell message would leave the
// running sort with a dead pointer.
void jcolumn_classfree(t_jcolumn *col)
{
    if (s_dv.sortrec.column == col)
        s_dv.sortrec.column = nullptr;
}

// Called through dv->qelem, so several requests made before it runs end in one notice to the
// views.
void jdataview_qfn(t_jdataview *dv) { jdataview_notifycomponents(dv, dvsyms().cellschanged, nullptr); }

void *jdataview_classnew(t_symbol *, long, t_atom *);
void jdataview_classfree(t_jdataview *dv);

void jdataview_show_hidden_columns(t_jdataview *dv)
{
    jdataview_notifycomponents(dv, dvsyms().showallcolumns, nullptr);
}
void jdataview_notifymethod(t_jdataview *dv, t_symbol *msg, void *data)
{
    jdataview_notifycomponents(dv, msg, data);
}
t_atom_long jdataview_getheightmethod(t_jdataview *dv) { return jdataview_getheight(dv); }

void add_colour_attribute(t_kivclass *c, const char *name, long offset)
{
    // The 4 makes the attribute an array of four doubles, the fields of a t_jrgba, starting at
    // offset.
    attrdecl row{name, "float64", ATTRDECL_RW, offset, 4, nullptr, attr_setter_typed<jgraphics_attr_setrgba>(),
                 "paint"};
    attrdecl_add(c, row);
}

// A plug-in's client turns multiple selection on through this attribute:
// the setter it would call otherwise is the program's own. The views hear
// of it as of that call.
t_kiv_err canselectmultiple_set(t_jdataview *dv, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    const t_atom_long on = atom_getlong(av);
    // Both sides are reduced to yes or no: with 1 stored, an incoming 5 changes nothing and the
    // setter is not called.
    if ((on != 0) != (dv->canselectmultiple != 0))
        jdataview_setcanselectmultiple(dv, on);
    return KIV_ERR_NONE;
}

void jdataview_initclass()
{
    if (s_dv.dataview)
        return;
    indexmap_initclass();
    s_dv.column = classbuild<t_jcolumn>::make<jcolumn_classnew, jcolumn_classfree>("jcolumn").klass();
    if (s_dv.column)
        class_register(gensym("nobox"), s_dv.column);
    auto b = classbuild<t_jdataview>::make<jdataview_classnew, jdataview_classfree>("jdataview");
    b.addmethod<jdataview_show_hidden_columns, A_CANT>("showhidden");
    b.addmethod<jdataview_notifymethod, A_CANT>("notifycomponents");
    b.addmethod<jdataview_getheightmethod, A_CANT>("getheight");
    t_kivclass *c = b.klass();
#define DVOFF(field) static_cast<long>(offsetof(t_jdataview, field))
    add_colour_attribute(c, "rowcolor1", DVOFF(rowcolor1));
    add_colour_attribute(c, "rowcolor2", DVOFF(rowcolor2));
    add_colour_attribute(c, "selectcolor", DVOFF(selectcolor));
    add_colour_attribute(c, "bordercolor", DVOFF(bordercolor));
    add_colour_attribute(c, "headerbgcolor", DVOFF(headerbgcolor));
    add_colour_attribute(c, "headertextcolor", DVOFF(headertextcolor));
    add_colour_attribute(c, "headerlinecolor", DVOFF(headerlinecolor));
    attrdecl_add(c, attrdecl{"canselectmultiple", "char", ATTRDECL_RW, DVOFF(canselectmultiple), 0, nullptr,
                             attr_setter_typed<canselectmultiple_set>(), nullptr});
#undef DVOFF
    b.registerclass("nobox");
    s_dv.dataview = c;
    dvsyms();
}

}  // namespace

// Gives a section that is not yet in a list: the caller appends it to dv->sections, and
// jdataview_deletesections later frees its rows map and its memory. assoc and icon are stored as
// given and not released there. Null when either allocation fails.
t_jdv_section *jdataview_section_new(const char *name, void *assoc, t_jsurface *icon, char open, char headervisible)
{
    auto *s = reinterpret_cast<t_jdv_section *>(sysmem_newptrclear(sizeof(t_jdv_section)));
    if (!s)
        return nullptr;
    s->rows = indexmap_new();
    if (!s->rows) {
        sysmem_freeptr(s);
        return nullptr;
    }
    s->name = gensym(name ? name : "");
    s->open = open;
    s->headervisible = headervisible;
    s->assoc = assoc;
    s->icon = icon;
    return s;
}

namespace {

void *jdataview_classnew(t_symbol *, long, t_atom *)
{
    auto *dv = s_dv.dataview ? static_cast<t_jdataview *>(object_alloc(s_dv.dataview)) : nullptr;
    if (!dv)
        return nullptr;
    dv->views = linklist_new();
    dv->columns = linklist_new();
    dv->allcolumns = linklist_new();
    dv->sections = linklist_new();
    dv->columnsbyname = hashtab_new(0);
    dv->columnsbyid = hashtab_new(0);
    dv->qelem = qelem_new_typed<jdataview_qfn>(dv);
    // A row redrawn from another thread is deferred to the data view, and a
    // first deferral gives it its obex: made by two threads at once, one
    // was lost. It is made here, on the main thread, before any can ask.
    object_obex_enforce(&dv->ob);
    t_jdv_section *first = jdataview_section_new("default", nullptr, nullptr, 1, 0);
    if (!dv->views || !dv->columns || !dv->allcolumns || !dv->sections || !dv->columnsbyname || !dv->columnsbyid ||
        !dv->qelem || !first) {
        // The section is not in dv->sections yet, so jdataview_classfree would not find it and it
        // has to be freed by hand.
        if (first) {
            object_free(first->rows);
            sysmem_freeptr(first);
        }
        object_free(dv);
        return nullptr;
    }
    // The list must not free the views when it goes: they may outlive the model, and
    // jdataview_classfree detaches them instead.
    linklist_flags(dv->views, LINKLIST_FLAG_KEEP);
    // The model's order holds what the registry of all columns owns.
    linklist_flags(dv->columns, LINKLIST_FLAG_KEEP);
    // Sections are plain memory, not objects, so the list must not free them;
    // jdataview_deletesections does.
    linklist_flags(dv->sections, LINKLIST_FLAG_KEEP);
    hashtab_flags(dv->columnsbyname, 2);
    hashtab_flags(dv->columnsbyid, 2);
    // Rows have a section to go to from the start. jdataview_deletesections keeps the one at index
    // 0 unless all of them are asked for.
    linklist_append(dv->sections, first);
    // The theme is read anew for a new model and then copied into it; the text colour is not
    // copied but asked for through jdataview_defaulttextcolor.
    theme("inspector_background", s_dv.rowcolor1);
    theme("refbar_stripe2", s_dv.rowcolor2);
    theme("kivwindow_posttext", s_dv.textcolor);
    theme("inspector_selectedrow", s_dv.selectcolor);
    dv->rowheight = 18.0;
    dv->rowcolor1 = s_dv.rowcolor1;
    dv->rowcolor2 = s_dv.rowcolor2;
    dv->selectcolor = s_dv.selectcolor;
    dv->fontname = jdataview_systemfontname();
    dv->fontsize = 14.0;
    dv->columnheaderheight = 22.0;
    dv->drawgrid = 1;
    dv->keyfocusable = 1;
    dv->hscroll = 1;
    dv->vscroll = 1;
    dv->usesystemfont = 1;
    dv->drawheadertopline = 1;
    return dv;
}

void jdataview_classfree(t_jdataview *dv)
{
    // The name table goes first and is nulled, so a lookup by name made while the views are being
    // told finds nothing instead of a column about to go.
    if (dv->columnsbyname)
        object_free(dv->columnsbyname);
    dv->columnsbyname = nullptr;
    if (dv->views) {
        if (dv->inchange)
            jdataview_notifycomponents(dv, dvsyms().wantfree, nullptr);
        // A view that outlives its model paints its background and asks
        // nothing more of it.
        for (long i = 0; i < linklist_getsize(dv->views); ++i)
            static_cast<DataViewComponent *>(linklist_getindex(dv->views, i))->detach();
        object_free(dv->views);
        // From here jdataview_notifycomponents returns at once, so nothing freed below can send a
        // notice to a view.
        dv->views = nullptr;
    }
    if (dv->columnsbyid)
        object_free(dv->columnsbyid);
    // This list keeps its columns when freed; the columns themselves go with allcolumns just
    // after, and jcolumn_classfree runs for them.
    if (dv->columns)
        object_free(dv->columns);
    if (dv->allcolumns)
        object_free(dv->allcolumns);
    if (dv->qelem)
        qelem_free(dv->qelem);
    jdataview_freenavcache(dv);
    jdataview_deletesections(dv, true);
    // The record outlives a sort, with its client and model still in it, so it is emptied when
    // that model goes.
    if (s_dv.sortrec.dv == dv)
        s_dv.sortrec = {};
}

// Start-up of the patcher interface library made the index map already;
// the data view's classes come right after it, when a data view or a
// column is first made (by name, or by jdataview_new), not at start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "jcolumn"}, {"nobox", "jdataview"}};
constexpr long kClassCount = long(sizeof kClassNames / sizeof kClassNames[0]);

void jdataview_register() { class_defer_build_once("jdataview", kClassNames, kClassCount, jdataview_initclass); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 15, jdataview_register);

// ---- Shared ----------------------------------------------------------------------------------

t_symbol *jdataview_systemfontname()
{
    t_symbol *name = interface_preferences_getsystemfontname();
    return name ? name : gensym("");
}

// Takes sections from the end. With three sections and all false it removes index 2, then 1, and
// leaves the first; with all true it also frees the list and nulls it, so a second call returns at
// once.
void jdataview_deletesections(t_jdataview *dv, bool all)
{
    if (!dv->sections)
        return;
    while (linklist_getsize(dv->sections) > (all ? 0 : 1)) {
        const long last = static_cast<long>(linklist_getsize(dv->sections)) - 1;
        auto *s = static_cast<t_jdv_section *>(linklist_getindex(dv->sections, last));
        linklist_chuckindex(dv->sections, last);
        object_free(s->rows);
        sysmem_freeptr(s);
    }
    if (all) {
        object_free(dv->sections);
        dv->sections = nullptr;
    }
}

void jdataview_freenavcache(t_jdataview *dv)
{
    if (!dv->navcache)
        return;
    // The list was made with the keep flag and the entries are plain memory, so they are freed
    // here first. The vector in navindex points at the same entries and is deleted without
    // touching them.
    for (t_llelem *el = dv->navcache->l_head; el; el = el->next)
        sysmem_freeptr(el->thing);
    object_free(dv->navcache);
    dv->navcache = nullptr;
    delete dv->navindex;
    dv->navindex = nullptr;
}

// What data holds depends on msg: the calls here pass the column concerned, or null for a notice
// about the whole model. With no views nothing is sent, so a change made before a view exists is
// simply stored.
void jdataview_notifycomponents(t_jdataview *dv, t_symbol *msg, void *data)
{
    if (!dv || !dv->views)
        return;
    // A view may leave the list while it handles the notice.
    for (long i = 0; i < linklist_getsize(dv->views); ++i)
        static_cast<DataViewComponent *>(linklist_getindex(dv->views, i))->handleNotification(dv, msg, data);
}

DataViewComponent *jdataview_firstview(t_jdataview *dv)
{
    return dv && dv->views ? static_cast<DataViewComponent *>(linklist_getindex(dv->views, 0)) : nullptr;
}

// Null for the patcher view means any view will do, and the first is given. A patcher view that
// matches none gives null, not the first.
DataViewComponent *jdataview_matchpatcherview(t_jdataview *dv, t_object *patcherview)
{
    if (!dv || !dv->views)
        return nullptr;
    if (!patcherview)
        return jdataview_firstview(dv);
    for (long i = 0; i < linklist_getsize(dv->views); ++i) {
        auto *v = static_cast<DataViewComponent *>(linklist_getindex(dv->views, i));
        if (v->getPatcherView() == patcherview)
            return v;
    }
    return nullptr;
}

void jdataview_addview(t_jdataview *dv, DataViewComponent *view)
{
    if (dv && dv->views && view)
        linklist_append(dv->views, view);
}

void jdataview_removeview(t_jdataview *dv, DataViewComponent *view)
{
    if (dv && dv->views)
        linklist_chuckobject(dv->views, view);
}

t_jdv_section *jdataview_firstsection(t_jdataview *dv)
{
    return dv && dv->sections ? static_cast<t_jdv_section *>(linklist_getindex(dv->sections, 0)) : nullptr;
}

// Compares pointers and does not read through section, so a caller can ask about one that has
// already been deleted.
bool jdataview_hassection(t_jdataview *dv, t_jdv_section *section)
{
    return dv && dv->sections && section && linklist_objptr2index(dv->sections, section) >= 0;
}

// The theme is looked up on each call, so a changed theme shows; if the colour is missing the last
// known one is returned, white at the start.
t_jrgba jdataview_defaulttextcolor()
{
    theme("kivwindow_posttext", s_dv.textcolor);
    return s_dv.textcolor;
}

bool jdataview_implements(t_object *client, t_symbol *msg)
{
    return client && msg && my_object_getmethod(client, msg) != nullptr;
}

// ---- Views and client -----------------------------------------------------------------------

extern "C" t_jdataview *jdataview_new(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    class_deferred_ensure(kClassNames, kClassCount, jdataview_initclass);
    return static_cast<t_jdataview *>(jdataview_classnew(nullptr, 0, nullptr));
}

// The pointer is stored as given, with no attachment: sorting and type-ahead send their cell
// messages to it.
extern "C" void jdataview_setclient(t_jdataview *dv, t_object *client) noexcept
{
    if (dv)
        dv->client = client;
}

extern "C" void jdataview_setcontext(t_jdataview *dv, void *context) noexcept
{
    if (dv)
        dv->context = context;
}

// ---- Columns ---------------------------------------------------------------------------------

namespace {

// The column is listed and can be found by name and id before the views are told, so they can look
// it up while handling the notice.
t_jcolumn *column_add(t_jdataview *dv, t_symbol *name, t_symbol *before, bool visible)
{
    if (!dv || !dv->columns || !name)
        return nullptr;
    auto *col = static_cast<t_jcolumn *>(jcolumn_classnew(nullptr, 0, nullptr));
    if (!col)
        return nullptr;
    col->id = next_column_id();
    col->width = 50;
    col->maxwidth = 100;
    col->minwidth = 50;
    col->label = gensym("");
    col->sortable = 1;
    col->sortdirection = 1;
    col->draggable = 1;
    col->owner = dv;
    col->name = name;
    col->insertbefore = before;
    // This list owns the column; the entries in columns and in the tables refer to it.
    linklist_append(dv->allcolumns, col);
    // A name that is not found puts the column at the end; insertbefore keeps the name all the
    // same.
    t_jcolumn *at = before ? jdataview_getnamedcolumn(dv, before) : nullptr;
    if (at)
        linklist_insertbeforeobjptr(dv->columns, col, at);
    else
        linklist_append(dv->columns, col);
    // A second column of the same name takes over the entry, and lookups by name then give the
    // newer one.
    hashtab_storeflags(dv->columnsbyname, name, col, 2);
    hashtab_storeflags(dv->columnsbyid, key_of_id(col->id), col, 2);
    if (visible) {
        jdataview_notifycomponents(dv, dvsyms().columnadded, col);
    } else {
        col->hidden = 1;
        jdataview_notifycomponents(dv, dvsyms().columnadded_hidden, col);
    }
    // Counted after the notice: while the views handle it, jdataview_getnumcolumns still gives the
    // old number.
    ++dv->numcolumns;
    return col;
}

// A setter that notifies only when the stored value changes.
template <typename T>
void column_set(t_jcolumn *col, T &field, T value, t_symbol *msg)
{
    if (!col || field == value)
        return;
    // Stored first, since the notice carries the column and not the value: a view reads the new
    // value from the field.
    field = value;
    if (col->owner && msg)
        jdataview_notifycomponents(col->owner, msg, col);
}

}  // namespace

extern "C" t_jcolumn *jdataview_addcolumn(t_jdataview *dv, t_symbol *name, t_symbol *before) noexcept
{
    return column_add(dv, name, before, true);
}

extern "C" t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, t_symbol *name, t_symbol *before) noexcept
{
    return column_add(dv, name, before, false);
}

// Takes the column out of use but does not free it: it stays in allcolumns until the model goes,
// so a pointer still held elsewhere remains readable.
extern "C" void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *col) noexcept
{
    // A column no longer in the order is refused, so a second delete does nothing and numcolumns
    // is not lowered twice.
    if (!dv || !col || linklist_objptr2index(dv->columns, col) < 0)
        return;
    // Sent while the column is still listed, so the views can find it by id as they handle the
    // notice.
    jdataview_notifycomponents(dv, dvsyms().columndeleted, col);
    linklist_chuckobject(dv->columns, col);
    --dv->numcolumns;
    void *named = nullptr;
    // The name may by now belong to a newer column, whose entry must stay.
    if (hashtab_lookup(dv->columnsbyname, col->name, &named) == 0 && named == col)
        hashtab_chuckkey(dv->columnsbyname, col->name);
    hashtab_chuckkey(dv->columnsbyid, key_of_id(col->id));
    // These pointers would otherwise let type-ahead, the return key or a waiting sort act on a
    // removed column.
    if (dv->searchcolumn == col)
        dv->searchcolumn = nullptr;
    if (dv->returnkeycolumn == col)
        dv->returnkeycolumn = nullptr;
    if (dv->pendingsort == col)
        dv->pendingsort = nullptr;
}

extern "C" void jdataview_colname_delete(t_jdataview *dv, t_symbol *name) noexcept
{
    t_jcolumn *col = jdataview_getnamedcolumn(dv, name);
    if (!col) {
        error("jdataview: no column %s to delete", name ? name->s_name : "");
        return;
    }
    jdataview_deletecolumn(dv, col);
}

extern "C" void jdataview_movecolumn(t_jdataview *dv, t_jcolumn *col, long index) noexcept
{
    if (!dv || !col || linklist_objptr2index(dv->columns, col) < 0)
        return;
    auto *there = static_cast<t_jcolumn *>(linklist_getindex(dv->columns, index));
    col->insertbefore = there ? there->name : nullptr;
    linklist_chuckobject(dv->columns, col);
    // The column is out of the list by now, so index counts without it. With A, B, C, moving A to
    // 1 gives B, A, C; moving it to 2 finds two left and appends, giving B, C, A. A negative index
    // also puts it last.
    if (index < 0 || index >= linklist_getsize(dv->columns))
        linklist_append(dv->columns, col);
    else
        linklist_insertindex(dv->columns, col, index);
    jdataview_notifycomponents(dv, dvsyms().columnmoved, col);
}

extern "C" t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, t_symbol *name) noexcept
{
    void *col = nullptr;
    if (!dv || !name || !dv->columnsbyname || hashtab_lookup(dv->columnsbyname, name, &col) != 0)
        return nullptr;
    return static_cast<t_jcolumn *>(col);
}

extern "C" long jdataview_colname2id(t_jdataview *dv, t_symbol *name) noexcept
{
    t_jcolumn *col = jdataview_getnamedcolumn(dv, name);
    return col ? col->id : -1;
}

// The place in the model's own order, which can differ from the order in a view's header; -1 when
// there is no such column.
extern "C" long jdataview_colname2index(t_jdataview *dv, t_symbol *name) noexcept
{
    t_jcolumn *col = jdataview_getnamedcolumn(dv, name);
    return col ? static_cast<long>(linklist_objptr2index(dv->columns, col)) : -1;
}

extern "C" t_jcolumn *jdataview_id2column(t_jdataview *dv, long id) noexcept
{
    void *col = nullptr;
    if (!dv || !dv->columnsbyid || hashtab_lookup(dv->columnsbyid, key_of_id(id), &col) != 0)
        return nullptr;
    return static_cast<t_jcolumn *>(col);
}

extern "C" t_symbol *jdataview_id2colname(t_jdataview *dv, long id) noexcept
{
    t_jcolumn *col = jdataview_id2column(dv, id);
    return col ? col->name : nullptr;
}

extern "C" int jdataview_getnumcolumns(t_jdataview *dv) noexcept { return dv ? static_cast<int>(dv->numcolumns) : 0; }

extern "C" t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index) noexcept
{
    if (!dv)
        return nullptr;
    // The first view's header order counts, as it can differ from the model's. Without a view, or
    // when the header's id is unknown to the model, the model's order answers.
    if (DataViewComponent *v = jdataview_firstview(dv))
        if (t_jcolumn *col = jdataview_id2column(dv, v->headerColumnIdAt(static_cast<int>(index))))
            return col;
    return static_cast<t_jcolumn *>(linklist_getindex(dv->columns, index));
}

extern "C" long jdataview_column2visibleindex(t_jdataview *dv, t_jcolumn *col) noexcept
{
    DataViewComponent *v = jdataview_firstview(dv);
    return v && col ? v->visibleIndexOfColumn(col->id) : -1;
}

extern "C" void jdataview_colname_setvisible(t_jdataview *, t_symbol *, long) noexcept {}
extern "C" long jdataview_colname_getvisible(t_jdataview *, t_symbol *) noexcept { return 1; }

extern "C" t_symbol *jcolumn_getname(t_jcolumn *col) noexcept { return col ? col->name : nullptr; }
extern "C" long jcolumn_getid(t_jcolumn *col) noexcept { return col ? col->id : 0; }
extern "C" long jcolumn_getvisible(t_jcolumn *col) noexcept { return col && !col->hidden ? 1 : 0; }
extern "C" int32_t jcolumn_getwidth(t_jcolumn *col) noexcept { return col ? static_cast<int32_t>(col->width) : 0; }
extern "C" char jcolumn_getnumeric(t_jcolumn *col) noexcept { return col ? col->numeric : 0; }
extern "C" signed char jcolumn_getsortdirection(t_jcolumn *col) noexcept
{
    return col ? static_cast<signed char>(col->sortdirection) : 0;
}

// Sends a notice whether or not a value changed, which serves the plain setters below, as they
// store without telling the views.
extern "C" void jcolumn_update(t_jcolumn *col, t_symbol *msg) noexcept
{
    if (col && col->owner && msg)
        jdataview_notifycomponents(col->owner, msg, col);
}

extern "C" void jcolumn_setlabel(t_jcolumn *col, t_symbol *label) noexcept
{
    column_set(col, col->label, label ? label : gensym(""), dvsyms().columnnamechanged);
}
extern "C" void jcolumn_setwidth(t_jcolumn *col, long width) noexcept
{
    column_set(col, col->width, width, dvsyms().columnwidthchanged);
}
extern "C" void jcolumn_setminwidth(t_jcolumn *col, long width) noexcept
{
    column_set(col, col->minwidth, width, dvsyms().columnminmaxchanged);
}
extern "C" void jcolumn_setmaxwidth(t_jcolumn *col, long width) noexcept
{
    column_set(col, col->maxwidth, width, dvsyms().columnminmaxchanged);
}
extern "C" void jcolumn_setvisible(t_jcolumn *col, long visible) noexcept
{
    // The field holds the opposite of the argument: visible 1 stores 0 and visible 0 stores 1.
    column_set(col, col->hidden, static_cast<char>(visible ? 0 : 1), dvsyms().visibilitychanged);
}
extern "C" void jcolumn_setsortable(t_jcolumn *col, long sortable) noexcept
{
    column_set(col, col->sortable, static_cast<char>(sortable != 0), dvsyms().sortablechanged);
}
extern "C" void jcolumn_setdraggable(t_jcolumn *col, long draggable) noexcept
{
    column_set(col, col->draggable, static_cast<char>(draggable != 0), dvsyms().draggablechanged);
}
extern "C" void jcolumn_sethideable(t_jcolumn *col, long hideable) noexcept
{
    column_set(col, col->hideable, static_cast<char>(hideable != 0), dvsyms().hideablechanged);
}

#define DV_PLAIN_SETTER(fn, type, field, conv)                                                   \
    extern "C" void fn(t_jcolumn *col, type value) noexcept                                      \
    {                                                                                            \
        if (col)                                                                                 \
            col->field = conv;                                                                   \
    }
// Flags are compared with 0 before the cast, since 256 cast straight to an 8-bit char would become
// 0 and read as off.
DV_PLAIN_SETTER(jcolumn_setnumeric, long, numeric, static_cast<char>(value != 0))
DV_PLAIN_SETTER(jcolumn_setautosize, long, autosize, static_cast<char>(value != 0))
DV_PLAIN_SETTER(jcolumn_setinitiallysorted, long, initiallysorted, value)
DV_PLAIN_SETTER(jcolumn_setcustomsort, t_symbol *, customsort, value)
DV_PLAIN_SETTER(jcolumn_setoverridesort, long, overridesort, static_cast<char>(value != 0))
DV_PLAIN_SETTER(jcolumn_setcustompaint, t_symbol *, custompaint, value)
DV_PLAIN_SETTER(jcolumn_setrowcomponentmsg, t_symbol *, rowcomponentmsg, value)
DV_PLAIN_SETTER(jcolumn_setindentspacing, double, indentspacing, value)
DV_PLAIN_SETTER(jcolumn_setcellcluemsg, t_symbol *, cellcluemsg, value)
DV_PLAIN_SETTER(jcolumn_setcelltextcolormsg, t_symbol *, celltextcolormsg, value)
DV_PLAIN_SETTER(jcolumn_setcelltextstylemsg, t_symbol *, celltextstylemsg, value)
DV_PLAIN_SETTER(jcolumn_setshowinfobutton, long, showinfobutton, static_cast<char>(value != 0))
DV_PLAIN_SETTER(jcolumn_setreference, void *, reference, value)
#undef DV_PLAIN_SETTER

extern "C" void *jcolumn_getreference(t_jcolumn *col) noexcept { return col ? col->reference : nullptr; }

extern "C" long jcolumn_setcheckbox(t_jcolumn *col, t_symbol *msg) noexcept
{
    if (!col)
        return 0;
    // A checkbox column counts as numeric, so jdataview_sort compares its values and not its
    // texts. A null msg turns both off and clears the value message.
    col->checkbox = col->numeric = msg ? 1 : 0;
    col->valuemsg = msg;
    return col->checkbox;
}

// The direction of the sort whose record a client was given with
// "sortdata": a custom comparison reads it.
bool jdataview_sortrec_forwards(void *record)
{
    // Answers for the one shared record; another pointer, or the null of the closing "sortdata",
    // gives false.
    return record == &s_dv.sortrec && s_dv.sortrec.forwards != 0;
}

extern "C" void jcolumn_setvaluemsg(t_jcolumn *col, t_symbol *msg, t_symbol *beginmsg, t_symbol *endmsg) noexcept
{
    if (!col)
        return;
    col->valuemsg = msg;
    col->beginchangemsg = beginmsg;
    col->endchangemsg = endmsg;
}

// ---- Sorting ---------------------------------------------------------------------------------

namespace {

double cell_value(void *row)
{
    const t_jdv_sortrec &r = s_dv.sortrec;
    t_atom a{};
    long count = 1;
    // Preset, so a client that writes nothing counts as 0; an integer answer is turned into a
    // float for the comparison.
    atom_setlong(&a, 0);
    object_method(r.client, dvsyms().getcellvalue, r.column->name, row, &count, &a);
    return count > 0 ? atom_getfloat(&a) : 0.0;
}

// Nonzero means a goes before b. With values 2 and 5, less is 1: forwards gives 1, backwards 0.
long sortfun_numeric(void *a, void *b)
{
    // Reached when the client frees the column in mid-sort: the sort can then run to its end
    // without another message to the client.
    if (!s_dv.sortrec.column || !s_dv.sortrec.client)
        return 1;
    const bool less = cell_value(a) < cell_value(b);
    return s_dv.sortrec.forwards ? less : !less;
}

void cell_text(void *row, char *buf, long size)
{
    const t_jdv_sortrec &r = s_dv.sortrec;
    // Cleared first for a client that writes nothing, and closed at the last byte for one that
    // fills the whole buffer, so the comparison meets a terminated text.
    buf[0] = 0;
    object_method(r.client, dvsyms().getcelltext, r.column->name, row, buf, reinterpret_cast<void *>(size));
    buf[size - 1] = 0;
}

long sortfun_textual(void *a, void *b)
{
    if (!s_dv.sortrec.column || !s_dv.sortrec.client)
        return 1;
    char ta[512], tb[512];
    cell_text(a, ta, sizeof ta);
    cell_text(b, tb, sizeof tb);
    // Case counts or not by column: for "apple" and "Banana", strcasecmp puts apple first, while
    // strcmp puts Banana first, since B is 66 and a is 97. Equal texts give 1 in both directions.
    const int c = s_dv.sortrec.column->casesensitive ? strcmp(ta, tb) : strcasecmp(ta, tb);
    return s_dv.sortrec.forwards ? c <= 0 : c >= 0;
}

}  // namespace

extern "C" void jdataview_sort(t_jdataview *dv, t_symbol *colname, long forwards) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jcolumn *col = jdataview_getnamedcolumn(dv, colname);
    if (!col || !col->sortable)
        return;
    // The comparisons take just two rows, so column, direction and client reach them through this
    // shared record; hence the main thread and one sort at a time.
    s_dv.sortrec = {col, static_cast<char>(forwards ? 1 : 0), dv->client, dv};
    // Rows are sorted inside their own section and do not cross into another.
    for (long i = 0; i < linklist_getsize(dv->sections); ++i) {
        auto *s = static_cast<t_jdv_section *>(linklist_getindex(dv->sections, i));
        if (col->customsort) {
            // A custom comparison is a method of the client; if it has none of that name, the
            // section keeps its order.
            method fn = dv->client ? zgetfn(dv->client, col->customsort) : nullptr;
            if (!fn)
                continue;
            // The client has the record between this call and the null one below, and can ask
            // jdataview_sortrec_forwards. With overridesort set, these two messages are all that
            // happens and the ordering is left to the client.
            object_method(dv->client, dvsyms().sortdata, col->name, &s_dv.sortrec);
            if (!col->overridesort)
                indexmap_sort(s->rows, reinterpret_cast<t_cmpfn>(reinterpret_cast<void (*)()>(fn)));
            object_method(dv->client, dvsyms().sortdata, col->name, nullptr);
        } else {
            indexmap_sort(s->rows, col->numeric ? sortfun_numeric : sortfun_textual);
        }
        // The client may have freed the model's column while sorting.
        if (!s_dv.sortrec.column)
            return;
    }
    col->sortdirection = forwards ? 1 : 0;
}

extern "C" void jdataview_sortcolumn(t_jdataview *dv, t_symbol *colname, long forwards) noexcept
{
    t_jcolumn *col = jdataview_getnamedcolumn(dv, colname);
    if (!col)
        return;
    col->sortdirection = forwards ? 1 : 0;
    // The views are asked to do the sorting; with none yet, the column waits in pendingsort. A
    // later request replaces it, and deleting the column clears it.
    if (linklist_getsize(dv->views) > 0)
        jdataview_notifycomponents(dv, dvsyms().sortcolumn, col);
    else
        dv->pendingsort = col;
}

extern "C" void jdataview_resort(t_jdataview *dv) noexcept { jdataview_notifycomponents(dv, dvsyms().resort, nullptr); }

extern "C" long jdataview_getsortcolumn(t_jdataview *dv) noexcept
{
    DataViewComponent *v = jdataview_firstview(dv);
    return v ? v->getSortColumnId() : 0;
}

// ---- Type-ahead ------------------------------------------------------------------------------

namespace {

bool jdataview_ncentry_before(const t_ncentry *a, const t_ncentry *b) { return strcasecmp(a->text, b->text) < 0; }

void jdataview_buildnavcache(t_jdataview *dv)
{
    dv->navcache = linklist_new();
    if (!dv->navcache)
        return;
    linklist_flags(dv->navcache, LINKLIST_FLAG_KEEP);
    auto *index = new (std::nothrow) std::vector<t_ncentry *>;
    // Leaves an empty cache without an index; jdataview_search then finds nothing until the cache
    // is freed and built again.
    if (!index)
        return;
    t_symbol *name = dv->searchcolumn->name;
    // The client's method is looked up once for all the rows, not once a row.
    using Fn = void (*)(void *, t_symbol *, void *, char *, long);
    method fn = dv->client && name && *name->s_name ? object_method_direct_getmethod(dv->client, dvsyms().getcelltext)
                                                    : nullptr;
    void *target = fn ? object_method_direct_getobject(dv->client, dvsyms().getcelltext) : nullptr;
    for (long i = 0; i < linklist_getsize(dv->sections); ++i) {
        auto *s = static_cast<t_jdv_section *>(linklist_getindex(dv->sections, i));
        // Rows of a section closed at this moment cannot be reached by typing as long as this
        // cache lives.
        if (!s->open)
            continue;
        for (t_atom_long r = 0; r < indexmap_getsize(s->rows); ++r) {
            void *row = indexmap_datafromindex(s->rows, r);
            // Only the start is cleared: a client writes a terminated text.
            char text[512];
            text[0] = 0;
            if (fn && target)
                reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn))(target, name, row, text, 512L);
            text[511] = 0;
            // Cleared memory matters: the bytes after the text are zero, and the memcmp in the
            // sort below reads the whole field.
            auto *e = reinterpret_cast<t_ncentry *>(sysmem_newptrclear(sizeof(t_ncentry)));
            if (!e)
                continue;
            for (int c = 0; c < 31 && text[c]; ++c)
                e->text[c] = static_cast<char>(toupper(static_cast<unsigned char>(text[c])));
            e->rowid = row;
            index->push_back(e);
        }
    }
    // Stable, as the list's own merge sort is: equal texts keep the rows'
    // order. The texts are upper case: the order without case is that of
    // the texts with A to Z as a to z, compared as bytes.
    struct Folded {
        char text[sizeof(t_ncentry::text)];
        t_ncentry *entry;
    };
    std::vector<Folded> folded(index->size());
    for (size_t i = 0; i < index->size(); ++i) {
        const char *from = (*index)[i]->text;
        for (size_t c = 0; c < sizeof folded[i].text; ++c) {
            const unsigned char b = static_cast<unsigned char>(from[c]);
            // strcasecmp, which the search uses, compares in lower case. The underscore is 95,
            // between Z at 90 and a at 97, so it comes before letters in lower case but after them
            // in upper case. Sorting the upper-case texts as they are would give another order and
            // break the halving in jdataview_search.
            folded[i].text[c] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        }
        folded[i].entry = (*index)[i];
    }
    // The zero bytes after a text make the shorter one come first: AB before ABC.
    std::stable_sort(folded.begin(), folded.end(),
                     [](const Folded &a, const Folded &b) { return std::memcmp(a.text, b.text, sizeof a.text) < 0; });
    for (size_t i = 0; i < folded.size(); ++i)
        (*index)[i] = folded[i].entry;
    for (t_ncentry *e : *index)
        linklist_append(dv->navcache, e);
    linklist_readonly(dv->navcache, 1);
    dv->navindex = index;
}

long jdataview_commonprefix(const char *key, const char *text)
{
    long n = 0;
    while (key[n] && text[n] && key[n] == text[n])
        ++n;
    return n;
}

// The best entry for the upper-cased key, or null.
void *jdataview_search(t_jdataview *dv, const char *key)
{
    if (!dv->navindex)
        return nullptr;
    const std::vector<t_ncentry *> &entries = *dv->navindex;
    const long n = static_cast<long>(entries.size());
    if (n == 0)
        return nullptr;
    // The sorted entries sharing the longest start with the key stand
    // together, beside where the key would go: the first of them is the
    // row, found by halving.
    t_ncentry probe{};
    for (int c = 0; c < 31 && key[c]; ++c)
        probe.text[c] = key[c];
    // The first entry not below the key. With APPLE, BANANA, BAND, CAT and key BANK this is CAT,
    // which shares nothing; BAND before it shares BAN, so longest becomes 3.
    const auto at = std::lower_bound(entries.begin(), entries.end(), &probe, jdataview_ncentry_before);
    long longest = at != entries.end() ? jdataview_commonprefix(key, (*at)->text) : 0;
    if (at != entries.begin())
        longest = std::max(longest, jdataview_commonprefix(key, (*(at - 1))->text));
    if (longest > 0) {
        // Halving again with just the shared start finds the first of the group: BAN leads to
        // BANANA in that example, not to the neighbour BAND.
        t_ncentry start{};
        for (long c = 0; c < longest && c < 31; ++c)
            start.text[c] = key[c];
        const auto first = std::lower_bound(entries.begin(), entries.end(), &start, jdataview_ncentry_before);
        if (first != entries.end() && jdataview_commonprefix(key, (*first)->text) == longest)
            return (*first)->rowid;
    }
    // Reached when no shared start was found above; the nearest place for the key's first
    // character is looked for instead.
    long best = -1, matched = 0;
    for (long i = 0; i < n; ++i) {
        auto *e = entries[static_cast<size_t>(i)];
        long common = 0;
        while (key[common] && e->text[common] && key[common] == e->text[common])
            ++common;
        if (common > matched) {
            best = i;
            matched = common;
        } else if (common < matched && best >= 0 && best != i) {
            break;
        }
        // Between two neighbours the later one is taken: with APPLE and CAT, B lies between A and
        // C and gives CAT.
        if (best < 0 && i > 0) {
            auto *prev = entries[static_cast<size_t>(i - 1)];
            if (key[0] >= prev->text[0] && key[0] <= e->text[0])
                best = i;
        }
    }
    // Outside the range the nearer end is taken: with APPLE and CAT, Z gives CAT, and a key below
    // the first entry gives the first.
    if (best < 0) {
        auto *first = entries[static_cast<size_t>(0)];
        auto *last = entries[static_cast<size_t>(n - 1)];
        if (key[0] <= first->text[0])
            best = 0;
        else if (key[0] >= last->text[0])
            best = n - 1;
        else
            return nullptr;
    }
    return entries[static_cast<size_t>(best)]->rowid;
}

}  // namespace

extern "C" void jdataview_setsearchcolumn(t_jdataview *dv, t_jcolumn *col) noexcept
{
    if (dv)
        dv->searchcolumn = col;
}

extern "C" void jdataview_setreturnkeycolumn(t_jdataview *dv, t_jcolumn *col) noexcept
{
    if (dv)
        dv->returnkeycolumn = col;
}

// The text is matched from its first character, so the caller passes all that has been typed so
// far and not just the last key.
extern "C" void jdataview_keynavigate(t_jdataview *dv, const char *text) noexcept
{
    if (!dv || !dv->searchcolumn)
        return;
    if (!text || !*text) {
        // An empty text ends the search: the cache is dropped, and the next search reads the rows
        // and their texts anew.
        jdataview_freenavcache(dv);
        return;
    }
    // Kept from one key to the next, so the rows are read once for a whole search.
    if (!dv->navcache)
        jdataview_buildnavcache(dv);
    if (!dv->navcache)
        return;
    // Upper case like the entries. These hold 31 characters at most, so a longer key is matched by
    // its first 31.
    char key[64] = {0};
    for (int c = 0; c < 63 && text[c]; ++c)
        key[c] = static_cast<char>(toupper(static_cast<unsigned char>(text[c])));
    void *row = jdataview_search(dv, key);
    if (!row)
        return;
    jdataview_forcecellvisible(dv, dv->searchcolumn->name, row);
    jdataview_selectcell(dv, dv->searchcolumn->name, row);
}
