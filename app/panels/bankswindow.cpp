// The Parameter Banks window (see bankswindow.h). The rows are the banks
// model's records themselves, in the model's order; the model tells the
// window of each change ("newbank", "editbank", "deletebank") or of all
// ("addsomerows"), and the table is laid out again from its row list.
#include "app/panels/bankswindow.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/panels/tablewindow.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"
#include "plugins/classhooks.h"

// One banks window. The tablewindow part must stay first: window_of and the notify code treat the
// object pointer and this struct as the same address.
struct t_bankswindow {
    t_tablewindow w;  // head: the window's patcher, view and table
    // Becomes null when the hub reports "free" and again in window_free, so methods pass it
    // through param_hub_cast and test the result before each use.
    t_object *hub;    // attached to, not owned
    // Allocated in window_new without throwing, so it can be null; the row functions check it
    // first. The vector owns only its pointers, and clearing it leaves the records alone.
    std::vector<t_param_bank *> *rows;  // the model's records, not owned
};

// The table box inside the window. It keeps no rows of its own: the row ids in its view are the
// record pointers held by the owner's rows.
struct t_bankswindata {
    t_jbox box;
    t_jdataview *dv;
    // Null until window_new has made the table and found it to be of this class. Without it an
    // edit is dropped and a slot's menu holds only "--".
    t_bankswindow *owner;
    double selectcolor[4];
    double brgba[4];
    double frgba[4];
    double rowheight;
    // Set while windata_setvalue hands an edit to the hub; an edit reported during that call is
    // dropped, so one change can't nest inside another.
    char busy;
};

namespace {

// Equal texts give the same symbol, which is why the code below compares symbols with == and not
// by their characters.
t_symbol *S(const char *text) { return gensym(text); }

constexpr t_rect kDefaultRect = {50, 100, 1050, 300};
// A menu holds at most this many items, "--" among them.
constexpr long kMenuRoom = 512;

// The class pointers stay null until param_banks_window_build has registered each class. Until
// then the constructors return null and window_of and table_of match nothing.
struct BanksWindowState {
    t_kivclass *windowclass = nullptr;
    t_kivclass *tableclass = nullptr;
    t_rect rect = kDefaultRect;  // shared by the run's banks windows
};
BanksWindowState s_bw;

// The names tie three places together: slot_of reads the slot from the digit in "param1" to
// "param8", cell_text looks for "bankname", and the two "banks_" messages must match the methods
// added in param_banks_window_build. A renamed column or message has to change in each of them.
const tablebox_column kColumns[] = {
    {"bankname", "Name", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0,
     nullptr},
    {"param1", "1", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param2", "2", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param3", "3", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param4", "4", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param5", "5", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param6", "6", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param7", "7", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
    {"param8", "8", 100, 10, 9999, TABLECOLUMN_UNTRANSLATED, "banks_setvalue", "banks_rowcomponent", nullptr, 0, nullptr},
};

// The slot of a "param%ld" column, 1 to 8; 0 for any other column.
long slot_of(t_symbol *col)
{
    long n = 0;
    // "param3" gives 3, while "param9" is out of range and "bankname" doesn't match the pattern,
    // so both give 0. Callers use the result as a condition and subtract 1 to index params.
    if (!col || std::sscanf(col->s_name, "param%ld", &n) != 1 || n < 1 || n > PARAM_BANK_SLOTS)
        return 0;
    return n;
}

// A null symbol and a symbol with no characters count alike.
bool empty(t_symbol *s) { return !s || !*s->s_name; }

std::string cell_text(const t_param_bank *b, t_symbol *col)
{
    if (!b || !col)
        return "INVALID";
    // An unnamed bank is shown by its position counted from 1: index 0 reads "Bank 1". The name is
    // made up for display only and isn't stored in the record.
    if (col == S("bankname")) {
        if (!empty(b->name))
            return b->name->s_name;
        char text[64];
        std::snprintf(text, sizeof text, str_tr("Bank %ld"), static_cast<long>(b->index + 1));
        return text;
    }
    // Slots count from 1 and the array from 0, so "param3" reads params[2]. An unset slot shows
    // "-".
    if (long n = slot_of(col))
        return empty(b->params[n - 1]) ? "-" : b->params[n - 1]->s_name;
    return "INVALID";
}

// ---- The table --------------------------------------------------------------------------------

void windata_getcelltext(t_bankswindata *, t_symbol *col, void *rowid, char *text, long size)
{
    // The row id is the record pointer that relayout gave to jdataview_addrow, so a cast is enough
    // to reach the bank.
    tablebox_copytext(text, size, cell_text(static_cast<t_param_bank *>(rowid), col).c_str());
}

void windata_getcellvalue(t_bankswindata *, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    auto *b = static_cast<t_param_bank *>(rowid);
    if (!count || !av)
        return;
    *count = 1;
    // Set before the checks, so a missing row or an unknown column still yields one valid atom.
    atom_setsym(av, S("INVALID"));
    if (!b || !col)
        return;
    if (col == S("bankname")) {
        // Only a null name falls back to the number, here counted from 0: index 2 gives "2" where
        // cell_text shows "Bank 3". An empty name is returned as it is.
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(b->index));
        atom_setsym(av, b->name ? b->name : gensym(text));
    } else if (long n = slot_of(col)) {
        atom_setsym(av, b->params[n - 1] ? b->params[n - 1] : S("-"));
    }
}

long windata_getcelleditable(t_bankswindata *, t_symbol *, void *) { return 1; }

void windata_getcelltextcolor(t_bankswindata *, t_symbol *, void *rowid, t_jrgba *color)
{
    auto *b = static_cast<t_param_bank *>(rowid);
    // Only placeholder records get the dimmed color. For the others the caller's color is left as
    // it came.
    if (b && color && b->placeholder)
        jcolor_getcolor(S("inspector_disabled_text"), color, nullptr);
}

void windata_getcellmenu(t_bankswindata *x, t_symbol *col, void *, long *count, t_atom *items, char **enables,
                         long *current)
{
    if (!count || !items)
        return;
    // The name column offers no menu; a count of 0 says so.
    if (!slot_of(col)) {
        *count = 0;
        return;
    }
    // "--" comes first as the choice that empties the slot: windata_setvalue turns it into "-".
    std::vector<const char *> names = {"--"};
    t_param_hub *hub = x->owner ? param_hub_cast(x->owner->hub) : nullptr;
    // Loaded once, so the test and the loop work on the same list even if the hub's current data
    // is replaced meanwhile.
    t_param_hub_data *cur = hub ? hub->current.load() : nullptr;
    if (cur)
        for (t_param_object *p : cur->list) {
            // The count includes the leading "--", so at most 511 parameters are listed and the
            // rest are left out.
            if (static_cast<long>(names.size()) >= kMenuRoom)
                break;
            // The pointers refer to the symbols' own text, with no copy made. A null parameter or
            // long name still takes an item, shown as "--".
            names.push_back(p && p->longname ? p->longname->s_name : "--");
        }
    std::vector<char> on(names.size(), 1);
    tablebox_setmenu(count, items, enables, current, names.data(), on.data(), static_cast<long>(names.size()), -1);
}

void windata_rowcomponent(t_bankswindata *, t_symbol *col, void *, long *kind, long *options, t_symbol **)
{
    if (!kind || !options)
        return;
    *kind = slot_of(col) ? 5 : 2;
    *options = 0;
}

void *windata_getrowobject(t_bankswindata *, t_symbol *, void *rowid) { return rowid; }

// An edit reported: a copy of the record with the change, handed to the
// hub while it exists.
void windata_setvalue(t_bankswindata *x, t_symbol *col, void *rowid, long ac, t_atom *av)
{
    auto *b = static_cast<t_param_bank *>(rowid);
    if (!b || x->busy || !x->owner)
        return;
    // The live record isn't touched here. The hub gets the changed copy, and the table is laid out
    // again when the model's "editbank" reaches the window.
    t_param_bank copy = *b;
    // Only a symbol in the first atom counts. With anything else s is null, which clears the name
    // or empties the slot.
    t_symbol *s = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (col == S("bankname")) {
        copy.name = s ? s : S("");
    } else if (long n = slot_of(col)) {
        // Null, empty and the menu's "--" are all stored as "-", so an emptied slot has one form
        // in the record.
        copy.params[n - 1] = empty(s) || s == S("--") ? S("-") : s;
    } else {
        return;
    }
    // The hub applies an edited bank as an edit of its device's patcher:
    // handed over with the device (a notice from the window would name the
    // window as the device, which has no patcher).
    t_param_hub *hub = param_hub_cast(x->owner->hub);
    // The window may have lost its hub already, in the time between the hub's "free" and the
    // deferred freeing of the window.
    if (!hub)
        return;
    x->busy = 1;
    // The copy lives on this function's stack, so its address is good only for the length of this
    // call.
    param_banks_editbank_direct(hub, hub->plugdevice, &copy);
    x->busy = 0;
}

// The enabled state of "removebank" depends on the selection, so each change of selection makes
// the view's toolbar stale.
void refresh_toolbar(t_bankswindata *x)
{
    if (x->owner && x->owner->w.view)
        object_method(x->owner->w.view, S("invalidatetoolbar"));
}

void windata_selected(t_bankswindata *x, t_symbol *, void *) { refresh_toolbar(x); }
void windata_selectedrow(t_bankswindata *x, void *) { refresh_toolbar(x); }
void windata_unselected(t_bankswindata *x) { refresh_toolbar(x); }

void *windata_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = s_bw.tableclass ? static_cast<t_bankswindata *>(object_alloc(s_bw.tableclass)) : nullptr;
    if (!x)
        return nullptr;
    // Given before tablebox_new and read back from the field afterwards for the view, so both
    // start from the same height.
    x->rowheight = 18;
    if (tablebox_new(x, 8192, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    tablebox_viewspec spec;
    spec.rowheight = x->rowheight;
    spec.columnclue = S("columnclue");
    x->dv = tablebox_makeview(&x->box, spec);
    if (x->dv) {
        tablebox_addcolumns(x->dv, kColumns);
        for (const tablebox_column &c : kColumns)
            if (t_jcolumn *col = jdataview_getnamedcolumn(x->dv, S(c.name))) {
                jcolumn_setcelltextcolormsg(col, S("getcelltextcolor"));
                jcolumn_setdraggable(col, 0);
            }
    }
    // Comes last, once the view and its columns are in place.
    jbox_ready(&x->box);
    return x;
}

void windata_free(t_bankswindata *x) { tablebox_free(x); }

// ---- The window -------------------------------------------------------------------------------

t_bankswindow *window_of(t_object *o)
{
    // The class is compared before the cast, so an object of another class, or a call before the
    // classes are built, gives null instead of a wrong pointer.
    return o && s_bw.windowclass && object_class(o) == s_bw.windowclass ? reinterpret_cast<t_bankswindow *>(o)
                                                                         : nullptr;
}

t_bankswindata *table_of(t_object *o)
{
    return o && s_bw.tableclass && object_class(o) == s_bw.tableclass ? reinterpret_cast<t_bankswindata *>(o)
                                                                       : nullptr;
}

// Every change of rows ends here. The view is emptied and filled again in the order of rows, which
// keeps the two in step without updating single rows.
void relayout(t_bankswindow *x)
{
    t_bankswindata *t = table_of(x->w.table);
    if (!t || !t->dv || !x->rows)
        return;
    jdataview_clear(t->dv);
    for (t_param_bank *b : *x->rows)
        jdataview_addrow(t->dv, b);
}

void window_addsomerows(t_bankswindow *x, t_linklist *list)
{
    if (!x->rows)
        return;
    // The list replaces the rows rather than adding to them, and a null list leaves the table
    // empty. Null entries are skipped.
    x->rows->clear();
    for (long i = 0; list && i < static_cast<long>(linklist_getsize(list)); ++i)
        if (auto *b = static_cast<t_param_bank *>(linklist_getindex(list, i)))
            x->rows->push_back(b);
    relayout(x);
}

void window_clear(t_bankswindow *x)
{
    if (x->rows)
        x->rows->clear();
    relayout(x);
}

// An index outside 0 to the row count appends. With three rows, -1, 3 and 7 all put the record at
// the end.
void insert_row(t_bankswindow *x, t_atom_long index, t_param_bank *b)
{
    if (!x->rows || !b)
        return;
    const auto n = static_cast<t_atom_long>(x->rows->size());
    x->rows->insert(x->rows->begin() + (index < 0 || index > n ? n : index), b);
}

// An index with no row is ignored. Only the pointer leaves the vector; the record stays the
// model's.
void delete_row(t_bankswindow *x, t_atom_long index)
{
    if (!x->rows || index < 0 || index >= static_cast<t_atom_long>(x->rows->size()))
        return;
    x->rows->erase(x->rows->begin() + index);
}

// The index travels in a pointer-sized message argument, so it is turned back into an integer
// before use; "deletebank" and "editbank" do the same.
void window_newbank(t_bankswindow *x, void *index, t_param_bank *b)
{
    insert_row(x, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(index)), b);
    relayout(x);
}

void window_deletebank(t_bankswindow *x, void *index)
{
    delete_row(x, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(index)));
    relayout(x);
}

// Replaces the pointer, since the model may pass a different record for the bank. With rows A, B,
// C and index 1, removing leaves A, C and inserting gives A, B2, C. At the last index the
// insertion lands at the end, which is the same place.
void window_editbank(t_bankswindow *x, void *index, t_param_bank *b)
{
    const auto at = static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(index));
    delete_row(x, at);
    insert_row(x, at, b);
    relayout(x);
}

void window_getviewer(t_bankswindow *x, t_object **out)
{
    if (out)
        *out = x->w.table;
}

t_object *window_getpatcherview(t_bankswindow *x) { return x->w.view; }

// Runs from the deferred queue, so the window isn't destroyed while window_notify is still working
// on it.
void window_free_later(t_bankswindow *x, t_symbol *, long, t_atom *) { object_free(x); }

t_kiv_err window_notify(t_bankswindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // The shared table window code sees each notice first; only what it reports as closed or as
    // not its own is handled here.
    tablewindow_event e = tablewindow_notify(&x->w, msg, sender, data);
    if (e == TABLEWINDOW_CLOSED) {
        // The place is saved before the window is freed, so the next banks window opens there.
        s_bw.rect = tablewindow_lastrect(&x->w, s_bw.rect);
        defer_low_typed<window_free_later>(x, nullptr, 0, nullptr);
    } else if (e == TABLEWINDOW_OTHER && msg == S("free") && sender == x->hub) {
        // Detached and cleared now, because the hub is gone by the time the deferred free runs;
        // window_free then finds null and doesn't detach again.
        object_detach_byptr(x, x->hub);
        x->hub = nullptr;
        defer_low_typed<window_free_later>(x, nullptr, 0, nullptr);
    }
    return KIV_ERR_NONE;
}

// The model's indexes of the selected banks, in the order the view reports them. Empty when there
// is no table, view or selection.
std::vector<t_atom_long> selected_indexes(t_bankswindow *x)
{
    std::vector<t_atom_long> out;
    t_bankswindata *t = table_of(x->w.table);
    if (!t || !t->dv || !x->w.view)
        return out;
    void **sel = jdataview_getselectedrowsforview(t->dv, x->w.view);
    long n = sel ? jdataview_selectedrowcountforview(t->dv, x->w.view) : 0;
    // The selected row ids are records, so the index is read from the record and not from the
    // row's place on screen.
    for (long i = 0; i < n; ++i)
        out.push_back(static_cast<t_param_bank *>(sel[i])->index);
    // The array of selected rows is the caller's to release, once the indexes are copied out.
    sysmem_freeptr(sel);
    return out;
}

t_kiv_err window_command(t_bankswindow *x, t_symbol *s, long ac, t_atom *av, t_atom *)
{
    t_param_hub *hub = param_hub_cast(x->hub);
    if (!hub)
        return KIV_ERR_GENERIC;
    if (s == S("addbank")) {
        std::vector<t_atom_long> sel = selected_indexes(x);
        // The new bank goes right after the first selected one: a selection at index 2 asks for 3.
        // With nothing selected, -1 is passed in place of a position.
        param_banks_newbank(hub, nullptr, sel.empty() ? -1 : sel.front() + 1, S(""), 0, nullptr);
    } else if (s == S("removebank")) {
        for (t_atom_long i : selected_indexes(x))
            param_banks_deletebank(hub, nullptr, i);
    } else if (s == S("undo") || s == S("redo")) {
        // Bank edits are applied as edits of the patcher, so undo and redo are sent on to its
        // first view. When the hub's owner isn't a patcher or has no view, the command fails.
        t_object *view = hub->owner && object_classname(hub->owner) == S("jpatcher") ? jpatcher_getfirstview(hub->owner)
                                                                                     : nullptr;
        if (!view)
            return KIV_ERR_GENERIC;
        typedmess(view, s, ac, av);
    }
    return KIV_ERR_NONE;
}

long window_enabler(t_bankswindow *x, t_symbol *s)
{
    if (s == S("removebank"))
        return selected_indexes(x).empty() ? 0 : 1;
    if (s == S("undo") || s == S("redo")) {
        t_param_hub *hub = param_hub_cast(x->hub);
        t_object *view = hub && hub->owner ? jpatcher_getfirstview(hub->owner) : nullptr;
        // The patcher's view decides, so the window's undo and redo follow the patcher's own
        // history.
        return view ? object_commandenabled(view, s) : 0;
    }
    // Among the registered commands only "addbank" gets this far, and it needs no selection.
    return 1;
}

long window_updatecommand(t_bankswindow *x, t_symbol *command, long *result)
{
    if (result)
        *result = 1;
    return object_commandenabled(&x->w.ob, command);
}

// The title's name: the hub's patcher's, else its hosting device's, else
// "[unknown]".
std::string title_name(t_param_hub *hub)
{
    t_symbol *name = hub && hub->owner ? object_attr_getsym(hub->owner, S("name")) : nullptr;
    if (!empty(name))
        return name->s_name;
    t_object *device = nullptr;
    if (hub && hub->owner && object_obex_lookup(hub->owner, S("##plugdevice##"), &device) == 0 && device) {
        t_symbol *dn = object_attr_getsym(device, S("name"));
        if (!empty(dn))
            return dn->s_name;
    }
    return "[unknown]";
}

// Expects the hub as an object in the first atom. Any other argument returns null before anything
// is allocated.
void *window_new(t_symbol *, long ac, t_atom *av)
{
    t_object *hub = ac >= 1 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    auto *x = s_bw.windowclass && param_hub_cast(hub) ? static_cast<t_bankswindow *>(object_alloc(s_bw.windowclass))
                                                      : nullptr;
    if (!x)
        return nullptr;
    tablewindow_init(&x->w);
    x->rows = new (std::nothrow) std::vector<t_param_bank *>;
    x->hub = hub;
    // Attached so that the hub's "free" reaches window_notify; window_free or window_notify undoes
    // it.
    object_attach_byptr_register(x, hub, S("nobox"));
    char title[512];
    // The string returned by title_name lives until the end of this statement, long enough for the
    // copy. A longer title is cut to 511 characters.
    std::snprintf(title, sizeof title, str_tr("Parameter Banks in %s"), title_name(param_hub_cast(hub)).c_str());
    const t_jrgba white = {1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = s_bw.rect;
    // The title and background color are passed as pointers to locals, so they hold only while
    // this constructor runs.
    spec.title = title;
    spec.bgcolor = &white;
    spec.toolbarid = "parameterbankswindow";
    spec.nomenu = true;
    if (tablewindow_makepatcher(&x->w, spec)) {
        // The four numbers fill @patching_rect: the table starts at 0, 0 and takes the full width
        // and height of the window's rectangle.
        t_object *table = tablewindow_maketable(
            &x->w, "param_banks_windata",
            "@kivclass param_banks_windata @patching_rect %.6f %.6f %.6f %.6f @fontname Arial @fontsize 12. "
            "@rowheight 18. @selectcolor 0.57 0.54 0.31 1.",
            0.0, 0.0, spec.rect.width, spec.rect.height);
        // Links the table back to its window, which its menus and edits need to find the hub. A
        // failed table gives null here and is skipped.
        if (t_bankswindata *t = table_of(table))
            t->owner = x;
    }
    return x;
}

// Leaves the hub first, then frees the window's parts, and deletes rows last, so the vector is
// still valid for anything that reaches the window during tablewindow_free.
void window_free(t_bankswindow *x)
{
    if (x->hub)
        object_detach_byptr(x, x->hub);
    x->hub = nullptr;
    tablewindow_free(&x->w);
    delete x->rows;
    x->rows = nullptr;
}

// "showbankswindow" of the hub.
void hub_showbankswindow(t_object *hub)
{
    // Returns the hub's existing window or makes one, so repeated messages show the same window.
    t_object *w = bankswindow_make(hub);
    if (t_bankswindow *x = window_of(w))
        tablewindow_show(&x->w);
}

void register_showbankswindow(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<hub_showbankswindow>("showbankswindow");
}

// Runs during static initialization to ask for the method to be added when "param_hub" is
// registered. The comma expression exists to give the constant a value, which nothing reads.
[[maybe_unused]] const bool s_hooked =
    (register_class_registration_hook("param_hub", KIV_CLASSHOOK_ONLY, register_showbankswindow), true);

}  // namespace

namespace {

// Registers the table's class and then the window's. Each class pointer is stored only after its
// registration succeeded, so the constructors refuse to run for a class that failed.
void param_banks_window_build()
{
    if (s_bw.windowclass)
        return;
    auto t = classbuild<t_bankswindata>::make<windata_new, windata_free, A_GIMME>("param_banks_windata");
    t_kivclass *tc = t.klass();
    t.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    // The same flags value is passed to tablebox_new in windata_new; change both together.
    jbox_initclass(tc, 8192);
    tablebox_addmethods(t);
    t.addmethod<windata_getcelltext, A_CANT>("getcelltext");
    t.addmethod<windata_getcellvalue, A_CANT>("getcellvalue");
    t.addmethod<windata_getcelleditable, A_CANT>("getcelleditable");
    t.addmethod<windata_getcelltextcolor, A_CANT>("getcelltextcolor");
    t.addmethod<windata_getcellmenu, A_CANT>("getcellmenu");
    t.addmethod<windata_getrowobject, A_CANT>("getrowobject");
    t.addmethod<windata_rowcomponent, A_CANT>("banks_rowcomponent");
    t.addmethod<windata_setvalue, A_CANT>("banks_setvalue");
    t.addmethod<windata_selected, A_CANT>("selected");
    t.addmethod<windata_selectedrow, A_CANT>("selectedrow");
    t.addmethod<windata_unselected, A_CANT>("unselected");
    // The attribute reads and writes the struct field directly by its offset, so its type must
    // stay in line with the double declared there.
    class_addattr(tc, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                      static_cast<long>(offsetof(t_bankswindata, rowheight))));
    class_attr_addattr_parse(tc, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
    if (t.registerclass("box") == KIV_ERR_NONE)
        s_bw.tableclass = tc;

    auto w = classbuild<t_bankswindow>::make<window_new, window_free, A_GIMME>("param_banks_window");
    t_kivclass *wc = w.klass();
    w.addmethod<window_addsomerows, A_CANT>("addsomerows");
    w.addmethod<window_notify, A_CANT>("notify");
    w.addmethod<window_getviewer, A_CANT>("getviewer");
    w.addmethod<window_getpatcherview, A_CANT>("getpatcherview");
    w.addmethod<window_updatecommand, A_CANT>("updatecommand");
    // A window the user moved is remembered where it left the screen.
    tablewindow_addmethods(w);
    w.addmethod<window_clear>("clear");
    w.addmethod<window_newbank, A_CANT>("newbank");
    w.addmethod<window_deletebank, A_CANT>("deletebank");
    w.addmethod<window_editbank, A_CANT>("editbank");
    // One handler and one enabler serve all four names and tell them apart by the symbol they
    // receive. A new command needs a branch in window_command, and one in window_enabler if it can
    // be disabled.
    for (const char *name : {"addbank", "removebank", "undo", "redo"})
        class_addcommand(wc, classbuild_callback<window_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<window_enabler, long, void *, t_symbol *>(), nullptr, name);
    if (w.registerclass("nobox") == KIV_ERR_NONE)
        s_bw.windowclass = wc;
}

// Built when the window or its table is first asked for by name, not at
// start.
constexpr class_deferred_name kClassNames[] = {{"box", "param_banks_windata"}, {"nobox", "param_banks_window"}};

}  // namespace

// The 2 here and in the next function is the length of kClassNames; a name added there needs both
// counts raised.
void param_banks_window_step() { class_defer_build_once("param_banks_window", kClassNames, 2, param_banks_window_build); }
void param_banks_window_initclass() { class_deferred_ensure(kClassNames, 2, param_banks_window_build); }

// Gives the hub's one window, making it on first use but not showing it. Null when the object
// isn't a parameter hub or the window can't be made.
t_object *bankswindow_make(t_object *hub)
{
    KIV_ASSERT_MAIN_THREAD();
    t_param_hub *h = param_hub_cast(hub);
    if (!h)
        return nullptr;
    // An existing window is returned as it stands; its rows are kept current by the model's
    // messages, so they aren't loaded again.
    if (h->bankswindow)
        return h->bankswindow;
    t_atom a;
    atom_setobj(&a, hub);
    auto *w = static_cast<t_object *>(object_new_typed(S("nobox"), S("param_banks_window"), 1, &a));
    // Also covers a null result and an object of another class, so the hub never stores something
    // that isn't a banks window.
    if (!window_of(w))
        return nullptr;
    h->bankswindow = w;
    // The window attaches to the hub in its constructor; this is the other direction, so the hub
    // also hears the window's notices.
    object_attach_byptr_register(hub, w, S("nobox"));
    // Loads the banks that exist already. Later changes arrive one by one as "newbank", "editbank"
    // and "deletebank".
    if (t_linklist *banks = param_banks_getbanks(h))
        object_method(w, S("addsomerows"), banks);
    return w;
}

t_object *bankswindow_table(t_object *window)
{
    t_bankswindow *x = window_of(window);
    return x ? x->w.table : nullptr;
}

// The rectangle the next window will open with. It changes when a window closes, not while one is
// being moved.
t_rect bankswindow_rect() { return s_bw.rect; }

long bankswindow_rowcount(t_object *window)
{
    t_bankswindow *x = window_of(window);
    // An object that isn't a banks window, or one whose vector couldn't be allocated, counts as
    // having no rows.
    return x && x->rows ? static_cast<long>(x->rows->size()) : 0;
}
