// Text measuring beside cairo: 100,000 words (fixed seed, 2 to 12 letters)
// measured one by one with jfont_text_measure and by cairo's text extents,
// both in DejaVu Sans at 12 points from the same font file; and a
// normalised-font cache hit ("FreeSans Bold") beside the toolkit's own
// construction of a font of that name.
//
//   build/bin/textmeasure_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Compare the medians of the pairs (Kiv/... beside Cairo/... and
// Toolkit/...); state the machine's load with the figures. At its end the
// program compares the name look-ups again as whole runs: it runs itself
// afresh 11 times for each side, in turn (--whole-run=normalized or
// --whole-run=toolkit: one start, 1,000,000 look-ups of the name, its
// time per look-up printed), and prints the medians with the load.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <unistd.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
        benchmark::DoNotOptimize(fontnormal_font(asked).getTypefacePtr());
}

void Toolkit_FontConstruction(benchmark::State &state)
{
    for (auto _ : state) {
        juce::Font font("FreeSans Bold", 12.0f, 0);
        benchmark::DoNotOptimize(font.getTypefacePtr());
    }
}

constexpr int kLookups = 1000000;
constexpr int kRounds = 11;

// One side's whole run: the look-ups after one that fills the caches (the
// normalisation's miss, the toolkit's typeface); nanoseconds a look-up.
double whole_run(bool normalized)
{
    const juce::Font asked("FreeSans Bold", 12.0f, 0);
    auto lookup = [&] {
        return normalized ? fontnormal_font(asked) : juce::Font("FreeSans Bold", 12.0f, 0);
    };
    benchmark::DoNotOptimize(lookup().getTypefacePtr());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLookups; i++)
        benchmark::DoNotOptimize(lookup().getTypefacePtr());
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kLookups;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double load_now()
{
    double load = -1;
    if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

// Runs both sides in turn as programs of their own: the medians of the
// look-up time each run printed and of each run's whole time.
void compare_whole_runs()
{
    const char *sides[2] = {"normalized", "toolkit"};
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return;
    std::vector<double> lookup[2], whole[2], loads;
    for (int round = 0; round < kRounds; round++)
        for (int which = 0; which < 2; which++) {
            loads.push_back(load_now());
            const std::string command = std::string("'") + self + "' --whole-run=" + sides[which];
            const auto start = std::chrono::steady_clock::now();
            std::FILE *out = ::popen(command.c_str(), "r");
            double ns = -1;
            if (!out || std::fscanf(out, "%lf", &ns) != 1)
                ns = -1;
            if (out && ::pclose(out) != 0)
                ns = -1;
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (ns < 0) {
                std::printf("whole run of %s failed\n", sides[which]);
                return;
            }
            lookup[which].push_back(ns);
            whole[which].push_back(took.count());
        }
    std::printf("name look-ups, whole runs in turn (medians of %d each, %d look-ups a run, load %.1f):\n"
                "  normalised-font cache hit: %.1f ns a look-up, %.0f ms a run\n"
                "  toolkit Font construction: %.1f ns a look-up, %.0f ms a run\n"
                "  cache hit / construction: %.3f (aim: below 1)\n",
                kRounds, kLookups, median(loads), median(lookup[0]), median(whole[0]), median(lookup[1]),
                median(whole[1]), median(lookup[0]) / median(lookup[1]));
}

}  // namespace

BENCHMARK(Kiv_MeasureWords)->Unit(benchmark::kMillisecond);
BENCHMARK(Cairo_MeasureWords)->Unit(benchmark::kMillisecond);
BENCHMARK(Kiv_NormalizedCacheHit);
BENCHMARK(Toolkit_FontConstruction);

int main(int argc, char **argv)
{
    const char *side = nullptr;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--whole-run=", 12) == 0)
            side = argv[i] + 12;
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    if (side) {
        std::printf("%.3f\n", whole_run(std::strcmp(side, "normalized") == 0));
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        compare_whole_runs();
    }
    kiv_host_stop();
    return 0;
}
