// Objects watching the mouse over a view, with presses sent through the
// window's peer: the point reaches them in canvas units whatever the zoom
// and the scroll, events over a box inside the canvas reach them too, each
// event runs inside exactly one interface event context, and a removed
// watcher hears nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/registry.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/patcherviewlistener.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

struct Heard {
    std::string message;
    t_object *view;
    t_pt point;
    long contexts;  // event contexts open on the thread during the call
    t_atom_long kind, variant;
};

struct Watcher {
    t_object ob;
    std::vector<Heard> *heard;
};

long open_contexts()
{
    long n = 0;
    for (const t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        ++n;
    return n;
}

template <const char *Name>
void watcher_heard(Watcher *x, t_object *view, t_pt pt, long)
{
    const t_eventcontext *c = eventcontext_get();
    x->heard->push_back({Name, view, pt, open_contexts(), c ? c->kind : -1, c ? c->variant : -1});
}

constexpr char kDown[] = "mousedown";
constexpr char kUp[] = "mouseup";

t_kivclass *watcher_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<Watcher>::make<nullptr, nullptr>("kivtestmousewatcher");
        b.addmethod<watcher_heard<kDown>, A_CANT>("mousedown");
        b.addmethod<watcher_heard<kUp>, A_CANT>("mouseup");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

class MouseWatchers : public kivtest::CanvasTest {
protected:
    // The views' toolkit set-up of this test's toolkit (a test before may
    // have made it for a toolkit since gone).
    void SetUp() override
    {
        kivtest::CanvasTest::SetUp();
        patcherview_uninitjuce();
        patcherview_initjuce();
    }
    void TearDown() override
    {
        if (watcher)
            object_free(watcher);
        patcherview_uninitjuce();
        kivtest::CanvasTest::TearDown();
    }
    t_object *make_watcher()
    {
        auto *x = static_cast<Watcher *>(object_alloc(watcher_class()));
        x->heard = &heard;
        watcher = &x->ob;
        return watcher;
    }
    // A click of the left button at the canvas point, through the peer.
    void click_at(PatcherComponent *c, double x, double y)
    {
        juce::ComponentPeer *peer = c->getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<float> at = peer->globalToLocal(c->canvasToScreen(x, y).toFloat());
        const juce::int64 t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, t);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(), 0, 0, t + 5);
    }
    std::vector<Heard> heard;
    t_object *watcher = nullptr;
};

TEST_F(MouseWatchers, APressReachesTheWatcherInCanvasUnitsInOneInterfaceContext)
{
    t_object *p = patcher({kivtest::ui_box("far", "t", 1500, 1500), kivtest::ui_box("B", "t", 60, 60)});
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    object_attr_setlong(v, sym("locked"), 1);
    ASSERT_TRUE(c->ZoomTo(2));
    c->doUpdateBounds(true);
    c->getViewport()->setEffectiveViewPosition({30, 40});
    ASSERT_EQ(reinterpret_cast<t_ptr_int>(object_method(v, sym("addmouselistener"), make_watcher())), 0);
    const t_rect visible = c->getVisibleCanvasRect();
    const double x = visible.x + 100, y = visible.y + 50;
    click_at(c, x, y);
    ASSERT_TRUE(kivtest::serve_until([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard[0].message, "mousedown");
    EXPECT_EQ(heard[1].message, "mouseup");
    EXPECT_EQ(heard[0].view, v);
    EXPECT_NEAR(heard[0].point.x, x, 0.5);
    EXPECT_NEAR(heard[0].point.y, y, 0.5);
    // The program's one event-context listener opens one context a event.
    EXPECT_EQ(heard[0].contexts, open_contexts() + 1);
    EXPECT_EQ(heard[0].kind, EVENTCONTEXT_KIND_UI);
    EXPECT_EQ(heard[0].variant, EVENTCONTEXT_VARIANT_MOUSE);

    // Over a box inside the canvas, too.
    heard.clear();
    ASSERT_GE(visible.x + visible.width, 80);
    click_at(c, 70, 70);
    ASSERT_TRUE(kivtest::serve_until([&] { return heard.size() >= 2; }));
    EXPECT_NEAR(heard[0].point.x, 70, 0.5);

    // Removed, it hears nothing; a second removal finds none.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(v, sym("removemouselistener"), watcher)), 0);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(v, sym("removemouselistener"), watcher)), -1);
    heard.clear();
    // The peer hands its events over before it returns.
    click_at(c, x, y);
    EXPECT_TRUE(heard.empty());
}

TEST_F(MouseWatchers, ATimersCallbackRunsInAContextOfNoUserAction)
{
    struct Probe : juce::Timer {
        t_atom_long variant = -1, kind = -1;
        long contexts = 0;
        void timerCallback() override
        {
            stopTimer();
            const t_eventcontext *c = eventcontext_get();
            kind = c ? c->kind : 0;
            variant = c ? c->variant : 0;
            contexts = open_contexts();
        }
    } probe;
    const long outside = open_contexts();
    probe.startTimer(1);
    ASSERT_TRUE(kivtest::serve_until([&] { return probe.kind != -1; }));
    EXPECT_EQ(probe.kind, EVENTCONTEXT_KIND_UI);
    EXPECT_EQ(probe.variant, 0);
    EXPECT_EQ(probe.contexts, outside + 1) << "exactly one listener opens contexts";
}

}  // namespace
