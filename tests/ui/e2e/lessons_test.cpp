// A lesson file opened by the program: its work patcher opens from the
// lesson's own folder, untitled and named "lesson" and the title.
#include <gtest/gtest.h>

#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

class Lessons : public kivtest::ProgramOnScreen {};

TEST_F(Lessons, ALessonFileOpensItsWorkPatcherNamedFromItsTitle)
{
    tree.write("work.kivpat", R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "boxes": [], "lines": []}})");
    const std::string lesson = tree.write(
        "v.kivlesson", R"({"metadata": {"title": "Filters"}, "files": {"start_patcher": "work.kivpat", "movie": "v.mov"},
        "steps": [{"start": 0}, {"start": "0:40"}, {"start": "1:20"}]})");
    start({"--write", "--run-for=600000", lesson});
    EXPECT_TRUE(serve([&] { return !input->windows_named("lesson Filters").empty(); }, 60000));
    EXPECT_TRUE(input->windows_named("work").empty()) << "the work patcher is untitled";
}

}  // namespace
