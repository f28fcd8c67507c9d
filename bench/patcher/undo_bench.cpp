// The patcher's history under load, against absolute targets (no peer has
// a history that can be driven from outside): 10,000 "setattr" changes of
// one box in one transaction under 3 us each, leaving one invocation to
// undo and one to redo; undo and redo of a step that moved 1,000 boxes
// under 20 ms each; writing an undo log of 1,000 steps under 50 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/path.h"
#include "patcher/editing/controller_internal.h"
#include "tests/support/patcher_testutil.h"

namespace {

// Builds patchers of numbered test boxes and drives their controllers directly, to time recording,
// undoing and logging of changes. Each benchmark calls start() first, makes a patcher with
// patcher_of, takes its controller and addresses boxes through atoms from box_atom. The
// controller's undo manager holds the history that is checked, replayed or written. The benchmarks
// set the controller's lastendtime far back where a new step must not join the one before it.
void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::testbox_class("benchundobox", 0);
        return true;
    }();
    (void)started;
}

// A patcher of n boxes "obj-1" to "obj-<n>" in a row, made from its record.
t_object *patcher_of(int n)
{
    std::string json = "{\"boxes\": [";
    // Ids count from 1; box 3 becomes "obj-3" with the rectangle [30, 10, 40, 20].
    for (int i = 1; i <= n; ++i)
        json += std::string(i > 1 ? "," : "") + "{\"box\": {\"id\": \"obj-" + std::to_string(i) +
                "\", \"kivclass\": \"benchundobox\", \"patching_rect\": [" + std::to_string(i * 10) +
                ", 10, 40, 20]}}";
    json += "]}";
    t_dictionary *d = dictionary_fromjson(json.c_str());
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    // The atom only lent the dictionary for construction, so it is freed here; the patcher goes to
    // the caller, who frees it.
    object_free(d);
    return p;
}

t_jpatchercontroller *controller(t_object *p)
{
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
}

// Finds the box by the id patcher_of wrote, so i runs from 1 to n.
t_atom box_atom(t_object *p, int i)
{
    t_atom a;
    atom_setobj(&a, jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(i)).c_str())));
    return a;
}

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_TenThousandSetattrInOneTransaction(benchmark::State &state)
{
    start();
    t_object *p = patcher_of(1);
    t_jpatchercontroller *c = controller(p);
    t_atom target = box_atom(p, 1);
    t_symbol *value = gensym("value");
    constexpr int kChanges = 10000;
    for (auto _ : state) {
        // All changes fall between begin and end, so they make up one step of the history.
        jpatchercontroller_begintransaction(c, "bench");
        for (int i = 0; i < kChanges; ++i) {
            t_atom v;
            atom_setlong(&v, i);
            jpatchercontroller_setattr(c, 1, &target, value, -1, 1, &v);
        }
        jpatchercontroller_endtransaction(c);
        // Read only after the transaction has ended, when the step is on the stack; 10,000 changes
        // of one attribute must have folded into a single invocation in each list.
        t_undoable_command *top = undomanager_topundo(c->undomanager);
        if (!top || linklist_getsize(top->undolist) != 1 || linklist_getsize(top->dolist) != 1)
            state.SkipWithError("the step does not hold one invocation each way");
        // The reset is not timed. Clearing the stack gives each iteration an empty undo history,
        // and the old end time keeps the next transaction apart from this one.
        state.PauseTiming();
        linklist_clear(c->undomanager->undostack);
        c->lastendtime = -1e9;
        state.ResumeTiming();
    }
    // An inverted rate is time divided by value. One iteration of 20 ms has the value 10,000 / 1e6
    // = 0.01, and 0.02 s / 0.01 gives 2, the microseconds per change.
    state.counters["us_per_setattr"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kChanges / 1e6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    object_free(p);
}
BENCHMARK(BM_TenThousandSetattrInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_UndoAndRedoOfAThousandBoxMove(benchmark::State &state)
{
    start();
    constexpr int kBoxes = 1000;
    t_object *p = patcher_of(kBoxes);
    t_jpatchercontroller *c = controller(p);
    // One transaction around all the moves lets a single undo take back the whole thousand.
    jpatchercontroller_begintransaction(c, "move");
    for (int i = 1; i <= kBoxes; ++i) {
        t_atom b = box_atom(p, i);
        // Box 3 goes from (30, 10) to (35, 40) and keeps its size of 40 by 20, so every box really
        // changes.
        t_rect r{i * 10.0 + 5, 40, 40, 20};
        jpatchercontroller_setboxrect(c, 1, &b, gensym("patching_rect"), &r);
    }
    jpatchercontroller_endtransaction(c);
    double undo = 0, redo = 0;
    for (auto _ : state) {
        // The benchmark's own time covers the pair, so each half is clocked separately. Redo puts
        // the boxes back where undo found them, and every iteration starts from the same state.
        auto t = std::chrono::steady_clock::now();
        jpatchercontroller_undo(c);
        undo += ms_since(t);
        t = std::chrono::steady_clock::now();
        jpatchercontroller_redo(c);
        redo += ms_since(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["undo_ms"] = undo / n;
    state.counters["redo_ms"] = redo / n;
    std::printf("undo of a 1,000-box move: %.2f ms, redo %.2f ms (target: under 20 ms each)\n", undo / n, redo / n);
    object_free(p);
}
BENCHMARK(BM_UndoAndRedoOfAThousandBoxMove)->Unit(benchmark::kMillisecond);

void BM_WriteAThousandStepLog(benchmark::State &state)
{
    start();
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char folder[] = "/tmp/kivundobench.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no folder");
        return;
    }
    // The default folder is process-wide, so it is saved here and put back after the run.
    // Meanwhile the log is written to the temporary folder.
    short path = 0, saved = path_getdefault();
    path_frompathname(folder, &path, nullptr);
    path_setdefault(path, 0);
    t_object *p = patcher_of(100);
    t_jpatchercontroller *c = controller(p);
    for (int i = 0; i < 1000; ++i) {
        // Goes round the 100 boxes: steps 0 and 100 both change obj-1, with the values 0 and 100.
        t_atom b = box_atom(p, i % 100 + 1), v;
        atom_setlong(&v, i);
        jpatchercontroller_setattr(c, 1, &b, gensym("value"), -1, 1, &v);
        // Reset after every change, so that 1,000 changes stay 1,000 steps.
        c->lastendtime = -1e9;
    }
    for (auto _ : state)
        undomanager_doupdatelogfile(c->undomanager);
    // The name is copied while the controller is still there, before the patcher is freed.
    std::string log = std::string(folder) + "/" + c->logname;
    std::FILE *f = std::fopen(log.c_str(), "rb");
    // Stays 0 when the log cannot be opened, which shows in the counter.
    long size = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    state.counters["log_bytes"] = static_cast<double>(size);
    object_free(p);
    path_setdefault(saved, 0);
    // rmdir removes only an empty folder, so the log goes first.
    std::remove(log.c_str());
    rmdir(folder);
}
BENCHMARK(BM_WriteAThousandStepLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
