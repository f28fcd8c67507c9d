// [jgraphics_tester]: a box that exercises the drawing interface. Its paint
// lays an optional background pattern (a solid colour, or a linear or
// radial gradient of the stops added) and then runs one routine of a fixed
// table, or draws the image or SVG file it last read, under the transform
// the messages build. It also shows a standard or a self-drawn cursor.
#include "ui/widgets/jgraphicstester.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/desktop.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jsvg.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One stop as "addcolorstop" gives it: the place along the gradient and its colour. Missing values
// count as 0, a missing alpha as 1.
struct t_colorstop {
    double offset, red, green, blue, alpha;
};

using t_paintroutine = void (*)(t_jgraphics *g, double w, double h);

// Owns its pattern, image, drawing and list of stops, which tester_free destroys.
struct t_jgraphics_tester {
    t_jbox box;
    // From 0 up this is the number of a standard cursor and -2 means the self-drawn one. The
    // starting value -1, like other negative numbers, leaves the cursor alone.
    t_atom_long cursor;
    // An entry of kRoutines, or svg_routine or image_routine after a read. Null draws nothing over
    // the background pattern.
    t_paintroutine routine;
    double param1, param2, param3, param4;
    t_jgraphics_matrix transform;
    t_jpattern *pattern;
    // Kept apart from the pattern and handed to it at each paint, so it survives when the pattern
    // is replaced.
    t_jgraphics_matrix patterntransform;
    t_jsurface *image;
    t_jsvg *svg;
    // The gradient's geometry is kept because a pattern is built anew each time a stop is added.
    // The radii count for a radial one only.
    double x0, y0, r0, x1, y1, r1;
    long gradientkind;  // 0 linear, 1 radial
    // Null until the first stop. It is a pointer because object_alloc runs no constructor for the
    // record.
    std::vector<t_colorstop> *stops;
    long autoscale;
    t_symbol *text;
};

t_kivclass *s_class = nullptr;

// The tester being painted: set only while a routine runs (main thread).
t_jgraphics_tester *s_painting = nullptr;

// The scroll routine's surface, kept for the run and shared by every tester.
struct {
    t_jsurface *surface = nullptr;
    // True until the grey ground has been laid on a new surface.
    bool first = true;
    // Paints so far, which is also the row of the next dark pixel.
    long counter = 0;
} s_scroll;

t_symbol *sym(const char *text) { return gensym(text); }

// ---- The routines ---------------------------------------------------------------------------

// Most routines draw in the unit square stretched over the box.
void unit_square(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, w, h);
    // Counted in the stretched square, so it grows with the box: 0.04 is 8 pixels in a box 200 by
    // 200, and uneven in one that is not square.
    jgraphics_set_line_width(g, 0.04);
}

// Leaves an open path for the caller to stroke, dash or close. The relative line runs from (0.9,
// 0.9) to (0.5, 0.9), and the curve ends in the centre.
void path_a(t_jgraphics *g)
{
    jgraphics_move_to(g, 0.5, 0.1);
    jgraphics_line_to(g, 0.9, 0.9);
    jgraphics_rel_line_to(g, -0.4, 0);
    jgraphics_curve_to(g, 0.2, 0.9, 0.2, 0.5, 0.5, 0.5);
}

void rectangle_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // Centred on the origin, not on the box: without a transform its lower right corner falls on
    // the centre of the box and the other three lie outside.
    jgraphics_rectangle(g, -0.5, -0.5, 1, 1);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

// Draws the same two angles either way round. From 45 to 180 degrees the growing direction covers
// 135 degrees, the negative one the other 225.
void arc_common(t_jgraphics *g, double w, double h, bool negative)
{
    unit_square(g, w, h);
    const double xc = 0.5, yc = 0.5, radius = 0.4, a1 = kPi / 4, a2 = kPi;
    if (negative)
        jgraphics_arc_negative(g, xc, yc, radius, a1, a2);
    else
        jgraphics_arc(g, xc, yc, radius, a1, a2);
    // Takes the colour in force, black when tester_paint calls. The translucent red set next
    // serves both the centre dot and the two guide lines.
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_arc(g, xc, yc, 0.05, 0, 2 * kPi);
    jgraphics_fill(g);
    jgraphics_set_line_width(g, 0.03);
    for (double a : {a1, a2}) {
        // The point on the circle at each angle: 45 degrees gives about (0.783, 0.783), 180
        // degrees gives (0.1, 0.5). The guide lines therefore meet the ends of the arc.
        jgraphics_move_to(g, xc + radius * std::cos(a), yc + radius * std::sin(a));
        jgraphics_line_to(g, xc, yc);
    }
    jgraphics_stroke(g);
}

void arc_routine(t_jgraphics *g, double w, double h) { arc_common(g, w, h, false); }
void arc_negative_routine(t_jgraphics *g, double w, double h) { arc_common(g, w, h, true); }

void curve_rectangle_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_move_to(g, 0.1, 0.5);
    // Both control points of each curve lie in the corner itself, here (0.1, 0.1), which pulls the
    // curve towards it. The curves already meet at the middles of the sides, so the lines between
    // them have no length.
    jgraphics_curve_to(g, 0.1, 0.1, 0.1, 0.1, 0.5, 0.1);
    jgraphics_line_to(g, 0.5, 0.1);
    jgraphics_curve_to(g, 0.9, 0.1, 0.9, 0.1, 0.9, 0.5);
    jgraphics_line_to(g, 0.9, 0.5);
    jgraphics_curve_to(g, 0.9, 0.9, 0.9, 0.9, 0.5, 0.9);
    jgraphics_line_to(g, 0.5, 0.9);
    jgraphics_curve_to(g, 0.1, 0.9, 0.1, 0.9, 0.1, 0.5);
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0.5, 0.5, 1);
    // Keeps the path for the stroke below; a plain fill would use it up.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 0.5, 0, 0, 0.5);
    jgraphics_stroke(g);
}

void curve_to_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_curve_to(g, 0.4, 0.9, 0.6, 0.1, 0.9, 0.5);
    jgraphics_stroke(g);
    // The guide lines join each end of the curve to its own control point: (0.1, 0.5) to (0.4,
    // 0.9), and (0.9, 0.5) to (0.6, 0.1).
    jgraphics_set_source_rgba(g, 1, 0.2, 0.2, 0.6);
    jgraphics_set_line_width(g, 0.03);
    jgraphics_move_to(g, 0.1, 0.5);
    jgraphics_line_to(g, 0.4, 0.9);
    jgraphics_move_to(g, 0.6, 0.1);
    jgraphics_line_to(g, 0.9, 0.5);
    jgraphics_stroke(g);
}

void fill_and_stroke2_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    path_a(g);
    jgraphics_close_path(g);
    // Starts a second figure in the same path, a diamond through (0.25, 0.1), (0.45, 0.3), (0.25,
    // 0.5) and (0.05, 0.3). One fill and one stroke then cover both figures.
    jgraphics_move_to(g, 0.25, 0.1);
    jgraphics_rel_line_to(g, 0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, 0.2);
    jgraphics_rel_line_to(g, -0.2, -0.2);
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

void fill_and_stroke_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    path_a(g);
    // Closing adds the edge from the centre back up to (0.5, 0.1), which path_routine leaves open,
    // so the stroke goes all the way round.
    jgraphics_close_path(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
}

void gradient_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    if (t_jpattern *linear = jgraphics_pattern_create_linear(0, 0, 0, 1)) {
        // The stop at the end is added before the one at the start: the offset places a stop, not
        // the order of the calls. The result runs from white at the top to black at the bottom.
        jgraphics_pattern_add_color_stop_rgba(linear, 1, 0, 0, 0, 1);
        jgraphics_pattern_add_color_stop_rgba(linear, 0, 1, 1, 1, 1);
        jgraphics_rectangle(g, 0, 0, 1, 1);
        jgraphics_set_source(g, linear);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(linear);
    }
    // The inner circle sits slightly right of the outer one's centre, so the light spot is off the
    // middle and the disc looks like a ball.
    if (t_jpattern *radial = jgraphics_pattern_create_radial(0.45, 0.4, 0.1, 0.4, 0.4, 0.5)) {
        jgraphics_pattern_add_color_stop_rgba(radial, 0, 1, 1, 1, 1);
        jgraphics_pattern_add_color_stop_rgba(radial, 1, 0, 0, 0, 1);
        jgraphics_set_source(g, radial);
        jgraphics_arc(g, 0.5, 0.5, 0.3, 0, 2 * kPi);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(radial);
    }
}

// The picture of routines 8 and 9, which the program does not ship: they
// say so and draw nothing more.
t_jsurface *prototype_image()
{
    char name[KIV_PATH_CHARS] = "prototypes1.png";
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        post("can't find prototypes1.png");
        return nullptr;
    }
    // The caller owns the surface and destroys it.
    return jgraphics_image_surface_create_from_file(name, path);
}

void image_routine_prototype(t_jgraphics *g, double w, double h)
{
    t_jsurface *image = prototype_image();
    if (!image)
        return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(image));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(image));
    unit_square(g, w, h);
    // Read from the last step back: the image's centre goes to the origin, its size shrinks to one
    // unit, it turns by 45 degrees and moves to the centre of the box.
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_rotate(g, kPi / 4);
    // An image without width or height would divide by zero below; it is skipped but still
    // destroyed.
    if (iw > 0 && ih > 0) {
        jgraphics_scale(g, 1 / iw, 1 / ih);
        jgraphics_translate(g, -iw / 2, -ih / 2);
        jgraphics_set_source_surface(g, image, 0, 0);
        jgraphics_paint(g);
    }
    jgraphics_surface_destroy(image);
}

void imagepattern_routine(t_jgraphics *g, double w, double h)
{
    t_jsurface *image = prototype_image();
    if (!image)
        return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(image));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(image));
    unit_square(g, w, h);
    if (t_jpattern *pattern = jgraphics_pattern_create_for_surface(image)) {
        jgraphics_pattern_set_extend(pattern, 1);
        jgraphics_translate(g, 0.5, 0.5);
        jgraphics_rotate(g, kPi / 4);
        // A unit square turned by 45 degrees is as wide as its diagonal, the square root of 2.
        // Shrinking by that factor makes its corners just touch the sides of the box.
        jgraphics_scale(g, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0));
        jgraphics_translate(g, -0.5, -0.5);
        t_jgraphics_matrix m;
        // The pattern's matrix takes units of the square to pixels of the image. With an image 128
        // wide, x = 1 reads at 640, so the square spans five image widths each way.
        jgraphics_matrix_init_scale(&m, iw * 5, ih * 5);
        jgraphics_pattern_set_matrix(pattern, &m);
        jgraphics_rectangle(g, 0, 0, 1, 1);
        jgraphics_set_source(g, pattern);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(pattern);
    }
    jgraphics_surface_destroy(image);
}

void path_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    path_a(g);
    jgraphics_stroke(g);
}

// Draws the same line once with each cap style. The caps go past the end points, which the thin
// red lines drawn afterwards mark.
void line_cap_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_line_width(g, 0.12);
    const double xs[3] = {0.25, 0.5, 0.75};
    const int caps[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        jgraphics_set_line_cap(g, caps[i]);
        jgraphics_move_to(g, xs[i], 0.2);
        jgraphics_line_to(g, xs[i], 0.8);
        jgraphics_stroke(g);
    }
    jgraphics_set_source_rgb(g, 1, 0.2, 0.2);
    jgraphics_set_line_width(g, 0.01);
    for (double x : xs) {
        jgraphics_move_to(g, x, 0.2);
        jgraphics_line_to(g, x, 0.8);
    }
    // One stroke for all three guide lines, since they share colour and width.
    jgraphics_stroke(g);
}

void line_join_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_line_width(g, 0.16);
    const struct {
        double y;
        int join;
    } chevrons[] = {{0.33, 0}, {0.63, 2}, {0.93, 1}};
    // The peak of each chevron is 0.2 above its start, so the first runs from y 0.33 up to 0.13.
    // The join is set after the path but before the stroke, which is where it counts.
    for (const auto &c : chevrons) {
        jgraphics_move_to(g, 0.3, c.y);
        jgraphics_rel_line_to(g, 0.2, -0.2);
        jgraphics_rel_line_to(g, 0.2, 0.2);
        jgraphics_set_line_join(g, c.join);
        jgraphics_stroke(g);
    }
}

void dash_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // Lengths drawn and skipped in turn: 0.2 drawn, 0.05 skipped, 0.05 drawn, 0.05 skipped,
    // repeating every 0.35 units along the path.
    double dashes[4] = {0.2, 0.05, 0.05, 0.05};
    jgraphics_set_dash(g, dashes, 4, 0);
    path_a(g);
    jgraphics_stroke(g);
}

void long_lines_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    const struct {
        double x, reach, r, gr, b;
    } lines[] = {{0.1, 50, 1, 0, 0}, {0.2, 60, 1, 1, 0}, {0.3, 70, 0, 1, 0}, {0.4, 80, 0, 0, 1}};
    for (const auto &l : lines) {
        jgraphics_move_to(g, l.x, -l.reach);
        jgraphics_line_to(g, l.x, l.reach);
        jgraphics_set_source_rgb(g, l.r, l.gr, l.b);
        jgraphics_stroke(g);
    }
}

void multi_segment_caps_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // All three lines go into one path and are stroked together, so each piece has to get caps of
    // its own. Width and cap are set afterwards because they count at the stroke.
    for (double y : {0.3, 0.5, 0.7}) {
        jgraphics_move_to(g, 0.2, y);
        jgraphics_line_to(g, 0.8, y);
    }
    jgraphics_set_line_width(g, 0.12);
    jgraphics_set_line_cap(g, 1);
    jgraphics_stroke(g);
}

void self_intersect_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    // The path runs right, doubles back to the middle and turns down. This tries the join at a
    // full reversal and a stroke that covers itself.
    jgraphics_move_to(g, 0.3, 0.3);
    jgraphics_line_to(g, 0.7, 0.3);
    jgraphics_line_to(g, 0.5, 0.3);
    jgraphics_line_to(g, 0.5, 0.7);
    jgraphics_set_line_width(g, 0.22);
    jgraphics_set_line_cap(g, 1);
    jgraphics_set_line_join(g, 1);
    jgraphics_stroke(g);
}

// A clock stopped at a fixed time, so repeated paints give the same picture. It skips unit_square
// because it wants a thicker line, and moves the origin to the centre so the hands start at (0,
// 0).
void clock_routine(t_jgraphics *g, double w, double h)
{
    jgraphics_scale(g, w, h);
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_paint(g);
    jgraphics_set_line_cap(g, 1);
    jgraphics_set_line_width(g, 0.1);
    jgraphics_translate(g, 0.5, 0.5);
    jgraphics_arc(g, 0, 0, 0.4, 0, 2 * kPi);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 0.6);
    jgraphics_arc(g, 2.2662155590591917e-16, 0.4, 0.05, 0, 2 * kPi);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0.2, 0.2, 1, 0.6);
    jgraphics_move_to(g, 0, 0);
    // This hand is 0.4 long and points 60 degrees left of the top; the next is 0.2 long and points
    // 84 degrees right of it.
    jgraphics_line_to(g, -0.34641016151377546, -0.2);
    jgraphics_stroke(g);
    jgraphics_move_to(g, 0, 0);
    jgraphics_line_to(g, 0.19890437907365466, -0.02090569265353069);
    jgraphics_stroke(g);
}

void group_routine(t_jgraphics *g, double w, double h)
{
    unit_square(g, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    // From here the drawing goes into a group. It is painted back at half strength as one picture,
    // so the green does not show through the inner half of the blue edge as it would if each were
    // faded alone.
    jgraphics_push_group(g);
    jgraphics_rectangle(g, 0.2, 0.2, 0.6, 0.6);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 1);
    jgraphics_stroke(g);
    t_jpattern *group = jgraphics_pop_group(g);
    if (!group)
        return;
    jgraphics_set_source(g, group);
    jgraphics_paint_with_alpha(g, 0.5);
    jgraphics_pattern_destroy(group);
}

// The surfaces of routines 19, 21 and 25 hold the box's whole pixels: a
// box less than one unit across has none to draw.
bool too_small(double w, double h) { return !(w >= 1) || !(h >= 1); }

// Makes the picture of group_routine through a surface and a context of its own instead of a
// group.
void offscreen_routine(t_jgraphics *g, double w, double h)
{
    if (too_small(w, h))
        return;
    unit_square(g, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_paint(g);
    // The size is cut to whole pixels: a box 100.7 wide gets 100.
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(w),
                                                         static_cast<long>(h));
    if (!surface)
        return;
    if (t_jgraphics *own = jgraphics_create(surface)) {
        unit_square(own, w, h);
        jgraphics_rectangle(own, 0.2, 0.2, 0.6, 0.6);
        jgraphics_set_source_rgb(own, 0, 1, 0);
        jgraphics_fill_preserve(own);
        jgraphics_set_source_rgb(own, 0, 0, 1);
        jgraphics_stroke(own);
        // Drawing into the surface ends before a pattern is made of it.
        jgraphics_destroy(own);
    }
    if (t_jpattern *pattern = jgraphics_pattern_create_for_surface(surface)) {
        t_jgraphics_matrix m;
        // The pattern needs the way from units to surface pixels, and g's own matrix holds it.
        // With no other transform, x = 0.5 in a box 200 wide reads pixel column 100.
        jgraphics_get_matrix(g, &m);
        jgraphics_pattern_set_matrix(pattern, &m);
        jgraphics_set_source(g, pattern);
        jgraphics_paint_with_alpha(g, 0.5);
        jgraphics_pattern_destroy(pattern);
    }
    jgraphics_surface_destroy(surface);
}

void doughnut_routine(t_jgraphics *g, double w, double h)
{
    jgraphics_set_source_rgb(g, 0.2, 0.8, 0);
    // Both squares go into one path, so this rule decides what happens where they overlap. In a
    // box 150 by 150 they share the area from 50 to 100 each way.
    jgraphics_set_fill_rule(g, 1);
    jgraphics_rectangle(g, 0, 0, 100, 100);
    jgraphics_rectangle(g, w - 100, h - 100, 100, 100);
    jgraphics_fill(g);
}

void fill_path_with_surface_routine(t_jgraphics *g, double w, double h)
{
    // Below one unit the stripes' limit 2w / h grows without bound.
    if (too_small(w, h))
        return;
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(w),
                                                         static_cast<long>(h));
    if (!surface)
        return;
    t_jgraphics *own = jgraphics_create(surface);
    if (own) {
        // Scaled by the width on both axes, so the stripes keep their slope of 45 degrees in a box
        // that is not square. Dividing by w turns pixels into these units.
        jgraphics_scale(own, w, w);
        jgraphics_set_line_width(own, 5 / w);
        // Each stripe runs down and left by the box's height, so starts are needed up to 1 + h /
        // w. The limit is never below that: for 200 by 100 it is 4 against 1.5. Steps of 12.5
        // pixels then give 64 stripes.
        const double limit = std::max(2 * w / h, 2 * h / w), step = 12.5 / w;
        for (double x = 0; x < limit; x += step) {
            jgraphics_move_to(own, x, 0);
            jgraphics_rel_line_to(own, -h / w, h / w);
            jgraphics_stroke(own);
        }
    }
    jgraphics_set_source_surface(g, surface, 0, 0);
    jgraphics_rectangle_rounded(g, 0, 0, w, h, w, h);
    // The path is kept so that its outline can be drawn over the striped filling.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 2);
    jgraphics_stroke(g);
    if (own)
        jgraphics_destroy(own);
    jgraphics_surface_destroy(surface);
}

void antialiased_lines_routine(t_jgraphics *g, double w, double h)
{
    jgraphics_set_source_rgb(g, 0, 0, 0);
    jgraphics_set_line_width(g, 1);
    const double m = w / 2;
    // With w = 200 the first line is centred at 100.5 and covers one pixel column exactly. The
    // second, centred at 110, lies half in column 109 and half in 110, which shows the smoothing.
    // The last two are slanted.
    const double lines[4][4] = {{m + 0.5, 0, m + 0.5, h},
                                {m + 10, 0, m + 10, h},
                                {m + 10, 0, m + 100, h},
                                {m - 10.5, 0, m - 100.5, h}};
    for (const auto &l : lines) {
        jgraphics_move_to(g, l[0], l[1]);
        jgraphics_line_to(g, l[2], l[3]);
        jgraphics_stroke(g);
    }
}

void image_surface_draw_routine(t_jgraphics *g, double w, double h)
{
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
    if (!surface)
        return;
    if (t_jgraphics *own = jgraphics_create(surface)) {
        jgraphics_set_source_rgba(own, 0.1, 0.1, 1, 1);
        jgraphics_paint(own);
        jgraphics_destroy(own);
    }
    // The whole 256 by 256 surface is stretched over the box, whatever the box's proportions.
    jgraphics_image_surface_draw(g, surface, t_rect{0, 0, 256, 256}, t_rect{0, 0, w, h});
    jgraphics_surface_destroy(surface);
}

// The standard text stands in when a routine runs without a tester, as jgraphics_tester_runroutine
// allows.
t_symbol *painted_text()
{
    return s_painting && s_painting->text ? s_painting->text : sym("testing the textlayout stuff");
}

void textlayout_routine(t_jgraphics *g, double w, double h)
{
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 16);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        // Each number adds a part for the row (8, 32, 16) to a part for the column (1, 4, 2): 36
        // in the middle is 32 + 4. The nine cells thus try each pairing once.
        const long justification[3][3] = {{9, 12, 10}, {33, 36, 34}, {17, 20, 18}};
        const t_jrgba black{0, 0, 0, 1};
        const double cw = w / 3, ch = h / 3;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const double x = col * cw, y = row * ch;
                // One layout serves all nine cells; each round sets its text, place and
                // justification anew.
                jtextlayout_set(layout, painted_text()->s_name, font, x, y, cw, ch,
                                static_cast<t_jgraphics_text_justification>(justification[row][col]),
                                static_cast<t_jgraphics_textlayout_flags>(0));
                jgraphics_rectangle(g, x, y, cw, ch);
                jgraphics_set_source_rgb(g, 0, 0, 0);
                jgraphics_stroke(g);
                jtextlayout_settextcolor(layout, &black);
                jtextlayout_draw(layout, g);
            }
    }
    if (layout)
        jtextlayout_destroy(layout);
    jfont_destroy(font);
}

void scroll_routine(t_jgraphics *g, double w, double h)
{
    if (too_small(w, h))
        return;
    if (!s_scroll.surface) {
        // Made at the size of the first box that paints, and kept until
        // jgraphics_tester_resetscroll.
        s_scroll.surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(w),
                                                          static_cast<long>(h));
        if (!s_scroll.surface)
            return;
    }
    t_jgraphics *own = jgraphics_create(s_scroll.surface);
    if (!own)
        return;
    jgraphics_set_source_rgba(own, 0.7, 0.7, 0.7, 1);
    // The ground is laid once. Later paints must not repeat it, or they would wipe out the trail
    // that the scrolling has built up.
    if (s_scroll.first) {
        jgraphics_rectangle_fill_fast(own, 0, 0, w, h);
        s_scroll.first = false;
    }
    // The surface keeps the size of the first box: a larger one scrolls
    // only what the surface holds.
    const int sw = static_cast<int>(std::min<double>(w, jgraphics_image_surface_get_width(s_scroll.surface)));
    const int sh = static_cast<int>(std::min<double>(h, jgraphics_image_surface_get_height(s_scroll.surface)));
    // Moves the picture one pixel right, which frees column 0. That column is refilled in light
    // grey with one dark pixel, a row lower at each paint, so the pixels form a slanting trail.
    // Past the bottom row no further dark pixels appear.
    jgraphics_image_surface_scroll(s_scroll.surface, 0, 0, sw, sh, 1, 0, nullptr);
    jgraphics_set_source_rgba(own, 0.9, 0.9, 0.9, 1);
    jgraphics_rectangle_fill_fast(own, 0, 0, 1, h);
    jgraphics_set_source_rgba(own, 0.3, 0.3, 0.3, 1);
    jgraphics_rectangle_fill_fast(own, 0, static_cast<double>(s_scroll.counter), 1, 1);
    ++s_scroll.counter;
    jgraphics_image_surface_draw(g, s_scroll.surface, t_rect{0, 0, w, h}, t_rect{0, 0, w, h});
    jgraphics_destroy(own);
}

void showtext_routine(t_jgraphics *g, double, double)
{
    jgraphics_set_source_rgba(g, 0.7, 0.7, 0.7, 1);
    jgraphics_set_line_width(g, 2);
    // Fixed units, so neither the place nor the size of the letter follows the box.
    jgraphics_move_to(g, 5, 13);
    jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g, 8);
    jgraphics_show_text(g, "f");
}

void strokeroundedrect_routine(t_jgraphics *g, double w, double h)
{
    jgraphics_set_source_rgb(g, 0, 0, 0);
    // The stroke of 50 is centred on an outline 50 units inside the box, so it covers the band
    // from 25 to 75 along each side.
    jgraphics_rectangle_rounded(g, 50, 50, w - 100, h - 100, 10, 10);
    jgraphics_set_line_width(g, 50);
    jgraphics_stroke(g);
}

void textlayouttransformed_routine(t_jgraphics *g, double w, double h)
{
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 16);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        const t_jrgba black{0, 0, 0, 1};
        jtextlayout_set(layout, "herding cats", font, 0, 0, w, h / 2, static_cast<t_jgraphics_text_justification>(36),
                        static_cast<t_jgraphics_textlayout_flags>(0));
        jtextlayout_settextcolor(layout, &black);
        jtextlayout_draw(layout, g);
        // The layout is not set again: the second copy moves down by half the box through the
        // context alone, which shows that text follows the transform.
        jgraphics_translate(g, 0, h / 2);
        jtextlayout_draw(layout, g);
    }
    if (layout)
        jtextlayout_destroy(layout);
    jfont_destroy(font);
}

void ellipsevsoval_routine(t_jgraphics *g, double w, double h)
{
    // At half scale both figures fill the upper left quarter of the box. They get the same
    // rectangle, so red left visible under the green shows where the oval and the ellipse differ.
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_oval(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 1, 0, 0);
    jgraphics_stroke(g);
    jgraphics_ellipse(g, 0, 0, w, h);
    jgraphics_set_source_rgb(g, 0, 1, 0);
    jgraphics_stroke(g);
}

void gradientmath_routine(t_jgraphics *g, double w, double h)
{
    // Runs over the real height instead of the unit square, so the end stop lies at h.
    t_jpattern *pattern = jgraphics_pattern_create_linear(0, 0, 0, h);
    if (!pattern)
        return;
    jgraphics_pattern_add_color_stop_rgba(pattern, 0, 1, 1, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(pattern, 1, 0, 0, 0, 1);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_set_source(g, pattern);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(pattern);
}

// The place in the table is the number that "int" and jgraphics_tester_runroutine take, so
// reordering changes what existing patchers draw.
const t_paintroutine kRoutines[] = {
    rectangle_routine,                // 0
    arc_routine,
    arc_negative_routine,
    curve_rectangle_routine,
    curve_to_routine,
    fill_and_stroke2_routine,         // 5
    fill_and_stroke_routine,
    gradient_routine,
    image_routine_prototype,
    imagepattern_routine,
    path_routine,                     // 10
    line_cap_routine,
    line_join_routine,
    dash_routine,
    long_lines_routine,
    multi_segment_caps_routine,       // 15
    self_intersect_routine,
    clock_routine,
    group_routine,
    offscreen_routine,
    doughnut_routine,                 // 20
    fill_path_with_surface_routine,
    antialiased_lines_routine,
    image_surface_draw_routine,
    textlayout_routine,
    scroll_routine,                   // 25
    showtext_routine,
    strokeroundedrect_routine,
    textlayouttransformed_routine,
    ellipsevsoval_routine,
    gradientmath_routine,             // 30
};
constexpr long kRoutineCount = static_cast<long>(sizeof kRoutines / sizeof kRoutines[0]);
// Catches a change in the number of entries, not in their order.
static_assert(kRoutineCount == 31, "the table has 31 routines");

// What a successful "read" selects: the tester's drawing or image.
void svg_routine(t_jgraphics *g, double w, double h)
{
    // A routine is passed no object, so the tester comes from s_painting; without one there is
    // nothing to draw.
    t_jsvg *svg = s_painting ? s_painting->svg : nullptr;
    if (!svg)
        return;
    double dw = 0, dh = 0;
    jsvg_get_size(svg, &dw, &dh);
    // Written this way round so that a size that is not a number is refused as well as zero or
    // less.
    if (!(dw > 0) || !(dh > 0))
        return;
    // Together with the scale by 1 / dw and 1 / dh below, this makes each copy h by h, whatever
    // the drawing's own proportions.
    jgraphics_scale(g, h, h);
    jgraphics_set_line_width(g, 0.04);
    jgraphics_scale(g, 1 / dw, 1 / dh);
    // As many copies as fit across, and one more; a box no screen holds
    // gets as many as the widest one could.
    double copies = std::floor(w / (h + 5)) + 1;
    // A box 300 by 100 gives floor(300 / 105) + 1 = 3 copies. The test also turns a result that is
    // not a number into 1, before the cast to long.
    if (!(copies >= 1))
        copies = 1;
    copies = std::min(copies, 4096.0);
    for (long i = 0; i < static_cast<long>(copies); ++i) {
        jsvg_render(svg, g);
        jgraphics_translate(g, dw + 5, 0);
    }
}

void image_routine(t_jgraphics *g, double w, double h)
{
    t_jsurface *image = s_painting ? s_painting->image : nullptr;
    if (!image)
        return;
    const double iw = static_cast<double>(jgraphics_image_surface_get_width(image));
    const double ih = static_cast<double>(jgraphics_image_surface_get_height(image));
    if (!(iw > 0) || !(ih > 0))
        return;
    jgraphics_scale(g, w, h);
    jgraphics_set_line_width(g, 0.04);
    // From here one unit is one image pixel, and the image as a whole fills the box.
    jgraphics_scale(g, 1 / iw, 1 / ih);
    jgraphics_set_source_surface(g, image, 0, 0);
    jgraphics_paint(g);
}

// ---- The box --------------------------------------------------------------------------------

void redraw(t_jgraphics_tester *x) { jbox_redraw(&x->box); }

// Called when the geometry is set and when a stop is added, so the two may come in either order.
// The old pattern goes first, a solid one too, and with fewer than two stops none replaces it.
void remake_gradient(t_jgraphics_tester *x)
{
    if (x->pattern) {
        jgraphics_pattern_destroy(x->pattern);
        x->pattern = nullptr;
    }
    if (!x->stops || x->stops->size() < 2)
        return;
    t_jpattern *p = x->gradientkind == 1 ? jgraphics_pattern_create_radial(x->x0, x->y0, x->r0, x->x1, x->y1, x->r1)
                                         : jgraphics_pattern_create_linear(x->x0, x->y0, x->x1, x->y1);
    if (!p)
        return;
    for (const t_colorstop &s : *x->stops)
        jgraphics_pattern_add_color_stop_rgba(p, s.offset, s.red, s.green, s.blue, s.alpha);
    x->pattern = p;
    redraw(x);
}

// The number at place i of the arguments, or the default.
double number_at(long ac, t_atom *av, long i, double otherwise)
{
    if (i >= ac)
        return otherwise;
    const long type = atom_gettype(av + i);
    // A symbol in the place of a number counts as missing.
    return type == A_LONG || type == A_FLOAT ? atom_getfloat(av + i) : otherwise;
}

// Takes effect the next time the mouse enters the box.
void tester_setmouse(t_jgraphics_tester *x, t_atom_long n) { x->cursor = n; }

// The self-drawn cursor: a translucent red disc ringed in black.
void show_own_cursor(t_jgraphics_tester *x, t_object *view)
{
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
    if (!surface)
        return;
    t_jgraphics *g = jgraphics_create(surface);
    if (g) {
        // Radius 15 plus half the line of width 1 reaches 15.5 from the centre, which just stays
        // inside the 32 pixels. The centre (16, 16) is also the cursor's active point.
        jgraphics_arc(g, 16, 16, 15, 0, 2 * kPi);
        jgraphics_close_path(g);
        jgraphics_set_line_width(g, 1);
        jgraphics_set_source_rgba(g, 0.8, 0.1, 0.1, 0.5);
        jgraphics_fill_preserve(g);
        jgraphics_set_source_rgb(g, 0, 0, 0);
        jgraphics_stroke(g);
        jmouse_setcursor_surface(view, &x->box.ob, surface, 16, 16);
        jgraphics_destroy(g);
    }
    jgraphics_surface_destroy(surface);
}

void tester_mouseenter(t_jgraphics_tester *x, t_object *view, t_pt, long)
{
    if (x->cursor >= 0)
        jmouse_setcursor(view, &x->box.ob, static_cast<long>(x->cursor));
    else if (x->cursor == -2)
        show_own_cursor(x, view);
}

bool ends_in_svg(const char *name)
{
    const size_t n = std::strlen(name);
    // At least one character must come before the ending: "a.SVG" passes, ".svg" alone does not.
    if (n < 5)
        return false;
    const char *tail = name + n - 4;
    const char *want = ".svg";
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != want[i])
            return false;
    return true;
}

// On the main thread. A first argument that is not a symbol asks as no
// argument does; a name no file can have finds nothing.
void tester_doread(t_jgraphics_tester *x, t_symbol *, long ac, t_atom *av)
{
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_symbol *given = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (given) {
        if (std::strlen(given->s_name) > 2047)
            return;
        // The buffer starts zeroed and its last byte is left out of the copy, so the name stays
        // terminated.
        std::strncpy(name, given->s_name, sizeof name - 1);
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            return;
    } else {
        t_fourcc type = 0;
        if (open_dialog(name, &path, &type, nullptr, 0) != 0)
            return;
    }
    if (ends_in_svg(name)) {
        // The new drawing is loaded before the old one is destroyed, so a file that cannot be read
        // leaves both the drawing and the routine as they were. The image branch keeps the same
        // order.
        if (t_jsvg *svg = jsvg_create_from_file(name, path)) {
            if (x->svg)
                jsvg_destroy(x->svg);
            x->svg = svg;
            x->routine = svg_routine;
        }
    } else if (t_jsurface *image = jgraphics_image_surface_create_from_file(name, path)) {
        if (x->image)
            jgraphics_surface_destroy(x->image);
        x->image = image;
        x->routine = image_routine;
    }
    redraw(x);
}

void tester_read(t_jgraphics_tester *x, t_symbol *s, long ac, t_atom *av)
{
    // Put off because the work may open a dialog and reads a file, neither of which belongs in the
    // caller's thread.
    defer_low_typed<tester_doread>(x, s, static_cast<short>(ac), av);
}

void tester_paint(t_jgraphics_tester *x, t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->box.ob, view, &r) != KIV_ERR_NONE)
        return;
    const double w = r.width, h = r.height;
    // With autoscale the box size goes into the matrix and the routine is told the box is 1 by 1;
    // without it the routine gets the real size and scales for itself.
    if (x->autoscale) {
        t_jgraphics_matrix scale, m;
        jgraphics_matrix_init_scale(&scale, w, h);
        jgraphics_matrix_multiply(&m, &scale, &x->transform);
        jgraphics_set_matrix(g, &m);
    } else {
        jgraphics_set_matrix(g, &x->transform);
    }
    if (x->pattern) {
        // Set at each paint, so the messages that change it need only ask for a redraw.
        jgraphics_pattern_set_matrix(x->pattern, &x->patterntransform);
        jgraphics_set_source(g, x->pattern);
        jgraphics_paint(g);
    }
    if (x->routine) {
        // Arc, curve and path routines stroke without choosing a colour and rely on this black.
        // Otherwise they would draw with the background pattern.
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        s_painting = x;
        if (x->autoscale)
            x->routine(g, 1, 1);
        else
            x->routine(g, w, h);
        s_painting = nullptr;
    }
}

// The way back to the start: translate, rotate and scale messages add up in the matrix, so two
// translations by 10 move the drawing by 20.
void tester_identity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->transform);
    redraw(x);
}

void tester_translate(t_jgraphics_tester *x, double tx, double ty)
{
    jgraphics_matrix_translate(&x->transform, tx, ty);
    redraw(x);
}

void tester_rotate(t_jgraphics_tester *x, t_symbol *, long ac, t_atom *av)
{
    const double degrees = number_at(ac, av, 0, 0), cx = number_at(ac, av, 1, 0), cy = number_at(ac, av, 2, 0);
    // Moves the chosen centre to the origin, turns, and moves it back. Without a centre both moves
    // are zero and the turn is about the origin. Degrees become radians: 90 gives kPi / 2.
    jgraphics_matrix_translate(&x->transform, -cx, -cy);
    jgraphics_matrix_rotate(&x->transform, degrees * kPi / 180);
    jgraphics_matrix_translate(&x->transform, cx, cy);
    redraw(x);
}

void tester_scale(t_jgraphics_tester *x, double sx, double sy)
{
    jgraphics_matrix_scale(&x->transform, sx, sy);
    redraw(x);
}

void tester_patternidentity(t_jgraphics_tester *x)
{
    jgraphics_matrix_init_identity(&x->patterntransform);
    redraw(x);
}

void tester_patterntranslate(t_jgraphics_tester *x, double tx, double ty)
{
    jgraphics_matrix_translate(&x->patterntransform, tx, ty);
    redraw(x);
}

// Takes degrees like "rotate", but no centre.
void tester_patternrotate(t_jgraphics_tester *x, double degrees)
{
    jgraphics_matrix_rotate(&x->patterntransform, degrees * kPi / 180);
    redraw(x);
}

void tester_patternscale(t_jgraphics_tester *x, double sx, double sy)
{
    jgraphics_matrix_scale(&x->patterntransform, sx, sy);
    redraw(x);
}

void tester_setpattern(t_jgraphics_tester *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    // The old pattern goes before the arguments are read, so a symbol other than the two kinds, or
    // an int in first place, just clears the background. A message without arguments changes
    // nothing.
    if (x->pattern) {
        jgraphics_pattern_destroy(x->pattern);
        x->pattern = nullptr;
    }
    const long type = atom_gettype(av);
    if (type == A_SYM) {
        t_symbol *kind = atom_getsym(av);
        if (kind == sym("linear")) {
            // Missing coordinates count as 0. The pattern itself appears once two stops exist, so
            // "setpattern linear 0 0 0 128" may come before or after them.
            x->x0 = number_at(ac, av, 1, 0);
            x->y0 = number_at(ac, av, 2, 0);
            x->x1 = number_at(ac, av, 3, 0);
            x->y1 = number_at(ac, av, 4, 0);
            x->gradientkind = 0;
            remake_gradient(x);
        } else if (kind == sym("radial")) {
            x->x0 = number_at(ac, av, 1, 0);
            x->y0 = number_at(ac, av, 2, 0);
            // The radii default to 1, unlike the coordinates.
            x->r0 = number_at(ac, av, 3, 1);
            x->x1 = number_at(ac, av, 4, 0);
            x->y1 = number_at(ac, av, 5, 0);
            x->r1 = number_at(ac, av, 6, 1);
            x->gradientkind = 1;
            remake_gradient(x);
        }
    } else if (type == A_FLOAT) {
        // A solid colour needs a float first: "setpattern 1. 0 0" gives opaque red, since the
        // alpha defaults to 1.
        x->pattern = jgraphics_pattern_create_rgba(atom_getfloat(av), number_at(ac, av, 1, 0), number_at(ac, av, 2, 0),
                                                   number_at(ac, av, 3, 1));
    }
    redraw(x);
}

void tester_addcolorstop(t_jgraphics_tester *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->stops)
        x->stops = new std::vector<t_colorstop>;
    // Stops pile up in the order given until "clearcolorstops".
    x->stops->push_back({number_at(ac, av, 0, 0), number_at(ac, av, 1, 0), number_at(ac, av, 2, 0),
                         number_at(ac, av, 3, 0), number_at(ac, av, 4, 1)});
    remake_gradient(x);
}

void tester_clearcolorstops(t_jgraphics_tester *x)
{
    delete x->stops;
    x->stops = nullptr;
    if (x->pattern) {
        const t_jgraphics_pattern_type type = jgraphics_pattern_get_type(x->pattern);
        // Only a gradient depends on the stops; a solid colour stays.
        if (type == JGRAPHICS_PATTERN_TYPE_LINEAR || type == JGRAPHICS_PATTERN_TYPE_RADIAL) {
            jgraphics_pattern_destroy(x->pattern);
            x->pattern = nullptr;
        }
    }
}

void tester_autoscale(t_jgraphics_tester *x, t_atom_long on)
{
    x->autoscale = on;
    redraw(x);
}

void tester_size(t_jgraphics_tester *x, t_atom_long width, t_atom_long height)
{
    t_size size{static_cast<double>(width), static_cast<double>(height)};
    // Both sizes are set, so the box measures the same in patching and in presentation mode.
    jbox_set_patching_size(&x->box.ob, &size);
    jbox_set_presentation_size(&x->box.ob, &size);
}

// The field is a template argument because a registered method has no room for an extra parameter;
// each of "param1" to "param4" gets a function of its own.
template <double t_jgraphics_tester::*Field>
void tester_param(t_jgraphics_tester *x, double value)
{
    x->*Field = value;
    redraw(x);
}

void tester_settext(t_jgraphics_tester *x, t_symbol *text)
{
    x->text = text;
    redraw(x);
}

void tester_int(t_jgraphics_tester *x, t_atom_long n)
{
    // A number outside the table keeps the present routine. The redraw below comes either way,
    // which for the scroll routine means one more step.
    if (n >= 0 && n < kRoutineCount)
        x->routine = kRoutines[n];
    redraw(x);
}

void tester_paintmeth(t_jgraphics_tester *x, t_symbol *name)
{
    // A name other than "rectangle" clears the routine, and then the pattern alone is drawn.
    x->routine = name == sym("rectangle") ? kRoutines[0] : nullptr;
    redraw(x);
}

void *tester_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_class || !object_dictionaryarg(ac, av))
        return nullptr;
    auto *x = static_cast<t_jgraphics_tester *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The members are set before jbox_new because its failure leads to tester_free, which tests
    // the pattern, the image and the drawing and deletes the stops.
    x->cursor = -1;
    x->routine = nullptr;
    x->param1 = x->param2 = x->param3 = x->param4 = 0;
    jgraphics_matrix_init_identity(&x->transform);
    x->pattern = nullptr;
    jgraphics_matrix_init_identity(&x->patterntransform);
    x->image = nullptr;
    x->svg = nullptr;
    x->x0 = x->y0 = x->r0 = x->x1 = x->y1 = x->r1 = 0;
    x->gradientkind = 0;
    x->stops = nullptr;
    x->autoscale = 0;
    x->text = sym("testing the textlayout stuff");
    if (jbox_new(&x->box, 0x149, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    jbox_ready(&x->box);
    return x;
}

void tester_free(t_jgraphics_tester *x)
{
    // The box goes first, while what its paint uses still exists.
    jbox_free(&x->box);
    if (x->pattern)
        jgraphics_pattern_destroy(x->pattern);
    if (x->image)
        jgraphics_surface_destroy(x->image);
    if (x->svg)
        jsvg_destroy(x->svg);
    delete x->stops;
    // Keeps the pointer from outliving the tester if it goes while one of its routines runs.
    if (s_painting == x)
        s_painting = nullptr;
}

void tester_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_jgraphics_tester>::make<tester_new, tester_free>("jgraphics_tester");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x100000);
    b.addmethod<tester_setmouse>("setmouse");
    b.addmethod<tester_mouseenter, A_CANT>("mouseenter");
    b.addmethod<tester_read>("read");
    b.addmethod<tester_paint, A_CANT>("paint");
    b.addmethod<tester_identity>("identity");
    b.addmethod<tester_translate>("translate");
    b.addmethod<tester_rotate>("rotate");
    b.addmethod<tester_scale>("scale");
    b.addmethod<tester_patternidentity>("patternidentity");
    b.addmethod<tester_patterntranslate>("patterntranslate");
    b.addmethod<tester_patternrotate>("patternrotate");
    b.addmethod<tester_patternscale>("patternscale");
    b.addmethod<tester_setpattern>("setpattern");
    b.addmethod<tester_addcolorstop>("addcolorstop");
    b.addmethod<tester_clearcolorstops>("clearcolorstops");
    b.addmethod<tester_autoscale>("autoscale");
    b.addmethod<tester_size>("size");
    b.addmethod<tester_param<&t_jgraphics_tester::param1>>("param1");
    b.addmethod<tester_param<&t_jgraphics_tester::param2>>("param2");
    b.addmethod<tester_param<&t_jgraphics_tester::param3>>("param3");
    b.addmethod<tester_param<&t_jgraphics_tester::param4>>("param4");
    b.addmethod<tester_settext>("settext");
    b.addmethod<tester_int>("int");
    b.addmethod<tester_paintmeth>("paintmeth");
    class_attr_addattr_parse(c, "patching_rect", "default", sym("float64"), 0, "0. 0. 128. 128.");
    // Assigned on success only, so tester_new refuses to make boxes of a class that failed to
    // register.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

constexpr class_deferred_name kClassNames[] = {{"box", "jgraphics_tester"}};

void tester_step() { class_defer_build_once("jgraphics_tester", kClassNames, 1, tester_build); }

// Among the interface's classes in every run, right before the data
// view's test boxes.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 25,
                                                            "jgraphics_tester_initclass", nullptr, 0, tester_step);

}  // namespace

// One more than the highest number jgraphics_tester_runroutine accepts.
long jgraphics_tester_routinecount() { return kRoutineCount; }

// Runs one routine of the table into any context, without the box's paint. No matrix, pattern or
// colour is set here, so the routine starts from what the caller left in g.
void jgraphics_tester_runroutine(long n, t_object *tester, t_jgraphics *g, double w, double h)
{
    KIV_ASSERT_MAIN_THREAD();
    if (n < 0 || n >= kRoutineCount || !g)
        return;
    // Saved and put back, so a call made while a tester is painting leaves that tester in place
    // for the rest of its routine.
    t_jgraphics_tester *before = s_painting;
    // The class name is tested before the cast. Null or another kind of object runs the routine
    // without a tester, and the text routine then uses its standard text.
    s_painting = tester && object_classname(tester) == sym("jgraphics_tester")
                     ? reinterpret_cast<t_jgraphics_tester *>(tester)
                     : nullptr;
    kRoutines[n](g, w, h);
    s_painting = before;
}

// Starts the scroll routine over for all testers, since they share one surface. The next box to
// paint it sets the new size and lays the ground again.
void jgraphics_tester_resetscroll()
{
    if (s_scroll.surface)
        jgraphics_surface_destroy(s_scroll.surface);
    s_scroll.surface = nullptr;
    s_scroll.first = true;
    s_scroll.counter = 0;
}

void jgraphics_tester_initclass() { class_deferred_ensure(kClassNames, 1, tester_build); }
