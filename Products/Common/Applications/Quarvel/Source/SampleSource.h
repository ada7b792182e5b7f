#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace Orvane::Common
{
/** The decoded audio of one sample file: interleaved signed 16-bit frames (left first) with the file's channel
    count, rate, length and metadata. Owned by its Sample, which replaces it as a whole on every read.
    Filled by one thread; read under the owning Sample's sourceLock once it is shared. The data is never changed
    once read (a new read makes new data), so the audition processor may keep its own reference to it and read it
    on the audio thread after the source is gone. */
struct SampleSource
{
    static constexpr int maxChannels = 2;
    static constexpr int minFrames = 8;
    static constexpr int64_t maxDataBytes = 512000000;

    /** Opens the file with the first audio format that claims its extension and can read it, rejects more
        than 2 channels, fewer than 8 frames and more than 512,000,000 bytes of 16-bit data, and fills the
        header and metadata; with readData also decodes every frame into data. Anything but a regular file is
        refused without waiting on it; WAV and AIFF files are checked first (AudioFileCheck) and their readers see
        only the checked copy. The last argument is not used.
        False on any failure; the structure may then hold part of the header, and failure says why when a
        check refused the file or its audio data could not be read to the end. */
    bool ReadFromAudioFile(const juce::File& file, bool readData, int unused = 0);

    int numChannels = 0;
    int bytesPerSample = 2;
    int sampleRate = 0;               // Hz, truncated
    float pitchOffsetSemitones = 0.f; // pitch of sampleRate against 48000 Hz
    int numFrames = 0;
    std::shared_ptr<int16_t[]> data;      // numChannels x numFrames values; null until data is read
    juce::StringPairArray metadata{true}; // keys compared without regard to case
    juce::String failure;                 // why the last read refused the file; empty when it succeeded
};
} // namespace Orvane::Common
