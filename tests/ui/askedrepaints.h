// What a component and its children ask to draw again, in the component's
// own coordinates, as its window would gather it for the next frame: a
// stand-in for the component's image cache that keeps every area asked
// and lets nothing through. For tests and benchmarks of what a change
// repaints.
#ifndef KIV_TESTS_UI_ASKEDREPAINTS_H
#define KIV_TESTS_UI_ASKEDREPAINTS_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace kivtest {

class AskedRepaints : public juce::CachedComponentImage {
public:
    explicit AskedRepaints(juce::Component &owner) : owner(owner) {}
    void paint(juce::Graphics &) override {}
    bool invalidateAll() override
    {
        asked.add(owner.getLocalBounds());
        return false;
    }
    bool invalidate(const juce::Rectangle<int> &area) override
    {
        asked.add(area);
        return false;
    }
    void releaseResources() override {}

    juce::RectangleList<int> asked;

private:
    juce::Component &owner;
};

// Runs the step with the component's repaints gathered, and returns them.
template <typename Step>
juce::RectangleList<int> repaints_of(juce::Component &c, Step &&step)
{
    auto *gathered = new AskedRepaints(c);
    c.setCachedComponentImage(gathered);
    // Setting it asked for the whole component.
    gathered->asked.clear();
    step();
    juce::RectangleList<int> asked = gathered->asked;
    c.setCachedComponentImage(nullptr);
    return asked;
}

}  // namespace kivtest

#endif
