// A document of one object box whose text is very long, loaded from its
// JSON text (the box made, its text parsed into atoms and shown again) and
// freed: one word of 4, 16 and 64 MB, and as many bytes of short words
// (the box a "print", so the objects part stands under it).
// Targets: the 64 MB word loads in under 2 s and a 16 MB one in under a
// quarter of that, the cost linear in the text's length (a byte of the
// 64 MB text costs about what a byte of the 16 MB one does). Run by hand;
// the printed comparison says whether the targets hold. The times are the
// best of three loads; the first load of each size, which also makes the
// text's symbols and grows the heap, is printed beside them, in wall and
// in the loading thread's processor time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "kernel/host.h"
#include "kiv/loader.h"
#include "kiv/object.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        return true;
    }();
    (void)started;
}

// "print" and a text of n bytes: one word, or words of 7 characters.
std::string document(size_t n, bool words)
{
    std::string text = "print ";
    text.reserve(n + 200);
    if (words) {
        while (text.size() < n)
            text += "abcdefg ";
    } else {
        text.append(n, 'x');
    }
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : "
           "\"newobj\", \"text\" : \"" +
           text + "\", \"patching_rect\" : [ 20.0, 20.0, 100.0, 22.0 ] } } ], \"lines\" : [ ] } }";
}

std::map<std::string, double> &seconds()
{
    static std::map<std::string, double> s;
    return s;
}

// The loading thread's processor time: on a loaded machine the wall time
// mostly says how long the thread waited for a core.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_LongBoxText(benchmark::State &state)
{
    start();
    const size_t mb = static_cast<size_t>(state.range(0));
    const bool words = state.range(1) != 0;
    const std::string doc = document(mb << 20, words);
    double best = 0, bestcpu = 0, first = 0, firstcpu = -1;
    for (auto _ : state) {
        const double cpu = thread_seconds();
        auto begin = std::chrono::steady_clock::now();
        t_object *p = lowload_jpatcher_frombuffer(doc.c_str(), static_cast<long>(doc.size()));
        if (p)
            object_free(p);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(s);
        first = first == 0 ? s : first;
        best = best == 0 || s < best ? s : best;
        const double c = thread_seconds() - cpu;
        bestcpu = bestcpu == 0 || c < bestcpu ? c : bestcpu;
        firstcpu = firstcpu < 0 ? c : firstcpu;
        if (!p)
            state.SkipWithError("the document did not load");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    seconds()[std::string(words ? "words " : "word ") + std::to_string(mb)] = best;
    seconds()[std::string(words ? "cpu words " : "cpu word ") + std::to_string(mb)] = bestcpu;
    seconds()[std::string(words ? "first words " : "first word ") + std::to_string(mb)] = first;
    seconds()[std::string(words ? "first cpu words " : "first cpu word ") + std::to_string(mb)] = firstcpu;
}

BENCHMARK(BM_LongBoxText)
    ->ArgsProduct({{4, 16, 64}, {0, 1}})
    ->ArgNames({"MB", "words"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void print_comparison()
{
    for (const char *shape : {"word ", "words ", "cpu word ", "cpu words ", "first word ", "first words ", "first cpu word ",
                              "first cpu words "}) {
        const double s16 = seconds()[std::string(shape) + "16"];
        const double s64 = seconds()[std::string(shape) + "64"];
        // A byte at 64 MB against a byte at 16 MB: 1 when linear.
        const double perbyte = s16 > 0 ? s64 / (4 * s16) : 0.0;
        std::printf("%s64 MB: %.2f s (target under 2 s: %s); 16 MB: %.2f s (under 0.5 s: %s); "
                    "a byte at 64 MB costs %.2f of one at 16 MB\n",
                    shape, s64, s64 < 2.0 ? "yes" : "no", s16, s16 < 0.5 ? "yes" : "no", perbyte);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_comparison();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
