#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/AudioInputChannelSelectParameterDescriptor.h"
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

#include "Bank/AssignableMacroModifier.pb.h"
#include "Bank/InstrumentTrack.pb.h"
#include "Bank/LayerRotate.pb.h"
#include "Bank/Track.pb.h"

namespace Orvane
{
/** The static descriptors of audio bus channels, tracks, layer rotation and assignable macros, stored in the
    performance's messages. Built at start-up, then only read: any thread. */

/** A detune in whole cents, decimal text with "+", stored as the float cents, smoothed, not modulatable, coarse
    step 10. */
class TuneCentsParameterDescriptor : public CentsParameterDescriptorTemplate<1>
{
public:
    TuneCentsParameterDescriptor(const char* name, float minimumCents, float maximumCents)
        : CentsParameterDescriptorTemplate<1>(name, minimumCents, maximumCents, true, nullptr, false, true)
    {
    }
    int GetCoarseChangeMultiplier() const override { return 10; }
};

/** "Track Type": "Off", "Instrument", "Audio", "Aux", stored as the case of Track's oneof (0, 10, 12, 13). */
class TrackTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int, int, 4, 0>
    {
    public:
        using Message = VelkProtocolMessage::Track;
        constexpr StorageConverter()
            : TableMappingStorageConverter({0, Message::kInstrumentTrack, Message::kAudioTrack, Message::kAuxTrack})
        {
        }
    };

    TrackTypeParameterDescriptor();
    static const StorageConverter sStorageConverter;
};

/** "VEG Output Select": "X+", "X-", "Y+", "Y-", "Off", stored as 1, 2, 3, 4, 0; an unknown stored number reads as
    "Off". */
class VectorEGVolumeControlSelectParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int, int, 5, 4>
    {
    public:
        using Message = VelkProtocolMessage::InstrumentTrack;
        constexpr StorageConverter()
            : TableMappingStorageConverter(
                  {Message::VECTOR_EG_VOLUME_CONTROL_X_PLUS, Message::VECTOR_EG_VOLUME_CONTROL_X_MINUS,
                   Message::VECTOR_EG_VOLUME_CONTROL_Y_PLUS, Message::VECTOR_EG_VOLUME_CONTROL_Y_MINUS,
                   Message::VECTOR_EG_VOLUME_CONTROL_OFF})
        {
        }
    };

    VectorEGVolumeControlSelectParameterDescriptor();
    static const StorageConverter sStorageConverter;
};

/** "Layer Rotate Direction": "Forward", "Backward", "Forward/Backward", "Random", stored as LayerRotate.Direction. */
class ParameterDescriptorDirection : public FixedStringListParameterDescriptor
{
public:
    using StorageConverter = TableMappingStorageConverter<int, int, 4, 0>;

    ParameterDescriptorDirection();
    /** Built on first use. */
    static const StorageConverter& GetStorageConverter();

    static ParameterDescriptorDirection Instance;
};

/** "Assignable Macro Type": "Continuous (-/+)", "Continuous (+)", "Switch (-/+)", "Switch (0/+)", stored as
    AssignableMacroModifier.Type (0, 3, 2, 1). */
class AssignableMacroTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int, int, 4, 0>
    {
    public:
        using Message = VelkProtocolMessage::AssignableMacroModifier;
        constexpr StorageConverter()
            : TableMappingStorageConverter({Message::CONTINUOUS_MINUS_PLUS, Message::CONTINUOUS_ZERO_PLUS,
                                            Message::SWITCH_MINUS_PLUS, Message::SWITCH_ZERO_PLUS})
        {
        }
    };

    AssignableMacroTypeParameterDescriptor();
    static const StorageConverter sStorageConverter;
};

extern MinusInfinityGainDecibelParameterDescriptor OutputVolumeParamDescriptor;     // "Volume", up to +6.0 dB
extern AudioInputChannelSelectParameterDescriptor ParamDescAudioInputChannelSelect; // "Audio Input Channel Select"
extern TrackTypeParameterDescriptor sParamDescTrackType;
extern BasicParameterDescriptor OctaveShiftDescriptor;            // "Track Octave Shift", -3 ... 3
extern TuneCentsParameterDescriptor TrackTuneParameterDescriptor; // "Track Tune", ±100 cents
extern VectorEGVolumeControlSelectParameterDescriptor VectorEGVolumeControlSelectDescriptor;
extern BasicParameterDescriptor ParamDescNumLayersPerNote; // "Layer Rotate Layers Per Note", 1 ... 3
extern AssignableMacroTypeParameterDescriptor sParamDescAssignableMacroType;
} // namespace Orvane
