// The program's start-up, warm: from starting the kiv process to the end of
// its main start-up ("<- kiv_startup: " in its start-up log), without a
// display, each iteration a fresh process after a few that warm the file
// cache. Target (absolute, no peer starts this system): under 1 s.
//
// Then where the time goes: the median of each timed step over the runs,
// from the timing lines of the start-up log, the longest first, the time
// from the process's start to its first line ("Kiv is starting"), and the
// time from the end of the start-up to the end of the process (noticing
// that it is idle, the quit, the exit).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>


namespace {

constexpr double kTargetMs = 1000.0;

std::string kiv_program()
{
    std::error_code ignored;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path() / "kiv").string();
}

// Per step (its name and argument as the timing line gives them), the
// milliseconds of each run; "(to the first line)" for the time before the
// program's first line.
std::map<std::string, std::vector<double>> s_steps;
constexpr char kToFirstLine[] = "(process start to \"Kiv is starting\")";
constexpr char kToExit[] = "(end of start-up to the process's end)";

// The timing lines of one run's log: "<- name(arg): ms", each step once per
// run (a step that runs twice, such as an event context's end, adds up).
void collect_steps(const std::string &text)
{
    std::map<std::string, double> run;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.rfind("): ");
        if (line.rfind("<- ", 0) != 0 || colon == std::string::npos)
            continue;
        run[line.substr(3, colon + 1 - 3)] += std::strtod(line.c_str() + colon + 3, nullptr);
    }
    for (const auto &[step, ms] : run)
        s_steps[step].push_back(ms);
}

// Milliseconds from the start of the process to the line that ends its
// start-up; negative when it did not come.
double to_end_of_startup(const std::string &kiv, bool collect = false)
{
    int err[2];
    if (pipe(err) != 0)
        return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(err[0]);
        execl(kiv.c_str(), kiv.c_str(), "--log", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    double ms = -1;
    std::string text;
    char buffer[8192];
    for (ssize_t n; ms < 0 && (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        bool first = text.empty();
        text.append(buffer, static_cast<size_t>(n));
        if (collect && first) {
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            s_steps[kToFirstLine].push_back(took.count());
        }
        if (text.find("\n<- kiv_startup: ") != std::string::npos) {
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            ms = took.count();
        }
    }
    if (collect && ms >= 0)
        collect_steps(text);
    // The rest of the run (it ends by itself) is not counted, but for its
    // own line.
    while (read(err[0], buffer, sizeof buffer) > 0) {
    }
    close(err[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (collect && ms >= 0) {
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        s_steps[kToExit].push_back(took.count() - ms);
    }
    return ms;
}

std::vector<double> s_samples;

void BM_ProcessStartToEndOfStartup(benchmark::State &state)
{
    std::string kiv = kiv_program();
    for (int i = 0; i < 3; ++i)
        to_end_of_startup(kiv);
    for (auto _ : state) {
        double ms = to_end_of_startup(kiv, true);
        if (ms < 0) {
            state.SkipWithError("the program did not finish its start-up");
            return;
        }
        s_samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_ProcessStartToEndOfStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char **argv)
{
    char home[] = "/tmp/kiv_kivstartup_bench.XXXXXX";
    if (mkdtemp(home))
        setenv("HOME", home, 1);
    unsetenv("DISPLAY");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s_samples.empty())
        return 0;
    std::sort(s_samples.begin(), s_samples.end());
    double median = s_samples[s_samples.size() / 2];
    std::printf("process start to the end of kiv_startup (warm, no display): median %.1f ms, worst %.1f ms over "
                "%zu runs; target < %.0f ms: %s\n",
                median, s_samples.back(), s_samples.size(), kTargetMs,
                s_samples.back() < kTargetMs ? "met" : "MISSED");
    std::vector<std::pair<double, std::string>> steps;
    for (auto &[step, ms] : s_steps) {
        std::sort(ms.begin(), ms.end());
        steps.emplace_back(ms[ms.size() / 2], step);
    }
    std::sort(steps.rbegin(), steps.rend());
    std::printf("\nmedian per step over the runs (ms), steps of 0.05 ms and more:\n");
    for (const auto &[ms, step] : steps)
        if (ms >= 0.05)
            std::printf("  %8.3f  %s\n", ms, step.c_str());
    return 0;
}
