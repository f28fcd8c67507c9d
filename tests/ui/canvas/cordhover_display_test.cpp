// The hover look on the test display: the real pointer moved onto a cord
// of an unlocked window gives the cord its shadow, and only round the
// cord; moved off, the window shows what it showed before. A selected
// cord's end handle under the real pointer: its cursor, the cord it gives
// the hit test while pressed, and the cord freed in the middle of the
// press. And what the pointer is over, as the patcher's services ask it:
// a box, the canvas's patcher, or nothing outside the windows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/mouseobject.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::sym;

class CordHoverOnDisplay : public kivtest::CanvasTest {
protected:
    // Opens a patcher of two boxes and a cord between them in its window,
    // unlocked, and waits until the window shows what the canvas draws.
    bool show()
    {
        doc = patcher({kivtest::ui_box("obj-1", "t b", 40, 40), kivtest::ui_box("obj-2", "print", 40, 160)},
                      "\"rect\": [200, 150, 300, 240]", {kivtest::ui_line("obj-1", 0, "obj-2", 0)});
        view = in_window(doc);
        canvas = CanvasTest::canvas(view);
        window = canvas ? kivtest::window_of(*canvas) : 0;
        if (!window)
            return false;
        object_attr_setlong(view, sym("locked"), 0);
        kivtest::Pixels ignored;
        return kivtest::serve_until([&] { return screen_shows_canvas(&ignored); });
    }

    // The screen over the canvas shows exactly what the canvas draws now
    // (a shadow is too few pixels for a tolerance).
    bool screen_shows_canvas(kivtest::Pixels *shown) { return screen_shows(*canvas, shown, kivtest::kSamePixels); }

    // Moves the real pointer to the canvas point (patcher units).
    void point_at_canvas(juce::Point<float> p)
    {
        const juce::Point<int> c = canvas->getZoomController()->canvasToContent(p.x, p.y);
        const juce::Point<int> in = canvas->getTopLevelComponent()->getLocalPoint(canvas->getContentComponent(), c);
        input().move_in(window, in.x, in.y);
    }

    // Whether the toolkit's mouse stands at the canvas point now.
    bool mouse_at_canvas(juce::Point<float> p)
    {
        const juce::Point<int> c = canvas->getZoomController()->canvasToContent(p.x, p.y);
        const juce::Point<int> screen = canvas->getContentComponent()->localPointToGlobal(c);
        return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == screen;
    }

    t_object *doc = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    unsigned long window = 0;
};

TEST_F(CordHoverOnDisplay, ACordUnderThePointerShowsItsShadowAndOnlyRoundItself)
{
    ASSERT_TRUE(show());
    ASSERT_EQ(canvas->getPatchlineComponents().size(), 1);
    PatchlineComponent *cord = canvas->getPatchlineComponents().getFirst();
    t_object *line = cord->getLine();
    // Away from the cord first, so that reaching it is a move over the canvas.
    const juce::Point<float> away{220, 100};
    point_at_canvas(away);
    ASSERT_TRUE(kivtest::serve_until([&] { return mouse_at_canvas(away); }));
    kivtest::Pixels before;
    ASSERT_TRUE(kivtest::serve_until([&] { return screen_shows_canvas(&before); }));
    EXPECT_FALSE(cord->isHovered());

    const juce::Path &path = jpatchline_getpath(line)->p;
    const juce::Point<float> middle = path.getPointAlongPath(path.getLength() / 2);
    point_at_canvas(middle);
    kivtest::Pixels hovered;
    ASSERT_TRUE(kivtest::serve_until([&] {
        return cord->isHovered() && screen_shows_canvas(&hovered) &&
               !kivtest::images_match(hovered.view(), before.view(), kivtest::kSamePixels);
    })) << "the cord under the pointer never showed its hover look";
    kivtest::write_png(hovered, kivtest::screenshot_path("kiv_cord_hovered"));
    kivtest::write_png(before, kivtest::screenshot_path("kiv_cord_plain"));
    EXPECT_EQ(canvas->getHoverKind(), HitPatchline);
    EXPECT_EQ(canvas->getHoverComponent(), cord);

    // What changed lies round the cord (its shadow, 2 pixels at zoom 1),
    // and is darker: the boxes and the rest of the canvas are as before.
    const juce::Rectangle<int> screenCanvas = canvas->getScreenBounds();
    const juce::Rectangle<int> cordOnCanvas =
        canvas->getLocalArea(canvas->getPatchlineLayer(), cord->getBounds()).expanded(1);
    int changed = 0, darker = 0, outside = 0;
    for (int y = 0; y < hovered.height; ++y)
        for (int x = 0; x < hovered.width; ++x) {
            const uint32_t a = before.argb[size_t(y) * before.width + x];
            const uint32_t b = hovered.argb[size_t(y) * hovered.width + x];
            if (a == b)
                continue;
            ++changed;
            const juce::Colour ca(a), cb(b);
            if (cb.getPerceivedBrightness() < ca.getPerceivedBrightness())
                ++darker;
            if (!cordOnCanvas.contains(x, y))
                ++outside;
        }
    EXPECT_GT(changed, 50) << "see " << kivtest::screenshot_path("kiv_cord_hovered");
    EXPECT_EQ(darker, changed);
    EXPECT_EQ(outside, 0) << "the canvas at " << screenCanvas.toString() << ", the cord at "
                          << cordOnCanvas.toString();

    // Off the cord again: no shadow, the window as before.
    point_at_canvas(away);
    kivtest::Pixels after;
    EXPECT_TRUE(kivtest::serve_until([&] {
        return !cord->isHovered() && screen_shows_canvas(&after) && kivtest::images_match(after.view(), before.view(), kivtest::kSamePixels);
    })) << "the shadow stayed";
    EXPECT_EQ(canvas->getHoverComponent(), nullptr);
}

TEST_F(CordHoverOnDisplay, AHeldHandleGivesTheHitTestItsCordAndItsCordMayGoMidPress)
{
    ASSERT_TRUE(show());
    PatchlineComponent *cord = canvas->getPatchlineComponents().getFirst();
    canvas->getLineSelection().selectOnly(cord);
    ASSERT_EQ(cord->getNumHandles(), 2);
    PatchlineHandleComponent *end = cord->getHandle(1);
    ASSERT_TRUE(kivtest::serve_until([&] { return end->isShowing() && !end->getBounds().isEmpty(); }));
    const juce::Point<float> centre = end->getCentre();
    point_at_canvas(centre);
    ASSERT_TRUE(kivtest::serve_until([&] { return end->isMouseOver(); })) << "the pointer never reached the handle";
    EXPECT_EQ(canvas->getMouseOverHandle(), end);
    // Option held: the copying cursor, from the next move on.
    input().key_down("Alt_L");
    point_at_canvas(centre + juce::Point<float>(1, 0));
    EXPECT_TRUE(kivtest::serve_until([&] {
        return end->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::CopyingCursor);
    }));
    input().key_up("Alt_L");
    point_at_canvas(centre);
    EXPECT_TRUE(kivtest::serve_until([&] {
        return end->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::NormalCursor);
    }));

    // Pressed, the handle's cord is the cord under the mouse wherever the
    // hit test looks.
    const juce::Point<int> empty = canvas->getZoomController()->canvasToContent(220.0, 100.0);
    long segment = -1;
    EXPECT_EQ(canvas->getPatchLineAt(empty, &segment), nullptr);
    input().press();
    ASSERT_TRUE(kivtest::serve_until([&] { return end->isPressed(); }));
    EXPECT_EQ(canvas->getPatchLineAt(empty, &segment), cord);
    // The cord goes in the middle of the press: the canvas keeps nothing
    // of its handle, and the release finds nothing to end.
    object_free(cord->getLine());
    EXPECT_EQ(canvas->getPatchlineComponents().size(), 0);
    EXPECT_EQ(canvas->getMouseOverHandle(), nullptr);
    EXPECT_EQ(canvas->getPatchLineAt(empty, &segment), nullptr);
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    input().release();
    EXPECT_TRUE(kivtest::serve_until([&] { return !mouse.isDragging() && !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }));
    EXPECT_EQ(canvas->getHideWhenDraggingLayer()->getNumChildComponents(), 0);
}

TEST_F(CordHoverOnDisplay, ThePointerIsOverABoxOrTheCanvassPatcherOrNothing)
{
    ASSERT_TRUE(show());
    ASSERT_EQ(canvas->getPatchlineComponents().size(), 1);
    t_object *box = jpatchline_get_box2(canvas->getPatchlineComponents().getFirst()->getLine());
    ASSERT_NE(box, nullptr);
    struct Case {
        const char *where;
        juce::Point<float> at;
        t_object *over;
    } cases[] = {
        {"a box", {60, 170}, box},
        {"the empty canvas", {220, 100}, doc},
    };
    for (const Case &k : cases) {
        point_at_canvas(k.at);
        ASSERT_TRUE(kivtest::serve_until([&] { return mouse_at_canvas(k.at); })) << k.where;
        EXPECT_EQ(jmouse_getobject(), k.over) << k.where;
        // The patcher's services reach the same answer through the views' piece.
        EXPECT_EQ(kivpatcher_jmouse_getobject(), k.over) << k.where;
    }
    // Outside every window the pointer is over nothing of ours.
    const juce::Rectangle<int> outside = canvas->getTopLevelComponent()->getScreenBounds();
    input().move(outside.getRight() + 40, outside.getBottom() + 40);
    ASSERT_TRUE(kivtest::serve_until([&] {
        return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() ==
               juce::Point<int>(outside.getRight() + 40, outside.getBottom() + 40);
    }));
    EXPECT_EQ(jmouse_getobject(), nullptr);
}

}  // namespace
