// The application object's window and tracer commands on a display (a
// private Xvfb with openbox): "minimizeall" minimises every window of the
// program and "bringalltofront" brings them back; the menu bars of all
// windows hide and show together; "tracedisable" sent
// while the tracer holds a message lets that message go on and leaves
// tracing on.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/appfunctions.h"
#include "app/kivapplication.h"
#include "app/kivobject.h"
#include "app/kivobject_menu.h"
#include "app/mainthread.h"
#include "kernel/services/appflags.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/app/messageloop.h"
#include "tests/support/text_eval.h"
#include "tests/app/ondisplay.h"

namespace {

using kivtest::serve_until;

class Window : public juce::Component {
public:
    explicit Window(int x)
    {
        setBounds(x, 100, 200, 150);
        addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasMinimiseButton |
                     juce::ComponentPeer::windowHasTitleBar);
        setVisible(true);
    }
    ~Window() override { removeFromDesktop(); }
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::white);
        ++paints;
    }
    int paints = 0;  // painted once the window manager has mapped it
};

class MenuOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (session)
            kiv_app_object_init();
    }

    void send(const std::string &line) { kivtest::eval_text("kiv " + line + ";\n"); }
};

TEST_F(MenuOnDisplay, MinimizeallAndBringalltofrontActOnEveryWindow)
{
    std::vector<std::unique_ptr<Window>> windows;
    // Two windows of the program on the screen.
    windows.push_back(std::make_unique<Window>(100));
    windows.push_back(std::make_unique<Window>(400));
    auto all = [&](auto test) {
        for (auto &w : windows)
            if (!w->getPeer() || !test(*w->getPeer()))
                return false;
        return true;
    };
    ASSERT_TRUE(serve_until([&] {
        for (auto &w : windows)
            if (w->paints == 0)
                return false;
        return all([](juce::ComponentPeer &p) { return !p.isMinimised(); });
    }, 10000));
    send("minimizeall");
    EXPECT_TRUE(serve_until([&] { return all([](juce::ComponentPeer &p) { return p.isMinimised(); }); }, 10000));
    send("bringalltofront");
    EXPECT_TRUE(serve_until([&] { return all([](juce::ComponentPeer &p) { return !p.isMinimised(); }); }, 10000));
}

// A window with a menu bar above its content.
class BarWindow : public Window {
public:
    BarWindow() : Window(100) { addAndMakeVisible(bar); resized(); }
    void resized() override
    {
        int top = bar.isVisible() ? 24 : 0;
        bar.setBounds(0, 0, getWidth(), 24);
        content = getLocalBounds().withTrimmedTop(top);
    }
    juce::MenuBarComponent bar;
    juce::Rectangle<int> content;
};

TEST_F(MenuOnDisplay, TheMenuBarOfEveryWindowHidesAndShows)
{
    BarWindow one, two;
    ASSERT_TRUE(serve_until([&] { return one.getPeer() && two.getPeer(); }));
    t_object *kiv = gensym("kiv")->s_thing;
    ASSERT_NE(kiv, nullptr);
    object_method(kiv, gensym("hidemenubar"));
    EXPECT_EQ(cocoa_utils_menubarshown(), 0);
    for (BarWindow *w : {&one, &two}) {
        EXPECT_FALSE(w->bar.isVisible());
        EXPECT_EQ(w->content.getY(), 0) << "the content takes the bar's place";
    }
    object_method(kiv, gensym("showmenubar"));
    EXPECT_EQ(cocoa_utils_menubarshown(), 1);
    for (BarWindow *w : {&one, &two}) {
        EXPECT_TRUE(w->bar.isVisible());
        EXPECT_EQ(w->content.getY(), 24);
    }
}

TEST_F(MenuOnDisplay, TracedisableAtAHeldMessageLetsItGoOn)
{
    kivapplication_init();
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    trace_enable(1);
    msg_debug_pause();  // the next send stops
    char traceinside = -1;
    juce::MessageManager::callAsync([&] {
        send("tracedisable");
        traceinside = g_kiv_trace;
        msg_debug_continue();  // ends the hold should the message not have gone on
    });
    msg_stack_traceloop(msg_stack_current());
    EXPECT_EQ(traceinside, 1) << "the held message went on with tracing still on";
    EXPECT_EQ(g_kiv_trace, 1);
    trace_enable(0);
    EXPECT_EQ(g_kiv_trace, 0);
    EXPECT_EQ(g_kiv_lockpreempt, 0);
    g_kiv_target_flags &= ~KIV_TARGET_RECORD_OUTLETS;
    kivtest::kivapplication_free_for_later_tests();
}

}  // namespace
