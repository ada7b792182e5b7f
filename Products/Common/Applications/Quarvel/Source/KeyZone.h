#pragma once
#include "Sample.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <memory>

namespace Orvane::Common
{
/** One key zone of a multisample: a key range with its original key, tune, levels, channel choice and colour,
    held in a "KeyZone" node (mirrored in cached values under the multisample's undo manager), and its Sample.
    Shared through Ptr by the multisample's list, undo actions and widgets. Message thread. */
class KeyZone : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<KeyZone>;

    static const juce::Identifier SampleId;
    static const juce::Identifier TuneTenthsOfCentsId;
    static const juce::Identifier OriginalKeyId;
    static const juce::Identifier BottomKeyId;
    static const juce::Identifier TopKeyId;
    static const juce::Identifier FixedPitchId;
    static const juce::Identifier ChannelSelectId;
    static const juce::Identifier LeftLevelSignedTenthsOfPercentId;
    static const juce::Identifier RightLevelSignedTenthsOfPercentId;
    static const juce::Identifier ColorId;

    static constexpr int numZoneColors = 136;
    static const std::array<juce::uint32, numZoneColors> ZoneColors; // ARGB

    /** Gives the node its initial properties and a "Sample" child (without undo) and binds the cached values. */
    KeyZone(juce::ValueTree tree, juce::UndoManager* undoManager);
    ~KeyZone() override;

    /** Sets the colour to ZoneColors[index] (undoable); indices outside 0-135 are ignored. */
    void SetColor(int index);

    bool originalKeyFound = false;
    juce::CachedValue<int> tuneTenthsOfCents;
    juce::CachedValue<int> originalKey;
    juce::CachedValue<int> bottomKey; // inclusive
    juce::CachedValue<int> topKey;    // inclusive
    juce::CachedValue<bool> fixedPitch;
    juce::CachedValue<int> channelSelect; // 0 stereo, 1 left, 2 right
    juce::CachedValue<int> leftLevelSignedTenthsOfPercent;
    juce::CachedValue<int> rightLevelSignedTenthsOfPercent;
    juce::CachedValue<int> color; // ARGB
    std::unique_ptr<Sample> sample;
    juce::ValueTree tree;
    juce::UndoManager* undoManager;

private:
    JUCE_DECLARE_NON_COPYABLE(KeyZone)
};
} // namespace Orvane::Common
