// The File Preferences window without a display: the application's window
// over the path layer's search-path slots (built-in slots read-only, a
// slot added, a folder typed into a slot searched and kept in the
// preferences file, slots removed among read-only ones), a project-like
// owner's window over the owner's slots, the commands' enabling, and a
// preferences file naming slots 0, -5 and 70,000.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/panels/filepreferences.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/appflags.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"
#include "ui/dataview/jdataview_internal.h"

namespace fs = std::filesystem;

namespace {

t_symbol *S(const char *s) { return gensym(s); }
// Slot numbers travel through object_method as pointer-sized arguments; going through intptr_t
// keeps negative ones intact too.
void *slot(long n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

// One slot's stored state as a value, so a test can compare path, label and flags in a single
// check; the stream operator lets gtest print both sides when they differ.
struct Slot {
    std::string path, label;
    long flags;
    bool operator==(const Slot &o) const { return path == o.path && label == o.label && flags == o.flags; }
};
std::ostream &operator<<(std::ostream &out, const Slot &s)
{
    return out << "{" << s.path << ", " << s.label << ", " << s.flags << "}";
}

Slot entry(long n)
{
    t_symbol *path = nullptr, *label = nullptr;
    // Stays -1 if the call writes nothing, which differs from the 0 of an empty slot.
    long flags = -1;
    path_getprefstring(PATHLIST_KIND_SEARCH, n, &path);
    path_getpreflabel(PATHLIST_KIND_SEARCH, n, &label);
    path_getprefflags(PATHLIST_KIND_SEARCH, n, &flags);
    return {path->s_name, label->s_name, flags};
}

class FilePreferences : public testing::Test {
protected:
    void SetUp() override
    {
        // The global is kept here and put back in TearDown(), since it outlives the fixture.
        flags = g_kiv_target_flags;
        g_kiv_target_flags |= 0x1;
        tree.emplace("kivfileprefs");
        tree->isolate();
        kivtest::path_restart();
        path_buildcache();
        // Empties the list before filling it, so that slots 1 to 4 are exactly the ones made below
        // and a first user slot lands on 5.
        searchpathprefs_reset_for_test();
        // Four slots, as the built-in folders take them.
        for (long n = 1; n <= 4; ++n) {
            const std::string folder = tree->make("builtin" + std::to_string(n));
            // The built-in slots get flags 0x11, where a user slot has 1. The bit 0x1 is the one
            // the "recursive" column shows.
            path_setprefstring(PATHLIST_KIND_SEARCH, n, S(folder.c_str()), 0x11, S(("Builtin " + std::to_string(n)).c_str()), 0);
        }
        filepreferences_initclass();
    }

    void TearDown() override
    {
        // Frees what window() collected. A test that frees a window object itself must also take
        // it out of this list, or it would be freed twice.
        for (t_object *w : windows)
            object_free(w);
        filepreferences_test_forget();
        g_kiv_target_flags = flags;
        // The tree is destroyed by hand, which is why it is an optional: the path layer restarts
        // after the folders are gone, before any member is destroyed.
        tree.reset();
        kivtest::path_restart();
    }

    static void searchpathprefs_reset_for_test()
    {
        // Runs from the last slot down, since emptying the last slot shortens the list. The size
        // is read once, before the first slot is emptied.
        for (long n = path_getprefsize(PATHLIST_KIND_SEARCH); n >= 1; --n)
            path_setprefstring(PATHLIST_KIND_SEARCH, n, S("<none>"), 0, S("<none>"), 0);
    }

    // A window object as the application's "filepreferences" makes it.
    t_object *window(t_object *owner = nullptr, bool embedded = false)
    {
        // The arguments are the owner, a null object and the title. A null owner gives the window
        // over the application's own search paths.
        t_atom av[3];
        atom_setobj(av, owner);
        atom_setobj(av + 1, nullptr);
        atom_setsym(av + 2, S("File Preferences"));
        auto *w = static_cast<t_object *>(object_new_typed(S("nobox"), S("filepreferences"), 3, av));
        if (w) {
            windows.push_back(w);
            // Set before the window is shown, because showing builds the table and this switch
            // decides whether it has the "includeincollective" column.
            if (embedded)
                object_attr_setlong(w, S("showincludeincollective"), 1);
            filepreferences_doshow(w);
        }
        return w;
    }

    static std::string text(t_object *table, const char *col, long n)
    {
        // The buffer starts as "x", so a method that writes nothing cannot pass for an empty cell.
        char buf[512] = "x";
        object_method(table, S("getcelltext"), S(col), slot(n), buf, reinterpret_cast<void *>(512L));
        return buf;
    }
    // The count goes in as the room in the array and comes back as the number of atoms. A cell
    // that does not deliver exactly one atom, such as a name or path, is reported as -1.
    static long value(t_object *table, const char *col, long n)
    {
        t_atom a[2];
        long count = 2;
        object_method(table, S("getcellvalue"), S(col), slot(n), &count, a);
        return count == 1 ? static_cast<long>(atom_getlong(a)) : -1;
    }
    static std::pair<long, long> component(t_object *table, const char *col, long n)
    {
        long kind = -1, options = -1;
        t_symbol *arg = nullptr;
        // Each column answers under its own message, the column name followed by "_rowcomponent".
        // The pair returned is the kind of cell and its options.
        object_method(table, S((std::string(col) + "_rowcomponent").c_str()), S(col), slot(n), &kind, &options, &arg);
        return {kind, options};
    }
    // Sends the column's own "_setvalue" message with a single atom, as an edit in the table
    // would, so the read-only rules apply. The atom is copied because the message takes a pointer
    // to a modifiable one.
    static void set(t_object *table, const char *col, long n, const t_atom &a)
    {
        t_atom copy = a;
        object_method(table, S((std::string(col) + "_setvalue").c_str()), S(col), slot(n), reinterpret_cast<void *>(1L),
                      &copy);
    }
    static t_atom sym(const std::string &s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s.c_str()));
        return a;
    }
    static t_atom num(long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        return a;
    }
    static t_jdataview *dv(t_object *table) { return filepreferences_dataview(table); }
    // The file's bytes as they are, or an empty string if it cannot be opened.
    std::string searchfile()
    {
        std::ifstream in(tree->path("home/.local/share/Vantrel/Kiv 8/Settings/kivsearchpaths.txt"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Asks the path layer for the file by name alone, with no type restriction, so the answer
    // depends on the folders currently searched.
    static bool findable(const char *file)
    {
        char name[KIV_PATH_CHARS];
        std::snprintf(name, sizeof name, "%s", file);
        short vol = 0;
        t_fourcc type = 0;
        return locatefile_extended(name, &vol, &type, nullptr, 0) == 0;
    }

    // The saved g_kiv_target_flags, not the flags of a slot.
    long flags = 0;
    std::optional<kivtest::TempTree> tree;
    std::vector<t_object *> windows;
};

// The patcher and the window object have separate lives: showing twice keeps the same patcher,
// while freeing the patcher leaves the object usable for another showing.
TEST_F(FilePreferences, TheWindowAndItsTableAsTheApplicationOpensIt)
{
    t_object *w = window();
    ASSERT_NE(w, nullptr);
    t_object *table = filepreferences_table(w);
    ASSERT_NE(table, nullptr);
    t_object *p = jbox_get_patcher(table);
    ASSERT_NE(p, nullptr);
    t_rect r{};
    ASSERT_EQ(jpatcher_get_defrect(p, &r), 0);
    EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(200.0, 100.0, 585.0, 380.0));
    EXPECT_EQ(object_attr_getsym(p, S("toolbarid")), S("filepreferenceswindow"));
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("File Preferences"));
    EXPECT_EQ(object_attr_getlong(p, S("locked")), 1);
    EXPECT_EQ(object_attr_getfloat(table, S("rowheight")), 22);
    EXPECT_EQ(filepreferences_rowcount(w), 4);
    std::vector<std::string> columns;
    for (long i = 0; i < jdataview_getnumcolumns(dv(table)); ++i)
        columns.push_back(jcolumn_getname(jdataview_getnthcolumn(dv(table), i))->s_name);
    // The order counts as well, since the names are gathered by column index.
    EXPECT_EQ(columns, (std::vector<std::string>{"slot", "name", "path", "recursive"}))
        << "no Embedded column without the switch";
    filepreferences_doshow(w);
    EXPECT_EQ(jbox_get_patcher(filepreferences_table(w)), p) << "showing again keeps the window";
    // Closed, the object forgets its patcher and builds a new one.
    object_free(p);
    // The window object itself stays in the list for TearDown(); what was freed is its patcher,
    // and the table must be gone with it.
    EXPECT_EQ(filepreferences_table(w), nullptr);
    filepreferences_doshow(w);
    EXPECT_NE(filepreferences_table(w), nullptr);
}

TEST_F(FilePreferences, BuiltInSlotsAreReadOnlyAndUserSlotsEditable)
{
    path_setprefstring(PATHLIST_KIND_SEARCH, 5, S(tree->make("mine").c_str()), 1, S("Mine"), 0);
    t_object *w = window();
    t_object *table = filepreferences_table(w);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(filepreferences_rowcount(w), 5);
    struct Case {
        long slot;
        const char *col;
        std::string text;
        long value;
    };
    // A value of -1 means the cell gives no single atom, as for names and paths. The "recursive"
    // cells are the reverse: no text, just a value.
    const Case cells[] = {
        {1, "slot", "1", 1},         {1, "name", "Builtin 1", -1}, {1, "path", tree->path("builtin1"), -1},
        {1, "recursive", "", 1},     {5, "slot", "5", 5},          {5, "name", "Mine", -1},
        {5, "path", tree->path("mine"), -1}, {5, "recursive", "", 1}, {5, "includeincollective", "", 0},
    };
    for (const Case &c : cells) {
        EXPECT_EQ(text(table, c.col, c.slot), c.text) << c.col << " of slot " << c.slot;
        EXPECT_EQ(value(table, c.col, c.slot), c.value) << c.col << " of slot " << c.slot;
    }
    // Name and path change from kind 0 in a built-in slot to kind 2 in a user slot. The
    // "recursive" cell is kind 1 in both, so its refusal of edits shows just in the check further
    // down.
    const std::tuple<long, const char *, long, long> components[] = {
        {1, "name", 0, 0}, {1, "path", 0, 0}, {4, "path", 0, 0}, {1, "recursive", 1, 0},
        {5, "name", 2, 1}, {5, "path", 2, 25}, {5, "recursive", 1, 0},
    };
    for (const auto &[n, col, kind, options] : components)
        EXPECT_EQ(component(table, col, n), std::make_pair(kind, options)) << col << " of slot " << n;
    // The path's chooser offers folders only.
    long count = -1;
    t_fourcc *types = nullptr;
    char allocated = 0;
    object_method(table, S("getcellfiletypes"), S("path"), slot(5), &count, &types, &allocated);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], static_cast<t_fourcc>(0x666f6c64));
    // The caller owns the array of types. It is released here because the next call reuses the
    // same pointer variable.
    sysmem_freeptr(types);
    object_method(table, S("getcellfiletypes"), S("name"), slot(5), &count, &types, &allocated);
    EXPECT_EQ(count, 0);
    // Edits of a built-in slot change nothing.
    const Slot before = entry(2);
    set(table, "name", 2, sym("Renamed"));
    set(table, "path", 2, sym(tree->make("elsewhere")));
    set(table, "recursive", 2, num(0));
    // One comparison covers all three attempted edits, since an entry holds label, path and flags.
    EXPECT_EQ(entry(2), before);
    // A read-only row's texts are faded.
    t_jrgba plain{}, faded{};
    object_method(table, S("textcolor"), S("name"), slot(5), &plain);
    object_method(table, S("textcolor"), S("name"), slot(1), &faded);
    // Fading is a lower alpha, so the two colours are compared by that component.
    EXPECT_LT(faded.alpha, plain.alpha);
}

TEST_F(FilePreferences, AddPathMakesTheNextUserSlot)
{
    t_object *w = window();
    ASSERT_EQ(filepreferences_rowcount(w), 4);
    object_method(w, S("addpath"));
    // A new slot has no folder yet, a label made from its number, and the recursive bit set.
    EXPECT_EQ(entry(5), (Slot{"<none>", "userpath_5", 1}));
    EXPECT_EQ(filepreferences_rowcount(w), 5) << "the path layer's store reaches the window";
    object_method(w, S("addpath"));
    // The next call takes slot 6 although slot 5 still has no folder: its label is enough to keep
    // it occupied.
    EXPECT_EQ(entry(6), (Slot{"<none>", "userpath_6", 1}));
    EXPECT_EQ(filepreferences_rowcount(w), 6);
}

TEST_F(FilePreferences, AddPathPassesOverTheBuiltInSlotsWhenFewerFoldersExist)
{
    // Where two of the built-in folders are missing, the list has two slots.
    for (long n = 3; n <= 4; ++n)
        path_setprefstring(PATHLIST_KIND_SEARCH, n, S("<none>"), 0, S("<none>"), 0);
    // With slots 3 and 4 emptied the list ends at 2, so simply taking the next number would give
    // slot 3.
    t_object *w = window();
    ASSERT_EQ(filepreferences_rowcount(w), 2);
    object_method(w, S("addpath"));
    EXPECT_EQ(entry(3), (Slot{"<none>", "<none>", 0})) << "no slot the user cannot edit is made";
    EXPECT_EQ(entry(5), (Slot{"<none>", "userpath_5", 1}));
    // The list runs up to its last used slot, so the empty slots 3 and 4 have rows too: two
    // built-in, two empty and the new one make five.
    EXPECT_EQ(filepreferences_rowcount(w), 5);
    EXPECT_EQ(component(filepreferences_table(w), "path", 5), std::make_pair(2L, 25L));
}

TEST_F(FilePreferences, AFolderTypedIntoPathIsSearchedAndKept)
{
    const std::string first = tree->make("abstractions"), second = tree->make("others");
    tree->write("abstractions/fpabstraction.kivpat", "{}");
    tree->write("others/fpother.kivpat", "{}");
    t_object *w = window();
    object_method(w, S("addpath"));
    t_object *table = filepreferences_table(w);
    // The file exists already but its folder is in no slot. This makes the later success the work
    // of the edit.
    ASSERT_FALSE(findable("fpabstraction.kivpat"));
    set(table, "path", 5, sym(first));
    EXPECT_EQ(entry(5), (Slot{first, "userpath_5", 1}));
    EXPECT_TRUE(findable("fpabstraction.kivpat"));
    // No save is called here: storing the path by itself has to update the preferences file.
    EXPECT_NE(searchfile().find(first), std::string::npos) << searchfile();
    set(table, "name", 5, sym("My Abstractions"));
    EXPECT_EQ(entry(5).label, "My Abstractions");
    // Another folder replaces it in the search list.
    set(table, "path", 5, sym(second));
    EXPECT_FALSE(findable("fpabstraction.kivpat"));
    EXPECT_TRUE(findable("fpother.kivpat"));
    // The old folder has to leave the file as well as the search list, or it would return when the
    // file is next read.
    EXPECT_EQ(searchfile().find(first), std::string::npos) << searchfile();
    // An emptied path is no folder.
    set(table, "path", 5, sym(""));
    EXPECT_EQ(entry(5).path, "<none>");
    EXPECT_FALSE(findable("fpother.kivpat"));
}

// Removal has two outcomes. A slot with others after it loses its folder but keeps label and
// flags, so later slots keep their numbers; the last slot is emptied completely and the list
// becomes shorter.
TEST_F(FilePreferences, RemovingPassesOverReadOnlySlotsAmongTheSelected)
{
    for (long n = 5; n <= 7; ++n)
        path_setprefstring(PATHLIST_KIND_SEARCH, n, S(tree->make("user" + std::to_string(n)).c_str()), 1,
                           S(("User " + std::to_string(n)).c_str()), 0);
    t_object *w = window();
    ASSERT_EQ(filepreferences_rowcount(w), 7);
    const Slot two = entry(2);
    // A read-only slot first in the selection does not stop the others.
    filepreferences_removeslots(w, {2, 6});
    EXPECT_EQ(entry(2), two);
    EXPECT_EQ(entry(6), (Slot{"<none>", "User 6", 1})) << "a middle slot keeps its row and label";
    EXPECT_EQ(filepreferences_rowcount(w), 7);
    filepreferences_removeslots(w, {7, 2});
    EXPECT_EQ(entry(7), (Slot{"<none>", "<none>", 0}));
    EXPECT_EQ(entry(2), two);
    // The count stops at 6 although slot 6 has no folder, because its label still marks it as
    // used.
    EXPECT_EQ(filepreferences_rowcount(w), 6) << "the last slot's row goes";
    // Slots outside the list are passed over.
    filepreferences_removeslots(w, {0, -5, 70000});
    EXPECT_EQ(filepreferences_rowcount(w), 6);
}

// Commands that need a selected row must report themselves disabled while nothing is selected, and
// sending them anyway must leave the slots alone.
TEST_F(FilePreferences, CommandsAreEnabledAsTheirSlotsAllow)
{
    t_object *w = window();
    auto enabled = [&](const char *command) {
        long checkable = 0;
        // The enabled state is the method's return value, delivered as a pointer; whether the
        // command can carry a check mark comes back through the last argument.
        const auto answer = reinterpret_cast<intptr_t>(object_method(w, S("updatecommand"), S(command), &checkable));
        EXPECT_EQ(checkable, 1) << command;
        return answer;
    };
    EXPECT_EQ(enabled("addpath"), 1);
    EXPECT_EQ(enabled("listpaths"), 1);
    EXPECT_EQ(enabled("removepath"), 0) << "nothing is selected";
    EXPECT_EQ(enabled("revealinfinder"), 0);
    // Without a text window and a file browser, listing and revealing do nothing.
    object_method(w, S("listpaths"));
    object_method(w, S("revealinfinder"));
    object_method(w, S("removepath"));
    EXPECT_EQ(filepreferences_rowcount(w), 4);
}

// ---- An owner's slots -------------------------------------------------------------------------------

struct t_slotowner {
    // The object header has to come first, because the object calls treat a pointer to the struct
    // as a pointer to this member.
    t_object ob;
};
struct OwnerSlot {
    std::string name, path;
    long flags;
};
// The owner's methods are plain functions and the owner object holds no data of its own, so slots
// and calls are kept in globals, which the test sets before it makes the owner.
std::vector<OwnerSlot> g_slots;
std::vector<std::string> g_calls;

long slot_number(void *n) { return static_cast<long>(reinterpret_cast<intptr_t>(n)); }
// Slot numbers start at 1, while g_slots is indexed from 0. Callers check this before using at(),
// which does no range check itself.
bool inside(void *n) { return slot_number(n) >= 1 && slot_number(n) <= static_cast<long>(g_slots.size()); }
OwnerSlot &at(void *n) { return g_slots[static_cast<size_t>(slot_number(n) - 1)]; }

void *owner_size(t_slotowner *) { return reinterpret_cast<void *>(static_cast<intptr_t>(g_slots.size())); }
void owner_getname(t_slotowner *, void *n, t_symbol **s)
{
    *s = inside(n) ? gensym(at(n).name.c_str()) : nullptr;
}
void owner_getpath(t_slotowner *, void *n, t_symbol **s)
{
    *s = inside(n) ? gensym(at(n).path.c_str()) : nullptr;
}
void owner_getflags(t_slotowner *, void *n, long *flags) { *flags = inside(n) ? at(n).flags : 0; }
void owner_setname(t_slotowner *, void *n, t_symbol *s)
{
    if (inside(n))
        at(n).name = s->s_name;
}
// Stores whatever it is given without asking whether the slot is read-only; that check is left to
// the window.
void owner_setflags(t_slotowner *, void *n, void *flags)
{
    if (inside(n))
        at(n).flags = static_cast<long>(reinterpret_cast<intptr_t>(flags));
}
void owner_addslot(t_slotowner *, void *n, void *, void *)
{
    // Notes the number the window asked for, then appends at the end whatever the number was.
    g_calls.push_back("add " + std::to_string(slot_number(n)));
    g_slots.push_back({"new", "<none>", 1});
}
// Records the request but leaves g_slots as it is; the test shortens the list itself.
void owner_removeslot(t_slotowner *, void *n) { g_calls.push_back("remove " + std::to_string(slot_number(n))); }
void *owner_isreadonly(t_slotowner *, void *n) { return slot_number(n) == 1 ? reinterpret_cast<void *>(1) : nullptr; }

t_kivclass *owner_class()
{
    static t_kivclass *c = [] {
        // No constructor or destructor is given, as the test allocates the object directly through
        // object_alloc().
        auto b = classbuild<t_slotowner>::make<nullptr, nullptr>("fptest_slotowner");
        // A_CANT marks the arguments as untyped, so the pointers and slot numbers reach these
        // functions without atom checks.
        b.addmethod<owner_size, A_CANT>("pathslot_getprefsize");
        b.addmethod<owner_getname, A_CANT>("pathslot_getname");
        b.addmethod<owner_getpath, A_CANT>("pathslot_getpath");
        b.addmethod<owner_getflags, A_CANT>("pathslot_getflags");
        b.addmethod<owner_setname, A_CANT>("pathslot_setname");
        b.addmethod<owner_setflags, A_CANT>("pathslot_setflags");
        b.addmethod<owner_addslot, A_CANT>("pathslot_addslot");
        b.addmethod<owner_removeslot, A_CANT>("pathslot_removeslot");
        b.addmethod<owner_isreadonly, A_CANT>("pathslot_isreadonly");
        return b.klass();
    }();
    return c;
}

TEST_F(FilePreferences, AnOwnersSlotsAreReadAndWrittenThroughTheOwner)
{
    // Bit 0x1 is the "recursive" column and 0x100 the "includeincollective" column: "Extra" with
    // 0x100 therefore reads 1 for the second and 0 for the first.
    g_slots = {{"Project", "/p", 0x1}, {"Extra", "/e", 0x100}, {"A", "/a", 0}, {"B", "/b", 0}, {"C", "/c", 0},
               {"D", "/d", 0}};
    g_calls.clear();
    auto *owner = static_cast<t_slotowner *>(object_alloc(owner_class()));
    t_object *w = window(&owner->ob, true);
    t_object *table = filepreferences_table(w);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(filepreferences_rowcount(w), 6);
    EXPECT_NE(jdataview_getnamedcolumn(dv(table), S("includeincollective")), nullptr);
    EXPECT_EQ(text(table, "name", 2), "Extra");
    EXPECT_EQ(value(table, "includeincollective", 2), 1);
    EXPECT_EQ(value(table, "recursive", 2), 0);
    EXPECT_EQ(component(table, "name", 1), std::make_pair(0L, 0L)) << "the owner says slot 1 is read-only";
    EXPECT_EQ(component(table, "name", 2), std::make_pair(2L, 1L));
    set(table, "includeincollective", 3, num(1));
    // Slot 3 goes from 0 to 0x100, then 0x101, then 0x1. Each edit changes its own bit and must
    // keep the other, although the owner receives the flags as one number.
    EXPECT_EQ(g_slots[2].flags, 0x100);
    set(table, "recursive", 3, num(1));
    EXPECT_EQ(g_slots[2].flags, 0x101);
    set(table, "includeincollective", 3, num(0));
    EXPECT_EQ(g_slots[2].flags, 0x1);
    set(table, "name", 1, sym("Renamed"));
    // owner_setname() would have accepted this name, so the window itself must have stopped the
    // edit after asking the owner.
    EXPECT_EQ(g_slots[0].name, "Project");
    object_method(w, S("addpath"));
    EXPECT_EQ(filepreferences_rowcount(w), 7);
    // Slot 1 is read-only for this owner, so the recorded calls must hold "remove 4" and no
    // "remove 1".
    filepreferences_removeslots(w, {1, 4});
    // The list shrinks by three: the last three rows go.
    g_slots.resize(4);
    // Nothing tells the window that the owner's list changed behind its back; showing it again
    // makes it read the size and drop rows 5 to 7.
    filepreferences_doshow(w);
    EXPECT_EQ(filepreferences_rowcount(w), 4);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"add 7", "remove 4"}));
    // The window goes before the owner whose slots it shows. Clearing the list afterwards keeps
    // TearDown() from freeing the window a second time.
    object_free(w);
    windows.clear();
    object_free(owner);
}

// ---- The preferences file ---------------------------------------------------------------------------

TEST_F(FilePreferences, SlotNumbersOutsideTheTableInThePreferencesFileAreReadSafely)
{
    const std::string a = tree->make("a"), b = tree->make("b"), c = tree->make("c");
    tree->make("home/.local/share/Vantrel/Kiv 8/Settings");
    // Three lines that name no ordinary slot: zero, a negative number and one far beyond the list.
    // The file must be in place before path_getprefpaths() reads it.
    tree->write("home/.local/share/Vantrel/Kiv 8/Settings/kivsearchpaths.txt",
                "kiv setsearchpath 0 " + a + " A;\nkiv setsearchpath -5 " + b + " B;\nkiv setsearchpath 70000 " + c +
                    " C;\n");
    // Opened before the file is read, so the row count at the end also tests that the window
    // follows slots added while it is up.
    t_object *w = window();
    path_getprefpaths();
    // Slots 1 to 4 are taken by the built-in folders, so the line for 0 lands in slot 5 and the
    // line for -5 in slot 6. Both get flags 1 though the lines name none.
    EXPECT_EQ(entry(5), (Slot{a, "A", 1})) << "numbers below the user's slots take the first free one";
    EXPECT_EQ(entry(6), (Slot{b, "B", 1}));
    const long size = path_getprefsize(PATHLIST_KIND_SEARCH);
    // The test does not fix the number that 70000 turns into; it asks that the line end up in the
    // last slot of the list.
    EXPECT_EQ(entry(size).label, "C");
    EXPECT_EQ(filepreferences_rowcount(w), size) << "the window shows every slot";
    for (long n = 1; n <= 4; ++n)
        for (const char *label : {"A", "B", "C"})
            EXPECT_NE(entry(n).label, label) << "no line reaches a built-in slot";
}

}  // namespace
