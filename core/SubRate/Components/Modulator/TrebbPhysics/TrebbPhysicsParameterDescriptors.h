#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StorageConverters/ScaledFloatParameterStorageConverter.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/TrebbPhysics/TrebbPhysics.pb.h"

#include <string>

/** The descriptors of the physics modulator's parameters (positions, frame rate, launch direction, gravity contour
    and lag time), built once at start-up for any object that registers such parameters. Immutable; any thread. */
namespace Orvane
{
/** "Time": the frame rate 0.00 ... 1.00 (value / 100), coarse step 0.10. */
class FrameRateParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    FrameRateParameterDescriptor();
    int GetCoarseChangeMultiplier() const override { return 10; }
};

/** "Trebb Physics Lag Time": 0 ... 10000 milliseconds, stored as float seconds, shown as "250 msec" below one second
    and "1.5 sec" from one second on. The control follows 11^p - 1 seconds. */
class LagTimeParameterDescriptor : public ScaledValueParameterDescriptor<1000>
{
public:
    LagTimeParameterDescriptor();

    int GetCoarseChangeMultiplier() const override { return 1000; }
    std::string GetUnitText() const override { return {}; } // the unit is part of the text
    int GetMaxTextLength() const override { return 0; }
    /** Up to six significant digits without trailing zeros, then " sec" or " msec". Not clipped. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** The leading digits and points as a decimal number (0 when they do not parse), milliseconds when the rest
        holds "msec", else seconds; times 1000 toward zero, saturating at the int range. Not clipped. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    const ParameterControlTaper* GetControlTaper() const override { return &controlTaper; }

private:
    ScaledValueParameterDescriptorSupport<1000>::ExpPiecewiseControlTaper controlTaper;
};

/** The gravity point's contours, as the descriptor's values. */
enum class GravityContour : int32_t
{
    Gravity = 0,
    Linear = 1,
    Shallow = 2,
    Steep = 3,
};

/** "Gravity Contour": "Gravity", "Linear", "Shallow", "Steep", stored as the TrebbPhysics Contour numbers. */
class ParameterDescriptorGravityContour : public FixedStringListParameterDescriptor
{
public:
    using StorageConverter = TableMappingStorageConverter<VelkProtocolMessage::TrebbPhysics::Contour, GravityContour, 4,
                                                          GravityContour::Gravity>;

    ParameterDescriptorGravityContour();

    static const StorageConverter sStorageConverter;
};

/** Positions 0 ... 100 stored as value / 100. */
extern const ScaledFloatParameterStorageConverter<100> sNormalizedPositionStorageConverter;

extern BasicParameterDescriptor ParamDescPosition;                     // "Position", modulatable, smoothed
extern BasicParameterDescriptor ParamDescPositionNonMod;               // "Non-mod Position"
extern FrameRateParameterDescriptor ParamDescFrameRate;                // "Time"
extern ScaledValueParameterDescriptor<1> ParamDescLaunchCannonDegrees; // "Degrees", 0 ... 360
extern ParameterDescriptorGravityContour sParamDescContour;            // "Gravity Contour"
extern LagTimeParameterDescriptor ParamDescLagTime;                    // "Trebb Physics Lag Time"
} // namespace Orvane
