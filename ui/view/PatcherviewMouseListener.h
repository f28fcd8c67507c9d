// An object watching the mouse over a patcher view: every toolkit mouse
// event over the view's canvas or anything inside it reaches the object as
// a message ("mousemove", "mouseenter", "mouseleave", "mousedown",
// "mousedrag", "mouseup", "mousedoubleclick", "mousewheel") with the view,
// the point in canvas units and the system's modifier bits. The view makes
// one per object that asks ("addmouselistener") and deletes them
// ("removemouselistener", or with itself). Main thread only.
#ifndef KIV_UI_VIEW_PATCHERVIEWMOUSELISTENER_H
#define KIV_UI_VIEW_PATCHERVIEWMOUSELISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"
#include "kiv/rect.h"

class PatcherComponent;

class PatcherviewMouseListener final : public juce::MouseListener {
public:
    PatcherviewMouseListener(t_object *view, t_object *object, PatcherComponent *canvas);
    ~PatcherviewMouseListener() override;

    t_object *getObject() const { return object; }
    // The event's point in canvas units and its modifier bits (without the
    // auto-repeat bit).
    long getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_pt *point) const;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    void send(const char *message, const juce::MouseEvent &e);

    t_object *view;
    t_object *object;
    juce::Component::SafePointer<juce::Component> canvas;

    JUCE_DECLARE_NON_COPYABLE(PatcherviewMouseListener)
};

// The view's "addmouselistener" (0, or -1 without view, object or canvas)
// and "removemouselistener" (0 when one was removed, else -1); the view's
// free deletes what is left.
long patcherview_addmouselistener(t_object *view, t_object *object);
long patcherview_removemouselistener(t_object *view, t_object *object);
void patcherview_deletemouselisteners(t_object *view);

#endif
