#pragma once
#include "Database/DatabaseObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/LoopCountParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"

namespace Orvane
{
class SequenceControl;

/** The vector envelope ("Classic Vector EG"): a rhythmic step generator set up as a five-point envelope, whose
    vector-EG lane moves an X/Y point through steps 0 to 3 as a loop and step 4 as the release point. It keeps its
    own loop settings ("Loop Type", "Loop Repeat Count") and writes them straight into its lanes' sequence controls.
    Outputs 0 to 3 are X+, X-, Y+ and Y-. Storable on its own (database type 11).

    Threads: construction, parameters and storage on the editing thread; the generator's state operations on the
    sub-rate thread. */
class ClassicVectorEG
    : public StorableServerObject<VelkProtocolMessage::ClassicVectorEG, DatabaseObject<RhythmicStepGenerator>, true>
{
public:
    /** Loop types of the envelope ("Loop Type"); each loop ends at step 3. */
    enum LoopType
    {
        Loop0To3Forward = 0,
        Loop1To3Forward = 1,
        Loop2To3Forward = 2,
        Loop0To3BackwardForward = 3,
        Loop1To3BackwardForward = 4,
    };
    static constexpr int kLoopEndStep = 3;
    static constexpr int kReleaseStep = 4;
    static constexpr int kNumTimingSteps = 5;
    static constexpr int kMaxLoopRepeatCount = 127; // "Inf"

    /** One vector-EG lane with five steps, the lane list's allowances and priorities, five timing steps, the
        parameters, the loop settings written into both lanes' sequence controls and the timing lane's mode. */
    ClassicVectorEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~ClassicVectorEG() override;

    const char* GetModulatorTypeName() const override;            // "Classic Vector EG"
    const char* GetAbbreviatedModulatorTypeName() const override; // "Classic Vector EG"
    ModulationSourceCategory GetModulationSourceCategory() const override;
    int GetDatabaseType() const override;     // 11
    int GetRSGType() const override;          // 1
    bool HasOutput(int index) const override; // 0 to 3
    std::string GetOutputName(int index) const override;
    const int32_t* GetAssociatedDatabaseTypes() const override; // {11}
    /** "RSG Step Time" of the vector envelope: its timing steps last up to 60 s. */
    const RhythmicStepGeneratorDurationParameterDescriptor* GetMaxTimingStepTimeParameterDescriptor() const override;

    /** The database binding and the generator first; then "Time/Tempo Mode" goes into the timing lane's mode and
        "Loop Type" and "Loop Repeat Count" into the lanes' sequence controls. */
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;
    /** Every lane goes to the release step; the timing lane restarts that step's gate, over which the vector-EG
        lane glides from the point reached to the release step's position. Sub-rate thread. */
    void ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* params) override;

    /** name, mode, loop_type, loop_repeat_count, volume_control, volume_mode, the generator, copied_from_uuid;
        neither trigger_at_note_on nor threshold_signed_percent. */
    void Store(VelkProtocolMessage::ClassicVectorEG& message) const override;
    /** "Name", the generator (its default message when absent), then the loop settings (a changed value reaches
        the just recalled lanes' sequence controls and the timing lane's mode), the volume settings and the
        copied-from link. Missing fields recall as 0. */
    void Recall(const VelkProtocolMessage::ClassicVectorEG& message) override;

    // The loop settings as the envelope writes them into a lane's sequence control: directly, without undo or
    // notification, the values unclipped.

    /** Forward looping from step 0 to 3, ending at step 4 (loop-only controls: the loop ends at step 4). */
    static void ApplyInitialLoopSettings(SequenceControl& control);
    /** The sequence loop type and loop start of an envelope loop type; false, changing nothing, for a value
        outside the table. The loop end stays. */
    static bool ApplyLoopType(SequenceControl& control, int loopType);
    /** The repeat count as it is, 0 to 127: from 101 up the control loops without end. */
    static void ApplyLoopRepeatCount(SequenceControl& control, int count);

    StringParameter& GetNameParameter() { return mName; }
    IntParameter& GetTimeTempoMode() { return mTimeTempoMode; }
    IntParameter& GetLoopType() { return mLoopType; }
    IntParameter& GetLoopRepeatCount() { return mLoopRepeatCount; }
    BoolParameter& GetVolumeControl() { return mVolumeControl; }
    IntParameter& GetVolumeMode() { return mVolumeMode; }

    /** "Modes": "Time" (0) and "Tempo" (1), stored as SequenceMode; shared with the timing lane's "Mode". */
    static FixedStringListParameterDescriptor sSequenceModeParameterDescriptor;
    /** "Loop Type": "0->3", "1->3", "2->3", "0<->3", "1<->3". */
    static FixedStringListParameterDescriptor sParamDescClassicVEGLoopType;
    /** "Loop Repeat": 0 ("Off") to 127 ("Inf"), modulatable, smoothed. */
    static LoopCountParameterDescriptor sClassicVEGLoopRepeatParamDesc;
    /** "Volume Mode": "Loud" (0), "Smooth" (1). */
    static FixedStringListParameterDescriptor sParamDescClassicVEGVolumeMode;
    /** "RSG Step Time": 0 to 60 s in sub-rate intervals, modulatable, with its duration taper for 60 s. */
    static RhythmicStepGeneratorDurationParameterDescriptor mVectorEGMaxTimingStepTimeParameterDescriptor;

private:
    /** The sequence controls the loop settings go into, the timing lane's first; returns their number. */
    int GetLoopSequenceControls(SequenceControl* (&controls)[2]);

    StringParameter mName;
    IntParameter mTimeTempoMode;
    IntParameter mLoopType;
    IntParameter mLoopRepeatCount;
    BoolParameter mVolumeControl;
    IntParameter mVolumeMode;
};

extern const char* const VectorEGOutputNames[4]; // " X+", " X-", " Y+", " Y-"
} // namespace Orvane
