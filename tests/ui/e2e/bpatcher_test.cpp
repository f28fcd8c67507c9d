// A bpatcher on the screen: its file's boxes inside the box, moved by the
// box's scroll offset, in the black frame of its border; a patcher file
// dropped on it from another application becomes its file in one step,
// undone and redone by the keys; the saved document names the new file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/ui/e2e/xdnddrops.h"

namespace {

using kivtest::OnScreen;

// The box at (40, 40), 200 by 140, scrolled by (-10, -20): the inner
// boxes at (20, 30) and (20, 80) show at (30, 10) and (30, 60) inside it.
const char *kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [
{"box": {"kivclass": "bpatcher", "id": "obj-1", "numinlets": 0, "numoutlets": 0, "patching_rect": [40.0, 40.0, 200.0, 140.0], "name": "inner.kivpat", "offset": [-10.0, -20.0], "border": 1}}],
"lines": []}}
)";
const char *kInner = R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 100.0], "boxes": [
{"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-1", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 30.0, 60.0, 22.0]}},
{"box": {"kivclass": "newobj", "text": "print inner", "id": "obj-2", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 80.0, 80.0, 22.0]}}],
"lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}}
)";
// One box low in the box, where the first file has none.
const char *kOther = R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 100.0], "boxes": [
{"box": {"kivclass": "newobj", "text": "metro 100", "id": "obj-1", "numinlets": 2, "numoutlets": 1, "patching_rect": [120.0, 130.0, 70.0, 22.0]}}],
"lines": []}}
)";

class Bpatcher : public kivtest::XdndDrops {
protected:
    // Whether the canvas area comes to hold a box's drawing (or, with
    // empty set, only the background).
    bool comesToHold(const OnScreen &s, int x, int y, bool empty, int timeout_ms = 3000)
    {
        return serve([&] {
            const kivtest::Pixels p = kivtest::screenshot(*input, {s.canvas.x + x, s.canvas.y + y, 50, 12});
            const uint32_t background = p.argb.empty() ? 0 : p.argb.back();
            const long others = kivtest::pixels_unlike(p.view(), background, 24);
            return empty ? others <= 4 : others > 40;
        }, timeout_ms);
    }
    // The inner file's lower box, and the other file's box, in canvas
    // coordinates.
    bool showsInner(const OnScreen &s, bool shown) { return comesToHold(s, 72, 102, !shown); }
    bool showsOther(const OnScreen &s, bool shown) { return comesToHold(s, 152, 152, !shown); }
};

TEST_F(Bpatcher, ShowsItsFileScrolledAndFramedAndADroppedFileReplacesItInOneStep)
{
    const std::string file = tree.write("bp.kivpat", kDocument);
    tree.write("inner.kivpat", kInner);
    tree.write("other.kivpat", kOther);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("bp", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    ASSERT_TRUE(showsInner(s, true));
    kivtest::PixelShare rule;
    EXPECT_TRUE(shows("bpatcher_file", [&] { return s.canvas; }, rule));

    ASSERT_TRUE(drop(s, {{"text/uri-list", "file://" + tree.path("other.kivpat") + "\r\n"}}, 140, 110));
    EXPECT_TRUE(showsOther(s, true)) << "the dropped file's box";
    EXPECT_TRUE(showsInner(s, false)) << "the first file's boxes gone";

    // A click on the empty canvas gives it the keyboard; the keys are
    // typed again until the canvas has heard them.
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    bool undone = false, redone = false;
    for (int i = 0; i < 10 && !undone; ++i) {
        input->key("ctrl+z");
        undone = showsInner(s, true) && showsOther(s, false);
    }
    EXPECT_TRUE(undone) << "one undo gives the first file back";
    for (int i = 0; i < 10 && !redone; ++i) {
        input->key("ctrl+shift+z");
        redone = showsOther(s, true) && showsInner(s, false);
    }
    EXPECT_TRUE(redone) << "one redo the dropped one";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
    std::string saved = kivtest::read_file(file);
    for (size_t at; (at = saved.find(tree.root())) != std::string::npos;)
        saved.replace(at, tree.root().size(), "FOLDER");
    tree.write("saved_for_compare.kivpat", saved);
    EXPECT_TRUE(saved_as(tree.path("saved_for_compare.kivpat"), "bpatcher_saved.kivpat"));
}

}  // namespace
