#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace juce
{
class AudioFormatReader;
}

namespace Orvane::Common
{
class DitherTo16Bits;
class RegularFileInput;

/** Decodes an audio file into interleaved signed 16-bit frames (left first), in order from the first frame, a
    block at a time into memory the caller gives, so that a file's audio need not be held whole. Every frame is the
    same value whatever the blocks: each channel's dither runs on from the file's first frame.
    Integer WAV and AIFF samples are read from the file directly and scaled to the same floating-point values the
    framework's reader gives; every other format is read through the framework's reader.
    Used by one thread at a time. */
class SampleDecoder
{
public:
    static constexpr int blockFrames = 16384; // frames read from the file at a time

    SampleDecoder();
    ~SampleDecoder();

    /** Opens the file with the first audio format that claims its extension and can read it (WAV and AIFF files
        are checked first, AudioFileCheck) and checks the limits of SampleSource; a file opened before is closed
        first, and its buffers are kept for the next. The file is opened once, without waiting: anything but a
        regular file is refused at once, and a file refused from its header is read no further. False on any
        failure, with GetFailure saying why when a check refused the file. */
    bool Open(const juce::File& file);

    int GetNumChannels() const { return numChannels; }
    int GetNumFrames() const { return numFrames; }
    double GetSampleRate() const;
    const juce::StringPairArray& GetMetadata() const; // the reader's values; requires an open file
    const juce::String& GetFailure() const { return failure; }
    int GetPosition() const { return position; } // the next frame Read gives

    /** Decodes the next count frames (count x channels values) into out. False when the file cannot be read to
        the end of them (a short or failed read, whichever format and reader), with GetFailure saying so; the
        decoder is then of no further use. */
    bool Read(int16_t* out, int count);

    /** Passes over the next count frames as Read would, without giving them. False as Read. */
    bool Skip(int count);

private:
    bool ReadBlock(int count); // the next count (at most blockFrames) frames as floating point, into rows
    void Convert(int count, int16_t* out);

    bool shortRead = false; // a read of the reader's file came up short of its length when opened; before reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String failure;
    int numChannels = 0;
    int numFrames = 0;
    int position = 0;
    bool randomAccess = false; // a skip may pass frames without reading them

    // Integer samples read straight from the file: the opened file, the layout and the raw bytes of a block.
    std::shared_ptr<RegularFileInput> direct;
    int bitsPerSample = 0;
    bool bigEndian = false;
    bool unsignedBytes = false;
    int64_t dataStart = 0;
    std::vector<uint8_t> raw;

    std::vector<float> rows; // blockFrames floating-point samples per channel
    std::vector<std::unique_ptr<DitherTo16Bits>> dither;

    JUCE_DECLARE_NON_COPYABLE(SampleDecoder)
};
} // namespace Orvane::Common
