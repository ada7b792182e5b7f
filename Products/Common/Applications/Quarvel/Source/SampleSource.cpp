#include "SampleSource.h"

#include "SampleDecoder.h"

#include <cmath>
#include <map>
#include <new>
#include <sys/mman.h>

namespace Orvane::Common
{
namespace
{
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
    SampleDecoder decoder;
    if(!decoder.Open(file))
    {
        failure = decoder.GetFailure();
        return false;
    }

    CopyMetadata(decoder.GetMetadata(), metadata);
    numChannels = decoder.GetNumChannels();
    bytesPerSample = 2;
    sampleRate = static_cast<int>(decoder.GetSampleRate());
    pitchOffsetSemitones = 12.0f * std::log2(static_cast<float>(sampleRate)) - 186.60896f;
    numFrames = decoder.GetNumFrames();
    if(!readData)
        return true;

    // Every value is written by the decoder, so the array is not cleared first.
    const size_t numValues = static_cast<size_t>(numChannels) * static_cast<size_t>(numFrames);
    std::unique_ptr<int16_t[]> values(new(std::nothrow) int16_t[numValues]);
    if(values == nullptr)
        return false;
    AdviseHugePages(values.get(), numValues * sizeof(int16_t));
    if(!decoder.Read(values.get(), numFrames))
    {
        failure = decoder.GetFailure();
        return false;
    }
    data = std::move(values);
    return true;
}
} // namespace Orvane::Common
