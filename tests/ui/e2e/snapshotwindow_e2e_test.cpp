// The snapshot window in the running program, opened by the window probe
// on its patcher (which a dial makes able to take snapshots), worked with
// real X input: clicks on "New..." add snapshots, Return on a selected row
// restores it, a double-click renames it in place, and row 0 dragged below
// row 2 moves to index 2, which the saved document keeps. The rows' icons
// are read from the screen against reference pictures, and an embedded
// row's popup menu offers "Unembed Snapshot" where another row's offers
// "Embed Snapshot". A value changed by a click in the patcher turns the
// current snapshot's triangle to its "changed" look until it is restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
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

// A locked patcher whose clickable message sets the dial.
const char *kChangingDocument =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 40.0, 300.0, 200.0], \"locked\": 1, \"boxes\": [\n"
    " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1,"
    " \"numoutlets\": 0, \"patching_rect\": [20.0, 20.0, 80.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"winprobe snapshots\", \"numinlets\": 1,"
    " \"numoutlets\": 0, \"patching_rect\": [20.0, 60.0, 160.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-3\", \"kivclass\": \"msgclick\", \"message\": \"5.5\", \"numinlets\": 1,"
    " \"numoutlets\": 1, \"patching_rect\": [150.0, 20.0, 60.0, 22.0]}}],\n"
    " \"lines\": [{\"patchline\": {\"source\": [\"obj-3\", 0], \"destination\": [\"obj-1\", 0]}}]}}\n";

// The list's rows are 24 high below a header row of its own.
constexpr int kRow = 24;
// The window's one toolbar is at its bottom.
constexpr kivtest::FrameRoom kSnapshotFrame{0, 0, 0, 34};

class SnapshotWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    // The icons' part of the first rows (the triangle and the circle, left
    // of the name at 54).
    static kivtest::ScreenRect icons_of(const OnScreen &s, int rows)
    {
        return {s.canvas.x, s.canvas.y + kRow, 54, kRow * rows};
    }
    unsigned long menu_window()
    {
        unsigned long id = 0;
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            id = found.size() == 1 ? found.front() : 0;
            return id != 0 && !input->geometry(id).empty();
        }, 20000);
        return id;
    }
    // A right-click on the row's name opens its popup menu; clicked again,
    // as a user would, when no menu came (a right-click that met the last
    // menu still going away opened none).
    void open_popup(const OnScreen &s, int r)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            at_row(s, r);
            input->click(3);
            if (serve([&] { return !input->windows_named("menu").empty(); }, 10000))
                return;
        }
        // What the screen showed instead, to be looked at.
        write_png(kivtest::screenshot(*input, {0, 0, 1280, 800}), kivtest::screenshot_path("e2e_snapshots_no_menu"));
    }
    // The row's popup menu as it shows (compared with the reference of the
    // name), dismissed again.
    kivtest::Pixels popup_of(const OnScreen &s, int r, const std::string &name)
    {
        open_popup(s, r);
        const unsigned long menu = menu_window();
        EXPECT_NE(menu, 0u) << "no popup on row " << r;
        if (!menu)
            return {};
        EXPECT_TRUE(shows(name, [&] { return input->geometry(menu); }));
        const kivtest::Pixels shot = settled(input->geometry(menu));
        input->key("Escape");
        if (!serve([&] { return input->windows_named("menu").empty(); }, 5000)) {
            // Without the keys, a click beside the menu dismisses it.
            input->move(s.canvas.x + 200, s.canvas.y + 500);
            input->click();
        }
        EXPECT_TRUE(serve([&] { return input->windows_named("menu").empty(); }, 10000));
        return shot;
    }
    // Whether the saved document equals the reference once what differs
    // from run to run (the test's folder, the snapshot files' ids) is
    // masked.
    testing::AssertionResult saved_masked(const std::string &file, const std::string &name)
    {
        std::string text = kivtest::read_file(file);
        for (size_t at; (at = text.find(tree.root())) != std::string::npos;)
            text.replace(at, tree.root().size(), "TREE");
        text = std::regex_replace(text, std::regex("\"snapshotfileid\" : \"[0-9a-f]+\""), "\"snapshotfileid\" : \"ID\"");
        tree.write("masked.kivpat", text);
        return saved_as(tree.path("masked.kivpat"), name);
    }
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    // The snapshot window once the document's window is up too, holding
    // the focus: a document window mapped late on a loaded run took the
    // focus from it, and the list drew its rows in the colours of a window
    // in the background for the rest of the test.
    OnScreen snapshot_window(const std::string &document)
    {
        OnScreen s = window_titled("patcher snapshots", 600, kSnapshotFrame);
        if (!s.window || !window_titled(document, 200).window || !focus(s))
            return {};
        return s;
    }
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
    OnScreen s = snapshot_window("snap");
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
    input->double_click();
    // The editor is open once the row is drawn anew.
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, row1).argb != selected.argb; }, 10000));
    input->key("ctrl+a");
    input->type("Verse");
    input->key("Return");
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 3 current 0 can 1: snap/0 Verse/0 snap[2]/0")) << console_of(kiv);

    // Row 0 dragged to the lower half of row 2, the line above "New...",
    // goes to 2. The drop position shows as a steel-blue line along the
    // top of the "New..." row, below the dragged row's picture, which hangs
    // above the pointer.
    at_row(s, 0);
    input->press(1);
    for (int y = 0; y <= 10; ++y)
        input->move(s.canvas.x + 100, s.canvas.y + kRow + 12 + (kRow * 2 + 2) * y / 10);
    const kivtest::ScreenRect line{s.canvas.x, s.canvas.y + kRow * 4, s.canvas.width, 2};
    EXPECT_TRUE(serve([&] {
        const kivtest::Pixels shot = kivtest::screenshot(*input, line);
        return shot.width > 0 && kivtest::pixels_unlike(shot.view(), 0xFF4682B4) < shot.width / 10;
    }, 20000)) << "no insertion line";
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_snapshots_dragging"));
    input->release(1);
    EXPECT_TRUE(said(kiv, "winprobe: snapshots 3 current 2 can 1: Verse/0 snap[2]/0 snap/0")) << console_of(kiv);
    // The icons: the current snapshot's triangle dark, the others' grey,
    // the circles of snapshots that are not embedded on the rows' stripes.
    EXPECT_TRUE(shows("snapshots_icons", [&] { return icons_of(s, 3); }));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv) << "\n" << testing::PrintToString(kiv.log());
    // The document keeps the new order and the current snapshot.
    EXPECT_TRUE(saved_masked(tree.path("snap.kivpat"), "snapshots_saved.kivpat"));
}

TEST_F(SnapshotWindowOnScreen, AnEmbeddedRowsPopupOffersToUnembedIt)
{
    bundle_in("winprobe");
    bundle_in("paramdial");
    const std::string file = copy_in(kivtest::e2e_document("snapshots_embedded.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 2 current 0 can 1: Intro/1 Bridge/1")) << console_of(kiv);
    OnScreen s = snapshot_window("snapshots_embedded");
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    // A third one, made here, is not embedded.
    at_row(s, 2);
    input->click();
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 3 current 2 can 1: Intro/1 Bridge/1 snapshots_embedded/0")) << console_of(kiv);
    EXPECT_TRUE(shows("snapshots_icons_embedded", [&] { return icons_of(s, 3); }));

    // The popups of an embedded row and of the other one: the same but for
    // the fourth item.
    const kivtest::Pixels embedded = popup_of(s, 0, "snapshots_popup_embedded");
    const kivtest::Pixels plain = popup_of(s, 2, "snapshots_popup");
    // Each menu is as wide as its longest item: the items are compared
    // left of the narrower one's edge.
    ASSERT_EQ(embedded.height, plain.height);
    ASSERT_GT(embedded.width, plain.width) << "\"Unembed Snapshot\" is the longest item";
    const int item = embedded.height / 7, width = plain.width - 8;
    for (int i = 0; i < 7; ++i) {
        const bool same = kivtest::images_agree(kivtest::part(embedded, 0, i * item, width, item),
                                                kivtest::part(plain, 0, i * item, width, item));
        EXPECT_EQ(same, i != 3) << "item " << i + 1;
    }

    // Its fifth item, "Rename Snapshot", opens the name of the row.
    // Keys typed into an editor that has just opened are now and then
    // lost on a loaded machine (the toolkit's known fault): a rename that
    // did not take is made again, as a user would, at most three times.
    const kivtest::ScreenRect row0{s.canvas.x, s.canvas.y + kRow, s.canvas.width, kRow};
    // A try whose keys were lost may have given its Return to the list,
    // which restores the row's snapshot: the current one is then another.
    const std::string renamed = " can 1: Chorus/1 Bridge/1 snapshots_embedded/0";
    auto renamed_said = [&] {
        return serve([&] {
            return std::any_of(kiv.console().begin(), kiv.console().end(), [&](const std::string &line) {
                return line.rfind("winprobe: snapshots 3 current ", 0) == 0 && line.size() > renamed.size() &&
                       line.compare(line.size() - renamed.size(), renamed.size(), renamed) == 0;
            });
        }, 15000);
    };
    bool taken = false;
    for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
        const kivtest::Pixels named = kivtest::screenshot(*input, row0);
        open_popup(s, 0);
        const unsigned long menu = menu_window();
        ASSERT_NE(menu, 0u) << "attempt " << attempt << ", windows " << input->clients().size() << ", the program "
                            << (kiv.finish(500) == -1 ? "running or killed" : "ended") << "\n"
                            << console_of(kiv) << "\n" << testing::PrintToString(kiv.log());
        const kivtest::ScreenRect m = input->geometry(menu);
        input->move(m.x + m.width / 2, m.y + item * 4 + item / 2);
        input->click();
        ASSERT_TRUE(serve([&] { return input->windows_named("menu").empty(); }, 10000));
        // Typed once the row shows its editor (a loaded run draws it late).
        ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, row0).argb != named.argb; }, 20000)) << "no editor";
        input->key("ctrl+a");
        input->type("Chorus");
        input->key("Return");
        taken = renamed_said();
        if (!taken) {
            // The editor goes before the next try: a right-click on a row
            // whose editor still shows reaches the editor, not the row.
            input->key("Escape");
            if (!serve([&] { return kivtest::screenshot(*input, row0).argb == named.argb; }, 10000)) {
                at_row(s, 1);
                input->click();
                serve([&] { return kivtest::screenshot(*input, row0).argb == named.argb; }, 10000);
            }
        }
    }
    EXPECT_TRUE(taken) << console_of(kiv);
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

TEST_F(SnapshotWindowOnScreen, AValueChangedInThePatcherMarksTheCurrentSnapshotChangedUntilRestored)
{
    bundle_in("winprobe");
    bundle_in("paramdial");
    bundle_in("msgclick");
    tree.write("snap.kivpat", kChangingDocument);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", tree.path("snap.kivpat")});
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 0 current -1 can 1:")) << console_of(kiv);
    OnScreen s = snapshot_window("snap");
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    OnScreen doc = window_titled("snap", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    at_row(s, 0);
    input->click();
    ASSERT_TRUE(said(kiv, "winprobe: snapshots 1 current 0 can 1: snap/0")) << console_of(kiv);
    const kivtest::Pixels current = settled(icons_of(s, 1));

    // The message's click sets the dial's value: the snapshot no longer
    // holds the patcher's values, and its triangle says so.
    input->move(doc.canvas.x + 180, doc.canvas.y + 31);
    input->click();
    ASSERT_TRUE(said(kiv, "winprobe: snapshot valid 0")) << console_of(kiv);
    EXPECT_TRUE(shows("snapshots_icon_changed", [&] { return icons_of(s, 1); }));

    // Restored by Return on its row, it holds them again.
    click_drawn(s, 0);
    input->key("Return");
    ASSERT_TRUE(serve([&] {
        return std::count(kiv.console().begin(), kiv.console().end(), "winprobe: snapshot valid 1") == 2;
    })) << console_of(kiv);
    EXPECT_TRUE(comes_to_show(icons_of(s, 1), current));
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
