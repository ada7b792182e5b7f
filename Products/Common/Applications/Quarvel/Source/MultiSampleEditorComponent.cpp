#include "MultiSampleEditorComponent.h"

namespace Orvane::Common
{
MultiSampleEditorComponent::MultiSampleEditorComponent(QuarvelApplication* application) : application(application) {}

MultiSampleEditorComponent::~MultiSampleEditorComponent() = default;

void MultiSampleEditorComponent::DoOpenMultisample(const juce::String& path)
{
    if(path.isEmpty())
        return;
    multiSamplePath = path;
    multiSampleModified = false;
    repaint();
}

void MultiSampleEditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2b2b));
    g.setColour(juce::Colours::lightgrey);
    g.setFont(18.0f);
    g.drawText(multiSamplePath.isEmpty() ? juce::String("New Multisample") : multiSamplePath,
               getLocalBounds().reduced(20), juce::Justification::centred, true);
}
} // namespace Orvane::Common
