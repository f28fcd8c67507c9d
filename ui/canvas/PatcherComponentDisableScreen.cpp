/*
 * Lays one flat colour over a canvas: it joins the canvas as a hidden child and listens to it, so
 * each resize is copied into its own bounds. A non-null canvas must outlive it.
 */
#include "ui/canvas/PatcherComponentDisableScreen.h"

PatcherComponentDisableScreen::PatcherComponentDisableScreen(juce::Component *c, juce::Colour col)
    : canvas(c), colour(col)
{
    setAlwaysOnTop(true);
    setVisible(false);
    if (canvas) {
        canvas->addChildComponent(this);
        canvas->addComponentListener(this);
        setBounds(canvas->getLocalBounds());
    }
}

PatcherComponentDisableScreen::~PatcherComponentDisableScreen()
{
    if (canvas)
        canvas->removeComponentListener(this);
}

void PatcherComponentDisableScreen::setColour(juce::Colour c)
{
    colour = c;
    repaint();
}

void PatcherComponentDisableScreen::paint(juce::Graphics &g) { g.fillAll(colour); }

void PatcherComponentDisableScreen::componentMovedOrResized(juce::Component &, bool, bool resized)
{
    // Bounds are relative to the canvas, so a plain move changes nothing here.
    if (resized && canvas)
        setBounds(canvas->getLocalBounds());
}
