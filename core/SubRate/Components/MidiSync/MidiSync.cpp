/*
 * Keeps a tempo-sync switch, a note length and a multiplier as registered parameters, and copies
 * them to and from one protobuf message.
 */
#include "SubRate/Components/MidiSync/MidiSync.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"

namespace Orvane
{
BasicParameterDescriptor MidiSync::m_paramDescNoteLengthMultiplier("MidiSync Note Length Multiplier", 1, 32, nullptr,
                                                                   ParameterDescriptor::NumericInt, nullptr, true,
                                                                   false);

MidiSync::MidiSync(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mTempoSync, "Tempo Sync", &BoolParameterDescriptor::ModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mNoteLength, "Note Length", &NoteLengthParameterDescriptor::OffDisallowedInstance,
                      ParameterValue::Int32(kDefaultNoteLength), Enabled);
    RegisterParameter(mNoteLengthMultiplier, "Note Length Multiplier", &m_paramDescNoteLengthMultiplier,
                      ParameterValue::Int32(1), Enabled);
}

MidiSync::~MidiSync()
{
    // Called in the destructor body because the three parameters are destroyed right after it.
    PrepareForDestruction();
}

void MidiSync::Store(VelkProtocolMessage::MidiSync& message) const
{
    // Each mutable_ call creates its submessage, so a stored message has a duration and Recall
    // takes its else branch.
    mTempoSync.StoreParameter(message.mutable_midi_sync_on());
    mNoteLength.StoreParameter(message.mutable_duration());
    mNoteLengthMultiplier.StoreParameter(message.mutable_times());
}

void MidiSync::Recall(const VelkProtocolMessage::MidiSync& message)
{
    mTempoSync.RecallParameter(message.midi_sync_on());
    // Without this test an absent duration would be recalled from an empty submessage instead of
    // giving index 12.
    if(&message == &VelkProtocolMessage::MidiSync::default_instance() || !message.has_duration())
    {
        mNoteLength.SetValue(ParameterValue::Int32(kDefaultNoteLength), Internal);
        // One call covers the whole range of children; it is skipped when there are none.
        if(const int count = mNoteLength.GetNumChildObjects(); count > 0)
            mNoteLength.RemoveChildObject(0, count, true);
    }
    else
        mNoteLength.RecallParameter(message.duration());
    mNoteLengthMultiplier.RecallParameter(message.times());
}
} // namespace Orvane
