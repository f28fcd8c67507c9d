// JSON on a generated patcher-like document of about 10 MB (boxes with
// their rectangles, classes and texts, patch lines, nested subpatchers),
// in the writer's own layout: reading it into dictionaries and writing it
// back, in MB/s, beside RapidJSON's DOM parse and nlohmann-json's parse
// and dump of the same text. The targets: reading faster than
// nlohmann-json and within 3x of RapidJSON; writing faster than
// nlohmann-json's dump. Freeing the parsed values is not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

namespace {

constexpr size_t kTargetBytes = 10 * 1000 * 1000;

void start_kernel()
{
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
}

t_symbol *sym(const char *text) { return gensym(text); }

void put_floats(t_dictionary *d, const char *key, std::initializer_list<double> values)
{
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

t_dictionary *make_patcher(int boxes, int depth, unsigned &seed);

// One box: most are objects with a text, some are comments, a few hold a
// subpatcher of their own.
t_dictionary *make_box(int id, int depth, unsigned &seed)
{
    static const char *const texts[] = {"metro 500",         "route start stop",  "pack 0 0. symbol",
                                        "line~ 0.",           "*~ 0.25",           "unpack s f",
                                        "prepend set",        "zl.group 16",       "sprintf %s-%d",
                                        "t b b i",            "coll presets.txt",  "counter 0 127"};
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
    atomarray_flags(list, ATOMARRAY_FLAG_FREECHILDREN);
    for (int i = 0; i < boxes; ++i) {
        t_atom a;
        atom_setobj(&a, make_box(i + 1, depth, seed));
        atomarray_appendatom(list, &a);
    }
    dictionary_appendatomarray(p, sym("boxes"), &list->ob);
    t_atomarray *lines = atomarray_new(0, nullptr);
    atomarray_flags(lines, ATOMARRAY_FLAG_FREECHILDREN);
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
        for (int boxes = 1000; out.size() < kTargetBytes;
             boxes = static_cast<int>(boxes * 1.05 * kTargetBytes / static_cast<double>(out.size()))) {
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

void set_bytes(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_KivRead(benchmark::State &state)
{
    const std::string &text = document();
    for (auto _ : state) {
        t_jsonreader *x = jsonreader_new();
        t_atom out;
        if (jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), &out) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        object_free(out.a_w.w_obj);
        object_free(x);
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

void BM_KivWrite(benchmark::State &state)
{
    const std::string &text = document();
    t_dictionary *d = dictionary_fromjson(text.c_str());
    size_t bytes = 0;
    for (auto _ : state) {
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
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
BENCHMARK(BM_RapidJsonRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KivWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's MB/s for the comparison printed at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions, the mean stands for the benchmark.
        for (const auto &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean"))
                continue;
            rates[run.run_name.function_name] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

void compare(const Collector &c)
{
    auto rate = [&](const char *name) {
        auto it = c.rates.find(name);
        return it == c.rates.end() ? 0.0 : it->second;
    };
    double kread = rate("BM_KivRead"), rread = rate("BM_RapidJsonRead"), nread = rate("BM_NlohmannRead");
    double kwrite = rate("BM_KivWrite"), ndump = rate("BM_NlohmannDump");
    if (kread <= 0 || rread <= 0 || nread <= 0 || kwrite <= 0 || ndump <= 0)
        return;
    std::printf("\ndocument: %.1f MB\n", static_cast<double>(document().size()) / 1e6);
    std::printf("read:  kiv %.0f MB/s, nlohmann-json %.0f MB/s (%.2fx), RapidJSON %.0f MB/s (kiv at 1/%.2f): %s\n",
                kread, nread, kread / nread, rread, rread / kread,
                kread > nread && rread / kread <= 3.0 ? "targets met" : "TARGETS MISSED");
    std::printf("write: kiv %.0f MB/s, nlohmann-json dump %.0f MB/s (%.2fx): %s\n", kwrite, ndump, kwrite / ndump,
                kwrite > ndump ? "target met" : "TARGET MISSED");
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    compare(collector);
    return 0;
}
