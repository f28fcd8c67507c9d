// A component of the canvas placed in canvas units: it knows its rectangle
// in the patcher's coordinates (getBoundsCanvasRelative) and takes its
// pixel bounds from the canvas's zoom controller, so zooming and
// scrolling only ask every zoomable component for its bounds again. Its
// paint receives the canvas transform. Main thread only.
#ifndef KIV_UI_CANVAS_ZOOMABLECOMPONENT_H
#define KIV_UI_CANVAS_ZOOMABLECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class ZoomController;

class ZoomableComponent : public juce::Component {
public:
    // The component property that marks any component as zoomable: a
    // zoomable component holds its own address in it.
    static const juce::Identifier PROP_ZOOMABLECOMPONENT;
    // The component as a zoomable one, or null. Read from the mark first:
    // a zoom asks it of every component of the canvas, and the type check
    // through the boxes' deep class trees was an eighth of the zoom.
    static ZoomableComponent *of(juce::Component *component);

    explicit ZoomableComponent(ZoomController *zoomController);
    ~ZoomableComponent() override;

    // Painting with the canvas transform (canvas units to content pixels,
    // before the origin); both draw nothing by default.
    virtual void paint(juce::Graphics &g, const juce::AffineTransform &transform);
    virtual void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform);
    // The component's rectangle in canvas units.
    virtual void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) = 0;

    // The pixel bounds in the parent's coordinates: each corner through the
    // zoom controller (rounded alike, so neighbours share edges), then from
    // the content component's coordinates into the parent's.
    juce::Rectangle<int> getComponentBounds();
    // Moves the component there: animated while the controller animates
    // and the component is showing, else at once (ending any animation).
    void updateComponentBounds();

    ZoomController *getZoomController() const { return zoom; }
    // Whether the component has been painted since it was made.
    bool hasBeenPainted() const { return painted; }

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;

private:
    ZoomController *zoom;
    bool painted = false;

    JUCE_DECLARE_NON_COPYABLE(ZoomableComponent)
};

// The desktop's animator, or null while no animation was ever started in
// this run (there is then none to end, and without a display the toolkit's
// desktop is not made to learn that). Main thread.
juce::ComponentAnimator *canvasRunningAnimator();
// The desktop's animator for an animation about to start (null without a
// display).
juce::ComponentAnimator *canvasAnimatorToStart();

#endif
