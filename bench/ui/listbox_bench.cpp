// The list boxes beside the toolkit's stock ones, side by side with the
// same texts: one scroll step (the view moved, then the whole 1280 x 800
// list painted) of
// - a variable-height list of 100,000 rows of 1 to 4 lines, beside the
//   stock list of 100,000 one-line rows;
// - a sectioned table of 100,000 rows in 10 sections (headers shown) and
//   6 columns, beside the stock table of the same rows and columns.
// Targets: each step under 16.7 ms and within 1.5x of its stock peer.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "viewbench.h"
#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/HierarchicalTableListBox.h"
#include "ui/dataview/IrregularListBox.h"

namespace {

// Four lists go through the same scroll routine with the same window size and line height, so each
// pair differs in the list class and its row layout more than in the drawing. The models share the
// text and painting helpers and hold no row data beyond the section list. Each benchmark makes its
// model before its list, so the list is destroyed first, and updates the content before scrolling.
// The ratios in main come from the times kept under the benchmarks' names.
constexpr int kRows = 100000, kWidth = 1280, kHeight = 800, kLine = 18, kColumns = 6, kSections = 10;

const juce::String &rowText(int row)
{
    static std::vector<juce::String> texts = [] {
        std::vector<juce::String> t;
        t.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            t.push_back("row " + juce::String(i) + ": a message posted by an object");
        return t;
    }();
    // The stock table has ten rows more than there are texts, so rows 100,000 to 100,009 get the
    // last text instead of reading past the end.
    return texts[static_cast<size_t>(juce::jlimit(0, kRows - 1, row))];
}

void paintRow(int row, juce::Graphics &g, int width, int height, bool selected)
{
    g.fillAll(selected ? juce::Colours::lightblue : (row % 2 ? juce::Colours::white : juce::Colours::whitesmoke));
    g.setColour(juce::Colours::black);
    g.setFont(13.0f);
    // The text keeps to the top line of a taller row, so a row of four lines costs no more text
    // than a row of one.
    g.drawText(rowText(row), 4, 0, width - 8, juce::jmin(height, kLine), juce::Justification::centredLeft, true);
}

class TallRows : public juce::IrregularListBoxModel {
public:
    int getNumRows() override { return kRows; }
    // The heights repeat as 1, 4, 3, 2 lines, 2.5 on average. At 18 pixels a line that is 45
    // pixels a row, so about 18 rows fill the view where the stock list shows about 44.
    int getLinesForRow(int row) override { return 1 + (row * 7) % 4; }
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override
    {
        paintRow(row, g, width, height, selected);
    }
};

class StockRows : public juce::ListBoxModel {
public:
    int getNumRows() override { return kRows; }
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override
    {
        paintRow(row, g, width, height, selected);
    }
};

void paintCellText(juce::Graphics &g, int row, int column, int width, int height)
{
    g.setColour(juce::Colours::black);
    g.setFont(13.0f);
    // Column numbers start at 1, the column with the long text; the others show a product, such as
    // 36 for row 12 in column 3.
    g.drawText(column == 1 ? rowText(row) : juce::String(row * column), 2, 0, width - 4, height,
               juce::Justification::centredLeft, true);
}

class Sections : public kivtest::TableModel {
public:
    Sections()
    {
        // Ten sections of 10,000 rows each; the division must stay exact for the total to match
        // the stock table's data rows.
        for (int s = 0; s < kSections; ++s) {
            kivtest::Section section{kRows / kSections, 0};
            section.name = "Section " + std::to_string(s);
            sections.push_back(section);
        }
    }
    void paintSectionCell(juce::Graphics &g, void *s, int row, int column, int width, int height, bool) override
    {
        // The row counts from the start of its section, so it is turned into a row of the whole
        // table: row 25 of section 3 is 30,025, and gets the text the flat list gives that row.
        paintCellText(g, index(s) * (kRows / kSections) + row, column, width, height);
    }
};

class StockTable : public juce::TableListBoxModel {
public:
    // The same rows, a header row as one more row before each section.
    int getNumRows() override { return kRows + kSections; }
    void paintRowBackground(juce::Graphics &g, int row, int, int, bool selected) override
    {
        // The toolkit asks for the background once per row and then for each cell, so the fill is
        // kept out of the cell painting.
        g.fillAll(selected ? juce::Colours::lightblue : (row % 2 ? juce::Colours::white : juce::Colours::whitesmoke));
    }
    void paintCell(juce::Graphics &g, int row, int column, int width, int height, bool) override
    {
        paintCellText(g, row, column, width, height);
    }
};

template <class List>
void addColumns(List &table)
{
    // Column ids start at 1 because the toolkit's header does not accept 0. Each is 1280 / 6 = 213
    // pixels wide, 1,278 in all, so the six fit the view without scrolling sideways.
    for (int c = 1; c <= kColumns; ++c)
        table.getHeader().addColumn("column " + juce::String(c), c, kWidth / kColumns);
}

// One step: the view a few lines further (back to the top near the end),
// then the whole list painted.
void scrollSteps(benchmark::State &state, juce::Component &list, juce::Viewport &viewport)
{
    // The line height passed here is the same for all four lists, whatever their rows' real
    // heights, so they are scrolled by the same rule.
    kivbench::scroll_steps(state, list, viewport, kWidth, kHeight, kLine);
}

void BM_IrregularListScroll(benchmark::State &state)
{
    TallRows model;
    juce::IrregularListBox list("tall", &model);
    // Gives the height of one line, not of a row: a row of three lines becomes 54 pixels high.
    list.setLineHeight(kLine);
    list.updateContent();
    scrollSteps(state, list, *list.getViewport());
}
BENCHMARK(BM_IrregularListScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_StockListScroll(benchmark::State &state)
{
    StockRows model;
    juce::ListBox list("stock", &model);
    list.setRowHeight(kLine);
    list.updateContent();
    scrollSteps(state, list, *list.getViewport());
}
BENCHMARK(BM_StockListScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SectionedTableScroll(benchmark::State &state)
{
    Sections model;
    HierarchicalTableListBox table("sections", &model);
    addColumns(table);
    // Set to the same height as the stock table's rows, so both show a similar number of rows in
    // each painted frame.
    table.setRowHeight(kLine);
    table.updateContent();
    scrollSteps(state, table, *table.getViewport());
}
BENCHMARK(BM_SectionedTableScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_StockTableScroll(benchmark::State &state)
{
    StockTable model;
    juce::TableListBox table("stock table", &model);
    addColumns(table);
    table.setRowHeight(kLine);
    table.updateContent();
    scrollSteps(state, table, *table.getViewport());
}
BENCHMARK(BM_StockTableScroll)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "One scroll step (moved, then painted at 1280 x 800) of the list boxes beside the "
                                   "stock ones.\nTargets: under 16.7 ms and within 1.5x of the stock peer.",
                                   keeper);
    if (!gui)
        return 1;
    // Both names must be those of benchmark functions above, with the stock peer second, as it is
    // the divisor.
    auto line = [&](const char *what, const char *ours, const char *stock) {
        const double a = keeper.kept[ours], b = keeper.kept[stock];
        // A stock time of zero prints 0.00x instead of dividing by it. Times of 3 ms and 2 ms
        // print 1.50x, just at the target.
        std::printf("  %s: %.2f ms beside %.2f ms stock = %.2fx\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    std::printf("\n");
    line("tall rows (100,000 of 1-4 lines)", "BM_IrregularListScroll", "BM_StockListScroll");
    line("sectioned table (10 x 10,000 rows, 6 columns)", "BM_SectionedTableScroll", "BM_StockTableScroll");
    return 0;
}
