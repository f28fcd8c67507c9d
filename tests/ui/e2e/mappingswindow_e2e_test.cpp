// The Parameter Mappings window in the running program, opened by a
// double click on the [mappings] box of a locked patcher and worked with
// real X input: it lists the MIDI mappings, its Keyboard tab the key one;
// a Max. of 0.5 and "<space>" typed into the key mapping's Source are what
// the saved document keeps (the source by its code name); and the set
// saved through the file panel, all mappings removed, comes back when it
// is loaded through the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

std::string dial(int n, const char *name, int y)
{
    return " {\"box\": {\"id\": \"obj-" + std::to_string(n) +
           "\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1, \"numoutlets\": 0,"
           " \"patching_rect\": [20.0, " + std::to_string(y) +
           ".0, 80.0, 22.0], \"saved_attribute_attributes\": {\"valueof\": {\"parameter_longname\": \"" + name +
           "\"}}, \"saved_object_attributes\": {\"parameter_enable\": 1}}},\n";
}

// Two MIDI mappings and a key one ("a"), and the [mappings] box at 150, 20.
std::string document()
{
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 450.0, 300.0, 200.0], \"boxes\": [\n" +
           dial(1, "cutoff", 20) + dial(2, "depth", 60) + dial(4, "gain", 100) +
           " {\"box\": {\"id\": \"obj-3\", \"kivclass\": \"newobj\", \"text\": \"mappings\", \"numinlets\": 1,"
           " \"numoutlets\": 0, \"patching_rect\": [150.0, 20.0, 80.0, 22.0]}}],\n \"lines\": [],\n"
           " \"parameter_map\": {\"midi\": {\"cutoff\": {\"srcname\": \"7.ctrl.0.chan.midi\", \"min\": 0.0, \"max\": 1.0},"
           " \"gain\": {\"srcname\": \"8.ctrl.0.chan.midi\", \"min\": 0.0, \"max\": 1.0}},"
           " \"key\": {\"depth\": {\"srcname\": \"97.char.key\", \"min\": 0.0, \"max\": 1.0}}}}}\n";
}

// The window's canvas: the view selector (30 high), the header, then rows
// of 18, the first row's middle 60 down; its toolbar below the canvas.
constexpr kivtest::FrameRoom kMapFrame{0, 0, 0, 34};
constexpr int kSourceX = 60, kMaxX = 223;
int row_y(int r) { return 60 + 18 * r; }

int darkest(const kivtest::Pixels &p)
{
    int least = 3 * 255;
    for (uint32_t v : p.argb)
        least = std::min(least, int(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
    return least;
}

class MappingsWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    kivtest::ScreenRect cell(const OnScreen &s, int x, int r) { return {s.canvas.x + x - 25, s.canvas.y + row_y(r) - 7, 50, 14}; }
    bool has_text(const OnScreen &s, int r) { return darkest(kivtest::screenshot(*input, cell(s, kSourceX, r))) < 300; }
    bool click_changing(const OnScreen &s, int x, int r)
    {
        const kivtest::Pixels before = kivtest::screenshot(*input, cell(s, x, r));
        for (int attempt = 0; attempt < 3; ++attempt) {
            input->move(s.canvas.x + x, s.canvas.y + row_y(r));
            input->click();
            if (serve([&] { return kivtest::screenshot(*input, cell(s, x, r)).argb != before.argb; }, 5000))
                return true;
        }
        return false;
    }
    // Types into the cell as a user does: the row chosen (it may be
    // already), a double click opens the editor with its text selected;
    // false when the editor does not open.
    bool type_into(const OnScreen &s, int x, int r, const std::string &text, bool chosen_already = false)
    {
        if (!chosen_already && !click_changing(s, x, r))
            return false;
        const kivtest::Pixels chosen = kivtest::screenshot(*input, cell(s, x, r));
        input->move(s.canvas.x + x, s.canvas.y + row_y(r));
        input->double_click();
        if (!serve([&] { return kivtest::screenshot(*input, cell(s, x, r)).argb != chosen.argb; }, 10000))
            return false;
        input->key("ctrl+a");
        input->type(text);
        input->key("Return");
        return true;
    }
    // A toolbar button of the window, x from its left.
    void press_tool(const OnScreen &s, int x)
    {
        input->move(s.area.x + x, s.area.y + s.area.height - 17);
        input->click();
    }
    // Names the file (a full path) in the file box of the panel of that
    // title and presses its action button, each step once the box shows the last.
    void answer_panel(const std::string &title, const std::string &file)
    {
        OnScreen panel = window_titled(title, 100, kivtest::kNoToolbars);
        ASSERT_NE(panel.window, 0u) << title;
        ASSERT_TRUE(focus(panel));
        const kivtest::ScreenRect box{panel.area.x + 60, panel.area.y + panel.area.height - 72, 300, 18};
        kivtest::Pixels before = kivtest::screenshot(*input, box);
        input->move(box.x + 150, box.y + 9);
        input->click();
        ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, box).argb != before.argb; }, 10000)) << "the box takes the focus";
        before = kivtest::screenshot(*input, box);
        input->key("ctrl+a");
        input->type(file);
        ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, box).argb != before.argb; }, 10000)) << "the name is typed";
        kivtest::write_png(kivtest::screenshot(*input, panel.area), kivtest::screenshot_path("e2e_mappings_panel"));
        // The panel's action button, at its bottom right.
        input->move(panel.area.x + panel.area.width - 53, panel.area.y + panel.area.height - 24);
        input->click();
        ASSERT_TRUE(serve([&] { return input->windows_named(title).empty(); }, 20000)) << title << " stays open";
    }
};

TEST_F(MappingsWindowOnScreen, TabsEditsAndASetSavedAndLoadedThroughThePanel)
{
    bundle_in("paramdial");
    tree.write("mw.kivpat", document());
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", tree.path("mw.kivpat")});
    OnScreen doc = window_titled("mw", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    // The document opens locked: a double click on [mappings] opens it.
    ASSERT_TRUE(focus(doc));
    // Asked again when the window does not come (a first click may only
    // give the document's window the focus).
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        input->move(doc.canvas.x + 190, doc.canvas.y + 31);
        input->double_click();
        opened = serve([&] { return !input->windows_named("Mappings in mw").empty(); }, 5000);
    }
    OnScreen s = window_titled("Mappings in mw", 600, kMapFrame);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 600, 100);
    EXPECT_EQ(s.area.width, 600);
    ASSERT_TRUE(focus(s));

    // MIDI first: its two rows and no more.
    ASSERT_TRUE(serve([&] { return has_text(s, 0) && has_text(s, 1); }, 20000));
    EXPECT_FALSE(has_text(s, 2));
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_mappings_midi"));
    // "Keyboard": the key mapping alone.
    input->move(s.canvas.x + 450, s.canvas.y + 15);
    input->click();
    ASSERT_TRUE(serve([&] { return has_text(s, 0) && !has_text(s, 1); }, 20000)) << "the key row alone";
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_mappings_keys"));

    // Max. 0.5 and the space bar as its source.
    ASSERT_TRUE(type_into(s, kMaxX, 0, "0.5"));
    // The row stays chosen; a busy run may let the first double click
    // pass, so the name is typed again until the cell shows another.
    // The row is chosen again once the model has taken the first edit:
    // the row is waited for to stand still first.
    const kivtest::Pixels letter = settled(cell(s, kSourceX, 0));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (type_into(s, kSourceX, 0, "<space>", true) &&
            serve([&] { return kivtest::screenshot(*input, cell(s, kSourceX, 0)).argb != letter.argb; }, 5000))
            break;
    }
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_mappings_edited"));

    // Saved through the panel as set.kivmap.
    const std::string set = tree.path("set.kivmap");
    press_tool(s, 555);
    answer_panel("Save As", set);
    std::string saved;
    ASSERT_TRUE(serve([&] {
        saved = kivtest::read_file(set);
        return saved.find("\"0.modifiers.-2.code.key\"") != std::string::npos;
    }, 20000)) << saved;
    EXPECT_NE(saved.find("\"max\" : 0.5"), std::string::npos) << saved;

    // All removed, then loaded through the panel: the key row is back.
    ASSERT_TRUE(focus(s));
    press_tool(s, 48);
    ASSERT_TRUE(serve([&] { return !has_text(s, 0); }, 20000)) << "all mappings go";
    press_tool(s, 584);
    answer_panel("Open", set);
    EXPECT_TRUE(serve([&] { return has_text(s, 0) && !has_text(s, 1); }, 20000)) << "the loaded key row";

    // The document saved keeps the edited mapping.
    ASSERT_TRUE(focus(doc));
    input->key("ctrl+s");
    std::string document_text;
    EXPECT_TRUE(serve([&] {
        document_text = kivtest::read_file(tree.path("mw.kivpat"));
        return document_text.find("\"0.modifiers.-2.code.key\"") != std::string::npos;
    }, 20000)) << document_text;
    EXPECT_NE(document_text.find("\"max\" : 0.5"), std::string::npos) << document_text;
    EXPECT_NE(document_text.find("\"8.ctrl.0.chan.midi\""), std::string::npos) << document_text;
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
