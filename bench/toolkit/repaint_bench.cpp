// What a one-rectangle repaint of a large window costs: a 1280x800 window
// holding 500 components, none of which meets the rectangle, repainted
// there and painted, with the window's kept image (the default) and with
// the toolkit's stock painting (style flag 0x8000), on a private X server.
// The kept image should be the faster. The time is that of the repaint
// request and of the call that paints: a paint whose last image is still
// on its way to the server waits for it (the stock peer until its next
// tick), and that wait is the server's and the timer's, not the painting's.
//
// That wait is most of the wall time: the kept image takes the server's
// completion as soon as it is asked to paint again, but the stock peer
// reads it only on its vertical-blank tick (100 Hz on the private server),
// so each of its repaints waits about 10 ms for a fraction of a
// millisecond measured. Left to find its own iteration count from the
// measured time, the benchmark ran thousands of such repaints a repetition
// and the stock case did not finish in minutes; the count is therefore
// fixed, and the wall time per repaint is reported beside the measured
// time ("wall_ms").
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <string>

#include "ondisplay.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
const juce::Rectangle<int> kRepainted(600, 380, 80, 40);

struct Box final : juce::Component {
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::steelblue); }
};

// A window of 500 boxes in a grid of 25 by 20 cells of 51 by 40 pixels,
// the rectangle repainted in a gap between them.
struct Big final : juce::Component {
    Big()
    {
        setOpaque(true);
        for (int i = 0; i < 500; ++i) {
            auto box = std::make_unique<Box>();
            const juce::Rectangle<int> at((i % 25) * 51 + 2, (i / 25) * 40 + 2, 40, 30);
            if (at.intersects(kRepainted))
                box->setBounds(at.withY(kHeight - 36));
            else
                box->setBounds(at);
            addAndMakeVisible(*box);
            boxes.push_back(std::move(box));
        }
        setSize(kWidth, kHeight);
    }
    void paint(juce::Graphics &g) override
    {
        g.fillAll(juce::Colours::white);
        ++paints;
    }
    std::vector<std::unique_ptr<Box>> boxes;
    int paints = 0;
};

struct Desk {
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    std::unique_ptr<Big> kept, stock;
    bool ok = false;
};

std::unique_ptr<Big> open(int flags)
{
    auto w = std::make_unique<Big>();
    w->addToDesktop(juce::ComponentPeer::windowHasTitleBar | flags);
    w->setTopLeftPosition(0, 0);
    w->setVisible(true);
    return w;
}

Desk &desk()
{
    static Desk d = [] {
        Desk made;
        made.toolkit = bench_start_display();
        if (!made.toolkit)
            return made;
        made.kept = open(0);
        made.stock = open(juce::ComponentPeer::windowIsNotLayerBacked);
        made.ok = made.kept->getPeer() != nullptr && made.stock->getPeer() != nullptr;
        return made;
    }();
    return d;
}

using Clock = std::chrono::steady_clock;

// Repaints the rectangle and waits for its paint; the time of the request
// and of the call that painted. The stock peer mostly paints on its tick,
// inside the dispatch of a message rather than in the call that asks: each
// dispatch is one message (or, with none waiting, a millisecond's sleep
// that paints nothing), timed like the call, so its painting is counted
// wherever it happens.
double repaintOnce(Big &w, juce::ComponentPeer *peer, juce::MessageManager *mm)
{
    const int before = w.paints;
    const auto asked = Clock::now();
    w.repaint(kRepainted);
    std::chrono::duration<double> spent = Clock::now() - asked;
    for (;;) {
        auto start = Clock::now();
        peer->performAnyPendingRepaintsNow();
        if (w.paints != before)
            return spent.count() + std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        mm->runDispatchLoopUntil(0);
        if (w.paints != before)
            return spent.count() + std::chrono::duration<double>(Clock::now() - start).count();
    }
}

void BM_RepaintOneRectangle(benchmark::State &state)
{
    Desk &d = desk();
    if (!d.ok) {
        state.SkipWithError("no display");
        return;
    }
    Big &w = state.range(0) == 0 ? *d.kept : *d.stock;
    juce::ComponentPeer *peer = w.getPeer();
    auto *mm = juce::MessageManager::getInstance();
    // The first paint of a window is whole: it is not measured.
    for (int i = 0; i < 3; ++i)
        repaintOnce(w, peer, mm);
    const auto began = Clock::now();
    for (auto _ : state)
        state.SetIterationTime(repaintOnce(w, peer, mm));
    const std::chrono::duration<double, std::milli> wall = Clock::now() - began;
    state.counters["wall_ms"] = wall.count() / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "kept image" : "stock peer (0x8000)");
}
BENCHMARK(BM_RepaintOneRectangle)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
