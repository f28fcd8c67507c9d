// Helpers of the tests of presses on boxes, moves, sizes and the edit
// commands: a canvas of a patcher made from document text (a view without
// a window), and mouse events made at canvas points and handed to the
// canvas's box handlers as a box component would hand them, with the
// toolkit's current modifiers set to the event's.
#ifndef KIV_TESTS_UI_CANVAS_BOXGESTURE_H
#define KIV_TESTS_UI_CANVAS_BOXGESTURE_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace kivtest {

class BoxGestureTest : public CanvasTest {
protected:
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        CanvasTest::TearDown();
    }

    // The canvas of a view without a window over the boxes and cords.
    PatcherComponent *open(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
    {
        p = patcher(boxes, "\"rect\": [100, 100, 640, 480]", lines);
        v = bareview(p);
        c = canvas(v);
        // Editing happens in the unlocked view, and its boxes lay
        // themselves out as in a shown view (size checks, text fitting).
        if (v)
            object_attr_setlong(v, gensym("locked"), 0);
        for (t_object *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b))
            jpatcher_update_box_before_vis(b);
        return c;
    }
    BoxComponent *comp(const char *id) const { return c->boxComponentFromBox(box(p, id)); }
    static t_rect rect_of(t_object *b, const char *kind = "patching_rect")
    {
        t_rect r{};
        jbox_get_rect_for_sym(b, gensym(kind), &r);
        return r;
    }
    t_rect rect_of(const char *id, const char *kind = "patching_rect") const { return rect_of(box(p, id), kind); }
    std::string undo_name() const
    {
        const char *n = jpatchercontroller_topundoname(c->getController());
        return n ? n : "";
    }
    long boxes() const
    {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            ++n;
        return n;
    }
    long cords() const
    {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            ++n;
        return n;
    }

    // A mouse event at the canvas point, for the box component.
    juce::MouseEvent at(BoxComponent *b, double x, double y, juce::ModifierKeys mods = {}, int clicks = 1,
                        bool dragged = false) const
    {
        const juce::Point<int> content = c->getZoomController()->canvasToContent(x, y);
        const juce::Point<float> local = b->getLocalPoint(c->getContentComponent(), content).toFloat();
        juce::ModifierKeys::currentModifiers = mods;
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local, mods, 1.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, b, b, now, downAt, now, clicks, dragged);
    }
    bool press(BoxComponent *b, int kind, double x, double y, juce::ModifierKeys mods = {}, long number = 0,
               bool fromBox = true, bool interactionStarts = false, int clicks = 1)
    {
        const juce::Point<int> content = c->getZoomController()->canvasToContent(x, y);
        downAt = b->getLocalPoint(c->getContentComponent(), content).toFloat();
        const juce::ModifierKeys buttons = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
        return c->mouseDown(at(b, x, y, mods.isPopupMenu() ? mods : buttons, clicks), b, kind, number, fromBox,
                            interactionStarts);
    }
    bool drag(BoxComponent *b, double x, double y, juce::ModifierKeys mods = {})
    {
        return c->mouseDrag(at(b, x, y, mods.withFlags(juce::ModifierKeys::leftButtonModifier), 1, true), b);
    }
    bool release(BoxComponent *b, double x, double y, juce::ModifierKeys mods = {}, bool dragged = false)
    {
        return c->mouseUp(at(b, x, y, mods, 1, dragged), b);
    }
    // A press on the box's content at (x, y), drags in steps to (x + dx,
    // y + dy) and the release there.
    void dragBy(BoxComponent *b, double x, double y, double dx, double dy, juce::ModifierKeys mods = {},
                int kind = HitBoxContent, long number = 0)
    {
        press(b, kind, x, y, mods, number);
        for (int i = 1; i <= 4; ++i)
            drag(b, x + dx * i / 4, y + dy * i / 4, mods);
        release(b, x + dx, y + dy, mods, true);
    }
    std::vector<t_object *> selected() const
    {
        std::vector<t_object *> out;
        for (SelectableComponent *s : c->getBoxSelection())
            if (auto *b = dynamic_cast<BoxComponent *>(s))
                out.push_back(b->getBox());
        return out;
    }

    static juce::ModifierKeys shift() { return juce::ModifierKeys(juce::ModifierKeys::shiftModifier); }
    static juce::ModifierKeys alt() { return juce::ModifierKeys(juce::ModifierKeys::altModifier); }
    static juce::ModifierKeys command() { return juce::ModifierKeys(juce::ModifierKeys::commandModifier); }

    t_object *p = nullptr;
    t_object *v = nullptr;
    PatcherComponent *c = nullptr;
    juce::Point<float> downAt;
};

}  // namespace kivtest

#endif
