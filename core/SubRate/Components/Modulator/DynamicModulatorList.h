#pragma once
#include "Object/DynamicSizeObjectGroupBase.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <google/protobuf/repeated_field.h>

#include <atomic>
#include <string>
#include <vector>

namespace Orvane
{
class DynamicCommonModulator;
class ModulationContext;
class ModulationSourceData;

/** A list of up to 32 modulator slots, named by their index ("0", "1", ...), that offers them under a block of
    source ids: slot i answers first id + 4 i + output. It keeps the selectors pointing at its slots right when
    slots are added, removed or rearranged, stores and recalls the repeated Modulator field (also by the stored
    deprecated ids when the product places modulators that way), and deletes slots with undo that restores their
    selectors.

    Threads: every operation on the editing thread. */
class DynamicModulatorList : public DynamicSizeObjectGroupBase
{
public:
    using Messages = google::protobuf::RepeatedPtrField<VelkProtocolMessage::Modulator>;

    /** name and namePrefix are static texts; capacity is the number of source ids reserved (at most capacity / 4
        slots have all four). */
    DynamicModulatorList(const char* name, int capacity, const char* namePrefix, int firstSourceId);
    ~DynamicModulatorList() override;

    int GetNumCreatableChildObjects(int requested) const override; // under 32 and under the capacity, never below 0
    int GetMaxNumObjects() const override;                         // 32
    Object* ConstructChildObject(int index) override;              // ConstructModulator
    const char* GetChildStorageTypeName() const override;          // "Modulator"
    UndoableAction* CreateChildDeleteAction(int index, int count) override;

    /** A new slot named by the index text. */
    virtual DynamicCommonModulator* ConstructModulator(int index);

    void Store(Messages* messages) const;
    /** Replaces every slot by the stored ones (Internal changes). */
    void Recall(const Messages& messages);

    void HandleChildAdded(int index, int count) override;
    void HandleChildAboutToBeRemoved(int index, int count) override; // clears the removed slots' selectors
    void HandleChildRemoved(int index, int count) override;
    void HandleChildRearranged(const std::vector<int>& order) override;

    /** The context the slots are built with; the parent's until the owner sets its own. */
    ModulationContext* GetModulationContext() const override;
    void SetModulationContext(ModulationContext* context) { mModulationContext = context; }

    DynamicCommonModulator* GetModulator(int index) const;
    const std::string& GetNamePrefix() const { return mNamePrefix; }
    int GetSubRateModulo() const { return mSubRateModulo; }
    int GetFirstSourceId() const { return mFirstSourceId; }
    int GetCapacity() const { return mCapacity; }
    /** After a recall by ids: per slot the index of the message it was recalled from, -1 for none; else empty. */
    const std::vector<int32_t>& GetRecallIndexMap() const { return mRecallIndexMap; }

private:
    void RecallByIds(const Messages& messages);

    int32_t mCapacity;
    std::string mNamePrefix;
    int32_t mSubRateModulo = 1;
    int32_t mFirstSourceId;
    std::vector<int32_t> mRecallIndexMap;
    ModulationContext* mModulationContext = nullptr;
};

/** The list of a patch's common modulators: while the owner is active its slots run against the owner's source
    data. Removing slots from an active list deactivates them first. Threads: as DynamicModulatorList; the active
    source data is read on the sub-rate thread. */
class CommonModulatorList : public DynamicModulatorList
{
public:
    using DynamicModulatorList::DynamicModulatorList;

    DynamicCommonModulator* ConstructModulator(int index) override; // the slot knows this list
    void HandleChildAboutToBeRemoved(int index, int count) override;

    /** Nothing while inactive; else every slot is deactivated and the list becomes inactive. */
    void Deactivate();

    ModulationSourceData* GetActiveSourceData() const { return mActiveSourceData.load(std::memory_order_acquire); }
    void SetActiveSourceData(ModulationSourceData* data) { mActiveSourceData.store(data, std::memory_order_release); }

private:
    std::atomic<ModulationSourceData*> mActiveSourceData{nullptr}; // not owned; null while inactive
};
} // namespace Orvane
