// MIDI bytes and sequences, made by name as boxes make them.
//
// midiparse: a stream of channel messages as a MIDI input gives it (notes
// under running status, controllers, pitch bend, program changes) sent one
// byte at a time through a patch cord, with all eight outlets connected.
// Target: at least 20 million bytes a second.
//
// seq: a sequence of 3,000 events 1 ms apart (1,000 events a second) read
// from its text form and played by the timer thread (overdrive on). For
// every event: its logical time, which must lie exactly 1 ms after the
// event before (counted otherwise: "off time"), and its lateness, the timer
// clock when its first byte arrives less its logical time. Beside it, in
// the same polls: a bare clock set again from its own function every 1 ms,
// both started in one clock function. Pure Data 0.53 has neither object,
// so the target is absolute: every event at its logical time, and the
// lateness no worse than the bare clock's (p50 and p99 within 0.05 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"

namespace {

// ---- Objects of the bench ---------------------------------------------------------------

struct Sink {
    t_object ob;
    long count;
};

void sink_int(Sink *x, t_atom_long) { x->count++; }
void sink_float(Sink *x, double) { x->count++; }
void sink_list(Sink *x, t_symbol *, long, t_atom *) { x->count++; }

t_kivclass *sink_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Sink>::make<nullptr, nullptr>("midiseq_bench_sink");
        b.addmethod<sink_int>("int");
        b.addmethod<sink_float>("float");
        b.addmethod<sink_list>("list");
        b.addmethod<sink_list>("anything");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

t_object *make(const char *name, long ac = 0, t_atom *av = nullptr)
{
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(name), ac, av));
    if (!x) {
        std::fprintf(stderr, "cannot make %s\n", name);
        std::exit(1);
    }
    return x;
}

// An outlet of its own object feeding the receiver's left inlet.
void *source_to(t_object *receiver)
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("midiseq_bench_source");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *s = static_cast<t_object *>(object_alloc(c));
    void *out = outlet_new(s, nullptr);
    outlet_add(out, receiver);
    return out;
}

// ---- midiparse ------------------------------------------------------------------------------

std::vector<t_atom_long> midi_stream()
{
    const std::vector<t_atom_long> phrase = {0x90, 60, 100, 64, 90, 67, 80,  // chord, running status
                                             0xB3, 7,  100, 10, 64,          // two controllers
                                             0xE0, 0,  64,  1,  65,          // two bends
                                             0xC5, 10,                       // program
                                             0x80, 60, 0,   64, 0,  67, 0};  // note-offs
    std::vector<t_atom_long> bytes;
    while (bytes.size() < 4096)
        bytes.insert(bytes.end(), phrase.begin(), phrase.end());
    return bytes;
}

void BM_MidiparseBytes(benchmark::State &state)
{
    t_object *parse = make("midiparse");
    auto *sink = static_cast<Sink *>(object_alloc(sink_class()));
    for (long i = 0; i < 8; ++i)
        outlet_add(outlet_nth(parse, i), sink);
    void *in = source_to(parse);
    const std::vector<t_atom_long> bytes = midi_stream();
    for (auto _ : state) {
        for (t_atom_long b : bytes)
            outlet_int(in, b);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.counters["outputs_per_byte"] =
        static_cast<double>(sink->count) / static_cast<double>(state.iterations() * bytes.size());
    object_free(parse);
    object_free(sink);
}
BENCHMARK(BM_MidiparseBytes);

// ---- Playback lateness -------------------------------------------------------------------

constexpr int kEvents = 3000;
constexpr int kRounds = 3;

struct Timing {
    std::vector<double> logical = std::vector<double>(kEvents);
    std::vector<double> lateness = std::vector<double>(kEvents);
    std::atomic<int> count{0};
};

void timing_note(Timing *t)
{
    const double wall = systimer_gettime();
    double logical = 0;
    scheduler_gettime(nullptr, &logical);
    int i = t->count.load(std::memory_order_relaxed);
    if (i >= kEvents)
        return;
    t->logical[i] = logical;
    t->lateness[i] = wall - logical;
    t->count.store(i + 1, std::memory_order_release);
}

struct EventProbe {
    t_object ob;
    Timing *timing;
};

// Only the status byte of each event is timed.
void eventprobe_int(EventProbe *x, t_atom_long b)
{
    if (b >= 128)
        timing_note(x->timing);
}

t_kivclass *eventprobe_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<EventProbe>::make<nullptr, nullptr>("midiseq_bench_eventprobe");
        b.addmethod<eventprobe_int>("int");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

struct BareClock {
    t_clock *clock;
    Timing *timing;
};

void bareclock_fire(BareClock *x)
{
    timing_note(x->timing);
    if (x->timing->count.load(std::memory_order_acquire) < kEvents)
        clock_fdelay(x->clock, 1.0);
}

// Starts both in one clock function, so that they share their logical
// start; in turns, one or the other is set first.
struct Starter {
    t_clock *clock;
    t_object *seq;
    BareClock *bare;
    bool seqfirst;
};

void starter_fire(Starter *x)
{
    if (x->seqfirst)
        typedmess(x->seq, gensym("start"), 0, nullptr);
    clock_fdelay(x->bare->clock, 0.0);
    if (!x->seqfirst)
        typedmess(x->seq, gensym("start"), 0, nullptr);
}

void wait_for(const Timing &a, const Timing &b)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((a.count.load(std::memory_order_acquire) < kEvents || b.count.load(std::memory_order_acquire) < kEvents) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Figures {
    std::vector<double> lateness;
    long offtime = 0;   // events 1 ms after the one before, but not exactly
    long retimed = 0;   // events the scheduler moved later after a poll 25 ms late or more
    long missing = 0;
};

void add_run(Figures &f, const Timing &t)
{
    const int n = t.count.load(std::memory_order_acquire);
    f.missing += kEvents - n;
    for (int i = 0; i < n; ++i) {
        f.lateness.push_back(t.lateness[i]);
        if (i == 0)
            continue;
        const double step = t.logical[i] - t.logical[i - 1];
        if (std::fabs(step - 1.0) <= 1e-6)
            continue;
        if (step > 1.0)
            f.retimed++;
        else
            f.offtime++;
    }
}

std::string write_sequence()
{
    char folder[] = "/tmp/midiseq_bench.XXXXXX";
    if (!mkdtemp(folder))
        std::exit(1);
    std::string file = std::string(folder) + "/thousand.txt";
    std::ofstream out(file);
    for (int i = 0; i < kEvents; ++i)
        out << i << (i % 2 ? " 128 60 0;" : " 144 60 100;") << "\n";
    return file;
}

void run_round(t_object *seq, bool seqfirst, Figures &seqfig, Figures &barefig)
{
    Timing seqtiming;
    Timing baretiming;
    auto *probe = static_cast<EventProbe *>(object_alloc(eventprobe_class()));
    probe->timing = &seqtiming;
    outlet_add(outlet_nth(seq, 0), probe);
    BareClock bare{nullptr, &baretiming};
    bare.clock = clock_new(&bare, classbuild<BareClock>::entry<bareclock_fire>().fn);
    Starter starter{nullptr, seq, &bare, seqfirst};
    starter.clock = clock_new(&starter, classbuild<Starter>::entry<starter_fire>().fn);
    clock_fdelay(starter.clock, 10.0);
    wait_for(seqtiming, baretiming);
    typedmess(seq, gensym("stop"), 0, nullptr);
    object_free(starter.clock);
    object_free(bare.clock);
    outlet_rm(outlet_nth(seq, 0), probe);
    object_free(probe);
    add_run(seqfig, seqtiming);
    add_run(barefig, baretiming);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void print_figures(const char *what, const Figures &f)
{
    std::printf("%-26s %5zu events  p50 %6.3f ms  p99 %6.3f ms  max %7.3f ms  off time %ld  retimed %ld  missing %ld\n",
                what, f.lateness.size(), percentile(f.lateness, 0.5), percentile(f.lateness, 0.99),
                f.lateness.empty() ? 0.0 : *std::max_element(f.lateness.begin(), f.lateness.end()), f.offtime,
                f.retimed, f.missing);
}

void lateness_comparison()
{
    t_atom file;
    const std::string name = write_sequence();
    atom_setsym(&file, gensym(name.c_str()));
    t_object *seq = make("seq", 1, &file);
    Figures seqfig, barefig;
    for (int round = 0; round < kRounds; ++round)
        run_round(seq, round % 2 == 0, seqfig, barefig);
    object_free(seq);
    std::printf("\nplayback of 1,000 events a second beside a bare clock every 1 ms, both started in one\n"
                "clock function (timer thread, overdrive on), %d rounds of %d events:\n", kRounds, kEvents);
    print_figures("bare clock every 1 ms:", barefig);
    print_figures("seq, events 1 ms apart:", seqfig);
    const bool ontime = seqfig.offtime == 0 && seqfig.missing == 0;
    const bool late = percentile(seqfig.lateness, 0.5) <= percentile(barefig.lateness, 0.5) + 0.05 &&
                      percentile(seqfig.lateness, 0.99) <= percentile(barefig.lateness, 0.99) + 0.05;
    std::printf("[target every event at its logical time: %s]  [target lateness no worse than the bare "
                "clock's (p50, p99 within 0.05 ms): %s]\n",
                ontime ? "met" : "MISSED", late ? "met" : "MISSED");
    std::printf("(retimed: the scheduler runs a clock polled 25 ms late or more at the poll's time, and the\n"
                "times after it follow; the bare clock shares every such poll)\n");
}

class Keeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                bytes = it->second;
        }
    }
    double bytes = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "objects: midiparse fed a MIDI byte stream through a patch cord, all 8 outlets connected\n"
        "(target: at least 20 million bytes a second); seq playing 1,000 events a second beside a\n"
        "bare clock in the same run (targets: every event at its logical time, lateness no worse).\n"
        "Pure Data 0.53 has neither object: the targets are absolute.\n\n");
    kiv_host_start(0);
    sched_preempt(0, 1);
    g_kiv_preempt = 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    if (keeper.bytes > 0)
        std::printf("\nmidiparse: %.1f million bytes a second  [target >= 20: %s]\n", keeper.bytes / 1e6,
                    keeper.bytes >= 20e6 ? "met" : "MISSED");
    lateness_comparison();
    kiv_host_stop();
    return 0;
}
