// Keeps a component at a fixed offset from edges of another window: when
// the followed window moves or is resized, the component keeps its
// distance from the followed edges (1 left, 2 right, 4 top, 8 bottom; a
// left and a right both followed take the left); it comes to the front
// with the window and shows exactly while the window shows. An axis with
// no followed edge keeps the component's own place on it. Main thread only.
#ifndef KIV_UI_WINDOWS_WINDOWFOLLOWER_H
#define KIV_UI_WINDOWS_WINDOWFOLLOWER_H

#include <juce_gui_basics/juce_gui_basics.h>

class WindowFollower : public juce::ComponentListener {
public:
    // Follows target (the popover gives the owner's top-level window).
    WindowFollower(juce::Component *component, juce::Component *target, int edges);
    ~WindowFollower() override;

    juce::Component *getTarget() const { return target.getComponent(); }
    bool targetExists() const { return target != nullptr; }
    // New edges keep the component's present distance from them; so does
    // the component moved by anything else (dragged by the user, placed
    // anew): it follows from where it was put.
    void setEdges(int newEdges);
    int getEdges() const { return edges; }
    juce::Point<int> getOffsets() const { return {dx, dy}; }

    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront(juce::Component &c) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentBeingDeleted(juce::Component &c) override;

private:
    void takeOffsets();

    juce::Component::SafePointer<juce::Component> component;
    juce::Component::SafePointer<juce::Component> target;
    int edges;
    int dx = 0, dy = 0;
    bool following = false;  // the component moved by the follower itself
};

#endif
