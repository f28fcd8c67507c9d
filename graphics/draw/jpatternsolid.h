// A drawing's solid colour set again without making a new pattern: the
// colour changes at nearly every draw of a box or a cord.
#ifndef KIV_GRAPHICS_DRAW_JPATTERNSOLID_H
#define KIV_GRAPHICS_DRAW_JPATTERNSOLID_H

#include "graphics/draw/jgraphics_internal.h"

// Gives a solid pattern that nobody but its one holder references the
// colour, with the matrix and extend of a pattern just made; false (and
// nothing changed) for any other pattern, which the holder then replaces.
bool jgraphics_pattern_solid_recolour(t_jpattern *pattern, double red, double green, double blue,
                                      double alpha) noexcept;

#endif
