// Scripting: 1,000 boxes made by "script newdefault" and chained by
// "script connect", then freed with their patcher.
// Peer: Pure Data 0.53 (`pd -nogui -batch`) sending a subpatch canvas 1,000
// "obj" and 999 "connect" messages on load, less the same patch without
// them. Target: Kiv within 3 times Pd.
// Also "find" over 10,000 boxes (class names and texts): target under 10 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/jpatcherservices.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kFindBoxes = 10000;
constexpr int kRounds = 9;

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::adder_class("benchadd");
        return true;
    }();
    (void)started;
}

struct Messages {
    std::vector<std::vector<t_atom>> make, connect;
};

// The "script" arguments, made once.
const Messages &messages()
{
    static Messages all = [] {
        Messages m;
        std::vector<t_symbol *> names;
        for (int i = 0; i < kBoxes; ++i)
            names.push_back(gensym(("o" + std::to_string(i)).c_str()));
        for (int i = 0; i < kBoxes; ++i) {
            std::vector<t_atom> av(5);
            atom_setsym(&av[0], gensym("newdefault"));
            atom_setsym(&av[1], names[i]);
            atom_setlong(&av[2], (i % 100) * 10);
            atom_setlong(&av[3], (i / 100) * 30);
            atom_setsym(&av[4], gensym("benchadd"));
            m.make.push_back(av);
        }
        for (int i = 0; i + 1 < kBoxes; ++i) {
            std::vector<t_atom> av(5);
            atom_setsym(&av[0], gensym("connect"));
            atom_setsym(&av[1], names[i]);
            atom_setlong(&av[2], 0);
            atom_setsym(&av[3], names[i + 1]);
            atom_setlong(&av[4], 0);
            m.connect.push_back(av);
        }
        return m;
    }();
    return all;
}

// One patcher built by scripting and freed; milliseconds.
double script_round()
{
    const Messages &m = messages();
    t_symbol *script = gensym("script");
    auto t0 = std::chrono::steady_clock::now();
    {
        kivtest::Patcher p;
        for (const std::vector<t_atom> &av : m.make)
            object_method_typed(p, script, static_cast<long>(av.size()), const_cast<t_atom *>(av.data()), nullptr);
        for (const std::vector<t_atom> &av : m.connect)
            object_method_typed(p, script, static_cast<long>(av.size()), const_cast<t_atom *>(av.data()), nullptr);
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

void BM_ScriptNewdefaultAndConnect(benchmark::State &state)
{
    start();
    for (auto _ : state)
        script_round();
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_ScriptNewdefaultAndConnect)->Unit(benchmark::kMillisecond);

void BM_FindOverTenThousandBoxes(benchmark::State &state)
{
    start();
    kivtest::Patcher p;
    for (int i = 0; i < kFindBoxes; ++i)
        kivtest::objectbox(p, ("benchadd " + std::to_string(i)).c_str(), (i % 100) * 10, (i / 100) * 30);
    for (auto _ : state) {
        long count = 0, pcount = 0;
        t_atom *boxes = nullptr, *patchers = nullptr;
        jpatcher_find(p, "ADD 99", 1 | 2 | 4, &count, &boxes, &pcount, &patchers);
        benchmark::DoNotOptimize(count);
        sysmem_freeptr(boxes);
        sysmem_freeptr(patchers);
    }
    state.SetItemsProcessed(state.iterations() * kFindBoxes);
}
BENCHMARK(BM_FindOverTenThousandBoxes)->Unit(benchmark::kMillisecond);

// ---- The peer ---------------------------------------------------------------------------

std::string write_patch(const std::string &text)
{
    char path[] = "/tmp/kiv_script_bench_XXXXXX.pd";
    int fd = mkstemps(path, 3);
    if (fd < 0)
        return "";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(path);
        return "";
    }
    return path;
}

// On load a message box sends the subpatch canvas n "obj" and n - 1
// "connect" messages, then quits.
std::string pd_patch(int n)
{
    std::string text = "#N canvas 0 0 450 300 12;\n#N canvas 0 0 450 300 sub 0;\n#X restore 10 100 pd sub;\n";
    text += "#X obj 10 10 loadbang;\n#X msg 10 40";
    for (int i = 0; i < n; ++i)
        text += " \\; pd-sub obj " + std::to_string((i % 100) * 10) + " " + std::to_string((i / 100) * 30) + " f";
    for (int i = 0; i + 1 < n; ++i)
        text += " \\; pd-sub connect " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0";
    text += " \\; pd quit;\n#X connect 1 0 2 0;\n";
    return text;
}

double pd_ms(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("pd"), const_cast<char *>("-nogui"), const_cast<char *>("-noaudio"),
                    const_cast<char *>("-nomidi"), const_cast<char *>("-batch"), const_cast<char *>(path.c_str()),
                    nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "pd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

void compare_with_peer()
{
    std::string full = write_patch(pd_patch(kBoxes));
    std::string empty = write_patch(pd_patch(0));
    std::vector<double> kiv, pdfull, pdempty;
    bool ok = !full.empty() && !empty.empty();
    for (int round = 0; ok && round < kRounds; ++round) {
        double f = pd_ms(full), e = pd_ms(empty);
        if (f < 0 || e < 0) {
            ok = false;
            break;
        }
        pdfull.push_back(f);
        pdempty.push_back(e);
        pdpeer::warm_up([] { script_round(); });
        kiv.push_back(script_round());
    }
    if (!full.empty())
        unlink(full.c_str());
    if (!empty.empty())
        unlink(empty.c_str());
    if (!ok) {
        std::printf("Pure Data peer: pd did not run cleanly; its figures and the ratio are left out.\n");
        return;
    }
    double kf = pdpeer::figure(kiv);
    double pf = pdpeer::figure(pdfull) - pdpeer::figure(pdempty);
    std::printf("\n1,000 boxes made and chained by messages (lower quartiles of %d alternating rounds):\n", kRounds);
    std::printf("  pd -nogui -batch, obj + connect to a canvas, less an empty patch  %8.2f ms  (%.1f - %.1f ms)\n",
                pf, pdpeer::figure(pdfull), pdpeer::figure(pdempty));
    std::printf("  kiv \"script newdefault\" + \"script connect\", patcher freed        %8.2f ms  ratio %.2f  "
                "(target <= 3: %s)\n",
                kf, kf / pf, pdpeer::verdict(kf / pf, 3.0));
}

}  // namespace

int main(int argc, char **argv)
{
    start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pdpeer::available())
        compare_with_peer();
    else
        pdpeer::say_absent();
    kiv_host_stop();
    return 0;
}
