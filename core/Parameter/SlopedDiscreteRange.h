#pragma once
#include "Parameter/DiscreteRange.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/SlopedDiscreteRange.pb.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

namespace Orvane
{
/** The curve of a fade of a sloped range, stored as the SlopedDiscreteRange.Curve number. */
struct ParameterDescriptorCurveType
{
    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::SlopedDiscreteRange::Curve, int, 2, 0>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  VelkProtocolMessage::SlopedDiscreteRange::CURVE_LINEAR,
                  VelkProtocolMessage::SlopedDiscreteRange::CURVE_EXPONENTIAL,
              })
        {
        }
    };

    static const StorageConverter sStorageConverter;
};

/** A discrete range with a fade at each end: within a fade the weight of a position rises (or falls) in equal
    steps, along a straight line or a quarter sine, and GetMultiplier gives the weight of any position. Unless the
    slope starts are independent, the fade widths fit the range together (c + e <= hi - lo) and the slope starts
    follow from the bounds and the widths.
    Threads: as ServerObject; GetMultiplier reads the current values and may run on any thread. */
class SlopedDiscreteRange : public DiscreteRange
{
public:
    enum CurveType
    {
        Linear = 0,
        Exponential = 1,
    };

    explicit SlopedDiscreteRange(const char* name);
    ~SlopedDiscreteRange() override;

    void Initialize(const char* minimumName, const char* maximumName, const ParameterDescriptor* rangeDescriptor,
                    const char* minSlopeName, const char* maxSlopeName, const char* minSlopeStartName,
                    const char* maxSlopeStartName, const char* minCurveTypeName, const char* maxCurveTypeName,
                    const ParameterDescriptor* slopeDescriptor, bool independentSlopeStarts,
                    const ParameterDescriptor* slopeStartDescriptor);

    /** The weight of a position: 0 outside [lo, hi], 1 between the fades, and within a fade of width w one of its
        w + 1 steps of 1/(w + 1), shaped by the fade's curve. */
    float GetMultiplier(int position) const;

    /** The bounds' reset, then the six further values 0. */
    void Reset() override;
    /** The bounds' recall, then the six further values 0. A FloatDiscreteRange recall leaves them as they are. */
    void Recall(const VelkProtocolMessage::DiscreteRange& message) override;
    using DiscreteRange::Recall;

    void HandleChildLinkedValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void HandleChildLinkedValueChanged(Object* child, ChangeType changeType) override;

    LinkedValueObject& GetMinSlope() { return minSlope; }
    LinkedValueObject& GetMaxSlope() { return maxSlope; }
    LinkedValueObject& GetMinSlopeStart() { return minSlopeStart; }
    LinkedValueObject& GetMaxSlopeStart() { return maxSlopeStart; }
    IntParameter& GetMinCurveType() { return minCurveType; }
    IntParameter& GetMaxCurveType() { return maxCurveType; }
    bool HasIndependentSlopeStarts() const { return independentSlopeStarts; }

    static FixedStringListParameterDescriptor sParamDescCurveType; // "Linear", "Exponential"

private:
    void ShrinkMinSlope();
    void ShrinkMaxSlope();
    void ZeroSlopeValues();

    LinkedValueObject minSlope;
    LinkedValueObject maxSlope;
    LinkedValueObject minSlopeStart;
    LinkedValueObject maxSlopeStart;
    IntParameter minCurveType;
    IntParameter maxCurveType;
    bool independentSlopeStarts = false;
};
} // namespace Orvane
