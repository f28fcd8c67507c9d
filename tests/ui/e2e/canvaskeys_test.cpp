// The canvas's keys in the running program: a clicked box nudged right
// three times by one unit and down once by the grid's step (Shift), each
// nudge after the last one's merge window, is four edits; Ctrl+Right walks
// to the nearest box on the right, Alt+Down to its first leaving cord, and
// Delete takes the cord away (undone, it comes back as straight as it
// was); a box dragged until its left edge is two units from another's
// lands exactly aligned, with a guide between the two while the drag
// lasts. Ctrl+Z takes each edit back and Ctrl+Shift+Z makes it again; the
// document saved at the end is the reference byte for byte and shows the
// same when opened again. A pointer resting inside a box's left edge
// brings the box's action button; pressed, it opens the box's action
// menu, which a package's plug-in brings with interface definitions of
// its own: released away from the menu it chooses nothing, dragged onto
// "Clear" it takes the box away, one edit of the view.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;

// Grid 15 without grid snapping, snapping to other boxes on: A and B on a
// row, B joined to C below it, D further right on C's row.
const char *kDocument =
    R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "gridsize": [15.0, 15.0],
 "gridsnaponopen": 0, "objectsnaponopen": 1, "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "int 1", "numinlets": 2, "numoutlets": 1, "outlettype": ["int"], "patching_rect": [30.0, 30.0, 60.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "int 2", "numinlets": 2, "numoutlets": 1, "outlettype": ["int"], "patching_rect": [150.0, 30.0, 60.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "int 3", "numinlets": 2, "numoutlets": 1, "outlettype": ["int"], "patching_rect": [150.0, 150.0, 60.0, 22.0]}},
 {"box": {"id": "obj-4", "kivclass": "newobj", "text": "int 4", "numinlets": 2, "numoutlets": 1, "outlettype": ["int"], "patching_rect": [232.0, 220.0, 60.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}})";

class CanvasKeysOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &k)
    {
        return testing::PrintToString(k.console()) + "\n" + testing::PrintToString(k.log());
    }
    int sx(int x) const { return s.canvas.x + x; }
    int sy(int y) const { return s.canvas.y + y; }
    // The pointer at rest over the canvas's empty bottom right, where no
    // hover shows and the keys typed reach the canvas under it.
    void away() { input->move(sx(380), sy(285)); }
    // Waits until the canvas no longer shows the picture; the first
    // picture that differs through seen.
    bool comes_to_differ(const Pixels &was, Pixels *seen = nullptr)
    {
        return serve([&] {
            Pixels now = kivtest::screenshot(*input, s.canvas);
            const bool differs = now.width == was.width && now.argb != was.argb;
            if (differs && seen)
                *seen = std::move(now);
            return differs;
        }, 30000);
    }
    // Whether the pictures agree on both sides of B's cord as the document
    // has it (straight down x = 158 to 160 from B to C), a unit clear of it.
    static testing::AssertionResult beside_the_cord_alike(const Pixels &now, const Pixels &opened)
    {
        const kivtest::PixelShare exact{8, 1.0};
        for (const int x : {130, 162}) {
            testing::AssertionResult agreed =
                kivtest::images_agree(part(now, x, 60, 27, 80), part(opened, x, 60, 27, 80), exact);
            if (!agreed)
                return agreed << (x < 159 ? " left" : " right") << " of the cord";
        }
        return testing::AssertionSuccess();
    }
    // Presses the key and waits until the canvas shows what it did.
    void step(const std::string &key)
    {
        const Pixels was = kivtest::screenshot(*input, s.canvas);
        input->key(key);
        EXPECT_TRUE(comes_to_differ(was)) << key << " changed nothing\n" << console_of(*kiv);
    }
    // The pixels of the canvas's column x from y0 to y1 unlike the
    // canvas's own colour there (read at the column's top).
    long marked(const Pixels &p, int x, int y0, int y1)
    {
        const uint32_t ground = p.argb[size_t(y0) * p.width + 5];
        return kivtest::pixels_unlike(part(p, x, y0, 1, y1 - y0), ground, 24);
    }
    // A click on the empty canvas takes the selection away. Two presses
    // at one place within the double-click time are a double-click, which
    // opens a new object box there: six quick undos take less than that
    // time, so each of these clicks presses somewhere else, further apart
    // than a double-click's presses may be.
    void click_empty()
    {
        static const int spots[][2] = {{370, 120}, {370, 180}, {100, 260}};
        const int *at = spots[empty_clicks++ % 3];
        input->move(sx(at[0]), sy(at[1]));
        input->click(1);
    }
    int empty_clicks = 0;

    OnScreen s;
    kivtest::KivProcess *kiv = nullptr;
};

TEST_F(CanvasKeysOnScreen, NudgesWalksADeletedCordAndAnAlignedDragAreUndoneRedoneAndSaved)
{
    const std::string file = tree.write("nudge.kivpat", kDocument);
    kiv = &start({"--write", "--run-for=600000", file});
    s = window_titled("nudge", 300);
    ASSERT_NE(s.window, 0u) << console_of(*kiv);
    ASSERT_TRUE(focus(s));
    away();
    const Pixels opened = settled(s.canvas);
    kivtest::write_png(opened, kivtest::screenshot_path("e2e_canvaskeys_start"));

    // A click on A selects it and gives the canvas the keyboard.
    input->move(sx(60), sy(41));
    input->click(1);
    away();
    ASSERT_TRUE(comes_to_differ(opened)) << "the click selected nothing\n" << console_of(*kiv);
    // Moves of the same boxes a fifth of a second apart or less are one
    // step, as a key held down is: each nudge waits that long out.
    for (const char *key : {"Right", "Right", "Right", "shift+Down"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        step(key);
    }
    // The nearest box right of A, then its first leaving cord, deleted.
    step("ctrl+Right");
    step("alt+Down");
    step("Delete");

    // B dragged right by 80: its left edge would stand at 230, two units
    // from D's (232), and lands on it; a guide runs down x = 232 from B
    // to D while the drag lasts, and goes with the release.
    const Pixels before_drag = settled(s.canvas);
    input->move(sx(180), sy(41));
    input->press(1);
    for (int i = 1; i <= 8; ++i)
        input->move(sx(180 + 80 * i / 8), sy(41));
    Pixels during;
    EXPECT_TRUE(serve([&] {
        during = kivtest::screenshot(*input, s.canvas);
        return during.width > 0 && marked(during, 232, 60, 215) > 100;
    }, 30000)) << "no guide at x = 232 during the drag";
    kivtest::write_png(during, kivtest::screenshot_path("e2e_canvaskeys_guide"));
    input->release(1);
    away();
    EXPECT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        return now.width > 0 && marked(now, 232, 60, 215) == 0;
    }, 30000)) << "the guide stayed after the release";
    EXPECT_TRUE(comes_to_differ(before_drag));
    click_empty();
    away();
    const Pixels last = settled(s.canvas);
    kivtest::write_png(last, kivtest::screenshot_path("e2e_canvaskeys_end"));

    // Six edits: three nudges, the grid step, the deletion, the drag.
    for (int i = 0; i < 6; ++i) {
        const Pixels was = kivtest::screenshot(*input, s.canvas);
        input->key("ctrl+z");
        Pixels now;
        EXPECT_TRUE(comes_to_differ(was, &now)) << "undo " << i + 1 << " changed nothing";
        // The second undo brings the deleted cord back: straight in every
        // picture until the canvas stands still, as it was, not bending
        // into place as a cord just drawn to a box does.
        if (i == 1 && now.width > 0) {
            testing::AssertionResult straight = beside_the_cord_alike(now, opened);
            Pixels last = now;
            int same = 0;
            serve([&] {
                if (!straight)
                    return true;
                const Pixels shot = kivtest::screenshot(*input, s.canvas);
                if (shot.width == 0)
                    return false;
                straight = beside_the_cord_alike(shot, opened);
                same = shot.argb == last.argb ? same + 1 : 0;
                last = shot;
                return same >= 15;
            }, 30000);
            kivtest::write_png(last, kivtest::screenshot_path("e2e_canvaskeys_cord_back"));
            EXPECT_TRUE(straight) << "the cord came back bent";
        }
    }
    click_empty();
    away();
    Pixels seen;
    EXPECT_TRUE(comes_to_show(s.canvas, opened, &seen)) << "six undos are not the document as opened";
    kivtest::write_png(seen, kivtest::screenshot_path("e2e_canvaskeys_undone"));
    for (int i = 0; i < 6; ++i) {
        const Pixels was = kivtest::screenshot(*input, s.canvas);
        input->key("ctrl+shift+z");
        EXPECT_TRUE(comes_to_differ(was)) << "redo " << i + 1 << " changed nothing";
    }
    click_empty();
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, last)) << "six redos are not the edited document";

    // Resting inside A's left edge (A now at 33, 45) brings its action
    // button; further in it goes again.
    const Pixels plain = settled(s.canvas);
    input->move(sx(36), sy(56));
    EXPECT_TRUE(comes_to_differ(plain)) << "no button inside the left edge";
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_canvaskeys_button"));
    input->move(sx(70), sy(56));
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, plain)) << "the button stayed";

    kiv->signal(SIGTERM);
    EXPECT_EQ(kiv->finish(30000), 0) << console_of(*kiv);
    EXPECT_TRUE(saved_as(file, "nudge_saved.kivpat"));

    kivtest::KivProcess &second = start({"--write", "--run-for=600000", file});
    OnScreen t = window_titled("nudge", 300);
    ASSERT_NE(t.window, 0u) << console_of(second);
    canvas_placed_at(t, s.canvas.x, s.canvas.y);
    input->move(t.canvas.x + t.canvas.width + 40, t.canvas.y + 150);
    EXPECT_TRUE(comes_to_show(t.canvas, last)) << "the saved document";
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(30000), 0) << console_of(second);
}

// The box action menu a package gives boxes: the shipped commands
// Duplicate and Clear of the view. A holds the menu's plug-in's box, which
// loads the plug-in that reads the definitions found beside the patch.
const char *kActionDocument =
    R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "int 1", "numinlets": 2, "numoutlets": 1, "outlettype": ["int"], "patching_rect": [60.0, 60.0, 60.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "actionmenu", "numinlets": 0, "numoutlets": 0, "patching_rect": [60.0, 200.0, 80.0, 22.0]}}],
 "lines": []}})";
const char *kActionDefinitions =
    R"({"interface": {"menus": [{"id": "modifymenu", "label": "Modify", "commands": ["dup", "-", "clr"]}]}})";

TEST_F(CanvasKeysOnScreen, TheActionButtonOpensThePackagesMenuWhoseChoiceEditsTheView)
{
    bundle_in("actionmenu");
    tree.write("actionmenu.json", kActionDefinitions);
    const std::string file = tree.write("actions.kivpat", kActionDocument);
    kiv = &start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(*kiv, "actionmenu: read actionmenu.json: 0")) << console_of(*kiv);
    s = window_titled("actions", 300);
    ASSERT_NE(s.window, 0u) << console_of(*kiv);
    ASSERT_TRUE(focus(s));
    away();
    const Pixels opened = settled(s.canvas);
    // Where A stands on the canvas (60, 60, 60 x 22), and the left part of
    // the button, which stands astride A's left edge at its middle: left of
    // where A's selection frame and handles are drawn.
    auto box_a = [](const Pixels &p) { return part(p, 56, 56, 68, 30); };
    auto button_left = [](const Pixels &p) { return part(p, 46, 64, 9, 14); };
    const kivtest::PixelShare exact{8, 1.0};

    // Resting inside A's left edge: the button, drawn where it stands.
    // Pressed, it opens the menu at A's left middle, held open by the
    // button held down; the menu's picture once drawn.
    Pixels menu_drawn;
    auto press_the_button = [&]() -> kivtest::ScreenRect {
        input->move(sx(62), sy(71));
        Pixels shot;
        if (!serve([&] {
                shot = kivtest::screenshot(*input, s.canvas);
                return shot.width > 0 &&
                       !kivtest::images_agree(button_left(shot), button_left(opened), exact);
            }, 30000)) {
            ADD_FAILURE() << "no button inside A's left edge";
            return {};
        }
        kivtest::write_png(shot, kivtest::screenshot_path("e2e_actionmenu_button"));
        // The button is under the pointer: the canvas no longer decides.
        input->press(1);
        unsigned long menu = 0;
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            menu = found.size() == 1 && !input->geometry(found[0]).empty() ? found[0] : 0;
            return menu != 0;
        }, 30000);
        if (!menu) {
            input->release(1);
            ADD_FAILURE() << "the press opened no menu\n" << console_of(*kiv);
            return {};
        }
        const kivtest::ScreenRect at = input->geometry(menu);
        menu_drawn = settled(at);
        return at;
    };
    // The menu's last item is Clear. The menu reads the held button and
    // the pointer as it highlights the item under the pointer: once the
    // highlight has come (or gone), it knows the button is down, and a
    // release then chooses the item under the pointer or, away from the
    // menu, closes it without a choice.
    auto clear_row = [](const kivtest::ScreenRect &m) {
        return kivtest::ScreenRect{m.x + 4, m.y + m.height - 13, m.width - 8, 6};
    };
    auto clear_lit = [&](const kivtest::ScreenRect &m) {
        const kivtest::ScreenRect row = clear_row(m);
        const Pixels now = kivtest::screenshot(*input, row);
        return now.width > 0 &&
               !kivtest::images_agree(now.view(), part(menu_drawn, row.x - m.x, row.y - m.y, row.width, row.height),
                                      exact);
    };
    auto onto_clear = [&](const kivtest::ScreenRect &m) {
        input->move(m.x + m.width / 2, m.y + m.height - 10);
        return serve([&] { return clear_lit(m); }, 30000);
    };
    auto menu_gone = [&] { return serve([&] { return input->windows_named("menu").empty(); }, 30000); };

    // Let go away from the menu: it goes and nothing is chosen; A stays,
    // selected by the opening, until a click on the canvas.
    kivtest::ScreenRect m = press_the_button();
    ASSERT_FALSE(m.empty());
    // Titled by A's class, the package's items below.
    EXPECT_TRUE(shows("actionmenu_menu", [&] { return m; }));
    ASSERT_TRUE(onto_clear(m)) << "Clear never showed highlighted";
    input->move(sx(300), sy(250));
    EXPECT_TRUE(serve([&] { return !clear_lit(m); }, 30000)) << "Clear stayed highlighted with the pointer away";
    input->release(1);
    ASSERT_TRUE(menu_gone()) << "the menu stayed after a release away from it";
    away();
    const Pixels selected = settled(s.canvas);
    EXPECT_FALSE(kivtest::images_agree(box_a(selected), box_a(opened), exact)) << "the opening did not select A";
    click_empty();
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, opened, nullptr, exact)) << "a menu closed without a choice changed the patch";

    // Let go on Clear: A goes.
    m = press_the_button();
    ASSERT_FALSE(m.empty());
    ASSERT_TRUE(onto_clear(m)) << "Clear never showed highlighted";
    input->release(1);
    ASSERT_TRUE(menu_gone()) << "the menu stayed after the choice";
    away();
    Pixels cleared;
    EXPECT_TRUE(serve([&] {
        cleared = kivtest::screenshot(*input, s.canvas);
        return cleared.width > 0 && !kivtest::images_agree(box_a(cleared), box_a(opened), exact) &&
               !kivtest::images_agree(box_a(cleared), box_a(selected), exact);
    }, 30000)) << "Clear chosen left A\n" << console_of(*kiv);
    cleared = settled(s.canvas);
    kivtest::write_png(cleared, kivtest::screenshot_path("e2e_actionmenu_cleared"));

    // One edit: undone, A is back; made again, it goes.
    input->key("ctrl+z");
    click_empty();
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, opened, nullptr, exact)) << "the undo did not bring A back";
    input->key("ctrl+shift+z");
    click_empty();
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, cleared, nullptr, exact)) << "the redo did not take A away again";

    kiv->signal(SIGTERM);
    EXPECT_EQ(kiv->finish(30000), 0) << console_of(*kiv);
    const std::string saved = kivtest::read_file(file);
    EXPECT_EQ(saved.find("\"int 1\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"actionmenu\""), std::string::npos) << saved;
}

}  // namespace
