#include "ui/canvas/PatchlineComponent.h"

#include <algorithm>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"

namespace {

struct LineSyms {
    t_symbol *patchline = gensym("patchline");
    t_symbol *getbounds = gensym("getbounds");
    t_symbol *paint = gensym("paint");
};

const LineSyms &lsyms()
{
    static const LineSyms made;
    return made;
}

// Room around the straight placeholder's two ends.
constexpr double kStraightMargin = 4.0;

}  // namespace

const juce::Identifier PatchlineComponent::PROP_PATCHLINECOMPONENT("PatchlineComponent");

PatchlineComponent::PatchlineComponent(PatcherComponent *canvas, t_object *l) : SelectableComponent(canvas), line(l)
{
    getProperties().set(PROP_PATCHLINECOMPONENT, true);
    getProperties().set(PatcherComponent::PROP_SELECTED, false);
    setInterceptsMouseClicks(false, false);
    updateBadge();
}

PatchlineComponent::~PatchlineComponent() = default;

t_symbol *PatchlineComponent::getType() { return lsyms().patchline; }

void PatchlineComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = y = width = height = 0;
    if (zgetfn(line, lsyms().getbounds)) {
        t_rect r{};
        object_method(line, lsyms().getbounds, &r);
        x = r.x;
        y = r.y;
        width = r.width;
        height = r.height;
        return;
    }
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    auto *cord = reinterpret_cast<t_jpatchline *>(line);
    if (jpatchline_getstartpoint(cord, &x1, &y1) != 0 || jpatchline_getendpoint(cord, &x2, &y2) != 0)
        return;
    x = canvasClamp(std::min(x1, x2)) - kStraightMargin;
    y = canvasClamp(std::min(y1, y2)) - kStraightMargin;
    width = canvasClamp(std::max(x1, x2)) - canvasClamp(std::min(x1, x2)) + 2 * kStraightMargin;
    height = canvasClamp(std::max(y1, y2)) - canvasClamp(std::min(y1, y2)) + 2 * kStraightMargin;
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
    if (!zgetfn(line, lsyms().paint)) {
        paintStraight(g, transform);
        return;
    }
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, transform, w, h);
    if (!ctx)
        return;
    t_object *view = patcherComponent ? patcherComponent->getView() : nullptr;
    const bool selected =
        isSelected() && !(patcherComponent && !patcherComponent->getMovingBoxes().isEmpty());
    if (view)
        patcherview_set_jgraphics(view, ctx);
    object_method(line, lsyms().paint, view, reinterpret_cast<void *>(static_cast<t_ptr_int>(selected)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(hovered)));
    if (view)
        patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(ctx);
}

void PatchlineComponent::paintStraight(juce::Graphics &g, const juce::AffineTransform &transform)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    auto *cord = reinterpret_cast<t_jpatchline *>(line);
    if (jpatchline_getstartpoint(cord, &x1, &y1) != 0 || jpatchline_getendpoint(cord, &x2, &y2) != 0)
        return;
    const juce::Point<int> a = canvasTransformPoint(transform, x1, y1);
    const juce::Point<int> b = canvasTransformPoint(transform, x2, y2);
    g.setColour(isSelected() ? juce::Colours::blue : juce::Colours::black);
    g.drawLine(juce::Line<float>(a.toFloat(), b.toFloat()), 1.0f);
}
