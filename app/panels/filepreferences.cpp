// The File Preferences window: the "filepreferences" window object, its
// [fpviewer] table box, and the slot edits, to the path layer's search-path
// preferences or to an owner.
#include "app/panels/filepreferences.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/panels/tablewindow.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/files/path_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "ui/dataview/jdataview_internal.h"

namespace {

// Shows a list of numbered folder slots as an editable table, backed either by the path layer's
// search preferences or by an owner object that is asked by message. Row ids are slot numbers, so
// no copy of a slot's text is kept here: cells are read through the slot functions whenever the
// table asks. An edit arrives as a cell's setvalue method or a window command, is checked against
// the read-only slots, is stored, and then the row count is matched to the slot count again. The
// window must be built before rows can be added, and closing it drops the table pointer while the
// window object lives on.
struct t_fpviewer;

// One object per window, which outlives the patcher that shows it: the window can close and be
// built again from the same object. The code below tests w.patcher to learn whether it is open.
struct t_filepreferences {
    t_tablewindow w;
    // Null while the window is closed, or if the table box could not be made; users of it check
    // for null first.
    t_fpviewer *viewer;
    t_object *owner;  // null: the application's search paths
    t_symbol *title;
    // Read when the table is built, so a change made while the window is open shows only after it
    // is closed and shown again.
    char showincludeincollective;
};

// The table box. It holds the view and the number of rows given to that view, and reaches the
// slots through its owner.
struct t_fpviewer {
    t_jbox box;
    t_jdataview *dv;
    // The four colours are attributes linked to named interface colours when the box is made;
    // frgba2 becomes the selection colour and textcolor the colour of the slot, name and path
    // cells.
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba frgba2;
    t_jrgba textcolor;
    double rowheight;
    // Set only after the box has been created, so the cell methods can run while it is still null
    // and must check it.
    t_filepreferences *owner;
    long rows;  // rows shown: the slots 1 to rows
};

constexpr long kFlagRecursive = 0x1;
// While this bit is set, the Subfolders cell is disabled but its own bit is kept: flags of 0x101
// show both boxes ticked, and clearing this bit leaves 0x001.
constexpr long kFlagEmbedded = 0x100;
// Applies to the application's list only, whose first user slot is therefore 5; an owner decides
// for itself which slots are read-only.
constexpr long kReadOnlySlots = 4;
// Gives the window its place and size, and the table box its size: the box is made at 0, 0 with
// 585 by 380.
constexpr t_rect kRect = {200, 100, 585, 380};

// State shared by all windows. A class pointer is set only once its registration has succeeded, so
// null means that the class cannot be used yet.
struct FilePrefsState {
    t_kivclass *windowclass = nullptr;
    t_kivclass *viewerclass = nullptr;
    // The application's window object (made without an owner).
    t_filepreferences *app = nullptr;
};

FilePrefsState s_fp;

t_symbol *S(const char *text) { return gensym(text); }
t_symbol *none() { return S("<none>"); }
bool isset(t_symbol *s) { return s && s != none() && *s->s_name; }

// The slot number itself travels as the pointer and is never dereferenced. Slots start at 1, so no
// row has a null id, which matters because a null ends the list of selected rows.
void *rowid_of(long slot) { return reinterpret_cast<void *>(static_cast<intptr_t>(slot)); }
long slot_of(void *rowid) { return static_cast<long>(reinterpret_cast<intptr_t>(rowid)); }

// ---- Slots, from the owner or the path layer ----------------------------------------------------

long slot_count(t_filepreferences *x)
{
    // The owner's reply comes back as a pointer-sized integer. A negative count is raised to 0, so
    // the row loops never see one.
    if (x->owner)
        return std::max<long>(0, static_cast<long>(reinterpret_cast<intptr_t>(
                                     object_method(x->owner, S("pathslot_getprefsize")))));
    return path_getprefsize(PATHLIST_KIND_SEARCH);
}

bool slot_readonly(t_filepreferences *x, long slot)
{
    if (x->owner)
        return object_method(x->owner, S("pathslot_isreadonly"), rowid_of(slot)) != nullptr;
    return slot >= 1 && slot <= kReadOnlySlots;
}

t_symbol *slot_name(t_filepreferences *x, long slot)
{
    // Starts as null so that a slot for which nothing is written gives a null symbol; the callers
    // that use the text check for it.
    t_symbol *s = nullptr;
    if (x->owner)
        object_method(x->owner, S("pathslot_getname"), rowid_of(slot), &s);
    else
        path_getpreflabel(PATHLIST_KIND_SEARCH, slot, &s);
    return s;
}

t_symbol *slot_path(t_filepreferences *x, long slot)
{
    t_symbol *s = nullptr;
    if (x->owner)
        object_method(x->owner, S("pathslot_getpath"), rowid_of(slot), &s);
    else
        path_getprefstring(PATHLIST_KIND_SEARCH, slot, &s);
    return s;
}

long slot_flags(t_filepreferences *x, long slot)
{
    long flags = 0;
    if (x->owner)
        object_method(x->owner, S("pathslot_getflags"), rowid_of(slot), &flags);
    else
        path_getprefflags(PATHLIST_KIND_SEARCH, slot, &flags);
    return flags;
}

// A slot the window may change: one of the list's, not read-only.
bool slot_editable(t_filepreferences *x, long slot)
{
    // Every cell edit passes this check first. With 6 slots in the application's list, 5 and 6
    // pass, while 4 (read-only), 0 and 7 do not.
    return slot >= 1 && slot <= slot_count(x) && !slot_readonly(x, slot);
}

// Stores a slot of the application's list as the user's own edit, kept in
// the preferences file.
void store_slot(long slot, t_symbol *path, long flags, t_symbol *label)
{
    // Not used by name: its lifetime spans the store below, so it has to be declared before that
    // call and stay in the same scope.
    SearchPathUserEdit user;
    path_setprefstring(PATHLIST_KIND_SEARCH, slot, path ? path : none(), flags, label ? label : none(), 1);
}

// The search list in use is separate from the stored preferences: storing a slot does not by
// itself go through here, so an edit that changes a folder pairs the store with a removal and,
// where there is a new folder, an addition.
void searchlist_remove(t_symbol *path)
{
    if (isset(path))
        path_removenamed(0, path->s_name);
}

void searchlist_add(t_symbol *path, long flags)
{
    if (isset(path))
        path_addnamed(PATHLIST_KIND_SEARCH, path->s_name, flags != 0 ? 1 : 0);
}

// ---- Rows ---------------------------------------------------------------------------------------

void enable_subfolders(t_fpviewer *v, long slot, long flags)
{
    if (v->dv)
        jdataview_enablecell(v->dv, S("recursive"), rowid_of(slot), (flags & kFlagEmbedded) ? 0 : 1);
}

// Matches the table to the slot count by comparing it with the rows already given to the view.
// From 5 rows to 7 slots it adds ids 6 and 7; from 5 to 3 it deletes ids 4 and 5; with equal
// counts it redraws every row, since a slot's content may have changed. Does nothing while the
// table is absent.
void filepreferences_updatepaths(t_filepreferences *x)
{
    t_fpviewer *v = x->viewer;
    if (!v || !v->dv)
        return;
    const long n = slot_count(x);
    if (v->rows < n) {
        std::vector<void *> ids;
        ids.reserve(static_cast<size_t>(n - v->rows));
        for (long slot = v->rows + 1; slot <= n; ++slot)
            ids.push_back(rowid_of(slot));
        // The rows must exist in the view before they can be disabled, hence the second loop over
        // the same slots.
        jdataview_addrows(v->dv, static_cast<long>(ids.size()), ids.data());
        for (long slot = v->rows + 1; slot <= n; ++slot) {
            if (slot_readonly(x, slot))
                jdataview_enablerow(v->dv, rowid_of(slot), 0);
            // In an owner's window a new row's Subfolders cell takes its state from the slot's
            // flags; afterwards it follows edits of the Embedded cell.
            if (x->owner)
                enable_subfolders(v, slot, slot_flags(x, slot));
        }
        v->rows = n;
        // Scrolls to the last row, so that a slot just added is in sight.
        jdataview_showrow(v->dv, rowid_of(n));
    } else if (v->rows == n) {
        for (long slot = 1; slot <= n; ++slot)
            jdataview_redrawrow(v->dv, rowid_of(slot));
    } else {
        std::vector<void *> ids;
        for (long slot = n + 1; slot <= v->rows; ++slot)
            ids.push_back(rowid_of(slot));
        jdataview_deleterows(v->dv, static_cast<long>(ids.size()), ids.data());
        v->rows = n;
    }
}

// The menus follow "commandupdate"; the window's toolbar asks its buttons'
// states again only when it is told to.
void refreshcommands(t_filepreferences *x)
{
    // Without an open window there is no view and nothing to refresh, so callers need not check
    // first.
    t_object *view = x->w.patcher ? jpatcher_get_firstview(x->w.patcher) : nullptr;
    if (!view)
        return;
    object_method(view, S("commandupdate"));
    // Asked first because the message goes only to a view that has a method for it.
    if (zgetfn(view, S("refreshtoolbars")))
        object_method(view, S("refreshtoolbars"));
}

// The owner's edits end by bringing the rows up to date; the path layer's
// reach the window through filepreferences_update.
void edited(t_filepreferences *x)
{
    // Does nothing for the application's window, whose stores come back through another route; an
    // owner's closed window is skipped too.
    if (x->owner && x->w.patcher)
        filepreferences_updatepaths(x);
}

// ---- Cells --------------------------------------------------------------------------------------

t_filepreferences *window_of(t_fpviewer *v) { return v->owner; }

void fpviewer_getcelltext(t_fpviewer *v, t_symbol *col, void *rowid, char *text, long size)
{
    // The text is made empty first, so that an unknown column, a missing window or a bad row id
    // leaves a valid empty string and not the caller's old buffer.
    tablebox_copytext(text, size, "");
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (!x || slot < 1)
        return;
    if (col == S("slot")) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%ld", slot);
        tablebox_copytext(text, size, buf);
    } else if (col == S("name")) {
        t_symbol *s = slot_name(x, slot);
        tablebox_copytext(text, size, s ? s->s_name : "");
    } else if (col == S("path")) {
        t_symbol *s = slot_path(x, slot);
        tablebox_copytext(text, size, s ? s->s_name : "");
    }
}

// The count works both ways: on entry it is the room in av, on return the number of atoms written.
// It ends as 1 for the slot number and the two flag columns, and as 0 for the text columns, whose
// content comes from fpviewer_getcelltext.
void fpviewer_getcellvalue(t_fpviewer *v, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    if (!count)
        return;
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (!x || !av || *count < 1 || slot < 1) {
        *count = 0;
        return;
    }
    *count = 1;
    if (col == S("slot"))
        atom_setlong(av, slot);
    else if (col == S("recursive"))
        atom_setlong(av, (slot_flags(x, slot) & kFlagRecursive) ? 1 : 0);
    else if (col == S("includeincollective"))
        atom_setlong(av, (slot_flags(x, slot) & kFlagEmbedded) ? 1 : 0);
    else
        *count = 0;
}

// Limits the Path cell's chooser to folders. The one-element array is allocated here and passes to
// the caller, which learns through the allocated flag that it has to free it; other columns get a
// count of 0 and no array.
void fpviewer_getcellfiletypes(t_fpviewer *, t_symbol *col, void *, long *count, t_fourcc **types, char *allocated)
{
    if (!count || !types)
        return;
    *count = 0;
    *types = nullptr;
    if (col != S("path"))
        return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*types)
        return;
    (*types)[0] = 0x666f6c64;  // 'fold'
    *count = 1;
    if (allocated)
        *allocated = 1;
}

// Gives the clue as names, not finished text: the window's name and the column's, marked as a
// message. The strings belong to symbols, so nothing is allocated for the caller.
void fpviewer_columnclue(t_fpviewer *, t_jcolumn *col, void *, char **text, char **second, char *ismessage)
{
    if (!col || !text)
        return;
    *text = S("filepreferenceswindow")->s_name;
    if (second)
        *second = jcolumn_getname(col)->s_name;
    if (ismessage)
        *ismessage = 1;
}

void fpviewer_cellclue(t_fpviewer *, t_symbol *col, void *, char **headline, char **second, char *ismessage,
                       char *)
{
    if (!col || !headline)
        return;
    *headline = S("filepreferenceswindow")->s_name;
    if (second)
        *second = col->s_name;
    if (ismessage)
        *ismessage = 1;
}

// The table's text colour; a read-only slot's row, which is disabled,
// shows it faded.
void fpviewer_textcolor(t_fpviewer *v, t_symbol *, void *rowid, t_jrgba *c)
{
    if (!c)
        return;
    *c = v->textcolor;
    if (v->owner && slot_readonly(v->owner, slot_of(rowid)))
        c->alpha *= 0.5;
}

// Shared by the Name and Path cells: a read-only slot, or a box with no window yet, gets kind 0
// and no options, and so no editor; any other slot gets kind 2 with the options passed in.
void fpviewer_editorcomponent(t_fpviewer *v, long slot, long *kind, long *options, long editoroptions)
{
    t_filepreferences *x = window_of(v);
    const bool readonly = !x || slot_readonly(x, slot);
    if (kind)
        *kind = readonly ? 0 : 2;
    if (options)
        *options = readonly ? 0 : editoroptions;
}

void fpviewer_name_rowcomponent(t_fpviewer *v, t_symbol *, void *rowid, long *kind, long *options, t_symbol **)
{
    fpviewer_editorcomponent(v, slot_of(rowid), kind, options, 1);
}

void fpviewer_path_rowcomponent(t_fpviewer *v, t_symbol *, void *rowid, long *kind, long *options, t_symbol **)
{
    // A text editor with a button that opens a folder chooser.
    fpviewer_editorcomponent(v, slot_of(rowid), kind, options, 1 | 8 | 16);
}

void fpviewer_checkcomponent(t_fpviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **)
{
    if (kind)
        *kind = 1;
    if (options)
        *options = 0;
}

// The text of an edited cell as one symbol: an empty cell is no folder.
t_symbol *edited_text(long ac, t_atom *av, bool forpath)
{
    if (ac < 1 || !av)
        return forpath ? none() : S("");
    // An edited text can arrive split into several atoms, which are joined again with single
    // spaces: the atoms My, Folder and 2 give "My Folder 2". Numbers go through atom_string.
    std::string text;
    for (long i = 0; i < ac; ++i) {
        if (i)
            text += ' ';
        text += atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name : atom_string(av + i);
    }
    if (forpath && text.empty())
        return none();
    return gensym(text.c_str());
}

void fpviewer_name_setvalue(t_fpviewer *v, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (!x || !slot_editable(x, slot))
        return;
    t_symbol *label = edited_text(ac, av, false);
    // Storing writes the whole slot, so the path and flags are read back and passed along
    // unchanged; only the label is new.
    if (x->owner)
        object_method(x->owner, S("pathslot_setname"), rowid, label);
    else
        store_slot(slot, slot_path(x, slot), slot_flags(x, slot), label);
    edited(x);
}

void fpviewer_path_setvalue(t_fpviewer *v, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (!x || !slot_editable(x, slot))
        return;
    t_symbol *path = edited_text(ac, av, true);
    if (x->owner) {
        object_method(x->owner, S("pathslot_setpath"), rowid, path);
        edited(x);
        return;
    }
    // The old folder has to be read before the store overwrites it, or it could no longer be taken
    // off the search list.
    t_symbol *old = slot_path(x, slot);
    const long flags = slot_flags(x, slot);
    store_slot(slot, path, flags, slot_name(x, slot));
    // The stored name is the path layer's conformed one.
    t_symbol *now = slot_path(x, slot);
    // Interned symbols make this a comparison of text. Entering the same folder again, or another
    // spelling that is conformed to it, leaves the search list alone.
    if (now != old) {
        searchlist_remove(old);
        searchlist_add(now, flags);
    }
}

// Takes the complete new flags, not a single bit; the callers build them with with_bit from the
// current ones.
void set_flags(t_filepreferences *x, long slot, long flags)
{
    if (x->owner) {
        object_method(x->owner, S("pathslot_setflags"), rowid_of(slot), reinterpret_cast<void *>(flags));
        edited(x);
        return;
    }
    const long was = slot_flags(x, slot);
    t_symbol *path = slot_path(x, slot);
    store_slot(slot, path, flags, slot_name(x, slot));
    // The folder is taken off the search list and added again because its flags are handed over
    // when it is added. Unchanged flags skip this, so the folder keeps its place in the list.
    if (flags != was) {
        searchlist_remove(path);
        searchlist_add(path, flags);
    }
}

// Changes one bit and keeps the rest: flags 0x1 with the embedded bit switched on give 0x101, and
// switching it off gives 0x1 again. A missing value counts as off.
long with_bit(long flags, long bit, long ac, t_atom *av)
{
    const bool on = ac >= 1 && av && atom_getlong(av) != 0;
    return on ? (flags | bit) : (flags & ~bit);
}

void fpviewer_recursive_setvalue(t_fpviewer *v, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (x && slot_editable(x, slot))
        set_flags(x, slot, with_bit(slot_flags(x, slot), kFlagRecursive, ac, av));
}

void fpviewer_includeincollective_setvalue(t_fpviewer *v, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_filepreferences *x = window_of(v);
    const long slot = slot_of(rowid);
    if (!x || !slot_editable(x, slot))
        return;
    const long flags = with_bit(slot_flags(x, slot), kFlagEmbedded, ac, av);
    set_flags(x, slot, flags);
    // The Subfolders cell must follow at once, since ticking Embedded disables it and unticking
    // enables it again.
    enable_subfolders(v, slot, flags);
}

void fpviewer_doubleclick(t_fpviewer *, t_symbol *, void *) {}

void fpviewer_selected(t_fpviewer *v, t_symbol *, void *)
{
    if (v->owner)
        refreshcommands(v->owner);
}

void fpviewer_unselected(t_fpviewer *v)
{
    if (v->owner)
        refreshcommands(v->owner);
}

t_kiv_err fpviewer_notify(t_fpviewer *v, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    return jbox_notify(&v->box, s, msg, sender, data);
}

// ---- Making the viewer --------------------------------------------------------------------------

const tablebox_column kColumns[] = {
    {"slot", "#", 35, 20, 100, TABLECOLUMN_NUMERIC | TABLECOLUMN_UNTRANSLATED, nullptr, nullptr, nullptr, 0,
     "cellclue"},
    {"name", "Name", 120, 35, 250, TABLECOLUMN_HIDEABLE, "name_setvalue", "name_rowcomponent", nullptr, 0,
     "cellclue"},
    {"path", "Path", 350, 35, 1000, 0, "path_setvalue", "path_rowcomponent", nullptr, 0, "cellclue"},
    {"recursive", "Subfolders", 60, 20, 100, TABLECOLUMN_NUMERIC | TABLECOLUMN_CHECKBOX, "recursive_setvalue",
     nullptr, nullptr, 0, "cellclue"},
};
// Kept apart from the other columns because it is added only when the window's
// showincludeincollective is set.
const tablebox_column kEmbeddedColumn = {"includeincollective",
                                         "Embedded",
                                         60,
                                         20,
                                         100,
                                         TABLECOLUMN_NUMERIC | TABLECOLUMN_CHECKBOX,
                                         "includeincollective_setvalue",
                                         nullptr,
                                         nullptr,
                                         0,
                                         "cellclue"};

// Builds the view once; a second call returns at the first check. The setvalue, rowcomponent and
// clue names in the column tables are sent as messages, so each must match a method added in
// fpviewer_initclass.
void fpviewer_makeview(t_fpviewer *v, bool embedded)
{
    if (v->dv)
        return;
    tablebox_viewspec spec;
    spec.rowheight = v->rowheight;
    spec.multipleselection = true;
    spec.rightcolumnfills = true;
    spec.columnclue = S("columnclue");
    v->dv = tablebox_makeview(&v->box, spec);
    if (!v->dv)
        return;
    jdataview_setselectcolor(v->dv, &v->frgba2);
    tablebox_addcolumns(v->dv, kColumns);
    if (embedded)
        tablebox_addcolumns(v->dv, &kEmbeddedColumn, 1);
    // The checkbox columns are left out, as they draw no text to be coloured or faded.
    for (t_symbol *name : {S("slot"), S("name"), S("path")})
        if (t_jcolumn *col = jdataview_getnamedcolumn(v->dv, name))
            jcolumn_setcelltextcolormsg(col, S("textcolor"));
}

void *fpviewer_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_fp.viewerclass)
        return nullptr;
    auto *v = static_cast<t_fpviewer *>(object_alloc(s_fp.viewerclass));
    if (!v)
        return nullptr;
    v->owner = nullptr;
    v->rows = 0;
    // If the box cannot be set up, the half-made object is freed here and null returned, so the
    // caller has nothing to clean up.
    if (tablebox_new(v, 0x42000, ac, av) != KIV_ERR_NONE) {
        object_free(v);
        return nullptr;
    }
    const char *const kLinks[][2] = {{"inspector_background", "brgba"},
                                     {"refbar_stripe2", "frgba"},
                                     {"inspector_selectedrow", "frgba2"},
                                     {"kivwindow_posttext", "textcolor"}};
    for (const auto &link : kLinks)
        jcolor_linkcolor(&v->box.ob, S(link[0]), S(link[1]));
    jbox_ready(&v->box);
    return v;
}

void fpviewer_free(t_fpviewer *v) { tablebox_free(v); }

#define FPOFF(m) static_cast<long>(offsetof(t_fpviewer, m))

bool fpviewer_initclass()
{
    auto b = classbuild<t_fpviewer>::make<fpviewer_new, fpviewer_free>("fpviewer");
    t_kivclass *c = b.klass();
    if (!c)
        return false;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x42000);
    tablebox_addmethods(b);
    b.addmethod<fpviewer_notify, A_CANT>("notify");
    b.addmethod<fpviewer_getcelltext, A_CANT>("getcelltext");
    b.addmethod<fpviewer_getcellvalue, A_CANT>("getcellvalue");
    b.addmethod<fpviewer_getcellfiletypes, A_CANT>("getcellfiletypes");
    b.addmethod<fpviewer_columnclue, A_CANT>("columnclue");
    b.addmethod<fpviewer_cellclue, A_CANT>("cellclue");
    b.addmethod<fpviewer_textcolor, A_CANT>("textcolor");
    b.addmethod<fpviewer_name_rowcomponent, A_CANT>("name_rowcomponent");
    b.addmethod<fpviewer_path_rowcomponent, A_CANT>("path_rowcomponent");
    b.addmethod<fpviewer_checkcomponent, A_CANT>("recursive_rowcomponent");
    b.addmethod<fpviewer_checkcomponent, A_CANT>("includeincollective_rowcomponent");
    b.addmethod<fpviewer_name_setvalue, A_CANT>("name_setvalue");
    b.addmethod<fpviewer_path_setvalue, A_CANT>("path_setvalue");
    b.addmethod<fpviewer_recursive_setvalue, A_CANT>("recursive_setvalue");
    b.addmethod<fpviewer_includeincollective_setvalue, A_CANT>("includeincollective_setvalue");
    b.addmethod<fpviewer_doubleclick, A_CANT>("doubleclick");
    b.addmethod<fpviewer_selected, A_CANT>("selected");
    b.addmethod<fpviewer_unselected, A_CANT>("unselected");
    const attrdecl attrs[] = {
        {"brgba", "float64", ATTRDECL_RW, FPOFF(brgba), 4, nullptr, nullptr, "style rgba|paint"},
        {"frgba", "float64", ATTRDECL_RW, FPOFF(frgba), 4, nullptr, nullptr, "style rgba|paint"},
        {"frgba2", "float64", ATTRDECL_RW, FPOFF(frgba2), 4, nullptr, nullptr, "style rgba|paint"},
        {"textcolor", "float64", ATTRDECL_RW, FPOFF(textcolor), 4, nullptr, nullptr, "style rgba|paint"},
        {"rowheight", "float64", ATTRDECL_RW, FPOFF(rowheight), 0, nullptr, nullptr, "default 14"},
    };
    for (const attrdecl &a : attrs)
        attrdecl_add(c, a);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    if (b.registerclass("box") != KIV_ERR_NONE)
        return false;
    // Set last, so a failed registration leaves it null; fpviewer_new then refuses to make boxes
    // and a later build tries again.
    s_fp.viewerclass = c;
    return true;
}

#undef FPOFF

// ---- The window object --------------------------------------------------------------------------

// Copies the selection (selection order) before any command changes it.
std::vector<long> selected_slots(t_filepreferences *x)
{
    std::vector<long> slots;
    if (!x->viewer || !x->viewer->dv)
        return slots;
    // The returned array ends with a null and is freed below. Being a copy of the slot numbers,
    // the result stays valid when a command changes the rows.
    void **rows = jdataview_getselectedrows(x->viewer->dv);
    for (void **r = rows; r && *r; ++r)
        slots.push_back(slot_of(*r));
    sysmem_freeptr(rows);
    return slots;
}

// The commands come with the item's id, from the toolbar or a menu.
void filepreferences_addpath(t_filepreferences *x, long)
{
    // An owner is asked for the slot just past its last one. In the application's list 2 existing
    // slots give max(3, 5) = 5, labelled "userpath_5", while 6 give 7.
    const long n = slot_count(x);
    if (x->owner) {
        object_method(x->owner, S("pathslot_addslot"), rowid_of(n + 1), nullptr, reinterpret_cast<void *>(1L));
        edited(x);
        return;
    }
    // The slots below the first user slot are the built-in folders', read-only
    // and never written to the preferences file, also while fewer of those
    // folders exist: a slot the user adds goes after them.
    const long added = std::max(n + 1, kReadOnlySlots + 1);
    char label[64];
    std::snprintf(label, sizeof label, "userpath_%ld", added);
    // The new slot has no folder yet, so there is nothing to add to the search list; that happens
    // once a path is entered in its cell.
    store_slot(added, none(), kFlagRecursive, S(label));
}

void removeslots(t_filepreferences *x, const std::vector<long> &slots)
{
    const long n = slot_count(x);
    for (long slot : slots) {
        // Every selected slot is checked: a read-only one among them stays.
        if (slot < 1 || slot > n || slot_readonly(x, slot))
            continue;
        if (x->owner) {
            object_method(x->owner, S("pathslot_removeslot"), rowid_of(slot));
            edited(x);
            continue;
        }
        // Has to come before the store, which replaces the path that is needed here.
        searchlist_remove(slot_path(x, slot));
        // The last slot is cleared completely, flags and label included. A slot in the middle
        // loses only its folder: removing 5 of 7 leaves 5 as an empty row with its label and
        // flags, so 6 and 7 keep their numbers.
        if (slot == n)
            store_slot(slot, none(), 0, none());
        else
            store_slot(slot, none(), slot_flags(x, slot), slot_name(x, slot));
    }
    if (!x->owner && x->w.patcher)
        filepreferences_updatepaths(x);
}

void filepreferences_removepath(t_filepreferences *x, long) { removeslots(x, selected_slots(x)); }

// Opens a text window with the paths, one per line. For the application these are the folders of
// the active search list, which need not match the table's rows one to one; an owner supplies its
// own text.
void filepreferences_listpaths(t_filepreferences *x, long)
{
    // The text window belongs to the text editors; without them nothing opens.
    if (!class_findbyname(S("nobox"), S("jed")))
        return;
    std::string text;
    char **handle = nullptr;
    if (x->owner) {
        object_method(x->owner, S("pathslot_listpaths"), &handle);
        if (handle && *handle)
            text = *handle;
        if (handle)
            sysmem_freehandle(handle);
    } else {
        std::vector<short> ids;
        // An exception must not leave a message handler; if the list cannot be read, the command
        // ends without opening a window.
        try {
            pathlist_ids(pathlist_get(PathList::search), ids);
        } catch (...) {
            return;
        }
        for (short id : ids) {
            char name[KIV_PATH_CHARS];
            if (path_topathname(id, "", name) == 0)
                text += std::string(name) + "\n";
        }
    }
    auto *jed = static_cast<t_object *>(object_new(S("nobox"), S("jed")));
    if (!jed)
        return;
    object_method(jed, S("settext"), text.c_str(), S("utf-8"));
    object_attr_setsym(jed, S("title"), gensym_tr("Path List"));
}

void filepreferences_revealinfinder(t_filepreferences *x, long)
{
    if (!class_findbyname(S("nobox"), S("workspace")))
        return;
    // Each selected slot is handled on its own: one with no folder, or with a path that cannot be
    // resolved, is passed over and the next one is still tried.
    for (long slot : selected_slots(x)) {
        t_symbol *path = slot >= 1 ? slot_path(x, slot) : nullptr;
        if (!isset(path))
            continue;
        short id = 0;
        char filename[KIV_PATH_CHARS] = "";
        // Splits the stored path into the folder id and the name inside it that the message below
        // takes. The helper object is made for one slot and freed straight afterwards.
        if (path_frompathname(path->s_name, &id, filename) != 0)
            continue;
        auto *ws = static_cast<t_object *>(object_new(S("nobox"), S("workspace")));
        if (!ws)
            continue;
        object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(static_cast<intptr_t>(id)), filename);
        object_free(ws);
    }
}

// Answers whether a command is available now, nonzero for yes. It is asked again after
// refreshcommands, which the table calls when its selection changes. Commands not known here go to
// the general check.
t_atom_long filepreferences_updatecommand(t_filepreferences *x, t_symbol *command, long *checkable)
{
    if (checkable)
        *checkable = 1;
    if (command == S("addpath"))
        return 1;
    if (command == S("removepath")) {
        // Any slot of the selection that may go, not only the first: the
        // read-only ones among them are passed over.
        const std::vector<long> slots = selected_slots(x);
        return std::any_of(slots.begin(), slots.end(), [&](long slot) { return slot_editable(x, slot); });
    }
    if (command == S("listpaths"))
        return slot_count(x) > 0;
    if (command == S("revealinfinder"))
        return !selected_slots(x).empty();
    return object_commandenabled(&x->w.ob, command);
}

void filepreferences_refreshcommands(t_filepreferences *x) { refreshcommands(x); }

t_kiv_err filepreferences_notify(t_filepreferences *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // Once the patcher is closed the table box is gone with it, so the pointer is cleared before
    // others are told by "wclose"; the window object itself stays and can be shown again.
    if (tablewindow_notify(&x->w, msg, sender, data) == TABLEWINDOW_CLOSED) {
        x->viewer = nullptr;
        object_notify(&x->w.ob, S("wclose"), nullptr);
    } else if (msg == S("free") && sender && sender == x->owner) {
        object_detach_byptr(x, x->owner);
    }
    return KIV_ERR_NONE;
}

void *filepreferences_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_filepreferences *>(object_alloc(s_fp.windowclass));
    if (!x)
        return nullptr;
    tablewindow_init(&x->w);
    x->viewer = nullptr;
    // The owner is the first argument, if that is an object. Anything else, or no argument, makes
    // this the application's window, and the newest such object is the one that
    // filepreferences_update refreshes.
    x->owner = ac >= 1 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    x->title = gensym_tr("File Preferences");
    x->showincludeincollective = 0;
    if (!x->owner)
        s_fp.app = x;
    return x;
}

void filepreferences_free(t_filepreferences *x)
{
    tablewindow_free(&x->w);
    x->viewer = nullptr;
    // Checked because a later window object may have taken this place; freeing the older one must
    // not forget the newer.
    if (s_fp.app == x)
        s_fp.app = nullptr;
}

#define WOFF(m) static_cast<long>(offsetof(t_filepreferences, m))

bool filepreferences_window_initclass()
{
    auto b = classbuild<t_filepreferences>::make<filepreferences_new, filepreferences_free>("filepreferences");
    t_kivclass *c = b.klass();
    if (!c)
        return false;
    b.addmethod<filepreferences_notify, A_CANT>("notify");
    tablewindow_addmethods(b);
    b.addmethod<filepreferences_updatecommand, A_CANT>("updatecommand");
    b.addmethod<filepreferences_refreshcommands, A_CANT>("refreshcommands");
    b.addmethod<filepreferences_addpath, A_DEFLONG>("addpath");
    b.addmethod<filepreferences_removepath, A_DEFLONG>("removepath");
    b.addmethod<filepreferences_listpaths, A_DEFLONG>("listpaths");
    b.addmethod<filepreferences_revealinfinder, A_DEFLONG>("revealinfinder");
    const attrdecl attrs[] = {
        {"owner", "object", ATTRDECL_RW, WOFF(owner), 0, nullptr, nullptr, nullptr},
        {"title", "symbol", ATTRDECL_RW, WOFF(title), 0, nullptr, nullptr, nullptr},
        {"showincludeincollective", "char", ATTRDECL_RW, WOFF(showincludeincollective), 0, nullptr, nullptr,
         "default 0"},
    };
    for (const attrdecl &a : attrs)
        attrdecl_add(c, a);
    if (b.registerclass("nobox") != KIV_ERR_NONE)
        return false;
    s_fp.windowclass = c;
    return true;
}

#undef WOFF

// The check behind the public functions: any object that is not of this window's class gives null,
// as does every object while the class is not built. Only after it is the cast valid.
t_filepreferences *window_if(t_object *o)
{
    return o && s_fp.windowclass && object_class(o) == s_fp.windowclass ? reinterpret_cast<t_filepreferences *>(o)
                                                                       : nullptr;
}

void filepreferences_makepatcher(t_filepreferences *x)
{
    const t_jrgba white = {1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = kRect;
    spec.title = x->title ? x->title->s_name : "";
    spec.bgcolor = &white;
    spec.toolbarid = "filepreferenceswindow";
    // On failure x->viewer stays null, and the rows and commands then find no table to work on.
    if (!tablewindow_makepatcher(&x->w, spec))
        return;
    t_object *table = tablewindow_maketable(
        &x->w, "fpviewer",
        "@kivclass fpviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s @fontsize 14. @rowheight 22.", 0.0, 0.0,
        kRect.width, kRect.height, mayquote(systemfontname()));
    // The class is compared before the cast below, because the box is made by name from a text
    // description and need not be the expected type.
    if (!table || object_class(table) != s_fp.viewerclass)
        return;
    x->viewer = reinterpret_cast<t_fpviewer *>(table);
    // The owner has to be linked before the view is made, since the cell methods find the slots
    // through it. Rows come later, from filepreferences_updatepaths, which starts at 0 rows and
    // adds every slot.
    x->viewer->owner = x;
    fpviewer_makeview(x->viewer, x->showincludeincollective != 0);
}

}  // namespace

namespace {

// Each class is built only if it is still missing, so calling this again is harmless and retries
// one that failed.
void filepreferences_build()
{
    if (!s_fp.windowclass)
        filepreferences_window_initclass();
    if (!s_fp.viewerclass)
        fpviewer_initclass();
}

// Built when the window or its table is first asked for by name, not at
// start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "filepreferences"}, {"box", "fpviewer"}};
void filepreferences_step() { class_defer_build_once("filepreferences", kClassNames, 2, filepreferences_build); }

// Adds the start-up step while static objects are initialised; the variable exists only for that
// call, hence the unused mark.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI_FILEPREFERENCES,
                                                            "filepreferences_initclass", nullptr, 0,
                                                            filepreferences_step);

}  // namespace

// Builds the classes now if the first request by name has not done so yet.
extern "C" void filepreferences_initclass(void)
{
    KIV_ASSERT_MAIN_THREAD();
    class_deferred_ensure(kClassNames, 2, filepreferences_build);
}

extern "C" void filepreferences_doshow(t_object *window)
{
    KIV_ASSERT_MAIN_THREAD();
    t_filepreferences *x = window_if(window);
    if (!x)
        return;
    // The order matters: the patcher and its table must exist before rows are added, and the
    // commands are refreshed last because their state depends on the slot count and the selection.
    // An open window is not rebuilt, only shown and updated.
    if (!x->w.patcher)
        filepreferences_makepatcher(x);
    tablewindow_show(&x->w);
    filepreferences_updatepaths(x);
    refreshcommands(x);
}

extern "C" void filepreferences_update(void)
{
    // Does nothing when no application window object exists or its window is closed; a window
    // shown later reads all slots anyway. Windows with an owner are not touched.
    if (s_fp.app && s_fp.app->w.patcher)
        filepreferences_updatepaths(s_fp.app);
}

t_object *filepreferences_table(t_object *window)
{
    t_filepreferences *x = window_if(window);
    return x && x->viewer ? &x->viewer->box.ob : nullptr;
}

long filepreferences_rowcount(t_object *window)
{
    t_filepreferences *x = window_if(window);
    return x && x->viewer ? x->viewer->rows : 0;
}

// Takes the table box, as returned by filepreferences_table, not the window object; any other
// object gives null.
t_jdataview *filepreferences_dataview(t_object *table)
{
    return table && s_fp.viewerclass && object_class(table) == s_fp.viewerclass
               ? reinterpret_cast<t_fpviewer *>(table)->dv
               : nullptr;
}

void filepreferences_removeslots(t_object *window, const std::vector<long> &slots)
{
    if (t_filepreferences *x = window_if(window))
        removeslots(x, slots);
}

void filepreferences_test_forget() { s_fp.app = nullptr; }
