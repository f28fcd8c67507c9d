// The component a canvas's viewport shows: the parent of the canvas's six
// layers, painted in the view's background colour. It takes the keyboard
// focus for the canvas and holds the keyboard focus of its children.
// Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERCONTENTCOMPONENT_H
#define KIV_UI_CANVAS_PATCHERCONTENTCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherComponent;

class PatcherContentComponent : public juce::Component {
public:
    explicit PatcherContentComponent(PatcherComponent *canvas);

    PatcherComponent *getPatcherComponent() const { return canvas; }
    void paint(juce::Graphics &g) override;
    void resized() override;

    // Every mouse event goes on to the canvas.
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;

private:
    PatcherComponent *canvas;
};

#endif
