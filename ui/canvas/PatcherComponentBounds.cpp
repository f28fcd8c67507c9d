// How large a canvas's content is, where canvas point (0, 0) lies in it,
// zooming, scrolling (at once or gliding) and the conversions between
// canvas units and pixels. Canvas units are unbounded; every pixel value
// goes through the canvas's rounding (CanvasRounding.h), so nothing beyond
// +-2^30 or NaN reaches the toolkit.
#include <cmath>
#include <utility>
#include <vector>

#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/registry.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/ZoomableComponent.h"
#include "ui/view/BoxComponent.h"

int PatcherComponent::s_scrollanimatetime = 200;

namespace {

// A canvas rectangle's two ends, each held to the pixel range.
struct Extent {
    double left, top, right, bottom;
};

// The span of the listed boxes (all for a count of 0) as the view shows
// them, NaN as 0 and held to the pixel range.
Extent span_of(t_object *patcher, t_object *view, long count, t_atom *boxes)
{
    t_rect s{};
    if (jpatcher_boxspan(patcher, view, count, boxes, &s) != 0)
        s = t_rect{};
    const double x = canvasClamp(s.x), y = canvasClamp(s.y);
    return {x, y, canvasClamp(x + canvasClamp(s.width)), canvasClamp(y + canvasClamp(s.height))};
}

// A content size from the pixel of its far corner and the origin, in 64
// bits so the two ends of the range add up without overflow.
int content_side(int corner, int origin)
{
    const juce::int64 side = static_cast<juce::int64>(corner) + origin;
    return static_cast<int>(juce::jlimit<juce::int64>(0, static_cast<juce::int64>(kCanvasPixelLimit), side));
}

int round_half(int size) { return canvasToPixel(size / 2.0); }

// Holds back the repaints asked in a component and its layers for a scope:
// a zoom moves every component of the canvas and then repaints the canvas
// whole, and each move asking for its own two areas all the way up to the
// window was a good part of the zoom's time. Held at the layers, a box's
// or a cord's repaint goes up one step only.
class RepaintsHeld {
public:
    explicit RepaintsHeld(juce::Component &c)
    {
        hold(c);
        for (juce::Component *layer : c.getChildren())
            hold(*layer);
    }
    ~RepaintsHeld()
    {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (it->first)
                it->first->setRepaintsHeld(it->second);
    }
    RepaintsHeld(const RepaintsHeld &) = delete;
    RepaintsHeld &operator=(const RepaintsHeld &) = delete;

private:
    void hold(juce::Component &c)
    {
        held.emplace_back(&c, c.areRepaintsHeld());
        c.setRepaintsHeld(true);
    }
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, bool>> held;
};

// At zoom 1 or less, content that just needs one bar gets room for it (or,
// with bars that take room, gives back what the other bar would have
// taken), so that a bar appearing does not itself make the other appear.
void allow_for_scroll_bars(PatcherViewport *viewport, double zoom, Extent &e, const Extent &s)
{
    if (zoom > 1.0)
        return;
    const double t = viewport->getScrollBarThickness();
    const double vw = viewport->getWidth(), vh = viewport->getHeight();
    const bool hbar = viewport->isHorizontalScrollBarShown(), vbar = viewport->isVerticalScrollBarShown();
    auto extent = [](double from, double to) { return static_cast<double>(canvasToPixel(to)) - canvasToPixel(from); };
    if (e.right - e.left > vw && hbar) {
        if (extent(e.top, s.bottom) > vh - t && vbar)
            e.bottom += t;
        else if (!viewport->getVerticalScrollBar().fadesOut())
            e.bottom -= t;
    } else if (e.bottom - e.top > vh && vbar) {
        if (extent(e.left, s.right) > vw - t && hbar)
            e.right += t;
        else if (!viewport->getHorizontalScrollBar().fadesOut())
            e.right -= t;
    }
    e.right = juce::jmax(e.right, s.right);
    e.bottom = juce::jmax(e.bottom, s.bottom);
}

}  // namespace

double PatcherComponent::getZoomFactor() const { return zoomController->getZoomFactor(); }

// ---- Conversions ----------------------------------------------------------------------------------------

juce::Point<double> PatcherComponent::worldToCanvas(double x, double y) const
{
    return zoomController->contentToCanvas(x, y);
}

juce::Point<double> PatcherComponent::componentPositionToCanvas(const juce::Component *component, double x,
                                                                double y) const
{
    juce::Point<float> p(static_cast<float>(canvasClamp(x)), static_cast<float>(canvasClamp(y)));
    if (component && component != content.get())
        p = content->getLocalPoint(component, p);
    return worldToCanvas(p.x, p.y);
}

// Every layer covers the content, so the box layer's pixels are the
// content's.
juce::Point<double> PatcherComponent::screenToCanvas(double x, double y) const
{
    const juce::Point<float> p = boxLayer->getLocalPoint(
        nullptr, juce::Point<float>(static_cast<float>(canvasClamp(x)), static_cast<float>(canvasClamp(y))));
    return worldToCanvas(p.x, p.y);
}

juce::Point<int> PatcherComponent::canvasToScreen(double x, double y) const
{
    return boxLayer->localPointToGlobal(zoomController->canvasToContent(x, y));
}

t_rect PatcherComponent::getVisibleCanvasRect() const
{
    const juce::Point<int> at = viewport->getEffectiveViewPosition();
    const juce::Point<double> tl = worldToCanvas(at.x, at.y);
    const juce::Point<int> size = viewport->getVisibleSize();
    const juce::Point<double> br = worldToCanvas(at.x + static_cast<double>(size.x), at.y + static_cast<double>(size.y));
    return {tl.x, tl.y, br.x - tl.x, br.y - tl.y};
}

// ---- Zoom ---------------------------------------------------------------------------------------------------

bool PatcherComponent::ZoomTo(double z)
{
    if (!ZoomController::isValidZoomFactor(z))
        return false;
    if (z > 0.995 && z < 1.005)
        z = 1.0;
    if (std::fabs(getZoomFactor() - z) < 0.001)
        return true;
    // What stays in the middle: the selected boxes, else what is in the
    // middle now.
    juce::Point<double> anchor;
    long count = 0;
    t_atom *boxes = nullptr;
    const bool mapping = view && object_attr_getlong(view, gensym("ismappingenabled"));
    if (!mapping && selectedBoxes.getNumSelected() > 0 && getSelectedBoxes(&count, &boxes) == 0 && count > 0) {
        const Extent s = span_of(patcher, view, count, boxes);
        anchor = {(s.left + s.right) / 2, (s.top + s.bottom) / 2};
    } else {
        const juce::Point<int> at = viewport->getEffectiveViewPosition(), size = viewport->getVisibleSize();
        anchor = worldToCanvas(at.x + round_half(size.x), at.y + round_half(size.y));
    }
    sysmem_freeptr(boxes);

    {
        // Everything in the content moves or changes size: the canvas is
        // repainted whole below.
        const RepaintsHeld held(*content);
        zoomController->setZoomFactor(z);
        zoomController->updateBoundsRecursivelyOnAllChildren(content.get());
        viewport->setEffectiveViewPosition({0, 0});
        doUpdateBounds(true);
        const juce::Point<int> size = viewport->getVisibleSize();
        const juce::Point<int> middle = zoomController->canvasToContent(anchor.x, anchor.y);
        viewport->setEffectiveViewPosition({middle.x - round_half(size.x), middle.y - round_half(size.y)});
        viewport->constrainVisibleArea();

        for (BoxComponent *component : boxComponents)
            component->invalidateAllLayers();
    }
    repaint();
    if (view) {
        object_notify(view, gensym("attr_modified"), object_attr_get(view, gensym("zoomfactor")));
        if (zgetfn(view, gensym("commandupdate")))
            object_method(view, gensym("commandupdate"));
    }
    return true;
}

// ---- Bounds -------------------------------------------------------------------------------------------------

void PatcherComponent::setEditingGesture(bool on)
{
    editingGesture = on;
    if (!on && boundsPendingAfterAnimation && boundsQueueElement)
        sysqelem_set(boundsQueueElement);
}

void PatcherComponent::setMinimumViewSpan(const t_rect *span)
{
    hasMinimumViewSpan = span != nullptr;
    if (span)
        minimumViewSpan = *span;
}

bool PatcherComponent::getMinimumViewSpan(t_rect *span) const
{
    if (hasMinimumViewSpan && span)
        *span = minimumViewSpan;
    return hasMinimumViewSpan;
}

void PatcherComponent::doUpdateBounds(bool force)
{
    // Gestures, the patcher's animation and gliding components move what
    // the extent is made of: the recomputation waits for their end.
    const juce::ComponentAnimator *animator = canvasRunningAnimator();
    if (!force && (editingGesture || patcherAnimating || (animator && animator->isAnimating()))) {
        boundsPendingAfterAnimation = true;
        return;
    }
    const juce::Point<int> at = viewport->getEffectiveViewPosition(), size = viewport->getVisibleSize();
    const juce::Point<double> tl = worldToCanvas(at.x, at.y);
    const juce::Point<double> br = worldToCanvas(at.x + static_cast<double>(size.x), at.y + static_cast<double>(size.y));

    // The content fills the canvas from canvas point (0, 0) on. Below zoom
    // 1 the canvas's pixels are more canvas units than pixels: counted as
    // pixels, the content would end inside the canvas, and what lies beyond
    // it would show no grid and take no clicks.
    const double zoom = getZoomFactor();
    const double canvaswidth = juce::jmax<double>(getWidth(), getWidth() / zoom);
    const double canvasheight = juce::jmax<double>(getHeight(), getHeight() / zoom);
    const Extent s = span_of(patcher, view, 0, nullptr);
    Extent e{juce::jmin(s.left, 0.0), juce::jmin(s.top, 0.0), juce::jmax(canvaswidth, s.right),
             juce::jmax(canvasheight, s.bottom)};
    if (hasMinimumViewSpan) {
        const t_rect &m = minimumViewSpan;
        e.left = juce::jmin(e.left, canvasClamp(m.x));
        e.top = juce::jmin(e.top, canvasClamp(m.y));
        e.right = juce::jmax(e.right, canvasClamp(m.x + m.width));
        e.bottom = juce::jmax(e.bottom, canvasClamp(m.y + m.height));
    }
    // What is on screen stays in the content, unless the content has just
    // been shown anew (presentation, locking).
    if (!contentVisibilityChanged) {
        if (tl.x >= 0)
            e.left = juce::jmin(e.left, tl.x);
        if (tl.y >= 0)
            e.top = juce::jmin(e.top, tl.y);
        e.right = juce::jmax(e.right, br.x);
        e.bottom = juce::jmax(e.bottom, br.y);
    }
    allow_for_scroll_bars(viewport.get(), zoom, e, s);

    const juce::Point<int> corner = canvasTransformPoint(zoomController->getTransform(), e.left, e.top);
    const juce::Point<int> origin(-corner.x, -corner.y);
    if (origin != zoomController->getOrigin()) {
        zoomController->setOrigin(origin);
        zoomController->updateBoundsRecursivelyOnAllChildren(content.get());
    }
    const juce::Point<int> far = canvasTransformPoint(zoomController->getTransform(), e.right, e.bottom);
    const int width = content_side(far.x, origin.x), height = content_side(far.y, origin.y);
    if (content->getWidth() != width || content->getHeight() != height)
        content->setBounds(0, 0, width, height);

    viewport->setEffectiveViewPosition(zoomController->canvasToContent(tl.x, tl.y));
    viewport->constrainVisibleArea();
    if (boundsQueueElement)
        sysqelem_unset(boundsQueueElement);
    boundsPendingAfterAnimation = false;
    contentVisibilityChanged = false;
}

// ---- Scrolling ----------------------------------------------------------------------------------------------

void PatcherComponent::scrollViewportTo(const t_pt *point, bool animate)
{
    if (!point || !viewport)
        return;
    const juce::Point<int> target = zoomController->canvasToContent(point->x, point->y);
    viewport->scrollTo(target, animate ? s_scrollanimatetime : 0);
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollViewportToShow(const t_rect &r, bool animate)
{
    if (!viewport)
        return;
    doUpdateBounds(false);
    const t_rect v = getVisibleCanvasRect();
    auto shown = [](double from, double size, double visible, double visiblesize) {
        if (visible > from)
            return from;
        if (from + size > visible + visiblesize)
            return from + size - visiblesize;
        return visible;
    };
    const double left = shown(r.x, r.width, v.x, v.width);
    const double top = shown(r.y, r.height, v.y, v.height);
    const juce::Point<int> target = zoomController->canvasToContent(left, top);
    if (target != viewport->getEffectiveViewPosition())
        viewport->scrollTo(target, animate ? s_scrollanimatetime : 0);
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollSelectedObjectsIntoView(bool animate)
{
    if (view && object_attr_getlong(view, gensym("ismappingenabled")))
        return;
    long count = 0;
    t_atom *boxes = nullptr;
    if (selectedBoxes.getNumSelected() == 0 || getSelectedBoxes(&count, &boxes) != 0 || count == 0) {
        sysmem_freeptr(boxes);
        return;
    }
    const Extent s = span_of(patcher, view, count, boxes);
    sysmem_freeptr(boxes);
    scrollViewportToShow(t_rect{s.left - 20, s.top - 20, s.right - s.left + 40, s.bottom - s.top + 40}, animate);
}

// A view inside a box shows its patcher from (-x, -y): the content holds
// the canvas's whole size from there, and nothing holds the view position
// to the content's edges.
void PatcherComponent::updateOffset(double x, double y)
{
    viewport->stopScrollAnimation();
    viewport->setConstrain(false);
    const double zoom = getZoomFactor();
    const t_rect span{-x, -y, getWidth() / zoom, getHeight() / zoom};
    if (view) {
        t_atom av[4];
        atom_setfloat(av, span.x);
        atom_setfloat(av + 1, span.y);
        atom_setfloat(av + 2, span.width);
        atom_setfloat(av + 3, span.height);
        object_attr_setvalueof(view, gensym("minimumviewspan"), 4, av);
    } else {
        setMinimumViewSpan(&span);
    }
    doUpdateBounds(false);
    viewport->setEffectiveViewPosition(zoomController->canvasToContent(-x, -y));
}
