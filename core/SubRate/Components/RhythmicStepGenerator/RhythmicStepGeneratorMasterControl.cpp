/*
 * Holds the settings of the master: a sequence control of its own plus a duration given as a time
 * or as a note value with a multiplier. The static descriptors set the range and text of the
 * parameters, and the constructor ties the two together. On the sub-rate thread the duration is
 * read with its modulations applied, while Store and Recall move the same settings to and from the
 * protocol message, with special handling for the mode and for a zero duration.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
namespace
{
const char* const kMasterModeNames[] = {"Master Sequence Control Only", "Master Duration", "Slave To Master"};

// The entries follow the order of kMasterModeNames, so an insertion must be made in both. Statics
// of one file are constructed in the order they are defined, so this stays above the descriptor
// that takes its address.
const TableMappingStorageConverter<VelkProtocolMessage::GeneratorMasterMode, int, 3, 0> kMasterModeConverter({
    VelkProtocolMessage::GENERATOR_MODE_MASTER_SEQUENCE_CONTROL,
    VelkProtocolMessage::GENERATOR_MODE_MASTER_LOOP_DURATION,
    VelkProtocolMessage::GENERATOR_MODE_SLAVE_TO_MASTER,
});

// One interval is 1/750 s, the inverse of the 750 passed to the duration descriptor; 2 seconds are
// therefore 1500 intervals.
constexpr float kOneSubRateIntervalSeconds = 0.0013333333f;
} // namespace

FixedStringListParameterDescriptor RhythmicStepGeneratorMasterControl::sMasterModesDescriptor("Master Modes",
                                                                                              kMasterModeNames, 3,
                                                                                              &kMasterModeConverter,
                                                                                              false, 0);
// The limits are in seconds, whatever the name suggests: from one sub-rate interval up to 120 s,
// which at 750 intervals per second is 90000.
RhythmicStepGeneratorDurationParameterDescriptor RhythmicStepGeneratorMasterControl::sMasterDurationDescriptor(
    "Master Duration ms", kOneSubRateIntervalSeconds, 120.0f, kOneSubRateIntervalSeconds, 120.0f, 0.001f, 750.0f, true);
IntegerParameterDescriptor RhythmicStepGeneratorMasterControl::sBaseNoteMultiplierDescriptor(
    "Base Note Multiplier", 1, 32, &IntegerNumberParameterTextConverter<false>::Instance,
    ParameterDescriptor::NumericInt, nullptr, true, false);

RhythmicStepGeneratorMasterControl::RhythmicStepGeneratorMasterControl(const char* name, bool loopOnly)
    : StorableServerObject(name), mSequenceControl("Sequence Control", 6, true, loopOnly)
{
    // The sequence control was built with lane index 6, just past the value lanes' 0 to 5, so its
    // position record does not collide with theirs.
    Object* child = &mSequenceControl;
    AddChildObjects(&child, 1, -1);
    RegisterParameter(mName, "Name", &NameStringParameterDescriptor::Instance, ParameterValue::String(""), Enabled);
    RegisterParameter(mMasterMode, "Master Mode", &sMasterModesDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mMasterDurationTime, "Master Duration Time", &sMasterDurationDescriptor,
                      ParameterValue::Int32(5000), Enabled);
    RegisterParameter(mMasterDurationNote, "Master Duration Note",
                      &NoteLengthParameterDescriptor::OffDisallowedInstance, ParameterValue::Int32(9), Enabled);
    RegisterParameter(mMasterDurationNoteMultiplier, "Master Duration Note Multiplier", &sBaseNoteMultiplierDescriptor,
                      ParameterValue::Int32(8), Enabled);
    // Registered as Enabled like the other parameters, then switched off here; Recall still sets
    // its value.
    mMasterMode.SetEnabled(false);
}

RhythmicStepGeneratorMasterControl::~RhythmicStepGeneratorMasterControl()
{
    PrepareForDestruction();
}

int RhythmicStepGeneratorMasterControl::GetMasterDurationInSubrateIntervals(const ModulationSourceData* data,
                                                                            int voice) const
{
    // The mask maps a voice number to its place in a vector of four: voice 6 reads entry 2.
    return sMasterDurationDescriptor.GetParameterValueWithModulations(mMasterDurationTime, data, voice & 3);
}

const int32_t* RhythmicStepGeneratorMasterControl::GetAssociatedDatabaseTypes() const
{
    // The 0 ends the list. The array is static so that the returned pointer stays valid after the
    // call.
    static const int32_t types[] = {13, 0};
    return types;
}

void RhythmicStepGeneratorMasterControl::Store(VelkProtocolMessage::RhythmicStepGeneratorMasterControl& message) const
{
    message.set_name(mName.GetValueForStorage().ToString());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
    // A constant goes out here; the current value of mMasterMode is not consulted.
    message.mutable_master_mode()->set_value(2);
    mMasterDurationTime.StoreParameter(message.mutable_master_duration_seconds());
    mMasterDurationNote.StoreParameter(message.mutable_master_duration_base_note());
    mMasterDurationNoteMultiplier.StoreParameter(message.mutable_master_duration_multiplier());
    mSequenceControl.Store(*message.mutable_master_sequence_control());
}

void RhythmicStepGeneratorMasterControl::Recall(const VelkProtocolMessage::RhythmicStepGeneratorMasterControl& message)
{
    mName.SetValue(ParameterValue::String(message.name()), Internal);
    RecallCopiedFromUuid(message.copied_from_uuid());
    mMasterMode.RecallParameter(message.master_mode());
    // Copied because the message is const. Just the value is replaced when it is exactly 0, which
    // is also what an absent field reads as; the copy's other fields reach RecallParameter
    // unchanged.
    VelkProtocolMessage::FloatParameter duration = message.master_duration_seconds();
    if(duration.value() == 0.0f)
        duration.set_value(2.0f);
    mMasterDurationTime.RecallParameter(duration);
    mMasterDurationNote.RecallParameter(message.master_duration_base_note());
    mMasterDurationNoteMultiplier.RecallParameter(message.master_duration_multiplier());
    mSequenceControl.Recall(message.master_sequence_control());
}
} // namespace Orvane
