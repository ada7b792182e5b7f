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

    static constexpr int maxTuneTenthsOfCents = 999;     // tune from -99.9 to 99.9 cents
    static constexpr int maxLevelTenthsOfPercent = 1000; // level offsets from -100.0 to 100.0 %
    static const juce::Identifier ColorId;

    static constexpr int numZoneColors = 136;
    static const std::array<juce::uint32, numZoneColors> ZoneColors; // ARGB

    /** Gives the node its initial properties and a "Sample" child (without undo) and binds the cached values. */
    KeyZone(juce::ValueTree tree, juce::UndoManager* undoManager);
    ~KeyZone() override;

    /** Sets the colour to ZoneColors[index] (undoable); indices outside 0-135 are ignored. */
    void SetColor(int index);

    /** Reads the file's header and metadata (not its data) into the sample, taking its length and loop, then
        sets the original key from the file's unity note or, when forceUseFileNameForKeyDetection is set or the
        file has none, from a note name at the end of the file name; originalKeyFound tells whether one was
        found. False, with the key and originalKeyFound unchanged, when the file can't be read. The last
        argument is not used. */
    bool ImportFromAudioFile(const juce::File& file, bool forceUseFileNameForKeyDetection, bool unused = false);

    /** Binds the zone's and its sample's cached values to another undo manager (nullptr: writes are not
        recorded). A zone being planned is set up without undo and bound to the multisample's undo manager
        before it can be added. */
    void SetUndoManager(juce::UndoManager* newUndoManager);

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
    void BindCachedValues();

    JUCE_DECLARE_NON_COPYABLE(KeyZone)
};
} // namespace Orvane::Common
