// Freeing a loaded document of 100 bpatchers that show one 50-box patcher
// file (49 cords): the free alone, the load left out of the timing. Under
// callgrind, `--toggle-collect='*free_document*'` collects just the free.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bpatcherdocument.h"
#include "kernel/host.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/path.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivbench::bpatcher_document_write();
        return true;
    }();
    (void)started;
}

t_object *load_document()
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname((kivbench::bpatcher_folder() + "/outer.kivpat").c_str(), &path, name) != 0)
        return nullptr;
    return static_cast<t_object *>(fileload(name, path));
}

// Kept out of line so that a profiler can collect this call alone.
[[gnu::noinline]] void free_document(t_object *p) { object_free(p); }

void BM_FreeBpatchers(benchmark::State &state)
{
    start();
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = load_document();
        state.ResumeTiming();
        if (!p) {
            state.SkipWithError("the document did not load");
            break;
        }
        free_document(p);
    }
}
BENCHMARK(BM_FreeBpatchers)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
