// Kernel start-up and shut-down: the order and timing lines of the kernel's
// start-up steps (seen through the kiv program, since the kernel starts once per
// process and this one has started already), a second start that does
// nothing, the shut-down step and the binding of the matrix/video
// extension's functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kernel/object/coreinit.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/obexzin_internal.h"
#include "kernel/sched/backgroundtask_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/backgroundtask.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

// The start-up steps after the symbol table, in their fixed order.
const std::vector<std::string> kSteps = {
    "path_getappfileref", "utils_init",          "defer_init",         "obex_init",
    "globalsymbol_initclass", "charset_init",    "jsonreader_initclass", "jsonwriter_initclass",
    "msg_stack_init",     "fileformat_init",     "path_init",          "eventcontext_startup",
    "eventcontext_begin", "sched_init",          "syscrypto_init",     "itm_initclass",
    "sysmidi_initclass",  "jmidifile_initclass", "proxy_initclass",    "sched_start",
    "eventreporter_init", "eventcontext_end",    "jpatcher_kernel_syms_init"};

// Steps of families that may not be built yet: absent from the log until
// they are.
const std::set<std::string> kNotYetBuilt = {};

// The kiv program sits beside this test program.
std::string kiv_program()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "kiv";
}

// The system log (standard error) of one run of the kiv program.
std::vector<std::string> run_kiv(const std::string &args)
{
    std::string command = "env -u DISPLAY KIV_LOGGING= '" + kiv_program() + "' " + args + " 2>&1 >/dev/null";
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return lines;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return lines;
}

bool is_timing_line(const std::string &line) { return line.rfind("-> ", 0) == 0 || line.rfind("<- ", 0) == 0; }

// The MIDI layer times each driver file it tries inside its own start-up
// step, with the file name in the brackets.
bool is_driver_try(const std::string &line) { return line.find(" sysmidi_trydriver(") == 2; }

TEST(CoreInit, StartupLogTimesEveryStepInOrder)
{
    ASSERT_EQ(access(kiv_program().c_str(), X_OK), 0) << kiv_program() << " is not built";
    kivtest::TempTree tree("coreinit");
    tree.isolate();
    std::vector<std::string> timing, tries;
    for (const std::string &line : run_kiv("--log"))
        if (is_timing_line(line))
            (is_driver_try(line) ? tries : timing).push_back(line);
    for (size_t i = 0; i + 1 < tries.size(); i += 2) {
        EXPECT_EQ(tries[i].rfind("-> sysmidi_trydriver(", 0), 0u) << tries[i];
        EXPECT_EQ(tries[i + 1].rfind("<- " + tries[i].substr(3) + ": ", 0), 0u) << tries[i + 1];
    }
    EXPECT_EQ(tries.size() % 2, 0u);

    // One "->" and one "<-" line per step that has a function, each pair
    // whole, in the fixed order (the application's own lines around its
    // main start-up, without brackets, aside). A step may run steps of its
    // own (the patcher's interface start-up times each of its initialisers):
    // their pairs lie inside its pair.
    std::vector<std::string> logged;
    timing.erase(std::remove_if(timing.begin(), timing.end(),
                                [](const std::string &line) { return line.find('(') == std::string::npos; }),
                 timing.end());
    std::vector<std::string> open_steps;  // the "<- ..." prefix each entered step owes
    for (const std::string &line : timing) {
        if (line.rfind("-> ", 0) == 0) {
            size_t open = line.find('(');
            ASSERT_TRUE(open != std::string::npos && line.back() == ')') << line;
            logged.push_back(line.substr(3, open - 3));
            open_steps.push_back("<- " + line.substr(3) + ": ");
            continue;
        }
        ASSERT_FALSE(open_steps.empty()) << line;
        const std::string prefix = open_steps.back();
        open_steps.pop_back();
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        char *end = nullptr;
        double ms = std::strtod(line.c_str() + prefix.size(), &end);
        EXPECT_EQ(*end, '\0') << line;
        EXPECT_GE(ms, 0.0) << line;
        EXPECT_NE(line.find('.'), std::string::npos) << line;  // "%0.3f"
    }
    EXPECT_TRUE(open_steps.empty());
    std::vector<std::string> expected;
    for (const std::string &step : kSteps) {
        bool present = std::find(logged.begin(), logged.end(), step) != logged.end();
        if (present || !kNotYetBuilt.count(step))
            expected.push_back(step);
    }
    // The kernel's steps come first and whole; the host's later steps (the
    // program's own) follow them.
    ASSERT_GE(logged.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + static_cast<long>(expected.size())),
              expected);

    // Without "--log" no step is timed.
    for (const std::string &line : run_kiv(""))
        EXPECT_FALSE(is_timing_line(line)) << line;
}

TEST(CoreInit, ASecondStartDoesNothing)
{
    // This process started the kernel already; with the log switch bound a
    // real start would time its steps.
    t_symbol *logsym = gensym("g_kiv_startuplog");
    t_object *saved = logsym->s_thing;
    logsym->s_thing = reinterpret_cast<t_object *>(1);
    t_kivclass *linklist = class_getifloaded(gensym("nobox"), gensym("linklist"));
    {
        kivtest::SyslogCapture capture;
        kiv_core_init();
        EXPECT_TRUE(capture.lines().empty());
    }
    logsym->s_thing = saved;
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("linklist")), linklist);
    EXPECT_EQ(obex_init(), 0);
}

// A core interface that counts the parameter release.
class CountingCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long, long, const char *) override {}
    void parameter_free() override { freed++; }
    int freed = 0;
};

void noop_task(void *, void *, t_backgroundtask_request *) {}

TEST(CoreInit, ShutdownEndsBackgroundTasksAndFreesParameters)
{
    CountingCore core;
    kivcore_set_interface(&core);
    t_backgroundtask_request *req = nullptr;
    ASSERT_EQ(backgroundtask_execute(nullptr, nullptr, noop_task, nullptr, &req, 0), 0);
    obex_shutdown();
    EXPECT_EQ(core.freed, 1);
    // The workers are gone: nothing more is taken.
    EXPECT_EQ(backgroundtask_execute(nullptr, nullptr, noop_task, nullptr, &req, 0), -1);
    EXPECT_EQ(req, nullptr);
    obex_shutdown();
    EXPECT_EQ(core.freed, 1);
    kivcore_set_interface(nullptr);
    // Later tests in this program still run background tasks.
    backgroundtask_test_reset();
}

// The extension object: a class answering some or all of the eleven
// function names.
const char *const kZinNames[] = {
    "exp_zin_object_getmethod",          "exp_zin_object_findregistered",
    "exp_kiv_zin_obex_zinob_get",        "exp_kiv_zin_method_is_attr",
    "exp_kiv_zin_method_is_undocumented", "exp_kiv_zin_method_is_groupreference",
    "exp_kiv_zin_obex_attrlist_get",     "exp_zin_mop_ioproc_tosym",
    "exp_kiv_zin_classex_get",           "exp_kiv_defer_method",
    "exp_kiv_zin_usurp_method"};

void *zin_function(void *) { return nullptr; }

t_object *zin_object(const char *classname, long count)
{
    t_kivclass *c = class_new(classname, nullptr, nullptr, sizeof(t_object) + 16, nullptr, 0);
    for (long i = 0; i < count; i++)
        class_addmethod(c, dispatch_as_method(zin_function), kZinNames[i], A_CANT, 0);
    EXPECT_EQ(class_register(gensym("nobox"), c), 0);
    return static_cast<t_object *>(object_alloc(c));
}

TEST(CoreInit, ExtensionFunctionsAreBoundOnlyWhenAllAreThere)
{
    t_symbol *zindle = gensym("zindle");
    obex_zin_test_reset();
    EXPECT_EQ(obex_zin_init(), 0);
    EXPECT_EQ(obex_zin_init(), 0);

    t_object *partial = zin_object("coreinit_zin_partial", 10);
    zindle->s_thing = partial;
    EXPECT_EQ(obex_zin_init(), 0);
    EXPECT_EQ(obex_zin_function(OBEXZIN_OBJECT_GETMETHOD), nullptr);

    t_object *full = zin_object("coreinit_zin_full", 11);
    zindle->s_thing = full;
    EXPECT_EQ(obex_zin_init(), 1);
    for (long i = 0; i < OBEXZIN_COUNT; i++)
        EXPECT_EQ(obex_zin_function(static_cast<ObexZinFunction>(i)), dispatch_as_method(zin_function));

    // Once bound, the answer stands without asking again.
    zindle->s_thing = nullptr;
    EXPECT_EQ(obex_zin_init(), 1);
    obex_zin_test_reset();
    object_free(partial);
    object_free(full);
}

}  // namespace
