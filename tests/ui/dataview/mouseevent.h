// A mouse event at a point of a component, as the toolkit would give a
// tree item or a list row.
#ifndef KIV_TESTS_UI_DATAVIEW_MOUSEEVENT_H
#define KIV_TESTS_UI_DATAVIEW_MOUSEEVENT_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace kivtest {

inline juce::MouseEvent mouse_at(juce::Component &c, float x, float y, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(), 0.0f,
                            0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, clicks, false);
}

}  // namespace kivtest

#endif
