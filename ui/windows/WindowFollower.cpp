/*
 * Moves, raises, shows and hides one component along with another by listening to both. Offsets
 * from the followed edges are measured at construction, when the edges change and when the
 * component is moved from outside; a move of the target adds them to its new edges. Either
 * component may be deleted first, and the follower then does nothing until it is destroyed itself.
 */
#include "ui/windows/WindowFollower.h"

namespace {

// The base on each axis: the followed edge, or nothing.
bool base_x(const juce::Rectangle<int> &t, int edges, int &x)
{
    if (edges & 1)
        x = t.getX();
    else if (edges & 2)
        x = t.getRight();
    else
        return false;
    return true;
}

bool base_y(const juce::Rectangle<int> &t, int edges, int &y)
{
    if (edges & 4)
        y = t.getY();
    else if (edges & 8)
        y = t.getBottom();
    else
        return false;
    return true;
}

}  // namespace

WindowFollower::WindowFollower(juce::Component *c, juce::Component *t, int e)
    : component(c), target(t), edges(e)
{
    if (juce::Component *window = target.getComponent())
        window->addComponentListener(this);
    if (juce::Component *followed = component.getComponent())
        followed->addComponentListener(this);
    takeOffsets();
}

WindowFollower::~WindowFollower()
{
    if (juce::Component *window = target.getComponent())
        window->removeComponentListener(this);
    if (juce::Component *followed = component.getComponent())
        followed->removeComponentListener(this);
}

void WindowFollower::takeOffsets()
{
    juce::Component *c = component.getComponent();
    juce::Component *t = target.getComponent();
    dx = dy = 0;
    if (!c || !t)
        return;
    // With edges 2, a target spanning 100 to 500 and the component at 520, dx is 20; once the
    // target's right edge is at 600, the component goes to 620.
    const juce::Rectangle<int> window = t->getBounds();
    int x = 0, y = 0;
    if (base_x(window, edges, x))
        dx = c->getX() - x;
    if (base_y(window, edges, y))
        dy = c->getY() - y;
}

void WindowFollower::setEdges(int newEdges)
{
    edges = newEdges;
    takeOffsets();
}

void WindowFollower::componentMovedOrResized(juce::Component &moved, bool, bool)
{
    juce::Component *c = component.getComponent();
    if (!c)
        return;
    if (&moved == c) {
        // A move made below comes back here through the listener; following tells it from one made
        // by the user or other code, which sets new offsets.
        if (!following)
            takeOffsets();
        return;
    }
    if (&moved != target.getComponent())
        return;
    const juce::Rectangle<int> window = moved.getBounds();
    // Starting from the component's own position leaves an axis without a followed edge unchanged.
    int x = c->getX(), y = c->getY();
    if (base_x(window, edges, x))
        x += dx;
    if (base_y(window, edges, y))
        y += dy;
    following = true;
    c->setTopLeftPosition(x, y);
    following = false;
}

void WindowFollower::componentBroughtToFront(juce::Component &front)
{
    if (&front == target.getComponent())
        if (juce::Component *c = component.getComponent())
            c->toFront(false);
}

void WindowFollower::componentVisibilityChanged(juce::Component &changed)
{
    // Uses isShowing rather than the visible flag, so a target hidden by its parent or minimised
    // hides the component too.
    if (&changed == target.getComponent())
        if (juce::Component *c = component.getComponent())
            c->setVisible(changed.isShowing());
}

void WindowFollower::componentBeingDeleted(juce::Component &gone)
{
    // Clearing the pointer keeps later callbacks and the destructor off a component that is being
    // destroyed.
    if (&gone == target.getComponent()) {
        gone.removeComponentListener(this);
        target = nullptr;
    }
    if (&gone == component.getComponent()) {
        gone.removeComponentListener(this);
        component = nullptr;
    }
}
