#pragma once
#include "Database/DatabaseObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoManager.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

namespace Orvane
{
class ModulationSourceData;

/** The master of a rhythmic step generator ("Master Control"): the master sequence control (lane index 6) with
    which the generator steps its master position, and the master duration, as a time or as a note value times a
    multiplier, after which the sequence restarts when "Use Master" is on. Storable on its own (database type 13).

    Threads: parameters and storage on the editing thread; GetMasterDurationInSubrateIntervals on the sub-rate
    thread. */
class RhythmicStepGeneratorMasterControl
    : public StorableServerObject<VelkProtocolMessage::RhythmicStepGeneratorMasterControl, DatabaseObject<ServerObject>,
                                  true>
{
public:
    /** name is static; "Master Mode" starts disabled. */
    RhythmicStepGeneratorMasterControl(const char* name, bool loopOnly);
    ~RhythmicStepGeneratorMasterControl() override;

    /** "Master Duration Time" with its modulations for the voice lane: 1 to 90000 sub-rate intervals. */
    int GetMasterDurationInSubrateIntervals(const ModulationSourceData* data, int voice) const;
    const int32_t* GetAssociatedDatabaseTypes() const override; // {13}

    /** master_mode is always written as 2; master_duration_ms is neither written nor read. */
    void Store(VelkProtocolMessage::RhythmicStepGeneratorMasterControl& message) const override;
    /** A master_duration_seconds of exactly 0 (or none) recalls as 2 seconds. */
    void Recall(const VelkProtocolMessage::RhythmicStepGeneratorMasterControl& message) override;

    SequenceControl& GetSequenceControl() { return mSequenceControl; }
    IntParameter& GetMasterMode() { return mMasterMode; }
    IntParameter& GetMasterDurationTime() { return mMasterDurationTime; }
    IntParameter& GetMasterDurationNote() { return mMasterDurationNote; }
    IntParameter& GetMasterDurationNoteMultiplier() { return mMasterDurationNoteMultiplier; }

    static FixedStringListParameterDescriptor sMasterModesDescriptor;                  // "Master Modes"
    static RhythmicStepGeneratorDurationParameterDescriptor sMasterDurationDescriptor; // "Master Duration ms"
    static IntegerParameterDescriptor sBaseNoteMultiplierDescriptor;                   // "Base Note Multiplier"

private:
    SequenceControl mSequenceControl;
    StringParameter mName;
    IntParameter mMasterMode;
    IntParameter mMasterDurationTime;
    IntParameter mMasterDurationNote;
    IntParameter mMasterDurationNoteMultiplier;
};
} // namespace Orvane
