// A cord's centre line as geometry: the pieces it is built of, the grid its
// points sit on, the curve, the segment hit test and a dragged segment.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/canvas/patchlinepath.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The path's pieces as letters (m move, l line, q quadratic, c cubic, z
// close) and their end points.
struct Piece {
    char kind;
    float x, y;
};

std::vector<Piece> pieces(const juce::Path &path)
{
    std::vector<Piece> out;
    for (juce::Path::Iterator it(path); it.next();) {
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
            out.push_back({'m', it.x1, it.y1});
            break;
        case juce::Path::Iterator::lineTo:
            out.push_back({'l', it.x1, it.y1});
            break;
        case juce::Path::Iterator::quadraticTo:
            out.push_back({'q', it.x2, it.y2});
            break;
        case juce::Path::Iterator::cubicTo:
            out.push_back({'c', it.x3, it.y3});
            break;
        case juce::Path::Iterator::closePath:
            out.push_back({'z', 0, 0});
            break;
        }
    }
    return out;
}

std::string kinds(const juce::Path &path)
{
    std::string s;
    for (const Piece &p : pieces(path))
        s += p.kind;
    return s;
}

t_patchline_shape connected(t_pt start, t_pt end)
{
    t_patchline_shape s;
    s.start = start;
    s.end = end;
    s.hasstart = s.hasend = true;
    s.srcbox = s.dstbox = true;
    return s;
}

t_patchline_builtpath built(const t_patchline_shape &s)
{
    t_patchline_builtpath b;
    patchlinepath_build(s, b);
    return b;
}

}  // namespace

// The shapes a cord takes, by its ends, bends and the curved setting.
TEST(PatchlinePath, ShapesOfCords)
{
    const t_pt one[] = {{100.2, 60.7}};
    const struct {
        const char *name;
        t_patchline_shape shape;
        const char *kinds;
        double factor;
    } cases[] = {
        {"start straight above the end: one line even curved", connected({40, 20}, {40, 120}), "ml", 0.3},
        {"a cord going down and across curves", connected({40, 20}, {140, 160}), "mc", 0.3},
        {"nearly flat: half the factor", connected({40, 20}, {140, 20}), "mc", 0.15},
        {"flat but close: the whole factor", connected({40, 20}, {55, 20}), "mc", 0.3},
        {"one bend, both ends on boxes: corner between lines",
         [&] {
             t_patchline_shape s = connected({40, 20}, {160, 120});
             s.midpoints = one;
             s.nummidpoints = 1;
             return s;
         }(),
         "mlql", 0.3},
        {"straight setting: lines only",
         [] {
             t_patchline_shape s = connected({40, 20}, {140, 160});
             s.curvedcords = false;
             return s;
         }(),
         "ml", 0.3},
        {"no start at all: nothing",
         [] {
             t_patchline_shape s;
             return s;
         }(),
         "", 0.3},
    };
    for (const auto &c : cases) {
        const t_patchline_builtpath b = built(c.shape);
        EXPECT_EQ(kinds(b.path), c.kinds) << c.name;
        EXPECT_DOUBLE_EQ(b.curvefactor, c.factor) << c.name;
    }
}

// Corners are rounded by the curve factor times 50 (15 at 0.3) when cords
// are curved, by 3 when they are straight; every point is on the pixel
// grid of a 3-wide cord (truncated, plus one half).
TEST(PatchlinePath, CornersAndTheGrid)
{
    const t_pt bend[] = {{100.9, 20.2}};
    for (bool curved : {true, false}) {
        t_patchline_shape s = connected({20.7, 20.2}, {100.9, 140.6});
        s.midpoints = bend;
        s.nummidpoints = 1;
        s.curvedcords = curved;
        const std::vector<Piece> p = pieces(built(s).path);
        ASSERT_GE(p.size(), 4u) << curved;
        EXPECT_FLOAT_EQ(p[0].x, 20.5f);
        EXPECT_FLOAT_EQ(p[0].y, 20.5f);
        // The line towards the bend stops the radius short of it.
        const float radius = curved ? 15.0f : 3.0f;
        EXPECT_FLOAT_EQ(p[1].x, 100.5f - radius) << curved;
        EXPECT_FLOAT_EQ(p[1].y, 20.5f);
        EXPECT_EQ(p[2].kind, 'q');
        EXPECT_FLOAT_EQ(p.back().x, 100.5f);
        EXPECT_FLOAT_EQ(p.back().y, 140.5f);
    }
    // An even width puts the points on whole pixels.
    t_patchline_shape even = connected({20.7, 20.2}, {20.7, 90.9});
    even.cordwidth = 2;
    const std::vector<Piece> p = pieces(built(even).path);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FLOAT_EQ(p[0].x, 20.0f);
    // A straight vertical piece goes to the end as it is.
    EXPECT_FLOAT_EQ(p[1].y, 90.9f);
}

// The bounds are the path's extents grown by 2 on every side for a cord
// between two boxes, 3 otherwise; a cord with no start has the margin
// square around the origin.
TEST(PatchlinePath, BoundsCarryAMargin)
{
    t_patchline_builtpath b = built(connected({40.5, 20.5}, {40.5, 120.5}));
    EXPECT_DOUBLE_EQ(b.bounds.x, 40.5 - 2);
    EXPECT_DOUBLE_EQ(b.bounds.y, 20.5 - 2);
    EXPECT_DOUBLE_EQ(b.bounds.width, 4);
    EXPECT_DOUBLE_EQ(b.bounds.height, 100 + 4);
    t_patchline_shape pending = connected({40.5, 20.5}, {40.5, 120.5});
    pending.dstbox = false;
    EXPECT_DOUBLE_EQ(built(pending).bounds.x, 40.5 - 3);
    b = built(t_patchline_shape{});
    EXPECT_TRUE(b.empty);
    EXPECT_DOUBLE_EQ(b.bounds.x, -3);
    EXPECT_DOUBLE_EQ(b.bounds.y, -3);
    EXPECT_DOUBLE_EQ(b.bounds.width, 6);
    EXPECT_DOUBLE_EQ(b.bounds.height, 6);
}

// A cord with bends whose end cannot be placed shows a small circle of
// radius 2 around its last bend.
TEST(PatchlinePath, AnEndlessCordWithBendsEndsInACircle)
{
    const t_pt bends[] = {{60, 80}, {120, 80}};
    t_patchline_shape s = connected({60, 20}, {0, 0});
    s.hasend = false;
    s.dstbox = false;
    s.midpoints = bends;
    s.nummidpoints = 2;
    const t_patchline_builtpath b = built(s);
    const juce::Rectangle<float> r = b.path.getBounds();
    EXPECT_NEAR(r.getRight(), 120.5 + 2, 0.01);
    EXPECT_NEAR(r.getBottom(), 80.5 + 2, 0.01);
    EXPECT_TRUE(b.path.contains(121.5f, 80.5f));
}

// The curve: control points 100 u below the start and above the end (u =
// the factor, scaled down under 100 units of length and up for tall
// cords); a cord running upwards leaves sideways.
TEST(PatchlinePath, TheCurveAndItsControlPoints)
{
    const struct {
        t_pt p1, p2;
        float c1x, c1y, c2x, c2y;
    } cases[] = {
        // Long and low: u = the factor, a rise of 50 adds nothing.
        {{0, 0}, {120, 50}, 0.5f, 30.5f, 120.5f, 20.5f},
        // Rise 190 (140 over 50): u = 0.3 x 1.8.
        {{0, 0}, {10, 190}, 0.5f, 54.5f, 10.5f, 136.5f},
        // Short: d = 50, u = 0.15.
        {{0, 0}, {30, 40}, 0.5f, 15.5f, 30.5f, 25.5f},
        // Upwards to the right: k = min(30, 2 x 100 x 0.3 x 1.8, 190) = 30.
        {{0, 190}, {100, 0}, 30.5f, 244.5f, 70.5f, -53.5f},
        // Upwards to the left: the other way.
        {{100, 190}, {0, 0}, 70.5f, 244.5f, 30.5f, -53.5f},
    };
    for (const auto &c : cases) {
        juce::Path p;
        p.startNewSubPath(0, 0);
        patchlinepath_curveto(p, c.p1, c.p2, 0.3, 1, 0.5);
        juce::Path::Iterator it(p);
        ASSERT_TRUE(it.next());
        ASSERT_TRUE(it.next());
        ASSERT_EQ(it.elementType, juce::Path::Iterator::cubicTo);
        EXPECT_FLOAT_EQ(it.x1, c.c1x);
        EXPECT_FLOAT_EQ(it.y1, c.c1y);
        EXPECT_FLOAT_EQ(it.x2, c.c2x);
        EXPECT_FLOAT_EQ(it.y2, c.c2y);
        EXPECT_FLOAT_EQ(it.x3, static_cast<float>(c.p2.x + 0.5));
    }
}

// While a connection settles its curve wiggles; the curved-setting
// animator curves every cord while it runs, even with straight cords.
TEST(PatchlinePath, AnimationsBendTheCurve)
{
    t_patchline_shape rest = connected({0, 0}, {100, 200});
    const juce::Path still = built(rest).path;
    t_patchline_animation a{};
    a.split = 0.5;
    a.position = 0.6;
    t_patchline_shape wiggling = rest;
    wiggling.animation = &a;
    EXPECT_FALSE(built(wiggling).path == still) << "the wiggle moves the control points";
    a.position = 1;
    EXPECT_TRUE(built(wiggling).path == still) << "settled";

    // The moving end starts at the from point.
    a = t_patchline_animation{};
    a.endmoves = 1;
    a.split = 1;
    a.position = 0;
    a.from = t_pt{300, 300};
    const std::vector<Piece> p = pieces(built(wiggling).path);
    ASSERT_FALSE(p.empty());
    EXPECT_FLOAT_EQ(p.back().x, 300.5f);

    t_patchline_shape animated = rest;
    animated.curvedcords = false;
    animated.curveanimstart = 1000;
    animated.curveanimprogress = 0.5;
    EXPECT_EQ(built(animated).curved, 1);
    EXPECT_EQ(kinds(built(animated).path), "mc");
    animated.curveanimprogress = 1;
    EXPECT_EQ(built(animated).curved, 0) << "a finished animator leaves the setting";
}

// Which segment crosses a rectangle: with bends by their segments (the last
// one only with a destination box), without by the built path.
TEST(PatchlinePath, SegmentsHitByRectangles)
{
    const t_pt bends[] = {{40, 60}, {140, 60}, {140, 100}};
    t_patchline_shape s = connected({40, 20}, {200, 150});
    s.midpoints = bends;
    s.nummidpoints = 3;
    const juce::Path path = built(s).path;
    const struct {
        const char *name;
        t_rect r;
        bool dstbox;
        long segment;
    } cases[] = {
        {"on the first segment", {38, 38, 4, 4}, true, 0},
        {"on bend 1 to bend 2", {88, 58, 4, 4}, true, 1},
        {"on bend 2 to bend 3", {138, 78, 4, 4}, true, 2},
        {"on the last segment", {168, 123, 4, 4}, true, 3},
        {"the last segment without a destination", {168, 123, 4, 4}, false, -1},
        {"beside every segment", {60, 30, 4, 4}, true, -1},
        {"a segment wholly inside does not count", {30, 10, 20, 100}, true, 1},
        {"NaN rectangle is at the origin", {kNaN, kNaN, 4, 4}, true, -1},
    };
    for (const auto &c : cases) {
        t_patchline_shape t = s;
        t.dstbox = c.dstbox;
        EXPECT_EQ(patchlinepath_hittest(t, path, c.r), c.segment) << c.name;
    }
    // Without bends the built curve is tested.
    t_patchline_shape curve = connected({40, 20}, {140, 160});
    const juce::Path curved = built(curve).path;
    EXPECT_EQ(patchlinepath_hittest(curve, curved, t_rect{38, 18, 4, 4}), 0);
    EXPECT_EQ(patchlinepath_hittest(curve, curved, t_rect{40, 140, 4, 4}), -1);
    EXPECT_EQ(patchlinepath_hittest(curve, curved, t_rect{0, 0, 300, 300}), -1) << "inside the rectangle";
}

// A segment crosses an edge of the rectangle; parallel segments only where
// one of them is a point on the other.
TEST(PatchlinePath, LinesThroughRectangles)
{
    const t_rect r{10, 10, 20, 20};
    const struct {
        const char *name;
        t_pt a, b;
        bool crosses;
    } cases[] = {
        {"through", {0, 20}, {40, 20}, true},
        {"into", {0, 20}, {20, 20}, true},
        {"inside", {15, 15}, {25, 25}, false},
        {"left of it", {0, 0}, {5, 40}, false},
        {"above it", {0, 0}, {40, 5}, false},
        {"along the top edge", {0, 10}, {40, 10}, true},
        {"along the top edge, inside its width", {12, 10}, {28, 10}, false},
        {"a point on the edge", {10, 20}, {10, 20}, true},
        {"a point inside", {20, 20}, {20, 20}, false},
        {"touching a corner", {0, 20}, {10, 10}, true},
        {"diagonal past a corner", {0, 5}, {6, 0}, false},
        {"NaN end counts as 0", {kNaN, 20}, {40, 20}, true},
        {"huge ends are held", {-kInf, 20}, {1e300, 20}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jpatchline_lineintersectsrect(c.a, c.b, r), c.crosses) << c.name;
}

// Dragging segment k moves bends k and k + 1 (from 1); a vertical segment
// only sideways, a horizontal one only up and down, unless free.
TEST(PatchlinePath, DraggedSegments)
{
    const t_pt bends[] = {{40, 60}, {140, 60}, {140, 100}, {200, 130}};
    const struct {
        const char *name;
        long index;
        bool free;
        bool moves;
        double dx, dy;
    } cases[] = {
        {"horizontal: up and down", 1, false, true, 0, 7},
        {"vertical: sideways", 2, false, true, 5, 0},
        {"slanted: both", 3, false, true, 5, 7},
        {"free: both", 1, true, true, 5, 7},
        {"index 0 is no segment between bends", 0, false, false, 0, 0},
        {"past the last bend", 4, false, false, 0, 0},
        {"negative", -1, false, false, 0, 0},
    };
    for (const auto &c : cases) {
        double dx = 5, dy = 7;
        EXPECT_EQ(patchlinepath_movesegment(bends, 4, c.index, c.free, dx, dy), c.moves) << c.name;
        if (c.moves) {
            EXPECT_EQ(dx, c.dx) << c.name;
            EXPECT_EQ(dy, c.dy) << c.name;
        }
    }
    double dx = kNaN, dy = 1e300;
    ASSERT_TRUE(patchlinepath_movesegment(bends, 4, 3, false, dx, dy));
    EXPECT_EQ(dx, 0) << "NaN counts as 0";
    EXPECT_EQ(dy, 1073741824.0) << "held to 2^30";
}

// Bad numbers anywhere are drawn as numbers: NaN as 0, anything beyond
// +-2^30 at 2^30.
TEST(PatchlinePath, BadNumbersAreDrawnHeld)
{
    const t_pt bends[] = {{kNaN, kNaN}, {1e12, -1e12}, {kInf, 5}};
    t_patchline_shape s = connected({kNaN, 1e300}, {-kInf, kNaN});
    s.midpoints = bends;
    s.nummidpoints = 3;
    s.straightthresh = 0;
    s.srcbox = false;
    const t_patchline_builtpath b = built(s);
    const juce::Rectangle<float> r = b.path.getBounds();
    EXPECT_TRUE(std::isfinite(r.getX()) && std::isfinite(r.getY()) && std::isfinite(r.getWidth()));
    EXPECT_LE(r.getRight(), 1073741824.0f + 64);
    EXPECT_GE(r.getX(), -1073741824.0f - 64);
    for (const Piece &p : pieces(b.path))
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(patchlinepath_coord(kNaN), 0);
    EXPECT_EQ(patchlinepath_coord(-kInf), -1073741824.0);
}
