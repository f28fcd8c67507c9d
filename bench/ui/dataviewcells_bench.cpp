// The data view's cell components beside the toolkit's stock table with
// stock labels and toggle buttons: one scroll step (the view moved, the
// cells of the rows that came into sight refreshed, then the whole
// 1280 x 800 list painted) of 2,000 rows, each with a text cell and a
// check-box cell, the same client answering the same messages on both
// sides. Targets: the step under 16.7 ms and within 1.5x of the stock
// table.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/ui/dataview/cellclient.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"
#include "dataviewbench.h"
#include "viewbench.h"

namespace {

constexpr int kRows = 2000, kWidth = 1280, kHeight = 800, kLine = 18;

struct Table {
    kivtest::CellClient *client = kivtest::cellclient_make();
    t_jdataview *dv = jdataview_new();

    Table()
    {
        jdataview_setclient(dv, &client->ob);
        for (const char *name : {"text", "check"}) {
            t_jcolumn *col = jdataview_addcolumn(dv, gensym(name), nullptr);
            jcolumn_setmaxwidth(col, 1000);
            jcolumn_setwidth(col, kWidth / 2);
            jcolumn_setrowcomponentmsg(col, gensym("rowcomponent"));
            jcolumn_setvaluemsg(col, gensym("value"), gensym("begin"), gensym("end"));
        }
        client->state->kinds["text"] = {2, 0};
        client->state->kinds["check"] = {1, 0};
        for (uintptr_t n = 1; n <= kRows; ++n) {
            t_atom a;
            atom_setlong(&a, static_cast<long>(n * 7));
            client->state->values[{"text", n}] = {a};
            atom_setlong(&a, static_cast<long>(n % 2));
            client->state->values[{"check", n}] = {a};
            jdataview_addrow(dv, kivtest::rowid(n));
        }
    }
    ~Table()
    {
        object_free(dv);
        object_free(client);
    }
    // What a cell asks the client, for the stock side.
    std::string text(uintptr_t row)
    {
        char buf[2048] = {0};
        object_method(&client->ob, gensym("getcelltext"), gensym("text"), kivtest::rowid(row), buf,
                      reinterpret_cast<void *>(2048L));
        return buf;
    }
    long checked(uintptr_t row)
    {
        t_atom a;
        long count = 16;
        object_method(&client->ob, gensym("getcellvalue"), gensym("check"), kivtest::rowid(row), &count, &a);
        return count > 0 ? static_cast<long>(atom_getlong(&a)) : 0;
    }
};

Table &table()
{
    static Table t;
    return t;
}

// The stock table builds a label and a toggle per cell and refreshes them
// from the same client messages.
class StockCells : public juce::TableListBoxModel {
public:
    int getNumRows() override { return kRows; }
    void paintRowBackground(juce::Graphics &g, int row, int, int, bool) override
    {
        g.fillAll(row % 2 ? juce::Colours::white : juce::Colours::whitesmoke);
    }
    void paintCell(juce::Graphics &, int, int, int, int, bool) override {}
    juce::Component *refreshComponentForCell(int row, int column, bool, juce::Component *existing) override
    {
        const auto id = static_cast<uintptr_t>(row + 1);
        if (column == 1) {
            auto *label = dynamic_cast<juce::Label *>(existing);
            if (!label)
                label = new juce::Label;
            label->setText(juce::String::fromUTF8(table().text(id).c_str()), juce::dontSendNotification);
            return label;
        }
        auto *toggle = dynamic_cast<juce::ToggleButton *>(existing);
        if (!toggle)
            toggle = new juce::ToggleButton;
        toggle->setToggleState(table().checked(id) != 0, juce::dontSendNotification);
        return toggle;
    }
};

void BM_DataViewCellsScroll(benchmark::State &state)
{
    kivbench::scroll_dataview(state, table().dv, kWidth, kHeight, kLine);
}
BENCHMARK(BM_DataViewCellsScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_StockCellsScroll(benchmark::State &state)
{
    table();
    StockCells model;
    kivbench::scroll_stock_table(state, model, "text", "check", kWidth, kHeight, kLine);
}
BENCHMARK(BM_StockCellsScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The data view's cells beside the stock table with stock labels and toggle buttons "
                                   "(a scroll step at 1280 x 800 of 2,000 rows, a text cell and a check-box cell "
                                   "each), the same client messages on both sides.\nTargets: the step under 16.7 ms "
                                   "and within 1.5x of the stock table.",
                                   keeper);
    if (!gui)
        return 1;
    const double a = keeper.kept["BM_DataViewCellsScroll"], b = keeper.kept["BM_StockCellsScroll"];
    std::printf("\n  scroll step: %.2f ms beside %.2f ms = %.2fx\n", a, b, b > 0 ? a / b : 0.0);
    return 0;
}
