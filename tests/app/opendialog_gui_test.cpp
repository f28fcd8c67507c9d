// The program's Open dialog ("; kiv jopen") on a display whose server
// offers shared-memory images, the default, and on one whose server does
// not: the windows look the same. (Drawn through shared memory, the dialog
// once showed as four squeezed copies side by side.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kivprocess.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"

namespace {

// loadbang -> "if 1 then send kiv jopen": the dialog opens as the
// document loads.
const char *kOpenDialog = R"({"patcher": {"fileversion": 1, "classnamespace": "box",
  "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [
    {"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-1", "numinlets": 1, "numoutlets": 1,
             "patching_rect": [20.0, 20.0, 200.0, 22.0]}},
    {"box": {"kivclass": "newobj", "text": "if 1 then send kiv jopen", "id": "obj-2", "numinlets": 1,
             "numoutlets": 0, "patching_rect": [20.0, 60.0, 200.0, 22.0]}}],
  "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";

bool same(const kivtest::Pixels &a, const kivtest::Pixels &b)
{
    return a.width == b.width && a.height == b.height && a.argb == b.argb;
}

bool plain(const kivtest::Pixels &p)
{
    for (uint32_t c : p.argb)
        if (c != p.argb.front())
            return false;
    return true;
}

// Runs the program on the document on a display of its own and takes the
// dialog's picture once it is drawn: the largest window the window
// manager holds, shown the same in two looks in a row. Empty when no
// dialog came.
kivtest::Pixels open_dialog(const std::string &document, bool shared_memory, std::string *why)
{
    kivtest::XvfbSession session;
    if (!session.start(1280, 800, shared_memory)) {
        *why = session.why();
        return {};
    }
    kivtest::InputDriver input(session.display());
    kivtest::KivProcess kiv({document}, session.display());
    kivtest::Pixels last, now;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        kivtest::ScreenRect dialog;
        for (unsigned long w : input.clients()) {
            const kivtest::ScreenRect g = input.geometry(w);
            if (input.viewable(w) && g.width * g.height > dialog.width * dialog.height)
                dialog = g;
        }
        now = dialog.width >= 300 ? kivtest::screenshot(input, dialog) : kivtest::Pixels{};
        if (now.width && !plain(now) && same(now, last))
            return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *why = "no dialog drawn; the program's log: " + testing::PrintToString(kiv.log());
    return {};
}

TEST(OpenDialogOnDisplay, LooksTheSameWithAndWithoutSharedMemoryImages)
{
    kivtest::TempTree tree("kivopendialog");
    ASSERT_TRUE(tree.ok());
    tree.isolate_for_program();
    const std::string document = tree.path("open.kivpat");
    std::ofstream(document) << kOpenDialog;

    // The dialog lists the current folder: the tree's, which nothing else
    // changes between the two runs.
    struct InFolder {
        explicit InFolder(const std::string &folder) : before(std::filesystem::current_path())
        {
            std::filesystem::current_path(folder);
        }
        ~InFolder() { std::filesystem::current_path(before); }
        std::filesystem::path before;
    } here(tree.root());
    std::string why;
    const kivtest::Pixels shared = open_dialog(document, true, &why);
    if (shared.width == 0 && why.find("could not start") != std::string::npos)
        GTEST_SKIP() << "no X server for window tests: " << why;
    ASSERT_GT(shared.width, 0) << why;
    const kivtest::Pixels whole = open_dialog(document, false, &why);
    ASSERT_GT(whole.width, 0) << why;

    const std::string names[] = {kivtest::screenshot_path("kiv_open_dialog_shared_memory"),
                                 kivtest::screenshot_path("kiv_open_dialog_without_shared_memory")};
    kivtest::write_png(shared, names[0]);
    kivtest::write_png(whole, names[1]);
    EXPECT_TRUE(kivtest::images_match(shared.view(), whole.view())) << "see " << names[0] << " and " << names[1];
}

}  // namespace
