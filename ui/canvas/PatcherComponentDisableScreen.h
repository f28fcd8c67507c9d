// A screen over the whole canvas, always on top and hidden until asked
// for: the view's "disableui" shows one, its device state another. It
// follows the canvas's size and paints one colour. Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERCOMPONENTDISABLESCREEN_H
#define KIV_UI_CANVAS_PATCHERCOMPONENTDISABLESCREEN_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherComponentDisableScreen : public juce::Component, private juce::ComponentListener {
public:
    PatcherComponentDisableScreen(juce::Component *canvas, juce::Colour colour);
    ~PatcherComponentDisableScreen() override;

    juce::Colour getColour() const { return colour; }
    void setColour(juce::Colour c);
    void paint(juce::Graphics &g) override;

private:
    void componentMovedOrResized(juce::Component &, bool, bool) override;

    juce::Component *canvas;
    juce::Colour colour;
};

#endif
