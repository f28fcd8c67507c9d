// The completion list under a box being typed in the program's window: a
// class that has class information ([tinfo], whose bundle gives it) lists
// its arguments and attributes under two headers once its name and a
// blank are typed. Down passes over the header to the first item, a click
// on a header's triangle closes or opens that section, and Return makes
// the box as it does without the list. The document saved at the end of the run is
// the reference byte for byte.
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

class CompletionList : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
};

// Where the double-click opens the box, in canvas points; the list opens
// below the box's editor, its rows 20 high.
constexpr int kNewX = 60, kNewY = 120, kRow = 20;

TEST_F(CompletionList, ArgumentsAndAttributesOfATypedClassAreListedUnderHeaders)
{
    bundle_in("tinfo");
    const std::string file = copy_in(kivtest::e2e_document("info.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("info", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    input->move(s.canvas.x + s.canvas.width + 40, s.canvas.y + 150);
    const Pixels before = settled(s.canvas);
    const uint32_t bg = before.argb.empty() ? 0 : before.argb[size_t(before.height - 5) * before.width + 5];

    auto opened = [&](const Pixels &p) { return pixels_unlike(part(p, kNewX, kNewY, 60, 20), bg, 60) > 20; };
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
        input->move(s.canvas.x + kNewX, s.canvas.y + kNewY);
        input->click(1);
        input->click(1);
        open = serve([&] { const Pixels p = kivtest::screenshot(*input, s.canvas); return p.width == s.canvas.width && opened(p); },
                     5000);
    }
    ASSERT_TRUE(open) << "no box opened\n" << console_of(kiv);
    input->type("tinfo ");

    // The list: its own window below the editor, on top of the canvas.
    const ScreenRect list{s.canvas.x + kNewX - 4, s.canvas.y + kNewY + 20, 360, 5 * kRow + 8};
    EXPECT_TRUE(shows("completion_info", [&] { return list; })) << "both headers with their items";

    // Down passes over the header to the first argument.
    input->key("Down");
    EXPECT_TRUE(shows("completion_info_down", [&] { return list; })) << "the argument chosen";

    // A click on the first header's triangle closes the arguments; one on
    // the second's opens the attributes.
    const int listTop = s.canvas.y + kNewY + 24;
    input->move(list.x + 14, listTop + kRow / 2);
    input->click(1);
    EXPECT_TRUE(shows("completion_info_closed", [&] { return list; })) << "arguments closed";
    input->move(list.x + 14, listTop + kRow + kRow / 2);
    input->click(1);
    EXPECT_TRUE(shows("completion_info_attributes", [&] { return list; })) << "attributes open";

    // Return makes the box of the typed text, the list gone.
    input->type("3");
    input->key("Return");
    EXPECT_TRUE(shows("completion_info_made", [&] { return s.canvas; })) << "[tinfo 3] made";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "info_saved.kivpat"));
}

}  // namespace
