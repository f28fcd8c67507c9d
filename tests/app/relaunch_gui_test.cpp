// The restart from end to end: a document run by the program on a display
// changes a preference that needs a restart; the real alert asks "Restart
// Kiv?", a click on its "OK" quits the program, and the program starts
// again with the same arguments. A plug-in in the document writes down
// each process that runs it, so the second start is seen and ended.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_tree.h"
#include "tests/support/inputdriver.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// Polls until the condition holds, within a generous deadline.
template <typename F>
bool wait_for(F done, int timeout_ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// loadbang -> relauncher <file> -> a message to "kiv" that changes the
// engine preference.
std::string document(const std::string &record)
{
    auto box = [](const char *id, const std::string &text, int outlets, int y) {
        return "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"" + text + "\", \"id\": \"" + id +
               "\", \"numinlets\": 1, \"numoutlets\": " + std::to_string(outlets) +
               ", \"patching_rect\": [20.0, " + std::to_string(y) + ".0, 200.0, 22.0]}}";
    };
    auto line = [](const char *from, const char *to) {
        return "{\"patchline\": {\"source\": [\"" + std::string(from) + "\", 0], \"destination\": [\"" + to +
               "\", 0]}}";
    };
    return "{\"patcher\": {\"fileversion\": 1, \"classnamespace\": \"box\", \"rect\": [100.0, 100.0, 400.0, 300.0],"
           " \"boxes\": [" +
           box("obj-1", "loadbang", 1, 20) + ", " + box("obj-2", "relauncher " + record, 1, 60) + ", " +
           box("obj-3", "if 1 then send kiv glengine gl3", 0, 100) + "], \"lines\": [" + line("obj-1", "obj-2") +
           ", " + line("obj-2", "obj-3") + "]}}";
}

// The alert's window (the largest of that name on screen), or id 0.
struct WindowSize {
    unsigned long id = 0;
    int width = 0, height = 0;
};

WindowSize find_alert(const kivtest::InputDriver &input)
{
    WindowSize best;
    for (unsigned long id : input.windows_named("Restart Kiv?")) {
        const kivtest::ScreenRect g = input.geometry(id);
        if (g.width > best.width && g.height > 40)
            best = {id, g.width, g.height};
    }
    return best;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// Whatever way the test ends, no later start of the program outlives it.
struct LaterStartsEnded {
    std::string record;
    ~LaterStartsEnded()
    {
        const std::vector<std::string> runs = lines_of(record);
        for (size_t i = 1; i < runs.size(); ++i) {
            const pid_t pid = static_cast<pid_t>(std::atol(runs[i].c_str()));
            if (alive(pid)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

TEST(RelaunchOnDisplay, OkInTheRestartAlertStartsTheProgramAgainWithItsArguments)
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    const std::string display = session->display();
    kivtest::InputDriver input(display);
    // The second start is the first one's child: it comes to this process
    // when the first ends, to be waited for here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    kivtest::TempTree tree("kivrelaunch");
    ASSERT_TRUE(tree.ok());
    tree.isolate_for_program();
    const std::string record = tree.path("runs.txt");
    const std::string patch = tree.path("restart.kivpat");
    LaterStartsEnded guard{record};
    std::ofstream(patch) << document(record);
    fs::copy(std::string(KIV_TEST_BUNDLES) + "/relauncher.kvo", tree.path("relauncher.kvo"), fs::copy_options::recursive);

    {
        kivtest::KivProcess kiv({patch}, display);
        ASSERT_TRUE(kiv.started());
        ASSERT_TRUE(wait_for([&] { return find_alert(input).id != 0; }))
            << "no alert; runs: " << testing::PrintToString(lines_of(record));
        ASSERT_EQ(lines_of(record).size(), 1u);
        // "OK" is the first of two buttons centred on the alert's bottom
        // row, 16 pixels apart, the wider "Cancel" second: OK spans from
        // the middle less 8 and half the two widths to the middle less 8
        // and half their difference, so 40 pixels further left is inside it
        // (each button is at least 28 wide, their difference under 80).
        // The row ends at 95% of the height, the buttons 28 high.
        // The place is worked out from the alert's size once two looks in
        // a row agree on it, at each try: a window found while it is still
        // being laid out has a size it then leaves.
        auto click = [&](const WindowSize &a) {
            input.move_in(a.id, a.width / 2 - 8 - 40, a.height * 95 / 100 - 12);
            input.click();
        };
        WindowSize last;
        ASSERT_TRUE(wait_for([&] {
            if (lines_of(record).size() >= 2)
                return true;
            const WindowSize now = find_alert(input);
            if (now.id != 0 && now.id == last.id && now.width == last.width && now.height == last.height)
                click(now);
            last = now;
            return lines_of(record).size() >= 2;
        })) << "not started again; log: " << testing::PrintToString(kiv.log());
        EXPECT_EQ(kiv.finish(), 0) << "the first run quits";
    }

    const std::vector<std::string> runs = lines_of(record);
    ASSERT_EQ(runs.size(), 2u);
    std::istringstream first(runs[0]), again(runs[1]);
    long pid1 = 0, pid2 = 0;
    first >> pid1;
    again >> pid2;
    std::string args1, args2;
    std::getline(first, args1);
    std::getline(again, args2);
    EXPECT_NE(pid1, pid2);
    EXPECT_EQ(args2, args1) << "the same program with the same arguments";
    EXPECT_NE(args1.find(patch), std::string::npos) << args1;
    const pid_t second = static_cast<pid_t>(pid2);

    // Ends the second start and waits for it: nothing of the test is left.
    ASSERT_TRUE(alive(second));
    kill(second, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    ASSERT_TRUE(wait_for([&] {
        ended = waitpid(second, &status, WNOHANG);
        return ended == second;
    })) << "the second start did not end";
    EXPECT_EQ(lines_of(record).size(), 2u) << "asked once only";
}

}  // namespace
