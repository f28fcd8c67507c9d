#include "ui/widgets/ClippedToPathComponent.h"

#include "graphics/menu/lookandfeel.h"

// Deleted by the toolkit as it shuts down, before its desktop (made
// earlier, deleted later): the holder's peer goes with the desktop it is
// listed in. A holder left on it would outlive the desktop, and taking it
// off afterwards would make a new desktop that never knew the peer.
class ClippedToPathComponent::DesktopGoing : public juce::DeletedAtShutdown {
public:
    explicit DesktopGoing(ClippedToPathComponent &owner) : owner(&owner) {}
    ~DesktopGoing() override
    {
        if (owner) {
            owner->going = nullptr;
            owner->holderOffDesktop();
        }
    }
    ClippedToPathComponent *owner;
};

ClippedToPathComponent::ClippedToPathComponent() : holder(std::make_unique<PeerHolderComp>(*this))
{
    holder->setVisible(true);
    resized();
}

ClippedToPathComponent::~ClippedToPathComponent()
{
    setContentComponent(nullptr);
    holderOffDesktop();
    if (going) {
        going->owner = nullptr;
        delete going;
        going = nullptr;
    }
    holder.reset();
}

void ClippedToPathComponent::placeHolder()
{
    if (getPeer()) {
        if (!holder->isOnDesktop()) {
            // No native window: the holder makes its own peer.
            holder->addToDesktop(0);
            if (!going)
                going = new DesktopGoing(*this);
        }
    } else {
        holderOffDesktop();
    }
}

void ClippedToPathComponent::holderOffDesktop()
{
    if (holder && holder->isOnDesktop())
        holder->removeFromDesktop();
}

void ClippedToPathComponent::parentHierarchyChanged() { placeHolder(); }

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
    // The holder's coordinates are this component's (its peer answers with
    // this component's place), so the points are carried over as they
    // are, without a trip through the screen. The event is the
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
