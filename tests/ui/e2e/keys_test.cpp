// Keys typed into a patcher window reach its [key] and [keyup] objects
// once: a key held 600 ms (the server repeating it) prints one key-down
// and one key-up; with a cord being connected, a letter reaches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

class Keys : public kivtest::ProgramOnScreen {
protected:
    static long count(kivtest::KivProcess &kiv, const std::string &line)
    {
        return std::count(kiv.console().begin(), kiv.console().end(), line);
    }
};

const char *kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "key", "numinlets": 0, "numoutlets": 4, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print down", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 120.0, 80.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "keyup", "numinlets": 0, "numoutlets": 4, "patching_rect": [200.0, 20.0, 60.0, 22.0]}},
 {"box": {"id": "obj-4", "kivclass": "newobj", "text": "print up", "numinlets": 1, "numoutlets": 0, "patching_rect": [200.0, 120.0, 80.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
           {"patchline": {"source": ["obj-3", 0], "destination": ["obj-4", 0]}}]}})";

TEST_F(Keys, AHeldKeyPrintsOneKeyDownAndOneKeyUpAndAPendingCordSwallowsIt)
{
    const std::string file = tree.write("keys.kivpat", kDocument);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("keys", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    // A click on the empty canvas gives it the keyboard.
    input->move(s.canvas.x + 300, s.canvas.y + 250);
    input->click(1);
    // The window manager hands the keyboard over after the click: "x" is
    // typed until the canvas hears it.
    bool heard = false;
    for (int i = 0; i < 20 && !heard; ++i) {
        input->key("x");
        heard = said(kiv, "up: 120", 1000);
    }
    ASSERT_TRUE(heard) << testing::PrintToString(kiv.console());
    input->key_down("a");
    // Held for 600 ms: the server repeats the key meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    input->key_up("a");
    ASSERT_TRUE(said(kiv, "up: 97")) << testing::PrintToString(kiv.console());
    EXPECT_EQ(count(kiv, "down: 97"), 1) << testing::PrintToString(kiv.console());
    EXPECT_EQ(count(kiv, "up: 97"), 1);

    // A drag from [key]'s outlet makes a cord; "b" then reaches nothing.
    // Escape abandons the cord, and "c" is heard again.
    input->move(s.canvas.x + 29, s.canvas.y + 38);
    input->move(s.canvas.x + 29, s.canvas.y + 41);
    input->press(1);
    input->move(s.canvas.x + 60, s.canvas.y + 80);
    input->move(s.canvas.x + 150, s.canvas.y + 200);
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_keys_connecting"));
    input->key("b");
    input->key("Escape");
    input->release(1);
    input->key("c");
    ASSERT_TRUE(said(kiv, "up: 99")) << testing::PrintToString(kiv.console());
    EXPECT_EQ(count(kiv, "down: 98"), 0) << testing::PrintToString(kiv.console());
    EXPECT_EQ(count(kiv, "down: 99"), 1);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
}

}  // namespace
