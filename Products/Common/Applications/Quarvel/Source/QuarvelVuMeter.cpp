#include "QuarvelVuMeter.h"

namespace Orvane::Common
{
QuarvelVuMeter::QuarvelVuMeter(std::weak_ptr<QuarvelAudioProcessor::VolumeData> volumeData)
    : volumeData(std::move(volumeData))
{
    startTimer(33);
}

QuarvelVuMeter::~QuarvelVuMeter()
{
    stopTimer();
}

void QuarvelVuMeter::paint(juce::Graphics& g)
{
    float left = 0.0f;
    float right = 0.0f;
    if(auto data = volumeData.lock())
    {
        left = juce::jlimit(0.0f, 1.0f, data->left.load());
        right = juce::jlimit(0.0f, 1.0f, data->right.load());
    }
    auto area = getLocalBounds().reduced(2);
    g.setColour(juce::Colours::darkgrey);
    g.fillRect(area);
    const int barHeight = area.getHeight() / 2 - 1;
    g.setColour(juce::Colours::limegreen);
    g.fillRect(area.getX(), area.getY(), (int) ((float) area.getWidth() * left), barHeight);
    g.fillRect(area.getX(), area.getBottom() - barHeight, (int) ((float) area.getWidth() * right), barHeight);
}
} // namespace Orvane::Common
