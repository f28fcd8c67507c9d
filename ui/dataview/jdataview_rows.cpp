// The data view's sections and rows, copying rows as text, and the
// deferred redraws, the only calls other threads may make.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_internal.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

// Keeps row ids in one index map per section and tells the views whenever those rows change.
// Exported calls first validate their section or pick the first one, then pass through shared
// helpers that edit the map and send the numrowschanged notice. Rows are handed in and out as
// plain ids, in null-ended blocks, and turned into a section and index only when a notice needs
// them. Redraw requests take either the model's redraw element or a deferred message, which ends
// as a cell description sent to the views. Handling a notice can remove a view, so code that goes
// on using one looks it up again.
t_jdv_section *section_at(t_jdataview *dv, long index)
{
    return dv && dv->sections ? static_cast<t_jdv_section *>(linklist_getindex(dv->sections, index)) : nullptr;
}

// The section given, when it is one of the model's; null otherwise, so that
// a stale or foreign section pointer is never dereferenced.
t_jdv_section *checked(t_jdataview *dv, t_jdv_section *section)
{
    return jdataview_hassection(dv, section) ? section : nullptr;
}

void rows_changed(t_jdataview *dv) { jdataview_notifycomponents(dv, dvsyms().numrowschanged, nullptr); }

// Appends the ids in order and sends one notice for the whole batch, so adding many rows in one
// call costs the views a single update. A null section is dropped here, which lets callers pass
// the result of checked() straight in. A count of zero still sends the notice.
void add_rows(t_jdataview *dv, t_jdv_section *s, long count, void **ids)
{
    if (!s || !ids)
        return;
    for (long i = 0; i < count; ++i)
        indexmap_append(s->rows, ids[i]);
    rows_changed(dv);
}

// Removes the ids in one indexmap call followed by one notice. Unlike adding, a count of zero or
// less returns before the notice.
void delete_rows(t_jdataview *dv, t_jdv_section *s, long count, void **ids)
{
    if (!s || !ids || count <= 0)
        return;
    indexmap_delete_multi(s->rows, count, ids);
    rows_changed(dv);
}

}  // namespace

// ---- Sections ---------------------------------------------------------------------------------

extern "C" t_jdv_section *jdataview_newsection(t_jdataview *dv, const char *name, void *assoc, t_jsurface *icon,
                                               char open, char headervisible) noexcept
{
    if (!dv || !dv->sections)
        return nullptr;
    t_jdv_section *s = jdataview_section_new(name, assoc, icon, open, headervisible);
    if (!s)
        return nullptr;
    // The model's list holds the section from here on, and jdataview_deletesections frees it. No
    // notice is sent for the new, still empty section; the views hear of it with the next row
    // change.
    linklist_append(dv->sections, s);
    return s;
}

extern "C" long jdataview_numsections(t_jdataview *dv) noexcept
{
    // Gives 0 for a null model or one without a section list, which is what lets the loops over
    // sections below run without checks of their own.
    return dv && dv->sections ? static_cast<long>(linklist_getsize(dv->sections)) : 0;
}

extern "C" t_jdv_section *jdataview_getnthsection(t_jdataview *dv, long index) noexcept
{
    return section_at(dv, index);
}

extern "C" t_symbol *jdataview_section_getname(t_jdataview *dv, t_jdv_section *section) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? s->name : nullptr;
}

extern "C" t_jsurface *jdataview_section_geticon(t_jdataview *dv, t_jdv_section *section) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? s->icon : nullptr;
}

extern "C" long jdataview_section_getnumrows(t_jdataview *dv, t_jdv_section *section) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? static_cast<long>(indexmap_getsize(s->rows)) : 0;
}

extern "C" long jdataview_section_isopen(t_jdataview *dv, t_jdv_section *section) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? s->open : 0;
}

extern "C" long jdataview_section_headervisible(t_jdataview *dv, t_jdv_section *section) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? s->headervisible : 0;
}

// Stores the flag as 0 or 1 and, unlike jdataview_section_setopen, sends no notice.
extern "C" void jdataview_section_setheadervisible(t_jdataview *dv, t_jdv_section *section, long visible) noexcept
{
    if (t_jdv_section *s = checked(dv, section))
        s->headervisible = visible ? 1 : 0;
}

extern "C" void jdataview_section_setopen(t_jdataview *dv, t_jdv_section *section, long open) noexcept
{
    t_jdv_section *s = checked(dv, section);
    // Compares truth values, not raw numbers, so asking for 2 when the flag is 1 counts as no
    // change and the views are not disturbed.
    if (!s || (s->open != 0) == (open != 0))
        return;
    DataViewComponent *first = jdataview_firstview(dv);
    // Taken before the flag changes, since opening or closing a section shifts which rows are on
    // show. The block belongs to this function, which must free it on each path where it is not
    // null.
    void **selection = first ? first->getSelection() : nullptr;
    s->open = open ? 1 : 0;
    rows_changed(dv);
    if (!selection)
        return;
    // The view may have gone while it handled the notice.
    if ((first = jdataview_firstview(dv)) != nullptr)
        first->reselect(selection);
    sysmem_freeptr(selection);
}

// Hands the caller a sysmem block with one byte per section, in section order, to be given back
// later to jdataview_setsectionopenness. Sections open, closed, open give 1, 0, 1 and a spare 0.
// That last byte is no terminator, as a closed section is 0 too. The result is null when memory is
// short.
extern "C" void jdataview_getsectionopenness(t_jdataview *dv, char **state) noexcept
{
    if (!dv || !state)
        return;
    const long n = jdataview_numsections(dv);
    auto *block = reinterpret_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(n + 1)));
    if (block)
        for (long i = 0; i < n; ++i)
            block[i] = section_at(dv, i)->open;
    *state = block;
}

extern "C" void jdataview_setsectionopenness(t_jdataview *dv, char *state) noexcept
{
    if (!dv || !state)
        return;
    // The state must hold at least one byte for each section the model has now. The count is read
    // again on each turn because every section that really changes sends its own notice, and
    // handlers run inside this loop.
    for (long i = 0; i < jdataview_numsections(dv); ++i)
        jdataview_section_setopen(dv, section_at(dv, i), state[i]);
}

namespace {

// Collects the row ids of one section, or of every section in order when only is null. The first
// pass counts, the second fills, so nothing may change the maps in between. Sections of 3 and 2
// rows give a block of 6 pointers, the last one null to end it. The caller frees the block; count
// is written only when the block was made.
void **rows_block(t_jdataview *dv, t_jdv_section *only, long *count)
{
    t_atom_long n = 0;
    for (long i = 0; i < jdataview_numsections(dv); ++i)
        if (!only || section_at(dv, i) == only)
            n += indexmap_getsize(section_at(dv, i)->rows);
    auto **block = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(n + 1) * sizeof(void *)));
    if (!block)
        return nullptr;
    t_atom_long k = 0;
    for (long i = 0; i < jdataview_numsections(dv); ++i) {
        t_jdv_section *s = section_at(dv, i);
        if (only && s != only)
            continue;
        for (t_atom_long r = 0; r < indexmap_getsize(s->rows); ++r)
            block[k++] = indexmap_datafromindex(s->rows, r);
    }
    if (count)
        *count = static_cast<long>(n);
    return block;
}

}  // namespace

extern "C" void **jdataview_section_getallrows(t_jdataview *dv, t_jdv_section *section, long *count) noexcept
{
    t_jdv_section *s = checked(dv, section);
    // Without a view there is no list at all, even when the section has rows, so a null result
    // does not mean that the section is empty.
    if (!s || !jdataview_firstview(dv))
        return nullptr;
    return rows_block(dv, s, count);
}

extern "C" void **jdataview_getallrows(t_jdataview *dv) noexcept
{
    if (!jdataview_firstview(dv))
        return nullptr;
    return rows_block(dv, nullptr, nullptr);
}

// ---- Rows -------------------------------------------------------------------------------------

extern "C" void jdataview_addrow(t_jdataview *dv, void *rowid) noexcept
{
    // The address of the parameter serves as an array of one id, so single rows take the same path
    // as batches.
    add_rows(dv, jdataview_firstsection(dv), 1, &rowid);
}

extern "C" void jdataview_addrows(t_jdataview *dv, long count, void **rowids) noexcept
{
    add_rows(dv, jdataview_firstsection(dv), count, rowids);
}

extern "C" void jdataview_addrowtosection(t_jdataview *dv, t_jdv_section *section, void *rowid) noexcept
{
    add_rows(dv, checked(dv, section), 1, &rowid);
}

extern "C" void jdataview_addrowstosection(t_jdataview *dv, t_jdv_section *section, long count,
                                           void **rowids) noexcept
{
    add_rows(dv, checked(dv, section), count, rowids);
}

// A negative index used to write before the entry array: it inserts at 0.
extern "C" void jdataview_insertrow(t_jdataview *dv, long index, void *rowid) noexcept
{
    t_jdv_section *s = jdataview_firstsection(dv);
    if (!s)
        return;
    const t_atom_long size = indexmap_getsize(s->rows);
    // With 4 rows, an index of 9 becomes 4 and the row goes last, while -3 becomes 0 and it goes
    // first.
    indexmap_insert(s->rows, index < 0 ? 0 : (index > size ? size : index), rowid);
    rows_changed(dv);
}

extern "C" void jdataview_deleterow(t_jdataview *dv, void *rowid) noexcept
{
    delete_rows(dv, jdataview_firstsection(dv), 1, &rowid);
}

extern "C" void jdataview_deleterows(t_jdataview *dv, long count, void **rowids) noexcept
{
    delete_rows(dv, jdataview_firstsection(dv), count, rowids);
}

extern "C" void jdataview_deleterowfromsection(t_jdataview *dv, t_jdv_section *section, void *rowid) noexcept
{
    delete_rows(dv, checked(dv, section), 1, &rowid);
}

extern "C" void jdataview_deleterowsfromsection(t_jdataview *dv, t_jdv_section *section, long count,
                                                void **rowids) noexcept
{
    delete_rows(dv, checked(dv, section), count, rowids);
}

namespace {

// Takes the selection as a null-ended block of row ids and counts up to the null, because
// delete_rows needs a length. The block is freed as soon as the rows are gone.
void delete_selected(t_jdataview *dv, DataViewComponent *view)
{
    if (!view)
        return;
    void **selection = view->getSelection();
    if (!selection)
        return;
    long n = 0;
    while (selection[n])
        ++n;
    delete_rows(dv, jdataview_firstsection(dv), n, selection);
    sysmem_freeptr(selection);
    // The notice may have taken the view away.
    if (linklist_objptr2index(dv->views, view) >= 0)
        view->deselectAll();
}

}  // namespace

extern "C" void jdataview_deleteselectedrows(t_jdataview *dv) noexcept
{
    delete_selected(dv, jdataview_firstview(dv));
}

extern "C" void jdataview_deleteselectedrowsforview(t_jdataview *dv, t_object *patcherview) noexcept
{
    delete_selected(dv, jdataview_matchpatcherview(dv, patcherview));
}

extern "C" void jdataview_clear(t_jdataview *dv) noexcept
{
    if (!dv || !dv->sections)
        return;
    // Every map is emptied first because the call below spares the first section, which would
    // otherwise keep its rows. That section stays so that jdataview_addrow still has somewhere to
    // add to.
    for (long i = 0; i < jdataview_numsections(dv); ++i)
        indexmap_clear(section_at(dv, i)->rows);
    jdataview_deletesections(dv, false);
    rows_changed(dv);
}

// Counts rows in closed sections as well as open ones.
extern "C" int jdataview_getnumrows(t_jdataview *dv) noexcept
{
    t_atom_long n = 0;
    for (long i = 0; i < jdataview_numsections(dv); ++i)
        n += indexmap_getsize(section_at(dv, i)->rows);
    return static_cast<int>(n);
}

// Searches the sections in order and gives the index within the section that holds the row, not a
// position in the whole view. With sections of 3 and 2 rows, the last row gives index 1 and the
// second section. A row found nowhere gives 0 and the first section, the same answer as for the
// first row there, so callers cannot tell the two apart from the result.
extern "C" long jdataview_row2id(t_jdataview *dv, void *rowid, t_jdv_section **section) noexcept
{
    for (long i = 0; i < jdataview_numsections(dv); ++i) {
        t_jdv_section *s = section_at(dv, i);
        t_atom_long index = 0;
        if (indexmap_indexfromdata(s->rows, rowid, &index) == 0) {
            if (section)
                *section = s;
            return static_cast<long>(index);
        }
    }
    if (section)
        *section = jdataview_firstsection(dv);
    return 0;
}

extern "C" void *jdataview_id2row(t_jdataview *dv, t_jdv_section *section, long index) noexcept
{
    t_jdv_section *s = checked(dv, section);
    return s ? indexmap_datafromindex(s->rows, index) : nullptr;
}

// ---- Rows as text and messages per row ---------------------------------------------------------

namespace {

// The column at a position as copying takes it: the first view's header
// column there (hidden ones included), else the model's.
t_jcolumn *copy_column(t_jdataview *dv, long position) { return jdataview_getnthcolumn(dv, position); }

}  // namespace

// Builds one line per row from the client's cell texts, each line ended by a carriage return.
// Empty cells add neither text nor separator: cells "a", "" and "c" with a comma give "a,c". A row
// with no text adds no line. The caller frees the sysmem block; when there is nothing to copy or
// memory is short, *text is left as it was, so it should be set to null before the call.
extern "C" void jdataview_gettextinrows(t_jdataview *dv, void **rowids, const char *separator, char **text) noexcept
{
    if (!dv || !rowids || !text)
        return;
    std::string all;
    const char *sep = separator ? separator : "";
    for (void **row = rowids; *row; ++row) {
        bool any = false;
        for (long c = 0; c < dv->numcolumns; ++c) {
            t_jcolumn *col = copy_column(dv, c);
            if (!col || !col->name || !dv->client)
                continue;
            char cell[512] = {0};
            // The client writes straight into the buffer and is told its size; the last byte is
            // then set to 0 in case it filled all 512 without ending the text.
            object_method(dv->client, dvsyms().getcelltext, col->name, *row, cell, reinterpret_cast<void *>(512L));
            cell[511] = 0;
            if (!cell[0])
                continue;
            if (any)
                all += sep;
            all += cell;
            any = true;
        }
        if (any)
            all += '\r';
    }
    if (all.empty())
        return;
    auto *out = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(all.size() + 1)));
    if (!out)
        return;
    std::memcpy(out, all.c_str(), all.size() + 1);
    *text = out;
}

extern "C" void jdataview_applytorows(t_jdataview *dv, t_symbol *msg, void *percolumn, void **rowids) noexcept
{
    if (!dv || !dv->client || !msg || !rowids)
        return;
    for (void **row = rowids; *row; ++row) {
        // Without percolumn the client gets one message per row with only the row id. With it, the
        // message goes once per column and carries the column name before the row id.
        if (!percolumn) {
            object_method(dv->client, msg, *row);
            continue;
        }
        for (long c = 0; c < dv->numcolumns; ++c)
            if (t_jcolumn *col = copy_column(dv, c))
                object_method(dv->client, msg, col->name, *row);
    }
}

extern "C" void jdataview_applytoselectedrows(t_jdataview *dv, t_symbol *msg, void *percolumn) noexcept
{
    void **selection = jdataview_getselectedrows(dv);
    if (!selection)
        return;
    jdataview_applytorows(dv, msg, percolumn, selection);
    // The selection block came from jdataview_getselectedrows and is this function's to free once
    // the messages are sent.
    sysmem_freeptr(selection);
}

// ---- Deferred redraws --------------------------------------------------------------------------
//
// Other threads only set the redraw element or queue a call: the rows
// (their maps, their sections) are the main thread's, so a row or column
// is looked up where the call runs, never on the calling thread.

namespace {

// Atoms (column id, row index, section), as the main thread builds them.
void jdataview_dfn(t_jdataview *dv, t_symbol *msg, long argc, t_atom *argv)
{
    if (argc < 3 || !argv)
        return;
    const long col = static_cast<long>(atom_getlong(argv));
    const long row = static_cast<long>(atom_getlong(argv + 1));
    auto *section = static_cast<t_jdv_section *>(atom_getobj(argv + 2));
    const t_dvsyms &s = dvsyms();
    // An index of -1 means unknown, but only where the message needs that index. A rowchanged for
    // row 4 arrives with column -1 and goes out as it is, whereas a columnchanged with column -1
    // names nothing to repaint and becomes a general cellschanged.
    if ((msg == s.rowchanged && row == -1) || (msg == s.columnchanged && col == -1) ||
        (msg == s.onecellchanged && (row == -1 || col == -1))) {
        jdataview_notifycomponents(dv, s.cellschanged, nullptr);
        return;
    }
    t_celldesc desc{row, col, section, 0};
    jdataview_notifycomponents(dv, msg, &desc);
}

void defer_redraw(t_jdataview *dv, t_symbol *msg, long col, long row, t_jdv_section *section)
{
    t_atom av[3];
    atom_setlong(av, col);
    atom_setlong(av + 1, row);
    atom_setobj(av + 2, section);
    defer_typed<jdataview_dfn>(dv, msg, 3, av);
}

// From another thread: (row id) or (column name) resolved on the main
// thread, then as above.
void jdataview_dfn_resolve(t_jdataview *dv, t_symbol *msg, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    // The message decides what the single atom holds: a row id for rowchanged, a column name
    // otherwise. Callers must pair them accordingly.
    if (msg == dvsyms().rowchanged) {
        void *rowid = atom_getobj(argv);
        t_jdv_section *section = nullptr;
        const long row = jdataview_row2id(dv, rowid, &section);
        defer_redraw(dv, msg, -1, row, section);
    } else {
        t_symbol *name = atom_getsym(argv);
        defer_redraw(dv, msg, jdataview_colname2id(dv, name), -1, jdataview_firstsection(dv));
    }
}

}  // namespace

extern "C" void jdataview_redrawcell(t_jdataview *dv, t_symbol *colname, void *rowid) noexcept
{
    if (!dv || !dv->qelem)
        return;
    // Off the main thread the row cannot be looked up, so the request falls back to the redraw
    // element, as it does when the name or row is missing.
    if (!colname || !*colname->s_name || !rowid || !systhread_ismainthread()) {
        qelem_set(dv->qelem);
        return;
    }
    t_jdv_section *section = nullptr;
    jdataview_row2id(dv, rowid, &section);
    // A row in a closed section is not on show, so its change needs no redraw.
    if (section && section->open)
        qelem_set(dv->qelem);
}

extern "C" void jdataview_redrawrow(t_jdataview *dv, void *rowid) noexcept
{
    if (!dv)
        return;
    if (!rowid) {
        qelem_set(dv->qelem);
        return;
    }
    // Only the id travels to the main thread. Its index is found there, by jdataview_dfn_resolve,
    // because the maps may not be read from this thread.
    if (!systhread_ismainthread()) {
        t_atom a;
        atom_setobj(&a, rowid);
        defer_typed<jdataview_dfn_resolve>(dv, dvsyms().rowchanged, 1, &a);
        return;
    }
    t_jdv_section *section = nullptr;
    const long row = jdataview_row2id(dv, rowid, &section);
    defer_redraw(dv, dvsyms().rowchanged, -1, row, section);
}

extern "C" void jdataview_redrawcolumn(t_jdataview *dv, t_symbol *colname) noexcept
{
    if (!dv)
        return;
    if (!colname || !*colname->s_name) {
        qelem_set(dv->qelem);
        return;
    }
    if (!systhread_ismainthread()) {
        t_atom a;
        atom_setsym(&a, colname);
        defer_typed<jdataview_dfn_resolve>(dv, dvsyms().columnchanged, 1, &a);
        return;
    }
    // The row is -1 since the whole column is meant; jdataview_dfn accepts that for columnchanged.
    defer_redraw(dv, dvsyms().columnchanged, jdataview_colname2id(dv, colname), -1, jdataview_firstsection(dv));
}

// ---- Editing and enabling -----------------------------------------------------------------------

namespace {

// Runs after the delay set by jdataview_editcell and looks up the row and column only now, so rows
// added or removed in the meantime do not send the edit to an outdated index.
void jdataview_doeditcell(t_jdataview *dv, t_symbol *, long argc, t_atom *argv)
{
    if (argc < 2 || !argv)
        return;
    t_jdv_section *section = nullptr;
    const long row = jdataview_row2id(dv, atom_getobj(argv + 1), &section);
    t_celldesc desc{row, jdataview_colname2id(dv, atom_getsym(argv)), section, 0};
    jdataview_notifycomponents(dv, dvsyms().editcell, &desc);
}

}  // namespace

extern "C" void jdataview_editcell(t_jdataview *dv, t_symbol *colname, void *rowid) noexcept
{
    if (!dv)
        return;
    t_atom av[2];
    atom_setsym(av, colname ? colname : gensym(""));
    atom_setobj(av + 1, rowid);
    schedule_defer(dv, defer_callback<jdataview_doeditcell>(), 300, nullptr, 2, av);
}

extern "C" void jdataview_enablerow(t_jdataview *dv, void *rowid, long enable) noexcept
{
    if (!dv)
        return;
    t_jdv_section *section = nullptr;
    const long row = jdataview_row2id(dv, rowid, &section);
    // Column -1 marks the whole row. The same description serves both notices: the views learn the
    // new enabled state first and are then told that the row changed.
    t_celldesc desc{row, -1, section, enable};
    jdataview_notifycomponents(dv, dvsyms().rowenabled, &desc);
    jdataview_notifycomponents(dv, dvsyms().rowchanged, &desc);
}

extern "C" void jdataview_enablecell(t_jdataview *dv, t_symbol *colname, void *rowid, long enable) noexcept
{
    // An unknown column ends the call here, before any notice, as its id is needed for the
    // description.
    t_jcolumn *col = jdataview_getnamedcolumn(dv, colname);
    if (!col)
        return;
    t_jdv_section *section = nullptr;
    const long row = jdataview_row2id(dv, rowid, &section);
    t_celldesc desc{row, col->id, section, enable};
    jdataview_notifycomponents(dv, dvsyms().cellenabled, &desc);
    jdataview_notifycomponents(dv, dvsyms().cellschanged, nullptr);
}
