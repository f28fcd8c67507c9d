// Kept shapes fill as a fresh fill does: the same shape drawn again under
// another zoom, sub-pixel offset, user transform, clip or fill rule must
// not come from what was kept for another, and what was kept fills under
// the live clip and colour. Every picture is compared byte for byte with
// the path built and filled afresh.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "ui/view/keptshapes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kind 1: a half disc with its straight edge, as an inlet's. Kind 2: two
// overlapping discs, which the fill rules fill apart. Kind 3: a rectangle,
// on whole pixels when its numbers are whole.
void build(t_jgraphics *g, const KeptShapeName &name)
{
    const double x = name.values[0], y = name.values[1], r = name.values[2];
    if (name.kind == 3) {
        jgraphics_rectangle(g, x, y, 2 * r, r);
        return;
    }
    if (name.kind == 1) {
        jgraphics_arc(g, x + r, y + r, r, 0, kPi);
        jgraphics_move_to(g, x, y + r);
        jgraphics_line_to(g, x + 2 * r, y + r);
        return;
    }
    jgraphics_ellipse(g, x, y, 2 * r, 2 * r);
    jgraphics_ellipse(g, x + r, y + r / 2, 2 * r, 2 * r);
}

// The shape filled from its kept table, or built and filled afresh.
void fill(t_jgraphics *g, const KeptShapeName &name, bool kept)
{
    if (kept) {
        keptshape_fill(g, name, build);
    } else {
        build(g, name);
        jgraphics_fill(g);
    }
}

struct Case {
    const char *what;
    int kind;
    double x, y, r;
    float zoom, dx, dy;     // the base transform
    float devx, devy;       // the Graphics' own transform, sub-pixel
    double userx, usery;    // the context's user translation
    juce::Rectangle<int> clip;
    bool holed;             // a hole cut out of the clip, keeping its bounds
    int fillrule;
    juce::uint32 colour;
};

juce::Image draw(const Case &c, bool kept)
{
    juce::Image image(juce::Image::ARGB, 60, 48, true);
    juce::Graphics gr(image);
    gr.setGradientFill(juce::ColourGradient(juce::Colour(0x40a0c0e0), 0, 0, juce::Colour(0xff302010), 60, 48, false));
    gr.fillAll();
    gr.addTransform(juce::AffineTransform::translation(c.devx, c.devy));
    gr.reduceClipRegion(c.clip);
    if (c.holed)
        gr.excludeClipRegion(c.clip.reduced(c.clip.getWidth() / 3, c.clip.getHeight() / 3));
    t_jgraphics *g = jgraphics_create_internal(
        gr, juce::AffineTransform::scale(c.zoom).translated(c.dx, c.dy), 60, 48);
    jgraphics_translate(g, c.userx, c.usery);
    jgraphics_set_fill_rule(g, c.fillrule);
    const juce::Colour colour(c.colour);
    jgraphics_set_source_rgba(g, colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(),
                              colour.getFloatAlpha());
    fill(g, {c.kind, {c.x, c.y, c.r, 0, 0, 0}}, kept);
    jgraphics_destroy(g);
    return image;
}

bool same_pixels(const juce::Image &a, const juce::Image &b)
{
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pa.height; ++y)
        if (std::memcmp(pa.getLinePointer(y), pb.getLinePointer(y), static_cast<size_t>(pa.width * pa.pixelStride)))
            return false;
    return true;
}

TEST(KeptShapes, FillAsAFreshFillUnderEveryChangeOfWhatTheyWereMadeFrom)
{
    const juce::Rectangle<int> whole(0, 0, 60, 48), part(4, 2, 30, 20);
    const Case cases[] = {
        {"a half disc", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff202020},
        {"again in another colour", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 0, 0, whole, false, 0, 0x803060ff},
        {"moved by the base", 1, 3, 2.5, 3.5, 1, 12, 7, 0, 0, 0, 0, whole, false, 0, 0xff202020},
        {"zoomed 1.5", 1, 3, 2.5, 3.5, 1.5f, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff202020},
        {"zoomed 2", 1, 3, 2.5, 3.5, 2, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff202020},
        {"half a pixel over on the device", 1, 3, 2.5, 3.5, 1, 7, 7, 0.5f, 0.25f, 0, 0, whole, false, 0, 0xff202020},
        {"a whole pixel over on the device", 1, 3, 2.5, 3.5, 1, 7, 7, 1, 0, 0, 0, whole, false, 0, 0xff202020},
        {"moved by the user transform", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 2.5, 1, whole, false, 0, 0xff202020},
        {"inset by another size", 1, 4, 3.5, 2.5, 1, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff202020},
        {"under a smaller clip", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 0, 0, part, false, 0, 0xff202020},
        {"under that clip with a hole", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 0, 0, part, true, 0, 0xff202020},
        {"overlapping discs, non-zero", 2, 2, 2, 6, 1, 5, 5, 0, 0, 0, 0, whole, false, 0, 0xc0ff4010},
        {"the same, even-odd", 2, 2, 2, 6, 1, 5, 5, 0, 0, 0, 0, whole, false, 1, 0xc0ff4010},
        {"the same, cut by the clip", 2, 2, 2, 6, 1.25f, 5, 5, 0.75f, 0, 0, 0, part, true, 1, 0xc0ff4010},
        {"wholly outside the clip", 1, 40, 30, 3.5, 1, 7, 7, 0, 0, 0, 0, part, false, 0, 0xff202020},
        {"discs across the clip's right and bottom", 2, 20, 12, 6, 1, 5, 5, 0, 0, 0, 0, part, false, 0, 0xc0ff4010},
        {"discs across the clip's left and top", 2, -6, -8, 6, 1, 5, 5, 0.5f, 0.5f, 0, 0, part, true, 0, 0xc0ff4010},
        {"a rectangle on whole pixels", 3, 3, 4, 10, 1, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff808080},
        {"a rectangle ending on the clip's edges", 3, 14, 7, 5, 1, 10, 10, 0, 0, 0, 0, part, false, 0, 0xff808080},
        {"a rectangle between pixels", 3, 3.3, 4.6, 10.2, 1, 7, 7, 0, 0, 0, 0, whole, false, 0, 0xff808080},
    };
    keptshape_forget_all();
    // The first round makes what is kept, each shape after others were
    // kept for other contexts; the second fills every one from the kept.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases)
            EXPECT_TRUE(same_pixels(draw(c, true), draw(c, false))) << c.what << ", round " << round;
        if (round == 0) {
            EXPECT_EQ(keptshape_count(), static_cast<int>(std::size(cases)) - 2)
                << "each context keeps its own (neither the colour nor a hole within the clip's bounds is a "
                   "context's own)";
        }
    }
    EXPECT_EQ(keptshape_count(), static_cast<int>(std::size(cases)) - 2);
    keptshape_forget_all();
}

// A path the context holds already is filled with the shape, as without
// keeping.
TEST(KeptShapes, APathBegunIsFilledWithTheShape)
{
    const Case c{"a half disc", 1, 3, 2.5, 3.5, 1, 7, 7, 0, 0, 0, 0, {0, 0, 60, 48}, false, 0, 0xff202020};
    auto picture = [&](bool kept) {
        juce::Image image(juce::Image::ARGB, 60, 48, true);
        juce::Graphics gr(image);
        t_jgraphics *g = jgraphics_create_internal(gr, juce::AffineTransform::translation(7, 7), 60, 48);
        jgraphics_set_source_rgba(g, 0.1, 0.2, 0.3, 1);
        jgraphics_rectangle(g, 20, 20, 10, 6);
        fill(g, {c.kind, {c.x, c.y, c.r, 0, 0, 0}}, kept);
        jgraphics_destroy(g);
        return image;
    };
    keptshape_forget_all();
    EXPECT_TRUE(same_pixels(picture(true), picture(false)));
    EXPECT_TRUE(same_pixels(picture(true), picture(false)));
}

}  // namespace
