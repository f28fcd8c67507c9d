// The Pure Data peer of the benchmarks. The patches are generated here, run
// by the `pd` program in batch mode (scripts/bench-peers.sh installs it for
// benchmarking; the project's own set-up never does), and the [realtime]
// readings that [print] writes to standard error are read back. pd runs
// with "-nrt": run by root it would otherwise take a realtime priority that
// a busy machine's other work cannot preempt, while the Kiv side of a
// comparison runs at ordinary priority. A benchmark that compares with the
// peer says so in one line and goes on without it when `pd` is not
// installed.
#ifndef KIV_BENCH_PD_PEER_H
#define KIV_BENCH_PD_PEER_H

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace pdpeer {

// True when a `pd` program is on the search path.
inline bool available()
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/pd";
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The line a benchmark prints when it runs without its peer.
inline void say_absent()
{
    std::printf("Pure Data peer: `pd` is not installed (scripts/bench-peers.sh installs it); "
                "its figures and the ratios are left out.\n");
}

// Keeps this process, and the pd runs it starts (they inherit it), on the
// processor it runs on now, and returns that processor's number (-1 when
// it cannot be kept). On a shared machine the processors differ in speed
// by half or more, and which are slow changes by the minute; a Kiv side
// measured in this one process draws a processor once for all its runs,
// while each pd run would draw again. On one processor, taken by turns,
// both sides meet the same neighbours.
inline int share_one_cpu()
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

inline void say_cpu(int cpu)
{
    if (cpu >= 0)
        std::printf("Kiv and the pd runs it starts are kept on processor %d, so that both meet the same load.\n",
                    cpu);
}

// A patch under construction: objects in the order made (their indexes are
// what connections name), one line each in the patch file.
class Patch {
public:
    int add(const std::string &object)
    {
        lines_.push_back("#X " + object + ";");
        return count_++;
    }
    int obj(const std::string &text) { return add("obj 10 10 " + text); }
    int msg(const std::string &text) { return add("msg 10 10 " + text); }
    void connect(int from, int outlet, int to, int inlet)
    {
        connections_.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) + " " +
                               std::to_string(to) + " " + std::to_string(inlet) + ";");
    }

    // A timed run: when its trigger (the index given back) is banged,
    // [realtime] is reset, [until] bangs `count` times into whatever body()
    // connects to its outlet (body gets the [until]), and the elapsed
    // milliseconds are printed under the label.
    int timed(const std::string &label, long count, const std::function<void(Patch &, int)> &body)
    {
        int trigger = obj("t b b b");
        int clock = obj("realtime");
        int print = obj("print " + label);
        int times = msg(std::to_string(count));
        int until = obj("until");
        connect(trigger, 2, clock, 0);
        connect(trigger, 1, times, 0);
        connect(times, 0, until, 0);
        connect(trigger, 0, clock, 1);
        connect(clock, 0, print, 0);
        body(*this, until);
        timed_.push_back(trigger);
        return trigger;
    }

    // The patch text: on load, `before` (when given) and then every timed
    // run in the order they were made, then quit.
    std::string text(int before = -1)
    {
        Patch copy = *this;
        // Outlet 0 quits, the last one runs `before`, the ones between the
        // timed runs.
        int order = copy.obj("t" + repeat(" b", timed_.size() + 2));
        int load = copy.obj("loadbang");
        int quit = copy.msg("\\; pd quit");
        copy.connect(load, 0, order, 0);
        // A trigger fires right to left: the rightmost outlet first.
        size_t last = timed_.size() + 1;
        if (before >= 0)
            copy.connect(order, static_cast<int>(last), before, 0);
        for (size_t i = 0; i < timed_.size(); i++)
            copy.connect(order, static_cast<int>(last - 1 - i), timed_[i], 0);
        copy.connect(order, 0, quit, 0);
        std::string out = "#N canvas 0 0 450 300 12;\n";
        for (const std::string &l : copy.lines_)
            out += l + "\n";
        for (const std::string &l : copy.connections_)
            out += l + "\n";
        return out;
    }

private:
    static std::string repeat(const char *piece, size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += piece;
        return s;
    }

    std::vector<std::string> lines_;
    std::vector<std::string> connections_;
    std::vector<int> timed_;
    int count_ = 0;
};

// A patch whose load bang sends a subpatch canvas n "obj ... f" messages
// (100 a row) and `cords` "connect" messages: each object to the next,
// then every other one to the right inlet of the one after next; then
// quits.
inline std::string canvas_patch(int n, int cords)
{
    std::string text = "#N canvas 0 0 450 300 12;\n#N canvas 0 0 450 300 sub 0;\n#X restore 10 100 pd sub;\n";
    text += "#X obj 10 10 loadbang;\n#X msg 10 40";
    for (int i = 0; i < n; ++i)
        text += " \\; pd-sub obj " + std::to_string((i % 100) * 10) + " " + std::to_string((i / 100) * 30) + " f";
    int made = 0;
    for (int i = 0; i + 1 < n && made < cords; ++i, ++made)
        text += " \\; pd-sub connect " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0";
    for (int i = 0; i + 2 < n && made < cords; i += 2, ++made)
        text += " \\; pd-sub connect " + std::to_string(i) + " 0 " + std::to_string(i + 2) + " 1";
    text += " \\; pd quit;\n#X connect 1 0 2 0;\n";
    return text;
}

// The patch text in a new temporary file; its pathname, empty when it could
// not be written. The caller unlinks it.
inline std::string write_patch(const std::string &text)
{
    char path[] = "/tmp/kiv_pd_patch_XXXXXX.pd";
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

// Wall milliseconds of one `pd -nrt -nogui -noaudio -nomidi -batch` run of the
// patch file, start-up included; negative when it failed.
inline double wall_ms(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("pd"),      const_cast<char *>("-nrt"),
                    const_cast<char *>("-nogui"),  const_cast<char *>("-noaudio"),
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

// Runs the patch text in `pd -nrt -nogui -noaudio -nomidi -batch` and gives the
// printed readings by label; empty when pd could not run it.
inline std::map<std::string, std::vector<double>> run(const std::string &patch)
{
    std::map<std::string, std::vector<double>> readings;
    char path[] = "/tmp/kiv_pd_peer_XXXXXX.pd";
    int fd = mkstemps(path, 3);
    if (fd < 0)
        return readings;
    bool written = write(fd, patch.data(), patch.size()) == static_cast<ssize_t>(patch.size());
    close(fd);
    int pipefd[2];
    if (!written || pipe(pipefd) != 0) {
        unlink(path);
        return readings;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    char *argv[] = {const_cast<char *>("pd"),      const_cast<char *>("-nrt"),
                    const_cast<char *>("-nogui"),  const_cast<char *>("-noaudio"),
                    const_cast<char *>("-nomidi"), const_cast<char *>("-batch"), path, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "pd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(pipefd[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipefd[0]);
    if (spawned == 0)
        waitpid(pid, nullptr, 0);
    unlink(path);
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        char *end = nullptr;
        double value = std::strtod(line.c_str() + colon + 2, &end);
        if (end != line.c_str() + colon + 2)
            readings[line.substr(0, colon)].push_back(value);
    }
    return readings;
}

// The q-quantile (0..1) of the samples; 0 for none.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t index = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

inline double median(const std::vector<double> &v) { return quantile(v, 0.5); }

// The figure each side of a comparison is given by: the median of its
// runs, both sides measured the same way, alternately, as a user would
// meet them (the machine's load is printed beside the figures).
inline double figure(const std::vector<double> &samples) { return median(samples); }

// ---- The message hop ---------------------------------------------------------------
//
// [until] -> [f] -> 100 x [+ 1], timed by [realtime], against the same run
// without the chain; a hop is one [+ 1] receiving a float and sending one.

constexpr long kHopChain = 100;

inline std::string hop_patch(long count, int pairs)
{
    Patch p;
    auto chain = [](long length) {
        return [length](Patch &q, int until) {
            int f = q.obj("f");
            q.connect(until, 0, f, 0);
            int prev = f;
            for (long i = 0; i < length; i++) {
                int add = q.obj("+ 1");
                q.connect(prev, 0, add, 0);
                prev = add;
            }
        };
    };
    for (int i = 0; i < pairs; i++) {
        p.timed("empty", count, chain(0));
        p.timed("chain", count, chain(kHopChain));
    }
    return p.text();
}

// Nanoseconds per hop of each pair of one run of pd (chain less empty);
// empty when pd gave no readings.
inline std::vector<double> hop_samples(long count, int pairs)
{
    auto r = run(hop_patch(count, pairs));
    const std::vector<double> &chain = r["chain"];
    const std::vector<double> &empty = r["empty"];
    std::vector<double> hops;
    if (chain.empty() || chain.size() != empty.size())
        return hops;
    for (size_t i = 0; i < chain.size(); i++)
        hops.push_back((chain[i] - empty[i]) * 1e6 / (static_cast<double>(count) * kHopChain));
    return hops;
}

// Runs fn over and over for a few milliseconds, not counted: a thread that
// waited while pd ran starts cold, and pd's own long runs do not.
template <typename Fn>
void warm_up(Fn fn)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    while (std::chrono::steady_clock::now() < until)
        fn();
}

// `rounds` alternations of a pd run of the hop patch (its samples added to
// `pd`) and Kiv's round, warmed up first. False when pd gave no readings
// (after saying so).
template <typename Warm, typename Round>
bool alternate_with_hop(int rounds, long count, int pairs, std::vector<double> &pd, Warm warm, Round round)
{
    for (int i = 0; i < rounds; i++) {
        std::vector<double> hops = hop_samples(count, pairs);
        if (hops.empty()) {
            std::printf("Pure Data peer: pd ran but gave no readings; ratios left out.\n");
            return false;
        }
        pd.insert(pd.end(), hops.begin(), hops.end());
        warm_up(warm);
        round();
    }
    return true;
}

// "met" or "MISSED" for a ratio and its bound.
inline const char *verdict(double ratio, double bound, bool at_most = true)
{
    return (at_most ? ratio <= bound : ratio >= bound) ? "met" : "MISSED";
}

// Wall times of alternating rounds: pd loading the full patch, pd loading
// the empty one, and Kiv's round (warmed up first, its milliseconds).
struct LoadRounds {
    std::vector<double> kiv, full, empty;
    bool ok = false;
};

template <typename Round>
LoadRounds alternate_loads(const std::string &fulltext, const std::string &emptytext, int rounds, Round round)
{
    LoadRounds r;
    std::string full = write_patch(fulltext), empty = write_patch(emptytext);
    r.ok = !full.empty() && !empty.empty();
    for (int i = 0; r.ok && i < rounds; ++i) {
        double f = wall_ms(full), e = wall_ms(empty);
        if (f < 0 || e < 0) {
            r.ok = false;
            break;
        }
        r.full.push_back(f);
        r.empty.push_back(e);
        warm_up([&] { round(); });
        r.kiv.push_back(round());
    }
    if (!full.empty())
        unlink(full.c_str());
    if (!empty.empty())
        unlink(empty.c_str());
    if (!r.ok)
        std::printf("Pure Data peer: pd did not run cleanly; its figures and the ratio are left out.\n");
    return r;
}

}  // namespace pdpeer

#endif
