// The Parameter Banks window in the running program, for a patcher the
// window probe makes a partner device's, worked with real X input: a
// parameter picked from a slot's menu and a name typed into the bank's
// Name cell are what the saved document keeps, and Ctrl+Z in the patcher
// takes the name back and leaves the slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

// Dials that become parameters only once the probe has made the patcher
// a device's, named as the hub names them: "paramdial", "paramdial[1]".
std::string dial(int n, int y)
{
    return " {\"box\": {\"id\": \"obj-" + std::to_string(n) +
           "\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1, \"numoutlets\": 0,"
           " \"patching_rect\": [20.0, " + std::to_string(y) + ".0, 80.0, 22.0]}},\n";
}

std::string document()
{
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 450.0, 300.0, 200.0], \"boxes\": [\n" +
           dial(1, 20) + dial(2, 60) +
           " {\"box\": {\"id\": \"obj-9\", \"kivclass\": \"newobj\", \"text\": \"winprobe banks\", \"numinlets\": 1,"
           " \"numoutlets\": 0, \"patching_rect\": [150.0, 20.0, 120.0, 22.0]}}],\n \"lines\": []}}\n";
}

// Below the window's top: the header (22), then rows of 18; the Name
// column and the eight slots 100 wide each.
constexpr int kNameX = 50, kSlot1X = 150, kRow0 = 30, kRowHeight = 18;
// The window's toolbar below the table, its icons as wide as it is high.
constexpr int kToolbar = 34;

// How many banks the saved document's bank list holds.
int banks_in(const std::string &text)
{
    const size_t at = text.find("\"parameterbanks\"");
    if (at == std::string::npos)
        return 0;
    // The list ends at its closing brace, indented as its key is.
    const size_t line = text.rfind('\n', at);
    const std::string indent = text.substr(line + 1, at - line - 1);
    const size_t end = text.find("\n" + indent + "}", at);
    int n = 0;
    for (size_t i = text.find("\"index\"", at); i < end; i = text.find("\"index\"", i + 1))
        ++n;
    return n;
}

int darkest(const kivtest::Pixels &p)
{
    int least = 3 * 255;
    for (uint32_t v : p.argb)
        least = std::min(least, int(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
    return least;
}

class BanksWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    kivtest::ScreenRect cell(const OnScreen &s, int x) { return {s.area.x + x - 40, s.area.y + kRow0 - 7, 80, 14}; }
    bool click_changing(const OnScreen &s, int x)
    {
        const kivtest::Pixels before = kivtest::screenshot(*input, cell(s, x));
        for (int attempt = 0; attempt < 3; ++attempt) {
            input->move(s.area.x + x, s.area.y + kRow0);
            input->click();
            if (serve([&] { return kivtest::screenshot(*input, cell(s, x)).argb != before.argb; }, 5000))
                return true;
        }
        return false;
    }
    unsigned long menu_window()
    {
        unsigned long id = 0;
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            id = found.empty() ? 0 : found.front();
            return id != 0;
        }, 10000);
        return id;
    }
    std::string saved(OnScreen &doc, const std::string &file, const std::string &holding)
    {
        EXPECT_TRUE(focus(doc));
        const std::string before = kivtest::read_file(file);
        input->key("ctrl+s");
        std::string text;
        serve([&] {
            text = kivtest::read_file(file);
            return text != before && text.find(holding) != std::string::npos;
        }, 20000);
        return text;
    }
};

TEST_F(BanksWindowOnScreen, ASlotPickedAndANameTypedAreSavedAndUndone)
{
    bundle_in("winprobe");
    bundle_in("paramdial");
    const std::string file = tree.path("bw.kivpat");
    tree.write("bw.kivpat", document());
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "winprobe: banks window")) << console_of(kiv);
    OnScreen s = window_titled("Parameter Banks in bw", 300, kivtest::kNoToolbars);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    EXPECT_EQ(s.area.x, 50);
    EXPECT_EQ(s.area.width, 1050);
    ASSERT_TRUE(focus(s));
    // The bank the hub made itself is there, its slot 1 empty.
    ASSERT_TRUE(serve([&] { return darkest(kivtest::screenshot(*input, cell(s, kNameX))) < 300; }, 20000));

    // The first parameter, the slot menu's second item after "--"; the
    // document saved then keeps it.
    unsigned long menu = 0;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        input->move(s.area.x + kSlot1X, s.area.y + kRow0);
        input->click();
        menu = menu_window();
    }
    ASSERT_NE(menu, 0u) << "the slot menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    input->move(m.x + 30, m.y + 8 + 16);
    input->click();
    ASSERT_TRUE(serve([&] { return input->windows_named("menu").empty(); }, 10000));
    OnScreen doc = window_titled("bw", 200);
    ASSERT_NE(doc.window, 0u);
    std::string text = saved(doc, file, "\"parameters\" : [ \"paramdial\"");
    EXPECT_NE(text.find("\"parameters\" : [ \"paramdial\""), std::string::npos) << text;

    // "Lead" typed into the Name cell.
    ASSERT_TRUE(focus(s));
    const kivtest::Pixels before = kivtest::screenshot(*input, cell(s, kNameX));
    input->move(s.area.x + kNameX, s.area.y + kRow0);
    input->click();
    serve([&] { return kivtest::screenshot(*input, cell(s, kNameX)).argb != before.argb; }, 3000);
    const kivtest::Pixels chosen = kivtest::screenshot(*input, cell(s, kNameX));
    input->double_click();
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, cell(s, kNameX)).argb != chosen.argb; }, 10000));
    input->key("ctrl+a");
    input->type("Lead");
    input->key("Return");
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_banks_edited"));

    text = saved(doc, file, "\"Lead\"");
    EXPECT_NE(text.find("\"parameterbanks\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\" : \"Lead\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"parameters\" : [ \"paramdial\""), std::string::npos) << text;

    // Ctrl+Z in the patcher: the name goes, the slot stays.
    input->key("ctrl+z");
    text = saved(doc, file, "\"parameterbanks\"");
    EXPECT_EQ(text.find("\"Lead\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"parameters\" : [ \"paramdial\""), std::string::npos) << text;
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

// The toolbar's "add bank" icon, at the window's bottom left, with no row
// selected puts a new bank at the end: its row shows, the document saved
// then keeps both banks, and Ctrl+Z in the patcher takes the added one
// back.
TEST_F(BanksWindowOnScreen, TheToolbarAddsABankTheDocumentKeeps)
{
    bundle_in("winprobe");
    bundle_in("paramdial");
    const std::string file = tree.path("bw.kivpat");
    tree.write("bw.kivpat", document());
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "winprobe: banks window")) << console_of(kiv);
    OnScreen s = window_titled("Parameter Banks in bw", 300, kivtest::kNoToolbars);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    ASSERT_TRUE(serve([&] { return darkest(kivtest::screenshot(*input, cell(s, kNameX))) < 300; }, 20000));
    // The second row stands empty until the icon is clicked.
    const kivtest::ScreenRect second{s.area.x + kNameX - 40, s.area.y + kRow0 + kRowHeight - 7, 80, 14};
    ASSERT_GE(darkest(kivtest::screenshot(*input, second)), 300);
    const kivtest::ScreenRect icon{s.area.x, s.area.y + s.area.height - kToolbar, kToolbar, kToolbar};
    ASSERT_LT(darkest(kivtest::screenshot(*input, icon)), 300) << "the add bank icon shows";
    input->move(icon.x + kToolbar / 2, icon.y + kToolbar / 2);
    input->click();
    ASSERT_TRUE(serve([&] { return darkest(kivtest::screenshot(*input, second)) < 300; }, 20000))
        << "no second bank's row";
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_banks_added"));

    OnScreen doc = window_titled("bw", 200);
    ASSERT_NE(doc.window, 0u);
    std::string text = saved(doc, file, "\"parameterbanks\"");
    EXPECT_EQ(banks_in(text), 2) << text;

    input->key("ctrl+z");
    const std::string added = text;
    text = saved(doc, file, "\"parameterbanks\"");
    EXPECT_NE(text, added);
    EXPECT_EQ(banks_in(text), 1) << text;
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
