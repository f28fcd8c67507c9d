// What indenting a whole document costs: a prefix put on each of 10,000
// lines in one step (the document's each-line prefix, which counts the
// line starts once), beside the stock way of inserting it line by line
// (each insertion counts the starts of every later line again). The first
// should be far faster; run with --benchmark_repetitions=9 and compare the
// medians.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "toolkit/codeeditor.h"

namespace {

constexpr int kLines = 10000;

const juce::String &document_text()
{
    static const juce::String text = [] {
        juce::String t;
        for (int i = 0; i < kLines; ++i)
            t << "line " << i << " of the code\n";
        return t;
    }();
    return text;
}

void BM_PrefixEachLineInOneStep(benchmark::State &state)
{
    juce::CodeDocument doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.replaceAllContent(document_text());
        doc.clearUndoHistory();
        state.ResumeTiming();
        doc.prependEachLineInSelection(juce::CodeDocument::Position(doc, 0, 0),
                                       juce::CodeDocument::Position(doc, kLines - 1, 0), "    ", false);
    }
    if (doc.getLine(kLines - 1) != "    line 9999 of the code\n")
        state.SkipWithError("the last line was not prefixed");
}
BENCHMARK(BM_PrefixEachLineInOneStep)->Unit(benchmark::kMillisecond);

void BM_StockInsertLineByLine(benchmark::State &state)
{
    juce::CodeDocument doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.replaceAllContent(document_text());
        doc.clearUndoHistory();
        state.ResumeTiming();
        for (int line = 0; line < kLines; ++line)
            doc.insertText(juce::CodeDocument::Position(doc, line, 0), "    ");
    }
    if (doc.getLine(kLines - 1) != "    line 9999 of the code\n")
        state.SkipWithError("the last line was not prefixed");
}
BENCHMARK(BM_StockInsertLineByLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
