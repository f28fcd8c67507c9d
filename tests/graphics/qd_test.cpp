// The older pen calls: the stroked segment's geometry, colours in 16 bits,
// erasing, recording and rectangle arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/script/qd_internal.h"
#include "kiv/object.h"

namespace {

// Gives each drawing test a clear 20 by 20 surface, a context on it and a pen object on that
// context, made in this order because each needs the one before, and released in reverse. The
// tests make pen calls and then read pixels or the context's state; the rectangle arithmetic needs
// none of this and stands apart.
struct Fixture : ::testing::Test {
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 20, 20);
    t_jgraphics *g = jgraphics_create(s);
    t_qd *qd = qd_new(g);
    ~Fixture() override
    {
        object_free(qd);
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    juce::Colour at(int x, int y) { return s->image.getPixelAt(x, y); }
};

TEST_F(Fixture, LineToStrokesHalfAPenInsideWithSquareCaps)
{
    ASSERT_NE(qd, nullptr);
    qd_LineTo(qd, 10, 0);
    // (0.5, 0.5)-(10.5, 0.5), one wide, square caps: pixels 0..10 of row 0.
    EXPECT_EQ(at(0, 0), juce::Colours::black);
    EXPECT_EQ(at(10, 0), juce::Colours::black);
    EXPECT_EQ(at(11, 0).getAlpha(), 0);
    EXPECT_EQ(at(5, 1).getAlpha(), 0);
    double x, y;
    qd_GetPenLoc(qd, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(jgraphics_get_line_cap(g), 2);
    // The cap depends on the segment's direction: the level line above leaves 2, this slanted one
    // from (10, 0) to (15, 5) leaves 1.
    qd_LineTo(qd, 15, 5);
    EXPECT_EQ(jgraphics_get_line_cap(g), 1);
}

TEST_F(Fixture, ColoursAndErase)
{
    // 32768 of 65535 is 127.502 of 255, which rounds to the 128 checked at the end.
    const RGBColor c{65535, 32768, 0};
    qd_RGBForeColor(qd, &c);
    RGBColor back{};
    qd_GetForeColor(qd, &back);
    EXPECT_EQ(back.red, 65535);
    EXPECT_EQ(back.green, 32768);
    EXPECT_EQ(back.blue, 0);
    const t_jrgba white{1, 1, 1, 1};
    qd_SetBackJColor(qd, &white);
    Rect r;
    qd_SetRect(&r, 0, 0, 4, 4);
    qd_EraseRect(qd, &r);
    EXPECT_EQ(at(1, 1), juce::Colours::white);
    qd_PaintRect(qd, &r);  // the foreground is the source again
    EXPECT_EQ(at(1, 1), juce::Colour(255, 128, 0));
}

TEST_F(Fixture, PaintArcFillsTheQuarterFromTwelveOClock)
{
    Rect r;
    qd_SetRect(&r, 0, 0, 20, 20);
    qd_PaintArc(qd, &r, 0, 90);
    EXPECT_EQ(at(14, 5).getAlpha(), 255);  // upper right
    EXPECT_EQ(at(5, 5).getAlpha(), 0);     // upper left
    EXPECT_EQ(at(14, 14).getAlpha(), 0);   // lower right
}

TEST_F(Fixture, RecordingGivesPathsOnlyForTheOpenKind)
{
    EXPECT_EQ(qd_ClosePoly(qd), nullptr);
    qd_OpenRgn(qd);
    qd_MoveTo(qd, 0, 0);
    qd_LineTo(qd, 10, 0);
    qd_LineTo(qd, 10, 10);
    EXPECT_EQ(at(5, 0).getAlpha(), 0);  // nothing stroked while recording
    // Asking for the wrong kind gives null and leaves the region open, so the next call still gets
    // its path.
    EXPECT_EQ(qd_ClosePoly(qd), nullptr);
    t_jpath *p = qd_CloseRgn(qd);
    ASSERT_NE(p, nullptr);
    qd_PaintRgn(qd, p);
    // Inside the triangle (0, 0), (10, 0), (10, 10), where x is greater than y.
    EXPECT_EQ(at(8, 2).getAlpha(), 255);
    qd_DisposeRgn(qd, p);
}

TEST(QdRects, Arithmetic)
{
    Rect r;
    const t_rect in{0.9, 0.9, 1.9, 1.9};
    qd_TRectToRect(&in, &r);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    // The far edge is summed before it is cut: 0.9 + 1.9 = 2.8 gives 2, where cutting each part
    // first would give 1.
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(r.right, 2);
    const t_rect t{0, 0, 10, 10};
    // The right and bottom edges belong to the rectangle.
    EXPECT_EQ(qd_TPtInTRect(&t, 10, 10), 1);
    EXPECT_EQ(qd_TPtInTRect(&t, 10.1, 10), 0);
    // NaN equals nothing, not even itself, so neither does a rectangle that holds one.
    const t_rect nan{0, 0, std::nan(""), 1};
    EXPECT_EQ(qd_EqualTRect(&nan, &nan), 0);
}

}  // namespace
