// The Watchpoints window over 200 watched cords, each carrying 1,000
// messages a second with tracing on, on a private X server. One iteration
// is one frame of 1/60 s: the scheduler's share of it (17 lists through
// each cord), then the main thread's (the watchpoints' notices served, the
// rows they changed redrawn and the whole window painted).
// - BM_FrameWindowShown: the main thread's part of a frame with the window
//   shown;
// - BM_SchedulerNoWindow and BM_SchedulerWindowShown: the scheduler's part
//   of a frame without the window and with it.
// Both parts run on one thread here, so the window's painting between the
// scheduler's shares leaves it a cold cache, which a program whose
// scheduler has a thread of its own does not see: KIV_BENCH_NOPAINT=1
// serves the window's notices without painting it (in both ways of
// running the scheduler), to tell that apart from what the window adds to
// the sending itself.
// The main thread and the scheduler's thread are kept on two processors of
// those the run is given (taskset -c A,B), so that the sides measured by
// turns meet the same processors: without that each run drew its own and
// the sides differed by a quarter either way.
// No peer has this window: the figures are absolute.
// Targets: a frame under 16.7 ms; the scheduler with the window within 5 %
// of the scheduler without it. The scheduler's share is the processor time
// of its thread.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <time.h>

#include "../ui/viewbench.h"
#include "app/panels/tapwindow.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "patcher/editing/wiretap.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kCords = 200, kPerSecond = 1000;
// A frame's share of each cord's messages, rounded up.
constexpr int kPerFrame = (kPerSecond + 59) / 60;

struct Sender {
    t_object ob;
    void *out;
};

t_kivclass *sender_class();
void *sender_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Sender *>(object_alloc(sender_class()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}
t_kivclass *sender_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Sender>::make<sender_new, nullptr>("tbsend");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void ignore_any(t_object *, t_symbol *, long, t_atom *) {}
void *receiver_new(t_symbol *, long, t_atom *);
t_kivclass *receiver_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<receiver_new, nullptr>("tbrecv");
        b.addmethod<ignore_any>("list");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}
void *receiver_new(t_symbol *, long, t_atom *) { return object_alloc(receiver_class()); }

std::string newobj(const std::string &id, const char *text, int x, int y)
{
    return "{\"box\": {\"id\": \"" + id + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
           "\", \"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [" + std::to_string(x) + ".0, " +
           std::to_string(y) + ".0, 50.0, 22.0]}}";
}

// The patcher of the pairs, every cord watched, tracing on.
struct Cords {
    t_object *patcher = nullptr;
    std::vector<Sender *> senders;

    Cords()
    {
        sender_class();
        receiver_class();
        std::string boxes, lines;
        for (int i = 0; i < kCords; ++i) {
            const std::string s = "s" + std::to_string(i), r = "r" + std::to_string(i);
            boxes += std::string(i ? ", " : "") + newobj(s, "tbsend", 10 + 60 * (i % 10), 10 + 60 * (i / 10)) + ", " +
                     newobj(r, "tbrecv", 10 + 60 * (i % 10), 40 + 60 * (i / 10));
            lines += std::string(i ? ", " : "") + "{\"patchline\": {\"source\": [\"" + s +
                     "\", 0], \"destination\": [\"" + r + "\", 0]}}";
        }
        const std::string text =
            "{\"patcher\": {\"fileversion\": 1, \"boxes\": [" + boxes + "], \"lines\": [" + lines + "]}}";
        t_dictionary *d = dictionary_fromjson(text.c_str());
        patcher = d ? jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr) : nullptr;
        if (d)
            object_free(d);
        if (!patcher)
            return;
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            kivtest::set_text(l, "wiretap_info", "0 1");
        for (int i = 0; i < kCords; ++i)
            senders.push_back(reinterpret_cast<Sender *>(
                jbox_get_object(jpatcher_getboxfromid(patcher, gensym(("s" + std::to_string(i)).c_str())))));
        g_kiv_trace = 1;
        wiretap_redraw();
    }
};

// The processors of the main thread and of the scheduler's thread: the
// first two the process may run on (both the same with only one).
int s_maincpu = -1, s_sendcpu = -1;

void keep_on(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // the calling thread's
}

void choose_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            if (s_maincpu < 0)
                s_maincpu = cpu;
            else if (s_sendcpu < 0)
                s_sendcpu = cpu;
        }
    if (s_sendcpu < 0)
        s_sendcpu = s_maincpu;
    keep_on(s_maincpu);
}

// Each run's mean, by benchmark: the sides alternate, so each has runs of
// its own, and their median is compared.
std::map<std::string, std::vector<double>> s_runs;

double fastest(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void keep(benchmark::State &state, const char *name, double total, double worst = -1)
{
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["ms"] = mean;
    if (worst >= 0)
        state.counters["worst"] = worst;
    s_runs[name].push_back(mean);
}

Cords &cords()
{
    static Cords c;
    return c;
}

// The processor time of the calling thread, in milliseconds: the sender's
// share is its own work, not the time other programs of a shared machine
// took its processor from it.
double thread_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// The scheduler's share of a frame: each cord's lists, three numbers each.
double send_frame(Cords &c, long &n)
{
    const double start = thread_ms();
    t_atom av[3];
    for (int k = 0; k < kPerFrame; ++k)
        for (Sender *s : c.senders) {
            ++n;
            atom_setlong(av, n);
            atom_setlong(av + 1, n & 127);
            atom_setfloat(av + 2, 0.5 * static_cast<double>(k));
            outlet_list(s->out, nullptr, 3, av);
        }
    return thread_ms() - start;
}

// The main thread's share: the notices served, then the window painted.
double serve_frame(juce::Component *window, juce::Image &image)
{
    const auto start = std::chrono::steady_clock::now();
    sysqelem_dequeue();
    sched_dequeue();
    if (window) {
        juce::Graphics g(image);
        window->paintEntireComponent(g, false);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

juce::Component *shown_window()
{
    tapcontroller_show();
    t_object *p = tapcontroller_patcher();
    t_object *view = p ? jpatcher_get_firstview(p) : nullptr;
    auto *c = view ? static_cast<juce::Component *>(object_method(view, gensym("patchercomponent"))) : nullptr;
    kivbench::let_animations_end();
    if (c) {
        // A first frame paints what a window paints once (its header, the
        // glyphs first drawn), which is no frame of the run.
        juce::Image image(juce::Image::ARGB, std::max(1, c->getWidth()), std::max(1, c->getHeight()), true);
        long n = 0;
        send_frame(cords(), n);
        serve_frame(c, image);
        if (const char *shot = std::getenv("KIV_BENCH_SHOT")) {
            juce::FileOutputStream out{juce::File(shot)};
            if (out.openedOk())
                juce::PNGImageFormat().writeImageToStream(image, out);
        }
    }
    return c;
}

void hide_window()
{
    if (t_object *p = tapcontroller_patcher())
        object_free(p);
    sysqelem_dequeue();
    sched_dequeue();
}

void BM_SchedulerNoWindow(benchmark::State &state)
{
    Cords &c = cords();
    hide_window();
    juce::Image image;
    long n = 0;
    double total = 0;
    for (auto _ : state) {
        total += send_frame(c, n);
        serve_frame(nullptr, image);
    }
    keep(state, "without", total);
}

void BM_SchedulerWindowShown(benchmark::State &state)
{
    Cords &c = cords();
    juce::Component *window = shown_window();
    if (!window) {
        state.SkipWithError("no Watchpoints window");
        return;
    }
    juce::Image image(juce::Image::ARGB, std::max(1, window->getWidth()), std::max(1, window->getHeight()), true);
    long n = 0;
    double total = 0;
    for (auto _ : state) {
        total += send_frame(c, n);
        serve_frame(std::getenv("KIV_BENCH_NOPAINT") ? nullptr : window, image);
    }
    keep(state, "with", total);
}

void BM_FrameWindowShown(benchmark::State &state)
{
    Cords &c = cords();
    juce::Component *window = shown_window();
    if (!window) {
        state.SkipWithError("no Watchpoints window");
        return;
    }
    juce::Image image(juce::Image::ARGB, std::max(1, window->getWidth()), std::max(1, window->getHeight()), true);
    long n = 0;
    double total = 0, worst = 0;
    for (auto _ : state) {
        send_frame(c, n);
        const double ms = serve_frame(window, image);
        total += ms;
        worst = std::max(worst, ms);
    }
    keep(state, "frame", total, worst);
}

// The scheduler on a thread of its own, as in the program: it sends its
// frames back to back while the main thread, 60 times a second, serves the
// notices and, with the window shown, paints it; the sender's mean share
// of a frame.
void scheduler_thread(benchmark::State &state, juce::Component *window, const char *name)
{
    Cords &c = cords();
    juce::Image image(juce::Image::ARGB, window ? std::max(1, window->getWidth()) : 1,
                      window ? std::max(1, window->getHeight()) : 1, true);
    constexpr int kFrames = 300;
    double total = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        double sent = 0;
        std::thread sender([&] {
            keep_on(s_sendcpu);
            long n = 0;
            for (int f = 0; f < kFrames; ++f)
                sent += send_frame(c, n);
            done = true;
        });
        // The main thread's frames at 60 a second.
        while (!done) {
            const auto frame = std::chrono::steady_clock::now();
            serve_frame(window, image);
            std::this_thread::sleep_until(frame + std::chrono::microseconds(16667));
        }
        sender.join();
        serve_frame(window, image);
        total += sent / kFrames;
    }
    keep(state, name, total);
}

void BM_SchedulerThreadNoWindow(benchmark::State &state)
{
    hide_window();
    scheduler_thread(state, nullptr, "thread without");
}

void BM_SchedulerThreadWindowShown(benchmark::State &state)
{
    juce::Component *window = shown_window();
    if (!window) {
        state.SkipWithError("no Watchpoints window");
        return;
    }
    scheduler_thread(state, std::getenv("KIV_BENCH_NOPAINT") ? nullptr : window, "thread with");
}

// Alternating, so that a change of the machine's load falls on both sides.
[[maybe_unused]] const bool s_registered = [] {
    for (int i = 0; i < 15; ++i) {
        benchmark::RegisterBenchmark("BM_SchedulerThreadNoWindow", BM_SchedulerThreadNoWindow)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_SchedulerThreadWindowShown", BM_SchedulerThreadWindowShown)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (int i = 0; i < 7; ++i) {
        benchmark::RegisterBenchmark("BM_SchedulerNoWindow", BM_SchedulerNoWindow)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(600);
        benchmark::RegisterBenchmark("BM_SchedulerWindowShown", BM_SchedulerWindowShown)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(600);
    }
    return true;
}();
BENCHMARK(BM_FrameWindowShown)->Unit(benchmark::kMillisecond)->Iterations(600)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    choose_cpus();
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The Watchpoints window over 200 watched cords at 1,000 messages a second each, a "
                                   "frame of 1/60 s per iteration.\nTargets: the window's frame under 16.7 ms; the "
                                   "scheduler with the window shown within 5 % of the scheduler without it.",
                                   keeper);
    if (!gui)
        return 1;
    hide_window();
    const double frame = median(s_runs["frame"]);
    const double without = median(s_runs["without"]), with = median(s_runs["with"]);
    std::printf("\n  watchpoints: %ld\n", wiretap_count());
    std::printf("  frame with the window shown: %.2f ms\n", frame);
    std::printf("  scheduler's share of a frame (median of %zu runs each): %.3f ms with the window beside %.3f ms "
                "without = %+.1f %%\n",
                s_runs["with"].size(), with, without, without > 0 ? 100.0 * (with - without) / without : 0.0);
    const double twith = median(s_runs["thread with"]), twithout = median(s_runs["thread without"]);
    std::printf("  the same with the scheduler on a thread of its own (median of %zu runs each): %.3f ms with the "
                "window beside %.3f ms without = %+.1f %%\n",
                s_runs["thread with"].size(), twith, twithout, twithout > 0 ? 100.0 * (twith - twithout) / twithout : 0.0);
    std::printf("  main thread on processor %d, the scheduler's thread on processor %d\n", s_maincpu, s_sendcpu);
    const double fastwith = fastest(s_runs["with"]), fastwithout = fastest(s_runs["without"]);
    std::printf("  the fastest runs: %.3f ms with beside %.3f ms without = %+.1f %%\n", fastwith, fastwithout,
                fastwithout > 0 ? 100.0 * (fastwith - fastwithout) / fastwithout : 0.0);
    return 0;
}
