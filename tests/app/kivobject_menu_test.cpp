// The application object's menu commands as the menus and patches send
// them: the scheduler commands and their enabling, tracing with the
// overdrive lock, the window-menu report, documents and addresses, the
// web-page window (whose address is never read as attribute text), the
// inspector windows of classes that may be missing, the graphics engines
// and the symbol preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/kivobject.h"
#include "app/kivobject_files.h"
#include "app/kivobject_menu.h"
#include "kernel/host.h"
#include "kernel/services/appflags.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/attrdict.h"
#include "kiv/newargs.h"
#include "kiv/sysmem.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "shell/shell.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"
#include "ui/docs/unibrowser_internal.h"

namespace {

using Lines = std::vector<std::string>;

// Only long, symbol and object atoms are told apart. Every other type, a float among them, becomes
// "?", so an unexpected argument shows up as a mismatch in the expected line.
std::string atom_text(const t_atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
        return std::to_string(atom_getlong(&a));
    case A_SYM:
        return atom_getsym(&a)->s_name;
    case A_OBJ:
        return "obj";
    default:
        return "?";
    }
}

// ---- Stand-ins for the window classes of later parts ------------------------------------

struct t_fakewindow {
    t_object ob;
};

// What each stand-in class was made with, as "class atom atom...".
Lines g_made;
std::vector<t_object *> g_live;
t_object *g_inspected = nullptr;

void *fakewindow_new(t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    for (long i = 0; i < ac; ++i)
        line += " " + atom_text(av[i]);
    g_made.push_back(line);
    // Only the inspector's first argument is read as an object. For the other classes the
    // arguments are kept as text alone.
    if (s == gensym("singleinspector") && ac > 0)
        g_inspected = static_cast<t_object *>(atom_getobj(av));
    auto *x = static_cast<t_object *>(object_alloc(class_findbyname(gensym("nobox"), s)));
    g_live.push_back(x);
    return x;
}

void fakewindow_class(const char *name)
{
    // The documentation browser's class makes no window: the stand-in
    // makes one in its place.
    if (std::string(name) == "unibrowser")
        unibrowser_setmaker_for_tests(fakewindow_new);
    if (class_findbyname(gensym("nobox"), gensym(name)))
        return;
    auto b = classbuild<t_fakewindow>::make<fakewindow_new, nullptr>(name);
    b.registerclass("nobox");
}

// The web view box: keeps its address as an attribute.
struct t_webbox {
    // Must stay the first member: the code casts freely between t_webbox, t_jbox and t_object
    // pointers, which only works while they share one address.
    t_jbox box;
    t_symbol *url;
    t_atom_long scrollbars;
};

t_object *g_webpatcher = nullptr;

// Builds the box in a fixed order: allocation, box set-up, default address, attributes from the
// dictionary, then jbox_ready. Either early failure returns null and leaves g_webpatcher
// untouched, which the test sees as no window.
void *webbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<t_webbox *>(object_alloc(class_findbyname(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    // OpenwebKeepsTheAddressWhole gets from the box to this struct through jbox_get_object, so the
    // box has to point back at its owner.
    x->box.object = reinterpret_cast<t_object *>(x);
    // The default comes before the dictionary is processed. Set afterwards, it would overwrite the
    // address the command passed in.
    x->url = gensym("");
    if (t_dictionary *d = object_dictionaryarg(ac, av))
        attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    // The command's own result is not used to find the window. The box notes the patcher it was
    // created in, and the test inspects and frees it from there.
    g_webpatcher = jbox_get_patcher(reinterpret_cast<t_object *>(x));
    return x;
}

void webbox_free(t_webbox *x) { jbox_free(&x->box); }

// Gives back the registered class on later calls, since a class lives as long as the process. The
// url and scrollbars attributes are plain offsets into t_webbox, so reading the fields shows
// exactly what the attributes were set to.
t_kivclass *webbox_class()
{
    if (t_kivclass *c = class_findbyname(gensym("box"), gensym("jweb")))
        return c;
    auto b = classbuild<t_webbox>::make<webbox_new, webbox_free>("jweb");
    t_kivclass *c = b.klass();
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_new("url", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_webbox, url)));
    class_addattr(c, attr_offset_new("scrollbars", gensym("long"), 0, nullptr, nullptr,
                                     offsetof(t_webbox, scrollbars)));
    b.registerclass("box");
    return c;
}

// Tests reach the application object through the symbol "kiv" and hear its answers through a
// recorder bound to "r". Preferences, flags, symbol bindings and engine lists outlive a single
// test, so a test that changes one of them puts it back itself unless TearDown does.
class MenuCommands : public testing::Test {
protected:
    void SetUp() override
    {
        kiv_app_object_init();
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        kivtest::reset_menus();
        kivtest::menutest::s_log = kivtest::menutest::ReceiverLog{};
        recorder = kivtest::menutest::make_receiver();
        gensym("r")->s_thing = recorder;
        // Kept because a test may bind the recorder, or nothing at all, to "menubar". TearDown
        // puts this value back.
        menubar_before = gensym("menubar")->s_thing;
        g_made.clear();
        g_inspected = nullptr;
    }
    void TearDown() override
    {
        // The name is unbound before the recorder is freed, so the symbol never points at a freed
        // object.
        gensym("r")->s_thing = nullptr;
        // The application's receiver of the patches' menu bars stays bound.
        gensym("menubar")->s_thing = menubar_before;
        object_free(recorder);
        for (t_object *x : g_live)
            object_free(x);
        g_live.clear();
        kivtest::reset_menus();
        kivmenu_reset_for_tests();
    }

    // Goes through the text evaluator, so the line is split into atoms as typed text would be:
    // "preempt 1" arrives as a message with a number. Arguments holding blanks or quotes, and
    // empty argument lists, go through call() instead.
    void send(const std::string &line) { kivtest::eval_text("kiv " + line + ";\n"); }

    t_atom_long updatecommand(const char *name)
    {
        // Starts at a value that is neither 0 nor 1, so a method that never writes its answer
        // fails the comparison instead of passing as "disabled".
        t_atom_long answer = -7;
        object_method(app, gensym("updatecommand"), gensym(name), &answer);
        return answer;
    }

    // The messages the recorder bound to "r" (or "menubar") got.
    Lines heard()
    {
        Lines out;
        for (const auto &sent : kivtest::menutest::s_log.sent) {
            std::string line = sent.message;
            for (const auto &arg : sent.args)
                line += " " + arg;
            out.push_back(line);
        }
        // Each call hands over only what arrived since the last one, which lets a loop of cases
        // compare every report on its own.
        kivtest::menutest::s_log.sent.clear();
        return out;
    }

    // Sends ready-made atoms and reads the method's returned pointer as an integer result, such as
    // 0 or -1. The vector is taken by value so that the method gets a writable array, and an empty
    // one is sent as a null pointer.
    t_atom_long call(const char *message, std::vector<t_atom> av)
    {
        return reinterpret_cast<t_atom_long>(
            typedmess(app, gensym(message), static_cast<short>(av.size()), av.empty() ? nullptr : av.data()));
    }

    static t_atom sym(const char *text)
    {
        t_atom a;
        atom_setsym(&a, gensym(text));
        return a;
    }

    t_object *app = nullptr;
    t_object *recorder = nullptr;
    t_object *menubar_before = nullptr;
};

// ---- Scheduler and tracing ------------------------------------------------------------------

TEST_F(MenuCommands, ResumeIsEnabledOnlyWhileTheSchedulerIsStopped)
{
    EXPECT_EQ(updatecommand("resume"), 0);
    EXPECT_EQ(updatecommand("stopscheduler"), 1);
    send("stopscheduler");
    EXPECT_EQ(updatecommand("resume"), 1);
    EXPECT_EQ(updatecommand("stopscheduler"), 0) << "already stopped";
    // Also leaves the scheduler running for the tests that follow, which is the state the first
    // two checks of this test rely on.
    send("resume");
    EXPECT_EQ(updatecommand("resume"), 0);
    EXPECT_EQ(updatecommand("stopscheduler"), 1);
}

// "traceenable" works as a toggle: the first one starts tracing and takes an overdrive lock, the
// second one stops it and releases the lock. While locked, both the attribute and g_kiv_preempt
// read 0, yet the wish for 1 is remembered and comes back.
TEST_F(MenuCommands, TracingHoldsOverdriveOffAndGivesItBack)
{
    auto overdrive = [this] { return object_attr_getlong(app, gensym("overdrive")); };
    send("preempt 1");
    ASSERT_EQ(overdrive(), 1);
    send("traceenable");
    EXPECT_EQ(g_kiv_trace, 1);
    EXPECT_EQ(overdrive(), 0);
    EXPECT_EQ(g_kiv_preempt, 0);
    send("traceenable");
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(overdrive(), 1);
    EXPECT_EQ(g_kiv_lockpreempt, 0) << "the lock is given back";

    // Switching off while off changes nothing and takes no lock back.
    send("tracedisable");
    EXPECT_EQ(overdrive(), 1);
    // An unpaired release would have taken the count to -1 here, and the next round of tracing
    // would then no longer hold overdrive off.
    EXPECT_EQ(g_kiv_lockpreempt, 0);

    // With overdrive off it stays off through a round of tracing.
    send("preempt 0");
    send("traceenable");
    send("tracedisable");
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(overdrive(), 0);
    EXPECT_EQ(g_kiv_lockpreempt, 0);
}

TEST_F(MenuCommands, TraceEnableWhileOnTakesALockAndOverdriveWaitsForTheLastOne)
{
    send("preempt 1");
    trace_enable(1);
    trace_enable(1);  // a watchpoint asks again
    // The trace flag is on or off but the lock is a count. Two enables give flag 1 and count 2,
    // and one disable clears the flag yet only lowers the count to 1, so overdrive stays off.
    EXPECT_EQ(g_kiv_lockpreempt, 2);
    EXPECT_EQ(g_kiv_trace, 1);
    trace_enable(0);
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(g_kiv_lockpreempt, 1);
    EXPECT_EQ(object_attr_getlong(app, gensym("overdrive")), 0) << "another lock is still held";
    // Releases the remaining lock by message. The count goes from 1 to 0, and only then does
    // overdrive return to the 1 asked for at the start.
    object_method(app, gensym("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(g_kiv_lockpreempt, 0);
    EXPECT_EQ(object_attr_getlong(app, gensym("overdrive")), 1);
    send("preempt 0");
}

// ---- The window-menu report -------------------------------------------------------------------

TEST_F(MenuCommands, WindowCommandsReportTheItemsPositionToTheMenuBar)
{
    kivtest::load_interface(R"({"interface": {"commands": [{"message": "minimizeall"}, {"message": "hidesubs"},
             {"message": "closeall"}], "menus": [{"id": "wm", "commands": ["minimizeall", "hidesubs", "closeall"]}]}})");
    gensym("menubar")->s_thing = recorder;
    // The item has index 1 in the native menu, while the report counts from one, hence
    // "windowmenuindex 2" in the cases below.
    long hidesubs = jmenu_lookup(gensym("wm"))->native->items[1]->cmdid;
    // The position comes from the command id in the argument and not from the message name:
    // "minimizeall" sent with the id of hidesubs still reports 2. Without an id, or with one that
    // no menu item carries, nothing is reported.
    const struct {
        std::string line;
        Lines report;
    } cases[] = {
        {"hidesubs " + std::to_string(hidesubs), {"windowmenuindex 2"}},
        {"minimizeall " + std::to_string(hidesubs), {"windowmenuindex 2"}},
        {"bringalltofront " + std::to_string(hidesubs), {"windowmenuindex 2"}},
        {"kivwindow " + std::to_string(hidesubs), {"windowmenuindex 2"}},
        {"showclue " + std::to_string(hidesubs), {"windowmenuindex 2"}},
        {"closeall", {}},
        {"hidesubs", {}},
        {"hidesubs 987654", {}},
    };
    for (const auto &c : cases) {
        send(c.line);
        EXPECT_EQ(heard(), c.report) << c.line;
    }
    gensym("menubar")->s_thing = nullptr;
    send("hidesubs " + std::to_string(hidesubs));
    EXPECT_EQ(heard(), Lines{}) << "no menu-bar object";
}

// ---- Documentation, addresses and the browser ------------------------------------------------

TEST_F(MenuCommands, BrowserPagesAndTheirNewWindowFlag)
{
    fakewindow_class("unibrowser");
    // The recorded atoms are the address, a short kind and the new-window flag. Of these commands
    // only "openunibrowser" sets the flag to 1; the others pass 0.
    const struct {
        const char *line;
        const char *made;
    } cases[] = {
        {"docintro", "unibrowser   0"},
        {"docnew", "unibrowser #documentation/docnew.kivvig.xml  0"},
        {"keycommands", "unibrowser #documentation/keycommands.kivvig.xml  0"},
        {"zinindex", "unibrowser #documentation/zinindex.kivtut.xml  0"},
        {"showunibrowser search/x", "unibrowser search/x  0"},
        {"openunibrowser", "unibrowser   1"},
        {"reference", "unibrowser   0"},
    };
    for (const auto &c : cases) {
        g_made.clear();
        send(c.line);
        EXPECT_EQ(g_made, Lines{c.made}) << c.line;
    }
    g_made.clear();
    t_atom lesson = sym("#lessons/first");
    // Called directly, the first symbol becomes the kind and the message decides the flag:
    // "opendoc" gives 1 and "search" gives 0. The kind is "lesn" in one line and "srch" in the
    // other.
    kiv_showbrowserwindow(gensym("lesn"), gensym("opendoc"), 1, &lesson);
    kiv_showbrowserwindow(gensym("srch"), gensym("search"), 0, nullptr);
    EXPECT_EQ(g_made, (Lines{"unibrowser #lessons/first lesn 1", "unibrowser  srch 0"}));
    g_made.clear();
    // The package name is percent-encoded into the address. The blank becomes %20 and "ü" becomes
    // its two UTF-8 bytes, %C3%BC, while the slash is kept.
    kiv_showpackagebrowser(gensym("my pkg/ü"));
    kiv_showpackagebrowser(gensym(""));
    EXPECT_EQ(g_made, (Lines{"unibrowser #/store/packages/my%20pkg/%C3%BC pman 0", "unibrowser  pman 0"}));
}

TEST_F(MenuCommands, ShowdocFindsPagesAlongTheSearchPath)
{
    fakewindow_class("unibrowser");
    kivtest::TempTree tree{"kivshowdoc"};
    tree.make("docs");
    tree.write("docs/kivtest_thing.kivref.xml", "<x/>");
    tree.write("docs/kivtest_guide.txt", "guide");
    path_addnamed(1, tree.root().c_str(), 1);
    // Pages open only while something is bound to this symbol. The recorder merely fills the
    // place, and the end of the test takes it away again.
    gensym("##quorrilax_docs##")->s_thing = recorder;
    // The search path's fast cache was built at start-up; the folder added
    // now is searched one folder at a time.
    char slow = g_kiv_use_slow_but_complete_searching;
    g_kiv_use_slow_but_complete_searching = 1;
    kivtest::ConsoleSink sink;
    // A .kivref.xml page loses its suffix and goes under #kivobject/, and the third argument is
    // added as "#inlets". Other files keep their full name under #documentation/. "opendoc"
    // differs from "showdoc" in the last atom, 1 instead of 0, and a name found nowhere returns -1
    // and makes no window.
    const struct {
        std::vector<t_atom> args;
        const char *message;
        t_atom_long result;
        Lines made;
    } cases[] = {
        {{sym("kivtest_thing.kivref.xml"), sym("style"), sym("inlets")}, "showdoc", 0,
         {"unibrowser #kivobject/kivtest_thing#inlets  0"}},
        {{sym("kivtest_thing.kivref.xml")}, "opendoc", 0, {"unibrowser #kivobject/kivtest_thing  1"}},
        {{sym("kivtest_guide.txt"), sym("style")}, "showdoc", 0, {"unibrowser #documentation/kivtest_guide.txt  0"}},
        {{sym("kivtest_no_such_page.txt")}, "showdoc", -1, {}},
    };
    for (const auto &c : cases) {
        g_made.clear();
        EXPECT_EQ(call(c.message, c.args), c.result) << atom_getsym(&c.args[0])->s_name;
        EXPECT_EQ(g_made, c.made) << atom_getsym(&c.args[0])->s_name;
    }
    EXPECT_EQ(sink.texts(), Lines{});

    // Without the documentation browser nothing opens.
    gensym("##quorrilax_docs##")->s_thing = nullptr;
    g_made.clear();
    // The result tells whether the page was found, not whether it was shown: 0 comes back here
    // although no window is made.
    EXPECT_EQ(call("showdoc", {sym("kivtest_guide.txt")}), 0);
    EXPECT_EQ(g_made, Lines{});
    // The added folder and the slow-search flag belong to the whole process, so both are undone
    // for the tests that follow.
    path_removenamed(0, tree.root().c_str());
    g_kiv_use_slow_but_complete_searching = slow;
}

Lines g_launched;
// Takes the place of the launcher, so the addresses are noted and no web browser starts.
long launch_recorded(const char *url)
{
    g_launched.push_back(url);
    return 0;
}

// Names not found along the search path go to the system's web browser
// only when they look like an address, and then only a web or mail one.
TEST_F(MenuCommands, UnlocatedAddressesGoToTheWebBrowser)
{
    // Starts from the seams in force and replaces just the launcher, so the other file functions
    // keep working as before.
    kivobj_files_seams seams = kivobj_files_seams_get();
    seams.launch_url = launch_recorded;
    kivobj_set_files_seams(&seams);
    g_launched.clear();
    const struct {
        const char *text;
        t_atom_long result;
    } cases[] = {
        {"http://example.org/a", 0},        {"https://example.org/b", 0}, {"see file:///tmp/c", 0},
        {"ftp://example.org/d", 0},         {"kivtest_nowhere.txt", -1},  {"mailto:someone@example.org", -1},
        {"httpx//example.org", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call("showdoc", {sym(c.text)}), c.result) << c.text;
    kiv_host_serve(-1);
    // Of those, only web and mail addresses reach the launcher: the others
    // are refused with their text named.
    EXPECT_EQ(g_launched, (Lines{"http://example.org/a", "https://example.org/b"}));

    // The maker's pages; the release notes of this version by its digits.
    g_launched.clear();
    send("supportpage");
    send("communitypage");
    send("doctesting");
    kiv_host_serve(-1);
    long v = kivversion();
    // Each version digit is four bits wide, highest first. A version of 0x0812 gives 8, 1 and 2,
    // and so a page name of "version_8_1_2.html".
    std::string notes = "https://kiv-music.org/support/version_" + std::to_string((v >> 8) & 0xF) + "_" +
                        std::to_string((v >> 4) & 0xF) + "_" + std::to_string(v & 0xF) + ".html";
    EXPECT_EQ(g_launched, (Lines{"https://kiv-music.org/support", "https://kiv-music.org/community", notes}));
    kivobj_set_files_seams(nullptr);
}

// No argument, an empty name and a number are refused alike. The console text says "showdoc" for
// "opendoc" too, and "showweb" for "openweb", so the expected lines differ from the messages sent.
TEST_F(MenuCommands, ShowdocAndOpenwebRefuseMissingArguments)
{
    kivtest::ConsoleSink sink;
    EXPECT_EQ(call("showdoc", {}), -1);
    EXPECT_EQ(call("showdoc", {sym("")}), -1);
    t_atom number;
    atom_setlong(&number, 3);
    EXPECT_EQ(call("opendoc", {number}), -1);
    call("openweb", {});
    call("openweb", {number});
    EXPECT_EQ(sink.texts(), (Lines{"kiv showdoc needs URL/filename and optional style arg",
                                   "kiv showdoc needs URL/filename and optional style arg",
                                   "kiv showdoc needs URL/filename and optional style arg",
                                   "kiv showweb needs URL/filename", "kiv showweb needs URL/filename"}));
}

// An address is one value all the way to the web view: quotes, blanks
// and "@" in it never become attributes of the box or of its window.
TEST_F(MenuCommands, OpenwebKeepsTheAddressWhole)
{
    webbox_class();
    // The second and third addresses contain a quote or "@" words that would act as attributes if
    // the address were pasted into box text: "@locked 0" would then unlock the window. The checks
    // on url, title and locked show that none of it was parsed.
    for (const char *url : {"https://example.org/page?a=1&b=2",
                            "https://example.org/x\" @title Evil @url https://evil.example",
                            "https://example.org/a b @locked 0 @noedit 0"}) {
        // Cleared on every round, so a window that fails to open cannot pass by way of the
        // previous one.
        g_webpatcher = nullptr;
        call("openweb", {sym(url)});
        ASSERT_NE(g_webpatcher, nullptr) << url;
        t_object *box = jpatcher_get_firstobject(g_webpatcher);
        ASSERT_NE(box, nullptr);
        auto *web = reinterpret_cast<t_webbox *>(jbox_get_object(box));
        EXPECT_STREQ(web->url->s_name, url);
        EXPECT_EQ(web->scrollbars, 1);
        EXPECT_EQ(jbox_get_nextobject(box), nullptr) << "one box only";
        EXPECT_EQ(object_attr_getsym(g_webpatcher, gensym("title")), gensym("Web Page")) << url;
        EXPECT_EQ(object_attr_getlong(g_webpatcher, gensym("locked")), 1) << url;
        object_free(g_webpatcher);
    }
}

// ---- Inspector windows ---------------------------------------------------------------------------

TEST_F(MenuCommands, NothingOpensWhileAWindowsClassIsMissing)
{
    kivtest::ConsoleSink sink;
    for (const char *line : {"editcolors", "filepreferences", "newfromclipboard", "defaults", "newjpatcher",
                             "newtext", "open", "openastext", "midisetup", "newproj"})
        send(line);
    EXPECT_EQ(g_made, Lines{});
    EXPECT_EQ(sink.texts(), Lines{});
}

// "preferences" inspects the application object itself, whereas "debugpanel" inspects a separate
// settings object of class kivdebug. That object is kept between calls, so a value set in the
// panel is still there when it is opened again.
TEST_F(MenuCommands, InspectorsOpenOnTheApplicationAndTheDebugSettings)
{
    fakewindow_class("singleinspector");
    send("preferences");
    EXPECT_EQ(g_inspected, app);
    send("debugpanel");
    t_object *settings = g_inspected;
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(object_classname(settings), gensym("kivdebug"));
    EXPECT_EQ(object_attr_setlong(settings, gensym("enabledebug"), 1), 0);
    EXPECT_EQ(object_attr_getlong(settings, gensym("enabledebug")), 1);
    send("debugpanel");
    EXPECT_EQ(g_inspected, settings) << "one settings object for the run";
    // A debug-settings object bound by its owner is the one shown.
    gensym("kivdebug")->s_thing = recorder;
    send("debugpanel");
    EXPECT_EQ(g_inspected, recorder);
    // TearDown frees the recorder, so the symbol must let go of it first.
    gensym("kivdebug")->s_thing = nullptr;
}

// ---- Small commands ----------------------------------------------------------------------------------

TEST_F(MenuCommands, PostsOfTheEditorAndOldCommands)
{
    kivtest::ConsoleSink sink;
    send("newtable");
    // The item id is posted in hexadecimal: 42 appears as 2a.
    send("editor Prefs 42 0");
    send("editor Prefs");  // no item id: nothing
    send("openhelp kivtest_thing kivtest_thing.kivhelp");
    send("openhelp kivtest_thing");
    EXPECT_EQ(sink.texts(), (Lines{"kiv_newtable: no longer supported", "prefeditors_fromcmd cmd 2a"}))
        << "help opens later, on the queue";
    kiv_host_serve(-1);
    // Neither the file nor the class's own help is found.
    EXPECT_EQ(sink.texts(), (Lines{"kiv_newtable: no longer supported", "prefeditors_fromcmd cmd 2a",
                                   "no help file found for kivtest_thing", "no help file found for kivtest_thing"}));
}

// The symbol's s_thing holds the address of a char flag here, not an object, hence the cast.
// Sending 5 while the flag is 1 leaves it at 1, so the flag never takes the raw argument.
TEST_F(MenuCommands, SnapToGridStoresOnlyChanges)
{
    send("snaptogrid 1");
    EXPECT_EQ(*reinterpret_cast<char *>(gensym("g_kiv_snaptogrid")->s_thing), 1);
    send("snaptogrid 5");
    EXPECT_EQ(*reinterpret_cast<char *>(gensym("g_kiv_snaptogrid")->s_thing), 1);
    send("snaptogrid 0");
    EXPECT_EQ(*reinterpret_cast<char *>(gensym("g_kiv_snaptogrid")->s_thing), 0);
}

// Snapping and tracing update their command state at once, so they are read directly after the
// message. Autostep's state changes only once the host has been served, both when switching on and
// when switching off.
TEST_F(MenuCommands, CheckMarksFollowSnappingTracingAndAutostep)
{
    kivtest::load_interface(R"({"interface": {"commands": [{"message": "snaptogrid", "flags": 1},
             {"message": "traceenable", "flags": 1}, {"message": "traceautostep", "flags": 1}],
             "menus": [{"id": "m", "commands": ["snaptogrid", "traceenable", "traceautostep"]}]}})");
    auto state = [](const char *name) { return jcommand_lookup(gensym(name))->state; };
    send("snaptogrid 1");
    EXPECT_EQ(state("snaptogrid"), 1);
    send("traceenable");
    EXPECT_EQ(state("traceenable"), 1);
    send("traceenable");
    EXPECT_EQ(state("traceenable"), 0);
    send("traceautostep 1");
    EXPECT_EQ(state("traceautostep"), 0) << "set later, on the redraw queue";
    kiv_host_serve(-1);
    EXPECT_EQ(state("traceautostep"), 1);
    send("traceautostep 0");
    kiv_host_serve(-1);
    EXPECT_EQ(state("traceautostep"), 0);
    send("snaptogrid 0");
    EXPECT_EQ(state("snaptogrid"), 0);
}

// A non-zero result is the refusal. The quit flag is checked as well, because a relaunch that
// began to quit would take the test program down with it.
TEST_F(MenuCommands, RelaunchIsRefusedOutsideTheProgram)
{
    EXPECT_NE(reinterpret_cast<t_atom_long>(object_method(app, gensym("relaunchkiv"))), 0);
    EXPECT_EQ(g_kiv_quit, 0);
}

// ---- Graphics engines and symbol preferences ---------------------------------------------------

Lines engines(t_object *app, const char *pref)
{
    long ac = 0;
    t_atom *av = nullptr;
    Lines out;
    // The choices are an attribute of the preference attribute itself, "enumvals". The call hands
    // back an array that the caller owns, which is why it is freed after copying the texts.
    if (object_attr_attr_getvalueof(app, gensym(pref), gensym("enumvals"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_text(av[i]));
    sysmem_freeptr(av);
    return out;
}

TEST_F(MenuCommands, EnginesAreAddedOnceForThisPlatformAndAtMostThirtyTwo)
{
    Lines before = engines(app, "glengine");
    ASSERT_EQ(before, Lines{"gl2"});
    kivtest::ConsoleSink sink;
    // Each row builds on the list left by the row before. A missing name, a repeated name and an
    // engine for "windows" add nothing and post nothing. "vk 1" is added because a number names no
    // platform, and "gl3 mac" because this is the platform the test expects to run on.
    const struct {
        const char *line;
        Lines after;
    } cases[] = {
        {"installglengine", {"gl2"}},
        {"installglengine gl2", {"gl2"}},
        {"installglengine metal windows", {"gl2"}},
        {"installglengine vk 1", {"gl2", "vk"}},
        {"installglengine gl3 mac", {"gl2", "vk", "gl3"}},
        {"installglengine gl3", {"gl2", "vk", "gl3"}},
    };
    for (const auto &c : cases) {
        send(c.line);
        EXPECT_EQ(engines(app, "glengine"), c.after) << c.line;
    }
    EXPECT_EQ(engines(app, "videoengine"), (Lines{"qt", "fennex", "avf"}));
    send("installvideoengine gst");
    EXPECT_EQ(engines(app, "videoengine"), (Lines{"qt", "fennex", "avf", "gst"}));
    EXPECT_EQ(sink.texts(), Lines{});

    // The size is read once, before the first send. With three engines present the loop sends e3
    // up to e31, which fills the list to exactly 32.
    for (int i = static_cast<int>(engines(app, "glengine").size()); i < KIVMENU_MAXENGINES; ++i)
        send("installglengine e" + std::to_string(i));
    ASSERT_EQ(engines(app, "glengine").size(), static_cast<size_t>(KIVMENU_MAXENGINES));
    send("installglengine onemore");
    EXPECT_EQ(engines(app, "glengine").size(), static_cast<size_t>(KIVMENU_MAXENGINES));
    EXPECT_EQ(sink.texts(), Lines{"installglengine: onemore: no room for another engine (at most 32)"});

    // The lists belong to the application object and outlive the test, so both are set back to
    // their starting values. The assertion at the top depends on finding "gl2" alone.
    t_atom gl2 = sym("gl2");
    object_attr_attr_setvalueof(app, gensym("glengine"), gensym("enumvals"), 1, &gl2);
    t_atom video[3] = {sym("qt"), sym("fennex"), sym("avf")};
    object_attr_attr_setvalueof(app, gensym("videoengine"), gensym("enumvals"), 3, video);
}

// A choice is stored without the name having to be on the engine list, which holds only "gl2" at
// this point. "getglengine r" sends the value as a message to whatever is bound to "r", and a name
// with nothing bound is ignored.
TEST_F(MenuCommands, EngineChoicesAndSymbolPreferences)
{
    send("glengine gl3");
    EXPECT_EQ(preferences_getsym("glengine"), gensym("gl3"));
    send("getglengine r");
    EXPECT_EQ(heard(), Lines{"gl3"});
    send("getglengine nobody_here");
    send("glengine 5");  // not a symbol: nothing
    EXPECT_EQ(preferences_getsym("glengine"), gensym("gl3"));
    // Also puts the preference back to "gl2" after the choice of "gl3" above.
    EXPECT_EQ(preferences_setsym("glengine", gensym("gl2")), 0);
    EXPECT_EQ(preferences_getsym("glengine"), gensym("gl2"));

    send("defaultglcontext ctx");
    EXPECT_EQ(preferences_getsym("defaultglcontext"), gensym("ctx"));
    EXPECT_EQ(preferences_setsym("defaultglcontext", gensym("")), 0);
    // Setting an unknown preference reports failure with a non-zero result, and reading with a
    // null name returns null instead of crashing.
    EXPECT_NE(preferences_setsym("kivtest_no_such_preference", gensym("x")), 0);
    EXPECT_EQ(preferences_getsym(nullptr), nullptr);
}

}  // namespace
