#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

namespace Orvane
{
/** A vector envelope as a modulator slot builds it, in its least form: a rhythmic step generator with its names,
    outputs and category. Its lanes, loop settings and message fields come with the kind's own class.
    Threads: as RhythmicStepGenerator. */
class ClassicVectorEG : public RhythmicStepGenerator
{
public:
    ClassicVectorEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~ClassicVectorEG() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    int GetDatabaseType() const override; // 11
    int GetRSGType() const override;      // 1
    bool HasOutput(int index) const override;
    std::string GetOutputName(int index) const override;

    void Store(VelkProtocolMessage::ClassicVectorEG& message) const;
    void Recall(const VelkProtocolMessage::ClassicVectorEG& message);

    /** "Modes": "Time" (0) and "Tempo" (1), stored as SequenceMode; shared with the timing lane's "Mode". */
    static FixedStringListParameterDescriptor sSequenceModeParameterDescriptor;
};

extern const char* const VectorEGOutputNames[4]; // " X+", " X-", " Y+", " Y-"
} // namespace Orvane
