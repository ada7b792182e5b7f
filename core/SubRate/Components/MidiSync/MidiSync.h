#pragma once
#include "Object/ServerObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include "SubRate/Components/MidiSync/MidiSync.pb.h"

namespace Orvane
{
/** Tempo-sync settings of a time-based component: "Tempo Sync", "Note Length" (index into the note-length texts,
    "1/32 triplet" to "2x Breve") and "Note Length Multiplier" (1 ... 32). It only holds the settings; the owner
    turns them into a cycle time.

    Threads: as ServerObject; parameters are edited and stored on control threads. */
class MidiSync : public StorableServerObject<VelkProtocolMessage::MidiSync, ServerObject, false>
{
public:
    static constexpr int kDefaultNoteLength = 12; // "1/4"

    /** name is not copied and must outlive the object. */
    explicit MidiSync(const char* name);
    ~MidiSync() override;

    void Store(VelkProtocolMessage::MidiSync& message) const override;
    /** A message without a note length sets "1/4" and drops that parameter's modulations; other absent fields
        read as their default messages. */
    void Recall(const VelkProtocolMessage::MidiSync& message) override;

    BoolParameter& GetTempoSync() { return mTempoSync; }
    IntParameter& GetNoteLength() { return mNoteLength; }
    IntParameter& GetNoteLengthMultiplier() { return mNoteLengthMultiplier; }
    const BoolParameter& GetTempoSync() const { return mTempoSync; }
    const IntParameter& GetNoteLength() const { return mNoteLength; }
    const IntParameter& GetNoteLengthMultiplier() const { return mNoteLengthMultiplier; }

    /** "MidiSync Note Length Multiplier": 1 ... 32, plain integer, modulatable, not smoothed. */
    static BasicParameterDescriptor m_paramDescNoteLengthMultiplier;

private:
    BoolParameter mTempoSync;
    IntParameter mNoteLength;
    IntParameter mNoteLengthMultiplier;
};
} // namespace Orvane
