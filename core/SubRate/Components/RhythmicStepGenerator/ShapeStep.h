#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;
class ParameterStorageConverter;

/** "Shape": one of the 56 shapes of ShapeTables by its row, stored as the Shape enumeration (a stored number that
    names no shape reads as "Triangle"). Immutable; any thread. */
class ParameterDescriptorShape : public FixedStringListParameterDescriptor
{
public:
    explicit ParameterDescriptorShape(const char* name);

    static const ParameterStorageConverter& sStorageConverter;
};

/** A shape's offset or level in hundredths (shown as value / 100 with two decimals, "+" before positive values;
    stored as value / 100), modulatable; coarse steps of 25. */
class ShapeOffsetAndLevelParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    ShapeOffsetAndLevelParameterDescriptor(const char* name, int minimum, int maximum);
    int GetCoarseChangeMultiplier() const override { return 25; }
};

/** One step of a shape lane: the shape, its offset (-1 to 1) and level (-2 to 2) in hundredths, the phase in
    degrees (-180 to 180) at which the curve starts, whether the curve spans only the gated part of the step, and the
    step base's "Probability". Threads: parameters and storage on the editing thread; the values are read on the
    sub-rate thread. */
class ShapeStep : public StorableServerObject<VelkProtocolMessage::ShapeStep, RhythmicStepGeneratorStepBase, false>
{
public:
    explicit ShapeStep(const char* name);
    ~ShapeStep() override;

    int GetShape() const { return mShape.GetRawValue(); }
    bool GetScaleByGate() const { return mScaleByGate.GetRawValue() != 0; }
    // With modulations for the voice (0 to 3).
    int GetOffset(const ModulationSourceData* data, int voice) const;     // hundredths
    int GetLevel(const ModulationSourceData* data, int voice) const;      // hundredths
    int GetStartPhase(const ModulationSourceData* data, int voice) const; // degrees

    void Store(VelkProtocolMessage::ShapeStep& message) const override;
    /** Shape, offset, level and start phase always (a missing one as stored 0 without modulations: "Triangle",
        level 0); "Probability" and "Scale by Gate" only from a message that is not the default instance and has
        them. */
    void Recall(const VelkProtocolMessage::ShapeStep& message) override;
    /** A stored defaults file when one applies; otherwise "All On", offset 0, level 1, phase 0, scaled by the gate,
        probability 100, the modulations of offset, level, phase and probability removed. Always true. */
    bool RecallDefaultSettings() override;

    IntParameter& GetShapeParameter() { return mShape; }
    IntParameter& GetOffsetParameter() { return mOffset; }
    IntParameter& GetLevelParameter() { return mLevel; }
    IntParameter& GetStartPhaseParameter() { return mStartPhase; }
    BoolParameter& GetScaleByGateParameter() { return mScaleByGate; }

    static ParameterDescriptorShape sParamDescShape;                      // "Shape"
    static ShapeOffsetAndLevelParameterDescriptor sShapeOffsetDescriptor; // "Shape Offset", -100 to 100
    static ShapeOffsetAndLevelParameterDescriptor sShapeLevelDescriptor;  // "Shape Level", -200 to 200

private:
    IntParameter mShape;
    IntParameter mOffset;
    IntParameter mLevel;
    IntParameter mStartPhase;
    BoolParameter mScaleByGate;
};

/** The steps of a shape lane, at most 64, named by their index. */
class ShapeStepList : public DynamicSizeObjectGroup<ShapeStep, 64>, public SequenceControlledStepList
{
public:
    explicit ShapeStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<ShapeStepList*>(this); }
};
} // namespace Orvane
