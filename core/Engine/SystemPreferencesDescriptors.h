#pragma once
#include "Engine/SystemPreferences.pb.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

// The descriptors of the instrument's global settings, the parameters of VelkProtocolMessage::SystemPreferences.
// None is modulatable. Immutable after construction; any thread.

/** The master tune in whole cents, -50 ... +50, smoothed, stored as the float cents. Its text shows the cents and
    the tuning of A ("+10 cents (442.55 Hz)"); a text reads from its leading run of "+", "-", "." and digits as a
    decimal number rounded to the nearest int (held within the int range), then clipped. No unit text; coarse
    step 10. */
class MasterTuneParameterDescriptor : public Orvane::CentsParameterDescriptorTemplate<1>
{
public:
    explicit MasterTuneParameterDescriptor(const char* name);

    std::string ConvertValueToText(const Orvane::ParameterValue& value) const override;
    Orvane::ParameterValue ConvertTextToValue(const std::string& text) const override;
    std::string GetUnitText() const override { return {}; }
    int GetCoarseChangeMultiplier() const override { return 10; }
};

/** "1 (Heavy)" ... "9 (Wide)", stored as VelocityCurve; an unknown stored number reads "4 (Normal)". */
class VelocityCurveParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::VelocityCurve, int, 9, 3>
    {
    public:
        constexpr StorageConverter();
    };

    explicit VelocityCurveParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "1 (Heavy)" ... "8 (Random)", stored as AftertouchCurve; an unknown stored number reads "3 (Normal)". */
class AftertouchCurveParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::AftertouchCurve, int, 8,
                                                      2>
    {
    public:
        constexpr StorageConverter();
    };

    explicit AftertouchCurveParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "Off", "Internal", "External", "Auto", stored as MidiClockSource; an unknown stored number reads "Off". */
class MidiClockSourceParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::MidiClockSource, int, 4,
                                                      0>
    {
    public:
        constexpr StorageConverter();
    };

    explicit MidiClockSourceParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "Pre-MIDI", "Post-MIDI", stored as MidiConvertPosition; an unknown stored number reads "Pre-MIDI". */
class MidiConvertPositionParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::MidiConvertPosition, int,
                                                      2, 0>
    {
    public:
        constexpr StorageConverter();
    };

    explicit MidiConvertPositionParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "Off", "Channel", "Poly", "Channel+Poly", stored as AftertouchSource; an unknown stored number reads
    "Channel+Poly". */
class AftertouchSourceParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::AftertouchSource, int, 4,
                                                      3>
    {
    public:
        constexpr StorageConverter();
    };

    explicit AftertouchSourceParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "Within Scale", "Transposes Scale", stored as PatchProgPerfScaleTranspose; an unknown stored number reads
    "Within Scale". */
class PatchProgPerfScaleTransposeParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public Orvane::TableMappingStorageConverter<
                                 VelkProtocolMessage::SystemPreferences::PatchProgPerfScaleTranspose, int, 2, 0>
    {
    public:
        constexpr StorageConverter();
    };

    explicit PatchProgPerfScaleTransposeParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "RNDIS", "NCM", stored as USBGadgetMode; an unknown stored number reads "NCM". */
class USBGadgetModeParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::USBGadgetMode, int, 2, 1>
    {
    public:
        constexpr StorageConverter();
    };

    explicit USBGadgetModeParameterDescriptor(const char* name);

private:
    StorageConverter tableStorageConverter;
};

/** "Disabled", "4 Hours", stored as minutes: "4 Hours" as 240, "Disabled" as 0; any stored number above 0 reads
    "4 Hours". */
class AutoPowerOffParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    explicit AutoPowerOffParameterDescriptor(const char* name);

    Orvane::ParameterValue ConvertValueToStorage(const Orvane::ParameterValue& value) const override;
    Orvane::ParameterValue ConvertValueFromStorage(const Orvane::ParameterValue& value) const override;

    static AutoPowerOffParameterDescriptor Instance; // "Auto Power Off Time"
};

/** The controller set of Trebb Physics keyboards, stored as TrebbPhysicsMidiProtocol. "None" (index 0) is listed
    but not selectable: the range starts at index 1, and an unknown stored number reads index 1. */
class TrebbPhysicsMidiProtocolParameterDescriptor : public Orvane::FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public Orvane::TableMappingStorageConverter<VelkProtocolMessage::SystemPreferences::TrebbPhysicsMidiProtocol,
                                                      int, 6, 1>
    {
    public:
        constexpr StorageConverter();
    };

    explicit TrebbPhysicsMidiProtocolParameterDescriptor(const char* name);

    static TrebbPhysicsMidiProtocolParameterDescriptor Instance; // "Trebb Physics MIDI Protocol"

private:
    StorageConverter tableStorageConverter;
};

constexpr VelocityCurveParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_HEAVY,  // "1 (Heavy)"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_2,      // "2"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_3,      // "3"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_NORMAL, // "4 (Normal)"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_5,      // "5"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_6,      // "6"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_7,      // "7"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_LIGHT,  // "8 (Light)"
          VelkProtocolMessage::SystemPreferences::VELOCITY_CURVE_WIDE,   // "9 (Wide)"
      })
{
}

constexpr AftertouchCurveParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_HEAVY,   // "1 (Heavy)"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_2,       // "2"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_NORMAL,  // "3 (Normal)"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_4,       // "4"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_LIGHT,   // "5 (Light)"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_24_STEP, // "6 (24-Step)"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_12_STEP, // "7 (12-Step)"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_CURVE_RANDOM,  // "8 (Random)"
      })
{
}

constexpr MidiClockSourceParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::MIDI_CLOCK_OFF,      // "Off"
          VelkProtocolMessage::SystemPreferences::MIDI_CLOCK_INTERNAL, // "Internal"
          VelkProtocolMessage::SystemPreferences::MIDI_CLOCK_EXTERNAL, // "External"
          VelkProtocolMessage::SystemPreferences::MIDI_CLOCK_AUTO,     // "Auto"
      })
{
}

constexpr MidiConvertPositionParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::MIDI_CONVERT_POSITION_PRE,  // "Pre-MIDI"
          VelkProtocolMessage::SystemPreferences::MIDI_CONVERT_POSITION_POST, // "Post-MIDI"
      })
{
}

constexpr AftertouchSourceParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_SOURCE_OFF,              // "Off"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_SOURCE_CHANNEL,          // "Channel"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_SOURCE_POLY,             // "Poly"
          VelkProtocolMessage::SystemPreferences::AFTERTOUCH_SOURCE_CHANNEL_AND_POLY, // "Channel+Poly"
      })
{
}

constexpr PatchProgPerfScaleTransposeParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::PATCHPROGPERF_SCALE_TRANSPOSE_WORKS_WITHIN_SCALE, // "Within Scale"
          VelkProtocolMessage::SystemPreferences::PATCHPROGPERF_SCALE_TRANSPOSE_TRANSPOSES_SCALE, // "Transposes Scale"
      })
{
}

constexpr USBGadgetModeParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::USB_GADGET_MODE_RNDIS, // "RNDIS"
          VelkProtocolMessage::SystemPreferences::USB_GADGET_MODE_NCM,   // "NCM"
      })
{
}

constexpr TrebbPhysicsMidiProtocolParameterDescriptor::StorageConverter::StorageConverter()
    : TableMappingStorageConverter({
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL_NONE, // "None"
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL2A,    // "18-20, 105-110"
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL2B,    // "18-20, 114-119"
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL2C,    // "102-110"
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL2D,    // "111-119"
          VelkProtocolMessage::SystemPreferences::TREBB_PHYSICS_MIDI_PROTOCOL1,     // "18-19 + SysEx"
      })
{
}

namespace Orvane
{
extern MasterTuneParameterDescriptor ParamDescMasterTune;                   // "Master Tune"
extern IntegerParameterDescriptor ParamDescTranspose;                       // "Global Transpose", -12 ... +12
extern IntegerParameterDescriptor ParamDescOctaveShift;                     // "Global Octave Shift", -4 ... +4
extern VelocityCurveParameterDescriptor ParamDescVelocityCurve;             // "Velocity Curve"
extern AftertouchCurveParameterDescriptor ParamDescAftertouchCurve;         // "Aftertouch Curve"
extern MidiClockSourceParameterDescriptor ParamDescMidiClockSource;         // "Midi Clock Source"
extern MidiConvertPositionParameterDescriptor ParamDescMidiConvertPosition; // "Convert Position"
extern AftertouchSourceParameterDescriptor ParamDescAftertouchSource;       // "Aftertouch CSourceurve"
extern PatchProgPerfScaleTransposeParameterDescriptor
    ParamDescPatchProgPerfScaleTranspose;                         // "Patch/Prog/Perf Transpose"
extern USBGadgetModeParameterDescriptor ParamDescUsbGadgetMode;   // "USB Gadget Mode"
extern LinearTimeParameterDescriptor<2> QvnHoldTimeDescriptor;    // "QVN Hold Time", 0 ... 60 s in half seconds
extern IntegerParameterDescriptor NetworkNodeParameterDescriptor; // "Network Node", 1 ... 254
} // namespace Orvane
