/*
 * Builds the static descriptors for voice assignment, giving each its name, range and text form.
 * The two list descriptors pair a text table with a storage converter that maps list positions to
 * schema values. The note limit overrides the integer descriptor's text conversion in both
 * directions, so that 0 is shown and read as a word.
 */
#include "Voice/VoiceAssignmentDescriptors.h"
#include "Engine/SynthLimits.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// The order must match the value list in the StorageConverter of the descriptor, as both are
// indexed by list position; the same holds for the priority texts below.
constexpr const char* kVoiceAssignModeTexts[] = {"Poly", "Mono"};
constexpr const char* kMonoPriorityTexts[] = {"Low", "High", "Last", "Duo"};
constexpr int kMaxNumNotesLimit = 64;
constexpr const char kMaxNumNotesDynamicText[] = "Dynamic";
} // namespace

// Constant initialisation guarantees that the converter exists before the instance below, built at
// run time, takes its address.
constinit const VoiceAssignModeDescriptor::StorageConverter VoiceAssignModeDescriptor::sStorageConverter;
VoiceAssignModeDescriptor VoiceAssignModeDescriptor::sInstance;

VoiceAssignModeDescriptor::VoiceAssignModeDescriptor()
    : FixedStringListParameterDescriptor("Voice Assign Mode", kVoiceAssignModeTexts, 2, &sStorageConverter, false, 0)
{
}

constinit const MonoPriorityDescriptor::StorageConverter MonoPriorityDescriptor::sStorageConverter;
MonoPriorityDescriptor MonoPriorityDescriptor::InstanceWithDuo(true);
MonoPriorityDescriptor MonoPriorityDescriptor::InstanceWithoutDuo(false);

// "Duo" is the last text, so passing 3 instead of 4 drops it alone, and positions 0 to 2 mean the
// same in both instances.
MonoPriorityDescriptor::MonoPriorityDescriptor(bool withDuo)
    : FixedStringListParameterDescriptor("Mono Priority", kMonoPriorityTexts, withDuo ? 4 : 3, &sStorageConverter,
                                         false, 0)
{
}

MaxNumNotesDescriptor MaxNumNotesDescriptor::sInstance;

MaxNumNotesDescriptor::MaxNumNotesDescriptor() : IntParameterDescriptor("Voice Assign Max Num Notes") {}

int MaxNumNotesDescriptor::GetMaxValue() const
{
    // An engine limit of 48 gives 48; one of 100 gives 64.
    return std::min(SynthLimits::GetMaxNumNotesForFixedPoly(), kMaxNumNotesLimit);
}

std::string MaxNumNotesDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int32 || value.GetInt32() == 0)
        return kMaxNumNotesDynamicText;
    return IntParameterDescriptor::ConvertValueToText(value);
}

ParameterValue MaxNumNotesDescriptor::ConvertTextToValue(const std::string& text) const
{
    // The match is exact and case-sensitive, and accepts just what ConvertValueToText writes for
    // 0.
    if(text == kMaxNumNotesDynamicText)
        return ParameterValue::Int32(0);
    return IntParameterDescriptor::ConvertTextToValue(text);
}

NumUnisonVoicesDescriptor NumUnisonVoicesDescriptor::sInstance;

NumUnisonVoicesDescriptor::NumUnisonVoicesDescriptor()
    : BasicParameterDescriptor("Num Unison Voices", 1, 16, &IntegerNumberParameterTextConverter<false>::Instance,
                               NumericInt, nullptr, true, false)
{
}

UnisonDetuneDescriptor UnisonDetuneDescriptor::sInstance;

UnisonDetuneDescriptor::UnisonDetuneDescriptor()
    : CentsParameterDescriptorTemplate<1>("Unison Detune", 0.0f, 200.0f, false, nullptr, true, true)
{
}
} // namespace Orvane
