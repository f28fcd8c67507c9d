// One of the two small circles a selected patch cord shows near its ends,
// which the user drags to take that end to another inlet or outlet. Index
// 0 is the start handle at the outlet end (green); any other index is the
// end handle at the inlet end (red). The handle sits in the canvas's
// hide-when-dragging layer, is placed in canvas units along the cord's
// built path, and hands its mouse events on to the canvas, which does the
// reconnecting. A handle that goes while the mouse holds or hovers it
// tells the canvas the release and the exit it would otherwise never get.
// Main thread only.
#ifndef KIV_UI_CANVAS_PATCHLINEHANDLECOMPONENT_H
#define KIV_UI_CANVAS_PATCHLINEHANDLECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/canvas/ZoomableComponent.h"

class PatcherComponent;
class PatchlineComponent;

class PatchlineHandleComponent : public ZoomableComponent {
public:
    // The handle's circle: its diameter, and the length along the cord it
    // takes (first to second point), both in canvas units.
    static constexpr double kDiameter = 6.0;

    PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *line, int index);
    ~PatchlineHandleComponent() override;

    PatchlineComponent *getPatchlineComponent() const { return line; }
    void setPatchlineComponent(PatchlineComponent *l) { line = l; }
    int getIndex() const { return index; }
    bool isStartHandle() const { return index == 0; }
    // The circle's centre in canvas units (after the last placement).
    juce::Point<float> getCentre() const { return centre; }
    bool isMouseOver() const { return mouseOver; }
    bool isPressed() const { return pressed; }
    juce::Colour getFillColour() const { return fill; }
    juce::Colour getOutlineColour() const { return outline; }

    // Places the handle: along the cord's built path, at the start or the
    // end; all zeros without a built path, without two points, or with an
    // index beyond the cord's points.
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    // The copying cursor while Option is held, else the normal one.
    void updateMouseCursor(const juce::ModifierKeys &mods);
    void updatePath();

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void visibilityChanged() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    PatcherComponent *canvas;
    PatchlineComponent *line;
    int index;
    juce::Point<float> centre, first, second;
    std::unique_ptr<juce::Path> circle;
    juce::Colour outline, fill;
    bool mouseOver = false;
    bool pressed = false;
    juce::Time pressTime;

    JUCE_DECLARE_NON_COPYABLE(PatchlineHandleComponent)
};

#endif
