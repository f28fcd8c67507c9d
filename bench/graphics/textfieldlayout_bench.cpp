// A text box asked for its layout again while nothing changed (the cached
// "getlayoutinfo" answer) beside the toolkit's GlyphArrangement laying the
// same text out in the same font at the same width and measuring it, as a
// box would without the cache. Aim: the cached answer faster.
//
//   build/bin/textfieldlayout_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Compare the medians of Kiv_CachedLayoutInfo and Toolkit_GlyphArrangement.
#include <benchmark/benchmark.h>

#include "graphics/text/jfont_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/json.h"
#include "kiv/textfield.h"

namespace {

// The three line breaks give four lines before any wrapping, the third of them empty.
constexpr const char *kText = "A comment of a few lines\nthat wraps at the box's width, as the notes beside a "
                              "patch often do, with a second paragraph\n\nand a last line";
// Matches the width in the patching_rect below; the two must be changed together.
constexpr double kWidth = 200;
// Given both to the class and to each box, so that the two always agree.
constexpr long kFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_TEXTJUSTIFICATION;

struct BenchBox {
    t_jbox box;
};

void *benchbox_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<BenchBox *>(object_alloc(class_getifloaded(gensym("box"), gensym("tflbenchbox"))));
    if (!x || jbox_new(&x->box, kFlags, ac, av) != 0)
        return nullptr;
    x->box.object = reinterpret_cast<t_object *>(x);
    // av[0] is the patcher and av[1] the dictionary, as the benchmark passes them. The saved
    // attributes are applied before jbox_ready, so the box has its font and size by then.
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    jbox_ready(&x->box);
    return x;
}

void benchbox_free(BenchBox *x) { jbox_free(&x->box); }

void Kiv_CachedLayoutInfo(benchmark::State &state)
{
    // The runner may enter this function several times, but the class is registered once; a
    // failure is remembered too, so later entries are skipped as well.
    static const bool registered = [] {
        auto b = classbuild<BenchBox>::make<benchbox_new, benchbox_free>("tflbenchbox");
        jbox_initclass(b.klass(), kFlags);
        return b.registerclass("box") == 0;
    }();
    if (!registered) {
        state.SkipWithError("no box class");
        return;
    }
    t_object *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_dictionary *d =
        dictionary_fromjson(R"({"patching_rect": [0, 0, 200, 20], "fontname": "DejaVu Sans", "fontsize": 12})");
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, d);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("tflbenchbox"), 2, av));
    // The dictionary is needed only while the box is being made.
    object_free(d);
    if (!x) {
        state.SkipWithError("no box");
        return;
    }
    auto *tf = reinterpret_cast<t_textfield *>(jbox_get_textfield(x));
    // The text is set once, before the loop; setting it on each pass would be a change, and the
    // benchmark is about asking when nothing has changed.
    textfield_settext(tf, kText);
    double height = 0;
    for (auto _ : state) {
        // The width goes in by address, so it is set again on each pass to ask the same question
        // every time.
        double w = kWidth, h = 0, minw = 0, minh = 0;
        long lines = 0;
        textfield_getlayoutinfo(tf, 1, &w, &h, &lines, &minw, &minh);
        height += h;
    }
    // Using the sum after the loop keeps the compiler from dropping the calls as unused.
    benchmark::DoNotOptimize(height);
    // The box goes before the patcher it was made in.
    object_free(x);
    object_free(patcher);
}

void Toolkit_GlyphArrangement(benchmark::State &state)
{
    // Font and string are made outside the loop, so only layout and measuring are timed.
    const juce::Font font = jfont_make("DejaVu Sans", 0, 0, 12);
    const juce::String text = juce::String::fromUTF8(kText);
    double height = 0;
    for (auto _ : state) {
        // A new arrangement for each pass, since addJustifiedText appends: a reused one would grow
        // and be measured whole each time.
        juce::GlyphArrangement glyphs;
        // The text is laid out at 200 - 8 = 192.
        glyphs.addJustifiedText(font, text, 0, 0, static_cast<float>(kWidth - 8), juce::Justification::topLeft);
        // A count of -1 takes in all glyphs from the first, and true includes the whitespace.
        height += glyphs.getBoundingBox(0, -1, true).getHeight();
    }
    benchmark::DoNotOptimize(height);
}

BENCHMARK(Kiv_CachedLayoutInfo);
BENCHMARK(Toolkit_GlyphArrangement);

}  // namespace

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
