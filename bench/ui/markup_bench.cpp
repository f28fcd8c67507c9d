// Markup text beside the toolkit's own text layout: a 10 KB markup text
// with 100 links (bold, italic and font runs between them) parsed and laid
// out at 600 pixels into a hypertext, beside a juce::TextLayout of the
// same runs (the same texts, fonts and colours, built from an attributed
// string directly) laid out at the same width.
// Target: the markup within 2x of the direct layout.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>

#include "ui/docs/markuplayout.h"
#include "ui/widgets/HypertextComponent.h"
#include "viewbench.h"

namespace {

constexpr float kWidth = 600;

// Milliseconds per iteration, the counter the comparison reads (the last
// counter by name).
benchmark::Counter per_iteration_ms(const benchmark::State &state)
{
    return benchmark::Counter(1e-3 * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string markup_text()
{
    std::string text;
    for (int i = 0; text.size() < 10 * 1024 || i < 100; ++i) {
        if (i < 100)
            text += "See <a href=\"open " + std::to_string(i) + "\">page " + std::to_string(i) + "</a> for ";
        text += "the <b>details</b> of <i>each</i> <font color=\"#804000\">object</font> and its messages. ";
    }
    return text;
}

// The runs the markup gives, made once, as the toolkit's own layout would
// be handed them.
juce::AttributedString same_runs()
{
    HypertextComponent h;
    MarkupStyle style;
    MarkupError error;
    markup_layout(h, markup_text().c_str(), nullptr, style, &error);
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    for (const auto &r : h.getRuns())
        s.append(r.text, r.font, r.colour);
    return s;
}

void BM_MarkupParseAndLayout(benchmark::State &state)
{
    const std::string text = markup_text();
    HypertextComponent h;
    h.setSize(static_cast<int>(kWidth), 400);
    MarkupStyle style;
    size_t links = 0;
    for (auto _ : state) {
        MarkupError error;
        markup_layout(h, text.c_str(), nullptr, style, &error);
        h.relayout();
        links = h.getLinks().size();
        benchmark::DoNotOptimize(h.getTextHeight());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["links"] = static_cast<double>(links);
    state.counters["ms"] = per_iteration_ms(state);
}

void BM_TextLayoutOfTheSameRuns(benchmark::State &state)
{
    const juce::AttributedString runs = same_runs();
    for (auto _ : state) {
        juce::TextLayout layout;
        layout.createLayout(runs, kWidth);
        benchmark::DoNotOptimize(layout.getHeight());
    }
    state.counters["ms"] = per_iteration_ms(state);
}

BENCHMARK(BM_MarkupParseAndLayout)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_TextLayoutOfTheSameRuns)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "A 10 KB markup text with 100 links parsed and laid out, beside a "
                                   "juce::TextLayout of the same runs.\nTarget: within 2x.",
                                   keeper);
    if (!gui)
        return 1;
    const double ours = keeper.kept["BM_MarkupParseAndLayout"], direct = keeper.kept["BM_TextLayoutOfTheSameRuns"];
    std::printf("\n  markup: %.3f ms beside %.3f ms = %.2fx\n", ours, direct, direct > 0 ? ours / direct : 0.0);
    return 0;
}
