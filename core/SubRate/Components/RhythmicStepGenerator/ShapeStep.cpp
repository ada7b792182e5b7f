/*
 * Defines what one step of the shape lane holds, how its values are limited and how they are saved
 * and restored. The constructor ties each parameter to a shared static descriptor, and the getters
 * hand the sub-rate code one voice's modulated value. Offset and level are whole hundredths
 * throughout, which the lane divides by 100. The probability belongs to the base class but is
 * stored, recalled and reset here together with the step's own parameters. Store and Recall must
 * cover the same message fields, or a setting would be lost on a round trip.
 */
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/LFO/LfoDescriptors.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"

namespace Orvane
{
namespace
{
using StoredShape = VelkProtocolMessage::Shape;

// The stored value of each shape row; unknown stored values (UNUSED_SHAPE among them) read as "Triangle".
constinit const TableMappingStorageConverter<StoredShape, int, ShapeTables::kNumShapes, ShapeTables::kTriangle>
    kShapeStorageConverter({
        VelkProtocolMessage::SQUARE,
        VelkProtocolMessage::TRIANGLE,
        VelkProtocolMessage::SINE,
        VelkProtocolMessage::SAW_DOWN,
        VelkProtocolMessage::SAW_UP,
        VelkProtocolMessage::EXP_DOWN,
        VelkProtocolMessage::EXP_UP,
        VelkProtocolMessage::LOG_DOWN,
        VelkProtocolMessage::LOG_UP,
        VelkProtocolMessage::PULSE_LONG_ONE_FOURTH,
        VelkProtocolMessage::PULSE_SHORT_ONE_FOURTH,
        VelkProtocolMessage::PULSE_LONG_ONE_HALF,
        VelkProtocolMessage::PULSE_MID_ONE_HALF,
        VelkProtocolMessage::PULSE_SHORT_ONE_HALF,
        VelkProtocolMessage::PULSE_LOG_THREE_FOURTHS,
        VelkProtocolMessage::ADSR_FAST,
        VelkProtocolMessage::ADSR_MID,
        VelkProtocolMessage::ADSR_SLOW,
        VelkProtocolMessage::ATTACK_RELEASE_PUNCHY,
        VelkProtocolMessage::ATTACK_RELEASE_FAST,
        VelkProtocolMessage::ATTACK_RELEASE_MID,
        VelkProtocolMessage::ATTACK_RELEASE_SLOW,
        VelkProtocolMessage::DUCKED_LONG,
        VelkProtocolMessage::DUCKED_SHORT,
        VelkProtocolMessage::SFORZANDO,
        VelkProtocolMessage::SWELL_SINE,
        VelkProtocolMessage::TWO_X_ONEHALF_EXP,
        VelkProtocolMessage::TWO_X_AR_CHUG,
        VelkProtocolMessage::TWO_X_AR_FULL,
        VelkProtocolMessage::TWO_X_AR_TIGHT,
        VelkProtocolMessage::TWO_X_EXP_EVEN,
        VelkProtocolMessage::TWO_X_EXP_PUNCHY,
        VelkProtocolMessage::TWO_X_EXP_SOFT,
        VelkProtocolMessage::TWO_X_EXP_UP,
        VelkProtocolMessage::TWO_X_LOG,
        VelkProtocolMessage::TWO_X_LOG_EXP_FULL,
        VelkProtocolMessage::TWO_X_LOG_EXP_PUNCHY,
        VelkProtocolMessage::TWO_X_SOFT,
        VelkProtocolMessage::TWO_X_TRI,
        VelkProtocolMessage::THREE_X_ACCENT_A,
        VelkProtocolMessage::THREE_X_ACCENT_B,
        VelkProtocolMessage::THREE_X_ACCENT_C,
        VelkProtocolMessage::THREE_X_CHUG_SHARP,
        VelkProtocolMessage::THREE_X_CHUG_SMOOTH,
        VelkProtocolMessage::THREE_X_EVEN_SHARP,
        VelkProtocolMessage::THREE_X_EVEN_SMOOTH,
        VelkProtocolMessage::THREE_X_EVEN_TIGHT,
        VelkProtocolMessage::THREE_X_TRI,
        VelkProtocolMessage::FOUR_X_CHUG_A,
        VelkProtocolMessage::FOUR_X_CHUG_B,
        VelkProtocolMessage::FOUR_X_DUGADUG_FULL,
        VelkProtocolMessage::FOUR_X_DUGADUG_PUNCHY,
        VelkProtocolMessage::FOUR_X_EVEN,
        VelkProtocolMessage::FOUR_X_LOG_EXP,
        VelkProtocolMessage::FOUR_X_TRI,
        VelkProtocolMessage::OFF,
    });
} // namespace

// The converter is constinit, so it is ready before any dynamic initialisation, including that of
// the descriptors defined below.
const ParameterStorageConverter& ParameterDescriptorShape::sStorageConverter = kShapeStorageConverter;

// The shape names, the storage table and the curve rows share one index. A shape added or moved in
// one must take the same place in the others, or a step would show one name and play or save
// another curve.
ParameterDescriptorShape::ParameterDescriptorShape(const char* name)
    : FixedStringListParameterDescriptor(name, ShapeNames, ShapeTables::kNumShapes, &kShapeStorageConverter, true, 0)
{
}

// The limits come in as hundredths and go to the base class as real values: -200 and 200 become
// -2.0 and 2.0. The parameter itself still counts in hundredths, so a value of 100 means 1.0.
ShapeOffsetAndLevelParameterDescriptor::ShapeOffsetAndLevelParameterDescriptor(const char* name, int minimum,
                                                                               int maximum)
    : ScaledValueParameterDescriptor<100>(name, static_cast<float>(minimum) / 100.0f,
                                          static_cast<float>(maximum) / 100.0f, true, nullptr, true, false)
{
}

ParameterDescriptorShape ShapeStep::sParamDescShape("Shape");
ShapeOffsetAndLevelParameterDescriptor ShapeStep::sShapeOffsetDescriptor("Shape Offset", -100, 100);
// A negative level turns the curve over: with offset 0 and level -100, a table value of 0.5 comes
// out as -0.5. Beyond 100 either way, the curve is enlarged.
ShapeOffsetAndLevelParameterDescriptor ShapeStep::sShapeLevelDescriptor("Shape Level", -200, 200);

ShapeStep::ShapeStep(const char* name) : StorableServerObject(name)
{
    // With these start values the curve passes through unaltered, as (value + 0) x 1.
    // RecallDefaultSettings repeats them, so a change here has to be made there as well.
    RegisterParameter(mShape, "Shape", &sParamDescShape, ParameterValue::Int32(ShapeTables::kAllOn), Enabled);
    RegisterParameter(mOffset, "Offset", &sShapeOffsetDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mLevel, "Level", &sShapeLevelDescriptor, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mStartPhase, "Start Phase", &PhaseDegreesParameterDescriptorTemplate<1>::SignedInstance,
                      ParameterValue::Int32(0), Enabled);
    // Uses the non-modulatable descriptor, so this switch is the same for all voices of a step. It
    // starts on, which makes the curve follow the gated part of the step.
    RegisterParameter(mScaleByGate, "Scale by Gate", &BoolParameterDescriptor::NonModulatableInstance,
                      ParameterValue::Int32(1), Enabled);
}

ShapeStep::~ShapeStep()
{
    // Runs while the parameters registered above still exist; they are destroyed as soon as this
    // body ends.
    PrepareForDestruction();
}

int ShapeStep::GetOffset(const ModulationSourceData* data, int voice) const
{
    // The modulated result holds one value per voice of the vector. The mask keeps the index
    // within 0 to 3, so voice 5 would read entry 1. GetLevel and GetStartPhase work the same way.
    return mOffset.GetValueWithModulationsInteger(data)[voice & 3];
}

int ShapeStep::GetLevel(const ModulationSourceData* data, int voice) const
{
    return mLevel.GetValueWithModulationsInteger(data)[voice & 3];
}

int ShapeStep::GetStartPhase(const ModulationSourceData* data, int voice) const
{
    return mStartPhase.GetValueWithModulationsInteger(data)[voice & 3];
}

void ShapeStep::Store(VelkProtocolMessage::ShapeStep& message) const
{
    mShape.StoreParameter(message.mutable_shape());
    mOffset.StoreParameter(message.mutable_offset());
    mLevel.StoreParameter(message.mutable_level());
    mStartPhase.StoreParameter(message.mutable_start_phase_degrees());
    // The probability is not a member of this class, so it has to be written explicitly to travel
    // with the step.
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    mScaleByGate.StoreParameter(message.mutable_scale_by_gate());
}

void ShapeStep::Recall(const VelkProtocolMessage::ShapeStep& message)
{
    // These four are recalled without a presence test: a field absent from the message is passed
    // on as its default content, so the step's previous value is not deliberately kept.
    mShape.RecallParameter(message.shape());
    mOffset.RecallParameter(message.offset());
    mLevel.RecallParameter(message.level());
    mStartPhase.RecallParameter(message.start_phase_degrees());
    // Compares addresses, not contents, so only the shared default instance matches. It has no
    // fields set, and the probability and gate switch keep their present values.
    if(&message == &VelkProtocolMessage::ShapeStep::default_instance())
        return;
    // Unlike the fields above, an absent probability or gate switch leaves the parameter
    // untouched. Reading it regardless would pass on an empty field as if it had been saved.
    if(message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    if(message.has_scale_by_gate())
        mScaleByGate.RecallParameter(message.scale_by_gate());
}

bool ShapeStep::RecallDefaultSettings()
{
    // When the base class reports that it has recalled defaults itself, the built-in values below
    // must not overwrite them.
    if(DoRecallDefaultSettings())
        return true;
    // Fallback values, equal to those in the constructor. The probability is added because the
    // constructor here does not set it.
    mShape.SetValue(ParameterValue::Int32(ShapeTables::kAllOn), Internal);
    mOffset.SetValue(ParameterValue::Int32(0), Internal);
    mLevel.SetValue(ParameterValue::Int32(100), Internal);
    mStartPhase.SetValue(ParameterValue::Int32(0), Internal);
    mScaleByGate.SetValue(ParameterValue::Int32(1), Internal);
    GetProbabilityParameter().SetValue(ParameterValue::Int32(100), Internal);
    // A default step has no modulations either; any left in place would go on shifting the fresh
    // values. The gate switch needs no such call, being non-modulatable.
    RemoveModulations(mOffset);
    RemoveModulations(mLevel);
    RemoveModulations(mStartPhase);
    RemoveModulations(GetProbabilityParameter());
    return true;
}
} // namespace Orvane
