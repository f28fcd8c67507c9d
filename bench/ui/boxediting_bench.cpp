// Typing into an object box: one key typed into the box's in-box editor
// (the editor, the box's "settext", its new size and the box drawn again)
// beside a stock toolkit text editor of the same size typing the same key
// and drawn; and ranking 5,000 name candidates with a history of 500 and
// 100 winners. A 60 Hz frame is 16.7 ms; the aims are under 2 ms a key,
// within twice the stock editor, and under 1 ms a ranking.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/completion_rank.h"
#include "ui/view/patcherview.h"

namespace {

void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The font the box's editor types in, for the stock editor to use too.
juce::Font g_boxFont;

// Types a letter and takes it back, one key an iteration, so the text
// stays the same length.
template <typename Editor, typename Draw>
void type_keys(benchmark::State &state, Editor &editor, Draw draw)
{
    bool add = true;
    for (auto _ : state) {
        if (add)
            editor.keyPressed(juce::KeyPress('X', {}, 'x'));
        else
            editor.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        add = !add;
        draw();
    }
    per_call_ms(state);
}

void BM_TypeKeyInObjectBox(benchmark::State &state)
{
    t_object *patcher = kivtest::ui_patcher(kivtest::ui_document({}));
    t_object *view = kivtest::ui_bareview(patcher);
    object_attr_setlong(view, gensym("locked"), 0);
    auto *canvas = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    t_object *box = patcherview_inserttextobj_autocomplete(view, 0, nullptr, 0, 40, 40);
    BoxComponent *c = box ? canvas->boxComponentFromBox(box) : nullptr;
    TextfieldTextEditor *ed = c ? c->getTextfieldComponent()->getEditor() : nullptr;
    if (!ed) {
        state.SkipWithError("no editor");
        return;
    }
    ed->setTextAtOnce("pack 1 2 3 4");
    g_boxFont = ed->getFont();
    juce::Image image(juce::Image::ARGB, 400, 60, true);
    type_keys(state, *ed, [&] {
        juce::Graphics g(image);
        c->paintEntireComponent(g, true);
    });
    c->endEdit();
    object_free(view);
    object_free(patcher);
}
BENCHMARK(BM_TypeKeyInObjectBox)->Unit(benchmark::kMicrosecond);

void BM_TypeKeyInStockEditor(benchmark::State &state)
{
    juce::TextEditor ed;
    ed.setFont(g_boxFont);
    ed.setMultiLine(true, true);
    ed.setSize(74, 36);
    ed.setText("pack 1 2 3 4", false);
    ed.moveCaretToEnd();
    juce::Image image(juce::Image::ARGB, 400, 60, true);
    type_keys(state, ed, [&] {
        juce::Graphics g(image);
        ed.paintEntireComponent(g, true);
    });
}
BENCHMARK(BM_TypeKeyInStockEditor)->Unit(benchmark::kMicrosecond);

void BM_RankCandidates(benchmark::State &state)
{
    std::vector<t_symbol *> names;
    std::vector<void *> data;
    t_hashtab *history = hashtab_new(0), *winners = hashtab_new(0);
    for (int i = 0; i < 5000; ++i) {
        const std::string n = (i % 3 ? "met" : "x") + std::to_string(i * 7919 % 5000);
        names.push_back(gensym(n.c_str()));
        data.push_back(names.back());
        if (i % 10 == 0)
            hashtab_storelong(history, names.back(), i);
        if (i % 50 == 1)
            hashtab_storelong(winners, names.back(), 1);
    }
    std::vector<t_symbol *> work;
    std::vector<void *> workData;
    for (auto _ : state) {
        work = names;
        workData = data;
        completion_sort2("met", work.data(), workData.data(), static_cast<long>(work.size()), history, winners);
        benchmark::DoNotOptimize(work.data());
    }
    per_call_ms(state);
    object_free(history);
    object_free(winners);
}
BENCHMARK(BM_RankCandidates)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    juce::ScopedJuceInitialiser_GUI toolkit;
    patcherview_initclass();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
