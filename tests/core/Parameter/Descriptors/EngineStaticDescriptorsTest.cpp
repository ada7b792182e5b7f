/*
 * Checks a large set of statically defined parameter descriptors against expected values written
 * out by hand. A constant table pairs the address of each descriptor with its expected name,
 * limits, kind, flags, unit, factor and value type, and the first test passes the rows one by one
 * to a shared helper. Two rows take their upper limit from the CPU cycle budget, so that test
 * installs a fixed budget in the shared CpuInfo object before the loop and puts the old one back
 * afterwards. The second test covers what the table leaves out for the debug settings: the
 * relative order of their ids and the exact text of selected values.
 */
#include "Engine/ActivityMonitorDescriptors.h"
#include "Engine/CpuInfo.h"
#include "Engine/DebugSettingsDescriptors.h"
#include "Engine/SystemMeterDescriptors.h"
#include "Engine/SystemPreferencesDescriptors.h"
#include "Engine/TestSignalGeneratorDescriptors.h"
#include "Parameter/Descriptors/EQMajorParameterDescriptors.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/Descriptors/MeterParameterDescriptors.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "StaticDescriptorCase.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::ParameterDescriptor;
using Orvane::ParameterDescriptorMap;
using Orvane::ParameterValue;
namespace ActivityMonitor = Orvane::ActivityMonitorDescriptors;
namespace DebugDescriptors = Orvane::DebugSettingsDescriptors;
namespace EQMajor = Orvane::EQMajorParameterDescriptors;
namespace SystemMeters = Orvane::SystemMeterDescriptors;
namespace TestSignal = Orvane::TestSignalGeneratorDescriptors;

namespace
{
// Short names that keep the table rows compact. The kind (number or list of strings) and the value
// type (Int32 or Float) are separate columns: a NumericInt row may still expect Float, while each
// StringList row here expects Int32.
constexpr auto kEngineNumeric = ParameterDescriptor::NumericInt;
constexpr auto kEngineList = ParameterDescriptor::StringList;
constexpr auto kEngineInt = ParameterValue::Type::Int32;
constexpr auto kEngineFloat = ParameterValue::Type::Float;
// Upper limit expected by both "Cpu Usage Meter" rows. The same constant is passed to
// SetCycleBudget in the first test, so the rows and the installed budget stay equal when this
// number is changed.
constexpr int kEngineCycleBudget = 3000000; // set for the table below

using EngineStaticCase = TestSupport::StaticDescriptorCase;

// Columns run: descriptor, name, lower limit, upper limit, kind, two flags, unit, factor, value
// type, and an optional last flag that only the two Celsius rows set to false. Limits are whole
// numbers before any factor is applied: Temperature Slope Factor has 0 to 50 with factor 10, and
// the second test expects 25 to read "2.5". Int32 rows all have factor 1; Float rows range from 1
// to 1000. Names are not unique ("3 Band EQ Mid Freq" and "Cpu Usage Meter" each occur twice), so
// a name alone does not identify a row.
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

// Runs the whole table under one known cycle budget. A new descriptor is covered by adding a row,
// with no change to this body, unless its limits depend on some other runtime state that would
// have to be set up here as well.
TEST(EngineStaticDescriptors, CarryTheirNameRangeTypeAndFlagsAndRoundTripTheirValues)
{
    // A reference to the shared instance, not a copy, so the budget set below is visible to other
    // code in this process that uses the same object. The pointer is dereferenced unchecked and
    // must not be null.
    Orvane::CpuInfo& cpu = *Orvane::CpuInfo::GetInstance();
    // Has to be read before the next call overwrites it, since this is the only record of the
    // earlier budget.
    const int32_t savedBudget = cpu.GetCycleBudget();
    // Must come before the loop: the two CPU usage rows expect an upper limit of exactly 3000000.
    cpu.SetCycleBudget(kEngineCycleBudget);

    for(const EngineStaticCase& c : engineStaticCases)
        TestSupport::ExpectStaticDescriptor(c);
    // Restores the budget so that later tests in the same process do not inherit the one used for
    // the table. A failed expectation does not end the test body, so this line is still reached
    // after a mismatch.
    cpu.SetCycleBudget(savedBudget);
}

// Compares ids only with each other, never with fixed numbers, so ids may shift as a group without
// failing the test. Swapping two of the descriptors in id order does fail it.
TEST(EngineStaticDescriptors, DebugSettingsAreBuiltInTheirOrderWithTheirTexts)
{
    // The sequence is the expectation itself: ids must rise from the first entry to the last.
    // Pointers are stored so that the ids are read from the real descriptor objects.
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
    // Starts at 1 because each step looks back at the entry before it; nine entries give eight
    // comparisons. Strict less-than also rejects equal ids, and neighbouring pairs are enough to
    // prove the order of the whole list. On failure the message names the later descriptor of the
    // pair.
    for(size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1]->GetId(), order[i]->GetId()) << order[i]->GetName();

    // Values 0 and 3 are the two ends of this list's range in the table, so the first and last
    // texts are both pinned.
    EXPECT_EQ(DebugDescriptors::KeyboardType.ConvertValueToText(ParameterValue::Int32(0)), "Default (note=key)");
    EXPECT_EQ(DebugDescriptors::KeyboardType.ConvertValueToText(ParameterValue::Int32(3)), "MU/PD 73/88");
    // The offset can be negative (-128 to 128), and a positive value is expected with an explicit
    // plus sign. The bias starts at 0, and the same 5 is expected without one.
    EXPECT_EQ(DebugDescriptors::KeyContactIntervalOffset.ConvertValueToText(ParameterValue::Int32(5)), "+5");
    EXPECT_EQ(DebugDescriptors::KeyContactIntervalBias.ConvertValueToText(ParameterValue::Int32(5)), "5");
    // The text is expected to show 150 unchanged, although the table row has factor 10.
    EXPECT_EQ(DebugDescriptors::TotalSynthesisThreshold.ConvertValueToText(ParameterValue::Int32(150)), "150");
    // Here the factor of 10 does show in the text: 25 / 10 gives "2.5", with one decimal.
    EXPECT_EQ(DebugDescriptors::TemperatureSlopeFactor.ConvertValueToText(ParameterValue::Int32(25)), "2.5");
    // 90000 is the upper limit of the range. The text is the value divided by 1000 with two
    // decimals, a scaling that does not come from the table's factor, which is 1 for this row.
    EXPECT_EQ(DebugDescriptors::CpuTempStealThreshold.ConvertValueToText(ParameterValue::Int32(90000)), "90.00");
    // Parsing is not the inverse of the formatting above: 90000 becomes "90.00", but that text is
    // expected to give 90. This descriptor's table row is one of the two that end in false.
    EXPECT_EQ(DebugDescriptors::CpuTempStealThreshold.ConvertTextToValue("90.00"), ParameterValue::Int32(90));
}
