// A group of three boxes in the program's window, driven by the real mouse
// and keyboard: a click on one of its boxes selects the group, whose frame
// shows its eight handles; dragging the frame's bottom-right handle spaces
// the boxes out, and with Ctrl held scales them and their text, each drag
// one step that Ctrl+Z takes back and Ctrl+Shift+Z makes again; Ctrl+C and
// Ctrl+V make a copy that is a group of its own, and the Edit menu's
// Duplicate another. The document saved at the end of the run is the
// reference byte for byte, its groups following its boxes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;
using kivtest::part;
using kivtest::pixels_unlike;

class BoxGroupsOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // Waits until the area no longer shows the pixels: the program has
    // taken the input that changes it. The pointer stays until then: a
    // program busy elsewhere may read the pointer's place only when it
    // comes to the events, and take a release for one where the pointer
    // went next.
    bool changed_from(const ScreenRect &area, const Pixels &was)
    {
        return serve([&] {
            const Pixels now = kivtest::screenshot(*input, area);
            return now.width == area.width && now.argb != was.argb;
        }, 30000);
    }
    // Presses at the point, moves there by the distance in steps and lets
    // go; back once the canvas has changed.
    bool dragBy(const OnScreen &s, int x, int y, int dx, int dy)
    {
        const Pixels was = kivtest::screenshot(*input, s.canvas);
        input->move(x, y);
        input->press(1);
        for (int i = 1; i <= 6; ++i)
            input->move(x + dx * i / 6, y + dy * i / 6);
        input->release(1);
        return changed_from(s.canvas, was);
    }
};

TEST_F(BoxGroupsOnScreen, AGroupIsSelectedScaledCopiedAndDuplicatedAsOne)
{
    bundle_in("tmetro");
    const std::string file = copy_in(kivtest::e2e_document("grouped.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("grouped", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    const int awayX = s.canvas.x + s.canvas.width + 40, awayY = s.canvas.y + 150;
    input->move(awayX, awayY);
    const Pixels before = settled(s.canvas);
    kivtest::write_png(before, kivtest::screenshot_path("e2e_grouped_before"));

    // The group's boxes span (30, 30) to (210, 102) on the canvas; the
    // frame and its handles stand 6 units around that.
    const ScreenRect frame{s.canvas.x + 18, s.canvas.y + 18, 204, 96};
    const Pixels unselected = kivtest::screenshot(*input, frame);
    input->move(s.canvas.x + 150, s.canvas.y + 40);
    input->click(1);
    ASSERT_TRUE(changed_from(frame, unselected)) << "the click selected nothing";
    input->move(awayX, awayY);
    EXPECT_TRUE(shows("grouped_selected", [&] { return frame; })) << "the group selected, its frame with handles";
    const Pixels selected = settled(s.canvas);

    // The bottom-right handle's middle, dragged by (60, 30): the boxes
    // spaced, their sizes kept.
    const int handleX = s.canvas.x + 209, handleY = s.canvas.y + 101;
    ASSERT_TRUE(dragBy(s, handleX, handleY, 60, 30)) << "the drag changed nothing";
    input->move(awayX, awayY);
    EXPECT_TRUE(shows("grouped_spaced", [&] { return s.canvas; })) << "spaced";
    input->key("ctrl+z");
    EXPECT_TRUE(comes_to_show(s.canvas, selected)) << "after ctrl+z";
    input->key("ctrl+shift+z");
    EXPECT_TRUE(shows("grouped_spaced", [&] { return s.canvas; })) << "after ctrl+shift+z";
    input->key("ctrl+z");
    EXPECT_TRUE(comes_to_show(s.canvas, selected)) << "back before the spacing";

    // With Ctrl held the same drag scales the boxes and their text.
    input->key_down("ctrl");
    ASSERT_TRUE(dragBy(s, handleX, handleY, 60, 30)) << "the drag changed nothing";
    input->key_up("ctrl");
    input->move(awayX, awayY);
    EXPECT_TRUE(shows("grouped_scaled", [&] { return s.canvas; })) << "scaled";
    input->key("ctrl+z");
    EXPECT_TRUE(comes_to_show(s.canvas, selected)) << "after ctrl+z";
    input->key("ctrl+shift+z");
    EXPECT_TRUE(shows("grouped_scaled", [&] { return s.canvas; })) << "after ctrl+shift+z";

    // A copy pasted is a group of its own, and so is the duplicate the
    // Edit menu makes of it.
    input->key("ctrl+c");
    input->key("ctrl+v");
    EXPECT_TRUE(shows("grouped_pasted", [&] { return s.canvas; })) << "pasted";
    // The menu is up once the place of its Duplicate item has changed; the
    // item is chosen once it shows the pointer over it (the menu follows
    // the pointer on a timer of its own).
    const ScreenRect item{s.area.x + 110, s.area.y + 163, 120, 16};
    const Pixels under = kivtest::screenshot(*input, item);
    input->move(s.area.x + 120, s.area.y + 12);
    input->click(1);
    Pixels up;
    ASSERT_TRUE(serve([&] {
        up = kivtest::screenshot(*input, item);
        return up.width == item.width && up.argb != under.argb;
    }, 20000)) << "no Edit menu\n" << console_of(kiv);
    const Pixels menuUp = settled(item);
    input->move(s.area.x + 145, s.area.y + 171);
    ASSERT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, item);
        return now.width == item.width && now.argb != menuUp.argb;
    }, 20000)) << "Duplicate never showed the pointer over it\n" << console_of(kiv);
    const Pixels menuOver = kivtest::screenshot(*input, s.canvas);
    input->click(1);
    ASSERT_TRUE(changed_from(s.canvas, menuOver)) << "Duplicate did nothing";
    input->move(awayX, awayY);
    EXPECT_TRUE(shows("grouped_duplicated", [&] { return s.canvas; })) << "duplicated";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "grouped_saved.kivpat"));
}

}  // namespace
