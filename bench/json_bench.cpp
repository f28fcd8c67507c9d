// JSON on a generated patcher-like document of 12.5 MB (boxes with
// their rectangles, classes and texts, patch lines, nested subpatchers),
// in the writer's own layout, beside nlohmann-json and RapidJSON on the
// same text.
//
// Cold: the first parse in a fresh process, for each library in a child
// of its own (this program run again with --cold), in rounds that take
// the libraries in turn; each child reports the parse time, the memory
// the parse added (resident set) and the time to free the result.
// Warm: Google Benchmark runs of reading, writing and freeing in this
// process, in repetitions taken in random turns across the libraries
// (unless the command line says otherwise), their medians compared.
//
// The targets, against nlohmann-json: memory added at most 2x; first parse
// and freeing at most its time; warm reading and writing at least its
// speed. KIV_JSON_COLD_ROUNDS sets the number of cold rounds (default 5).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "kernel/base/sysmem_internal.h"
#include "kernel/host.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

// Generates one text per process, saves it to a temporary file and has fresh children of this
// program parse that file, each sending back one line of three numbers through a pipe. The warm
// benchmarks then run here on the same text, and Collector keeps their figures by function name.
// At the end compare joins both sets by fixed strings, so renaming a benchmark or a library in one
// place only makes its figure vanish from the table. The first call of document() also starts the
// kernel, so it has to come before other kernel calls in the parent.
extern char **environ;

namespace {

// The generation stops at the first size past 10 MB: 12.5 MB.
constexpr size_t kTargetBytes = 10 * 1000 * 1000;

// Reached once per process: in the parent through the static text in document(), in a child only
// for the "kiv" library, so the peers' cold figures carry nothing of the kernel.
void start_kernel()
{
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
}

t_symbol *sym(const char *text) { return gensym(text); }

void put_floats(t_dictionary *d, const char *key, std::initializer_list<double> values)
{
    // Room for eight values and no check: the calls here pass two or four.
    t_atom atoms[8];
    long n = 0;
    for (double v : values)
        atom_setfloat(&atoms[n++], v);
    dictionary_appendatoms(d, sym(key), n, atoms);
}

void put_list(t_dictionary *d, const char *key, const char *name, long index)
{
    t_atom atoms[2];
    atom_setsym(&atoms[0], sym(name));
    atom_setlong(&atoms[1], index);
    dictionary_appendatoms(d, sym(key), 2, atoms);
}

// Declared ahead because make_box and make_patcher call each other. The seed goes by reference, so
// a nested patcher continues the sequence of the box that holds it.
t_dictionary *make_patcher(int boxes, int depth, unsigned &seed);

// One box: most are objects with a text, some are comments, a few hold a
// subpatcher of their own.
t_dictionary *make_box(int id, int depth, unsigned &seed)
{
    static const char *const texts[] = {"metro 500",         "route start stop",  "pack 0 0. symbol",
                                        "line~ 0.",           "*~ 0.25",           "unpack s f",
                                        "prepend set",        "zl.group 16",       "sprintf %s-%d",
                                        "t b b i",            "coll presets.txt",  "counter 0 127"};
    // One step per box, wrapping as unsigned arithmetic does; the choices below are remainders of
    // this one value, so equal seeds give equal documents. From seed 1 the first box gets
    // 1103527590: remainder 4 by 7 makes it a newobj, 0 by 3 gives one inlet, 2 by 4 two outlets,
    // 6 by 12 the text "prepend set", and 0 by 5 adds a font size of 10.0.
    seed = seed * 1103515245u + 12345u;
    t_dictionary *box = dictionary_new();
    char name[32];
    std::snprintf(name, sizeof name, "obj-%d", id);
    dictionary_appendsym(box, sym("id"), sym(name));
    bool comment = seed % 7 == 0;
    dictionary_appendsym(box, sym("classname"), sym(comment ? "comment" : "newobj"));
    dictionary_appendlong(box, sym("numinlets"), 1 + seed % 3);
    dictionary_appendlong(box, sym("numoutlets"), seed % 4);
    t_atom types[2];
    atom_setsym(&types[0], sym(""));
    atom_setsym(&types[1], sym("bang"));
    dictionary_appendatoms(box, sym("outlettype"), 1 + static_cast<long>(seed % 2), types);
    put_floats(box, "patching_rect",
               {15.0 * (seed % 80), 22.5 * (id % 40) + 0.5, 50.0 + seed % 120, 22.0});
    dictionary_appendstring(box, sym("text"), comment ? "explains the part of the patch beside it" : texts[seed % 12]);
    if (seed % 5 == 0)
        dictionary_appendfloat(box, sym("fontsize"), 10.0 + (seed % 6) * 0.5);
    // The depth test ends the recursion: the top patcher has depth 0, so subpatchers reach depth 3
    // and their boxes nest no further. Without it growth could run away, since 30 boxes at a
    // chance of about 1 in 23 give more than one new subpatcher on average.
    if (depth < 3 && seed % 23 == 0) {
        dictionary_appenddictionary(box, sym("patcher"), &make_patcher(30, depth + 1, seed)->d_ob);
        dictionary_appendsym(box, sym("text"), sym("p sub"));
    }
    t_dictionary *wrapper = dictionary_new();
    dictionary_appenddictionary(wrapper, sym("box"), &box->d_ob);
    return wrapper;
}

t_dictionary *make_patcher(int boxes, int depth, unsigned &seed)
{
    t_dictionary *p = dictionary_new();
    dictionary_appendlong(p, sym("fileversion"), 1);
    t_dictionary *version = dictionary_new();
    dictionary_appendlong(version, sym("major"), 1);
    dictionary_appendlong(version, sym("minor"), 0);
    dictionary_appendsym(version, sym("architecture"), sym("x64"));
    dictionary_appenddictionary(p, sym("appversion"), &version->d_ob);
    dictionary_appendsym(p, sym("classnamespace"), sym("box"));
    put_floats(p, "rect", {34.0, 87.0, 1200.0, 800.0});
    dictionary_appendlong(p, sym("bglocked"), 0);
    dictionary_appendfloat(p, sym("default_fontsize"), 12.0);
    dictionary_appendsym(p, sym("default_fontname"), sym("Arial"));
    put_floats(p, "gridsize", {15.0, 15.0});
    t_atomarray *list = atomarray_new(0, nullptr);
    // With this flag the array frees the box dictionaries along with itself. The builders keep no
    // other pointer to them, and document() frees only the top dictionary.
    atomarray_flags(list, ATOMARRAY_FLAG_FREECHILDREN);
    for (int i = 0; i < boxes; ++i) {
        t_atom a;
        atom_setobj(&a, make_box(i + 1, depth, seed));
        atomarray_appendatom(list, &a);
    }
    dictionary_appendatomarray(p, sym("boxes"), &list->ob);
    t_atomarray *lines = atomarray_new(0, nullptr);
    atomarray_flags(lines, ATOMARRAY_FLAG_FREECHILDREN);
    // Joins each box to the next, counting from 1 as the box ids do: 30 boxes give 29 lines, the
    // last from obj-29 to obj-30.
    for (int i = 1; i < boxes; ++i) {
        t_dictionary *line = dictionary_new();
        char from[32], to[32];
        std::snprintf(from, sizeof from, "obj-%d", i);
        std::snprintf(to, sizeof to, "obj-%d", i + 1);
        put_list(line, "destination", to, 0);
        put_list(line, "source", from, i % 2);
        t_dictionary *wrapper = dictionary_new();
        dictionary_appenddictionary(wrapper, sym("patchline"), &line->d_ob);
        t_atom a;
        atom_setobj(&a, wrapper);
        atomarray_appendatom(lines, &a);
    }
    dictionary_appendatomarray(p, sym("lines"), &lines->ob);
    return p;
}

std::string write_text(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    // Copies up to the closing zero byte while the writer still exists; the handle is not released
    // separately here.
    std::string text(*h);
    object_free(w);
    return text;
}

// The document: a top patcher with more boxes until the text has 10 MB.
const std::string &document()
{
    static const std::string text = [] {
        start_kernel();
        std::string out;
        // The empty string lets the first pass in; after that the box count is scaled by the
        // missing share plus 5 percent. If 1000 boxes gave 4 MB, the next try would use 1000 *
        // 1.05 * 10 / 4 = 2625. A text below the target makes the factor larger than 1.05, so the
        // count grows with each try.
        for (int boxes = 1000; out.size() < kTargetBytes;
             boxes = static_cast<int>(boxes * 1.05 * kTargetBytes / static_cast<double>(out.size()))) {
            // Each try starts from the same seed, so the final text depends only on the box count
            // and is the same in every run.
            unsigned seed = 1;
            t_dictionary *top = dictionary_new();
            dictionary_appenddictionary(top, sym("patcher"), &make_patcher(boxes, 0, seed)->d_ob);
            out = write_text(top);
            object_free(top);
        }
        return out;
    }();
    return text;
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- cold: one library's first parse in a fresh process --------------------------------

struct ColdFigures {
    double parse_ms = 0;
    double added_mib = 0;   // resident memory the parse added
    double free_ms = 0;
};

// The second number in statm is the resident size in pages: 2560 pages of 4096 bytes are 10 MiB.
// The first is read only to get past it. If the file can't be read the result is 0, and a memory
// figure of 0 makes row() leave out its line.
double resident_mib()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Parses the text once and frees the result, measuring both.
template <typename Parse, typename Free>
ColdFigures measure_cold(Parse parse, Free release)
{
    ColdFigures f;
    double before = resident_mib();
    auto start = std::chrono::steady_clock::now();
    auto *value = parse();
    f.parse_ms = ms_since(start);
    // Taken while the value is still alive, and after the clock was read, so that reading /proc
    // doesn't count as parse time. The free gets a new start for the same reason.
    f.added_mib = resident_mib() - before;
    start = std::chrono::steady_clock::now();
    release(value);
    f.free_ms = ms_since(start);
    return f;
}

int cold_child(const std::string &library, const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The text and the stream's buffer are in memory before measure_cold takes its first reading,
    // so they don't count as memory the parse added.
    const std::string text = ss.str();
    ColdFigures f;
    if (library == "kiv") {
        start_kernel();
        f = measure_cold(
            [&] {
                t_jsonreader *x = jsonreader_new();
                t_atom out;
                // A nonzero exit status makes run_cold drop this run, so a failed parse never
                // enters the medians.
                if (jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), &out) != 0)
                    std::exit(2);
                // The reader goes inside the timed part, as in kiv_parse; the parsed object
                // outlives it and is what the release step frees.
                object_free(x);
                return out.a_w.w_obj;
            },
            [](t_object *o) { object_free(o); });
    } else if (library == "nlohmann") {
        // parse throws on malformed text; uncaught, this ends the child abnormally, which run_cold
        // also counts as a failure.
        f = measure_cold([&] { return new nlohmann::json(nlohmann::json::parse(text)); },
                         [](nlohmann::json *j) { delete j; });
    } else {
        // Any name but the two above ends here; cold_rounds passes "rapidjson".
        f = measure_cold(
            [&] {
                auto *d = new rapidjson::Document;
                d->Parse(text.data(), text.size());
                // A failed parse leaves the fresh document null, so this one test covers both an
                // error and a wrong top value.
                if (!d->IsObject())
                    std::exit(2);
                return d;
            },
            [](rapidjson::Document *d) { delete d; });
    }
    // The order and the spacing are what sscanf in run_cold expects.
    std::printf("%.3f %.3f %.3f\n", f.parse_ms, f.added_mib, f.free_ms);
    return 0;
}

// Runs this program with --cold for the library; false when the child
// failed.
bool run_cold(const std::string &self, const std::string &library, const std::string &path, ColdFigures *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; the child has no use for the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {self, "--cold", library, path};
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which is complete by now and must stay unchanged
    // until the spawn.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading: otherwise a child that ends without
    // printing would leave the read below waiting forever.
    close(fds[1]);
    char line[256] = {};
    // Waits until the child prints or exits, so the children run one at a time. One byte of the
    // zeroed buffer stays free, which keeps the line terminated for sscanf.
    ssize_t n = err == 0 ? read(fds[0], line, sizeof line - 1) : -1;
    close(fds[0]);
    int status = 0;
    // Only a child that was really started can be waited for; this also collects its exit status.
    if (err == 0)
        waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(line, "%lf %lf %lf", &out->parse_ms, &out->added_mib, &out->free_ms) == 3;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 3, 1, 4, 2 gives 2.5. An empty list gives 0, which row() treats as no figure.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct ColdMedians {
    double parse_ms, added_mib, free_ms;
};

std::map<std::string, ColdMedians> cold_rounds(const std::string &path)
{
    const char *env = std::getenv("KIV_JSON_COLD_ROUNDS");
    // atoi gives 0 for text that is no number, so "abc", "0" and "-3" all mean one round; only an
    // unset variable gives five.
    int rounds = env ? std::max(1, std::atoi(env)) : 5;
    char self[4096] = {};
    // readlink adds no closing zero; the zeroed buffer with one byte held back supplies it. On
    // failure the map stays empty and compare prints no cold rows.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const char *const libraries[] = {"kiv", "nlohmann", "rapidjson"};
    std::map<std::string, std::vector<ColdFigures>> runs;
    for (int r = 0; r < rounds; ++r) {
        // The libraries take turns within a round, so a slow spell of the machine touches all of
        // them rather than one library's whole series. A library without a single good run gets no
        // entry.
        for (const char *lib : libraries) {
            ColdFigures f;
            if (run_cold(self, lib, path, &f))
                runs[lib].push_back(f);
            else
                std::fprintf(stderr, "cold run of %s failed\n", lib);
        }
    }
    std::map<std::string, ColdMedians> out;
    for (auto &[lib, v] : runs) {
        std::vector<double> p, m, fr;
        for (const auto &f : v) {
            p.push_back(f.parse_ms);
            m.push_back(f.added_mib);
            fr.push_back(f.free_ms);
        }
        // Each median is taken on its own, so the three figures may come from different rounds.
        out[lib] = {median(p), median(m), median(fr)};
    }
    return out;
}

// ---- warm --------------------------------------------------------------------------------

void set_bytes(benchmark::State &state, size_t bytes)
{
    // The library divides this total by the measured time and reports it as the counter
    // bytes_per_second, which Collector looks up.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Returns null on failure, and reads out only on success. The reader is freed either way; the
// caller owns the object.
t_object *kiv_parse(const std::string &text)
{
    t_jsonreader *x = jsonreader_new();
    t_atom out;
    t_kiv_err err = jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), &out);
    object_free(x);
    return err == 0 ? out.a_w.w_obj : nullptr;
}

void BM_KivRead(benchmark::State &state)
{
    const std::string &text = document();
    for (auto _ : state) {
        t_object *o = kiv_parse(text);
        if (!o) {
            // SkipWithError doesn't leave the loop body by itself; the break keeps a null object
            // from reaching object_free.
            state.SkipWithError("parse failed");
            break;
        }
        // Each pass must free its result or memory would grow by a document per iteration; the
        // pause keeps that out of the reading time.
        state.PauseTiming();
        object_free(o);
        state.ResumeTiming();
    }
    set_bytes(state, text.size());
}

void BM_NlohmannRead(benchmark::State &state)
{
    const std::string &text = document();
    for (auto _ : state) {
        auto *j = new nlohmann::json(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(j->is_object());
        state.PauseTiming();
        delete j;
        state.ResumeTiming();
    }
    set_bytes(state, text.size());
}

void BM_RapidJsonRead(benchmark::State &state)
{
    const std::string &text = document();
    for (auto _ : state) {
        auto *d = new rapidjson::Document;
        d->Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d->IsObject());
        state.PauseTiming();
        delete d;
        state.ResumeTiming();
    }
    set_bytes(state, text.size());
}

// Freeing a parsed document; only the free is timed.
template <typename Parse, typename Free>
void time_free(benchmark::State &state, Parse parse, Free release)
{
    for (auto _ : state) {
        auto *value = parse();
        auto start = std::chrono::steady_clock::now();
        release(value);
        // SetIterationTime expects seconds, hence the division: 25 ms is passed as 0.025. It
        // counts only for benchmarks registered with UseManualTime.
        state.SetIterationTime(ms_since(start) / 1000.0);
    }
}

void BM_KivFree(benchmark::State &state)
{
    time_free(state, [] { return kiv_parse(document()); }, [](t_object *o) { object_free(o); });
}

void BM_NlohmannFree(benchmark::State &state)
{
    time_free(state, [] { return new nlohmann::json(nlohmann::json::parse(document())); },
              [](nlohmann::json *j) { delete j; });
}

void BM_RapidJsonFree(benchmark::State &state)
{
    time_free(
        state,
        [] {
            auto *d = new rapidjson::Document;
            d->Parse(document().data(), document().size());
            return d;
        },
        [](rapidjson::Document *d) { delete d; });
}

void BM_KivWrite(benchmark::State &state)
{
    const std::string &text = document();
    // Parsed once before the loop, so the timed part holds no reading; each pass writes the same
    // dictionary.
    t_dictionary *d = dictionary_fromjson(text.c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        // Leaves out the closing zero byte, so that the rate counts text only, as the peers' size
        // calls do.
        bytes = sysmem_handlesize(h) - 1;
        state.PauseTiming();
        object_free(w);
        state.ResumeTiming();
    }
    object_free(d);
    set_bytes(state, bytes);
}

void BM_NlohmannDump(benchmark::State &state)
{
    nlohmann::json j = nlohmann::json::parse(document());
    size_t bytes = 0;
    for (auto _ : state) {
        // One tab per level, the same indentation that BM_RapidJsonWrite sets, so that the peers
        // write comparable layouts.
        std::string out = j.dump(1, '\t');
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, bytes);
}

void BM_RapidJsonWrite(benchmark::State &state)
{
    rapidjson::Document d;
    d.Parse(document().data(), document().size());
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent('\t', 1);
        d.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    set_bytes(state, bytes);
}

BENCHMARK(BM_KivRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KivWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed because the library would otherwise choose it from the timed part, the free
// alone, while each iteration also parses the whole document.
BENCHMARK(BM_KivFree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_NlohmannFree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_RapidJsonFree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// Keeps each benchmark's time per iteration (ms) and MB/s for the
// comparison printed at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions, the median stands for the benchmark.
        for (const auto &run : runs) {
            // Mean, deviation and the like share the median's function name and would overwrite it
            // in the maps. A run without repetitions is no aggregate and passes.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const std::string &name = run.run_name.function_name;
            // Given in the unit the benchmark was registered with, which is milliseconds for all
            // of them here.
            times[name] = run.GetAdjustedRealTime();
            // Present only where set_bytes was called, so the freeing benchmarks have a time but
            // no rate.
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates[name] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> times;
};

// A missing name gives 0, for example when a command line filter left that benchmark out; row()
// then prints nothing for it.
double lookup(const std::map<std::string, double> &m, const char *name)
{
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
}

// One row: Kiv's figure, each peer's and the ratio Kiv / peer, and whether
// the target against nlohmann-json (ratio at most, or at least, limit) is
// met.
void row(const char *what, const char *unit, double kiv, double nl, double rj, double limit, bool atmost)
{
    // Zero or less means there is no figure. Kiv and nlohmann-json are both needed for the
    // verdict, while a missing RapidJSON figure just prints as 0.0.
    if (kiv <= 0 || nl <= 0)
        return;
    double ratio = kiv / nl;
    // Times and memory want a small ratio, rates a large one. At 80 against 100 the ratio is 0.80:
    // with limit 1.0 that meets the target for milliseconds and misses it for MB/s.
    bool met = atmost ? ratio <= limit : ratio >= limit;
    std::printf("%-26s kiv %8.1f %-5s nlohmann-json %8.1f (ratio %5.2f)  RapidJSON %8.1f (ratio %5.2f)  "
                "target %s %.1f: %s\n",
                what, kiv, unit, nl, ratio, rj, rj > 0 ? kiv / rj : 0.0, atmost ? "<=" : ">=", limit,
                met ? "met" : "MISSED");
}

void compare(const Collector &c, const std::map<std::string, ColdMedians> &cold)
{
    std::printf("\ndocument: %.1f MB; cold figures are medians of fresh processes\n",
                static_cast<double>(document().size()) / 1e6);
    auto k = cold.find("kiv"), n = cold.find("nlohmann"), r = cold.find("rapidjson");
    if (k != cold.end() && n != cold.end()) {
        // RapidJSON may be absent without losing the rows, since the targets don't depend on it.
        double rp = r != cold.end() ? r->second.parse_ms : 0, rm = r != cold.end() ? r->second.added_mib : 0,
               rf = r != cold.end() ? r->second.free_ms : 0;
        row("first parse (cold)", "ms", k->second.parse_ms, n->second.parse_ms, rp, 1.0, true);
        row("memory added by the read", "MiB", k->second.added_mib, n->second.added_mib, rm, 2.0, true);
        row("freeing (cold)", "ms", k->second.free_ms, n->second.free_ms, rf, 1.0, true);
    }
    const auto &rates = c.rates;
    row("read (warm)", "MB/s", lookup(rates, "BM_KivRead"), lookup(rates, "BM_NlohmannRead"),
        lookup(rates, "BM_RapidJsonRead"), 1.0, false);
    row("write (warm)", "MB/s", lookup(rates, "BM_KivWrite"), lookup(rates, "BM_NlohmannDump"),
        lookup(rates, "BM_RapidJsonWrite"), 1.0, false);
    const auto &times = c.times;
    row("freeing (warm)", "ms", lookup(times, "BM_KivFree"), lookup(times, "BM_NlohmannFree"),
        lookup(times, "BM_RapidJsonFree"), 1.0, true);
}

}  // namespace

int main(int argc, char **argv)
{
    // Tested before anything else, so that a child neither generates the document nor sets up the
    // benchmarks. The four arguments are those run_cold passes.
    if (argc == 4 && std::strcmp(argv[1], "--cold") == 0)
        return cold_child(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--document") == 0) {
        std::ofstream(argv[2], std::ios::binary) << document();
        return 0;
    }
    // The machine is shared: each benchmark runs in repetitions that take
    // turns with the other libraries', and the medians are compared. Flags
    // given on the command line come later and win.
    std::vector<char *> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    // Counted before the closing null is added, which ends the array but is no argument.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Initialize has taken out the flags it knows; whatever is left besides the program name ends
    // the run here.
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    char path[] = "/tmp/kiv_json_bench_XXXXXX";
    // mkstemp writes the real name into path, so the array must be writable and later uses see the
    // finished name.
    int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    const std::string &text = document();
    // After a failed or short write the cold rounds are skipped, as the children would parse a cut
    // text; the warm benchmarks still run.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::map<std::string, ColdMedians> cold;
    if (written)
        cold = cold_rounds(path);
    // Only after the last child has ended, because each one opens the file by its name.
    unlink(path);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    compare(collector, cold);
    return 0;
}
