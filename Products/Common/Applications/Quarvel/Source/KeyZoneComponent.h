#pragma once
#include "KeyZone.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
class MultiSample;

/** The panel of the selected key zone's settings (keys, tune, levels, channel, loop). This form keeps the zone
    only. Message thread only. */
class KeyZoneComponent : public juce::Component
{
public:
    KeyZoneComponent(juce::UndoManager* undoManager, MultiSample& multiSample);
    ~KeyZoneComponent() override;

    // The zone edited; empty for none.
    void SetKeyZone(KeyZone::Ptr zone);
    KeyZone::Ptr GetKeyZone() const { return keyZone; }

private:
    juce::UndoManager* undoManager; // not owned
    MultiSample& multiSample;
    KeyZone::Ptr keyZone;
};
} // namespace Orvane::Common
