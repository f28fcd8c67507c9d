// Asynchronous files: can a recorder stream 64 channels of 48 kHz 32-bit
// samples (12.288 MB/s, 3,000 requests of 4 KB a second) to disk through
// the request ring without ever finding it full?
//
// Sustained run: a producer thread queues 4 KB asynchronous writes at the
// recorder's pace for 60 s (KIV_ASYNCFILE_SECONDS changes it), as an audio
// callback would; it reports the throughput, the deepest the ring got, the
// longest a request waited from queuing to done, and how many requests
// found the ring full (0 means the worker kept up).
//
// Throughput: 4 KB writes queued as fast as the ring takes them, beside a
// plain pwrite loop of 4 KB writes on one descriptor (buffered, the
// system's best case) and one that drops each write from the cache as the
// ring's unbuffered writes do.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/files/asyncfile_internal.h"
#include "kernel/host.h"
#include "kiv/asyncfile.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kRequestBytes = 4096;
constexpr double kBytesPerSecond = 64.0 * 48000.0 * 4.0;
constexpr long kPool = 2 * ASYNCFILE_RING_SLOTS;  // requests in flight at most

struct Pool {
    std::vector<t_asyncfile_params> params = std::vector<t_asyncfile_params>(kPool);
    std::vector<Clock::time_point> queued = std::vector<Clock::time_point>(kPool);
    std::vector<std::atomic<bool>> busy = std::vector<std::atomic<bool>>(kPool);
    std::atomic<long long> worstwait_ns{0};
    std::vector<char> data = std::vector<char>(kRequestBytes, 0x5a);
    long next = 0;
};

Pool *g_pool = nullptr;

void request_done(t_asyncfile_params *p)
{
    long index = static_cast<long>(reinterpret_cast<intptr_t>(p->userdata));
    auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_pool->queued[index]);
    long long ns = waited.count();
    long long worst = g_pool->worstwait_ns.load();
    while (ns > worst && !g_pool->worstwait_ns.compare_exchange_weak(worst, ns)) {
    }
    g_pool->busy[index].store(false, std::memory_order_release);
}

// Queues one 4 KB write at the position; false when the ring (or the
// pool) is full.
bool queue_write(t_asyncfile *h, int64_t position)
{
    Pool &pool = *g_pool;
    long index = pool.next;
    if (pool.busy[index].load(std::memory_order_acquire))
        return false;
    t_asyncfile_params *p = &pool.params[index];
    *p = t_asyncfile_params{};
    p->handle = h;
    p->buffer = pool.data.data();
    p->count = kRequestBytes;
    p->position = position;
    p->callback = request_done;
    p->userdata = reinterpret_cast<void *>(static_cast<intptr_t>(index));
    pool.queued[index] = Clock::now();
    pool.busy[index].store(true, std::memory_order_relaxed);
    if (asyncfile_write(p) != 0) {
        pool.busy[index].store(false, std::memory_order_relaxed);
        return false;
    }
    pool.next = (index + 1) % kPool;
    return true;
}

std::string g_folder;
short g_path = 0;

t_asyncfile *open_target(const char *name)
{
    t_asyncfile *h = nullptr;
    if (asyncfile_create(name, g_path, READ_WRITE_PERM, 0x41494646, &h, 2) != 0)
        std::fprintf(stderr, "cannot create %s in %s\n", name, g_folder.c_str());
    return h;
}

void remove_target(const char *name) { unlink((g_folder + "/" + name).c_str()); }

void sustained_run(double seconds)
{
    t_asyncfile *h = open_target("sustained.raw");
    if (!h)
        return;
    g_pool->worstwait_ns = 0;
    long long requests = 0;
    long refused = 0;
    long deepest = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point tick = start;
    while (tick < end) {
        tick += std::chrono::microseconds(1333);  // a 64-sample audio block
        std::this_thread::sleep_until(tick);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        long long due = static_cast<long long>(elapsed * kBytesPerSecond / kRequestBytes);
        while (requests < due) {
            if (!queue_write(h, requests * kRequestBytes)) {
                refused++;
                break;  // the recorder would drop this block
            }
            requests++;
            deepest = std::max(deepest, asyncfile_test_queued());
        }
    }
    long size = 0;
    asyncfile_geteof(h, &size);  // after every write
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    asyncfile_close(h);
    remove_target("sustained.raw");
    double rate = static_cast<double>(requests) * kRequestBytes / took / 1e6;
    std::printf("sustained: %.1f s, %lld requests of 4 KB, %.2f MB/s (needed %.2f MB/s), file %.1f MB\n",
                took, requests, rate, kBytesPerSecond / 1e6, static_cast<double>(size) / 1e6);
    double worst = static_cast<double>(g_pool->worstwait_ns.load()) / 1e6;
    std::printf("           deepest queue %ld of %d requests, longest wait %.2f ms, ring full %ld times: %s\n",
                deepest, ASYNCFILE_RING_SLOTS, worst, refused, refused == 0 ? "kept up" : "FELL BEHIND");
}

constexpr long kBatch = 4096;  // requests per iteration: 16 MB

void BM_AsyncfileWrite(benchmark::State &state)
{
    t_asyncfile *h = open_target("throughput.raw");
    if (!h) {
        state.SkipWithError("cannot create the file");
        return;
    }
    int64_t position = 0;
    for (auto _ : state) {
        for (long i = 0; i < kBatch; i++) {
            while (!queue_write(h, position))
                std::this_thread::yield();
            position += kRequestBytes;
        }
        long size = 0;
        asyncfile_geteof(h, &size);  // waits for the batch
        state.PauseTiming();
        asyncfile_seteof(h, 0);
        position = 0;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBatch * kRequestBytes);
    asyncfile_close(h);
    remove_target("throughput.raw");
}

void BM_PwriteLoop(benchmark::State &state)
{
    bool uncached = state.range(0) != 0;
    std::string path = g_folder + "/pwrite.raw";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    std::vector<char> data(kRequestBytes, 0x5a);
    for (auto _ : state) {
        for (long i = 0; i < kBatch; i++) {
            off_t at = static_cast<off_t>(i) * kRequestBytes;
            if (pwrite(fd, data.data(), data.size(), at) != kRequestBytes)
                state.SkipWithError("write failed");
            if (uncached)
                posix_fadvise(fd, at, kRequestBytes, POSIX_FADV_DONTNEED);
        }
        state.PauseTiming();
        if (ftruncate(fd, 0) != 0)
            state.SkipWithError("truncate failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBatch * kRequestBytes);
    close(fd);
    unlink(path.c_str());
}

BENCHMARK(BM_AsyncfileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PwriteLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "asyncfile: 64 channels of 48 kHz 32-bit samples (12.29 MB/s) written in 4 KB requests\n"
        "through the 4096-request ring at the recorder's pace; then 4 KB write throughput of the\n"
        "ring beside a plain pwrite loop (arg 0: buffered, arg 1: each write dropped from the\n"
        "cache, as the ring's unbuffered writes are). Target: the ring never full.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    const char *base = std::getenv("KIV_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/kiv-asyncfile.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        std::fprintf(stderr, "cannot make a folder from %s\n", pattern.c_str());
        return 1;
    }
    g_folder = name.data();
    char file[KIV_PATH_CHARS];
    if (path_frompathname(g_folder.c_str(), &g_path, file) != 0) {
        std::fprintf(stderr, "no path id for %s\n", g_folder.c_str());
        return 1;
    }
    Pool pool;
    g_pool = &pool;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const char *seconds = std::getenv("KIV_ASYNCFILE_SECONDS");
    sustained_run(seconds ? std::atof(seconds) : 60.0);
    std::printf("\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    asyncfile_terminate();
    rmdir(g_folder.c_str());
    return 0;
}
