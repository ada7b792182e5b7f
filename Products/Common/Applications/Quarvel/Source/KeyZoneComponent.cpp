#include "KeyZoneComponent.h"

#include "MultiSample.h"

namespace Orvane::Common
{
KeyZoneComponent::KeyZoneComponent(juce::UndoManager* undoManager, MultiSample& multiSample)
    : undoManager(undoManager), multiSample(multiSample)
{
}

KeyZoneComponent::~KeyZoneComponent() = default;

void KeyZoneComponent::SetKeyZone(KeyZone::Ptr zone)
{
    keyZone = std::move(zone);
    repaint();
}
} // namespace Orvane::Common
