/*
 * Checks parameter descriptors, which hold a setting as an integer in fixed units and convert it
 * to and from text, storage values, control positions and modulated results. Two tables run the
 * static instances through a shared helper; the tests after them pin down the rules of single
 * descriptor kinds with hand-computed numbers. The last group names multisamples from loaded banks
 * and a sound database built in a temporary folder. The processor's cycle budget and the sound
 * library are process-wide, so tests that change them must put them back or delete them.
 */
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/ActivityMonitorDescriptors.h"
#include "Engine/CpuInfo.h"
#include "Engine/DebugSettingsDescriptors.h"
#include "Engine/SystemMeterDescriptors.h"
#include "Engine/SystemPreferencesDescriptors.h"
#include "Engine/TestSignalGeneratorDescriptors.h"
#include "MIDI/ChordWithTriggerDescriptors.h"
#include "MIDI/RelativeNoteDescriptors.h"
#include "Parameter/Descriptors/AudioInputChannelSelectParameterDescriptor.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/CrossfadeShapeParameterDescriptor.h"
#include "Parameter/Descriptors/EQMajorParameterDescriptors.h"
#include "Parameter/Descriptors/ExponentialModulationIntensityParameterDescriptor.h"
#include "Parameter/Descriptors/KeySignatureParameterDescriptor.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/LinearTimeParameterDescriptor.h"
#include "Parameter/Descriptors/MeterParameterDescriptors.h"
#include "Parameter/Descriptors/MidiChannelParameterDescriptor.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/MultiSampleSelectorParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/Descriptors/PanParameterDescriptor.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/Descriptors/QuantizedValueParameterDescriptor.h"
#include "Parameter/Descriptors/ValueLaneTypeParameterDescriptor.h"
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"
#include "StaticDescriptorCase.h"
#include "core/Database/DatabaseTestSupport.h"
#include "core/Object/ServerObjectTestSupport.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

using Orvane::BasicParameterDescriptor;
using Orvane::BoolParameterDescriptor;
using Orvane::CrossfadeShapeParameterDescriptor;
using Orvane::KeySignatureParameterDescriptor;
using Orvane::MidiChannelParameterDescriptor;
using Orvane::MidiKeyParameterDescriptor;
using Orvane::NameStringParameterDescriptor;
using Orvane::NoteLengthParameterDescriptor;
using Orvane::PanParameterDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterDescriptorMap;
using Orvane::ParameterValue;
using Orvane::PercentHundredthsParameterDescriptor;
using Orvane::PercentParameterDescriptor;
using Orvane::PercentTenthsParameterDescriptor;
using Orvane::sNoteOffsetDescriptor;
using Orvane::sNoteWithOffDescriptor;
using Orvane::sTriggerAdvanceGroupDescriptor;
using Orvane::sVelocityParamDescriptor;
using Orvane::sVelocityScaleDescriptor;
using Orvane::VelocityParameterDescriptor;
using Orvane::VolumeParameterDescriptor;
using Orvane::WetDryPercentParameterDescriptor;
namespace BPMParameterDescriptors = Orvane::BPMParameterDescriptors;

namespace
{
using StaticKind = ParameterValue::Type;
constexpr auto kStaticNumeric = ParameterDescriptor::NumericInt;
constexpr auto kStaticList = ParameterDescriptor::StringList;
constexpr auto kStaticToggle = ParameterDescriptor::Toggle;

using StaticCase = TestSupport::StaticDescriptorCase;

// Ranges are in the descriptor's own integer units, not in what the user reads: the volume's -850
// is -85.0 dB and the tempo's 4000 is 40.00 bpm. Rows marked as Float are stored in the readable
// unit, so 505 tenths of a percent are stored as 50.5, while Int32 rows store an integer.
const StaticCase staticCases[] = {
    // Percentages
    {&PercentParameterDescriptor::SignedInstance, "Percent Signed", -100, 100, kStaticNumeric, true, true, "%", 10,
     StaticKind::Float},
    {&PercentParameterDescriptor::UnsignedInstance, "Percent Unsigned", 0, 100, kStaticNumeric, true, true, "%", 10,
     StaticKind::Float},
    {&PercentParameterDescriptor::SignedNonModulatableInstance, "Percent Signed", -100, 100, kStaticNumeric, false,
     true, "%", 10, StaticKind::Float},
    {&PercentParameterDescriptor::UnsignedNonModulatableInstance, "Percent Unsigned", 0, 100, kStaticNumeric, false,
     true, "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::SignedInstance, "PercentTenths Signed", -1000, 1000, kStaticNumeric, true, true,
     "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::UnsignedInstance, "PercentTenths Unsigned", 0, 1000, kStaticNumeric, true, true,
     "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::SignedNonModulatableInstance, "PercentTenths Signed", -1000, 1000,
     kStaticNumeric, false, true, "%", 10, StaticKind::Float},
    {&PercentTenthsParameterDescriptor::UnsignedNonModulatableInstance, "PercentTenths Unsigned", 0, 1000,
     kStaticNumeric, false, true, "%", 10, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::SignedInstance, "PercentHundredths Signed", -10000, 10000, kStaticNumeric,
     true, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::UnsignedInstance, "PercentHundredths Unsigned", 0, 10000, kStaticNumeric,
     true, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::SignedNonModulatableInstance, "PercentHundredths Signed", -10000, 10000,
     kStaticNumeric, false, true, "%", 100, StaticKind::Float},
    {&PercentHundredthsParameterDescriptor::UnsignedNonModulatableInstance, "PercentHundredths Unsigned", 0, 10000,
     kStaticNumeric, false, true, "%", 100, StaticKind::Float},
    // Pan, wet/dry, volume
    {&PanParameterDescriptor::Instance, "Pan", -100, 100, kStaticNumeric, true, true, "", 10, StaticKind::Float},
    {&PanParameterDescriptor::NonModulatableInstance, "Pan", -100, 100, kStaticNumeric, false, true, "", 10,
     StaticKind::Float},
    {&WetDryPercentParameterDescriptor::UnipolarInstance, "Wet/Dry Unipolar", 0, 100, kStaticNumeric, true, true, "",
     10, StaticKind::Float},
    {&WetDryPercentParameterDescriptor::BipolarInstance, "Wet/Dry Bipolar", -100, 100, kStaticNumeric, true, true, "",
     10, StaticKind::Float},
    {&VolumeParameterDescriptor::Instance, "Volume Decibel", -850, 0, kStaticNumeric, true, true, "dB", 10,
     StaticKind::Float},
    // Tempo and note lengths
    {&BPMParameterDescriptors::BPMInstance, "BPM", 4000, 30000, kStaticNumeric, true, false, "bpm", 100,
     StaticKind::Float},
    {&BPMParameterDescriptors::BPMMidiSwitchInstance, "BPM Midi Switch", 0, 2, kStaticList, false, false, "", 1,
     StaticKind::Int32},
    {&BPMParameterDescriptors::BaseNoteInstance, "Note Length", 1, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    {&BPMParameterDescriptors::TimesInstance, "Times", 1, 32, kStaticNumeric, true, true, "", 1, StaticKind::Float},
    {&NoteLengthParameterDescriptor::OffAllowedInstance, "Note Length", 0, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    {&NoteLengthParameterDescriptor::OffDisallowedInstance, "Note Length", 1, 24, kStaticList, true, false, "", 1,
     StaticKind::Int32},
    // Keys, channels and small MIDI values
    {&MidiKeyParameterDescriptor::StandardRangeInstance, "Standard Midi Key", 0, 127, kStaticNumeric, true, false, "",
     1, StaticKind::Int32},
    {&MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance, "Non-Modulatable Standard Midi Key", 0, 127,
     kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&MidiChannelParameterDescriptor::Instance, "MIDI Channel", 0, 15, kStaticNumeric, false, false, "", 1,
     StaticKind::Int32},
    {&MidiChannelParameterDescriptor::NullableInstance, "Nullable MIDI Channel", -1, 15, kStaticNumeric, false, false,
     "", 1, StaticKind::Int32},
    {&KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance, "Non-Modulatable Key Signature", 0, 11,
     kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&BoolParameterDescriptor::ModulatableInstance, "Bool Modulatable", 0, 1, kStaticToggle, true, false, "", 1,
     StaticKind::Int32, false},
    {&BoolParameterDescriptor::NonModulatableInstance, "Bool Non-Modulatable", 0, 1, kStaticToggle, false, false, "", 1,
     StaticKind::Int32, false},
    {&VelocityParameterDescriptor::ModulatableInstance, "Modulatable Velocity", 1, 127, kStaticNumeric, true, false, "",
     1, StaticKind::Int32},
    {&VelocityParameterDescriptor::NonModulatableInstance, "Non-Modulatable Velocity", 1, 127, kStaticNumeric, false,
     false, "", 1, StaticKind::Int32},
    {&CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance, "Crossfade Shape", -100, 100, kStaticNumeric, false,
     true, "", 1, StaticKind::Int32},
    // The MIDI layer's settings
    {&sNoteWithOffDescriptor, "NoteWithOffDescriptor", -1, 127, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sVelocityParamDescriptor, "VelocityParamDesc", 0, 127, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sTriggerAdvanceGroupDescriptor, "NoteWithOffDescriptor", 0, 4, kStaticNumeric, false, false, "", 1,
     StaticKind::Int32},
    {&sNoteOffsetDescriptor, "RelativeNoteOffset", -36, 36, kStaticNumeric, false, false, "", 1, StaticKind::Int32},
    {&sVelocityScaleDescriptor, "RelativeNoteVelocityScale", 1, 200, kStaticNumeric, false, false, "%", 10,
     StaticKind::Float},
};
} // namespace

TEST(StaticDescriptors, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    // A new static descriptor needs just a row in the table; the helper does the checking for
    // every row in the same way.
    for(const StaticCase& c : staticCases)
        TestSupport::ExpectStaticDescriptor(c);
}

TEST(StaticDescriptors, BoolTextReadsOnlyIntegers)
{
    // A value that is not an Int32 counts as 0, so the float 1.0 reads "Off". An integer outside 0
    // and 1 has no text at all.
    const BoolParameterDescriptor& d = BoolParameterDescriptor::NonModulatableInstance;
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(1)), "On");
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(0)), "Off");
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Int32(2)), "");
    EXPECT_EQ(d.ConvertValueToText(ParameterValue::Float(1.0f)), "Off");
    // Its own text does not read back: "On" is not a number and gives 0, while "1" turns the
    // setting on.
    EXPECT_EQ(d.ConvertTextToValue("On"), ParameterValue::Int32(0));
    EXPECT_EQ(d.ConvertTextToValue("1"), ParameterValue::Int32(1));
    // The longest text is "Off".
    EXPECT_EQ(d.GetMaxTextLength(), 3);
}

TEST(StaticDescriptors, NameStringKeepsTextsOfUpTo256Bytes)
{
    const NameStringParameterDescriptor& d = NameStringParameterDescriptor::Instance;
    EXPECT_STREQ(d.GetName(), "Name String");
    EXPECT_EQ(d.GetMaxTextLength(), 256);
    EXPECT_FALSE(d.CanModulate());
    // The lengths 0, 7 and 256 cover the empty text, an ordinary one and the limit itself;
    // clipping and a trip through storage must leave them as they are.
    for(const std::string& text : {std::string(), std::string("Unnamed"), std::string(256, 'n')})
    {
        ParameterValue value = d.ConvertTextToValue(text);
        d.ClipValue(value);
        EXPECT_EQ(d.ConvertValueToText(d.ConvertValueFromStorage(d.ConvertValueToStorage(value))), text);
    }
    // Making a value does not limit its length; ClipValue does, by cutting 300 bytes to the first
    // 256.
    ParameterValue tooLong = ParameterValue::String(std::string(300, 'n'));
    d.ClipValue(tooLong);
    EXPECT_EQ(d.ConvertValueToText(tooLong), std::string(256, 'n'));
}

namespace ActivityMonitor = Orvane::ActivityMonitorDescriptors;
namespace DebugDescriptors = Orvane::DebugSettingsDescriptors;
namespace EQMajor = Orvane::EQMajorParameterDescriptors;
namespace SystemMeters = Orvane::SystemMeterDescriptors;
namespace TestSignal = Orvane::TestSignalGeneratorDescriptors;

namespace
{
constexpr auto kEngineNumeric = ParameterDescriptor::NumericInt;
constexpr auto kEngineList = ParameterDescriptor::StringList;
constexpr auto kEngineInt = ParameterValue::Type::Int32;
constexpr auto kEngineFloat = ParameterValue::Type::Float;
// The Cpu usage meters take their maximum from the processor's budget when asked, so the rows that
// use this number hold just while the test has set the same budget.
constexpr int kEngineCycleBudget = 3000000; // set for the table below

using EngineStaticCase = TestSupport::StaticDescriptorCase;

// The columns are those of the table above, with the same integer units: the peak meter's -9600 to
// 1200 are hundredths of a decibel, and the temperature meter's 90000 are thousandths of a degree.
const EngineStaticCase engineStaticCases[] = {
    // Frequencies, EQ bands and the effects' LFO
    {&Orvane::CommonFxLfoFrequencyInstance, "Common Effect Lfo Frequency", 20, 20000, kEngineNumeric, true, true, "Hz",
     1000, kEngineFloat},
    {&EQMajor::FreqInstance, "EQ Major Frequency", 20, 20000, kEngineNumeric, true, true, "Hz", 1, kEngineFloat},
    {&EQMajor::NonModulatableFreqInstance, "EQ Major Frequency Non-Mod", 20, 20000, kEngineNumeric, false, true, "Hz",
     1, kEngineFloat},
    {&EQMajor::QInstance, "EQ Q Major Range", 5, 100, kEngineNumeric, true, true, "", 10, kEngineFloat},
    {&EQMajor::NonModulatableQInstance, "EQ Q Major Range Non-Mod", 5, 100, kEngineNumeric, false, true, "", 10,
     kEngineFloat},
    {&EQMajor::GainInstance, "EQ Gain Major Range", -180, 180, kEngineNumeric, true, true, "dB", 10, kEngineFloat},
    {&EQMajor::NonModulatableGainInstance, "EQ Gain Major Range Non-Mod", -180, 180, kEngineNumeric, false, true, "dB",
     10, kEngineFloat},
    {&EQMajor::TrimInstance, "EQ Trim Major Range", -850, 0, kEngineNumeric, true, true, "dB", 10, kEngineFloat},
    {&EQMajor::NonModulatableTrimInstance, "EQ Trim Major Range Non-Mod", -850, 0, kEngineNumeric, false, true, "dB",
     10, kEngineFloat},
    {&Orvane::ParamDescModulatableMidFreq, "3 Band EQ Mid Freq", 100, 10000, kEngineNumeric, true, true, "Hz", 1,
     kEngineFloat},
    {&Orvane::ParamDescNonModulatableMidFreq, "3 Band EQ Mid Freq", 100, 10000, kEngineNumeric, false, true, "Hz", 1,
     kEngineFloat},
    // Meters and the activity monitor
    {&ActivityMonitor::UpdateIntervalDescriptor, "Activity Monitor Update Interval", 10, 1000, kEngineNumeric, false,
     false, "", 1, kEngineInt},
    {&ActivityMonitor::CpuAssignmentDescriptor, "CPU Assignment", -3, 3, kEngineNumeric, false, false, "", 1,
     kEngineInt},
    {&ActivityMonitor::NumPatchesDescriptor, "# Patch Slots", 0, 320, kEngineNumeric, false, false, "", 1, kEngineInt},
    {&ActivityMonitor::NumVoiceVectorsDescriptor, "# Voice Vectors", 0, 128, kEngineNumeric, false, false, "", 1,
     kEngineInt},
    {&ActivityMonitor::CpuUsageMeterDescriptor, "Cpu Usage Meter", 0, kEngineCycleBudget, kEngineNumeric, false, false,
     "cycles", 1, kEngineInt},
    {&Orvane::AvailableStorageMeterParameterDescriptor::TypicalInstance, "Available Storage Meter", 0, 500000000,
     kEngineNumeric, false, false, "KB", 1, kEngineInt},
    {&Orvane::DiskThroughputMeterParameterDescriptor::TypicalInstance, "Disk Throughput Meter", 0, 150000000,
     kEngineNumeric, false, false, "bytes/sec", 1, kEngineInt},
    {&Orvane::PeakLevelMeterParameterDescriptor::Instance, "Peak Level Meter", -9600, 1200, kEngineNumeric, false, true,
     "dB", 1, kEngineInt},
    {&Orvane::StreamingBufferCountMeterParameterDescriptor::TypicalInstance, "Streaming Buffer Meter", 0, 96,
     kEngineNumeric, false, false, "buffers", 1, kEngineInt},
    {&Orvane::EffectSlotMeterParameterDescriptor, "Effect Slot Meter", 0, 136, kEngineNumeric, false, false, "effects",
     1, kEngineInt},
    {&Orvane::PatchSlotMeterParameterDescriptor, "Patch Slot Meter", 0, 320, kEngineNumeric, false, false, "patches", 1,
     kEngineInt},
    {&Orvane::MixerChannelMeterParameterDescriptor, "Mixer Channels Meter", 0, 36, kEngineNumeric, false, false,
     "mixer channels", 1, kEngineInt},
    {&SystemMeters::CpuUsageMeterDescriptor, "Cpu Usage Meter", 0, kEngineCycleBudget, kEngineNumeric, false, false,
     "cycles", 1, kEngineInt},
    {&SystemMeters::CpuTemperatureMeterDescriptor, "Cpu Temperature Meter", 0, 90000, kEngineNumeric, false, false,
     "Celsius", 1, kEngineInt, false},
    {&SystemMeters::SystemTempoDescriptor, "System Tempo", 0, 100000, kEngineNumeric, false, false, "bpm", 100,
     kEngineFloat},
    {&Orvane::VoiceCountMeterParameterDescriptor::TypicalInstance, "Voice Count Meter", 0, 96, kEngineNumeric, false,
     false, "voices", 1, kEngineInt},
    {&Orvane::BrimorEquivalentVoiceCountMeterParameterDescriptor::TypicalInstance,
     "Brimor Equivalent Voice Count Meter", 0, 192, kEngineNumeric, false, false, "voices", 1, kEngineInt},
    {&Orvane::VoiceVectorCountMeterParameterDescriptor::TypicalInstance, "Voice Vector Count Meter", 0, 24,
     kEngineNumeric, false, false, "voice vectors", 1, kEngineInt},
    // Debug settings
    {&DebugDescriptors::KeyboardType, "Keyboard Type", 0, 3, kEngineList, false, false, "", 1, kEngineInt},
    {&DebugDescriptors::MaxNumberOfVoicesToStart, "Max Number of Voices to Start", 1, 8, kEngineNumeric, false, false,
     "", 1, kEngineInt},
    {&DebugDescriptors::KeyContactIntervalBias, "Key Contact Interval Bias", 0, 256, kEngineNumeric, false, false, "",
     1, kEngineInt},
    {&DebugDescriptors::KeyContactIntervalOffset, "Key Contact Interval Offset", -128, 128, kEngineNumeric, false,
     false, "", 1, kEngineInt},
    {&DebugDescriptors::KeyContactInterval, "Key Contact Interval", 0, 255, kEngineNumeric, false, false, "", 1,
     kEngineInt},
    {&DebugDescriptors::SynthesisThread, "Synthesis Thread", -1, 2, kEngineNumeric, false, false, "", 1, kEngineInt},
    {&DebugDescriptors::TotalSynthesisThreshold, "TotalSynthesisThresholdParameterDescriptor", 0, 300, kEngineNumeric,
     false, false, "%", 10, kEngineFloat},
    {&DebugDescriptors::CpuTempStealThreshold, "CPU Temp Steal Threshold", 0, 90000, kEngineNumeric, false, false,
     "Celsius", 1, kEngineInt, false},
    {&DebugDescriptors::TemperatureSlopeFactor, "Temperature Slope Factor", 0, 50, kEngineNumeric, false, false, "", 10,
     kEngineFloat},
    // System preferences
    {&Orvane::ParamDescMasterTune, "Master Tune", -50, 50, kEngineNumeric, false, true, "", 10, kEngineFloat},
    {&Orvane::ParamDescTranspose, "Global Transpose", -12, 12, kEngineNumeric, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescOctaveShift, "Global Octave Shift", -4, 4, kEngineNumeric, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescVelocityCurve, "Velocity Curve", 0, 8, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescAftertouchCurve, "Aftertouch Curve", 0, 7, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescMidiClockSource, "Midi Clock Source", 0, 3, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescMidiConvertPosition, "Convert Position", 0, 1, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescAftertouchSource, "Aftertouch CSourceurve", 0, 3, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::ParamDescPatchProgPerfScaleTranspose, "Patch/Prog/Perf Transpose", 0, 1, kEngineList, false, false, "", 1,
     kEngineInt},
    {&Orvane::ParamDescUsbGadgetMode, "USB Gadget Mode", 0, 1, kEngineList, false, false, "", 1, kEngineInt},
    {&Orvane::QvnHoldTimeDescriptor, "QVN Hold Time", 0, 120, kEngineNumeric, false, false, "", 2, kEngineFloat},
    {&AutoPowerOffParameterDescriptor::Instance, "Auto Power Off Time", 0, 1, kEngineList, false, false, "", 1,
     kEngineInt},
    {&Orvane::NetworkNodeParameterDescriptor, "Network Node", 1, 254, kEngineNumeric, false, false, "", 1, kEngineInt},
    {&TrebbPhysicsMidiProtocolParameterDescriptor::Instance, "Trebb Physics MIDI Protocol", 1, 5, kEngineList, false,
     false, "", 1, kEngineInt},
    // Test-signal generator
    {&TestSignal::ParamDescFrequency, "Test Signal Generator Frequency", 10, 24000, kEngineNumeric, false, true, "Hz",
     100, kEngineFloat},
    {&TestSignal::LevelParamDescriptor, "Test Signal Generator Level", -850, 0, kEngineNumeric, true, true, "dB", 10,
     kEngineFloat},
    {&TestSignal::ParamDescChannelSelect, "Test Signal Generator Channel Select", 0, 2, kEngineList, false, false, "",
     1, kEngineInt},
};
} // namespace

TEST(EngineStaticDescriptors, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    Orvane::CpuInfo& cpu = *Orvane::CpuInfo::GetInstance();
    // The budget is process-wide. It is read before it is changed and written back after the loop,
    // so later tests find the value they would have had without this one.
    const int32_t savedBudget = cpu.GetCycleBudget();
    // This must come before the loop, because the two Cpu usage meters compute their maximum from
    // the budget on every call.
    cpu.SetCycleBudget(kEngineCycleBudget);

    for(const EngineStaticCase& c : engineStaticCases)
        TestSupport::ExpectStaticDescriptor(c);
    cpu.SetCycleBudget(savedBudget);
}

TEST(EngineStaticDescriptors, DebugSettingsAreBuiltInTheirOrderWithTheirTexts)
{
    // The ids rise in the order in which the descriptors are built, so this list has to follow
    // that order; moving a definition means moving its entry here.
    const ParameterDescriptor* const order[] = {
        &DebugDescriptors::KeyboardType,
        &DebugDescriptors::MaxNumberOfVoicesToStart,
        &DebugDescriptors::KeyContactIntervalBias,
        &DebugDescriptors::KeyContactIntervalOffset,
        &DebugDescriptors::KeyContactInterval,
        &DebugDescriptors::SynthesisThread,
        &DebugDescriptors::TotalSynthesisThreshold,
        &DebugDescriptors::CpuTempStealThreshold,
        &DebugDescriptors::TemperatureSlopeFactor,
    };
    // Starting at 1 gives each entry a predecessor to compare with, which makes eight comparisons
    // for the nine descriptors.
    for(size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1]->GetId(), order[i]->GetId()) << order[i]->GetName();

    EXPECT_EQ(DebugDescriptors::KeyboardType.ConvertValueToText(ParameterValue::Int32(0)), "Default (note=key)");
    EXPECT_EQ(DebugDescriptors::KeyboardType.ConvertValueToText(ParameterValue::Int32(3)), "MU/PD 73/88");
    // The offset's range reaches below zero, so positive values carry a "+"; the bias starts at 0
    // and shows the bare number.
    EXPECT_EQ(DebugDescriptors::KeyContactIntervalOffset.ConvertValueToText(ParameterValue::Int32(5)), "+5");
    EXPECT_EQ(DebugDescriptors::KeyContactIntervalBias.ConvertValueToText(ParameterValue::Int32(5)), "5");
    EXPECT_EQ(DebugDescriptors::TotalSynthesisThreshold.ConvertValueToText(ParameterValue::Int32(150)), "150");
    // Tenths are shown with a decimal here, 25 as "2.5", whereas the threshold above shows its
    // integer unchanged.
    EXPECT_EQ(DebugDescriptors::TemperatureSlopeFactor.ConvertValueToText(ParameterValue::Int32(25)), "2.5");
    // The value is in thousandths of a degree, but its text reads back as the integer 90 and not
    // as 90000.
    EXPECT_EQ(DebugDescriptors::CpuTempStealThreshold.ConvertValueToText(ParameterValue::Int32(90000)), "90.00");
    EXPECT_EQ(DebugDescriptors::CpuTempStealThreshold.ConvertTextToValue("90.00"), ParameterValue::Int32(90));
}

using Orvane::FloatVectorBase;
using Orvane::MinusInfinityGainDecibelParameterDescriptor;

namespace
{
// A text and the integer it must read as, shared by the volume, pan and wet/dry tests.
struct LevelTextCase
{
    const char* text;
    int value;
};

// Compares the four lanes one by one, so that a failure names its lane. A tolerance of 0 asks for
// the exact value, as for the silent gain.
void ExpectLanesNear(FloatVectorBase actual, float expected, float tolerance)
{
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(actual[lane], expected, tolerance) << "lane " << lane;
}
} // namespace

TEST(MinusInfinityGainDecibelParameterDescriptor, ShowsStoresAndReadsMinusInfinity)
{
    // The volume counts in tenths of a decibel. Its minimum -850 stands for minus infinity and is
    // stored as -1000.0, while the next value up, -849, is an ordinary -84.9 dB.
    const VolumeParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-850)), "-Inf");
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-849)), "-84.9");
    EXPECT_EQ(volume.ConvertValueToText(ParameterValue::Int32(-125)), "-12.5");
    EXPECT_EQ(volume.ConvertValueToStorage(ParameterValue::Int32(-850)), ParameterValue::Float(-1000.0f));
    EXPECT_EQ(volume.ConvertValueToStorage(ParameterValue::Int32(-60)), ParameterValue::Float(-6.0f));

    // Everything stored at or below -85 dB recalls as the minimum, not just the marker -1000.0. A
    // level above the range, +3 dB, is held at 0.
    const struct
    {
        float stored;
        int recalled;
    } recalls[] = {{-1000.0f, -850}, {-90.0f, -850}, {-85.0f, -850}, {-6.0f, -60}, {3.0f, 0}};
    for(const auto& c : recalls)
        EXPECT_EQ(volume.ConvertValueFromStorage(ParameterValue::Float(c.stored)), ParameterValue::Int32(c.recalled))
            << c.stored;

    // Reading ignores case and surrounding spaces, turns decibels into tenths and clips the
    // result. Text that is no number gives 0, which here means full level and not silence.
    const LevelTextCase texts[] = {
        {" -iNf ", -850}, {"-INF", -850}, {"-6", -60}, {"-6.05", -60}, {"abc", 0},
        {"-200", -850},   {"+3", 0},      {"1e30", 0}, // beyond the int range: the largest int, clipped to the maximum
        {"-1e30", -850},
    };
    for(const LevelTextCase& c : texts)
        EXPECT_EQ(volume.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;

    // Modulation works down to -100.0 dB, below the minimum -85.0 dB of the setting itself.
    EXPECT_EQ(volume.GetMinValueForModulation(), -1000);
    const auto* taper = volume.GetControlTaper();
    ASSERT_NE(taper, nullptr);
    // The taper spends most of the control's travel on the loud levels: the top 6 dB take 0.15 of
    // it, and so do the 45 dB between -85.0 and -40.0.
    EXPECT_FLOAT_EQ(volume.TransformValueToControlPosition(ParameterValue::Int32(-60)), 0.85f);
    EXPECT_FLOAT_EQ(volume.TransformValueToControlPosition(ParameterValue::Int32(-400)), 0.15f);
}

TEST(MinusInfinityGainDecibelParameterDescriptor, GainTapersFollowTheMaximum)
{
    struct Case
    {
        float maximum;
        int value;
        float position;
    };
    // The maximum is always at position 1, so a higher maximum pushes the same level down: -6.0 dB
    // is at 0.85 when the range ends at 0 dB and at 0.75 when it ends at 6 dB.
    const Case cases[] = {
        {0.0f, -60, 0.85f},  {6.0f, -60, 0.75f}, {6.0f, 60, 1.0f},
        {12.0f, -400, 0.1f}, {12.0f, 60, 0.95f}, {12.0f, 120, 1.0f},
    };
    for(const Case& c : cases)
    {
        const MinusInfinityGainDecibelParameterDescriptor gain("Gain", c.maximum, false);
        // The maximum is given in decibels but kept in tenths, so 12.0 becomes 120.
        EXPECT_EQ(gain.GetMaxValue(), (int) std::rint(c.maximum * 10));
        EXPECT_FLOAT_EQ(gain.TransformValueToControlPosition(ParameterValue::Int32(c.value)), c.position)
            << c.maximum << " dB, value " << c.value;
    }
}

TEST(MinusInfinityGainDecibelParameterDescriptor, IntensitiesReadAndStoreInDecibels)
{
    const auto* intensity = VolumeParameterDescriptor::Instance.GetModulationIntensity();
    ASSERT_NE(intensity, nullptr);
    // The widest useful change spans the whole modulation range, from -1000 to 0, so the intensity
    // runs that far in both directions.
    EXPECT_EQ(intensity->GetMinValue(), -1000);
    EXPECT_EQ(intensity->GetMaxValue(), 1000);
    EXPECT_EQ(intensity->GetMagnitude(), 1000u);
    EXPECT_EQ(intensity->ConvertValueToText(ParameterValue::Int32(60)), "+6.0");
    EXPECT_EQ(intensity->GetUnitText(), "dB");
    // An intensity of -90.0 dB is kept, not taken for minus infinity.
    const ParameterValue stored = intensity->ConvertValueToStorage(ParameterValue::Int32(-900));
    EXPECT_EQ(stored, ParameterValue::Float(-90.0f));
    EXPECT_EQ(intensity->ConvertValueFromStorage(stored), ParameterValue::Int32(-900));
}

TEST(MinusInfinityGainDecibelParameterDescriptor, LinearGainFollowsTheValueAndItsModulation)
{
    const VolumeParameterDescriptor& volume = VolumeParameterDescriptor::Instance;
    const FloatVectorBase none(0.0f);
    // The gain is 10^(value / 200), since the value is in tenths of a decibel: -60 gives 10^-0.3,
    // about 0.501.
    ExpectLanesNear(volume.GetLevelWithModulations(-60, none), std::pow(10.0f, -0.3f), 1e-6f);
    ExpectLanesNear(volume.GetLevelWithModulations(0, none), 1.0f, 1e-6f);
    // Minus infinity must give a gain of exactly 0, hence the zero tolerance; the formula alone
    // would leave a faint signal.
    ExpectLanesNear(volume.GetLevelWithModulations(-850, none), 0.0f, 0.0f);

    // Lanes: no modulation in a lane of a modulated vector, down, up within range, far up (clamped at 0 dB).
    const FloatVectorBase sums(0.0f, -0.1f, 0.03f, 1.0f);
    // A sum is multiplied by the intensity's magnitude 1000 to get tenths of a decibel. From -60,
    // the sum -0.1 leads to -160 and 0.03 to -30, while 1.0 would lead to 940 and is held at the
    // maximum 0.
    const FloatVectorBase gains = volume.GetLevelWithModulations(-60, sums);
    // The modulated lanes use the fast exponential (relative error below 1e-5).
    EXPECT_NEAR(gains[0], std::pow(10.0f, -60 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[1], std::pow(10.0f, -160 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[2], std::pow(10.0f, -30 / 200.0f), 1e-5f);
    EXPECT_NEAR(gains[3], 1.0f, 1e-5f);

    // From minus infinity an upward modulation starts at -100.0 dB; a downward one stays silent.
    const FloatVectorBase fromSilence = volume.GetLevelWithModulations(-850, FloatVectorBase(0.3f, 0.1f, -0.5f, 0.0f));
    // The expected gain 10^-3.5 is only about 0.0003, so the quotient is compared with 1; an
    // absolute tolerance of 1e-5 would be far looser. The value comes from -1000 + 300 = -700.
    EXPECT_NEAR(fromSilence[0] / std::pow(10.0f, -700 / 200.0f), 1.0f, 1e-5f);
    // -1000 + 100 = -900 is still under the minimum -850, so the lane stays at exactly 0.
    EXPECT_EQ(fromSilence[1], 0.0f) << "-90.0 dB is still below minus infinity";
    EXPECT_EQ(fromSilence[2], 0.0f);
    EXPECT_EQ(fromSilence[3], 0.0f);
}

TEST(PanParameterDescriptor, ShowsSidesAndReadsThemUnclipped)
{
    const PanParameterDescriptor& pan = PanParameterDescriptor::Instance;
    // The letter carries the sign, so the number after it is the magnitude. A value that is not an
    // Int32 counts as 0 and shows the centre.
    const struct
    {
        ParameterValue value;
        const char* text;
    } toText[] = {
        {ParameterValue::Int32(0), "C0"},
        {ParameterValue::Int32(-50), "L50"},
        {ParameterValue::Int32(100), "R100"},
        {ParameterValue::Float(3.0f), "C0"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(pan.ConvertValueToText(c.value), c.text);

    // "L" negates the number after it, and a plain signed number is taken as it is. The result is
    // not clipped, so "L150" gives -150 and the caller has to clip. Commas between digits are
    // skipped, and text without a number gives 0.
    const LevelTextCase fromText[] = {
        {"C0", 0},       {" c0 ", 0}, {"r25", 25}, {"L150", -150}, {"-30", -30},
        {"1,000", 1000}, {"abc", 0},  {"Lx", 0},   {"", 0},
    };
    for(const LevelTextCase& c : fromText)
        EXPECT_EQ(pan.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
    // The longest texts are "L100" and "R100".
    EXPECT_EQ(pan.GetMaxTextLength(), 4);
}

TEST(WetDryPercentParameterDescriptor, ShowsTheBalanceAndReadsItsFirstNumber)
{
    const WetDryPercentParameterDescriptor& bipolar = WetDryPercentParameterDescriptor::BipolarInstance;
    // The second number is what remains of 100 after the wet share, whatever its sign: 70 leaves
    // 30, and -30 leaves 70. The three special values are shown as words.
    const struct
    {
        int value;
        const char* text;
    } toText[] = {{70, "70:30"}, {-30, "-30:70"}, {0, "Dry"}, {100, "Wet"}, {-100, "-Wet"}};
    for(const auto& c : toText)
        EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);

    // The words read back in any case, and otherwise the first number counts, so the part after
    // the colon is ignored. Text without a number gives the even balance 50, not 0.
    const LevelTextCase fromText[] = {
        {"30:70", 30},          {" wet ", 100},       {"-wet", -100}, {"dry", 0}, {"no number", 50}, {"", 50},
        {"-20", -20},           {"99999999999", 100}, // beyond the int range: the largest int, clipped
        {"-99999999999", -100},
    };
    for(const LevelTextCase& c : fromText)
        EXPECT_EQ(bipolar.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(PercentParameterDescriptor, TenthsReadWithOneDecimal)
{
    // The same 505 tenths are shown with a "+" where the range reaches below zero and without one
    // where it starts at 0.
    EXPECT_EQ(PercentTenthsParameterDescriptor::SignedInstance.ConvertValueToText(ParameterValue::Int32(505)), "+50.5");
    EXPECT_EQ(PercentTenthsParameterDescriptor::UnsignedInstance.ConvertValueToText(ParameterValue::Int32(505)),
              "50.5");
    EXPECT_EQ(PercentTenthsParameterDescriptor::UnsignedInstance.ConvertValueToStorage(ParameterValue::Int32(505)),
              ParameterValue::Float(50.5f));
}

using Orvane::BrimorEquivalentVoiceCountMeterParameterDescriptor;
using Orvane::CpuInfo;
using Orvane::CpuUsageMeterParameterDescriptor;
using Orvane::PeakLevelMeterParameterDescriptor;
using Orvane::VoiceCountMeterParameterDescriptor;
using Orvane::VoiceVectorCountMeterParameterDescriptor;

namespace
{
// Sets the processor's cycle budget for one test and puts the old one back.
class ScopedCycleBudget
{
public:
    // Because info is a reference to the one processor object, the new budget is seen at once by
    // every meter that reads it.
    explicit ScopedCycleBudget(int32_t cycles) : info(*CpuInfo::GetInstance()), saved(info.GetCycleBudget())
    {
        info.SetCycleBudget(cycles);
    }
    // Restoring in the destructor also covers an early return from a failed ASSERT, which would
    // skip a plain call at the end of a test.
    ~ScopedCycleBudget() { info.SetCycleBudget(saved); }

private:
    // This must stay declared before saved: members are initialized in declaration order, and
    // saved reads the old budget through this reference.
    CpuInfo& info;
    int32_t saved;
};
} // namespace

TEST(MeterDescriptors, VoiceMetersFollowTheEngineVoiceLimit)
{
    // The three limits belong together: 96 voices make 24 vectors of four, and the equivalent
    // count allows 192, twice the voices.
    EXPECT_EQ(VoiceCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 96);
    EXPECT_EQ(VoiceVectorCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 24);
    EXPECT_EQ(BrimorEquivalentVoiceCountMeterParameterDescriptor::TypicalInstance.GetMaxValue(), 192);
    EXPECT_EQ(VoiceVectorCountMeterParameterDescriptor::TypicalInstance.GetUnitText(), "voice vectors");
}

TEST(MeterDescriptors, PeakTableMapsMagnitudesToHundredthsOfADecibel)
{
    // The index is a sample magnitude, with 8192 standing for 0 dB. Half of that, 4096, gives 20 x
    // log10(0.5) = -6.02 dB, and the magnitude 1 gives -78.27 dB. Zero has no logarithm and takes
    // the meter's minimum.
    const auto& table = PeakLevelMeterParameterDescriptor::sMeterValueTable;
    EXPECT_EQ(table[0], -9600);
    EXPECT_EQ(table[1], -7827);
    EXPECT_EQ(table[4096], -602);
    EXPECT_EQ(table[8192], 0);
    // This is the last entry below the maximum: 20 x log10(32594 / 8192) is 11.99495 dB and rounds
    // to 1199, while the next magnitude rounds to 1200. The largest one would come to 12.04 dB and
    // is held at 1200.
    EXPECT_EQ(table[32594], 1199);
    for(int i = 32595; i < 32768; ++i)
        ASSERT_EQ(table[i], 1200) << i;
    // ASSERT stops at the first bad entry, so a broken table does not report thousands of
    // failures. Equal neighbours are allowed, because loud magnitudes lie closer together than a
    // hundredth of a decibel.
    for(int i = 1; i < 32768; ++i)
        ASSERT_GE(table[i], table[i - 1]) << "the table rises with the magnitude at " << i;
    EXPECT_TRUE(PeakLevelMeterParameterDescriptor::Instance.ShouldSmooth());
}

TEST(MeterDescriptors, CpuTemperatureReadsDegreesWithTwoDecimals)
{
    const auto& meter = Orvane::SystemMeterDescriptors::CpuTemperatureMeterDescriptor;
    // The value is in thousandths of a degree, and the text keeps two of the three decimals. A
    // float is not read as degrees: it counts as 0.
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Int32(45250)), "45.25");
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Int32(90000)), "90.00");
    EXPECT_EQ(meter.ConvertValueToText(ParameterValue::Float(45.0f)), "0.00");
    // The text does not read back: the integer text takes the whole degrees.
    EXPECT_EQ(meter.ConvertTextToValue("90.00"), ParameterValue::Int32(90));
}

TEST(MeterDescriptors, CpuUsageMaximumIsTheMultiplierTimesTheCycleBudget)
{
    // Built before either budget is set, which shows that the maximum is worked out on each call
    // and not kept from construction.
    const CpuUsageMeterParameterDescriptor triple("Triple Cpu Usage Meter", 3);
    {
        // The inner block ends the change of budget before the second one begins, so the next
        // scope again saves the original value.
        ScopedCycleBudget budget(1000000);
        EXPECT_EQ(Orvane::ActivityMonitorDescriptors::CpuUsageMeterDescriptor.GetMaxValue(), 1000000);
        EXPECT_EQ(Orvane::SystemMeterDescriptors::CpuUsageMeterDescriptor.GetMaxValue(), 1000000);
        EXPECT_EQ(triple.GetMaxValue(), 3000000);
        ParameterValue reading = ParameterValue::Int32(5000000);
        // Clipping uses the same live maximum, 3 x 1000000, so a reading of 5000000 comes down to
        // 3000000.
        triple.ClipValue(reading);
        EXPECT_EQ(reading, ParameterValue::Int32(3000000));
    }
    {
        // Three times the largest int does not fit an int, so the maximum saturates there instead
        // of wrapping to a negative number.
        ScopedCycleBudget budget(INT_MAX);
        EXPECT_EQ(triple.GetMaxValue(), INT_MAX) << "held within the int range";
    }
}

using Orvane::CommonFxLfoFrequencyInstance;
namespace EQMajorParameterDescriptors = Orvane::EQMajorParameterDescriptors;

namespace
{
// Samples the taper at 0, 0.25, 0.5, 0.75 and 1. These positions are exact as floats, so a taper
// with break points there returns their values without interpolation error.
std::array<int, 5> FrequencyTaperPoints(const ParameterDescriptor& descriptor)
{
    std::array<int, 5> values{};
    for(int i = 0; i < 5; ++i)
        values[i] = descriptor.TransformControlPositionToValue(0.25f * (float) i, false, 1.0f).GetInt32();
    return values;
}
} // namespace

TEST(FrequencyDescriptors, TapersPassThroughTheirExponentialPoints)
{
    // Range, unit and taper vary separately: the two equalizer descriptors differ in whether they
    // can be modulated but must share one curve, and so must the two mid-frequency ones. The LFO's
    // points are in thousandths of a hertz, the test signal's in hundredths.
    const struct
    {
        const ParameterDescriptor* descriptor;
        std::array<int, 5> points;
    } cases[] = {
        {&EQMajorParameterDescriptors::FreqInstance, {20, 116, 647, 3599, 20000}},
        {&EQMajorParameterDescriptors::NonModulatableFreqInstance, {20, 116, 647, 3599, 20000}},
        {&Orvane::ParamDescModulatableMidFreq, {100, 318, 1004, 3169, 10000}},
        {&Orvane::ParamDescNonModulatableMidFreq, {100, 318, 1004, 3169, 10000}},
        {&CommonFxLfoFrequencyInstance, {20, 1173, 3628, 8859, 20000}},
        {&Orvane::TestSignalGeneratorDescriptors::ParamDescFrequency, {10, 74, 513, 3511, 24000}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        // Without a taper the positions would map in another way and the comparisons below would
        // say little, so the case stops here.
        ASSERT_NE(c.descriptor->GetControlTaper(), nullptr);
        EXPECT_EQ(FrequencyTaperPoints(*c.descriptor), c.points);
        // The middle point must also lead back to position 0.5, which checks the inverse on a
        // value that the forward direction has just produced.
        EXPECT_FLOAT_EQ(c.descriptor->TransformValueToControlPosition(ParameterValue::Int32(c.points[2])), 0.5f);
    }
}

TEST(FrequencyDescriptors, EqFrequencyBetweenPointsLiesOnTheStraightLine)
{
    const auto& eq = EQMajorParameterDescriptors::FreqInstance;
    EXPECT_EQ(eq.TransformControlPositionToValue(0.5f, false, 1.0f), ParameterValue::Int32(647));
    // 0.4 is 3/5 of the way from 0.25 (116 Hz) to 0.5 (647 Hz).
    const int atPointFour = eq.TransformControlPositionToValue(0.4f, false, 1.0f).GetInt32();
    // The line gives 116 + 531 x 0.6 = 434.6. The tolerance of 1 leaves room for rounding to a
    // whole hertz.
    EXPECT_NEAR(atPointFour, 116 + (647 - 116) * 0.6, 1.0);
    EXPECT_EQ(eq.ConvertValueToText(ParameterValue::Int32(647)), "647");
    EXPECT_EQ(eq.GetUnitText(), "Hz");
}

TEST(FrequencyDescriptors, CommonLfoRateKeepsThousandthsOfAHertz)
{
    const auto& lfo = CommonFxLfoFrequencyInstance;
    // One unit is a thousandth of a hertz, so 0.5 Hz is 500 in the descriptor, "0.500" as text and
    // 0.5 in storage.
    EXPECT_EQ(lfo.ConvertTextToValue("0.5"), ParameterValue::Int32(500));
    EXPECT_EQ(lfo.ConvertValueToText(ParameterValue::Int32(500)), "0.500");
    EXPECT_EQ(lfo.ConvertValueFromStorage(ParameterValue::Float(0.5f)), ParameterValue::Int32(500));
    EXPECT_EQ(lfo.ConvertValueToStorage(ParameterValue::Int32(500)), ParameterValue::Float(0.5f));
    // Out of range rates are clipped both ways.
    EXPECT_EQ(lfo.ConvertValueFromStorage(ParameterValue::Float(0.001f)), ParameterValue::Int32(20));
    // 50 Hz would be 50000 units and is held at the maximum 20000, which is 20 Hz; above, 0.001 Hz
    // is 1 unit and rises to the minimum 20.
    EXPECT_EQ(lfo.ConvertTextToValue("50"), ParameterValue::Int32(20000));

    // "+" only when the range reaches below zero.
    const Orvane::ScalableLinearLfoFrequencyParameterDescriptor<1000> bipolar("Bipolar Rate", -2.0f, 2.0f, false);
    EXPECT_EQ(bipolar.ConvertValueToText(ParameterValue::Int32(1500)), "+1.500");
    EXPECT_EQ(lfo.ConvertValueToText(ParameterValue::Int32(1500)), "1.500");
    EXPECT_TRUE(bipolar.ShouldSmooth());
    EXPECT_FALSE(bipolar.CanModulate());
}

TEST(FrequencyDescriptors, QRecallsInTenthsAndClipsToItsRange)
{
    // The value is in tenths, so the range 5 to 100 means 0.5 to 10.0 and 2.5 is kept as 25.
    const auto& q = EQMajorParameterDescriptors::QInstance;
    EXPECT_EQ(q.GetMinValue(), 5);
    EXPECT_EQ(q.GetMaxValue(), 100);
    // 0.4 recalls as 4, below the minimum 5.
    EXPECT_EQ(q.ConvertValueFromStorage(ParameterValue::Float(0.4f)), ParameterValue::Int32(5));
    EXPECT_EQ(q.ConvertValueFromStorage(ParameterValue::Float(2.5f)), ParameterValue::Int32(25));
    EXPECT_EQ(q.ConvertValueToText(ParameterValue::Int32(25)), "2.5");
    EXPECT_EQ(q.GetUnitText(), "");
    // Having no taper of its own is part of what is checked: unlike the frequencies, this setting
    // does not go through a break point curve.
    EXPECT_EQ(q.GetControlTaper(), nullptr);
}

using Orvane::IntVectorBase;
using Orvane::LinearTimeParameterDescriptor;
using Orvane::MultiplicativelyModulatedQuantizedTimeParameterDescriptor;
using Orvane::TempoResolutionParameterDescriptor;

TEST(LinearTimeParameterDescriptor, ShowsSecondsOrMillisecondsAndReadsEither)
{
    // The template argument is the number of units per second. With 2 units and a range of 1e9
    // seconds the maximum is 2000000000, which still fits an int.
    const LinearTimeParameterDescriptor<2> halves("Hold", 0.0f, 1e9f, false, false);
    const LinearTimeParameterDescriptor<1000> millis("Lag", 0.0f, 10.0f, false, false);
    // Times below one second are shown in milliseconds and longer ones in seconds, without
    // trailing zeros: 1 half-second unit is "500 msec" and 3 units are "1.5 sec". A float value
    // counts as 0.
    const struct
    {
        const Orvane::IntParameterDescriptor* descriptor;
        ParameterValue value;
        const char* text;
    } toText[] = {
        {&halves, ParameterValue::Int32(1), "500 msec"},  {&halves, ParameterValue::Int32(2), "1 sec"},
        {&halves, ParameterValue::Int32(3), "1.5 sec"},   {&halves, ParameterValue::Int32(240), "120 sec"},
        {&halves, ParameterValue::Float(4.0f), "0 msec"}, {&millis, ParameterValue::Int32(1234), "1.234 sec"},
        {&millis, ParameterValue::Int32(5), "5 msec"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(c.descriptor->ConvertValueToText(c.value), c.text);

    // A number without a unit means seconds, and "msec" divides it by 1000: "1.5" gives 3
    // half-second units and "1000 msec" gives 2. Reading stops at the first character that cannot
    // belong to a plain decimal, so "1e99" is just 1 second. Clipping comes last, which brings 30
    // seconds down to 10000 milliseconds.
    const struct
    {
        const Orvane::IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } fromText[] = {
        {&halves, "250 msec", 0}, // 0.25 s is half a unit, truncated
        {&halves, "1.5", 3},
        {&halves, "1.5 sec", 3},
        {&halves, "1000 msec", 2},
        {&halves, "abc", 0},
        {&halves, "-4", 0},                   // a sign ends the number
        {&halves, "1e99", 2},                 // "e" ends the number too
        {&halves, "99999999999", 2000000000}, // saturated at the largest int, then clipped
        {&millis, "20 msec", 20},
        {&millis, "0.25", 250},
        {&millis, "30", 10000},
    };
    for(const auto& c : fromText)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
    // Storage holds seconds, so it does not depend on the units per second: 3 halves are stored as
    // 1.5.
    EXPECT_EQ(halves.ConvertValueToStorage(ParameterValue::Int32(3)), ParameterValue::Float(1.5f));
    // A coarse step is one whole second, here 2 units.
    EXPECT_EQ(halves.GetCoarseChangeMultiplier(), 2);
    // The unit changes with the value and is already part of the text, so the separate unit text
    // stays empty.
    EXPECT_EQ(halves.GetUnitText(), "");
}

TEST(NoteLengthParameterDescriptor, StoresEveryIndexAsItsSchemaNumber)
{
    // Position in the list and schema number are unrelated: index 0, "Off", is stored as 20, and
    // index 18 as 0. Stored files depend on these numbers, so reordering the list must not change
    // which number goes with which length.
    const int stored[25] = {20, 19, 25, 9, 8, 21, 7, 6, 10, 5, 4, 11, 3, 2, 13, 1, 15, 14, 0, 23, 16, 17, 24, 22, 18};
    const NoteLengthParameterDescriptor& lengths = NoteLengthParameterDescriptor::OffAllowedInstance;
    // Going both ways for every index shows that no two lengths share a number.
    for(int index = 0; index < 25; ++index)
    {
        EXPECT_EQ(lengths.ConvertValueToStorage(ParameterValue::Int32(index)), ParameterValue::Int32(stored[index]))
            << index;
        EXPECT_EQ(lengths.ConvertValueFromStorage(ParameterValue::Int32(stored[index])), ParameterValue::Int32(index));
    }
    EXPECT_EQ(lengths.ConvertValueToStorage(lengths.ConvertTextToValue("Off")),
              ParameterValue::Int32(VelkProtocolMessage::NOTE_LENGTH_OFF));
    // Numbers outside the table, 12 among them, recall as "1/32".
    for(const int unknown : {12, 26, -1, 1000})
        EXPECT_EQ(lengths.ConvertValueToText(lengths.ConvertValueFromStorage(ParameterValue::Int32(unknown))), "1/32")
            << unknown;

    // The tempo's base note cannot be "Off"; the off-allowed list can.
    const auto& baseNote = Orvane::BPMParameterDescriptors::BaseNoteInstance;
    ParameterValue off = baseNote.ConvertTextToValue("Off");
    // Reading the text does not reject "Off" for this list; the value is just invalid until
    // ClipValue moves it into the range 1 to 24.
    EXPECT_FALSE(baseNote.IsValidValue(off));
    baseNote.ClipValue(off);
    EXPECT_EQ(baseNote.ConvertValueToText(off), "1/32 triplet");
    off = lengths.ConvertTextToValue("Off");
    // This list starts at 0, so the same text is valid here and clipping leaves it alone.
    EXPECT_TRUE(lengths.IsValidValue(off));
    lengths.ClipValue(off);
    EXPECT_EQ(off, ParameterValue::Int32(0));
    EXPECT_EQ(lengths.GetMaxTextLength(), 16); // "2x Breve triplet"
}

TEST(TempoDescriptors, MapTheirListsOntoTheSchema)
{
    const TempoResolutionParameterDescriptor resolution("Resolution", false);
    // The list runs against the schema numbers for its first six entries, then jumps to 7 and 0,
    // so the conversion needs a table and not an offset.
    const int stored[8] = {6, 5, 4, 3, 2, 1, 7, 0};
    for(int index = 0; index < 8; ++index)
        EXPECT_EQ(resolution.ConvertValueToStorage(ParameterValue::Int32(index)), ParameterValue::Int32(stored[index]));
    // A stored number that the table lacks falls back to one fixed entry, "1/8", instead of
    // failing.
    EXPECT_EQ(resolution.ConvertValueToText(resolution.ConvertValueFromStorage(ParameterValue::Int32(99))), "1/8");

    const auto& sync = Orvane::BPMParameterDescriptors::BPMMidiSwitchInstance;
    EXPECT_EQ(sync.ConvertValueToStorage(sync.ConvertTextToValue("System Tempo")),
              ParameterValue::Int32(VelkProtocolMessage::BPMParameter::SYNC_SWITCH_MIDI));
    // For this list the fallback for an unknown number is the first entry.
    EXPECT_EQ(sync.ConvertValueFromStorage(ParameterValue::Int32(7)), ParameterValue::Int32(0));

    const auto& bpm = Orvane::BPMParameterDescriptors::BPMInstance;
    // Tempos are kept in hundredths: 12050 is 120.50 bpm as text and 120.5 in storage.
    EXPECT_EQ(bpm.ConvertValueToText(ParameterValue::Int32(12050)), "120.50");
    EXPECT_EQ(bpm.ConvertValueToStorage(ParameterValue::Int32(12050)), ParameterValue::Float(120.5f));
}

namespace
{
// One unit a second, range 0 ... 1024 units, modulation floor 8 units, ceiling 1000 units. The modulation range
// is 300 (8 s) ... 1000 (1024 s) hundredths of an octave, so intensities span -700 ... 700 with magnitude 1000 and a
// sum of 0.1 is one octave.
class TestTimeDescriptor : public MultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    // The arguments are the range 0 to 1024, the bounds 0 and 1000, the floor 8 and one unit a
    // second. Times and units are therefore the same number, and powers of two keep the octaves
    // easy to work out by hand.
    TestTimeDescriptor()
        : MultiplicativelyModulatedQuantizedTimeParameterDescriptor("Test Time", 0.0f, 1024.0f, 0.0f, 1000.0f, 8.0f,
                                                                    1.0f, true)
    {
    }
};
} // namespace

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, ModulationMultipliesTheTime)
{
    const TestTimeDescriptor time;
    // The cases below rely on this magnitude: a sum of 0.1 becomes 100 hundredths, which is one
    // octave.
    ASSERT_EQ(time.GetModulationIntensity()->GetMagnitude(), 1000u);
    struct Case
    {
        const char* name;
        int value;
        float sum;
        int result;
    };
    // A sum of 0 returns the time untouched, without even clipping it. Otherwise the time is
    // multiplied by 2^(sum x 10): 2 is first raised to the floor 8 and doubled to 16, but halved
    // directly to 1. The sum -10 is held at -700 hundredths, so 1 becomes 1/128 and rounds to 0.
    const Case cases[] = {
        {"no modulation keeps even an out-of-range time", 5000, 0.0f, 5000},
        {"+100 doubles", 300, 0.1f, 600},
        {"-100 halves", 300, -0.1f, 150},
        {"lengthening starts from the floor", 2, 0.1f, 16},
        {"shortening does not", 2, -0.1f, 1},
        {"clamped to the range", 800, 0.1f, 1024},
        {"intensity clamped to its range", 1, -10.0f, 0},
        {"a modulated out-of-range time is clamped", 5000, -0.01f, 1024},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time.GetParameterValueWithModulations(c.value, c.sum), c.result);
        // With a time adjustment of 0 the longer method must agree with the plain one, so a caller
        // can use either.
        EXPECT_EQ(time.GetParameterValueWithModulationsWithTimeAdjust(c.value, c.sum, 0.0f, false), c.result);
        // The same sum in the four lanes must match the single-lane result; the cases avoid exact
        // halves, where the two round differently.
        const IntVectorBase lanes = time.GetParameterValueWithModulationsVector(c.value, FloatVectorBase(c.sum));
        for(int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(lanes[lane], c.result) << "lane " << lane;
    }

    // 5 halved is 2.5: one lane rounds to even, four lanes away from zero.
    EXPECT_EQ(time.GetParameterValueWithModulations(5, -0.1f), 2);
    const IntVectorBase lanes =
        time.GetParameterValueWithModulationsVector(5, FloatVectorBase(-0.1f, 0.0f, 0.1f, -0.2f));
    // Every lane follows its own sum: 2.5 rounds up to 3, a sum of 0 keeps 5, the third lane
    // starts from the floor 8 and doubles to 16, and two octaves down give 1.25 and so 1.
    EXPECT_EQ(lanes[0], 3);
    EXPECT_EQ(lanes[1], 5);
    EXPECT_EQ(lanes[2], 16);
    EXPECT_EQ(lanes[3], 1);
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, TimeAdjustMovesTheTimeInTheLogDomain)
{
    const TestTimeDescriptor time;
    struct Case
    {
        const char* name;
        int value;
        float sum;
        float adjust;
        bool suppress;
        int result;
    };
    // The adjustment moves the logarithm of the time towards the ceiling 1000 when positive and
    // towards 0.001 when negative. So +0.5 from 10 gives sqrt(10 x 1000) = 100, and -0.5 from 100
    // gives sqrt(100 x 0.001) = 0.32. With the flag set, modulation fades as the adjustment grows:
    // at 0.125 half the octave is left, a factor of 2^0.5, and from 0.25 on none.
    const Case cases[] = {
        {"+1 reaches the ceiling", 100, 0.0f, 1.0f, false, 1000},
        {"-1 reaches a thousandth", 100, 0.0f, -1.0f, false, 0},
        {"+0.5 is halfway in the log domain", 10, 0.0f, 0.5f, false, 100},
        {"the floor raises a short time", 1, 0.0f, 0.5f, false, 89},        // sqrt(8 x 1000)
        {"suppressed from 0.25 on", 100, 0.1f, 0.25f, true, 178},           // 100^0.75 x 1000^0.25, unmodulated
        {"not suppressed without the flag", 100, 0.1f, 0.25f, false, 356},  // the same, doubled
        {"weakened below 0.25", 10, 0.1f, 0.125f, true, 25},                // 10^0.875 x 1000^0.125 x 2^0.5
        {"negative adjustments do not weaken", 100, 0.1f, -0.5f, true, 16}, // 0.32, from the floor 8, doubled
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The modulation comes after the adjustment, so in the last case it is the adjusted 0.32,
        // and not the original 100, that is raised to the floor 8 and then doubled.
        EXPECT_EQ(time.GetParameterValueWithModulationsWithTimeAdjust(c.value, c.sum, c.adjust, c.suppress), c.result);
    }
}

using Orvane::ExponentialModulationIntensityParameterDescriptor;
using Orvane::IntParameterDescriptor;
using Orvane::QuantizedValueParameterDescriptor;

namespace
{
using QuantizedTime = MultiplicativelyModulatedQuantizedTimeParameterDescriptor;

// This is 1/750 as a float; multiplied by 750 units per second it gives exactly one unit.
constexpr float kOneInterval = 0.0013333333f; // one sub-rate interval, in seconds
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The descriptors of the tables: sub-rate times of 0 to 60 s and of one interval to 120 s, times at 1000 and 48000
// units per second, and one below a second, which shows milliseconds.
struct QuantizedTimeDescriptors
{
    // The arguments are the range, the adjustment bounds and the minimum modulation time, all in
    // seconds, then the units per second and whether it can be modulated. 60 s x 750 gives the
    // maximum 45000.
    QuantizedTime sixtySeconds{"Sixty", 0.0f, 60.0f, 0.0f, 60.0f, 0.001f, 750.0f, true};
    QuantizedTime fromOneInterval{"Master", kOneInterval, 120.0f, kOneInterval, 120.0f, 0.001f, 750.0f, true};
    QuantizedTime milliseconds{"Milli", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 1000.0f, false};
    QuantizedTime samples{"Samples", 0.0f, 2.0f, 0.0f, 2.0f, 0.001f, 48000.0f, false};
    // Its range stays under one second, so its texts are in milliseconds although units and
    // storage still count from seconds.
    QuantizedTime shortSamples{"Short", 0.0f, 0.5f, 0.0f, 0.5f, 0.001f, 48000.0f, false};
};
} // namespace

TEST(QuantizedValueParameterDescriptor, QuantizesTheRangeAndShowsTheUnitsDecimals)
{
    const QuantizedTimeDescriptors d;
    EXPECT_EQ(d.sixtySeconds.GetMinValue(), 0);
    EXPECT_EQ(d.sixtySeconds.GetMaxValue(), 45000);
    // The minimum has to come out as 1; a product slightly below it and rounded down would let the
    // value 0 in.
    EXPECT_EQ(d.fromOneInterval.GetMinValue(), 1); // the single-precision product is exactly 1
    EXPECT_EQ(d.fromOneInterval.GetMaxValue(), 90000);
    EXPECT_EQ(d.sixtySeconds.GetUnitText(), "sec");
    EXPECT_EQ(d.shortSamples.GetUnitText(), "ms");
    EXPECT_EQ(d.sixtySeconds.GetMaxTextLength(), 0);

    // The number of decimals follows the unit: 1/750 s needs four, 1/1000 s three and 1/48000 s
    // six. In milliseconds one sample is 1/48 = 0.021. A value above the range is clipped before
    // it is shown, so 50000 reads as 60 seconds.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        int value;
        const char* text;
    } cases[] = {
        {&d.sixtySeconds, 1, "0.0013"},      {&d.sixtySeconds, 750, "1.0000"},    {&d.sixtySeconds, 45000, "60.0000"},
        {&d.sixtySeconds, 50000, "60.0000"}, {&d.milliseconds, 1, "0.001"},       {&d.milliseconds, 1500, "1.500"},
        {&d.samples, 1, "0.000021"},         {&d.samples, 48000, "1.000000"},     {&d.shortSamples, 1, "0.021"},
        {&d.shortSamples, 48, "1.000"},      {&d.shortSamples, 24000, "500.000"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text) << c.value;

    // The default text, with "+" for a range below 0.
    const QuantizedValueParameterDescriptor offset("Offset", -1.0f, 1.0f, 100.0f, nullptr, false);
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(50)), "+0.50");
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(-50)), "-0.50");
    // Zero gets no "+", even though the range reaches below it.
    EXPECT_EQ(offset.ConvertValueToText(ParameterValue::Int32(0)), "0.00");
    EXPECT_EQ(offset.GetUnitText(), "");
    // A plain quantized value is smoothed, while the time descriptors built on the same base turn
    // that off.
    EXPECT_TRUE(offset.ShouldSmooth());
    EXPECT_FALSE(d.sixtySeconds.ShouldSmooth());
}

TEST(QuantizedValueParameterDescriptor, ReadsTextsSaturatingThenClipping)
{
    const QuantizedTimeDescriptors d;
    // The text is multiplied by the units, rounded, held within the int range and then clipped:
    // "1.5" gives 1125, and "1,000" is a thousand seconds and ends at 45000. Text that is no
    // number, "nan" included, counts as 0, which becomes 1 where the range starts at 1.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } cases[] = {
        {&d.sixtySeconds, "1.5", 1125},    {&d.sixtySeconds, "abc", 0},
        {&d.fromOneInterval, "abc", 1}, // 0, then clipped
        {&d.fromOneInterval, "0", 1},      {&d.sixtySeconds, "1,000", 45000},
        {&d.sixtySeconds, "-0.5", 0},      {&d.sixtySeconds, "99999999999", 45000},
        {&d.sixtySeconds, "1e999", 45000}, {&d.sixtySeconds, "-1e999", 0},
        {&d.sixtySeconds, "inf", 45000},   {&d.sixtySeconds, "-Infinity", 0},
        {&d.fromOneInterval, "nan", 1},    {&d.milliseconds, "0.0025", 2}, // 2.5 units: halves to even
        {&d.milliseconds, "0.0035", 4},    {&d.shortSamples, "1.5", 72},   // milliseconds
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(QuantizedValueParameterDescriptor, StoresSecondsAsAFloat)
{
    const QuantizedTimeDescriptors d;
    EXPECT_EQ(d.sixtySeconds.ConvertValueToStorage(ParameterValue::Int32(1125)), ParameterValue::Float(1.5f));
    // Stored as half a second, not as 500, although this descriptor shows milliseconds.
    EXPECT_EQ(d.shortSamples.ConvertValueToStorage(ParameterValue::Int32(24000)), ParameterValue::Float(0.5f));

    // A stored value that is not a float counts as 0, even an integer or a text that would make
    // sense as a number, and 0 is then clipped to the minimum. Infinities go to the matching end
    // of the range, and a NaN is treated as 0.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        ParameterValue stored;
        int value;
    } cases[] = {
        {&d.sixtySeconds, ParameterValue::Float(1.5f), 1125},
        {&d.sixtySeconds, ParameterValue::Int32(1125), 0}, // not a float
        {&d.fromOneInterval, ParameterValue::Int32(1125), 1},
        {&d.sixtySeconds, ParameterValue::String("1.5"), 0},
        {&d.sixtySeconds, ParameterValue::Float(1e30f), 45000},
        {&d.sixtySeconds, ParameterValue::Float(kInfinity), 45000},
        {&d.sixtySeconds, ParameterValue::Float(-kInfinity), 0},
        {&d.fromOneInterval, ParameterValue::Float(std::nanf("")), 1},
        {&d.samples, ParameterValue::Float(0.5f), 24000},
    };
    for(const auto& c : cases)
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), ParameterValue::Int32(c.value))
            << c.stored.ToString();
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, ModulationRangeIsInHundredthsOfAnOctave)
{
    const QuantizedTimeDescriptors d;
    // The bounds are 100 x log2 of the time in seconds. For 60 s that is 590.7, giving 591, and
    // for one interval -955.07, rounded down to -956. The intensity must span the whole distance,
    // 591 + 997 = 1588, and the magnitude is the larger of the two absolute bounds.
    const struct
    {
        const QuantizedTime* descriptor;
        int minForModulation, maxForModulation, intensityMin, intensityMax;
        unsigned int magnitude;
    } cases[] = {
        {&d.sixtySeconds, -997, 591, -1588, 1588, 997}, // the minimum 0 counts as the minimum modulation time
        {&d.fromOneInterval, -956, 691, -1647, 1647, 956},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.descriptor->GetName());
        EXPECT_EQ(c.descriptor->GetMinValueForModulation(), c.minForModulation);
        EXPECT_EQ(c.descriptor->GetMaxValueForModulation(), c.maxForModulation);
        const auto* intensity = c.descriptor->GetModulationIntensity();
        // The pointer is used in the lines below, so a missing intensity has to end the test here.
        ASSERT_NE(intensity, nullptr);
        EXPECT_EQ(intensity->GetMinValue(), c.intensityMin);
        EXPECT_EQ(intensity->GetMaxValue(), c.intensityMax);
        EXPECT_EQ(intensity->GetMagnitude(), c.magnitude);

        // Through the evaluation, an intensity of +100 doubles a time and -100 halves it.
        const float hundred = 100.0f / (float) c.magnitude;
        // The sum was divided by the magnitude because the evaluation multiplies by it again,
        // which leaves exactly 100 hundredths, one octave, for either descriptor.
        EXPECT_EQ(c.descriptor->GetParameterValueWithModulations(300, hundred), 600);
        EXPECT_EQ(c.descriptor->GetParameterValueWithModulations(300, -hundred), 150);
        const IntVectorBase lanes =
            c.descriptor->GetParameterValueWithModulationsVector(300, FloatVectorBase(hundred, -hundred, 0.0f, 0.0f));
        EXPECT_EQ(lanes[0], 600);
        EXPECT_EQ(lanes[1], 150);
        EXPECT_EQ(lanes[2], 300);
    }

    EXPECT_TRUE(d.sixtySeconds.CanModulate());
    // The intensity's name is made from the descriptor's own name. A descriptor that cannot be
    // modulated has no intensity, so callers must expect a null pointer.
    EXPECT_EQ(d.sixtySeconds.GetModulationIntensityDescriptor()->GetName(), std::string("Sixty Modulation Intensity"));
    EXPECT_FALSE(d.milliseconds.CanModulate());
    EXPECT_EQ(d.milliseconds.GetModulationIntensityDescriptor(), nullptr);
}

TEST(MultiplicativelyModulatedQuantizedTimeParameterDescriptor, KeepsTheFloorAndTheLogBoundsInUnits)
{
    // A delay of 0 to 5 s at 750 intervals per second.
    const QuantizedTime delay("Delay", 0.0f, 5.0f, 0.0f, 5.0f, 0.001f, 750.0f, false);
    EXPECT_EQ(delay.GetMaxValue(), 3750);
    EXPECT_FLOAT_EQ(delay.GetMinimumModulationTime(), 0.001f);
    // 0.001 s x 750 is not exactly 0.75 in single precision. The exact comparison fixes the
    // product itself, so working it out in another precision or order would show up here.
    EXPECT_EQ(delay.GetModulationFloor(), 0.75000006f);
    EXPECT_EQ(delay.GetLogLowerModulationBound(), std::log(0.75000006f)); // the floor, above floor(0 s)
    // The ceiling is the logarithm of 5 s x 750 = 3750 units, not of 5 seconds, so it can be
    // combined with the logarithm of a value directly.
    EXPECT_EQ(delay.GetLogTimeCeiling(), std::log(3750.0f));
    EXPECT_EQ(delay.GetUnitText(), "sec");
    EXPECT_EQ(delay.GetCoarseChangeMultiplier(), 1);
}

TEST(ExponentialModulationIntensityParameterDescriptor, ShowsAndStoresTheMultiplier)
{
    const QuantizedTimeDescriptors d;
    const IntParameterDescriptor& hundredths = *d.sixtySeconds.GetModulationIntensity(); // -1588 ... 1588
    const Orvane::IntegerParameterDescriptor target("Target", -2000, 2000, nullptr,
                                                    Orvane::ParameterDescriptor::NumericInt, nullptr, false, false);
    // The factor is ln(2) / 1000, the natural logarithm of one step, so that 1000 steps double the
    // time. It must match the template argument.
    const ExponentialModulationIntensityParameterDescriptor<2, 1000> thousandths(&target, 0.00069314719f);
    // A coarse step is a whole octave for both descriptors: 100 or 1000 units, a factor of two.
    EXPECT_EQ(hundredths.GetCoarseChangeMultiplier(), 100);
    EXPECT_EQ(thousandths.GetCoarseChangeMultiplier(), 1000);
    EXPECT_EQ(hundredths.GetUnitText(), "");

    // The text is the multiplier 2^(value / 100), or 2^(value / 1000) for the finer one, so 100
    // shows as x2 and -100 as x0.5. No change is marked "(Off)".
    const struct
    {
        const IntParameterDescriptor* descriptor;
        int value;
        const char* text;
    } toText[] = {
        {&hundredths, 0, "x1.0000 (Off)"}, {&thousandths, 0, "x1.00000 (Off)"}, {&hundredths, 100, "x2.000"},
        {&hundredths, -100, "x0.5000"},    {&thousandths, 1000, "x2.0000"},
    };
    for(const auto& c : toText)
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text) << c.value;

    // Reading takes the logarithm of the multiplier, with or without the "x". Zero, negative
    // numbers and unreadable text have no logarithm and give 0, no modulation. A tiny multiplier
    // such as 1e-40 lies far below the range and is clipped to -1588.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        const char* text;
        int value;
    } fromText[] = {
        {&hundredths, "x2", 100},      {&hundredths, "2", 100},     {&hundredths, " x0.5 ", -100},
        {&thousandths, "2", 1000},     {&hundredths, "abc", 0},     {&hundredths, "x", 0},
        {&hundredths, "x0", 0},        {&hundredths, "-1", 0},      {&hundredths, "nan", 0},
        {&hundredths, "inf", 1588},    {&hundredths, "1e40", 1588}, // beyond a float: infinity, saturated and clipped
        {&hundredths, "1e-40", -1588},
    };
    for(const auto& c : fromText)
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;

    // Storage holds the multiplier and not the steps, so both resolutions store one octave as 2.0
    // and no modulation as 1.0.
    EXPECT_EQ(hundredths.ConvertValueToStorage(ParameterValue::Int32(100)), ParameterValue::Float(2.0f));
    EXPECT_EQ(hundredths.ConvertValueToStorage(ParameterValue::Int32(-100)), ParameterValue::Float(0.5f));
    EXPECT_EQ(thousandths.ConvertValueToStorage(ParameterValue::Int32(0)), ParameterValue::Float(1.0f));
    // A stored 2.0 becomes 100 or 1000 steps depending on the resolution. As with texts, values
    // without a logarithm give 0, and so does a value that is not a float.
    const struct
    {
        const IntParameterDescriptor* descriptor;
        ParameterValue stored;
        int value;
    } fromStorage[] = {
        {&hundredths, ParameterValue::Float(2.0f), 100},        {&hundredths, ParameterValue::Float(0.5f), -100},
        {&thousandths, ParameterValue::Float(2.0f), 1000},      {&hundredths, ParameterValue::Float(0.0f), 0},
        {&hundredths, ParameterValue::Float(-1.0f), 0},         {&hundredths, ParameterValue::Int32(2), 0},
        {&hundredths, ParameterValue::Float(std::nanf("")), 0}, {&hundredths, ParameterValue::Float(kInfinity), 1588},
    };
    for(const auto& c : fromStorage)
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), ParameterValue::Int32(c.value))
            << c.stored.ToString();
}

using Orvane::AudioInputChannelSelectParameterDescriptor;
using Orvane::ValueLaneTypeParameterDescriptor;

namespace
{
// A text and the integer expected from it, used by the key, key signature and crossfade tests.
struct MidiTextCase
{
    const char* text;
    int value;
};
} // namespace

TEST(MidiKeyParameterDescriptor, ShowsNoteNamesAndReadsNamesOrNumbers)
{
    const MidiKeyParameterDescriptor& key = MidiKeyParameterDescriptor::StandardRangeInstance;
    // The octave is the value divided by 12, rounded down, minus 1: 60 gives 5 - 1 = 4. Rounding
    // down matters below zero, where -13 is 11 semitones above -24 and so reads "B-3".
    const struct
    {
        int value;
        const char* text;
    } toText[] = {{60, "C4"}, {0, "C-1"}, {127, "G9"}, {61, "C#4"}, {11, "B-1"}, {-13, "B-3"}};
    for(const auto& c : toText)
        EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
    // A float counts as key 0, which is "C-1".
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Float(60.0f)), "C-1");

    // A name gives (octave + 1) x 12 plus its semitone, so "c#4" is 60 + 1 = 61 and "A10" is 132 +
    // 9 = 141. Flats, sharps that the note list lacks, a missing octave and other unreadable text
    // all give middle C, 60. A huge octave saturates instead of overflowing.
    const MidiTextCase fromText[] = {
        {"c#4", 61},
        {" C4 ", 60},
        {"Db4", 60},
        {"64", 64},
        {"xyz", 60},
        {"C-1", 0},
        {"G9", 127},
        {"C", 60},
        {"E#4", 60},
        {"B#4", 60},
        {"A10", 141}, // not clipped here
        {"C999999999", std::numeric_limits<int>::max()},
    };
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(key.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(MidiChannelParameterDescriptor, CountsChannelsFromOne)
{
    const MidiChannelParameterDescriptor& channel = MidiChannelParameterDescriptor::Instance;
    const MidiChannelParameterDescriptor& nullable = MidiChannelParameterDescriptor::NullableInstance;
    // The value counts from 0 and the text from 1; -1 means no channel and is valid just for the
    // nullable descriptor.
    EXPECT_EQ(channel.ConvertValueToText(ParameterValue::Int32(0)), "1");
    EXPECT_EQ(nullable.ConvertValueToText(ParameterValue::Int32(-1)), "None");
    EXPECT_EQ(channel.ConvertValueToText(ParameterValue::Int32(-1)), "1"); // clipped first
    // Text without a number reads as -1, which the plain descriptor then clips to channel 0. "40"
    // would be 39 and is clipped to 15 by both.
    const struct
    {
        const char* text;
        int nullableValue;
        int value;
    } fromText[] = {{"None", -1, 0},      {"16", 15, 15},  {"1", 0, 0},
                    {"no number", -1, 0}, {"none", -1, 0}, {"40", 15, 15}};
    for(const auto& c : fromText)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nullable.ConvertTextToValue(c.text), ParameterValue::Int32(c.nullableValue));
        EXPECT_EQ(channel.ConvertTextToValue(c.text), ParameterValue::Int32(c.value));
    }
}

TEST(KeySignatureParameterDescriptor, ReadsTheLetterAndSharp)
{
    const KeySignatureParameterDescriptor& key = KeySignatureParameterDescriptor::NonModulatableKeySignatureInstance;
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(1)), "C#");
    // The value is clipped before it is shown, so 40 becomes 11, "B"; a float counts as 0, "C".
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Int32(40)), "B");
    EXPECT_EQ(key.ConvertValueToText(ParameterValue::Float(3.0f)), "C");
    // Just a letter and an optional sharp are read: "Ebm" stops after the "E" and gives 4. "E#" is
    // not among the twelve names and gives 0, as does unreadable text.
    const MidiTextCase fromText[] = {{" f# ", 6}, {"b", 11}, {"Ebm", 4}, {"E#", 0}, {"x", 0}, {"", 0}};
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(key.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(CrossfadeShapeParameterDescriptor, NamesItsEndsAndCentre)
{
    const CrossfadeShapeParameterDescriptor& shape = CrossfadeShapeParameterDescriptor::CrossfadeShapeInstance;
    // The two ends and the centre are shown as words, the values between them as signed numbers.
    const struct
    {
        int value;
        const char* text;
    } toText[] = {{100, "Exp"}, {-100, "Log"}, {0, "Linear"}, {35, "+35"}, {-35, "-35"}};
    for(const auto& c : toText)
        EXPECT_EQ(shape.ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
    // Reading expects the long words, not the short ones that are shown: "Logarithmic" gives -100,
    // but "log" is neither such a word nor a number and gives 0. The caller has to clip, since
    // large numbers come back beyond the range.
    const MidiTextCase fromText[] = {
        {"Logarithmic", -100},
        {"Linear", 0},
        {"Exponential", 100},
        {"+35", 35},
        {"-20.5", -20},
        {"log", 0},
        {"1e30", std::numeric_limits<int>::max()}, // held within the int range, not clipped here
    };
    for(const MidiTextCase& c : fromText)
        EXPECT_EQ(shape.ConvertTextToValue(c.text), ParameterValue::Int32(c.value)) << c.text;
}

TEST(ValueLaneTypeParameterDescriptor, OffersOnlyItsTypesAndStoresTheLaneCase)
{
    // The array is static, so the names stay valid for as long as the descriptor may refer to
    // them.
    static const char* const laneNames[12] = {"None", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
    ValueLaneTypeParameterDescriptor lanes("Lane Types", laneNames);
    // Type 0 is valid without being offered, whereas the others have to be switched on one by one;
    // type 4 below stays off.
    lanes.SetTypeOffered(3, true);
    // Values that are not integers pass as valid, so this check does not replace a type check. The
    // smallest int is tried as well as -1, because a check that shifts or negates the value could
    // overflow there.
    const struct
    {
        const char* name;
        ParameterValue value;
        bool valid;
    } cases[] = {
        {"not an int", ParameterValue::Float(7.0f), true},
        {"0 always", ParameterValue::Int32(0), true},
        {"offered", ParameterValue::Int32(3), true},
        {"not offered", ParameterValue::Int32(4), false},
        {"above 11", ParameterValue::Int32(12), false},
        {"negative", ParameterValue::Int32(-1), false},
        {"far below", ParameterValue::Int32(std::numeric_limits<int>::min()), false},
    };
    for(const auto& c : cases)
        EXPECT_EQ(lanes.IsValidValue(c.value), c.valid) << c.name;

    using Lane = VelkProtocolMessage::RhythmicStepGeneratorLane;
    // The schema numbers are not contiguous: after type 2 at 51 they go on at 55 for type 3. A
    // stored 52 therefore belongs to no type and recalls as 0.
    const int cases50To63[12] = {0, 50, 51, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    for(int type = 0; type < 12; ++type)
    {
        // Storage conversion does not look at which types are offered, so a type that is switched
        // off still keeps its number in both directions.
        EXPECT_EQ(lanes.ConvertValueToStorage(ParameterValue::Int32(type)), ParameterValue::Int32(cases50To63[type]));
        EXPECT_EQ(lanes.ConvertValueFromStorage(ParameterValue::Int32(cases50To63[type])), ParameterValue::Int32(type));
    }
    EXPECT_EQ(cases50To63[3], (int) Lane::kJorv);
    EXPECT_EQ(lanes.ConvertValueFromStorage(ParameterValue::Int32(52)), ParameterValue::Int32(0));
}

TEST(AudioInputChannelSelectParameterDescriptor, StoresTheTracksChannelSelection)
{
    static const char* const channelNames[3] = {"Original", "L", "R"};
    const AudioInputChannelSelectParameterDescriptor select("Audio Input Channel Select", channelNames);
    using Track = VelkProtocolMessage::AudioTrack;
    // Going from the text to the schema constant ties the order of the names to the schema;
    // swapping "L" and "R" would break it.
    EXPECT_EQ(select.ConvertValueToStorage(select.ConvertTextToValue("R")),
              ParameterValue::Int32(Track::AUDIO_INPUT_CHANNEL_SELECT_RIGHT));
    EXPECT_EQ(select.ConvertValueToText(select.ConvertValueFromStorage(ParameterValue::Int32(1))), "L");
    // An unknown stored number falls back to the first name, "Original".
    EXPECT_EQ(select.ConvertValueFromStorage(ParameterValue::Int32(9)), ParameterValue::Int32(0));
    // The maximum is the index of the last of the three names.
    EXPECT_EQ(select.GetMaxValue(), 2);
}

using Orvane::Context;
using Orvane::MultiSampleSelectorParameterDescriptor;
using Orvane::SoundLibrary;
namespace SelectorDb = VelkProtocolMessage::SoundDatabase;

namespace
{
constexpr const char* kMissingMultiSample = "(Missing multisample)";

// A maker id of a factory bank: tag "Velk", vendor 0, bytes 5-8 zero, sample collection 1, index 7.
Poco::UUID FactoryMultiSampleUuid()
{
    const std::array<unsigned char, 16> bytes = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 1, 3, 0, 7, 0, 0, 0};
    Poco::UUID id;
    // copyFrom reads 16 bytes from the pointer, so the array must keep that size.
    id.copyFrom(reinterpret_cast<const char*>(bytes.data()));
    return id;
}

// An id without the factory tag. The banks are not asked about such an id, so its name can come
// from the database alone.
Poco::UUID UserMultiSampleUuid()
{
    return Poco::UUID("7d1f0e3a-8c44-4b8e-9e1a-51c2a6f0b9d4");
}

// Counts what one descriptor tells its listeners.
class SelectorChangeCounter : public ParameterDescriptor::Listener
{
public:
    // The counter is atomic, so notifications arriving on different threads would still be counted
    // correctly.
    void ParameterDescriptorChanged(const ParameterDescriptor*) override { ++changes; }
    std::atomic<int> changes{0};
};

/** The process-wide library over a sound database in a temporary folder, deleted after each test, and a selector
    owned by an object of a context whose loaded banks the test fills. */
class MultiSampleSelectorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The selector goes first, while the library it listens to still exists. Deleting the
        // library then gives the next test a new one, and asking without creating avoids building
        // one just to delete it. The fixture's members outlive this call, so the database closes
        // before its folder is removed.
        selector.reset();
        delete SoundLibrary::GetInstanceWithoutCreating();
    }

    // Not part of the common setup, because some tests need a library without a database. The file
    // has to be set before InitializeDatabase, which opens it.
    SoundLibrary& SetUpLibrary()
    {
        SoundLibrary& library = *SoundLibrary::GetInstance();
        library.SetDatabaseFile(Poco::Path(folder.File("sounds.db")));
        library.InitializeDatabase(false);
        return library;
    }

    void AddSound(const Poco::UUID& uuid, const std::string& name)
    {
        SelectorDb::Record record;
        record.set_data_type(SelectorDb::DATA_TYPE_MULTISAMPLE);
        record.mutable_info()->set_name(name);
        // The length is given explicitly because an id may contain zero bytes, at which a plain C
        // string would end. The temporary array lives until the end of the statement, by which
        // time the string has copied it.
        record.mutable_info()->set_uuid(std::string(reinterpret_cast<const char*>(UuidBytes(uuid).data()), 16));
        // This needs SetUpLibrary first: before that the library has no database, and GetDatabase
        // returns null.
        SoundLibrary::GetInstance()->GetDatabase()->WriteRecord(record);
    }

    static std::array<unsigned char, 16> UuidBytes(const Poco::UUID& uuid)
    {
        std::array<unsigned char, 16> bytes{};
        // copyTo writes 16 raw bytes, the form that the record stores, and not the text with
        // dashes.
        uuid.copyTo(reinterpret_cast<char*>(bytes.data()));
        return bytes;
    }

    std::string TextOf(const Poco::UUID& uuid) const
    {
        return selector->ConvertValueToText(ParameterValue::Uuid(uuid));
    }

    // The order of these members matters: owner is built from context and selector from owner, and
    // destruction runs the other way round.
    Orvane::DatabaseTest::TemporaryFolder folder;
    Context context;
    ServerObjectTest::TestRoot owner{&context, "Step"};
    std::unique_ptr<MultiSampleSelectorParameterDescriptor> selector =
        std::make_unique<MultiSampleSelectorParameterDescriptor>(&owner);
};
} // namespace

TEST_F(MultiSampleSelectorTest, NamesFromTheDatabaseOrReadsMissing)
{
    SetUpLibrary();
    // The quotes in the name must come back unchanged. The second sound makes sure that the row is
    // found by its id and not by being the first one.
    AddSound(UserMultiSampleUuid(), "Grand 'Piano'");
    AddSound(Poco::UUID("11111111-2222-4333-8444-555555555555"), "Other");

    EXPECT_EQ(TextOf(UserMultiSampleUuid()), "Grand 'Piano'");
    // This id has the same digits as the user's with the halves of its first group swapped, so a
    // comparison that ignored the byte order within the group would wrongly match it.
    EXPECT_EQ(TextOf(Poco::UUID("0e3a7d1f-8c44-4b8e-9e1a-51c2a6f0b9d4")), kMissingMultiSample);
    EXPECT_EQ(TextOf(Poco::UUID::null()), kMissingMultiSample) << "no row holds the null UUID";
    // A value that is not a UUID gives the placeholder, too.
    EXPECT_EQ(selector->ConvertValueToText(ParameterValue::Int32(5)), kMissingMultiSample);

    // A row with the null UUID names it.
    AddSound(Poco::UUID::null(), "Unnamed");
    EXPECT_EQ(TextOf(Poco::UUID::null()), "Unnamed");
}

TEST_F(MultiSampleSelectorTest, FactoryMultiSamplesAreNamedFromTheLoadedBanks)
{
    SetUpLibrary();
    const Poco::UUID factory = FactoryMultiSampleUuid();
    AddSound(factory, "Name in the database");
    // The database is the fallback for factory ids: it names the sound until a loaded bank does,
    // and then the bank's name wins.
    EXPECT_EQ(TextOf(factory), "Name in the database") << "no loaded bank holds it yet";

    ASSERT_TRUE(context.GetSampleBankManager().AddMultiSample(factory, "Name in the bank"));
    EXPECT_EQ(TextOf(factory), "Name in the bank");

    // Only maker ids are looked up among the banks.
    context.GetSampleBankManager().AddMultiSample(UserMultiSampleUuid(), "Bank name of a user id");
    // The bank holds this id and the database does not, so the placeholder shows that the banks
    // were not asked.
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, BeforeTheLibraryIsSetUpOnlyLoadedBanksName)
{
    context.GetSampleBankManager().AddMultiSample(FactoryMultiSampleUuid(), "Factory Strings");
    // Asking for the instance creates the library, but without a file it has no database. The
    // lookup must cope with that null pointer and still find names in the banks.
    ASSERT_EQ(SoundLibrary::GetInstance()->GetDatabase(), nullptr);

    EXPECT_EQ(TextOf(FactoryMultiSampleUuid()), "Factory Strings");
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
    EXPECT_EQ(TextOf(Poco::UUID::null()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, FailingQueriesReadMissing)
{
    SoundLibrary& library = SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "Pad");
    // Removing the table makes the query itself fail, unlike a query that finds no row. The
    // selector must turn that failure into the placeholder, since its text is also needed for
    // display.
    library.GetDatabase()->GetSession()->Execute("DROP TABLE Sounds");
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);

    // A file that is not a database.
    const std::string garbage = folder.File("garbage.db");
    // The stream is a temporary and closes at the end of the statement, so the whole file is
    // written before the library opens it.
    std::ofstream(garbage) << std::string(4096, 'x');
    library.SetDatabaseFile(Poco::Path(garbage));
    EXPECT_ANY_THROW(library.InitializeDatabase(false));
    // After the failed opening the library must still be in a state in which a lookup ends
    // normally.
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, KeysAreMatchedAsLiteralValues)
{
    SoundLibrary& library = SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "It's a pad");
    Orvane::SoundDatabase& database = *library.GetDatabase();

    std::string uuidText;
    // The call looks for a value in one column and returns another column of the first match, here
    // the id in its text form. The apostrophe has to count as part of the name.
    EXPECT_TRUE(database.GetFirstMatchingFieldValue(SelectorDb::COLUMN_NAME, std::string("It's a pad"),
                                                    SelectorDb::COLUMN_UUID, uuidText, 0));
    EXPECT_EQ(uuidText, Orvane::SQLiteUtil::UUIDToFieldString(UserMultiSampleUuid()));
    // Both keys contain quotes and SQL words. Taken as plain values they equal no stored id, so
    // the lookup reports false and leaves the output string as it was.
    for(const std::string key : {"x' OR '1'='1", "'; DROP TABLE Sounds; --"})
    {
        std::string name = "untouched";
        EXPECT_FALSE(
            database.GetFirstMatchingFieldValue(SelectorDb::COLUMN_UUID, key, SelectorDb::COLUMN_NAME, name, 0))
            << key;
        EXPECT_EQ(name, "untouched");
    }
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), "It's a pad") << "the table is still there";
}

TEST_F(MultiSampleSelectorTest, TextNeverSelectsAndUuidsAreStoredAsTheyAre)
{
    SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "Pad");
    const ParameterValue nullUuid = ParameterValue::Uuid(Poco::UUID::null());
    // A name is not unique and is not looked up. The text of a valid UUID is not read either, so a
    // selection has to be made with a UUID value.
    EXPECT_EQ(selector->ConvertTextToValue("Pad"), nullUuid);
    EXPECT_EQ(selector->ConvertTextToValue(UserMultiSampleUuid().toString()), nullUuid);

    const ParameterValue value = ParameterValue::Uuid(UserMultiSampleUuid());
    // Storage keeps the UUID as it is in both directions; anything else recalls as the null UUID.
    EXPECT_EQ(selector->ConvertValueToStorage(value), value);
    EXPECT_EQ(selector->ConvertValueFromStorage(value), value);
    EXPECT_EQ(selector->ConvertValueFromStorage(ParameterValue::Int32(3)), nullUuid);

    EXPECT_STREQ(selector->GetName(), "MultiSampleSelectorParameterDescriptor");
    EXPECT_EQ(selector->GetParameterType(), ParameterDescriptor::DatabaseUuidSelector);
    // The type number used in memory is not the schema's, so it goes through its own converter
    // before it is compared.
    EXPECT_EQ(Orvane::sParameterTypeStorageConverter.ConvertValueToStorage(
                  *selector, ParameterValue::Int32(selector->GetParameterType())),
              ParameterValue::Int32(VelkProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR));
    EXPECT_TRUE(selector->AllowUndo());
    EXPECT_FALSE(selector->ShouldSmooth());
    const int32_t* types = selector->GetAssociatedDatabaseTypes();
    ASSERT_NE(types, nullptr);
    // The list ends with a 0, so a reader has to stop there, as no length is passed along.
    EXPECT_EQ(types[0], SelectorDb::DATA_TYPE_MULTISAMPLE);
    EXPECT_EQ(types[1], 0);
}

TEST_F(MultiSampleSelectorTest, EveryLibraryChangeMakesEachSelectorTellItsListenersOnce)
{
    SoundLibrary& library = SetUpLibrary();
    // Two selectors listen to the same library, which shows that one change reaches both and
    // reaches each of them once.
    MultiSampleSelectorParameterDescriptor second(&owner);
    SelectorChangeCounter firstListener;
    SelectorChangeCounter secondListener;
    selector->AddListener(&firstListener);
    second.AddListener(&secondListener);

    library.NotifySoundAdded(1);
    EXPECT_EQ(firstListener.changes, 1);
    EXPECT_EQ(secondListener.changes, 1);
    library.NotifySoundChanged(1);
    Orvane::SparseSet<int64_t> removed;
    removed.AddSortedValue(1);
    // The removal is sent straight to the library's listeners with a set of ids; no sound has to
    // exist for that.
    library.listeners.Notify([&](Orvane::SoundLibraryBase::Listener* listener)
                             { listener->SoundLibrarySoundRemoved(&library, removed); });
    // Added, changed and removed make three notifications; the refresh below must not add a
    // fourth.
    EXPECT_EQ(firstListener.changes, 3);
    EXPECT_EQ(secondListener.changes, 3);
    library.NotifyRefreshObjectInPool(1);
    EXPECT_EQ(firstListener.changes, 3) << "not a change of the sounds";

    // A destroyed selector leaves the library's list.
    selector->RemoveListener(&firstListener);
    // Destroying the selector takes it off the library's list. Otherwise the next notification
    // would call an object that no longer exists.
    selector.reset();
    library.NotifySoundAdded(2);
    // Three changes before and this one make four, so the remaining selector is not disturbed by
    // the other one leaving.
    EXPECT_EQ(secondListener.changes, 4);
    // The listener is declared after the selector and so destroyed before it; taking it off first
    // leaves no pointer to a dead object.
    second.RemoveListener(&secondListener);
}

TEST_F(MultiSampleSelectorTest, ASelectorOutlivingTheLibraryNeverReachesIt)
{
    SetUpLibrary();
    auto survivor = std::make_unique<MultiSampleSelectorParameterDescriptor>(&owner);
    // The library goes before two selectors that had registered with it. Their destructors must
    // notice this and neither touch the old object nor fail.
    delete SoundLibrary::GetInstanceWithoutCreating(); // as at shutdown
    survivor.reset();
    selector.reset();
    // The next use builds a new, empty library.
    MultiSampleSelectorParameterDescriptor fresh(&owner);
    // The new library has no database, so the sound added at the start is unknown to it; TearDown
    // deletes this library as usual.
    EXPECT_EQ(fresh.ConvertValueToText(ParameterValue::Uuid(UserMultiSampleUuid())), kMissingMultiSample);
}
