#include "ui/canvas/PatcherViewport.h"

#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"

PatcherViewport::PatcherViewport(PatcherComponent *c)
    : canvas(c), mappingOverlay(std::make_unique<ParameterMappingOverlay>(c))
{
    setWantsKeyboardFocus(false);
    // Hidden until the view maps: a visible overlay takes the clicks.
    addChildComponent(mappingOverlay.get());
    mappingOverlay->setAlwaysOnTop(true);
}

PatcherViewport::~PatcherViewport()
{
    stopTimer();
    setViewedComponent(nullptr, false);
    removeChildComponent(mappingOverlay.get());
}

void PatcherViewport::resized()
{
    juce::Viewport::resized();
    mappingOverlay->setBounds(getLocalBounds());
}

juce::Point<int> PatcherViewport::getEffectiveViewPosition() const
{
    return isScrollAnimating() ? scrollTarget : getViewPosition();
}

void PatcherViewport::setEffectiveViewPosition(juce::Point<int> position)
{
    if (isScrollAnimating())
        scrollTarget = position;
    else
        setViewPosition(position);
}

void PatcherViewport::stopScrollAnimation()
{
    stopTimer();
    scrollEndTime = 0;
}

void PatcherViewport::scrollTo(juce::Point<int> position, int durationMs)
{
    stopScrollAnimation();
    if (durationMs > 0) {
        // 0 stands for "no glide": an end time that lands on it moves by one.
        scrollEndTime = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(durationMs);
        if (scrollEndTime == 0)
            scrollEndTime = 1;
        scrollTarget = position;
        startTimer(kScrollTickMs);
    } else {
        setViewPosition(position);
    }
}

void PatcherViewport::timerCallback()
{
    const int period = getTimerInterval();
    // The difference is taken signed, so the counter's wrap does no harm.
    const int remaining = static_cast<int>(scrollEndTime - juce::Time::getMillisecondCounter());
    const int steps = period > 0 ? remaining / period : 0;
    juce::Point<int> step;
    if (steps >= 1) {
        const juce::Point<int> at = getViewPosition();
        step = {canvasToPixel(static_cast<double>(scrollTarget.x - at.x) / steps),
                canvasToPixel(static_cast<double>(scrollTarget.y - at.y) / steps)};
    }
    if (step.isOrigin()) {
        const juce::Point<int> target = scrollTarget;
        stopScrollAnimation();
        setViewPosition(target);
        return;
    }
    setViewPosition(getViewPosition() + step);
}

void PatcherViewport::constrainVisibleArea()
{
    if (!constrain)
        return;
    const juce::Component *viewed = getViewedComponent();
    if (!viewed)
        return;
    const juce::Point<int> at = getEffectiveViewPosition();
    const int maxX = juce::jmax(0, viewed->getWidth() - getMaximumVisibleWidth());
    const int maxY = juce::jmax(0, viewed->getHeight() - getMaximumVisibleHeight());
    const juce::Point<int> held(juce::jlimit(0, maxX, at.x), juce::jlimit(0, maxY, at.y));
    if (held != at)
        setEffectiveViewPosition(held);
}

bool PatcherViewport::keyPressed(const juce::KeyPress &key)
{
    if (preferences_getlong("arrowkeysscrollpatcher"))
        return juce::Viewport::keyPressed(key);
    return false;
}

void PatcherViewport::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    juce::Viewport::mouseWheelMove(e, wheel);
}

// What the content does not cover (beside it, under bars that take no
// room, or beyond a content smaller than the view) shows the patcher's
// background.
void PatcherViewport::paint(juce::Graphics &g)
{
    int vw = getMaximumVisibleWidth(), vh = getMaximumVisibleHeight();
    if (const juce::Component *viewed = getViewedComponent()) {
        const juce::Rectangle<int> covered = getLocalArea(viewed, viewed->getLocalBounds());
        vw = juce::jlimit(0, vw, covered.getRight());
        vh = juce::jlimit(0, vh, covered.getBottom());
    }
    const bool right = getWidth() - vw >= 1, bottom = getHeight() - vh >= 1;
    if (!canvas || (!right && !bottom))
        return;
    const bool opaque = getTopLevelComponent() && getTopLevelComponent()->isOpaque();
    const juce::Colour colour = PatcherContentComponent::backgroundColour(canvas, false, opaque);
    g.setColour(colour);
    if (right)
        g.fillRect(vw, 0, getWidth() - vw, getHeight());
    if (bottom)
        g.fillRect(0, vh, getWidth(), getHeight() - vh);
}

void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &)
{
    mappingOverlay->setBounds(getLocalBounds());
    if (canvas && canvas->getView())
        object_method(canvas->getView(), gensym("visiblecanvasrectnotify"));
    if (juce::Component *viewed = getViewedComponent())
        viewed->repaint();
}
