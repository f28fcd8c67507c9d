// The undo log: while a document has unsaved steps one "stack-" file in
// the default folder holds them and nothing else; saving (or undoing back
// to the saved state, or closing) removes it; "Never" keeps none; names
// taken in the same second are numbered; a write that fails midway keeps
// the last log whole; and a patcher reopened from its file takes the log
// back, replaying its steps in order.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kiv/qelem.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UndoLog : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        p_ = open("doc.kivpat", undodocument({undobox("obj-1", 10, 10, 40, 20, 1), undobox("obj-2", 60, 10, 40, 20, 2)}));
        ASSERT_NE(p_, nullptr);
        c_ = controller_of(p_);
    }

    // The names of the undo logs in the folder, sorted.
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(tree_.root()))
            if (e.path().filename().string().rfind("stack-", 0) == 0)
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Serves the main thread's queue until the folder holds that many logs.
    bool wait_for_logs(size_t n)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            sched_dequeue();
            if (logs().size() == n)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void set_value(t_object *p, const char *id, long v)
    {
        t_atom target, value;
        atom_setobj(&target, box(p, id));
        atom_setlong(&value, v);
        jpatchercontroller_setattr(controller_of(p), 1, &target, gensym("value"), -1, 1, &value);
        clock_.later();
    }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
};

}  // namespace

TEST_F(UndoLog, OneEditOfASavedDocumentIsLoggedUntilTheSave)
{
    ASSERT_TRUE(wait_for_logs(0));
    set_value(p_, "obj-1", 5);
    ASSERT_TRUE(wait_for_logs(1));
    const std::string name = logs()[0];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(stack-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)"))) << name;
    EXPECT_STREQ(c_->logname, name.c_str());
    // The file holds "undo" alone, with the one unsaved step.
    t_dictionary *d = dict_from_json(read_text(tree_.path(name)));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    t_object *undo = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("undo"), &undo), 0);
    EXPECT_TRUE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(undo), gensym("undostack")));
    EXPECT_FALSE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(undo), gensym("redostack")));
    object_free(d);
    set_value(p_, "obj-2", 6);
    ASSERT_TRUE(wait_for_logs(1));
    EXPECT_EQ(logs()[0], name) << "one log for the patcher, rewritten";
    EXPECT_NE(read_text(tree_.path(name)).find("\"serialnumber\" : 2"), std::string::npos);
    ASSERT_EQ(save(p_, "doc.kivpat"), 0);
    EXPECT_TRUE(wait_for_logs(0));
    EXPECT_STREQ(c_->logname, "");
}

// Saving and then undoing once logs the step as one to redo; redoing
// brings the patcher back to its file and the log goes. Closing the
// patcher deletes its log.
TEST_F(UndoLog, UndoingPastTheSaveLogsTheStepToRedo)
{
    set_value(p_, "obj-1", 5);
    ASSERT_EQ(save(p_, "doc.kivpat"), 0);
    ASSERT_TRUE(wait_for_logs(0));
    jpatchercontroller_undo(c_);
    ASSERT_TRUE(wait_for_logs(1));
    const std::string text = read_text(tree_.path(logs()[0]));
    EXPECT_NE(text.find("\"redostack\""), std::string::npos);
    EXPECT_EQ(text.find("\"undostack\""), std::string::npos);
    jpatchercontroller_redo(c_);
    EXPECT_TRUE(wait_for_logs(0));
    jpatchercontroller_undo(c_);
    ASSERT_TRUE(wait_for_logs(1));
    close(p_);
    EXPECT_TRUE(logs().empty());
}

// "Never": no log is made, and none is read.
TEST_F(UndoLog, NeverKeepsNoLog)
{
    static const patcher_app_hooks never = {
        nullptr, [](const char *name) { return std::string(name) == "crashrecovery" ? gensym("Never") : nullptr; },
        nullptr, nullptr, nullptr};
    patcher_set_app_hooks(&never);
    set_value(p_, "obj-1", 5);
    sched_dequeue();
    undomanager_doupdatelogfile(c_->undomanager);
    EXPECT_TRUE(logs().empty());
    tree_.write("stack-old.log", R"({"undo": {"undostack": [{"name": "x", "serialnumber": 9}]}})");
    t_object *again = reopen("doc.kivpat");
    t_jpatchercontroller *c = controller_of(again);
    std::snprintf(c->logname, sizeof c->logname, "stack-old.log");
    c->logpath = folder_;
    undomanager_loadfromlogfile(c->undomanager);
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    c->logname[0] = 0;
    patcher_set_app_hooks(nullptr);
}

// Two logs made in the same second: the plain name and the one numbered 1.
TEST_F(UndoLog, TwoLogsInOneSecondAreNumbered)
{
    t_object *other = reopen("doc.kivpat");
    t_jpatchercontroller *c2 = controller_of(other);
    std::string first, second;
    // Made again until both fall within one second.
    for (int tries = 0; tries < 50; ++tries) {
        jpatchercontroller_createlogfile(c_);
        jpatchercontroller_createlogfile(c2);
        first = c_->logname;
        second = c2->logname;
        if (second.size() > first.size())
            break;
        controller_deletelogfile(c_);
        controller_deletelogfile(c2);
    }
    ASSERT_EQ(second, first.substr(0, first.size() - 4) + "[1].log");
    EXPECT_EQ(logs(), (std::vector<std::string>{first, second}));
    jpatchercontroller_createlogfile(c_);
    EXPECT_EQ(c_->logname, first) << "a controller makes its log once";
    close(other);
    EXPECT_EQ(logs(), std::vector<std::string>{first});
}

// A log that cannot be written whole keeps the one written before: the
// file size limit stops the new text midway.
TEST_F(UndoLog, AWriteStoppedMidwayKeepsTheOldLogWhole)
{
    set_value(p_, "obj-1", 5);
    ASSERT_TRUE(wait_for_logs(1));
    const std::string path = tree_.path(logs()[0]);
    const std::string old = read_text(path);
    ASSERT_FALSE(old.empty());
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit = saved;
    limit.rlim_cur = old.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (long v = 10; v < 20; ++v) {
        jpatchercontroller_begintransaction(c_, "many");
        t_atom target, value;
        atom_setobj(&target, box(p_, v % 2 ? "obj-1" : "obj-2"));
        atom_setlong(&value, v);
        jpatchercontroller_setattr(c_, 1, &target, gensym("value"), -1, 1, &value);
        jpatchercontroller_endtransaction(c_);
        clock_.later();
    }
    undomanager_doupdatelogfile(c_->undomanager);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(read_text(path), old);
    EXPECT_EQ(logs().size(), 1u) << "no half-written file is left beside it";
    undomanager_doupdatelogfile(c_->undomanager);
    EXPECT_GT(read_text(path).size(), old.size() + 16) << "the next update writes it";
}

// After a crash the patcher is opened from its file and takes its log
// back: the steps done since the save are redone, and a save writes what
// the lost patcher held; the next step is numbered above every logged one.
TEST_F(UndoLog, AReopenedPatcherTakesItsLogBack)
{
    set_value(p_, "obj-1", 3);
    ASSERT_EQ(save(p_, "doc.kivpat"), 0);
    const t_atom_long saved = jpatcher_of(p_)->savedserialnumber;
    const std::string file = save_text(p_);
    set_value(p_, "obj-1", 4);
    t_atom target = {};
    atom_setsym(&target, gensym("obj-2"));
    t_rect r{300, 200, 50, 30};
    jpatchercontroller_setboxrect(c_, 1, &target, gensym("patching_rect"), &r);
    clock_.later();
    set_value(p_, "obj-2", 8);
    ASSERT_TRUE(wait_for_logs(1));
    const std::string edited = save_text(p_);
    ASSERT_NE(edited, file);
    // The crash: the patcher goes without deleting its log.
    const std::string log = c_->logname;
    c_->logname[0] = 0;
    close(p_);

    t_object *again = reopen("doc.kivpat");
    ASSERT_EQ(save_text(again), file);
    t_jpatchercontroller *c = controller_of(again);
    jpatcher_of(again)->savedserialnumber = saved;
    std::snprintf(c->logname, sizeof c->logname, "%s", log.c_str());
    c->logpath = folder_;
    undomanager_loadfromlogfile(c->undomanager);
    EXPECT_EQ(save_text(again), edited);
    EXPECT_EQ(linklist_getsize(c->undomanager->undostack), 3);
    EXPECT_EQ(jpatchercontroller_canredo(c), 0);
    set_value(again, "obj-1", 9);
    EXPECT_GT(jpatchercontroller_topserialnumber(c), 4);
    // Undoing every restored step brings back the file.
    for (int i = 0; i < 4; ++i)
        jpatchercontroller_undo(c);
    EXPECT_EQ(save_text(again), file);
    EXPECT_EQ(object_attr_getlong(c, gensym("dirty")), 0);
}

// The log's steps replay in their order: those above the saved number on
// the undo stack are redone oldest first, those at or below it on the redo
// stack undone newest first.
TEST_F(UndoLog, LoggedStepsReplayInOrder)
{
    auto step = [](long serial, long from, long to) {
        auto inv = [](long v) {
            return R"({"message": "setattr", "arguments": ["value", -1, 1, )" + std::to_string(v) +
                   R"(, {"type": "jbox", "id": "obj-1"}]})";
        };
        return R"({"name": "s)" + std::to_string(serial) + R"(", "serialnumber": )" + std::to_string(serial) +
               R"(, "do_invocations": [)" + inv(to) + R"(], "undo_invocations": [)" + inv(from) + "]}";
    };
    const struct {
        const char *what;
        std::string log;
        long value;
        long undos, redos;
        t_atom_long counter;  // above every logged number
    } cases[] = {
        {"done since the save", R"({"undo": {"undostack": [)" + step(5, 4, 5) + ", " + step(4, 3, 4) + "]}}", 5, 2, 0,
         6},
        {"undone past the save", R"({"undo": {"redostack": [)" + step(2, 1, 2) + ", " + step(3, 2, 3) + "]}}", 1, 0, 2,
         4},
    };
    for (const auto &t : cases) {
        tree_.write("stack-test.log", t.log);
        t_object *p = reopen("doc.kivpat");
        t_jpatchercontroller *c = controller_of(p);
        jpatcher_of(p)->savedserialnumber = 3;
        std::snprintf(c->logname, sizeof c->logname, "stack-test.log");
        c->logpath = folder_;
        undomanager_loadfromlogfile(c->undomanager);
        EXPECT_EQ(object_attr_getlong(box(p, "obj-1"), gensym("value")), t.value) << t.what;
        EXPECT_EQ(linklist_getsize(c->undomanager->undostack), t.undos) << t.what;
        EXPECT_EQ(linklist_getsize(c->undomanager->redostack), t.redos) << t.what;
        EXPECT_EQ(c->undomanager->serialcounter, t.counter) << t.what;
        EXPECT_EQ(c->undomanager->savedserialnumber, 3) << t.what;
        close(p);
    }
}

// After a crash-recovery restore a patcher whose steps came back says so,
// once, with its own do-not-show-again key; outside a restore, or with
// nothing restored, it says nothing.
TEST_F(UndoLog, ARestoredPatcherSaysItsEditsCameBack)
{
    static char flag = 0;
    static const patcher_app_hooks restoring = {nullptr, nullptr, nullptr, nullptr, [](char *f) -> long {
                                                    *f = flag;
                                                    return 1;
                                                }};
    patcher_set_app_hooks(&restoring);
    ConsoleSink console;
    flag = 1;
    jpatcher_notifyloadfinished_fun(p_, nullptr);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(p_), 0) << "nothing restored";
    set_value(p_, "obj-1", 5);
    flag = 0;
    jpatcher_notifyloadfinished_fun(p_, nullptr);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(p_), 0) << "not a workspace restore";
    flag = 1;
    jpatcher_notifyloadfinished_fun(p_, nullptr);
    jpatcher_notifyloadfinished_fun(p_, nullptr);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(p_), 1);
    EXPECT_EQ(console.texts(), std::vector<std::string>{"Unsaved changes were restored! Revert or undo to rollback."});
    patcher_set_app_hooks(nullptr);
}
