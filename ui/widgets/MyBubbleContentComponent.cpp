/*
 * Shows a bubble beside a component, follows it and ends the bubble's life. showContentAt places
 * it and listens to the target, whose later events move or delete it, while a display timer leads
 * to fadeOutAndDelete. The object deletes itself, so it must be created with new, and a pointer to
 * it can go stale whenever events are handled.
 */
#include "ui/widgets/MyBubbleContentComponent.h"

#include "kernel/base/kiv_assert.h"

MyBubbleContentComponent::~MyBubbleContentComponent()
{
    if (target)
        target->removeComponentListener(this);
}

void MyBubbleContentComponent::setFadeTimes(int in, int out)
{
    fadeInTime = in;
    fadeOutTime = out;
}

void MyBubbleContentComponent::fadeIn()
{
    if (fadeInTime < 1)
        setVisible(true);
    else
        juce::Desktop::getInstance().getAnimator().fadeIn(this, fadeInTime);
}

bool MyBubbleContentComponent::showContentAt(juce::Component *c)
{
    KIV_ASSERT_MAIN_THREAD();
    bool changed = false;
    if (target) {
        if (target == c)
            return false;
        target->removeComponentListener(this);
        target = nullptr;
        changed = true;
    }
    // A null target ends the following and leaves the bubble as it was.
    if (!c)
        return false;
    const juce::Rectangle<int> r = c->getScreenBounds();
    setPosition(r);
    c->addComponentListener(this);
    // Following starts before the tests below, so a false answer can still leave the bubble
    // attached to c.
    target = c;
    if (!juce::Process::isForegroundProcess())
        return false;

    // What lies on the desktop at each corner, the bubble itself let
    // through for the search.
    bool clicksSelf = false, clicksChildren = false;
    getInterceptsMouseClicks(clicksSelf, clicksChildren);
    setInterceptsMouseClicks(false, false);
    const juce::Point<int> corners[] = {r.getTopLeft(), r.getTopRight(), r.getBottomLeft(), r.getBottomRight()};
    juce::Component *found[4] = {};
    juce::ComponentPeer *windows[4] = {};
    for (int i = 0; i < 4; ++i) {
        found[i] = juce::Desktop::getInstance().findComponentAt(corners[i]);
        windows[i] = found[i] ? found[i]->getPeer() : nullptr;
    }
    setInterceptsMouseClicks(clicksSelf, clicksChildren);

    juce::ComponentPeer *own = c->getPeer();
    // Without a window of its own the target fails here; otherwise corners over nothing, whose
    // window is null too, would count as matches.
    bool onBubble = false, allOwn = own != nullptr;
    for (int i = 0; i < 4; ++i) {
        onBubble = onBubble || found[i] == this;
        allOwn = allOwn && windows[i] == own;
    }
    if (!((changed && onBubble) || allOwn))
        return false;
    fadeIn();
    // With the mouse already on the bubble no timer starts; mouseExit starts it later, with the
    // full display time.
    if (displayTime > 0 && !mouseOver)
        startTimer(displayTime);
    return true;
}

void MyBubbleContentComponent::fadeOutAndDelete()
{
    if (fadeOutTime > 0)
        juce::Desktop::getInstance().getAnimator().fadeOut(this, fadeOutTime);
    // No member may be touched after this, here or in a caller.
    delete this;
}

void MyBubbleContentComponent::mouseEnter(const juce::MouseEvent &)
{
    mouseOver = true;
    stopTimer();
}

void MyBubbleContentComponent::mouseExit(const juce::MouseEvent &)
{
    mouseOver = false;
    if (displayTime > 0)
        startTimer(displayTime);
}

void MyBubbleContentComponent::timerCallback() { fadeOutAndDelete(); }

void MyBubbleContentComponent::componentMovedOrResized(juce::Component &c, bool, bool)
{
    setPosition(c.getScreenBounds());
}

// Clearing target first keeps the destructor from reaching for the component again, which may
// itself be in the middle of its destruction.
void MyBubbleContentComponent::forgetTargetAndDelete(juce::Component &c)
{
    c.removeComponentListener(this);
    target = nullptr;
    delete this;
}

void MyBubbleContentComponent::componentBeingDeleted(juce::Component &c) { forgetTargetAndDelete(c); }

void MyBubbleContentComponent::componentVisibilityChanged(juce::Component &c)
{
    if (!c.isVisible())
        forgetTargetAndDelete(c);
}

// isShowing takes in the ancestors: a target moved to another visible parent keeps its bubble, one
// taken out of its window loses it.
void MyBubbleContentComponent::componentParentHierarchyChanged(juce::Component &c)
{
    if (!c.isShowing())
        forgetTargetAndDelete(c);
}
