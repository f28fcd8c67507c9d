// The mouse over a box component: the canvas hears each event first, does
// its editing gestures and answers whether the box's object should see the
// event too; the object then gets its mouse message with the point in box
// coordinates (canvas units, (0, 0) at the box's top-left corner), so that
// it never deals with zoom or scrolling. Objects of multitouch classes get
// a record per event with the input source's kind and pen values.
#include <algorithm>

#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hittest.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/boxkeys.h"

namespace {

// Turns JUCE mouse callbacks into calls of the object's methods. Handlers consult patcherComponent
// before the object, and sendMouseMessage carries the common messages on. A press enters its
// source into mouseDownSources, which later drags and releases are checked against; the first
// press may open a user gesture, and the last release closes it. In an unlocked canvas a press can
// go to a child component instead, held in interactionComponent, which then receives the drag and
// the release. Since a canvas or object call may delete the box, the handlers test a SafePointer
// before they touch members again.
struct MouseSyms {
    t_symbol *mouseenter = gensym("mouseenter");
    t_symbol *mousemove = gensym("mousemove");
    t_symbol *mouseleave = gensym("mouseleave");
    t_symbol *mousedown = gensym("mousedown");
    t_symbol *mousedrag = gensym("mousedrag");
    t_symbol *mousedragdelta = gensym("mousedragdelta");
    t_symbol *mouseup = gensym("mouseup");
    t_symbol *mousedoubleclick = gensym("mousedoubleclick");
    t_symbol *mousewheel = gensym("mousewheel");
    t_symbol *mousewheeldirect = gensym("mousewheeldirect");
    t_symbol *wantsunlockedinteraction = gensym("wantsunlockedinteraction");
    t_symbol *boxcontextmenu = gensym("boxcontextmenu");
    t_symbol *continuousfocus = gensym("unlockedinteraction_continuousfocus");
    t_symbol *unlockedinteraction = gensym("unlockedinteraction");
    t_symbol *dblclick = gensym("dblclick");
    t_symbol *newobj = gensym("newobj");
};

const MouseSyms &msyms()
{
    // The symbols are made on the first call, not while the program's static objects are set up.
    // Messages are then told apart by comparing these pointers.
    static const MouseSyms made;
    return made;
}

// The record multitouch classes get with their "mt_" messages.
struct MultitouchRecord {
    // The object's method gets the address of this record, so the order and widths of the fields
    // are a contract with the receiver. The point is in box coordinates.
    int32_t kind;
    int64_t index;
    double x, y;
    int32_t modifiers;
    double pressure, orientation, rotation, tiltx, tilty;
};

t_symbol *multitouchName(t_symbol *message)
{
    // For example, "mousedown" becomes "mt_mousedown".
    std::string name = std::string("mt_") + message->s_name;
    return gensym(name.c_str());
}

int sourceKind(const juce::MouseInputSource &source)
{
    // Kind and index together identify a source, since a mouse and a finger may carry the same
    // index. Whatever is neither mouse nor touch counts as 3.
    if (source.isMouse())
        return 1;
    if (source.isTouch())
        return 2;
    return 3;
}

using MouseMethod = t_atom_long (*)(t_object *, t_object *, t_pt, t_atom_long);
using WheelMethod = t_atom_long (*)(t_object *, t_object *, t_pt, t_atom_long, double, double);

// The object's method of the message as a function of the mouse messages'
// form (the point passed by value as two doubles); null when it has none.
template <typename F>
F mouseMethod(t_object *box, t_symbol *message)
{
    // Nothing checks that F fits the method found. The caller must pick the form the message uses:
    // MouseMethod, or WheelMethod with its two further doubles.
    method m = my_object_getmethod(box, message);
    return m ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(m)) : nullptr;
}

}  // namespace

juce::Point<double> BoxComponent::boxPointFromEvent(const juce::MouseEvent &event) const
{
    if (!patcherComponent)
        return {event.position.x, event.position.y};
    // The event may have been made for a child, so its position is first brought into this
    // component. With the box at (100, 50) on the canvas, a pointer at canvas (112, 58) gives (12,
    // 8).
    const juce::Point<float> local = getLocalPoint(event.eventComponent, event.position);
    const juce::Point<double> canvas = patcherComponent->componentPositionToCanvas(this, local.x, local.y);
    t_rect r{};
    jbox_get_rect_for_view(box, getView(), &r);
    return {canvas.x - r.x, canvas.y - r.y};
}

void BoxComponent::removeMouseDownSource(const MouseSource &source)
{
    // A source that is not listed changes nothing in the list, so a repeated release does no harm.
    auto it = std::find(mouseDownSources.begin(), mouseDownSources.end(), source);
    if (it != mouseDownSources.end())
        mouseDownSources.erase(it);
    // Only a gesture this box opened is ended here. The flag goes down before the call, so a
    // nested call cannot end it twice.
    if (mouseDownSources.empty() && openedUserGesture) {
        openedUserGesture = false;
        usergesture_end();
    }
}

// A source whose release this box never heard (an object's "mousedown"
// that ran a modal menu took it) is no longer down: it is forgotten, and
// the user gesture closes with the last of them.
void BoxComponent::dropReleasedMouseSources()
{
    auto &desktop = juce::Desktop::getInstance();
    // Walking backwards keeps the remaining indices valid while removeMouseDownSource erases
    // entries. The source is copied because its entry may vanish.
    for (size_t i = mouseDownSources.size(); i-- > 0;) {
        const MouseSource s = mouseDownSources[i];
        // A source the desktop no longer lists stays at false and is dropped as released.
        bool down = false;
        for (int n = 0; n < desktop.getNumMouseSources(); ++n) {
            juce::MouseInputSource *m = desktop.getMouseSource(n);
            if (m && m->getIndex() == s.index && sourceKind(*m) == s.kind)
                down = m->isDragging();
        }
        if (!down)
            removeMouseDownSource(s);
    }
}

void BoxComponent::beginMouseDown(const juce::MouseEvent &event)
{
    const MouseSource s{sourceKind(event.source), event.source.getIndex()};
    // A source is listed once, however often its press is reported.
    if (std::find(mouseDownSources.begin(), mouseDownSources.end(), s) != mouseDownSources.end())
        return;
    // With two fingers, the first press opens the gesture and the second is just listed; the
    // gesture ends when both are gone. If one is already open elsewhere, it is left to whoever
    // opened it.
    if (mouseDownSources.empty() && !usergesture_isopen(1)) {
        usergesture_begin(1);
        openedUserGesture = true;
    }
    mouseDownSources.push_back(s);
}

void BoxComponent::sendMultitouchMouseMessage(const juce::MouseEvent &event, t_symbol *message)
{
    t_symbol *mt = multitouchName(message);
    const juce::Point<double> p = boxPointFromEvent(event);
    MultitouchRecord r{};
    r.kind = sourceKind(event.source);
    r.index = event.source.getIndex();
    r.x = p.x;
    r.y = p.y;
    r.modifiers = static_cast<int32_t>(kiv_modifiers_from_juce_modifier_keys(event.mods, 0));
    r.pressure = event.pressure;
    r.orientation = event.orientation;
    r.rotation = event.rotation;
    r.tiltx = event.tiltX;
    r.tilty = event.tiltY;
    // An object without the "mt_" method hears nothing, but sendMouseMessage still keeps the list
    // of pressed sources for it.
    if (objectHasMethod(box, mt))
        object_method(box, mt, getView(), &r);
}

t_atom_long BoxComponent::sendMouseMessage(const juce::MouseEvent &event, t_symbol *message)
{
    const MouseSource s{sourceKind(event.source), event.source.getIndex()};
    auto listed = [&] { return std::find(mouseDownSources.begin(), mouseDownSources.end(), s) != mouseDownSources.end(); };
    const bool multitouch = class_is_multitouch(object_class(box)) != 0;
    if (!multitouch) {
        // An object that is not multitouch follows one source at a time. While a finger holds the
        // box, messages of a second one are dropped and answered with 0, unless the first turns
        // out to have been released unnoticed.
        if (!mouseDownSources.empty() && !listed()) {
            dropReleasedMouseSources();
            if (!mouseDownSources.empty() && !listed())
                return 0;
        }
        // A drag or release whose press was not recorded here is not passed on, so the object does
        // not get the end of a gesture it never saw begin.
        if ((message == msyms().mousedrag || message == msyms().mouseup) && !listed())
            return 0;
    }
    if (message == msyms().mousedown) {
        // A listed source pressed again lost its release (a modal menu
        // the object ran took it): its gesture ends before the new one.
        if (listed())
            removeMouseDownSource(s);
        // The press is listed before the object hears of it, so the user gesture is already open
        // while its method runs.
        beginMouseDown(event);
    }
    if (multitouch) {
        juce::Component::SafePointer<BoxComponent> self(this);
        // The source of a multitouch release stays listed until the message has been sent, hence
        // the test that the box still exists. The object's answer is not passed back; the result
        // is 0.
        sendMultitouchMouseMessage(event, message);
        if (self && message == msyms().mouseup)
            removeMouseDownSource(s);
        return 0;
    }
    const juce::Point<double> p = boxPointFromEvent(event);
    const t_atom_long mods = kiv_modifiers_from_juce_modifier_keys(event.mods, 0);
    // Here the release is taken off the list before the object is called. The call is the last
    // step, so no member is touched after a method that may delete the box.
    if (message == msyms().mouseup)
        removeMouseDownSource(s);
    auto m = mouseMethod<MouseMethod>(box, message);
    return m ? m(box, getView(), t_pt{p.x, p.y}, mods) : 0;
}

t_atom_long BoxComponent::sendMouseWheelMessage(const juce::MouseEvent &event, double dx, double dy)
{
    // Wheel messages pass no check against the pressed sources and reach multitouch classes in
    // this same form. The deltas go on as the caller gave them.
    auto m = mouseMethod<WheelMethod>(box, msyms().mousewheel);
    if (!m)
        return 0;
    const juce::Point<double> p = boxPointFromEvent(event);
    return m(box, getView(), t_pt{p.x, p.y}, kiv_modifiers_from_juce_modifier_keys(event.mods, 0), dx, dy);
}

void BoxComponent::mouseEnter(const juce::MouseEvent &event)
{
    // The clue text is written before the canvas is asked, so it appears even when the canvas
    // keeps the event from the object.
    showAnnotation();
    if (patcherComponent && patcherComponent->mouseEnter(event, this))
        sendMouseMessage(event, msyms().mouseenter);
}

void BoxComponent::mouseMove(const juce::MouseEvent &event)
{
    if (!patcherComponent)
        return;
    juce::Component::SafePointer<BoxComponent> self(this);
    if (patcherComponent->mouseMove(event, this))
        sendMouseMessage(event, msyms().mousemove);
    if (!self || !patcherComponent || patcherComponent->getLocked())
        return;
    // The highlight is on over the part of the box meant for editing, or with Shift held, and off
    // while a child is in use. A locked canvas returns above and leaves it unchanged.
    const bool hover = !interactionComponent &&
                       (patcherComponent->getHoverKind() == HitBoxForEditing || event.mods.isShiftDown());
    if (hover != hoverHighlight) {
        hoverHighlight = hover;
        repaint();
    }
}

void BoxComponent::mouseExit(const juce::MouseEvent &event)
{
    clearAnnotation();
    juce::Component::SafePointer<BoxComponent> self(this);
    // The order of the tests matters: self is looked at after the canvas call, which may have
    // deleted the box.
    if (patcherComponent && patcherComponent->mouseExit(event, this) && self)
        sendMouseMessage(event, msyms().mouseleave);
    if (self && hoverHighlight) {
        hoverHighlight = false;
        repaint();
    }
}

void BoxComponent::mouseDown(const juce::MouseEvent &event)
{
    if (!patcherComponent)
        return;
    juce::Component::SafePointer<BoxComponent> self(this);
    PatcherComponent *canvas = patcherComponent;
    t_object *view = getView();
    const long mods = kiv_modifiers_from_juce_modifier_keys(event.mods, 0);
    const juce::Point<float> local = getLocalPoint(event.eventComponent, event.position);
    const juce::Point<double> cp = canvas->componentPositionToCanvas(this, local.x, local.y);
    unsigned kind = HitNothing;
    long index = 0;
    // The part that was hit is found once, before anything can change, and serves both the test
    // below and the canvas.
    jbox_hittest(box, view, mods, &kind, &index, cp.x, cp.y);

    bool interactionStarts = false;
    const bool locked = canvas->getLocked();
    // The object may claim a press in an unlocked canvas, but not while patch lines are being
    // drawn and not on an inlet or outlet, which belong to patching.
    if (!locked && canvas->getPendingLines().isEmpty() && kind != HitInlet && kind != HitOutlet &&
        objectHasMethod(box, msyms().wantsunlockedinteraction)) {
        auto m = mouseMethod<MouseMethod>(box, msyms().wantsunlockedinteraction);
        const juce::Point<double> p = boxPointFromEvent(event);
        // A nonzero answer starts the interaction. The selection is cleared and the contained
        // component may take the keyboard before the canvas handles the press, which is told of
        // the claim through interactionStarts.
        if (m && m(box, view, t_pt{p.x, p.y}, mods)) {
            if (!self)
                return;
            canvas->deselectAll();
            if (juce::Component *contained = containedComponent.getComponent())
                contained->setWantsKeyboardFocus(true);
            canvas->setCurrentUseBox(this);
            interactionStarts = true;
        }
    }
    if (!self)
        return;
    if (!canvas->mouseDown(event, this, static_cast<int>(kind), index, true, interactionStarts))
        return;
    if (!self)
        return;
    // If the box already held the focus, JUCE reports no change, so the work of gaining it is done
    // by hand.
    if (interactionStarts && hasKeyboardFocus(true))
        handleFocusGained(juce::Component::focusChangedByMouseClick);
    if (!self)
        return;

    // The lock state is read again because the canvas has handled the press since locked was set.
    if (canvas->getLocked()) {
        const bool context = event.mods.isPopupMenu();
        const bool helpClick = event.mods.isAltDown() && preferences_getlong("helpinlockedpatchers");
        // A nonzero answer means the object dealt with its context menu, and the press ends there.
        // With 0, or on an Alt click while the help preference is on, the press goes on to
        // "mousedown".
        if (context && !helpClick) {
            auto m = mouseMethod<MouseMethod>(box, msyms().boxcontextmenu);
            const juce::Point<double> p = boxPointFromEvent(event);
            if (m && m(box, view, t_pt{p.x, p.y}, mods))
                return;
            if (!self)
                return;
        }
    } else if (!textfieldComponent || doesDisplayPatcherView()) {
        juce::Component *contained = containedComponent.getComponent();
        if (contained && (containedClicksSelf || containedClicksChildren) &&
            !(event.mods.isShiftDown() && event.mods.isCommandDown())) {
            // Clicks must be let through before getComponentAt is asked, since it finds only
            // components that accept them. The end of the interaction turns this off again.
            contained->setInterceptsMouseClicks(containedClicksSelf, containedClicksChildren);
            juce::Component *child = getComponentAt(local.toInt());
            if (child && child != this) {
                interactionComponent = child;
                if (interactionStarts)
                    child->toFront(false);
                // The child gets the press directly, in its own coordinates, and the object is
                // sent no "mousedown".
                child->mouseDown(event.getEventRelativeTo(child));
                if (!self)
                    return;
                savedCursor = getMouseCursor();
                // The child's handler may have ended the interaction, so the pointer is tested
                // again before its cursor is taken over.
                if (interactionComponent)
                    setMouseCursor(interactionComponent->getMouseCursor());
                return;
            }
        }
    } else if (textfieldComponent) {
        // The text field hears the press first, and the object still gets its "mousedown" below.
        textfieldComponent->mouseDown(event.getEventRelativeTo(textfieldComponent.get()));
        if (!self)
            return;
    }

    savedCursor = getMouseCursor();
    sendMouseMessage(event, msyms().mousedown);
    if (!self)
        return;
    const MouseSource s{sourceKind(event.source), event.source.getIndex()};
    // The source may be off the list by now, if its release was handled inside the object's method
    // or another source already held the box. Unbounded movement is then not turned on, as no
    // release would follow to turn it off.
    if (jbox_get_mousedragdelta(box) &&
        std::find(mouseDownSources.begin(), mouseDownSources.end(), s) != mouseDownSources.end()) {
        event.source.enableUnboundedMouseMovement(true, false);
        unboundedDrag = true;
        // The first difference in mouseDrag is measured from here.
        lastDragPosition = event.position;
    }
}

void BoxComponent::mouseDrag(const juce::MouseEvent &event)
{
    // JUCE sends drag events for tiny movements too; they are ignored until it counts the press as
    // a drag.
    if (!patcherComponent || !event.mouseWasDraggedSinceMouseDown())
        return;
    // While a child is in use it gets the whole drag; neither the canvas nor the object is told.
    if (juce::Component *child = interactionComponent.getComponent()) {
        child->mouseDrag(event.getEventRelativeTo(child));
        if (interactionComponent)
            setMouseCursor(interactionComponent->getMouseCursor());
        return;
    }
    juce::Component::SafePointer<BoxComponent> self(this);
    if (!patcherComponent->mouseDrag(event, this) || !self)
        return;
    if (jbox_get_mousedragdelta(box)) {
        const juce::Point<float> now = event.position;
        // From (40, 30) to (43, 28) the object gets (3, -2). The position is stored before the
        // test for no movement, so each step is reported once.
        const double dx = now.x - lastDragPosition.x, dy = now.y - lastDragPosition.y;
        lastDragPosition = now;
        if (dx == 0 && dy == 0)
            return;
        // The movement goes to the object in the place of the point.
        const MouseSource s{sourceKind(event.source), event.source.getIndex()};
        // This message does not go through sendMouseMessage, so the check for a recorded press is
        // made here.
        if (std::find(mouseDownSources.begin(), mouseDownSources.end(), s) == mouseDownSources.end())
            return;
        auto m = mouseMethod<MouseMethod>(box, msyms().mousedragdelta);
        // An object set to deltas but without this method gets nothing; no plain "mousedrag" is
        // sent in its place.
        if (m)
            m(box, getView(), t_pt{dx, dy}, kiv_modifiers_from_juce_modifier_keys(event.mods, 0));
        return;
    }
    sendMouseMessage(event, msyms().mousedrag);
}

void BoxComponent::mouseUp(const juce::MouseEvent &event)
{
    if (!patcherComponent)
        return;
    juce::Component::SafePointer<BoxComponent> self(this);
    if (juce::Component *child = interactionComponent.getComponent()) {
        child->mouseUp(event.getEventRelativeTo(child));
        if (!self)
            return;
        // With an answer of 0 the release ends the interaction and everything mouseDown set up is
        // undone. A nonzero answer keeps the child in use, and the release goes on to the canvas
        // below.
        if (!object_method(box, msyms().continuousfocus)) {
            if (!self)
                return;
            interactionComponent = nullptr;
            if (t_object *view = getView())
                object_attr_setlong(view, msyms().unlockedinteraction, 0);
            patcherComponent->setCurrentUseBox(nullptr);
            if (juce::Component *contained = containedComponent.getComponent())
                if (!patcherComponent->getLocked())
                    contained->setInterceptsMouseClicks(false, false);
            setMouseCursor(savedCursor);
            patcherComponent->mouseUp(event, this);
            // The release of the source ends its press here too.
            removeMouseDownSource({sourceKind(event.source), event.source.getIndex()});
            return;
        }
    }
    // The canvas's answer is not looked at: an object that got the press gets the release too.
    patcherComponent->mouseUp(event, this);
    if (!self)
        return;
    const MouseSource s{sourceKind(event.source), event.source.getIndex()};
    if (std::find(mouseDownSources.begin(), mouseDownSources.end(), s) == mouseDownSources.end())
        return;
    // The pointer goes back to where the press began, and "mouseup" is reported at that point. The
    // object so gets a release inside the box however far the drag ran.
    if (jbox_get_mousedragdelta(box) && unboundedDrag) {
        unboundedDrag = false;
        event.source.enableUnboundedMouseMovement(false, false);
        // The event is const and moving the pointer is not a const call, so a copy of the source
        // is used.
        juce::MouseInputSource source = event.source;
        source.setScreenPosition(event.eventComponent->localPointToGlobal(event.mouseDownPosition));
        sendMouseMessage(event.withNewPosition(event.mouseDownPosition), msyms().mouseup);
        return;
    }
    sendMouseMessage(event, msyms().mouseup);
}

void BoxComponent::mouseDoubleClick(const juce::MouseEvent &event)
{
    if (patcherComponent && patcherComponent->mouseDoubleClick(event, this)) {
        // The method is called directly, so a double click needs no recorded press.
        auto m = mouseMethod<MouseMethod>(box, msyms().mousedoubleclick);
        const juce::Point<double> p = boxPointFromEvent(event);
        if (m)
            m(box, getView(), t_pt{p.x, p.y}, kiv_modifiers_from_juce_modifier_keys(event.mods, 0));
    }
}

bool BoxComponent::boxWantsDoubleClick()
{
    // For an object box the object inside is asked, and either of two methods will do; without one
    // the answer is false. Other boxes are asked themselves.
    if (object_classname(box) == msyms().newobj) {
        t_object *o = jbox_get_object(box);
        if (!o)
            return false;
        if (objectHasMethod(o, msyms().dblclick))
            return true;
        return objectHasMethod(o, msyms().mousedoubleclick);
    }
    return objectHasMethod(box, msyms().mousedoubleclick);
}

void BoxComponent::mouseWheelMove(const juce::MouseEvent &event, const juce::MouseWheelDetails &wheel)
{
    if (!patcherComponent) {
        juce::Component::mouseWheelMove(event, wheel);
        return;
    }
    if (patcherComponent->mouseWheelMoveOverBox(event, wheel, this)) {
        // The canvas has left the wheel to the box. Without a "mousewheel" method it moves on to
        // the parent component.
        if (objectHasMethod(box, msyms().mousewheel))
            sendMouseWheelMessage(event, wheel.deltaX, wheel.deltaY);
        else
            juce::Component::mouseWheelMove(event, wheel);
        return;
    }
    if (!patcherComponent->getLocked() && patcherComponent->getPendingLines().isEmpty() &&
        objectHasMethod(box, msyms().mousewheeldirect)) {
        // The canvas kept the wheel from the normal path, so the object must claim this point
        // before it gets the event in an unlocked canvas.
        auto m = mouseMethod<MouseMethod>(box, msyms().wantsunlockedinteraction);
        const juce::Point<double> p = boxPointFromEvent(event);
        if (m && m(box, getView(), t_pt{p.x, p.y}, kiv_modifiers_from_juce_modifier_keys(event.mods, 0))) {
            // The object gets the addresses of JUCE's own event and wheel details, which are valid
            // only during this call.
            object_method(box, msyms().mousewheeldirect, getView(), const_cast<juce::MouseEvent *>(&event),
                          const_cast<juce::MouseWheelDetails *>(&wheel));
            return;
        }
    }
    // The default handler passes the event to the parent, so a wheel the box does not use is not
    // lost.
    juce::Component::mouseWheelMove(event, wheel);
}
