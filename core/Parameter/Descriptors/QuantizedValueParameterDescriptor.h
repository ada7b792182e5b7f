#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

namespace Orvane
{
/** What the quantized descriptors share: the decimal text and the float storage of an int that counts units of a
    fixed scale (units per whole displayed unit, for example 750 sub-rate intervals per second). */
class QuantizedValueParameterDescriptorSupport
{
public:
    /** The value / scale in fixed notation, with as many decimals as one unit needs (750 per second: 4, so one
        unit reads 0.0013; 1000: 3; 48000: 6), "+" before positive values when showPlus is set. Reading parses a
        decimal number ("." decimal point, "," thousands separator) and takes the nearest int to scale times it
        (halves to even); text that does not parse reads as 0, a number beyond the int range (infinity included)
        saturates, NaN reads as 0. Immutable after construction; any thread. */
    class DefaultParameterTextConverter : public ParameterTextConverter
    {
    public:
        /** scale > 0. */
        DefaultParameterTextConverter(float scale, bool showPlus);

        std::string ConvertValueToText(int value) const override;
        int ConvertTextToValue(const std::string& text) const override;

        float GetScale() const { return scale; }
        int GetDecimals() const { return decimals; }
        bool GetShowPlus() const { return showPlus; }

    private:
        float scale;
        int decimals;
        bool showPlus;
    };

    /** Stores the int v as the float v / scale and reads a stored float f back as the int nearest to f × scale
        (halves to even; beyond the int range, infinity included, it saturates; NaN reads as 0). A value of another
        kind converts as 0; the descriptor clips what comes back. Immutable after construction; any thread. */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        explicit constexpr StorageConverter(float scale) : scale(scale) {}

        ParameterValue ConvertValueToStorage(const ParameterDescriptor& descriptor,
                                             const ParameterValue& value) const override;
        ParameterValue ConvertValueFromStorage(const ParameterDescriptor& descriptor,
                                               const ParameterValue& stored) const override;

    private:
        float scale;
    };

    QuantizedValueParameterDescriptorSupport(float scale, bool showPlus);

    float GetScale() const { return scale; }

protected:
    float scale;
    StorageConverter storageConverterForScale;
    DefaultParameterTextConverter defaultTextConverter;
};

/** An int descriptor that counts units of a fixed scale and shows and stores the real quantity (value / scale):
    the real range minimum ... maximum becomes floor(minimum × scale) ... ceil(maximum × scale), in single precision.
    Smoothed. Immutable after construction; any thread. */
class QuantizedValueParameterDescriptor : public BasicParameterDescriptor,
                                          public QuantizedValueParameterDescriptorSupport
{
public:
    /** scale > 0; text, when null, is the descriptor's own decimal text (with "+" when the minimum is below 0).
        With canModulate a plain intensity descriptor is made. */
    QuantizedValueParameterDescriptor(const char* name, float minimum, float maximum, float scale,
                                      const ParameterTextConverter* text, bool canModulate);
};
} // namespace Orvane
