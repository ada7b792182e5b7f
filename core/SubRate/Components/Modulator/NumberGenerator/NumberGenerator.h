#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.pb.h"

namespace Orvane
{
/** The number generator's block: the triggered block with nothing added. Its random draws advance the block's
    further seed, so the four lanes of a voice vector share one sequence. */
struct alignas(16) NumberGeneratorSubRateParams : ModulatorWithTriggerBaseSubRateParams
{
};

/** A modulator whose one output per voice is either a set value that follows its modulations ("Random" off) or a
    random value in -1 ... 1 drawn at note-on and at each firing of its trigger ("Random" on). Children: "Trigger"
    (without "Trigger At Note-On", so every note-on triggers), "Value", "Random".

    Threads: construction, edits, Store and Recall on the editing thread; the block on the sub-rate thread. */
class NumberGenerator : public StorableServerObject<VelkProtocolMessage::NumberGenerator,
                                                    ModulatorWithTriggerBase<NumberGeneratorSubRateParams>, false>
{
public:
    /** owner: the object whose modulation context the trigger's source uses (the slot). */
    explicit NumberGenerator(ServerObject* owner);
    ~NumberGenerator() override;

    const char* GetModulatorTypeName() const override;            // "Number Generator"
    const char* GetAbbreviatedModulatorTypeName() const override; // "Num Generator"
    ModulationSourceCategory GetModulationSourceCategory() const override;

    /** Marks the lane triggered and sets its output: a draw when "Random" is on, else the lane's set value. */
    void Trigger(const ModulationSourceData* data, NumberGeneratorSubRateParams* params, int lane) override;
    /** "Random" off: every lane follows its set value. On: the lanes whose trigger fires, in lane order, draw. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;

    void Store(VelkProtocolMessage::NumberGenerator& message) const override;
    /** Absent fields read as their default messages. */
    void Recall(const VelkProtocolMessage::NumberGenerator& message) override;

    /** "Value" is enabled while "Random" is off, the trigger while it is on. */
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    /** Advances state and returns the draw of the new state, in [-1, 1). */
    static float Draw(uint32_t& state);

    IntParameter& GetValue() { return mValue; }
    BoolParameter& GetRandom() { return mRandom; }

    static PercentHundredthsParameterDescriptor sParamDescValue; // "NumberGenerator Value"

private:
    void UpdateEnablement();
    // The normalized "Value" with the lanes' modulations, limited to -1 ... 1.
    FloatVectorBase SetValues(const ModulationSourceData* data) const;

    IntParameter mValue;
    BoolParameter mRandom;
};
} // namespace Orvane
