// Message text on a large message file (about 8 MB of typical patcher and
// preset lines): lexing the text into a binbuf (MB/s, against the target
// of 100 MB/s), printing it back (MB/s), and evaluating its messages with
// binbuf_eval to a bound receiver (messages/s).
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"

namespace {

// A multiple of 4, so each of the four kinds of line comes 50,000 times.
constexpr int kLines = 200000;

// Each benchmark calls this first, since BENCHMARK_MAIN leaves no place for set-up and a filter
// may run one benchmark alone. It therefore runs more than once in a process.
void start_kernel()
{
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
}

// Lines of the kinds message files hold: box records with numbers and
// names, preset messages with floats and commas, quoted names, dollars.
const std::string &message_file()
{
    // Built once, on the first call; the benchmarks fetch it before their timed loops, so building
    // it is not measured.
    static const std::string text = [] {
        std::string out;
        for (int i = 0; i < kLines; i++) {
            switch (i % 4) {
            case 0:
                out += "#P newex " + std::to_string(i % 900) + " 20 50 196617 metro " + std::to_string(i) + ";\r";
                break;
            // For i = 5 this gives "benchrecv value 5 2.5 -3.25 level_5, bang;", two messages to
            // one receiver.
            case 1:
                out += "benchrecv value " + std::to_string(i) + " 2.5 -3.25 level_" + std::to_string(i % 64) +
                       ", bang;\r";
                break;
            case 2:
                out += "benchrecv name \"Main Mix " + std::to_string(i % 16) + "\" $1 $1-gain 0x1F;\r";
                break;
            default:
                out += "#P connect " + std::to_string(i % 40) + " 0 " + std::to_string(i % 37) + " 1;\r";
                break;
            }
        }
        return out;
    }();
    return text;
}

void BM_Lex(benchmark::State &state)
{
    start_kernel();
    const std::string &text = message_file();
    void *b = binbuf_new();
    for (auto _ : state) {
        // Set afresh for each pass, because binbuf_text gets the address of p and can move it. The
        // characters are the string all benchmarks share, so they must not be written to.
        char *p = const_cast<char *>(text.data());
        benchmark::DoNotOptimize(binbuf_text(b, &p, static_cast<t_atom_long>(text.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel("target: above 100 MB/s");
    object_free(b);
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State &state)
{
    start_kernel();
    const std::string &text = message_file();
    void *b = binbuf_new();
    char *p = const_cast<char *>(text.data());
    // Lexed once outside the loop, so that only printing is timed.
    binbuf_text(b, &p, static_cast<t_atom_long>(text.size()));
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(binbuf_totext(b, h, &size));
    // Uses the size from the last pass, which stands for all of them because the binbuf does not
    // change between passes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    sysmem_freehandle(h);
    object_free(b);
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

// The t_object comes first, so the pointer bound to the symbol is also a valid Receiver pointer.
struct Receiver {
    t_object ob;
    long count;
};

void *receiver_any(Receiver *x, t_symbol *, long, t_atom *)
{
    x->count++;
    return x;
}

// Makes the class and its one object on the first call and keeps both for the life of the process.
// The kernel must be started before.
Receiver *bound_receiver()
{
    static Receiver *x = [] {
        t_kivclass *c = class_new("binbuf_bench_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        class_addmethod(c, dispatch_as_method(receiver_any), "value", A_GIMME, 0);
        class_addmethod(c, dispatch_as_method(receiver_any), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), c);
        auto *made = static_cast<Receiver *>(object_alloc(c));
        gensym("benchrecv")->s_thing = &made->ob;
        return made;
    }();
    return x;
}

// Only the lines for the bound receiver: three messages every two lines.
void BM_Eval(benchmark::State &state)
{
    start_kernel();
    Receiver *x = bound_receiver();
    std::string text;
    const std::string &all = message_file();
    // Relies on every line ending in a return: without a last one, npos + 1 would wrap to 0 and
    // the walk would start over.
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\r', at) + 1;
        if (all.compare(at, 9, "benchrecv") == 0)
            text.append(all, at, end - at);
        at = end;
    }
    void *b = binbuf_new();
    char *p = text.data();
    binbuf_text(b, &p, static_cast<t_atom_long>(text.size()));
    t_atom arg;
    // Fills $1 in the "name" lines, so $1-gain becomes track-gain.
    atom_setsym(&arg, gensym("track"));
    // The receiver outlives a run, and the library may call this function several times.
    x->count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(binbuf_eval(b, 1, &arg, nullptr));
    // Counts messages that arrived, not those expected: 150,000 a pass when all do.
    state.SetItemsProcessed(static_cast<int64_t>(x->count));
    state.SetLabel("messages/s");
    object_free(b);
}
BENCHMARK(BM_Eval)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
