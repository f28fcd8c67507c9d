// A grow handle of a selected box: a small square at a corner or edge of
// the box that shows where the box can be sized and hands the press, drag
// and release to the canvas, which sizes the box. The sizing mode is what
// the canvas sizes (0 top-left, 1 top, 2 top-right, 3 right, 4
// bottom-right, 5 bottom, 6 bottom-left, 7 left); the position mode is the
// corner or edge the handle sits on (a box that grows only in width sizes
// its right edge from its corners). It follows its box's moves and
// resizes. Main thread only.
#ifndef KIV_UI_CANVAS_BOXSIZINGCOMPONENT_H
#define KIV_UI_CANVAS_BOXSIZINGCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/canvas/ZoomableComponent.h"

class BoxComponent;

class BoxSizingComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    BoxSizingComponent(BoxComponent *box, int sizingMode, int positionMode);
    ~BoxSizingComponent() override;

    BoxComponent *getBoxComponent() const { return box.getComponent(); }
    int getSizingMode() const { return sizingMode; }
    int getPositionMode() const { return positionMode; }

    // Where the handle at the position mode sits for the box, in canvas
    // units: a square of 8 units (two pixels at zooms where 8 units would
    // be less), centred on the box's border line at that corner or edge.
    static void getBoundsCanvasRelativeForBox(BoxComponent *box, int positionMode, double &x, double &y,
                                              double &width, double &height);
    // The side of the handle in canvas units at a zoom.
    static float handleSize(double zoom);

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

private:
    juce::Component::SafePointer<BoxComponent> box;
    int sizingMode;
    int positionMode;

    JUCE_DECLARE_NON_COPYABLE(BoxSizingComponent)
};

#endif
