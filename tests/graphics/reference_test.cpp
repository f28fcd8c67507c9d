// Drawing beside cairo as the reference: each case is drawn by both on a
// 64x64 ARGB surface. Pixels away from every edge (their 3x3 neighbourhood
// uniform in the reference) agree within 2/255, and the mean difference
// over the whole image stays under 1.5/255.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "graphics/draw/jgraphics_internal.h"
#include "tests/support/cairo_drawings.h"
#include "tests/support/imagecompare.h"
#include "tests/graphics/reference.h"

namespace {

// Draws each case twice, through jgraphics and through cairo, and holds the two images side by
// side. The table in the test pairs the drawing functions, compare runs a pair on new surfaces,
// and reference_compare judges the pixels. That last function sits outside the unnamed namespace
// because the header offers it to other tests, which can bring a cairo surface of their own.
constexpr int kSide = 64;
constexpr double kPi = 3.14159265358979323846;

// Both functions start from a new context in its default state and must leave the same picture;
// name labels a failure.
struct Case {
    const char *name;
    std::function<void(t_jgraphics *)> kiv;
    std::function<void(cairo_t *)> cairo;
};

}  // namespace

// Our drawing s beside the reference cs (both kSide square, premultiplied
// ARGB), within the tolerance above.
void reference_compare(const char *name, t_jsurface *s, cairo_surface_t *cs)
{
    // Read straight from memory: the caller must have flushed the surface and must keep it alive
    // until this returns.
    const unsigned char *ref = cairo_image_surface_get_data(cs);
    const int refstride = cairo_image_surface_get_stride(cs);
    juce::Image::BitmapData ours(s->image, juce::Image::BitmapData::readOnly);
    int painted = 0;
    // Byte 3 of each four byte pixel is the alpha on a little-endian machine. Rows are stepped by
    // the stride, which cairo chooses, rather than by the width.
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            painted += ref[y * refstride + x * 4 + 3] > 0;
    // Each case covers a good part of the image: a blank pair proves nothing.
    EXPECT_GT(painted, 100) << name;
    EXPECT_TRUE(kivtest::images_match({ours.data, kSide, kSide, ours.lineStride}, {ref, kSide, kSide, refstride}))
        << name;
}

namespace {

void compare(const Case &c)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
    t_jgraphics *g = jgraphics_create(s);
    c.kiv(g);
    jgraphics_destroy(g);
    cairo_surface_t *cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t *cr = cairo_create(cs);
    c.cairo(cr);
    cairo_destroy(cr);
    // cairo may hold back drawing; the flush makes sure that the bytes read next are complete.
    cairo_surface_flush(cs);
    reference_compare(c.name, s, cs);
    cairo_surface_destroy(cs);
    jgraphics_surface_destroy(s);
}

TEST(DrawingReference, MatchesCairo)
{
    const Case cases[] = {
        {"dashes under zoom 2 and scale 3",
         [](t_jgraphics *g) {
             // A second context on the same target; g itself draws nothing here. Zoom 2 times
             // scale 3 is 6 pixels a unit, so the line runs from (0, 12) to (60, 12), within the
             // 64 pixels.
             t_jgraphics *z = jgraphics_create_zoomed(jgraphics_get_target(g), 2);
             jgraphics_scale(z, 3, 3);
             double dashes[] = {2, 1};
             jgraphics_set_dash(z, dashes, 2, 0);
             jgraphics_move_to(z, 0, 2);
             jgraphics_line_to(z, 10, 2);
             jgraphics_stroke(z);
             jgraphics_destroy(z);
         },
         kivtest::cairo_dashes_zoomed},
        {"oval at scale 0.5 is full size",
         [](t_jgraphics *g) {
             jgraphics_scale(g, 0.5, 0.5);
             jgraphics_oval(g, 10, 10, 40, 40);
             jgraphics_fill(g);
         },
         kivtest::cairo_disc},
        {"ellipse at scale 0.5 is half size",
         [](t_jgraphics *g) {
             // The same numbers as for the oval above, but the ellipse obeys the scale: 10 to 50
             // becomes 5 to 25, the disc of centre 15 and radius 10 that cairo draws.
             jgraphics_scale(g, 0.5, 0.5);
             jgraphics_ellipse(g, 10, 10, 40, 40);
             jgraphics_fill(g);
         },
         [](cairo_t *c) {
             cairo_arc(c, 15, 15, 10, 0, 2 * kPi);
             cairo_fill(c);
         }},
        {"arc from 0 to 3π",
         [](t_jgraphics *g) {
             jgraphics_set_line_width(g, 3);
             // One and a half turns, so the sweep passes 2π and the stroke must still close into a
             // ring.
             jgraphics_arc(g, 32, 32, 20, 0, 3 * kPi);
             jgraphics_stroke(g);
         },
         kivtest::cairo_arc_three_pi},
        {"group painted back",
         [](t_jgraphics *g) {
             // Until the pop, drawing goes into the group and not onto the surface. The pop makes
             // the group the source, and the opaque rectangle then arrives at half alpha.
             jgraphics_push_group(g);
             jgraphics_set_source_rgba(g, 0, 0.5, 1, 1);
             jgraphics_rectangle(g, 8, 8, 30, 20);
             jgraphics_fill(g);
             jgraphics_pop_group_to_source(g);
             jgraphics_paint_with_alpha(g, 0.5);
         },
         kivtest::cairo_group_half},
        {"translated gradient",
         [](t_jgraphics *g) {
             t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 64, 0);
             jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
             jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
             // Moves the pattern, not the context: the rectangle still covers the whole surface
             // while the colours shift by 16 pixels, a quarter of the gradient's length.
             jgraphics_pattern_translate(p, 16, 0);
             jgraphics_set_source(g, p);
             jgraphics_rectangle(g, 0, 0, 64, 64);
             jgraphics_fill(g);
             jgraphics_pattern_destroy(p);
         },
         kivtest::cairo_translated_gradient},
        {"gradients in a unit square",
         [](t_jgraphics *g) {
             // One unit is now the whole side, so every coordinate and radius below is a fraction
             // of 64 pixels.
             jgraphics_scale(g, 64, 64);
             t_jpattern *linear = jgraphics_pattern_create_linear(0, 0, 0, 1);
             // The stop at 1 is added before the stop at 0; the offsets must decide the colours,
             // not the order of the calls.
             jgraphics_pattern_add_color_stop_rgba(linear, 1, 0, 0, 0, 1);
             jgraphics_pattern_add_color_stop_rgba(linear, 0, 1, 1, 1, 1);
             jgraphics_rectangle(g, 0, 0, 1, 1);
             jgraphics_set_source(g, linear);
             jgraphics_fill(g);
             jgraphics_pattern_destroy(linear);
             // The colours run from radius 0.1 to 0.4, or 6.4 to 25.6 pixels. The arc ends at 0.3,
             // two thirds of the way, so its rim shows a mixed colour.
             t_jpattern *radial = jgraphics_pattern_create_radial(0.5, 0.5, 0.1, 0.5, 0.5, 0.4);
             jgraphics_pattern_add_color_stop_rgba(radial, 0, 1, 0, 0, 1);
             jgraphics_pattern_add_color_stop_rgba(radial, 1, 0, 0, 1, 1);
             jgraphics_set_source(g, radial);
             jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * kPi);
             jgraphics_fill(g);
             jgraphics_pattern_destroy(radial);
         },
         [](cairo_t *c) {
             // Repeats the calls above one for one, the order of the stops included.
             cairo_scale(c, 64, 64);
             cairo_pattern_t *linear = cairo_pattern_create_linear(0, 0, 0, 1);
             cairo_pattern_add_color_stop_rgba(linear, 1, 0, 0, 0, 1);
             cairo_pattern_add_color_stop_rgba(linear, 0, 1, 1, 1, 1);
             cairo_rectangle(c, 0, 0, 1, 1);
             cairo_set_source(c, linear);
             cairo_fill(c);
             cairo_pattern_destroy(linear);
             cairo_pattern_t *radial = cairo_pattern_create_radial(0.5, 0.5, 0.1, 0.5, 0.5, 0.4);
             cairo_pattern_add_color_stop_rgba(radial, 0, 1, 0, 0, 1);
             cairo_pattern_add_color_stop_rgba(radial, 1, 0, 0, 1, 1);
             cairo_set_source(c, radial);
             cairo_arc(c, 0.5, 0.5, 0.3, 0, 2 * kPi);
             cairo_fill(c);
             cairo_pattern_destroy(radial);
         }},
    };
    // Each case gets surfaces of its own and its checks do not abort, so one mismatch does not
    // hide the cases after it.
    for (const Case &c : cases)
        compare(c);
}

}  // namespace
