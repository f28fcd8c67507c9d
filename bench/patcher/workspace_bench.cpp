// Crash-recovery records, absolute targets (no peer keeps these records):
// the record of a document of 1,000 subpatchers (10 of 99 each, every one
// with its controller) under 20 ms; its restore after a crash (the file
// opened, the record applied, the undo log of one edit replayed) within
// 1.5 times opening the same file and replaying the same log by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "patcher/drawinghooks.h"
#include "patcher/editing/controller_internal.h"
#include "tests/support/patcher_testutil.h"

namespace {

// A window view as the record reads it: its own root, held by a window.
struct BenchView {
    t_object ob;
    // Holds the number of values in rect; the attribute reads its count from here, so it must be 4
    // before the view's rectangle is asked for.
    long nrect;
    double rect[4];
};
t_object *view_root(BenchView *v) { return &v->ob; }
void view_holder(BenchView *v, t_object **out) { *out = &v->ob; }
// The two notify methods do nothing; they let the patcher send its notices to a view that draws
// nothing.
void view_patchernotify(BenchView *, t_symbol *, void *) {}
void view_boxnotify(BenchView *, t_object *, t_symbol *, void *) {}

t_kivclass *view_class()
{
    // Registered on the first call only; later calls return the same class.
    static t_kivclass *c = [] {
        auto b = classbuild<BenchView>::make<nullptr, nullptr>("jwind");
        b.addmethod<view_root, A_CANT>("rootpatcherview");
        b.addmethod<view_holder, A_CANT>("getholder");
        b.addmethod<view_patchernotify, A_CANT>("patchernotify");
        b.addmethod<view_boxnotify, A_CANT>("boxnotify");
        class_addattr(b.klass(), attr_offset_array_new("rect", gensym("float64"), 4, 0, nullptr, nullptr,
                                                       offsetof(BenchView, nrect), offsetof(BenchView, rect)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// What the three benchmarks share, made once by setup() and kept until the process ends.
struct Setup {
    std::string folder;
    short path = 0;
    std::string log;
    // The log's bytes, kept in memory so lay_log can put the same log back before every replay.
    std::string logtext;
    t_object *recorded = nullptr;  // the document with its edit and view
    t_dictionary *record = nullptr;
};

// Called for its side effect: asking for the controller makes sure the patcher has one. Returning
// 0 lets the traversal go on to the next patcher.
long give_controllers(t_object *p, void *)
{
    jpatcher_get_controller(p);
    return 0;
}

Setup &setup()
{
    static Setup s = [] {
        Setup made;
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        // The process id in the name keeps two runs at the same time out of each other's folder.
        made.folder = (std::filesystem::temp_directory_path() / ("kivworkspacebench" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(made.folder);
        path_frompathname(made.folder.c_str(), &made.path, nullptr);
        path_setdefault(made.path, 0);
        auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        int count = 0;
        for (int i = 0; i < 10; ++i) {
            t_object *mid = jbox_get_object(kivtest::objectbox(p, ("p m" + std::to_string(i)).c_str(), i * 50, 0));
            ++count;
            // Each of the 10 middle patchers counts itself and 99 children, so count goes 100, 200
            // and so on to 1,000, and the limit is reached just as the last child is made.
            for (int j = 0; j < 99 && count < 1000; ++j, ++count)
                kivtest::objectbox(mid, ("p s" + std::to_string(j)).c_str(), j * 5, 0);
        }
        // Added last at the top level, so that jpatcher_get_lastobject finds it after the reload.
        // It comes on top of the 1,000 counted above.
        kivtest::objectbox(p, "p edited", 20, 300);
        // Saved, freed and loaded again, so the recorded document is one that came from a file,
        // which the restore can open by name.
        jpatcher_saveto(p, nullptr, "tree.kivpat", made.path, 0);
        object_free(p);
        made.recorded = fileload("tree.kivpat", made.path);
        jpatcher_traverse(made.recorded, give_controllers, nullptr, nullptr);
        auto *v = static_cast<BenchView *>(object_alloc(view_class()));
        v->nrect = 4;
        v->rect[0] = 100, v->rect[1] = 100, v->rect[2] = 640, v->rect[3] = 480;
        // The view is linked before the record is taken, so that its rectangle can be read into
        // it.
        jpatcher_linkview(made.recorded, &v->ob);
        auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(made.recorded));
        t_atom target, value;
        atom_setobj(&target, jpatcher_get_lastobject(made.recorded));
        atom_setlong(&value, 1);
        // The one edit of the log. The order matters from here: the change makes a step, the step
        // is written out, and only then are the log's name and bytes read.
        jpatchercontroller_setattr(c, 1, &target, gensym("hidden"), -1, 1, &value);
        undomanager_doupdatelogfile(c->undomanager);
        made.log = c->logname;
        std::ifstream in(made.folder + "/" + made.log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        made.logtext = text.str();
        made.record = dictionary_new();
        // Filled last, when controllers, view and log are all in place.
        object_method(made.recorded, gensym("getkivworkspacedata"), made.record);
        // Stays null if the record has no such entry, and the line below then prints 0.
        t_object *subs = nullptr;
        dictionary_getdictionary(made.record, gensym("subpatchers"), &subs);
        std::printf("the record holds %lld subpatchers' records\n",
                    subs ? static_cast<long long>(dictionary_getentrycount(reinterpret_cast<t_dictionary *>(subs))) : 0LL);
        return made;
    }();
    return s;
}

void BM_RecordOf1000Subpatchers(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        object_method(s.recorded, gensym("getkivworkspacedata"), d);
        benchmark::DoNotOptimize(d);
        // Freeing the record is kept out of the time, which covers making and filling it.
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecordOf1000Subpatchers)->Unit(benchmark::kMillisecond);

// The temporary stream closes at the end of the statement, so the log is complete on disk when
// this returns; an older file of that name is overwritten.
void lay_log(const Setup &s) { std::ofstream(s.folder + "/" + s.log, std::ios::binary) << s.logtext; }

// The restore opens the file itself: the finder of shown windows opens it
// here, so the bench holds what was made.
t_object *s_made = nullptr;
// Loads the file as fileload does, but also keeps the pointer in s_made, through which the
// benchmark frees the document.
t_object *open_for_restore(const char *name, short path)
{
    s_made = fileload(name, path);
    return s_made;
}

void BM_RestoreFromTheRecord(benchmark::State &state)
{
    Setup &s = setup();
    // Summed from a clock read right around the restore, so the pausing and resuming in each
    // iteration adds nothing to the "ms" counter.
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lay_log(s);
        // Set just for the restore and taken out straight after it, so that other loads do not go
        // through the hook.
        fileload_set_windowfinder_hook(open_for_restore);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        object_method(s.recorded, gensym("restorefromkivworkspace"), s.record, reinterpret_cast<void *>(1));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        fileload_set_windowfinder_hook(nullptr);
        // Null when the restore opened nothing. It is cleared afterwards, so a later iteration
        // cannot free the same document twice.
        if (s_made)
            object_free(s_made);
        s_made = nullptr;
        state.ResumeTiming();
    }
    state.counters["ms"] = seconds * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RestoreFromTheRecord)->Unit(benchmark::kMillisecond);

// The same by hand: the file opened and the log replayed.
void BM_OpenAndReplay(benchmark::State &state)
{
    Setup &s = setup();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Laid anew before each replay, as in the restore, so both benchmarks start from the same
        // log.
        lay_log(s);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        t_object *p = fileload("tree.kivpat", s.path);
        auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
        // The loader gets only the undo manager, so the log's name and folder must be in the
        // controller before the call. The name came from the same field in setup(), so it fits.
        std::snprintf(c->logname, sizeof c->logname, "%s", s.log.c_str());
        c->logpath = s.path;
        undomanager_loadfromlogfile(c->undomanager);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // Freed while paused, as the restored document is, to keep the two times comparable.
        object_free(p);
        state.ResumeTiming();
    }
    state.counters["ms"] = seconds * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenAndReplay)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN, because the comparison needs the results after the run.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kivbench::MedianKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys are the registered benchmark names; both are reported in milliseconds, so their
    // ratio needs no conversion.
    const double restore = reporter.kept["BM_RestoreFromTheRecord"];
    const double byhand = reporter.kept["BM_OpenAndReplay"];
    // Without a time by hand there is nothing to divide by, and no line is printed. A restore of
    // 30 ms against 24 ms by hand prints 1.25x.
    if (byhand > 0)
        std::printf("restore %.2f ms, open and replay %.2f ms: %.2fx (target: at most 1.5x)\n", restore, byhand,
                    restore / byhand);
    benchmark::Shutdown();
    return 0;
}
