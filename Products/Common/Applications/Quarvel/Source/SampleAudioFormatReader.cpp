/*
 * Serves a key zone's in-memory 16-bit audio to JUCE as if it were an opened file. The constructor
 * records the format and length once, and readSamples then fetches the zone's current source on
 * each call, so the two can differ after a reload. Both take sourceLock before touching the
 * source, and whatever the current audio can't supply is zeroed.
 */
#include "SampleAudioFormatReader.h"

#include <algorithm>
#include <mutex>

// The base class owns and deletes this empty stream; readSamples takes its frames from the zone
// instead.
SampleAudioFormatReader::SampleAudioFormatReader(Orvane::Common::KeyZone::Ptr zoneToRead)
    : juce::AudioFormatReader(new juce::MemoryInputStream(nullptr, 0, false), "Sample Memory"),
      zone(std::move(zoneToRead))
{
    usesFloatingPointData = false;
    // Returning early leaves the length at 0, so later reads give silence.
    if(zone == nullptr || zone->sample == nullptr)
        return;
    auto& sample = *zone->sample;
    const std::lock_guard<std::mutex> lock(sample.sourceLock);
    if(sample.source == nullptr)
        return;
    const auto& source = *sample.source;
    sampleRate = (double) source.sampleRate;
    bitsPerSample = (unsigned int) (8 * source.bytesPerSample);
    lengthInSamples = source.numFrames;
    numChannels = (unsigned int) juce::jmax(0, source.numChannels);
    bytesPerFrame = source.bytesPerSample * source.numChannels;
}

SampleAudioFormatReader::~SampleAudioFormatReader()
{
    // The holder may already point to another reader, which must not be cleared.
    if(holder != nullptr && *holder == this)
        *holder = nullptr;
}

bool SampleAudioFormatReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                          juce::int64 startSampleInFile, int numSamples)
{
    const auto clear = [&](int from, int count)
    {
        if(count <= 0)
            return;
        for(int channel = 0; channel < numDestChannels; ++channel)
            if(destChannels[channel] != nullptr)
                std::fill_n(destChannels[channel] + startOffsetInDestBuffer + from, count, 0);
    };

    // With length 1000, start 900 and 300 frames wanted, all 300 are zeroed and numSamples drops
    // to 100.
    const juce::int64 available = lengthInSamples - startSampleInFile;
    if(numSamples > available)
    {
        clear(0, numSamples);
        numSamples = (int) juce::jmax((juce::int64) 0, available);
    }
    if(numSamples <= 0 || startSampleInFile < 0 || zone == nullptr || zone->sample == nullptr)
        return true;

    auto& sample = *zone->sample;
    // Held through the copy, because a reload can delete the source and its data.
    const std::lock_guard<std::mutex> lock(sample.sourceLock);
    const auto* source = sample.source.get();
    if(source == nullptr || source->data == nullptr || startSampleInFile >= source->numFrames)
    {
        // No audio now (a failed reload): silence.
        clear(0, numSamples);
        return true;
    }
    // A reload may have left less audio than the length recorded at construction: the rest reads as silence.
    const int copied = (int) juce::jmin((juce::int64) numSamples, (juce::int64) source->numFrames - startSampleInFile);
    // Continuing the example, a source cut to 950 frames gives copied = 50 and zeroes the other
    // 50.
    clear(copied, numSamples - copied);
    const int sourceChannels = source->numChannels;
    const int16_t* frames = source->data.get() + startSampleInFile * sourceChannels;
    for(int channel = 0; channel < numDestChannels; ++channel)
    {
        int* dest = destChannels[channel];
        if(dest == nullptr)
            continue;
        dest += startOffsetInDestBuffer;
        if(channel >= sourceChannels)
        {
            std::fill_n(dest, copied, 0);
            continue;
        }
        // The shift is done unsigned because left-shifting a negative int is not portable: -1
        // becomes 0xFFFF0000, which is -65536.
        for(int k = 0; k < copied; ++k)
            dest[k] = (int) ((juce::uint32)(juce::int32) frames[k * sourceChannels + channel] << 16);
    }
    return true;
}
