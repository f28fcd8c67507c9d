#include "ui/canvas/PatchlineHandleComponent.h"

#include <cmath>

#include "graphics/display/display.h"
#include "graphics/draw/jgraphics_internal.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

// Along the path, how far the circle stands from each end: 3.6 for a cord
// long enough to take both circles and the gap between them, else less,
// down to -3 (a circle standing over the end itself).
constexpr double kLongCord = 17.4;
constexpr double kEndGap = 3.6;
constexpr double kShortest = -3.0;

}  // namespace

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *c, PatchlineComponent *l, int i)
    : ZoomableComponent(c ? c->getZoomController() : nullptr), canvas(c), line(l), index(i)
{
    setRepaintsOnMouseActivity(true);
}

PatchlineHandleComponent::~PatchlineHandleComponent()
{
    // The canvas must never keep a gesture that began here half-finished:
    // it gets the release and the exit the toolkit will not send now.
    if ((pressed || mouseOver) && canvas && kivapp_hasdisplay()) {
        juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at = canvas->getLocalPoint(
            canvas->getContentComponent(),
            canvas->getZoomController()->canvasToContent(centre.x, centre.y).toFloat());
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, at, juce::ModifierKeys::getCurrentModifiers(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, canvas,
                                 canvas, now, at, pressed ? pressTime : now, 1, false);
        if (pressed)
            canvas->mouseUp(e);
        if (mouseOver)
            canvas->mouseExit(e);
    }
    if (canvas && canvas->getMouseOverHandle() == this)
        canvas->setMouseOverHandle(nullptr);
    circle.reset();
}

void PatchlineHandleComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = y = width = height = 0;
    if (!line)
        return;
    const std::vector<t_pt> points = line->getAllPoints();
    const t_jpath *path = jpatchline_getcachedpath(line->getLine());
    const long count = static_cast<long>(points.size());
    if (count < 2 || index >= count || !path)
        return;
    const double length = path->p.getLength();
    double c = length >= kLongCord ? kEndGap : (length - 12) * 0.5;
    if (c < kShortest)
        c = kShortest;
    const bool start = isStartHandle();
    if (start) {
        fill = juce::Colours::lightgreen.withAlpha(0.3f);
        outline = juce::Colours::darkgreen;
    } else {
        fill = juce::Colours::red.withAlpha(0.3f);
        outline = juce::Colours::darkred;
    }
    const double along = start ? (c < 0 ? 0 : c) : (c < 0 ? length : length - c - kDiameter);
    if (c >= 0) {
        first = path->p.getPointAlongPath(static_cast<float>(along));
        second = path->p.getPointAlongPath(static_cast<float>(along + kDiameter));
    } else {
        // Too short to lie along: the circle stands upright over its end.
        const juce::Point<float> end = path->p.getPointAlongPath(static_cast<float>(along));
        const auto cf = static_cast<float>(c), d = static_cast<float>(kDiameter);
        if (start) {
            first = {end.x, end.y + cf};
            second = {end.x, end.y + cf + d};
        } else {
            second = {end.x, end.y - cf};
            first = {end.x, end.y - cf - d};
        }
    }
    const juce::Point<float> direction = second - first;
    const float distance = direction.getDistanceFromOrigin();
    centre = distance > 0 ? first + direction * (static_cast<float>(kDiameter / 2) / distance) : first;
    x = centre.x - kDiameter;
    y = centre.y - kDiameter;
    width = height = 2 * kDiameter;
    circle.reset();
}

void PatchlineHandleComponent::updatePath()
{
    if (circle)
        return;
    circle = std::make_unique<juce::Path>();
    const auto d = static_cast<float>(kDiameter);
    circle->addEllipse(centre.x - d / 2, centre.y - d / 2, d, d);
}

void PatchlineHandleComponent::updateMouseCursor(const juce::ModifierKeys &mods)
{
    setMouseCursor(mods.isAltDown() ? juce::MouseCursor::CopyingCursor : juce::MouseCursor::NormalCursor);
}

bool PatchlineHandleComponent::hitTest(int x, int y)
{
    ZoomController *zoom = getZoomController();
    if (!zoom || getWidth() <= 0)
        return false;
    updatePath();
    const juce::Point<double> p = zoom->contentToCanvas(juce::Point<int>(x, y) + getPosition());
    // Inside the circle exactly when the way to its centre crosses no edge.
    return !circle->intersectsLine(juce::Line<float>(p.toFloat(), centre), 1.0f);
}

void PatchlineHandleComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    ZoomController *zoom = getZoomController();
    if (!zoom || isMouseButtonDown() || getWidth() <= 0)
        return;
    updatePath();
    g.setOrigin(zoom->getOrigin() - getPosition());
    juce::Path shown(*circle);
    shown.applyTransform(transform);
    g.setColour(mouseOver ? fill.withAlpha(1.0f) : fill);
    g.fillPath(shown);
    g.setColour(outline);
    g.strokePath(shown, juce::PathStrokeType(1.0f));
}

void PatchlineHandleComponent::visibilityChanged()
{
    if (isShowing())
        updateComponentBounds();
}

namespace {

juce::MouseEvent for_canvas(const juce::MouseEvent &e, PatcherComponent *canvas) { return e.getEventRelativeTo(canvas); }

}  // namespace

void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &e)
{
    updateMouseCursor(e.mods);
    if (canvas)
        canvas->mouseMove(for_canvas(e, canvas));
}

void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &e)
{
    mouseOver = true;
    updateMouseCursor(e.mods);
    if (canvas)
        canvas->setMouseOverHandle(this);
}

void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &)
{
    if (canvas && canvas->getMouseOverHandle() == this)
        canvas->setMouseOverHandle(nullptr);
    mouseOver = false;
}

void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &e)
{
    pressed = true;
    pressTime = e.eventTime;
    if (canvas)
        canvas->mouseDown(for_canvas(e, canvas));
}

void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseDrag(for_canvas(e, canvas));
}

void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &e)
{
    pressed = false;
    if (canvas)
        canvas->mouseUp(for_canvas(e, canvas));
}
