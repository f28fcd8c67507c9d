// Hosting a plug-in: "perform" of "jpluginwrapper" on 64 stereo frames of
// the test VST3 gain (tests/app/pluginhost/vst3testplugin.cpp), beside the
// same plug-in's processBlock called directly on an instance the toolkit
// loaded, over the same arrays and an empty MIDI buffer. Target: within
// 1.05x of the direct call. The two alternate (random interleaving of
// repetitions); compare the medians, and state the machine's load (uptime)
// beside them. The preferences (the description cache) go to a temporary
// home of the run's own. The plug-in's toolkit needs a display: run it
// under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/pluginhost/pluginwrapper.h"
#include "kernel/host.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 64;
constexpr int kChannels = 2;

struct Signal {
    std::vector<std::vector<float>> channels{kChannels, std::vector<float>(kFrames, 0.5f)};
    float *arrays[kChannels] = {channels[0].data(), channels[1].data()};
};

void BM_HostedPerform(benchmark::State &state)
{
    const fs::path plugin(KIV_TEST_VST3);
    short folder = 0;
    char name[KIV_PATH_CHARS];
    if (path_frompathname(plugin.parent_path().c_str(), &folder, name) != 0) {
        state.SkipWithError("no path for the plug-in's folder");
        return;
    }
    auto *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym("VST3"),
                                                 plugin.filename().c_str(), static_cast<long>(folder),
                                                 static_cast<t_object *>(nullptr), plugin.c_str(), 0L));
    if (!x) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    using Prepare = void (*)(t_object *, long, long, long);
    using Perform = void (*)(t_object *, float **, long, long, t_lockfreequeue *, t_lockfreequeue *);
    auto prepare = reinterpret_cast<Prepare>(reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym("prepare"))));
    auto perform = reinterpret_cast<Perform>(reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym("perform"))));
    prepare(x, 44100, kFrames, 0);
    Signal s;
    for (auto _ : state) {
        perform(x, s.arrays, kChannels, kFrames, nullptr, nullptr);
        benchmark::DoNotOptimize(s.arrays[0][0]);
    }
    object_free(x);
}

void BM_DirectProcessBlock(benchmark::State &state)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, KIV_TEST_VST3);
    if (found.isEmpty()) {
        state.SkipWithError("the plug-in lists nothing");
        return;
    }
    juce::String failure;
    std::unique_ptr<juce::AudioPluginInstance> instance =
        format.createInstanceFromDescription(*found[0], 44100.0, kFrames, failure);
    if (!instance) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    instance->enableAllBuses();
    instance->prepareToPlay(44100.0, kFrames);
    Signal s;
    juce::MidiBuffer midi;
    for (auto _ : state) {
        juce::AudioBuffer<float> buffer(s.arrays, kChannels, kFrames);
        midi.clear();
        instance->processBlock(buffer, midi);
        benchmark::DoNotOptimize(s.arrays[0][0]);
    }
    instance->releaseResources();
}

BENCHMARK(BM_HostedPerform)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectProcessBlock)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv)
{
    char home[] = "/tmp/kivpluginbench.XXXXXX";
    if (!mkdtemp(home)) {
        std::fprintf(stderr, "could not make the benchmark's home\n");
        return 1;
    }
    setenv("HOME", home, 1);
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            status = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    kiv_host_stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
