// The patcher the canvas benchmarks move and snap in: 10,000 boxes on a
// grid 100 wide (80 x 40 apart), each joined to the one below, shown in a
// 1280x800 window of the private X server, unlocked, its boxes done
// fading in. Made once for the program.
#ifndef KIV_BENCH_UI_TENTHOUSANDBOXES_H
#define KIV_BENCH_UI_TENTHOUSANDBOXES_H

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "viewbench.h"

namespace kivbench {

constexpr int kWidth = 1280, kHeight = 800, kColumns = 100, kStepX = 80, kStepY = 40;

// The benchmark's "ms" counter: milliseconds a call.
inline void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

inline std::string tenthousand_document()
{
    std::vector<std::string> b, l;
    for (int i = 0; i < 10000; ++i)
        b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                    20 + (i % kColumns) * kStepX, 20 + (i / kColumns) * kStepY, 60, 22));
    for (int i = 0; i + kColumns < 10000; ++i)
        l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + kColumns), 0));
    return kivtest::ui_document(b, l, "\"rect\": [0, 0, 1280, 800]");
}

struct Shown {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    Shown()
    {
        patcher = kivtest::ui_patcher(tenthousand_document());
        if (!patcher) {
            std::printf("the document did not load\n");
            return;
        }
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        canvas = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
        if (!canvas) {
            std::printf("the patcher shows no canvas\n");
            return;
        }
        canvas->setSize(kWidth, kHeight);
        object_attr_setlong(view, gensym("locked"), 0);
        let_animations_end();
    }
};

inline Shown &shown()
{
    static auto *s = new Shown();
    return *s;
}

// Selects count boxes from the one numbered first.
inline void select_boxes(Shown &s, int first, int count)
{
    std::vector<t_atom> av(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        atom_setobj(&av[static_cast<size_t>(i)],
                    jpatcher_getboxfromid(s.patcher, gensym(("obj-" + std::to_string(first + i)).c_str())));
    object_attr_setvalueof(s.view, gensym("selectedboxes"), count, av.data());
}

}  // namespace kivbench

#endif
