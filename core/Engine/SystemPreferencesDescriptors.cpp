/*
 * Defines the descriptors of the global settings: their ranges, their texts and, where it differs
 * from the value, their stored form. Most are string lists that hand a table and its length to a
 * common base; master tune and auto power off add conversions of their own. The tables hold only
 * addresses of literals and are therefore ready before any descriptor is constructed, while the
 * descriptor objects at the end are built in the order of their definitions.
 */
#include "Engine/SystemPreferencesDescriptors.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "Parameter/TextConverters/NumberText.h"

#include <cmath>
#include <cstdio>

using Orvane::FixedStringListParameterDescriptor;
using Orvane::ParameterValue;

// The length of each table is repeated as a number in the constructor that uses it, so adding or
// removing an entry means changing both. The order of entries matters too, since a list carries no
// values beside its texts.
const char* const VelocityCurveStrings[9] = {"1 (Heavy)", "2", "3",         "4 (Normal)", "5",
                                             "6",         "7", "8 (Light)", "9 (Wide)"};
const char* const AftertouchCurveStrings[8] = {"1 (Heavy)", "2",           "3 (Normal)",  "4",
                                               "5 (Light)", "6 (24-Step)", "7 (12-Step)", "8 (Random)"};
const char* const MidiClockSourceStrings[4] = {"Off", "Internal", "External", "Auto"};
const char* const MidiConvertPositionStrings[2] = {"Pre-MIDI", "Post-MIDI"};
const char* const AftertouchSourceStrings[4] = {"Off", "Channel", "Poly", "Channel+Poly"};
const char* const PatchProgPerfScaleTransposeStrings[2] = {"Within Scale", "Transposes Scale"};
const char* const USBGadgetModeStrings[2] = {"RNDIS", "NCM"};
const char* const TrebbPhysicsMidiProtocolStrings[6] = {"None",    "18-20, 105-110", "18-20, 114-119",
                                                        "102-110", "111-119",        "18-19 + SysEx"};
const char* const AutoPowerOffText[2] = {"Disabled", "4 Hours"};

MasterTuneParameterDescriptor::MasterTuneParameterDescriptor(const char* name)
    : CentsParameterDescriptorTemplate<1>(name, -50.0f, 50.0f, true, nullptr, false, true)
{
}

// Appends the resulting pitch of the 440 Hz reference to the cents: 0 gives 440.00 Hz and 50 gives
// 452.89 Hz.
std::string MasterTuneParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // ClipValue changes its argument, so a copy is clipped and the caller's value stays as it is.
    ParameterValue clipped = value;
    ClipValue(clipped);
    const int cents = clipped.GetInt32();
    // The factor is 1/1200, as an octave has 1200 cents and doubles the frequency.
    const float hertz = 440.0f * std::exp2((float) cents * 0.00083333335f);
    // Within the clipped range the text has 12 characters, such as " (452.89 Hz)", and fits with
    // its terminator.
    char pitch[32];
    std::snprintf(pitch, sizeof(pitch), " (%.2f Hz)", (double) hertz);
    return textConverter->ConvertValueToText(cents) + " cents" + pitch;
}

ParameterValue MasterTuneParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    // Keeps only the leading run of number characters, so the text made by ConvertValueToText can
    // be read back: "12 cents (443.06 Hz)" gives "12". Text that starts with anything else, even a
    // space, gives an empty number.
    const std::string number = text.substr(0, text.find_first_not_of("+-.0123456789"));
    double parsed = 0.0;
    // Text that cannot be parsed counts as 0 cents, the untuned pitch, instead of raising an
    // error.
    if(!Orvane::NumberText::ParseDecimal(number, parsed))
        parsed = 0.0;
    // Held within the int range before the clip, so that a huge text lands on the maximum, not anywhere.
    ParameterValue value = ParameterValue::Int32(Orvane::NumberText::RoundToIntSaturated(parsed));
    ClipValue(value);
    return value;
}

VelocityCurveParameterDescriptor::VelocityCurveParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, VelocityCurveStrings, 9, &tableStorageConverter, false, 0)
{
}

AftertouchCurveParameterDescriptor::AftertouchCurveParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, AftertouchCurveStrings, 8, &tableStorageConverter, false, 0)
{
}

MidiClockSourceParameterDescriptor::MidiClockSourceParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, MidiClockSourceStrings, 4, &tableStorageConverter, false, 0)
{
}

MidiConvertPositionParameterDescriptor::MidiConvertPositionParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, MidiConvertPositionStrings, 2, &tableStorageConverter, false, 0)
{
}

AftertouchSourceParameterDescriptor::AftertouchSourceParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, AftertouchSourceStrings, 4, &tableStorageConverter, false, 0)
{
}

PatchProgPerfScaleTransposeParameterDescriptor::PatchProgPerfScaleTransposeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, PatchProgPerfScaleTransposeStrings, 2, &tableStorageConverter, false, 0)
{
}

USBGadgetModeParameterDescriptor::USBGadgetModeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, USBGadgetModeStrings, 2, &tableStorageConverter, false, 0)
{
}

// No storage converter is passed, unlike in the other string lists here: the two overrides below
// do the conversion.
AutoPowerOffParameterDescriptor::AutoPowerOffParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, AutoPowerOffText, 2, nullptr, false, 0)
{
}

ParameterValue AutoPowerOffParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    ParameterValue clipped = value;
    ClipValue(clipped);
    // The stored form is 240 or 0, not the list position, so it must stay matched with the reading
    // side below.
    return ParameterValue::Int32(clipped.GetInt32() == 1 ? 240 : 0);
}

ParameterValue AutoPowerOffParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    // Any positive stored number selects the second entry. A stored 60 therefore reads as 1 and
    // would be written back as 240.
    return ParameterValue::Int32(value.GetInt32() > 0 ? 1 : 0);
}

// The last argument is 1 here, where the other string lists pass 0.
TrebbPhysicsMidiProtocolParameterDescriptor::TrebbPhysicsMidiProtocolParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, TrebbPhysicsMidiProtocolStrings, 6, &tableStorageConverter, false, 1)
{
}

AutoPowerOffParameterDescriptor AutoPowerOffParameterDescriptor::Instance("Auto Power Off Time");
TrebbPhysicsMidiProtocolParameterDescriptor
    TrebbPhysicsMidiProtocolParameterDescriptor::Instance("Trebb Physics MIDI Protocol");

namespace Orvane
{
// SystemPreferences clips through this object before it stores the tune, so the range given in the
// constructor also bounds what the engine reads: -0.5 to 0.5 semitones.
MasterTuneParameterDescriptor ParamDescMasterTune("Master Tune");
IntegerParameterDescriptor ParamDescTranspose("Global Transpose", -12, 12,
                                              &IntegerNumberParameterTextConverter<true>::Instance,
                                              ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor ParamDescOctaveShift("Global Octave Shift", -4, 4,
                                                &IntegerNumberParameterTextConverter<true>::Instance,
                                                ParameterDescriptor::NumericInt, nullptr, false, false);
VelocityCurveParameterDescriptor ParamDescVelocityCurve("Velocity Curve");
AftertouchCurveParameterDescriptor ParamDescAftertouchCurve("Aftertouch Curve");
MidiClockSourceParameterDescriptor ParamDescMidiClockSource("Midi Clock Source");
MidiConvertPositionParameterDescriptor ParamDescMidiConvertPosition("Convert Position");
AftertouchSourceParameterDescriptor ParamDescAftertouchSource("Aftertouch CSourceurve");
PatchProgPerfScaleTransposeParameterDescriptor ParamDescPatchProgPerfScaleTranspose("Patch/Prog/Perf Transpose");
USBGadgetModeParameterDescriptor ParamDescUsbGadgetMode("USB Gadget Mode");
// SystemPreferences clips its half-second count with this descriptor and multiplies it by 24000 in
// int arithmetic. The maximum of 60 seconds is 120 half seconds, or 22500 ticks; a wider range
// must still keep that product within int.
LinearTimeParameterDescriptor<2> QvnHoldTimeDescriptor("QVN Hold Time", 0.0f, 60.0f, false, false);
IntegerParameterDescriptor NetworkNodeParameterDescriptor("Network Node", 1, 254, nullptr,
                                                          ParameterDescriptor::NumericInt, nullptr, false, false);
} // namespace Orvane
