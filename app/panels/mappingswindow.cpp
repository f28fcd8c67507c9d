// The Parameter Mappings window (see mappingswindow.h). The rows are the
// model's records themselves, opaque row ids that the model frees and
// makes anew on every change, after which it fills the window again: an
// edit's re-selection therefore waits behind that refill, and is dropped
// when the table goes before it runs.
#include "app/panels/mappingswindow.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "app/panels/tablewindow.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jcolor.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/parameters/mapping_internal.h"
#include "ui/widgets/tabbox.h"

// Instances come from object_alloc and are reached by casting a t_object pointer, so w has to stay
// the first member.
struct t_mapwindow {
    t_tablewindow w;              // head: the window's patcher, view and table
    t_object *patcher;            // the top patcher shown; attached to, not owned
    t_symbol *filter;             // "midi" or "key"
    t_object *tabs;               // the view selector box in the window patcher; attached to
    t_object *line;               // the separator box above the table
    // Holds the records of both source types; filter decides which of them the table lists, so
    // changing the view needs no new list from the model. The vector is made with a non-throwing
    // new and can be null, which is why its users test it first.
    std::vector<parameter_mapinfo *> *rows;  // every record last given, not owned
};

// The colours and the row height are also attributes, which parameter_map_window_build registers
// by their offset in this struct, so their types and array lengths must match what is registered
// there.
struct t_mapwindata {
    t_jbox box;
    t_jdataview *dv;
    // Set by make_window_patcher once the table box exists. Until then it is null, and edits,
    // learning and re-selection do nothing.
    t_mapwindow *owner;
    double selectcolor[4];
    double brgba[4];
    double frgba[4];
    double rowheight;
    char busy;  // set while an edit is with the model
};

namespace {

// gensym gives one symbol per spelling, so the column, message and source type tests below can
// compare pointers instead of text.
t_symbol *S(const char *text) { return gensym(text); }

struct MapWindowState {
    t_kivclass *windowclass = nullptr;
    t_kivclass *tableclass = nullptr;
    // The re-selections queued by edits, by number: the table they are for
    // (null once it went), the column and a copy of the edited record.
    struct Pending {
        t_mapwindata *table;
        t_symbol *column;
        parameter_mapinfo copy;
    };
    // The deferred call carries just the number, never a pointer to the table. That lets
    // windata_free mark an entry as dead while its call is still queued.
    std::map<long, Pending> pending;
    long nextpending = 1;
};
MapWindowState s_mw;

// ---- Columns and cells ------------------------------------------------------------------------

const tablebox_column kColumns[] = {
    {"active", "On", 30, 10, 400, 0, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"type", "Type", 40, 10, 400, TABLECOLUMN_HIDEABLE, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"source", "Source", 60, 10, 400, 0, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"parameter", "Parameter", 60, 10, 400, 0, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"min", "Min.", 50, 10, 400, TABLECOLUMN_NUMERIC, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"max", "Max.", 50, 10, 400, TABLECOLUMN_NUMERIC, "map_setvalue", "map_rowcomponent", nullptr, 0, nullptr},
    {"exponent", "Exponent", 50, 10, 400, TABLECOLUMN_NUMERIC | TABLECOLUMN_HIDEABLE, "map_setvalue",
     "map_rowcomponent", nullptr, 0, nullptr},
    {"steps", "Steps", 40, 10, 400, TABLECOLUMN_NUMERIC | TABLECOLUMN_HIDEABLE, "map_setvalue", "map_rowcomponent",
     nullptr, 0, nullptr},
    {"relative", "Relative Mode", 70, 10, 400, TABLECOLUMN_NUMERIC | TABLECOLUMN_HIDEABLE, "map_setvalue",
     "map_rowcomponent", nullptr, 0, nullptr},
    {"trigger", "Trigger Mode", 70, 10, 400, TABLECOLUMN_NUMERIC | TABLECOLUMN_HIDEABLE, "map_setvalue",
     "map_rowcomponent", nullptr, 0, nullptr},
    {"pickup", "Pickup Mode", 70, 10, 400, TABLECOLUMN_NUMERIC | TABLECOLUMN_HIDEABLE, "map_setvalue",
     "map_rowcomponent", nullptr, 0, nullptr},
};

// In these three arrays a label's position is the value stored in the record, so reordering them
// would change what existing mappings show. The counts in mode_menu must follow their lengths.
const char *const kRelativeModes[] = {"Off", "Brask User / Arturia REL 2", "Arturia REL 1", "Arturia REL 3"};
const char *const kTriggerModes[] = {"Toggle", "Momentary Switch", "Cycle", "Retrigger"};
const char *const kPickupModes[] = {"Off", "Pickup", "Scale"};

struct ModeMenu {
    const char *const *labels;
    long count;
};

// The column's mode menu; count 0 for a column without one.
ModeMenu mode_menu(t_symbol *col)
{
    if (col == S("relative"))
        return {kRelativeModes, 4};
    if (col == S("trigger"))
        return {kTriggerModes, 4};
    if (col == S("pickup"))
        return {kPickupModes, 3};
    return {nullptr, 0};
}

// A column that is neither relative nor trigger falls through to pickup, so callers first make
// sure that mode_menu gives the column a count.
long mode_index(const parameter_mapinfo *r, t_symbol *col)
{
    if (col == S("relative"))
        return r->relative;
    if (col == S("trigger"))
        return r->trigger;
    return r->pickup;
}

// The Type column shows a source type only when the model knows it as a global source; otherwise
// the cell keeps its INVALID text.
bool registered(t_symbol *srctype) { return srctype && parameter_map_global_source(srctype) != nullptr; }

t_symbol *readable_source(const parameter_mapinfo *r)
{
    // When there is no readable name the raw source name stands in. That may itself be null, so
    // callers test the result.
    t_symbol *readable = parameter_map_readablesrcname_fromsrcname(r->srctype, r->srcname);
    return readable ? readable : r->srcname;
}

std::string cell_text(const parameter_mapinfo *r, t_symbol *col)
{
    // INVALID is written first and each branch overwrites it only when it has something to show. A
    // missing name, an unregistered type or an unknown column therefore needs no handling of its
    // own. Text longer than 255 characters is cut by snprintf.
    char text[256] = "INVALID";
    if (!r || !col)
        return text;
    if (col == S("active")) {
        std::snprintf(text, sizeof text, "%d", r->active);
    } else if (col == S("type")) {
        if (registered(r->srctype))
            std::snprintf(text, sizeof text, "%s", r->srctype->s_name);
    } else if (col == S("source")) {
        if (t_symbol *s = readable_source(r))
            std::snprintf(text, sizeof text, "%s", s->s_name);
    } else if (col == S("parameter")) {
        if (r->dstname)
            std::snprintf(text, sizeof text, "%s", r->dstname->s_name);
    } else if (col == S("min") || col == S("max") || col == S("exponent")) {
        // Exponent is the record's scale field. All three values get three decimals, so 0.5 shows
        // as 0.500.
        double v = col == S("min") ? r->min : col == S("max") ? r->max : r->scale;
        std::snprintf(text, sizeof text, "%0.3f", v);
    } else if (col == S("steps")) {
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(r->steps));
    } else if (ModeMenu m = mode_menu(col); m.count) {
        long i = mode_index(r, col);
        // The index comes from the record and is checked before it reaches the label array. A
        // trigger of 1 shows Momentary Switch, while a trigger of 4 is outside the four labels and
        // leaves INVALID.
        if (i >= 0 && i < m.count)
            std::snprintf(text, sizeof text, "%s", m.labels[i]);
    }
    return text;
}

// Exponent and Steps do not apply with flags bit 0; Relative Mode only
// with bit 1.
bool greyed(const parameter_mapinfo *r, t_symbol *col)
{
    // For example, flags 0 leaves Exponent and Steps usable and greys Relative Mode; flags 1 greys
    // all three; flags 2 greys none; flags 3 greys Exponent and Steps but not Relative Mode.
    if (col == S("exponent") || col == S("steps"))
        return (r->flags & 1) != 0;
    if (col == S("relative"))
        return (r->flags & 2) == 0;
    return false;
}

// Greyed cells are refused here as well as coloured by windata_getcelltextcolor, both from the
// same test, so what looks disabled cannot be edited.
bool editable(const parameter_mapinfo *r, t_symbol *col)
{
    if (!r || col == S("type"))
        return false;
    return !greyed(r, col);
}

// ---- The table box ----------------------------------------------------------------------------

t_mapwindata *table_of(t_object *o)
{
    // The class is compared before the cast, so an object of another class gives null rather than
    // being read as a table. It also gives null as long as the table class is not registered.
    return o && s_mw.tableclass && object_class(o) == s_mw.tableclass ? reinterpret_cast<t_mapwindata *>(o) : nullptr;
}

void windata_getcelltext(t_mapwindata *, t_symbol *col, void *rowid, char *text, long size)
{
    tablebox_copytext(text, size, cell_text(static_cast<parameter_mapinfo *>(rowid), col).c_str());
}

// The typed counterpart of cell_text: numbers stay numbers and modes are given as their index, not
// their label. The branches have to be kept in step with those of cell_text.
void windata_getcellvalue(t_mapwindata *, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    auto *r = static_cast<parameter_mapinfo *>(rowid);
    if (!count || !av)
        return;
    *count = 1;
    // As in cell_text, INVALID stands until a branch replaces it, so a numeric column asked about
    // a null row answers with a symbol.
    atom_setsym(av, S("INVALID"));
    if (!r || !col)
        return;
    if (col == S("active"))
        atom_setlong(av, r->active ? 1 : 0);
    else if (col == S("type")) {
        if (registered(r->srctype))
            atom_setsym(av, r->srctype);
    } else if (col == S("source")) {
        if (t_symbol *s = readable_source(r))
            atom_setsym(av, s);
    } else if (col == S("parameter")) {
        if (r->dstname)
            atom_setsym(av, r->dstname);
    } else if (col == S("min"))
        atom_setfloat(av, r->min);
    else if (col == S("max"))
        atom_setfloat(av, r->max);
    else if (col == S("exponent"))
        atom_setfloat(av, r->scale);
    else if (col == S("steps"))
        atom_setlong(av, r->steps);
    else if (mode_menu(col).count)
        atom_setlong(av, mode_index(r, col));
}

long windata_getcelleditable(t_mapwindata *, t_symbol *col, void *rowid)
{
    return editable(static_cast<parameter_mapinfo *>(rowid), col) ? 1 : 0;
}

// For cells that are not greyed the colour is left as the caller passed it.
void windata_getcelltextcolor(t_mapwindata *, t_symbol *col, void *rowid, t_jrgba *color)
{
    auto *r = static_cast<parameter_mapinfo *>(rowid);
    if (r && color && greyed(r, col))
        jcolor_getcolor(S("inspector_disabled_text"), color, nullptr);
}

void windata_getcellmenu(t_mapwindata *, t_symbol *col, void *rowid, long *count, t_atom *items, char **enables,
                         long *current)
{
    auto *r = static_cast<parameter_mapinfo *>(rowid);
    ModeMenu m = mode_menu(col);
    if (!count || !items)
        return;
    // A count of 0 tells the caller that this cell has no menu, which covers a null row as well as
    // a column without modes.
    if (!r || !m.count) {
        *count = 0;
        return;
    }
    // Sized for the longest mode list, four labels; a longer list needs more entries here. Pickup
    // Mode uses the first three.
    const char on[4] = {1, 1, 1, 1};
    tablebox_setmenu(count, items, enables, current, m.labels, on, m.count, mode_index(r, col));
}

// The row is not looked at, so a column has the same kind of component from top to bottom.
void windata_rowcomponent(t_mapwindata *, t_symbol *col, void *, long *kind, long *options, t_symbol **)
{
    if (!kind || !options)
        return;
    *options = 0;
    if (col == S("active"))
        *kind = 1;
    else if (mode_menu(col).count) {
        *kind = 5;
        *options = 1;
    } else
        *kind = 2;
}

// A row id is already the record's pointer, so it serves as the row's object unchanged.
void *windata_getrowobject(t_mapwindata *, t_symbol *, void *rowid) { return rowid; }

// Runs once the model has rebuilt its records: selects the column's cell
// in the first row naming the same mapping.
void selectrow_later(void *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    // The number is looked up instead of trusting a pointer. If no entry is found there is nothing
    // to select.
    auto found = s_mw.pending.find(static_cast<long>(atom_getlong(av)));
    if (found == s_mw.pending.end())
        return;
    // The entry is copied out and erased before the table is tested, so a dropped re-selection
    // also leaves the map.
    MapWindowState::Pending p = found->second;
    s_mw.pending.erase(found);
    t_mapwindata *table = p.table;
    if (!table || !table->dv || !table->owner || !table->owner->rows)
        return;
    // The old record pointer cannot be compared, as the model makes new records, so the three
    // symbols that name a mapping are. Values such as min or steps are left out of the match. With
    // two records of the same names the first one wins, and if none matches the selection stays as
    // it is.
    for (parameter_mapinfo *r : *table->owner->rows)
        if (r->srctype == p.copy.srctype && r->srcname == p.copy.srcname && r->dstname == p.copy.dstname) {
            jdataview_selectcell(table->dv, p.column, r);
            return;
        }
}

// The entry is in the map before the call is queued, so selectrow_later can find it. The counter
// just goes up, which keeps two quick edits apart: the first may wait as 1 and the second as 2.
void queue_selectrow(t_mapwindata *x, t_symbol *col, const parameter_mapinfo &copy)
{
    long id = s_mw.nextpending++;
    s_mw.pending[id] = {x, col, copy};
    t_atom a;
    atom_setlong(&a, id);
    defer_low_typed<selectrow_later>(nullptr, nullptr, 1, &a);
}

// One edit handed to the model; true when a copy is kept for re-selection.
bool apply_edit(t_mapwindata *x, t_symbol *col, parameter_mapinfo *r, t_atom *a, parameter_mapinfo *kept)
{
    // The patcher becomes null when window_notify hears that it was freed; an edit arriving after
    // that is refused.
    t_object *patcher = x->owner ? x->owner->patcher : nullptr;
    if (!patcher)
        return false;
    // A new source or parameter changes which mapping the record is, so these two columns go to
    // the model by name through a call of their own. The 1 or 0 tells it whether the parameter or
    // the source is renamed. An atom that is not a symbol is refused.
    if (col == S("source") || col == S("parameter")) {
        t_symbol *name = atom_gettype(a) == A_SYM ? atom_getsym(a) : nullptr;
        if (!name || parameter_map_updatesrcdst(patcher, r, name, col == S("parameter") ? 1 : 0, kept) != 0) {
            // The cell is drawn again from the record, so the rejected text does not stay on
            // screen.
            if (x->dv)
                jdataview_redrawcell(x->dv, col, r);
            return false;
        }
        return true;
    }
    // The copy is taken before the call because the record may be gone afterwards. It still has
    // the old active value, which does no harm, as re-selection compares names only.
    if (col == S("active")) {
        *kept = *r;
        return parameter_map_active(patcher, r->srctype, r->dstname, atom_getlong(a) != 0) == 0;
    }
    // The edit is made on a copy with one field changed, and the model gets the record and the
    // copy together. The record itself is never written here, so a refused edit has nothing to
    // restore.
    parameter_mapinfo now = *r;
    if (col == S("min"))
        now.min = atom_getfloat(a);
    else if (col == S("max"))
        now.max = atom_getfloat(a);
    else if (col == S("exponent"))
        now.scale = atom_getfloat(a);
    else if (col == S("steps"))
        now.steps = atom_getlong(a);
    else if (col == S("relative"))
        now.relative = static_cast<int32_t>(atom_getlong(a));
    else if (col == S("trigger"))
        now.trigger = static_cast<int32_t>(atom_getlong(a));
    else if (col == S("pickup"))
        now.pickup = static_cast<int32_t>(atom_getlong(a));
    else
        return false;
    // On success the copy is kept, not the record, which may have been freed during the call.
    if (parameter_map_updatemap(patcher, r, &now) != 0)
        return false;
    *kept = now;
    return true;
}

void windata_setvalue(t_mapwindata *x, t_symbol *col, void *rowid, long ac, t_atom *av)
{
    auto *r = static_cast<parameter_mapinfo *>(rowid);
    // An edit that arrives while another is with the model is dropped, not queued. The editable
    // test is repeated here, so a message sent straight to the table cannot change a greyed cell
    // either.
    if (!r || x->busy || ac < 1 || !av || col == S("type") || !editable(r, col))
        return;
    t_symbol *column = col;
    x->busy = 1;
    // Filled by apply_edit and read only when that returns true, so the zeroed record is never
    // searched for.
    parameter_mapinfo kept{};
    bool keep = apply_edit(x, column, r, av, &kept);
    x->busy = 0;
    // The record may be gone now: only the copy is used from here on.
    if (keep)
        queue_selectrow(x, column, kept);
}

// Selecting a row makes its destination parameter the one that learning applies to, so the user
// can pick a row and then move a control.
void windata_selectedrow(t_mapwindata *x, void *rowid)
{
    auto *r = static_cast<parameter_mapinfo *>(rowid);
    if (r && x->owner && x->owner->patcher)
        parameter_map_setlearning_forparameter(x->owner->patcher, r->dstname);
}

// The data view's own word for a selection.
void windata_selected(t_mapwindata *x, t_symbol *, void *rowid) { windata_selectedrow(x, rowid); }

// Losing the selection leaves the learning target where the last selected row put it.
void windata_unselected(t_mapwindata *) {}

void *windata_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = s_mw.tableclass ? static_cast<t_mapwindata *>(object_alloc(s_mw.tableclass)) : nullptr;
    if (!x)
        return nullptr;
    // The defaults go in before tablebox_new receives the arguments, and the row height is read
    // back after it, so a value set from the arguments reaches the view and is not overwritten.
    x->rowheight = 18;
    const double white[4] = {1, 1, 1, 1}, text[4] = {0.95, 0.95, 0.95, 1};
    std::memcpy(x->brgba, white, sizeof white);
    std::memcpy(x->frgba, text, sizeof text);
    // object_free runs windata_free, so a table that failed half way is given up by the same route
    // as a finished one.
    if (tablebox_new(x, 8192, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    tablebox_viewspec spec;
    spec.rowheight = x->rowheight;
    spec.multipleselection = true;
    spec.columnclue = S("columnclue");
    x->dv = tablebox_makeview(&x->box, spec);
    // Without a view the box is still returned; the functions that need dv test it and then do
    // nothing.
    if (x->dv) {
        tablebox_addcolumns(x->dv, kColumns);
        // The columns are fetched back by name because the text colour message, the dragging and
        // the visibility are set on the made column, not through kColumns.
        for (const tablebox_column &c : kColumns)
            if (t_jcolumn *col = jdataview_getnamedcolumn(x->dv, S(c.name))) {
                jcolumn_setcelltextcolormsg(col, S("getcelltextcolor"));
                jcolumn_setdraggable(col, 0);
                // The source type is there to be shown, not at first.
                if (std::strcmp(c.name, "type") == 0)
                    jcolumn_setvisible(col, 0);
            }
    }
    // Comes last, after the view and its columns are in place.
    jbox_ready(&x->box);
    return x;
}

// Entries are cleared but not erased, because their deferred calls are still on the way and remove
// them by number. Until then mappingswindow_pendingselections goes on counting them.
void windata_free(t_mapwindata *x)
{
    // A re-selection still queued for this table finds it gone.
    for (auto &p : s_mw.pending)
        if (p.second.table == x)
            p.second.table = nullptr;
    tablebox_free(x);
}

// ---- The window -------------------------------------------------------------------------------

t_mapwindow *window_of(t_object *o)
{
    return o && s_mw.windowclass && object_class(o) == s_mw.windowclass ? reinterpret_cast<t_mapwindow *>(o) : nullptr;
}

// Gives null for a null window, for a window whose table is not made yet and for a table box of
// another class, so callers need one test.
t_mapwindata *window_table(t_mapwindow *x) { return x ? table_of(x->w.table) : nullptr; }

void fill_table(t_mapwindow *x)
{
    t_mapwindata *t = window_table(x);
    if (!t || !t->dv || !x->rows)
        return;
    // Clearing first makes the function repeatable: a second call gives the same rows, not
    // doubles. Records given as midi, key, midi list two rows under midi and one under key, in the
    // order given.
    jdataview_clear(t->dv);
    for (parameter_mapinfo *r : *x->rows)
        if (r->srctype == x->filter)
            jdataview_addrow(t->dv, r);
}

// Despite the name, the list replaces the rows held before and is not added to them. The old
// pointers are dropped whole, since the model may have freed those records. Null elements are
// skipped, and a null list changes nothing.
void window_addsomerows(t_mapwindow *x, t_linklist *list)
{
    if (!list || !x->rows)
        return;
    x->rows->clear();
    for (long i = 0; i < static_cast<long>(linklist_getsize(list)); ++i)
        if (auto *r = static_cast<parameter_mapinfo *>(linklist_getindex(list, i)))
            x->rows->push_back(r);
    fill_table(x);
}

// Empties the kept list together with the table, so that a later change of filter cannot bring
// back records the model is about to free.
void window_clear(t_mapwindow *x)
{
    if (x->rows)
        x->rows->clear();
    if (t_mapwindata *t = window_table(x))
        if (t->dv)
            jdataview_clear(t->dv);
}

void window_getviewer(t_mapwindow *x, t_object **out)
{
    if (out)
        *out = x->w.table;
}

t_object *window_getpatcherview(t_mapwindow *x) { return x->w.view ? x->w.view : nullptr; }

// The sidebar argument changes just the toolbar. The patcher is made once per window, so the
// choice made on the first call holds for as long as that patcher lives.
bool make_window_patcher(t_mapwindow *x, long sidebar)
{
    t_jrgba bg{1, 1, 1, 1};
    jcolor_getcolor(S("inspector_background"), &bg, nullptr);
    t_symbol *name = x->patcher ? jpatcher_get_name(x->patcher) : nullptr;
    char title[512];
    // The translated title is used as the format, so a translation must keep exactly one %s.
    std::snprintf(title, sizeof title, str_tr("Mappings in %s"), name ? name->s_name : "");
    tablewindow_patcherspec spec;
    spec.rect = {600, 100, 600, 600};
    spec.title = title;
    spec.bgcolor = &bg;
    spec.toolbarid = sidebar ? "mappings" : "mappings_notitle";
    spec.nomenu = true;
    spec.lockedbgtheme = "inspector_background";
    if (!tablewindow_makepatcher(&x->w, spec))
        return false;
    // The table starts at 30, below the 30 high view selector, and is 570 high, which fills the
    // 600 of the window.
    t_object *table = tablewindow_maketable(&x->w, "parameter_map_windata",
                                            "@kivclass parameter_map_windata @patching_rect %.6f %.6f %.6f %.6f "
                                            "@fontname Arial @fontsize 12. @rowheight 18. @selectcolor 0.57 0.54 0.31 1.",
                                            0.0, 30.0, 600.0, 570.0);
    // If the table box could not be made there is no owner to set, yet the function still returns
    // true, as the patcher exists. Callers that need a table must test for it themselves.
    if (t_mapwindata *t = table_of(table))
        t->owner = x;
    return true;
}

// The tab's name of a source type, and the source type of a tab.
t_symbol *tabname_of(t_symbol *filter)
{
    if (filter == S("midi"))
        return S("MIDI");
    if (filter == S("key"))
        return S("Keyboard");
    // Another source type passes through under its own name: the filter can also come from the
    // model's mapping mode or an updatefilter message, not just from the two tabs.
    return filter;
}

void show_filter_on_tab(t_mapwindow *x)
{
    if (!x->tabs || !x->filter)
        return;
    t_symbol *name = tabname_of(x->filter);
    // The name is compared first, so a tab that already shows the filter gets no message and sends
    // no change back.
    if (object_attr_getsym(x->tabs, S("activetabname")) != name)
        object_method(x->tabs, S("symbol"), name);
}

// The separator and the view selector above the table, as wide as the
// view's canvas.
void make_selector(t_mapwindow *x)
{
    // A tab already there means the selector is made, which lets both makepatcherview and
    // mappingswindow_maketable call this repeatedly.
    if (x->tabs || !x->w.patcher)
        return;
    // The size of 600 stands when there is no view yet or the view cannot answer, as when the
    // table is made without showing it.
    t_rect visible{0, 0, 600, 600};
    if (x->w.view && zgetfn(x->w.view, S("getvisiblecanvasrect")))
        object_method(x->w.view, S("getvisiblecanvasrect"), &visible);
    const double width = visible.width > 0 ? visible.width : 600;
    char line[256];
    std::snprintf(line, sizeof line, "@kivclass vell.line @patching_rect 0. 29. %.2f 2. @linecolor 0.5 0.5 0.5 1.0",
                  width);
    // The separator's class may be missing: the window then goes without it.
    t_object *linebox = class_findbyname(S("box"), S("vell.line")) ? newobject_sprintf(x->w.patcher, "%s", line) : nullptr;
    x->line = linebox ? jbox_get_object(linebox) : nullptr;
    std::string text = "@kivclass tab @patching_rect 0. 0. " + std::to_string(width) + " 30. @fontsize 11.6 @fontname ";
    // Quoted if need be, because a font name with a space would otherwise split into two
    // arguments. The translated texts below need it for the same reason.
    text += mayquote(systemfontname());
    text += " @fontface bold @tabs MIDI Keyboard @mode 1 @valign 1 @segmented 1 @colorselectedtext 1 @annotation_name ";
    text += mayquote(str_tr("View Selector"));
    text += " @annotation ";
    text += mayquote(str_tr("Use this tab to filter the mappings you are viewing"));
    // The text goes in as an argument to %s, not as the format, so a percent sign in a translation
    // or font name is taken literally.
    t_object *tabbox = newobject_sprintf(x->w.patcher, "%s", text.c_str());
    t_object *tab = tabbox ? jbox_get_object(tabbox) : nullptr;
    // The text may have yielded no object or one of another class. Such a box is freed again and
    // the window does without a selector.
    if (!tab || object_classname(tab) != S("tab")) {
        if (tabbox)
            object_free(tabbox);
        return;
    }
    jcolor_linkcolor(tab, S("toolbar_enabled_off"), S("tabcolor"));
    jcolor_linkcolor(tab, S("inspector_tab"), S("htabcolor"));
    // The tab is remembered only once attached, so a tab pointer that is not null also means there
    // is an attachment to undo.
    if (object_attach_byptr_register(x, tab, S("nobox")) == KIV_ERR_NONE)
        x->tabs = tab;
    // A new tab box need not stand on the window's filter, which may already be key, so it is
    // brought in line here.
    show_filter_on_tab(x);
}

t_object *window_makepatcherview(t_mapwindow *x, long sidebar)
{
    // The order matters from here on: the patcher must exist to be shown, the selector takes its
    // width from the view that showing opens, and the rows need the table made with the patcher.
    if (!x->w.patcher && !make_window_patcher(x, sidebar))
        return nullptr;
    tablewindow_show(&x->w);
    make_selector(x);
    fill_table(x);
    return x->w.view;
}

// A tab chosen: its source type is listed from the rows kept, and
// learning follows it while mapping mode is on.
void tab_chosen(t_mapwindow *x)
{
    const t_atom_long n = object_attr_getlong(x->tabs, S("activetab"));
    // The first two tabs map to source types by position; a further tab would be taken by its
    // name.
    t_symbol *filter = n == 0 ? S("midi") : n == 1 ? S("key") : object_attr_getsym(x->tabs, S("activetabname"));
    // This ends the round trip when the window itself moved the tab: mappingswindow_setfilter has
    // already stored the filter, so the echoed change matches and stops here.
    if (!filter || filter == x->filter)
        return;
    mappingswindow_setfilter(&x->w.ob, filter);
}

// The window's own boxes are handled first, then what tablewindow_notify knows, and last the
// messages about the top patcher and from the model.
t_kiv_err window_notify(t_mapwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (sender && (sender == x->tabs || sender == x->line) && msg == S("free")) {
        if (sender == x->tabs)
            object_detach_byptr(x, x->tabs);
        (sender == x->tabs ? x->tabs : x->line) = nullptr;
        return KIV_ERR_NONE;
    }
    // For attr_modified the data is the attribute that changed; changes to other attributes of the
    // tab box go on to the general handling.
    if (sender && sender == x->tabs && msg == S("attr_modified") && data &&
        attr_getname(static_cast<t_object *>(data)) == S("activetab")) {
        tab_chosen(x);
        return KIV_ERR_NONE;
    }
    // The boxes go with their patcher, so both pointers are dropped at once, and a later
    // make_selector can build new ones. There is no return, because tablewindow_notify has to see
    // this message too.
    if (sender && sender == x->w.patcher && msg == S("free")) {
        if (x->tabs)
            object_detach_byptr(x, x->tabs);
        x->tabs = x->line = nullptr;
    }
    if (tablewindow_notify(&x->w, msg, sender, data) != TABLEWINDOW_OTHER)
        return KIV_ERR_NONE;
    // With the pointer null, commands return an error, edits are refused and the enabler turns off
    // all but the title.
    if (msg == S("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
    } else if (msg == S("updatewindow") && sender) {
        // The sender is asked to update this window and gets the window as argument.
        object_method(static_cast<t_object *>(sender), S("updatewindow"), x);
    } else if (msg == S("updatefilter") && data) {
        mappingswindow_setfilter(&x->w.ob, static_cast<t_symbol *>(data));
    }
    return KIV_ERR_NONE;
}

t_jpatchercontroller *controller_of(t_mapwindow *x)
{
    return x->patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(x->patcher)) : nullptr;
}

// "Undo NAME" and "Redo NAME" for the top mapping step; the label alone
// otherwise.
void set_undotext(t_symbol *command, const char *label, bool can, const char *name)
{
    std::string text = str_tr(label);
    if (can && name && *name)
        text += std::string(" ") + name;
    jmenu_command_settext(command, text.c_str());
}

t_kiv_err window_command(t_mapwindow *x, t_symbol *s, long, t_atom *, t_atom *)
{
    // Tested once here, so the branches below can use the patcher freely.
    if (!x->patcher)
        return KIV_ERR_GENERIC;
    if (s == S("removemap")) {
        t_mapwindata *t = window_table(x);
        // Selected row ids are the records themselves and can go to the model as they are. They
        // are copied into the vector before the array is freed.
        void **sel = t && t->dv && x->w.view ? jdataview_getselectedrowsforview(t->dv, x->w.view) : nullptr;
        long n = sel ? jdataview_selectedrowcountforview(t->dv, x->w.view) : 0;
        std::vector<const parameter_mapinfo *> list;
        for (long i = 0; sel && i < n; ++i)
            list.push_back(static_cast<const parameter_mapinfo *>(sel[i]));
        sysmem_freeptr(sel);
        // An empty selection must not reach the model: a null list with count 0 is exactly what
        // removeallmaps passes to delete every mapping.
        if (!list.empty())
            parameter_map_deletemaps(x->patcher, list.data(), static_cast<long>(list.size()));
    } else if (s == S("removeallmaps")) {
        parameter_map_deletemaps(x->patcher, nullptr, 0);
    } else if (s == S("undo") || s == S("redo")) {
        // The steps belong to the shown patcher's controller, not to a history of this window,
        // which is why window_enabler looks at the category of the top step.
        if (t_jpatchercontroller *c = controller_of(x))
            s == S("undo") ? jpatchercontroller_undo(c) : jpatchercontroller_redo(c);
    } else if (s == S("savemappings")) {
        parameter_map_savemappings(x->patcher, nullptr);
    } else if (s == S("loadmappings")) {
        parameter_map_loadmappings(x->patcher, nullptr);
    } else if (s == S("closesidebar")) {
        if (t_object *view = jpatcher_getfirstview(x->patcher))
            object_method(view, S("closesidebar"));
    }
    // A name without a branch, such as titleenabler, does nothing and still counts as handled.
    return KIV_ERR_NONE;
}

long window_enabler(t_mapwindow *x, t_symbol *s)
{
    if (s == S("undo") || s == S("redo")) {
        t_jpatchercontroller *c = controller_of(x);
        const bool undo = s == S("undo");
        const bool can = c && (undo ? jpatchercontroller_canundo(c) : jpatchercontroller_canredo(c));
        t_symbol *category = c ? (undo ? jpatchercontroller_topundocategory(c) : jpatchercontroller_topredocategory(c))
                               : nullptr;
        // The top step may belong to some other edit of the patcher. Undo is offered only for a
        // step of this category, so the window does not take back unrelated work.
        const bool ours = category == S("parameter_map");
        // The menu text is set as a side effect of asking whether the command is enabled, so label
        // and state are worked out from the same step.
        set_undotext(s, undo ? "Undo" : "Redo", can && ours,
                     c ? (undo ? jpatchercontroller_topundoname(c) : jpatchercontroller_topredoname(c)) : nullptr);
        return undo ? (can && ours ? 1 : 0) : (can ? 1 : 0);
    }
    // Answered before the patcher test, so the title stays enabled even after the patcher has
    // gone.
    if (s == S("titleenabler"))
        return 1;
    return x->patcher ? 1 : 0;
}

long window_updatecommand(t_mapwindow *x, t_symbol *command, long *result)
{
    // The result is 1 whatever the command; whether it is enabled is the return value.
    if (result)
        *result = 1;
    return object_commandenabled(&x->w.ob, command);
}

void *window_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    // The first argument must be the top patcher as an object; without it no window is made.
    t_object *top = ac >= 1 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    auto *x = s_mw.windowclass && top ? static_cast<t_mapwindow *>(object_alloc(s_mw.windowclass)) : nullptr;
    if (!x)
        return nullptr;
    tablewindow_init(&x->w);
    x->rows = new (std::nothrow) std::vector<parameter_mapinfo *>;
    x->patcher = top;
    x->filter = S("midi");
    t_symbol *mapping = nullptr;
    // A mapping mode already running decides the source type. Otherwise key is chosen only when it
    // alone has mappings: 0 midi and 3 key gives key, while 2 midi and 3 key, or none of either,
    // stays with midi.
    if (parameter_map_ismapping(top, &mapping) && mapping && *mapping->s_name)
        x->filter = mapping;
    else if (parameter_map_mapcount_forsource(top, S("midi")) == 0 && parameter_map_mapcount_forsource(top, S("key")) > 0)
        x->filter = S("key");
    // Attaching lets window_notify hear when the patcher is freed and clear the pointer.
    object_attach_byptr_register(x, top, S("nobox"));
    return x;
}

void window_free(t_mapwindow *x)
{
    // The attachments are undone before the window's parts are freed, and the pointers are nulled,
    // so messages sent while tablewindow_free runs no longer match the tab or the patcher.
    if (x->tabs)
        object_detach_byptr(x, x->tabs);
    x->tabs = x->line = nullptr;
    if (x->patcher)
        object_detach_byptr(x, x->patcher);
    x->patcher = nullptr;
    tablewindow_free(&x->w);
    // Only the vector goes; the records it points to belong to the model.
    delete x->rows;
    x->rows = nullptr;
}

// These names share one handler and one enabler. A new name also needs a branch in window_command,
// or it will be enabled and do nothing.
const char *const kCommands[] = {"removemap", "removeallmaps", "undo",         "redo",
                                 "savemappings", "loadmappings", "closesidebar", "titleenabler"};

}  // namespace

namespace {

void parameter_map_window_build()
{
    // The window class is set at the very end, so once the build has succeeded further calls
    // return here.
    if (s_mw.windowclass)
        return;
    // The view selector is a box of the tab class, which therefore has to be set up as well.
    tabbox_initclass();
    auto t = classbuild<t_mapwindata>::make<windata_new, windata_free, A_GIMME>("parameter_map_windata");
    t_kivclass *tc = t.klass();
    t.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(tc, 8192);
    tablebox_addmethods(t);
    t.addmethod<windata_getcelltext, A_CANT>("getcelltext");
    t.addmethod<windata_getcellvalue, A_CANT>("getcellvalue");
    t.addmethod<windata_getcelleditable, A_CANT>("getcelleditable");
    t.addmethod<windata_getcelltextcolor, A_CANT>("getcelltextcolor");
    t.addmethod<windata_getcellmenu, A_CANT>("getcellmenu");
    // This name and map_setvalue are the ones kColumns gives for its columns, so they must be
    // spelt the same in both places.
    t.addmethod<windata_rowcomponent, A_CANT>("map_rowcomponent");
    t.addmethod<windata_setvalue, A_CANT>("map_setvalue");
    t.addmethod<windata_getrowobject, A_CANT>("getrowobject");
    t.addmethod<windata_selectedrow, A_CANT>("selectedrow");
    t.addmethod<windata_unselected, A_CANT>("unselected");
    t.addmethod<windata_selected, A_CANT>("selected");
    class_addattr(tc, attr_offset_array_new("selectcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                            static_cast<long>(offsetof(t_mapwindata, selectcolor))));
    class_addattr(tc, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                            static_cast<long>(offsetof(t_mapwindata, brgba))));
    class_addattr(tc, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, nullptr, 0,
                                            static_cast<long>(offsetof(t_mapwindata, frgba))));
    class_addattr(tc, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                      static_cast<long>(offsetof(t_mapwindata, rowheight))));
    class_attr_addattr_parse(tc, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    // The pointer is kept only when registration succeeds. Until then windata_new makes nothing
    // and table_of recognises nothing.
    if (t.registerclass("box") == KIV_ERR_NONE)
        s_mw.tableclass = tc;

    auto w = classbuild<t_mapwindow>::make<window_new, window_free, A_GIMME>("parameter_map_window");
    t_kivclass *wc = w.klass();
    w.addmethod<window_addsomerows, A_CANT>("addsomerows");
    w.addmethod<window_notify, A_CANT>("notify");
    w.addmethod<window_getviewer, A_CANT>("getviewer");
    w.addmethod<window_getpatcherview, A_CANT>("getpatcherview");
    w.addmethod<window_makepatcherview, A_CANT>("makepatcherview");
    w.addmethod<window_updatecommand, A_CANT>("updatecommand");
    w.addmethod<window_clear>("clear");
    for (const char *name : kCommands)
        class_addcommand(wc, classbuild_callback<window_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<window_enabler, long, void *, t_symbol *>(), nullptr, name);
    if (w.registerclass("nobox") == KIV_ERR_NONE)
        s_mw.windowclass = wc;
}

// Built when the window or its table is first asked for by name (the tab box with it, which its tabs are), not at
// start.
constexpr class_deferred_name kClassNames[] = {{"box", "parameter_map_windata"}, {"nobox", "parameter_map_window"}, {"box", "tab"}};

}  // namespace

// The count of 3 here and in the next function must match the length of kClassNames.
void parameter_map_window_step() { class_defer_build_once("parameter_map_window", kClassNames, 3, parameter_map_window_build); }
void parameter_map_window_initclass() { class_deferred_ensure(kClassNames, 3, parameter_map_window_build); }

t_object *mappingswindow_table(t_object *window)
{
    t_mapwindow *x = window_of(window);
    return x ? x->w.table : nullptr;
}

t_symbol *mappingswindow_filter(t_object *window)
{
    t_mapwindow *x = window_of(window);
    return x ? x->filter : nullptr;
}

void mappingswindow_setfilter(t_object *window, t_symbol *filter)
{
    t_mapwindow *x = window_of(window);
    if (!x || !filter || filter == x->filter)
        return;
    // Stored before the tab is moved, so the tab's own notification finds the filter already set
    // and goes no further.
    x->filter = filter;
    show_filter_on_tab(x);
    fill_table(x);
    // Outside mapping mode a change of filter just changes the list; while it is on, it is
    // switched to the new source type.
    if (x->patcher && parameter_map_ismapping(x->patcher, nullptr))
        if (t_parameter_map *m = parameter_map_get(x->patcher, false))
            parameter_map_enablemapping(m, filter, 1);
}

long mappingswindow_rowcount(t_object *window)
{
    t_mapwindata *t = window_table(window_of(window));
    // Asks the view, so it gives 0 before the table is made, even if records are already held.
    return t && t->dv ? jdataview_getnumrows(t->dv) : 0;
}

void *mappingswindow_row(t_object *window, long n)
{
    t_mapwindow *x = window_of(window);
    if (!x || !x->rows || n < 0)
        return nullptr;
    long i = 0;
    // Uses the same filter test and order as fill_table but reads the kept list, so it works
    // without a table. The count moves on only for matching records: with key, midi, midi under
    // midi, n = 1 skips the first, counts the second as 0 and returns the third.
    for (parameter_mapinfo *r : *x->rows)
        if (r->srctype == x->filter && i++ == n)
            return r;
    return nullptr;
}

bool mappingswindow_maketable(t_object *window)
{
    t_mapwindow *x = window_of(window);
    if (!x || (!x->w.patcher && !make_window_patcher(x, 0)))
        return false;
    make_selector(x);
    fill_table(x);
    // Tested separately because make_window_patcher can succeed without a table.
    return window_table(x) != nullptr;
}

t_object *mappingswindow_tabs(t_object *window)
{
    t_mapwindow *x = window_of(window);
    return x ? x->tabs : nullptr;
}

long mappingswindow_pendingselections() { return static_cast<long>(s_mw.pending.size()); }
