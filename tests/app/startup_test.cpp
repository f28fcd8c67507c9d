// The kiv program's start-up and shut-down without a display: the start-up
// log times every step of the start-up tables in their order between the
// starting line and the quitting line; without "--log" the system log gets
// only the starting, language and quitting lines; the program ends by
// itself when nothing is left to do, also without the audio framework; the
// outside audio framework is loaded and started when it is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/appshell.h"
#include "tests/support/kivprocess.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

// The timed steps after the kernel's, in table order: the early
// start-up's, then the main start-up's between "-> kiv_startup" and
// "<- kiv_startup". Steps without timing lines (before the kernel, the
// plug options, the application object, the remote preparation, the file
// database's set-up, the standalone test, the Clue window) are absent.
// The parts' own class steps (a family of built-in objects, say) may stand
// between them.
const std::vector<std::string> kEarly = {
    "eventcontext_begin",        "kiv_patcher_early_init",       "machoglue_init",
    "sketch_image_init",         "object_refpage_init",          "xmltree_init",
    "param_hub_window_initclass", "param_banks_window_initclass", "parameter_map_window_initclass",
    "project_init",              "filepreferences_initclass",    "sysinfo_getappname",
    "remotekivpathsync_initclass", "get_kivversion",             "translation_init",
    "m_obj_init",                "preferences_defaults",         "global_eventnotifier_init",
    "preferences_preload",       "path_initprefs",               "translation_initpaths",
    "simpleprefs_init",          "mainloop_init",                "kiv_plugins_init"};
const std::vector<std::string> kMain = {"path_copyexamples",
                                        "path_tempfolder",
                                        "xpcoll_init",
                                        "fontinfo_init",
                                        "fontmap_init",
                                        "kivpcre_init",
                                        "sched_ui_init",
                                        "fileutils_init",
                                        "boxcolor_init",
                                        "kivdb_listener_init",
                                        "jpatcher_kernel_syms_init",
                                        "kiv_patcher_init",
                                        "jpatcher_api_init",
                                        "filldemo_initclass",
                                        "preferences_startup",
                                        "onecopy_init",
                                        "bitwrap_init",
                                        "internals_initclass",
                                        "startup_load(init)",
                                        "startup_load_from_packages(init)",
                                        "sysmidi_ui_initclass",
                                        "sysmidi_createinstance",
                                        "sysmidi_initdrivers",
                                        "path_buildcache",
                                        "packages_startup",
                                        "ad_load_orv",
                                        "startup_load(extensions)",
                                        "kivdb_startup",
                                        "sysmenu_init",
                                        "interface_init",
                                        "startup_load_from_packages(extensions)",
                                        "snippet_init",
                                        "defaults_startup",
                                        "prototype_init5",
                                        "kivdb_new",
                                        "kivupdatechecker_init",
                                        "avauthchecker_init",
                                        "translation_getpreferredlanguage",
                                        "eventcontext_end",
                                        "path_setdefault"};

const char kLanguage[] = "translation_getpreferredlanguage-> code: en, name English";

bool starts(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

// "name(arg)" of a "->" line.
std::string step_of(const std::string &enter)
{
    std::string step = enter.substr(3);
    return step.size() > 2 && step.compare(step.size() - 2, 2, "()") == 0 ? step.substr(0, step.size() - 2) : step;
}

// A closing line of the step with a time in "%0.3f".
bool closes(const std::string &leave, const std::string &enter)
{
    std::string prefix = "<- " + enter.substr(3) + ": ";
    if (!starts(leave, prefix))
        return false;
    std::string ms = leave.substr(prefix.size());
    char *end = nullptr;
    std::strtod(ms.c_str(), &end);
    return *end == '\0' && ms.find('.') == ms.size() - 4;
}

// The steps the log times after the kernel's, in order; every opening line
// followed by its closing line, nested timing (the MIDI layer's driver
// tries) allowed inside a step.
std::vector<std::string> timed_steps(const std::vector<std::string> &log, size_t from, size_t to)
{
    std::vector<std::string> steps;
    std::vector<std::string> open;
    for (size_t i = from; i < to; ++i) {
        const std::string &line = log[i];
        if (starts(line, "-> ")) {
            open.push_back(line);
        } else if (starts(line, "<- ")) {
            EXPECT_FALSE(open.empty()) << line;
            if (open.empty())
                continue;
            EXPECT_TRUE(closes(line, open.back())) << open.back() << " / " << line;
            if (open.size() == 1)
                steps.push_back(step_of(open.back()));
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty());
    return steps;
}

// Every step of the table, each once, in the table's order, among the
// steps timed.
bool in_order(const std::vector<std::string> &table, const std::vector<std::string> &timed)
{
    size_t at = 0;
    for (const std::string &step : timed) {
        if (std::count(timed.begin(), timed.end(), step) != 1)
            return false;
        if (at < table.size() && step == table[at])
            ++at;
    }
    return at == table.size();
}

size_t index_of(const std::vector<std::string> &log, const std::function<bool(const std::string &)> &test)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (test(log[i]))
            return i;
    return log.size();
}

class Program : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        tree.isolate_for_program();
    }
    kivtest::TempTree tree{"kivprogram"};
};

TEST_F(Program, LogTimesEveryStepOfTheTablesInOrder)
{
    kivtest::KivProcess kiv({"--log"}, "");
    ASSERT_TRUE(kiv.started());
    ASSERT_EQ(kiv.finish(), 0);
    const std::vector<std::string> &log = kiv.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(starts(log.front(), "Kiv is starting: Version 8.2.2 (")) << log.front();
    EXPECT_EQ(log.back(), "Kiv is quitting");

    size_t open = index_of(log, [](const std::string &l) { return l == "-> kiv_startup"; });
    size_t close = index_of(log, [](const std::string &l) { return starts(l, "<- kiv_startup: "); });
    ASSERT_LT(open, close);
    // The kernel's steps come first; the application's early ones follow
    // the last of them.
    size_t kernelend = index_of(log, [](const std::string &l) { return starts(l, "<- jpatcher_kernel_syms_init("); });
    ASSERT_LT(kernelend, open);
    EXPECT_PRED2(in_order, kEarly, timed_steps(log, kernelend + 1, open));
    EXPECT_PRED2(in_order, kMain, timed_steps(log, open + 1, close));
    // Nothing is timed after the start-up; the language line stands inside
    // its step.
    EXPECT_EQ(timed_steps(log, close + 1, log.size()), std::vector<std::string>{});
    size_t language = index_of(log, [](const std::string &l) { return l == kLanguage; });
    EXPECT_EQ(log[language - 1], "-> translation_getpreferredlanguage()");
}

TEST_F(Program, WithoutLogOnlyTheStartAndQuitLines)
{
    kivtest::KivProcess kiv({}, "");
    ASSERT_TRUE(kiv.started());
    EXPECT_EQ(kiv.finish(), 0);
    ASSERT_EQ(kiv.log().size(), 2u);
    EXPECT_TRUE(starts(kiv.log()[0], "Kiv is starting: Version 8.2.2 (")) << kiv.log()[0];
    EXPECT_EQ(kiv.log()[1], "Kiv is quitting");
}

// A command line naming files that cannot be found: each is reported in
// the system log, options and what follows "/sms" are not files, and the
// run still ends by itself, with exit status 1.
TEST_F(Program, UnresolvedArgumentsAreReportedAndTheRunEnds)
{
    std::string missing = tree.path("missing.kivpat");
    kivtest::KivProcess kiv({"-psn_0_12", missing, "--verbose", "/sms", tree.path("after.kivpat")}, "");
    ASSERT_EQ(kiv.finish(), 1);
    std::vector<std::string> reported;
    for (const std::string &line : kiv.log())
        if (starts(line, "Kiv: unable to open "))
            reported.push_back(line);
    EXPECT_EQ(reported, std::vector<std::string>{"Kiv: unable to open " + missing + ": No such file or directory"});
    EXPECT_EQ(kiv.log().back(), "Kiv is quitting");
}

// The headless runner's options: "--run-for=MS" ends the run that long
// after the start, "--write" saves what the command line opened (nothing
// here) and still ends; a patcher file that loads nothing gives status 1.
TEST_F(Program, RunOptionsAndTheExitStatus)
{
    std::string broken = tree.write("broken.kivpat", "no patcher here");
    const struct {
        std::vector<std::string> args;
        int status;
        long atleastms;
    } cases[] = {
        {{"--run-for=400"}, 0, 400},
        {{"--write"}, 0, 0},
        {{"--write", "--run-for=100"}, 0, 100},
        {{broken}, 1, 0},
    };
    for (const auto &c : cases) {
        auto start = std::chrono::steady_clock::now();
        kivtest::KivProcess kiv(c.args, "");
        EXPECT_EQ(kiv.finish(), c.status) << testing::PrintToString(c.args);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(ms.count(), c.atleastms) << testing::PrintToString(c.args);
        ASSERT_FALSE(kiv.log().empty());
        EXPECT_EQ(kiv.log().back(), "Kiv is quitting") << testing::PrintToString(c.args);
    }
}

}  // namespace
