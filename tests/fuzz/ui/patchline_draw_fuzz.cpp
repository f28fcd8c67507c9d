// Fuzz target for drawing patch cords: any bytes become cords, as geometry
// alone (ends, bends, flags, a connection animation, the curved-setting
// animator) and as real cords between boxes anywhere (NaN, huge and
// negative rectangles, odd and NaN bends, any connection look), whose
// paths are built, hit tested by any rectangle, dragged by any segment
// and painted at any zoom. Beside the sanitizers' checks it asserts:
// - every built path, and the bounds of every cord, are finite numbers
//   within 2^30 and a margin;
// - a hit test answers -1 or a segment the cord has;
// - a dragged segment keeps the number of bends and moves by finite
//   amounts only, and a refused one changes nothing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/canvas/patchlinepath.h"

namespace {

// 2^30, and room for margins and for the floats a path keeps: near 2^30
// they are 128 apart.
constexpr double kLimit = 1073741824.0 + 1024;
constexpr long kMaxBends = 12;

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("patchline_draw_fuzz", what, text);
}

// The bytes read front to back; zeros once they run out.
struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    long small(long n) { return n > 0 ? static_cast<long>(byte() % n) : 0; }
    // A coordinate: mostly ordinary, sometimes one of the values a file or
    // a plug-in may give that no hand would.
    double number()
    {
        static const double odd[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e12, 1e12, 0.5, -0.0};
        const uint8_t kind = byte();
        if (kind < 24)
            return odd[kind % 8];
        const auto hi = static_cast<int16_t>((byte() << 8) | byte());
        return hi / 8.0;
    }
};

bool finite_within(double v) { return std::isfinite(v) && std::fabs(v) <= kLimit; }

void check_path(const juce::Path &path, const char *what)
{
    for (juce::Path::Iterator it(path); it.next();)
        for (float v : {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3})
            if (!finite_within(v))
                fail(what, std::to_string(v));
}

// Corners within 2^30 and the margin; a cord from one side to the other
// is twice that wide.
void check_rect(const t_rect &r, const char *what)
{
    const bool held = finite_within(r.x) && finite_within(r.y) && finite_within(r.x + r.width) &&
                      finite_within(r.y + r.height) && r.width >= 0 && r.height >= 0;
    if (!held)
        fail(what, std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                       std::to_string(r.height));
}

t_rect any_rect(Bytes &in) { return t_rect{in.number(), in.number(), in.number(), in.number()}; }

// ---- Geometry alone ---------------------------------------------------------------------

void geometry(Bytes &in)
{
    std::vector<t_pt> bends(static_cast<size_t>(in.small(kMaxBends + 1)));
    for (t_pt &p : bends)
        p = t_pt{in.number(), in.number()};
    t_patchline_shape s;
    s.start = t_pt{in.number(), in.number()};
    s.end = t_pt{in.number(), in.number()};
    const uint8_t flags = in.byte();
    s.hasstart = flags & 1;
    s.hasend = flags & 2;
    s.srcbox = flags & 4;
    s.dstbox = flags & 8;
    s.curvedcords = flags & 16;
    s.straightthresh = (flags & 32) ? 0 : 6;
    s.midpoints = bends.data();
    s.nummidpoints = static_cast<long>(bends.size());
    s.cordwidth = 1 + in.small(4);
    t_patchline_animation a{};
    if (flags & 64) {
        a.position = in.number();
        a.split = in.number();
        a.from = t_pt{in.number(), in.number()};
        const uint8_t moves = in.byte();
        a.startmoves = moves & 1;
        a.endmoves = moves & 2;
        a.retract = moves & 4;
        s.animation = &a;
    }
    if (flags & 128) {
        s.curveanimstart = in.number();
        s.curveanimprogress = in.number();
    }
    t_patchline_builtpath built;
    patchlinepath_build(s, built);
    check_path(built.path, "a built path holds a number out of range");
    check_rect(built.bounds, "built bounds out of range");
    for (int i = 0, n = static_cast<int>(in.small(4)); i < n; ++i) {
        const long answer = patchlinepath_hittest(s, built.path, any_rect(in));
        if (answer < -1 || answer > s.nummidpoints)
            fail("a hit test answered a segment the cord does not have", std::to_string(answer));
    }
    double dx = in.number(), dy = in.number();
    const long index = in.small(kMaxBends + 2) - 1;
    if (patchlinepath_movesegment(bends.data(), s.nummidpoints, index, in.byte() & 1, dx, dy) &&
        (!std::isfinite(dx) || !std::isfinite(dy)))
        fail("a segment would move by no number");
}

// ---- Real cords ----------------------------------------------------------------------------

std::string rect_json(Bytes &in)
{
    auto text = [](double v) {
        // JSON has no NaN or infinity: those come as the largest numbers.
        if (std::isnan(v))
            return std::string("0");
        if (std::isinf(v))
            return std::string(v > 0 ? "1e308" : "-1e308");
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    return "[" + text(in.number()) + "," + text(in.number()) + "," + text(in.number()) + "," + text(in.number()) + "]";
}

long bend_count(t_object *cord) { return jpatchline_get_nummidpoints(cord); }

void drag(t_object *cord, Bytes &in)
{
    const long before = bend_count(cord);
    const std::string was = kivtest::attr_text(cord, "midpoints");
    t_atom av[4], rv;
    atom_setlong(av, in.small(kMaxBends + 2) - 1);
    atom_setfloat(av + 1, in.number());
    atom_setfloat(av + 2, in.number());
    atom_setlong(av + 3, in.byte() & 1);
    const long ac = 3 + (in.byte() & 1);
    const t_kiv_err err = object_method_typed(cord, gensym("movesegment"), ac, av, &rv);
    if (bend_count(cord) != before)
        fail("a dragged segment changed the number of bends");
    if (err != 0 && kivtest::attr_text(cord, "midpoints") != was)
        fail("a refused segment moved");
}

void paint(t_object *cord, t_object *view, Bytes &in)
{
    static const double zooms[] = {0.25, 0.5, 1, 1.5, 2, 4};
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 48, 48);
    t_jgraphics *g = jgraphics_create_zoomed(s, zooms[in.small(6)]);
    // Scrolled anywhere the canvas can scroll: its origin is held to 2^30.
    jgraphics_translate(g, -patchlinepath_coord(in.number()), -patchlinepath_coord(in.number()));
    jpatchline_paintinto(cord, view, g, in.byte() & 1, in.byte() & 1);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

// One patcher and view for the run: a patcher of its own for each input
// would make names for the run to keep (its id), and every input would
// then look like a leak to the leak checker.
struct Scene {
    kivtest::Patcher p;
    kivtest::TestView *view = kivtest::view_new(p);
};

void cords(Bytes &in)
{
    static const char *const looks[] = {"", "signal", "multichannelsignal", "zin_matrix", "zin_gl_texture", "other"};
    static auto *scene = new Scene;
    t_object *p = scene->p;
    kivtest::TestView *view = scene->view;
    std::vector<t_object *> boxes;
    for (int i = 0, n = 2 + static_cast<int>(in.small(3)); i < n; ++i)
        boxes.push_back(kivtest::ob(kivtest::iobox_make(
            p, R"({"id":"obj-)" + std::to_string(i) + R"(","numinlets":2,"numoutlets":2,"patching_rect":)" +
                   rect_json(in) + "}")));
    for (int i = 0, n = 1 + static_cast<int>(in.small(4)); i < n && in.more(); ++i) {
        t_object *a = boxes[static_cast<size_t>(in.small(static_cast<long>(boxes.size())))];
        t_object *b = boxes[static_cast<size_t>(in.small(static_cast<long>(boxes.size())))];
        t_object *cord = jpatcher_doconnectobj(p, a, in.small(2), b, in.small(2));
        if (!cord)
            continue;
        std::vector<t_atom> bends(static_cast<size_t>(in.small(2 * kMaxBends + 2)));
        for (t_atom &one : bends)
            atom_setfloat(&one, in.number());
        object_attr_setvalueof(cord, gensym("midpoints"), static_cast<long>(bends.size()), bends.data());
        object_attr_setsym(cord, gensym("defpaintmethod"), gensym(looks[in.small(6)]));
        check_rect(jpatchline_getbounds(cord), "cord bounds out of range");
        for (int k = 0, m = 1 + static_cast<int>(in.small(4)); k < m; ++k) {
            switch (in.small(3)) {
            case 0: {
                long segment = -2;
                jpatchline_hitsrect(cord, any_rect(in), &segment);
                if (segment < -1 || segment > bend_count(cord))
                    fail("a cord's hit test answered a segment it does not have", std::to_string(segment));
                break;
            }
            case 1:
                drag(cord, in);
                check_rect(jpatchline_getbounds(cord), "dragged cord bounds out of range");
                break;
            default:
                paint(cord, &view->ob, in);
                break;
            }
        }
        check_path(jpatchline_getpath(cord)->p, "a cord's path holds a number out of range");
    }
    // The boxes take their cords with them.
    for (t_object *box : boxes)
        object_free(box);
    if (jpatcher_get_firstline(p))
        fail("a cord outlived its boxes");
    view->calls->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    Bytes in{data, size};
    if (in.byte() & 1)
        geometry(in);
    else
        cords(in);
    return 0;
}
