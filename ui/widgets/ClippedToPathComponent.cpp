#include "ui/widgets/ClippedToPathComponent.h"

#include "graphics/menu/lookandfeel.h"

namespace {

// The holder never shows by itself: it is painted into the clipped
// component's image, and its wheel events go to the clipped component's
// parent so a surrounding viewport scrolls.
class PathHolder : public juce::Component {
public:
    explicit PathHolder(ClippedToPathComponent &owner) : owner(owner) {}
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override
    {
        if (juce::Component *parent = owner.getParentComponent())
            parent->mouseWheelMove(e.getEventRelativeTo(parent), wheel);
    }

private:
    ClippedToPathComponent &owner;
};

}  // namespace

ClippedToPathComponent::ClippedToPathComponent() : holder(std::make_unique<PathHolder>(*this))
{
    holder->setVisible(true);
}

ClippedToPathComponent::~ClippedToPathComponent()
{
    setContentComponent(nullptr);
    holder.reset();
}

void ClippedToPathComponent::setContentComponent(juce::Component *c)
{
    if (content && content->getParentComponent() == holder.get())
        holder->removeChildComponent(content);
    content = c;
    if (content) {
        holder->addAndMakeVisible(content);
        resized();
    }
    repaint();
}

void ClippedToPathComponent::setClippingPath(const juce::Path &p)
{
    path = p;
    repaint();
}

bool ClippedToPathComponent::isComponentContentComponentOrHolderComponent(const juce::Component *c) const
{
    return c && (c == content || c == holder.get());
}

void ClippedToPathComponent::resized()
{
    holder->setBounds(getLocalBounds());
    if (content)
        content->setBounds(holder->getLocalBounds());
}

bool ClippedToPathComponent::hitTest(int x, int y)
{
    return juce::Component::hitTest(x, y) && path.contains(static_cast<float>(x), static_cast<float>(y), 1.0f);
}

void ClippedToPathComponent::paint(juce::Graphics &g)
{
    if (holder->getWidth() < 1 || holder->getHeight() < 1)
        return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    const int w = std::max(holder->getWidth(), clip.getRight());
    const int h = std::max(holder->getHeight(), clip.getBottom());
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics ig(image);
        ig.reduceClipRegion(clip);
        holder->paintEntireComponent(ig, true);
    }
    g.setFillType(juce::FillType(image, juce::AffineTransform()));
    g.fillPath(path);
    g.setColour(KivLookAndFeel::themeColour("formatpalette_background"));
    g.strokePath(path, juce::PathStrokeType(kOutlineWidth));
}

void ClippedToPathComponent::pass(const juce::MouseEvent &e, Kind kind)
{
    // The content's component under the point takes the press and keeps
    // the events until the release.
    juce::Component *target = pressed.getComponent();
    if (!target || kind == Kind::move || kind == Kind::enter || kind == Kind::exit || kind == Kind::down) {
        juce::Component *under = holder->getComponentAt(e.getPosition());
        target = under && under != holder.get() ? under : content;
    }
    if (!target)
        return;
    if (kind == Kind::down)
        pressed = target;
    // The holder's coordinates are this component's: the points are carried
    // over by hand, since the holder lies on no screen. The event is the
    // target's own, so that what the target converts it to (its canvas's
    // content, the press point) stays among the holder's components; one
    // still naming this component would be converted through the screen
    // and land where this component stands on it.
    const juce::MouseEvent here = e.getEventRelativeTo(this);
    const juce::MouseEvent forTarget(here.source, target->getLocalPoint(holder.get(), here.position), here.mods,
                                     here.pressure, here.orientation, here.rotation, here.tiltX, here.tiltY, target,
                                     target, here.eventTime, target->getLocalPoint(holder.get(), here.mouseDownPosition),
                                     here.mouseDownTime, here.getNumberOfClicks(), here.mouseWasDraggedSinceMouseDown());
    switch (kind) {
    case Kind::down: target->mouseDown(forTarget); break;
    case Kind::up:
        target->mouseUp(forTarget);
        pressed = nullptr;
        break;
    case Kind::drag: target->mouseDrag(forTarget); break;
    case Kind::move: target->mouseMove(forTarget); break;
    case Kind::enter: target->mouseEnter(forTarget); break;
    case Kind::exit: target->mouseExit(forTarget); break;
    }
    repaint();
}

void ClippedToPathComponent::mouseDown(const juce::MouseEvent &e) { pass(e, Kind::down); }
void ClippedToPathComponent::mouseUp(const juce::MouseEvent &e) { pass(e, Kind::up); }
void ClippedToPathComponent::mouseDrag(const juce::MouseEvent &e) { pass(e, Kind::drag); }
void ClippedToPathComponent::mouseMove(const juce::MouseEvent &e) { pass(e, Kind::move); }
void ClippedToPathComponent::mouseEnter(const juce::MouseEvent &e) { pass(e, Kind::enter); }
void ClippedToPathComponent::mouseExit(const juce::MouseEvent &e) { pass(e, Kind::exit); }

void ClippedToPathComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    juce::Component::mouseWheelMove(e, wheel);
}
