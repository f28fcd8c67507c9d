/*
 * Manages one readout bubble through a SafePointer that the caller owns: making a bubble first
 * removes the held one, and showing it converts a canvas rectangle to screen pixels.
 */
#include "ui/canvas/LayoutBubble.h"

#include <algorithm>

#include "graphics/display/display.h"
#include "kiv/atom.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

bool layout_bubbles_on()
{
    long ac = 0;
    t_atom *av = nullptr;
    // A failed lookup, no atoms or a null pointer all count as undefined and give true; otherwise
    // the first atom decides.
    const bool defined = preferences_getatoms("layoutbubbles", &ac, &av) == 0 && ac > 0 && av;
    const bool on = !defined || atom_getlong(av) != 0;
    // The atoms are freed only after the value has been read.
    sysmem_freeptr(av);
    return on;
}

void layout_bubble_remove(juce::Component::SafePointer<MyBubbleMessageComponent> &bubble)
{
    if (MyBubbleMessageComponent *b = bubble.getComponent())
        b->fadeOutAndDelete();
    bubble = nullptr;
}

void layout_bubble_make(juce::Component::SafePointer<MyBubbleMessageComponent> &bubble)
{
    layout_bubble_remove(bubble);
    // Bubbles are desktop windows: without a display the clue window has
    // the readout.
    if (!kivapp_hasdisplay())
        return;
    auto *b = new MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    b->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                    juce::ComponentPeer::windowIgnoresKeyPresses);
    b->setAlwaysOnTop(true);
    bubble = b;
}

void layout_bubble_show(PatcherComponent *canvas, MyBubbleMessageComponent *bubble, const t_rect &rect,
                        const juce::String &text)
{
    if (!bubble || !canvas)
        return;
    const juce::Point<int> tl = canvas->canvasToScreen(rect.x, rect.y);
    const juce::Point<int> br = canvas->canvasToScreen(rect.x + rect.width, rect.y + rect.height);
    // The floor of -20 cancels the 20 pixels added below, so the size never goes negative: corners
    // at x 100 and 40 give -60, held to -20, and a width of 0.
    const int w = std::max(br.x - tl.x, -20), h = std::max(br.y - tl.y, -20);
    bubble->showAt(juce::Rectangle<int>(tl.x - 10, tl.y - 10, w + 20, h + 20), text);
}
