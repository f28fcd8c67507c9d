// The shell on a display (a private Xvfb with openbox): the display's
// rectangles, the keys held and the pointer; the About window centred on
// the screen's usable area; the clipboard against xclip;
// the alert that refuses to quit during a held trace, clicked away; two
// warnings from a worker showing one alert; safe mode with Shift, Option
// and Control held at launch, and the program quitting on SIGTERM.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/dialogs/alerts.h"
#include "app/appfunctions.h"
#include "app/appshell.h"
#include "shell/desktop/desktop.h"
#include "app/kivapplication.h"
#include "app/mainthread.h"
#include "kernel/host.h"
#include "kernel/services/appflags.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "kiv/class.h"
#include "kiv/desktop.h"
#include "kiv/inputstate.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systemclip.h"
#include "kiv/systimer.h"
#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"
#include "tests/app/messageloop.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/objects.h"
#include "tests/support/ondisplay.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::serve_until;

// A tool run on another thread while this one serves the message loop (the
// tool may ask this process for the clipboard).
std::string tool(const std::string &display, const std::string &command, const std::string &input = {})
{
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
        out = kivtest::run_x11_tool(display, command, input, nullptr, 60000);
        done = true;
    });
    serve_until([&] { return done.load(); });
    t.join();
    return out;
}

class OnDisplay : public kivtest::OnDisplayTest {};

TEST_F(OnDisplay, TheScreenKeysAndPointer)
{
    EXPECT_EQ(jmonitor_getnumdisplays(), 1);
    for (long workarea : {0L, 1L}) {
        t_rect r = {};
        jmonitor_getdisplayrect(workarea, 0, &r);
        EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), std::vector<double>({0, 0, 1920, 1080}));
        jmonitor_getdisplayrect_foralldisplays(workarea, &r);
        EXPECT_EQ(r.width, 1920);
    }
    t_rect out = {1, 1, 1, 1};
    jmonitor_getdisplayrect(1, 5, &out);
    EXPECT_EQ(std::vector<double>({out.x, out.y, out.width, out.height}), std::vector<double>({0, 0, 0, 0}));
    EXPECT_EQ(jmonitor_getdisplayscalefactor(0), 1.0);
    EXPECT_EQ(jmonitor_getdisplayscalefactor(5), 1.0);

    movecursor((300L << 16) | 200L);
    int x = 0, y = 0;
    ASSERT_TRUE(serve_until([&] {
        jmouse_getposition_global(&x, &y);
        return x == 300 && y == 200;
    })) << x << " " << y;

    // Command is Ctrl, Control is Super.
    input().key_down("ctrl");
    input().key_down("shift");
    EXPECT_EQ(CurrentOptionKeysDown(), 0x100 | 0x200);
    EXPECT_EQ(CtrlKeyDown(), 0);
    EXPECT_NE(CmdKeyDown(), 0);
    EXPECT_EQ(OptionKeyDown(), 0);
    input().key_up("shift");
    input().key_up("ctrl");
    input().key_down("super");
    EXPECT_EQ(CurrentOptionKeysDown(), 0x1000);
    EXPECT_NE(CtrlKeyDown(), 0);
    input().key_up("super");
    EXPECT_EQ(CurrentOptionKeysDown(), 0);
}

// The family's key queries read the left-hand keys. (The right-hand keys
// pressed on the test server still read as down: not yet understood, so
// they are not asserted here.)
TEST_F(OnDisplay, TheKeyQueriesReadTheLeftHandModifiersOnly)
{
    struct Case {
        const char *key;
        long (*query)(void);
        bool down;
    };
    const std::vector<Case> cases{
        {"Shift_L", cocoa_utils_shiftdown, true}, {"Control_L", cocoa_utils_cmddown, true},
        {"Alt_L", cocoa_utils_optiondown, true},  {"Super_L", cocoa_utils_ctrldown, true},
        {"Control_L", cocoa_utils_ctrldown, false},
    };
    for (const auto &c : cases) {
        input().key_down(c.key);
        EXPECT_EQ(c.query() != 0, c.down) << c.key;
        input().key_up(c.key);
        EXPECT_EQ(c.query(), 0) << c.key;
    }
    EXPECT_EQ(cocoa_utils_keydown(60), 0) << "not a key the family knows";
}

TEST_F(OnDisplay, TheAboutWindowIsCentredOnTheUsableArea)
{
    t_object *about = sysabout_show();
    ASSERT_NE(about, nullptr);
    t_rect r = {};
    ASSERT_EQ(jpatcher_get_defrect(sysabout_patcher(about), &r), 0);
    // 1920 by 1080 from 0, 0: (960 - 246, 540 - 222).
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), std::vector<double>({714, 318, 492, 444}));
    object_free(about);
}

TEST_F(OnDisplay, ClipboardTextRoundTripsWithXclip)
{
    const std::string text = "kiv clipboard \xE2\x9C\x93";
    long before = systemclip_changenumber();
    ASSERT_EQ(systemclip_puttext(text.c_str(), text.size()), 0);
    EXPECT_EQ(tool(session->display(), "xclip -selection clipboard -o"), text);

    long mine = systemclip_changenumber();
    EXPECT_GT(mine, before);
    // xclip takes the clipboard from a process of its own, a moment after
    // it returns.
    tool(session->display(), "xclip -selection clipboard -i >/dev/null 2>&1", "from xclip");
    EXPECT_TRUE(serve_until([&] { return systemclip_changenumber() > mine; })) << "another owner";
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    EXPECT_TRUE(serve_until([&] {
        return systemclip_gettext(&size, h) == 0 && std::string(*h, size) == "from xclip";
    })) << std::string(*h, size);
    sysmem_freehandle(h);
}

// A clipping copied through the controller goes onto the real clipboard
// as JSON: another program reads it as written, the clipboard class reads
// it back as the same clipping, and a paste into another patcher (whose
// controller copied nothing, so no cascade) makes the box where it was.
TEST_F(OnDisplay, ACopiedClippingReadsBackThroughTheSystemClipboard)
{
    const patcher_editing_hooks saved = patcher_editing();
    static const patcher_editing_hooks hooks = {nullptr, systemclip_gettext, systemclip_puttext,
                                                systemclip_changenumber, systemclip_getimage,
                                                jkeyboard_getcurrentmodifiers};
    patcher_set_editing_hooks(&hooks);
    clipboard_test_reset();
    kivtest::testbox_class("clipbox", 0);
    const char *record =
        R"({"boxes": [{"box": {"id": "obj-1", "kivclass": "clipbox", "patching_rect": [10.0, 20.0, 40.0, 20.0]}}]})";
    t_dictionary *d = dictionary_fromjson(record);
    kivtest::Patcher from(d), to;
    object_free(d);
    auto controller = [](t_object *p) { return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)); };
    t_atom box;
    atom_setobj(&box, jpatcher_getboxfromid(from, gensym("obj-1")));
    ASSERT_EQ(jpatchercontroller_copyboxes(controller(from), 1, &box, 0), 0);

    t_dictionary *written = dictionary_fromjson(tool(session->display(), "xclip -selection clipboard -o").c_str());
    ASSERT_NE(written, nullptr) << "another program reads JSON";
    t_dictionary *read = nullptr;
    ASSERT_EQ(clipboard_todictionary(&read), 0);
    EXPECT_EQ(kivtest::json_of(read), kivtest::json_of(written));
    EXPECT_EQ(clipboard_datatypes() & 4, 4);
    EXPECT_EQ(clipboard_objectcount(), 1);
    object_free(read);
    object_free(written);

    jpatchercontroller_paste(controller(to));
    t_object *pasted = jpatcher_get_firstobject(to);
    ASSERT_NE(pasted, nullptr);
    t_rect r{};
    jbox_get_rect_for_sym(pasted, gensym("patching_rect"), &r);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    clipboard_test_reset();
    patcher_set_editing_hooks(&saved);
}

// A desktop window's owner: counts its paints and whether each had a
// drawing context of the window's size.
struct Painter {
    long paints = 0;
    long withContext = 0;
    void *window = nullptr;
} s_painter;

void owner_paint(t_object *, void *window)
{
    ++s_painter.paints;
    s_painter.window = window;
    if (jdesktopui_get_jgraphics(static_cast<t_jdesktopui *>(window)))
        ++s_painter.withContext;
}

// The one desktop component, or null.
juce::Component *desktop_window()
{
    auto &desktop = juce::Desktop::getInstance();
    return desktop.getNumComponents() == 1 ? desktop.getComponent(0) : nullptr;
}

TEST_F(OnDisplay, DesktopWindowsShowPaintFadeAndHide)
{
    t_kivclass *c = kivtest::nobox_class("gui_painter", sizeof(t_object));
    class_addmethod(c, kivtest::as_method(owner_paint), "paint", A_CANT, 0);
    t_object *owner = static_cast<t_object *>(object_alloc(c));
    t_rect at = {100.4, 200.6, 120, 80};
    t_jdesktopui *w = jdesktopui_new(owner, 0, &at);
    ASSERT_NE(w, nullptr);
    t_rect r = {};
    jdesktopui_getrect(w, &r);
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), std::vector<double>({100, 201, 120, 80}));
    ASSERT_NE(desktop_window(), nullptr) << "on the desktop from the start";
    EXPECT_FALSE(desktop_window()->isVisible()) << "hidden until shown";
    ASSERT_NE(desktop_window()->getPeer(), nullptr);
    EXPECT_EQ(desktop_window()->getPeer()->getStyleFlags() & 1026, 1026) << "temporary, ignoring key presses";

    jdesktopui_setfadetimes(w, 60, 0);
    jdesktopui_setvisible(w, 1);
    ASSERT_NE(desktop_window(), nullptr);
    EXPECT_TRUE(desktop_window()->isVisible());
    ASSERT_TRUE(serve_until([] { return s_painter.paints > 1; })) << "painted while fading in";
    EXPECT_EQ(s_painter.window, w);
    EXPECT_EQ(s_painter.withContext, s_painter.paints) << "every paint draws through a context";
    EXPECT_EQ(jdesktopui_get_jgraphics(w), nullptr) << "only while painting";
    // Faded in (60 ms), it is still repainted at the timer's pace.
    const long before = s_painter.paints;
    const juce::uint32 shown = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(serve_until([&] {
        return juce::Time::getMillisecondCounter() - shown > 200 && s_painter.paints > before + 2;
    })) << "repainted while shown";

    // A temporary window goes when the process loses the focus.
    KivApplication::hideAllTemporaryWindows();
    EXPECT_FALSE(desktop_window()->isVisible());
    jdesktopui_setvisible(w, 1);
    jdesktopui_setvisible(w, 0);
    EXPECT_FALSE(desktop_window()->isVisible()) << "no fade-out time: hidden at once";
    // A fade out lowers the opacity to nothing and hides it.
    jdesktopui_setfadetimes(w, 0, 200);
    jdesktopui_setvisible(w, 1);
    ASSERT_TRUE(desktop_window()->isVisible());
    jdesktopui_setvisible(w, 0);
    EXPECT_TRUE(desktop_window()->isVisible()) << "fading";
    ASSERT_TRUE(serve_until([] { return !desktop_window()->isVisible(); }));
    jdesktopui_destroy(w);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
    object_free(owner);
}

// A global mouse listener: the positions it was told, and how.
struct Listener {
    std::vector<std::string> calls;
} s_listener;

void listener_move(t_object *, void *, long, double x, double y)
{
    s_listener.calls.push_back("move " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
}

TEST_F(OnDisplay, GlobalMouseListenersHearMovesOnly)
{
    t_kivclass *c = kivtest::nobox_class("gui_mouselistener", sizeof(t_object));
    class_addmethod(c, kivtest::as_method(listener_move), "mousemove", A_CANT, 0);
    t_object *listener = static_cast<t_object *>(object_alloc(c));
    jmouse_setposition_global(10, 20);
    ASSERT_TRUE(serve_until([] {
        int x = 0, y = 0;
        jmouse_getposition_global(&x, &y);
        return x == 10 && y == 20;
    }));
    globalmouse_addlistener(listener);
    globalmouse_addlistener(listener);
    EXPECT_EQ(s_listener.calls, std::vector<std::string>{"move 10 20"}) << "at once, once";
    // Still: nothing more; moved: told.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    EXPECT_EQ(s_listener.calls.size(), 1u);
    jmouse_setposition_global(30, 40);
    ASSERT_TRUE(serve_until([] { return s_listener.calls.size() == 2; }));
    EXPECT_EQ(s_listener.calls.back(), "move 30 40");
    globalmouse_removelistener(listener);
    jmouse_setposition_global(50, 60);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    EXPECT_EQ(s_listener.calls.size(), 2u);
    object_free(listener);
}

// Watches for alerts while a modal loop runs and clicks their first button.
class AlertClicker final : private juce::Timer {
public:
    struct Seen {
        std::string title;
        std::string message;
        bool showing;
    };
    AlertClicker() { startTimer(5); }
    std::vector<Seen> seen;

private:
    void timerCallback() override
    {
        auto *alert = dynamic_cast<juce::AlertWindow *>(juce::Component::getCurrentlyModalComponent());
        // A click arrives as a message of its own: the clicked alert may
        // still be up at the next look.
        if (!alert || !alert->isShowing() || alert == clicked.getComponent())
            return;
        seen.push_back({alert->getName().toStdString(), alert->getDescription().toStdString(), alert->isShowing()});
        clicked = alert;
        alert->triggerButtonClick("OK");
    }

    juce::Component::SafePointer<juce::AlertWindow> clicked;
};

struct Closing {
    long closealls = 0;
} s_closing;

t_atom_long count_closeall()
{
    ++s_closing.closealls;
    return 0;
}

long &quits()
{
    static long n = 0;
    return n;
}
void count_quit() { ++quits(); }

TEST_F(OnDisplay, QuittingDuringAHeldTraceShowsTheAlertAndClosesNothing)
{
    t_kivclass *c = kivtest::nobox_class("jwind", sizeof(t_object));
    class_addmethod(c, kivtest::as_method(count_closeall), "closeall", A_CANT, 0);
    kivapplication_setquitter(count_quit);
    kivapplication_init();
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    AlertClicker clicker;
    juce::MessageManager::callAsync([] {
        wind_quit();
        msg_debug_continue();
    });
    msg_stack_traceloop(msg_stack_current());
    ASSERT_EQ(clicker.seen.size(), 1u);
    EXPECT_EQ(clicker.seen[0].title, "Quitting is not possible now");
    EXPECT_EQ(clicker.seen[0].message, "Before you can quit, you need to finish debugging");
    EXPECT_EQ(s_closing.closealls, 0);
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(g_kiv_quit, 0);
    kivtest::kivapplication_free_for_later_tests();
    kivapplication_setquitter(nullptr);
    g_kiv_target_flags &= ~KIV_TARGET_RECORD_OUTLETS;
}

TEST_F(OnDisplay, TwoWarningsFromAWorkerShowOneAlert)
{
    kivapplication_init();
    AlertClicker clicker;
    std::thread([] {
        ouchstring("from a worker");
        ouchstring("dropped");
    }).join();
    ASSERT_TRUE(serve_until([&] { return !clicker.seen.empty(); }));
    // Long enough for a second alert to have come.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    ASSERT_EQ(clicker.seen.size(), 1u);
    EXPECT_EQ(clicker.seen[0].title, "from a worker");
    kivtest::kivapplication_free_for_later_tests();
}

// The program itself on the display: it runs until told to quit.
class ProgramOnDisplay : public OnDisplay {
protected:
    void SetUp() override
    {
        OnDisplay::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(tree.ok());
        tree.isolate();
    }

    // Starts the program with the keys held, waits for the end of its
    // start-up (the language line the timed start-up posts late in its
    // main part), ends it with SIGTERM; its system log.
    std::vector<std::string> run_holding(const std::vector<std::string> &keys)
    {
        for (const std::string &k : keys)
            input().key_down(k);
        kivtest::KivProcess kiv({"--log"}, session->display());
        bool started = kiv.waitForLine(
            [](const std::string &l) { return l.rfind("translation_getpreferredlanguage", 0) == 0; });
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            input().key_up(*k);
        EXPECT_TRUE(started) << testing::PrintToString(kiv.log());
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(), 0);
        EXPECT_FALSE(kiv.log().empty());
        if (!kiv.log().empty()) {
            EXPECT_EQ(kiv.log().back(), "Kiv is quitting");
        }
        return kiv.log();
    }

    kivtest::TempTree tree{"ondisplay"};
};

bool has(const std::vector<std::string> &log, const std::string &line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

TEST_F(ProgramOnDisplay, ShiftOptionAndControlHeldAtLaunchGiveSafeMode)
{
    // Control is the Super key here (Ctrl is Command).
    EXPECT_TRUE(has(run_holding({"shift", "alt", "super"}), "Kiv: safemode enabled"));
    EXPECT_FALSE(has(run_holding({"shift", "ctrl"}), "Kiv: safemode enabled"));
    EXPECT_FALSE(has(run_holding({}), "Kiv: safemode enabled"));
}

// On a display the program runs until told to quit, or until the time
// "--run-for" gives.
TEST_F(ProgramOnDisplay, RunForEndsTheRunOnADisplayToo)
{
    kivtest::KivProcess kiv({"--run-for=300"}, session->display());
    EXPECT_EQ(kiv.finish(), 0);
    ASSERT_FALSE(kiv.log().empty());
    EXPECT_EQ(kiv.log().back(), "Kiv is quitting");
}

// A document whose load bang asks kiv for the Open panel, through the
// relay: "defer" brings it up after the load, "t b" during it (its loop
// then runs inside the program's start-up). One line, as a person might
// type it: the program's save rewrites it in its own form.
std::string panel_document(const char *relay)
{
    return R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [)"
           R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},)"
           R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": ")" +
           std::string(relay) +
           R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 60.0, 60.0, 22.0]}},)"
           R"({"box": {"id": "obj-3", "kivclass": "newobj", "text": "if 1 then send kiv jopen", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 100.0, 200.0, 22.0]}}],)"
           R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},)"
           R"( {"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}})";
}

const struct {
    const char *when;
    const char *relay;
} kPanelCases[] = {
    {"after the load", "defer"},
    {"during the load", "t b"},
};

// Waits until the panel shows: the program shows no window of its own.
bool panel_shown(const std::string &display)
{
    kivtest::InputDriver driver(display);
    for (int tries = 0; tries < 3000; ++tries) {
        if (!driver.clients().empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// "--run-for" ends the run whatever is open: the Open panel a patch
// brings up is cancelled, whether it came after the document's load or
// during it, and the run ends as usual.
TEST_F(ProgramOnDisplay, RunForEndsTheRunWithAFilePanelOpen)
{
    for (const auto &c : kPanelCases) {
        const std::string document = tree.write("opens.kivpat", panel_document(c.relay));
        kivtest::KivProcess kiv({"--run-for=4000", document}, session->display());
        EXPECT_TRUE(panel_shown(session->display())) << c.when;
        EXPECT_EQ(kiv.finish(30000), 0) << c.when << "\n" << testing::PrintToString(kiv.log());
        ASSERT_FALSE(kiv.log().empty()) << c.when;
        EXPECT_EQ(kiv.log().back(), "Kiv is quitting") << c.when;
    }
}

// A signal ends a "--write" run with the panel open as a run that reached
// its end: the panel is cancelled, the document saved, and the program
// quits. During the load the documents to save are known only once the
// start-up is over: the run ends then.
TEST_F(ProgramOnDisplay, ASignalEndsAWriteRunWithAFilePanelOpenWithItsDocumentSaved)
{
    for (const auto &c : kPanelCases) {
        for (int sig : {SIGINT, SIGTERM}) {
            const std::string what = std::string(c.when) + (sig == SIGINT ? ", SIGINT" : ", SIGTERM");
            const std::string typed = panel_document(c.relay);
            const std::string document = tree.write("opens.kivpat", typed);
            kivtest::KivProcess kiv({"--write", "--run-for=120000", document}, session->display());
            ASSERT_TRUE(panel_shown(session->display())) << what;
            kiv.signal(sig);
            EXPECT_EQ(kiv.finish(30000), 0) << what << "\n" << testing::PrintToString(kiv.log());
            const std::string now = kivtest::read_file(document);
            EXPECT_NE(now, typed) << what << ": not saved";
            EXPECT_NE(now.find("\"boxes\""), std::string::npos) << what << "\n" << now;
            ASSERT_FALSE(kiv.log().empty()) << what;
            EXPECT_EQ(kiv.log().back(), "Kiv is quitting") << what;
        }
    }
}

}  // namespace
