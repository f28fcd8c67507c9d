#include "ui/canvas/ZoomableComponent.h"

#include <algorithm>

#include "graphics/display/display.h"
#include "ui/canvas/ZoomController.h"

namespace {

bool s_animated = false;

juce::int64 address_of(const juce::Component *c)
{
    return static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(c));
}

}  // namespace

juce::ComponentAnimator *canvasRunningAnimator()
{
    return s_animated ? &juce::Desktop::getInstance().getAnimator() : nullptr;
}

juce::ComponentAnimator *canvasAnimatorToStart()
{
    if (!s_animated && !kivapp_hasdisplay())
        return nullptr;
    s_animated = true;
    return &juce::Desktop::getInstance().getAnimator();
}

const juce::Identifier ZoomableComponent::PROP_ZOOMABLECOMPONENT("ZoomableComponent");

ZoomableComponent::ZoomableComponent(ZoomController *zoomController) : zoom(zoomController)
{
    getProperties().set(PROP_ZOOMABLECOMPONENT, address_of(this));
}

ZoomableComponent *ZoomableComponent::of(juce::Component *component)
{
    if (!component)
        return nullptr;
    // A mark that names another component (properties copied from one)
    // proves nothing: the type is checked then.
    const juce::var *mark = component->getProperties().getVarPointer(PROP_ZOOMABLECOMPONENT);
    if (mark && mark->isInt64() && static_cast<juce::int64>(*mark) == address_of(component))
        return static_cast<ZoomableComponent *>(component);
    return dynamic_cast<ZoomableComponent *>(component);
}

ZoomableComponent::~ZoomableComponent()
{
    if (juce::ComponentAnimator *animator = canvasRunningAnimator())
        animator->cancelAnimation(this, false);
}

void ZoomableComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}

void ZoomableComponent::paintOverChildren(juce::Graphics &, const juce::AffineTransform &) {}

void ZoomableComponent::paint(juce::Graphics &g)
{
    painted = true;
    paint(g, zoom ? zoom->getTransform() : juce::AffineTransform());
}

void ZoomableComponent::paintOverChildren(juce::Graphics &g)
{
    paintOverChildren(g, zoom ? zoom->getTransform() : juce::AffineTransform());
}

juce::Rectangle<int> ZoomableComponent::getComponentBounds()
{
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    if (!zoom)
        return {};
    const juce::Point<int> topLeft = zoom->canvasToContent(x, y);
    const juce::Point<int> bottomRight = zoom->canvasToContent(x + w, y + h);
    juce::Component *content = zoom->getContentComponent();
    juce::Component *parent = getParentComponent();
    // The content's corner in the parent, added in 64 bits: a box at one
    // end of the pixel range in a layer placed at the other end would
    // overflow the toolkit's sums.
    juce::Point<int> offset;
    if (content && parent && parent != content)
        offset = parent->getLocalPoint(content, juce::Point<int>());
    constexpr juce::int64 kRange = 1 << 30;
    auto held = [](juce::int64 v) { return juce::jlimit<juce::int64>(-kRange, kRange - 1, v); };
    const juce::int64 left = held(juce::int64(topLeft.x) + offset.x), top = held(juce::int64(topLeft.y) + offset.y);
    const juce::int64 right = held(juce::int64(bottomRight.x) + offset.x);
    const juce::int64 bottom = held(juce::int64(bottomRight.y) + offset.y);
    // A component wider than the pixel range keeps its left edge.
    return {int(left), int(top), int(std::max<juce::int64>(0, right - left)), int(std::max<juce::int64>(0, bottom - top))};
}

void ZoomableComponent::updateComponentBounds()
{
    const juce::Rectangle<int> target = getComponentBounds();
    // Asking whether it shows asks the window system: only when it glides.
    const int ms = zoom && zoom->getAnimationTime() != 0 && isShowing() ? zoom->getAnimationTime() : 0;
    if (ms != 0) {
        if (juce::ComponentAnimator *animator = canvasAnimatorToStart()) {
            animator->animateComponent(this, target, 1.0f, ms, false, 1.0, 1.0);
            return;
        }
    }
    if (juce::ComponentAnimator *animator = canvasRunningAnimator())
        animator->cancelAnimation(this, true);
    setBounds(target);
}
