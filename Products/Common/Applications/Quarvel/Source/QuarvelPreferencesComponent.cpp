#include "QuarvelPreferencesComponent.h"

namespace Orvane::Common
{
QuarvelPreferencesComponent::QuarvelPreferencesComponent(QuarvelApplication* application) : application(application)
{
    setSize(620, 450);
}

QuarvelPreferencesComponent::~QuarvelPreferencesComponent() = default;

void QuarvelPreferencesComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}
} // namespace Orvane::Common
