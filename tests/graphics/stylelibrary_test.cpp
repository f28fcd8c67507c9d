// The style library and the style menu: what the style folders load and
// where, the rows, position and section of the menu, what a chosen id
// gives, and a library style copied into a patcher under a free name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/menu/jpopupmenu_internal.h"
#include "graphics/style/style.h"
#include "graphics/style/stylelibrary.h"
#include "graphics/style/stylemenu.h"
#include "kiv/hashtab.h"
#include "kiv/registry.h"
#include "kiv/json.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"
#include "tests/support/syslog_capture.h"

namespace {

namespace fs = std::filesystem;

// The red component comes as text and goes into the JSON unchanged, and nothing is escaped, so
// name and parent must hold no quote or backslash. With "Loud" and "0.1" the background becomes
// [0.1, 0.0, 0.0, 1.0]; only red differs between test styles, which is why one number is enough to
// tell them apart.
std::string style_text(const std::string &name, const std::string &red, const std::string &parent = "")
{
    return "{\"name\": \"" + name + "\", \"parentstyle\": \"" + parent +
           "\", \"multi\": 0, \"default\": {\"bgcolor\": [" + red + ", 0.0, 0.0, 1.0]}}";
}

// Gives -1 for a null style or a failed read, a value none of the test styles uses. A lookup can
// therefore be passed straight in, and a missing style shows up as a plain mismatch instead of a
// crash.
double red_of(t_style *s)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!s || style_getvalueof(s, gensym("bgcolor"), gensym("bgcolor"), gensym("default"), &ac, &av, nullptr) != 0)
        return -1;
    // The number is copied out first because the atoms belong to the caller and are freed on the
    // next line.
    const double red = atom_getfloat(av);
    sysmem_freeptr(av);
    return red;
}

std::string pathname_of(short folder)
{
    char name[KIV_PATH_CHARS] = {};
    EXPECT_EQ(path_toabsolutesystempath(folder, "", name), 0);
    std::string text = name;
    // Callers append "/" and a file name themselves, and fs::path::filename() of a path ending in
    // a slash is empty, so trailing slashes go. The size check keeps a bare "/" whole.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

t_object *new_patcher() { return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr)); }

// Takes any getter that hands out a count and an array of symbols. The array is the caller's to
// free, the symbols are not, so the names are copied before the array goes.
std::vector<std::string> names_of(void (*get)(long *, t_symbol ***))
{
    long n = 0;
    t_symbol **names = nullptr;
    get(&n, &names);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.emplace_back(names[i]->s_name);
    sysmem_freeptr(names);
    return out;
}

// Fits style_getnames to the getter type of names_of and index_of; the null context selects the
// library instead of a patcher.
void library_getnames(long *n, t_symbol ***names) { style_getnames(nullptr, n, names); }

// The position in the getter's order is also the offset of the style in its block of menu ids: a
// factory style at index 1 has the id 6001. A name that is not listed gives -1.
long index_of(void (*get)(long *, t_symbol ***), const std::string &name)
{
    const std::vector<std::string> names = names_of(get);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<long>(i);
    return -1;
}

// Each test leaves the tables as it found them: the styles it named go.
class StyleLibrary : public testing::Test {
protected:
    // The style tables outlive a single test, and several tests expect exact lists or an empty
    // menu, so a style left behind here would break a later one. A test does not record which
    // table took a name, so each name is tried in the library, factory and greenroom tables and
    // the results are ignored.
    void TearDown() override
    {
        TearDownFolders();
        for (const char *name : made)
            for (t_hashtab *t : {style_gethashtab(nullptr, 0), style_factorytab(), style_greenroomtab()})
                hashtab_delete(t, gensym(name));
        for (t_object *p : patchers)
            object_free(p);
    }

    t_object *patcher()
    {
        // The patcher is recorded as soon as it is made, so it is freed even when an ASSERT ends
        // the test early.
        patchers.push_back(new_patcher());
        return patchers.back();
    }

    // The folders of a test live in a scratch folder of the user folder,
    // where the path layer gives folders their ids; gone after the test.
    short folder_id(const std::string &relative)
    {
        short at = path_userkivfolder();
        EXPECT_NE(at, 0);
        std::string rel = "stylescratch/" + relative;
        // Creates one level per round and goes on from its id. For "factory/more" the whole path
        // is "stylescratch/factory/more": the first slash is at 12, so the part is "stylescratch"
        // and start becomes 13; next comes "factory" with start 21; then no slash is left, "more"
        // is made and start reaches the end.
        for (size_t start = 0; at && start < rel.size();) {
            size_t slash = rel.find('/', start);
            const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            short next = 0;
            // Tests ask for the same folder several times, so an existing folder has to count as
            // success too. On failure next is still 0, which ends the loop and is returned as the
            // id.
            EXPECT_EQ(path_createfolder(at, part.c_str(), &next), 0) << part;
            at = next;
            start = slash == std::string::npos ? rel.size() : slash + 1;
        }
        return at;
    }

    // Asking for a path also creates the folder. A check that a folder is gone must use a string
    // taken earlier, as a new call would bring the folder back.
    std::string path(const std::string &relative) { return pathname_of(folder_id(relative)); }

    // Writes the file into the folder (made when missing).
    void write(const std::string &folder, const std::string &name, const std::string &text)
    {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before a loader reads the folder. A file of the same name is replaced.
        std::ofstream(path(folder) + "/" + name, std::ios::binary) << text;
    }

    // A missing scratch folder is no error for remove_all, so tests that wrote no files can run
    // this too. It deletes a symbolic link itself and does not follow it, which matters for the
    // folder linked into itself.
    void TearDownFolders() { fs::remove_all(pathname_of(path_userkivfolder()) + "/stylescratch"); }

    // Holds bare pointers that TearDown reads after the test body has ended, so the names must be
    // string literals or live as long as the fixture.
    std::vector<const char *> made;
    std::vector<t_object *> patchers;
};

TEST_F(StyleLibrary, AFactoryFolderFillsTheFactoryAndItsGreenroomHidesStyles)
{
    // Set before anything is loaded, so the names are cleared from the tables even if the test
    // stops halfway.
    made = {"Loud", "Quiet", "Deep"};
    write("factory", "loud.kivstyle", style_text("Loud", "0.1"));
    write("factory/greenroom", "hush.kivstyle", style_text("Quiet", "0.2"));
    write("factory/more", "deep.kivstyle.json", style_text("Deep", "0.3"));
    // The content is a valid style, so nothing but the file name can keep this one out.
    write("factory", "notes.txt", style_text("Ignored", "0.4"));
    // With 1 as the second argument the styles turn up in the factory list; the next test passes 0
    // and finds its styles in the library.
    style_loadstylesfromfolder(folder_id("factory"), 1, 0);

    t_object *p = patcher();
    EXPECT_EQ(red_of(style_lookup(p, gensym("Quiet"))), 0.2) << "a greenroom style is found from any context";
    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Quiet"))), 0.2);
    EXPECT_EQ(red_of(style_lookup(p, gensym("Deep"))), 0.3) << "subfolders load, names holding the suffix count";
    EXPECT_EQ(style_lookup(nullptr, gensym("Ignored")), nullptr);
    // Compares the whole list, so the factory table must have been empty before the load. Quiet is
    // missing from it although the lookups above find it.
    EXPECT_EQ(names_of(style_getfactorynames), (std::vector<std::string>{"Deep", "Loud"}));

    style_menu menu;
    ASSERT_TRUE(style_menu_build(p, gensym(""), 0, &menu));
    for (const style_menurow &row : menu.rows)
        EXPECT_NE(row.text, "Quiet") << "the greenroom is never listed";
}

// The style's name is its "name" key; of two files holding one name the
// one read last stays, and a file that is no dictionary costs only itself.
TEST_F(StyleLibrary, TheLastFileOfANameWinsAndBadFilesAreSkipped)
{
    made = {"Warm", "Cold"};
    write("lib", "a.kivstyle", style_text("Warm", "0.25"));
    write("lib", "b.kivstyle", style_text("Warm", "0.75"));
    write("lib", "c.kivstyle", "this is not json");
    // This text is valid JSON but an array, so it passes the parser and has to be turned down as
    // no dictionary, while c.kivstyle already fails in the parser.
    write("lib", "d.kivstyle", "[1, 2, 3]");
    write("lib", "e.kivstyle", style_text("Cold", "0.5"));
    // The capture must exist before the load, or the reader's error would be gone by the time the
    // lines are searched.
    kivtest::SyslogCapture log;
    style_loadstylesfromfolder(folder_id("lib"), 0, 0);

    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Warm"))), 0.75);
    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Cold"))), 0.5) << "files after the bad ones still load";
    EXPECT_EQ(style_lookup(patcher(), gensym("Warm")), nullptr) << "library styles are not a patcher's";
    bool reported = false;
    for (const std::string &line : log.lines())
        reported |= line.find("dictionary_read error in c.kivstyle") != std::string::npos;
    EXPECT_TRUE(reported) << "the reader's error for the text that does not parse";
}

TEST_F(StyleLibrary, AFolderLinkedIntoItselfLoadsOnce)
{
    made = {"Loop"};
    write("loop", "one.kivstyle", style_text("Loop", "0.5"));
    std::error_code failed;
    // The link "again" sits inside "loop" and points back at it, so a walk that did not notice
    // would go on through loop/again/again without end. With the error_code form a failure is
    // reported by the ASSERT and does not throw.
    fs::create_directory_symlink(path("loop"), path("loop") + "/again", failed);
    ASSERT_FALSE(failed) << failed.message();
    style_loadstylesfromfolder(folder_id("loop"), 0, 0);
    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Loop"))), 0.5);
}

// The class hook of "style" loads the user's folder "Styles" in Documents
// and then the preferences folder "styles", whose styles win.
TEST_F(StyleLibrary, TheStyleClassHookLoadsTheUserAndPreferenceFoldersInOrder)
{
    made = {"Mine", "Both"};
    // These are the real style folders and not part of the scratch folder, so TearDownFolders does
    // not reach them and the test removes its own files at the end.
    const short user = style_getlibrarypath();
    const short prefs = style_prefslibrarypath();
    ASSERT_NE(user, 0);
    ASSERT_NE(prefs, 0);
    const std::string userdir = pathname_of(user), prefsdir = pathname_of(prefs);
    EXPECT_EQ(fs::path(userdir).filename(), "Styles");
    // Exactly one folder lies between "Documents" and "Styles"; its name is not checked.
    EXPECT_EQ(fs::path(userdir).parent_path().parent_path().filename(), "Documents");
    EXPECT_EQ(fs::path(prefsdir).filename(), "styles");
    // Paired by index with texts. The name Both is in both folders with different reds, 0.25 for
    // the user and 0.5 for the preferences, so the value found later shows which folder was read
    // last.
    const std::vector<std::string> files = {userdir + "/mine.kivstyle", userdir + "/both.kivstyle",
                                            prefsdir + "/both.kivstyle"};
    const std::vector<std::string> texts = {style_text("Mine", "0.125"), style_text("Both", "0.25"),
                                            style_text("Both", "0.5")};
    for (size_t i = 0; i < files.size(); ++i)
        std::ofstream(files[i], std::ios::binary) << texts[i];

    t_kivclass *c = class_findbyname(gensym("nobox"), gensym("style"));
    ASSERT_NE(c, nullptr);
    // Runs the class's registration hooks again now that the files are in place, so the load can
    // be seen from here.
    run_class_registration(c);
    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Mine"))), 0.125);
    EXPECT_EQ(red_of(style_lookup(nullptr, gensym("Both"))), 0.5) << "the preferences folder loads last";
    for (const std::string &f : files)
        fs::remove(f);
}

// Styles of the older shared folder move into the user's folder, and the
// older folder goes once nothing but hidden files is left in it.
TEST_F(StyleLibrary, OlderStylesMoveIntoTheLibraryFolder)
{
    // Taken before the move and kept as a string, because path() creates the folder it names and
    // would undo what the check below looks for.
    const std::string older = path("Packages/Kiv");
    write("Packages/Kiv/styles", "old.kivstyle", style_text("Old", "0.5"));
    write("Packages/Kiv", ".hidden", "");
    const std::string target = path("library");
    style_fixup_packages(folder_id("Packages"), folder_id("library"));
    EXPECT_TRUE(fs::exists(target + "/old.kivstyle"));
    EXPECT_FALSE(fs::exists(older)) << "only a hidden file was left";

    // The second round builds the older folder anew, this time with a docs folder beside the
    // styles. The target already holds old.kivstyle, so this is also a move into a folder that is
    // not empty.
    write("Packages/Kiv/styles", "new.kivstyle", style_text("New", "0.5"));
    write("Packages/Kiv/docs", "readme.txt", "keep");
    style_fixup_packages(folder_id("Packages"), folder_id("library"));
    EXPECT_TRUE(fs::exists(target + "/new.kivstyle"));
    EXPECT_FALSE(fs::exists(older + "/styles"));
    EXPECT_TRUE(fs::exists(older + "/docs/readme.txt")) << "a folder still holding files stays";
}

// ---- The menu --------------------------------------------------------------------------------

struct RowWant {
    style_menurow::Kind kind;
    // Separators and headers carry 0, as they cannot be chosen.
    long id;
    std::string text;
    bool checked;
};

void expect_rows(const style_menu &menu, const std::vector<RowWant> &want)
{
    // An ASSERT leaves only this helper, not the test that called it. It keeps the loop from
    // reading past the shorter list.
    ASSERT_EQ(menu.rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(menu.rows[i].kind, want[i].kind) << "row " << i;
        EXPECT_EQ(menu.rows[i].id, want[i].id) << "row " << i;
        EXPECT_EQ(menu.rows[i].text, want[i].text) << "row " << i;
        EXPECT_EQ(menu.rows[i].checked, want[i].checked) << "row " << i;
    }
}

constexpr auto Item = style_menurow::Item;
constexpr auto Sep = style_menurow::Separator;
constexpr auto Head = style_menurow::Header;

// With a table the style goes straight into it; without one it goes through style_store, where a
// null context means the library and a patcher means its local styles. The style is not freed
// here, as it belongs to the table that took it.
void store_style(t_object *context, t_hashtab *table, const char *name, const char *red, const char *parent = "")
{
    t_dictionary *d = dictionary_fromjson(style_text(name, red, parent).c_str());
    ASSERT_NE(d, nullptr);
    t_style *s = style_fromdictionary(d);
    // The style must not depend on the dictionary it was made from, since that is freed before the
    // style is stored.
    object_free(d);
    if (table)
        hashtab_store(table, s->name, s);
    else
        style_store(context, s->name, s);
}

TEST_F(StyleLibrary, WithNoStylesAnywhereTheMenuIsEmpty)
{
    t_object *p = patcher();
    style_menu menu;
    // Depends on the library and factory tables being empty and on a new patcher having no styles
    // of its own. Even the "No Style" row is left out then.
    ASSERT_TRUE(style_menu_build(p, gensym(""), 0, &menu));
    EXPECT_TRUE(menu.rows.empty());
    EXPECT_EQ(menu.position, -1);
    EXPECT_EQ(menu.section, 0);
    EXPECT_FALSE(style_menu_build(nullptr, gensym(""), 0, &menu)) << "no context, no menu";
    long position = 5, section = 5;
    EXPECT_EQ(style_getmenu(nullptr, gensym(""), 0, &position, &section), nullptr);
}

TEST_F(StyleLibrary, TheMenuListsLibraryThenFactoryAndPlacesTheCurrentStyle)
{
    made = {"Lib", "Fa", "Fb"};
    store_style(nullptr, nullptr, "Lib", "0.5", "Fa");
    store_style(nullptr, style_factorytab(), "Fa", "0.1");
    store_style(nullptr, style_factorytab(), "Fb", "0.2");
    t_object *p = patcher();
    style_menu menu;
    ASSERT_TRUE(style_menu_build(p, gensym("Fb"), 0, &menu));
    // Library ids start at 4000 and factory ids at 6000, each counting up within its list. The
    // position 6 is the index of Fb among all rows, separator and headers included, and the
    // section 2 counts the headers down to it: Library is 1, Factory is 2.
    expect_rows(menu, {{Item, 1, "No Style", false},
                       {Sep, 0, "", false},
                       {Head, 0, "Library Styles:", false},
                       {Item, 4000, "Lib (based on Fa)", false},
                       {Head, 0, "Factory Styles:", false},
                       {Item, 6000, "Fa", false},
                       {Item, 6001, "Fb", true}});
    EXPECT_EQ(menu.position, 6);
    EXPECT_EQ(menu.section, 2);

    // Shown through the popup menus, installed at start-up: the same rows.
    long position = -1, section = -1;
    t_jpopupmenu *popup = style_getmenu(p, gensym("Fb"), 0, &position, &section);
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> shown;
    // Flattens each popup item into one string so that order, id, text and tick are compared
    // together: a ticked item 6001 named Fb becomes "6001 Fb *", a header is put in square
    // brackets.
    for (juce::PopupMenu::MenuItemIterator it(popup->menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        shown.push_back(item.isSeparator ? "-"
                        : item.isSectionHeader
                            ? "[" + item.text.toStdString() + "]"
                            : std::to_string(item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " *" : ""));
    }
    // The popup belongs to the caller. It goes only after its items have been copied into shown.
    jpopupmenu_destroy(popup);
    EXPECT_EQ(shown, (std::vector<std::string>{"1 No Style", "-", "[Library Styles:]", "4000 Lib (based on Fa)",
                                               "[Factory Styles:]", "6000 Fa", "6001 Fb *"}));
    EXPECT_EQ(position, 6);
    EXPECT_EQ(section, 2);

    // The base is added to the id of each row that can be chosen. Since 4000 is below 0x10000, or
    // and plus agree: 65536 + 4000 = 69536. The same menu object is used again, so a build must
    // replace the earlier rows, not add to them.
    ASSERT_TRUE(style_menu_build(p, gensym(""), 0x10000, &menu));
    EXPECT_EQ(menu.position, 0) << "no style: the row of \"No Style\"";
    EXPECT_EQ(menu.rows[0].id, 0x10001);
    EXPECT_EQ(menu.rows[3].id, 0x10000 | 4000);
    // The position points at this row, yet it has no tick.
    EXPECT_FALSE(menu.rows[0].checked);
}

TEST_F(StyleLibrary, AMenuOfFactoryStylesOnlyAndOfLocalStyles)
{
    made = {"Fa", "Fb"};
    store_style(nullptr, style_factorytab(), "Fa", "0.1");
    store_style(nullptr, style_factorytab(), "Fb", "0.2");
    t_object *p = patcher();
    style_menu menu;
    ASSERT_TRUE(style_menu_build(p, gensym("Fa"), 0, &menu));
    expect_rows(menu, {{Item, 1, "No Style", false},
                       {Sep, 0, "", false},
                       {Head, 0, "Factory Styles:", false},
                       {Item, 6000, "Fa", true},
                       {Item, 6001, "Fb", false}});
    // Without a library block the factory header is the first one, so the section is 1 here,
    // although the same kind of style was in section 2 above.
    EXPECT_EQ(menu.position, 3);
    EXPECT_EQ(menu.section, 1);

    store_style(p, nullptr, "Mine", "0.3");
    ASSERT_TRUE(style_menu_build(p, gensym("Mine"), 0, &menu));
    // Guards the indexing below. Only the start of the menu is compared: "No Style", the
    // separator, then the local block, which comes before the factory styles and whose ids start
    // at 2000.
    ASSERT_GE(menu.rows.size(), 4u);
    EXPECT_EQ(menu.rows[2].text, "Local Styles:");
    EXPECT_EQ(menu.rows[3].id, 2000);
    EXPECT_TRUE(menu.rows[3].checked);
    EXPECT_EQ(menu.position, 3);
    EXPECT_EQ(menu.section, 1);
}

TEST_F(StyleLibrary, AChosenIdGivesItsStyleAndAnIdPastTheListsGivesNothing)
{
    made = {"Fa"};
    store_style(nullptr, style_factorytab(), "Fa", "0.1");
    t_object *p = patcher();
    store_style(p, nullptr, "Mine", "0.3");
    // Counted at run time, so 4000 + library and 6000 + factory are exactly the first ids past the
    // end of each list, whatever else the tables hold.
    const long library = static_cast<long>(names_of(library_getnames).size());
    const long factory = static_cast<long>(names_of(style_getfactorynames).size());
    const long fa = index_of(style_getfactorynames, "Fa");
    // Each block of ids is tried at its edges. The patcher holds one local style, so 2000 is valid
    // while 2001 and 3999 lie in the local block but past its list. From 0 to 1999 the choice
    // means no style, which is an answer of its own and not the null of an id that fits nothing.
    const struct {
        long id;
        const char *want;  // null: no style at all
    } cases[] = {{1, ""}, {0, ""}, {1999, ""}, {2000, "Mine"}, {2001, nullptr}, {3999, nullptr},
                 {4000 + library, nullptr}, {6000 + fa, "Fa"}, {6000 + factory, nullptr}, {-1, nullptr},
                 {1L << 30, nullptr}};
    for (const auto &c : cases) {
        // Preset to a symbol that no case expects, so a call that leaves got alone fails in either
        // branch.
        t_symbol *got = gensym("unchanged");
        style_handlemenu(p, c.id, &got);
        if (c.want)
            EXPECT_EQ(got, gensym(c.want)) << c.id;
        else
            EXPECT_EQ(got, nullptr) << c.id;
    }
}

// A library Warm chosen while the patcher holds a different Warm is copied
// as Warm-1, then Warm-2; an equal one is used as it is.
TEST_F(StyleLibrary, ALibraryChoiceIsCopiedIntoThePatcherUnderAFreeName)
{
    made = {"Warm"};
    store_style(nullptr, nullptr, "Warm", "0.75", "global");
    t_object *p = patcher();
    store_style(p, nullptr, "Warm", "0.25");
    // Looked up at run time because the place of Warm depends on what else the library holds.
    const long index = index_of(library_getnames, "Warm");
    ASSERT_GE(index, 0);

    t_symbol *got = nullptr;
    style_handlemenu(p, 4000 + index, &got);
    EXPECT_EQ(got, gensym("Warm-1"));
    EXPECT_EQ(red_of(style_lookup(p, gensym("Warm-1"))), 0.75);
    EXPECT_EQ(style_lookup(p, gensym("Warm-1"))->parentstyle, gensym("global"));
    EXPECT_EQ(red_of(style_lookup(p, gensym("Warm"))), 0.25) << "the patcher's own Warm stays";
    // The patcher now has Warm-1 with the library's colours, but it is not taken again: each
    // choice that meets a different Warm makes a new copy under the next free number.
    style_handlemenu(p, 4000 + index, &got);
    EXPECT_EQ(got, gensym("Warm-2"));

    t_object *other = patcher();
    style_handlemenu(other, 4000 + index, &got);
    EXPECT_EQ(got, gensym("Warm")) << "a patcher without Warm takes the copy under its name";
    ASSERT_NE(style_lookup(other, gensym("Warm")), nullptr);
    style_handlemenu(other, 4000 + index, &got);
    EXPECT_EQ(got, gensym("Warm")) << "an equal Warm is used as it is";
    EXPECT_EQ(style_lookup(other, gensym("Warm-1")), nullptr) << "and nothing is stored";
}

TEST_F(StyleLibrary, TitlesNameTheParentAndStayWithinTheirBuffer)
{
    made = {"Child"};
    store_style(nullptr, nullptr, "Child", "0.5", "Parent");
    const char *title = nullptr;
    style_menutitle(nullptr, gensym("Child"), &title);
    EXPECT_STREQ(title, "Child (based on Parent)");
    // No style of this name exists, so there is no parent to name and the title is the bare name.
    style_menutitle(nullptr, gensym("Nobody"), &title);
    EXPECT_STREQ(title, "Nobody");

    // A parent name of two-byte characters runs past the buffer: the title
    // ends on a whole character within 255 bytes.
    std::string parent;
    // Gives 400 bytes of parent name. With the 15 bytes of "Long (based on " the title would need
    // 415, well past the 255 allowed.
    for (int i = 0; i < 200; ++i)
        parent += "\xC3\xA9";
    made.push_back("Long");
    store_style(nullptr, nullptr, "Long", "0.5", parent.c_str());
    style_menutitle(nullptr, gensym("Long"), &title);
    const std::string got = title;
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got.rfind("Long (based on ", 0), 0u);
    // Each character takes two bytes, so what follows the prefix must be of even length. A title
    // filled up to 255 bytes would have 240 left, or 120 characters; a closing bracket or half a
    // character would make the number odd.
    EXPECT_EQ((got.size() - std::string("Long (based on ").size()) % 2, 0u) << "no half character at the end";
}

// A library style's file goes from the user style folder with it; a name
// that reaches outside that folder deletes nothing.
TEST_F(StyleLibrary, RemovingALibraryStyleDeletesItsFileInTheUserFolderOnly)
{
    const std::string user = pathname_of(style_getlibrarypath());
    std::ofstream(user + "/Gone.kivstyle") << style_text("Gone", "0.5");
    // Lies outside both the style folder and the scratch folder, so the test deletes it itself at
    // the end.
    const std::string outside = pathname_of(path_userkivfolder()) + "/evil.kivstyle";
    std::ofstream(outside) << "keep";
    // Gone is not added to made, as style_remove is expected to take it out of the library.
    store_style(nullptr, nullptr, "Gone", "0.5");
    t_style *gone = style_lookup(nullptr, gensym("Gone"));
    ASSERT_NE(gone, nullptr);
    // Registered, the style can be seen to go: removing it from the
    // library frees it.
    ASSERT_NE(object_register(gensym("nobox"), gensym("style-gone-test"), gone), nullptr);
    style_remove(nullptr, gensym("Gone"), 1);
    // The style pointer cannot be used after the removal, so the test asks the registry: freeing
    // an object ends its registration, and the name no longer leads anywhere.
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("style-gone-test")), nullptr);
    EXPECT_FALSE(fs::exists(user + "/Gone.kivstyle"));
    EXPECT_EQ(style_lookup(nullptr, gensym("Gone")), nullptr);
    // No style of this name was stored, so the call has only the file name to work on.
    style_remove(nullptr, gensym("../evil"), 1);
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(outside);
}

}  // namespace
