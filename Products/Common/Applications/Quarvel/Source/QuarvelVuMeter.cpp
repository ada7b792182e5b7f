/*
 * Draws two peak bars above a decibel scale. A timer asks for repaints, and each paint reads both
 * levels afresh from the shared record, turns them into decibels and maps -84 to 0 dB onto the bar
 * length. The ticks use the same mapping, so the lit end of a bar lines up with the scale.
 */
#include "QuarvelVuMeter.h"

#include "CommonLookAndFeel.h"
#include "ReadAheadTestHook.h"

#include <cmath>

namespace Orvane::Common
{
namespace
{
const juce::Colour barBackgroundColour = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x1a));
const juce::Colour quietColour{0xff18b17a};
const juce::Colour loudColour{0xffd86919};
constexpr int barLeft = 8;
constexpr int barHeight = 4;
constexpr int labelWidth = 12;
} // namespace

QuarvelVuMeter::QuarvelVuMeter(std::shared_ptr<QuarvelVolumeData> volumeData) : volumeData(std::move(volumeData))
{
    setOpaque(false);
    // The first start's test keeps the program from painting on its own.
    if(!ReadAheadTestHook::IsAsked())
        startTimer(refreshIntervalMs);
}

QuarvelVuMeter::~QuarvelVuMeter()
{
    stopTimer();
}

float QuarvelVuMeter::LevelToDecibels(float level)
{
    if(!(level > 0.0f)) // also NaN
        return -100.0f;
    // The floor keeps tiny levels finite. A level of 1 gives 0 dB, 0.5 about -6 dB and 0.001 gives
    // -60 dB.
    return std::max(-100.0f, 20.0f * std::log10(level));
}

void QuarvelVuMeter::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    // 8 pixels stay free on each side, room for half of the 12-pixel labels at the two ends of the
    // scale.
    const int length = width >= 17 ? width - 16 : 0;
    const int scaleTop = juce::jlimit(0, 12, height); // the bars stand above it
    const juce::Rectangle<float> bars[2] = {
        {static_cast<float>(barLeft), 0.0f, static_cast<float>(length), static_cast<float>(barHeight)},
        {static_cast<float>(barLeft), static_cast<float>(scaleTop - barHeight), static_cast<float>(length),
         static_cast<float>(barHeight)}};
    const float levels[2] = {volumeData != nullptr ? volumeData->left.load(std::memory_order_relaxed) : 0.0f,
                             volumeData != nullptr ? volumeData->right.load(std::memory_order_relaxed) : 0.0f};

    if(length > 0)
    {
        g.setColour(barBackgroundColour);
        for(const auto& bar : bars)
            g.fillRoundedRectangle(bar, 1.0f);

        const juce::ColourGradient gradient(quietColour, 0.0f, 0.0f, loudColour, static_cast<float>(length), 0.0f,
                                            false);
        for(int channel = 0; channel < 2; ++channel)
        {
            const float decibels = LevelToDecibels(levels[channel]);
            if(decibels < lowestDecibels)
                continue;
            // Levels above 0 dB are held at full length. With a length of 168, -42 dB lights 84
            // pixels.
            const int lit = juce::roundToInt(static_cast<float>(length) * (std::min(decibels, 0.0f) - lowestDecibels) /
                                             -lowestDecibels);
            // The clip is shortened, not the bar: the gradient keeps its full length, so a
            // position has the same colour at any level. The saved state restores the clip, which
            // would otherwise also cut the second channel.
            const juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(barLeft, 0, lit, height);
            g.setGradientFill(gradient);
            g.fillRoundedRectangle(bars[channel], 1.0f);
        }
    }

    const int tickLength = std::min(height - scaleTop, 2);
    const int labelTop = scaleTop + tickLength;
    g.setColour(CommonLookAndFeel::TextColor);
    g.setFont(10.0f);
    for(int decibels = -84; decibels <= 0; decibels += 6)
    {
        // Multiplying before dividing avoids losing the fraction of length / 84: at a length of
        // 168, -48 dB falls at 72 + 8 = 80.
        const int x = (decibels + 84) * length / 84 + barLeft;
        if(tickLength > 0)
            g.fillRect(x, scaleTop, 1, tickLength);
        const bool labelled =
            decibels == -84 || decibels == -48 || decibels == -24 || decibels == -12 || decibels == -6 || decibels == 0;
        if(labelled && height > labelTop)
            g.drawFittedText(juce::String(decibels), x - labelWidth / 2, labelTop, labelWidth, height - labelTop,
                             juce::Justification::centred, 1, 0.5f);
    }
}
} // namespace Orvane::Common
