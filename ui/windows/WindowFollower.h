// Keeps a component's window in step with another window: when the target
// window moves or is resized, the component moves by as much as the target
// edges it follows moved. Edges: 1 left, 2 right, 4 top, 8 bottom (a left
// and a right both followed take the left's move). Main thread only.
#ifndef KIV_UI_WINDOWS_WINDOWFOLLOWER_H
#define KIV_UI_WINDOWS_WINDOWFOLLOWER_H

#include <juce_gui_basics/juce_gui_basics.h>

class WindowFollower : public juce::ComponentMovementWatcher {
public:
    WindowFollower(juce::Component *component, juce::Component *target, int edges);

    juce::Component *getTarget() const { return target.getComponent(); }
    bool targetExists() const { return target != nullptr; }
    void setEdges(int newEdges) { edges = newEdges; }
    int getEdges() const { return edges; }

    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    juce::Component::SafePointer<juce::Component> component;
    juce::Component::SafePointer<juce::Component> target;
    int edges;
    juce::Rectangle<int> last;
};

#endif
