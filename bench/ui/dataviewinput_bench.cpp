// The data view's answers to the user that must not be felt: type-ahead
// over 100,000 rows (the burst's first key reads every row's text and
// sorts the cache; later keys search the cache), and a scroll step of
// 2,000 rows with colour and menu cells beside the toolkit's stock table
// whose stock components draw the same rounded swatches and menu texts.
// Targets: the first key under 100 ms and later keys under 1 ms (absolute:
// no peer has type-ahead); the scroll step under 16.7 ms and within 1.5x
// of the stock table.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/ui/dataview/cellclient.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataViewComponent.h"
#include "dataviewbench.h"
#include "viewbench.h"

namespace {

// Times type-ahead and scrolling on two data views. The type-ahead benchmarks call
// jdataview_keynavigate on the one in search_table() with the text typed so far, an empty text
// standing for the pause that ends a burst. The scroll benchmarks share the client in
// cell_table(): the data view shows its own cells, while StockCells asks that client for the same
// values and hands them to swatches and labels. Both tables are function statics, built at the
// first call and kept for later repetitions, so each benchmark fetches its table before its timing
// begins.
constexpr int kSearchRows = 100000;
constexpr int kRows = 2000, kWidth = 1280, kHeight = 800, kLine = 18;

t_atom sym_atom(const std::string &s)
{
    t_atom a;
    atom_setsym(&a, gensym(s.c_str()));
    return a;
}

// 100,000 rows of texts that share their first letters in runs, from a
// client that answers "getcelltext" from a table of its own.
struct SearchTable {
    kivtest::DvClient *client = kivtest::dvclient_make();
    t_jdataview *dv = jdataview_new();
    SearchTable()
    {
        jdataview_setclient(dv, &client->ob);
        t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
        // Row 12 becomes mrow95028 and row 13 nrow2944 (13 * 7919 = 102,947, less 100,003). 7919
        // shares no factor with 100,003 and n stays below it, so no two rows get the same number,
        // and the texts do not arrive already sorted.
        for (uintptr_t n = 1; n <= kSearchRows; ++n) {
            (*client->names)[n] = std::string(1, static_cast<char>('a' + n % 26)) + "row" +
                                  std::to_string(n * 7919 % 100003);
            jdataview_addrow(dv, kivtest::rowid(n));
        }
        jdataview_setsearchcolumn(dv, col);
    }
};

SearchTable &search_table()
{
    static SearchTable t;
    return t;
}

void BM_TypeAheadFirstKey(benchmark::State &state)
{
    t_jdataview *dv = search_table().dv;
    double total = 0;
    for (auto _ : state) {
        jdataview_keynavigate(dv, "");  // the pause: the cache goes
        // The clock starts once the cache is gone, so the ms counter holds only the first key; the
        // benchmark's own time includes both calls.
        const auto start = std::chrono::steady_clock::now();
        jdataview_keynavigate(dv, "m");
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypeAheadFirstKey)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_TypeAheadLaterKey(benchmark::State &state)
{
    t_jdataview *dv = search_table().dv;
    // Drops what an earlier repetition left, then builds the cache anew before the clock starts.
    jdataview_keynavigate(dv, "");
    jdataview_keynavigate(dv, "m");
    // The texts grow as in typing, then wrap from mrow52 back to mr. None is empty, so the cache
    // built above stays in use through the loop.
    const char *texts[] = {"mr", "mro", "mrow", "mrow5", "mrow52"};
    size_t i = 0;
    // One pair of clock readings spans the loop, so their cost is not added to each short search.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        jdataview_keynavigate(dv, texts[i++ % 5]);
    state.counters["us"] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());
}
BENCHMARK(BM_TypeAheadLaterKey)->Unit(benchmark::kMicrosecond)->Repetitions(3);

// ---- The scroll step ----

struct CellTable {
    kivtest::CellClient *client = kivtest::cellclient_make();
    t_jdataview *dv = jdataview_new();
    CellTable()
    {
        jdataview_setclient(dv, &client->ob);
        for (const char *name : {"colour", "menu"}) {
            t_jcolumn *col = jdataview_addcolumn(dv, gensym(name), nullptr);
            jcolumn_setmaxwidth(col, 1000);
            jcolumn_setwidth(col, kWidth / 2);
            jcolumn_setrowcomponentmsg(col, gensym("rowcomponent"));
            jcolumn_setvaluemsg(col, gensym("value"), gensym("begin"), gensym("end"));
        }
        client->state->kinds["colour"] = {4, 0};
        client->state->kinds["menu"] = {5, 0};
        client->state->menu = {sym_atom("first"), sym_atom("second"), sym_atom("third")};
        for (uintptr_t n = 1; n <= kRows; ++n) {
            std::vector<t_atom> rgba(4);
            // Row 4 gets 4/7, 4/5, 1/3 and an alpha of 0.5. Every fourth row is translucent, which
            // sends its swatch through the split fill; the mix repeats after 420 rows.
            const double v[] = {(n % 7) / 7.0, (n % 5) / 5.0, (n % 3) / 3.0, n % 4 ? 1.0 : 0.5};
            for (int i = 0; i < 4; ++i)
                atom_setfloat(&rgba[static_cast<size_t>(i)], v[i]);
            client->state->values[{"colour", n}] = rgba;
            client->state->values[{"menu", n}] = {sym_atom(n % 2 ? "second" : "third")};
            jdataview_addrow(dv, kivtest::rowid(n));
        }
    }
};

CellTable &cell_table()
{
    static CellTable t;
    return t;
}

// Stock components drawing what the data view's cells draw: a rounded
// swatch (split when translucent) with its outline, and a menu's text.
class StockSwatch : public juce::Component {
public:
    void paint(juce::Graphics &g) override
    {
        // As wide as the cell less 8, up to 180; the two agree at 188, so the width does not jump.
        // A 640 by 18 cell gives a swatch of 180 by 12.
        const juce::Rectangle<float> r(4, 3, getWidth() < 188 ? getWidth() - 8.0f : 180.0f, getHeight() - 6.0f);
        if (colour.getAlpha() != 255) {
            const float cx = r.getCentreX(), cy = r.getCentreY();
            // The gradient runs at right angles to the diagonal from bottom left to top right and
            // is very short: for 180 by 12, from 0.12 left of and 1.8 above the centre to as far
            // beyond it. The fill thus looks split along that diagonal, the colour over black
            // above it and over white below.
            g.setGradientFill(juce::ColourGradient(juce::Colours::black.overlaidWith(colour), cx - 0.01f * r.getHeight(),
                                                   cy - 0.01f * r.getWidth(), juce::Colours::white.overlaidWith(colour),
                                                   cx + 0.01f * r.getHeight(), cy + 0.01f * r.getWidth(), false));
        } else {
            g.setColour(colour);
        }
        g.fillRoundedRectangle(r, 0.5f * r.getHeight());
        g.setColour(juce::Colours::black);
        g.drawRoundedRectangle(r, 0.5f * r.getHeight(), 1.0f);
    }
    juce::Colour colour;
};

class StockCells : public juce::TableListBoxModel {
public:
    int getNumRows() override { return kRows; }
    void paintRowBackground(juce::Graphics &g, int row, int, int, bool) override
    {
        g.fillAll(row % 2 ? juce::Colours::white : juce::Colours::whitesmoke);
    }
    void paintCell(juce::Graphics &, int, int, int, int, bool) override {}
    // The table passes the component it holds for the cell, or null when it has none, and owns
    // what is returned. Reusing that component spares an allocation at each refresh.
    juce::Component *refreshComponentForCell(int row, int column, bool, juce::Component *existing) override
    {
        // Table rows count from 0 and the client's ids from 1, so table row 0 asks for id 1, the
        // first row added to the data view.
        const auto id = static_cast<uintptr_t>(row + 1);
        t_atom av[16];
        long count = 16;
        t_object *client = &cell_table().client->ob;
        object_method(client, gensym("getcellvalue"), gensym(column == 1 ? "colour" : "menu"), kivtest::rowid(id),
                      &count, av);
        if (column == 1) {
            auto *swatch = dynamic_cast<StockSwatch *>(existing);
            if (!swatch)
                swatch = new StockSwatch;
            swatch->colour = juce::Colour::fromFloatRGBA(static_cast<float>(atom_getfloat(av)),
                                                         static_cast<float>(atom_getfloat(av + 1)),
                                                         static_cast<float>(atom_getfloat(av + 2)),
                                                         static_cast<float>(atom_getfloat(av + 3)));
            // The colour is a plain field, so setting it does not mark the swatch for redrawing.
            swatch->repaint();
            return swatch;
        }
        auto *label = dynamic_cast<juce::Label *>(existing);
        if (!label)
            label = new juce::Label;
        // With no atoms given av holds nothing to read, and the reused label is emptied so that it
        // does not keep another row's text.
        label->setText(count > 0 ? juce::String(atom_getsym(av)->s_name) : juce::String(), juce::dontSendNotification);
        return label;
    }
};

void BM_ColourAndMenuCellsScroll(benchmark::State &state)
{
    kivbench::scroll_dataview(state, cell_table().dv, kWidth, kHeight, kLine);
}
BENCHMARK(BM_ColourAndMenuCellsScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_StockSwatchesScroll(benchmark::State &state)
{
    // Builds the table now, so that the first cell refresh does not have to.
    cell_table();
    StockCells model;
    kivbench::scroll_stock_table(state, model, "colour", "menu", kWidth, kHeight, kLine);
}
BENCHMARK(BM_StockSwatchesScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "Type-ahead over 100,000 rows (the first key of a burst builds and sorts the "
                                   "cache, later keys search it), and a scroll step at 1280 x 800 of 2,000 rows with "
                                   "a colour cell and a menu cell each beside the stock table with stock components "
                                   "drawing the same swatches and texts.\nTargets: the first key under 100 ms, later "
                                   "keys under 1 ms; the step under 16.7 ms and within 1.5x of the stock table.",
                                   keeper);
    if (!gui)
        return 1;
    const double a = keeper.kept["BM_ColourAndMenuCellsScroll"], b = keeper.kept["BM_StockSwatchesScroll"];
    // The units differ, as the two counters do: the later key's target of 1 ms is 1000 in this
    // figure.
    std::printf("\n  first key: %.2f ms, later key: %.3f us\n", keeper.kept["BM_TypeAheadFirstKey"],
                keeper.kept["BM_TypeAheadLaterKey"]);
    std::printf("  scroll step: %.2f ms beside %.2f ms = %.2fx\n", a, b, b > 0 ? a / b : 0.0);
    return 0;
}
