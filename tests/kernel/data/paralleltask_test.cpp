// Parallel tasks: worker counts, who runs where, busy pools, the
// high-priority thread budget and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/paralleltask_internal.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"

namespace {

// What one run saw: which worker ids ran and on which threads.
struct RunLog {
    std::mutex lock;
    std::vector<t_atom_long> ids;
    std::set<std::thread::id> threads;
    std::thread::id caller = std::this_thread::get_id();
    bool last_on_caller = false;
};

void log_proc(t_sysparallel_worker *w)
{
    auto *log = static_cast<RunLog *>(w->w_data);
    std::lock_guard<std::mutex> g(log->lock);
    log->ids.push_back(w->w_id);
    log->threads.insert(std::this_thread::get_id());
    if (w->w_id == w->w_task->t_workercount - 1)
        log->last_on_caller = std::this_thread::get_id() == log->caller;
}

struct TaskFree {
    void operator()(t_sysparallel_task *t) const { object_free(t); }
};
using TaskPtr = std::unique_ptr<t_sysparallel_task, TaskFree>;

TEST(ParallelTask, WorkerCountsFollowTheRequest)
{
    struct Case {
        long requested;
        t_atom_long made;
    };
    const Case cases[] = {
        {0, std::min<long>(sysparallel_processorcount(), 64)}, {-3, 3}, {1, 1}, {5, 5}, {100, 64}};
    RunLog log;
    for (const Case &c : cases) {
        TaskPtr t(sysparallel_task_new(&log, log_proc, c.requested));
        ASSERT_NE(t, nullptr) << c.requested;
        EXPECT_EQ(t->t_workersmade, c.made) << c.requested;
        EXPECT_EQ(t->t_workercount, c.made) << c.requested;
        for (t_atom_long i = 0; i < c.made; i++) {
            ASSERT_NE(t->t_workers[i], nullptr);
            EXPECT_EQ(t->t_workers[i]->w_id, i);
            EXPECT_EQ(t->t_workers[i]->w_task, t.get());
        }
        if (c.made < SYSPARALLEL_MAX_WORKERS) {
            EXPECT_EQ(t->t_workers[c.made], nullptr);
        }
    }
    EXPECT_EQ(sysparallel_task_new(&log, nullptr, 4), nullptr);
}

TEST(ParallelTask, EveryWorkerRunsOnceOnItsOwnThreadAndTheCallerRunsTheLast)
{
    RunLog log;
    TaskPtr t(sysparallel_task_new(&log, log_proc, 4));
    ASSERT_NE(t, nullptr);
    for (int run = 0; run < 20; run++) {
        log.ids.clear();
        log.threads.clear();
        log.last_on_caller = false;
        ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
        std::multiset<t_atom_long> ids(log.ids.begin(), log.ids.end());
        EXPECT_EQ(ids, (std::multiset<t_atom_long>{0, 1, 2, 3})) << "run " << run;
        EXPECT_EQ(log.threads.size(), 4u) << "run " << run;
        EXPECT_TRUE(log.last_on_caller) << "run " << run;
    }
}

TEST(ParallelTask, OneWorkerOrTheNoThreadsFlagRunsOnlyOnTheCaller)
{
    RunLog log;
    TaskPtr one(sysparallel_task_new(&log, log_proc, 1));
    ASSERT_EQ(sysparallel_task_execute(one.get()), 0);
    EXPECT_EQ(log.ids, std::vector<t_atom_long>{0});
    EXPECT_EQ(log.threads, std::set<std::thread::id>{log.caller});

    log.ids.clear();
    log.threads.clear();
    TaskPtr four(sysparallel_task_new(&log, log_proc, 4));
    four->t_runflags = SYSPARALLEL_RUNFLAG_NOTHREADS;
    ASSERT_EQ(sysparallel_task_execute(four.get()), 0);
    EXPECT_EQ(log.ids, std::vector<t_atom_long>{3});
    EXPECT_EQ(log.threads, std::set<std::thread::id>{log.caller});
}

// A run started from inside a run of the same pool finds it busy.
struct Nested {
    t_sysparallel_task *inner = nullptr;
    std::atomic<int> inner_runs{0};
    std::atomic<long> inner_result{1};
};

void nested_inner(t_sysparallel_worker *w)
{
    static_cast<Nested *>(w->w_data)->inner_runs++;
}

void nested_outer(t_sysparallel_worker *w)
{
    auto *n = static_cast<Nested *>(w->w_data);
    if (w->w_id == 0)
        n->inner_result = sysparallel_task_execute(n->inner);
}

TEST(ParallelTask, ARunNestedOnTheSamePoolIsRefusedAndRunsNothing)
{
    Nested n;
    TaskPtr inner(sysparallel_task_new(&n, nested_inner, 2));
    TaskPtr outer(sysparallel_task_new(&n, nested_outer, 2));
    n.inner = inner.get();
    ASSERT_EQ(sysparallel_task_execute(outer.get()), 0);
    EXPECT_EQ(n.inner_result, -1);
    EXPECT_EQ(n.inner_runs, 0);
    EXPECT_EQ(inner->t_workercount, 2);

    // An inner task with a pool of its own runs.
    inner->t_priority = SYSPARALLEL_PRIORITY_OWNPOOL;
    ASSERT_EQ(sysparallel_task_execute(outer.get()), 0);
    EXPECT_EQ(n.inner_result, 0);
    EXPECT_EQ(n.inner_runs, 2);
}

// The high-priority budget: the outermost run takes what the core count
// allows, nested runs share what is left.
struct Budget {
    t_sysparallel_task *inner = nullptr;
    std::atomic<t_atom_long> outer_count{0};
    std::atomic<t_atom_long> inner_count{0};
    std::atomic<long> left{-1};
};

void budget_inner(t_sysparallel_worker *w)
{
    auto *b = static_cast<Budget *>(w->w_data);
    if (w->w_id == 0)
        b->inner_count = w->w_task->t_workercount;
}

void budget_outer(t_sysparallel_worker *w)
{
    auto *b = static_cast<Budget *>(w->w_data);
    if (w->w_id != 0)
        return;
    b->outer_count = w->w_task->t_workercount;
    b->left = sysparallel_test_highavailable();
    sysparallel_task_execute(b->inner);
}

TEST(ParallelTask, HighPriorityRunsShareTheCoreBudget)
{
    struct Case {
        long cores;
        long outer_workers;
        t_atom_long outer_runs;
        long left;
        t_atom_long inner_runs;  // inner asks for 3
    };
    const Case cases[] = {
        {4, 4, 4, 0, 1},  // nothing left over: the inner run has only its caller
        {6, 2, 2, 4, 3},  // enough left for all three
        {4, 8, 4, 0, 1},  // the outer run is cut to the cores
    };
    for (const Case &c : cases) {
        sysparallel_test_setphysicalcount(c.cores);
        Budget b;
        TaskPtr inner(sysparallel_task_new(&b, budget_inner, 3));
        TaskPtr outer(sysparallel_task_new(&b, budget_outer, c.outer_workers));
        inner->t_priority = SYSPARALLEL_PRIORITY_HIGH;
        outer->t_priority = SYSPARALLEL_PRIORITY_HIGH;
        b.inner = inner.get();
        ASSERT_EQ(sysparallel_task_execute(outer.get()), 0);
        EXPECT_EQ(b.outer_count, c.outer_runs) << c.cores << "/" << c.outer_workers;
        EXPECT_EQ(b.left, c.left) << c.cores << "/" << c.outer_workers;
        EXPECT_EQ(b.inner_count, c.inner_runs) << c.cores << "/" << c.outer_workers;
        // The counts are the task's own again after the run.
        EXPECT_EQ(outer->t_workercount, c.outer_workers);
        EXPECT_EQ(inner->t_workercount, 3);
    }
    sysparallel_test_setphysicalcount(0);
}

TEST(ParallelTask, MediumTasksRunOnTheirOwnPoolAndFreeingJoinsIt)
{
    RunLog log;
    for (char priority : {static_cast<char>(SYSPARALLEL_PRIORITY_MEDIUM), static_cast<char>(0x80)}) {
        TaskPtr t(sysparallel_task_new(&log, log_proc, 3));
        t->t_priority = priority;
        t->t_benchmark = 1;
        log.ids.clear();
        ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
        EXPECT_EQ(log.ids.size(), 3u);
        EXPECT_NE(t->t_pool, nullptr);
        EXPECT_GE(t->t_endtime, t->t_begintime);
        EXPECT_GT(t->t_begintime, 0.0);
    }
}

TEST(ParallelTask, CreationUnderMemoryFailureLeavesNothingBehind)
{
    RunLog log;
    bool failed_somewhere = false;
    for (int64_t n = 1; n <= 12; n++) {
        sysmem_test_failnth(n);
        t_sysparallel_task *t = sysparallel_task_new(&log, log_proc, 4);
        sysmem_test_failnth(0);
        if (!t) {
            failed_somewhere = true;
            continue;
        }
        log.ids.clear();
        EXPECT_EQ(sysparallel_task_execute(t), 0);
        EXPECT_EQ(log.ids.size(), 4u);
        object_free(t);
    }
    EXPECT_TRUE(failed_somewhere);
}

// Two callers on the shared low pool at once: a run either gets the whole
// pool (every worker once, the last on its caller) or is refused and runs
// nothing; no worker is ever lost or run twice.
struct Tally {
    std::atomic<int> runs[8] = {};
    std::atomic<int> last_elsewhere{0};
    std::thread::id caller;
};

void tally_proc(t_sysparallel_worker *w)
{
    auto *t = static_cast<Tally *>(w->w_data);
    t->runs[w->w_id]++;
    if (w->w_id == w->w_task->t_workercount - 1 && std::this_thread::get_id() != t->caller)
        t->last_elsewhere++;
}

TEST(ParallelTask, TwoCallersOnTheSharedPoolNeverLoseOrRepeatAWorker)
{
    constexpr int kRuns = 300;
    constexpr long kWorkers = 6;
    Tally tallies[2];
    int done[2] = {0, 0};
    auto caller = [&](int which) {
        Tally &t = tallies[which];
        t.caller = std::this_thread::get_id();
        TaskPtr task(sysparallel_task_new(&t, tally_proc, kWorkers));
        ASSERT_NE(task, nullptr);
        for (int run = 0; run < kRuns; run++) {
            int before[kWorkers];
            for (long i = 0; i < kWorkers; i++)
                before[i] = t.runs[i];
            long result = sysparallel_task_execute(task.get());
            ASSERT_TRUE(result == 0 || result == -1);
            for (long i = 0; i < kWorkers; i++)
                ASSERT_EQ(t.runs[i] - before[i], result == 0 ? 1 : 0) << "worker " << i;
            done[which] += result == 0;
        }
    };
    std::thread a(caller, 0);
    std::thread b(caller, 1);
    a.join();
    b.join();
    EXPECT_GT(done[0] + done[1], 0);
    std::printf("DONE %d %d\n", done[0], done[1]);
    EXPECT_EQ(tallies[0].last_elsewhere, 0);
    EXPECT_EQ(tallies[1].last_elsewhere, 0);
}

TEST(ParallelTask, SettersReachEveryWorker)
{
    RunLog first;
    RunLog second;
    TaskPtr t(sysparallel_task_new(&first, log_proc, 3));
    ASSERT_NE(t, nullptr);

    // A new procedure and data through the direct-call messages.
    static std::atomic<int> counted{0};
    auto count_proc = [](t_sysparallel_worker *w) {
        if (w->w_data == w->w_task->t_data)
            counted++;
    };
    object_method(t.get(), gensym("workerproc"), reinterpret_cast<void *>(+count_proc));
    object_method(t.get(), gensym("data"), &second);
    EXPECT_EQ(t->t_procedure, +count_proc);
    EXPECT_EQ(t->t_data, &second);
    for (long i = 0; i < 3; i++) {
        EXPECT_EQ(t->t_workers[i]->w_procedure, +count_proc);
        EXPECT_EQ(t->t_workers[i]->w_data, &second);
    }
    ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
    EXPECT_EQ(counted, 3);
    EXPECT_TRUE(first.ids.empty());

    EXPECT_EQ(t->t_cancel, 0);
    object_method(t.get(), gensym("cancel"));
    EXPECT_EQ(t->t_cancel, 1);
    EXPECT_EQ(sysparallel_task_cancel(nullptr), -2);
    EXPECT_EQ(sysparallel_task_workerproc(nullptr, log_proc), -2);
    EXPECT_EQ(sysparallel_task_data(nullptr, nullptr), -2);
}

TEST(ParallelTask, WorkerCountIsBoundedByTheWorkersMade)
{
    struct Case {
        long made;
        long count;
        t_atom_long expected;
    };
    long procs = sysparallel_processorcount();
    const Case cases[] = {
        {4, 2, 2}, {4, -3, 3}, {4, 10, 4}, {4, 0, std::min<long>(procs, 4)},
        {1, 0, 1}, {64, 0, std::min<long>(procs, 64)},
    };
    RunLog log;
    for (const Case &c : cases) {
        TaskPtr t(sysparallel_task_new(&log, log_proc, c.made));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sysparallel_task_workercount(t.get(), c.count), 0);
        EXPECT_EQ(t->t_workercount, c.expected) << c.made << "/" << c.count;
        log.ids.clear();
        ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
        EXPECT_EQ(static_cast<t_atom_long>(log.ids.size()), c.expected);
    }
    EXPECT_EQ(sysparallel_task_workercount(nullptr, 2), -2);
}

TEST(ParallelTask, AttributesReadAndWriteTheRecord)
{
    RunLog log;
    TaskPtr t(sysparallel_task_new(&log, log_proc, 2));
    ASSERT_NE(t, nullptr);
    object_attr_setchar(t.get(), gensym("priority"), SYSPARALLEL_PRIORITY_MEDIUM);
    object_attr_setchar(t.get(), gensym("benchmark"), 1);
    object_attr_setlong(t.get(), gensym("iteration"), 17);
    EXPECT_EQ(t->t_priority, SYSPARALLEL_PRIORITY_MEDIUM);
    EXPECT_EQ(t->t_benchmark, 1);
    EXPECT_EQ(t->t_iteration, 17);
    ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(t.get(), gensym("begintime")), t->t_begintime);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(t.get(), gensym("endtime")), t->t_endtime);
    t_sysparallel_worker *w = t->t_workers[1];
    EXPECT_EQ(object_attr_getlong(w, gensym("id")), 1);
    EXPECT_GT(object_attr_getfloat(w, gensym("begintime")), 0.0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(w, gensym("endtime")), w->w_endtime);
}

TEST(ParallelTask, BenchPrintReportsEveryWorker)
{
    RunLog log;
    TaskPtr t(sysparallel_task_new(&log, log_proc, 3));
    ASSERT_NE(t, nullptr);
    t->t_begintime = 10.0;
    t->t_endtime = 16.0;
    const double spans[3][2] = {{10.0, 11.0}, {10.0, 13.0}, {11.0, 13.0}};
    for (int i = 0; i < 3; i++) {
        t->t_workers[i]->w_begintime = spans[i][0];
        t->t_workers[i]->w_endtime = spans[i][1];
    }
    // A missing worker is reported, not read.
    t_sysparallel_worker *kept = t->t_workers[1];
    t->t_workers[1] = nullptr;
    kivtest::ConsoleSink sink;
    sysparallel_task_benchprint(t.get());
    t->t_workers[1] = kept;
    const std::vector<std::string> expected = {
        "SYSPARALLEL BENCH",
        "PROCESSOR COUNT: " + std::to_string(sysparallel_processorcount()),
        "WORKER COUNT: 3",
        "TOTAL TASK TIME:  6.000000",
        "WORKER[0] TIME:  1.000000",
        "error trying to print worker[1]",
        "WORKER[2] TIME:  2.000000",
        "AVERAGE WORKER TIME: 1.000000",
    };
    EXPECT_EQ(sink.texts(), expected);
}

TEST(ParallelTask, ProcessorCountsArePositive)
{
    EXPECT_GE(sysparallel_processorcount(), 1);
    EXPECT_GE(sysparallel_physical_processorcount(), 1);
}

}  // namespace
