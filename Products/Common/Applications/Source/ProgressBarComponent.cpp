/*
 * Paints the shared progress value as a bar, repainting after an asynchronous update or a timer
 * tick.
 */
#include "ProgressBarComponent.h"

#include "CommonLookAndFeel.h"

#include <cmath>

namespace Orvane::Common
{
ProgressBarComponent::ProgressBarComponent() = default;

ProgressBarComponent::~ProgressBarComponent()
{
    stopTimer();
    // An update still pending must not outlive the component it would repaint.
    cancelPendingUpdate();
}

void ProgressBarComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    g.fillAll(juce::Colour(0xff111111));

    const int inner = juce::jmax(0, width - 4);
    double fraction = progress.load();
    // Whatever a writer stores, the bar stays inside its frame.
    fraction = std::isfinite(fraction) ? juce::jlimit(0.0, 1.0, fraction) : 0.0;
    const int x = (int) (inner * fraction);
    const int barHeight = juce::jmax(0, height - 4);

    int left = 2;
    int right = 2 + juce::jmin(inner, x);
    if(cycling)
    {
        // The block reaches 18 to either side of middle: at width 104 and progress 0.5, x is 50
        // and it spans 32 to 68.
        const int middle = juce::jmax(x, 20);
        right = juce::jmin(x + 18, inner + middle - 18);
        left = juce::jmin(middle - 18, right);
    }
    if(right <= left || barHeight == 0)
        return;
    g.setColour(CommonLookAndFeel::PleasantGreenColor);
    g.fillRect(left, 2, right - left, barHeight);
}

void ProgressBarComponent::handleAsyncUpdate()
{
    repaint();
}

void ProgressBarComponent::timerCallback()
{
    double next = progress.load() + step;
    // With a step of 0.25, 0.75 is followed by 0. Without cycling the value grows on, and paint
    // limits it.
    if(cycling && next >= 1.0)
        next = 0.0;
    progress.store(next);
    repaint();
}
} // namespace Orvane::Common
