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
    // Held by log_proc while it writes ids, threads and last_on_caller, because the workers of one
    // run call it from several threads at once. The tests read and clear those members without it,
    // between runs.
    std::mutex lock;
    std::vector<t_atom_long> ids;
    std::set<std::thread::id> threads;
    // Taken when the log is constructed, so a RunLog has to be created on the thread that will
    // call sysparallel_task_execute; otherwise last_on_caller compares against the wrong thread.
    std::thread::id caller = std::this_thread::get_id();
    bool last_on_caller = false;
};

// Worker procedure that records one call in the RunLog passed as the task's data. The order of ids
// follows thread scheduling, so tests of parallel runs compare them as a multiset or by count.
void log_proc(t_sysparallel_worker *w)
{
    auto *log = static_cast<RunLog *>(w->w_data);
    std::lock_guard<std::mutex> g(log->lock);
    log->ids.push_back(w->w_id);
    log->threads.insert(std::this_thread::get_id());
    // The last worker is judged by the count in force during the run, not by the number made: with
    // a count of 4 it is id 3. Other workers leave the flag alone, so it stays false if id 3 does
    // not run.
    if (w->w_id == w->w_task->t_workercount - 1)
        log->last_on_caller = std::this_thread::get_id() == log->caller;
}

// Tasks are kernel objects and go back through object_free, not delete. The tests declare the
// TaskPtr after the data its workers point to, so the task is destroyed first.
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
    // A request of 0 stands for the processor count, capped at 64; on an 8-processor machine it
    // makes 8. A negative request gives its magnitude, so -3 makes 3, and 100 is cut to 64.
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
        // With SYSPARALLEL_MAX_WORKERS made there is no unused slot after the last worker to look
        // at, so the null check applies to smaller tasks.
        if (c.made < SYSPARALLEL_MAX_WORKERS) {
            EXPECT_EQ(t->t_workers[c.made], nullptr);
        }
    }
    // A missing procedure is refused at creation, so no task exists whose workers would have
    // nothing to call.
    EXPECT_EQ(sysparallel_task_new(&log, nullptr, 4), nullptr);
}

TEST(ParallelTask, EveryWorkerRunsOnceOnItsOwnThreadAndTheCallerRunsTheLast)
{
    RunLog log;
    TaskPtr t(sysparallel_task_new(&log, log_proc, 4));
    ASSERT_NE(t, nullptr);
    // Repeating the run on one task shows that the pool can be used again after a run finishes.
    // The log is emptied first, since leftovers would count as repeated workers.
    for (int run = 0; run < 20; run++) {
        log.ids.clear();
        log.threads.clear();
        log.last_on_caller = false;
        ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
        // A multiset ignores the order of the threads but keeps duplicates: if worker 1 ran twice,
        // {0, 1, 1, 2, 3} would fail here where a plain set would pass.
        std::multiset<t_atom_long> ids(log.ids.begin(), log.ids.end());
        EXPECT_EQ(ids, (std::multiset<t_atom_long>{0, 1, 2, 3})) << "run " << run;
        // Four distinct thread ids for four workers mean that no thread, the caller included, ran
        // two of them.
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
    // Without threads the run is not done serially by the caller: it runs just its own share,
    // worker 3 of 4, and workers 0 to 2 are left out.
    EXPECT_EQ(log.ids, std::vector<t_atom_long>{3});
    EXPECT_EQ(log.threads, std::set<std::thread::id>{log.caller});
}

// A run started from inside a run of the same pool finds it busy.
struct Nested {
    // Filled in after both tasks exist, because creating them already needs the address of this
    // struct as their data.
    t_sysparallel_task *inner = nullptr;
    std::atomic<int> inner_runs{0};
    // Starts at 1, which is neither the 0 of a completed run nor the -1 of a refused one, so a
    // nested call that did not happen would show.
    std::atomic<long> inner_result{1};
};

void nested_inner(t_sysparallel_worker *w)
{
    static_cast<Nested *>(w->w_data)->inner_runs++;
}

// Starts the inner task from worker 0 alone, while the outer run still occupies the pool. With two
// workers, worker 1 is the last and belongs to the outer caller, so the nested call comes from a
// pool thread.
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
    // A refused run must leave the task as it was, ready for the accepted run below.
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

// Records the worker count that the budget granted to the inner run. Worker 0 is the one to ask
// because it is present even when the run is cut to a single worker.
void budget_inner(t_sysparallel_worker *w)
{
    auto *b = static_cast<Budget *>(w->w_data);
    if (w->w_id == 0)
        b->inner_count = w->w_task->t_workercount;
}

// The order matters: the remaining budget is read while the outer run holds its threads and before
// the inner run starts, so left shows what the outer run alone leaves over.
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
        // Fixing the core count before the tasks run makes the expected numbers independent of the
        // machine. With 6 cores and 2 outer workers, 6 - 2 leaves 4, which covers the 3 the inner
        // task asks for.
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
        // In the first case the inner run read a count of 1 while it ran, yet the 3 it was made
        // with must be back here.
        EXPECT_EQ(inner->t_workercount, 3);
    }
    sysparallel_test_setphysicalcount(0);
}

TEST(ParallelTask, MediumTasksRunOnTheirOwnPoolAndFreeingJoinsIt)
{
    RunLog log;
    // The second value has just the top bit set, which is negative where char is signed. It must
    // lead to a pool of the task's own, like the medium priority.
    for (char priority : {static_cast<char>(SYSPARALLEL_PRIORITY_MEDIUM), static_cast<char>(0x80)}) {
        TaskPtr t(sysparallel_task_new(&log, log_proc, 3));
        t->t_priority = priority;
        t->t_benchmark = 1;
        log.ids.clear();
        ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
        EXPECT_EQ(log.ids.size(), 3u);
        // The pool stays attached to the task after the run ends; it goes when the TaskPtr leaves
        // scope at the end of this pass.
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
        // Makes the nth allocation of the creation fail. The call with 0 straight after it
        // switches this off, so that the later run and the release work with normal memory.
        sysmem_test_failnth(n);
        t_sysparallel_task *t = sysparallel_task_new(&log, log_proc, 4);
        sysmem_test_failnth(0);
        if (!t) {
            failed_somewhere = true;
            continue;
        }
        // A task that was returned in spite of the armed failure has to be complete: its four
        // workers must all run.
        log.ids.clear();
        EXPECT_EQ(sysparallel_task_execute(t), 0);
        EXPECT_EQ(log.ids.size(), 4u);
        object_free(t);
    }
    // Guards the test itself: if no n from 1 to 12 hit an allocation of the creation, the loop
    // would have proved nothing.
    EXPECT_TRUE(failed_somewhere);
}

// Two callers at once, on the shared low pool with a task each, on one
// shared task, and on one task with a pool of its own: a run either gets
// the whole pool (every worker once, the last on a calling thread) or is
// refused and runs nothing; no worker is ever lost or run twice.
thread_local bool tl_calling = false;

struct Tally {
    // Used both as the size of runs and as the number of workers requested, which keeps w_id a
    // valid index in tally_proc.
    static constexpr long kWorkers = 6;
    std::atomic<int> runs[kWorkers] = {};
    std::atomic<int> last_elsewhere{0};
    std::atomic<int> count_changed{0};
};

// Runs on several threads without a lock, so the tallies are atomic. tl_calling is set per thread,
// which lets the last worker accept either of the two callers but not a pool thread.
void tally_proc(t_sysparallel_worker *w)
{
    auto *t = static_cast<Tally *>(w->w_data);
    t->runs[w->w_id]++;
    if (w->w_task->t_workercount != Tally::kWorkers)
        t->count_changed++;
    if (w->w_id == Tally::kWorkers - 1 && !tl_calling)
        t->last_elsewhere++;
}

TEST(ParallelTask, TwoCallersAtOnceNeverLoseOrRepeatAWorker)
{
    constexpr int kRuns = 300;
    struct Case {
        const char *name;
        bool shared_task;
        char priority;
    };
    const Case cases[] = {
        {"a task each on the low pool", false, SYSPARALLEL_PRIORITY_LOW},
        {"one low task", true, SYSPARALLEL_PRIORITY_LOW},
        {"one own-pool task", true, SYSPARALLEL_PRIORITY_OWNPOOL},
    };
    for (const Case &c : cases) {
        Tally tally;
        TaskPtr tasks[2];
        // When the task is shared, tasks[1] stays null and both callers use tasks[0].
        for (int i = 0; i < (c.shared_task ? 1 : 2); i++) {
            tasks[i].reset(sysparallel_task_new(&tally, tally_proc, Tally::kWorkers));
            ASSERT_NE(tasks[i], nullptr);
            tasks[i]->t_priority = c.priority;
        }
        std::atomic<int> done{0};
        // Body of both calling threads. Each accepted run, with result 0, adds one to done, and a
        // refused one adds nothing, so done is the number of runs the tallies have to match.
        auto caller = [&](int which) {
            tl_calling = true;
            t_sysparallel_task *task = (c.shared_task ? tasks[0] : tasks[which]).get();
            for (int run = 0; run < kRuns; run++) {
                long result = sysparallel_task_execute(task);
                EXPECT_TRUE(result == 0 || result == -1);
                done += result == 0;
            }
        };
        std::thread a(caller, 0);
        std::thread b(caller, 1);
        a.join();
        b.join();
        EXPECT_GT(done.load(), 0) << c.name;
        // If 450 of the 600 attempts were accepted, every worker must have run exactly 450 times:
        // a lower tally means a lost worker, a higher one a repeat or a refused run that still ran
        // something.
        for (long i = 0; i < Tally::kWorkers; i++)
            EXPECT_EQ(tally.runs[i].load(), done.load()) << c.name << ": worker " << i;
        EXPECT_EQ(tally.last_elsewhere, 0) << c.name;
        EXPECT_EQ(tally.count_changed, 0) << c.name;
    }
}

// A high-priority task run again from inside its own run is refused, and
// the refusal neither takes threads from the budget nor changes the worker
// count the running procedures read.
struct SelfRun {
    std::atomic<long> result{1};
    std::atomic<long> before{-1};
    std::atomic<long> after{-1};
    std::atomic<t_atom_long> count{-1};
};

// Worker 0 runs its own task again and reads the budget on both sides of that attempt, then the
// worker count, all while the first run is still going on.
void selfrun_proc(t_sysparallel_worker *w)
{
    auto *r = static_cast<SelfRun *>(w->w_data);
    if (w->w_id != 0)
        return;
    r->before = sysparallel_test_highavailable();
    r->result = sysparallel_task_execute(w->w_task);
    r->after = sysparallel_test_highavailable();
    r->count = w->w_task->t_workercount;
}

TEST(ParallelTask, ARefusedHighPriorityRunTakesNothingFromTheBudget)
{
    sysparallel_test_setphysicalcount(4);
    SelfRun r;
    TaskPtr t(sysparallel_task_new(&r, selfrun_proc, 2));
    ASSERT_NE(t, nullptr);
    t->t_priority = SYSPARALLEL_PRIORITY_HIGH;
    ASSERT_EQ(sysparallel_task_execute(t.get()), 0);
    sysparallel_test_setphysicalcount(0);
    EXPECT_EQ(r.result, -1);
    // Of the 4 cores set above, the run itself holds 2, so 2 are left before the refused attempt
    // and the same 2 after it.
    EXPECT_EQ(r.before, 2);
    EXPECT_EQ(r.after, 2);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(t->t_workercount, 2);
}

TEST(ParallelTask, SettersReachEveryWorker)
{
    RunLog first;
    RunLog second;
    TaskPtr t(sysparallel_task_new(&first, log_proc, 3));
    ASSERT_NE(t, nullptr);

    // A new procedure and data through the direct-call messages.
    static std::atomic<int> counted{0};
    // The counter is static because a lambda with captures could not become a plain function
    // pointer. It is therefore reset here, in case the test is repeated in one process.
    counted = 0;
    auto count_proc = [](t_sysparallel_worker *w) {
        if (w->w_data == w->w_task->t_data)
            counted++;
    };
    // The unary plus turns the lambda into a function pointer, which the message passes as a void
    // pointer. The conversion yields the same function each time, so the comparisons below hold.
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
    // The first log stays empty, so neither the old procedure nor the old data took part in the
    // run.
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
    // The count is limited by the workers made: 10 on a task of 4 gives 4, and -3 gives 3. A count
    // of 0 takes the processor count under the same limit, so {64, 0} gives 8 on 8 processors.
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
        // Workers beyond the reduced count still exist but sit the run out; a task of 4 set to 2
        // logs two ids.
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
    // The run comes after benchmark was switched on through its attribute, because the times
    // compared below are read from it.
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
    // The times are set by hand instead of by a run, so the report has exact figures: 16 - 10
    // gives a total of 6, and the spans below last 1, 3 and 2.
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
    // The slot is restored before the task is freed, so that the release finds worker 1 again.
    t->t_workers[1] = kept;
    // The missing worker adds no time but still counts in the divisor: (1 + 2) / 3 gives the
    // average of 1.000000.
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
    // A request of 0 workers is turned into this count, so a result below 1 would make tasks
    // without workers.
    EXPECT_GE(sysparallel_processorcount(), 1);
    EXPECT_GE(sysparallel_physical_processorcount(), 1);
}

}  // namespace
