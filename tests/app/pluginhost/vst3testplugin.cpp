// The VST3 plug-in the host tests load, built with the toolkit's own
// plug-in client: a stereo gain (one bus in, one out, mono or stereo) that
// passes its MIDI input back out unchanged, with two programs, a state of
// its own and three parameters, the last named like the first. It has no
// editor of its own, so the host shows its generic one.
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

class TestGain : public juce::AudioProcessor {
public:
    TestGain()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "gain",
                                                          juce::NormalisableRange<float>(0.0f, 1.0f), 1.0f));
        addParameter(new juce::AudioParameterFloat(juce::ParameterID{"pan", 1}, "pan",
                                                   juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f));
        addParameter(new juce::AudioParameterFloat(juce::ParameterID{"gaincopy", 1}, "gain",
                                                   juce::NormalisableRange<float>(0.0f, 1.0f), 0.25f));
    }

    const juce::String getName() const override { return "KivTestGain"; }
    bool isBusesLayoutSupported(const BusesLayout &layout) const override
    {
        const auto in = layout.getMainInputChannelSet();
        return in == layout.getMainOutputChannelSet() &&
               (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &) override
    {
        // The MIDI buffer stays as it came: what arrived goes back out.
        buffer.applyGain(gain->get());
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor *createEditor() override { return nullptr; }
    int getNumPrograms() override { return 2; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram(int index) override
    {
        if (index >= 0 && index < 2)
            program = index;
    }
    const juce::String getProgramName(int index) override { return index == 0 ? "one" : index == 1 ? "two" : ""; }
    void changeProgramName(int, const juce::String &) override {}
    void getStateInformation(juce::MemoryBlock &data) override
    {
        juce::MemoryOutputStream out(data, false);
        out.writeFloat(gain->get());
        out.writeInt(program);
    }
    void setStateInformation(const void *data, int size) override
    {
        juce::MemoryInputStream in(data, static_cast<size_t>(size), false);
        if (size < 8)
            return;
        *gain = in.readFloat();
        setCurrentProgram(in.readInt());
    }

private:
    juce::AudioParameterFloat *gain = nullptr;
    int program = 0;
};

}  // namespace

juce::AudioProcessor *JUCE_CALLTYPE createPluginFilter() { return new TestGain(); }
