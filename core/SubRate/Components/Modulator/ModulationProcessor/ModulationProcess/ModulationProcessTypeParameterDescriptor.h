#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"

#include <cstdint>

namespace Orvane
{
/** The process kinds of a modulation-process slot, in the order of its "Type" values. */
enum class ModulationProcessType : int32_t
{
    Off = 0,
    Gate = 1,
    Offset = 2,
    Scale = 3,
    Shape = 4,
    Smooth = 5,
    Sum = 6,
    Quantize = 7,
};

/** "Modulation Process Type": the type of a modulation-process slot, 0 ... 7, shown by the process names and stored
    as the field number of the process in the ModulationProcess oneof. Immutable; any thread. */
class ModulationProcessTypeParameterDescriptor : public BasicParameterDescriptor
{
public:
    static constexpr int kNumTypes = 8;

    /** Type t is stored as entry t; a stored number that is no entry (or no integer) reads back as Off. */
    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::ModulationProcess::ModulationProcessTypeCase,
                                              ModulationProcessType, kNumTypes, ModulationProcessType::Off>
    {
    public:
        using Message = VelkProtocolMessage::ModulationProcess;
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  Message::kOff,
                  Message::kGate,
                  Message::kOffset,
                  Message::kScale,
                  Message::kShape,
                  Message::kSmooth,
                  Message::kSum,
                  Message::kQuantize,
              })
        {
        }
    };

    ModulationProcessTypeParameterDescriptor();

    /** The process name of 0 ... 7, the empty text for other integers, "Off" for a value that is no integer. */
    std::string ConvertValueToText(const ParameterValue& value) const override;

    static const StorageConverter sStorageConverter;
};

extern ModulationProcessTypeParameterDescriptor sParamDescModulationProcessType;
} // namespace Orvane
