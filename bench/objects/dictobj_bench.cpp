// Named dictionaries: "set" and "get" through the key path a::b::c[2] of a
// dict box, and a 1,000-key dictionary-syntax text made into a dictionary
// beside the kernel's JSON reader on the equivalent JSON text (the syntax
// route is a translation followed by that reader). The targets: a path
// get or set under 2 µs; the syntax route within 1.5x of the reader.
// Freeing the parsed dictionaries is not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "objects/dict/dictobj_internal.h"

namespace {

void start()
{
    static const bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);  // the built-in classes, dict among them
        return true;
    }();
    (void)started;
}

// A dict box whose dictionary holds a::b::c = [1, 2, 3, 4] beside other
// keys at every level.
t_object *path_dict()
{
    static t_object *x = [] {
        start();
        t_atom name;
        atom_setsym(&name, gensym("bench_paths"));
        auto *made = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("dict"), 1, &name));
        t_atom text;
        atom_setsym(&text, gensym("a : { b : { c : 1 2 3 4 d : x } e : 2 } f : 3 g : { h : 4 }"));
        typedmess(made, gensym("parse"), 1, &text);
        return made;
    }();
    return x;
}

void BM_PathSet(benchmark::State &state)
{
    t_object *x = path_dict();
    t_atom args[2];
    atom_setsym(&args[0], gensym("a::b::c[2]"));
    t_symbol *set = gensym("set");
    t_atom_long n = 0;
    for (auto _ : state) {
        atom_setlong(&args[1], ++n);
        typedmess(x, set, 2, args);
    }
}

void BM_PathGet(benchmark::State &state)
{
    t_object *x = path_dict();
    t_atom key;
    atom_setsym(&key, gensym("a::b::c[2]"));
    t_symbol *get = gensym("get");
    for (auto _ : state)
        typedmess(x, get, 1, &key);
}

// 1,000 keys: numbers, floats, words, short arrays, quoted text and small
// nested dictionaries in turn.
const std::string &syntax_text()
{
    static const std::string text = [] {
        std::string t;
        char entry[160];
        for (int i = 0; i < 1000; ++i) {
            switch (i % 6) {
            case 0: std::snprintf(entry, sizeof entry, "key%d : %d ", i, i * 7); break;
            case 1: std::snprintf(entry, sizeof entry, "key%d : %d.25 ", i, i); break;
            case 2: std::snprintf(entry, sizeof entry, "key%d : word%d ", i, i); break;
            case 3: std::snprintf(entry, sizeof entry, "key%d : %d %d %d ", i, i, i + 1, i + 2); break;
            case 4: std::snprintf(entry, sizeof entry, "key%d : \"text with blanks %d\" ", i, i); break;
            default: std::snprintf(entry, sizeof entry, "key%d : { x : %d y : name%d } ", i, i, i); break;
            }
            t += entry;
        }
        return t;
    }();
    return text;
}

// The same dictionary as JSON, in the kernel writer's layout.
const std::string &json_text()
{
    static const std::string text = [] {
        start();
        t_dictionary *d = nullptr;
        dictobj_dictionaryfromstring(&d, syntax_text().c_str(), 0, nullptr);
        std::string out = dict_jsontext(d);
        object_free(d);
        return out;
    }();
    return text;
}

void BM_SyntaxToDictionary(benchmark::State &state)
{
    start();
    const char *text = syntax_text().c_str();
    for (auto _ : state) {
        t_dictionary *d = nullptr;
        dictobj_dictionaryfromstring(&d, text, 0, nullptr);
        state.PauseTiming();
        if (!d || dictionary_getentrycount(d) != 1000)
            state.SkipWithError("the text gave no dictionary of 1,000 keys");
        object_free(d);
        state.ResumeTiming();
    }
}

void BM_JsonReaderOnTheEquivalentJson(benchmark::State &state)
{
    const std::string &json = json_text();
    t_jsonreader *reader = jsonreader_new();
    for (auto _ : state) {
        t_atom value;
        jsonreader_parse_len(reader, json.c_str(), static_cast<t_atom_long>(json.size()), &value);
        state.PauseTiming();
        if (value.a_type != A_OBJ || dictionary_getentrycount(reinterpret_cast<t_dictionary *>(value.a_w.w_obj)) != 1000)
            state.SkipWithError("the JSON gave no dictionary of 1,000 keys");
        object_free(value.a_w.w_obj);
        state.ResumeTiming();
    }
    object_free(reader);
}

BENCHMARK(BM_PathSet);
BENCHMARK(BM_PathGet);
BENCHMARK(BM_SyntaxToDictionary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonReaderOnTheEquivalentJson)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration (ns) for the comparison.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            ns[run.run_name.function_name] =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

void compare(const Collector &c)
{
    auto time = [&](const char *name) {
        auto it = c.ns.find(name);
        return it == c.ns.end() ? 0.0 : it->second;
    };
    double set = time("BM_PathSet"), get = time("BM_PathGet");
    double syntax = time("BM_SyntaxToDictionary"), json = time("BM_JsonReaderOnTheEquivalentJson");
    if (set <= 0 || get <= 0 || syntax <= 0 || json <= 0)
        return;
    std::printf("\npath a::b::c[2]: set %.0f ns, get %.0f ns (target under 2000 ns): %s\n", set, get,
                set < 2000 && get < 2000 ? "target met" : "TARGET MISSED");
    std::printf("1,000 keys: syntax %.1f us, JSON reader on the equivalent JSON %.1f us (%.2fx, target 1.5x): %s\n",
                syntax / 1000, json / 1000, syntax / json, syntax / json <= 1.5 ? "target met" : "TARGET MISSED");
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
    kiv_host_stop();
    return 0;
}
