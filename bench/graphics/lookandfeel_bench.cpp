// A 200-item popup menu built, measured (the size its window would have)
// and painted into an image, item by item, with the program's look and
// with the toolkit's stock LookAndFeel_V4 doing the same in the same
// program, the two interleaved, on a private X server (measuring lays the
// menu's window out). Target: ours within 1.5x of the stock one.
//
//   build/bin/lookandfeel_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>

#include "graphics/menu/lookandfeel.h"
#include "kernel/host.h"
#include "../median_keeper.h"
#include "tests/support/xvfb.h"

namespace {

constexpr int kItems = 200;

juce::PopupMenu build(juce::LookAndFeel &look)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&look);
    for (int i = 0; i < kItems; ++i) {
        if (i % 20 == 19)
            menu.addSeparator();
        else
            menu.addItem(i + 1, "Item number " + juce::String(i), i % 9 != 0, i % 7 == 0);
    }
    return menu;
}

// The window's background, then each item at its ideal height below the
// last, as the menu's window paints them.
juce::Image paint(juce::PopupMenu &menu, juce::LookAndFeel &look, int w, int h)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, w), juce::jmax(1, h), true);
    juce::Graphics g(image);
    const juce::PopupMenu::Options options;
    look.drawPopupMenuBackground(g, w, h);
    int y = look.getPopupMenuBorderSize(), index = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next(); ++index) {
        const juce::PopupMenu::Item &item = it.getItem();
        int iw = 0, ih = 0;
        look.getIdealPopupMenuItemSize(item.text, item.isSeparator, 0, iw, ih);
        look.drawPopupMenuItemWithOptions(g, {0, y, w, ih}, index % 13 == 0, item, options);
        y += ih;
    }
    return image;
}

// One menu built, measured and painted; false when no window was laid out.
bool once(juce::LookAndFeel &look)
{
    juce::PopupMenu menu = build(look);
    int w = 0, h = 0;
    menu.getSize(w, h);
    if (w <= 0 || h <= 0)
        return false;
    const juce::Image image = paint(menu, look, w, h);
    benchmark::DoNotOptimize(image.getPixelAt(w / 2, h / 2));
    return true;
}

template <class Look>
void Menu200(benchmark::State &state)
{
    Look look;
    for (auto _ : state)
        if (!once(look)) {
            state.SkipWithError("the menu has no size: no window was laid out");
            return;
        }
    state.counters["ms_per_menu"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Menu200_Kiv(benchmark::State &state) { Menu200<KivLookAndFeel>(state); }
void Menu200_StockV4(benchmark::State &state) { Menu200<juce::LookAndFeel_V4>(state); }

BENCHMARK(Menu200_Kiv)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Menu200_StockV4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("a 200-item popup menu built, measured and painted: the program's look beside the toolkit's\n"
                "stock one. Target: within 1.5x.\n\n");
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session) {
        std::fprintf(stderr, "no X server: %s\n", why.c_str());
        return 1;
    }
    session->use();
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        // The fonts and glyphs both draw with are loaded before either is
        // timed.
        KivLookAndFeel kivLook;
        juce::LookAndFeel_V4 stockLook;
        once(kivLook);
        once(stockLook);
        benchmark::Initialize(&argc, argv);
        kivbench::MedianKeeper keeper;
        benchmark::RunSpecifiedBenchmarks(&keeper);
        benchmark::Shutdown();
        const double ours = keeper.kept["Menu200_Kiv"], stock = keeper.kept["Menu200_StockV4"];
        if (ours > 0 && stock > 0) {
            std::printf("\n  ours   %.3f ms per menu\n  stock  %.3f ms per menu\n  ratio  %.2fx (target <= 1.5x)\n",
                        ours, stock, ours / stock);
        } else {
            status = 1;
        }
    }
    kiv_host_stop();
    return status;
}
