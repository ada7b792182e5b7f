#pragma once
#include "QuarvelVolumeData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
/** The two-channel peak meter of the main window: the audition processor's left and right peak levels as two
    horizontal bars (lit from -84 dB to 0 dB) over a decibel scale with a tick every 6 dB, repainted every 33 ms.
    Message thread only; it reads the level record that the audio thread writes, one whole float at a time. */
class QuarvelVuMeter : public juce::Component, private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 33;
    static constexpr float lowestDecibels = -84.0f; // a quieter channel lights nothing

    // Holds its own counted reference to the level record and starts the refresh timer. volumeData may be empty
    // (no processor): the meter then shows silence.
    explicit QuarvelVuMeter(std::shared_ptr<QuarvelVolumeData> volumeData);
    ~QuarvelVuMeter() override;

    void paint(juce::Graphics& g) override;

    // 20 x log10(level), at least -100; -100 for a level of 0 or less.
    static float LevelToDecibels(float level);

private:
    void timerCallback() override { repaint(); }

    std::shared_ptr<QuarvelVolumeData> volumeData;
};
} // namespace Orvane::Common
