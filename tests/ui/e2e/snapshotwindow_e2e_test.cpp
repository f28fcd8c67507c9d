// The snapshot window in the running program, opened by the window probe
// on its patcher (which a dial makes able to take snapshots), worked with
// real X input: clicks on "New..." add snapshots, Return on a selected row
// restores it, a double-click renames it in place, and row 0 dragged below
// row 2 moves to index 2.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

const char *kDocument =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 40.0, 300.0, 200.0], \"boxes\": [\n"
    " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1,"
    " \"numoutlets\": 0, \"patching_rect\": [20.0, 20.0, 80.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"winprobe snapshots\", \"numinlets\": 1,"
    " \"numoutlets\": 0, \"patching_rect\": [20.0, 60.0, 160.0, 22.0]}}],\n \"lines\": []}}\n";

// The list's rows are 24 high below a header row of its own.
constexpr int kRow = 24;
// The window's one toolbar is at its bottom.
constexpr kivtest::FrameRoom kSnapshotFrame{0, 0, 0, 34};

class SnapshotWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    // The middle of snapshot row r (the "New..." row is the row after the
    // last snapshot), at x in the row.
    void at_row(const OnScreen &s, int r, int x = 100) { input->move(s.canvas.x + x, s.canvas.y + kRow * (r + 1) + 12); }
    // A click on the row, waiting until the row is drawn anew (selected,
    // or its name open for editing).
    void click_drawn(const OnScreen &s, int r)
    {
        const kivtest::ScreenRect row{s.canvas.x, s.canvas.y + kRow * (r + 1), s.canvas.width, kRow};
        const kivtest::Pixels before = kivtest::screenshot(*input, row);
        at_row(s, r);
        input->click();
        EXPECT_TRUE(serve([&] { return kivtest::screenshot(*input, row).argb != before.argb; }, 10000)) << "row " << r;
    }
};

TEST_F(SnapshotWindowOnScreen, NewReturnDoubleClickAndDragEditTheList)
{
    bundle_in("winprobe");
    bundle_in("paramdial");
    tree.write("snap.kivpat", kDocument);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", tree.path("snap.kivpat")});
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 0 current -1 can 1:")) << console_of(kiv);
    OnScreen s = window_titled("patcher snapshots", 600, kSnapshotFrame);
    ASSERT_NE(s.window, 0u) << console_of(kiv);

    // Each click on "New..." adds one, the new one current.
    const char *added[3] = {"winprobe: snapshots 1 current 0 can 1: snap/0",
                            "winprobe: snapshots 2 current 1 can 1: snap/0 snap[1]/0",
                            "winprobe: snapshots 3 current 2 can 1: snap/0 snap[1]/0 snap[2]/0"};
    for (int n = 0; n < 3; ++n) {
        at_row(s, n);
        input->click();
        ASSERT_TRUE(said(kiv, added[n])) << n << "\n" << console_of(kiv);
    }
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_snapshots_added"));

    // Return on the selected first row restores it.
    click_drawn(s, 0);
    input->key("Return");
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 3 current 0 can 1: snap/0 snap[1]/0 snap[2]/0")) << console_of(kiv);

    // A double-click on the second row opens its name for editing.
    click_drawn(s, 1);
    const kivtest::ScreenRect row1{s.canvas.x, s.canvas.y + kRow * 2, s.canvas.width, kRow};
    const kivtest::Pixels selected = kivtest::screenshot(*input, row1);
    input->click();
    input->click();
    // The editor is open once the row is drawn anew.
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, row1).argb != selected.argb; }, 10000));
    input->key("ctrl+a");
    input->type("Verse");
    input->key("Return");
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 3 current 0 can 1: snap/0 Verse/0 snap[2]/0")) << console_of(kiv);

    // Row 0 dragged to the line above "New..." (below row 2) goes to 2.
    at_row(s, 0);
    input->press(1);
    for (int y = 0; y <= 10; ++y)
        input->move(s.canvas.x + 100, s.canvas.y + kRow + 12 + (kRow * 3 - 10) * y / 10);
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_snapshots_dragging"));
    input->release(1);
    EXPECT_TRUE(said(kiv, "winprobe: snapshots 3 current 2 can 1: Verse/0 snap[2]/0 snap/0")) << console_of(kiv);
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
