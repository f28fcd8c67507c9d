// Time values: what parsing and formatting one value costs, for each
// textual form and the common units, on the global transport. The target
// is under a microsecond per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/itm.h"
#include "kiv/symbol.h"
#include "kiv/timevalue.h"

namespace {

// Times itm_parse and itm_format on one value per benchmark through two shared bodies: parse takes
// atoms built from words, format a unit name with milliseconds and ticks. BENCHMARK_MAIN supplies
// main, which leaves no place there to start the kernel, so both bodies call start_kernel before
// they fetch the global transport. Its static flag lets the second and later calls return at once.
void start_kernel()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
}

std::vector<t_atom> atoms_of(std::initializer_list<const char *> words)
{
    std::vector<t_atom> out;
    for (const char *w : words) {
        t_atom a;
        char *end = nullptr;
        long v = std::strtol(w, &end, 10);
        // A word becomes a number only if strtol consumes all of it: 500 does, while 4nd stops at
        // the n and 2.1.0 at its first dot, so these two become symbols. The test of *w keeps an
        // empty word from passing as 0.
        if (*w && !*end)
            atom_setlong(&a, v);
        else
            atom_setsym(&a, gensym(w));
        out.push_back(a);
    }
    return out;
}

void parse(benchmark::State &state, std::vector<t_atom> atoms, long flags)
{
    start_kernel();
    t_itm *x = itm_getglobal();
    double ticks = 0, ms = 0;
    t_symbol *unit = nullptr;
    t_bbu triple{};
    char tf = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(itm_parse(x, static_cast<long>(atoms.size()), atoms.data(), flags, &ticks, &ms,
                                           &unit, &triple, &tf));
        benchmark::DoNotOptimize(ticks);
    }
}

void format(benchmark::State &state, const char *unitname, double ms, double ticks, long flags)
{
    start_kernel();
    t_itm *x = itm_getglobal();
    t_symbol *unit = gensym(unitname);
    t_atom out[5];
    for (auto _ : state) {
        // itm_format gets both by address, so each pass sets them again to offer the whole
        // five-atom array.
        long ac = 5;
        t_atom *av = out;
        benchmark::DoNotOptimize(itm_format(x, flags, unit, ms, ticks, &ac, &av));
        benchmark::DoNotOptimize(out[0]);
    }
}

void BM_parse_notevalue(benchmark::State &s) { parse(s, atoms_of({"4nd"}), 0); }
void BM_parse_ms(benchmark::State &s) { parse(s, atoms_of({"500", "ms"}), 0); }
void BM_parse_hz_tempounits(benchmark::State &s) { parse(s, atoms_of({"2", "hz"}), TIMEVAL_TEMPO_UNITS); }
void BM_parse_clocktime(benchmark::State &s) { parse(s, atoms_of({"00:01:30.250"}), 0); }
void BM_parse_barposition(benchmark::State &s) { parse(s, atoms_of({"2.1.0"}), TIMEVAL_FROM_ORIGIN); }
void BM_parse_numberlist(benchmark::State &s) { parse(s, atoms_of({"1", "2", "30"}), 0); }
void BM_parse_plainnumber(benchmark::State &s) { parse(s, atoms_of({"250"}), 0); }

void BM_format_notevalue(benchmark::State &s) { format(s, "notevalues", 0, 23, 0); }
void BM_format_ms(benchmark::State &s) { format(s, "ms", 500, 0, 0); }
// 3723004 ms is 1 h (3600000), 2 min (120000), 3 s (3000) and 4 ms, so each field of the clock
// form is nonzero.
void BM_format_hhmmss(benchmark::State &s) { format(s, "hh:mm:ss", 3723004, 0, 0); }
void BM_format_bbu_origin(benchmark::State &s) { format(s, "bbu", 0, 4330, TIMEVAL_FROM_ORIGIN); }
void BM_format_samples(benchmark::State &s) { format(s, "samples", 1000, 0, 0); }

BENCHMARK(BM_parse_notevalue);
BENCHMARK(BM_parse_ms);
BENCHMARK(BM_parse_hz_tempounits);
BENCHMARK(BM_parse_clocktime);
BENCHMARK(BM_parse_barposition);
BENCHMARK(BM_parse_numberlist);
BENCHMARK(BM_parse_plainnumber);
BENCHMARK(BM_format_notevalue);
BENCHMARK(BM_format_ms);
BENCHMARK(BM_format_hhmmss);
BENCHMARK(BM_format_bbu_origin);
BENCHMARK(BM_format_samples);

}  // namespace

BENCHMARK_MAIN();
