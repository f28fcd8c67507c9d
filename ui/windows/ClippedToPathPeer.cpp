#include "ui/windows/ClippedToPathPeer.h"

void PeerHolderComp::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    if (juce::Component *parent = holder.getParentComponent())
        parent->mouseWheelMove(e.getEventRelativeTo(parent), wheel);
}

juce::ComponentPeer *PeerHolderComp::createNewPeer(int, void *) { return new ClippedToPathPeer(*this, holder); }

bool ClippedToPathPeer::isFocused() const
{
    // The holder or one of its children has the focus; or the window the
    // content is really drawn in has it, which a component of the content
    // taking the focus asks after grabbing it (else it could never take it).
    if (holder.hasKeyboardFocus(true) || component.hasKeyboardFocus(true))
        return true;
    juce::ComponentPeer *real = holder.getPeer();
    return real && real != this && real->isFocused();
}

void ClippedToPathPeer::grabFocus()
{
    if (juce::ComponentPeer *real = holder.getPeer(); real && real != this)
        real->grabFocus();
}

// Text input would go to the real window's peer, but the toolkit keeps
// that call to the peer itself; the real window asks again when its own
// focus moves, and a Linux window needs nothing for text input anyway.
void ClippedToPathPeer::textInputRequired(juce::Point<int>, juce::TextInputTarget &) {}

juce::StringArray ClippedToPathPeer::getAvailableRenderingEngines()
{
    // Without a real window there is nothing to render with.
    juce::ComponentPeer *real = holder.getPeer();
    return real && real != this ? real->getAvailableRenderingEngines() : juce::StringArray();
}
