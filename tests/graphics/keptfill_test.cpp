// A shape filled from a kept table of its edges, moved by whole pixels
// from one fill to the next, against the same path filled afresh: equal
// pixels under every clip, transform and move, and the table kept only
// where moving it is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/draw/keptfill.h"

namespace {

constexpr int kSide = 64;

struct Shape {
    const char *name;
    juce::Path path;
    bool lines;  // straight lines only, corners on half pixels
};

std::vector<Shape> shapes()
{
    juce::Path square;
    square.addRectangle(0.5f, 0.5f, 7.0f, 7.0f);
    juce::Path edge;
    juce::PathStrokeType(1.0f).createStrokedPath(edge, square);
    juce::Path ellipse;
    ellipse.addEllipse(0.3f, 0.7f, 11.2f, 6.4f);
    juce::Path curve;
    curve.startNewSubPath(1.0f, 1.0f);
    curve.cubicTo(12.0f, 1.5f, 3.0f, 19.0f, 30.0f, 20.25f);
    juce::Path cord;
    juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
        .createStrokedPath(cord, curve);
    return {{"square", square, true}, {"edge", edge, true}, {"ellipse", ellipse, false}, {"cord", cord, false}};
}

// How the context is set before each fill: the move (a component's
// origin) and a clip: none, a rectangle, a rectangle cut out, or a
// rectangle that moves with the origin (a component's bounds).
enum class Clip { None, Rectangle, Excluded, Moving };

void prepare(juce::Graphics &g, juce::Point<float> origin, Clip clip)
{
    g.fillAll(juce::Colour(0xff336699));
    if (clip == Clip::Rectangle)
        g.reduceClipRegion(9, 6, 21, 17);
    if (clip == Clip::Excluded)
        g.excludeClipRegion({14, 10, 9, 30});
    g.addTransform(juce::AffineTransform::translation(origin));
    if (clip == Clip::Moving)
        g.reduceClipRegion(1, 0, 11, 9);
    g.setColour(juce::Colours::white.withAlpha(0.7f));
}

bool whole(juce::Point<float> p) { return p.x == std::floor(p.x) && p.y == std::floor(p.y); }

std::string first_difference(const juce::Image &a, const juce::Image &b)
{
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return std::to_string(x) + "," + std::to_string(y) + ": " +
                       a.getPixelAt(x, y).toDisplayString(true).toStdString() + " against " +
                       b.getPixelAt(x, y).toDisplayString(true).toStdString();
    return {};
}

}  // namespace

TEST(KeptFill, FillsAsThePathFilledAfreshWhereverItIsMoved)
{
    struct Under {
        const char *name;
        juce::AffineTransform transform;
        bool grid;  // half pixels stay on the grid of 1/256
    };
    const std::vector<Under> transforms = {
        {"none", {}, true},
        {"doubled", juce::AffineTransform::scale(2.0f), true},
        {"one and a half", juce::AffineTransform::scale(1.5f), true},
        {"a fifth", juce::AffineTransform::scale(0.2f), false},
        {"turned", juce::AffineTransform::rotation(0.4f).translated(9.0f, 0.0f), false},
    };
    // Whole moves, and two by part of a pixel (the path filled then).
    const std::vector<juce::Point<float>> moves = {{0, 0},     {13, 7},  {-3, -4}, {40, 41},
                                                   {0.25f, 0}, {0, 0.5f}, {22, 3},  {0, 0}};
    // A box's picture has an alpha channel, a window's pixels none.
    for (juce::Image::PixelFormat format : {juce::Image::ARGB, juce::Image::RGB})
        for (const Shape &shape : shapes())
            for (const Under &under : transforms) {
                KeptFill kept;
                for (Clip clip : {Clip::None, Clip::Rectangle, Clip::Excluded, Clip::Moving}) {
                    bool movedBefore = false;
                    for (const juce::Point<float> &move : moves)
                        for (int again = 0; again < 3; ++again) {
                            juce::Image filled(format, kSide, kSide, true);
                            juce::Image fresh(format, kSide, kSide, true);
                            const long made = kept.made();
                            {
                                juce::Graphics g(filled);
                                prepare(g, move, clip);
                                kept.fill(g, shape.path, under.transform);
                            }
                            {
                                juce::Graphics g(fresh);
                                prepare(g, move, clip);
                                g.fillPath(shape.path, under.transform);
                            }
                            const std::string where = std::string(format == juce::Image::RGB ? "RGB, " : "") +
                                                      shape.name + " under " + under.name + " at " +
                                                      move.toString().toStdString() + ", clip " +
                                                      std::to_string(static_cast<int>(clip)) +
                                                      (again ? ", again " + std::to_string(again) : "");
                            EXPECT_EQ(first_difference(filled, fresh), "") << where;
                            // A table made is movable for straight lines on the
                            // grid at a whole pixel.
                            const bool movable = shape.lines && under.grid && whole(move);
                            if (kept.made() != made) {
                                EXPECT_EQ(kept.movable(), movable) << where;
                            }
                            // A shape that cannot be moved is kept at its second
                            // fill at one place, not at its first. Filled again
                            // where it was kept, or moved from a whole pixel with
                            // the clip around it, no table is made.
                            const bool inside =
                                juce::Rectangle<float>(0, 0, kSide, kSide).contains({move.x + 1, move.y, 11, 9});
                            if ((again == 0 && !movable) || again == 2 || (movable && again == 1) ||
                                (movable && movedBefore && inside && clip == Clip::Moving)) {
                                EXPECT_EQ(kept.made(), made) << where;
                            }
                            movedBefore = movable && inside;
                        }
                }
            }
}

// The caller forgets the table when the path changes; the next fill is
// the new path's, and a renderer other than the software one (here an
// empty clip's) paints nothing and keeps nothing.
TEST(KeptFill, AForgottenTableIsMadeAgainFromTheNewPath)
{
    std::vector<Shape> all = shapes();
    KeptFill kept;
    juce::Image filled(juce::Image::ARGB, kSide, kSide, true), fresh(juce::Image::ARGB, kSide, kSide, true);
    for (size_t i = 0; i < all.size(); ++i) {
        kept.forget();
        {
            juce::Graphics g(filled);
            prepare(g, {5, 5}, Clip::None);
            kept.fill(g, all[i].path);
        }
        {
            juce::Graphics g(fresh);
            prepare(g, {5, 5}, Clip::None);
            g.fillPath(all[i].path);
        }
        EXPECT_EQ(first_difference(filled, fresh), "") << all[i].name;
    }
    KeptFill unused;
    {
        juce::Graphics g(filled);
        g.reduceClipRegion(0, 0, 0, 0);
        unused.fill(g, all[0].path);
    }
    EXPECT_FALSE(unused.kept()) << "nothing to fill, nothing kept";
}
