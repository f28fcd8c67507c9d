// Text measuring beside cairo: 100,000 words (fixed seed, 2 to 12 letters)
// measured one by one with jfont_text_measure and by cairo's text extents,
// both in DejaVu Sans at 12 points from the same font file; and a
// normalised-font cache hit ("FreeSans Bold") beside the toolkit's own
// construction of a font of that name.
//
//   build/bin/textmeasure_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Compare the medians of the pairs (Kiv/... beside Cairo/... and
// Toolkit/...); state the machine's load with the figures.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/text/fontnormal.h"
#include "graphics/text/jfont_internal.h"
#include "kernel/host.h"

namespace {

constexpr int kWords = 100000;
constexpr const char *kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<std::string> &words()
{
    static const std::vector<std::string> all = [] {
        std::mt19937 rng(71);
        std::uniform_int_distribution<int> length(2, 12), letter('a', 'z');
        std::vector<std::string> v(kWords);
        for (std::string &w : v)
            for (int n = length(rng); n > 0; n--)
                w += static_cast<char>(letter(rng));
        return v;
    }();
    return all;
}

void Kiv_MeasureWords(benchmark::State &state)
{
    t_jfont *font = jfont_create("DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    double total = 0;
    for (auto _ : state)
        for (const std::string &w : words()) {
            double width = 0;
            jfont_text_measure(font, w.c_str(), &width, nullptr);
            total += width;
        }
    benchmark::DoNotOptimize(total);
    jfont_destroy(font);
}

void Cairo_MeasureWords(benchmark::State &state)
{
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    if (FT_New_Face(library, kFontFile, 0, &face) != 0) {
        state.SkipWithError("no DejaVu Sans file");
        return;
    }
    cairo_font_face_t *cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t *cr = cairo_create(s);
    cairo_set_font_face(cr, cf);
    cairo_set_font_size(cr, 12);
    double total = 0;
    for (auto _ : state)
        for (const std::string &w : words()) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, w.c_str(), &e);
            total += e.x_advance;
        }
    benchmark::DoNotOptimize(total);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    cairo_font_face_destroy(cf);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void Kiv_NormalizedCacheHit(benchmark::State &state)
{
    const juce::Font asked("FreeSans Bold", 12.0f, 0);
    fontnormal_font(asked);
    for (auto _ : state)
        benchmark::DoNotOptimize(fontnormal_font(asked));
}

void Toolkit_FontConstruction(benchmark::State &state)
{
    for (auto _ : state) {
        juce::Font font("FreeSans Bold", 12.0f, 0);
        benchmark::DoNotOptimize(font.getTypefacePtr());
    }
}

}  // namespace

BENCHMARK(Kiv_MeasureWords)->Unit(benchmark::kMillisecond);
BENCHMARK(Cairo_MeasureWords)->Unit(benchmark::kMillisecond);
BENCHMARK(Kiv_NormalizedCacheHit);
BENCHMARK(Toolkit_FontConstruction);

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
