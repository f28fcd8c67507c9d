// The console list's costs over 100,000 listed rows: a full rebuild by a
// text filter and by a regular expression (the measures cached, as after
// the first showing), and painting one screenful of rows beside the
// toolkit's own list box painting the same texts with the same font, each
// into an image of the same size.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/qelem.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivwindow.h"

namespace {

// Fills one console with kRows rows and builds a single list model over it, s_list, which the four
// benchmarks share. The rebuild pair times updateData under a filter and puts the full list back
// at its end, because the painting pair registered after it scrolls to the middle row. That pair
// draws the list's own component and a plain list box reading the same s_list rows. The host and
// the toolkit must be up, and fill done, before the benchmarks run.
constexpr int kRows = 100000;
constexpr int kWidth = 640, kHeight = 480;

t_object *s_console = nullptr;
std::unique_ptr<KivWindowEventViewerModel> s_list;

void fill()
{
    s_console = kivwindow_new();
    for (int i = 0; i < kRows; ++i) {
        const std::string text = "row " + std::to_string(i) + (i % 10 == 0 ? " a longer line of output text" : "");
        kivwindow_poststring(s_console, nullptr, i % 17 == 0 ? 1 : 0, 7, text.c_str());
        // Draining after each 5000 posts keeps the queue from growing to all the rows. Row 99,999
        // also gives 4999, so the last batch goes here too; the loop below matters once kRows is
        // not a multiple of 5000.
        if (i % 5000 == 4999)
            while (kivwindow_queued(s_console) > 0)
                sched_dequeue();
    }
    while (kivwindow_queued(s_console) > 0)
        sched_dequeue();
    // An empty queue only says that the rows were taken; these further turns let any work the
    // draining put off run before the model is built.
    for (int i = 0; i < 8; ++i)
        sched_dequeue();
    s_list = std::make_unique<KivWindowEventViewerModel>(s_console, nullptr, juce::Font(12.0f));
    s_list->updateData();
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void rebuild(benchmark::State &state, const char *filter)
{
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s_list->setFilterText("");
        s_list->updateData();
        // Set while the clock is paused, so the figure holds only updateData going from all the
        // rows to the filtered ones.
        s_list->setFilterText(filter);
        state.ResumeTiming();
        const auto start = Clock::now();
        s_list->updateData();
        total += ms_since(start);
        ++n;
    }
    state.counters["ms"] = n ? total / static_cast<double>(n) : 0;
    // Of the numbers 0 to 99,999, 40,951 contain a 7 (100,000 less 9 to the 5th), so a list left
    // filtered could fall short of the row kRows / 2 that the painting benchmarks scroll to.
    s_list->setFilterText("");
    s_list->updateData();
}

void BM_RebuildByText(benchmark::State &state) { rebuild(state, "7"); }
BENCHMARK(BM_RebuildByText)->Unit(benchmark::kMillisecond);

// Takes numbers ending in 7: row 17 but not row 71. The rows with the longer tail have numbers
// ending in 0, so a match here ends at the $ and not at the space.
void BM_RebuildByExpression(benchmark::State &state) { rebuild(state, "/^row [0-9]*7( |$)/"); }
BENCHMARK(BM_RebuildByExpression)->Unit(benchmark::kMillisecond);

// Paints the component into an image of its size, timing each painting.
void paint(benchmark::State &state, juce::Component &component)
{
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        juce::Graphics g(image);
        component.paintEntireComponent(g, false);
        total += ms_since(start);
        ++n;
    }
    state.counters["us"] = n ? 1000 * total / static_cast<double>(n) : 0;
}

void BM_PaintScreenful(benchmark::State &state)
{
    EventViewerComponent component(s_list.get());
    component.setBounds(0, 0, kWidth, kHeight);
    component.list().scrollToEnsureRowIsOnscreen(kRows / 2);
    paint(state, component);
}
BENCHMARK(BM_PaintScreenful)->Unit(benchmark::kMicrosecond);

// The toolkit's list box painting the same rows' texts, one line each.
class StockRows : public juce::ListBoxModel {
public:
    int getNumRows() override { return static_cast<int>(s_list->shownRows().size()); }
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool) override
    {
        g.fillAll(row & 1 ? juce::Colours::lightgrey : juce::Colours::white);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        g.drawText(juce::String::fromUTF8(s_list->shownRows()[static_cast<size_t>(row)]->text), 10, 0, width - 15,
                   height, juce::Justification::centredLeft);
    }
    juce::Font font{12.0f};
};

void BM_PaintScreenfulStockListBox(benchmark::State &state)
{
    StockRows rows;
    juce::ListBox box("stock", &rows);
    // 12 * 1.5 gives 18 pixels a row, so about 27 rows show in the 480 pixels.
    box.setRowHeight(static_cast<int>(rows.font.getHeight() * 1.5f));
    box.setBounds(0, 0, kWidth, kHeight);
    box.updateContent();
    box.scrollToEnsureRowIsOnscreen(kRows / 2);
    paint(state, box);
}
BENCHMARK(BM_PaintScreenfulStockListBox)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("console list over 100,000 rows: a full rebuild by a text filter (target <= 100 ms) and by a\n"
                "regular expression (target <= 300 ms); painting a screenful (640 x 480) within 1.5x of the\n"
                "toolkit's list box painting the same texts.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    // Has to come before fill, which makes a juce::Font.
    juce::ScopedJuceInitialiser_GUI toolkit;
    fill();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    const double ours = keeper.kept["BM_PaintScreenful"], stock = keeper.kept["BM_PaintScreenfulStockListBox"];
    std::printf("\n  rebuild by text: %.1f ms (target <= 100 ms)\n", keeper.kept["BM_RebuildByText"]);
    std::printf("  rebuild by expression: %.1f ms (target <= 300 ms)\n", keeper.kept["BM_RebuildByExpression"]);
    std::printf("  a screenful: %.0f us, the toolkit's list box %.0f us: %.2fx (target <= 1.5x)\n", ours, stock,
                stock > 0 ? ours / stock : 0.0);
    // The model goes before the console it was built on and while the toolkit is still up; left to
    // static destruction it would outlive both.
    s_list.reset();
    object_free(s_console);
    return 0;
}
