#include "ui/canvas/ZoomableComponent.h"

#include "graphics/display/display.h"
#include "ui/canvas/ZoomController.h"

namespace {

bool s_animated = false;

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
    getProperties().set(PROP_ZOOMABLECOMPONENT, true);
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
    juce::Point<int> topLeft = zoom->canvasToContent(x, y);
    juce::Point<int> bottomRight = zoom->canvasToContent(x + w, y + h);
    juce::Component *content = zoom->getContentComponent();
    juce::Component *parent = getParentComponent();
    if (content && parent && parent != content) {
        topLeft = parent->getLocalPoint(content, topLeft);
        bottomRight = parent->getLocalPoint(content, bottomRight);
    }
    // A component wider than the pixel range keeps its left edge.
    const juce::int64 width = static_cast<juce::int64>(bottomRight.x) - topLeft.x;
    const juce::int64 height = static_cast<juce::int64>(bottomRight.y) - topLeft.y;
    auto side = [](juce::int64 v) { return static_cast<int>(juce::jlimit<juce::int64>(0, 0x7fffffff, v)); };
    return {topLeft.x, topLeft.y, side(width), side(height)};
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
