/*
 * Checks how the voice assignment parameters and the voice variation settings present themselves:
 * names, ranges, flags, text in both directions, and stored values. The descriptors are shared
 * static instances, and the maximum of the note count descriptor comes from the engine's static
 * configuration. Tests that depend on that maximum therefore hold a FixedPolyNoteLimit while they
 * run and let its destructor undo it. The tables list inputs with expected results, and the loops
 * run both directions or both descriptor instances over each row.
 */
#include "Engine/SynthLimits.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Voice/VoiceAssignmentDescriptors.h"
#include "Voice/VoiceVariationSettings.h"

#include "core/Parameter/Descriptors/StaticDescriptorCase.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::MaxNumNotesDescriptor;
using Orvane::MonoPriorityDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::SynthLimits;
using Orvane::VoiceAssignModeDescriptor;
using Settings = VelkProtocolMessage::VoiceAssignmentSettings;

namespace
{
/** Sets the engine's note limit for fixed polyphony for its lifetime. */
class FixedPolyNoteLimit
{
public:
    explicit FixedPolyNoteLimit(int notes)
    {
        SynthLimits::SetConfigurationValue(SynthLimits::kMaxNumNotesForFixedPolyIndex, notes);
    }
    // Runs even when a failed ASSERT leaves the test early, so a limit set in one test does not
    // carry over into the next.
    ~FixedPolyNoteLimit() { SynthLimits::ResetConfiguration(); }
};

constexpr auto kAssignNumeric = ParameterDescriptor::NumericInt;
constexpr auto kAssignList = ParameterDescriptor::StringList;
constexpr auto kAssignInt = ParameterValue::Type::Int32;

// The maximum of 32 in the Max Num Notes row is not a constant of the descriptor. It holds only
// while the engine's limit is 32, so the test using this table has to set that first.
const TestSupport::StaticDescriptorCase voiceAssignmentCases[] = {
    {&VoiceAssignModeDescriptor::sInstance, "Voice Assign Mode", 0, 1, kAssignList, false, false, "", 1, kAssignInt},
    {&MonoPriorityDescriptor::InstanceWithDuo, "Mono Priority", 0, 3, kAssignList, false, false, "", 1, kAssignInt},
    {&MonoPriorityDescriptor::InstanceWithoutDuo, "Mono Priority", 0, 2, kAssignList, false, false, "", 1, kAssignInt},
    {&MaxNumNotesDescriptor::sInstance, "Voice Assign Max Num Notes", 0, 32, kAssignNumeric, false, true, "", 1,
     kAssignInt},
    {&Orvane::NumUnisonVoicesDescriptor::sInstance, "Num Unison Voices", 1, 16, kAssignNumeric, true, false, "", 1,
     kAssignInt},
    {&Orvane::UnisonDetuneDescriptor::sInstance, "Unison Detune", 0, 200, kAssignNumeric, true, true, "cents", 1,
     ParameterValue::Type::Float},
};

struct VoiceAssignmentTextCase
{
    const ParameterDescriptor* descriptor;
    ParameterValue value;
    const char* text;
};
} // namespace

TEST(VoiceAssignmentDescriptors, CarryTheirNameRangeTypeFlagsAndStorage)
{
    // Has to exist before the loop, because the Max Num Notes row expects a maximum of 32.
    FixedPolyNoteLimit limit(32);
    for(const TestSupport::StaticDescriptorCase& c : voiceAssignmentCases)
        TestSupport::ExpectStaticDescriptor(c);

    const VoiceAssignmentTextCase texts[] = {
        {&VoiceAssignModeDescriptor::sInstance, ParameterValue::Int32(0), "Poly"},
        {&VoiceAssignModeDescriptor::sInstance, ParameterValue::Int32(1), "Mono"},
        {&MonoPriorityDescriptor::InstanceWithDuo, ParameterValue::Int32(0), "Low"},
        {&MonoPriorityDescriptor::InstanceWithDuo, ParameterValue::Int32(1), "High"},
        {&MonoPriorityDescriptor::InstanceWithDuo, ParameterValue::Int32(2), "Last"},
        {&MonoPriorityDescriptor::InstanceWithDuo, ParameterValue::Int32(3), "Duo"},
        {&MaxNumNotesDescriptor::sInstance, ParameterValue::Int32(0), "Dynamic"},
        {&MaxNumNotesDescriptor::sInstance, ParameterValue::Int32(12), "12"},
        {&Orvane::NumUnisonVoicesDescriptor::sInstance, ParameterValue::Int32(16), "16"},
        {&Orvane::UnisonDetuneDescriptor::sInstance, ParameterValue::Int32(150), "150"},
    };
    // Each row must survive the round trip: the value gives the text, and the text gives back an
    // equal value.
    for(const VoiceAssignmentTextCase& c : texts)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToText(c.value), c.text);
        EXPECT_EQ(c.descriptor->ConvertTextToValue(c.text), c.value);
    }
    EXPECT_EQ(VoiceAssignModeDescriptor::sInstance.ConvertValueToStorage(ParameterValue::Int32(1)),
              ParameterValue::Int32(Settings::MODE_MONO));
    // Storage changes the type as well as the value: the integer 150 goes in and the float 150.0
    // comes out.
    EXPECT_EQ(Orvane::UnisonDetuneDescriptor::sInstance.ConvertValueToStorage(ParameterValue::Int32(150)),
              ParameterValue::Float(150.0f));
}

TEST(VoiceAssignmentDescriptors, AStoredMonoPriorityOutsideTheSchemaReadsAsLast)
{
    struct MonoPriorityStoredCase
    {
        ParameterValue stored;
        int withDuo;
        int withoutDuo;
    };
    // Values outside the schema are not clamped to the nearest end: -1 reads as 2 (Last), where
    // clamping would give 0 (Low). Without Duo the range ends at 2, so a stored Duo also becomes
    // Last.
    const MonoPriorityStoredCase cases[] = {
        {ParameterValue::Int32(Settings::MONO_PRIORITY_LOW), 0, 0},
        {ParameterValue::Int32(Settings::MONO_PRIORITY_HIGH), 1, 1},
        {ParameterValue::Int32(Settings::MONO_PRIORITY_LAST), 2, 2},
        {ParameterValue::Int32(Settings::MONO_PRIORITY_DUO), 3, 2},
        {ParameterValue::Int32(7), 2, 2},
        {ParameterValue::Int32(-1), 2, 2},
        {ParameterValue::Float(3.0f), 0, 0}, // not an integer: counts as 0
    };
    for(const MonoPriorityStoredCase& c : cases)
    {
        SCOPED_TRACE(c.stored.ToString());
        EXPECT_EQ(MonoPriorityDescriptor::InstanceWithDuo.ConvertValueFromStorage(c.stored),
                  ParameterValue::Int32(c.withDuo));
        EXPECT_EQ(MonoPriorityDescriptor::InstanceWithoutDuo.ConvertValueFromStorage(c.stored),
                  ParameterValue::Int32(c.withoutDuo));
    }
    EXPECT_EQ(MonoPriorityDescriptor::InstanceWithDuo.ConvertValueToText(
                  MonoPriorityDescriptor::InstanceWithDuo.ConvertValueFromStorage(ParameterValue::Int32(7))),
              "Last");
}

TEST(MaxNumNotesDescriptor, FollowsTheFixedPolyNoteLimitUpTo64)
{
    struct NoteLimitCase
    {
        int limit;
        int max;
    };
    for(const NoteLimitCase& c :
        {NoteLimitCase{0, 0}, NoteLimitCase{32, 32}, NoteLimitCase{64, 64}, NoteLimitCase{100, 64}})
    {
        SCOPED_TRACE(c.limit);
        // Created anew for each row, so the previous limit is reset before the next one is set.
        FixedPolyNoteLimit limit(c.limit);
        EXPECT_EQ(MaxNumNotesDescriptor::sInstance.GetMaxValue(), c.max);
        // The text 99 lies above the maximum in every row and is clamped to it: 64 for a limit of
        // 100, and 0 for a limit of 0.
        EXPECT_EQ(MaxNumNotesDescriptor::sInstance.ConvertTextToValue("99"), ParameterValue::Int32(c.max));
    }
}

TEST(MaxNumNotesDescriptor, OnlyTheExactTextDynamicMeansNoLimit)
{
    FixedPolyNoteLimit limit(32);
    const MaxNumNotesDescriptor& notes = MaxNumNotesDescriptor::sInstance;
    EXPECT_EQ(notes.ConvertTextToValue("Dynamic"), ParameterValue::Int32(0));
    EXPECT_EQ(notes.ConvertTextToValue("dynamic"), ParameterValue::Int32(0)); // integer text: no digits
    // Leading digits are read and the rest of the text is ignored.
    EXPECT_EQ(notes.ConvertTextToValue("7 notes"), ParameterValue::Int32(7));
    EXPECT_EQ(notes.ConvertValueToText(ParameterValue::Int32(0)), "Dynamic");
    // A float does not count as an integer here, so 5.0 reads as 0 and prints as Dynamic, not as
    // 5.
    EXPECT_EQ(notes.ConvertValueToText(ParameterValue::Float(5.0f)), "Dynamic");
    // The value is clamped before it is printed: 40 is above the limit of 32 set at the top of
    // this test.
    EXPECT_EQ(notes.ConvertValueToText(ParameterValue::Int32(40)), "32");
}

TEST(VoiceVariationSettings, StartsWithItsSevenPercentages)
{
    Orvane::VoiceVariationSettings settings;
    EXPECT_STREQ(settings.GetName(), "Voice Variation");
    struct Expected
    {
        const char* name;
        int value;
    };
    const Expected expected[] = {{"Master", 50},    {"Pitch", 100}, {"Filter", 100},    {"Oscillator", 100},
                                 {"Envelope", 100}, {"LFO", 0},     {"Portamento", 100}};
    // An ASSERT, because the loop below fetches children by index and would go on with missing
    // ones.
    ASSERT_EQ(settings.GetNumChildObjects(), 7);
    for(int i = 0; i < 7; ++i)
    {
        const Orvane::Object* child = settings.GetMutableChildObject(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(child->GetName(), expected[i].name);
        EXPECT_EQ(child->GetValue(), ParameterValue::Int32(expected[i].value));
        // Compares addresses: the children must share this one descriptor instance, not merely an
        // equal one.
        EXPECT_EQ(child->GetParameterDescriptor(), &Orvane::PercentParameterDescriptor::UnsignedInstance);
    }
    // Ties the named getter to position 5, the LFO entry in the table, so reordering the children
    // without the getter is noticed.
    EXPECT_EQ(&settings.GetLfo(), settings.GetMutableChildObject(5));
}
