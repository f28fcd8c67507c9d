// The command line: which arguments are files, where the handling stops,
// what cannot be resolved; a second launch's command line split at blanks
// with quoted parts whole, handed over through the application's own
// entry; and opening a file by the row of its type in the document types.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "app/commandline.h"
#include "app/kivapplication.h"
#include "kernel/files/doctype.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

// What the loader and the document types were asked to do, in order.
std::vector<std::string> &opened()
{
    static std::vector<std::string> calls;
    return calls;
}

t_object *record_fileload(const char *name, short, t_fourcc, long unique)
{
    opened().push_back(std::string("editor ") + name + (unique ? " unique" : ""));
    return nullptr;
}
void record_opened(const char *name, short, t_fourcc) { opened().push_back(std::string("handlers ") + name); }
void record_project(const char *name, short) { opened().push_back(std::string("project ") + name); }
void record_lesson(const char *name, short, long flags)
{
    opened().push_back(std::string("lesson ") + name + " " + std::to_string(flags));
}

const dropload_loader kRecorder = {record_fileload, record_opened, record_project, record_lesson};

long record_patcher(const char *name, short, t_fourcc, t_object **)
{
    opened().push_back(std::string("patcher ") + name);
    return DOCTYPE_OPENED;
}
long record_collective(const char *name, short, t_fourcc, t_object **)
{
    opened().push_back(std::string("collective ") + name);
    return DOCTYPE_OPENED;
}

// The document types' rows standing in for the parts' own, at their
// places, while a test runs.
class StandInRows {
public:
    void add(t_fourcc type, long (*open)(const char *, short, t_fourcc, t_object **))
    {
        const doctype *real = doctype_find(type);
        ASSERT_NE(real, nullptr);
        ASSERT_LT(count_, std::size(rows_));
        rows_[count_] = *real;
        rows_[count_].open = open;
        previous_[count_] = doctype_add(&rows_[count_]);
        ++count_;
    }
    ~StandInRows()
    {
        while (count_ > 0) {
            --count_;
            doctype_restore(rows_[count_].type, previous_[count_]);
        }
    }

private:
    doctype rows_[4] = {};
    const doctype *previous_[4] = {};
    size_t count_ = 0;
};

class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        for (const char *f : {"a.kivpat", "b.kivpat", "c d.kivpat", "notes.txt", "set.kvf", "kfv_1"})
            tree.write(f, "{}\n");
        opened().clear();
        dropload_setloader(&kRecorder);
        rows.add(fileformat_fourcc("JSON"), record_patcher);
        rows.add(fileformat_fourcc("TEXT"), record_patcher);
        rows.add(fileformat_fourcc("kv@c"), record_collective);
    }
    void TearDown() override { dropload_setloader(nullptr); }

    std::string at(const char *name) const { return tree.path(name); }

    kivtest::TempTree tree{"commandline"};
    StandInRows rows;
};

TEST_F(CommandLine, OpensExactlyTheFilesNamed)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {{at("a.kivpat")}, {"patcher a.kivpat"}},
        // "/sms" and "kfv_<n>" end the handling.
        {{at("a.kivpat"), "/sms", at("b.kivpat")}, {"patcher a.kivpat"}},
        {{at("a.kivpat"), "kfv_12", at("b.kivpat")}, {"patcher a.kivpat"}},
        // Options are skipped, the next argument is still handled.
        {{"-psn_0_4711", "--log", at("b.kivpat")}, {"patcher b.kivpat"}},
        // Blanks around and quotes are not part of the name.
        {{"  \"" + at("c d.kivpat") + "\"  "}, {"patcher c d.kivpat"}},
        // A text file is opened as a patcher may be; a file named like the
        // stop word is a file when its folder comes first.
        {{at("notes.txt"), at("kfv_1")}, {"patcher notes.txt", "patcher kfv_1"}},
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
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher b.kivpat"});
    opened().clear();

    kivtest::SyslogCapture log;
    commandline_process({at("gone.kivpat"), at("a.kivpat"), "relative/nowhere"});
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher a.kivpat"});
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Kiv: unable to open " + at("gone.kivpat") + ": No such file or directory\n",
                                        "Kiv: unable to open relative/nowhere: No such file or directory\n"}));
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

    KivProgramApplication app;
    app.anotherInstanceStarted(juce::String::fromUTF8(("\"" + at("c d.kivpat") + "\" /sms " + at("a.kivpat")).c_str()));
    EXPECT_EQ(opened(), std::vector<std::string>{"patcher c d.kivpat"});
}

TEST_F(CommandLine, DroploadOpensByTheRowOfTheType)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(at("set.kvf").c_str(), &path, name), 0);
    // Bytes no sniffer takes (text would be typed as text).
    tree.write("unknown.bin", std::string("\0\x01\xfe\xff", 4));
    struct Case {
        const char *file;
        long answer;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"set.kvf", 1, {"collective set.kvf"}},
        {"b.kivpat", 1, {"patcher b.kivpat"}},
        {"missing.kivpat", 0, {}},
        // No row types it: only the handlers hear of it.
        {"unknown.bin", 0, {"handlers unknown.bin"}},
    };
    for (const Case &c : cases) {
        opened().clear();
        EXPECT_EQ(dropload(c.file, path), c.answer) << c.file;
        EXPECT_EQ(opened(), c.calls) << c.file;
    }
}

// A new document type is one row in its own part: added beside its code,
// its files are typed by its suffix, listed under its typelist bit, and
// opened through it; what its open answers decides the rest.
long g_answer = DOCTYPE_PASSED;
long open_testdoc(const char *name, short, t_fourcc, t_object **)
{
    opened().push_back(std::string("testdoc ") + name);
    return g_answer;
}
const doctype kTestDocument = {fileformat_fourcc("tDoc"), 990, ".kivtestdoc", TYPELIST_SNIPPETS, nullptr, 0,
                               open_testdoc, nullptr};

TEST_F(CommandLine, ANewDocumentTypeIsOneRow)
{
    ASSERT_EQ(doctype_add(&kTestDocument), nullptr);
    tree.write("one.kivtestdoc", std::string("\0\x01\xfe\xff", 4));
    short path = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(at("one.kivtestdoc").c_str(), &path, name), 0);

    t_fourcc types[TYPELIST_MAXTYPES + 1] = {};
    short count = 0;
    typelist_make(types, TYPELIST_SNIPPETS, &count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(types[count - 1], fileformat_fourcc("tDoc")) << "listed after the snippets, by its place";

    struct Case {
        long answer;
        long dropped;
        std::vector<std::string> calls;
        bool failed;
    };
    const Case cases[] = {
        {DOCTYPE_OPENED, 1, {"testdoc one.kivtestdoc"}, false},
        {DOCTYPE_LOADED, 1, {"testdoc one.kivtestdoc"}, false},
        {DOCTYPE_FAILED, 1, {"testdoc one.kivtestdoc", "handlers one.kivtestdoc"}, true},
        {DOCTYPE_PASSED, 0, {"testdoc one.kivtestdoc", "handlers one.kivtestdoc"}, false},
    };
    for (const Case &c : cases) {
        g_answer = c.answer;
        opened().clear();
        EXPECT_EQ(dropload("one.kivtestdoc", path), c.dropped) << c.answer;
        EXPECT_EQ(opened(), c.calls) << c.answer;
        EXPECT_EQ(commandline_process({at("one.kivtestdoc")}).failed, c.failed) << c.answer;
    }
    doctype_restore(fileformat_fourcc("tDoc"), nullptr);
    EXPECT_EQ(doctype_find(fileformat_fourcc("tDoc")), nullptr);
    opened().clear();
    EXPECT_EQ(dropload("one.kivtestdoc", path), 0);
    EXPECT_EQ(opened(), (std::vector<std::string>{"handlers one.kivtestdoc"}));
}

}  // namespace
