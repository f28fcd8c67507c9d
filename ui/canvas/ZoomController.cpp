/*
 * Maps canvas units to content pixels by a scale, one rounding and an integer origin, and maps
 * pixels back through the inverse scale. setZoomFactor replaces the factor and both matrices
 * together, so the two directions stay matched. Setting a factor or an origin moves nothing by
 * itself: the walk over the component tree does, as each zoomable component works out its bounds
 * again.
 */
#include "ui/canvas/ZoomController.h"

#include <cmath>

#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/ZoomableComponent.h"

ZoomController::ZoomController(PatcherComponent *c, juce::Component *contentComponent)
    : canvas(c), content(contentComponent)
{
}

bool ZoomController::isValidZoomFactor(double factor)
{
    // Tested as floats because the matrices hold floats: 1e-40 is a finite positive double but
    // subnormal as a float, so it is refused.
    return std::isfinite(factor) && factor > 0.0 && std::isnormal(static_cast<float>(factor)) &&
           std::isnormal(static_cast<float>(1.0 / factor));
}

bool ZoomController::setZoomFactor(double factor)
{
    if (!isValidZoomFactor(factor))
        return false;
    zoomFactor = factor;
    transform = juce::AffineTransform::scale(static_cast<float>(factor));
    inverse = juce::AffineTransform::scale(static_cast<float>(1.0 / factor));
    return true;
}

// Both the transformed point and the origin may lie at the edge of the
// pixel range (boxes far out on either side): summed in 64 bits and held
// to the range again.
juce::Point<int> ZoomController::canvasToContent(double x, double y) const
{
    const juce::Point<int> p = canvasTransformPoint(transform, x, y);
    auto held = [](juce::int64 v) {
        const auto limit = static_cast<juce::int64>(kCanvasPixelLimit);
        return static_cast<int>(juce::jlimit(-limit, limit, v));
    };
    return {held(static_cast<juce::int64>(p.x) + origin.x), held(static_cast<juce::int64>(p.y) + origin.y)};
}

juce::Point<double> ZoomController::contentToCanvas(juce::Point<int> p) const { return contentToCanvas(p.x, p.y); }

juce::Point<double> ZoomController::contentToCanvas(double px, double py) const
{
    // At zoom 2 with origin 10, pixel 30 gives 20 and then canvas 10.
    const double x = canvasClamp(px) - origin.x, y = canvasClamp(py) - origin.y;
    return {static_cast<double>(inverse.mat00) * x + static_cast<double>(inverse.mat01) * y + inverse.mat02,
            static_cast<double>(inverse.mat10) * x + static_cast<double>(inverse.mat11) * y + inverse.mat12};
}

void ZoomController::updateBoundsRecursivelyOnAllChildren(juce::Component *component)
{
    if (!component)
        return;
    // A count, so a walk begun inside another leaves isUpdatingAllChildren true until the outer
    // one ends.
    ++walking;
    walk(component);
    --walking;
}

void ZoomController::walk(juce::Component *component)
{
    // Parent first: a child's bounds depend on where its parent lies.
    if (ZoomableComponent *zoomable = ZoomableComponent::of(component))
        zoomable->updateComponentBounds();
    for (int i = component->getNumChildComponents(); --i >= 0;)
        walk(component->getChildComponent(i));
}
