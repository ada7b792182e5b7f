#pragma once
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** The level of an envelope stage in whole percent. The envelopes read it normalized (value / 100 with its
    modulations). Immutable after construction; any thread. */
class ParameterDescriptorEGLevelBase : public ScaledValueParameterDescriptor<1>
{
public:
    using ScaledValueParameterDescriptor<1>::ScaledValueParameterDescriptor;
};

/** "EG Level Bipolar": -100 ... 100 percent, "+" before positive values, modulatable, smoothed. */
class ParameterDescriptorEGBipolarLevel : public ParameterDescriptorEGLevelBase
{
public:
    ParameterDescriptorEGBipolarLevel();

    static const ParameterDescriptorEGBipolarLevel Instance;
};

/** The intensity of modulations of a unipolar extended level: -150 ... 150, so that a modulation can push the
    level across its whole range with room to spare; the magnitude stays the level's (100). */
class EGUnipolarExtendedLevelModulationIntensityParameterDescriptor : public ModulationIntensityParameterDescriptor
{
public:
    explicit EGUnipolarExtendedLevelModulationIntensityParameterDescriptor(const IntParameterDescriptor* target);

    int GetMinValue() const override; // -150
    int GetMaxValue() const override; // 150
};

/** "EG Level Unipolar Extended": 0 ... 100 percent, smoothed, modulatable through its own intensity descriptor. */
class ParameterDescriptorEGUnipolarExtendedLevel : public ParameterDescriptorEGLevelBase
{
public:
    ParameterDescriptorEGUnipolarExtendedLevel();

    static const ParameterDescriptorEGUnipolarExtendedLevel Instance;
};

/** What the curve descriptors share: how many integer steps make one whole curve unit. */
class ParameterDescriptorEGCurveSupport
{
public:
    virtual ~ParameterDescriptorEGCurveSupport() = default;
    virtual int GetScale() const = 0;
};

/** Text of the whole-unit curve: the number, with " (linear)" at 0 and below and " (exp/log)" at 10 and above.
    Reading takes the leading integer. */
class EGCurveTextConverter : public ParameterTextConverter
{
public:
    constexpr EGCurveTextConverter() = default;
    std::string ConvertValueToText(int value) const override;
    int ConvertTextToValue(const std::string& text) const override;
};

/** A curve 0 ... 10 whole units held in steps of 1 / N, stored as whole units (value / N), modulatable. With
    Annotated the text is EGCurveTextConverter's, otherwise the plain decimal number. */
template <int N, bool Annotated>
class ParameterDescriptorEGCurveBase : public ScaledValueParameterDescriptor<N>,
                                       public ParameterDescriptorEGCurveSupport
{
public:
    ParameterDescriptorEGCurveBase(const char* name, bool smooth);

    int GetScale() const override { return N; }

    static const EGCurveTextConverter sAnnotatedTextConverter;
};

/** "EG Curve Integer": integers 0 ... 10, not smoothed; the curve of the envelopes' stages. */
class ParameterDescriptorEGCurve : public ParameterDescriptorEGCurveBase<1, true>
{
public:
    ParameterDescriptorEGCurve();

    static const ParameterDescriptorEGCurve Instance;
};

/** "EG Curve Tenths": 0 ... 100 shown in tenths (0.0 ... 10.0), smoothed. */
class ParameterDescriptorEGCurveTenths : public ParameterDescriptorEGCurveBase<10, false>
{
public:
    ParameterDescriptorEGCurveTenths();

    static const ParameterDescriptorEGCurveTenths Instance;
};
} // namespace Orvane
