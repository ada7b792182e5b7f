/*
 * Holds a zone's settings in a value tree node and gives typed access to them through cached
 * values that read and write that node. The constructor writes the defaults, adds the sample's
 * child node and then binds. Changing the undo manager needs a new binding, since a cached value
 * keeps the manager it was bound with. An import lets the sample read the file first and then
 * looks for the original key in what was read.
 */
#include "KeyZone.h"

#include "OriginalKeyDetector.h"

namespace Orvane::Common
{
const juce::Identifier KeyZone::SampleId("Sample");
const juce::Identifier KeyZone::TuneTenthsOfCentsId("TuneTenthsOfCents");
const juce::Identifier KeyZone::OriginalKeyId("OriginalKey");
const juce::Identifier KeyZone::BottomKeyId("BottomKey");
const juce::Identifier KeyZone::TopKeyId("TopKey");
const juce::Identifier KeyZone::FixedPitchId("FixedPitch");
const juce::Identifier KeyZone::ChannelSelectId("ChannelSelect");
const juce::Identifier KeyZone::LeftLevelSignedTenthsOfPercentId("LeftLevelSignedTenthsOfPercent");
const juce::Identifier KeyZone::RightLevelSignedTenthsOfPercentId("RightLevelSignedTenthsOfPercent");
const juce::Identifier KeyZone::ColorId("Color");

// clang-format off
const std::array<juce::uint32, KeyZone::numZoneColors> KeyZone::ZoneColors = {{
    0xFF611988, 0xFF3B3F68, 0xFF33658A, 0xFF1B8EA3, 0xFF2F6042, 0xFFE3E36A, 0xFFC14D00, 0xFF5E1825,
    0xFF675C70, 0xFF4C2E4D, 0xFF732E5C, 0xFF992E53, 0xFFB32D2D, 0xFFCC7A52, 0xFFE5C17E, 0xFFF2F2AA,
    0xFFF3FFD9, 0xFFD9D9C3, 0xFFC1B6A2, 0xFFA1887C, 0xFF845C5C, 0xFF73535E, 0xFF5B4654, 0xFF423942,
    0xFF7B6575, 0xFF4D2E37, 0xFF73342E, 0xFF99592E, 0xFFB3912D, 0xFFC2CC52, 0xFFBCE57E, 0xFFBCF2AA,
    0xFFD9FFD0, 0xFFC8D9C3, 0xFFB5C1A2, 0xFF9EA17C, 0xFF847A5C, 0xFF736053, 0xFF5B4846, 0xFF42393C,
    0xFF876E6E, 0xFF4D3C2E, 0xFF73672E, 0xFF89992E, 0xFF70B32D, 0xFF66CC52, 0xFF7EE58D, 0xFFAAF2CE,
    0xFFD9FFE0, 0xFFC3D9CE, 0xFFA2C1A6, 0xFF82A17C, 0xFF70845C, 0xFF6E7353, 0xFF5B5746, 0xFF423D39,
    0xFF7B7565, 0xFF474D2E, 0xFF4B732E, 0xFF39992E, 0xFF2DB34E, 0xFF52CC99, 0xFF7EE5DA, 0xFFAAE0F2,
    0xFFD9E9FF, 0xFFC3D3D9, 0xFFA2C1BE, 0xFF7CA191, 0xFF5C8466, 0xFF567353, 0xFF4F5B46, 0xFF404239,
    0xFF62705C, 0xFF2E4D2E, 0xFF2E7345, 0xFF2E9975, 0xFF2DB3B3, 0xFF52A3CC, 0xFF7EA1E5, 0xFFAAAAF2,
    0xFFE5D9FF, 0xFFC3C3D9, 0xFFA2ADC1, 0xFF7C94A1, 0xFF5C8484, 0xFF537368, 0xFF465B4D, 0xFF394239,
    0xFF5C7065, 0xFF2E4D45, 0xFF2E6D73, 0xFF2E6D99, 0xFF2D4EB3, 0xFF5C52CC, 0xFFA87EE5, 0xFFE0AAF2,
    0xFFFFD9FC, 0xFFD3C3D9, 0xFFAFA2C1, 0xFF7F7CA1, 0xFF5C6684, 0xFF536673, 0xFF46595B, 0xFF394240,
    0xFF65787B, 0xFF2E3E4D, 0xFF2E3973, 0xFF3F2E99, 0xFF702DB3, 0xFFB852CC, 0xFFE57ED5, 0xFFF2AACE,
    0xFFFFD9E0, 0xFFD9C3CE, 0xFFC1A2BC, 0xFF9B7CA1, 0xFF705C84, 0xFF585373, 0xFF46495B, 0xFF393E42,
    0xFF5C5F70, 0xFF352E4D, 0xFF562E73, 0xFF8F2E99, 0xFFB32D91, 0xFFCC5285, 0xFFE57E88, 0xFFF2BCAA,
    0xFFFFEED9, 0xFFD9C8C3, 0xFFC1A2A5, 0xFFA17C8B, 0xFF845C7A, 0xFF705373, 0xFF52465B, 0xFF3B3942,
}};
// clang-format on

KeyZone::KeyZone(juce::ValueTree zoneTree, juce::UndoManager* undo) : tree(zoneTree), undoManager(undo)
{
    // Passing no undo manager keeps the creation of a zone out of the undo history. These calls
    // overwrite whatever the given node already held under the same names.
    tree.setProperty(TuneTenthsOfCentsId, 0, nullptr);
    tree.setProperty(OriginalKeyId, 60, nullptr);
    tree.setProperty(BottomKeyId, 0, nullptr);
    tree.setProperty(TopKeyId, 127, nullptr);
    tree.setProperty(FixedPitchId, false, nullptr);
    tree.setProperty(ChannelSelectId, 0, nullptr);
    tree.setProperty(LeftLevelSignedTenthsOfPercentId, 0.0, nullptr);
    tree.setProperty(RightLevelSignedTenthsOfPercentId, 0.0, nullptr);
    tree.setProperty(ColorId, 0, nullptr);

    juce::ValueTree sampleTree(SampleId);
    tree.addChild(sampleTree, 0, nullptr);
    sample = std::make_unique<Sample>(sampleTree, undoManager);

    BindCachedValues();
}

void KeyZone::BindCachedValues()
{
    // The last argument is what the value reads while the property is missing, so a node without a
    // top key would read 0 here, not the 127 the constructor writes.
    tuneTenthsOfCents.referTo(tree, TuneTenthsOfCentsId, undoManager, 0);
    originalKey.referTo(tree, OriginalKeyId, undoManager, 0);
    bottomKey.referTo(tree, BottomKeyId, undoManager, 0);
    topKey.referTo(tree, TopKeyId, undoManager, 0);
    fixedPitch.referTo(tree, FixedPitchId, undoManager, false);
    channelSelect.referTo(tree, ChannelSelectId, undoManager, 0);
    leftLevelSignedTenthsOfPercent.referTo(tree, LeftLevelSignedTenthsOfPercentId, undoManager, 0);
    rightLevelSignedTenthsOfPercent.referTo(tree, RightLevelSignedTenthsOfPercentId, undoManager, 0);
    color.referTo(tree, ColorId, undoManager, 0);
}

void KeyZone::SetUndoManager(juce::UndoManager* newUndoManager)
{
    // Must be set before the binding, which takes the manager from this member.
    undoManager = newUndoManager;
    BindCachedValues();
    sample->SetUndoManager(newUndoManager);
}

KeyZone::~KeyZone() = default;

void KeyZone::SetColor(int index)
{
    if(index < 0 || index >= numZoneColors)
        return;
    // The opaque alpha sets the top bit, so the stored int is negative: index 0, 0xFF611988,
    // becomes -10413688. Readers cast it back to an unsigned value before making a colour.
    color = static_cast<int>(ZoneColors[static_cast<size_t>(index)]);
}

bool KeyZone::ImportFromAudioFile(const juce::File& file, bool forceUseFileNameForKeyDetection, bool)
{
    if(!sample->ReadFromAudioFile(file, true, false))
        return false;

    // Negative stands for no key found; 0 is a valid key, so the tests below compare with zero.
    int key = -1;
    if(!forceUseFileNameForKeyDetection)
    {
        // The lock covers only the look at the source; it is released before the file name is
        // searched and the property written.
        const std::lock_guard<std::mutex> lock(sample->sourceLock);
        if(sample->source != nullptr)
            key = OriginalKeyDetector::FromMetadata(sample->source->metadata);
    }
    if(key < 0)
        key = OriginalKeyDetector::FromFileName(sample->file);
    // Without a key the property keeps its value, 60 in a new zone; originalKeyFound tells that
    // apart from a detected 60.
    if(key >= 0)
        originalKey = key;
    originalKeyFound = key >= 0;
    return true;
}
} // namespace Orvane::Common
