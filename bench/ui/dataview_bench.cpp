// The data view beside the toolkit's stock table and the standard library,
// with the same client answering the same messages:
// - one scroll step (the view moved, then the whole 1280 x 800 list
//   painted) of a data view of 100,000 rows and 6 columns, beside a stock
//   table whose cells ask the client for the same texts;
// - a textual sort of 100,000 rows, beside std::stable_sort of the row ids
//   asking the client for the same texts with the same comparison.
// Targets: the step under 16.7 ms and within 1.5x of the stock table; the
// sort within 1.5x of std::stable_sort.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <strings.h>
#include <vector>

#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"
#include "dataviewbench.h"
#include "viewbench.h"

namespace {

constexpr int kRows = 100000, kWidth = 1280, kHeight = 800, kLine = 18, kColumns = 6;

const char *const kColumnNames[kColumns] = {"name", "num", "c3", "c4", "c5", "c6"};

// The client of both sides: a text per row for "name", a number for
// "num", short texts for the other columns; the rows in a shuffled order.
struct Table {
    kivtest::DvClient *client = kivtest::dvclient_make();
    t_jdataview *dv = jdataview_new();
    std::vector<void *> shuffled;

    Table()
    {
        jdataview_setclient(dv, &client->ob);
        for (const char *name : kColumnNames) {
            t_jcolumn *col = jdataview_addcolumn(dv, gensym(name), nullptr);
            jcolumn_setmaxwidth(col, 1000);
            jcolumn_setwidth(col, kWidth / kColumns);
        }
        std::mt19937 rng(7);
        for (uintptr_t n = 1; n <= kRows; ++n) {
            (*client->names)[n] = "row " + std::to_string(rng() % kRows) + ": a message posted by an object";
            (*client->values)[n] = static_cast<double>(rng() % 1000);
            for (int c = 2; c < kColumns; ++c)
                (*client->texts)[kColumnNames[c]][n] = std::to_string(n * c);
            shuffled.push_back(kivtest::rowid(n));
        }
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        refill();
    }
    ~Table()
    {
        object_free(dv);
        object_free(client);
    }
    void refill()
    {
        jdataview_clear(dv);
        jdataview_addrows(dv, kRows, shuffled.data());
    }
};

Table &table()
{
    static Table t;
    return t;
}

// The stock table asks the client as the data view does: a 2048-byte
// buffer per painted cell, stripes by row.
class StockClientTable : public juce::TableListBoxModel {
public:
    int getNumRows() override { return kRows; }
    void paintRowBackground(juce::Graphics &g, int row, int, int, bool) override
    {
        g.fillAll(row % 2 ? juce::Colours::white : juce::Colours::whitesmoke);
    }
    void paintCell(juce::Graphics &g, int row, int column, int width, int height, bool) override
    {
        char text[2048] = {0};
        object_method(&table().client->ob, gensym("getcelltext"), gensym(kColumnNames[column - 1]),
                      table().shuffled[static_cast<size_t>(row)], text, reinterpret_cast<void *>(2048L));
        g.setColour(juce::Colours::black);
        g.setFont(14.0f);
        g.drawText(juce::String::fromUTF8(text), 4, 0, width - 4, height, juce::Justification::centredLeft, true);
        g.setColour(juce::Colours::white.withAlpha(0.2f));
        g.fillRect(width - 1, 0, 1, height);
    }
};

void scrollSteps(benchmark::State &state, juce::Component &list, juce::Viewport &viewport)
{
    kivbench::scroll_steps(state, list, viewport, kWidth, kHeight, kLine);
}

void BM_DataViewScroll(benchmark::State &state)
{
    kivbench::scroll_dataview(state, table().dv, kWidth, kHeight, kLine);
}
BENCHMARK(BM_DataViewScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_StockTableScroll(benchmark::State &state)
{
    table();
    StockClientTable model;
    juce::TableListBox list("stock table", &model);
    for (int c = 1; c <= kColumns; ++c)
        list.getHeader().addColumn(kColumnNames[c - 1], c, kWidth / kColumns);
    list.setRowHeight(kLine);
    list.updateContent();
    scrollSteps(state, list, *list.getViewport());
}
BENCHMARK(BM_StockTableScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_DataViewTextSort(benchmark::State &state)
{
    Table &t = table();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.refill();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        jdataview_sort(t.dv, gensym("name"), 1);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DataViewTextSort)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

void BM_StableSortSameMessages(benchmark::State &state)
{
    Table &t = table();
    t_object *client = &t.client->ob;
    t_symbol *name = gensym("name"), *getcelltext = gensym("getcelltext");
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<void *> rows = t.shuffled;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::stable_sort(rows.begin(), rows.end(), [&](void *a, void *b) {
            char ta[512] = {0}, tb[512] = {0};
            object_method(client, getcelltext, name, a, ta, reinterpret_cast<void *>(512L));
            object_method(client, getcelltext, name, b, tb, reinterpret_cast<void *>(512L));
            return strcasecmp(ta, tb) < 0;
        });
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StableSortSameMessages)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The data view beside the stock table (a scroll step at 1280 x 800 of 100,000 rows, "
                                   "6 columns) and beside std::stable_sort (a textual sort of 100,000 rows), the same "
                                   "client messages on both sides.\nTargets: the step under 16.7 ms and within 1.5x of "
                                   "the stock table; the sort within 1.5x.",
                                   keeper);
    if (!gui)
        return 1;
    auto line = [&](const char *what, const char *ours, const char *stock) {
        const double a = keeper.kept[ours], b = keeper.kept[stock];
        std::printf("  %s: %.2f ms beside %.2f ms = %.2fx\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    std::printf("\n");
    line("scroll step", "BM_DataViewScroll", "BM_StockTableScroll");
    line("textual sort", "BM_DataViewTextSort", "BM_StableSortSameMessages");
    return 0;
}
