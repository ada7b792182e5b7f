#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <cstdint>

namespace Orvane
{
/** The modulator kinds of a modulator slot, in the order of its "Type" values. */
enum class VoiceModulatorType : int32_t
{
    Off = 0,
    LFO = 1,
    EG = 2,
    ADSR = 3,
    AnalogADSR = 4,
    KeyTrack = 5,
    NoteTable = 6,
    StepSequencer = 7,
    NumberGenerator = 8,
    ModulationProcessor = 9,
    VectorEG = 10,
};

extern const char* const ModulatorTypeNames[11]; // "Off", "LFO", ... "Vector EG", for both descriptors

/** The type of a modulator slot: 0 ... 10, shown by the kind names, not modulatable, stored as the field number of
    the kind in the Modulator oneof. Immutable; any thread. */
class ParameterDescriptorCommonModulatorType : public FixedStringListParameterDescriptor
{
public:
    static constexpr int kNumTypes = 11;

    /** Type t is stored as entry t; a stored number that is no entry (or no integer, or the typeless vector_eg)
        reads back as Off. */
    class StorageConverter : public TableMappingStorageConverter<VelkProtocolMessage::Modulator::ModulatorTypeCase,
                                                                 VoiceModulatorType, kNumTypes, VoiceModulatorType::Off>
    {
    public:
        using Message = VelkProtocolMessage::Modulator;
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  Message::MODULATOR_TYPE_NOT_SET,
                  Message::kLfo,
                  Message::kEg,
                  Message::kAdsr,
                  Message::kAnalogAdsr,
                  Message::kKeyTrack,
                  Message::kNoteTable,
                  Message::kStepSequencer,
                  Message::kNumberGenerator,
                  Message::kModulationProcessor,
                  Message::kClassicVectorEg,
              })
        {
        }
    };

    /** name and names are static. */
    ParameterDescriptorCommonModulatorType(const char* name, const char* const* names, const StorageConverter* storage);
};

extern ParameterDescriptorCommonModulatorType sParameterDescriptorCommonModulatorType; // "Common Modulator Type"
extern ParameterDescriptorCommonModulatorType sParameterDescriptorVoiceModulatorType;  // "Voice Modulator Type"
} // namespace Orvane
