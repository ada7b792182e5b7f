/*
 * Defines the arpeggiator's list, number and pitch descriptors as static objects. Each list pairs
 * an array of display names with a table of schema numbers: the list index picks the name and,
 * through the converter, the number that is stored, so the two must keep the same order and
 * length. The converters are constant-initialized and thus ready before the descriptors'
 * constructors take their addresses at start-up.
 */
#include "Bank/ArpeggiatorSlotDescriptors.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
namespace
{
using ArpSlotMessage = VelkProtocolMessage::Arpeggiator;
using ArpSlotPatternMessage = VelkProtocolMessage::ArpeggiatorPatternParams;
using ArpSlotFixedNoteMessage = VelkProtocolMessage::ArpeggiatorFixedNoteParams;

// The table in StorageConverter follows this order: "Off" is stored as 0, protobuf's case for a
// oneof with no member set, and "Standard" as kArpeggiatorStandard.
constexpr const char* kArpeggiatorTypeNames[] = {"Off", "Standard"};
constexpr const char* kArpOctaveNames[] = {"1", "2", "3", "4"};
constexpr const char* kArpTypeNames[] = {"As Played", "As Played(fill)", "Running up", "Up & Down"};
constexpr const char* kArpOctaveMotionNames[] = {"Up", "Down", "Both", "Parallel"};
constexpr const char* kArpStepsPerBeatNames[] = {"x1", "x2", "x4"};
constexpr const char* kArpToneModeNames[] = {"Normal", "Fixed"};
constexpr const char* kArpFixedMotionNames[] = {"Trigger As Played", "Trigger All Tones"};
constexpr const char* kArpModeNames[] = {"Up", "Down", "Alt1", "Alt2", "Random"};

// constinit makes the build fail if a table would need code at start-up, which could run after a
// descriptor in another source file uses it.
constinit const TableMappingStorageConverter<int, int, 4, 0> kArpOctaveStorage(
    {ArpSlotMessage::OCTAVE_1, ArpSlotMessage::OCTAVE_2, ArpSlotMessage::OCTAVE_3, ArpSlotMessage::OCTAVE_4});
constinit const TableMappingStorageConverter<int, int, 4, 0>
    kArpTypeStorage({ArpSlotPatternMessage::TYPE_AS_PLAYED, ArpSlotPatternMessage::TYPE_AS_PLAYED_FILL,
                     ArpSlotPatternMessage::TYPE_RUNNING_UP, ArpSlotPatternMessage::TYPE_UP_AND_DOWN});
constinit const TableMappingStorageConverter<int, int, 4, 0>
    kArpOctaveMotionStorage({ArpSlotPatternMessage::OCTAVE_MOTION_UP, ArpSlotPatternMessage::OCTAVE_MOTION_DOWN,
                             ArpSlotPatternMessage::OCTAVE_MOTION_BOTH, ArpSlotPatternMessage::OCTAVE_MOTION_PARALLEL});
// Index 2 shows "x4" and stores STEPS_PER_BEAT_X4; swapping two entries here alone would show
// stored values under the wrong name.
constinit const TableMappingStorageConverter<int, int, 3, 0>
    kArpStepsPerBeatStorage({ArpSlotPatternMessage::STEPS_PER_BEAT_X1, ArpSlotPatternMessage::STEPS_PER_BEAT_X2,
                             ArpSlotPatternMessage::STEPS_PER_BEAT_X4});
constinit const TableMappingStorageConverter<int, int, 2, 0>
    kArpToneModeStorage({ArpSlotPatternMessage::TONE_MODE_NORMAL, ArpSlotPatternMessage::TONE_MODE_FIXED});
constinit const TableMappingStorageConverter<int, int, 2, 0> kArpFixedMotionStorage(
    {ArpSlotFixedNoteMessage::FIXED_MOTION_AS_PLAYED, ArpSlotFixedNoteMessage::FIXED_MOTION_ALL_TONES});
// A stored number without an entry here falls back to index 0. Adding a mode means extending
// kArpModeNames, this table and the counts of 5 here, in the definition below and in the header.
constinit const TableMappingStorageConverter<int, int, 5, 0>
    kArpModeStorage({ArpSlotMessage::MODE_UP, ArpSlotMessage::MODE_DOWN, ArpSlotMessage::MODE_ALT1,
                     ArpSlotMessage::MODE_ALT2, ArpSlotMessage::MODE_RANDOM});
} // namespace

constinit const ArpeggiatorTypeParameterDescriptor::StorageConverter
    ArpeggiatorTypeParameterDescriptor::sStorageConverter;

ArpeggiatorTypeParameterDescriptor::ArpeggiatorTypeParameterDescriptor()
    : FixedStringListParameterDescriptor("Arpeggiator Type", kArpeggiatorTypeNames, 2, &sStorageConverter, false, 0)
{
}

ArpeggiatorTypeParameterDescriptor sParamDescArpeggiatorType;

namespace ArpeggiatorSlotDescriptors
{
// The template count is checked against the converter's type, so a table of another size does not
// compile; the name array decays to a pointer, and its length has to be kept equal by hand.
ArpeggiatorListParameterDescriptor<4> ParamDescArpOctave("Arp Octave", kArpOctaveNames, &kArpOctaveStorage);
TempoResolutionParameterDescriptor ParamDescArpResolution("Arp Resolution", true);
ArpeggiatorListParameterDescriptor<4> ParamDescArpType("Arp Type", kArpTypeNames, &kArpTypeStorage);
ArpeggiatorListParameterDescriptor<4> ParamDescArpOctaveMotion("Arp Octave Motion", kArpOctaveMotionNames,
                                                               &kArpOctaveMotionStorage);
ArpeggiatorListParameterDescriptor<3> ParamDescArpStepsPerBeat("Arp Steps Per Beat", kArpStepsPerBeatNames,
                                                               &kArpStepsPerBeatStorage);
ArpeggiatorListParameterDescriptor<2> ParamDescArpToneMode("Arp Tone Mode", kArpToneModeNames, &kArpToneModeStorage);
ArpeggiatorListParameterDescriptor<2> ParamDescArpFixedMotion("Arp Fixed Motion", kArpFixedMotionNames,
                                                              &kArpFixedMotionStorage);
ArpeggiatorListParameterDescriptor<5> ParamDescArpMode("Arp Mode", kArpModeNames, &kArpModeStorage);
// The flag after the limits turns on the plus sign, and the one after the null pointer makes the
// value modulatable: Length has false and true, Flam the reverse.
ScaledValueParameterDescriptor<1> ParamDescLength("Arp Length", 1.0f, 64.0f, false, nullptr, true, true);
ScaledValueParameterDescriptor<1> ParamDescVelocity("Arp Velocity", 0.0f, 127.0f, false, nullptr, true, true);
ScaledValueParameterDescriptor<1> ParamDescVelocityNonMod("Arp Velocity Non Mod", 0.0f, 127.0f, false, nullptr, false,
                                                          true);
ScaledValueParameterDescriptor<1> ParamDescFlam("Arp Flam", -99.0f, 99.0f, true, nullptr, false, true);
ScaledValueParameterDescriptor<1> ParamDescStepMod("Arp Step Mod", -64.0f, 64.0f, true, nullptr, true, true);
// The limits are cents: 4800 / 100 = 48 semitones, or four octaves, each way.
PitchTuneParameterDescriptorTemplate<1> ParamDescNonModulatableArpPitch("Arp Step Pitch", -4800, 4800, -4800, 4800,
                                                                        false);
} // namespace ArpeggiatorSlotDescriptors
} // namespace Orvane
