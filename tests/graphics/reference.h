// Comparing a drawing with a reference image (cairo's drawing, or a frozen
// PNG file read by cairo).
#ifndef KIV_TESTS_GRAPHICS_REFERENCE_H
#define KIV_TESTS_GRAPHICS_REFERENCE_H

#include <cairo.h>

#include "kiv/jgraphics.h"

// s and cs are 64x64 premultiplied ARGB: pixels away from every edge of
// the reference agree within 2/255, the mean difference stays under 1.5/255.
void reference_compare(const char *name, t_jsurface *s, cairo_surface_t *cs);

#endif
