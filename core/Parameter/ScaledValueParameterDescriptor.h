#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/StorageConverters/ScaledFloatParameterStorageConverter.h"
#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"

namespace Orvane
{
/** What the scaled descriptors of one factor N share: the default decimal text, the class-wide float storage, and
    the exponential taper. */
template <int N>
class ScaledValueParameterDescriptorSupport
{
public:
    /** Decimal text with divisor N. */
    class DefaultParameterTextConverter : public DecimalNumberParameterTextConverter
    {
    public:
        explicit constexpr DefaultParameterTextConverter(bool showPlus)
            : DecimalNumberParameterTextConverter(N, showPlus)
        {
        }
    };

    /** A piecewise-linear taper whose break points follow an exponential curve between a real minimum and maximum
        (curve constant c): the descriptor's minimum at 0, three points at 0.25, 0.5 and 0.75, its maximum at 1; a
        range across 0 puts 0 at its linear position and three points on either side. Single precision. */
    class ExpPiecewiseControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        ExpPiecewiseControlTaper(const ParameterDescriptor& descriptor, float realMinimum, float realMaximum,
                                 float curve);

    private:
        float curve;
        float exponentScale = 1.0f;
    };

    explicit constexpr ScaledValueParameterDescriptorSupport(bool showPlus) : defaultTextConverter(showPlus) {}

    /** The storage of every scaled descriptor of this N: the float real quantity. */
    static const ScaledFloatParameterStorageConverter<N> sParameterStorageConverter;

protected:
    DefaultParameterTextConverter defaultTextConverter;
};

template <int N>
constinit const ScaledFloatParameterStorageConverter<N>
    ScaledValueParameterDescriptorSupport<N>::sParameterStorageConverter{};

/** An int descriptor whose value is a real quantity times N (tenths for N = 10, halves for N = 2), stored as the
    real quantity and shown as a decimal unless a text converter of its own is given. The range is the real range
    times N, rounded. The coarse step is N. Immutable after construction; any thread. */
template <int N>
class ScaledValueParameterDescriptor : public BasicParameterDescriptor, public ScaledValueParameterDescriptorSupport<N>
{
public:
    /** text, when not null, replaces the default decimal text. */
    ScaledValueParameterDescriptor(const char* name, float realMinimum, float realMaximum, bool showPlus,
                                   const ParameterTextConverter* text, bool canModulate, bool smooth);

    int GetCoarseChangeMultiplier() const override { return N; }
};

extern template class ScaledValueParameterDescriptorSupport<1>;
extern template class ScaledValueParameterDescriptorSupport<2>;
extern template class ScaledValueParameterDescriptorSupport<10>;
extern template class ScaledValueParameterDescriptorSupport<100>;
extern template class ScaledValueParameterDescriptorSupport<1000>;
extern template class ScaledValueParameterDescriptor<1>;
extern template class ScaledValueParameterDescriptor<2>;
extern template class ScaledValueParameterDescriptor<10>;
extern template class ScaledValueParameterDescriptor<100>;
extern template class ScaledValueParameterDescriptor<1000>;
} // namespace Orvane
