// Fills and strokes of the drawing interface for a path drawn at every
// frame the same (a cord's outline and its edge), the table of the
// fill's edges kept by the caller with the path.
#ifndef KIV_GRAPHICS_DRAW_JGRAPHICS_KEPT_H
#define KIV_GRAPHICS_DRAW_JGRAPHICS_KEPT_H

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/draw/keptfill.h"

// As jgraphics_fill_path, the path filled from the table kept in fill.
// The caller forgets fill whenever the path changes.
void jgraphics_fill_path_kept(t_jgraphics *g, t_jpath *path, KeptFill &fill) noexcept;
// As jgraphics_stroke_kept, the outline kept in kept filled from the
// table kept in fill (forgotten whenever the outline is made again). The
// caller resets both whenever the path changes.
void jgraphics_stroke_kept(t_jgraphics *g, t_jpath *path, t_jgraphics_keptstroke &kept, KeptFill &fill) noexcept;

#endif
