/*
 * Places a small square on a corner or edge of a box, paints it, and passes mouse presses, drags
 * and releases on it to the box's canvas. The constructor listens to the box and puts the handle
 * in one of the canvas's layers; from then on each move or resize of the box places the handle
 * again. The position mode decides where the square sits, while the sizing mode picks the cursor
 * and is what the canvas receives on a press. Handles share one kept set of paths and fills,
 * rebuilt when the size, transform or pixel scale changes.
 */
#include "ui/canvas/BoxSizingComponent.h"

#include "graphics/draw/keptfill.h"
#include "kiv/jboxgeom.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"

namespace {

// A handle's square and the edge stroked around it as the last handle
// painted them: every handle of a canvas paints the same square under the
// same zoom, and stroking it anew for each of some hundreds of handles in
// a frame was a seventh of what they cost. The tables of both shapes'
// edges are kept as well and moved to each handle: flattening the two
// shapes into new tables was half of what a handle cost. Main thread only,
// as painting.
struct HandleEdge {
    juce::Path square;
    juce::Path outline;
    KeptFill squareFill;
    KeptFill outlineFill;
    juce::AffineTransform transform;
    // No handle has a negative side, so the first call of handleEdge finds a mismatch and builds
    // the paths.
    float side = -1;
    float scale = 0;
};

HandleEdge &handleEdgeKept()
{
    static HandleEdge kept;
    return kept;
}

// Drops the fills alone: the paths and the values they were built for stay, so handleEdge can go
// on using them.
void handleEdgeForget()
{
    handleEdgeKept().squareFill.forget();
    handleEdgeKept().outlineFill.forget();
}

HandleEdge &handleEdge(float side, const juce::AffineTransform &transform, float scale)
{
    HandleEdge &kept = handleEdgeKept();
    kept_forget_at_shutdown(handleEdgeForget);
    if (kept.side != side || kept.transform != transform || kept.scale != scale) {
        kept.square.clear();
        kept.square.addRectangle(0.5f, 0.5f, side, side);
        // The transform is applied while stroking, so the outline is already in target
        // coordinates, unlike the square. That is why the transform is part of the comparison
        // above, and why paint passes it for the square only.
        juce::PathStrokeType(1.0f).createStrokedPath(kept.outline, kept.square, transform, scale);
        // Both fills were made from the old paths and must go with them, or the old shape would
        // still be painted.
        kept.squareFill.forget();
        kept.outlineFill.forget();
        kept.side = side;
        kept.transform = transform;
        kept.scale = scale;
    }
    return kept;
}

}  // namespace

BoxSizingComponent::BoxSizingComponent(BoxComponent *b, int sizing, int position)
    : ZoomableComponent(b ? b->getZoomController() : nullptr), box(b), sizingMode(sizing), positionMode(position)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    switch (sizingMode) {
    case 1:
    case 5:
        setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        break;
    case 2:
    case 6:
        setMouseCursor(juce::MouseCursor::BottomLeftCornerResizeCursor);
        break;
    case 3:
    case 7:
        setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
        break;
    case 0:
    case 4:
        setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
        break;
    default:
        break;
    }
    // Without a box the handle has a cursor but no listener and no parent.
    if (!b)
        return;
    b->addComponentListener(this);
    PatcherComponent *canvas = b->getPatcherComponent();
    if (juce::Component *layer = canvas ? canvas->getHideWhenDraggingLayer() : nullptr) {
        // Added hidden, then placed, then shown, so that it never appears at bounds it has not
        // been given yet.
        layer->addChildComponent(this);
        updateComponentBounds();
        setVisible(true);
    }
}

BoxSizingComponent::~BoxSizingComponent()
{
    // The pointer is null if the box was deleted first; there is then nothing to unregister from.
    if (BoxComponent *b = box.getComponent())
        b->removeComponentListener(this);
}

float BoxSizingComponent::handleSize(double zoom)
{
    const float z = static_cast<float>(zoom);
    // At zoom 0.2, 8 units would be 1.6 pixels, so the side becomes 2 / 0.2 = 10 units, which is 2
    // pixels. The switch comes below zoom 0.25.
    return z * 8.0f < 2.0f ? 2.0f / z : 8.0f;
}

void BoxSizingComponent::getBoundsCanvasRelativeForBox(BoxComponent *b, int mode, double &x, double &y,
                                                       double &width, double &height)
{
    // Without a box or canvas the caller gets an empty rectangle at the origin.
    x = y = width = height = 0;
    PatcherComponent *canvas = b ? b->getPatcherComponent() : nullptr;
    if (!canvas)
        return;
    const double s = handleSize(canvas->getZoomFactor());
    const juce::Rectangle<int> bounds = b->getBounds();
    const juce::Point<double> tl = canvas->worldToCanvas(bounds.getX(), bounds.getY());
    const juce::Point<double> br = canvas->worldToCanvas(bounds.getRight(), bounds.getBottom());
    const double m = BoxComponent::kMargin;
    // The component is larger than the box by the margin on every side, so the margin comes off
    // both ends.
    const double bx = tl.x + m, by = tl.y + m, bw = br.x - tl.x - 2 * m, bh = br.y - tl.y - 2 * m;
    t_jboxdrawparams params{};
    jbox_getdrawparams(b->getJBox(), b->getView(), &params);
    // With a box 100 wide, a border of 2 and a handle of 8, the right edge gives 100 - 1 - 4 = 95:
    // the handle spans 95 to 103, centred at 99, the middle of the border line.
    const double half = params.d_borderthickness / 2, l = s / 2;
    double hx = 0, hy = 0;
    switch (mode) {
    case 0:
    case 6:
    case 7:
        hx = half - l;
        break;
    case 1:
    case 5:
        hx = bw / 2 - l;
        break;
    default:
        hx = bw - half - l;
        break;
    }
    switch (mode) {
    case 0:
    case 1:
    case 2:
        hy = half - l;
        break;
    case 3:
    case 7:
        hy = bh / 2 - s / 2;
        break;
    default:
        hy = bh - half - l;
        break;
    }
    x = bx + hx;
    y = by + hy;
    width = height = s;
}

void BoxSizingComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    getBoundsCanvasRelativeForBox(box.getComponent(), positionMode, x, y, width, height);
}

void BoxSizingComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void BoxSizingComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    BoxComponent *b = box.getComponent();
    PatcherComponent *canvas = b ? b->getPatcherComponent() : nullptr;
    if (!canvas)
        return;
    const float zoom = static_cast<float>(canvas->getZoomFactor());
    // One unit less than handleSize: a square from 0.5 to 7.5 with a stroke 1 wide covers exactly
    // 0 to 8, so the edge is not clipped.
    const float a = zoom * 8.0f < 2.0f ? 2.0f / zoom - 1.0f : 7.0f;
    HandleEdge &kept = handleEdge(a, transform, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.setColour(juce::Colours::white.withAlpha(0.7f));
    kept.squareFill.fill(g, kept.square, transform);
    g.setColour(canvas->getPresentation() ? juce::Colours::black : juce::Colours::black.withAlpha(0.5f));
    // As strokePath strokes it, the stroke kept.
    kept.outlineFill.fill(g, kept.outline);
}

void BoxSizingComponent::mouseEnter(const juce::MouseEvent &) {}

void BoxSizingComponent::mouseExit(const juce::MouseEvent &) { jclue_clear(); }

void BoxSizingComponent::mouseDown(const juce::MouseEvent &e)
{
    // The box is looked up anew for each event, so one that arrives after the box has gone is
    // dropped.
    if (BoxComponent *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->mouseDown(e, b, HitSizingHandle, sizingMode, false, false);
}

void BoxSizingComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (BoxComponent *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->mouseDrag(e, b);
}

void BoxSizingComponent::mouseUp(const juce::MouseEvent &e)
{
    if (BoxComponent *b = box.getComponent())
        if (PatcherComponent *canvas = b->getPatcherComponent())
            canvas->mouseUp(e, b);
}
