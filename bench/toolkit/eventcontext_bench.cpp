// What the event contexts cost a click: a mouse-down and mouse-up
// dispatched through a window's peer with no listener (the toolkit's own
// work and the depth count) and with two listeners (the application's and
// one more), on a private X server. The second should stay within 1.05x
// of the first.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include "ondisplay.h"

namespace {

struct Quiet final : juce::EventContextListener {
    int seen = 0;
    void eventContextBegin(EventContextType, void *, int) override { ++seen; }
    void eventContextEnd(int) override { ++seen; }
};

struct Target final : juce::Component {
    int clicks = 0;
    void mouseDown(const juce::MouseEvent &) override { ++clicks; }
};

struct Desk {
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    std::unique_ptr<Target> window;
    bool ok = false;
};

Desk &desk()
{
    static Desk d = [] {
        Desk made;
        made.toolkit = bench_start_display();
        if (!made.toolkit)
            return made;
        made.window = std::make_unique<Target>();
        made.window->setSize(400, 300);
        made.window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        made.window->setVisible(true);
        made.ok = made.window->getPeer() != nullptr;
        return made;
    }();
    return d;
}

void click(juce::ComponentPeer *peer, juce::int64 &time)
{
    using Source = juce::MouseInputSource::InputSourceType;
    peer->handleMouseEvent(Source::mouse, {50, 50}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f,
                           0.0f, ++time);
    peer->handleMouseEvent(Source::mouse, {50, 50}, juce::ModifierKeys(), 0.0f, 0.0f, ++time);
}

void BM_ClickDispatch(benchmark::State &state)
{
    Desk &d = desk();
    if (!d.ok) {
        state.SkipWithError("no display");
        return;
    }
    auto *mm = juce::MessageManager::getInstance();
    Quiet a, b;
    if (state.range(0) >= 1)
        mm->addEventContextListener(&a);
    if (state.range(0) >= 2)
        mm->addEventContextListener(&b);
    juce::ComponentPeer *peer = d.window->getPeer();
    // Clicks far apart in time: no double clicks.
    juce::int64 time = juce::Time::currentTimeMillis();
    for (auto _ : state) {
        time += 1000;
        click(peer, time);
    }
    mm->removeEventContextListener(&a);
    mm->removeEventContextListener(&b);
    state.counters["clicks"] = d.window->clicks;
}
BENCHMARK(BM_ClickDispatch)->Arg(0)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
