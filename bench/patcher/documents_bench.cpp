// Documents of 1,000 and 10,000 object boxes with 1.5 cords a box, loaded
// from their JSON text (boxes, cords, load bangs) and freed, and saved to
// JSON text; beside Pure Data opening a patch of as many [f] objects and
// connections (`pd -nogui -batch`, its empty patch's start-up and quit
// subtracted), and beside the JSON writer alone writing the very dictionary
// a save writes. Targets: at 1,000 boxes within 2x of Pure Data, at 10,000
// faster than Pure Data, a save within 3x of the JSON writer alone. Peak
// memory (resident) is printed for both sides.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"

namespace {

// "bf": a number kept and sent on bang, set by the right inlet. Not named
// "f": the object maker claims that word for the objects library's [float],
// which this program does not link, and every box would be a placeholder.
struct BenchFloat {
    t_object ob;
    double value;
    void *out;
};

t_kivclass *s_float = nullptr;

void *bfloat_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<BenchFloat *>(object_alloc(s_float));
    if (!x)
        return nullptr;
    floatin(x, 1);
    x->out = floatout(x);
    x->value = ac > 0 ? atom_getfloat(av) : 0;
    return x;
}
void bfloat_float(BenchFloat *x, double f)
{
    x->value = f;
    outlet_float(x->out, f);
}
void bfloat_bang(BenchFloat *x) { outlet_float(x->out, x->value); }
void bfloat_ft1(BenchFloat *x, double f) { x->value = f; }

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        auto b = classbuild<BenchFloat>::make<bfloat_new, nullptr>("bf");
        b.addmethod<bfloat_float>("float");
        b.addmethod<bfloat_bang>("bang");
        b.addmethod<bfloat_ft1>("ft1");
        b.registerclass("box");
        s_float = b.klass();
        return true;
    }();
    (void)started;
}

// Box i feeds box i + 1; every even box also sets the right inlet of box
// i + 2: 1.5 cords a box.
template <typename Box, typename Cord>
void each_part(long n, Box box, Cord cord)
{
    for (long i = 0; i < n; ++i)
        box(i);
    for (long i = 0; i + 1 < n; ++i) {
        cord(i, 0, i + 1, 0);
        if (i % 2 == 0 && i + 2 < n)
            cord(i, 0, i + 2, 1);
    }
}

// Boxes of the class "bf", or with placeholders true of a class no program
// knows: each box then keeps the record it was read from and merges it
// into what it writes.
std::string kiv_document(long n, bool placeholders = false)
{
    const char *word = placeholders ? "nosuchclass" : "bf";
    std::string boxes, lines;
    char piece[512];
    each_part(
        n,
        [&](long i) {
            std::snprintf(piece, sizeof piece,
                          "%s{ \"box\" : { \"id\" : \"obj-%ld\", \"kivclass\" : \"newobj\", \"text\" : \"%s %ld\", "
                          "\"numinlets\" : 2, \"numoutlets\" : 1, \"outlettype\" : [ \"float\" ], "
                          "\"patching_rect\" : [ %ld.0, %ld.0, 29.5, 22.0 ] } }",
                          i ? ", " : "", i + 1, word, i, (i % 40) * 40, (i / 40) * 30);
            boxes += piece;
        },
        [&](long a, long o, long b, long in) {
            std::snprintf(piece, sizeof piece,
                          "%s{ \"patchline\" : { \"source\" : [ \"obj-%ld\", %ld ], \"destination\" : [ \"obj-%ld\", "
                          "%ld ] } }",
                          lines.empty() ? "" : ", ", a + 1, o, b + 1, in);
            lines += piece;
        });
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ " + lines + " ] } }";
}

std::string pd_patch(long n)
{
    std::string text = "#N canvas 0 0 450 300 12;\n";
    char piece[128];
    each_part(
        n,
        [&](long i) {
            std::snprintf(piece, sizeof piece, "#X obj %ld %ld f %ld;\n", (i % 40) * 40, (i / 40) * 30, i);
            text += piece;
        },
        [](long, long, long, long) {});
    text += "#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n";
    each_part(
        n, [](long) {},
        [&](long a, long o, long b, long in) {
            std::snprintf(piece, sizeof piece, "#X connect %ld %ld %ld %ld;\n", a, o, b, in);
            text += piece;
        });
    std::snprintf(piece, sizeof piece, "#X connect %ld 0 %ld 0;\n", n, n + 1);
    text += piece;
    return text;
}

const std::string &document(long n)
{
    static std::string small = kiv_document(1000), large = kiv_document(10000);
    return n == 1000 ? small : large;
}

// The document of the benchmark's arguments: boxes, and 1 for placeholders.
const std::string &document(const benchmark::State &state)
{
    if (state.range(1) == 0)
        return document(state.range(0));
    static std::string small = kiv_document(1000, true), large = kiv_document(10000, true);
    return state.range(0) == 1000 ? small : large;
}

void BM_LoadAndFree(benchmark::State &state)
{
    start();
    const std::string &text = document(state.range(0));
    for (auto _ : state) {
        t_object *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
        if (!p)
            state.SkipWithError("the document did not load");
        object_free(p);
    }
    state.counters["boxes"] = static_cast<double>(state.range(0));
}

void BM_Save(benchmark::State &state)
{
    start();
    const std::string &text = document(state);
    t_object *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
    for (auto _ : state) {
        t_handle h = nullptr;
        jpatcher_savetohandle(p, &h);
        sysmem_freehandle(h);
    }
    object_free(p);
}

// The JSON writer alone, writing the dictionary a save builds.
void BM_JsonWriterAlone(benchmark::State &state)
{
    start();
    const std::string &text = document(state);
    t_object *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
    t_dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    for (auto _ : state) {
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        object_free(w);
    }
    object_free(d);
    object_free(p);
}

// The dictionary a save builds, without writing it: what the save costs
// beyond the JSON writer.
void BM_BuildDictionary(benchmark::State &state)
{
    start();
    const std::string &text = document(state);
    t_object *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(p, d);
        object_free(d);
    }
    object_free(p);
}

// Saves take a second argument: 0 for boxes of "bf", 1 for placeholders.
void save_documents(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"boxes", "placeholders"});
    for (long kind : {0L, 1L})
        for (long n : {1000L, 10000L})
            b->Args({n, kind});
}

BENCHMARK(BM_BuildDictionary)->Apply(save_documents)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_LoadAndFree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Save)->Apply(save_documents)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_JsonWriterAlone)->Apply(save_documents)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The resident high-water mark of the process in KiB (0 when unknown).
long high_water(pid_t pid)
{
    std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Milliseconds of one `pd -batch` run of the patch (negative: pd did not
// run); *peak gets its resident high-water mark (KiB).
double pd_run_ms(const std::string &patch, long *peak)
{
    char path[] = "/tmp/kiv_pd_doc_XXXXXX.pd";
    int fd = mkstemps(path, 3);
    if (fd < 0)
        return -1;
    bool written = write(fd, patch.data(), patch.size()) == static_cast<ssize_t>(patch.size());
    close(fd);
    if (!written) {
        unlink(path);
        return -1;
    }
    char *argv[] = {const_cast<char *>("pd"), const_cast<char *>("-nogui"), const_cast<char *>("-noaudio"),
                    const_cast<char *>("-nomidi"), const_cast<char *>("-batch"), path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "pd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's own high-water mark, read while it runs: the resource
    // counts of a waited child start from the parent's.
    *peak = 0;
    while (spawned == 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        *peak = std::max(*peak, high_water(pid));
        usleep(500);
    }
    auto end = std::chrono::steady_clock::now();
    unlink(path);
    return spawned == 0 ? std::chrono::duration<double, std::milli>(end - begin).count() : -1;
}

double kiv_load_ms(long n)
{
    const std::string &text = document(n);
    auto begin = std::chrono::steady_clock::now();
    t_object *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
    object_free(p);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

void compare_with_pd()
{
    start();
    long before = high_water(0);
    for (long n : {1000L, 10000L}) {
        std::vector<double> kiv, pd;
        long peak = 0, emptypeak = 0;
        for (int round = 0; round < 7; ++round) {
            kiv.push_back(kiv_load_ms(n));
            if (!pdpeer::available())
                continue;
            double empty = pd_run_ms(pd_patch(0), &emptypeak);
            double full = pd_run_ms(pd_patch(n), &peak);
            if (empty >= 0 && full >= 0)
                pd.push_back(full - empty);
        }
        long mine = high_water(0);
        double k = pdpeer::median(kiv);
        if (pd.empty()) {
            std::printf("%ld boxes: Kiv loads and frees in %.2f ms (peak resident %ld KiB, %ld KiB above the "
                        "start)\n",
                        n, k, mine, mine - before);
            continue;
        }
        double q = pdpeer::median(pd);
        std::printf("%ld boxes, %ld cords: Kiv %.2f ms, Pure Data %.2f ms (start-up subtracted): Kiv/Pd %.2fx; "
                    "peak resident Kiv %ld KiB (%ld above its start), Pd %ld KiB (%ld above its empty patch)\n",
                    n, n - 1 + (n - 1) / 2, k, q, k / q, mine, mine - before, peak, peak - emptypeak);
    }
    if (!pdpeer::available())
        pdpeer::say_absent();
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!std::getenv("KIV_BENCH_NO_PEER"))
        compare_with_pd();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
