// The refresh of a patcher window's toolbars: four toolbars of 12 command
// items each brought up to date (enablement, check mark, caption) as after
// every command update. No peer runs this in process: the figure is held
// to an absolute target.
// Target: under 0.2 ms for the four.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../median_keeper.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "shell/menus/jmenubar.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemFactory.h"
#include "viewbench.h"

namespace {

constexpr int kItems = 12;

// Each factory is given a raw pointer to its bar. Being declared after the bars, the factories are
// destroyed before them, so that pointer doesn't outlive its bar.
struct Scene {
    std::unique_ptr<PatcherToolbarComponent> bars[4];
    std::unique_ptr<PatcherToolbarItemFactory> factories[4];

    Scene()
    {
        std::string commands, toolbars;
        for (int side = 0; side < 4; ++side) {
            std::string items;
            for (int i = 0; i < kItems; ++i) {
                // The same name goes into the command list and into its toolbar's list, which ties
                // the two together: side 2, item 5 is "bench_cmd_2_5" in both.
                const std::string name = "bench_cmd_" + std::to_string(side) + "_" + std::to_string(i);
                // The command list runs on over all four sides, so its comma depends on the list
                // being empty; the items start afresh for each side and can go by i.
                commands += std::string(commands.empty() ? "" : ", ") + "{\"message\": \"" + name +
                            "\", \"label\": \"Item " + std::to_string(i) + "\", \"target\": \"window\"}";
                items += std::string(i ? ", " : "") + "\"" + name + "\"";
            }
            toolbars += std::string(side ? ", " : "") + "{\"id\": \"bench_bar_" + std::to_string(side) +
                        "\", \"commands\": [" + items + "]}";
        }
        const std::string json =
            "{\"interface\": {\"commands\": [" + commands + "], \"toolbars\": [" + toolbars + "]}}";
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kivtoolbarbench";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "benchinterface.json") << json;
        char name[KIV_PATH_CHARS];
        short path = 0;
        // The interface is loaded only if the folder resolved to a path, which a result of 0
        // tells.
        if (path_frompathname(folder.string().c_str(), &path, name) == 0)
            jmenu_interface_fromfile("benchinterface.json", path);
        std::error_code ignored;
        // The folder goes as soon as the interface is loaded, so nothing later may count on the
        // file.
        std::filesystem::remove_all(folder, ignored);
        for (int side = 0; side < 4; ++side) {
            bars[side] = std::make_unique<PatcherToolbarComponent>(nullptr, static_cast<PatcherToolbarComponent::Side>(side));
            // Sides 0 and 1 are laid flat at 600 x 34, sides 2 and 3 upright at 34 x 600.
            bars[side]->setSize(side < 2 ? 600 : 34, side < 2 ? 34 : 600);
            const std::string id = "bench_bar_" + std::to_string(side);
            // The id must be the one written into the JSON above, as it is what names the toolbar
            // to the factory.
            factories[side] = std::make_unique<PatcherToolbarItemFactory>(bars[side].get(), gensym(id.c_str()), 0);
            // The bar asks the factory for its default item ids and has it create each one, so the
            // interface must be loaded by now.
            bars[side]->addDefaultItems(*factories[side]);
        }
    }
    ~Scene()
    {
        // Removes the items while the factories that made them still exist; the members are
        // destroyed only after this body.
        for (auto &b : bars)
            b->clear();
    }
    // Adds up what the bars really hold. One item for each command makes 4 x 12 = 48, so the
    // "items" counter shows whether the bars were filled.
    int items() const
    {
        int n = 0;
        for (const auto &b : bars)
            n += b->getNumItems();
        return n;
    }
};

Scene &scene()
{
    static Scene s;
    return s;
}

void BM_UpdateFourToolbars(benchmark::State &state)
{
    // Fetched before the loop, so building the scene at the first call isn't timed.
    Scene &s = scene();
    double total = 0;
    for (auto _ : state) {
        // One span covers all four bars, so the mean is for the whole set and not for a single
        // toolbar.
        const auto start = std::chrono::steady_clock::now();
        for (auto &f : s.factories)
            f->updateToolbar();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
    state.counters["items"] = s.items();
}
// The unit applies to the library's own time columns; the "ms" counter stays in milliseconds
// whatever is set here.
BENCHMARK(BM_UpdateFourToolbars)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The refresh of four toolbars of 12 command items each.\nTarget: under 0.2 ms.",
                                   keeper);
    if (!gui)
        return 1;
    std::printf("\n  four toolbars: %.4f ms\n", keeper.kept["BM_UpdateFourToolbars"]);
    return 0;
}
