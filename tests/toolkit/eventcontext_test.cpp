// The toolkit's event contexts: the listeners' order and nesting, the end of
// a context whose work throws, one context per batch of timers, and, on a
// display (a private Xvfb with openbox), a window's click and paint
// brackets and the repaints its peer holds until the event has ended.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using Type = juce::EventContextListener::EventContextType;

using kivtest::serve_until;

// Writes down every notification as text, with its own name: "A begin
// 0 p 1" (type, parameter set or null, depth), "A end 0".
struct Recorder final : juce::EventContextListener {
    Recorder(std::string n, std::vector<std::string> &l) : name(std::move(n)), log(l) {}
    void eventContextBegin(EventContextType type, void *param, int depth) override
    {
        log.push_back(name + " begin " + std::to_string(type) + (param ? " p " : " - ") + std::to_string(depth));
        if (onBegin)
            onBegin();
    }
    void eventContextEnd(int depth) override { log.push_back(name + " end " + std::to_string(depth)); }

    std::string name;
    std::vector<std::string> &log;
    std::function<void()> onBegin;
};

// Recorders added to the message manager, and taken off again (forget)
// before the toolkit goes.
class Listening {
protected:
    void forget()
    {
        for (auto *r : added)
            mm->removeEventContextListener(r);
        added.clear();
    }
    Recorder &listen(const std::string &name)
    {
        recorders.push_back(std::make_unique<Recorder>(name, log));
        mm->addEventContextListener(recorders.back().get());
        added.push_back(recorders.back().get());
        return *recorders.back();
    }
    juce::MessageManager *mm = nullptr;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<Recorder *> added;
};

class EventContexts : public testing::Test, protected Listening {
protected:
    void SetUp() override { mm = juce::MessageManager::getInstance(); }
    void TearDown() override { forget(); }
};

TEST_F(EventContexts, ListenersHearLastAddedFirstOnceEachAndNested)
{
    Recorder &a = listen("A");
    mm->addEventContextListener(&a);  // a second time: still one entry
    mm->addEventContextListener(nullptr);
    listen("B");
    Recorder stranger("X", log);
    mm->removeEventContextListener(&stranger);  // not registered: nothing changes
    int param = 0;
    {
        const juce::MessageManager::ScopedEventContext outer(Type::mouse, &param);
        const juce::MessageManager::ScopedEventContext inner(Type::paint, nullptr);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"B begin 0 p 1", "A begin 0 p 1", "B begin 3 - 2", "A begin 3 - 2",
                                             "B end 1", "A end 1", "B end 0", "A end 0"}));
    EXPECT_EQ(mm->eventContextDepth.get(), 0);
}

// A listener that takes itself and the next one out during a walk: the
// walk goes on from the clamped position, so nobody removed is called and
// nobody is called twice; one added during the walk waits for the next.
TEST_F(EventContexts, RemovalsAndAdditionsDuringAWalk)
{
    Recorder &a = listen("A");
    Recorder &b = listen("B");
    Recorder &c = listen("C");
    Recorder late("L", log);
    c.onBegin = [&] {
        mm->removeEventContextListener(&c);
        mm->removeEventContextListener(&b);
        mm->addEventContextListener(&late);
        c.onBegin = nullptr;
    };
    { const juce::MessageManager::ScopedEventContext context(Type::key, nullptr); }
    mm->removeEventContextListener(&late);
    EXPECT_EQ(log, (std::vector<std::string>{"C begin 1 - 1", "A begin 1 - 1", "L end 0", "A end 0"}));
    (void)a;
}

TEST_F(EventContexts, AThrowStillEndsTheContext)
{
    listen("A");
    try {
        const juce::MessageManager::ScopedEventContext context(Type::menu, nullptr);
        throw std::runtime_error("the command failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"A begin 2 - 1", "A end 0"}));
    EXPECT_EQ(mm->eventContextDepth.get(), 0);
}

// Two timers already due when the timer thread's message runs are one
// event: both run inside the same timer context.
TEST_F(EventContexts, TimersDueTogetherShareOneContext)
{
    struct Batches final : juce::EventContextListener {
        int begun = 0;
        void eventContextBegin(EventContextType type, void *, int) override { begun += type == timer; }
        void eventContextEnd(int) override {}
    } batches;
    mm->addEventContextListener(&batches);
    struct Tick final : juce::Timer {
        Batches *batches = nullptr;
        int batch = 0;
        void timerCallback() override
        {
            stopTimer();
            batch = batches->begun;
        }
    } one, two;
    one.batches = two.batches = &batches;
    one.startTimer(20);
    two.startTimer(20);
    // Both fall due while this thread does not serve the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool fired = serve_until([&] { return one.batch && two.batch; });
    mm->removeEventContextListener(&batches);
    ASSERT_TRUE(fired);
    EXPECT_EQ(one.batch, two.batch);
}

// ---- On a display ----------------------------------------------------------------------------

// A window of two halves that write down their paints (the clip's bounds
// in the window's coordinates) and, on a click, ask for eleven disjoint
// repaints and one paint at once.
struct Half final : juce::Component {
    Half(std::string n, std::vector<std::string> &l) : name(std::move(n)), log(l)
    {
        setOpaque(true);
        setInterceptsMouseClicks(false, false);  // clicks are the window's
    }
    void paint(juce::Graphics &g) override
    {
        g.fillAll(colour);
        const auto clip = g.getClipBounds() + getPosition();
        log.push_back(name + " paint " + clip.toString().toStdString());
        if (onPaint)
            onPaint();
    }
    std::string name;
    std::function<void()> onPaint;
    std::vector<std::string> &log;
    juce::Colour colour = juce::Colours::darkgrey;
};

struct Window final : juce::Component {
    explicit Window(std::vector<std::string> &l) : log(l), left("left", l), right("right", l)
    {
        setOpaque(true);
        addAndMakeVisible(left);
        addAndMakeVisible(right);
        setSize(400, 200);
    }
    void resized() override
    {
        left.setBounds(0, 0, 200, 200);
        right.setBounds(200, 0, 200, 200);
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::black); }
    void mouseDown(const juce::MouseEvent &) override
    {
        log.push_back("click");
        if (onClick)
            onClick();
    }
    std::vector<std::string> &log;
    Half left, right;
    std::function<void()> onClick;
};

class OnDisplay : public kivtest::OnDisplayTest, protected Listening {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (!session)
            return;
        mm = juce::MessageManager::getInstance();
        window = std::make_unique<Window>(log);
        window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window->setTopLeftPosition(100, 100);
        window->setVisible(true);
        peer = window->getPeer();
        peer->eventContextParam = this;
        // Painted whole once, the pointer in its left half, where the tests
        // click; they start from a quiet window.
        ASSERT_TRUE(serve_until([&] {
            return painted("left") && painted("right") && input().managed(kivtest::window_of(*window));
        }));
        input().move_in(kivtest::window_of(*window), 50, 50);
        settle();
    }
    void TearDown() override
    {
        window.reset();
        forget();
        kivtest::OnDisplayTest::TearDown();
    }
    bool painted(const std::string &half) const
    {
        for (const auto &line : log)
            if (line.rfind(half + " paint", 0) == 0)
                return true;
        return false;
    }
    // Serves the loop until nothing has been written down for a while,
    // then forgets what was.
    void settle()
    {
        settle_keep();
        log.clear();
    }
    // (The listeners' own lines do not count: timers run all the time.)
    void settle_keep()
    {
        auto own = [&] {
            return std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.rfind("A ", 0) != 0; });
        };
        long seen = -1;
        while (seen != own()) {
            seen = own();
            const double until = systimer_gettime() + 300;
            serve_until([&] { return systimer_gettime() > until; });
        }
    }
    // A click where the pointer is; the toolkit has seen the button go
    // down and up when it returns.
    void click() { ASSERT_TRUE(kivtest::click_seen(input())); }
    // The index in the log just past the end of the event the window's
    // click came in.
    size_t after_click() const
    {
        auto at = std::find(log.begin(), log.end(), "click");
        at = std::find(at, log.end(), "A end 0");
        return at == log.end() ? log.size() : static_cast<size_t>(at - log.begin()) + 1;
    }

    std::unique_ptr<Window> window;
    juce::ComponentPeer *peer = nullptr;
};

// A click is a mouse context naming the window; a paint forced inside it
// nests one deeper.
TEST_F(OnDisplay, AClickAndAPaintInsideItNest)
{
    window->onClick = [&] {
        window->left.repaint();
        peer->performAnyPendingRepaintsNow();
    };
    listen("A");
    click();
    // The context the window's click came in, from its begin to its end
    // (the loop's timers have contexts of their own around it).
    const auto clicked = std::find(log.begin(), log.end(), "click");
    ASSERT_NE(clicked, log.end());
    const auto begun = std::find(std::make_reverse_iterator(clicked), log.rend(), "A begin 0 p 1");
    ASSERT_NE(begun, log.rend()) << testing::PrintToString(log);
    const auto ended = std::find(clicked, log.end(), "A end 0");
    ASSERT_NE(ended, log.end());
    std::vector<std::string> seen;
    for (auto line = std::prev(begun.base()); line != std::next(ended); ++line)
        if (line->rfind("A ", 0) == 0)
            seen.push_back(*line);
    auto paint = std::find(seen.begin(), seen.end(), "A begin 3 p 2");
    ASSERT_NE(paint, seen.end()) << testing::PrintToString(log);
    EXPECT_EQ(*(paint + 1), "A end 1");
}

// Eleven disjoint repaints during one event reach the components after
// the event has ended, as one rectangle: their bounding box.
TEST_F(OnDisplay, RepaintsWaitForTheEventsEndAndMergeBeyondTheLimit)
{
    ASSERT_EQ(juce::Desktop::getInstance().maxDeferredPaintRects, 10);
    window->onClick = [&] {
        for (int i = 0; i < 11; ++i)
            window->repaint(10 + 30 * i, 20, 10, 10);
    };
    listen("A");
    click();
    const size_t ended = after_click();
    ASSERT_TRUE(serve_until([&] { return painted("left") && painted("right"); }));
    settle_keep();
    std::vector<std::string> paints;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].find(" paint ") != std::string::npos) {
            EXPECT_GE(i, ended) << "painted during the event";
            paints.push_back(log[i]);
        }
    // One redraw of the box 10,20 to 320,30 split between the halves.
    EXPECT_EQ(paints, (std::vector<std::string>{"left paint 10 20 190 10", "right paint 200 20 120 10"}));
}

// Repaints asked for all the time are handed to the painting at most once
// every 33 ms. A paint comes no sooner than its hand-over, so the i-th
// paint comes at least i gaps after the first request: a lower bound,
// which a loaded machine can only make later.
TEST_F(OnDisplay, HandOversAreAtLeast33MsApart)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> paints;
    window->right.onPaint = [&] { paints.push_back(Clock::now()); };
    struct Asker final : juce::Timer {
        std::function<void()> ask;
        void timerCallback() override { ask(); }
    } asker;
    asker.ask = [&] { window->right.repaint(5, 5, 10, 10); };
    const auto start = Clock::now();
    asker.startTimer(3);
    const bool enough = serve_until([&] { return paints.size() >= 12; });
    asker.stopTimer();
    window->right.onPaint = nullptr;
    ASSERT_TRUE(enough);
    // The toolkit's millisecond counter rounds: a gap it counts as 33 ms
    // may be a little over 32.
    for (size_t i = 0; i < paints.size(); ++i) {
        const double after = std::chrono::duration<double, std::milli>(paints[i] - start).count();
        EXPECT_GE(after, 32.0 * double(i)) << "paint " << i;
    }
}

// A small repaint paints only the component it meets.
TEST_F(OnDisplay, ASmallRepaintPaintsOnlyWhatItMeets)
{
    window->right.repaint(5, 5, 10, 10);
    ASSERT_TRUE(serve_until([&] { return painted("right"); }));
    settle_keep();
    std::vector<std::string> paints;
    for (const auto &line : log)
        if (line.find(" paint ") != std::string::npos)
            paints.push_back(line);
    EXPECT_EQ(paints, (std::vector<std::string>{"right paint 205 5 10 10"}));
}

// Uncovered, a window shows the image it kept: the server's pixels come
// back as they were, and nothing is painted for it.
TEST_F(OnDisplay, AnUncoveredWindowShowsItsKeptImageWithoutPainting)
{
    auto pixels = [&] { return juce::createSnapshotOfNativeWindow(peer->getNativeHandle()); };
    auto same = [](const juce::Image &a, const juce::Image &b) { return bool(kivtest::images_match(a, b)); };
    const juce::Image before = pixels();
    ASSERT_TRUE(before.isValid());
    {
        std::vector<std::string> coverlog;
        Half cover("cover", coverlog);
        cover.colour = juce::Colours::orange;
        cover.setBounds(window->getScreenBounds());
        // A temporary window is stacked above by the server itself: under
        // load the window manager could place a managed one below ours.
        cover.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        cover.setVisible(true);
        cover.toFront(false);
        ASSERT_TRUE(serve_until([&] { return !coverlog.empty() && !same(pixels(), before); }));
    }
    log.clear();
    ASSERT_TRUE(serve_until([&] { return same(pixels(), before); }));
    settle_keep();
    EXPECT_EQ(log, std::vector<std::string>{});
}

// A modal window shown by a click (as a menu command's dialog is) paints
// while its loop runs inside the click's event, and the window behind it
// repaints too; the events of the loop are outermost ones, and the click's
// depth is back once the loop has ended.
TEST_F(OnDisplay, AModalWindowShownByAClickPaintsWhileItsLoopRuns)
{
    std::vector<std::string> dialoglog;
    int depthInside = -1, depthAfter = -1;
    bool dialogPainted = false, behindPainted = false;
    window->onClick = [&] {
        Half dialog("dialog", dialoglog);
        dialog.setSize(200, 100);
        dialog.setTopLeftPosition(150, 150);
        dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        dialog.onPaint = [&] {
            dialogPainted = true;
            window->right.repaint();
        };
        window->right.onPaint = [&] { behindPainted = dialogPainted; };
        // Ends the loop once both have painted; a loop that never paints
        // is ended by the time limit, failing the test instead of hanging.
        struct Watch final : juce::Timer {
            std::function<void()> tick;
            void timerCallback() override { tick(); }
        } watch;
        const double limit = systimer_gettime() + 20000;
        watch.tick = [&] {
            depthInside = mm->eventContextDepth.get();
            if ((dialogPainted && behindPainted) || systimer_gettime() > limit)
                dialog.exitModalState(0);
        };
        watch.startTimer(10);
        dialog.runModalLoop();
        depthAfter = mm->eventContextDepth.get();
        window->right.onPaint = nullptr;
    };
    click();
    EXPECT_TRUE(dialogPainted) << "the modal window never painted";
    EXPECT_TRUE(behindPainted) << "the window behind it never repainted";
    EXPECT_EQ(depthInside, 1) << "a timer's batch inside the loop is an outermost event";
    EXPECT_GE(depthAfter, 1) << "the click's event is open again after the loop";
}

}  // namespace
