// Expressions: evaluations per second of "$f1 * 2 + 1", "$i1 * 2 + sin($f2)",
// a 20-operator expression and a table read, through expr_eval; the same
// first expression as an "expr" box fed floats through a patch cord (one
// evaluation is the float reaching the box, the evaluation and the result
// leaving its outlet); and the time to compile a 250-character expression.
//
// The comparison this program is about, printed at the end:
//   - the expr box per evaluation beside Pure Data's [expr $f1*2+1], timed
//     under "pd -nogui -batch" as a loop of a million evaluations minus the
//     same loop without [expr] (when pd is installed; target: Kiv's box at
//     most Pd's);
//   - the float expressions beside muParser's evaluation of the same
//     expressions, for reference (when the program was built with it).
// Before the runs, one evaluation of each expression (and one float through
// the box) is checked for memory taken from the C library's allocator, which
// the kernel's memory blocks come from too (expected: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/expr.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/expr/expr.h"
#include "tests/support/malloc_count.h"
#include "tests/support/tabledata.h"

#ifdef KIV_BENCH_MUPARSER
#include <muParser.h>
#endif

namespace {

// ---- The expressions -----------------------------------------------------------------------

const char *const kSimple = "$f1 * 2 + 1";
const char *const kSine = "$i1 * 2 + sin($f2)";
// Twenty binary operators over one float inlet.
const char *const kTwenty =
    "$f1 * 2 + $f1 / 3 - $f1 * $f1 + 4 * $f1 - 5 + $f1 * 6 - $f1 / 7 + 8 - $f1 * 9 + $f1 - 10 + $f1 * 11 - 12";
const char *const kTable = "t[$i1]";

// The same float expressions for muParser (a, b for $i1/$f1, $f2).
const char *const kSimpleMu = "a * 2 + 1";
const char *const kSineMu = "a * 2 + sin(b)";
const char *const kTwentyMu = "a * 2 + a / 3 - a * a + 4 * a - 5 + a * 6 - a / 7 + 8 - a * 9 + a - 10 + a * 11 - 12";

// A 250-character expression: terms of every kind, filled up to the length
// with one last number.
std::string long_expression()
{
    static const char *const parts[] = {" - $i3 / 4", " + cos($f2) * $f1", " - $i3 % 7", " + max($f1, 2.5) / 3",
                                        " - fmod($f1, 3) * 2", " + pow($f2, 2) - 1"};
    std::string text = "$f1 * 1.5 + sin($f2)";
    for (int i = 0; text.size() + std::strlen(parts[i % 6]) + 4 <= 250; i++)
        text += parts[i % 6];
    text += " + 1";
    text.append(250 - text.size(), '0');
    return text;
}

// ---- Kiv objects -----------------------------------------------------------------------------

t_object *compile(const char *text)
{
    t_atom a;
    atom_setsym(&a, gensym(text));
    return expr_new(1, &a, nullptr);
}

// An "expr" box made from box text, and a sender whose float outlet feeds it.
struct Box {
    void *front;
    t_object *box;
};

Box make_box(const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("expr"), ac, av));
    sysmem_freeptr(av);
    static t_kivclass *sender = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("expr_bench_sender");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *s = static_cast<t_object *>(object_alloc(sender));
    void *out = floatout(s);
    outlet_add(out, x);
    return Box{out, x};
}

// ---- Benchmarks -------------------------------------------------------------------------------

void eval_loop(benchmark::State &state, const char *text, bool floats)
{
    t_object *x = compile(text);
    t_atom in[2];
    double v = 0.5;
    t_atom r;
    for (auto _ : state) {
        if (floats)
            atom_setfloat(&in[0], v);
        else
            atom_setlong(&in[0], static_cast<t_atom_long>(v));
        atom_setfloat(&in[1], v);
        expr_eval(x, 2, in, &r);
        benchmark::DoNotOptimize(r);
        v += 1.0;
    }
    state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    freeobject(x);
}

void BM_EvalSimple(benchmark::State &state) { eval_loop(state, kSimple, true); }
void BM_EvalSine(benchmark::State &state) { eval_loop(state, kSine, false); }
void BM_EvalTwentyOperators(benchmark::State &state) { eval_loop(state, kTwenty, true); }

void BM_EvalTableRead(benchmark::State &state)
{
    t_object *x = compile(kTable);
    t_atom in;
    t_atom r;
    t_atom_long i = 0;
    for (auto _ : state) {
        atom_setlong(&in, i++ & 127);
        expr_eval(x, 1, &in, &r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    freeobject(x);
}

void BM_ExprBox(benchmark::State &state)
{
    static Box b = make_box("$f1 * 2 + 1");
    double v = 0;
    for (auto _ : state)
        outlet_float(b.front, v++);
    state.counters["per_eval"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Compile250(benchmark::State &state)
{
    std::string text = long_expression();
    if (t_object *x = compile(text.c_str()))
        freeobject(x);
    else
        state.SkipWithError("the 250-character expression does not compile");
    for (auto _ : state) {
        t_object *x = compile(text.c_str());
        benchmark::DoNotOptimize(x);
        freeobject(x);
    }
}

BENCHMARK(BM_EvalSimple);
BENCHMARK(BM_EvalSine);
BENCHMARK(BM_EvalTwentyOperators);
BENCHMARK(BM_EvalTableRead);
BENCHMARK(BM_ExprBox);
BENCHMARK(BM_Compile250);

#ifdef KIV_BENCH_MUPARSER
void mu_loop(benchmark::State &state, const char *text)
{
    double a = 0.5, b = 0.5;
    mu::Parser p;
    p.DefineVar("a", &a);
    p.DefineVar("b", &b);
    p.SetExpr(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.Eval());
        a += 1.0;
        b += 1.0;
    }
    state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_MuparserSimple(benchmark::State &state) { mu_loop(state, kSimpleMu); }
void BM_MuparserSine(benchmark::State &state) { mu_loop(state, kSineMu); }
void BM_MuparserTwentyOperators(benchmark::State &state) { mu_loop(state, kTwentyMu); }

BENCHMARK(BM_MuparserSimple);
BENCHMARK(BM_MuparserSine);
BENCHMARK(BM_MuparserTwentyOperators);
#endif

// ---- Pure Data -----------------------------------------------------------------------------------

// A patch that counts n floats with [until], [f] and [+ 1] and, with expr,
// sends each into [expr $f1*2+1]; it prints the loop's milliseconds from
// [realtime] and quits.
std::string pd_patch(long n, bool expr)
{
    std::string p =
        "#N canvas 0 0 600 400 10;\n"
        "#X obj 20 20 loadbang;\n"
        "#X obj 20 50 t b b b b;\n"
        "#X obj 20 80 realtime;\n"
        "#X msg 60 80 " + std::to_string(n) + ";\n"
        "#X obj 60 110 until;\n"
        "#X obj 60 140 f;\n"
        "#X obj 100 140 + 1;\n"
        "#X obj 60 170 expr $f1*2+1;\n"
        "#X obj 20 200 print kivbench;\n"
        "#X msg 140 50 \\; pd quit;\n"
        "#X connect 0 0 1 0;\n#X connect 1 3 2 0;\n#X connect 1 2 3 0;\n#X connect 3 0 4 0;\n"
        "#X connect 4 0 5 0;\n#X connect 5 0 6 0;\n#X connect 6 0 5 1;\n"
        "#X connect 1 1 2 1;\n#X connect 2 0 8 0;\n#X connect 1 0 9 0;\n";
    if (expr)
        p += "#X connect 5 0 7 0;\n";
    return p;
}

// Milliseconds of one run of the patch, or a negative number when pd could
// not run it.
double pd_run(const std::string &patch)
{
    char path[] = "/tmp/kiv_expr_bench_XXXXXX.pd";
    int fd = mkstemps(path, 3);
    if (fd < 0)
        return -1;
    FILE *f = fdopen(fd, "w");
    std::fputs(patch.c_str(), f);
    std::fclose(f);
    std::string cmd = std::string("pd -nogui -batch -noprefs -noaudio -nomidi -open ") + path + " 2>&1";
    double ms = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p))
            if (std::sscanf(line, "kivbench: %lf", &ms) == 1)
                break;
        while (std::fgets(line, sizeof line, p)) {
        }
        pclose(p);
    }
    std::remove(path);
    return ms;
}

// Pd's nanoseconds per [expr] evaluation: the best of five runs each way.
double pd_per_eval()
{
    if (std::system("command -v pd >/dev/null 2>&1") != 0)
        return -1;
    constexpr long n = 2000000;
    double with = 1e300, without = 1e300;
    for (int i = 0; i < 5; i++) {
        double a = pd_run(pd_patch(n, true)), b = pd_run(pd_patch(n, false));
        if (a < 0 || b < 0)
            return -1;
        with = std::min(with, a);
        without = std::min(without, b);
    }
    return (with - without) * 1e6 / static_cast<double>(n);
}

// A receiver of floats that keeps the last one (the loop's other work).
struct Keeper {
    t_object ob;
    double last;
};

void keeper_float(Keeper *x, double f) { x->last = f; }

// Kiv's box per evaluation, timed as Pd's: a loop of n floats sent through a
// float outlet to a keeper, with the expr box connected to the same outlet
// and without, the best of many short loops each way (short, so that some
// run without being preempted on a busy machine); the difference over n.
double kiv_box_per_eval()
{
    static t_kivclass *keeper = [] {
        auto b = classbuild<Keeper>::make<nullptr, nullptr>("expr_bench_keeper");
        b.addmethod<keeper_float>("float");
        b.registerclass("nobox");
        return b.klass();
    }();
    Box b = make_box("$f1 * 2 + 1");
    auto *k = static_cast<Keeper *>(object_alloc(keeper));
    outlet_add(b.front, k);
    constexpr long n = 500000;
    auto loop = [&] {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++)
            outlet_float(b.front, static_cast<double>(i));
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    double with = 1e300, without = 1e300;
    for (int r = 0; r < 21; r++) {
        with = std::min(with, loop());
        outlet_rm(b.front, b.box);
        without = std::min(without, loop());
        outlet_add(b.front, b.box);
    }
    return (with - without) / static_cast<double>(n);
}

}  // namespace

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    if (!class_getifloaded(gensym("box"), gensym("expr"))) {
        expr_initclass();
        ifthen_initclass();
    }
    std::vector<t_atom_long> values(128);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<t_atom_long>(i) * 3;
    kivtest::tabledata_new("t", values);

    std::printf("expr: evaluations per second of \"%s\", \"%s\", a 20-operator expression and \"%s\"\n"
                "through expr_eval; an expr box fed floats through a float patch cord (per_eval: the\n"
                "float reaching the box, the evaluation and the result leaving it); compile time of a\n"
                "250-character expression. Peers at the end: Pure Data's [expr] (target: Kiv's box per\n"
                "evaluation at most Pd's) and muParser for reference.\n\n",
                kSimple, kSine, kTable);
    std::printf("250-character expression: %s\n\n", long_expression().c_str());

    bool any = false;
    for (const char *text : {kSimple, kSine, kTwenty, kTable}) {
        t_object *x = compile(text);
        t_atom in[2], r;
        atom_setlong(&in[0], 3);
        atom_setfloat(&in[1], 0.5);
        bool took = kivtest::takes_memory([&] { expr_eval(x, 2, in, &r); });
        std::printf("memory taken by one evaluation of \"%s\": %s\n", text, took ? "SOME" : "none");
        any = any || took;
        freeobject(x);
    }
    Box b = make_box("$f1 * 2 + 1");
    bool took = kivtest::takes_memory([&] { outlet_float(b.front, 2.5); });
    std::printf("memory taken by one float through the expr box: %s%s\n\n", took ? "SOME" : "none",
                KIV_BENCH_COUNT_MALLOC ? "" : " (not counted: malloc is the sanitizer's here)");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double kiv = kiv_box_per_eval();
    double pd = pd_per_eval();
    std::printf("\nexpr $f1 * 2 + 1 per evaluation (a loop with the box minus the loop without): Kiv box %.1f ns",
                kiv);
    if (pd >= 0)
        std::printf(", Pure Data [expr] %.1f ns (Kiv/Pd %.2f: %s)\n", pd, kiv / pd,
                    kiv <= pd ? "target met" : "TARGET MISSED");
    else
        std::printf(", Pure Data not measured (pd not installed)\n");
#ifndef KIV_BENCH_MUPARSER
    std::printf("muParser: not built in (libmuparser-dev not installed)\n");
#endif
    return any || took ? 2 : 0;
}
