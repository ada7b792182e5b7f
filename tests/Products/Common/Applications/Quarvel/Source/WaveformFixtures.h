#pragma once
// Key zones whose sample holds audio made in memory, for the key-zone panel, the sample editor and the waveform
// drawing tests.
#include "MultiSample.h"

#include <functional>
#include <memory>
#include <mutex>

namespace Orvane::Common::Testing
{
struct MemoryAudio
{
    int channels = 1;
    int frames = 1000;
    int rate = 48000;
    std::function<int16_t(int channel, int frame)> value = [](int, int) { return int16_t(0); };
};

// Gives the zone's sample audio as if it had been loaded from file (path only names it).
inline void LoadMemoryAudio(KeyZone& zone, const MemoryAudio& audio, const juce::String& path = "/tmp/memory.wav")
{
    auto source = std::make_unique<SampleSource>();
    source->numChannels = audio.channels;
    source->sampleRate = audio.rate;
    source->numFrames = audio.frames;
    source->data = std::shared_ptr<int16_t[]>(new int16_t[(size_t) audio.channels * (size_t) audio.frames]);
    for(int frame = 0; frame < audio.frames; ++frame)
        for(int channel = 0; channel < audio.channels; ++channel)
            source->data[(size_t) frame * (size_t) audio.channels + (size_t) channel] = audio.value(channel, frame);
    Sample& sample = *zone.sample;
    {
        const std::lock_guard<std::mutex> lock(sample.sourceLock);
        sample.source = std::move(source);
    }
    sample.file = juce::File(path);
}

// A zone over bottom..top appended to the multisample, with the given audio (none when audio is null).
inline KeyZone::Ptr AddZone(MultiSample& multiSample, int bottom, int top, const MemoryAudio* audio = nullptr)
{
    KeyZone::Ptr zone = multiSample.CreateKeyZone();
    zone->bottomKey = bottom;
    zone->topKey = top;
    if(audio != nullptr)
    {
        LoadMemoryAudio(*zone, *audio);
        zone->sample->endOffsetSampleFrames = audio->frames - 1;
    }
    multiSample.AddKeyZone(zone);
    return zone;
}
} // namespace Orvane::Common::Testing
