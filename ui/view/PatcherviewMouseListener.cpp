// Objects watching the mouse over a patcher view: each toolkit mouse event
// over the canvas (or inside it) becomes a direct call of the object's
// method of the event's name, with the view, the canvas point and the
// modifier bits.
#include "ui/view/PatcherviewMouseListener.h"

#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/view/boxkeys.h"
#include "ui/view/patcherview_internal.h"

namespace {

using pointer_fn = void (*)(t_object *, t_object *, t_pt, long);
using wheel_fn = void (*)(t_object *, t_object *, t_pt, long, double, double);

// A plain cast without a type check; null stays null, which the callers test for.
t_patcherview *as_view(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }

// The direct call of the message on the object that holds it (a lookup
// that finds nothing gives a function that does nothing).
template <typename Fn>
Fn direct(t_object *object, const char *message, t_object **target)
{
    t_symbol *s = gensym(message);
    *target = static_cast<t_object *>(object_method_direct_getobject(object, s));
    // Nothing checks the arguments of a direct call, so Fn must match the signature the object's
    // method was written with.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(object_method_direct_getmethod(object, s)));
}

}  // namespace

PatcherviewMouseListener::PatcherviewMouseListener(t_object *v, t_object *o, PatcherComponent *c)
    : view(v), object(o), canvas(c)
{
    if (c)
        c->addMouseListener(this, true);
}

PatcherviewMouseListener::~PatcherviewMouseListener()
{
    // The canvas may be deleted before its listeners; the pointer is then null and there is
    // nothing to unregister from.
    if (juce::Component *c = canvas.getComponent())
        c->removeMouseListener(this);
}

long PatcherviewMouseListener::getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_pt *point) const
{
    // Without a canvas the point is left as the caller set it, and the modifiers are still
    // returned.
    auto *c = dynamic_cast<PatcherComponent *>(canvas.getComponent());
    if (c && point) {
        const juce::Point<float> p = e.getEventRelativeTo(c->getContentComponent()).position;
        ZoomController *zoom = c->getZoomController();
        // The origin is subtracted before the zoom is undone; the other order would scale the
        // offset too. With the origin at (100, 50) and an inverse that halves, a content point of
        // (300, 250) becomes (200, 200) and then (100, 100).
        juce::Point<float> q = p - zoom->getOrigin().toFloat();
        zoom->getInverseTransform().transformPoint(q.x, q.y);
        point->x = q.x;
        point->y = q.y;
    }
    return kiv_modifiers_from_juce_modifier_keys(e.mods, 0);
}

void PatcherviewMouseListener::send(const char *message, const juce::MouseEvent &e)
{
    // Zeroed first, so the object gets (0, 0) when the canvas is gone.
    t_pt pt{};
    const long mods = getMouseCoordinatesAndModifiers(e, &pt);
    t_object *target = nullptr;
    // The call goes to the object found to hold the method, or to the watching object when none is
    // given. Keep it as the last step: a method that removes its own listener deletes this one.
    if (auto fn = direct<pointer_fn>(object, message, &target))
        fn(target ? target : object, view, pt, mods);
}

void PatcherviewMouseListener::mouseMove(const juce::MouseEvent &e) { send("mousemove", e); }
void PatcherviewMouseListener::mouseEnter(const juce::MouseEvent &e) { send("mouseenter", e); }
void PatcherviewMouseListener::mouseExit(const juce::MouseEvent &e) { send("mouseleave", e); }
void PatcherviewMouseListener::mouseDown(const juce::MouseEvent &e) { send("mousedown", e); }
void PatcherviewMouseListener::mouseDrag(const juce::MouseEvent &e) { send("mousedrag", e); }
void PatcherviewMouseListener::mouseUp(const juce::MouseEvent &e) { send("mouseup", e); }
void PatcherviewMouseListener::mouseDoubleClick(const juce::MouseEvent &e) { send("mousedoubleclick", e); }

// The wheel does not go through send because its method takes two more arguments, the horizontal
// and vertical deltas, widened to double.
void PatcherviewMouseListener::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel)
{
    t_pt pt{};
    const long mods = getMouseCoordinatesAndModifiers(e, &pt);
    t_object *target = nullptr;
    if (auto fn = direct<wheel_fn>(object, "mousewheel", &target))
        fn(target ? target : object, view, pt, mods, wheel.deltaX, wheel.deltaY);
}

// Adding the same object twice is not refused: it makes two listeners, and each event then reaches
// the object twice.
long patcherview_addmouselistener(t_object *view, t_object *object)
{
    t_patcherview *x = as_view(view);
    if (!x || !object || !x->patchercomponent)
        return -1;
    // The list is made with the first listener, so the other functions here must expect it to be
    // null.
    if (!x->mouselisteners) {
        x->mouselisteners = linklist_new();
        if (!x->mouselisteners)
            return -1;
        // The entries are the view's own listeners, deleted here.
        linklist_flags(x->mouselisteners, LINKLIST_FLAG_DATA);
    }
    // The constructor already registers with the canvas, so when the append fails the listener
    // must be deleted, which unregisters it again.
    auto *l = new PatcherviewMouseListener(view, object, x->patchercomponent);
    if (linklist_append(x->mouselisteners, l) < 0) {
        delete l;
        return -1;
    }
    return 0;
}

long patcherview_removemouselistener(t_object *view, t_object *object)
{
    t_patcherview *x = as_view(view);
    if (!x || !x->mouselisteners)
        return -1;
    long removed = 0;
    // Going backwards keeps the indices still to visit valid when an entry is taken out. With
    // entries A, B, A and object A, indices 2 and 0 are removed, B stays, and the result is 0.
    for (long i = static_cast<long>(linklist_getsize(x->mouselisteners)); --i >= 0;) {
        auto *l = static_cast<PatcherviewMouseListener *>(linklist_getindex(x->mouselisteners, i));
        if (l && l->getObject() == object) {
            // The entry leaves the list before it is deleted, so the list never holds a dangling
            // pointer here.
            linklist_chuckindex(x->mouselisteners, i);
            delete l;
            ++removed;
        }
    }
    return removed > 0 ? 0 : -1;
}

// Each delete also unregisters from the canvas if that still exists. The list itself stays with
// the view, empty, and is not freed here.
void patcherview_deletemouselisteners(t_object *view)
{
    t_patcherview *x = as_view(view);
    if (!x || !x->mouselisteners)
        return;
    for (long i = static_cast<long>(linklist_getsize(x->mouselisteners)); --i >= 0;)
        delete static_cast<PatcherviewMouseListener *>(linklist_getindex(x->mouselisteners, i));
    // The entries now point to deleted listeners, so the list must be emptied before anything
    // reads it again.
    linklist_clear(x->mouselisteners);
}
