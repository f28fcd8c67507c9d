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
// Whether the path under t stands near enough the clip to be filled as it
// is (finite, within the drawing's margin around it); one that is not is
// cut to the clip first, as every fill of the drawing interface does.
bool jgraphics_path_is_near_clip(const juce::Path &path, const juce::AffineTransform &t,
                                 const juce::Rectangle<float> &clip) noexcept;
// Sets the drawing's source (its pattern under the source and base
// transforms) as the fill of its surface's graphics, as a fill of the
// drawing interface does before it fills.
void jgraphics_apply_source(t_jgraphics *g) noexcept;
// How much a transform scales a stroke's width: the length (0, 0) to
// (r, r) maps to, r = the square root of a half; 1 for the identity.
float jgraphics_transform_scalefactor(const juce::AffineTransform &t) noexcept;
// The toolkit's join and end of a line for the drawing state's codes
// (mitre, round, bevel; butt, round, square).
juce::PathStrokeType::JointStyle jgraphics_joint_style(int join) noexcept;
juce::PathStrokeType::EndCapStyle jgraphics_cap_style(int cap) noexcept;

#endif
