#pragma once
// The conversion of floating-point audio to 16 bits written as its formula states it: one sample at a time, with
// the whole dither state {r1, s1, s2} and the error feedback of shaping factor 0. The tests compare the application's
// vectorised converter with it.
#include "DitherTo16Bits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Orvane::Common::Testing
{
class ReferenceDither
{
public:
    // random gives values from 0 to 2,147,483,647.
    explicit ReferenceDither(std::function<int32_t()> random) : random(std::move(random)) {}

    int16_t Convert(float x)
    {
        constexpr float w = 32766.0f;
        constexpr float shaping = 0.0f;
        if(std::isnan(x))
            x = 0.0f;
        x = std::clamp(x, -1.0f, 1.0f);
        const int32_t r2 = r1;
        r1 = random();
        const float in = x + shaping * (2.0f * s1 - s2);
        const float tmp = (in + 1.5259720e-05f) + static_cast<float>(r1 - r2) * 1.4211722e-14f;
        int out = static_cast<int>(tmp * w);
        if(tmp < 0.0f)
            out -= 1;
        s2 = s1;
        s1 = in - static_cast<float>(out) * 3.0519441e-05f;
        return static_cast<int16_t>(out);
    }

private:
    std::function<int32_t()> random;
    int32_t r1 = 0;
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// The interleaved 16-bit data a read of the file must give: the framework reader's samples through the reference
// conversion, one generator per channel seeded as the application seeds it. Empty when the file does not read.
inline std::vector<int16_t> ReferenceData(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if(reader == nullptr)
        return {};
    const int channels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> samples(channels, frames);
    if(!reader->read(samples.getArrayOfWritePointers(), channels, 0, frames))
        return {};
    std::vector<ReferenceDither> dither;
    for(int channel = 0; channel < channels; ++channel)
    {
        auto generator = std::make_shared<DitherRandom>(DitherTo16Bits::SeedForChannel(channel));
        dither.emplace_back([generator] { return generator->Next(); });
    }
    std::vector<int16_t> data;
    data.reserve(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for(int frame = 0; frame < frames; ++frame)
        for(int channel = 0; channel < channels; ++channel)
            data.push_back(dither[static_cast<size_t>(channel)].Convert(samples.getSample(channel, frame)));
    return data;
}
} // namespace Orvane::Common::Testing
