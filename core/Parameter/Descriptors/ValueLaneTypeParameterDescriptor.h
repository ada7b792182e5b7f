#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

#include <array>
#include <atomic>

namespace Orvane
{
/** The type of a value lane of the step generator, 0 (none) ... 11, stored as the case number of the lane oneof of
    RhythmicStepGeneratorLane. Each descriptor offers only some types: 0 is always valid, another type only while it
    is offered. Offers are set by the lane list that owns the descriptor; any thread reads them. */
class ValueLaneTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    static constexpr int kNumLaneTypes = 12;

    /** Lane type to oneof case; an unknown stored case reads as type 0. */
    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::RhythmicStepGeneratorLane::LaneCase, int,
                                              kNumLaneTypes, 0>
    {
    public:
        using Lane = VelkProtocolMessage::RhythmicStepGeneratorLane;
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  Lane::LANE_NOT_SET,
                  Lane::kQm7,
                  Lane::kVt8,
                  Lane::kJorv,
                  Lane::kPitch,
                  Lane::kStepSeq,
                  Lane::kVectorEg,
                  Lane::kVolume,
                  Lane::kPulseWidth,
                  Lane::kShape,
                  Lane::kFixedModPitch,
                  Lane::kFixedModStepSeq,
              })
        {
        }
    };

    /** strings: the 12 display texts of the lane types. No type but 0 is offered at first. */
    ValueLaneTypeParameterDescriptor(const char* name, const char* const* strings);

    void SetTypeOffered(int type, bool offered); // nothing for a type outside 0 ... 11
    bool IsTypeOffered(int type) const;

    /** A value of another kind is valid, an int outside 0 ... 11 is not, 0 is, another type while it is offered. */
    bool IsValidValue(const ParameterValue& value) const override;

    static const StorageConverter sStorageConverter;

private:
    std::array<std::atomic<bool>, kNumLaneTypes> offered{};
};
} // namespace Orvane
