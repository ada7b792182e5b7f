#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Orvane::Common
{
/** A green progress bar on near-black ground. Either its user writes the progress (0 to 1, from any thread)
    and calls triggerAsyncUpdate, or it sets a step and the cycling flag and starts the timer, which then
    advances the progress and moves a short block round and round. Painted on the message thread. */
class ProgressBarComponent : public juce::Component, public juce::AsyncUpdater, public juce::Timer
{
public:
    ProgressBarComponent();
    ~ProgressBarComponent() override;

    std::atomic<double> progress{0.0}; // any thread
    double step = 0.0;                 // message thread; added at each timer tick
    bool cycling = false;              // message thread; a moving block instead of a growing bar

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
};
} // namespace Orvane::Common
