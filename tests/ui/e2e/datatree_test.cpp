// The data tree's test box in the built program on the test display, over
// a folder tree with hidden entries and a link back to the top: the root
// and its folders show, a click on the root's button opens it, a click and
// a double click on a row post the callbacks' texts, and the program ends
// without hanging on the link.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

class DataTreeOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
};

TEST_F(DataTreeOnScreen, TheDocumentsFolderShowsOpensAndPostsTheCallbacks)
{
    const std::string top = tree.make("dt");
    tree.make("dt/child1");
    tree.make("dt/child2/inner");
    tree.make("dt/.hiddenfolder");
    std::ofstream(top + "/.hidden") << "x";
    std::ofstream(top + "/child2/inner/child3") << "x";
    std::filesystem::create_directory_symlink(top, top + "/child2/up");
    // The box takes the document's folder for its default path.
    const std::string file = top + "/datatree.kivpat";
    std::ofstream(file) << R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 360.0], "boxes": [)"
                        << R"({"box": {"id": "obj-1", "kivclass": "jdatatreetest", "numinlets": 1, "numoutlets": 1, )"
                        << R"("patching_rect": [10.0, 10.0, 300.0, 300.0]}}], "lines": []}})";
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    OnScreen s = window_titled("datatree", 360);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "jdatatreetest: subitem callback for dt")) << console_of(kiv);
    settled(s.canvas);

    // The root's button (the root row stands at 11, 11; its button in the
    // first 24 pixels).
    input->move(s.canvas.x + 21, s.canvas.y + 21);
    input->click();
    ASSERT_TRUE(said(kiv, "jdatatreetest: openclose callback for dt (1)")) << console_of(kiv);
    EXPECT_TRUE(said(kiv, "jdatatreetest: gettextcolor callback for child1 (0)")) << console_of(kiv);
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_datatree_open"));

    // child1 is the row below the root: a click, then a double click.
    input->move(s.canvas.x + 80, s.canvas.y + 41);
    input->click();
    EXPECT_TRUE(said(kiv, "jdatatreetest: select callback for child1 (1)")) << console_of(kiv);
    bool clicked = false;
    serve([&] {
        for (const std::string &line : kiv.console())
            clicked = clicked || line.rfind("jdatatreetest: click callback for child1 (", 0) == 0;
        return clicked;
    }, 30000);
    EXPECT_TRUE(clicked) << console_of(kiv);
    input->double_click();
    bool doubled = false;
    serve([&] {
        for (const std::string &line : kiv.console())
            doubled = doubled || line.rfind("jdatatreetest: dblclick callback for child1 (", 0) == 0;
        return doubled;
    }, 30000);
    EXPECT_TRUE(doubled) << console_of(kiv);
    for (const std::string &line : kiv.console())
        EXPECT_EQ(line.find("hidden"), std::string::npos) << line;

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
