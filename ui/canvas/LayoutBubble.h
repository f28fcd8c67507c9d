// The assistance bubble that moves, sizings and scalings of boxes show
// their readout in while the "layoutbubbles" preference is on: a desktop
// window that takes no mouse or keys, placed around a canvas rectangle.
// Main thread only.
#ifndef KIV_UI_CANVAS_LAYOUTBUBBLE_H
#define KIV_UI_CANVAS_LAYOUTBUBBLE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/rect.h"

class MyBubbleMessageComponent;
class PatcherComponent;

// The preference "layoutbubbles"; where no application defines it, on.
bool layout_bubbles_on();
// Fades out the bubble held there, if any, and forgets it.
void layout_bubble_remove(juce::Component::SafePointer<MyBubbleMessageComponent> &bubble);
// Replaces the held bubble by a new one (none without a display).
void layout_bubble_make(juce::Component::SafePointer<MyBubbleMessageComponent> &bubble);
// Shows the text around the canvas rectangle, grown by 10 pixels on every
// side (a rectangle of negative size is taken as at least -20 wide/high).
void layout_bubble_show(PatcherComponent *canvas, MyBubbleMessageComponent *bubble, const t_rect &rect,
                        const juce::String &text);

#endif
