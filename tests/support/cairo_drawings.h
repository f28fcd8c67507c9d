// Drawings made with cairo, the reference the drawing interface is held
// to: the same cases drawn in process (tests/graphics) and by a bundle box
// in a program run (tests/app). Each on a 64x64 surface.
#ifndef KIV_TESTS_SUPPORT_CAIRO_DRAWINGS_H
#define KIV_TESTS_SUPPORT_CAIRO_DRAWINGS_H

#include <cairo.h>

namespace kivtest {

constexpr double kCairoPi = 3.14159265358979323846;

// A dashed line (2 on, 1 off) from (0, 2) to (10, 2) under zoom 2 and
// scale 3.
inline void cairo_dashes_zoomed(cairo_t *c)
{
    cairo_scale(c, 6, 6);
    double dashes[] = {2, 1};
    cairo_set_dash(c, dashes, 2, 0);
    cairo_set_line_width(c, 1);
    cairo_move_to(c, 0, 2);
    cairo_line_to(c, 10, 2);
    cairo_stroke(c);
}

// An arc of radius 20 about (32, 32) from 0 to 3 pi, 3 wide.
inline void cairo_arc_three_pi(cairo_t *c)
{
    cairo_set_line_width(c, 3);
    cairo_arc(c, 32, 32, 20, 0, 3 * kCairoPi);
    cairo_stroke(c);
}

// A linear gradient red to blue over (0, 0)-(64, 0), translated by 16.
inline void cairo_translated_gradient(cairo_t *c)
{
    cairo_pattern_t *p = cairo_pattern_create_linear(0, 0, 64, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, 16, 0);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(c, p);
    cairo_rectangle(c, 0, 0, 64, 64);
    cairo_fill(c);
    cairo_pattern_destroy(p);
}

// A disc of radius 20 about (30, 30): an oval at (10, 10, 40, 40) under
// scale 0.5, which ovals do not take.
inline void cairo_disc(cairo_t *c)
{
    cairo_arc(c, 30, 30, 20, 0, 2 * kCairoPi);
    cairo_fill(c);
}

// A disc of radius 12 about (16, 16) and an ellipse of radii 14 and 10
// about (46, 42): an oval at (4, 4, 24, 24) and an ellipse at (64, 64, 56,
// 40) under scale 0.5, which only the ellipse takes.
inline void cairo_oval_and_ellipse(cairo_t *c)
{
    cairo_arc(c, 16, 16, 12, 0, 2 * kCairoPi);
    cairo_new_sub_path(c);
    cairo_save(c);
    cairo_translate(c, 46, 42);
    cairo_scale(c, 14, 10);
    cairo_arc(c, 0, 0, 1, 0, 2 * kCairoPi);
    cairo_restore(c);
    cairo_fill(c);
}

// Two bubbles filled: (4, 4, 36, 20) with corners of radius 6 and an
// arrow 4 wide from the middle of its right side to (58, 20), and (4, 36,
// 40, 24) with corners of radius 8 and no arrow. A third, 1 wide, adds
// nothing.
inline void cairo_bubbles(cairo_t *c)
{
    cairo_move_to(c, 10, 4);
    cairo_arc(c, 34, 10, 6, -kCairoPi / 2, 0);
    cairo_line_to(c, 40, 12);
    cairo_line_to(c, 58, 20);
    cairo_line_to(c, 40, 16);
    cairo_arc(c, 34, 18, 6, 0, kCairoPi / 2);
    cairo_arc(c, 10, 18, 6, kCairoPi / 2, kCairoPi);
    cairo_arc(c, 10, 10, 6, kCairoPi, 3 * kCairoPi / 2);
    cairo_close_path(c);
    cairo_new_sub_path(c);
    cairo_arc(c, 36, 44, 8, -kCairoPi / 2, 0);
    cairo_arc(c, 36, 52, 8, 0, kCairoPi / 2);
    cairo_arc(c, 12, 52, 8, kCairoPi / 2, kCairoPi);
    cairo_arc(c, 12, 44, 8, kCairoPi, 3 * kCairoPi / 2);
    cairo_close_path(c);
    cairo_fill(c);
}

// The rectangle (0, 0, 40, 10) rotated by 45 degrees about (32, 8), cut to
// (32, 8, 21, 35): the clip's two corners mapped by the rotation and cut
// to whole pixels. A square clipped the same way shows nothing.
inline void cairo_rotated_clip(cairo_t *c)
{
    cairo_rectangle(c, 32, 8, 21, 35);
    cairo_clip(c);
    cairo_translate(c, 32, 8);
    cairo_rotate(c, kCairoPi / 4);
    cairo_rectangle(c, 0, 0, 40, 10);
    cairo_fill(c);
}

// A rectangle filled in a group, painted back at half opacity.
inline void cairo_group_half(cairo_t *c)
{
    cairo_push_group(c);
    cairo_set_source_rgba(c, 0, 0.5, 1, 1);
    cairo_rectangle(c, 8, 8, 30, 20);
    cairo_fill(c);
    cairo_pop_group_to_source(c);
    cairo_paint_with_alpha(c, 0.5);
}

}  // namespace kivtest

#endif
