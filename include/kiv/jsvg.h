/*
 * jsvg.h: SVG drawings. A drawing is parsed once from a file, a text or a
 * bundle's resource, then sized, drawn with a context's transforms or
 * fitted into a rectangle, and recoloured through a remapper. Icons load
 * through a cache keyed by file name, so each file is read once.
 *
 * Threads: main thread, except that creating from a file and destroying
 * take the toolkit's message lock and so may come from another thread.
 */
#ifndef KIV_JSVG_H
#define KIV_JSVG_H

#include "kiv/jgraphics.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct _jsvg t_jsvg;
typedef struct _jsvg_remap t_jsvg_remap;

/* A drawing of the file (found in folder path, a positive path copied out
 * of its collective first), or null: missing files, malformed XML. Posts
 * "jsvg_create_from_file: unable to write temp file" or
 * "jsvg_create_from_file: can't get pathname". Free with jsvg_destroy. */
KIV_EXPORT t_jsvg *jsvg_create_from_file(const char *filename, short path) KIV_NOEXCEPT;
/* A drawing of the XML text, or null when it holds no element. */
KIV_EXPORT t_jsvg *jsvg_create_from_xmlstring(const char *xml) KIV_NOEXCEPT;
/* A drawing of the bundle's resource of that name and type "svg", or null. */
KIV_EXPORT t_jsvg *jsvg_create_from_resource(const void *bundle, const char *name) KIV_NOEXCEPT;
/* Null is ignored. */
KIV_EXPORT void jsvg_destroy(t_jsvg *svg) KIV_NOEXCEPT;
/* The right and bottom edges of the drawing; 0 and 0 for null. */
KIV_EXPORT void jsvg_get_size(t_jsvg *svg, double *width, double *height) KIV_NOEXCEPT;
/* Draws with the context's user and base transforms. */
KIV_EXPORT void jsvg_render(t_jsvg *svg, t_jgraphics *g) KIV_NOEXCEPT;
/* Draws the drawing fitted and centred in rect (base transform only):
 * flags 2 fits the document's view box and clips to it. Nothing for a
 * rectangle of width or height 0. */
KIV_EXPORT void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, t_rect *rect, long flags,
                                    double opacity) KIV_NOEXCEPT;
/* The cached drawing of the file the search path finds by that name
 * (type "svg "), read at the first call; *result is written only when one
 * is found. The cache owns it: never destroy it. */
KIV_EXPORT void jsvg_load_cached(struct symbol *name, t_jsvg **result) KIV_NOEXCEPT;

/* A recolouring of the drawing (which must outlive it). */
KIV_EXPORT t_jsvg_remap *jsvg_remap_create(t_jsvg *svg) KIV_NOEXCEPT;
/* Fills and strokes of colour src become dst (a second call for the same
 * src replaces the first); components are clamped to 0..1. */
KIV_EXPORT void jsvg_remap_addcolor(t_jsvg_remap *remap, const t_jrgba *src, const t_jrgba *dst) KIV_NOEXCEPT;
/* Every fill and stroke that is not transparent becomes the colour. */
KIV_EXPORT void jsvg_remap_addsinglecolor(t_jsvg_remap *remap, const t_jrgba *color) KIV_NOEXCEPT;
/* A new recoloured drawing in *result (free with jsvg_destroy). */
KIV_EXPORT void jsvg_remap_perform(t_jsvg_remap *remap, t_jsvg **result) KIV_NOEXCEPT;
KIV_EXPORT void jsvg_remap_destroy(t_jsvg_remap *remap) KIV_NOEXCEPT;

KIV_END_C

#endif
