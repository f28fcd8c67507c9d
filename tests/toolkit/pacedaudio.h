// A device type of the toolkit for machines without sound cards: its
// devices call back from a thread of their own every buffer's duration, with
// silent inputs, as a sound card's driver would. The tests add it to the
// audio device service (jaudiowrapper_addtype) to run the real-time path.
#ifndef KIV_TESTS_TOOLKIT_PACEDAUDIO_H
#define KIV_TESTS_TOOLKIT_PACEDAUDIO_H

#include <atomic>
#include <string>
#include <vector>

namespace juce {
class AudioIODeviceType;
}

namespace kivtest {

struct PacedOptions {
    std::string name = "Paced";                      // the type's name
    std::vector<std::string> devices{"Paced Device"};  // input and output device names alike
    int defaultdevice = 0;
    std::vector<std::string> inputs{"1", "2"};       // channel names
    std::vector<std::string> outputs{"1", "2"};
    double fixedrate = 0;   // > 0: the devices run at this rate whatever is asked
    int fixedsize = 0;      // > 0: likewise for the buffer size
    double speed = 1;       // buffers come this many times faster than real time
};

// What the devices of all paced types did, for the tests to read.
struct PacedCounts {
    std::atomic<long> opens{0};
    std::atomic<long> starts{0};
    std::atomic<long> stops{0};
    std::atomic<long> callbacks{0};
};
PacedCounts &paced_counts();

// A new type (the caller hands it to the service, which owns it).
juce::AudioIODeviceType *paced_type(const PacedOptions &options = PacedOptions());

// Makes every running paced device stop by itself, as a device that went
// away does: its callback hears audioDeviceStopped. Main thread.
void paced_fail_all();

}  // namespace kivtest

#endif
