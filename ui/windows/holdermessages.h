// What the holder window classes (popovers, patcher holders) answer alike to
// the view's window messages: a component or its native window through an
// out-pointer as well as the result. Main thread only.
#ifndef KIV_UI_WINDOWS_HOLDERMESSAGES_H
#define KIV_UI_WINDOWS_HOLDERMESSAGES_H

#include <juce_gui_basics/juce_gui_basics.h>

inline void *holder_answer(void *value, void **out)
{
    if (out)
        *out = value;
    return value;
}

// "getcomponentpeer": the component's native window, or null.
inline void *holder_answer_peer(juce::Component *component, void **out)
{
    return holder_answer(component ? component->getPeer() : nullptr, out);
}

#endif
