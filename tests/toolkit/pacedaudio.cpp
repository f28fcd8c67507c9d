// The paced device type: a thread per running device, calling back every
// buffer's duration of time.
#include "tests/toolkit/pacedaudio.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace kivtest {

namespace {

class PacedDevice;

// The running devices, for paced_fail_all.
std::mutex s_running_lock;
// Guarded by s_running_lock. The pointers don't own: a device enters in start() and leaves in
// stop(), which its destructor also reaches, so none outlives its device here.
std::set<PacedDevice *> s_running;

juce::StringArray strings(const std::vector<std::string> &texts)
{
    juce::StringArray out;
    for (const std::string &t : texts)
        out.add(juce::String::fromUTF8(t.c_str()));
    return out;
}

class PacedDevice final : public juce::AudioIODevice {
public:
    PacedDevice(const juce::String &name, const PacedOptions &options)
        : juce::AudioIODevice(name, juce::String::fromUTF8(options.name.c_str())), options_(options)
    {
    }
    // Closing stops and joins the thread. Destroying a std::thread that is still joinable would
    // end the program.
    ~PacedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return strings(options_.outputs); }
    juce::StringArray getInputChannelNames() override { return strings(options_.inputs); }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0, 96000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {32, 64, 128, 256, 512, 1024}; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger &inputs, const juce::BigInteger &outputs, double rate,
                      int size) override
    {
        // A running device is stopped first, as its thread reads the channels, rate and size set
        // below.
        close();
        inputs_ = inputs;
        outputs_ = outputs;
        // A fixed rate wins over the one asked for: fixedrate 48000 with 96000 asked gives 48000.
        // With neither given it is 44100, and the size below falls back to 256 in the same way.
        rate_ = options_.fixedrate > 0 ? options_.fixedrate : rate > 0 ? rate : 44100.0;
        size_ = options_.fixedsize > 0 ? options_.fixedsize : size > 0 ? size : getDefaultBufferSize();
        open_ = true;
        ++paced_counts().opens;
        return {};
    }

    void close() override
    {
        stop();
        open_ = false;
    }

    bool isOpen() override { return open_; }

    void start(juce::AudioIODeviceCallback *callback) override
    {
        if (!open_ || playing_ || !callback)
            return;
        callback_ = callback;
        // Called before the thread exists, so the callback hears of the start before its first
        // buffer.
        callback_->audioDeviceAboutToStart(this);
        playing_ = true;
        // Cleared before the thread starts: left true by an earlier stop(), it would end the new
        // thread at once.
        quit_ = false;
        ++paced_counts().starts;
        thread_ = std::thread([this] { run(); });
        std::lock_guard<std::mutex> lock(s_running_lock);
        s_running.insert(this);
    }

    void stop() override
    {
        // An idle device does nothing here, so stop() followed by close() counts and tells the
        // callback only once.
        if (!playing_)
            return;
        {
            std::lock_guard<std::mutex> lock(s_running_lock);
            s_running.erase(this);
        }
        quit_ = true;
        // Waits for the callback in progress and the rest of its sleep, so no buffer can follow
        // audioDeviceStopped. A thread can't join itself, so stop() must not be called from the
        // audio callback.
        thread_.join();
        playing_ = false;
        ++paced_counts().stops;
        callback_->audioDeviceStopped();
    }

    bool isPlaying() override { return playing_; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs_; }
    juce::BigInteger getActiveInputChannels() const override { return inputs_; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run()
    {
        const int ins = inputs_.countNumberOfSetBits();
        const int outs = outputs_.countNumberOfSetBits();
        // Inputs come first, then outputs: with two of each, 0 and 1 are inputs, 2 and 3 outputs.
        // Only active channels get a buffer, packed together. The pointers taken below stay valid
        // because the vectors never change size.
        std::vector<std::vector<float>> buffers(static_cast<size_t>(ins + outs), std::vector<float>(size_, 0.0f));
        std::vector<const float *> inptrs;
        std::vector<float *> outptrs;
        for (int i = 0; i < ins; ++i)
            inptrs.push_back(buffers[i].data());
        for (int i = 0; i < outs; ++i)
            outptrs.push_back(buffers[ins + i].data());
        // 256 samples at 48000 Hz take about 5.33 ms, and half of that at speed 2.
        const auto period = std::chrono::duration<double>(size_ / rate_ / options_.speed);
        auto next = std::chrono::steady_clock::now();
        while (!quit_) {
            for (int i = 0; i < ins; ++i)
                std::fill(buffers[i].begin(), buffers[i].end(), 0.0f);
            callback_->audioDeviceIOCallbackWithContext(inptrs.data(), ins, outptrs.data(), outs, size_, {});
            ++paced_counts().callbacks;
            // Counted from the previous due time and not from now, so delays don't add up: after a
            // late callback the next ones come without sleep until the schedule is caught up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    PacedOptions options_;
    juce::BigInteger inputs_, outputs_;
    double rate_ = 44100.0;
    int size_ = 256;
    bool open_ = false;
    bool playing_ = false;
    // Atomic because stop() sets it while run() reads it on the other thread.
    std::atomic<bool> quit_{false};
    juce::AudioIODeviceCallback *callback_ = nullptr;
    std::thread thread_;
};

class PacedType final : public juce::AudioIODeviceType {
public:
    explicit PacedType(const PacedOptions &options)
        : juce::AudioIODeviceType(juce::String::fromUTF8(options.name.c_str())), options_(options)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return strings(options_.devices); }
    int getDefaultDeviceIndex(bool) const override { return options_.defaultdevice; }
    int getIndexOfDevice(juce::AudioIODevice *device, bool) const override
    {
        return device ? strings(options_.devices).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice *createDevice(const juce::String &output, const juce::String &input) override
    {
        // The output's name wins when both are given; a name not among the options' devices gives
        // no device.
        const juce::String name = output.isNotEmpty() ? output : input;
        if (name.isEmpty() || !strings(options_.devices).contains(name))
            return nullptr;
        return new PacedDevice(name, options_);
    }

private:
    PacedOptions options_;
};

}  // namespace

PacedCounts &paced_counts()
{
    // Shared by all paced devices and never reset here, so a test should compare with the counts
    // it read before.
    static PacedCounts counts;
    return counts;
}

juce::AudioIODeviceType *paced_type(const PacedOptions &options) { return new PacedType(options); }

void paced_fail_all()
{
    // Works on a copy taken under the lock: stop() takes the same lock and erases from the set, so
    // calling it with the lock held would deadlock.
    std::vector<PacedDevice *> running;
    {
        std::lock_guard<std::mutex> lock(s_running_lock);
        running.assign(s_running.begin(), s_running.end());
    }
    for (PacedDevice *d : running)
        d->stop();
}

}  // namespace kivtest
