// What the mouse finds on a canvas: the patch cord under it, the inlet or
// outlet that would take the open ends of the cords being connected (a
// search that narrows the patcher's boxes step by step, so a move over a
// large patcher costs a few list filters), whether an unselected box in an
// unlocked view behaves as if locked, and the canvas's picture for the
// view's image export.
#include <cmath>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxquery.h"
#include "kiv/hittest.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

struct HoverSyms {
    t_symbol *patching_rect = gensym("patching_rect");
    t_symbol *background = gensym("background");
    t_symbol *straighten = gensym("straighten");
    t_symbol *autolockunselected = gensym("autolockunselected");
    t_symbol *noautolockunselected = gensym("noautolockunselected");
};

const HoverSyms &hsyms()
{
    static const HoverSyms made;
    return made;
}

constexpr int kHistory = 10;

// A block of atoms from the patcher's queries, freed with the block.
struct Atoms {
    long count = 0;
    t_atom *atoms = nullptr;
    Atoms() = default;
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms() { sysmem_freeptr(atoms); }
    t_object *at(long i) const { return static_cast<t_object *>(atom_getobj(atoms + i)); }
    bool holds(t_object *o) const
    {
        for (long i = 0; i < count; ++i)
            if (at(i) == o)
                return true;
        return false;
    }
};

// The fixed end of a pending cord: its source box and outlet when it runs
// from an outlet, else its destination box and inlet.
struct FixedEnd {
    t_object *box;
    long number;
};

FixedEnd fixed_end(t_object *line, bool fromOutlet)
{
    if (fromOutlet)
        return {jpatchline_get_box1(line), jpatchline_get_outletnum(line)};
    return {jpatchline_get_box2(line), jpatchline_get_inletnum(line)};
}

// The middle of inlet (or outlet) n of the box, in box coordinates.
bool io_centre(t_object *box, long n, bool outlet, double *x)
{
    t_rect r{};
    if (jbox_ioplacement(reinterpret_cast<t_jbox *>(box), nullptr, n, &r, nullptr, outlet ? 1 : 0) != 0)
        return false;
    *x = r.x + r.width / 2;
    return true;
}

// How far apart the open ends of several grabbed cords go over the box:
// its inlets' distance for cords from an outlet when it has two or more,
// else its outlets' distance when it has two or more, else 40.
double spacing_of(t_object *box, bool fromOutlet)
{
    t_jbox *b = reinterpret_cast<t_jbox *>(box);
    double a = 0, c = 0;
    if (fromOutlet && jbox_numinlets(b) > 1 && io_centre(box, 0, false, &a) && io_centre(box, 1, false, &c))
        return c - a;
    if (jbox_numoutlets(b) >= 2 && io_centre(box, 0, true, &a) && io_centre(box, 1, true, &c))
        return c - a;
    return 40;
}

}  // namespace

// ---- The cord under the mouse ---------------------------------------------------------------

PatchlineHandleComponent *PatcherComponent::getMouseOverHandle() const { return mouseOverHandle.getComponent(); }

void PatcherComponent::setMouseOverHandle(PatchlineHandleComponent *handle) { mouseOverHandle = handle; }

PatchlineComponent *PatcherComponent::getPatchLineForMouseEvent(const juce::MouseEvent &e, long *segment)
{
    return getPatchLineAt(e.getEventRelativeTo(content.get()).getPosition(), segment);
}

PatchlineComponent *PatcherComponent::getPatchLineAt(juce::Point<int> contentPoint, long *segment)
{
    if (PatchlineHandleComponent *handle = getMouseOverHandle())
        if (handle->isPressed())
            return handle->getPatchlineComponent();
    if (!patchlineLayer->isVisible())
        return nullptr;
    // Every cord component lies in the cord layer, which covers the content.
    const juce::Point<int> p = patchlineLayer->getLocalPoint(content.get(), contentPoint);
    const juce::Rectangle<int> square = PatchlineComponent::hitSquare(p, zoomController->getZoomFactor());
    for (SelectableComponent *item : selectedLines)
        if (auto *line = dynamic_cast<PatchlineComponent *>(item))
            if (line->isVisible() && line->intersects(square, segment))
                return line;
    for (PatchlineComponent *line : patchlineComponents)
        if (line->isVisible() && line->intersects(square, segment))
            return line;
    return nullptr;
}

// ---- Mouse history and moves ------------------------------------------------------------------

void PatcherComponent::addCanvasPointToHistory(juce::Point<float> p)
{
    mouseHistory.insert(0, p);
    while (mouseHistory.size() > kHistory)
        mouseHistory.removeLast();
}

void PatcherComponent::addMousePositionToHistory(const juce::MouseEvent &e)
{
    const juce::Point<int> p = e.getEventRelativeTo(content.get()).getPosition();
    lastMousePosition = p;
    addCanvasPointToHistory(zoomController->contentToCanvas(p).toFloat());
}

void PatcherComponent::mouseMove(const juce::MouseEvent &e)
{
    if (!e.source.canHover() || e.mods.isAnyMouseButtonDown())
        return;
    addMousePositionToHistory(e);
    if (!pendingLines.isEmpty()) {
        updatePendingLinesEndpoint(e.getEventRelativeTo(content.get()).getPosition());
        return;
    }
    long segment = 0;
    if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
        const bool locked = getLocked();
        updateMouseNearParameters(locked ? HitPatchlineLocked : HitPatchline, line, segment);
        if (!locked)
            notifyListeners([this](PatcherComponentListener &l) { l.mouseMoveOverLine(this); });
        return;
    }
    clearHoverTarget();
}

void PatcherComponent::mouseExit(const juce::MouseEvent &e)
{
    if (!e.mods.isAnyMouseButtonDown())
        clearHoverTarget();
}

// ---- Pending cords -------------------------------------------------------------------------------

void PatcherComponent::appendPendingLine(t_object *line)
{
    if (line)
        pendingLines.add(line);
}

void PatcherComponent::updatePendingLinesEndpoint(juce::Point<int> contentPoint)
{
    if (pendingLines.isEmpty())
        return;
    const juce::Point<double> c = zoomController->contentToCanvas(contentPoint);
    const bool fromOutlet = connection.fromOutlet;
    for (t_object *line : pendingLines) {
        t_object *spacer = nullptr;
        if (auto *b = dynamic_cast<BoxComponent *>(hoverComponent))
            spacer = b->getBox();
        else
            spacer = connection.grabbedBox;
        if (spacer)
            connection.spacing = spacing_of(spacer, fromOutlet);
        double offset = 0;
        if (connection.dragStarted) {
            auto own = connection.grabbedNumbers.find(line);
            const long number = own != connection.grabbedNumbers.end() ? own->second : connection.grabbedNumber;
            offset = static_cast<double>(number - connection.grabbedNumber) * connection.spacing;
        }
        jpatchline_setmidpoint(reinterpret_cast<t_jpatchline *>(line), fromOutlet ? -1 : 0, c.x + offset, c.y);
        if (connection.dragMove) {
            t_atom on;
            atom_setlong(&on, 1);
            object_method_typed(line, hsyms().straighten, 1, &on, nullptr);
        }
    }
    updateHighlightedInletOrOutlet(c.x, c.y);
}

void PatcherComponent::updateHighlightedInletOrOutlet(double x, double y)
{
    if (pendingLines.isEmpty())
        return;
    const bool fromOutlet = connection.fromOutlet;
    const FixedEnd fixed = fixed_end(pendingLines[0], fromOutlet);
    unsigned kind = 0;
    t_object *hit = nullptr;
    long hitIndex = 0;
    jpatcher_hittest(patcher, view, &kind, &hit, &hitIndex, x, y);
    if (hit && hit == fixed.box) {
        updateMouseNearParameters(HitBoxContent, boxComponentFromBox(hit), 0);
        return;
    }
    // The boxes that hold the fixed ends may never be targets.
    juce::Array<t_atom> fixedBoxes;
    for (t_object *line : pendingLines) {
        t_atom a;
        atom_setobj(&a, fixed_end(line, fromOutlet).box);
        fixedBoxes.add(a);
    }
    t_object *candidate = nullptr;
    long number = -1;
    Atoms boxes;
    if (jpatcher_getboxes(patcher, &boxes.count, &boxes.atoms) == 0) {
        const double half = segmented ? 1 : 100;
        t_rect near{x - half, y - half, 2 * half, 2 * half};
        jpatcher_rectintersectsboxrect(patcher, &near, hsyms().patching_rect, &boxes.count, boxes.atoms);
        // The way the mouse goes: keep the boxes in a wedge that opens from
        // just behind it in that direction.
        if (mouseHistory.size() >= 2 && boxes.count > 0) {
            const juce::Point<double> n = mouseHistory.getFirst().toDouble(), o = mouseHistory.getLast().toDouble();
            const juce::Point<double> d = n - o;
            const double squared = d.x * d.x + d.y * d.y;
            if (squared >= 16) {
                const juce::Point<double> u = d / std::sqrt(squared);
                const double s = 50 * u.x * u.x + 30 * u.y * u.y;
                const juce::Point<double> b = n - u * s, c = b + u * 200.0;
                const juce::Point<double> ahead = b + u * 20.0;
                const juce::Point<double> p = ahead + juce::Point<double>(u.y, -u.x) * 200.0;
                const juce::Point<double> q = ahead + juce::Point<double>(-u.y, u.x) * 200.0;
                auto between = fromOutlet ? jpatcher_hasconnectableinletbetweenlines
                                          : jpatcher_hasconnectableoutletbetweenlines;
                between(patcher, view, fixed.box, fixed.number, &boxes.count, boxes.atoms, c.x, c.y, b.x, b.y, p.x,
                        p.y, b.x, b.y, q.x, q.y);
            }
        }
        if (boxes.count > 0) {
            jpatcher_excludeboxes(patcher, fixedBoxes.size(), fixedBoxes.getRawDataPointer(), &boxes.count,
                                  boxes.atoms);
            if (jpatcher_get_bglocked(patcher)) {
                t_atom one;
                atom_setlong(&one, 1);
                jpatcher_queryattr(patcher, hsyms().background, 0, 1, 1, &one, &boxes.count, boxes.atoms);
            }
            for (t_object *line : pendingLines) {
                const FixedEnd end = fixed_end(line, fromOutlet);
                if (fromOutlet)
                    jpatcher_outletcanconnect(patcher, end.box, end.number, &boxes.count, boxes.atoms);
                else
                    jpatcher_inletcanconnect(patcher, end.box, end.number, &boxes.count, boxes.atoms);
            }
        }
        if (boxes.count > 0) {
            // Only the boxes on the mouse's side of the fixed box's edge;
            // the box under the mouse stays whatever its side.
            t_rect r{};
            jbox_get_rect_for_view(fixed.box, view, &r);
            const double edge = fromOutlet ? r.y + r.height : r.y;
            const bool hadHit = hit && boxes.holds(hit);
            jpatcher_boxverticalposition(patcher, edge > y ? 1 : 0, fromOutlet ? 1 : 0, &boxes.count, boxes.atoms,
                                         edge);
            if (hadHit && !boxes.holds(hit))
                atom_setobj(boxes.atoms + boxes.count++, hit);
        }
        if (fromOutlet)
            jpatcher_nearestinlet(patcher, view, boxes.count, boxes.atoms, &candidate, &number, x, y);
        else
            jpatcher_nearestoutlet(patcher, view, boxes.count, boxes.atoms, &candidate, &number, x, y);
        if (!candidate)
            number = -1;
        // Every pending cord must be able to take its own inlet (outlet)
        // there, the grabbed cords spread as their ends were.
        for (t_object *line : pendingLines) {
            if (!candidate)
                break;
            long own = number;
            if (connection.dragStarted) {
                auto stored = connection.grabbedNumbers.find(line);
                if (stored != connection.grabbedNumbers.end())
                    own += stored->second - connection.grabbedNumber;
            }
            const FixedEnd end = fixed_end(line, fromOutlet);
            t_jbox *candidateBox = reinterpret_cast<t_jbox *>(candidate), *endBox = reinterpret_cast<t_jbox *>(end.box);
            const bool ok = own >= 0 && end.number >= 0 && end.box &&
                            (fromOutlet ? jbox_outletcanconnecttoinlet(candidateBox, endBox, end.number, own)
                                        : jbox_outletcanconnecttoinlet(endBox, candidateBox, own, end.number));
            if (!ok) {
                candidate = nullptr;
                number = -1;
            }
        }
    }
    if (candidate)
        updateMouseNearParameters(fromOutlet ? HitInlet : HitOutlet, boxComponentFromBox(candidate), number);
    else
        updateMouseNearParameters(static_cast<int>(kind), nullptr, number);
}

// ---- Auto-lock ---------------------------------------------------------------------------------------

bool PatcherComponent::getAutoLockUnselected(BoxComponent *component) const
{
    if (!view || object_attr_getlong(view, hsyms().autolockunselected) == 0)
        return false;
    if (!component || !component->getBox())
        return true;
    t_object *box = component->getBox();
    if (jbox_get_ignoreclick(box))
        return false;
    t_object *object = jbox_get_object(box);
    if (object && zgetfn(object, hsyms().noautolockunselected) &&
        object_method(object, hsyms().noautolockunselected) != nullptr)
        return false;
    return true;
}
