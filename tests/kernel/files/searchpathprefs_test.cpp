// Search-path preferences: how entry numbers are chosen, the built-in
// entries of start-up, "kivsearchpaths.txt" written and read back into the
// same entries, the help path, and the text-preferences writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"

namespace fs = std::filesystem;

namespace {

// The loader's part as the application provides it: a text preferences
// file is message text evaluated as it is read. While a file loads its
// folder is the default path.
class LoaderCore final : public kivcore_interface {
public:
    // Registers this object as the core interface for the whole process, and the destructor clears
    // that to null whichever object is registered. Two of them must therefore not overlap: a test
    // that needs a second core ends the first one's scope before it makes the next.
    LoaderCore() { kivcore_set_interface(this); }
    ~LoaderCore() { kivcore_set_interface(nullptr); }

    // Kept so that a test can assert that a load posted nothing; the kind goes in front of the
    // text as a number.
    void object_poststring(t_object *, long kind, long, const char *text) override
    {
        posts.push_back(std::to_string(kind) + " " + text);
    }
    // Hands back the previous value, as the caller needs it to put the switch back. The recorded
    // sequence shows both the change and the restoring.
    long loader_setdisablesetoldreadatom(long value) override
    {
        long old = oldreadatom;
        oldreadatom = value;
        switches.push_back(value);
        return old;
    }
    // Changes the default path and leaves it changed, so a caller that wants its old default back
    // has to restore it. The name is recorded before evaluation, so loaded shows which files
    // reached the loader.
    t_object *primload(const char *name, short path) override
    {
        loaded.push_back(name);
        // While a file loads its folder is the default path.
        path_setdefault(path, 0);
        kivtest::eval_file(name, path);
        return nullptr;
    }
    void filepreferences_update() override { ++windowupdates; }
    void packages_path_build() override { ++packagebuilds; }
    // An arbitrary answer that the last test recognises as coming from here rather than from the
    // reading code.
    short textpreferences_default(short) override { return 17; }

    std::vector<std::string> posts;
    std::vector<std::string> loaded;
    std::vector<long> switches;
    long oldreadatom = 0;
    int windowupdates = 0;
    int packagebuilds = 0;
};

// The application object's search-path messages.
t_kivclass *app_class()
{
    // A function-local static, so the class is made once and shared by the tests in this process.
    static t_kivclass *c = [] {
        t_kivclass *made =
            class_new("searchprefs_app", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        // Both selectors lead to the same function. The name of the message is all that tells it
        // whether to store flag 1 or flag 0, which is why it is registered with A_GIMME.
        class_addmethod(made, dispatch_as_method(path_setsearchpath), "setsearchpath", A_GIMME, 0);
        class_addmethod(made, dispatch_as_method(path_setsearchpath), "setsearchpath_nonrecursive",
                        A_GIMME, 0);
        class_addmethod(made, dispatch_as_method(path_sethelppath), "sethelppath", A_SYM, 0);
        return made;
    }();
    return c;
}

using Entry = std::tuple<std::string, std::string, long>;  // pathname, label, flags

class SearchPrefsTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree_.emplace("kivprefs");
        ASSERT_TRUE(tree_->ok());
        tree_->isolate();
        path_test_reset();
        // The target flags and the object bound to the symbol are global state; both are saved
        // here because tests set flag 0x1 and the next lines rebind the symbol.
        flags_ = g_kiv_target_flags;
        kiv_ = gensym("kiv")->s_thing;
        app_ = static_cast<t_object *>(object_alloc(app_class()));
        // Lines of a preferences file begin with this symbol, so binding it to the test object
        // makes evaluated file text arrive at the same methods as send().
        gensym("kiv")->s_thing = app_;
    }

    void TearDown() override
    {
        g_kiv_target_flags = flags_;
        // The symbol gets its old object back before app_ is freed, so it never points at freed
        // memory. The tree goes last, after the path state that refers to its folders has been
        // reset.
        gensym("kiv")->s_thing = kiv_;
        object_free(app_);
        path_test_reset();
        tree_.reset();
    }

    std::string at(const std::string &relative) { return tree_->path(relative); }

    // Gives 0 when the path does not resolve.
    short id(const std::string &relative)
    {
        t_pathobject po;
        if (pathobject_fromstring(&po, at(relative).c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    static Entry entry(long number)
    {
        t_symbol *pathname = nullptr;
        t_symbol *label = nullptr;
        // Starts at a value no test expects, so a getter that leaves the flags unwritten shows up
        // as a mismatch.
        long flags = -1;
        path_getprefstring(1, number, &pathname);
        path_getpreflabel(1, number, &label);
        path_getprefflags(1, number, &flags);
        return {pathname->s_name, label->s_name, flags};
    }

    // Entry numbers start at 1 and the vector at 0, so entries()[4] is entry 5. Free entries
    // between used ones are included.
    std::vector<Entry> entries()
    {
        std::vector<Entry> out;
        for (long i = 1; i <= path_getprefsize(1); ++i)
            out.push_back(entry(i));
        return out;
    }

    // A message to the application object, as a preferences file line or
    // the File Preferences window sends it.
    void send(const char *selector, std::vector<t_atom> args)
    {
        typedmess(app_, gensym(selector), static_cast<short>(args.size()), args.data());
    }

    static t_atom num(long n)
    {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    }
    static t_atom sym(const std::string &text)
    {
        t_atom a;
        atom_setsym(&a, gensym(text.c_str()));
        return a;
    }

    // Read as binary so that the carriage returns in the expected text are compared as they are. A
    // file that does not exist gives an empty string.
    std::string searchfile()
    {
        std::ifstream in(at("home/.local/share/Vantrel/Kiv 8/Settings/kivsearchpaths.txt"),
                         std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> searchlist()
    {
        std::vector<std::string> out;
        for (t_pathlink *n = *pathlist_get(PathList::search); n; n = n->l_next) {
            char text[KIV_PATH_CHARS];
            path_toabsolutesystempath(n->l_path, nullptr, text);
            std::string native(text);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Folders in the tree become relative names, and the added 1 drops the slash
            // after the root.
            out.push_back(native.rfind(tree_->root(), 0) == 0
                              ? native.substr(tree_->root().size() + 1)
                              : native);
        }
        return out;
    }

    // Optional so that SetUp and TearDown decide when the folders appear and disappear.
    std::optional<kivtest::TempTree> tree_;
    long flags_ = 0;
    t_object *kiv_ = nullptr;
    t_object *app_ = nullptr;
};

const Entry kFree{"<none>", "<none>", 0};

// ---- Entry numbers

TEST_F(SearchPrefsTest, EntryNumbersAreChosenByTheTableRules)
{
    EXPECT_EQ(path_expandsearchnames(0, 0, 1), 5)
        << "a new table: the first free entry a user may have";
    EXPECT_EQ(path_expandsearchnames(0, 0, 0x11), 1) << "built-in entries from 1";
    // Asking for a number stores nothing: 5 was handed out above, yet the size is still 1.
    EXPECT_EQ(path_getprefsize(1), 1);
    EXPECT_EQ(path_expandsearchnames(2, 1, 1), 5) << "reading raises the number to 5";
    path_setprefstring(1, 5, gensym("/a"), 1, gensym("A"), 0);
    EXPECT_EQ(path_expandsearchnames(5, 1, 1), 6) << "and past entries that are set";
    EXPECT_EQ(path_expandsearchnames(2, 1, 0x11), 2) << "not for built-in entries";
    EXPECT_EQ(path_expandsearchnames(3, 0, 1), 3) << "a number in the table is used as it is";

    // A number beyond those set so far is granted as asked, and entries up to it must read as
    // free.
    EXPECT_EQ(path_expandsearchnames(20, 0, 1), 20);
    EXPECT_EQ(entry(17), kFree);
    EXPECT_EQ(entry(20), kFree);
    // Sets all 20 entries, including 5 from above, so that no free one is left and the next
    // request has to enlarge the table. It then answers 30, not 21.
    for (long i = 1; i <= 20; ++i)
        path_setprefstring(1, i, gensym(("/f" + std::to_string(i)).c_str()), 1, nullptr, 0);
    EXPECT_EQ(path_expandsearchnames(0, 0, 1), 30) << "full: 10 more entries, the last of them";
    EXPECT_EQ(entry(30), kFree);
    EXPECT_EQ(entry(99), kFree) << "clamped to the last entry";
    EXPECT_EQ(entry(0), (Entry{"/f1", "<none>", 1})) << "clamped to the first entry";
}

TEST_F(SearchPrefsTest, RunningOutOfMemoryStoresNothingAndCrashesNothing)
{
    // The argument picks which following allocation fails, and 0 ends the simulated failure. With
    // no table to be had, the result 0 means that there is no entry number.
    sysmem_test_failnth(1);
    EXPECT_EQ(path_expandsearchnames(3, 0, 1), 0) << "no table";
    sysmem_test_failnth(0);
    EXPECT_EQ(path_getprefsize(1), 1);
    path_setprefstring(1, 5, gensym("/a"), 1, gensym("A"), 0);
    sysmem_test_failnth(1);
    // Number 40 needs a larger table. When that fails, the call must drop the new entry and leave
    // the old table and its size of 5 alone.
    path_setprefstring(1, 40, gensym("/b"), 1, gensym("B"), 0);
    sysmem_test_failnth(0);
    EXPECT_EQ(path_getprefsize(1), 5) << "the table did not grow and nothing was overwritten";
    EXPECT_EQ(entry(5), (Entry{"/a", "A", 1}));
    g_kiv_target_flags |= 0x1;
    // Moves the failing allocation through the save one step at a time. Nothing is asserted inside
    // the loop, since a save may fail; it must not crash or damage the table, which the complete
    // file after the loop confirms.
    for (int n = 1; n <= 12; ++n) {
        sysmem_test_failnth(n);
        path_saveprefpaths();
        sysmem_test_failnth(0);
    }
    path_saveprefpaths();
    EXPECT_EQ(searchfile(), "kiv setsearchpath 5 /a A;\r");
}

TEST_F(SearchPrefsTest, TheSetSearchPathMessages)
{
    LoaderCore core;
    tree_->make("lib/sub");
    std::string lib = "Linux:" + at("lib");
    send("setsearchpath", {num(6), sym(lib), sym("Lib")});
    // No number is given, so the search for a free entry starts at 5. Entry 6 is already taken but
    // 5 is not.
    send("setsearchpath_nonrecursive", {sym(at("lib/sub")), sym("Sub")});
    // With 5 and 6 in use this message gets 7. The flag 1 of its selector is stored even though
    // there is no pathname, so the entry differs from kFree only in its flags.
    send("setsearchpath", {});
    send("setsearchpath", {num(8), sym("Linux:" + at("missing"))});
    EXPECT_EQ(entry(6), (Entry{lib, "Lib", 1}));
    EXPECT_EQ(entry(5), (Entry{at("lib/sub"), "Sub", 0}))
        << "the first free entry, its pathname as written";
    EXPECT_EQ(entry(7), (Entry{"<none>", "<none>", 1})) << "no arguments: the entry stays free";
    EXPECT_EQ(entry(8), (Entry{"Linux:" + at("missing"), "<none>", 1}))
        << "kept though it names no folder";
    // The recursive entry already brings in lib/sub, which entry 5 also names, yet it is listed
    // once. The missing folder has an entry but no place in this list.
    EXPECT_EQ(searchlist(), (std::vector<std::string>{"lib", "lib/sub"}));
    // One update for each message, including the one without arguments.
    EXPECT_EQ(core.windowupdates, 4);
    EXPECT_FALSE(fs::exists(at("home/.local/share/Vantrel")))
        << "nothing is written without mode flag 0x1";

    send("sethelppath", {sym(lib)});
    t_symbol *help = nullptr;
    EXPECT_EQ(path_getprefstring(3, 0, &help), 0);
    EXPECT_EQ(std::string(help->s_name), lib);
    EXPECT_EQ(*pathlist_get(PathList::help) != nullptr, true);
    EXPECT_EQ(path_setactionpath(nullptr, gensym("x")), 0);
}

TEST_F(SearchPrefsTest, PrefStringsAreConformed)
{
    t_symbol *s = nullptr;
    // The result 1 says that nothing is set, but the symbol is still filled in, so the caller can
    // print it without a null check.
    EXPECT_EQ(path_getprefstring(3, 0, &s), 1) << "no help path yet";
    EXPECT_STREQ(s->s_name, "<none>");
    EXPECT_EQ(path_getprefstring(0, 0, &s), 0);
    EXPECT_STREQ(s->s_name, "kiv-startup:/") << "a bare name reads as a volume's";
    path_setprefstring(1, 5, gensym("Linux:/a\\b"), 1, gensym("L"), 0);
    path_setprefstring(3, 0, gensym("Linux:\\help\\x"), 0, nullptr, 0);
    EXPECT_EQ(path_getprefstring(1, 5, &s), 0);
    EXPECT_STREQ(s->s_name, "Linux:/a/b") << "in the system's own style";
    EXPECT_EQ(path_getprefstring(3, 0, &s), 0);
    EXPECT_STREQ(s->s_name, "Linux:/help/x");
    EXPECT_EQ(path_getprefstring(1, 6, &s), 1);
}

// ---- The file

TEST_F(SearchPrefsTest, TheFileHoldsTheUsersEntriesOnly)
{
    LoaderCore core;
    g_kiv_target_flags |= 0x1;
    tree_->make("a");
    tree_->make("b c");
    tree_->make("planted");
    path_setprefstring(1, 1, gensym("/builtin"), 0x11, gensym("User Library"), 0);
    {
        // While this object lives, messages count as the user's own edits and are saved as they
        // arrive: the file is checked below without an explicit save. Its scope ends before the
        // planted messages are sent.
        SearchPathUserEdit user;
        send("setsearchpath", {num(5), sym(at("a")), sym("A")});
        send("setsearchpath_nonrecursive", {num(7), sym(at("b c")), sym("with blank")});
        send("setsearchpath", {num(20), sym("<none>"), sym("only a label")});
    }
    // The stored flag selects the message name: 1 gives setsearchpath, 0 the nonrecursive form.
    // Text with a blank is quoted, and an entry with only a label is kept under its number. Entry
    // 1 with flags 0x11 is left out.
    const std::string users = "kiv setsearchpath 5 " + at("a") + " A;\r" + "kiv setsearchpath_nonrecursive 7 \"" +
                              at("b c") + "\" \"with blank\";\r" +
                              "kiv setsearchpath 20 <none> \"only a label\";\r";
    EXPECT_EQ(searchfile(), users);
    // A message from anyone else (a document's "; kiv setsearchpath")
    // serves this run and is never written: no later run searches there.
    send("setsearchpath", {sym(at("planted")), sym("Planted")});
    send("setsearchpath_nonrecursive", {num(9), sym(at("planted"))});
    EXPECT_EQ(entry(6), (Entry{at("planted"), "Planted", 1}));
    // The list follows the order in which the messages came, not the entry numbers: planted holds
    // entry 6, between 5 and 7, but stands last. Entry 9 names the same folder and adds no second
    // item.
    EXPECT_EQ(searchlist(), (std::vector<std::string>{"a", "b c", "planted"}));
    // An explicit save must also leave out entries 6 and 9, though they are in the table.
    path_saveprefpaths();
    EXPECT_EQ(searchfile(), users);
}

TEST_F(SearchPrefsTest, WrittenAtQuitAndReadBackAtTheNextStart)
{
    g_kiv_target_flags |= 0x1;
    tree_->make("mine/deep");
    tree_->make("flat/sub");
    tree_->make("home/Documents/Kiv 8/Snapshots/s1");
    std::vector<Entry> first;
    std::vector<std::string> firstlist;
    {
        // Lives only inside this block, so that its destructor has run before the second core
        // registers itself further down.
        LoaderCore core;
        path_getprefpaths();
        EXPECT_TRUE(core.loaded.empty()) << "no file yet";
        EXPECT_EQ(core.packagebuilds, 1);
        SearchPathUserEdit user;
        // Quotes, a semicolon and blanks all have a meaning in message text, so this label
        // survives the round trip only if the writer escapes it and the reader undoes that.
        send("setsearchpath", {sym(at("mine")), sym("My \"quoted\" ; label")});
        send("setsearchpath_nonrecursive", {num(9), sym(at("flat")), sym("Flat")});
        send("setsearchpath", {num(12), sym("Linux:" + at("gone")), sym("Gone")});
        path_saveprefpaths();
        first = entries();
        firstlist = searchlist();
    }
    EXPECT_EQ(first[0],
              (Entry{"Linux:" + at("home/Documents/Kiv 8/Library"), "User Library", 0x11}));
    EXPECT_EQ(first[1], (Entry{"Linux:" + at("shared/Kiv 8/Library"), "Global Library", 0x11}));
    EXPECT_EQ(first[2], (Entry{"Linux:" + at("home/Documents/Kiv 8/Snapshots"), "Snapshots", 0x11}))
        << "no Examples folder: the Snapshots take its number";
    EXPECT_EQ(first[4], (Entry{at("mine"), "My \"quoted\" ; label", 1}));
    // The size is the highest number set, here 12, and so counts the free entries in between.
    ASSERT_EQ(first.size(), 12u);

    // The next start of the program.
    path_test_reset();
    // The reset has emptied the tables in memory, so the user's entries compared below can only
    // come from the file.
    LoaderCore core;
    path_getprefpaths();
    EXPECT_EQ(core.loaded, std::vector<std::string>{"kivsearchpaths.txt"});
    EXPECT_EQ(core.switches, (std::vector<long>{1, 0})) << "the older lexer off while reading";
    // Numbers are compared along with contents: 9 and 12 keep their places because each line in
    // the file carries its own number.
    EXPECT_EQ(entries(), first);
    // The file is read before the built-in entries are made, so the same
    // folders come in another order.
    std::vector<std::string> now = searchlist();
    std::sort(now.begin(), now.end());
    std::sort(firstlist.begin(), firstlist.end());
    EXPECT_EQ(now, firstlist);
    EXPECT_TRUE(core.posts.empty());
    t_symbol *help = nullptr;
    path_getprefstring(3, 0, &help);
    EXPECT_STREQ(help->s_name, "VTL:/help");
}

TEST_F(SearchPrefsTest, LinesThatNameBuiltInNumbersMoveAndAreWrittenBack)
{
    g_kiv_target_flags |= 0x1;
    tree_->make("x");
    tree_->make("y");
    tree_->make("home/.local/share/Vantrel/Kiv 8/Settings");
    tree_->write(
        "home/.local/share/Vantrel/Kiv 8/Settings/kivsearchpaths.txt",
        "kiv setsearchpath 2 " + at("x") + " X;\nkiv setsearchpath 5 " + at("y") + " Y;\n");
    // A folder other than the one holding the file, because the loader makes that one the default.
    // Without a restore the last check would see the settings folder.
    short dflt = id("y");
    path_setdefault(dflt, 0);
    LoaderCore core;
    path_getprefpaths();
    // The first line asks for 2 and gets 5. The second asks for 5, finds it taken and gets 6.
    EXPECT_EQ(entry(5), (Entry{at("x"), "X", 1})) << "numbers below 5 are raised while reading";
    EXPECT_EQ(entry(6), (Entry{at("y"), "Y", 1})) << "a number taken moves on";
    // The moved numbers are already on disk without a save call from the test, and the entries
    // read from the file count as the user's although no SearchPathUserEdit is alive here.
    EXPECT_EQ(searchfile(),
              "kiv setsearchpath 5 " + at("x") + " X;\rkiv setsearchpath 6 " + at("y") + " Y;\r");
    EXPECT_EQ(path_getdefault(), dflt) << "the default path the load replaced comes back";
}

TEST_F(SearchPrefsTest, NeitherReadNorWrittenOutsideTheFullEnvironment)
{
    tree_->make("home/.local/share/Vantrel/Kiv 8/Settings");
    tree_->write("home/.local/share/Vantrel/Kiv 8/Settings/kivsearchpaths.txt",
                 "kiv setsearchpath 5 /tmp x;");
    // Mode flag 0x1 is not set in this test, unlike in the others that use the file.
    LoaderCore core;
    path_getprefpaths();
    path_saveprefpaths();
    EXPECT_TRUE(core.loaded.empty());
    EXPECT_EQ(core.packagebuilds, 1) << "package search paths are built in every mode";
    // Size 1 shows that neither the file's entry 5 nor the built-in entries were made.
    EXPECT_EQ(path_getprefsize(1), 1);
    EXPECT_FALSE(fs::exists(at("home/Documents/Kiv 8")));
    EXPECT_EQ(searchfile(), "kiv setsearchpath 5 /tmp x;");
}

// ---- Text preferences

TEST_F(SearchPrefsTest, TextPreferencesAreWrittenWholeAndReadThroughTheLoader)
{
    LoaderCore core;
    short prefs = 0;
    ASSERT_EQ(preferences_path("", 1, &prefs), 0);
    void *buf = textpreferences_open();
    // Each letter of the format describes one following argument: s a symbol, l a whole number, f
    // a fraction. This call puts "kiv" in front of the message, while the raw form below starts
    // with its own first argument.
    textpreferences_add(buf, "sl", gensym("midiport"), 3);
    textpreferences_addraw(buf, "sfs", gensym("max"), 0.5, gensym("done"));
    textpreferences_addoption(buf, "sl", gensym("searchformissingfiles"), 0);
    textpreferences_addrect(buf, "consolewindow", 10, 20, 300, 400);
    // This letter adds no text, so only the receiver and the terminator are written.
    textpreferences_add(buf, "x");
    EXPECT_EQ(textpreferences_close(buf, "other.txt", prefs), 0);
    std::ifstream in(at("home/.local/share/Vantrel/Kiv 8/Settings/other.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "kiv midiport 3;\rmax 0.5 done;\rkiv setoption searchformissingfiles 0;\r"
              "kiv consolewindow 10 20 300 400;\rkiv;\r");
    for (const auto &file : fs::directory_iterator(at("home/.local/share/Vantrel/Kiv 8/Settings")))
        EXPECT_EQ(file.path().filename().string().find(".txt."), std::string::npos)
            << "no leftover";

    EXPECT_EQ(textpreferences_close(textpreferences_open(), "x.txt", 5), -1) << "a bad folder";
    // The second argument turns reading off and counts as success; the third lets the core's
    // fallback answer for an absent file. None of these three calls may reach the loader, which is
    // checked before the real read.
    EXPECT_EQ(textpreferences_read("other.txt", 1, 0), 0) << "skipped";
    EXPECT_EQ(textpreferences_read("absent.txt", 0, 0), -1);
    EXPECT_EQ(textpreferences_read("absent.txt", 0, 1), 17) << "the core's fallback answers";
    EXPECT_TRUE(core.loaded.empty());
    EXPECT_EQ(textpreferences_read("other.txt", 0, 0), 0);
    EXPECT_EQ(core.loaded, std::vector<std::string>{"other.txt"});
}

}  // namespace
