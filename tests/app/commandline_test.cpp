// The command line: which arguments are files, where the handling stops,
// what cannot be resolved; a second launch's command line split at blanks
// with quoted parts whole, handed over through the application's own
// entry; and opening a file by its type, an open patcher shown again
// rather than reopened.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "app/commandline.h"
#include "app/kivapplication.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

// What the loader was asked to do, in order.
std::vector<std::string> &opened()
{
    static std::vector<std::string> calls;
    return calls;
}

// Patchers already open by file name: opening one of them again answers it.
struct OpenPatcher {
    std::string name;
    t_object *patcher;
};
std::vector<OpenPatcher> &open_patchers()
{
    static std::vector<OpenPatcher> open;
    return open;
}

long &vis_count()
{
    static long count = 0;
    return count;
}

void patcher_vis(t_object *) { ++vis_count(); }

t_kivclass *patcher_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = kivtest::nobox_class("commandline_patcher", sizeof(t_object));
        classbuild<t_object>(k).addmethod<patcher_vis>("vis");
        return k;
    }();
    return c;
}

t_object *record_fileload(const char *name, short, t_fourcc, long unique)
{
    opened().push_back(std::string("patcher ") + name + (unique ? " unique" : ""));
    for (const OpenPatcher &p : open_patchers())
        if (p.name == name)
            return p.patcher;
    auto *p = static_cast<t_object *>(object_alloc(patcher_class()));
    open_patchers().push_back({name, p});
    return p;
}
void record_opened(const char *name, short, t_fourcc) { opened().push_back(std::string("handlers ") + name); }
void record_collective(const char *name, short, long flags, long argc, t_atom *argv)
{
    std::string call = std::string("collective ") + name + " " + std::to_string(flags);
    for (long i = 0; i < argc; ++i)
        call += std::string(" ") + atom_getsym(argv + i)->s_name;
    opened().push_back(call);
}
void record_project(const char *name, short) { opened().push_back(std::string("project ") + name); }
void record_lesson(const char *name, short, long flags)
{
    opened().push_back(std::string("lesson ") + name + " " + std::to_string(flags));
}

const dropload_loader kRecorder = {record_fileload, record_opened, record_collective, record_project,
                                   record_lesson};

class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        for (const char *f : {"a.kivpat", "b.kivpat", "c d.kivpat", "notes.txt", "set.kvf", "kfv_1"})
            tree.write(f, "{}\n");
        opened().clear();
        dropload_setloader(&kRecorder);
    }
    void TearDown() override
    {
        dropload_setloader(nullptr);
        for (const OpenPatcher &p : open_patchers())
            object_free(p.patcher);
        open_patchers().clear();
    }

    std::string at(const char *name) const { return tree.path(name); }

    kivtest::TempTree tree{"commandline"};
};

TEST_F(CommandLine, OpensExactlyTheFilesNamed)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {{at("a.kivpat")}, {"patcher a.kivpat unique"}},
        // "/sms" and "kfv_<n>" end the handling.
        {{at("a.kivpat"), "/sms", at("b.kivpat")}, {"patcher a.kivpat unique"}},
        {{at("a.kivpat"), "kfv_12", at("b.kivpat")}, {"patcher a.kivpat unique"}},
        // Options are skipped, the next argument is still handled.
        {{"-psn_0_4711", "--log", at("b.kivpat")}, {"patcher b.kivpat unique"}},
        // Blanks around and quotes are not part of the name.
        {{"  \"" + at("c d.kivpat") + "\"  "}, {"patcher c d.kivpat unique"}},
        // A text file is opened as a patcher may be; a file named like the
        // stop word is a file when its folder comes first.
        {{at("notes.txt"), at("kfv_1")}, {"patcher notes.txt unique", "patcher kfv_1 unique"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        opened().clear();
        commandline_process(c.args);
        EXPECT_EQ(opened(), c.opened) << testing::PrintToString(c.args);
    }
}

TEST_F(CommandLine, UnresolvedPathsGoToTheSystemLogAndRelativeOnesStartAtTheWorkingFolder)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    commandline_process({"b.kivpat"});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher b.kivpat unique"});
    opened().clear();

    kivtest::SyslogCapture log;
    commandline_process({at("gone.kivpat"), at("a.kivpat"), "relative/nowhere"});
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher a.kivpat unique"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kiv: unable to open " + at("gone.kivpat") + "\n",
                                                     "Kiv: unable to open relative/nowhere\n"}));
}

TEST_F(CommandLine, ASecondLaunchSplitsAtBlanksKeepingQuotedPartsWhole)
{
    struct Case {
        const char *line;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b", {"a", "b"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"a b\" c", {"\"a b\"", "c"}},
        {"x\"a b\"y z", {"x\"a b\"y", "z"}},
        {"\"unterminated quote", {"\"unterminated quote"}},
        {"\"\"", {"\"\""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(commandline_split(c.line), c.parts) << c.line;

    KivApplication app;
    app.anotherInstanceStarted(juce::String::fromUTF8(("\"" + at("c d.kivpat") + "\" /sms " + at("a.kivpat")).c_str()));
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher c d.kivpat unique"});
}

TEST_F(CommandLine, AnOpenPatcherIsShownNotReopened)
{
    open_patchers().clear();
    vis_count() = 0;
    commandline_process({at("a.kivpat")});
    commandline_process({at("a.kivpat")});
    ASSERT_EQ(open_patchers().size(), 1u);
    EXPECT_EQ(vis_count(), 2);
}

TEST_F(CommandLine, DroploadOpensByType)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(at("set.kvf").c_str(), &path, name), 0);
    struct Case {
        const char *file;
        long answer;
        std::vector<std::string> calls;
    };
    tree.write("tour.kivlesson", "x");
    tree.write("unknown.bin", "x");
    const Case cases[] = {
        {"set.kvf", 1, {"collective set.kvf 1 #0 #1 #2 #3 #4 #5 #6 #7 #8 #9"}},
        {"b.kivpat", 1, {"patcher b.kivpat unique"}},
        {"missing.kivpat", 0, {}},
    };
    for (const Case &c : cases) {
        opened().clear();
        EXPECT_EQ(dropload(c.file, path), c.answer) << c.file;
        EXPECT_EQ(opened(), c.calls) << c.file;
    }
    // Without a loader nothing opens: the file goes to no handler and the
    // patcher is not made.
    dropload_setloader(nullptr);
    opened().clear();
    EXPECT_EQ(dropload("b.kivpat", path), 1);
    EXPECT_TRUE(opened().empty());
}

}  // namespace
