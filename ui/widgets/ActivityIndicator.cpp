/*
 * Paints a dot for its owner, lit while active is nonzero; the timer puts it out by zeroing active
 * and repainting the owner, since the indicator is no component itself.
 */
#include "ui/widgets/ActivityIndicator.h"

ActivityIndicator::ActivityIndicator(juce::Component *o, juce::Colour a, juce::Colour i, bool ring)
    : owner(o), activeColour(a), idleColour(i), ringStyle(ring)
{
}

ActivityIndicator::~ActivityIndicator() { stopTimer(); }

void ActivityIndicator::paint(juce::Graphics &g, int, int height)
{
    const juce::Rectangle<float> dot(4.0f, static_cast<float>(height / 2) - 3.5f, 9.0f, 9.0f);
    // The ring style ignores active: its fill shows lit either way.
    if (ringStyle) {
        g.setColour(activeColour);
        g.fillEllipse(dot);
        g.setColour(idleColour);
        g.drawEllipse(dot, 2.5f);
        return;
    }
    g.setColour(active ? activeColour : idleColour);
    g.fillEllipse(dot);
}

void ActivityIndicator::timerCallback()
{
    active = 0;
    if (owner)
        owner->repaint();
}
