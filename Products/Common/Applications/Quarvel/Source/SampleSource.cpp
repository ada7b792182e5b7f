#include "SampleSource.h"

#include "DitherTo16Bits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr int blockFrames = 16384;

/** JUCE's WAV format, also claiming ".wave". */
class WaveAudioFormat : public juce::WavAudioFormat
{
public:
    juce::StringArray getFileExtensions() const override
    {
        juce::StringArray extensions = juce::WavAudioFormat::getFileExtensions();
        extensions.add(".wave");
        return extensions;
    }
};

std::vector<std::unique_ptr<juce::AudioFormat>> CreateFormats()
{
    std::vector<std::unique_ptr<juce::AudioFormat>> formats;
    formats.push_back(std::make_unique<WaveAudioFormat>());
    formats.push_back(std::make_unique<juce::AiffAudioFormat>());
    formats.push_back(std::make_unique<juce::FlacAudioFormat>());
    formats.push_back(std::make_unique<juce::OggVorbisAudioFormat>());
    return formats;
}

std::unique_ptr<juce::AudioFormatReader> CreateReader(juce::AudioFormat& format, const juce::File& file)
{
    std::unique_ptr<juce::FileInputStream> stream = file.createInputStream();
    if(stream == nullptr || stream->failedToOpen())
        return nullptr;
    // The format deletes the stream when it can't read it and owns it otherwise.
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream.release(), true));
}

// The formats in order; a format that claims the file but can't read it passes to the next. Last comes the
// platform's reader, which claims every extension of the formats above and recognises the file by its content.
std::unique_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file)
{
    const auto formats = CreateFormats();
    bool claimed = false;
    for(const auto& format : formats)
    {
        if(!format->canHandleFile(file))
            continue;
        claimed = true;
        if(auto reader = CreateReader(*format, file))
            return reader;
    }
    if(!claimed)
        return nullptr;
    for(const auto& format : formats)
        if(auto reader = CreateReader(*format, file))
            return reader;
    return nullptr;
}
} // namespace

bool SampleSource::ReadFromAudioFile(const juce::File& file, bool readData, int)
{
    data.reset();
    const std::unique_ptr<juce::AudioFormatReader> reader = OpenReader(file);
    if(reader == nullptr)
        return false;

    const int64_t channels = static_cast<int64_t>(reader->numChannels);
    const int64_t frames = reader->lengthInSamples;
    if(channels < 1 || channels > maxChannels || frames < minFrames || channels * frames * 2 > maxDataBytes)
        return false;
    // A rate below 1 Hz has no pitch.
    if(!(reader->sampleRate >= 1.0 && reader->sampleRate <= 2147483647.0))
        return false;

    metadata.clear();
    metadata.addArray(reader->metadataValues);
    numChannels = static_cast<int>(channels);
    bytesPerSample = 2;
    sampleRate = static_cast<int>(reader->sampleRate);
    pitchOffsetSemitones = 12.0f * std::log2(static_cast<float>(sampleRate)) - 186.60896f;
    numFrames = static_cast<int>(frames);
    if(!readData)
        return true;

    // Every value is written by the conversion below, so the array is not cleared first.
    const size_t numValues = static_cast<size_t>(channels * frames);
    std::unique_ptr<int16_t[]> values(new(std::nothrow) int16_t[numValues]);
    if(values == nullptr)
        return false;

    juce::AudioBuffer<float> block(numChannels, blockFrames);
    std::vector<DitherTo16Bits> dither;
    for(int channel = 0; channel < numChannels; ++channel)
        dither.emplace_back(DitherTo16Bits::SeedForChannel(channel));
    for(int start = 0; start < numFrames; start += blockFrames)
    {
        const int length = std::min(blockFrames, numFrames - start);
        if(!reader->read(block.getArrayOfWritePointers(), numChannels, start, length))
            return false;
        int16_t* const target = values.get() + static_cast<size_t>(start) * static_cast<size_t>(numChannels);
        for(int channel = 0; channel < numChannels; ++channel)
            dither[static_cast<size_t>(channel)].Convert(block.getReadPointer(channel), length, target + channel,
                                                         numChannels);
    }
    data = std::move(values);
    return true;
}
} // namespace Orvane::Common
