// The files a patcher uses: distinct file users, the file list written
// into a text window, and collecting into a chosen folder (a test dialog
// answers the folder; a test text window records what it is given).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercollect.h"
#include "kiv/jpatcherfile.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

using Texts = std::vector<std::string>;

// The check does not stop the test: when the lookup fails the test is marked failed, and the id is
// still returned. path starts at 0 so that it has a defined value.
short folder_id(const std::string &pathname)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname(pathname.c_str(), &path, name), 0) << pathname;
    return path;
}

// True for folders as well as files, which the check that no "made" folder appears depends on.
bool exists(const std::string &pathname)
{
    struct stat st {};
    return ::stat(pathname.c_str(), &st) == 0;
}

// A file that can't be opened gives an empty string, so comparing with a text that isn't empty
// also proves that the file exists.
std::string contents(const std::string &pathname)
{
    std::ifstream in(pathname);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder chooser that answers the folder set beforehand (0: cancelled).
class FolderDialog final : public interface_dialog {
public:
    // Starts at 0, so a test that sets nothing gets a cancelled dialog.
    short folder = 0;
    int asked = 0;
    short open_dialog(char *, short *, unsigned *, unsigned *, short) override { return 1; }
    void saveas_promptset(const char *) override {}
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned) override {}
    short saveasdialog_extended(char *, short *, unsigned *, unsigned *, short) override { return 1; }
    // Returns 0 for a chosen folder and 1 for a cancelled dialog. The call is counted in both
    // cases, so a test can tell "cancelled" from "not asked yet".
    short getfolder(short *path) override
    {
        ++asked;
        *path = folder;
        return folder ? 0 : 1;
    }
    void dialog_setkey(unsigned) override {}
};

// An object of a plug-in class: its class's file and folder are set as a
// bundle's would be; "fileusage" makes the reports set for the test.
struct Plugged {
    t_object ob;
};

// Shared by the tests and plugged_fileusage, which has no other way to reach a test's data. The
// stored lambdas capture the running test by reference, so TearDown must clear them before the
// fixture goes away.
std::vector<std::function<void(void *)>> &reports()
{
    static std::vector<std::function<void(void *)>> made;
    return made;
}

void plugged_fileusage(Plugged *, void *buffer)
{
    for (auto &report : reports())
        report(buffer);
}

// One constructor serves the plugged classes: it finds the class by the name it is called with, so
// "ext" and "longexternal" need no functions of their own.
void *plugged_new(t_symbol *s, long, t_atom *)
{
    return object_alloc(class_getifloaded(gensym("box"), s));
}

// A class "name" as if loaded from the bundle name.kvo in the folder.
t_kivclass *plugged_class(const char *name, short folder, bool dsp64)
{
    // A class made by an earlier test is reused, so dsp64 counts only at the first call for a
    // name. File name and folder are set again at each call, because each test has its own tree
    // and folder id.
    t_kivclass *c = class_getifloaded(gensym("box"), gensym(name));
    if (!c) {
        auto b = classbuild<Plugged>::make<plugged_new, nullptr>(name);
        // The same function also stands in for "dsp64" when that is asked for. The file list test
        // expects a class with that method as "Orv64 Object" and one without it as "Kiv Object".
        b.addmethod<plugged_fileusage, A_CANT>("fileusage");
        if (dsp64)
            b.addmethod<plugged_fileusage, A_CANT>("dsp64");
        b.registerclass("box");
        c = b.klass();
    }
    c->c_filename = gensym(name);
    class_setpath(c, folder);
    return c;
}

// The text window: records its title, its text and its dirty flag.
struct Editor {
    t_object ob;
    t_symbol *title;
    t_atom_long dirty;
};

std::vector<t_object *> &editors()
{
    static std::vector<t_object *> made;
    return made;
}

// Collects the inserted text of the windows together; free_editors empties it between tests.
std::string &edited()
{
    static std::string text;
    return text;
}

// Windows are made only while a test asks for them: the class stays
// registered for the rest of the run.
bool &editors_on()
{
    static bool on = false;
    return on;
}

void *editor_new(t_object *)
{
    // With the switch off the constructor gives null, so a class still registered from an earlier
    // test makes no window.
    if (!editors_on())
        return nullptr;
    auto *x = static_cast<Editor *>(object_alloc(class_getifloaded(gensym("nobox"), gensym("jed"))));
    if (x) {
        // Starts dirty, so that a 0 read later proves that the code under test cleared the flag.
        x->dirty = 1;
        editors().push_back(&x->ob);
    }
    return x;
}

void editor_inserttext(Editor *, const char *text, t_symbol *encoding)
{
    // Text in another encoding is recorded as "?", so a wrong encoding shows up as a mismatch in
    // the compared text.
    edited() += std::string(encoding->s_name) == "utf-8" ? text : "?";
}

void editor_class()
{
    // Set before the early return below, since a class that is already registered still needs its
    // windows switched on.
    editors_on() = true;
    if (class_getifloaded(gensym("nobox"), gensym("jed")))
        return;
    auto b = classbuild<Editor>::make<editor_new, nullptr, A_CANT>("jed");
    b.addmethod<editor_inserttext, A_CANT>("inserttext");
    // Both attributes map straight onto the struct's fields, so the test can read what was set
    // from the Editor itself.
    class_addattr(b.klass(), attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(Editor, title)));
    class_addattr(b.klass(), attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr, offsetof(Editor, dirty)));
    b.registerclass("nobox");
}

void free_editors()
{
    editors_on() = false;
    for (t_object *e : editors())
        object_free(e);
    editors().clear();
    edited().clear();
}

// Serves as the content of abs.kivpat and again as the expected content of its copy, so collecting
// must keep the file byte for byte.
const char *kEmpty = R"({"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})";

// Makes one box for each text, numbered from 1 and 30 units apart: {"abs", "ext"} gives obj-1 at y
// 30 and obj-2 at y 60. The texts go into the JSON unescaped, so they must hold no quotes or
// backslashes.
std::string document_with(const std::vector<std::string> &texts)
{
    std::string boxes;
    int n = 0;
    for (const std::string &t : texts) {
        if (!boxes.empty())
            boxes += ",";
        ++n;
        boxes += R"({"box":{"id":"obj-)" + std::to_string(n) + R"(","kivclass":"newobj","text":")" + t +
                 R"(","patching_rect":[10,)" + std::to_string(30 * n) + R"(,60,22]}})";
    }
    return R"({"patcher":{"fileversion":1,"rect":[0,0,300,300],"boxes":[)" + boxes + R"(],"lines":[]}})";
}

// A tree with the folders "src" (on the search path: the main patcher, an
// abstraction, data files), "plug" (a bundle), "collect/out" (the chosen
// folder) and "collect/side".
class Collecting : public testing::Test {
protected:
    void SetUp() override
    {
        tree_.make("src");
        tree_.make("plug/ext.kvo/Contents/Linux");
        tree_.write("plug/ext.kvo/Contents/Info.plist", "plist");
        tree_.make("collect/out");
        tree_.make("collect/side");
        tree_.write("src/abs.kivpat", kEmpty);
        tree_.write("src/data.txt", "data");
        // Lies beside "src", so that "../side/x.txt" seen from src names a real file.
        tree_.make("side");
        tree_.write("side/x.txt", "x");
        // The ids can only be looked up once the folders above have been made.
        src_ = folder_id(tree_.path("src"));
        plug_ = folder_id(tree_.path("plug"));
        out_ = folder_id(tree_.path("collect/out"));
        // Only src joins the search path; "ext" is found through its registered class, whose
        // folder is set to plug.
        path_addpath(src_, 0, 0);
        // The global setting is saved before it is changed, and TearDown puts it back for other
        // tests.
        slow_ = g_kiv_use_slow_but_complete_searching;
        g_kiv_use_slow_but_complete_searching = 1;
        plugged_class("ext", plug_, false);
        set_dialog_interface(&dialog_);
    }
    void TearDown() override
    {
        // The dialog is a member of the fixture, so the host must drop its pointer before the
        // fixture is destroyed.
        set_dialog_interface(nullptr);
        reports().clear();
        free_editors();
        g_kiv_use_slow_but_complete_searching = slow_;
        path_removepath(src_);
    }
    // The main patcher, loaded from src.
    t_object *load_main(const std::vector<std::string> &texts)
    {
        // Written anew at each call, so a second call in one test replaces the file of the first.
        tree_.write("src/main.kivpat", document_with(texts));
        char name[] = "main.kivpat";
        return fileload(name, src_);
    }
    std::string out(const std::string &name) const { return tree_.path("collect/out/" + name); }

    TempTree tree_{"kivcollect"};
    FolderDialog dialog_;
    short src_ = 0, plug_ = 0, out_ = 0;
    char slow_ = 0;
};

TEST_F(Collecting, DistinctFileUsersAreListedOnce)
{
    t_object *p = load_main({"abs", "abs", "ext", "ext", "p inner"});
    ASSERT_NE(p, nullptr);
    t_linklist *list = linklist_new();
    // The list only refers to objects that the patcher still owns, and it is thrown away before
    // the patcher is freed.
    linklist_flags(list, LINKLIST_FLAG_KEEP);
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        jpatcher_uniquelist(list, jbox_get_object(b));
    // One abstraction, one external; the subpatcher has no file.
    Texts users;
    // Abstractions share the class "jpatcher", so they are told apart by file name; other objects
    // go by their class name.
    for (long i = 0; i < linklist_getsize(list); ++i) {
        auto *o = static_cast<t_object *>(linklist_getindex(list, i));
        users.push_back(o && object_classname(o) == gensym("jpatcher")
                            ? object_attr_getsym(o, gensym("filename"))->s_name
                            : object_classname(o)->s_name);
    }
    // Sorted because the order in the list is not what is tested here.
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (Texts{"abs.kivpat", "ext"}));
    linklist_chuck(list);
    object_free(p);
}

TEST_F(Collecting, CopiesTheUsersAndTheReportedFilesIntoTheChosenFolder)
{
    reports() = {
        [&](void *b) { fileusage_addfile(b, 0, gensym("data.txt"), src_); },
        [&](void *b) { fileusage_addfilename(b, 0, gensym("ignored.txt")); },
        [&](void *b) { fileusage_makefolder(b, gensym("made")); },
        [&](void *b) { fileusage_addfile(b, 0, gensym("<none>"), src_); },
        [&](void *b) { fileusage_addfile(b, 0, gensym("nosuch.txt"), src_); },
    };
    t_object *p = load_main({"abs", "abs", "ext"});
    ASSERT_NE(p, nullptr);
    dialog_.folder = out_;
    ConsoleSink sink;
    object_method_typed(p, gensym("collectfiles"), 0, nullptr, nullptr);
    EXPECT_EQ(dialog_.asked, 1);
    EXPECT_EQ(contents(out("abs.kivpat")), kEmpty);
    EXPECT_TRUE(exists(out("main.kivpat")));
    EXPECT_EQ(contents(out("ext.kvo/Contents/Info.plist")), "plist");
    EXPECT_EQ(contents(out("data.txt")), "data");
    EXPECT_FALSE(exists(out("ignored.txt")));
    EXPECT_FALSE(exists(out("made")));
    EXPECT_EQ(sink.texts(), (Texts{"can't open nosuch.txt to include", "Collect Externals and Subpatchers complete"}));
    // The reports are messages addressed to "#CX"; that symbol must not stay bound once collecting
    // is done.
    EXPECT_EQ(gensym("#CX")->s_thing, nullptr);
    object_free(p);
}

TEST_F(Collecting, ACopyNeverLeavesTheChosenFolder)
{
    // Reported names that climb or reach into folders keep only their
    // last part.
    reports() = {
        [&](void *b) {
            // Written into the buffer directly instead of through fileusage_addfile, so the
            // collector itself has to deal with the raw name.
            binbuf_vinsert(b, "sslsl", gensym("#CX"), gensym("addfile"), 0, gensym("../side/x.txt"), src_);
        },
        [&](void *b) { binbuf_vinsert(b, "sslsl", gensym("#CX"), gensym("addfile"), 0, gensym(".."), src_); },
    };
    t_object *p = load_main({"ext"});
    ASSERT_NE(p, nullptr);
    dialog_.folder = out_;
    ConsoleSink sink;
    object_method_typed(p, gensym("collectfiles"), 0, nullptr, nullptr);
    EXPECT_EQ(contents(out("x.txt")), "x");
    // Joined unchanged to collect/out, the reported name would land here, which is why SetUp makes
    // this folder.
    EXPECT_FALSE(exists(tree_.path("collect/side/x.txt")));
    EXPECT_EQ(sink.texts(), (Texts{"can't open .. to include", "Collect Externals and Subpatchers complete"}));
    object_free(p);
}

TEST_F(Collecting, CancelledUnsavedAndRuntime)
{
    t_object *p = load_main({"abs"});
    ASSERT_NE(p, nullptr);
    ConsoleSink sink;
    // Cancelled: nothing at all.
    object_method_typed(p, gensym("collectfiles"), 0, nullptr, nullptr);
    // The dialog was shown once, so the missing copy comes from the cancelling and not from a
    // request that was ignored.
    EXPECT_EQ(dialog_.asked, 1);
    EXPECT_FALSE(exists(out("abs.kivpat")));
    EXPECT_TRUE(sink.texts().empty());
    object_free(p);
    // An unsaved patcher, even with a title, is not looked for anywhere.
    Patcher unsaved;
    // The title matches a file on the search path, so a lookup by title would find and copy it.
    object_method(unsaved, gensym("settitle"), gensym("abs.kivpat"));
    dialog_.folder = out_;
    object_method_typed(unsaved, gensym("collectfiles"), 0, nullptr, nullptr);
    EXPECT_FALSE(exists(out("abs.kivpat")));
    EXPECT_EQ(sink.texts(), (Texts{"Could not collect a patcher (it might be unsaved)",
                                   "Collect Externals and Subpatchers complete"}));
}

TEST_F(Collecting, SentFromTheSchedulerItWaitsForTheMainThread)
{
    t_object *p = load_main({"abs"});
    ASSERT_NE(p, nullptr);
    dialog_.folder = out_;
    ConsoleSink sink;
    on_scheduler_thread([&] { object_method_typed(p, gensym("collectfiles"), 0, nullptr, nullptr); });
    // The request has only been queued so far; the dialog appears when the main thread serves the
    // host below.
    EXPECT_EQ(dialog_.asked, 0);
    kiv_host_serve(-1);
    EXPECT_EQ(dialog_.asked, 1);
    EXPECT_EQ(contents(out("abs.kivpat")), kEmpty);
    object_free(p);
}

TEST_F(Collecting, FileListLinesAreSortedAndAligned)
{
    // Registered before the patcher is loaded, so that its box finds the class.
    plugged_class("longexternal", plug_, true);
    t_object *p = load_main({"ext", "abs", "longexternal", "abs"});
    ASSERT_NE(p, nullptr);
    ConsoleSink sink;
    // Without the window class nothing is made.
    object_method_typed(p, gensym("listfiles"), 0, nullptr, nullptr);
    EXPECT_TRUE(edited().empty());
    editor_class();
    object_method_typed(p, gensym("listfiles"), 0, nullptr, nullptr);
    ASSERT_EQ(editors().size(), 1u);
    auto *window = reinterpret_cast<Editor *>(editors()[0]);
    EXPECT_EQ(window->title, gensym("File List (main)"));
    EXPECT_EQ(window->dirty, 0);
    // The longest display name is "longexternal.kvo" (16): left columns
    // are 35 wide.
    std::string plug = tree_.path("plug");
    // The kind takes 15 characters: 15 + 16 for the longest name + 4 spaces = 35. A left part over
    // 35 would make the subtraction wrap around, so longer names need a new width.
    auto pad = [](std::string left) { return left + std::string(35 - left.size(), ' '); };
    std::string folder;
    {
        char text[KIV_PATH_CHARS] = {};
        ASSERT_EQ(path_topathname(plug_, "", text), 0);
        folder = text;
    }
    // The expected path is taken from the loaded abstraction. Both "abs" boxes use the same file,
    // so it doesn't matter that the last one found wins.
    t_symbol *absfile = nullptr;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym("jpatcher"))
            absfile = jpatcher_getfilepath(jbox_get_object(b));
    ASSERT_NE(absfile, nullptr);
    // The abstraction comes before the externals, those follow by name, and the two "abs" boxes
    // share one line.
    EXPECT_EQ(edited(), "Externals and subpatcher files for main:\n" + pad("Abstraction    abs.kivpat") +
                            absfile->s_name + "\n" + pad("Kiv Object     ext.kvo") + folder + "\n" +
                            pad("Orv64 Object   longexternal.kvo") + folder + "\n");
    EXPECT_TRUE(sink.texts().empty());
    object_free(p);
}

TEST(FileList, OrderAndLongestName)
{
    adder_class("testadd");
    Patcher a, b;
    jpatcher_filename(a, "zeta.kivpat", -1);
    jpatcher_filename(b, "alpha.kivpat", -1);
    t_object *add = jbox_get_object(objectbox(a, "testadd"));
    ASSERT_NE(add, nullptr);
    struct Case {
        t_object *x, *y;
        // 1 when x may stay ahead of y, 0 when y has to come first.
        long ahead;
    };
    const Case cases[] = {
        {a, b, 0},    // by name
        {b, a, 1},
        {a, a, 1},    // equal names keep their order
        {add, a, 0},  // patchers first
        {a, add, 1},
        {add, add, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jpatcher_sortbyobjectname_cb(c.x, c.y), c.ahead);
    // The callback only raises the value: 3 grows to 11 for "zeta.kivpat", and an object without a
    // file name leaves it at 11.
    long longest = 3;
    jpatcher_longestobjectname_cb(a, &longest);
    EXPECT_EQ(longest, 11);  // "zeta.kivpat"
    jpatcher_longestobjectname_cb(add, &longest);  // a class of no file: no name
    EXPECT_EQ(longest, 11);
    // An object that gives no line adds nothing.
    t_jpatcher_filelisting listing{nullptr, 0};
    jpatcher_postobject_cb(add, &listing);
}

TEST_F(Collecting, BpatcherFilesAreSniffed)
{
    auto doc = [](const char *boxes) {
        return std::string(R"({"patcher":{"fileversion":1,"rect":[0,0,10,10],"boxes":[)") + boxes +
               R"(],"lines":[]}})";
    };
    // The newobj box is skipped and the first bpatcher has embed 1, so the answer is 1 despite the
    // later embed 0.
    tree_.write("src/embeds.kivpat", doc(R"({"box":{"kivclass":"newobj","text":"x"}},)"
                                         R"({"box":{"kivclass":"bpatcher","embed":1}},)"
                                         R"({"box":{"kivclass":"bpatcher","embed":0}})"));
    tree_.write("src/refers.kivpat", doc(R"({"box":{"kivclass":"bpatcher","embed":0}},)"
                                         R"({"box":{"kivclass":"bpatcher","embed":1}})"));
    tree_.write("src/none.kivpat", doc(R"({"box":{"kivclass":"newobj","text":"x"}})"));
    // Cut off in the middle of the array, so it can't be parsed; the answer must be 0, as for a
    // missing file.
    tree_.write("src/broken.kivpat", "{\"patcher\": [");
    EXPECT_EQ(jpatcher_file_contains_bpatcher("embeds.kivpat"), 1);
    EXPECT_EQ(jpatcher_file_contains_bpatcher("refers.kivpat"), 0);  // the first one decides
    EXPECT_EQ(jpatcher_file_contains_bpatcher("none.kivpat"), 0);
    EXPECT_EQ(jpatcher_file_contains_bpatcher("nosuchfile.kivpat"), 0);
    // Catches what the broken file may print; the messages themselves are not checked.
    ConsoleSink sink;
    EXPECT_EQ(jpatcher_file_contains_bpatcher("broken.kivpat"), 0);
    EXPECT_EQ(jpatcher_file_contains_bpatcher(nullptr), 0);
}

}  // namespace
