// Patch cords as the canvas asks for them: a cord's path built (as
// geometry, and from a cord of a patcher, its end points looked up), one
// cord's segment hit test (by message, as the cord component asks, and
// directly), a cord painted, and one mouse move's hit test over 15,000
// cords: every cord's cached bounds tested against the hit square, the
// cords whose bounds hold it asked; and the same move through the canvas
// itself, over its 15,000 cord components (hit square, selected cords
// first, each shown component's bounds, then its cord asked). The canvas's
// target is a mouse move's cord hit test under 1 ms over 15,000 cords
// (10,000 boxes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../median_keeper.h"
#include "graphics/draw/jgraphics_internal.h"
#include "kernel/host.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/canvas/patchlinepath.h"

namespace {

constexpr int kBoxes = 10000;
constexpr int kCords = 15000;

// The time of one call, in the unit (the scale of a second), as a counter.
void per_call(benchmark::State &state, const char *unit, double scale)
{
    state.counters[unit] = benchmark::Counter(static_cast<double>(state.iterations()) * scale,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

t_patchline_shape shape(long bends, const t_pt *mid)
{
    t_patchline_shape s;
    s.start = t_pt{43.5, 30};
    s.end = t_pt{163.5, 199};
    s.hasstart = s.hasend = s.srcbox = s.dstbox = true;
    s.midpoints = mid;
    s.nummidpoints = bends;
    return s;
}

void build(benchmark::State &state, const t_patchline_shape &s)
{
    for (auto _ : state) {
        t_patchline_builtpath b;
        patchlinepath_build(s, b);
        benchmark::DoNotOptimize(b.bounds);
    }
    per_call(state, "us", 1e-6);
}

void BM_BuildCurvedPath(benchmark::State &state) { build(state, shape(0, nullptr)); }
BENCHMARK(BM_BuildCurvedPath);

void BM_BuildPathWithFourBends(benchmark::State &state)
{
    static const t_pt mid[] = {{43.5, 80}, {100, 80}, {100, 150}, {163.5, 150}};
    build(state, shape(4, mid));
}
BENCHMARK(BM_BuildPathWithFourBends);

// 10,000 boxes on a grid and 15,000 cords between neighbours, made once;
// with a canvas, the patcher's view (without a window) is made first, so
// its canvas makes a component for every box and cord as they come.
struct BigPatcher {
    kivtest::Patcher p;
    t_object *view = nullptr;
    std::vector<t_object *> boxes;
    std::vector<t_object *> cords;
    explicit BigPatcher(bool withCanvas = false)
    {
        if (withCanvas) {
            patcherview_initclass();
            view = kivtest::ui_bareview(p);
            object_attr_setlong(view, gensym("locked"), 0);
        }
        char json[200];
        for (int i = 0; i < kBoxes; ++i) {
            std::snprintf(json, sizeof json,
                          R"({"id":"obj-%d","numinlets":2,"numoutlets":2,"patching_rect":[%d,%d,50,20]})", i,
                          (i % 100) * 80, (i / 100) * 60);
            boxes.push_back(kivtest::ob(kivtest::iobox_make(p, json)));
        }
        for (int i = 0; static_cast<int>(cords.size()) < kCords; ++i) {
            const int from = i % kBoxes, to = (from + 100 + (i / kBoxes)) % kBoxes;
            if (t_object *cord = jpatcher_doconnectobj(p, boxes[from], i / kBoxes, boxes[to], i / kBoxes))
                cords.push_back(cord);
        }
        for (t_object *cord : cords)
            jpatchline_getbounds(cord);
    }
};

BigPatcher &big()
{
    static auto *b = new BigPatcher;
    return *b;
}

// The canvas of a second big patcher, every cord component placed.
PatcherComponent *big_canvas()
{
    static PatcherComponent *canvas = [] {
        auto *b = new BigPatcher(true);
        auto *c = static_cast<PatcherComponent *>(object_method(b->view, gensym("patchercomponent")));
        if (c)
            for (PatchlineComponent *line : c->getPatchlineComponents())
                line->updateComponentBounds();
        return c;
    }();
    return canvas;
}

void BM_BuildCordPath(benchmark::State &state)
{
    t_object *cord = big().cords[1234];
    for (auto _ : state) {
        jpatchline_freepath(reinterpret_cast<t_jpatchline *>(cord));
        benchmark::DoNotOptimize(jpatchline_getpath(cord));
    }
    per_call(state, "us", 1e-6);
}
BENCHMARK(BM_BuildCordPath);

// The square round a point in the middle of a cord.
t_rect square_on(t_object *cord)
{
    const juce::Point<float> mid = jpatchline_getpath(cord)->p.getPointAlongPath(30);
    return jpatchline_hitsquare(mid.x, mid.y, 1);
}

// The four numbers of "hittest".
void rect_atoms(const t_rect &r, t_atom *av)
{
    atom_setfloat(av, r.x);
    atom_setfloat(av + 1, r.y);
    atom_setfloat(av + 2, r.width);
    atom_setfloat(av + 3, r.height);
}

void BM_HitTestOneCordByMessage(benchmark::State &state)
{
    t_object *cord = big().cords[1234];
    const t_rect r = square_on(cord);
    t_atom av[4], rv;
    rect_atoms(r, av);
    t_symbol *hittest = gensym("hittest");
    for (auto _ : state) {
        object_method_typed(cord, hittest, 4, av, &rv);
        benchmark::DoNotOptimize(rv);
    }
    per_call(state, "us", 1e-6);
}
BENCHMARK(BM_HitTestOneCordByMessage);

void BM_HitTestOneCordDirectly(benchmark::State &state)
{
    t_object *cord = big().cords[1234];
    const t_rect r = square_on(cord);
    for (auto _ : state) {
        long segment = 0;
        benchmark::DoNotOptimize(jpatchline_hitsrect(cord, r, &segment));
    }
    per_call(state, "us", 1e-6);
}
BENCHMARK(BM_HitTestOneCordDirectly);

bool overlaps(const t_rect &a, const t_rect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// One mouse move over a cord among 15,000: the bounds of each, the cords
// under the square asked by message.
void BM_MouseMoveOver15000Cords(benchmark::State &state)
{
    BigPatcher &b = big();
    std::vector<t_rect> bounds;
    for (t_object *cord : b.cords)
        bounds.push_back(jpatchline_getbounds(cord));
    const t_rect r = square_on(b.cords[1234]);
    t_atom av[4], rv;
    rect_atoms(r, av);
    t_symbol *hittest = gensym("hittest");
    long asked = 0;
    for (auto _ : state) {
        asked = 0;
        t_object *hit = nullptr;
        for (size_t i = 0; i < b.cords.size(); ++i) {
            if (!overlaps(bounds[i], r))
                continue;
            ++asked;
            if (object_method_typed(b.cords[i], hittest, 4, av, &rv) == 0 && atom_getlong(&rv) != -1)
                hit = b.cords[i];
        }
        benchmark::DoNotOptimize(hit);
    }
    per_call(state, "ms", 1e-3);
    state.counters["asked"] = static_cast<double>(asked);
}
BENCHMARK(BM_MouseMoveOver15000Cords)->Repetitions(5);

// One mouse move's cord hit test by the canvas, at a point of the content
// component: over the middle of one of the last cords made (found after
// nearly every other was tried; the very last ones run across the whole
// grid, over many others), or over no cord at all (every cord tried).
void canvas_move(benchmark::State &state, bool over)
{
    PatcherComponent *canvas = big_canvas();
    if (!canvas || canvas->getPatchlineComponents().size() != kCords) {
        state.SkipWithError("the canvas has not a component for every cord");
        return;
    }
    // The third last joins the box in column 97 of row 49 to the one in
    // column 98 of row 50 (the last two wrap round to column 0).
    PatchlineComponent *last = canvas->getPatchlineComponents()[kCords - 3];
    const juce::Path &path = jpatchline_getpath(last->getLine())->p;
    const juce::Point<float> mid = path.getPointAlongPath(path.getLength() / 2);
    const juce::Point<int> at = over ? canvas->getZoomController()->canvasToContent(mid.x, mid.y)
                                     : canvas->getZoomController()->canvasToContent(100 * 80 + 500, 3000);
    PatchlineComponent *found = nullptr;
    for (auto _ : state) {
        long segment = -1;
        found = canvas->getPatchLineAt(at, &segment);
        benchmark::DoNotOptimize(segment);
    }
    if (found != (over ? last : nullptr))
        state.SkipWithError("the hit test found another cord");
    per_call(state, "ms", 1e-3);
}

void BM_CanvasMouseMoveOverOneOfTheLast15000Cords(benchmark::State &state) { canvas_move(state, true); }
BENCHMARK(BM_CanvasMouseMoveOverOneOfTheLast15000Cords)->Repetitions(5);

void BM_CanvasMouseMoveOverNoneOf15000Cords(benchmark::State &state) { canvas_move(state, false); }
BENCHMARK(BM_CanvasMouseMoveOverNoneOf15000Cords)->Repetitions(5);

// One cord painted into a context at zoom 1, as its component paints it;
// a nearly flat cord is built again at every paint.
void paint_cord(benchmark::State &state, t_object *cord)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    t_jgraphics *g = jgraphics_create(s);
    t_object *view = &kivtest::view_new(big().p)->ob;
    const t_rect r = jpatchline_getbounds(cord);
    jgraphics_translate(g, -r.x, -r.y);
    for (auto _ : state)
        jpatchline_paintinto(cord, view, g, false, false);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    per_call(state, "us", 1e-6);
}

void BM_PaintCurvedCord(benchmark::State &state) { paint_cord(state, big().cords[1234]); }
BENCHMARK(BM_PaintCurvedCord);

void BM_PaintNearlyFlatCord(benchmark::State &state)
{
    BigPatcher &b = big();
    static t_object *flat = jpatcher_doconnectobj(b.p, b.boxes[0], 1, b.boxes[2], 1);
    paint_cord(state, flat);
}
BENCHMARK(BM_PaintNearlyFlatCord);

// One cord painted as its component paints it in a frame: into the
// renderer's own context, the drawing's base transform the zoom's, no
// user transform. A signal cord (its look chosen by "defpaintmethod"),
// and a message cord, painted again and again.
void paint_in_frame(benchmark::State &state, t_object *cord)
{
    juce::Image image(juce::Image::ARGB, 256, 256, true);
    t_object *view = &kivtest::view_new(big().p)->ob;
    const t_rect r = jpatchline_getbounds(cord);
    for (auto _ : state) {
        juce::Graphics g(image);
        t_jgraphics *ctx = jgraphics_create_internal(
            g, juce::AffineTransform::translation(static_cast<float>(-r.x), static_cast<float>(-r.y)), 256, 256);
        jpatchline_paintinto(cord, view, ctx, false, false);
        jgraphics_destroy(ctx);
    }
    per_call(state, "us", 1e-6);
}

void BM_PaintSignalCordInAFrame(benchmark::State &state)
{
    t_object *cord = big().cords[2345];
    object_attr_setsym(cord, gensym("defpaintmethod"), gensym("signal"));
    paint_in_frame(state, cord);
}
BENCHMARK(BM_PaintSignalCordInAFrame);

void BM_PaintMessageCordInAFrame(benchmark::State &state) { paint_in_frame(state, big().cords[3456]); }
BENCHMARK(BM_PaintMessageCordInAFrame);

// A cord nearly flat (200 across, 10 up), which curves less than the
// patcher's factor says.
void BM_PaintNearlyFlatCordInAFrame(benchmark::State &state)
{
    static t_object *flat = [] {
        t_object *a = kivtest::ob(kivtest::iobox_make(
            big().p, R"({"id":"flat-a","numinlets":1,"numoutlets":1,"patching_rect":[0,6000,50,20]})"));
        t_object *b = kivtest::ob(kivtest::iobox_make(
            big().p, R"({"id":"flat-b","numinlets":1,"numoutlets":1,"patching_rect":[200,6010,50,20]})"));
        return jpatcher_doconnectobj(big().p, a, 0, b, 0);
    }();
    paint_in_frame(state, flat);
}
BENCHMARK(BM_PaintNearlyFlatCordInAFrame);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("patch cords: a path built, one cord hit tested, one cord painted, and a mouse move's\n"
                "hit test over 15,000 cords among 10,000 boxes (bounds first, then the cords under the\n"
                "point asked). Target of the canvas: a mouse move's cord hit test under 1 ms.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    const juce::ScopedJuceInitialiser_GUI toolkit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\n  path built: curved %.2f us, four bends %.2f us, from a cord %.2f us\n",
                keeper.kept["BM_BuildCurvedPath"], keeper.kept["BM_BuildPathWithFourBends"],
                keeper.kept["BM_BuildCordPath"]);
    std::printf("  one cord hit tested: by message %.2f us, directly %.2f us\n",
                keeper.kept["BM_HitTestOneCordByMessage"], keeper.kept["BM_HitTestOneCordDirectly"]);
    std::printf("  a mouse move over 15,000 cords: %.3f ms (target < 1 ms)\n",
                keeper.kept["BM_MouseMoveOver15000Cords"]);
    std::printf("  the same by the canvas over its 15,000 cord components: on one of the last %.3f ms, on none %.3f ms "
                "(target < 1 ms)\n",
                keeper.kept["BM_CanvasMouseMoveOverOneOfTheLast15000Cords"],
                keeper.kept["BM_CanvasMouseMoveOverNoneOf15000Cords"]);
    std::printf("  one cord painted: curved %.2f us, nearly flat %.2f us\n", keeper.kept["BM_PaintCurvedCord"],
                keeper.kept["BM_PaintNearlyFlatCord"]);
    std::printf("  painted in a frame, as the canvas paints: a signal cord %.2f us, a message cord %.2f us, "
                "a nearly flat one %.2f us\n",
                keeper.kept["BM_PaintSignalCordInAFrame"], keeper.kept["BM_PaintMessageCordInAFrame"],
                keeper.kept["BM_PaintNearlyFlatCordInAFrame"]);
    kiv_host_stop();
    return 0;
}
