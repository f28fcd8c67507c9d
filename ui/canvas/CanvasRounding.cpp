#include "ui/canvas/CanvasRounding.h"

#include <cmath>

double canvasClamp(double value) noexcept
{
    if (std::isnan(value))
        return 0.0;
    if (value > kCanvasPixelLimit)
        return kCanvasPixelLimit;
    if (value < -kCanvasPixelLimit)
        return -kCanvasPixelLimit;
    return value;
}

int canvasToPixel(double value) noexcept
{
    // nearbyint rounds in the current mode, which the program never
    // changes from its start: to the nearest, ties to even.
    return static_cast<int>(std::nearbyint(canvasClamp(value) + 1.5e-8));
}

juce::Point<int> canvasTransformPoint(const juce::AffineTransform &t, double x, double y) noexcept
{
    const double cx = canvasClamp(x), cy = canvasClamp(y);
    const double tx = static_cast<double>(t.mat00) * cx + static_cast<double>(t.mat01) * cy + t.mat02;
    const double ty = static_cast<double>(t.mat10) * cx + static_cast<double>(t.mat11) * cy + t.mat12;
    return {canvasToPixel(tx), canvasToPixel(ty)};
}
