// Documents with numbers no one means, and a test object that hands the
// controller NaN: the program opens them on the display, draws what it can
// (or refuses a setting with a message), saves them, and does not crash.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

// A document of a load bang into [print odd], with the odd box's
// rectangle, more keys of the patcher and more of the cord; without the
// cord when cord is null.
std::string odd_document(const std::string &rect, const std::string &patcher = "", const char *cord = "")
{
    const std::string lines =
        cord ? std::string(R"({"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0])") + cord + "}}" : "";
    return R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], )" + patcher +
           R"( "boxes": [)"
           R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},)"
           R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "print odd", "numinlets": 1, "numoutlets": 0, "patching_rect": )" +
           rect + R"(}}],)"
           R"( "lines": [)" + lines + "]}}";
}

struct OddCase {
    const char *what;
    std::string document;
    // What the saved document holds of the odd numbers, as it was read.
    std::vector<std::string> kept;
};

const std::vector<OddCase> &odd_cases()
{
    static const std::string e300 =
        "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704"
        "443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945"
        "081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.0";
    static const std::vector<OddCase> cases = {
        {"a box far out with a negative width and a huge height", odd_document("[1e300, -1e300, -5, 1e308]", "", nullptr),
         {"\"patching_rect\" : [ " + e300 + ", -" + e300 + ", "}},
        {"a box a trillion pixels to the left", odd_document("[-1e12, 60.0, 80.0, 22.0]", "", nullptr),
         {"\"patching_rect\" : [ -1000000000000.0, 60.0, "}},
        {"a box covering everything from far up left", odd_document("[-1e300, -1e300, 1e308, 1e308]", "", nullptr),
         {"\"patching_rect\" : [ -" + e300 + ", -" + e300 + ", "}},
        {"a cord to a box far out", odd_document("[1e300, -1e300, -5, 1e308]"), {}},
        {"a cord to a box a trillion pixels to the left", odd_document("[-1e12, 60.0, 80.0, 22.0]"), {}},
        {"zoom factor 0", odd_document("[20.0, 60.0, 80.0, 22.0]", R"("zoomfactor": 0,)"), {}},
        {"a negative zoom factor", odd_document("[20.0, 60.0, 80.0, 22.0]", R"("zoomfactor": -2,)"), {}},
        {"an infinite zoom factor", odd_document("[20.0, 60.0, 80.0, 22.0]", R"("zoomfactor": 1e999,)"), {}},
        {"a huge zoom factor", odd_document("[20.0, 60.0, 80.0, 22.0]", R"("zoomfactor": 1e300,)"), {}},
        {"an odd count of midpoints", odd_document("[20.0, 100.0, 80.0, 22.0]", "", R"(, "midpoints": [30.0, 45.0, 200.0])"),
         {"\"midpoints\" : [ 29.5, 45.0 ]"}},
        {"midpoints far out", odd_document("[20.0, 100.0, 80.0, 22.0]", "", R"(, "midpoints": [1e308, -1e308, -1e12, 5.0])"),
         {"\"midpoints\" : [ 1"}},
        {"midpoints that are not numbers", odd_document("[20.0, 100.0, 80.0, 22.0]", "", R"(, "midpoints": ["x", 45.0, "y"])"),
         {}},
    };
    return cases;
}

class BadInput : public kivtest::ProgramOnScreen {
protected:
    static uint32_t paper(const Pixels &p) { return p.argb.empty() ? 0 : p.argb[size_t(p.height - 5) * p.width + 5]; }
};

// Each opens in its window, which draws some of it, runs, saves what it
// read, and the saved document opens again.
TEST_F(BadInput, OddNumbersInADocumentAreDrawnOrRefusedAndSaved)
{
    for (const OddCase &c : odd_cases()) {
        const std::string file = tree.write("odd.kivpat", c.document);
        const bool joined = c.document.find("patchline") != std::string::npos;
        kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
        if (joined) {
            EXPECT_TRUE(said(kiv, "odd: bang")) << c.what << testing::PrintToString(kiv.console());
        }
        const OnScreen s = window_titled("odd", 300);
        EXPECT_NE(s.window, 0u) << c.what << testing::PrintToString(kiv.log());
        if (!s.window) {
            programs.clear();
            continue;
        }
        const Pixels shown = settled(s.canvas);
        kivtest::write_png(shown, kivtest::screenshot_path("e2e_odd_" + std::to_string(&c - &odd_cases()[0])));
        // Where the window looks depends on how far the document reaches;
        // it shows some of it.
        EXPECT_GT(pixels_unlike(shown.view(), paper(shown)), 50) << c.what << ": nothing drawn";
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << c.what << testing::PrintToString(kiv.console());
        const std::string saved = kivtest::read_file(file);
        for (const std::string &k : c.kept)
            EXPECT_NE(saved.find(k), std::string::npos) << c.what << ": no " << k << " in\n" << saved;
        const kivtest::ProgramRun again = kivtest::run_program(tree, "'" + file + "'", "env -u DISPLAY");
        EXPECT_EQ(again.status, 0) << c.what << "\n" << again.output;
        if (joined) {
            EXPECT_NE(again.output.find("odd: bang"), std::string::npos) << c.what << "\n" << again.output;
        }
        programs.clear();
        serve([&] { return input->clients().empty(); }, 20000);
    }
}

// A test object moves a box to NaN, NaN through the controller: the box is
// drawn at the canvas's corner, as at 0, 0.
TEST_F(BadInput, ABoxMovedToNaNIsDrawnAtZero)
{
    bundle_in("boxmover");
    const std::string file = tree.write(
        "nanmove.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [)"
        R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 200.0, 80.0, 22.0]}},)"
        R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "boxmover obj-3 nan nan", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 240.0, 160.0, 22.0]}},)"
        R"({"box": {"id": "obj-3", "kivclass": "newobj", "text": "print alone", "numinlets": 1, "numoutlets": 0, "patching_rect": [200.0, 40.0, 100.0, 22.0]}}],)"
        R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})");
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "boxmover: moved obj-3")) << testing::PrintToString(kiv.console());
    const OnScreen s = window_titled("nanmove", 300);
    ASSERT_NE(s.window, 0u);
    Pixels shown;
    EXPECT_TRUE(serve([&] {
        shown = kivtest::screenshot(*input, s.canvas);
        return shown.width == s.canvas.width && pixels_unlike(part(shown, 200, 40, 100, 22), paper(shown)) == 0 &&
               pixels_unlike(part(shown, 0, 0, 80, 22), paper(shown)) > 50;
    }, 30000)) << "the box at 0, 0 and not where it was";
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_odd_nanmove"));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << testing::PrintToString(kiv.console());
}

}  // namespace
