// Objects of a test bundle editing their own patcher through its
// controller, as the interface does, 300 ms after the document's load
// bang: the window follows, the keys undo and redo the edit, the window
// manager moves and closes the window, and the document the program saves
// is what the reference holds and shows the same when it is opened again.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "kiv/systimer.h"
#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

class BundleEdits : public kivtest::ProgramOnScreen {
protected:
    // The canvas's own colour, where no document of these tests draws.
    static uint32_t paper(const Pixels &p) { return p.argb.empty() ? 0 : p.argb[size_t(p.height - 5) * p.width + 5]; }

    // Waits until the canvas's pixels hold; the last reading through seen.
    bool canvas_comes_to(const OnScreen &s, const std::function<bool(const Pixels &)> &holds, Pixels *seen)
    {
        return serve([&] {
            *seen = kivtest::screenshot(*input, s.canvas);
            return seen->width == s.canvas.width && holds(*seen);
        }, 30000);
    }

    // Moves the window by the window manager and waits until it stands
    // elsewhere.
    void move_by_manager(OnScreen &s, int x, int y)
    {
        const kivtest::ScreenRect was = input->geometry(s.window);
        input->move_window(s.window, x, y);
        EXPECT_TRUE(serve([&] {
            const kivtest::ScreenRect now = input->geometry(s.window);
            return now.x != was.x || now.y != was.y;
        }));
        locate(s, s.canvas.height);
    }

    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
};

// The moved box's rectangle before and after its move.
constexpr int kBoxW = 100, kBoxH = 22, kFromX = 200, kFromY = 40, kToX = 200, kToY = 150;

TEST_F(BundleEdits, ABoxMovedByTheControllerShowsThereUndoesRedoesAndIsSavedWhereItWent)
{
    bundle_in("boxmover");
    const std::string file = copy_in(kivtest::e2e_document("mover.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "boxmover: moved obj-3")) << console_of(kiv);
    OnScreen s = window_titled("mover", 300);
    ASSERT_NE(s.window, 0u);

    // The box has left its place for the new one, drawn there as it was.
    const Pixels moved = settled(s.canvas);
    kivtest::write_png(moved, kivtest::screenshot_path("e2e_mover_moved"));
    const uint32_t bg = paper(moved);
    EXPECT_EQ(pixels_unlike(part(moved, kFromX, kFromY, kBoxW, kBoxH), bg), 0);
    EXPECT_GT(pixels_unlike(part(moved, kToX, kToY, kBoxW, kBoxH), bg), 100);

    // The manager moves the window; the document saved at the end of the
    // run holds the box where it went and the window where it stands. The
    // move comes before the keys: the program takes the server's events in
    // order, so once it has shown what the keys did it knows of the move
    // too (the pixels of the moved window show before it does).
    move_by_manager(s, 300, 200);
    EXPECT_TRUE(comes_to_show(s.canvas, moved)) << "after the window's move";

    // Ctrl+Z puts it back: its old place shows what its new one showed,
    // and the new one is empty again.
    ASSERT_TRUE(focus(s));
    input->key("ctrl+z");
    Pixels back;
    EXPECT_TRUE(canvas_comes_to(s, [&](const Pixels &p) {
        return pixels_unlike(part(p, kToX, kToY, kBoxW, kBoxH), bg) == 0 &&
               kivtest::images_agree(part(p, kFromX, kFromY, kBoxW, kBoxH), part(moved, kToX, kToY, kBoxW, kBoxH),
                                     {8, 1.0});
    }, &back)) << "after ctrl+z\n" << console_of(kiv);
    kivtest::write_png(back, kivtest::screenshot_path("e2e_mover_undone"));

    // Ctrl+Shift+Z moves it again.
    input->key("ctrl+shift+z");
    Pixels again;
    EXPECT_TRUE(comes_to_show(s.canvas, moved, &again)) << "after ctrl+shift+z";
    kivtest::write_png(again, kivtest::screenshot_path("e2e_mover_redone"));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "mover_saved.kivpat"));
    const std::string saved = kivtest::read_file(file);

    // The saved document opened again: its window where the last one
    // stood, the same pixels.
    kivtest::KivProcess &second = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(second, "boxmover: moved obj-3")) << console_of(second);
    OnScreen t = window_titled("mover", 300);
    ASSERT_NE(t.window, 0u);
    canvas_placed_at(t, s.canvas.x, s.canvas.y);
    EXPECT_EQ(t.canvas.x, s.canvas.x);
    EXPECT_EQ(t.canvas.y, s.canvas.y);
    EXPECT_TRUE(comes_to_show(t.canvas, moved)) << "the saved document";
    // The bundle's move has changed the document again: closed by the
    // manager, the window asks whether to save it, and Return saves.
    input->close_window(t.window);
    const char *question = "Save changes to mover.kivpat before closing?";
    ASSERT_TRUE(serve([&] { return !input->windows_named(question).empty(); })) << "no save question";
    const unsigned long alert = input->windows_named(question).front();
    ASSERT_TRUE(serve([&] { return input->viewable(alert); }));
    // Asked again while the question stays: the manager may give the new
    // window the focus after the first key.
    double pressed = -1e9;
    EXPECT_TRUE(serve([&] {
        if (input->windows_named(question).empty())
            return true;
        if (systimer_gettime() - pressed > 1000) {
            input->activate(alert);
            input->key("Return");
            pressed = systimer_gettime();
        }
        return false;
    })) << "the question stays";
    EXPECT_TRUE(serve([&] { return input->windows_named("mover").empty(); })) << "closed after saving";
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(30000), 0) << console_of(second);
    EXPECT_EQ(kivtest::read_file(file), saved);
}

// The added box's rectangle, and one that holds it and the cord to it
// from the outlet of the box above (the box's own top edge aside).
constexpr int kNewX = 200, kNewY = 150, kNewW = 100, kNewH = 22;
constexpr int kReachX = 200, kReachY = 66, kReachW = 121, kReachH = 110;

TEST_F(BundleEdits, ABoxAndCordAddedByTheControllerShowUndoRedoAndAreSavedOnce)
{
    bundle_in("boxadder");
    const std::string file = copy_in(kivtest::e2e_document("adder.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "boxadder: added")) << console_of(kiv);
    OnScreen s = window_titled("adder", 300);
    ASSERT_NE(s.window, 0u);

    const Pixels added = settled(s.canvas);
    kivtest::write_png(added, kivtest::screenshot_path("e2e_adder_added"));
    const uint32_t bg = paper(added);
    EXPECT_GT(pixels_unlike(part(added, kNewX, kNewY, kNewW, kNewH), bg), 100);
    // The cord, between the two boxes.
    EXPECT_GT(pixels_unlike(part(added, kReachX, kReachY, kReachW, kNewY - kReachY - 2), bg), 20);

    // Ctrl+Z takes both away, Ctrl+Shift+Z brings both back.
    ASSERT_TRUE(focus(s));
    input->key("ctrl+z");
    Pixels back;
    EXPECT_TRUE(canvas_comes_to(s, [&](const Pixels &p) {
        return pixels_unlike(part(p, kReachX, kReachY, kReachW, kReachH), bg) == 0;
    }, &back)) << "after ctrl+z";
    kivtest::write_png(back, kivtest::screenshot_path("e2e_adder_undone"));
    input->key("ctrl+shift+z");
    EXPECT_TRUE(comes_to_show(s.canvas, added)) << "after ctrl+shift+z";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "adder_saved.kivpat"));

    // Opened again, the document already holds what the object adds: it
    // adds nothing more, and shows the same.
    kivtest::KivProcess &second = start({"--run-for=600000", file});
    ASSERT_TRUE(said(second, "boxadder: already added")) << console_of(second);
    OnScreen t = window_titled("adder", 300);
    ASSERT_NE(t.window, 0u);
    EXPECT_TRUE(comes_to_show(t.canvas, added)) << "the saved document";
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(30000), 0) << console_of(second);
}

}  // namespace
