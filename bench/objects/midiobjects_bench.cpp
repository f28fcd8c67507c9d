// The MIDI objects' two paths: an int into noteout's left inlet (through a
// patch cord) until the driver's send function has the note's three
// bytes, and one incoming packet from being taken out of the input queue,
// through the dispatcher, the notein relay and the object's tests, until
// notein's three outlets have sent (into a sink). Nanoseconds per value
// and per packet, and the allocations of each.
//
// No peer can run without MIDI devices; the figures are set beside the
// targets: under 100 ns to the send function, under 1 us to the outlets,
// no allocation on either path.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/support/boxtext.h"
#include "tests/support/malloc_count.h"
#include "tests/support/mididriver.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

struct Sink {
    t_object ob;
};

struct Source {
    t_object ob;
};

struct BenchState {
    t_midiportinfo *in = nullptr;
    t_midiportinfo *out = nullptr;
    t_object *noteout = nullptr;
    t_object *notein = nullptr;
    void *feed = nullptr;  // the cord into noteout
    long sent = 0;
    long heard = 0;
};

BenchState s_bench;

struct Figures {
    double send_ns = 0;
    double send_allocs = 0;
    double packet_ns = 0;
    double packet_allocs = 0;
};

Figures s_figures;

void bench_send(t_object *, t_midiportinfo *, long count, long b1, long, long)
{
    s_bench.sent += count + b1;
}

void sink_int(Sink *, t_atom_long) { ++s_bench.heard; }

t_object *make(const char *name, const char *args) { return kivtest::make_box_or_exit(name, args); }

void BM_NoteoutToSendproc(benchmark::State &state)
{
    t_atom_long pitch = 0;
    outlet_int(s_bench.feed, 60);  // the first send may make what a thread keeps
    long sent = s_bench.sent;
    long before = kivtest::mallocs();
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        outlet_int(s_bench.feed, pitch);
        pitch = (pitch + 1) & 127;
    }
    double ns = ns_since(start);
    long allocs = kivtest::mallocs() - before;
    if (s_bench.sent - sent < 3 * static_cast<long>(state.iterations())) {
        std::fprintf(stderr, "noteout sent less than a note per value\n");
        std::exit(1);
    }
    auto n = static_cast<double>(state.iterations());
    s_figures.send_ns = ns / n;
    s_figures.send_allocs = static_cast<double>(allocs) / n;
    state.counters["allocs/value"] = s_figures.send_allocs;
}
BENCHMARK(BM_NoteoutToSendproc);

// Packets are queued in batches outside the timing; each timed step takes
// one out and dispatches it, as a poll step does.
constexpr long kBatch = 4096;

void queue_batch()
{
    for (long i = 0; i < kBatch; ++i) {
        const unsigned char bytes[3] = {0x90, static_cast<unsigned char>(i & 127), 100};
        sysmidi_enqbigpacket(s_bench.in, bytes, 3, 1, 0.0);
    }
}

void take_one()
{
    t_midipacketheader header;
    t_midipacketdata data;
    if (sysmidi_rcvpacket(&header, &data) != 0)
        return;
    unsigned char *bytes = data.big ? data.big : data.bytes;
    sched_midipacket_scheduler_impl(header.port, bytes, static_cast<long>(header.length), nullptr, 1, 0.0);
    sysmem_freeptr(data.big);
}

void BM_PacketToNoteinOutlets(benchmark::State &state)
{
    g_kiv_preempt = 0;  // no timer thread takes packets meanwhile
    queue_batch();      // the ring grows here, once
    while (sysmidi_haspacket())
        take_one();
    long allocs = 0;
    long left = 0;
    long heard = s_bench.heard;
    double ns = 0;
    Clock::time_point batch = Clock::now();
    for (auto _ : state) {
        if (left == 0) {
            ns += ns_since(batch);
            state.PauseTiming();
            queue_batch();
            left = kBatch;
            state.ResumeTiming();
            batch = Clock::now();
        }
        long before = kivtest::mallocs();
        take_one();
        allocs += kivtest::mallocs() - before;
        --left;
    }
    ns += ns_since(batch);
    while (sysmidi_haspacket())
        take_one();
    if (s_bench.heard - heard < 3 * static_cast<long>(state.iterations())) {
        std::fprintf(stderr, "notein sent less than three values per packet\n");
        std::exit(1);
    }
    auto n = static_cast<double>(state.iterations());
    s_figures.packet_ns = ns / n;
    s_figures.packet_allocs = static_cast<double>(allocs) / n;
    state.counters["allocs/packet"] = s_figures.packet_allocs;
}
BENCHMARK(BM_PacketToNoteinOutlets);

void start()
{
    kivtest::home_in_temp("kivmidiobjbench");
    kiv_host_start(0);
    sysmidi_createinstance();
    t_object *driver = kivtest::add_midi_driver("midiobjbench", bench_send);
    s_bench.in = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("bench in"), driver, 1, SYSMIDI_PORT_ENABLED);
    s_bench.out = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("bench out"), driver, 0, SYSMIDI_PORT_ENABLED);

    auto sink_class = classbuild<Sink>::make<nullptr, nullptr>("midiobjbench_sink");
    sink_class.addmethod<sink_int>("int");
    sink_class.registerclass("nobox");
    auto source_class = classbuild<Source>::make<nullptr, nullptr>("midiobjbench_source");
    source_class.registerclass("nobox");

    s_bench.noteout = make("noteout", "");
    s_bench.notein = make("notein", "");
    auto *source = static_cast<t_object *>(object_alloc(source_class.klass()));
    s_bench.feed = outlet_new(source, nullptr);
    outlet_add(s_bench.feed, s_bench.noteout);
    auto *sink = static_cast<t_object *>(object_alloc(sink_class.klass()));
    for (long i = 0; i < 3; ++i)
        outlet_add(outlet_nth(s_bench.notein, i), sink);
}

}  // namespace

int main(int argc, char **argv)
{
    start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char *counted = KIV_BENCH_COUNT_MALLOC ? "" : " (not counted: malloc is the sanitizer's here)";
    std::printf("\nMIDI objects (no peer runs without MIDI devices; targets in brackets):\n");
    std::printf("  noteout value to the driver's send function: %8.1f ns   [< 100],  allocations %.4f [0]%s\n",
                s_figures.send_ns, s_figures.send_allocs, counted);
    std::printf("  packet taken out to notein's outlets:        %8.1f ns   [< 1000], allocations %.4f [0]%s\n",
                s_figures.packet_ns, s_figures.packet_allocs, counted);
    std::printf("  (per packet the count includes two calls of the allocation counter and the clock reads)\n");
    return 0;
}
