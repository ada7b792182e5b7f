#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace Orvane::Common
{
class MultiSampleEditorComponent;

/** The application's audio processor: plays the edited multisample at 48000 Hz on one stereo output bus and
    keeps the output level for the VU meter. Created and deleted on the message thread by the application;
    processBlock runs on the audio device's thread. */
class QuarvelAudioProcessor : public juce::AudioProcessor
{
public:
    /** The two-channel peak level written by the audio thread and read by the VU meter. */
    struct VolumeData
    {
        std::atomic<float> left{0.0f};
        std::atomic<float> right{0.0f};
    };

    QuarvelAudioProcessor();
    ~QuarvelAudioProcessor() override;

    // The multisample editor whose multisample plays; the link is dropped when the editor goes.
    void SetMultiSampleEditor(MultiSampleEditorComponent* editor);

    std::shared_ptr<VolumeData> GetVolumeData() const { return volumeData; }

    const juce::String getName() const override { return "Quarvel"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    std::shared_ptr<VolumeData> volumeData;
    juce::Component::SafePointer<juce::Component> multiSampleEditor;
};
} // namespace Orvane::Common
