#pragma once
#include "QuarvelAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** Shows the output level of the audio processor as two bars, redrawn every 33 ms. Message thread only; it
    reads the level record that the audio thread writes. */
class QuarvelVuMeter : public juce::Component, private juce::Timer
{
public:
    // volumeData may be empty (no processor): the meter then stays at zero.
    explicit QuarvelVuMeter(std::weak_ptr<QuarvelAudioProcessor::VolumeData> volumeData);
    ~QuarvelVuMeter() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override { repaint(); }

    std::weak_ptr<QuarvelAudioProcessor::VolumeData> volumeData;
};
} // namespace Orvane::Common
