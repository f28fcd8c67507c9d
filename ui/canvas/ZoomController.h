// The mapping of one canvas from canvas units (the patcher's own
// coordinates) to the pixels of its content component: a zoom factor, the
// transform it makes and its inverse, and an integer origin added after
// the transform. The canvas owns one; every zoomable component of the
// canvas asks it for its bounds. While the canvas animates a change of
// its content, the animation time is non-zero and components glide to
// their new bounds. Main thread only.
#ifndef KIV_UI_CANVAS_ZOOMCONTROLLER_H
#define KIV_UI_CANVAS_ZOOMCONTROLLER_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherComponent;

class ZoomController {
public:
    ZoomController(PatcherComponent *canvas, juce::Component *content);

    PatcherComponent *getPatcherComponent() const { return canvas; }
    juce::Component *getContentComponent() const { return content; }

    double getZoomFactor() const { return zoomFactor; }
    // Sets the factor and both transforms (a plain scale). A factor that is
    // not finite or not above 0 would make the mapping singular: it is
    // refused (false) and nothing changes.
    bool setZoomFactor(double factor);
    // Whether the factor makes a mapping and its inverse: finite, above 0,
    // and neither it nor its inverse lost in the transforms' floats.
    static bool isValidZoomFactor(double factor);
    juce::Point<int> getOrigin() const { return origin; }
    void setOrigin(juce::Point<int> o) { origin = o; }
    const juce::AffineTransform &getTransform() const { return transform; }
    const juce::AffineTransform &getInverseTransform() const { return inverse; }

    int getAnimationTime() const { return animationTime; }
    void setAnimationTime(int ms) { animationTime = ms; }

    // A canvas point in content pixels: through the transform, rounded
    // (the canvas's one rounding rule), plus the origin.
    juce::Point<int> canvasToContent(double x, double y) const;
    // A content pixel back in canvas units (origin removed, inverse); a
    // point between pixels, or beyond the pixel range (held to it, NaN as
    // 0), likewise.
    juce::Point<double> contentToCanvas(juce::Point<int> p) const;
    juce::Point<double> contentToCanvas(double x, double y) const;

    // Recomputes the bounds of the component, when it is zoomable, and of
    // its children, from the last child to the first, recursively.
    void updateBoundsRecursivelyOnAllChildren(juce::Component *component);
    // Whether such a walk is under way: a component whose own change of
    // bounds would place its zoomable children may leave them to it.
    bool isUpdatingAllChildren() const { return walking > 0; }

private:
    void walk(juce::Component *component);

    PatcherComponent *canvas;
    juce::Component *content;
    double zoomFactor = 1.0;
    juce::Point<int> origin;
    juce::AffineTransform transform;
    juce::AffineTransform inverse;
    int animationTime = 0;
    int walking = 0;

    JUCE_DECLARE_NON_COPYABLE(ZoomController)
};

#endif
