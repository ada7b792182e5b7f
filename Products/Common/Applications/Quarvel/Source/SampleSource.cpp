#include "SampleSource.h"

#include "AudioFileCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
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

// The WAV and AIFF readers never see the file itself, only the checked copy of its header and its audio data;
// the first reason a check refuses the file is kept in failure.
std::unique_ptr<juce::AudioFormatReader> CreateReader(juce::AudioFormat& format, const juce::File& file,
                                                      juce::String& failure)
{
    std::unique_ptr<juce::FileInputStream> fileStream = file.createInputStream();
    if(fileStream == nullptr || fileStream->failedToOpen())
        return nullptr;
    std::unique_ptr<juce::InputStream> stream = std::move(fileStream);
    if(dynamic_cast<juce::WavAudioFormat*>(&format) != nullptr ||
       dynamic_cast<juce::AiffAudioFormat*>(&format) != nullptr)
    {
        juce::String refusal;
        stream = AudioFileCheck::OpenChecked(std::move(stream),
                                             dynamic_cast<juce::WavAudioFormat*>(&format) != nullptr
                                                 ? AudioFileCheck::Container::Wav
                                                 : AudioFileCheck::Container::Aiff,
                                             refusal);
        if(stream == nullptr)
        {
            if(failure.isEmpty())
                failure = refusal;
            return nullptr;
        }
    }
    // The format deletes the stream when it can't read it and owns it otherwise.
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream.release(), true));
}

// The formats in order; a format that claims the file but can't read it passes to the next. Last comes the
// platform's reader, which claims every extension of the formats above and recognises the file by its content.
std::unique_ptr<juce::AudioFormatReader> OpenReader(const juce::File& file, juce::String& failure)
{
    const auto formats = CreateFormats();
    bool claimed = false;
    for(const auto& format : formats)
    {
        if(!format->canHandleFile(file))
            continue;
        claimed = true;
        if(auto reader = CreateReader(*format, file, failure))
            return reader;
    }
    if(!claimed)
        return nullptr;
    for(const auto& format : formats)
        if(auto reader = CreateReader(*format, file, failure))
            return reader;
    return nullptr;
}

// The length of a WAV or AIFF file has been checked against the file. A compressed file (FLAC, Ogg Vorbis) shows its
// length only once it is decoded, so it may not claim more than 64 times its size in 16-bit data: a small file
// never sizes a large allocation, and no real recording compresses that far.
bool IsPlausibleLength(const juce::AudioFormatReader& reader, const juce::File& file, int64_t decodedBytes)
{
    constexpr int64_t maxExpansion = 64;
    constexpr int64_t allowanceBytes = 1 << 20;
    const juce::String& format = reader.getFormatName();
    if(format.startsWithIgnoreCase("WAV") || format.startsWithIgnoreCase("AIFF"))
        return true;
    return decodedBytes <= maxExpansion * file.getSize() + allowanceBytes;
}

// Copied through a sorted map: adding value by value searches all keys each time, which a file with thousands of
// values turns into seconds.
void CopyMetadata(const juce::StringPairArray& from, juce::StringPairArray& to)
{
    std::map<juce::String, juce::String> values;
    const juce::StringArray& keys = from.getAllKeys();
    const juce::StringArray& texts = from.getAllValues();
    for(int index = 0; index < keys.size() && index < texts.size(); ++index)
        values.emplace(keys[index], texts[index]);
    to.clear();
    to.addMap(values);
}

/** Turns floating-point samples of one channel into 16 bits with the dither of a fixed random difference
    (no noise shaping). Full scale is 32766. Samples beyond full scale are clamped first, so that the result always
    fits 16 bits; a NaN counts as silence. Single-precision arithmetic throughout. */
class DitherTo16Bits
{
public:
    int16_t Convert(float x)
    {
        constexpr float scale = 32766.0f;
        constexpr float halfStep = 1.5259720e-05f;     // 0.5 / scale
        constexpr float ditherFactor = 1.4211722e-14f; // (1 / scale) / 2147483647
        constexpr float inverseScale = 3.0519441e-05f; // 1 / scale
        constexpr float shaping = 0.0f;

        if(std::isnan(x))
            x = 0.0f;
        x = std::clamp(x, -1.0f, 1.0f);

        const int r2 = r1;
        r1 = std::rand();
        const float in = x + shaping * (2.0f * s1 - s2);
        const float tmp = (in + halfStep) + static_cast<float>(r1 - r2) * ditherFactor;
        int out = static_cast<int>(tmp * scale);
        if(tmp < 0.0f)
            out -= 1;
        s2 = s1;
        s1 = in - static_cast<float>(out) * inverseScale;
        return static_cast<int16_t>(std::clamp(out, -32768, 32767));
    }

private:
    int r1 = 0;
    float s1 = 0.0f;
    float s2 = 0.0f;
};
} // namespace

bool SampleSource::ReadFromAudioFile(const juce::File& file, bool readData, int)
{
    data.reset();
    failure.clear();
    const std::unique_ptr<juce::AudioFormatReader> reader = OpenReader(file, failure);
    if(reader == nullptr)
        return false;
    failure.clear(); // a format that read the file after another refused it

    const int64_t channels = static_cast<int64_t>(reader->numChannels);
    const int64_t frames = reader->lengthInSamples;
    if(channels < 1 || channels > maxChannels || frames < minFrames || channels * frames * 2 > maxDataBytes)
        return false;
    // A rate below 1 Hz has no pitch.
    if(!(reader->sampleRate >= 1.0 && reader->sampleRate <= 2147483647.0))
        return false;
    if(!IsPlausibleLength(*reader, file, channels * frames * 2))
    {
        failure = "it declares more audio than a file of its size can hold";
        return false;
    }

    CopyMetadata(reader->metadataValues, metadata);
    numChannels = static_cast<int>(channels);
    bytesPerSample = 2;
    sampleRate = static_cast<int>(reader->sampleRate);
    pitchOffsetSemitones = 12.0f * std::log2(static_cast<float>(sampleRate)) - 186.60896f;
    numFrames = static_cast<int>(frames);
    if(!readData)
        return true;

    const size_t numValues = static_cast<size_t>(channels * frames);
    std::unique_ptr<int16_t[]> values(new(std::nothrow) int16_t[numValues]());
    if(values == nullptr)
        return false;

    juce::AudioBuffer<float> block(numChannels, blockFrames);
    std::vector<DitherTo16Bits> dither(static_cast<size_t>(numChannels));
    int16_t* target = values.get();
    for(int start = 0; start < numFrames; start += blockFrames)
    {
        const int length = std::min(blockFrames, numFrames - start);
        if(!reader->read(block.getArrayOfWritePointers(), numChannels, start, length))
            return false;
        for(int frame = 0; frame < length; ++frame)
            for(int channel = 0; channel < numChannels; ++channel)
                *target++ = dither[static_cast<size_t>(channel)].Convert(block.getSample(channel, frame));
    }
    data = std::move(values);
    return true;
}
} // namespace Orvane::Common
