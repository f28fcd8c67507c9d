// The drawing interface: which transform applies where, colour rounding,
// stroke widths under zoom and user scale, shapes, patterns, surfaces and
// their pixels, files and the colour utilities.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Destroying through jgraphics_surface_destroy rather than delete lets unique_ptr own what the
// C-style create calls return. unique_ptr never calls its deleter on null, so a failed creation
// needs no special care here.
struct SurfaceDeleter {
    void operator()(t_jsurface *s) const { jgraphics_surface_destroy(s); }
};
// In these tests the context is declared after the surface or juce::Graphics it draws on. C++
// destroys locals in reverse order, so the context goes first and never outlives its target; keep
// that order in new tests.
struct ContextDeleter {
    void operator()(t_jgraphics *g) const { jgraphics_destroy(g); }
};
using Surface = std::unique_ptr<t_jsurface, SurfaceDeleter>;
using Context = std::unique_ptr<t_jgraphics, ContextDeleter>;

// The result owns the surface. Creation can answer null for sizes it refuses, as
// CreationPixelsAndLocks shows, and this helper does not check for that, so keep the sizes small.
Surface argb(long w, long h) { return Surface(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h)); }

// Reads the image itself, past any context, transform or device offset, so x and y are plain image
// pixels. The toolkit answers an unpremultiplied colour, and transparent black for a point outside
// the image.
juce::Colour pixel(t_jsurface *s, int x, int y) { return s->image.getPixelAt(x, y); }

// The number of opaque-ish pixels in a column (a stroke's thickness).
int column_coverage(t_jsurface *s, int x)
{
    // A pixel counts from alpha 128 up, so an antialiased edge row counts only when about half of
    // it or more is covered. That makes the result a whole thickness that can be compared exactly.
    int n = 0;
    for (int y = 0; y < s->image.getHeight(); y++)
        n += pixel(s, x, y).getAlpha() > 127;
    return n;
}

// The translation of 10 in force at move_to and line_to is baked into the stored points, giving 10
// and 20. Undoing the translation before the copy must not move them back to 0 and 10.
TEST(JgraphicsContext, PathKeepsPointsMappedWhenTheyWereAdded)
{
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    jgraphics_translate(g.get(), 10, 0);
    jgraphics_move_to(g.get(), 0, 0);
    jgraphics_line_to(g.get(), 10, 0);
    jgraphics_translate(g.get(), -10, 0);
    // The copy and the element array fetched from it are two separate allocations owned by the
    // caller: the array goes to sysmem_freeptr, the path to jgraphics_path_destroy.
    t_jpath *p = jgraphics_copy_path(g.get());
    t_jpath_element *e = nullptr;
    // An ASSERT rather than an EXPECT, because the lines below index e[0] and e[1] and must not
    // run when there are fewer elements.
    ASSERT_EQ(jgraphics_path_getpathelems(p, &e), 2);
    EXPECT_EQ(e[0].x1, 10.0f);
    EXPECT_EQ(e[1].x1, 20.0f);
    sysmem_freeptr(e);
    jgraphics_path_destroy(p);

    // Fill extents read back through the transform in force.
    jgraphics_new_path(g.get());
    jgraphics_translate(g.get(), 10, 0);
    jgraphics_rectangle(g.get(), 0, 0, 5, 5);
    double x1, y1, x2, y2;
    // The rectangle is held at 10 to 15. Read back while the translation of 10 is still in force
    // it is 0 to 5; once the translation is undone the same stored path reads as 10 to 15.
    jgraphics_fill_extents(g.get(), &x1, &y1, &x2, &y2);
    EXPECT_DOUBLE_EQ(x1, 0);
    EXPECT_DOUBLE_EQ(x2, 5);
    jgraphics_translate(g.get(), -10, 0);
    jgraphics_fill_extents(g.get(), &x1, &y1, &x2, &y2);
    EXPECT_DOUBLE_EQ(x1, 10);
    EXPECT_DOUBLE_EQ(x2, 15);
}

// Order decides the result. The matrix call applies the translation after the scale, so the origin
// lands at 5 unscaled; the context call applies it before the scale, so the origin lands at (0 +
// 5) × 2 = 10.
TEST(JgraphicsContext, MatrixCallsAppendWhileContextCallsPrepend)
{
    t_jgraphics_matrix m;
    jgraphics_matrix_init_scale(&m, 2, 2);
    jgraphics_matrix_translate(&m, 5, 0);
    EXPECT_DOUBLE_EQ(m.x0, 5);

    Surface s = argb(4, 4);
    Context g(jgraphics_create_zoomed(s.get(), 2));
    jgraphics_scale(g.get(), 2, 2);
    jgraphics_translate(g.get(), 5, 0);
    double x = 0, y = 0;
    // The context has a zoom of 2 besides its user scale of 2. An answer of 10 instead of 20 shows
    // that the conversion goes through the user matrix alone; the opposite call must then bring 10
    // back to 0.
    jgraphics_user_to_device(g.get(), &x, &y);
    EXPECT_DOUBLE_EQ(x, 10);
    jgraphics_device_to_user(g.get(), &x, &y);
    EXPECT_DOUBLE_EQ(x, 0);
    // The zoom is the base transform: never part of the user matrix.
    jgraphics_identity_matrix(g.get());
    jgraphics_get_matrix(g.get(), &m);
    EXPECT_EQ(m.xx, 1);
    EXPECT_EQ(m.yy, 1);
    EXPECT_EQ(m.x0, 0);
}

// No line width is set, so the expected widths are 1 × scale × zoom: 1 × 3 × 2 = 6 for the last
// two cases. The dashed case must come out as thick as the solid one.
TEST(JgraphicsContext, StrokeWidthFollowsZoomAndUserScaleAndDashes)
{
    struct Case {
        double zoom, scale;
        bool dashed;
        int width;
    } cases[] = {{1, 2, false, 2}, {2, 1, false, 2}, {2, 3, false, 6}, {2, 3, true, 6}};
    for (const Case &c : cases) {
        Surface s = argb(100, 60);
        Context g(jgraphics_create_zoomed(s.get(), c.zoom));
        jgraphics_scale(g.get(), c.scale, c.scale);
        if (c.dashed) {
            // The offset of 3 is passed to prove it has no effect. If it shifted the pattern by 3
            // × 6 = 18 device pixels, x = 30 would fall at 48, which is 12 into the 36 pixel
            // period and painted, and the check for an empty pixel there would fail.
            double dashes[] = {4, 2};
            jgraphics_set_dash(g.get(), dashes, 2, 3.0);  // the offset is not used
        }
        // In the largest case the line runs to 16 × 6 = 96 of the 100 columns at y = 30, so it
        // stays on the 100 by 60 image. Column 1 lies just past the start, within the first dash.
        jgraphics_move_to(g.get(), 0, 5);
        jgraphics_line_to(g.get(), 16, 5);
        jgraphics_stroke(g.get());
        // Device y of the line is 5·scale·zoom: whole pixels for these cases.
        EXPECT_EQ(column_coverage(s.get(), 1), c.width) << c.zoom << " " << c.scale;
        if (c.dashed) {
            // Dashes of 4 scaled by 3 (user) and 2 (zoom): 24 on, 12 off,
            // starting at the beginning of the line.
            EXPECT_GT(pixel(s.get(), 20, 30).getAlpha(), 127);
            EXPECT_EQ(pixel(s.get(), 30, 30).getAlpha(), 0);
        }
    }
}

// Shapes reaching far off the image (a cord to a box 2^30 pixels out) paint
// on the image what the same shapes ending just past its edges paint,
// filled, stroked, with any caps, at any zoom; dashes far out still dash the
// part shown. As far as floats go (1e30) a slanted edge is no longer known
// to a pixel: such shapes are drawn without fault, their pixels not compared.
TEST(JgraphicsContext, PathsReachingFarOffTheImagePaintWhatLiesOnIt)
{
    using Shape = void (*)(t_jgraphics *, double far);
    // Shape is a plain function pointer, so the shapes below must stay lambdas without captures.
    // What varies comes in through the context and the distance f.
    struct Case {
        const char *what;
        Shape shape;
    } cases[] = {
        {"a level line stroked", [](t_jgraphics *g, double f) {
             // At zoom 1 a stroke one wide centred on 10.5 covers row 10 exactly, with no
             // half-covered rows to blur the comparison.
             jgraphics_move_to(g, -f, 10.5);
             jgraphics_line_to(g, f, 10.5);
             jgraphics_stroke(g);
         }},
        {"a diagonal with round caps and a bend far out", [](t_jgraphics *g, double f) {
             jgraphics_set_line_width(g, 3);
             jgraphics_set_line_cap(g, 1);
             jgraphics_move_to(g, -f, -f);
             jgraphics_line_to(g, f, f);
             jgraphics_line_to(g, f, -f);
             jgraphics_stroke(g);
         }},
        {"a closed outline around the image", [](t_jgraphics *g, double f) {
             jgraphics_set_line_width(g, 2);
             // Only the left and top edges at 4 cross the image. The other two lie at 4 + f, so
             // for the reference distance of 200 they are already well past the 40 by 30 pixels.
             jgraphics_rectangle(g, 4, 4, f, f);
             jgraphics_stroke(g);
         }},
        {"a triangle filled", [](t_jgraphics *g, double f) {
             // The slanted edge from 0, 0 to f, f crosses the image at 45 degrees whatever f is,
             // so cutting the triangle near the image must keep its slope.
             jgraphics_move_to(g, 0, 0);
             jgraphics_line_to(g, f, f);
             jgraphics_line_to(g, 0, f);
             jgraphics_close_path(g);
             jgraphics_fill(g);
         }},
        {"two rectangles filled even-odd", [](t_jgraphics *g, double f) {
             // The band and the column overlap on the image, at 12 to 22 across and 8 to 28 down
             // in user space. Even-odd leaves that overlap empty, so a cut that lost or merged a
             // contour would show up there.
             jgraphics_set_fill_rule(g, 1);
             jgraphics_rectangle(g, -f, 8, 2 * f, 20);
             jgraphics_rectangle(g, 12, -f, 10, 2 * f);
             jgraphics_fill(g);
         }},
    };
    // Draws one shape on a fresh surface, so runs cannot influence one another. The colour has
    // strong blue, which makes the later comparison of blue as well as alpha meaningful.
    const auto paint = [](Shape shape, double zoom, double far) {
        Surface s = argb(40, 30);
        Context g(jgraphics_create_zoomed(s.get(), zoom));
        jgraphics_set_source_rgba(g.get(), 0.1, 0.3, 0.9, 1);
        shape(g.get(), far);
        return s;
    };
    for (const Case &c : cases) {
        for (double zoom : {1.0, 2.5}) {
            // The reference reaches 200 user units, past the image at both zooms, yet small enough
            // for ordinary drawing. The far versions are judged against it pixel by pixel.
            const Surface expected = paint(c.shape, zoom, 200);
            // The picture is thrown away: this run asks only that drawing at such a distance
            // completes.
            paint(c.shape, zoom, 1e30);
            // These are 2^30 and 1.5 × 2^30. At zoom 2.5 they become about 2.7 and 4.0 thousand
            // million device pixels, beyond what a signed 32-bit integer can hold.
            for (double far : {1073741824.0, 1610612736.0}) {
                const Surface shown = paint(c.shape, zoom, far);
                int unlike = 0, painted = 0;
                for (int y = 0; y < 30; y++) {
                    for (int x = 0; x < 40; x++) {
                        const juce::Colour a = pixel(shown.get(), x, y), b = pixel(expected.get(), x, y);
                        // A difference of up to 2 in 255 is let pass, since edges cut at another
                        // place may round their coverage slightly differently.
                        unlike += std::abs(a.getAlpha() - b.getAlpha()) > 2 || std::abs(a.getBlue() - b.getBlue()) > 2;
                        painted += b.getAlpha() > 127;
                    }
                }
                EXPECT_EQ(unlike, 0) << c.what << " at zoom " << zoom << " reaching " << far;
                // Guards against an empty success: two blank images would match perfectly, so the
                // reference must have painted more than 30 pixels.
                EXPECT_GT(painted, 30) << c.what;
            }
        }
    }

    // Dashed far out: dashes along the part shown, nothing beside the line.
    Surface s = argb(40, 30);
    Context g(jgraphics_create(s.get()));
    // With 4 on and 4 off the 40 columns hold five periods, about 20 painted pixels. The range 16
    // to 24 leaves room for where the pattern happens to stand after 2^30 pixels, but rejects a
    // solid line and an empty one.
    double dashes[] = {4, 4};
    jgraphics_set_dash(g.get(), dashes, 2, 0);
    jgraphics_move_to(g.get(), -1073741824.0, 10.5);
    jgraphics_line_to(g.get(), 1073741824.0, 10.5);
    jgraphics_stroke(g.get());
    int on = 0, beside = 0;
    for (int x = 0; x < 40; x++) {
        on += pixel(s.get(), x, 10).getAlpha() > 127;
        // Row 10 is the only row the one pixel line covers, so any alpha at all in another row
        // counts as spill.
        for (int y = 0; y < 30; y++)
            beside += y != 10 && pixel(s.get(), x, y).getAlpha() > 0;
    }
    EXPECT_GE(on, 16);
    EXPECT_LE(on, 24);
    EXPECT_EQ(beside, 0);
}

// A path for the toolkit's own fillers (a cord's hover shadow) reaching
// far off the image is mapped and cut near the clip: its shadow there is
// the shadow of the same band ending just past the image.
TEST(JgraphicsContext, APathNearTheClipShadowsAsTheBandOnTheImage)
{
    // The band is 6 high at y = 10, and the translation moves it to 12 to 18. The clip is widened
    // by 3 before cutting, more than the shadow's radius of 2, so the cut ends stay too far out
    // for their blur to reach the image.
    const auto shadow = [](float far) {
        juce::Path p;
        p.addRectangle(-far, 10, 2 * far, 6);
        juce::Image image(juce::Image::ARGB, 40, 30, true);
        juce::Graphics g(image);
        juce::DropShadow(juce::Colours::black, 2, {0, 0})
            .drawForPath(g, jgraphics_path_near_clip(p, juce::AffineTransform::translation(0, 2),
                                                     g.getClipBounds().toFloat().expanded(3)));
        return image;
    };
    const juce::Image near = shadow(200), far = shadow(1073741824.0f);
    int unlike = 0, shaded = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            // The band covers 6 rows × 40 columns = 240 pixels. Asking for more than 200 shaded
            // ones proves that a shadow was drawn before the two pictures are called alike.
            shaded += near.getPixelAt(x, y).getAlpha() > 40;
            unlike += std::abs(near.getPixelAt(x, y).getAlpha() - far.getPixelAt(x, y).getAlpha()) > 2;
        }
    EXPECT_GT(shaded, 200);
    EXPECT_EQ(unlike, 0);
}

// Rotated by 45 degrees, 10, 10 maps to x = 10 cos 45° − 10 sin 45° = 0. The box spanned by the
// two mapped corners therefore has no width, and painting through it must leave the image
// untouched.
TEST(JgraphicsContext, ClipUsesTwoMappedCornersOnly)
{
    Surface s = argb(20, 20);
    Context g(jgraphics_create(s.get()));
    jgraphics_save(g.get());
    jgraphics_rotate(g.get(), kPi / 4);
    jgraphics_clip(g.get(), 0, 0, 10, 10);  // corners (0, 0) and (0, 14.14): empty
    // Resetting the matrix does not undo the clip, which was fixed when it was set. The paint
    // below would otherwise cover the whole image in red.
    jgraphics_identity_matrix(g.get());
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 1, 1).getAlpha(), 0);
    // Restoring brings back both the unclipped state and the source from before the save. The red
    // was set after the save, so this paint is black.
    jgraphics_restore(g.get());
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 1, 1), juce::Colours::black);  // the restored state's own source
    // A restore with nothing saved changes nothing.
    jgraphics_restore(g.get());
    EXPECT_NE(g->state, nullptr);
}

TEST(JgraphicsContext, FastCallsUseTheLastColourNotThePattern)
{
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    // The factors apply to colours set afterwards: white becomes 0.5 in each channel, and 0.5 ×
    // 255 = 127.5 rounds to 128.
    jgraphics_scale_source_rgba(g.get(), 0.5, 0.5, 0.5, 1);
    jgraphics_set_source_rgb(g.get(), 1, 1, 1);
    EXPECT_EQ(g->state->colour, juce::Colour(128, 128, 128));
    t_jpattern *p = jgraphics_pattern_create_rgba(0, 0, 1, 1);
    jgraphics_set_source(g.get(), p);
    // Letting go of the caller's hold straight after set_source is allowed, because the state
    // keeps its own hold on the pattern.
    jgraphics_pattern_destroy(p);
    // The source is now the blue pattern, yet the fast call must still paint the grey remembered
    // from the last colour call.
    jgraphics_rectangle_fill_fast(g.get(), 0, 0, 4, 4);
    EXPECT_EQ(pixel(s.get(), 1, 1), juce::Colour(128, 128, 128));
    jgraphics_rectangle_fill_fast(g.get(), 5, 5, -1, 4);  // nothing
    EXPECT_EQ(pixel(s.get(), 6, 6).getAlpha(), 0);
}

// A colour set again takes the state's own solid pattern in place; a
// pattern a saved state or a caller still holds keeps its colour, and
// whatever was the source before, the new colour is what draws.
TEST(JgraphicsContext, AColourSetAgainLeavesPatternsHeldElsewhereAsTheyWere)
{
    Surface s = argb(10, 10);
    Context g(jgraphics_create(s.get()));
    // Clearing first makes the pixel show this fill alone. Without it a translucent fill would mix
    // with the colour left by the fill before, and the alpha check at the end would fail.
    auto fill_colour = [&] {
        s->image.clear(s->image.getBounds());
        jgraphics_rectangle(g.get(), 0, 0, 10, 10);
        jgraphics_fill(g.get());
        return pixel(s.get(), 5, 5);
    };
    // Asks the pattern for its colour directly, so a pattern can be checked without being the
    // source of any context.
    auto colour_of = [](t_jpattern *p) { return p->getFillType({}, 1.0).colour; };

    // Saved and restored around a new colour.
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    // After the save, two states refer to the red pattern. Setting blue must give the current
    // state another pattern; recolouring the shared one would turn the restored source blue as
    // well.
    jgraphics_save(g.get());
    jgraphics_set_source_rgb(g.get(), 0, 0, 1);
    EXPECT_EQ(fill_colour(), juce::Colours::blue);
    jgraphics_restore(g.get());
    EXPECT_EQ(fill_colour(), juce::Colours::red);

    // A caller's solid pattern, still held, then let go.
    t_jpattern *mine = jgraphics_pattern_create_rgba(0, 1, 0, 1);
    jgraphics_set_source(g.get(), mine);
    jgraphics_set_source_rgb(g.get(), 1, 1, 0);
    // Two holders exist here, the test and the state, so the yellow must not have been written
    // into the caller's pattern.
    EXPECT_EQ(colour_of(mine), juce::Colours::lime);
    EXPECT_EQ(fill_colour(), juce::Colours::yellow);
    jgraphics_set_source(g.get(), mine);
    // Leaves a translation and an extend mode on the pattern before the test lets it go. If the
    // state then takes that pattern over for blue, both must be reset, or the new solid colour
    // would inherit settings the caller made.
    jgraphics_pattern_translate(mine, 3, 4);
    jgraphics_pattern_set_extend(mine, 2);
    jgraphics_pattern_destroy(mine);  // the state holds it alone now
    jgraphics_set_source_rgba(g.get(), 0, 0, 1, 1);
    t_jgraphics_matrix m{};
    jgraphics_pattern_get_matrix(g->state->pattern, &m);
    EXPECT_EQ(m.x0, 0);
    EXPECT_EQ(m.y0, 0);
    EXPECT_EQ(jgraphics_pattern_get_extend(g->state->pattern), 0);
    EXPECT_EQ(fill_colour(), juce::Colours::blue);

    // A surface pattern as the source before.
    Surface src = argb(2, 2);
    src->image.clear(src->image.getBounds(), juce::Colours::white);
    jgraphics_set_source_surface(g.get(), src.get(), 0, 0);
    jgraphics_set_source_rgb(g.get(), 0, 1, 0);
    // A surface pattern cannot simply be given a colour, so the source has to be of the solid type
    // again and draw plain green.
    EXPECT_EQ(jgraphics_pattern_get_type(g->state->pattern), JGRAPHICS_PATTERN_TYPE_SOLID);
    EXPECT_EQ(fill_colour(), juce::Colours::lime);
    // A translucent colour after an opaque one.
    jgraphics_set_source_rgba(g.get(), 1, 0, 0, 0.5);
    // 0.5 × 255 = 127.5, hence 128 give or take 1. An opaque colour came before, so this also
    // shows that its alpha is not kept.
    EXPECT_NEAR(fill_colour().getAlpha(), 128, 1);
}

// Between push and pop the drawing goes to a separate layer, so the target stays empty at 12, 12.
// The pop makes the layer the source and only the paint puts it on the surface; where the layer is
// empty, as at 5, 5, the paint leaves nothing.
TEST(JgraphicsContext, GroupOnAnImageSurfaceKeepsItsDrawing)
{
    Surface s = argb(20, 20);
    Context g(jgraphics_create(s.get()));
    jgraphics_push_group(g.get());
    jgraphics_set_source_rgb(g.get(), 0, 1, 0);
    jgraphics_rectangle(g.get(), 10, 10, 5, 5);
    jgraphics_fill(g.get());
    EXPECT_EQ(pixel(s.get(), 12, 12).getAlpha(), 0);  // not yet on the target
    jgraphics_pop_group_to_source(g.get());
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 12, 12), juce::Colours::lime);
    EXPECT_EQ(pixel(s.get(), 5, 5).getAlpha(), 0);
}

// Under a zoom or a lent drawing's offset (a box in its view) the group's
// pixels, already the device's, land where they were drawn.
TEST(JgraphicsContext, AGroupLandsWhereItWasDrawnUnderAZoomOrAnOffset)
{
    // The inside and outside pixels follow from the rectangle 2 to 5. Zoom 2 gives 4 to 10, so 9
    // is in and 11 out; the offset gives 8 to 11 by 5 to 8; both together give 2 × 2 + 4 = 8 to
    // 14. Applying zoom or offset twice would miss these pixels.
    const struct {
        const char *what;
        double zoom;
        float dx, dy;
        int inx, iny, outx, outy;  // device pixels inside and just outside
    } cases[] = {
        {"zoomed by 2", 2.0, 0, 0, 9, 9, 11, 11},
        {"offset by 6, 3", 1.0, 6, 3, 10, 7, 12, 9},
        {"both", 2.0, 4, 4, 12, 12, 15, 15},
    };
    for (const auto &c : cases) {
        Surface s = argb(40, 40);
        juce::Graphics gr(s->image);
        // The scale comes first and the offset after it, so dx and dy are device pixels and are
        // not multiplied by the zoom.
        const juce::AffineTransform base =
            juce::AffineTransform::scale(static_cast<float>(c.zoom)).translated(c.dx, c.dy);
        Context g(jgraphics_create_internal(gr, base, 40, 40));
        // A rectangle 2, 2 to 5, 5 in user space.
        jgraphics_push_group(g.get());
        jgraphics_set_source_rgb(g.get(), 0, 1, 0);
        jgraphics_rectangle(g.get(), 2, 2, 3, 3);
        jgraphics_fill(g.get());
        jgraphics_pop_group_to_source(g.get());
        jgraphics_paint(g.get());
        EXPECT_EQ(pixel(s.get(), c.inx, c.iny), juce::Colours::lime) << c.what;
        EXPECT_EQ(pixel(s.get(), c.outx, c.outy).getAlpha(), 0) << c.what;
    }
}

TEST(JgraphicsPaths, ArcsSweepAsTheirRulesSay)
{
    Surface s = argb(4, 4);
    Context g(jgraphics_create(s.get()));
    // Starts a new path, lets the caller add one shape, and measures a copy. The points were
    // mapped as they were added, so the length is in device units and shows whether a shape
    // followed the user scale.
    auto length = [&](auto add) {
        jgraphics_new_path(g.get());
        add();
        t_jpath *p = jgraphics_copy_path(g.get());
        double l = jgraphics_path_getlength(p);
        jgraphics_path_destroy(p);
        return l;
    };
    // One turn at radius 10 is about 62.8. The tolerance of 1 allows for curves being
    // approximated, yet is far smaller than the half turns that tell the cases apart.
    const double turn = 2 * kPi * 10;
    // The same angles, 0 to 3π, tell the calls apart: arc goes round one and a half times, ovalarc
    // stops after one full turn. An arc from π to 0 still has the length of half a turn.
    EXPECT_NEAR(length([&] { jgraphics_arc(g.get(), 0, 0, 10, 0, 3 * kPi); }), 1.5 * turn, 1.0);
    EXPECT_NEAR(length([&] { jgraphics_ovalarc(g.get(), 0, 0, 10, 10, 0, 3 * kPi); }), turn, 1.0);
    EXPECT_NEAR(length([&] { jgraphics_arc(g.get(), 0, 0, 10, kPi, 0); }), 0.5 * turn, 1.0);
    // oval ignores the user scale, ellipse does not.
    jgraphics_scale(g.get(), 0.5, 0.5);
    // Under a scale of 0.5 the oval of 20 by 20 keeps its full 62.8, while the ellipse shrinks to
    // half of that.
    EXPECT_NEAR(length([&] { jgraphics_oval(g.get(), 0, 0, 20, 20); }), turn, 1.0);
    EXPECT_NEAR(length([&] { jgraphics_ellipse(g.get(), 0, 0, 20, 20); }), turn / 2, 1.0);
    // Takes the 0.5 scale off again before the bubble checks. The first box is only 1 wide, and
    // its bubble must add no length to the path.
    jgraphics_identity_matrix(g.get());
    EXPECT_NEAR(length([&] { jgraphics_bubble(g.get(), 0, 0, 1, 10, 2, 0, 0, JGRAPHICS_BUBBLE_SIDE_TOP, 0.5, 4); }),
                0, 1e-9);
    // Side 4: a rounded rectangle without an arrow.
    const double rounded = length([&] { jgraphics_rectangle_rounded(g.get(), 0, 0, 40, 20, 8, 8); });
    EXPECT_NEAR(length([&] {
                    jgraphics_bubble(g.get(), 0, 0, 40, 20, 4, 0, 0, static_cast<t_jgraphics_bubble_side>(4), 0.5, 4);
                }),
                rounded, 1.0);
}

TEST(JgraphicsPaths, SegmentAndSideTests)
{
    double ix = 0, iy = 0;
    // From outside across the top and the left: the top is reported.
    EXPECT_EQ(jgraphics_line_intersects_rect(-5, 5, 5, -5, t_rect{0, 0, 10, 10}, &ix, &iy), 1);
    // The segment runs along x + y = 0 and passes exactly through the corner 0, 0, where the top
    // and left edges meet, so the reported y is 0.
    EXPECT_DOUBLE_EQ(iy, 0);
    // A segment lying wholly inside crosses no edge, and that counts as no intersection.
    EXPECT_EQ(jgraphics_line_intersects_rect(2, 2, 3, 3, t_rect{0, 0, 10, 10}, &ix, &iy), 0);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(0, 1, 5, 2, 0, 0, 10, 0), 1);
    // The first point lies on the line itself, which does not count as being on the same side as a
    // point above it.
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(0, 0, 5, 2, 0, 0, 10, 0), 0);
}

TEST(JgraphicsPatterns, GradientStopsAndTypes)
{
    // The extend mode is read without having been set, so 3 is what a new radial pattern starts
    // with.
    t_jpattern *r = jgraphics_pattern_create_radial(0, 0, 1, 5, 5, 2);
    EXPECT_EQ(jgraphics_pattern_get_type(r), JGRAPHICS_PATTERN_TYPE_RADIAL);
    EXPECT_EQ(jgraphics_pattern_get_extend(r), 3);
    jgraphics_pattern_destroy(r);

    const t_jrgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
    struct Case {
        double proportion;
        int stops;
    } cases[] = {{0.5, 2}, {2.0, 3}, {0.25, 3}};
    for (const Case &c : cases) {
        t_jpattern *p = nullptr;
        // A null context is accepted, as the call only builds a pattern. The pattern comes back
        // through p and belongs to the test, which destroys it at the end of each round.
        jgraphics_gradient_with_points(nullptr, &black, &white, t_rect{0, 0, 10, 10}, &p, 0, 0, 1, 0, c.proportion);
        ASSERT_NE(p, nullptr);
        juce::FillType &f = p->getFillType({}, 1.0);
        ASSERT_TRUE(f.isGradient());
        EXPECT_EQ(f.gradient->getNumColours(), c.stops) << c.proportion;
        if (c.proportion == 2.0) {
            // A proportion of 2 lies beyond the gradient, so its middle stop is held at the end
            // position 1. The proportion 0.5 has just the two end stops.
            EXPECT_EQ(f.gradient->getColourPosition(1), 1.0);
        }
        jgraphics_pattern_destroy(p);
    }
}

TEST(JgraphicsPatterns, SurfacePatternFollowsItsMatrixAtEachDraw)
{
    // Surface fills repeat the image: one red column in four.
    Surface src = argb(4, 4);
    src->image.clear({0, 0, 1, 4}, juce::Colours::red);
    Surface s = argb(20, 4);
    Context g(jgraphics_create(s.get()));
    t_jpattern *p = jgraphics_pattern_create_for_surface(src.get());
    jgraphics_set_source(g.get(), p);
    jgraphics_rectangle(g.get(), 0, 0, 20, 4);
    // Preserving the path lets fill_with_alpha paint the same rectangle later without building it
    // again.
    jgraphics_fill_preserve(g.get());
    // Column 4 shows column 4 mod 4 = 0 of the source, the red one, so the image repeats beyond
    // its own width of 4.
    EXPECT_EQ(pixel(s.get(), 4, 1), juce::Colours::red);
    s->image.clear(s->image.getBounds());
    jgraphics_pattern_translate(p, -10, 0);  // the image now starts at x = 10
    // The pattern was moved after it became the source. Seeing the move here shows that the
    // context refers to p itself and reads its matrix at drawing time, not at set_source.
    jgraphics_fill_with_alpha(g.get(), 0.5);
    EXPECT_EQ(pixel(s.get(), 4, 1).getAlpha(), 0);
    EXPECT_NEAR(pixel(s.get(), 10, 1).getAlpha(), 128, 1);
    jgraphics_pattern_destroy(p);

    jgraphics_initpatterns();
    jgraphics_set_source_shared(g.get());
    t_jsurface *checker = jgraphics_pattern_get_surface(g->state->pattern);
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(pixel(checker, 0, 0), juce::Colours::black);
    EXPECT_EQ(pixel(checker, 1, 0), juce::Colours::white);
}

TEST(JgraphicsSurfaces, CreationPixelsAndLocks)
{
    // A size of 0 by 0 is raised to 1 by 1, so there is a pixel to read, and it starts
    // transparent.
    Surface s(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 0, 0));
    EXPECT_EQ(jgraphics_image_surface_get_width(s.get()), 1);
    t_jrgba c;
    jgraphics_image_surface_get_pixel(s.get(), 0, 0, &c);
    EXPECT_EQ(c.alpha, 0);
    // One side too long is refused, and so are two sides that would pass alone but make 20000 ×
    // 20000 = 400 million pixels together. Refusal is a null surface.
    EXPECT_EQ(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32769, 1), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 20000, 20000), nullptr);

    Surface t = argb(10, 10);
    int line = 0, px = 0;
    unsigned char *base = jgraphics_image_surface_lockpixels(t.get(), 0, 0, 10, 10, &line, &px);
    // A second lock ends the first; one partly outside is clipped; one
    // wholly outside gives nothing.
    unsigned char *part = jgraphics_image_surface_lockpixels(t.get(), 8, 8, 5, 5, nullptr, nullptr);
    // Address arithmetic from the first lock must reach the second: 8 lines down and 8 pixels
    // along. line and px are the byte strides the first call reported.
    EXPECT_EQ(part, base + 8 * line + 8 * px);
    EXPECT_EQ(jgraphics_image_surface_lockpixels(t.get(), 20, 20, 5, 5, nullptr, nullptr), nullptr);
    jgraphics_image_surface_unlockpixels(t.get(), part);
    jgraphics_image_surface_unlockpixels(t.get(), part);
}

TEST(JgraphicsSurfaces, PremultipliedCallerData)
{
    // Two pixels of four bytes with alpha last, hence the row stride of 8. The conversion is
    // expected in the caller's own buffer, which must therefore outlive the surface.
    unsigned char data[8] = {255, 255, 255, 128, 10, 20, 30, 0};
    Surface s(jgraphics_image_surface_create_for_data_premult(data, JGRAPHICS_FORMAT_ARGB32, 2, 1, 8, nullptr,
                                                              nullptr));
    ASSERT_NE(s, nullptr);
    // 255 at alpha 128 becomes 127, not the 128 an exact 255 × 128 / 255 would give. At alpha 0
    // the colour bytes are cleared, and the alpha byte stays as it was.
    EXPECT_EQ(data[2], 127);
    EXPECT_EQ(data[4], 0);
    EXPECT_EQ(data[3], 128);
}

TEST(JgraphicsSurfaces, DeviceOffsetsAccumulateRounded)
{
    Surface s = argb(40, 4);
    Context g(jgraphics_create(s.get()));
    // The expected column 20 comes from rounding each step: 10.4 to 10, then the further 10.2 to
    // 10. Rounding 20.6 in one go would give 21. The context existed before either call, so it
    // must follow the new offset.
    jgraphics_surface_set_device_offset(s.get(), 10.4, 0);
    jgraphics_surface_set_device_offset(s.get(), 20.6, 0);
    jgraphics_set_source_rgb(g.get(), 1, 0, 0);
    jgraphics_rectangle_fill_fast(g.get(), 0, 0, 1, 1);
    EXPECT_EQ(pixel(s.get(), 20, 0), juce::Colours::red);
    EXPECT_EQ(pixel(s.get(), 19, 0).getAlpha(), 0);
}

TEST(JgraphicsSurfaces, ScrollReportsTheExposedStrip)
{
    Surface s = argb(100, 100);
    t_jpath *p = nullptr;
    // Moving the content 10 to the right uncovers the columns 0 to 10 at the left. They come back
    // as a new path that the caller destroys.
    jgraphics_image_surface_scroll(s.get(), 0, 0, 100, 100, 10, 0, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->p.getBounds(), juce::Rectangle<float>(0, 0, 10, 100));
    jgraphics_path_destroy(p);
}

TEST(JgraphicsSurfaces, PngResolutionAndBadData)
{
    kivtest::ConsoleSink sink;
    Surface s = argb(3, 2);
    // The process number in the name keeps test runs going on at the same time from writing each
    // other's file.
    const auto file = std::filesystem::temp_directory_path() / ("kiv_jgraphics_dpi_" + std::to_string(getpid()) + ".png");
    ASSERT_EQ(jgraphics_image_surface_writepng(s.get(), file.c_str(), 0, 144), 0);
    FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp rd = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(rd);
    png_init_io(rd, f);
    png_read_info(rd, info);
    png_uint_32 xres = 0, yres = 0;
    int unit = -1;
    ASSERT_TRUE(png_get_pHYs(rd, info, &xres, &yres, &unit));
    // PNG stores pixels per metre: 144 / 0.0254 = 5669.29, written as the whole number 5669.
    EXPECT_EQ(xres, 5669u);
    EXPECT_EQ(yres, 5669u);
    EXPECT_EQ(unit, PNG_RESOLUTION_METER);
    png_destroy_read_struct(&rd, &info, nullptr);
    std::fclose(f);

    // The same file truncated, and a truncated JPEG: no surface, no post.
    juce::MemoryBlock bytes;
    juce::File(file.c_str()).loadFileAsData(bytes);
    // Twenty bytes are the 8 byte PNG signature and part of the header chunk, so the data is
    // recognisable as PNG but ends before the header does.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(bytes.getData(), 20), nullptr);
    void *jpeg = nullptr;
    long size = 0;
    jgraphics_write_image_surface_to_filedata(s.get(), 1, &jpeg, &size);
    // Makes sure that half of the data is still a real beginning of a file, so that the null
    // answer comes from the truncation and not from an empty buffer.
    ASSERT_GT(size, 40);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(jpeg, static_cast<unsigned long>(size / 2)), nullptr);
    sysmem_freeptr(jpeg);
    EXPECT_TRUE(sink.texts().empty());
    std::filesystem::remove(file);
}

TEST(JgraphicsSurfaces, Base64GivesThePlaceholderOnlyForDecodableText)
{
    // AAAA is valid base64 for three zero bytes, which are no image, and gives the 512 by 512
    // placeholder. Text that cannot be decoded gives null instead.
    Surface ph(jgraphics_image_surface_create_from_base64("AAAA", 4));
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(ph.get()), 512);
    EXPECT_EQ(jgraphics_image_surface_get_height(ph.get()), 512);
    EXPECT_EQ(jgraphics_image_surface_create_from_base64("!!!", 3), nullptr);

    Surface s = argb(5, 7);
    char *text = nullptr;
    long length = 0;
    jgraphics_write_image_surface_to_base64(s.get(), 0, &text, &length);
    ASSERT_NE(text, nullptr);
    Surface back(jgraphics_image_surface_create_from_base64(text, static_cast<unsigned long>(length)));
    // A width of 5 proves that the real image came back; the placeholder would be 512 wide.
    EXPECT_EQ(jgraphics_image_surface_get_width(back.get()), 5);
    sysmem_freeptr(text);
}

TEST(JgraphicsColours, ConversionAndUtilities)
{
    EXPECT_EQ(jgraphics_colour_from_jrgba(0.5, 0.5, 0.5, 1), juce::Colour(128, 128, 128));
    EXPECT_EQ(jgraphics_colour_from_jrgba(-0.2, 1.7, 0, 1), juce::Colour(0, 255, 0));
    // NaN counts as 0, and infinities or huge values are held at the nearer end of the byte.
    EXPECT_EQ(jgraphics_colour_from_jrgba(std::nan(""), -INFINITY, INFINITY, 1e300), juce::Colour(juce::uint8{0}, juce::uint8{0}, juce::uint8{255}, juce::uint8{255}));
    // Each channel is jgraphics_round(v × 255) held to a byte, the halves
    // between two bytes (and the float noise just below them) included.
    for (int step = -2; step <= 2 * 255 + 2; ++step) {
        // One step is half a byte, since v × 255 = step / 2. Step 255 gives 127.5, for example,
        // and the nudges test just below and just above such a tie. The range starts and ends one
        // whole byte outside 0 to 255.
        for (double nudge : {-1e-9, 0.0, 1e-9}) {
            const double v = step / 510.0 + nudge;
            const int want = std::clamp(jgraphics_round(v * 255.0), 0, 255);
            EXPECT_EQ(jgraphics_colour_from_jrgba(v, 0, 0, 1).getRed(), want) << v;
        }
    }
    // Halves go up towards positive infinity, not away from zero: −0.5 gives 0 and −2.5 gives −2,
    // while 2.5 gives 3.
    EXPECT_EQ(jgraphics_round(-0.5), 0);
    EXPECT_EQ(jgraphics_round(2.5), 3);
    EXPECT_EQ(jgraphics_round(-2.5), -2);
    EXPECT_EQ(jgraphics_round(1e12), INT_MAX) << "a 32-bit integer, ends held";
    EXPECT_EQ(jgraphics_round(-1e12), INT_MIN);
    EXPECT_EQ(jgraphics_round(std::nan("")), 0);
    static_assert(std::is_same_v<decltype(jgraphics_round(0.0)), int>);

    const t_jrgba red{1, 0, 0, 1};
    // The flag decides whether alpha is written. It comes first, so opaque red is FFFF0000 with it
    // and FF0000 without.
    EXPECT_STREQ(jgraphics_jrgba_tohexstring(&red, 0), "FF0000");
    EXPECT_STREQ(jgraphics_jrgba_tohexstring(&red, 1), "FFFF0000");
    t_jrgba c{1.2, -0.1, 0.5, 2};
    jgraphics_clip_rgba(&c);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.blue, 0.5);
    EXPECT_EQ(c.alpha, 1);

    // 0.301 × 255 = 76.755, so a trip through bytes would return 77 / 255, about 0.302. An overlay
    // with alpha 0 must hand back the exact 0.301, and an opaque one must replace the base
    // entirely.
    const t_jrgba base{0.3, 0.301, 0.7, 1}, clear{1, 1, 1, 0};
    t_jrgba out;
    jgraphics_jrgba_overlay(&out, &base, &clear);
    EXPECT_EQ(out.green, 0.301);  // unchanged, not quantised
    jgraphics_jrgba_overlay(&out, &base, &red);
    EXPECT_EQ(out.red, 1);
    EXPECT_EQ(out.green, 0);
}

TEST(JgraphicsModule, ObsoleteSwitchesPostTheirTexts)
{
    kivtest::ConsoleSink sink;
    jgraphics_setdebugrepaints(1);
    jgraphics_setcoalescerepaintrectangles(1);
    jgraphics_settriggerrepaintsfrommainthread(1);
    EXPECT_TRUE(sink.contains("debugrepaints message is no longer supported!"));
    EXPECT_TRUE(sink.contains("coalescerepaintrectangles message is no longer supported!"));
    EXPECT_TRUE(sink.contains("triggerrepaintsfrommainthread message is no longer supported!"));
}

}  // namespace
