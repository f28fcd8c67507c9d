// Whole runs of the kiv program (headless, on the hello example) over a
// preferences file of 10,000 and of 100,000 keys no preference defines:
// the start reads every key into the application object, the end writes
// them all back. The file format is Kiv's own, so no peer reads it; the
// target is growth in proportion to the keys: the run with ten times the
// keys within 12 times the time of the smaller one (the run's own fixed
// cost, the same in both, only helps the ratio less than it seems: it is
// taken off first). Medians of five runs; CPU time (user + system) of the
// child, so that the machine's load moves the figures little.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kTarget = 12;
constexpr int kRuns = 5;

std::string g_root;

// A home folder whose preferences file holds n keys "bench_key_<i>",
// each with a number.
std::string home_with_keys(long n)
{
    const std::string home = g_root + "/home" + std::to_string(n);
    const std::string settings = home + "/.local/share/Vantrel/Kiv 8/Settings";
    fs::create_directories(settings);
    fs::create_directories(g_root + "/tmp");
    std::ofstream out(settings + "/kivpreferences.kivpref", std::ios::trunc);
    out << "{\n\t\"preferences\" : \t{\n";
    for (long i = 0; i < n; ++i)
        out << "\t\t\"bench_key_" << i << "\" : " << i << (i + 1 < n ? ",\n" : "\n");
    out << "\t}\n}\n";
    return home;
}

// One run of the program with that home: its CPU seconds, -1 when it
// failed.
double run_seconds(const std::string &home)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("XDG_DATA_HOME");
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(126);
        execl(KIV_PROGRAM, KIV_PROGRAM, KIV_EXAMPLES_DIR "/hello.kivpat", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage used = {};
    if (pid < 0 || wait4(pid, &status, 0, &used) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

double median_seconds(const std::string &home)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i)
        times.push_back(run_seconds(home));
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

void BM_RunWithKeys(benchmark::State &state)
{
    const std::string home = home_with_keys(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(run_seconds(home));
}
BENCHMARK(BM_RunWithKeys)->Arg(0)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("kiv runs over a preferences file of 10,000 and 100,000 keys (the file is Kiv's own: no peer "
                "reads it).\nTarget: the larger within %.0f times the smaller, the run's fixed cost taken off.\n\n",
                kTarget);
    char root[] = "/tmp/kivprefsscale.XXXXXX";
    if (!mkdtemp(root))
        return 1;
    g_root = root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double none = median_seconds(home_with_keys(0));
    const double small = median_seconds(home_with_keys(10000));
    const double large = median_seconds(home_with_keys(100000));
    const double ratio = (large - none) / std::max(small - none, 1e-6);
    std::printf("\nCPU seconds a run (median of %d): no keys %.3f, 10,000 keys %.3f, 100,000 keys %.3f\n", kRuns,
                none, small, large);
    std::printf("100,000 keys cost %.1f times what 10,000 cost (target: within %.0f) %s\n", ratio, kTarget,
                none >= 0 && small >= 0 && large >= 0 && ratio <= kTarget ? "met" : "MISSED");
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
