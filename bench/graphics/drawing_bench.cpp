// Drawing beside cairo: 10,000 random antialiased filled paths and 10,000
// two-pixel strokes on a 1024x1024 ARGB surface, the same shapes (fixed
// seed) drawn by both; and Mitchell resampling of a 1024x1024 image to
// 768x768 beside the toolkit's own high-quality rescale.
//
//   build/bin/drawing_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Compare the medians of the pairs (Kiv/... beside Cairo/... and
// Toolkit/...); state the machine's load with the figures.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <random>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/host.h"
#include "kiv/bitwrap.h"

namespace {

// Serves as the surface's width and height, the range of the random positions and the side of the
// noise image, so a change here moves all the pairs at once.
constexpr int kSide = 1024;
constexpr int kCount = 10000;

// The fills use all four points as one cubic curve; the strokes use only points 0 and 3.
struct Shape {
    double x[4], y[4];
    double r, g, b, a;
};

const std::vector<Shape> &shapes()
{
    // Built on the first call and then kept, so both sides draw the identical list in the same
    // order.
    static const std::vector<Shape> all = [] {
        // All fields draw from this one generator in turn, so adding, removing or reordering a
        // draw changes every later shape and makes new figures incomparable with earlier ones.
        std::mt19937 rng(70);
        std::uniform_real_distribution<double> pos(0, kSide), unit(0, 1), off(-40, 40);
        std::vector<Shape> v(kCount);
        for (Shape &s : v) {
            s.x[0] = pos(rng);
            s.y[0] = pos(rng);
            for (int i = 1; i < 4; i++) {
                // Keeps each shape within 40 pixels of its first point on either axis. A shape may
                // cross the edge: a start at x = 1000 with an offset of 30 gives 1030, so some
                // clipping is part of the work.
                s.x[i] = s.x[0] + off(rng);
                s.y[i] = s.y[0] + off(rng);
            }
            s.r = unit(rng);
            s.g = unit(rng);
            s.b = unit(rng);
            // Maps 0..1 to 0.2..1, for example 0.5 to 0.6, so shapes are mostly translucent and
            // have to be blended with what lies beneath them.
            s.a = 0.2 + 0.8 * unit(rng);
        }
        return v;
    }();
    return all;
}

// Every shape drawn once an iteration, by each side on a surface of its own.
template <typename Draw>
void kiv_run(benchmark::State &state, double linewidth, Draw draw)
{
    // Surface and context are made before the timed loop and never cleared in it, so later
    // iterations draw over the earlier ones.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
    t_jgraphics *g = jgraphics_create(s);
    jgraphics_set_line_width(g, linewidth);
    for (auto _ : state)
        for (const Shape &p : shapes()) {
            jgraphics_set_source_rgba(g, p.r, p.g, p.b, p.a);
            draw(g, p);
        }
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

template <typename Draw>
void cairo_run(benchmark::State &state, double linewidth, Draw draw)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t *c = cairo_create(s);
    cairo_set_line_width(c, linewidth);
    for (auto _ : state) {
        for (const Shape &p : shapes()) {
            cairo_set_source_rgba(c, p.r, p.g, p.b, p.a);
            draw(c, p);
        }
        // Flushing inside the timed loop makes cairo finish any pending drawing within the
        // iteration that asked for it.
        cairo_surface_flush(s);
    }
    cairo_destroy(c);
    cairo_surface_destroy(s);
}

void Kiv_FillPaths(benchmark::State &state)
{
    // The width of 1 has no effect here, since a fill ignores the line width.
    kiv_run(state, 1, [](t_jgraphics *g, const Shape &p) {
        jgraphics_move_to(g, p.x[0], p.y[0]);
        jgraphics_curve_to(g, p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3]);
        jgraphics_close_path(g);
        jgraphics_fill(g);
    });
}

void Cairo_FillPaths(benchmark::State &state)
{
    cairo_run(state, 1, [](cairo_t *c, const Shape &p) {
        cairo_move_to(c, p.x[0], p.y[0]);
        cairo_curve_to(c, p.x[1], p.y[1], p.x[2], p.y[2], p.x[3], p.y[3]);
        cairo_close_path(c);
        // cairo_fill also clears the current path; were the path preserved, each shape would be
        // filled again with all those before it.
        cairo_fill(c);
    });
}

void Kiv_Strokes(benchmark::State &state)
{
    kiv_run(state, 2, [](t_jgraphics *g, const Shape &p) {
        jgraphics_move_to(g, p.x[0], p.y[0]);
        // The ends differ by at most 40 on each axis, so a stroke is at most about 57 pixels long.
        jgraphics_line_to(g, p.x[3], p.y[3]);
        jgraphics_stroke(g);
    });
}

void Cairo_Strokes(benchmark::State &state)
{
    cairo_run(state, 2, [](cairo_t *c, const Shape &p) {
        cairo_move_to(c, p.x[0], p.y[0]);
        cairo_line_to(c, p.x[3], p.y[3]);
        cairo_stroke(c);
    });
}

juce::Image noise_image()
{
    // The image is left uncleared because the loops below write every pixel byte.
    juce::Image image(juce::Image::ARGB, kSide, kSide, false);
    juce::Image::BitmapData d(image, juce::Image::BitmapData::writeOnly);
    // Seeding afresh on each call gives both resamplers the same pixels.
    std::mt19937 rng(70);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide * 4; x++)
            d.getLinePointer(y)[x] = static_cast<juce::uint8>(rng());
    return image;
}

void Kiv_Mitchell(benchmark::State &state)
{
    juce::Image src = noise_image(), dst(juce::Image::ARGB, 768, 768, true);
    // These must outlive the loop: a and b hold plain pointers into the pixels they give access
    // to.
    juce::Image::BitmapData s(src, juce::Image::BitmapData::readOnly), d(dst, juce::Image::BitmapData::writeOnly);
    t_bitwrap_image a{s.data, kSide, kSide, s.lineStride, 4, 8, 0, 0};
    t_bitwrap_image b{d.data, 768, 768, d.lineStride, 4, 8, 0, 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(bitwrap_interp(&a, &b, bitwrap_mitchell_filter, 0));
}

void Toolkit_Rescaled(benchmark::State &state)
{
    juce::Image src = noise_image();
    for (auto _ : state)
        benchmark::DoNotOptimize(src.rescaled(768, 768, juce::Graphics::highResamplingQuality));
}

// The macros only register the functions, before main begins; they run from
// RunSpecifiedBenchmarks, when the host is already started.
BENCHMARK(Kiv_FillPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(Cairo_FillPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(Kiv_Strokes)->Unit(benchmark::kMillisecond);
BENCHMARK(Cairo_Strokes)->Unit(benchmark::kMillisecond);
BENCHMARK(Kiv_Mitchell)->Unit(benchmark::kMillisecond);
BENCHMARK(Toolkit_Rescaled)->Unit(benchmark::kMillisecond);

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
