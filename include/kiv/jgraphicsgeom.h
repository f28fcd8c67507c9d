/*
 * jgraphicsgeom.h: the drawing layer's geometry tests that need no drawing
 * context: a point in a rectangle or a rounded rectangle, two rectangles
 * overlapping, two points on the same side of a line. Hit testing and
 * snapping use them as the drawing layer does.
 *
 * Rectangles include their left and top edges and exclude their right and
 * bottom edges.
 *
 * Threads: any thread (no state), except that the rounded-rectangle test
 * reads the toolkit's path test the toolkit installs at start-up.
 */
#ifndef KIV_JGRAPHICSGEOM_H
#define KIV_JGRAPHICSGEOM_H

#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* 1 when rect.x <= x < rect.x + width and rect.y <= y < rect.y + height,
 * else 0. */
KIV_EXPORT long jgraphics_ptinrect(double x, double y, t_rect r) KIV_NOEXCEPT;
/* 1 when the point lies inside the rectangle with corners rounded by the
 * radii: outside the rectangle 0; inside its middle band across or down 1;
 * else whether the toolkit's rounded-rectangle path holds the point (with
 * its hit tolerance 1.0). */
KIV_EXPORT long jgraphics_ptinroundedrect(double x, double y, double ovalwidth, double ovalheight, t_rect r) KIV_NOEXCEPT;
/* -1 (all bits set) when the rectangles overlap and a has a positive width
 * and height, else 0; b's size is not checked. Null pointers give 0. */
KIV_EXPORT long jgraphics_rectintersectsrect(t_rect *a, t_rect *b) KIV_NOEXCEPT;
/* -1 (all bits set) when inner lies wholly within outer, edges included
 * (a rectangle contains itself), else 0. Null pointers give 0. */
KIV_EXPORT long jgraphics_rectcontainsrect(t_rect *outer, t_rect *inner) KIV_NOEXCEPT;
/* 1 when a and b lie strictly on the same side of the line through c and
 * d; a point on the line is on neither side (0). */
KIV_EXPORT long jgraphics_points_on_same_side_of_line(double ax, double ay, double bx, double by, double cx,
                                                      double cy, double dx, double dy) KIV_NOEXCEPT;

/* The toolkit's test of a point against its rounded-rectangle path, which
 * the toolkit installs at start-up (null: none). Without it the corners
 * are exact quarter ellipses. */
typedef long (*t_jgraphics_roundedrect_contains)(double x, double y, double ovalwidth, double ovalheight,
                                                 const t_rect *r);
KIV_EXPORT void jgraphics_set_roundedrect_contains(t_jgraphics_roundedrect_contains fn) KIV_NOEXCEPT;

KIV_END_C

#endif
