// The Parameter Objects window (see paramwindow.h): "param_hub_window", the
// window object of one hub, and "param_hub_windata", its table box. The
// rows are the hub's parameter objects themselves.
#include "app/panels/paramwindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/panels/tablewindow.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/objectreveal.h"
#include "kiv/parameter.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"
#include "plugins/classhooks.h"
#include "ui/dataview/jdataview_internal.h"

// Shows a hub's parameter objects as table rows and carries edits back to the patcher they live
// in. paramwindow_make creates the window object, its patcher and its table, restores the saved
// columns, then fills the rows from the hub's current list. The data view asks the table for
// texts, values and menus, and windata_setvalue sends edits through the patcher's controller,
// apart from the tool column's, which tool_chosen acts on directly. Hub notifications refill the
// table or redraw one row. Closing writes the rectangle and columns to a preferences file and
// frees the object later; s_pw keeps them for the next window.
struct t_paramwindata;

struct t_paramwindow {
    t_tablewindow w;  // head: the window's patcher, view and table
    // Not owned. Because the table is the attached one, both ways a window ends, closing and
    // window_free, detach the table and not the window.
    t_object *hub;    // attached to by the table
    // Set to null when the patcher is freed before the window. The toolbar commands then fail, and
    // fill treats the rows as unlocked.
    t_object *owner;  // the patcher whose parameters are shown; attached to
};

// The box must stay first, as table_of casts a plain object pointer to this struct.
struct t_paramwindata {
    t_jbox box;
    t_jdataview *dv;
    double rowheight;
    // Set by fill when the owner patcher cannot be saved; cell_enabled then refuses edits in the
    // whole table.
    char disabled;
    char busy;  // while the column state is restored: no "visibilitychanged" is passed on
    // Set by make_window once the box exists, so windata_notify tests it before use.
    t_paramwindow *window;
    std::vector<t_object *> *rows;  // the listed parameter objects, not owned
};

namespace {

t_symbol *S(const char *text) { return gensym(text); }

constexpr t_rect kDefaultRect = {50, 100, 1050, 300};
constexpr const char *kStateFile = "parameter_window.json";

// Shared by the windows of all hubs: the place where one hub's window closed is where the next
// hub's window opens.
struct ParamWindowState {
    t_kivclass *windowclass = nullptr;
    t_kivclass *tableclass = nullptr;
    t_rect rect = kDefaultRect;
    bool read = false;
    t_dictionary *state = nullptr;  // the clean "columns" read from the file, owned
};
ParamWindowState s_pw;

// ---- Columns ------------------------------------------------------------------------------------

enum Kind { CHECK = 1, TEXT = 2, MENU = 5 };
// How windata_setvalue turns an edit into what the controller gets: ATOMS passes the list on
// unchanged, the ONE kinds reduce it to one atom of that type, CODE turns a chosen name into its
// number, and INDEX is the tool menu's position.
enum Value { ATOMS, ONELONG, ONEFLOAT, ONESYM, CODE, INDEX };

struct ParamColumn {
    // Serves as attribute name, as the column's id in the data view and as its key in the state
    // file.
    const char *name;
    // The stem of the handler messages: "order" gives "order_rowcomponent" and "order_setvalue".
    // windata_new and param_hub_window_build both derive them from here, so they agree.
    const char *shortname;
    const char *label;
    Kind kind;
    // The limits apply to the header and also to widths read from the state file, which
    // paramwindow_cleanstate clamps to them.
    long width, min, max;
    // Visibility when no column state has been saved; restore_columns replaces it.
    bool shown;
    // Also decides what a cell without a value reports: the number 0 when set, the symbol "empty"
    // when not.
    bool numeric;
    bool hideable;
    Value value;
};

// The order here is the default order of the header. Adding a row is enough to give a column its
// two handlers, since both are registered in a loop over this table.
const ParamColumn kColumns[] = {
    {"tool", "tool", "", MENU, 21, 21, 21, true, false, false, INDEX},
    {"parameter_order", "order", "#", TEXT, 30, 10, 9999, true, true, true, ONELONG},
    {"parameter_linknames", "linknames", "L", CHECK, 20, 20, 20, false, true, true, ONELONG},
    {"parameter_longname", "longname", "Name", TEXT, 100, 10, 9999, true, false, false, ATOMS},
    {"parameter_scriptname", "scriptname", "Scripting Name", TEXT, 100, 10, 9999, false, false, true, ATOMS},
    {"parameter_shortname", "shortname", "Short Name", TEXT, 80, 10, 9999, true, false, true, ATOMS},
    {"parameter_type", "type", "Type", MENU, 50, 10, 9999, true, false, true, CODE},
    {"parameter_range", "range", "Range", TEXT, 60, 10, 9999, true, false, true, ATOMS},
    {"parameter_modmode", "modmode", "Mod Mode", MENU, 80, 10, 9999, false, false, true, CODE},
    {"parameter_modrange", "modrange", "Mod Range", TEXT, 80, 10, 9999, false, false, true, ATOMS},
    {"parameter_invisible", "invisible", "Visibility", MENU, 70, 10, 9999, true, false, true, CODE},
    {"parameter_unitstyle", "unitstyle", "Unit Style", MENU, 70, 10, 9999, true, false, true, CODE},
    {"parameter_units", "units", "Custom Units", TEXT, 70, 10, 9999, false, false, true, ONESYM},
    {"parameter_exponent", "exponent", "Exponent", TEXT, 60, 10, 9999, false, false, true, ONEFLOAT},
    {"parameter_steps", "steps", "Steps", TEXT, 60, 10, 9999, false, true, true, ONELONG},
    {"parameter_speedlim", "speedlim", "Speedlim", TEXT, 60, 10, 9999, false, true, true, ONEFLOAT},
    {"parameter_defer", "defer", "D", CHECK, 20, 20, 20, false, true, true, ONELONG},
    {"parameter_annotation_name", "annotation_name", "Info Title", TEXT, 100, 20, 9999, false, false, true, ATOMS},
    {"parameter_info", "info", "Info", TEXT, 100, 20, 9999, false, false, true, ATOMS},
    {"parameter_initial_enable", "initial_enable", "I", CHECK, 20, 20, 20, true, true, true, ONELONG},
    {"parameter_initial", "initial", "Initial Value", TEXT, 80, 10, 9999, true, true, true, ATOMS},
    {"parameter_liveval", "liveval", "Lin Value", TEXT, 70, 10, 9999, false, true, true, ONEFLOAT},
    {"parameter_maxval", "maxval", "Value", TEXT, 100, 10, 9999, true, true, true, ATOMS},
};

// Returns an entry of the static table, so two results may be compared by address, as
// paramwindow_cleanstate does to find duplicates. Null for a null or unknown name.
const ParamColumn *column_of(t_symbol *name)
{
    for (const ParamColumn &c : kColumns)
        if (name && std::strcmp(c.name, name->s_name) == 0)
            return &c;
    return nullptr;
}

// The names of the four coded columns' codes.
const char *const kTypeNames[] = {"Float", "Int", "Enum", "Blob", "File"};
// In these lists a name's position is the number stored in the attribute, so entries must not be
// reordered. windata_getcellmenu also relies on positions 0 and 4 here and on 3 and 4 of
// kTypeNames.
const char *const kModNames[] = {"None", "Unipolar", "Bipolar", "Additive", "Absolute"};
const char *const kVisibilityNames[] = {"Automated and Stored", "Stored Only", "Hidden"};
// The longest of the lists; the array of enable flags in windata_getcellmenu is sized by its 11
// entries.
const char *const kUnitNames[] = {"Int",     "Float",       "Time (ms)", "Frequency (Hz)", "Loudness (dB)", "Percent (%)",
                                  "Pan",     "Semitone",    "Midi Note", "Custom",         "Native (Type)"};

// A count of 0 means the column is not coded, which callers use as the test.
struct CodeNames {
    const char *const *names;
    long count;
};

// The counts are written by hand and must follow the arrays: cell_text trusts them as the bound
// when it picks a name.
CodeNames code_names(t_symbol *col)
{
    if (col == KIV_SYM("parameter_type"))
        return {kTypeNames, 5};
    if (col == KIV_SYM("parameter_modmode"))
        return {kModNames, 5};
    if (col == KIV_SYM("parameter_invisible"))
        return {kVisibilityNames, 3};
    if (col == KIV_SYM("parameter_unitstyle"))
        return {kUnitNames, 11};
    return {nullptr, 0};
}

// The code of a chosen name: unknown texts are 0, for the unit style 10.
long code_of(t_symbol *col, t_symbol *name)
{
    CodeNames n = code_names(col);
    // Both forms are accepted because the menu is built from the untranslated names while
    // cell_text gives translated ones. "Bipolar" in the modulation mode column gives 2.
    for (long i = 0; name && i < n.count; ++i)
        if (std::strcmp(n.names[i], name->s_name) == 0 || std::strcmp(str_tr(n.names[i]), name->s_name) == 0)
            return i;
    // 10 is the position of "Native (Type)", the last of the unit names.
    return col == KIV_SYM("parameter_unitstyle") ? 10 : 0;
}

// ---- Cells --------------------------------------------------------------------------------------

t_param_object *param_of(void *rowid) { return param_object_cast(rowid); }

// Turns an attribute's atoms into display text. The attribute call hands back an allocated list,
// which is freed at the end whichever branch ran; a failed read gives an empty string.
std::string attr_text(t_object *o, t_symbol *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(o, attr, &ac, &av) == 0 && ac > 0 && av) {
        // A lone object atom has no useful text, so a null object shows as "empty" and a
        // dictionary as its size. Any other object leaves the cell blank.
        if (ac == 1 && atom_gettype(av) == A_OBJ) {
            auto *d = static_cast<t_object *>(atom_getobj(av));
            if (!d) {
                out = "empty";
            } else if (object_classname(d) == KIV_SYM("dictionary")) {
                t_atom_long n = dictionary_getentrycount(reinterpret_cast<t_dictionary *>(d));
                char text[64];
                // The singular has its own text so that it can be translated on its own: 1 gives
                // "1 entry", 3 gives "3 entries".
                if (n == 1)
                    std::snprintf(text, sizeof text, "%s", str_tr("1 entry"));
                else
                    std::snprintf(text, sizeof text, str_tr("%ld entries"), static_cast<long>(n));
                out = text;
            }
        } else {
            // atom_gettext allocates its text because it is given a size of 0 and a null pointer;
            // the copy in out is what survives.
            long size = 0;
            char *text = nullptr;
            if (atom_gettext(ac, av, &size, &text, 0) == 0 && text)
                out = text;
            sysmem_freeptr(text);
        }
    }
    sysmem_freeptr(av);
    return out;
}

// The columns that mean something for a parameter of type 4, "File". cell_text leaves the others
// blank.
bool shows_for_file(t_symbol *col)
{
    return col == KIV_SYM("parameter_longname") || col == KIV_SYM("parameter_order") ||
           col == KIV_SYM("parameter_linknames") || col == KIV_SYM("parameter_maxval") ||
           col == KIV_SYM("parameter_initial_enable") || col == KIV_SYM("parameter_initial");
}

// Type 3, "Blob", shows what a file shows and a few columns more.
bool shows_for_blob(t_symbol *col)
{
    return shows_for_file(col) || col == KIV_SYM("parameter_shortname") || col == KIV_SYM("parameter_invisible") ||
           col == KIV_SYM("parameter_path");
}

// The single source of what a cell shows. windata_getcellvalue also uses it, for coded columns and
// to learn whether a blob or file cell is blank.
std::string cell_text(t_param_object *p, t_symbol *col)
{
    if (!p || !col || col == KIV_SYM("tool"))
        return "";
    const bool blob = p->type == 3, file = p->type == 4;
    if ((blob || file) && !p->owner)
        return "";
    // Has to come before the next test: neither list of permitted columns contains
    // "parameter_type", so the type's name would be blanked there.
    if ((blob || file) && col == KIV_SYM("parameter_type"))
        return str_tr(kTypeNames[p->type]);
    if ((file && !shows_for_file(col)) || (blob && !shows_for_blob(col)))
        return "";
    if (CodeNames n = code_names(col); n.count) {
        // A number outside the list shows as blank, which also keeps it from reading past the
        // array of names.
        long code = static_cast<long>(object_attr_getlong(p, col));
        return code >= 0 && code < n.count ? str_tr(n.names[code]) : "";
    }
    return attr_text(&p->ob, col);
}

// The lock on the whole table is tested first; just when it is off does the parameter's own rule
// for the column decide.
bool cell_enabled(t_paramwindata *x, t_param_object *p, t_symbol *col)
{
    if (!p || x->disabled)
        return false;
    return param_object_display_enabled(p, col) != 0;
}

void windata_getcelltext(t_paramwindata *, t_symbol *col, void *rowid, char *text, long size)
{
    tablebox_copytext(text, size, cell_text(param_of(rowid), col).c_str());
}

void windata_getcellvalue(t_paramwindata *, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    t_param_object *p = param_of(rowid);
    const ParamColumn *c = column_of(col);
    if (!count || !av || *count < 1)
        return;
    // Saved now because count is reset before the atoms are copied and is the sole record of the
    // room.
    long room = *count;
    *count = 0;
    // A coded cell gives its shown name and not its number, so code that works on values sees the
    // same word as the user.
    if (p && c && code_names(col).count) {
        atom_setsym(av, gensym(cell_text(p, col).c_str()));
        *count = 1;
        return;
    }
    long ac = 0;
    t_atom *got = nullptr;
    // Types below 3 are read directly. A blob or file gives its value only where cell_text shows
    // something, so hidden cells do not leak one.
    if (p && c && (p->type < 3 || cell_text(p, col).size()) && object_attr_getvalueof(p, col, &ac, &got) == 0 && got) {
        // Cuts a long list to the caller's room: with room for 1 atom, a range of two numbers
        // gives just the first.
        long n = std::min(ac, room);
        for (long i = 0; i < n; ++i)
            av[i] = got[i];
        *count = n;
    }
    sysmem_freeptr(got);
    // The replacement keeps to the column's kind, a number among numbers and a symbol among texts,
    // so that sorting compares like with like.
    if (*count == 0) {
        *count = 1;
        if (c && c->numeric)
            atom_setlong(av, 0);
        else
            atom_setsym(av, KIV_SYM("empty"));
    }
}

long windata_getcelleditable(t_paramwindata *x, t_symbol *col, void *rowid)
{
    return cell_enabled(x, param_of(rowid), col) ? 1 : 0;
}

// Writes the colour just for disabled cells; for the others the caller's own colour stands.
void windata_getcelltextcolor(t_paramwindata *x, t_symbol *col, void *rowid, t_jrgba *color)
{
    if (color && !cell_enabled(x, param_of(rowid), col))
        jcolor_getcolor(KIV_SYM("inspector_disabled_text"), color, nullptr);
}

// Builds the tool menu or the name list of a coded column. A count of 0 means no menu.
void windata_getcellmenu(t_paramwindata *, t_symbol *col, void *rowid, long *count, t_atom *items, char **enables,
                         long *current)
{
    t_param_object *p = param_of(rowid);
    if (!count || !items)
        return;
    if (!p) {
        *count = 0;
        return;
    }
    if (col == KIV_SYM("tool")) {
        const char *names[4] = {"Reveal in Patcher", "-", "Set to Initial Value", "Update Initial Value"};
        // Position 1 is the separator and cannot be chosen. "Set to Initial Value" needs a stored
        // initial value. The -1 passed below means that no item is the current one.
        const char on[4] = {1, 0, static_cast<char>(p->initial ? 1 : 0), 1};
        tablebox_setmenu(count, items, enables, current, names, on, 4, -1);
        return;
    }
    CodeNames n = code_names(col);
    // The type column has no menu when the parameter does not allow its type to be changed.
    if (!n.count || (col == KIV_SYM("parameter_type") && object_attr_getlong(p, KIV_SYM("parameter_type_enable")) == 0)) {
        *count = 0;
        return;
    }
    char on[11];
    for (long i = 0; i < n.count; ++i)
        on[i] = 1;
    // "Blob" and "File" are listed, so that such a parameter shows its type, but they cannot be
    // picked.
    if (col == KIV_SYM("parameter_type"))
        on[3] = on[4] = 0;
    // "Automated and Stored" is open to types 0 to 2; blobs and files can be stored or hidden at
    // most.
    if (col == KIV_SYM("parameter_invisible"))
        on[0] = p->type < 3 ? 1 : 0;
    // Without an "enumenabled" list: all modes for a Float, None and
    // Absolute for an Int, none for the other types.
    if (col == KIV_SYM("parameter_modmode") && p->type != 0)
        for (long i = 0; i < 5; ++i)
            on[i] = p->type == 1 && (i == 0 || i == 4) ? 1 : 0;
    tablebox_setmenu(count, items, enables, current, n.names, on, n.count,
                     static_cast<long>(object_attr_getlong(p, col)));
}

// One handler answers for all columns, telling them apart by the name it is given. An unknown
// column is treated as plain text.
void windata_rowcomponent(t_paramwindata *, t_symbol *col, void *, long *kind, long *options, t_symbol **)
{
    const ParamColumn *c = column_of(col);
    if (!kind || !options)
        return;
    *kind = c ? c->kind : TEXT;
    *options = c && c->value == INDEX ? 13 : 0;
}

// An item of the tool column's menu: 0 shows the object's box in its
// patcher's first view, 2 gives the object its initial value, 3 takes the
// present value as the initial one (or first turns the initial value on).
void tool_chosen(t_param_object *p, long item)
{
    // The item is a position in the menu that windata_getcellmenu builds, so the two must change
    // together. The separator's 1 and the -1 for a missing choice match no branch.
    if (!p->owner)
        return;
    if (item == 0) {
        t_object *box = param_owner_box(p->owner);
        t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
        t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
        // Asks whether the view has the method before calling it by name; without it there is
        // nothing to show.
        if (!view || !zgetfn(view, KIV_SYM("tinge")))
            return;
        // Its window comes forward (this window stands over it, the user
        // asked to see the box), or the view that shows a bpatcher's
        // inside.
        if (t_object *shown = object_reveal(p->owner, 1); shown && zgetfn(shown, KIV_SYM("tinge")))
            view = shown;
        t_atom a;
        atom_setobj(&a, box);
        // One box, no texts, not an error, scrolled to and kept.
        object_method(view, KIV_SYM("tinge"), reinterpret_cast<void *>(1L), &a, nullptr, reinterpret_cast<void *>(0L),
                      reinterpret_cast<void *>(1L), reinterpret_cast<void *>(1L));
    } else if (item == 2) {
        // Both the switch and the stored atoms are needed. The menu item tests just the atoms, so
        // a parameter with its initial value switched off ends here.
        if (!p->initial_enable || !p->initial)
            return;
        long ac = 0;
        t_atom *av = nullptr;
        if (atomarray_getatoms(p->initial, &ac, &av) == KIV_ERR_NONE && ac > 0 && av)
            object_attr_setvalueof(p->owner, KIV_SYM("valueof"), ac, av);
    } else if (item == 3) {
        if (p->initial_enable)
            object_parameter_current_to_initial(p->owner);
        else
            object_attr_setlong(p, KIV_SYM("parameter_initial_enable"), 1);
    }
}

// The edit as the column takes it, through the controller of the patcher
// the parameter's owner sits in.
void windata_setvalue(t_paramwindata *x, t_symbol *col, void *rowid, long ac, t_atom *av)
{
    t_param_object *p = param_of(rowid);
    const ParamColumn *c = column_of(col);
    // The tool column is dealt with before the general tests because its actions go straight to
    // the object and need neither a controller nor a long name.
    if (p && c && col == KIV_SYM("tool") && !x->disabled) {
        tool_chosen(p, ac > 0 && av ? static_cast<long>(atom_getlong(av)) : -1);
        return;
    }
    if (!p || !c || !p->owner || !cell_enabled(x, p, col) || col == KIV_SYM("tool"))
        return;
    t_object *box = param_owner_box(p->owner);
    // The patcher of the owner's box is preferred; the parameter's own patcher serves when the
    // owner has no box.
    t_object *patcher = box ? jbox_get_patcher(box) : p->patcher;
    auto *ctl = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    // The controller is told which parameter to change by its long name, so a parameter without
    // one cannot be edited here.
    if (!ctl || !p->longname)
        return;
    t_atom one;
    // Each case shapes the edit to the type the attribute holds. The table is not touched here:
    // the row is redrawn when the hub reports "param_modify".
    switch (c->value) {
    case ONELONG:
        // An edit that brings no atom counts as 0, as it does for the float columns.
        atom_setlong(&one, ac > 0 && av ? atom_getlong(av) : 0);
        jpatchercontroller_setparameterattr(ctl, p->longname, col, 1, &one);
        break;
    case ONEFLOAT:
        atom_setfloat(&one, ac > 0 && av ? atom_getfloat(av) : 0);
        jpatchercontroller_setparameterattr(ctl, p->longname, col, 1, &one);
        break;
    case ONESYM:
        atom_setsym(&one, ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : KIV_SYM(""));
        jpatchercontroller_setparameterattr(ctl, p->longname, col, 1, &one);
        break;
    case CODE:
        // The edit arrives as the chosen name and is stored as its number: "Hidden" in the
        // visibility column becomes 2.
        atom_setlong(&one, code_of(col, ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr));
        jpatchercontroller_setparameterattr(ctl, p->longname, col, 1, &one);
        break;
    default:
        // Lists go on whole, so both ends of a range such as "0 127" arrive together. An empty
        // edit is ignored and leaves the old value.
        if (ac > 0 && av)
            jpatchercontroller_setparameterattr(ctl, p->longname, col, ac, av);
        break;
    }
}

void *windata_getrowobject(t_paramwindata *, t_symbol *, void *rowid) { return rowid; }

// The sort the data view is about to run (null once it has run): the
// comparison, which the data view calls with the two rows alone, reads
// its direction here.
void *s_sortrecord = nullptr;
void windata_sortdata(t_paramwindata *, t_symbol *, void *record) { s_sortrecord = record; }

// "#" sorts as the hub orders: by order, then long name in byte order;
// the other way round when the sort is backwards. Non-zero keeps a first.
long windata_order_sort(void *a, void *b)
{
    t_param_object *pa = param_of(a), *pb = param_of(b);
    // If one of the two is not a parameter, a stays first just when a itself is one.
    if (!pa || !pb)
        return pa != nullptr;
    // Without a record the comparison is taken as forwards.
    const bool forwards = !s_sortrecord || jdataview_sortrec_forwards(s_sortrecord);
    bool before;
    if (pa->order != pb->order) {
        before = pa->order < pb->order;
    } else {
        const int c = std::strcmp(pa->longname ? pa->longname->s_name : "", pb->longname ? pb->longname->s_name : "");
        before = c <= 0;
        // Equal order and equal name count as "keep a first" in both directions; without this, a
        // backwards sort would swap two rows that do not differ.
        if (c == 0)
            return 1;
    }
    // With orders 2 and 5, before is true: a forwards sort returns 1 and keeps a first, a
    // backwards one returns 0.
    return forwards == before ? 1 : 0;
}

// Draws a disc with a "p" on it. The place is worked out from the width alone, which the column
// table fixes at 21, so the disc starts at 21 / 2 - 8 = 2.5 and is 13 across.
void tool_paint(t_paramwindata *, t_object *view, t_symbol *, void *rowid, long, long, double width, double)
{
    t_param_object *p = param_of(rowid);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g || !p)
        return;
    const double s = width;
    // Grey marks the same parameters whose rows set_rows disables.
    if (p->bogus)
        jgraphics_set_source_rgba(g, 0.5, 0.5, 0.5, 1);
    else
        jgraphics_set_source_rgba(g, 0.239, 0.643, 0.710, 1);
    jgraphics_set_line_width(g, 3);
    jgraphics_ellipse(g, s / 2 - 8, s / 2 - 8, 13, 13);
    jgraphics_fill(g);
    // A font or layout that cannot be made costs just the letter; the disc is already painted.
    // Whatever was created is destroyed again on each paint.
    if (t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_ITALIC, JGRAPHICS_FONT_WEIGHT_BOLD, 10)) {
        if (t_jtextlayout *layout = jtextlayout_create()) {
            const t_jrgba white = {1, 1, 1, 1};
            jtextlayout_set(layout, "p", font, s / 2 - 5, s / 2 - 10, 20, 20,
                            static_cast<t_jgraphics_text_justification>(9), JGRAPHICS_TEXTLAYOUT_NOWRAP);
            jtextlayout_settextcolor(layout, &white);
            jtextlayout_draw(layout, g);
            jtextlayout_destroy(layout);
        }
        jfont_destroy(font);
    }
}

// ---- Rows ---------------------------------------------------------------------------------------

std::vector<t_object *> hub_objects(t_object *hub)
{
    // Returns a copy of the hub's list, so later changes to the hub do not disturb a caller that
    // walks it. The current data is loaded once, and the loop stays with that one pointer.
    std::vector<t_object *> out;
    t_param_hub *h = param_hub_cast(hub);
    t_param_hub_data *cur = h ? h->current.load() : nullptr;
    if (cur)
        for (t_param_object *p : cur->list)
            out.push_back(&p->ob);
    return out;
}

// Replaces the rows both in the table's own list and in the view, which must stay in step since
// paramwindow_row and paramwindow_rowcount read the former. The view is emptied and refilled, not
// compared.
void set_rows(t_paramwindata *t, const std::vector<t_object *> &rows)
{
    if (!t->rows)
        return;
    *t->rows = rows;
    if (!t->dv)
        return;
    jdataview_clear(t->dv);
    for (t_object *o : rows) {
        jdataview_addrow(t->dv, o);
        t_param_object *p = param_of(o);
        // A bogus parameter keeps its row but cannot be worked with, and a locked table disables
        // them all.
        jdataview_enablerow(t->dv, o, !t->disabled && p && !p->bogus);
    }
}

// The class is compared before the cast, so any object may be passed in, null included. It also
// gives null while the class has not been built. window_of does the same for windows.
t_paramwindata *table_of(t_object *o)
{
    return o && s_pw.tableclass && object_class(o) == s_pw.tableclass ? reinterpret_cast<t_paramwindata *>(o)
                                                                       : nullptr;
}

t_paramwindow *window_of(t_object *o)
{
    return o && s_pw.windowclass && object_class(o) == s_pw.windowclass ? reinterpret_cast<t_paramwindow *>(o)
                                                                         : nullptr;
}

// Reads the lock again and lists the whole hub, so a search result is replaced by the full list.
// The lock must be set before set_rows, which enables the rows by it.
void fill(t_paramwindow *x)
{
    t_paramwindata *t = table_of(x->w.table);
    if (!t)
        return;
    t->disabled = x->owner && object_attr_getlong(x->owner, KIV_SYM("cansave")) == 0 ? 1 : 0;
    set_rows(t, hub_objects(x->hub));
}

// Declared early because windata_notify, above its definition, saves when a column is shown or
// hidden.
void save_state(t_paramwindow *x);

t_kiv_err windata_notify(t_paramwindata *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    // Messages from the view end here and do not reach jbox_notify.
    if (x->dv && sender == x->dv) {
        // A column shown or hidden in the header: the window keeps it.
        if (msg == KIV_SYM("visibilitychanged") && !x->busy && x->window)
            save_state(x->window);
        return KIV_ERR_NONE;
    }
    // Parameters that come or go mean a full refill; a changed one just redraws its row, which
    // works because data is the parameter object and that is the row's id. Hub messages still go
    // on to jbox_notify.
    if (x->window && sender == x->window->hub) {
        if (msg == KIV_SYM("param_add") || msg == KIV_SYM("param_remove"))
            fill(x->window);
        else if ((msg == KIV_SYM("param_modify") || msg == KIV_SYM("param_valuechanged")) && x->dv)
            jdataview_redrawrow(x->dv, data);
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

void *windata_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = s_pw.tableclass ? static_cast<t_paramwindata *>(object_alloc(s_pw.tableclass)) : nullptr;
    if (!x)
        return nullptr;
    // Set before tablebox_new, which is given the creation arguments, so that a "@rowheight" among
    // them has the last word.
    x->rowheight = 18;
    // The allocation may give null without throwing; set_rows, paramwindow_rowcount and
    // paramwindow_row test for it.
    x->rows = new (std::nothrow) std::vector<t_object *>;
    if (tablebox_new(x, 71, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    tablebox_viewspec spec;
    spec.rowheight = x->rowheight;
    spec.headercaptions = true;
    spec.rightcolumnfills = true;
    spec.columnclue = KIV_SYM("columnclue");
    x->dv = tablebox_makeview(&x->box, spec);
    // The attachment is what brings "visibilitychanged" to windata_notify when the user shows or
    // hides a column.
    if (x->dv)
        object_attach_byptr_register(x, x->dv, KIV_SYM("nobox"));
    for (const ParamColumn &c : kColumns) {
        t_jcolumn *col = x->dv ? jdataview_addcolumn(x->dv, S(c.name), nullptr) : nullptr;
        if (!col)
            continue;
        // The tool column's label is empty and is not sent for translation.
        jcolumn_setlabel(col, S(*c.label ? str_tr(c.label) : ""));
        jcolumn_setwidth(col, c.width);
        jcolumn_setminwidth(col, c.min);
        jcolumn_setmaxwidth(col, c.max);
        jcolumn_sethideable(col, c.hideable);
        jcolumn_setnumeric(col, c.numeric);
        jcolumn_setcelltextcolormsg(col, KIV_SYM("getcelltextcolor"));
        // Gives the column the names of its handlers; param_hub_window_build registers methods
        // under the same names.
        std::string base = c.shortname;
        jcolumn_setrowcomponentmsg(col, gensym((base + "_rowcomponent").c_str()));
        jcolumn_setvaluemsg(col, gensym((base + "_setvalue").c_str()), nullptr, nullptr);
        // The tool column paints itself and is neither sorted by nor dragged away.
        if (std::strcmp(c.name, "tool") == 0) {
            jcolumn_setcustompaint(col, KIV_SYM("tool_paint"));
            jcolumn_setsortable(col, 0);
            jcolumn_setdraggable(col, 0);
        }
        // paramwindow_cleanstate refuses a saved sort by these columns or by the tool column, so
        // the two places must agree.
        if (c.kind == CHECK)
            jcolumn_setsortable(col, 0);
        // Rows of equal order need a second key, the long name, which windata_order_sort supplies.
        if (std::strcmp(c.name, "parameter_order") == 0)
            jcolumn_setcustomsort(col, KIV_SYM("order_sort"));
        if (!c.shown)
            jcolumn_setvisible(col, 0);
    }
    jbox_ready(&x->box);
    return x;
}

// Detaches from the view before tablebox_free runs, while the view is still there. Just the vector
// is deleted: the parameter objects in it belong to the hub.
void windata_free(t_paramwindata *x)
{
    if (x->dv)
        object_detach_byptr(x, x->dv);
    tablebox_free(x);
    delete x->rows;
    x->rows = nullptr;
}

// ---- The state file -----------------------------------------------------------------------------

bool finite_rect(t_dictionary *d, t_rect *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    // Exactly four atoms are accepted: x, y, width and height.
    if (dictionary_getatoms(d, KIV_SYM("rect"), &ac, &av) != 0 || ac != 4 || !av)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT)
            return false;
        v[i] = atom_getfloat(av + i);
        // Refuses infinities, values that are not numbers, and sizes no screen has. The test runs
        // per number, so one bad entry rejects the rectangle.
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e6)
            return false;
    }
    // A window needs a positive width and height, while x and y may be negative. The output is
    // written just after this last test, so a refused rectangle leaves it unchanged.
    if (v[2] <= 0 || v[3] <= 0)
        return false;
    *out = {v[0], v[1], v[2], v[3]};
    return true;
}

// Loads the state file on first need. Later windows use what s_pw holds, so the file is not read
// again in the same run.
void read_state_once()
{
    if (s_pw.read)
        return;
    // Marked before the attempt, so a missing or unreadable file is not tried again at each
    // window.
    s_pw.read = true;
    t_dictionary *d = nullptr;
    if (preferences_readdictionary(kStateFile, &d) != KIV_ERR_NONE || !d)
        return;
    // What is kept is a checked copy, owned by s_pw; the dictionary as read is freed below. A bad
    // rectangle leaves the default in place and does not spoil the columns.
    if (t_dictionary *clean = paramwindow_cleanstate(d)) {
        t_rect r{};
        if (finite_rect(clean, &r))
            s_pw.rect = r;
        s_pw.state = clean;
    }
    object_free(d);
}

// Applies the saved columns to a new table. Without saved columns it changes nothing, and the
// defaults from windata_new stand.
void restore_columns(t_paramwindata *t)
{
    t_dictionary *state = s_pw.state;
    long ac = 0;
    t_atom *av = nullptr;
    if (!t || !t->dv || !state || dictionary_getatoms(state, KIV_SYM("columns"), &ac, &av) != 0 || ac == 0)
        return;
    // Each jcolumn_setvisible below could come back as "visibilitychanged" and make save_state
    // write a half-restored layout over the file.
    t->busy = 1;
    // Every column hidden, then the file's shown at their widths in the
    // file's order; a column that cannot be hidden and is not listed comes
    // first.
    std::vector<t_symbol *> listed;
    // A first pass collects just the names, because the loop after it must know which columns are
    // listed before it can place the others.
    for (long i = 0; i < ac; ++i) {
        auto *e = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        t_symbol *name = nullptr;
        if (e && dictionary_getsym(e, KIV_SYM("name"), &name) == 0 && jdataview_getnamedcolumn(t->dv, name))
            listed.push_back(name);
    }
    // The next free position in the header, counted across both loops. If the file lists range and
    // type, the unlisted tool and long name columns take 0 and 1, range takes 2 and type 3.
    long place = 0;
    for (const ParamColumn &c : kColumns) {
        t_jcolumn *col = jdataview_getnamedcolumn(t->dv, S(c.name));
        if (!col)
            continue;
        // A column that cannot be hidden is left visible; if the file does not mention it, it is
        // moved to the front.
        if (c.hideable)
            jcolumn_setvisible(col, 0);
        else if (std::find(listed.begin(), listed.end(), S(c.name)) == listed.end())
            jdataview_movecolumn(t->dv, col, place++);
    }
    for (long i = 0; i < ac; ++i) {
        auto *e = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        t_symbol *name = nullptr;
        t_atom_long width = 0;
        if (!e || dictionary_getsym(e, KIV_SYM("name"), &name) != 0 || dictionary_getlong(e, KIV_SYM("width"), &width) != 0)
            continue;
        // Showing comes through here for the listed columns, each moved to the next place, so the
        // file's order becomes the header's.
        if (t_jcolumn *col = jdataview_getnamedcolumn(t->dv, name)) {
            jcolumn_setwidth(col, static_cast<long>(width));
            jcolumn_setvisible(col, 1);
            jdataview_movecolumn(t->dv, col, place++);
        }
    }
    t_symbol *sortcolumn = nullptr;
    // Stays 1, forwards, when the file names a sort column but no direction.
    t_atom_long direction = 1;
    if (dictionary_getsym(state, KIV_SYM("sortcolumn"), &sortcolumn) == 0 && sortcolumn) {
        dictionary_getlong(state, KIV_SYM("sortdirection"), &direction);
        jdataview_sortcolumn(t->dv, sortcolumn, direction ? 1 : 0);
    }
    t->busy = 0;
}

// Writes the rectangle, the shown columns and the sort. It must run while the table and its view
// still exist; without them the file gets just the rectangle.
void save_state(t_paramwindow *x)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    // The remembered rectangle is passed along as the one to fall back on.
    t_rect r = tablewindow_lastrect(&x->w, s_pw.rect);
    t_atom rect[4];
    atom_setfloat(rect, r.x);
    atom_setfloat(rect + 1, r.y);
    atom_setfloat(rect + 2, r.width);
    atom_setfloat(rect + 3, r.height);
    dictionary_appendatoms(d, KIV_SYM("rect"), 4, rect);
    t_paramwindata *t = table_of(x->w.table);
    if (t && t->dv) {
        t_dictionary *widths = nullptr;
        // The view makes this dictionary and it is freed here, once its entries have been copied.
        jdataview_savecolumnwidths(t->dv, &widths);
        if (widths) {
            // The shown columns in the header's order.
            t_atomarray *columns = atomarray_new(0, nullptr);
            // The entries made in the loop are dictionaries held by the array, and this flag makes
            // it free them with itself.
            atomarray_flags(columns, ATOMARRAY_FLAG_FREECHILDREN);
            long n = 0;
            t_symbol **keys = nullptr;
            if (dictionary_getkeys_ordered(widths, &n, &keys) != 0)
                n = 0;
            for (long i = 0; i < n && keys; ++i) {
                t_atom_long w = 0;
                // Leaves out names that are not in kColumns and widths of zero or less, so the
                // file holds just what restoring can use.
                if (!column_of(keys[i]) || dictionary_getlong(widths, keys[i], &w) != 0 || w <= 0)
                    continue;
                t_dictionary *e = dictionary_new();
                dictionary_appendsym(e, KIV_SYM("name"), keys[i]);
                dictionary_appendlong(e, KIV_SYM("width"), w);
                t_atom a;
                atom_setobj(&a, e);
                atomarray_appendatom(columns, &a);
            }
            sysmem_freeptr(keys);
            object_free(widths);
            // The columns and sort go one level down, under "state". paramwindow_cleanstate reads
            // them there and lifts them to the top level, where restore_columns looks.
            t_dictionary *state = dictionary_new();
            dictionary_appendatomarray(state, KIV_SYM("columns"), reinterpret_cast<t_object *>(columns));
            // Without a sorted column neither key is written, and the next window opens unsorted.
            if (t_symbol *sorted = jdataview_id2colname(t->dv, jdataview_getsortcolumn(t->dv))) {
                dictionary_appendsym(state, KIV_SYM("sortcolumn"), sorted);
                dictionary_appendlong(state, KIV_SYM("sortdirection"),
                                      jcolumn_getsortdirection(jdataview_getnamedcolumn(t->dv, sorted)) ? 1 : 0);
            }
            dictionary_appenddictionary(d, KIV_SYM("state"), reinterpret_cast<t_object *>(state));
        }
    }
    preferences_writedictionary(d, kStateFile);
    object_free(d);
}

// ---- The window ---------------------------------------------------------------------------------

bool make_window(t_paramwindow *x)
{
    // Must come first: it may replace s_pw.rect, which the patcher takes as its place just below.
    read_state_once();
    t_symbol *name = x->owner ? jpatcher_get_name(x->owner) : nullptr;
    char title[512];
    // Bounded by the buffer, so a very long patcher name is cut and the title still ends properly.
    std::snprintf(title, sizeof title, str_tr("Parameter Objects in %s"), name ? name->s_name : "");
    const t_jrgba white = {1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = s_pw.rect;
    spec.title = title;
    spec.bgcolor = &white;
    spec.toolbarid = "parameterwindow";
    spec.nomenu = true;
    spec.lockedbgtheme = "inspector_background";
    if (!tablewindow_makepatcher(&x->w, spec))
        return false;
    // The table starts one unit down and is one unit shorter to match: in a window 300 high it
    // covers 1 to 300, with a height of 299.
    t_object *table =
        tablewindow_maketable(&x->w, "param_hub_windata",
                              "@kivclass param_hub_windata @patching_rect %.6f %.6f %.6f %.6f @fontname %s "
                              "\t\t\t\t\t\t\t\t\t  @fontsize 12. @rowheight 18.",
                              0.0, 1.0, spec.rect.width, spec.rect.height - 1, mayquote(systemfontname()));
    t_paramwindata *t = table_of(table);
    if (!t)
        return false;
    // The link back has to be in place before the hub is attached, since windata_notify ignores
    // hub messages without it.
    t->window = x;
    restore_columns(t);
    if (x->hub)
        object_attach_byptr_register(t, x->hub, KIV_SYM("nobox"));
    // Comes after the attachment, so a parameter added from now on reaches the table through
    // "param_add".
    fill(x);
    return true;
}

void window_free_later(t_paramwindow *x, t_symbol *, long, t_atom *) { object_free(x); }

t_kiv_err window_notify(t_paramwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // Taken before tablewindow_notify handles the message, because the closing branch still needs
    // the table to detach it from the hub.
    t_object *table = x->w.table;
    // Saving comes before tablewindow_notify, while the window's table, and with it the column
    // layout, can still be read.
    if (msg == KIV_SYM("free") && sender && sender == x->w.patcher)
        save_state(x);
    tablewindow_event e = tablewindow_notify(&x->w, msg, sender, data);
    if (e == TABLEWINDOW_CLOSED) {
        // Closing the window ends it: the hub hears it go and makes a new
        // one next time.
        s_pw.rect = tablewindow_lastrect(&x->w, s_pw.rect);
        // Detached now and not in the deferred free, so that the hub does not send changes to a
        // table whose window is gone.
        if (t_paramwindata *t = table_of(table))
            if (x->hub)
                object_detach_byptr(t, x->hub);
        // Deferred because this code runs inside the patcher's own notification; freeing the
        // window object here would pull it away from under its caller.
        defer_low_typed<window_free_later>(x, nullptr, 0, nullptr);
    } else if (e == TABLEWINDOW_OTHER && msg == KIV_SYM("attr_modified") && sender && sender == x->owner && data &&
               attr_getname(static_cast<t_object *>(data)) == KIV_SYM("cansave")) {
        // A patcher that comes to be unsaveable locks every row, and one
        // that can save again unlocks them.
        fill(x);
    } else if (e == TABLEWINDOW_OTHER && msg == KIV_SYM("free") && sender == x->owner) {
        // The patcher goes before the window. Once this is null, window_free does not detach from
        // it a second time.
        object_detach_byptr(x, x->owner);
        x->owner = nullptr;
    }
    return KIV_ERR_NONE;
}

// Sends the three patcher commands on to the owner under the names it knows, such as "snapshot"
// for "snapshotpatcher". Other commands are accepted without effect.
t_kiv_err window_command(t_paramwindow *x, t_symbol *s, long, t_atom *, t_atom *)
{
    if (!x->owner)
        return KIV_ERR_GENERIC;
    if (s == KIV_SYM("snapshotpatcher"))
        object_method(x->owner, KIV_SYM("snapshot"));
    else if (s == KIV_SYM("restorepatchersnapshot"))
        object_method(x->owner, KIV_SYM("restore"));
    else if (s == KIV_SYM("backtodefault"))
        object_method(x->owner, KIV_SYM("backtodefault"));
    return KIV_ERR_NONE;
}

// True when the window's hub is the owner patcher's own; the snapshot commands act on that
// patcher, so they are offered just then.
bool own_hub_holder(t_paramwindow *x) { return x->owner && jpatcher_gethub(x->owner, 0) == x->hub; }

long window_enabler(t_paramwindow *x, t_symbol *s)
{
    if (s == KIV_SYM("snapshotpatcher") || s == KIV_SYM("backtodefault"))
        return own_hub_holder(x) ? 1 : 0;
    // Restoring needs one thing more than the other two: the patcher itself must say that it has
    // something to restore.
    if (s == KIV_SYM("restorepatchersnapshot"))
        return own_hub_holder(x) && object_method(x->owner, KIV_SYM("restoreenabled")) ? 1 : 0;
    return 1;
}

// The answer is the return value, taken from the enabler; result is set to 1 whatever the command.
long window_updatecommand(t_paramwindow *x, t_symbol *command, long *result)
{
    if (result)
        *result = 1;
    return object_commandenabled(&x->w.ob, command);
}

// The toolbar's search field sends its text as UTF-8, as to the console.
void window_performsearch(t_paramwindow *x, const char *text) { paramwindow_search(&x->w.ob, text ? text : ""); }

void window_getviewer(t_paramwindow *x, t_object **out)
{
    if (out)
        *out = x->w.table;
}

t_object *window_getpatcherview(t_paramwindow *x) { return x->w.view; }

// Expects the hub as its first argument, an object atom. Anything else makes no object, so a
// window has a valid hub from the start.
void *window_new(t_symbol *, long ac, t_atom *av)
{
    t_object *hub = ac >= 1 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    t_param_hub *h = param_hub_cast(hub);
    auto *x = s_pw.windowclass && h ? static_cast<t_paramwindow *>(object_alloc(s_pw.windowclass)) : nullptr;
    if (!x)
        return nullptr;
    tablewindow_init(&x->w);
    x->hub = hub;
    x->owner = h->owner;
    // Attached so that window_notify hears both the patcher's "cansave" changing and its being
    // freed.
    if (x->owner)
        object_attach_byptr_register(x, x->owner, KIV_SYM("nobox"));
    return x;
}

// Also runs for a window that make_window could not finish, so each link is tested before it is
// undone. tablewindow_free comes last, after the table has been detached from the hub.
void window_free(t_paramwindow *x)
{
    if (t_paramwindata *t = table_of(x->w.table))
        if (x->hub)
            object_detach_byptr(t, x->hub);
    if (x->owner)
        object_detach_byptr(x, x->owner);
    tablewindow_free(&x->w);
}

// "show_window" of the hub.
void hub_show_window(t_object *hub) { paramwindow_show(hub); }

// Called with the hub's class when that is registered, so the method is added without the hub's
// own code knowing about this window.
void register_show_window(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<hub_show_window>("show_window");
}

// A constant initialised just for its side effect: the comma expression registers the hook before
// the program's main code runs and then yields true.
[[maybe_unused]] const bool s_hooked =
    (register_class_registration_hook("param_hub", KIV_CLASSHOOK_ONLY, register_show_window), true);

}  // namespace

namespace {

// Builds both classes. The table's comes first because a window makes its table by class name. The
// test at the top makes a second call harmless.
void param_hub_window_build()
{
    if (s_pw.windowclass)
        return;
    auto t = classbuild<t_paramwindata>::make<windata_new, windata_free, A_GIMME>("param_hub_windata");
    t_kivclass *tc = t.klass();
    t.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(tc, 8192);
    tablebox_addmethods(t);
    t.addmethod<windata_notify, A_CANT>("notify");
    t.addmethod<windata_getcelltext, A_CANT>("getcelltext");
    t.addmethod<windata_getcellvalue, A_CANT>("getcellvalue");
    t.addmethod<windata_getcelleditable, A_CANT>("getcelleditable");
    t.addmethod<windata_getcelltextcolor, A_CANT>("getcelltextcolor");
    t.addmethod<windata_getcellmenu, A_CANT>("getcellmenu");
    t.addmethod<windata_getrowobject, A_CANT>("getrowobject");
    t.addmethod<windata_sortdata, A_CANT>("sortdata");
    // Registered differently from the rest because the data view calls it with two rows and no
    // table object in front.
    t.addforeign<windata_order_sort>("order_sort");
    t.addmethod<tool_paint, A_CANT>("tool_paint");
    // The two functions are shared by all columns under different names and tell the column by the
    // symbol they are passed.
    for (const ParamColumn &c : kColumns) {
        std::string base = c.shortname;
        t.addmethod<windata_rowcomponent, A_CANT>((base + "_rowcomponent").c_str());
        t.addmethod<windata_setvalue, A_CANT>((base + "_setvalue").c_str());
    }
    class_addattr(tc, attr_offset_new("rowheight", KIV_SYM("float64"), 0, nullptr, nullptr,
                                      static_cast<long>(offsetof(t_paramwindata, rowheight))));
    class_attr_addattr_parse(tc, "patching_rect", "default", KIV_SYM("float64"), 0, "0. 0. 200. 200.");
    // The pointer is set just on success; while it is null, windata_new makes nothing and table_of
    // recognises nothing.
    if (t.registerclass("box") == KIV_ERR_NONE)
        s_pw.tableclass = tc;

    auto w = classbuild<t_paramwindow>::make<window_new, window_free, A_GIMME>("param_hub_window");
    t_kivclass *wc = w.klass();
    w.addmethod<window_notify, A_CANT>("notify");
    w.addmethod<window_getviewer, A_CANT>("getviewer");
    w.addmethod<window_getpatcherview, A_CANT>("getpatcherview");
    w.addmethod<window_updatecommand, A_CANT>("updatecommand");
    w.addmethod<window_performsearch, A_CANT>("performsearch");
    // A window the user moved is remembered where it left the screen.
    tablewindow_addmethods(w);
    // All five share one command function and one enabler, which tell them apart by name. The last
    // two always come out enabled.
    for (const char *name : {"snapshotpatcher", "restorepatchersnapshot", "backtodefault", "sidebarsearchbarenabler",
                             "autosavesnapshotenabler"})
        class_addcommand(wc, classbuild_callback<window_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<window_enabler, long, void *, t_symbol *>(), nullptr, name);
    if (w.registerclass("nobox") == KIV_ERR_NONE)
        s_pw.windowclass = wc;
}

// Built when the window or its table is first asked for by name, not at
// start.
constexpr class_deferred_name kClassNames[] = {{"box", "param_hub_windata"}, {"nobox", "param_hub_window"}};

}  // namespace

// Leaves the building until one of the two names is asked for; param_hub_window_initclass makes
// sure of the classes right away. Both pass the same names and builder.
void param_hub_window_step() { class_defer_build_once("param_hub_window", kClassNames, 2, param_hub_window_build); }
void param_hub_window_initclass() { class_deferred_ensure(kClassNames, 2, param_hub_window_build); }

// Gives the hub's window, making it when there is none, without showing it. A hub has at most one,
// remembered in its data. Null for something that is not a hub or when a part cannot be made.
t_object *paramwindow_make(t_object *hub)
{
    KIV_ASSERT_MAIN_THREAD();
    t_param_hub *h = param_hub_cast(hub);
    if (!h)
        return nullptr;
    if (h->window)
        return h->window;
    t_atom a;
    atom_setobj(&a, hub);
    auto *w = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("param_hub_window"), 1, &a));
    // Checks the class as well as null, so the cast in make_window is sound.
    t_paramwindow *x = window_of(w);
    if (!x)
        return nullptr;
    if (!make_window(x)) {
        object_free(w);
        return nullptr;
    }
    // Recorded just after the whole window stands, so a failed attempt leaves the hub without one
    // and the next call starts afresh.
    h->window = w;
    // The hub attaches to its window so that it hears when the window is freed.
    object_attach_byptr_register(hub, w, KIV_SYM("nobox"));
    return w;
}

t_object *paramwindow_show(t_object *hub)
{
    t_object *w = paramwindow_make(hub);
    if (t_paramwindow *x = window_of(w))
        tablewindow_show(&x->w);
    return w;
}

t_object *paramwindow_table(t_object *window)
{
    t_paramwindow *x = window_of(window);
    return x ? x->w.table : nullptr;
}

// Reads the state file first if no window has done so yet, so the answer is right even before the
// first one opens.
t_rect paramwindow_rect()
{
    read_state_once();
    return s_pw.rect;
}

// Builds a checked copy with "rect", "columns" and the sort side by side at the top level. The
// input is just read, and the caller owns the result. Bad parts are left out one by one, so a file
// with a broken rectangle still yields its columns.
t_dictionary *paramwindow_cleanstate(t_dictionary *d)
{
    if (!d)
        return nullptr;
    t_dictionary *clean = dictionary_new();
    if (!clean)
        return nullptr;
    t_rect r{};
    if (finite_rect(d, &r)) {
        t_atom rect[4];
        atom_setfloat(rect, r.x);
        atom_setfloat(rect + 1, r.y);
        atom_setfloat(rect + 2, r.width);
        atom_setfloat(rect + 3, r.height);
        dictionary_appendatoms(clean, KIV_SYM("rect"), 4, rect);
    }
    t_dictionary *state = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getdictionary(d, KIV_SYM("state"), reinterpret_cast<t_object **>(&state)) != 0 || !state ||
        dictionary_getatoms(state, KIV_SYM("columns"), &ac, &av) != 0 || !av)
        return clean;
    t_atomarray *columns = atomarray_new(0, nullptr);
    // Makes the array free the entry dictionaries it is given below.
    atomarray_flags(columns, ATOMARRAY_FLAG_FREECHILDREN);
    // Columns already taken. Of two entries for one column the first is kept.
    std::vector<const ParamColumn *> seen;
    for (long i = 0; i < ac; ++i) {
        // The file may hold anything, so the atom's type and then the object's class are checked
        // before the cast to a dictionary.
        if (atom_gettype(av + i) != A_OBJ)
            continue;
        auto *e = static_cast<t_object *>(atom_getobj(av + i));
        if (!e || object_classname(e) != KIV_SYM("dictionary"))
            continue;
        auto *entry = reinterpret_cast<t_dictionary *>(e);
        t_symbol *name = nullptr;
        t_atom width{};
        // An entry needs both a name and a finite numeric width. The finite test protects the
        // clamp and the cast to an integer further down.
        if (dictionary_getsym(entry, KIV_SYM("name"), &name) != 0 || dictionary_getatom(entry, KIV_SYM("width"), &width) != 0 ||
            (atom_gettype(&width) != A_LONG && atom_gettype(&width) != A_FLOAT) || !std::isfinite(atom_getfloat(&width)))
            continue;
        const ParamColumn *c = column_of(name);
        if (!c || std::find(seen.begin(), seen.end(), c) != seen.end())
            continue;
        seen.push_back(c);
        // Keeps a saved width within the column's limits: the tool column gets 21 whatever the
        // file says, and a width of 5 for the long name becomes 10. Fractions are cut when stored,
        // so 60.9 gives 60.
        double w = std::clamp(atom_getfloat(&width), static_cast<double>(c->min), static_cast<double>(c->max));
        t_dictionary *kept = dictionary_new();
        dictionary_appendsym(kept, KIV_SYM("name"), name);
        dictionary_appendlong(kept, KIV_SYM("width"), static_cast<t_atom_long>(w));
        t_atom a;
        atom_setobj(&a, kept);
        atomarray_appendatom(columns, &a);
    }
    // Added even when no entry passed; restore_columns treats an empty list like a missing one and
    // keeps the defaults.
    dictionary_appendatomarray(clean, KIV_SYM("columns"), reinterpret_cast<t_object *>(columns));
    // The sort only by a column of the window that sorts.
    t_atom sorted{}, direction{};
    const ParamColumn *c = dictionary_getatom(state, KIV_SYM("sortcolumn"), &sorted) == 0 && atom_gettype(&sorted) == A_SYM
                               ? column_of(atom_getsym(&sorted))
                               : nullptr;
    // The same columns that windata_new makes unsortable are refused here.
    if (c && c->kind != CHECK && std::strcmp(c->name, "tool") != 0) {
        dictionary_appendsym(clean, KIV_SYM("sortcolumn"), atom_getsym(&sorted));
        // Just a numeric zero means backwards. A missing direction or one that is not a number
        // counts as forwards.
        const bool forwards = dictionary_getatom(state, KIV_SYM("sortdirection"), &direction) != 0 ||
                              (atom_gettype(&direction) != A_LONG && atom_gettype(&direction) != A_FLOAT) ||
                              atom_getfloat(&direction) != 0;
        dictionary_appendlong(clean, KIV_SYM("sortdirection"), forwards ? 1 : 0);
    }
    return clean;
}

// Counts the rows listed now, which after a search may be fewer than the hub's parameters.
long paramwindow_rowcount(t_object *window)
{
    t_paramwindow *x = window_of(window);
    t_paramwindata *t = x ? table_of(x->w.table) : nullptr;
    return t && t->rows ? static_cast<long>(t->rows->size()) : 0;
}

// Indexes the table's own list, so a sort in the view does not change which parameter a number
// gives. Out of range gives null.
t_object *paramwindow_row(t_object *window, long n)
{
    t_paramwindow *x = window_of(window);
    t_paramwindata *t = x ? table_of(x->w.table) : nullptr;
    if (!t || !t->rows || n < 0 || n >= static_cast<long>(t->rows->size()))
        return nullptr;
    return (*t->rows)[static_cast<size_t>(n)];
}

// Filters the rows by a part of the long or short name, with upper and lower case distinct. An
// empty or null text brings back the full list.
void paramwindow_search(t_object *window, const char *text)
{
    t_paramwindow *x = window_of(window);
    t_paramwindata *t = x ? table_of(x->w.table) : nullptr;
    if (!t)
        return;
    // Starts from the hub and not from the rows shown, so a new text can bring back parameters
    // that the previous one left out.
    std::vector<t_object *> all = hub_objects(x->hub), kept;
    for (t_object *o : all) {
        t_param_object *p = param_of(o);
        const bool match = !text || !*text ||
                           (p && ((p->longname && std::strstr(p->longname->s_name, text)) ||
                                  (p->shortname && std::strstr(p->shortname->s_name, text))));
        if (match)
            kept.push_back(o);
    }
    // A text that matches nothing leaves the rows as they were and does not empty the table.
    if (!kept.empty())
        set_rows(t, kept);
}

void paramwindow_reset_for_tests()
{
    // Makes the next window read the state file again.
    s_pw.read = false;
    s_pw.rect = kDefaultRect;
    // The checked state is owned here, so it is freed before the pointer is dropped.
    if (s_pw.state)
        object_free(s_pw.state);
    s_pw.state = nullptr;
}
