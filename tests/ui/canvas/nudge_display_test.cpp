// Arrow keys on the test display: each nudge of selected boxes, typed on
// the real keyboard into a patcher window, leaves the window showing what
// the canvas draws then: the boxes where they went, their sizing handles
// with them, the cords that follow a moved end or both, and nothing left
// where any of them stood.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "tests/support/ondisplay.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"

namespace {

using kivtest::sym;

// Cords crossing where one was repainted and the other not blend a unit
// apart from a frame drawn whole; a box or cord left behind, or missing,
// is tens of units off.
constexpr kivtest::ImageTolerance kRepaintedPixels{4, 0.1};

class NudgeOnDisplay : public kivtest::CanvasTest {
protected:
    // The screen over the canvas shows what the canvas draws now.
    bool screen_shows_canvas(kivtest::Pixels *shown) { return screen_shows(*canvas, shown, kRepaintedPixels); }

    static t_rect rect_of(t_object *box)
    {
        t_rect r{};
        jbox_get_rect_for_sym(box, sym("patching_rect"), &r);
        return r;
    }

    PatcherComponent *canvas = nullptr;
};

TEST_F(NudgeOnDisplay, EachNudgeLeavesTheWindowShowingWhatTheCanvasDraws)
{
    // A, C and E are selected, A far from the others: the cords A-B, A-D
    // and C-D follow one moved end, C-E both.
    t_object *doc = patcher({kivtest::ui_box("obj-a", "t b", 30, 30), kivtest::ui_box("obj-b", "print", 40, 150),
                             kivtest::ui_box("obj-c", "t b", 220, 40), kivtest::ui_box("obj-d", "print", 160, 200),
                             kivtest::ui_box("obj-e", "print", 260, 120)},
                            "\"rect\": [200, 150, 340, 260]",
                            {kivtest::ui_line("obj-a", 0, "obj-b", 0), kivtest::ui_line("obj-a", 0, "obj-d", 0),
                             kivtest::ui_line("obj-c", 0, "obj-d", 0), kivtest::ui_line("obj-c", 0, "obj-e", 0)});
    t_object *view = in_window(doc);
    ASSERT_NE(view, nullptr);
    canvas = CanvasTest::canvas(view);
    const unsigned long window = kivtest::window_of(*canvas);
    ASSERT_NE(window, 0u);
    object_attr_setlong(view, sym("locked"), 0);
    t_object *a = box(doc, "obj-a");
    select(view, {a, box(doc, "obj-c"), box(doc, "obj-e")});
    // The pointer off the window: nothing is hovered.
    const juce::Rectangle<int> screen = canvas->getScreenBounds();
    input().move(screen.getRight() + 60, screen.getBottom() + 60);
    input().activate(window);
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::has_display_focus(input(), *canvas); }));
    canvas->getContentComponent()->grabKeyboardFocus();
    kivtest::Pixels shown;
    ASSERT_TRUE(kivtest::serve_until([&] {
        return canvas->getContentComponent()->hasKeyboardFocus(false) && screen_shows_canvas(&shown);
    }));

    for (const char *key : {"Right", "Right", "Down", "shift+Left", "Up"}) {
        const t_rect before = rect_of(a);
        input().key(key);
        EXPECT_TRUE(kivtest::serve_until([&] {
            const t_rect now = rect_of(a);
            return (now.x != before.x || now.y != before.y) && screen_shows_canvas(&shown);
        })) << key << ": the window does not show what the canvas draws, see "
            << kivtest::screenshot_path("kiv_nudge_shown");
        kivtest::write_png(shown, kivtest::screenshot_path("kiv_nudge_shown"));
    }
}

}  // namespace
