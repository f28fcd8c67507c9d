// The canvas's assistance and inlet-highlight listeners without a display,
// driven through the canvas's hover target as the mouse over a box sets
// it: the delays of the bubble (quick returns to the same box), the
// connection hints and the text the clue window keeps, Command, connecting
// and presentation mode, the bubble's text and place, and the highlight
// on the box. (Without the application's preferences the bubbles are on,
// as by default; the program's tests turn them off.)
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/AssistancePatcherComponentListener.h"
#include "ui/canvas/BoxIOComponentListener.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::sym;

uint32_t g_now = 0;
uint32_t fake_clock() { return g_now; }

// Holds modifier keys (and buttons) as the toolkit last heard them.
struct Held {
    explicit Held(int flags) : before(juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags);
    }
    ~Held() { juce::ModifierKeys::currentModifiers = before; }
    juce::ModifierKeys before;
};

class Assistance : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        kivtest::load_shipped_theme_colours();
        AssistancePatcherComponentListener::setClock(fake_clock);
        g_now = 100000;
        jclue_clear();
        patcher = kivtest::ui_patcher(kivtest::ui_document(
            {kivtest::ui_box("a", "+ 1", 30, 30, 60, 22), kivtest::ui_box("b", "+ 1", 30, 100, 60, 22)},
            {kivtest::ui_line("a", 0, "b", 0)}));
        ASSERT_NE(patcher, nullptr);
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, sym("locked"), 0);
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        ASSERT_NE(canvas, nullptr);
        canvas->setSize(400, 300);
        assist = dynamic_cast<AssistancePatcherComponentListener *>(canvas->getListener(0));
        ASSERT_NE(assist, nullptr);
        a = component("a");
        b = component("b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        AssistancePatcherComponentListener::setClock(nullptr);
        jclue_clear();
    }
    BoxComponent *component(const char *id)
    {
        for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box))
            if (jbox_get_id(box) == sym(id))
                return canvas->boxComponentFromBox(box);
        return nullptr;
    }
    // The mouse onto an inlet or outlet at the clock's time, and off again.
    void enter(BoxComponent *box, int kind, long n, uint32_t at)
    {
        g_now = at;
        canvas->updateMouseNearParameters(kind, box, n);
    }
    void leave() { canvas->clearHoverTarget(); }
    std::string clue() const { return jclue_lasttext().headline + "|" + jclue_lasttext().text; }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    AssistancePatcherComponentListener *assist = nullptr;
    BoxComponent *a = nullptr;
    BoxComponent *b = nullptr;
};

// The canvas makes its assistance listener first and its inlet-highlight
// listener after it, so the highlight is on before the bubble is asked for.
TEST_F(Assistance, TheCanvasHasItsListenersInOrder)
{
    ASSERT_GE(canvas->getNumListeners(), 2);
    EXPECT_NE(dynamic_cast<AssistancePatcherComponentListener *>(canvas->getListener(0)), nullptr);
    EXPECT_NE(dynamic_cast<BoxIOComponentListener *>(canvas->getListener(canvas->getNumListeners() - 1)), nullptr);
}

// 750 ms for a first visit; 200 ms back on the same box soon enough (a
// second for outlets, two for inlets, measured from the last entry of
// either); 750 again after that, or on another box.
TEST_F(Assistance, TheDelayIsShortOnlyForAQuickReturnToTheSameBox)
{
    struct Step {
        const char *box;
        int kind;
        long n;
        uint32_t at;
        int delay;
    } steps[] = {
        {"a", HitOutlet, 0, 100000, 750},  // first
        {"a", HitOutlet, 0, 100999, 200},  // back within a second
        {"a", HitOutlet, 0, 102000, 750},  // a second and more later
        {"a", HitInlet, 0, 103999, 200},   // an inlet: two seconds
        {"a", HitInlet, 1, 105998, 200},
        {"a", HitOutlet, 0, 106998, 750},  // outlets: a second only
        {"b", HitOutlet, 0, 107000, 750},  // another box
        {"a", HitInlet, 1, 107100, 750},
        {"a", HitInlet, 0, 109099, 200},
        {"a", HitInlet, 0, 111099, 750},   // exactly two seconds: not quick
    };
    for (const Step &s : steps) {
        leave();
        enter(component(s.box), s.kind, s.n, s.at);
        EXPECT_TRUE(assist->isTimerRunning()) << s.box << " at " << s.at;
        EXPECT_EQ(assist->getTimerInterval(), s.delay) << s.box << (s.kind == HitOutlet ? " outlet at " : " inlet at ")
                                                       << s.at;
    }
}

// The hints are written on entry, by kind and connection state; leaving
// clears them; connecting takes the bubble away but keeps the hint.
TEST_F(Assistance, EntriesWriteTheConnectionHints)
{
    struct Case {
        int kind;
        bool connecting, button;
        const char *hint;
    } cases[] = {
        {HitOutlet, false, false, "Click and drag to connect from the outlet"},
        {HitOutlet, true, false, "Click and drag to connect to highlighted outlet"},
        {HitOutlet, true, true, "Release mouse button to connect to highlighted outlet"},
        {HitInlet, false, false, "Drag to connect from this inlet"},
        {HitInlet, true, false, "Click to connect to highlighted inlet"},
        {HitInlet, true, true, "Release mouse button to connect to highlighted inlet"},
    };
    for (const Case &k : cases) {
        leave();
        EXPECT_EQ(clue(), "|") << "cleared on leaving";
        if (k.connecting)
            canvas->notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectBegin(canvas); });
        {
            Held held(k.button ? juce::ModifierKeys::leftButtonModifier : 0);
            enter(b, k.kind, 0, g_now + 5000);
        }
        EXPECT_EQ(clue(), std::string("connect|") + k.hint);
        EXPECT_EQ(jclue_lasttext().usertext, 0) << "in the system's colours";
        if (k.connecting) {
            canvas->notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectEnd(canvas); });
            EXPECT_EQ(clue(), std::string("connect|") + k.hint) << "the end of a connection keeps the hint";
        }
    }
}

// When the timer fires, the hover target decides: the text of that inlet
// or outlet, the box's rectangle as the target and the middle of the inlet
// or outlet as the point; nothing once the mouse has left.
TEST_F(Assistance, TheBubbleShowsTheTextOfWhatTheMouseRestsOn)
{
    for (double zoom : {1.0, 2.0}) {
        ASSERT_TRUE(canvas->ZoomTo(zoom));
        leave();
        enter(a, HitInlet, 1, g_now + 5000);
        assist->timerCallback();
        EXPECT_FALSE(assist->isTimerRunning());
        AssistanceComponent *shown = assist->getAssistanceComponent();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getParentComponent(), canvas);
        EXPECT_FALSE(shown->isVisible());
        char text[512] = "", cold = 0;
        assist_getstring(a->getJBox(), ASSIST_INLET, 1, text, &cold);
        ASSERT_NE(text[0], 0);
        EXPECT_EQ(shown->getText(), juce::String::fromUTF8(text));
        EXPECT_EQ(cold, 1) << "the right inlet of + is cold";
        EXPECT_EQ(shown->getIoColour(), KivLookAndFeel::themeColour("patcher_cool_inlet"));
        const juce::Rectangle<int> target = shown->getTargetRectangle();
        EXPECT_EQ(target.getWidth(), std::lround(60 * zoom));
        EXPECT_EQ(target.getHeight(), std::lround(22 * zoom));
        t_rect io{};
        jbox_ioplacement(a->getJBox(), view, 1, &io, nullptr, 0);
        const juce::Point<int> anchor = shown->getAnchor() - target.getPosition();
        EXPECT_NEAR(anchor.x, (io.x + io.width / 2) * zoom, 1) << zoom;
        EXPECT_NEAR(anchor.y, (io.y + io.height / 2) * zoom, 1) << zoom;
        EXPECT_EQ(shown->getPreferredSide(), 0) << "no cord pending";

        leave();
        EXPECT_EQ(assist->getAssistanceComponent(), nullptr) << "leaving takes the bubble away";
        enter(a, HitOutlet, 0, g_now + 5000);
        leave();
        assist->timerCallback();
        ASSERT_NE(assist->getAssistanceComponent(), nullptr);
        EXPECT_TRUE(assist->getAssistanceComponent()->getText().isEmpty()) << "the mouse has left: nothing shows";
    }
}

// Command held: no timer, no hint, no highlight. A connection's start
// takes a bubble away; presentation mode when the timer fires shows none
// and takes a shown one away.
TEST_F(Assistance, CommandConnectingAndPresentationShowNoBubble)
{
    {
        Held held(juce::ModifierKeys::commandModifier);
        enter(a, HitOutlet, 0, 100000);
    }
    EXPECT_FALSE(assist->isTimerRunning());
    EXPECT_EQ(clue(), "|");
    EXPECT_EQ(a->getHilitedOutlet(), -1);
    leave();

    enter(a, HitOutlet, 0, 110000);
    EXPECT_EQ(a->getHilitedOutlet(), 0) << "highlighted without Command";
    assist->timerCallback();
    ASSERT_NE(assist->getAssistanceComponent(), nullptr);
    canvas->notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectBegin(canvas); });
    EXPECT_EQ(assist->getAssistanceComponent(), nullptr);
    EXPECT_TRUE(assist->isConnecting());
    canvas->notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectEnd(canvas); });
    EXPECT_FALSE(assist->isConnecting());

    assist->timerCallback();
    ASSERT_NE(assist->getAssistanceComponent(), nullptr);
    object_attr_setlong(view, sym("presentation"), 1);
    assist->timerCallback();
    EXPECT_EQ(assist->getAssistanceComponent(), nullptr);
    leave();
    EXPECT_EQ(a->getHilitedOutlet(), -1) << "leaving takes the highlight away";
}

// The side of the bubble while a cord is being connected: to the right of
// the point when the cord comes from far left of the box, to the left
// when the cord reaches past the box's left edge.
TEST_F(Assistance, APendingCordChoosesTheBubblesSide)
{
    struct Case {
        t_rect cord;
        double left;
        int side;
    } cases[] = {
        {{0, 0, 10, 50}, 100, 1},     {{79, 0, 10, 50}, 100, 1},   {{80, 0, 15, 50}, 100, 0},
        {{80, 0, 20, 50}, 100, 0},    {{80, 0, 21, 50}, 100, -1},  {{150, 0, 30, 50}, 100, -1},
        {{-500, 0, 1000, 9}, 100, 1}, {{95, 0, 5, 50}, 100, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(AssistanceComponent::sideForPendingCord(k.cord, k.left), k.side)
            << k.cord.x << " + " << k.cord.width << " against " << k.left;
}

// The inlet highlight follows the hover target's box and number, inlets
// and outlets apart.
TEST_F(Assistance, TheHighlightFollowsTheHoverTarget)
{
    enter(a, HitInlet, 1, 100000);
    EXPECT_EQ(a->getHilitedInlet(), 1);
    EXPECT_EQ(a->getHilitedOutlet(), -1);
    enter(a, HitOutlet, 0, 100010);
    EXPECT_EQ(a->getHilitedInlet(), -1);
    EXPECT_EQ(a->getHilitedOutlet(), 0);
    enter(b, HitInlet, 0, 100020);
    EXPECT_EQ(a->getHilitedOutlet(), -1);
    EXPECT_EQ(b->getHilitedInlet(), 0);
    enter(b, HitBoxForEditing, 0, 100030);
    EXPECT_EQ(b->getHilitedInlet(), -1);
}

}  // namespace
