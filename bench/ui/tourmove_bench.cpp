// A tour moving between two stops of 100 boxes each: the old stop freed,
// the new one loaded from its file, its view and holder made over the
// tour window and the holder (the stop and the dimmed overlay with its
// mask holes) painted whole. No peer has tours: the target is absolute,
// every move painted within 100 ms.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "viewbench.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "ui/docs/TourHolderComponent.h"
#include "ui/docs/tourguide_internal.h"

namespace {

// Ten rows of ten boxes fit the 700 x 500 rectangle: box 99 lies at x 622, y 415 and ends at 682
// and 437. The masks follow the boxes, hence their leading comma, and mask i has the same
// rectangle as box i of the first row: mask 4 and box 4 are both at x 282, y 10.
std::string hundred_boxes(int masks)
{
    std::string text = R"({"patcher": {"fileversion": 1, "rect": [100, 100, 700, 500], "boxes": [)";
    for (int i = 0; i < 100; ++i)
        text += std::string(i ? ", " : "") + R"({"box": {"id": "obj-)" + std::to_string(i) +
                R"(", "kivclass": "newobj", "text": "int )" + std::to_string(i) + R"(", "patching_rect": [)" +
                std::to_string(10 + (i % 10) * 68) + ", " + std::to_string(10 + (i / 10) * 45) + ", 60, 22]}}";
    for (int i = 0; i < masks; ++i)
        text += R"(, {"box": {"id": "mask-)" + std::to_string(i) + R"(", "kivclass": "tourmask", "patching_rect": [)" +
                std::to_string(10 + i * 68) + R"(, 10, 60, 22]}})";
    return text + R"(], "lines": []}})";
}

void paint_whole(juce::Component &c)
{
    juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
}

void BM_MoveToAHundredBoxStopAndPaint(benchmark::State &state)
{
    tourguide_initclass();
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
    // the six X's.
    char folder[] = "/tmp/kivtourbench.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string root = folder;
    // The stops differ in their number of masks, three against five, so the overlay's holes change
    // with each move.
    std::ofstream(root + "/a.kivpat") << hundred_boxes(3);
    std::ofstream(root + "/b.kivpat") << hundred_boxes(5);
    std::ofstream(root + "/t.kivtour")
        << R"({"title": "Bench Tour", "size": [760, 560], "stops": [{"id": "a", "patcher": "a.kivpat"}, {"id": "b", "patcher": "b.kivpat"}]})";
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    path_frompathname(root.c_str(), &path, name);
    // Kept so that the default folder can be put back after the run.
    const short before = path_getdefault();
    // The tour is started by its bare file name and names its patchers the same way, so their
    // folder is made the default first.
    path_setdefault(path, 0);
    t_object *guide = tourguide_start(gensym("t.kivtour"));
    if (!guide) {
        state.SkipWithError("no tour");
        return;
    }
    bool second = false;
    for (auto _ : state) {
        // Alternates the stops, so each iteration asks for the other one and never for the stop
        // just shown: "b" first, then "a".
        second = !second;
        tourguide_goto(guide, gensym(second ? "b" : "a"));
        // Asked for again after each move, since a move makes a new holder and a pointer from the
        // last iteration would be stale.
        TourHolderComponent *h = tourholder_component(tourguide_state(guide).holder);
        if (!h) {
            // Marking the run as failed doesn't leave the loop, so the break must follow; the
            // clean-up below still runs.
            state.SkipWithError("no holder");
            break;
        }
        // The slide's end, painted: the holder at its full bounds.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations(true);
        paint_whole(*h);
    }
    // Nothing is paused in the loop, so the figure covers the move and the paint: 20 moves in 1 s
    // give 0.02, inverted 50 ms.
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The tour is ended while its files and the default folder are still in place.
    tourguide_identifier(guide, gensym("end"));
    path_setdefault(before, 0);
    std::remove((root + "/a.kivpat").c_str());
    std::remove((root + "/b.kivpat").c_str());
    std::remove((root + "/t.kivtour").c_str());
    // rmdir removes only an empty folder, so the three files have to go first.
    rmdir(folder);
}
BENCHMARK(BM_MoveToAHundredBoxStopAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "a tour's move to a stop of 100 boxes, painted", keeper);
    if (!gui)
        return 1;
    std::printf("\n  a move to a 100-box stop, painted: %.2f ms (target within 100 ms)\n",
                keeper.kept["BM_MoveToAHundredBoxStopAndPaint"]);
    return 0;
}
