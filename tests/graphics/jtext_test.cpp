// Text: drawing at the current point, measuring, wrapped measuring,
// ellipses, and text layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"

namespace {

// These four deleters return each handle to the destroy call that pairs with its create call, so
// the unique_ptr aliases below free it even when an ASSERT_ leaves a test early. Locals die in
// reverse order, which is why tests declare a surface before the context drawing on it: the
// context goes first.
struct FontDeleter {
    void operator()(t_jfont *f) const { jfont_destroy(f); }
};
struct LayoutDeleter {
    void operator()(t_jtextlayout *l) const { jtextlayout_destroy(l); }
};
struct SurfaceDeleter {
    void operator()(t_jsurface *s) const { jgraphics_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(t_jgraphics *g) const { jgraphics_destroy(g); }
};
using Font = std::unique_ptr<t_jfont, FontDeleter>;
using Layout = std::unique_ptr<t_jtextlayout, LayoutDeleter>;
using Surface = std::unique_ptr<t_jsurface, SurfaceDeleter>;
using Context = std::unique_ptr<t_jgraphics, ContextDeleter>;

Font sans(double size = 12)
{
    return Font(jfont_create("DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, size));
}

const auto kWrap = static_cast<t_jgraphics_textlayout_flags>(0);

// Passes null for the height and returns the width alone. Expected positions and line widths are
// computed from this, so they follow whatever typeface the machine supplies for the name.
double width_of(t_jfont *f, const char *text)
{
    double w = 0;
    jfont_text_measure(f, text, &w, nullptr);
    return w;
}

TEST(Jtext, ShowTextMovesTheCurrentPointByTheTextsWidthInUserUnits)
{
    Surface s(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 200, 100));
    Context g(jgraphics_create(s.get()));
    Font f = sans(10);
    jgraphics_select_jfont(g.get(), f.get());
    jgraphics_scale(g.get(), 2, 2);
    jgraphics_move_to(g.get(), 10, 20);
    jgraphics_show_text(g.get(), "Hi");
    // The path holds device coordinates, so the current point goes back through the inverse of the
    // context's transform. Under the scale of 2 the move to (10, 20) is stored as (20, 40) and
    // reads back as (10, 20).
    auto current = [&g] { return g->path.getCurrentPosition().transformedBy(g->state->inverse); };
    EXPECT_NEAR(current().x, 10 + width_of(f.get(), "Hi"), 0.01);
    EXPECT_NEAR(current().y, 20, 1e-4);
    jgraphics_show_text(g.get(), "");
    EXPECT_NEAR(current().x, 10 + width_of(f.get(), "Hi"), 0.01);
    jgraphics_show_text(g.get(), "Hi");  // right after the first
    EXPECT_NEAR(current().x, 10 + 2 * width_of(f.get(), "Hi"), 0.02);

    // Something was drawn, at twice the size: ink reaches below y 2 x 20 - 16.
    int inked = 0;
    // The baseline is at device row 2 x 20 = 40, and only ink in rows 0 to 23 counts, over 16 rows
    // above it.
    for (int py = 0; py < 100; py++)
        for (int px = 0; px < 200; px++)
            inked += s->image.getPixelAt(px, py).getAlpha() > 0 && py < 40 - 16 ? 1 : 0;
    EXPECT_GT(inked, 0);
}

TEST(Jtext, TextPathAddsOutlinesAndMeasureAnswersTheHeightAlways)
{
    // A context without a surface can still build paths and measure text.
    Context g(jgraphics_create(nullptr));
    jgraphics_select_font_face(g.get(), "DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g.get(), 20);
    jgraphics_move_to(g.get(), 0, 30);
    jgraphics_text_path(g.get(), "O");
    EXPECT_FALSE(g->path.getBounds().isEmpty());
    EXPECT_TRUE(g->state->font.isBold());

    // Start values of -1 show which outputs a call writes: with null text the width keeps its -1,
    // while the height becomes the font's height.
    double w = -1, h = -1;
    jgraphics_text_measure(g.get(), nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    t_jgraphics_font_extents e;
    jgraphics_font_extents(g.get(), &e);
    EXPECT_EQ(h, e.height);
    jgraphics_text_measure(g.get(), "OO", &w, nullptr);
    EXPECT_GT(w, 20);
}

TEST(Jtext, WrappedMeasuringCountsLines)
{
    Font f = sans();
    const double around = width_of(f.get(), "around");
    // Lines come from newlines as well as from the wrap width. The fourth text wraps at one unit
    // more than "around", so that word fits but no two neighbours share a line: four words, four
    // lines. Empty text and a wrap width of 0 both count no lines.
    const struct {
        const char *text;
        double wrap;
        long lines;
    } cases[] = {
        {"ab\ncd", 500, 2},
        {"one line", 500, 1},
        {"", 500, 0},
        {"words that wrap around", around + 1, 4},
        {"any text", 0, 0},
    };
    for (const auto &c : cases) {
        double w = -1, h = -1;
        long lines = -1;
        jfont_text_measuretext_wrapped(f.get(), c.text, c.wrap, 0, &w, &h, &lines);
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(w == 0, c.lines == 0) << c.text;
    }
    // All three outputs may be null.
    jfont_text_measuretext_wrapped(f.get(), "x", 100, 1, nullptr, nullptr, nullptr);
}

TEST(Jtext, EllipsisKeepsWholeCharactersThatFit)
{
    Font f = sans();
    const double a = width_of(f.get(), "a"), ab = width_of(f.get(), "ab"), e = width_of(f.get(), "\xE2\x80\xA6");
    const double abc = width_of(f.get(), "abc");
    // Size is the buffer's room in bytes, terminator included. With size 4, "a", the 3 ellipsis
    // bytes and the terminator would need 5, so the ellipsis is dropped whole and "a" stays. The
    // first width lies halfway between "a" plus ellipsis and "abc": enough for the former, too
    // little for the latter. In the last case no ellipsis fits the width, so the text is returned
    // uncut although its 6 bytes and terminator exceed the size.
    const struct {
        const char *text;
        long size;
        double width;
        const char *out;
    } cases[] = {
        {"abc", 64, (a + e + abc) / 2, "a\xE2\x80\xA6"},
        {"abcdef", 64, ab + e, "ab\xE2\x80\xA6"},
        {"abc", 64, e / 2, "abc"},                 // not even the ellipsis fits
        {"abc", 64, abc + 1, "abc"},               // narrower than the width
        {"abc", 64, abc, "a\xE2\x80\xA6"},         // exactly as wide: shortened
        {"abc", 4, abc, "a"},                      // the ellipsis cut at a character
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 6, 0.0001, "\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        strcpy(buffer, c.text);
        jfont_ellipsifytext(f.get(), buffer, c.size, c.width);
        EXPECT_STREQ(buffer, c.out) << c.text << " " << c.width;
    }
}

TEST(Jtextlayout, ZeroSizesLayOutNothingNegativeOnesDo)
{
    Font f = sans();
    Layout l(jtextlayout_create());
    jtextlayout_set(l.get(), "text", f.get(), 0, 0, 0, 50, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, kWrap);
    EXPECT_EQ(jtextlayout_getnumchars(l.get()), 0);
    jtextlayout_set(l.get(), "text", f.get(), 0, 0, 100, 0, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, kWrap);
    EXPECT_EQ(jtextlayout_getnumchars(l.get()), 0);
    jtextlayout_set(l.get(), "text", f.get(), 0, 0, -100, 50, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, kWrap);
    EXPECT_GT(jtextlayout_getnumchars(l.get()), 0);
}

TEST(Jtextlayout, PlacesTextByJustification)
{
    Font f = sans();
    t_jgraphics_font_extents e;
    jfont_extents(f.get(), &e);
    Layout l(jtextlayout_create());
    t_rect box;

    // Left, no vertical flag: first baseline one ascent below y, rounded.
    jtextlayout_set(l.get(), "Hi", f.get(), 10.4, 20, 200, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, kWrap);
    // The getters return 0 on success and -1 for an index outside the text. "Hi" has indices 0 and
    // 1, so 2 and -1 are refused below.
    ASSERT_EQ(jtextlayout_getcharbox(l.get(), 0, &box), 0);
    EXPECT_EQ(box.x, 10);
    // The baseline is rounded, not the top of the box, so the ascent is added before comparing: an
    // ascent of 11.3 would put the baseline at 31 and the box at 19.7.
    EXPECT_NEAR(box.y + e.ascent, std::nearbyint(20 + e.ascent), 1e-4);
    long c = 0;
    ASSERT_EQ(jtextlayout_getchar(l.get(), 1, &c), 0);
    EXPECT_EQ(c, 'i');
    EXPECT_EQ(jtextlayout_getchar(l.get(), 2, &c), -1);
    EXPECT_EQ(jtextlayout_getcharbox(l.get(), -1, &box), -1);

    // Centred both ways.
    jtextlayout_set(l.get(), "Hi", f.get(), 0, 0, 200, 100, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, kWrap);
    double w = 0, h = 0;
    jtextlayout_measuretext(l.get(), 0, -1, 1, &w, &h, nullptr);
    ASSERT_EQ(jtextlayout_getcharbox(l.get(), 0, &box), 0);
    EXPECT_NEAR(box.x, (200 - w) / 2, 1.0);
    EXPECT_NEAR(box.y, (100 - h) / 2, 1.0);

    // Right, one line: ends at the right edge.
    jtextlayout_set(l.get(), "Hi", f.get(), 0, 0, 200, 100, JGRAPHICS_TEXT_JUSTIFICATION_RIGHT,
                    JGRAPHICS_TEXTLAYOUT_NOWRAP);
    ASSERT_EQ(jtextlayout_getcharbox(l.get(), 1, &box), 0);
    EXPECT_NEAR(box.x + box.width, 200, 1.0);

    // One line with an ellipsis; flags 2 alone wraps.
    const char *longtext = "a rather long line of text that cannot fit";
    jtextlayout_set(l.get(), longtext, f.get(), 0, 0, 60, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    long lines = 0;
    jtextlayout_measuretext(l.get(), 0, -1, 1, &w, nullptr, &lines);
    EXPECT_EQ(lines, 1);
    EXPECT_LE(w, 62);
    jtextlayout_set(l.get(), longtext, f.get(), 0, 0, 60, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT,
                    static_cast<t_jgraphics_textlayout_flags>(2));
    jtextlayout_measuretext(l.get(), 0, -1, 1, nullptr, nullptr, &lines);
    EXPECT_GT(lines, 1);

    // One line from the origin: the boxes sit above y 0.
    jtextlayout_settext(l.get(), "Hi", f.get());
    // No rectangle is given here, so the baseline sits at y 0 and the box starts one ascent above.
    ASSERT_EQ(jtextlayout_getcharbox(l.get(), 0, &box), 0);
    EXPECT_NEAR(box.y, -e.ascent, 1e-4);
}

// A text taller than its rectangle is still laid out, placed by the
// vertical part of its justification alone: exactly bottom, exactly
// centred, else (top, or a mixture) from the top.
TEST(Jtextlayout, TextTallerThanItsRectangleIsPlacedByItsVerticalJustification)
{
    Font f = sans(20);
    t_jgraphics_font_extents e;
    jfont_extents(f.get(), &e);
    const double y = 50, height = 4;
    // Makes sure the cases can be told apart. With a font height over 8, the bottom case puts the
    // top under 50 + 4 - 8 = 46 and the centred one under 48, both further from 50 than the
    // tolerance of 1.
    ASSERT_GT(e.height, 2 * height);
    const struct {
        long vertical;
        double top;  // of the line's box
    } cases[] = {
        {JGRAPHICS_TEXT_JUSTIFICATION_TOP, y},
        {JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM, y + height - e.height},
        {JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, y + (height - e.height) / 2},
        {JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, y},
        {JGRAPHICS_TEXT_JUSTIFICATION_TOP | JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM, y},
    };
    Layout l(jtextlayout_create());
    for (const auto &c : cases)
        for (long flags : {0L, static_cast<long>(JGRAPHICS_TEXTLAYOUT_NOWRAP)}) {
            const auto j = static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_LEFT | c.vertical);
            jtextlayout_set(l.get(), "Hi", f.get(), 0, y, 200, height, j,
                            static_cast<t_jgraphics_textlayout_flags>(flags));
            ASSERT_EQ(jtextlayout_getnumchars(l.get()), 2) << c.vertical;
            t_rect box;
            ASSERT_EQ(jtextlayout_getcharbox(l.get(), 0, &box), 0);
            EXPECT_NEAR(box.y, c.top, 1.0) << "vertical " << c.vertical << ", flags " << flags;
        }

    // One line placed only across keeps its first baseline one ascent below y.
    jtextlayout_set(l.get(), "Hi", f.get(), 0, y, 200, 100, JGRAPHICS_TEXT_JUSTIFICATION_RIGHT,
                    JGRAPHICS_TEXTLAYOUT_NOWRAP);
    t_rect box;
    ASSERT_EQ(jtextlayout_getcharbox(l.get(), 0, &box), 0);
    EXPECT_NEAR(box.y, y, 1.0);
}

TEST(Jtextlayout, DrawsInItsColourThroughTheColourTransform)
{
    Surface s(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 60, 30));
    Context g(jgraphics_create(s.get()));
    Font f = sans(20);
    Layout l(jtextlayout_withbgcolor(g.get(), nullptr));
    // A full block covers the pixel read back at (5, 15), so the pixel shows the text colour
    // unmixed.
    jtextlayout_set(l.get(), "\xE2\x96\x88", f.get(), 0, 0, 60, 30, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, kWrap);  // █
    t_jrgba red = {1, 0, 0, 1};
    jtextlayout_settextcolor(l.get(), &red);
    // Blue is set first so that a draw using the context's source instead of the layout's colour
    // would show up as blue.
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    jtextlayout_draw(l.get(), g.get());
    t_jrgba pixel;
    jgraphics_image_surface_get_pixel(s.get(), 5, 15, &pixel);
    EXPECT_EQ(pixel.red, 1.0);
    EXPECT_EQ(pixel.blue, 0.0);
    // The context's own source is back after the draw.
    EXPECT_EQ(g->state->colour, juce::Colours::blue);

    // The caller owns the returned path and must destroy it. A null layout also yields a path, an
    // empty one, which needs destroying just the same.
    t_jpath *outline = jtextlayout_createpath(l.get());
    EXPECT_FALSE(outline->p.isEmpty());
    jgraphics_path_destroy(outline);
    outline = jtextlayout_createpath(nullptr);
    EXPECT_TRUE(outline->p.isEmpty());
    jgraphics_path_destroy(outline);
}

}  // namespace
