// SVG buttons beside the toolkit's drawable buttons: 100 buttons of 40 x 40
// showing the same eight-colour picture, all painted once, ours with eight
// colour pairs of their state applied (a recoloured copy per button per
// paint), the toolkit's drawing the picture as it is.
// Target: under 16.7 ms and within 2x of the drawable buttons.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "graphics/text/jsvg_internal.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "ui/toolbars/SvgButtonComponent.h"
#include "ui/toolbars/svgcolor.h"
#include "viewbench.h"

namespace {

// 100 buttons in 10 columns make 10 rows, so the canvas is 400 x 400.
constexpr int kButtons = 100, kSide = 40, kColumns = 10;

// Eight bars of 8 x 16 fill the 32 x 32 picture in two rows of four: bar 5 lies at x 8, y 16 in
// #ffff00. The ring's black is the first bar's colour again, so the picture stays at eight colours
// and one pair recolours both.
std::string picture()
{
    static const char *const colours[8] = {"#000000", "#ffffff", "#ff0000", "#00ff00",
                                           "#0000ff", "#ffff00", "#00ffff", "#ff00ff"};
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>";
    for (int i = 0; i < 8; ++i)
        svg += "<rect x='" + std::to_string((i % 4) * 8) + "' y='" + std::to_string((i / 4) * 16) +
               "' width='8' height='16' fill='" + colours[i] + "'/>";
    return svg + "<circle cx='16' cy='16' r='10' fill='none' stroke='#000000' stroke-width='2'/></svg>";
}

// Holds both sets of buttons over one canvas, so the two benchmarks differ only in the component
// painted. The parents are declared before the vectors that own their children, and the destructor
// empties those vectors first.
struct Scene {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "kivsvgbuttonbench";
    t_object *patcher = nullptr;
    juce::Component ours, stock;
    std::vector<std::unique_ptr<SvgButtonComponent>> buttons;
    std::vector<std::unique_ptr<juce::DrawableButton>> drawables;
    juce::Image canvas{juce::Image::ARGB, kColumns * kSide, (kButtons / kColumns) * kSide, true};

    Scene()
    {
        // The class has to exist before the patcher below loads boxes of it.
        svgcolor_initclass();
        std::filesystem::create_directories(folder);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before anything loads it.
        std::ofstream(folder / "benchicon.svg") << picture();
        char name[KIV_PATH_CHARS];
        short path = 0;
        path_frompathname(folder.string().c_str(), &path, name);
        // Makes the folder the default, since from here on the picture is named by its bare file
        // name.
        path_setdefault(path, 0);
        // The boxes may all share one rectangle, because only their ids matter: each is looked up
        // by id below and the buttons get their own bounds.
        std::string boxes;
        for (int i = 0; i < kButtons; ++i)
            boxes += std::string(i ? ", " : "") + "{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"obj-" +
                     std::to_string(i) + "\", \"patching_rect\": [0.0, 0.0, 40.0, 40.0], \"filename\": "
                     "\"benchicon.svg\"}}";
        patcher = kivtest::ui_patcher("{\"patcher\": {\"rect\": [0, 0, 400, 400], \"boxes\": [" + boxes +
                                      "], \"lines\": []}}");
        juce::Drawable *cached = nullptr;
        // Loaded once for all the toolkit's buttons; setImages makes its own copies, so they can
        // share this one.
        jsvg_load_drawable(gensym("benchicon.svg"), &cached);
        ours.setBounds(canvas.getBounds());
        stock.setBounds(canvas.getBounds());
        for (int i = 0; i < kButtons; ++i) {
            // Places button i by column and row: button 37 is in column 7, row 3, at x 280, y 120.
            // Both kinds use the same rectangle.
            const juce::Rectangle<int> r((i % kColumns) * kSide, (i / kColumns) * kSide, kSide, kSide);
            t_svgcolor *x = svgcolor_of(jpatcher_getboxfromid(patcher, gensym(("obj-" + std::to_string(i)).c_str())));
            for (int k = 0; k < 8; ++k) {
                // Gives each source its own target: k = 2 has v = 0.25 and so maps red to (0.25,
                // 0.75, 0.5), while k = 7 reaches v = 0.875.
                const double v = k / 8.0;
                // The picture's eight colours are sources of the off table.
                const t_jrgba sources[8] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1},
                                            {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
                // The source values must match the picture's fills for a pair to have something to
                // recolour.
                svgcolor_addremap(x, SVGREMAP_OFF, sources[k], {v, 1 - v, 0.5, 1});
            }
            auto b = std::make_unique<SvgButtonComponent>(x, nullptr, gensym("benchicon.svg"));
            b->setBounds(r);
            // Adding a child doesn't pass ownership: the parent keeps a plain pointer and the
            // vector owns the button.
            ours.addAndMakeVisible(*b);
            buttons.push_back(std::move(b));
            auto d = std::make_unique<juce::DrawableButton>("d", juce::DrawableButton::ImageFitted);
            if (cached)
                d->setImages(cached);
            d->setBounds(r);
            stock.addAndMakeVisible(*d);
            drawables.push_back(std::move(d));
        }
    }
    ~Scene()
    {
        // The buttons were given the svgcolor objects of the patcher's boxes, so they go before
        // the patcher does.
        buttons.clear();
        drawables.clear();
        if (patcher)
            object_free(patcher);
        jsvg_uncache_drawable(gensym("benchicon.svg"));
        path_setdefault(0, 0);
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void paint(juce::Component &c)
    {
        // The canvas is reused and has alpha, so without clearing, each paint would blend over the
        // one before. The clearing is part of the time measured.
        canvas.clear(canvas.getBounds());
        juce::Graphics g(canvas);
        c.paintEntireComponent(g, false);
    }
};

// Built at the first call, from inside a benchmark, when the toolkit and the host are already
// running; a global object would be built before main.
Scene &scene()
{
    static Scene s;
    return s;
}

// The caller's scene().ours or scene().stock builds the scene before this body starts, so loading
// stays out of the time. The counter is the mean of the painted spans: 50 paints adding up to 400
// ms give 8 ms.
void run(benchmark::State &state, juce::Component &c)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene().paint(c);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}

void BM_SvgButtonsRepaint(benchmark::State &state) { run(state, scene().ours); }
// The count is fixed at 50 paints for both kinds, and the three repetitions reuse the same scene.
BENCHMARK(BM_SvgButtonsRepaint)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

void BM_DrawableButtonsRepaint(benchmark::State &state) { run(state, scene().stock); }
BENCHMARK(BM_DrawableButtonsRepaint)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "100 SVG buttons of 40 x 40 with eight colour pairs each, painted once, beside 100 "
                                   "of the toolkit's drawable buttons with the same picture.\nTarget: under 16.7 ms "
                                   "and within 2x of the drawable buttons.",
                                   keeper);
    if (!gui)
        return 1;
    // The lookups go by benchmark function name. A second figure of zero prints a ratio of 0
    // rather than dividing by it.
    const double a = keeper.kept["BM_SvgButtonsRepaint"], b = keeper.kept["BM_DrawableButtonsRepaint"];
    std::printf("\n  repaint: %.2f ms beside %.2f ms = %.2fx\n", a, b, b > 0 ? a / b : 0.0);
    return 0;
}
