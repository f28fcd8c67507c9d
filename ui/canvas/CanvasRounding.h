// How canvas units become pixels. Canvas units are any double a document
// or an object may give (unbounded, negative, NaN); pixels are 32-bit
// integers. Every conversion of the canvas goes through canvasToPixel, so
// neighbouring components round their shared edges alike and no value
// reaches the toolkit undefined: a NaN counts as 0, anything beyond
// +-2^30 is held there, and the rest adds 1.5e-8 and rounds to the
// nearest integer, ties to even. Any thread (no state).
#ifndef KIV_UI_CANVAS_CANVASROUNDING_H
#define KIV_UI_CANVAS_CANVASROUNDING_H

#include <juce_gui_basics/juce_gui_basics.h>

// The largest pixel coordinate the canvas hands the toolkit: far beyond
// any screen, and still leaves room for a sum of two without overflow.
constexpr double kCanvasPixelLimit = 1073741824.0;

// A canvas value (already in pixel scale) as a pixel coordinate.
int canvasToPixel(double value) noexcept;
// A value held to the pixel range, a NaN as 0, not rounded.
double canvasClamp(double value) noexcept;
// The point (x, y) through the transform, in double precision, rounded.
juce::Point<int> canvasTransformPoint(const juce::AffineTransform &t, double x, double y) noexcept;

#endif
