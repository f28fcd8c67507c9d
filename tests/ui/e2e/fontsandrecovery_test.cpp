// The font panel's choice and crash recovery in the running program, with
// the window probe standing in for the font panel window and for the
// recovery start-up: a rubber band selects three boxes, one of them at 18
// points; 18 chosen changes the other two in one step that Ctrl+Z takes
// back. With the step made again the probe records the document, the
// program is killed, and a new run rebuilds it from the record: the
// window where it stood, the edit back and undoable, the file on disk as
// it was all along.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

// Three boxes in a row at 12, 12 and 18 points; the probes below
// them at 10.
std::string fonts_document()
{
    auto message = [](int id, int x, int size) {
        return "{\"box\": {\"id\": \"obj-" + std::to_string(id) +
               "\", \"kivclass\": \"newobj\", \"text\": \"print m" + std::to_string(id) +
               "\", \"numinlets\": 1, \"numoutlets\": 0, \"fontsize\": " + std::to_string(size) +
               ", \"patching_rect\": [" + std::to_string(x) + ".0, 60.0, 70.0, 26.0]}}";
    };
    auto probe = [](int id, int y, const std::string &text) {
        return "{\"box\": {\"id\": \"obj-" + std::to_string(id) + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
               "\", \"numinlets\": 1, \"numoutlets\": 0, \"fontsize\": 10, \"patching_rect\": [20.0, " +
               std::to_string(y) + ".0, 200.0, 20.0]}}";
    };
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 400.0, 300.0], \"locked\": 0, \"boxes\": [\n " +
           message(1, 30, 12) + ",\n " + message(2, 130, 12) + ",\n " + message(3, 230, 18) + ",\n " +
           probe(4, 220, "winprobe fonts 18") + ",\n " + probe(5, 250, "winprobe record fonts.rec") +
           "],\n \"lines\": []}}\n";
}

const char *kRestorer =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [600.0, 400.0, 300.0, 120.0], \"boxes\": [\n"
    " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"winprobe restore fonts.rec\","
    " \"numinlets\": 1, \"numoutlets\": 0, \"patching_rect\": [20.0, 20.0, 200.0, 22.0]}}],\n \"lines\": []}}\n";

class FontsAndRecovery : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // Waits until the program has said the line n times.
    bool said_times(kivtest::KivProcess &kiv, const std::string &line, long n)
    {
        return serve([&] { return std::count(kiv.console().begin(), kiv.console().end(), line) >= n; });
    }
    // A rubber band from one canvas point to another, as a hand draws it.
    void band(const OnScreen &s, int x0, int y0, int x1, int y1)
    {
        input->move(s.canvas.x + x0, s.canvas.y + y0);
        input->press(1);
        for (int i = 1; i <= 8; ++i)
            input->move(s.canvas.x + x0 + (x1 - x0) * i / 8, s.canvas.y + y0 + (y1 - y0) * i / 8);
        input->release(1);
    }
};

TEST_F(FontsAndRecovery, AChosenSizeIsOneStepAndComesBackAfterAKill)
{
    bundle_in("winprobe");
    const std::string document = fonts_document();
    tree.write("fonts.kivpat", document);
    tree.write("restorer.kivpat", kRestorer);
    const std::string file = tree.path("fonts.kivpat");
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "winprobe: sizes 12 12 18 10")) << console_of(kiv);
    OnScreen s = window_titled("fonts", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);

    // The window stands somewhere of its own, where the record will find it.
    const kivtest::ScreenRect was = input->geometry(s.window);
    input->move_window(s.window, 260, 180);
    ASSERT_TRUE(serve([&] {
        const kivtest::ScreenRect now = input->geometry(s.window);
        return now.x != was.x || now.y != was.y;
    }));
    s = window_titled("fonts", 300);
    const kivtest::ScreenRect moved = input->geometry(s.window);
    ASSERT_TRUE(focus(s));

    // Unlocked, a band takes the three boxes and not the probes.
    input->key("ctrl+e");
    band(s, 10, 40, 330, 110);
    ASSERT_TRUE(said(kiv, "winprobe: chose 18")) << console_of(kiv);
    EXPECT_TRUE(said(kiv, "winprobe: sizes 18 18 18 10")) << "two boxes changed\n" << console_of(kiv);
    EXPECT_TRUE(said(kiv, "winprobe: recorded")) << console_of(kiv);
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_fonts_chosen"));

    // One Ctrl+Z takes the step back; Ctrl+Shift+Z makes it again and the
    // probe records the document with its new log.
    ASSERT_TRUE(focus(s));
    input->key("ctrl+z");
    EXPECT_TRUE(said_times(kiv, "winprobe: sizes 12 12 18 10", 2)) << "after ctrl+z\n" << console_of(kiv);
    input->key("ctrl+shift+z");
    ASSERT_TRUE(said_times(kiv, "winprobe: sizes 18 18 18 10", 2)) << "after ctrl+shift+z\n" << console_of(kiv);
    ASSERT_TRUE(said_times(kiv, "winprobe: recorded", 2)) << console_of(kiv);

    kiv.signal(SIGKILL);
    kiv.finish(30000);
    EXPECT_EQ(kivtest::read_file(file), document) << "the kill leaves the file as it was";
    ASSERT_TRUE(serve([&] { return input->windows_named("fonts").empty() && input->windows_named("* fonts").empty(); }));

    // A new run rebuilds the document from the record.
    kivtest::KivProcess &second = start({"--run-for=600000", tree.path("restorer.kivpat")});
    ASSERT_TRUE(said(second, "winprobe: restored")) << console_of(second);
    EXPECT_TRUE(said(second, "winprobe: sizes 18 18 18 10")) << "the edit is back\n" << console_of(second);
    OnScreen t = window_titled("fonts", 300);
    ASSERT_NE(t.window, 0u) << console_of(second);
    const kivtest::ScreenRect back = input->geometry(t.window);
    EXPECT_NEAR(back.x, moved.x, 2);
    EXPECT_NEAR(back.y, moved.y, 2);
    EXPECT_EQ(back.width, moved.width);
    EXPECT_EQ(back.height, moved.height);
    kivtest::write_png(kivtest::screenshot(*input, t.canvas), kivtest::screenshot_path("e2e_fonts_restored"));
    ASSERT_TRUE(focus(t));
    input->key("ctrl+z");
    EXPECT_TRUE(said(second, "winprobe: sizes 12 12 18 10")) << "the restored edit undoes\n" << console_of(second);
    EXPECT_EQ(kivtest::read_file(file), document) << "the restore leaves the file as it was";
    second.signal(SIGKILL);
    second.finish(30000);
}

}  // namespace
