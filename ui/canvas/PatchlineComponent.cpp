#include "ui/canvas/PatchlineComponent.h"

#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/view/BoxComponent.h"

namespace {

struct LineSyms {
    t_symbol *patchline = gensym("patchline");
    t_symbol *allpoints = gensym("allpoints");
    t_symbol *hittest = gensym("hittest");
};

const LineSyms &lsyms()
{
    static const LineSyms made;
    return made;
}

}  // namespace

const juce::Identifier PatchlineComponent::PROP_PATCHLINECOMPONENT("PatchlineComponent");

PatchlineComponent::PatchlineComponent(PatcherComponent *canvas, t_object *l) : SelectableComponent(canvas), line(l)
{
    getProperties().set(PROP_PATCHLINECOMPONENT, true);
    getProperties().set(PatcherComponent::PROP_SELECTED, false);
    setInterceptsMouseClicks(false, false);
    updateBadge();
}

PatchlineComponent::~PatchlineComponent()
{
    setComponentEffect(nullptr);
    if (patcherComponent)
        patcherComponent->notifyPatchlineComponentIsAboutToDie(this, line);
    handles.clear();
}

t_symbol *PatchlineComponent::getType() { return lsyms().patchline; }

void PatchlineComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    const t_rect r = jpatchline_getbounds(line);
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
}

std::vector<t_pt> PatchlineComponent::getAllPoints() const
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_pt> points;
    if (object_attr_getvalueof(line, lsyms().allpoints, &ac, &av) == 0)
        for (long i = 0; i + 1 < ac; i += 2)
            points.push_back(t_pt{atom_getfloat(av + i), atom_getfloat(av + i + 1)});
    sysmem_freeptr(av);
    return points;
}

void PatchlineComponent::getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2)
{
    x1 = y1 = x2 = y2 = 0;
    const std::vector<t_pt> points = getAllPoints();
    double longest = -1;
    for (size_t i = 1; i < points.size(); ++i) {
        const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
        const double squared = dx * dx + dy * dy;
        if (squared > longest) {
            longest = squared;
            x1 = points[i - 1].x;
            y1 = points[i - 1].y;
            x2 = points[i].x;
            y2 = points[i].y;
        }
    }
}

juce::Rectangle<int> PatchlineComponent::hitSquare(juce::Point<int> point, double zoom)
{
    const int side = std::max(1, static_cast<int>(std::nearbyint(static_cast<float>(zoom) * 3.5f)));
    return {point.x - side / 2, point.y - side / 2, side, side};
}

bool PatchlineComponent::intersects(juce::Rectangle<int> area, long *segment)
{
    const juce::Rectangle<int> bounds = getBounds();
    if (area.isEmpty() || bounds.isEmpty() || !bounds.intersects(area))
        return false;
    if (area.contains(bounds))
        return true;
    ZoomController *zoom = getZoomController();
    if (!zoom)
        return false;
    const juce::Point<double> a = zoom->contentToCanvas(area.getTopLeft());
    const juce::Point<double> b = zoom->contentToCanvas(area.getBottomRight());
    t_atom av[4], rv;
    atom_setfloat(av, a.x);
    atom_setfloat(av + 1, a.y);
    atom_setfloat(av + 2, b.x - a.x);
    atom_setfloat(av + 3, b.y - a.y);
    atom_setlong(&rv, -1);
    if (object_method_typed(line, lsyms().hittest, 4, av, &rv) != 0)
        return false;
    const long answer = static_cast<long>(atom_getlong(&rv));
    if (segment)
        *segment = answer;
    return answer != -1;
}

bool PatchlineComponent::hitTest(int x, int y)
{
    ZoomController *zoom = getZoomController();
    return zoom && intersects(hitSquare(juce::Point<int>(x, y) + getPosition(), zoom->getZoomFactor()), nullptr);
}

void PatchlineComponent::resized()
{
    for (PatchlineHandleComponent *handle : handles)
        if (handle->isShowing())
            handle->updateComponentBounds();
}

void PatchlineComponent::updateHandleBounds()
{
    for (PatchlineHandleComponent *handle : handles)
        handle->updateComponentBounds();
}

void PatchlineComponent::setHovered(bool on)
{
    if (hovered == on)
        return;
    hovered = on;
    repaint();
}

void PatchlineComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    ZoomController *zoom = getZoomController();
    if (!zoom)
        return;
    g.setOrigin(zoom->getOrigin() - getPosition());
    if (hovered)
        if (t_jpath *outline = jpatchline_getstrokedpath(line)) {
            const int radius = juce::roundToInt(2 * std::sqrt(std::abs(transform.getDeterminant())));
            // A cord to a box far out is cut near what is shown first: the
            // shadow is filled as any path is.
            const juce::Path shadowed =
                jgraphics_path_near_clip(outline->p, transform, g.getClipBounds().toFloat().expanded(radius + 1.0f));
            juce::DropShadow(juce::Colours::black, radius, {0, 0}).drawForPath(g, shadowed);
        }
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, transform, w, h);
    if (!ctx)
        return;
    const bool selected =
        isSelected() && !(patcherComponent && !patcherComponent->getMovingBoxes().isEmpty());
    jpatchline_paintinto(line, patcherComponent ? patcherComponent->getView() : nullptr, ctx, selected, hovered);
    jgraphics_destroy(ctx);
}

// ---- End handles -----------------------------------------------------------------------------

void PatchlineComponent::selectionStatusChanged(bool selected)
{
    if (!patcherComponent)
        return;
    if (!selected) {
        // A handle under the mouse (or in a drag) outlives the selection.
        PatchlineHandleComponent *kept = patcherComponent->getMouseOverHandle();
        if (kept && handles.contains(kept))
            handles.removeObject(kept, false);
        else
            kept = nullptr;
        handles.clear();
        if (kept)
            handles.add(kept);
        return;
    }
    const int points = static_cast<int>(getAllPoints().size());
    for (int index : {0, points - 1}) {
        bool have = false;
        for (PatchlineHandleComponent *handle : handles)
            have = have || (handle->getIndex() == 0) == (index == 0);
        if (have)
            continue;
        auto *handle = handles.add(new PatchlineHandleComponent(patcherComponent, this, index));
        if (juce::Component *layer = patcherComponent->getHideWhenDraggingLayer())
            layer->addChildComponent(handle);
        handle->setVisible(patcherComponent->getPendingLines().isEmpty());
        handle->updateComponentBounds();
    }
}

void PatchlineComponent::movePatchlineHandleComponentToThisLine(PatchlineHandleComponent *handle)
{
    if (!handle || handles.contains(handle))
        return;
    if (PatchlineComponent *from = handle->getPatchlineComponent())
        from->handles.removeObject(handle, false);
    handles.add(handle);
    handle->setPatchlineComponent(this);
}

void PatchlineComponent::hiliteConnectedInletAndOutlet(bool on)
{
    if (!patcherComponent)
        return;
    if (BoxComponent *source = patcherComponent->boxComponentFromBox(jpatchline_get_box1(line)))
        source->setHilitedInletOutlet(on ? static_cast<int>(jpatchline_get_outletnum(line)) : -1, true);
    if (BoxComponent *destination = patcherComponent->boxComponentFromBox(jpatchline_get_box2(line)))
        destination->setHilitedInletOutlet(on ? static_cast<int>(jpatchline_get_inletnum(line)) : -1, false);
}
