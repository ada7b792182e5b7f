#pragma once
#include "MultiSampleSnapshot.h"
#include "PendingMidiQueue.h"
#include "QuarvelVolumeData.h"
#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include "SubRate/Components/PcmOsc/PcmOscDsp.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane::Common
{
class MultiSample;
class MultiSampleEditorComponent;

/** The audition sampler: plays the edited multisample through eight voices of the PCM playback DSP (two groups of
    four lanes) at 48000 Hz, resamples the mix to the device rate and measures its peak level for the meter.

    Threads: processBlock and everything it calls run on the audio thread. The message thread creates and deletes
    the processor, links the editor and publishes the multisample after each edit; notes from the on-screen
    keyboard arrive through AddPendingMidiMessage from any thread. The audio thread never reads the model: it
    plays from immutable snapshots (MultiSampleSnapshot) that PublishMultiSample hands over, and it never drops the
    last reference to one, so no model memory is freed on the audio thread. */
class QuarvelAudioProcessor : public juce::AudioProcessor, private juce::ComponentListener
{
public:
    static constexpr int numVoices = 8;
    static constexpr int numGroups = numVoices / PcmOscDsp::kNumLanes;
    static constexpr int subBlockFrames = PcmOscDsp::kBlockFrames;
    static constexpr int releaseFrames = 128;
    static constexpr double engineRate = OutputResampler::kEngineRate;

    using VolumeData = QuarvelVolumeData;

    /** One of the eight voices: group = index / 4, lane = index % 4. Audio thread only. */
    struct Voice
    {
        int index = 0;
        bool active = false;
        int note = -1; // -1 while free
        // The zone it plays, within the snapshot current at note on; keeps the sample data alive.
        std::shared_ptr<const MultiSampleSnapshot::Zone> zone;
        // The same zone in the current snapshot (or zone itself): pitch edits apply while the note sounds.
        const MultiSampleSnapshot::Zone* pitchZone = nullptr;
    };

    QuarvelAudioProcessor();
    ~QuarvelAudioProcessor() override;

    // The multisample editor whose multisample plays; message thread. Null, or the editor's deletion, empties the
    // published multisample, so that notes play nothing until the next PublishMultiSample.
    void SetMultiSampleEditor(MultiSampleEditorComponent* editor);

    // Makes the multisample's current state the one that plays from the next audio block on. Call on the message
    // thread after every edit of zones, samples or loaded audio. Sounding notes keep their sample data and take
    // the new pitch settings of their zone.
    void PublishMultiSample(const MultiSample& multiSample);
    // Nothing plays: notes are ignored until the next PublishMultiSample.
    void ClearMultiSample();

    // Appends a note (3-byte message) for the audio thread, as if at the start of its next block. Any thread;
    // messages arrive in order. False when the message is not 1 to 3 bytes or too many are waiting (the audio
    // device does not run).
    bool AddPendingMidiMessage(const juce::MidiMessage& message);

    std::shared_ptr<VolumeData> GetVolumeData() const { return volumeData; }

    // False after prepareToPlay with a device rate the resampler cannot hold (above 192000 Hz, or below 1000 Hz):
    // the processor then writes silence. Message thread, after prepareToPlay.
    bool IsDeviceRateSupported() const { return deviceRateSupported.load(); }

    const juce::String getName() const override { return "VELK Quarvel"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override { return 60.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Program Name"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // Q26 read increment for note played on zone (1 << 26: the recorded rate), at most just under 16x.
    static int32_t ComputeIncrement(const MultiSampleSnapshot::Zone& zone, int note);

    // State for tests and meters; audio thread, or any thread while no audio runs.
    const Voice& GetVoice(int index) const { return voices[index]; }
    int GetNumActiveVoices() const { return numActive; }
    const Voice* GetActiveVoice(int position) const { return activeList[position]; } // oldest first
    float GetVoiceGain(int index) const;
    const PcmOscAudioRateParams& GetGroupParams(int group) const { return groups[group].params; }
    const OutputResampler& GetResampler() const { return *resampler; }

    // The DSP, the mix and the resampler run eight floats wide (AVX2 with FMA) where the processor has them, four
    // wide (SSE4.1) otherwise. UseAvx2 chooses the path for all three (tests run both); asking for AVX2 where the
    // processor lacks it keeps SSE4.1. True when AVX2 is now in use. Call while no audio runs.
    bool UseAvx2(bool on);

private:
    struct VoiceGroup
    {
        PcmOscDsp dsp;
        PcmOscAudioRateParams params;
        alignas(16) float voiceGain[PcmOscDsp::kNumLanes] = {1.0f, 1.0f, 1.0f, 1.0f};
        alignas(16) float gainSlope[PcmOscDsp::kNumLanes] = {};
        alignas(16) int32_t activeFlag[PcmOscDsp::kNumLanes] = {}; // all ones while the lane's voice is active
    };

    void componentBeingDeleted(juce::Component& component) override;
    void Publish(std::shared_ptr<const MultiSampleSnapshot> snapshot);

    // Audio thread.
    void TakePublishedSnapshot();
    void HandleMidiMessage(const uint8_t* bytes, int size);
    // Handles the host's events from iterator on whose sample position lies before position; iterator stops at
    // the first later one (or at end).
    void HandleMidiMessagesUntil(int position, juce::MidiBufferIterator& iterator, const juce::MidiBufferIterator& end);
    void HandleNoteOn(int note);
    void HandleNoteOff(int note);
    void SetUpLane(Voice& voice, const MultiSampleSnapshot::Zone& zone);
    void FreeVoice(Voice& voice);
    void RenderSubBlock(float* left, float* right);

    // Message thread. Every snapshot ever published stays here until only this list holds it, so the audio
    // thread's references are never the last ones.
    std::vector<std::shared_ptr<const MultiSampleSnapshot>> publishedSnapshots;
    juce::Component* multiSampleEditor = nullptr; // cleared when it is deleted (componentBeingDeleted)

    // Hand-over of the newest snapshot: the message thread holds the flag only to swap one pointer; the audio
    // thread only tries it and otherwise takes the snapshot at a later block.
    std::atomic_flag handoverBusy = ATOMIC_FLAG_INIT;
    std::shared_ptr<const MultiSampleSnapshot> handover; // guarded by handoverBusy

    std::mutex producerLock; // serialises producers of pendingMidi; the audio thread never takes it
    PendingMidiQueue pendingMidi;

    // Audio thread from here on.
    std::shared_ptr<const MultiSampleSnapshot> current;
    std::unique_ptr<VoiceGroup[]> groups;
    Voice voices[numVoices];
    Voice* activeList[numVoices] = {}; // oldest first
    int numActive = 0;
    Voice* freeList[numVoices] = {};
    int numFree = 0;
    std::unique_ptr<OutputResampler> resampler;
    std::unique_ptr<PcmOscDsp::OutputSignal> signal;
    std::atomic<bool> deviceRateSupported{true};
    bool avx2 = false;
    std::shared_ptr<VolumeData> volumeData;
};
} // namespace Orvane::Common
