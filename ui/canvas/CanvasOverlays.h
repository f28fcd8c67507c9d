// The canvas's small temporary components: the alignment guide drawn while
// something snaps, the badge over a box that reacts to a dragged item, the
// inspector button beside a hovered box, the tinge (a fading coloured flash
// over a region), the object palette's target marker and the delete button
// of a patch cord. Each is zoomable: it knows its rectangle in canvas units
// and follows zoom and scroll. Main thread only.
#ifndef KIV_UI_CANVAS_CANVASOVERLAYS_H
#define KIV_UI_CANVAS_CANVASOVERLAYS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"
#include "kiv/rect.h"
#include "ui/canvas/ZoomableComponent.h"

class BoxComponent;
class PatcherComponent;
class PatchlineComponent;

// A line one canvas unit thick (or the rectangle between two points) in the
// theme colour "alignmentguide". Made visible in the canvas's tools layer.
class AlignmentGuideComponent : public ZoomableComponent {
public:
    AlignmentGuideComponent(PatcherComponent *canvas, juce::Point<double> a, juce::Point<double> b);
    ~AlignmentGuideComponent() override;

    juce::Point<double> getPointA() const { return a; }
    juce::Point<double> getPointB() const { return b; }
    // x = min, y = min, the sides |a - b|, a side of 0 or less raised to 1.
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;

    // Takes the guide out of its slot: faded out over ms (0 or less: at
    // once) and deleted. An empty slot does nothing.
    static void remove(std::unique_ptr<AlignmentGuideComponent> &slot, int ms);

private:
    PatcherComponent *canvas;
    juce::Point<double> a, b;
};

// A fading coloured flash over a canvas rectangle. Not kept, it stays at
// alpha 0.5 for 1000 ms (2500 when highlighting), then loses 0.05 every
// 100 ms and deletes itself; kept, it stays until the canvas's
// fadeTingeAndDelete.
class TingeComponent : public ZoomableComponent, private juce::Timer {
public:
    TingeComponent(PatcherComponent *canvas, const t_rect &grown, juce::Colour colour);
    ~TingeComponent() override;

    double getAlpha() const { return alpha; }
    bool isFading() const { return fadingStarted; }
    juce::Colour getColour() const { return colour; }
    // Starts the 100 ms fade at once.
    void startFade();
    // Alpha 0, repainted, deleted (this object is gone afterwards).
    void deleteNow();

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void start(int firstMs) { startTimer(firstMs); }

private:
    void timerCallback() override;

    PatcherComponent *canvas;
    t_rect rect;
    double alpha = 0.5;
    juce::Colour colour;
    bool fadingStarted = false;
};

// The red marker of the object palette's target: 20 units square, pulsing
// between about 0.2 and 0.8 alpha every 200 ms.
class PaletteTargetComponent : public ZoomableComponent, private juce::Timer {
public:
    PaletteTargetComponent(PatcherComponent *canvas, int x, int y);
    ~PaletteTargetComponent() override;
    double getAlpha() const { return alpha; }
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    // One pulse step (the timer's).
    void step();

private:
    void timerCallback() override { step(); }
    PatcherComponent *canvas;
    int x, y;
    double alpha = 0.2, alphaStep = 0.1;
};

// The badge over the top-right corner of a box that reacts to a dragged
// item: 16 units, the picture its object names through
// "drawdragoverfeedback", in a white ring.
class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, t_object *object, double size = 16);
    ~DragoverFeedbackBadgeComponent() override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    bool hasPicture() const { return picture != nullptr; }

private:
    juce::Component::SafePointer<BoxComponent> box;
    t_object *object;
    double size;
    bool asked = false;
    std::unique_ptr<juce::Drawable> picture;
    juce::DropShadowEffect shadow;
};

// The button left of a hovered box that opens its action menu: 18 pixels
// on screen at every zoom, four fifths of it left of the box.
class InspectorButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    explicit InspectorButtonComponent(BoxComponent *box);
    ~InspectorButtonComponent() override;
    BoxComponent *getBoxComponent() const { return box.getComponent(); }
    bool isPressed() const { return pressed; }
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

private:
    juce::Component::SafePointer<BoxComponent> box;
    bool pressed = false;
    juce::DropShadowEffect shadow;
};

// The red button that deletes a patch cord: 13 units at (x, y); it deletes
// itself when the mouse leaves it, and frees the cord (not undoably) when
// the mouse is released on it.
class PatchlineDeleterComponent : public ZoomableComponent {
public:
    PatchlineDeleterComponent(PatcherComponent *canvas, PatchlineComponent *line, int x, int y);
    ~PatchlineDeleterComponent() override;
    bool isPressed() const { return pressed; }
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    PatcherComponent *canvas;
    juce::Component::SafePointer<PatchlineComponent> line;
    int x, y;
    bool pressed = false;
    juce::DropShadowEffect shadow;
};

#endif
