#include "ui/windows/WindowFollower.h"

WindowFollower::WindowFollower(juce::Component *c, juce::Component *t, int e)
    : juce::ComponentMovementWatcher(t), component(c), target(t), edges(e)
{
    if (t)
        last = t->getScreenBounds();
}

void WindowFollower::componentMovedOrResized(bool, bool)
{
    juce::Component *c = component.getComponent();
    juce::Component *t = target.getComponent();
    if (!c || !t)
        return;
    const juce::Rectangle<int> now = t->getScreenBounds();
    int dx = 0, dy = 0;
    if (edges & 1)
        dx = now.getX() - last.getX();
    else if (edges & 2)
        dx = now.getRight() - last.getRight();
    if (edges & 4)
        dy = now.getY() - last.getY();
    else if (edges & 8)
        dy = now.getBottom() - last.getBottom();
    last = now;
    if (dx != 0 || dy != 0)
        c->setTopLeftPosition(c->getPosition().translated(dx, dy));
}
