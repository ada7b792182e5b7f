#include "SampleSource.h"

#include "AudioFileCheck.h"
#include "DitherTo16Bits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr int blockFrames = 16384;
constexpr int interleaveFrames = 2048; // frames converted per channel before they are interleaved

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

/** Puts count frames of two channels side by side, in passes of a fixed length that the compiler vectorises. */
template <int count>
void InterleavePass(const int16_t* __restrict left, const int16_t* __restrict right, int16_t* __restrict out)
{
    for(int i = 0; i < count; ++i)
    {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

void Interleave(const int16_t* left, const int16_t* right, int count, int16_t* out)
{
    constexpr int pass = 256;
    int done = 0;
    for(; done + pass <= count; done += pass)
        InterleavePass<pass>(left + done, right + done, out + 2 * done);
    for(; done < count; ++done)
    {
        out[2 * done] = left[done];
        out[2 * done + 1] = right[done];
    }
}

/** Lets the kernel back the 2 MiB-aligned inside of a large new array with huge pages. Every page of the array is
    written once right after it is made, and a first touch costs one page fault per page: huge pages make that one
    fault per 512 pages. Only advice: nothing changes when the kernel does not follow it. */
void AdviseHugePages(void* data, size_t bytes)
{
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if(end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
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

    // Every value is written by the conversion below, so the array is not cleared first.
    const size_t numValues = static_cast<size_t>(channels * frames);
    std::unique_ptr<int16_t[]> values(new(std::nothrow) int16_t[numValues]);
    if(values == nullptr)
        return false;
    AdviseHugePages(values.get(), numValues * sizeof(int16_t));

    juce::AudioBuffer<float> block(numChannels, blockFrames);
    alignas(16) int16_t converted[maxChannels][interleaveFrames];
    std::vector<DitherTo16Bits> dither;
    for(int channel = 0; channel < numChannels; ++channel)
        dither.emplace_back(DitherTo16Bits::SeedForChannel(channel));
    for(int start = 0; start < numFrames; start += blockFrames)
    {
        const int length = std::min(blockFrames, numFrames - start);
        if(!reader->read(block.getArrayOfWritePointers(), numChannels, start, length))
            return false;
        // A mono file converts straight into the data; each channel of a stereo one converts into a row of its own,
        // and the rows are then interleaved into the data.
        for(int at = 0; at < length; at += interleaveFrames)
        {
            const int count = std::min(interleaveFrames, length - at);
            int16_t* const target = values.get() + static_cast<size_t>(start + at) * static_cast<size_t>(numChannels);
            if(numChannels == 1)
            {
                dither[0].Convert(block.getReadPointer(0, at), count, target, 1);
                continue;
            }
            for(int channel = 0; channel < numChannels; ++channel)
                dither[static_cast<size_t>(channel)].Convert(block.getReadPointer(channel, at), count,
                                                             converted[channel], 1);
            Interleave(converted[0], converted[1], count, target);
        }
    }
    data = std::move(values);
    return true;
}
} // namespace Orvane::Common
