#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"

namespace Orvane
{
/** A vector envelope as a modulator slot builds it, in its least form: names, outputs, category and the base block.
    Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class ClassicVectorEG : public ModulatorBase
{
public:
    ClassicVectorEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~ClassicVectorEG() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    bool HasOutput(int index) const override;
    std::string GetOutputName(int index) const override;

    void Store(VelkProtocolMessage::ClassicVectorEG& message) const;
    void Recall(const VelkProtocolMessage::ClassicVectorEG& message);
};

extern const char* const VectorEGOutputNames[4]; // " X+", " X-", " Y+", " Y-"
} // namespace Orvane
