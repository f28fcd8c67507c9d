// Connecting boxes with the mouse: pending cords that follow the mouse
// until an inlet (or outlet) takes them, and the re-plugging of existing
// cords' ends grabbed by their handles. Every connection goes through the
// controller as one undoable step; a pending cord is never part of the
// patcher's saved state. Main thread only.
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/drawinghooks.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/view/BoxComponent.h"

namespace {

// The retraction of abandoned cords: none at once, slow with Shift.
constexpr double kRetractMs = 125;
constexpr double kSlowRetractMs = 2000;

struct End {
    t_object *box = nullptr;
    long number = -1;
};

// The end of the cord at the box side named: its source (outlet) or its
// destination (inlet).
End end_of(t_object *line, bool source)
{
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(line, &info))
        return {};
    return source ? End{info.box1, info.outletnum} : End{info.box2, info.inletnum};
}

t_jpatchline *as_line(t_object *line) { return reinterpret_cast<t_jpatchline *>(line); }

// A cord's midpoints as x y pairs.
std::vector<t_atom> midpoints_of(t_object *line)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_atom> out;
    if (object_attr_getvalueof(line, gensym("midpoints"), &ac, &av) == 0 && av) {
        out.assign(av, av + ac);
        sysmem_freeptr(av);
    }
    return out;
}

// Plugs the cord in outside the undo history.
t_kiv_err complete_directly(t_object *line, t_object *box, long n)
{
    return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(
        object_method(line, gensym("completeconnection"), box, reinterpret_cast<void *>(static_cast<t_ptr_int>(n)))));
}

}  // namespace

bool PatcherComponent::releaseKeepsPending(const juce::MouseEvent &e) const
{
    return e.mouseWasClicked() || segmented || continued;
}

void PatcherComponent::startConnectionFromBox(const juce::MouseEvent &e, t_object *box, long index, bool fromOutlet)
{
    selectedBoxes.deselectAll();
    selectedLines.deselectAll();
    setGroupIndividualSelection(nullptr);
    const bool pref = preferences_getlong("segpatchcords") != 0;
    segmented = e.mods.isShiftDown() ? !pref : pref;
    startConnecting(box, index, fromOutlet);
}

t_object *PatcherComponent::startConnecting(t_object *box, long index, bool fromOutlet)
{
    setEditingGesture(true);
    t_atom av[5];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, fromOutlet ? box : nullptr);
    atom_setlong(av + 2, fromOutlet ? index : -1);
    atom_setobj(av + 3, fromOutlet ? nullptr : box);
    atom_setlong(av + 4, fromOutlet ? -1 : index);
    auto *line = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
    connection.fromOutlet = fromOutlet;
    if (!line)
        return nullptr;
    pendingLines.add(line);
    notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectBegin(this); });
    jpatchline_set_straightthresh(line, segmented ? 5 : 0);
    const juce::Point<int> mouse =
        content->getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
    const juce::Point<double> c = zoomController->contentToCanvas(mouse);
    jpatchline_insertsegment(as_line(line), fromOutlet ? -1 : 0, c.x, c.y);
    updatePendingLinesEndpoint(mouse);
    return line;
}

void PatcherComponent::addPendingCorner(juce::Point<double> canvasPoint)
{
    if (pendingLines.isEmpty())
        return;
    jpatchline_insertsegment(as_line(pendingLines[0]), connection.fromOutlet ? -1 : 0, canvasPoint.x, canvasPoint.y);
}

void PatcherComponent::pressWhilePending(const juce::MouseEvent &e, BoxComponent *component)
{
    if (e.mods.isCommandDown() || component == getCurrentUseBox()) {
        abandonPendingLine(true);
        return;
    }
    const juce::Point<int> at = e.getEventRelativeTo(content.get()).getPosition();
    updatePendingLinesEndpoint(at);
    if ((hoverKind == HitInlet || hoverKind == HitOutlet) && dynamic_cast<BoxComponent *>(hoverComponent))
        finishPendingLine(e);
    else if (segmented)
        addPendingCorner(zoomController->contentToCanvas(at));
    else
        abandonPendingLine(false);
}

void PatcherComponent::finishPendingLine(const juce::MouseEvent &e)
{
    gesture.connectionEnded = true;
    bool useController = true, cont = false, made = false;
    End again;
    t_dictionary *formatting = nullptr;
    const bool fromOutlet = connection.fromOutlet;
    auto *target = hoverKind == HitInlet || hoverKind == HitOutlet ? dynamic_cast<BoxComponent *>(hoverComponent)
                                                                     : nullptr;
    if (target) {
        t_object *box = target->getBox();
        const long number = hoverIndex;
        if (connection.dragStarted && connection.dragMove && getMouseOverHandle() && box == connection.grabbedBox &&
            number == connection.grabbedNumber) {
            // Dropped back where it was: nothing to undo.
            if (gesture.transactionOpen) {
                jpatchercontroller_canceltransaction(controller, 0);
                gesture.transactionOpen = false;
            }
            useController = false;
        }
        if (e.mods.isShiftDown() && !pendingLines.isEmpty()) {
            again = end_of(pendingLines[0], fromOutlet);
            if (again.number >= 0 && again.box) {
                formatting = jpatchline_getformatting(as_line(pendingLines[0]));
                cont = true;
            }
        }
        while (!pendingLines.isEmpty()) {
            t_object *line = pendingLines.removeAndReturn(0);
            long n = number;
            if (connection.dragStarted) {
                auto own = connection.grabbedNumbers.find(line);
                if (own != connection.grabbedNumbers.end())
                    n += own->second - connection.grabbedNumber;
            }
            if (!cont)
                if (PatchlineComponent *pc = patchlineComponentFromLine(line))
                    selectedLines.addToSelection(pc);
            const t_kiv_err result = useController ? jpatchercontroller_completeconnection(controller, line, box, n)
                                                   : complete_directly(line, box, n);
            if (result == KIV_ERR_NONE) {
                made = true;
            } else {
                // A cord that could not be plugged in is this gesture's to free.
                connection.grabbedNumbers.erase(line);
                object_free(line);
            }
        }
    }
    if (!made && useController && gesture.transactionOpen)
        jpatchercontroller_renametransaction_localized(controller, gensym("removeline"));
    abandonPendingLine(false);
    if (cont) {
        if (t_object *line = startConnecting(again.box, again.number, fromOutlet)) {
            jpatchline_applyformatting(as_line(line), formatting);
            continued = true;
        }
    }
    if (formatting)
        object_free(formatting);
}

void PatcherComponent::abandonPendingLine(bool immediately)
{
    gesture.connectionEnded = true;
    const bool had = !pendingLines.isEmpty();
    const double ms =
        immediately ? 0 : juce::ModifierKeys::currentModifiers.isShiftDown() ? kSlowRetractMs : kRetractMs;
    while (!pendingLines.isEmpty()) {
        t_object *line = pendingLines.removeAndReturn(0);
        jpatchline_free_animated(line, ms);
    }
    notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectEnd(this); });
    if (gesture.transactionOpen) {
        jpatchercontroller_setpatcherview(controller, view);
        if (had && connection.dragStarted && connection.dragMove && immediately)
            jpatchercontroller_canceltransaction(controller, 1);
        else
            jpatchercontroller_endtransaction(controller);
        jpatchercontroller_setpatcherview(controller, nullptr);
        gesture.transactionOpen = false;
    }
    for (juce::Component *child : hideWhenDraggingLayer->getChildren())
        child->setVisible(true);
    connection.dragStarted = false;
    connection.dragMove = false;
    connection.grabbedBox = nullptr;
    connection.grabbedNumber = -1;
    connection.spacing = 0;
    connection.grabbedNumbers.clear();
    continued = false;
    setEditingGesture(false);
}

void PatcherComponent::handleDragConnection(const juce::MouseEvent &e)
{
    if (connection.dragStarted)
        return;
    PatchlineHandleComponent *handle = getMouseOverHandle();
    for (juce::Component *child : hideWhenDraggingLayer->getChildren()) {
        auto *h = dynamic_cast<PatchlineHandleComponent *>(child);
        if (!(h && h->isPressed()))
            child->setVisible(false);
    }
    auto *grabbed = dynamic_cast<PatchlineComponent *>(hoverComponent);
    if (!grabbed && handle)
        grabbed = handle->getPatchlineComponent();
    if (!grabbed || !handle)
        return;
    // A handle at the destination end grabs the inlet end.
    const bool inletEnd = !handle->isStartHandle();
    connection.dragStarted = true;
    connection.dragMove = !e.mods.isAltDown();
    connection.spacing = 0;
    segmented = false;
    if (!gesture.transactionOpen) {
        jpatchercontroller_begintransaction_localized(controller,
                                                      gensym(connection.dragMove ? "movelines" : "dupconnection"));
        gesture.transactionOpen = true;
    }
    const End grabbedEnd = end_of(grabbed->getLine(), !inletEnd);
    connection.grabbedBox = grabbedEnd.box;
    connection.grabbedNumber = grabbedEnd.number;
    const juce::Point<int> at = e.getEventRelativeTo(content.get()).getPosition();
    const juce::Point<double> c = zoomController->contentToCanvas(at);
    std::vector<t_atom> removed;
    if (object_attr_getlong(view, gensym("ismappingenabled")) == 0 && selectedLines.getNumSelected() > 0) {
        const juce::Array<SelectableComponent *> lines = selectedLines.getItemArray();
        for (SelectableComponent *s : lines) {
            auto *old = dynamic_cast<PatchlineComponent *>(s);
            if (!old)
                continue;
            t_object *oldLine = old->getLine();
            const End own = end_of(oldLine, !inletEnd);
            if (own.box != connection.grabbedBox)
                continue;
            const End fixed = end_of(oldLine, inletEnd);
            std::vector<t_atom> points;
            long tapId = 0, tapFlags = 0;
            if (connection.dragMove) {
                points = midpoints_of(oldLine);
                if (t_object *tap = jpatchline_get_wiretap(oldLine)) {
                    tapId = wiretap_get_id(tap);
                    tapFlags = wiretap_get_flags(tap);
                }
                t_atom a;
                atom_setobj(&a, oldLine);
                removed.push_back(a);
            } else {
                selectedLines.deselectAll();
            }
            t_dictionary *formatting = jpatchline_getformatting(as_line(oldLine));
            t_symbol *type = old->getType();
            if (t_object *line = startConnecting(fixed.box, fixed.number, inletEnd)) {
                connection.grabbedNumbers[line] = own.number;
                if (PatchlineComponent *pc = patchlineComponentFromLine(line)) {
                    if (own.number == connection.grabbedNumber)
                        pc->movePatchlineHandleComponentToThisLine(handle);
                    selectedLines.addToSelection(pc);
                }
                if (type)
                    object_attr_setsym(line, gensym("defpaintmethod"), type);
                if (connection.dragMove && !points.empty()) {
                    t_atom xy[2];
                    atom_setfloat(xy, c.x);
                    atom_setfloat(xy + 1, c.y);
                    if (inletEnd)
                        points.insert(points.end(), xy, xy + 2);
                    else
                        points.insert(points.begin(), xy, xy + 2);
                    object_attr_setvalueof(line, gensym("midpoints"), static_cast<long>(points.size()), points.data());
                }
                jpatchline_applyformatting(as_line(line), formatting);
                if (tapId != 0 || tapFlags != 0)
                    object_method(line, gensym("addwiretap"), reinterpret_cast<void *>(static_cast<t_ptr_int>(tapId)),
                                  reinterpret_cast<void *>(static_cast<t_ptr_int>(tapFlags)));
            }
            if (formatting)
                object_free(formatting);
        }
    }
    if (!removed.empty())
        jpatchercontroller_removelines(controller, static_cast<long>(removed.size()), removed.data());
    updatePendingLinesEndpoint(at);
}
