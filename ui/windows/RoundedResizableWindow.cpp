/*
 * Paints the window as a filled rounded rectangle, with a border unless it is full screen, and
 * moves the corner resizer inwards after each layout.
 */
#include "ui/windows/RoundedResizableWindow.h"

void RoundedResizableWindow::paint(juce::Graphics &g)
{
    g.setColour(getBackgroundColor());
    g.fillRoundedRectangle(getLocalBounds().toFloat(), kCornerSize);
    if (!isFullScreen())
        getLookAndFeel().drawResizableWindowBorder(g, getWidth(), getHeight(), getBorderThickness(), *this);
}

void RoundedResizableWindow::resized()
{
    // The base places the resizer in the very corner, so it has to run first. In a 200 by 100
    // window the resizer then goes to 176, 76 and ends 6 pixels short of both edges.
    juce::ResizableWindow::resized();
    if (juce::ResizableCornerComponent *corner = getCornerResizer())
        corner->setBounds(getWidth() - kResizerInset, getHeight() - kResizerInset, kResizerSize, kResizerSize);
}

juce::ResizableCornerComponent *RoundedResizableWindow::getCornerResizer() const
{
    // The window keeps its resizer to itself; it is the one child of its kind.
    for (juce::Component *child : getChildren())
        if (auto *corner = dynamic_cast<juce::ResizableCornerComponent *>(child))
            return corner;
    return nullptr;
}
