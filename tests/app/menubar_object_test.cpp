// The menubar object without a display: its script read from "#X" lines,
// the bar it installs over the shipped interface definitions, choices
// reaching its outlets through the receiver bound to "menubar", the
// remembered application bar, saving and reading back, and the texts it
// reports for bad scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/appshell.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/kivmenumodel.h"
#include "app/menubar.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/boxtext.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/text_eval.h"

namespace {

using Heard = std::vector<std::pair<long, t_atom_long>>;

// Records the ints an outlet sends: (outlet, value).
struct t_probe {
    // The object header comes first, so a t_probe pointer and a pointer to ob are the same
    // address. make() relies on this when it keeps &p->ob for object_free.
    t_object ob;
    // Counted from 0 and filled in by make() after the allocation, as object_alloc is given only
    // the class.
    long outlet;
};

// Shared by the probes of all objects, in the order the ints arrive. SetUp empties it, and a test
// that runs several cases must clear it between them.
Heard g_heard;

void probe_int(t_probe *x, t_atom_long n) { g_heard.emplace_back(x->outlet, n); }

// The class is registered on the first call and kept in a static, so later tests of the process
// reuse it instead of registering the name again.
t_kivclass *probe_class()
{
    static t_kivclass *c = nullptr;
    if (!c) {
        auto b = classbuild<t_probe>::make<nullptr, nullptr>("menubartest_probe");
        b.addmethod<probe_int>("int");
        b.registerclass("nobox");
        c = b.klass();
    }
    return c;
}

// The text of every item of a native menu, "(" before a disabled one.
std::vector<std::string> shown(t_jm *menu)
{
    std::vector<std::string> out;
    // A separator reads "-" whatever its enabled state. The kTools menu gives "Run" and "(Stop".
    for (t_jm *item : menu->items)
        out.push_back(item->separator ? "-" : (item->enabled ? "" : "(") + item->text);
    return out;
}

// Menus, the "#X" and "menubar" bindings and the current bar belong to the process, not to a test,
// so the fixture resets them on both sides of each test. Boxes from make() and their probes are
// owned here and freed in TearDown.
class MenubarTest : public testing::Test {
protected:
    void SetUp() override
    {
        // What an earlier test left is cleared before the definitions are loaded, and
        // jmenu_startup comes last because it needs them to build the bar.
        kivtest::reset_menus();
        sysmenu_shutdown();
        menubar_reset_for_tests();
        short folder = 0;
        ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", folder), 0);
        jmenu_startup();
        // Taken before a menubar object exists, so that tests can tell by pointer whether the
        // application's own bar is showing.
        standard = sysmenu_getbar();
        g_heard.clear();
    }

    void TearDown() override
    {
        // The boxes are disconnected before the first of them is freed, and the probes go last,
        // because the outlets were given pointers to them.
        for (t_object *x : made)
            kivtest::disconnect_all(x);
        for (t_object *x : made)
            object_free(x);
        for (t_object *p : probes)
            object_free(p);
        menubar_reset_for_tests();
        kivtest::reset_menus();
        sysmenu_shutdown();
    }

    // A menubar with a probe on every outlet, its script (text of "#X"
    // lines) read as loading it would.
    t_object *make(const char *args, const std::string &script = "")
    {
        t_object *x = kivtest::make_box("menubar", args);
        if (!x)
            return nullptr;
        // Recorded before the script is read, so TearDown frees the object even when the test
        // stops early.
        made.push_back(x);
        // Each outlet gets a probe of its own, so a pair in g_heard names the outlet: {4, 1} is a
        // 1 out of the fifth outlet, the one of menu 5.
        for (long i = 0; i < outlet_count(x); ++i) {
            auto *p = static_cast<t_probe *>(object_alloc(probe_class()));
            p->outlet = i;
            probes.push_back(&p->ob);
            outlet_add(outlet_nth(x, i), p);
        }
        // Without a script the new object stays bound to "#X", and a test can feed it lines later
        // with eval_text.
        if (!script.empty())
            kivtest::eval_text(script);
        return x;
    }

    // Frees one object ahead of TearDown. It must come from make() and not have been released
    // before, since erase needs an element that was found. Its probes stay in the list until
    // TearDown.
    void release(t_object *x)
    {
        // Taken off the list first, or TearDown would free the object a second time.
        made.erase(std::find(made.begin(), made.end(), x));
        kivtest::disconnect_all(x);
        object_free(x);
    }

    static void send(t_object *x, const char *text) { kivtest::send_text(x, text); }

    // Serves the queues until the condition holds (the deferred removal
    // waits on the low-priority queue).
    template <typename F>
    static bool serve_until(F done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before the clock and before serving, so one that already holds
        // returns true at once. The 30 seconds only bound a failing run.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            kiv_host_serve(-1);
        }
        return true;
    }

    // The top-level menu of the current bar titled so, or null.
    static t_jm *bar_menu(const std::string &title)
    {
        // The bar is asked for on each call, so the answer follows an install or a removal made in
        // between. Of two menus with the same title the first is returned.
        for (t_jm *m : sysmenu_getbar()->getMenus())
            if (m->text == title)
                return m;
        return nullptr;
    }

    static std::vector<std::string> bar_titles()
    {
        std::vector<std::string> out;
        for (t_jm *m : sysmenu_getbar()->getMenus())
            out.push_back(m->text);
        return out;
    }

    // Chooses the item of the menu at a position, as the menu system does.
    static void choose(t_jm *menu, long position)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then fails on the
        // choice it did not hear.
        ASSERT_NE(menu, nullptr);
        // Positions count from 1: in kTools 1 is "Run" and 2 is "(Stop". The position only finds
        // the item; what goes to the menu layer is its command id.
        t_jm *item = jm_item(menu, position);
        ASSERT_NE(item, nullptr);
        jmenu_process(item->cmdid, nullptr);
    }

    // The saved script, as the patcher file holds it, as text.
    static std::string saved(t_object *x)
    {
        // The object writes itself into a fresh binbuf, which is then turned to text in a handle
        // that starts empty. Both are freed here, after the text has been copied out.
        void *b = binbuf_new();
        object_method(x, gensym("save"), b);
        t_handle h = sysmem_newhandle(0);
        t_atom_long size = 0;
        binbuf_totext(b, h, &size);
        // The length comes from the reported size, not from a terminator. Script lines in the
        // result end in ";\r", which callers replace or expect.
        std::string text(*h, static_cast<size_t>(size));
        sysmem_freehandle(h);
        object_free(b);
        return text;
    }

    // Not owned: the pointer is only compared with the current bar.
    KivMenuModel *standard = nullptr;
    // Objects still to be freed by TearDown; release() takes its own out.
    std::vector<t_object *> made;
    std::vector<t_object *> probes;
    // A member, so it already listens when SetUp and make() run and catches errors posted while a
    // script is read.
    kivtest::ConsoleSink console;
};

// Menu 5 with one enabled item that has a key and one disabled item: "/R" gives the key and a
// leading "(" disables. Menu 5 answers on outlet 4, as outlets count from 0.
const char *kTools = "#X about My Patch; #X menutitle 5 Tools; #X item 5 1 Run/R; #X item 5 2 (Stop; #X end;";

TEST_F(MenubarTest, TheMenuCountIsClampedAndGivesOneOutletPerMenu)
{
    // The count is held between 4 and 64. The first four menus are fixed (application, File, Edit,
    // Window), so a missing, small or negative number still gives 4, and 100 gives 64.
    const std::pair<const char *, long> cases[] = {{"", 4}, {"2", 4}, {"-3", 4}, {"5", 5}, {"64", 64}, {"100", 64}};
    for (const auto &[args, outlets] : cases) {
        t_object *x = make(args);
        ASSERT_NE(x, nullptr) << args;
        EXPECT_EQ(outlet_count(x), outlets) << args;
    }
}

TEST_F(MenubarTest, AnInstalledScriptShowsItsMenuAndAChoiceLeavesItsOutlet)
{
    t_object *x = make("5", kTools);
    send(x, "int 1");
    ASSERT_NE(sysmenu_getbar(), standard);
    // The script's menus go between Edit and Window. The application menu is not in this list.
    EXPECT_EQ(bar_titles(), (std::vector<std::string>{"File", "Edit", "Tools", "Window", "Help"}));
    t_jm *tools = bar_menu("Tools");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(shown(tools), (std::vector<std::string>{"Run", "(Stop"}));
    // "Run/R" splits at the slash: "Run" is the text, and the key is kept as a lower-case 'r'.
    t_jcommand *run = jcommand_fromid(jm_item(tools, 1)->cmdid);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->shortcut.kind, JSHORTCUT_CHAR);
    EXPECT_EQ(run->shortcut.key, 'r');
    EXPECT_EQ(run->shortcut.modifiers, 0) << "the command key alone";
    EXPECT_EQ(run->target, gensym("menubar"));

    // The command goes to the receiver bound to "menubar", which has the installed object send the
    // item's number, 1, out of the outlet of menu 5.
    choose(tools, 1);
    EXPECT_EQ(g_heard, (Heard{{4, 1}}));
    // The About item carries the script's text.
    EXPECT_STREQ(jcommand_lookup(gensym("customabout"))->label->s_name, "My Patch");

    send(x, "int 0");
    EXPECT_EQ(sysmenu_getbar(), standard) << "the application's bar is back";
    EXPECT_EQ(bar_menu("Tools"), nullptr);
}

TEST_F(MenubarTest, TheCustomCommandsAnswerThroughTheReceiver)
{
    // The receiver is there before this test makes a menubar, and the same one serves all the
    // cases.
    t_object *receiver = gensym("menubar")->s_thing;
    ASSERT_NE(receiver, nullptr);
    struct Case {
        const char *script;
        const char *command;
        Heard heard;
    };
    // The number heard comes from the script, not from the command's argument. With "saveas 7",
    // Save As gives 7 and Save gives one less, 6, both on the File outlet. "windowmenuindex" is
    // different: it passes its own argument on.
    const Case cases[] = {
        {"#X about A; #X saveas 7; #X end;", "customsave 1", {{1, 6}}},
        {"#X about A; #X saveas 7; #X end;", "customsaveas 1", {{1, 7}}},
        {"#X about A; #X newitem 3; #X end;", "customnew 1", {{1, 3}}},
        {"#X about A; #X open 9; #X end;", "customopen 1", {{1, 9}}},
        {"#X about A; #X end;", "customabout 1", {{0, 1}}},
        {"#X about A; #X end;", "windowmenuindex 4", {{3, 4}}},
        // Without an argument the receiver passes nothing on.
        {"#X about A; #X saveas 7; #X end;", "customsave", {}},
        {"#X about A; #X end;", "customclose 1", {}},
    };
    for (const Case &c : cases) {
        t_object *x = make("5", c.script);
        send(x, "int 1");
        // Cleared after installing, so that only the answer to the command is compared.
        g_heard.clear();
        send(receiver, c.command);
        EXPECT_EQ(g_heard, c.heard) << c.script << " " << c.command;
        // The receiver outlives the installation. Once the bar is removed, the same command must
        // no longer reach this object.
        send(x, "int 0");
        g_heard.clear();
        send(receiver, c.command);
        EXPECT_TRUE(g_heard.empty()) << "not installed: " << c.command;
        release(x);
    }
}

TEST_F(MenubarTest, SaveWithoutANumberAsksTheTargetWindowsObject)
{
    using namespace kivtest::menutest;
    s_log = ReceiverLog{};
    t_object *window = make_receiver();
    t_object *x = make("5", "#X about A; #X end;");
    send(x, "int 1");
    t_object *receiver = gensym("menubar")->s_thing;
    send(receiver, "customsave 1");  // no target window: nothing
    // Without a "saveas" number in the script, Save and Save As turn into messages to the target
    // window. The stub receiver plays that window and logs them.
    jmenu_state().targetwind = window;
    send(receiver, "customsave 1");
    send(receiver, "customsaveas 1");
    // Unset before the stub is freed, or the process-wide menu state would keep a pointer to a
    // freed object.
    jmenu_state().targetwind = nullptr;
    // Exactly two: the "customsave" sent before there was a target must have logged nothing.
    ASSERT_EQ(s_log.sent.size(), 2u);
    EXPECT_EQ(s_log.sent[0].message, "windsave");
    EXPECT_EQ(s_log.sent[1].message, "windsaveas");
    EXPECT_TRUE(g_heard.empty());
    object_free(window);
}

TEST_F(MenubarTest, ScriptErrorsAreReportedAndChangeNothing)
{
    struct Case {
        const char *args;
        const char *script;
        const char *error;
    };
    // The first argument sets the highest menu a script may title: "6" allows 5 and 6, "5" only 5.
    // Numbers 1 to 4 are the fixed menus. The two scripts without an "about" line show that it is
    // this line which starts the reading.
    const Case cases[] = {
        {"6", "#X about A; #X menutitle 4 Foo; #X end;", "menutitle: index must be >= 5 (was 4)"},
        {"5", "#X about A; #X menutitle 9 Foo; #X end;", "menutitle: index must be <= 5 (was 9)"},
        {"6", "#X about A; #X item 6 1 X; #X end;", "item: menu 6 not initialized with menutitle message"},
        {"6", "#X about A; #X item 3 1 X; #X end;", "item: 3 illegal as item number"},
        {"6", "#X about A; #X item 5 X Y; #X end;", "item: bad or missing arguments"},
        {"6", "#X about A; #X item 5 1; #X end;", "item: bad or missing arguments"},
        {"6", "#X about A; #X file Open; #X end;", "file: bad or missing arguments"},
        {"6", "#X about A; #X edit 3; #X end;", "edit: bad or missing arguments"},
        {"6", "#X about A; #X menutitle Foo; #X end;", "menutitle: bad or missing arguments"},
        {"6", "#X about A; #X about; #X end;", "about: bad or missing arguments"},
        {"6", "#X menutitle 5 Foo;", "menutitle: not reading a script"},
        {"6", "#X file 1 Foo;", "file: not reading a script"},
        // Run-time messages, sent to the object.
        {"6", "#X about A; #X end; append 9 1 X", "append: 9 illegal as item number"},
        {"6", "#X about A; #X end; append 4 1 X", "append: 4 illegal as item number"},
        {"6", "#X about A; #X end; append 5 X", "append: bad or missing arguments"},
        {"6", "#X about A; #X end; markitem 5 1 1", "markitem no longer supported"},
    };
    for (const Case &c : cases) {
        console.clear();
        t_object *x = make(c.args);
        std::string script = c.script;
        // "end; " with a space after it occurs only where a run-time message follows. In "#X about
        // A; #X end; append 9 1 X" it is found at 15: the first 19 characters are read as the
        // script, and the text from 20 on, "append 9 1 X", is sent to the object.
        size_t direct = script.rfind("end; ");
        kivtest::eval_text(direct == std::string::npos ? script : script.substr(0, direct + 4));
        if (direct != std::string::npos)
            send(x, script.substr(direct + 5).c_str());
        EXPECT_TRUE(console.contains(c.error)) << c.script;
        // A script that never gave an about text saves the default one. Apart from that the save
        // must be the bare script, which proves that the refused line left nothing behind. The 0
        // after the count is the second argument, not given here.
        std::string about = std::string(c.script).find("about A") != std::string::npos ? "A" : "About Kiv";
        EXPECT_EQ(saved(x), std::string("#N menubar ") + c.args + " 0;\r#X about " + about + ";\r#X closeitem;\r#X end;\r")
            << c.script;
        release(x);
    }
}

TEST_F(MenubarTest, SavingWritesTheScriptInOrderAndReadingItBackGivesTheSameMenus)
{
    // Menu 6 is titled before menu 5 on purpose: the save puts the menus in order of number, each
    // followed by its items.
    t_object *x = make("7 3",
                       "#X about My Patch; #X open 2; #X saveas 7; #X closeitem 0; #X file 4 Export/E;"
                       " #X edit 5 (Tidy; #X menutitle 6 Extras; #X item 6 1 One; #X item 6 2 (Two/T;"
                       " #X menutitle 5 Tools; #X item 5 1 Run/R; #X end;");
    const std::string expected = "#N menubar 7 3;\n"
                                 "#X about My Patch;\n"
                                 "#X open 2;\n"
                                 "#X saveas 7;\n"
                                 "#X closeitem 0;\n"
                                 "#X file 4 Export/E;\n"
                                 "#X edit 5 (Tidy;\n"
                                 "#X menutitle 5 Tools;\n"
                                 "#X item 5 1 Run/R;\n"
                                 "#X menutitle 6 Extras;\n"
                                 "#X item 6 1 One;\n"
                                 "#X item 6 2 (Two/T;\n"
                                 "#X end;\n";
    std::string text = saved(x);
    // Saved lines end in a carriage return; newlines make the comparison and a failure's output
    // readable.
    std::replace(text.begin(), text.end(), '\r', '\n');
    EXPECT_EQ(text, expected);

    // Read back: a new object given the script's lines.
    release(x);
    t_object *back = make("7 3");
    // The "#N" line is dropped because make("7 3") has already created the object; only the "#X"
    // lines are left to read.
    std::string lines = expected.substr(expected.find('\n') + 1);
    kivtest::eval_text(lines);
    text = saved(back);
    std::replace(text.begin(), text.end(), '\r', '\n');
    EXPECT_EQ(text, expected);
    EXPECT_EQ(gensym("#X")->s_thing, nullptr) << "\"end\" lets go of #X";

    // The installed bar shows what was read.
    send(back, "int 1");
    EXPECT_EQ(bar_titles(), (std::vector<std::string>{"File", "Edit", "Tools", "Extras", "Window", "Help"}));
    EXPECT_EQ(shown(bar_menu("Extras")), (std::vector<std::string>{"One", "(Two"}));
    t_jm *file = bar_menu("File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(shown(file).back(), "Export");
    EXPECT_EQ(shown(bar_menu("Edit")).back(), "(Tidy");
    // The size is the position of the last item, "Export". What the outlet then sends is the
    // script's number for it, 4, not that position.
    choose(file, static_cast<long>(file->items.size()));
    EXPECT_EQ(g_heard, (Heard{{1, 4}}));
    EXPECT_EQ(object_method(back, gensym("enableclose"), nullptr), nullptr) << "closeitem 0 disables Close";
    send(back, "int 0");
}

TEST_F(MenubarTest, TwoInstalledBarsRestoreTheStandardBarWhicheverGoesFirst)
{
    // Each pass makes its own pair, as both objects are released at its end.
    for (bool firstgoesfirst : {true, false}) {
        t_object *a = make("5", "#X about A; #X menutitle 5 Alpha; #X item 5 1 One; #X end;");
        t_object *b = make("5", "#X about B; #X menutitle 5 Beta; #X item 5 1 Two; #X end;");
        send(a, "int 1");
        send(b, "int 1");
        EXPECT_NE(bar_menu("Beta"), nullptr);
        EXPECT_EQ(bar_menu("Alpha"), nullptr) << "the second bar is built on the remembered one";
        // In the first pass the object switched off is not the one whose bar is showing, and the
        // standard bar must still come back.
        send(firstgoesfirst ? a : b, "int 0");
        EXPECT_EQ(sysmenu_getbar(), standard) << firstgoesfirst;
        send(firstgoesfirst ? b : a, "int 0");
        EXPECT_EQ(sysmenu_getbar(), standard) << firstgoesfirst;
        // Freeing both leaves the standard bar too.
        send(a, "int 1");
        // Freeing an object whose bar is installed takes the bar down, without an "int 0" before
        // it.
        release(a);
        EXPECT_EQ(sysmenu_getbar(), standard);
        release(b);
    }
}

TEST_F(MenubarTest, BackToKivRemovesTheBarLater)
{
    t_object *x = make("5", kTools);
    send(x, "int 1");
    send(gensym("menubar")->s_thing, "backtokiv 1");
    // The message only schedules the removal, so the queues have to be served before the standard
    // bar returns.
    EXPECT_TRUE(serve_until([&] { return sysmenu_getbar() == standard; }));
    EXPECT_EQ(bar_menu("Tools"), nullptr);
}

TEST_F(MenubarTest, AppendedItemsShowAtOnceAndOnlyPermanentOnesStay)
{
    t_object *x = make("5", kTools);
    send(x, "int 1");
    // The arguments are menu, item number and text. The item shows without a new install but
    // belongs to this installation only: the next one drops it, and it is not saved.
    send(x, "append 5 3 Extra");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "(Stop", "Extra"}));
    choose(bar_menu("Tools"), 3);
    EXPECT_EQ(g_heard, (Heard{{4, 3}}));
    send(x, "int 0");
    send(x, "int 1");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "(Stop"}));
    EXPECT_EQ(saved(x).find("Extra"), std::string::npos);

    // Number 4 stands at position 3, since "Extra" went with the earlier installation. Unlike
    // "append", this adds to the script, so the item is saved as "item 5 4".
    send(x, "appendpermanent 5 4 Kept");
    send(x, "int 0");
    send(x, "int 1");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "(Stop", "Kept"}));
    EXPECT_NE(saved(x).find("#X item 5 4 Kept;"), std::string::npos);

    // Appended while not installed: shown at the next install only.
    send(x, "int 0");
    send(x, "append 5 5 Once");
    send(x, "int 1");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "(Stop", "Kept", "Once"}));
    send(x, "int 0");
    send(x, "int 1");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "(Stop", "Kept"}));
}

TEST_F(MenubarTest, CheckAndEnableReachTheItemOfTheirMenu)
{
    t_object *x = make("5", kTools);
    send(x, "int 1");
    // The arguments are menu, item number and state, so this one enables "(Stop".
    send(x, "enableitem 5 2 1");
    send(x, "checkitem 5 1 1");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"Run", "Stop"}));
    EXPECT_TRUE(jm_item(bar_menu("Tools"), 1)->checked);
    send(x, "enableitem 5 1 0");
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"(Run", "Stop"}));
    // Menus without a menu of their own, and items that are not there.
    for (const char *message : {"enableitem 1 1 0", "checkitem 2 1 1", "enableitem 3 1 0", "enableitem 9 1 0",
                                "enableitem 5 7 0", "checkitem 5 0 1"})
        send(x, message);
    // None of the messages above, with a fixed menu, an unknown menu or an unknown item, may
    // change the menu.
    EXPECT_EQ(shown(bar_menu("Tools")), (std::vector<std::string>{"(Run", "Stop"}));
}

TEST_F(MenubarTest, CloseFollowsTheCloseStateWhileInstalled)
{
    t_object *x = make("5", "#X about A; #X closeitem 0; #X end;");
    send(x, "int 1");
    // The name "closetarget" points to the object only while its bar is installed. A null from
    // "enableclose" means that Close is disabled.
    EXPECT_EQ(gensym("closetarget")->s_thing, x);
    EXPECT_EQ(object_method(x, gensym("enableclose"), nullptr), nullptr);
    t_jm *file = bar_menu("File");
    ASSERT_NE(file, nullptr);
    std::vector<std::string> items = shown(file);
    EXPECT_NE(std::find(items.begin(), items.end(), "(Close"), items.end());
    send(x, "int 0");
    EXPECT_EQ(gensym("closetarget")->s_thing, nullptr);
    // Sent to the object after its script has ended, "closeitem" without a number turns Close on
    // again, and it is saved without a number too.
    send(x, "closeitem");
    EXPECT_NE(object_method(x, gensym("enableclose"), nullptr), nullptr);
    EXPECT_NE(saved(x).find("#X closeitem;"), std::string::npos);
}

TEST_F(MenubarTest, AScriptWithoutEndLetsGoOfItsNameWhenFreed)
{
    t_object *x = make("5", "#X about Damaged; #X menutitle 5 Tools;");
    // Only "end" or freeing the object lets go of "#X", so a script cut short leaves it bound.
    EXPECT_EQ(gensym("#X")->s_thing, x);
    release(x);
    EXPECT_EQ(gensym("#X")->s_thing, nullptr);
    // A later object's binding is not touched by an earlier one's end.
    t_object *a = make("5");
    // The object made last takes "#X" over from the one before.
    t_object *b = make("5");
    EXPECT_EQ(gensym("#X")->s_thing, b);
    // An object may clear the name only if the name points to itself; otherwise the lines meant
    // for b would be lost.
    send(a, "end");
    EXPECT_EQ(gensym("#X")->s_thing, b);
    release(a);
    EXPECT_EQ(gensym("#X")->s_thing, b);
    send(b, "end");
}

TEST_F(MenubarTest, LongTextsAreCutOnAWholeCharacter)
{
    std::string word;
    while (word.size() < 300)
        word += "\xC3\xA9";  // two bytes each
    t_object *x = make("5", "#X about " + word + "; #X menutitle 5 " + word + "; #X item 5 1 " + word + "; #X end;");
    send(x, "int 1");
    // Stops the test before the index below can run past the list. The long title is third, after
    // File and Edit.
    ASSERT_EQ(sysmenu_getbar()->getMenus().size(), 5u);
    const std::string &title = sysmenu_getbar()->getMenus()[2]->text;
    // 254 bytes are 127 whole characters of two bytes; a cut at 255 would split the 128th.
    EXPECT_EQ(title.size(), 254u);
    EXPECT_EQ(title, word.substr(0, 254));
    EXPECT_EQ(shown(sysmenu_getbar()->getMenus()[2]), (std::vector<std::string>{word.substr(0, 254)}));
    EXPECT_EQ(std::string(jcommand_lookup(gensym("customabout"))->label->s_name), word.substr(0, 254));
}

TEST_F(MenubarTest, TheScriptEditorsTextReplacesTheScriptAndKeepsTheBarUp)
{
    t_object *x = make("6", kTools);
    EXPECT_EQ(menubar_script(x).find("#N"), std::string::npos) << "the editor shows no creation line";
    send(x, "int 1");
    // The whole script is replaced, so "Tools" on menu 5 goes although the new text only titles
    // menu 6. The installed bar is rebuilt at once, and the choice now leaves outlet 5.
    menubar_edit_script(x, "#X about Edited; #X menutitle 6 Other; #X item 6 1 Go/G; #X end;");
    EXPECT_EQ(bar_menu("Tools"), nullptr);
    ASSERT_NE(bar_menu("Other"), nullptr);
    EXPECT_EQ(shown(bar_menu("Other")), (std::vector<std::string>{"Go"}));
    choose(bar_menu("Other"), 1);
    EXPECT_EQ(g_heard, (Heard{{5, 1}}));
    EXPECT_EQ(gensym("#X")->s_thing, nullptr);
    // A damaged text (no "end") still leaves the name free.
    menubar_edit_script(x, "#X about Broken; #X menutitle 5 Half;");
    EXPECT_EQ(gensym("#X")->s_thing, nullptr);
    // The menu read before the text broke off is shown, so the bar stays up even with a damaged
    // script.
    EXPECT_NE(bar_menu("Half"), nullptr);
}

TEST_F(MenubarTest, HelpTextsNameTheMenus)
{
    t_object *x = make("6", "#X about A; #X menutitle 5 Tools; #X end;");
    // Kind 1 asks about an inlet and kind 2 about an outlet, with the index counted from 0. The
    // numbers are cast because they travel as pointer-sized arguments.
    auto assist = [&](long kind, long index) {
        char text[512] = "";
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind),
                      reinterpret_cast<void *>(index), text);
        return std::string(text);
    };
    EXPECT_EQ(assist(1, 0), "1 Enables Menus, 0 Disables Menus");
    EXPECT_EQ(assist(2, 0), "Application Menu Item Index Chosen");
    EXPECT_EQ(assist(2, 2), "Edit Menu Item Index Chosen");
    // Outlet 4 takes the title the script gave menu 5. Menu 6 has none, so outlet 5 falls back to
    // its number.
    EXPECT_EQ(assist(2, 4), "Tools Menu Item Index Chosen");
    EXPECT_EQ(assist(2, 5), "Menu 6 Item Index Chosen");
}

// Odd texts a script may hold: what is saved reads back to the same save.
TEST_F(MenubarTest, OddTextsSaveAndReadBackTheSame)
{
    const char *lines[] = {
        "#X about 1.50 2 -0;",
        "#X about \"two words\" \\; and\\, more;",
        "#X menutitle 5 (; #X item 5 1 (; #X item 5 2 /; #X item 5 3 a/; #X item 5 4 /b; #X item 5 5 ((x/y;",
        "#X menutitle 5 Tools; #X item 5 1 \"Run now/R\"; #X item 5 2 \"\";",
        "#X file 1 \"\"; #X edit 2 x/\\;; #X menutitle 5 \\,;",
        "#X menutitle 5 A; #X menutitle 5 B; #X item 5 1 C;",
        "#X item 5 1 X; #X file 1.5 Y; #X open x; #X saveas -3; #X newitem 0; #X closeitem 7;",
    };
    // The first save is compared with the save of the object read back, not with the line itself,
    // because reading may refuse or rewrite parts of these odd lines.
    for (const char *line : lines) {
        t_object *x = make("5");
        kivtest::eval_text(std::string("#X about A; ") + line + " #X end;");
        std::string first = saved(x);
        t_object *back = make("5");
        // The first semicolon ends the "#N" line, so what follows is just the script.
        kivtest::eval_text(first.substr(first.find(';') + 1));
        EXPECT_EQ(saved(back), first) << line;
        // Cleared by hand, so that no binding is carried into the next line, however this script
        // ended.
        gensym("#X")->s_thing = nullptr;
        release(back);
        release(x);
    }
}

}  // namespace
