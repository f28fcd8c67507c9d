#include "ui/widgets/MouseHider.h"

MouseHider &MouseHider::instance()
{
    static MouseHider hider;
    return hider;
}

void MouseHider::hideUntilMouseMoves()
{
    MouseHider &h = instance();
    if (h.hidden || !juce::MessageManager::getInstanceWithoutCreating())
        return;
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    h.hidden = true;
    h.hiddenAt = source.getScreenPosition();
    source.hideCursor();
    juce::Desktop::getInstance().addGlobalMouseListener(&h);
}

bool MouseHider::isHidden() { return instance().hidden; }

void MouseHider::reveal()
{
    MouseHider &h = instance();
    if (!h.hidden)
        return;
    h.hidden = false;
    juce::Desktop::getInstance().removeGlobalMouseListener(&h);
    juce::Desktop::getInstance().getMainMouseSource().revealCursor();
}

// A move event at the spot where the pointer was hidden (a window that
// appears under it) is no move of the mouse.
void MouseHider::mouseMove(const juce::MouseEvent &e)
{
    if (e.source.getScreenPosition() != hiddenAt)
        reveal();
}

void MouseHider::mouseDrag(const juce::MouseEvent &e) { mouseMove(e); }
