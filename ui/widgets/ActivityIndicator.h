// The dot at the start of a message bubble that lights up for a moment
// each time the bubble is shown or its message changes (a probe's value
// arriving, say). Its owner, the bubble, paints it and deletes it. Main
// thread only.
#ifndef KIV_UI_WIDGETS_ACTIVITYINDICATOR_H
#define KIV_UI_WIDGETS_ACTIVITYINDICATOR_H

#include <juce_gui_basics/juce_gui_basics.h>

class ActivityIndicator : public juce::Timer {
public:
    // How long the dot stays lit.
    static constexpr int flashMs = 175;

    ActivityIndicator(juce::Component *owner, juce::Colour active, juce::Colour idle, bool ringStyle = false);
    ~ActivityIndicator() override;

    // A 9-pixel dot 4 from the left, centred on the height: lit or idle;
    // in ring style lit inside an idle ring.
    void paint(juce::Graphics &g, int width, int height);
    // Goes idle and repaints the owner. The timer keeps running: the next
    // flash restarts it.
    void timerCallback() override;

    juce::Component *owner;  // not owned
    juce::Colour activeColour;
    juce::Colour idleColour;
    int active = 0;
    bool ringStyle;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ActivityIndicator)
};

#endif
