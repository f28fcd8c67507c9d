// Editing a patcher with the real mouse in the running program: rubber
// bands select boxes (Shift toggles, Alt takes cords too) and a click on
// the empty canvas selects nothing; an outlet dragged to an inlet, an
// outlet clicked and two inlets Shift-clicked (a fan-out), a box
// Shift-dragged along one axis, a box Alt-dragged into a copy, a cord's
// middle segment dragged sideways, a box Shift-dragged into a cord and
// the opening frame's right edge dragged wider are each an edit that
// Ctrl+Z takes back and Ctrl+Shift+Z makes again. The document saved at
// the end of the run is the reference byte for byte, and opened again it
// shows what the first run ended with.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;

// A rectangle of the canvas, in canvas units (the document is at zoom 1
// and not scrolled).
struct Area {
    int x, y, width, height;
};

class ConnectOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    int sx(int x) const { return s.canvas.x + x; }
    int sy(int y) const { return s.canvas.y + y; }
    // The pointer off the window, where no hover shows on the canvas.
    void away() { input->move(s.canvas.x + s.canvas.width + 40, s.canvas.y + 150); }
    // Presses at the canvas point with the modifier keys held, moves in
    // steps as a hand does to the second point and lets go.
    void drag(int x0, int y0, int x1, int y1, const std::vector<std::string> &held = {})
    {
        for (const std::string &k : held)
            input->key_down(k);
        input->move(sx(x0), sy(y0));
        input->press(1);
        for (int i = 1; i < 8; ++i)
            input->move(sx(x0 + (x1 - x0) * i / 8), sy(y0 + (y1 - y0) * i / 8));
        // The last step shown before the release, as a hand rests there:
        // what the release does depends on what the program found under
        // the pointer.
        hover(x1, y1);
        input->release(1);
        for (auto k = held.rbegin(); k != held.rend(); ++k)
            input->key_up(*k);
    }
    // Moves the pointer to the canvas point and waits until the canvas
    // shows the move (a cord being drawn follows it, an inlet or outlet
    // lights up), for at most ten seconds (a machine at twice its cores'
    // load took more than three): where nothing shows a hover the wait
    // runs out and the pointer is there all the same.
    void hover(int x, int y)
    {
        const Pixels was = kivtest::screenshot(*input, s.canvas);
        input->move(sx(x), sy(y));
        serve([&] {
            const Pixels now = kivtest::screenshot(*input, s.canvas);
            return now.width == was.width && now.argb != was.argb;
        }, 10000);
    }
    void click(int x, int y, const std::vector<std::string> &held = {})
    {
        for (const std::string &k : held)
            input->key_down(k);
        hover(x, y);
        input->click(1);
        for (auto k = held.rbegin(); k != held.rend(); ++k)
            input->key_up(*k);
    }
    // A click on the empty canvas, right of the opening frame: it selects
    // nothing.
    void click_empty()
    {
        input->move(sx(370), sy(200));
        input->click(1);
    }
    // Waits until the part of the canvas no longer shows what it showed:
    // the program has taken the input that changes it.
    bool comes_to_differ(const Area &a, const Pixels &was)
    {
        return serve([&] {
            const Pixels now = kivtest::screenshot(*input, s.canvas);
            return now.width == was.width &&
                   !kivtest::images_agree(part(now, a.x, a.y, a.width, a.height),
                                          part(was, a.x, a.y, a.width, a.height), {8, 1.0});
        }, 30000);
    }
    bool same_in(const Pixels &a, const Pixels &b, const Area &r)
    {
        // Every pixel: a selection changes only a box's outline.
        return bool(kivtest::images_agree(part(a, r.x, r.y, r.width, r.height), part(b, r.x, r.y, r.width, r.height),
                                          {8, 1.0}));
    }
    // One edit: made, the selection emptied and the pointer taken away,
    // then undone (the canvas as before it) and redone (as after it),
    // at most steps undo steps each way. What the canvas shows after it.
    Pixels edit(const char *what, const Area &where, const std::function<void()> &make, int steps = 1)
    {
        away();
        const Pixels before = settled(s.canvas);
        make();
        click_empty();
        away();
        EXPECT_TRUE(comes_to_differ(where, before)) << what << " changed nothing\n" << console_of(*kiv);
        const Pixels after = settled(s.canvas);
        kivtest::write_png(after, kivtest::screenshot_path(std::string("e2e_connect_") + what));
        // An edit of more steps is undone one step at a time until the
        // canvas is as before it (a step shown within a quarter of a
        // minute), at most its steps.
        int undone = 0;
        for (bool back = false; !back && undone < steps;) {
            input->key("ctrl+z");
            ++undone;
            if (undone < steps)
                back = serve([&] {
                    const Pixels now = kivtest::screenshot(*input, s.canvas);
                    return now.width == before.width && bool(kivtest::images_agree(now.view(), before.view()));
                }, 15000);
        }
        Pixels seen;
        EXPECT_TRUE(comes_to_show(s.canvas, before, &seen)) << what << ": after ctrl+z\n" << console_of(*kiv);
        kivtest::write_png(seen, kivtest::screenshot_path(std::string("e2e_connect_undone_") + what));
        for (int i = 0; i < undone; ++i)
            input->key("ctrl+shift+z");
        EXPECT_TRUE(comes_to_show(s.canvas, after)) << what << ": after ctrl+shift+z";
        return after;
    }

    OnScreen s;
    kivtest::KivProcess *kiv = nullptr;
};

// Where the document's boxes stand (canvas units), each with a margin.
constexpr Area kA{16, 16, 68, 30}, kB{196, 16, 108, 30}, kC{136, 196, 68, 30}, kD{216, 246, 68, 30},
    kE{246, 116, 68, 30};
// The cord's middle segment runs down x = 90 from y = 80 to y = 160.
constexpr Area kMiddle{84, 90, 12, 60};

TEST_F(ConnectOnScreen, SelectingConnectingMovingAndSizingAreEachOneStepAndAreSaved)
{
    const std::string file = copy_in(kivtest::e2e_document("cords.kivpat"));
    kiv = &start({"--write", "--run-for=600000", file});
    s = window_titled("cords", 300);
    ASSERT_NE(s.window, 0u) << console_of(*kiv);
    ASSERT_TRUE(focus(s));
    away();
    const Pixels opened = settled(s.canvas);
    kivtest::write_png(opened, kivtest::screenshot_path("e2e_connect_start"));

    // A rubber band over C, D and E selects the three.
    drag(130, 110, 320, 285);
    away();
    ASSERT_TRUE(comes_to_differ(kE, opened)) << "the band selected nothing\n" << console_of(*kiv);
    const Pixels three = settled(s.canvas);
    for (const Area &a : {kC, kD, kE})
        EXPECT_FALSE(same_in(three, opened, a)) << "selected at " << a.x << ", " << a.y;
    for (const Area &a : {kA, kB, kMiddle})
        EXPECT_TRUE(same_in(three, opened, a)) << "not selected at " << a.x << ", " << a.y;
    // With Shift a band over D alone takes D out again.
    drag(210, 245, 290, 280, {"shift"});
    away();
    ASSERT_TRUE(comes_to_differ(kD, three)) << "the Shift band toggled nothing";
    const Pixels two = settled(s.canvas);
    EXPECT_TRUE(same_in(two, opened, kD));
    EXPECT_FALSE(same_in(two, opened, kC));
    EXPECT_FALSE(same_in(two, opened, kE));
    // With Alt (and Shift, to keep the boxes) a band over the cord's
    // middle takes the cord too.
    drag(80, 100, 100, 120, {"shift", "alt"});
    away();
    ASSERT_TRUE(comes_to_differ(kMiddle, two)) << "the Alt band took no cord";
    const Pixels withCord = settled(s.canvas);
    EXPECT_FALSE(same_in(withCord, opened, kC));
    EXPECT_FALSE(same_in(withCord, opened, kE));
    // A click on the empty canvas empties both selections.
    click_empty();
    away();
    EXPECT_TRUE(comes_to_show(s.canvas, opened)) << "the click left something selected";

    // Outlet 0 of A dragged to inlet 1 of B.
    edit("joined", {80, 16, 180, 30}, [&] { drag(29, 41, 250, 22); });
    // An outlet of C clicked, then inlets 0 and 1 of D Shift-clicked: two
    // cords from one outlet, in one step or two.
    edit("fanned", {140, 220, 150, 32}, [&] {
        click(145, 221);
        click(224, 251, {"shift"});
        click(276, 251, {"shift"});
        // The cord Shift went on drawing is let go by a Ctrl-click (away
        // from where the next click goes: two clicks there would be a
        // double-click, which makes a box).
        click(370, 120, {"ctrl"});
    }, 2);
    // B Shift-dragged by (40, 9) moves only sideways.
    edit("shifted", {196, 16, 108, 30}, [&] { drag(230, 31, 270, 40, {"shift"}); });
    // A Alt-dragged leaves A and makes its copy where the drag ends.
    edit("copied", {6, 256, 68, 30}, [&] { drag(50, 31, 40, 271, {"alt"}); });
    // The cord's middle segment dragged by (30, 0) takes both its bends.
    edit("bent", {84, 90, 42, 60}, [&] { drag(90, 120, 120, 120); });
    // E Shift-dragged onto that segment, its inlet 0 on it: the cord runs
    // through E, in the move's one step.
    edit("inserted", {100, 96, 80, 30}, [&] { drag(290, 131, 151, 111, {"shift"}); });
    // The opening frame's right edge dragged 40 units wider.
    const Pixels last = edit("widened", {336, 0, 48, 300}, [&] { drag(340, 150, 380, 150); });

    kiv->signal(SIGTERM);
    EXPECT_EQ(kiv->finish(30000), 0) << console_of(*kiv);
    EXPECT_TRUE(saved_as(file, "cords_saved.kivpat"));

    // Opened again, the saved document shows what the run ended with.
    kivtest::KivProcess &second = start({"--write", "--run-for=600000", file});
    OnScreen t = window_titled("cords", 300);
    ASSERT_NE(t.window, 0u) << console_of(second);
    canvas_placed_at(t, s.canvas.x, s.canvas.y);
    input->move(t.canvas.x + t.canvas.width + 40, t.canvas.y + 150);
    EXPECT_TRUE(comes_to_show(t.canvas, last)) << "the saved document";
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(30000), 0) << console_of(second);
}

}  // namespace
