#pragma once
#include "KeyZone.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** An audio-format reader whose "file" is the 16-bit audio a key zone's sample holds in memory, so that the
    waveform thumbnail reads the loaded audio and never the file. It holds the zone for its whole life, so the
    sample and its sourceLock outlive every read, and copies only while holding that lock. Any thread: the
    thumbnail reads it on its cache's thread and while painting on the message thread. */
class SampleAudioFormatReader : public juce::AudioFormatReader
{
public:
    // Takes the format from the zone's loaded audio now; a later reload is seen at read time.
    explicit SampleAudioFormatReader(Orvane::Common::KeyZone::Ptr zone);
    ~SampleAudioFormatReader() override;

    // Writes 16-bit samples shifted into 32-bit integers; zeros past the end of the audio and for channels the
    // audio does not have. Always true.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // A non-owning pointer to this reader that the reader clears when it is deleted (message thread).
    void SetHolder(SampleAudioFormatReader** pointerToClear) { holder = pointerToClear; }

private:
    Orvane::Common::KeyZone::Ptr zone;
    int bytesPerFrame = 0;
    SampleAudioFormatReader** holder = nullptr;
};
