// Reading a sound file through the sound file service: "readfloats" of 60 s
// of 24-bit stereo WAVE at 44100 Hz (interleaved floats, in 1-second calls)
// beside libsndfile's sf_readf_float reading the same file the same way.
// Target: within 1.5x of libsndfile. Run it on a quiet machine and state
// the load (uptime) beside the figures.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace {

// Also the number of frames in each call below, so a call covers one second of sound.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kChannels = 2;

// Holds the temporary directory's name: empty until write_file() sets it, so file_path() is of use
// only after that has succeeded.
std::string &folder()
{
    static std::string f;
    return f;
}

std::string file_path() { return folder() + "/bench.wav"; }

// Writes the file once with libsndfile: a slow sine-ish ramp per channel.
bool write_file()
{
    // mkdtemp writes the unique name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char name[] = "/tmp/kivsoundbench.XXXXXX";
    if (!mkdtemp(name))
        return false;
    folder() = name;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *f = sf_open(file_path().c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<float> second(static_cast<size_t>(kRate) * kChannels);
    // Runs over interleaved samples, so the two channels take alternate steps of one ramp: sample
    // 0 is -0.5, sample 999 is 0.499, sample 1000 is -0.5 again. It stays well inside full scale.
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<float>(static_cast<double>(i % 1000) / 1000.0 - 0.5);
    // The count is in frames, not floats: 44100 frames use up all 88200 floats of the buffer.
    for (int s = 0; s < kSeconds; ++s)
        sf_writef_float(f, second.data(), kRate);
    sf_close(f);
    return true;
}

// The cast checks nothing: Fn must be the exact signature of the method called name, with the
// object itself as first argument.
template <typename Fn>
Fn method_of(t_object *x, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym(name))));
}

void BM_ReadFloats(benchmark::State &state)
{
    char name[KIV_PATH_CHARS];
    short path = 0;
    if (path_frompathname(file_path().c_str(), &path, name) != 0) {
        state.SkipWithError("no path for the file");
        return;
    }
    auto *sf = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsoundfile")));
    auto open = method_of<long (*)(t_object *, short, const char *, int, int)>(sf, "open");
    auto read = method_of<void (*)(t_object *, float *, unsigned int, unsigned int, int)>(sf, "readfloats");
    std::vector<float> dest(static_cast<size_t>(kRate) * kChannels);
    // The open is timed along with the 60 reads, as sf_open is in the libsndfile case.
    for (auto _ : state) {
        if (open(sf, path, name, -1, 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        // Each call names its starting frame: the last, s = 59, starts at 2601900 and ends at
        // 2646000, the file's length.
        for (int s = 0; s < kSeconds; ++s)
            read(sf, dest.data(), static_cast<unsigned int>(s * kRate), kRate, kChannels);
        benchmark::DoNotOptimize(dest.data());
    }
    object_free(sf);
}

void BM_SfReadfFloat(benchmark::State &state)
{
    std::vector<float> dest(static_cast<size_t>(kRate) * kChannels);
    for (auto _ : state) {
        // libsndfile wants the format field zero when opening for reading, and sf_open fills the
        // struct in, so each pass starts with a fresh one.
        SF_INFO info{};
        SNDFILE *f = sf_open(file_path().c_str(), SFM_READ, &info);
        if (!f) {
            state.SkipWithError("libsndfile could not open the file");
            break;
        }
        // No offset is passed: the handle's own read position moves on by 44100 frames a call.
        for (int s = 0; s < kSeconds; ++s)
            sf_readf_float(f, dest.data(), kRate);
        sf_close(f);
        benchmark::DoNotOptimize(dest.data());
    }
}

BENCHMARK(BM_ReadFloats)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SfReadfFloat)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    // Comes first because both benchmarks read this file.
    if (!write_file()) {
        std::fprintf(stderr, "could not write the benchmark's file\n");
        return 1;
    }
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    // The file goes before its folder, since remove() takes only an empty directory.
    std::remove(file_path().c_str());
    std::remove(folder().c_str());
    return 0;
}
