#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;

/** "Position": a point on one axis of the vector plane, -127 to 127, shown with its sign ("+5", "-5"),
    modulatable and smoothed, coarse step 10. Immutable after construction; any thread. */
class VectorEGPositionParameterDescriptor : public BasicParameterDescriptor
{
public:
    VectorEGPositionParameterDescriptor();
    int GetCoarseChangeMultiplier() const override { return 10; }
};

/** One step of a vector-EG lane: a point of the plane ("X Position", "Y Position") and its "Probability".
    Threads: parameters and storage on the editing thread; the positions are read on the sub-rate thread. */
class VectorEGStep
    : public StorableServerObject<VelkProtocolMessage::VectorEGStep, RhythmicStepGeneratorStepBase, false>
{
public:
    explicit VectorEGStep(const char* name);
    ~VectorEGStep() override;

    /** The positions with their modulations for the voice (0 to 3). */
    int GetXPosition(const ModulationSourceData* data, int voice) const;
    int GetYPosition(const ModulationSourceData* data, int voice) const;

    void Store(VelkProtocolMessage::VectorEGStep& message) const override;
    /** The positions from their fields (a missing one as 0); "Probability" only from a message that is not the
        default instance and has it. */
    void Recall(const VelkProtocolMessage::VectorEGStep& message) override;

    IntParameter& GetX() { return mX; }
    IntParameter& GetY() { return mY; }

    static VectorEGPositionParameterDescriptor VectorEGPositionParamDesc; // "Position"

private:
    IntParameter mX;
    IntParameter mY;
};

/** The steps of a vector-EG lane, at most 64, named by their index. */
class VectorEGStepList : public DynamicSizeObjectGroup<VectorEGStep, 64>, public SequenceControlledStepList
{
public:
    explicit VectorEGStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<VectorEGStepList*>(this); }
};
} // namespace Orvane
