// Helpers of the mouse gesture and connecting tests: mouse events made for
// a canvas's content component at canvas points (zoom 1: canvas units are
// content pixels), the place of a box's inlet or outlet as the hover search
// finds it, and the controller's undo names.
#ifndef KIV_TESTS_UI_CANVAS_GESTURETESTUTIL_H
#define KIV_TESTS_UI_CANVAS_GESTURETESTUTIL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "tests/ui/canvas/cordhoverutil.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/ZoomController.h"

namespace gesturetest {

// A press, drag or release at the canvas point; the press it belongs to
// was at `down` (the point itself when not given) and `clicks` counts it.
inline juce::MouseEvent event(PatcherComponent *c, juce::Point<double> at, juce::ModifierKeys mods = {},
                              juce::Point<double> down = {-1e9, -1e9}, int clicks = 1, bool dragged = false)
{
    juce::Component *content = c->getContentComponent();
    const juce::Point<float> p = c->getZoomController()->canvasToContent(at.x, at.y).toFloat();
    const juce::Point<float> d =
        down.x < -1e8 ? p : c->getZoomController()->canvasToContent(down.x, down.y).toFloat();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0, 0, 0, 0, 0, content,
                            content, now, d, now, clicks, dragged || d != p);
}

inline juce::ModifierKeys left(int more = 0) { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | more); }

// The name of the step Undo would undo ("" when none).
inline std::string undo_name(PatcherComponent *c)
{
    const char *n = jpatchercontroller_topundoname(c->getController());
    return n ? n : "";
}
inline std::string redo_name(PatcherComponent *c)
{
    const char *n = jpatchercontroller_topredoname(c->getController());
    return n ? n : "";
}

// A point over inlet (or outlet) n of the box where the hover search, with
// cords pending, names it; (-1, -1) when none does. The search moves the
// pending cords' open ends and the mouse history.
inline juce::Point<double> io_point(PatcherComponent *c, t_object *box, long n, bool inlet)
{
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    const double y = inlet ? r.y + 1 : r.y + r.height - 1;
    // The mouse comes down onto the box, as a hand brings it.
    for (double k = 10; k > 0; --k)
        c->addCanvasPointToHistory({static_cast<float>(r.x), static_cast<float>(y - 10 * k)});
    for (double x = r.x; x < r.x + r.width; x += 1) {
        c->updatePendingLinesEndpoint(c->getZoomController()->canvasToContent(x, y));
        auto *b = dynamic_cast<BoxComponent *>(c->getHoverComponent());
        if (b && b->getBox() == box && c->getHoverKind() == (inlet ? HitInlet : HitOutlet) && c->getHoverIndex() == n)
            return {x, y};
    }
    return {-1, -1};
}

}  // namespace gesturetest

#endif
