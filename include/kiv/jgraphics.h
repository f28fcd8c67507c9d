/*
 * jgraphics.h: the drawing interface: contexts and their state, paths and
 * shapes, patterns and gradients, image surfaces and colour utilities.
 *
 * A context (t_jgraphics) draws into a surface (t_jsurface). Points added
 * to its path are mapped through the user transform when they are added
 * (the path is kept in "path coordinates"); the context's base transform
 * (identity or a zoom) maps path coordinates to device pixels when the
 * path is filled, stroked or clipped. Contexts, surfaces and patterns are
 * reference counted with plain counters: `_reference` adds one,
 * `_destroy` releases one. Colours become 8-bit by clamping each
 * component to 0..1, multiplying by 255 and rounding x + 1.5e-8 to the
 * nearest integer (jgraphics_round).
 *
 * All of it is main thread only (or one thread at a time per context,
 * surface and pattern); nothing is locked and nothing posts unless said.
 */
#ifndef KIV_JGRAPHICS_H
#define KIV_JGRAPHICS_H

#include "kiv/path.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct atom;

typedef struct _jgraphics t_jgraphics;
typedef struct _jsurface t_jsurface;
typedef struct _jpattern t_jpattern;
typedef struct _jpath t_jpath;

/* An affine matrix: x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0. */
typedef struct _jgraphics_matrix {
    double xx;
    double yx;
    double xy;
    double yy;
    double x0;
    double y0;
} t_jgraphics_matrix;

/* One element of a path: type 0 move to (x1, y1), 1 line to (x1, y1), 2
 * quadratic to (x2, y2) through (x1, y1), 3 cubic to (x3, y3) through
 * (x1, y1) and (x2, y2), 4 close. Unused coordinates are 0. */
typedef struct _jpath_element {
    float x1;
    float y1;
    float x2;
    float y2;
    float x3;
    float y3;
    int type;
} t_jpath_element;

typedef enum _jgraphics_bubble_side {
    JGRAPHICS_BUBBLE_SIDE_TOP = 0,
    JGRAPHICS_BUBBLE_SIDE_LEFT = 1,
    JGRAPHICS_BUBBLE_SIDE_BOTTOM = 2,
    JGRAPHICS_BUBBLE_SIDE_RIGHT = 3
} t_jgraphics_bubble_side;

/* Surface formats. */
typedef enum _jgraphics_format {
    JGRAPHICS_FORMAT_ARGB32 = 0, /* premultiplied, as the toolkit keeps it */
    JGRAPHICS_FORMAT_RGB24 = 1,
    JGRAPHICS_FORMAT_A8 = 2      /* any other value is single channel too */
} t_jgraphics_format;

typedef enum _jgraphics_pattern_type {
    JGRAPHICS_PATTERN_TYPE_SOLID = 0,
    JGRAPHICS_PATTERN_TYPE_SURFACE = 1,
    JGRAPHICS_PATTERN_TYPE_LINEAR = 2,
    JGRAPHICS_PATTERN_TYPE_RADIAL = 3
} t_jgraphics_pattern_type;

KIV_STATIC_ASSERT(sizeof(t_jgraphics_matrix) == 48, "six doubles");
KIV_STATIC_ASSERT(offsetof(t_jgraphics_matrix, x0) == 32, "translation after the linear part");
KIV_STATIC_ASSERT(sizeof(t_jpath_element) == 28, "six floats and a type");

/* ---- Contexts and state ---------------------------------------------- */

/* A new context drawing into target with the identity base transform; a
 * null target gets a 1x1 cleared ARGB surface of the context's own. The
 * caller owns the context; its reference on target is untouched. */
KIV_EXPORT t_jgraphics *jgraphics_create(t_jsurface *target) KIV_NOEXCEPT;
/* As jgraphics_create with a uniform base scale by zoom. */
KIV_EXPORT t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom) KIV_NOEXCEPT;
KIV_EXPORT t_jgraphics *jgraphics_reference(t_jgraphics *g) KIV_NOEXCEPT;
/* Releases one reference; null is ignored. */
KIV_EXPORT void jgraphics_destroy(t_jgraphics *g) KIV_NOEXCEPT;
/* The context's target (no reference added). */
KIV_EXPORT t_jsurface *jgraphics_get_target(t_jgraphics *g) KIV_NOEXCEPT;

/* save keeps a copy of the state (and the clip); restore brings back the
 * last saved one and does nothing when none is saved. The path is not
 * part of the state. */
KIV_EXPORT void jgraphics_save(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_restore(t_jgraphics *g) KIV_NOEXCEPT;

/* The context calls put the step before the user transform. */
KIV_EXPORT void jgraphics_translate(t_jgraphics *g, double tx, double ty) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_scale(t_jgraphics *g, double sx, double sy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rotate(t_jgraphics *g, double angle) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_transform(t_jgraphics *g, const t_jgraphics_matrix *matrix) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_matrix(t_jgraphics *g, const t_jgraphics_matrix *matrix) KIV_NOEXCEPT;
/* The user transform (never the base one). */
KIV_EXPORT void jgraphics_get_matrix(t_jgraphics *g, t_jgraphics_matrix *matrix) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_identity_matrix(t_jgraphics *g) KIV_NOEXCEPT;
/* Maps a point in place through the user transform (to path coordinates)
 * or its inverse. */
KIV_EXPORT void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y) KIV_NOEXCEPT;

/* Matrix records; translate, scale and rotate append the step after the
 * matrix. invert leaves a singular matrix as it is. */
KIV_EXPORT void jgraphics_matrix_init(t_jgraphics_matrix *m, double xx, double yx, double xy, double yy,
                                      double x0, double y0) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_init_identity(t_jgraphics_matrix *m) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_init_translate(t_jgraphics_matrix *m, double tx, double ty) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_init_scale(t_jgraphics_matrix *m, double sx, double sy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_init_rotate(t_jgraphics_matrix *m, double angle) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_translate(t_jgraphics_matrix *m, double tx, double ty) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_scale(t_jgraphics_matrix *m, double sx, double sy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_rotate(t_jgraphics_matrix *m, double angle) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_invert(t_jgraphics_matrix *m) KIV_NOEXCEPT;
/* result = a followed by b. */
KIV_EXPORT void jgraphics_matrix_multiply(t_jgraphics_matrix *result, const t_jgraphics_matrix *a,
                                          const t_jgraphics_matrix *b) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_matrix_transform_point(const t_jgraphics_matrix *m, double *x, double *y) KIV_NOEXCEPT;

/* The source. set_source_rgba passes the colour through the state's colour
 * transform and stores it as the state's colour, which the fast calls and
 * image drawing use; set_source (a pattern or null) leaves that colour. */
KIV_EXPORT void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue,
                                          double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue) KIV_NOEXCEPT;
/* Nothing for a null context or colour. */
KIV_EXPORT void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *rgba) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_source(t_jgraphics *g, t_jpattern *pattern) KIV_NOEXCEPT;
/* The surface's top-left corner lands on user point (x, y). */
KIV_EXPORT void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x, double y) KIV_NOEXCEPT;
/* The shared 8x8 checker pattern. */
KIV_EXPORT void jgraphics_set_source_shared(t_jgraphics *g) KIV_NOEXCEPT;
/* Multiply the colour transform's scales / add to its offsets: they act on
 * later set_source_rgba calls. */
KIV_EXPORT void jgraphics_scale_source_rgba(t_jgraphics *g, double red, double green, double blue,
                                            double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_translate_source_rgba(t_jgraphics *g, double red, double green, double blue,
                                                double alpha) KIV_NOEXCEPT;

/* Line and fill settings, stored as given. Fill rule 0 non-zero winding,
 * else even-odd; cap 0 butt, 1 round, 2 square; join 0 miter, 1 round, 2
 * bevel. The dash offset is stored and not used. */
KIV_EXPORT void jgraphics_set_line_width(t_jgraphics *g, double width) KIV_NOEXCEPT;
KIV_EXPORT double jgraphics_get_line_width(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_line_cap(t_jgraphics *g, int cap) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_get_line_cap(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_line_join(t_jgraphics *g, int join) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_get_line_join(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_fill_rule(t_jgraphics *g, int rule) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_get_fill_rule(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_dash(t_jgraphics *g, double *dashes, int count, double offset) KIV_NOEXCEPT;

/* Drawing. fill and stroke clear the path, the _preserve forms keep it;
 * paint fills the clip and keeps the path. The stroke thickness counts in
 * device pixels: the line width times the scale of user and base
 * transforms (with dashes: of the user transform, the outline then goes
 * through the base transform). */
KIV_EXPORT void jgraphics_fill(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_fill_preserve(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_stroke(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_stroke_preserve(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_paint(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha) KIV_NOEXCEPT;
/* Intersects the clip with the rectangle of the two mapped corners
 * (rotation is not honoured). */
KIV_EXPORT void jgraphics_clip(t_jgraphics *g, double x, double y, double width, double height) KIV_NOEXCEPT;

/* Groups: pop_group gives a surface pattern, pop_group_surface the
 * surface, each owned by the caller; get_group_target is the surface the
 * state draws into (no reference). */
KIV_EXPORT t_jpattern *jgraphics_pop_group(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT t_jsurface *jgraphics_get_group_target(t_jgraphics *g) KIV_NOEXCEPT;

KIV_EXPORT long jgraphics_system_canantialiastexttotransparentbg(void) KIV_NOEXCEPT;
KIV_EXPORT double jgraphics_getfontscale(void) KIV_NOEXCEPT;
/* The nearest integer to x + 1.5e-8 (halves round up), as a 32-bit
 * integer: beyond its range the nearest end of it, 0 for a NaN. */
KIV_EXPORT int jgraphics_round(double x) KIV_NOEXCEPT;

/* ---- Paths and shapes ------------------------------------------------- */

/* Angles are radians from three o'clock, clockwise on screen. */
KIV_EXPORT void jgraphics_new_path(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_move_to(t_jgraphics *g, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_line_to(t_jgraphics *g, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                                   double y3) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rel_move_to(t_jgraphics *g, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rel_line_to(t_jgraphics *g, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rel_curve_to(t_jgraphics *g, double dx1, double dy1, double dx2, double dy2,
                                       double dx3, double dy3) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_close_path(t_jgraphics *g) KIV_NOEXCEPT;
/* A negative width or height is turned into the equivalent rectangle. */
KIV_EXPORT void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double width, double height,
                                            double ovalwidth, double ovalheight) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height) KIV_NOEXCEPT;
/* As jgraphics_ellipse, but added without the user transform. */
KIV_EXPORT void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3,
                                   double y3) KIV_NOEXCEPT;
/* arc: clockwise from a1 to a2 (a longer sweep winds more than once);
 * arc_negative: counter-clockwise, at most a turn; ovalarc: clockwise, at
 * most a turn. */
KIV_EXPORT void jgraphics_arc(t_jgraphics *g, double cx, double cy, double radius, double a1, double a2) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_arc_negative(t_jgraphics *g, double cx, double cy, double radius, double a1,
                                       double a2) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_ovalarc(t_jgraphics *g, double cx, double cy, double rx, double ry, double a1,
                                  double a2) KIV_NOEXCEPT;
/* A pie (inner 0) or ring segment; sweeps beyond 2.5π are limited. */
KIV_EXPORT void jgraphics_piesegment(t_jgraphics *g, double cx, double cy, double radius, double a1, double a2,
                                     double inner) KIV_NOEXCEPT;
/* A rounded body with an arrow to (tipx, tipy) on side (0 top, 1 left, 2
 * bottom, 3 right, else none) at position 0..1 along it; nothing for a
 * body not wider and higher than 1. */
KIV_EXPORT void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth, double bodyheight,
                                 double cornersize, double arrowtipx, double arrowtipy,
                                 t_jgraphics_bubble_side side, double arrowedgeprop,
                                 double arrowwidth) KIV_NOEXCEPT;
/* Adds the path mapped through the user transform. */
KIV_EXPORT void jgraphics_append_path(t_jgraphics *g, t_jpath *path) KIV_NOEXCEPT;
/* A new path holding the context's path (in path coordinates). */
KIV_EXPORT t_jpath *jgraphics_copy_path(t_jgraphics *g) KIV_NOEXCEPT;
/* Frees a path; null is ignored. */
KIV_EXPORT void jgraphics_path_destroy(t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_path_getpointalongpath(t_jpath *path, double distance, double *x, double *y) KIV_NOEXCEPT;
/* A new block (sysmem_freeptr) of the path's elements; their count. */
KIV_EXPORT long jgraphics_path_getpathelems(t_jpath *path, t_jpath_element **elems) KIV_NOEXCEPT;
/* The current point in user coordinates (0, 0 for an empty path). */
KIV_EXPORT void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y) KIV_NOEXCEPT;
/* The bounds of the flattened path in user coordinates; an empty path
 * gives (1e9, 1e9) and (-1e9, -1e9) mapped back. */
KIV_EXPORT void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_in_fill(t_jgraphics *g, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2,
                                              double y2) KIV_NOEXCEPT;
/* 1 at the first edge (top, left, right, bottom) the segment crosses,
 * with the crossing point stored; else 0. */
KIV_EXPORT int jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2, t_rect r, double *ix,
                                              double *iy) KIV_NOEXCEPT;

/* Fast drawing with the state's colour (the last set_source_rgba), without
 * touching the path; only two corners are mapped and rounded. */
KIV_EXPORT void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width,
                                              double height) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width, double height,
                                              double linewidth) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2,
                                         double linewidth) KIV_NOEXCEPT;
/* 45° stripes spacing thick, 2.5·spacing apart, over (0, 0, width, height);
 * width and height must not be 0. x is not used. */
KIV_EXPORT void jgraphics_diagonal_line_fill(t_jgraphics *g, double spacing, double x, double y, double width,
                                             double height) KIV_NOEXCEPT;

/* ---- Patterns --------------------------------------------------------- */

/* New patterns, owned by the caller. A radial gradient is centred on
 * (x0, y0) and reaches its last colour at (x1, y1); r0 and r1 are kept
 * only. */
KIV_EXPORT t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue,
                                                     double alpha) KIV_NOEXCEPT;
KIV_EXPORT t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface) KIV_NOEXCEPT;
KIV_EXPORT t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1) KIV_NOEXCEPT;
KIV_EXPORT t_jpattern *jgraphics_pattern_create_radial(double x0, double y0, double r0, double x1, double y1,
                                                       double r1) KIV_NOEXCEPT;
/* Only on gradients; shows at the next draw. */
KIV_EXPORT void jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red,
                                                      double green, double blue, double alpha) KIV_NOEXCEPT;
KIV_EXPORT t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_destroy(t_jpattern *pattern) KIV_NOEXCEPT;
KIV_EXPORT t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *pattern) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_set_extend(t_jpattern *pattern, int extend) KIV_NOEXCEPT;
KIV_EXPORT int jgraphics_pattern_get_extend(t_jpattern *pattern) KIV_NOEXCEPT;
/* The matrix maps user to pattern coordinates; drawing applies its
 * inverse first. translate, scale and rotate append the step and do
 * nothing for null. */
KIV_EXPORT void jgraphics_pattern_set_matrix(t_jpattern *pattern, const t_jgraphics_matrix *matrix) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_get_matrix(t_jpattern *pattern, t_jgraphics_matrix *matrix) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_pattern_rotate(t_jpattern *pattern, double angle) KIV_NOEXCEPT;
/* The surface of a surface pattern (no reference added), else null. */
KIV_EXPORT t_jsurface *jgraphics_pattern_get_surface(t_jpattern *pattern) KIV_NOEXCEPT;

/* ---- Image surfaces --------------------------------------------------- */

/* A cleared image surface; a side of 0 becomes 1. Null when a side is
 * above 32,768 or the image above 2^28 pixels. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, long width, long height) KIV_NOEXCEPT;
/* Loads an image file (path id 0 gives null); a file inside a collective
 * is copied out first ("jgraphics_image_surface_create_from_file: unable
 * to write temp file" when that fails). Images without alpha become ARGB. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path) KIV_NOEXCEPT;
/* The surface cached under "name_path" with one more reference, else loaded
 * and cached (the cache holds no reference). */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path) KIV_NOEXCEPT;
/* Decodes PNG, JPEG or GIF data; null for null, empty or undecodable data. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long datalen) KIV_NOEXCEPT;
/* The resource "name.png" (else "name.jpg") of the bundle. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle,
                                                                    const char *resource_name) KIV_NOEXCEPT;
/* Reads Contents/Resources/<name>.<type> for each type in turn, else
 * Contents/Resources/<name>, whole into a new block (sysmem_freeptr) at
 * *data with its length at *datasize; nothing stored when none is found.
 * bundle is the bundle's folder name (a text). 0. */
KIV_EXPORT long jgraphics_get_resource_data(const void *bundle, const char *name, long ntypes,
                                            struct atom *typesyms, void **data, unsigned long *datasize) KIV_NOEXCEPT;
/* A surface over the caller's pixels (no copy): format 1 has 3 bytes per
 * pixel, every other format 4. freefun(freearg) is called when the pixels
 * are let go. Null when the sizes are out of bounds (as above). */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, t_jgraphics_format format,
                                                               long width, long height, long stride,
                                                               void (*freefun)(void *), void *freearg) KIV_NOEXCEPT;
/* The same after premultiplying format 0 pixels in place. */
KIV_EXPORT t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data,
                                                                       t_jgraphics_format format, long width,
                                                                       long height, long stride,
                                                                       void (*freefun)(void *),
                                                                       void *freearg) KIV_NOEXCEPT;
KIV_EXPORT t_jsurface *jgraphics_surface_reference(t_jsurface *s) KIV_NOEXCEPT;
/* Releases one reference; null is ignored. */
KIV_EXPORT void jgraphics_surface_destroy(t_jsurface *s) KIV_NOEXCEPT;

/* Width and height: 0 for null or a surface without image. */
KIV_EXPORT long jgraphics_image_surface_get_width(t_jsurface *s) KIV_NOEXCEPT;
KIV_EXPORT long jgraphics_image_surface_get_height(t_jsurface *s) KIV_NOEXCEPT;
/* Straight colour; transparent black outside the image. */
KIV_EXPORT void jgraphics_image_surface_get_pixel(t_jsurface *s, long x, long y, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_image_surface_set_pixel(t_jsurface *s, long x, long y, t_jrgba color) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int width, int height) KIV_NOEXCEPT;
/* Ends a previous lock and locks the part of the rectangle inside the
 * image; the address of its first pixel, null for null, no image or no
 * overlap. Strides are stored where pointers are given. */
KIV_EXPORT unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int width, int height,
                                                             int *linestride, int *pixelstride) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *data) KIV_NOEXCEPT;
KIV_EXPORT const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y,
                                                                           int width, int height,
                                                                           int *linestride,
                                                                           int *pixelstride) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *data) KIV_NOEXCEPT;
/* Moves the surface's drawing origin by the rounded change of offset. */
KIV_EXPORT void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y) KIV_NOEXCEPT;
/* Moves the pixels of the rectangle by (dx, dy); *updatepath (when given)
 * receives a new path of the area left to redraw. */
KIV_EXPORT void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int width, int height, int dx, int dy,
                                               t_jpath **updatepath) KIV_NOEXCEPT;
/* Draws the source rectangle of the image into the destination one (two
 * corners mapped), at the opacity of the state's colour. */
KIV_EXPORT void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, t_rect srcrect,
                                             t_rect destrect) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s) KIV_NOEXCEPT;
/* 0 or -1 (no image, file not writable). dpi above 0 is recorded. */
KIV_EXPORT long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, short path,
                                                 long dpi) KIV_NOEXCEPT;
KIV_EXPORT long jgraphics_image_surface_writejpeg(t_jsurface *s, const char *filename, short path) KIV_NOEXCEPT;
/* Encodes as PNG (0) or JPEG (1) into a new block (sysmem_freeptr). */
KIV_EXPORT void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long fmt, void **data,
                                                          long *size) KIV_NOEXCEPT;
/* 34 image file types (a constant list the caller must not free). */
KIV_EXPORT void jgraphics_getfiletypes(void *dummy, short *numtypes, t_fourcc **typelist,
                                       char *alloc) KIV_NOEXCEPT;

/* ---- Colours ---------------------------------------------------------- */

/* Results may be an argument; they are quantised to 1/255. */
KIV_EXPORT void jgraphics_jrgba_brighter(t_jrgba *result, const t_jrgba *color, double amount) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_darker(t_jrgba *result, const t_jrgba *color, double amount) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_contrasting(t_jrgba *result, const t_jrgba *color, double amount) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_contrastwith(t_jrgba *result, const t_jrgba *c1, const t_jrgba *c2) KIV_NOEXCEPT;
/* An overlaid colour of alpha 0 gives the base unchanged. */
KIV_EXPORT void jgraphics_jrgba_overlay(t_jrgba *result, const t_jrgba *base, const t_jrgba *over) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_interpolate(t_jrgba *result, const t_jrgba *c1, const t_jrgba *c2,
                                            double proportion) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_set_brightness(t_jrgba *color, double brightness) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_gethsb(const t_jrgba *color, double *h, double *s, double *b) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_jrgba_fromhsb(t_jrgba *result, double h, double s, double b, double a) KIV_NOEXCEPT;
/* Each component limited to 0..1. */
KIV_EXPORT void jgraphics_clip_rgba(t_jrgba *color) KIV_NOEXCEPT;

KIV_END_C

#endif
