// Quitting, cleaning and warnings without a display: "quit" to the
// application object quits after the current work through the window
// layer's "closeall"; a cancelled save cancels the quit; a second request
// during the sequence is ignored; "quitnow" quits at once; a held trace
// refuses to quit and closes nothing; "clean" marks every window's patcher
// clean; warnings from a worker wait for the main thread, one at a time.
// (A patch line "; kiv quit" needs the patcher loader: the message goes to
// "kiv" directly here.)
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstddef>
#include <thread>

#include "shell/dialogs/alerts.h"
#include "app/appfunctions.h"
#include "app/mainthread.h"
#include "shell/files/recent.h"
#include "kernel/host.h"
#include "kernel/services/appflags.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/app/messageloop.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/objects.h"

namespace {

// The window layer as the quit sequence sees it: "closeall" answers
// whether the user cancelled; "iterate" calls a function for every window.
struct WindowLayer {
    long closealls = 0;
    t_atom_long cancel = 0;
    bool requestagain = false;
    t_object *window = nullptr;
} s_layer;

t_atom_long fake_closeall()
{
    ++s_layer.closealls;
    if (s_layer.requestagain)
        wind_quit();
    return s_layer.cancel;
}

void fake_iterate(method fn)
{
    if (s_layer.window)
        reinterpret_cast<void (*)(t_object *)>(reinterpret_cast<void (*)()>(fn))(s_layer.window);
}

long &quits()
{
    static long n = 0;
    return n;
}
void count_quit() { ++quits(); }

// A window with a patcher whose "dirty" attribute can be read.
struct t_fakewindow {
    t_object ob;
    t_object *patcher;
};
struct t_fakepatcher {
    t_object ob;
    t_atom_long dirty;
};

class Quit : public testing::Test {
protected:
    void SetUp() override
    {
        t_kivclass *c = kivtest::nobox_class("jwind", sizeof(t_object));
        class_addmethod(c, kivtest::as_method(fake_closeall), "closeall", A_CANT, 0);
        class_addmethod(c, kivtest::as_method(fake_iterate), "iterate", A_CANT, 0);
        kivapplication_setquitter(count_quit);
        kivapplication_init();
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override
    {
        kivtest::kivapplication_free_for_later_tests();
        kivapplication_setquitter(nullptr);
        s_layer = WindowLayer{};
        // A quit is for good in a program; the next test of this process
        // starts before it.
        quits() = 0;
        g_kiv_quit = 0;
        g_kiv_target_flags &= ~KIV_TARGET_RECORD_OUTLETS;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *app = nullptr;
};

TEST_F(Quit, QuitToKivQuitsAfterTheCurrentWork)
{
    typedmess(app, gensym("quit"), 0, nullptr);
    EXPECT_EQ(s_layer.closealls, 0) << "queued, not run at once";
    sched_dequeue();
    EXPECT_EQ(s_layer.closealls, 1);
    EXPECT_EQ(quits(), 1);
    EXPECT_EQ(g_kiv_quit, 1);
    EXPECT_EQ(kivworkspace_mightquit(kivworkspace_getglobal()), 0);
}

TEST_F(Quit, ACancelledSaveCancelsTheQuit)
{
    s_layer.cancel = 1;
    wind_quit();
    EXPECT_EQ(s_layer.closealls, 1);
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(g_kiv_quit, 0);
    EXPECT_EQ(kivworkspace_mightquit(kivworkspace_getglobal()), 0);
    if (object_attr_get(app, gensym("quitting"))) {
        EXPECT_EQ(object_attr_getlong(app, gensym("quitting")), 0);
    }
    // A request while the sequence asks to save changes is ignored.
    s_layer.requestagain = true;
    wind_quit();
    EXPECT_EQ(s_layer.closealls, 2);
}

TEST_F(Quit, QuitnowQuitsAtOnce)
{
    typedmess(app, gensym("quitnow"), 0, nullptr);
    EXPECT_EQ(s_layer.closealls, 1);
    EXPECT_EQ(quits(), 1);
}

TEST_F(Quit, AHeldTraceRefusesToQuitAndClosesNothing)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    kivtest::ConsoleSink sink;
    juce::MessageManager::callAsync([] {
        wind_quit();
        msg_debug_continue();
    });
    msg_stack_traceloop(msg_stack_current());
    EXPECT_EQ(s_layer.closealls, 0);
    EXPECT_EQ(quits(), 0);
    EXPECT_EQ(g_kiv_quit, 0);
    EXPECT_EQ(sink.texts(2), std::vector<std::string>{
                                 "Quitting is not possible now: Before you can quit, you need to finish debugging"});
}

TEST_F(Quit, CleanMarksEveryWindowsPatcherClean)
{
    t_kivclass *pc = kivtest::nobox_class("quit_fakepatcher", sizeof(t_fakepatcher));
    class_addattr(pc, attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr, offsetof(t_fakepatcher, dirty)));
    t_kivclass *wc = kivtest::nobox_class("quit_fakewindow", sizeof(t_fakewindow));
    class_addattr(wc, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr,
                                      offsetof(t_fakewindow, patcher)));
    auto *patcher = static_cast<t_fakepatcher *>(object_alloc(pc));
    auto *window = static_cast<t_fakewindow *>(object_alloc(wc));
    patcher->dirty = 1;
    window->patcher = &patcher->ob;
    s_layer.window = &window->ob;
    typedmess(app, gensym("clean"), 0, nullptr);
    EXPECT_EQ(patcher->dirty, 1) << "queued";
    sched_dequeue();
    EXPECT_EQ(patcher->dirty, 0);
    object_free(window);
    object_free(patcher);
}

TEST_F(Quit, WarningsFromAWorkerWaitOneAtATime)
{
    kivtest::ConsoleSink sink;
    std::thread([] {
        ouchstring("first %d", 1);
        ouchstring("second");
    }).join();
    EXPECT_TRUE(sink.texts(2).empty()) << "waits for the main thread";
    sched_dequeue();
    EXPECT_EQ(sink.texts(2), std::vector<std::string>{"first 1"});
    // Once shown, the next one may wait.
    std::thread([] { ouchstring("third"); }).join();
    sched_dequeue();
    EXPECT_EQ(sink.texts(2), (std::vector<std::string>{"first 1", "third"}));
    // On the main thread a warning shows at once.
    ouchstring("now");
    EXPECT_EQ(sink.texts(2).back(), "now");
}

}  // namespace
