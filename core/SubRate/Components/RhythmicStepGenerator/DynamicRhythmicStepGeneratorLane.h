#pragma once
#include "Database/DatabaseObject.h"
#include "Object/NamedDynamicTypedObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoActions.h"
#include "Object/UndoManager.h"
#include "Parameter/Descriptors/ValueLaneTypeParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

#include <string>

namespace Orvane
{
class RhythmicStepGeneratorLaneList;

/** Holds a value-lane slot's own "Lane Types" descriptor; a base before the slot's others, so that the descriptor
    outlives the "Type" parameter that names it. */
class ValueLaneTypeDescriptorHolder
{
protected:
    ValueLaneTypeDescriptorHolder() : mTypeDescriptor("Lane Types", RhythmicStepGeneratorLaneTypeNames) {}
    ValueLaneTypeParameterDescriptor mTypeDescriptor;
};

/** One value-lane slot of a rhythmic step generator: "Name", "Type" (the lane type, 0 "Off" to 11, only the types
    its lane list allows) and the lane object of the type, "Object". A type change replaces the lane object with a
    new one at its defaults, inside one pause period of the slot; the name follows the type until it is set.

    Threads: construction, type changes and storage on the editing thread; the generator reads the lane object and
    the pause count on the sub-rate thread between pause periods. */
class DynamicRhythmicStepGeneratorLane
    : private ValueLaneTypeDescriptorHolder,
      public StorableServerObject<
          VelkProtocolMessage::RhythmicStepGeneratorLane,
          DatabaseObject<NamedDynamicTypedObject<RhythmicStepGeneratorLaneBase, int, TypeChangeAction>>, false>
{
public:
    /** name is static; laneIndex (0 to 5) and loopOnly go to every lane object the slot creates. Only "Off" is
        allowed until the list sets the allowed types. */
    explicit DynamicRhythmicStepGeneratorLane(const char* name, RhythmicStepGeneratorLaneList* list = nullptr,
                                              int laneIndex = 0, bool loopOnly = false);
    ~DynamicRhythmicStepGeneratorLane() override;

    /** A volume lane for types 0 to 2 and for any type without a lane class of its own. */
    RhythmicStepGeneratorLaneBase* CreateObjectOfType(int type) override;
    /** The lane object's type name and lane index + 1, as "Volume Lane 1". */
    std::string GetDefaultName() const override;
    // "Type": the lane list recounts its allowed types first, then the lane object is replaced.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;
    // Exactly the current type's tag in additional_type.
    void UpdateManagedObjectInfo(ObjectInfo& info) override;
    const int32_t* GetAssociatedDatabaseTypes() const override; // {15}

    void Store(VelkProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    /** Type, name, copied-from UUID, the lane's own message, then the sequence control (so that its step indices
        see the recalled steps). */
    void Recall(const VelkProtocolMessage::RhythmicStepGeneratorLane& message) override;

    ValueLaneTypeParameterDescriptor& GetTypeDescriptor() { return mTypeDescriptor; }
    void SetLaneList(RhythmicStepGeneratorLaneList* list) { mLaneList = list; }
    int GetLaneIndex() const { return mLaneIndex; }
    bool IsActive() const { return GetDynamicObjectTypeValue() != LaneTypeOff; }

    /** The object-info tag of each lane type, "Off Lane" to "Fixed Mod Step Sequencer Lane". */
    static const char* const sObjectInfoTags[kNumRhythmicStepGeneratorLaneTypes];

private:
    void RecallWhilePaused(const VelkProtocolMessage::RhythmicStepGeneratorLane& message);

    int mLaneIndex;
    bool mLoopOnly;
    RhythmicStepGeneratorLaneList* mLaneList;
};
} // namespace Orvane
