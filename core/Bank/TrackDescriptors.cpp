/*
 * Defines the name lists, storage converters and global descriptor objects for tracks, layer
 * rotation and assignable macros. Where a descriptor has both a name list and a converter, the two
 * are matched by position, so an entry added or moved in one needs the same change in the other.
 * The converters are ready before the descriptors that take their addresses are constructed.
 */
#include "Bank/TrackDescriptors.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
namespace
{
constexpr const char* kAudioInputChannelSelectNames[] = {"Original", "L", "R"};
constexpr const char* kTrackTypeNames[] = {"Off", "Instrument", "Audio", "Aux"};
// "Off" comes last here although it is stored as 0; its index 4 is also the converter's fallback
// for unknown numbers.
constexpr const char* kVectorEGOutputSelectNames[] = {"X+", "X-", "Y+", "Y-", "Off"};
constexpr const char* kLayerRotateDirectionNames[] = {"Forward", "Backward", "Forward/Backward", "Random"};
// This order differs from the stored numbers: index 1 is stored as 3 and index 3 as 1, so the
// converter is needed to keep saved settings right.
constexpr const char* kAssignableMacroTypeNames[] = {"Continuous (-/+)", "Continuous (+)", "Switch (-/+)",
                                                     "Switch (0/+)"};
} // namespace

// With constinit the compiler rejects a converter that would need initialisation at run time, so
// its address can be handed to a descriptor built at start-up.
constinit const TrackTypeParameterDescriptor::StorageConverter TrackTypeParameterDescriptor::sStorageConverter;

TrackTypeParameterDescriptor::TrackTypeParameterDescriptor()
    : FixedStringListParameterDescriptor("Track Type", kTrackTypeNames, 4, &sStorageConverter, false, 0)
{
}

constinit const VectorEGVolumeControlSelectParameterDescriptor::StorageConverter
    VectorEGVolumeControlSelectParameterDescriptor::sStorageConverter;

VectorEGVolumeControlSelectParameterDescriptor::VectorEGVolumeControlSelectParameterDescriptor()
    : FixedStringListParameterDescriptor("VEG Output Select", kVectorEGOutputSelectNames, 5, &sStorageConverter, false,
                                         0)
{
}

// Its constructor calls GetStorageConverter, so the converter is built by then at the latest.
ParameterDescriptorDirection ParameterDescriptorDirection::Instance;

ParameterDescriptorDirection::ParameterDescriptorDirection()
    : FixedStringListParameterDescriptor("Layer Rotate Direction", kLayerRotateDirectionNames, 4,
                                         &GetStorageConverter(), false, 0)
{
}

const ParameterDescriptorDirection::StorageConverter& ParameterDescriptorDirection::GetStorageConverter()
{
    using Message = VelkProtocolMessage::LayerRotate;
    // A local static is built by the first call, even if several threads arrive at once, so no
    // start-up order between source files matters.
    static const StorageConverter converter(
        {Message::FORWARD, Message::BACKWARD, Message::FORWARD_BACKWARD, Message::RANDOM});
    return converter;
}

constinit const AssignableMacroTypeParameterDescriptor::StorageConverter
    AssignableMacroTypeParameterDescriptor::sStorageConverter;

AssignableMacroTypeParameterDescriptor::AssignableMacroTypeParameterDescriptor()
    : FixedStringListParameterDescriptor("Assignable Macro Type", kAssignableMacroTypeNames, 4, &sStorageConverter,
                                         false, 0)
{
}

// The objects from here on are built in the order written. Start-up code in other source files
// cannot count on them being ready, as the order between files is not fixed.
MinusInfinityGainDecibelParameterDescriptor OutputVolumeParamDescriptor("Volume", 6.0f, true);
AudioInputChannelSelectParameterDescriptor ParamDescAudioInputChannelSelect("Audio Input Channel Select",
                                                                            kAudioInputChannelSelectNames);
TrackTypeParameterDescriptor sParamDescTrackType;
BasicParameterDescriptor OctaveShiftDescriptor("Track Octave Shift", -3, 3,
                                               &IntegerNumberParameterTextConverter<true>::Instance,
                                               ParameterDescriptor::NumericInt, nullptr, false, false);
TuneCentsParameterDescriptor TrackTuneParameterDescriptor("Track Tune", -100.0f, 100.0f);
VectorEGVolumeControlSelectParameterDescriptor VectorEGVolumeControlSelectDescriptor;
BasicParameterDescriptor ParamDescNumLayersPerNote("Layer Rotate Layers Per Note", 1, 3,
                                                   &IntegerNumberParameterTextConverter<false>::Instance,
                                                   ParameterDescriptor::NumericInt, nullptr, false, false);
AssignableMacroTypeParameterDescriptor sParamDescAssignableMacroType;
} // namespace Orvane
