// The component of one patch cord on a canvas: its bounds follow the
// cord's path ("getbounds"), it paints through the cord's own "paint"
// (view, selected, hovered) with the view's current drawing context set,
// it answers the canvas's hit and rubber-band tests, and it is a member of
// the canvas's cord selection. While selected it owns the two end handles
// the user drags to reconnect an end. It takes no clicks: the canvas
// hit-tests cords itself. Hovered, it draws a shadow under the cord. Main
// thread only.
#ifndef KIV_UI_CANVAS_PATCHLINECOMPONENT_H
#define KIV_UI_CANVAS_PATCHLINECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/rect.h"
#include "ui/canvas/SelectableComponent.h"

class PatcherComponent;
class PatchlineHandleComponent;

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    // The component property that marks a cord component.
    static const juce::Identifier PROP_PATCHLINECOMPONENT;

    PatchlineComponent(PatcherComponent *canvas, t_object *line);
    ~PatchlineComponent() override;

    t_object *getLine() const { return line; }
    t_object *getObject() override { return line; }
    t_symbol *getType() override;

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    // The longest segment between consecutive points (start, bends, end),
    // the first of equal ones; all zeros with fewer than two points.
    void getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2);
    // The cord's points ("allpoints": its start, its bends, its end).
    std::vector<t_pt> getAllPoints() const;

    // The square of the canvas's hit side (round(3.5 x zoom), at least 1
    // pixel) with the point (content pixels) at its middle.
    static juce::Rectangle<int> hitSquare(juce::Point<int> point, double zoom);
    // Whether the rectangle (content pixels) touches the cord: a rectangle
    // holding the whole component does without asking the cord; one
    // crossing its bounds asks the cord which segment it crosses (into
    // segment, when given). False for a cord without a built path.
    bool intersects(juce::Rectangle<int> area, long *segment);

    bool hitTest(int x, int y) override;
    void resized() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void selectionStatusChanged(bool selected) override;

    bool isHovered() const { return hovered; }
    void setHovered(bool on);

    // ---- End handles ----
    int getNumHandles() const { return handles.size(); }
    PatchlineHandleComponent *getHandle(int i) const { return handles[i]; }
    // Places every handle again (the cord changed).
    void updateHandleBounds();
    // Takes over a handle of another cord's component (a dragged end that
    // now belongs to a new cord).
    void movePatchlineHandleComponentToThisLine(PatchlineHandleComponent *handle);
    // Highlights the outlet and the inlet the cord joins (off: clears both).
    void hiliteConnectedInletAndOutlet(bool on);

    // ---- Badges (they land later: the cord shows none yet) ----
    void updateBadge() {}
    bool hasTemporaryBadge() const { return false; }
    void showTemporaryBadge() {}
    void deleteTemporaryBadge() {}

private:
    t_object *line;
    bool hovered = false;
    juce::OwnedArray<PatchlineHandleComponent> handles;
};

#endif
