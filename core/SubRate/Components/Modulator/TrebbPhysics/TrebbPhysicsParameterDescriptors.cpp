/*
 * Defines the physics modulator's parameter descriptors and the storage converters they point to.
 * Most rely on their base classes for text; the lag time converts its integer milliseconds to text
 * and back itself, and the two directions must agree on the decimal point and on the unit "msec".
 */
#include "SubRate/Components/Modulator/TrebbPhysics/TrebbPhysicsParameterDescriptors.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "Parameter/TextConverters/NumberText.h"

#include <locale>
#include <sstream>

namespace Orvane
{
namespace
{
// The index is the GravityContour value, so the order must match the storage table below, where
// "Steep" pairs with DEEP.
const char* const kGravityContourTexts[] = {"Gravity", "Linear", "Shallow", "Steep"};
} // namespace

FrameRateParameterDescriptor::FrameRateParameterDescriptor()
    : ScaledValueParameterDescriptor<100>("Time", 0.0f, 1.0f, false, nullptr, true, true)
{
}

// The base is constructed before controlTaper, so the taper receives a descriptor whose range is
// already set.
LagTimeParameterDescriptor::LagTimeParameterDescriptor()
    : ScaledValueParameterDescriptor<1000>("Trebb Physics Lag Time", 0.0f, 10.0f, false, nullptr, true, false),
      controlTaper(*this, 0.0f, 10.0f, 3.0f)
{
}

std::string LagTimeParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // A value of another type counts as 0 and shows as "0 msec".
    const int v = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
    const float seconds = static_cast<float>(v) / 1000.0f;
    std::ostringstream text;
    // A global locale could write a decimal comma, at which ConvertTextToValue would stop reading
    // the number.
    text.imbue(std::locale::classic());
    // 999 gives "999 msec", 1000 gives "1 sec" and 1500 gives "1.5 sec".
    if(seconds >= 1.0f)
        text << seconds << " sec";
    else
        text << seconds * 1000.0f << " msec";
    return text.str();
}

ParameterValue LagTimeParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    // With digits and points alone, end is npos and substr takes the whole text. A leading space
    // or minus sign makes end 0, which leaves no number to parse.
    const size_t end = text.find_first_not_of(".0123456789");
    double number = 0.0;
    // "250 msec" becomes 0.25 and returns 250, while "2 sec" or a plain "2" returns 2000. Only the
    // exact text "msec" selects milliseconds.
    if(!NumberText::ParseDecimal(text.substr(0, end), number))
        number = 0.0;
    else if(end != std::string::npos && text.find("msec", end) != std::string::npos)
        number /= 1000.0;
    // A typed "20" returns 20000, beyond the descriptor's 10000, so a caller that needs the range
    // must clip.
    return ParameterValue::Int32(NumberText::TruncateToIntSaturated(number * 1000.0));
}

constinit const ParameterDescriptorGravityContour::StorageConverter
    ParameterDescriptorGravityContour::sStorageConverter{
        {VelkProtocolMessage::TrebbPhysics::GRAVITY, VelkProtocolMessage::TrebbPhysics::LINEAR,
         VelkProtocolMessage::TrebbPhysics::SHALLOW, VelkProtocolMessage::TrebbPhysics::DEEP}};

ParameterDescriptorGravityContour::ParameterDescriptorGravityContour()
    : FixedStringListParameterDescriptor("Gravity Contour", kGravityContourTexts, 4, &sStorageConverter, false, 0)
{
}

// Position 25 is stored as 0.25; both position descriptors below share this converter.
constinit const ScaledFloatParameterStorageConverter<100> sNormalizedPositionStorageConverter{};

BasicParameterDescriptor ParamDescPosition("Position", 0, 100, nullptr, ParameterDescriptor::NumericInt,
                                           &sNormalizedPositionStorageConverter, true, true);
BasicParameterDescriptor ParamDescPositionNonMod("Non-mod Position", 0, 100, nullptr, ParameterDescriptor::NumericInt,
                                                 &sNormalizedPositionStorageConverter, false, false);
FrameRateParameterDescriptor ParamDescFrameRate;
ScaledValueParameterDescriptor<1> ParamDescLaunchCannonDegrees("Degrees", 0.0f, 360.0f, false,
                                                               &IntegerNumberParameterTextConverter<false>::Instance,
                                                               false, false);
ParameterDescriptorGravityContour sParamDescContour;
LagTimeParameterDescriptor ParamDescLagTime;
} // namespace Orvane
