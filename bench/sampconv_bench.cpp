// Writing 64 channels x 2048 frames of doubles as 16- and 24-bit
// little-endian samples (a WAVE recording's vector): the plug-ins' sample
// conversion into the ring at rate 1, one call for all channels of each
// vector as the recorder's audio thread makes it (and, for comparison, one
// exported interpolating writer call per channel), with the converted block
// then copied out as the file writer would, beside libsndfile's
// sf_writef_double of the same frames (interleaved, as it takes them) into
// a virtual memory file. Target: at least as fast as libsndfile.
// Without libsndfile installed only the plug-ins' side is built.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "externals/common/sampconv.h"
#include "kernel/host.h"

#if KIV_BENCH_WITH_SNDFILE
#include <sndfile.h>
#endif

namespace {

constexpr long kChannels = 64;
constexpr long kFrames = 2048;

// A different tone in every channel, within full scale.
std::vector<std::vector<double>> planar_input()
{
    std::vector<std::vector<double>> in(kChannels, std::vector<double>(kFrames));
    for (long c = 0; c < kChannels; ++c)
        for (long i = 0; i < kFrames; ++i)
            in[c][i] = 0.9 * std::sin(0.001 * static_cast<double>((c + 1) * i));
    return in;
}

// Repeated runs, each side reported by its fastest repetition (the one
// least disturbed by whatever else the machine runs) and its median.
void compared(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

struct RingDeleter {
    void operator()(aq *x) const { aq_free(x); }
};

// Arguments: sample bytes, and the signal vector size the 2048 frames are
// written in (2048: one vector per channel; 64: the engine's usual vector,
// 32 calls per channel).
// The recorder's call: every channel of the vector at once.
void write_vector(const std::vector<std::vector<double>> &in, long start, long vector, aq *ring, long bytes,
                  std::vector<double> &prev)
{
    const double *ins[kChannels];
    for (long c = 0; c < kChannels; ++c)
        ins[c] = in[c].data() + start;
    double phase = 0;
    aq_float2samptype_interp_frames(ins, kChannels, ring, vector, kChannels, bytes, SNDFILE_FMT_NONE, 0, &phase, 0,
                                    0, 1.0, prev.data());
    for (long c = 0; c < kChannels; ++c)
        prev[c] = in[c][start + vector - 1];
}

// The exported writer, one call per channel.
void write_each_channel(const std::vector<std::vector<double>> &in, long start, long vector, aq *ring, long bytes,
                        std::vector<double> &prev)
{
    for (long c = 0; c < kChannels; ++c) {
        double phase = 0;
        aq_float2samptype_interp_ext(in[c].data() + start, ring, vector, c * bytes, kChannels, bytes,
                                     SNDFILE_FMT_NONE, 0, &phase, 0, 0, 1.0, prev[c]);
        prev[c] = in[c][start + vector - 1];
    }
}

template <void (*Write)(const std::vector<std::vector<double>> &, long, long, aq *, long, std::vector<double> &)>
void BM_TapeloomWrite(benchmark::State &state)
{
    const long bytes = state.range(0);
    const long vector = state.range(1);
    const auto in = planar_input();
    const long block = kChannels * bytes * kFrames;
    // Room for two blocks, in whole frames.
    std::unique_ptr<aq, RingDeleter> ring(aq_new(2 * block, 0));
    std::vector<char> file(static_cast<size_t>(block));
    std::vector<double> prev(kChannels, 0.0);
    for (auto _ : state) {
        const long tail = ring->tail.load();
        for (long start = 0; start < kFrames; start += vector) {
            Write(in, start, vector, ring.get(), bytes, prev);
            aq_incrtail(ring.get(), vector * kChannels * bytes);
        }
        std::memcpy(file.data(), ring->buffer + tail, static_cast<size_t>(block));
        ring->head.store(ring->tail.load());
        benchmark::DoNotOptimize(file.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kChannels * kFrames);
}

#if KIV_BENCH_WITH_SNDFILE

// A virtual file in memory that keeps at most one vector's bytes: writes
// past its room wrap to its start, so it never grows.
struct VirtualFile {
    std::vector<char> bytes;
    sf_count_t pos = 0;
    sf_count_t length = 0;
};

sf_count_t vf_length(void *user) { return static_cast<VirtualFile *>(user)->length; }

sf_count_t vf_seek(sf_count_t offset, int whence, void *user)
{
    auto *f = static_cast<VirtualFile *>(user);
    f->pos = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? f->pos + offset : f->length + offset);
    return f->pos;
}

sf_count_t vf_read(void *, sf_count_t, void *) { return 0; }

sf_count_t vf_write(const void *data, sf_count_t count, void *user)
{
    auto *f = static_cast<VirtualFile *>(user);
    const auto room = static_cast<sf_count_t>(f->bytes.size());
    for (sf_count_t done = 0; done < count;) {
        const sf_count_t at = f->pos % room;
        const sf_count_t n = std::min(count - done, room - at);
        std::memcpy(f->bytes.data() + at, static_cast<const char *>(data) + done, static_cast<size_t>(n));
        done += n;
        f->pos += n;
    }
    f->length = std::max(f->length, f->pos);
    return count;
}

sf_count_t vf_tell(void *user) { return static_cast<VirtualFile *>(user)->pos; }

void BM_LibsndfileWrite(benchmark::State &state)
{
    const long bytes = state.range(0);
    const auto planar = planar_input();
    std::vector<double> interleaved(static_cast<size_t>(kChannels * kFrames));
    for (long i = 0; i < kFrames; ++i)
        for (long c = 0; c < kChannels; ++c)
            interleaved[static_cast<size_t>(i * kChannels + c)] = planar[c][i];
    VirtualFile vf;
    vf.bytes.resize(static_cast<size_t>(kChannels * bytes * kFrames));
    SF_VIRTUAL_IO io = {vf_length, vf_seek, vf_read, vf_write, vf_tell};
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | (bytes == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &vf);
    if (!file) {
        state.SkipWithError(sf_strerror(nullptr));
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(sf_writef_double(file, interleaved.data(), kFrames));
        benchmark::ClobberMemory();
    }
    sf_close(file);
    state.SetItemsProcessed(state.iterations() * kChannels * kFrames);
}

BENCHMARK(BM_LibsndfileWrite)->Arg(2)->Arg(3)->Apply(compared);

#endif

BENCHMARK(BM_TapeloomWrite<write_vector>)
    ->Name("BM_TapeloomWrite")
    ->Args({2, 2048})
    ->Args({3, 2048})
    ->Args({2, 64})
    ->Args({3, 64})
    ->Apply(compared);
BENCHMARK(BM_TapeloomWrite<write_each_channel>)
    ->Name("BM_TapeloomWriteEachChannel")
    ->Args({2, 2048})
    ->Args({3, 2048})
    ->Args({2, 64})
    ->Args({3, 64})
    ->Apply(compared);

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "sampconv: 64 channels x 2048 frames of doubles written as 16-bit (first arg 2) and 24-bit\n"
        "(first arg 3) little-endian samples: the plug-ins' interpolating writer, one call for all\n"
        "channels per signal vector as the recorder makes it (EachChannel: one exported call per\n"
        "channel; second arg: 2048, or 64 as the engine runs) into the ring and the block\n"
        "copied out, beside libsndfile's sf_writef_double into a virtual memory\n"
        "file%s. Target: at least as fast as libsndfile.\n\n",
#if KIV_BENCH_WITH_SNDFILE
        ""
#else
        " (not built: libsndfile is not installed)"
#endif
    );
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
