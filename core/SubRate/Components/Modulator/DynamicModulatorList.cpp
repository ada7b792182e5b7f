/*
 * Keeps the selectors that refer to modulator slots by source id pointing at the same slots while
 * the list changes. Structural changes arrive through the HandleChild methods, which clear or
 * renumber the selectors of the slots concerned and then pass the change to the base class. Recall
 * empties the list and refills it in message order or by the stored ids. Deleting with undo runs
 * through an action that records the selectors before these handlers alter them.
 */
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "Engine/ProductBase.h"
#include "Object/UndoActions.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"
#include "Util/LiteralNumberStrings.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace Orvane
{
namespace
{
constexpr int kMaxModulatorSlots = 32;

// The deprecated 1-based position, read only by the recall.
uint32_t StoredModulatorId(const VelkProtocolMessage::Modulator& message)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return message.id();
#pragma GCC diagnostic pop
}

bool StoredModulatorsArePlacedByIds()
{
    // The null test and the call share one lock, so the instance tested is the one asked.
    std::lock_guard<std::mutex> lock(ProductBase::sMutex);
    return ProductBase::sInstance != nullptr && ProductBase::sInstance->AreStoredModulatorsPlacedByIds();
}

/** Deletes slots of a modulator list with undo: besides the slots' states it records, before the first delete,
    the selectors of the removed slots and of every slot behind them, and gives them their ids back after the
    slots are re-created. A later redo records afresh. */
template <class SlotClass>
class ChildModulatorDeleteAction : public ChildDeleteAction
{
public:
    ChildModulatorDeleteAction(ServerObject* list, int firstIndex, int numSlots)
        : ChildDeleteAction(list, firstIndex, numSlots), first(firstIndex)
    {
    }

    bool Perform() override
    {
        if(records.empty())
        {
            Object* list = GetParentObject();
            if(list == nullptr)
                return false;
            // Runs to the end of the list, not just over the removed range: with a first id of
            // 100, deleting slot 1 moves slot 2 from ids 108 to 111 down to 104 to 107, so its
            // selectors change as well.
            for(int i = first; i < list->GetNumChildObjects(); ++i)
            {
                auto* slot = dynamic_cast<SlotClass*>(list->GetMutableChildObject(i));
                if(slot == nullptr)
                {
                    // A partial set would pass for a complete one at the next Perform, which
                    // records only when there are no records.
                    records.clear();
                    return false;
                }
                if(ModulationSourceSelectorRecord* record = slot->CreateSourceSelectorRecord())
                    records.emplace_back(record);
            }
        }
        // Has to follow the recording: the delete clears the removed slots' selectors and
        // renumbers those behind them.
        return ChildDeleteAction::Perform();
    }

    bool Undo() override
    {
        if(!ChildDeleteAction::Undo() || GetParentObject() == nullptr)
            return false;
        bool restored = true;
        // Restore stands left of the && so that every record is tried, even after one has failed.
        for(const auto& record : records)
            restored = record->Restore() && restored;
        records.clear();
        return restored;
    }

private:
    int first;
    std::vector<std::unique_ptr<ModulationSourceSelectorRecord>> records;
};
} // namespace

DynamicModulatorList::DynamicModulatorList(const char* name, int capacity, const char* namePrefix, int firstSourceId)
    : DynamicSizeObjectGroupBase(name), mCapacity(capacity), mNamePrefix(namePrefix != nullptr ? namePrefix : ""),
      mFirstSourceId(firstSourceId)
{
}

DynamicModulatorList::~DynamicModulatorList() = default;

int DynamicModulatorList::GetNumCreatableChildObjects(int requested) const
{
    const int count = GetNumChildObjects();
    int creatable = requested;
    // A maximum of 0 or less, from an override, switches this limit off. With 28 slots, a maximum
    // of 32 and a capacity of 128, a request for 10 becomes 4 here and stays 4 below.
    if(const int maximum = GetMaxNumObjects(); maximum > 0)
        creatable = std::min(creatable, maximum - count);
    creatable = std::min(creatable, mCapacity - count);
    return std::max(creatable, 0);
}

int DynamicModulatorList::GetMaxNumObjects() const
{
    return kMaxModulatorSlots;
}

Object* DynamicModulatorList::ConstructChildObject(int index)
{
    return ConstructModulator(index);
}

const char* DynamicModulatorList::GetChildStorageTypeName() const
{
    return "Modulator";
}

UndoableAction* DynamicModulatorList::CreateChildDeleteAction(int index, int count)
{
    return new ChildModulatorDeleteAction<DynamicModulator>(this, index, count);
}

DynamicCommonModulator* DynamicModulatorList::ConstructModulator(int index)
{
    return new DynamicCommonModulator(LiteralNumberStrings::GetNumberString(index), GetModulationContext(), nullptr);
}

ModulationContext* DynamicModulatorList::GetModulationContext() const
{
    return mModulationContext != nullptr ? mModulationContext : DynamicSizeObjectGroupBase::GetModulationContext();
}

DynamicCommonModulator* DynamicModulatorList::GetModulator(int index) const
{
    return dynamic_cast<DynamicCommonModulator*>(GetMutableChildObject(index));
}

void DynamicModulatorList::Store(Messages* messages) const
{
    for(int i = 0; i < GetNumChildObjects(); ++i)
        if(const DynamicCommonModulator* slot = GetModulator(i))
        {
            VelkProtocolMessage::Modulator* message = messages->Add(); // a cleared element when the field has one
            message->Clear();
            slot->Store(*message);
        }
}

void DynamicModulatorList::Recall(const Messages& messages)
{
    if(const int count = GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
    mRecallIndexMap.clear();
    // The first message decides for all: ids count from 1, so a 0 there means no position and the
    // messages are placed in order.
    if(StoredModulatorsArePlacedByIds() && !messages.empty() && StoredModulatorId(messages.Get(0)) != 0)
    {
        RecallByIds(messages);
        return;
    }
    // The limits may allow fewer slots than messages; the messages beyond the last slot are then
    // dropped.
    const int created = CreateChildObjectsAt(-1, messages.size(), Internal);
    for(int i = 0; i < created && i < messages.size(); ++i)
        if(DynamicCommonModulator* slot = GetModulator(i))
            slot->Recall(messages.Get(i));
}

// Places each message at its id minus 1. Ids 1 and 3 create three slots: message 0 goes to slot 0,
// message 1 to slot 2, slot 1 is left as constructed, and the map reads 0, -1, 1. When two
// messages share an id, the later one is recalled over the earlier and holds the map entry.
void DynamicModulatorList::RecallByIds(const Messages& messages)
{
    // The ids are unsigned; one past the int range counts as none.
    int maxId = 0;
    for(const auto& message : messages)
        if(StoredModulatorId(message) <= static_cast<uint32_t>(INT_MAX))
            maxId = std::max(maxId, static_cast<int>(StoredModulatorId(message)));
    const int created = maxId > 0 ? CreateChildObjectsAt(-1, maxId, Internal) : 0;
    mRecallIndexMap.assign(static_cast<size_t>(std::max(created, 0)), -1);
    bool allInPlace = true;
    for(int i = 0; i < messages.size(); ++i)
    {
        const uint32_t id = StoredModulatorId(messages.Get(i));
        // Signed 64-bit arithmetic makes id 0 give -1, which the range test below rejects; in
        // uint32_t it would wrap to a huge index.
        const int64_t index = static_cast<int64_t>(id) - 1;
        if(index != i)
            allInPlace = false;
        if(index < 0 || index >= created)
            continue;
        mRecallIndexMap[static_cast<size_t>(index)] = i;
        if(DynamicCommonModulator* slot = GetModulator(static_cast<int>(index)))
            slot->Recall(messages.Get(i));
    }
    // An empty map stands for message i in slot i, so it is cleared when the ids simply count up
    // from 1.
    if(allInPlace && maxId == messages.size())
        mRecallIndexMap.clear();
}

void DynamicModulatorList::HandleChildAdded(int index, int count)
{
    // The slots behind the new ones have moved up by count: with a first id of 100, inserting one
    // slot at 1 moves the old slot 1 to ids 108 to 111.
    for(int i = index + count; i < GetNumChildObjects(); ++i)
        if(DynamicCommonModulator* slot = GetModulator(i))
            slot->FixUpReferencingSelectors(mFirstSourceId, i);
    DynamicSizeObjectGroupBase::HandleChildAdded(index, count);
}

void DynamicModulatorList::HandleChildAboutToBeRemoved(int index, int count)
{
    // Done while the slots are still in the list; afterwards their indices belong to other slots.
    for(int i = index; i < index + count && i < GetNumChildObjects(); ++i)
        if(DynamicCommonModulator* slot = GetModulator(i))
            slot->ClearReferencingSelectors();
    DynamicSizeObjectGroupBase::HandleChildAboutToBeRemoved(index, count);
}

void DynamicModulatorList::HandleChildRemoved(int index, int count)
{
    for(int i = index; i < GetNumChildObjects(); ++i)
        if(DynamicCommonModulator* slot = GetModulator(i))
            slot->FixUpReferencingSelectors(mFirstSourceId, i);
    DynamicSizeObjectGroupBase::HandleChildRemoved(index, count);
}

void DynamicModulatorList::HandleChildRearranged(const std::vector<int>& order)
{
    // order[i] is the new index of the slot that was at i: fix up every slot that moved, at its new index.
    for(size_t i = 0; i < order.size(); ++i)
        if(order[i] != static_cast<int>(i))
            if(DynamicCommonModulator* slot = GetModulator(order[i]))
                slot->FixUpReferencingSelectors(mFirstSourceId, order[i]);
    DynamicSizeObjectGroupBase::HandleChildRearranged(order);
}

DynamicCommonModulator* CommonModulatorList::ConstructModulator(int index)
{
    return new DynamicCommonModulator(LiteralNumberStrings::GetNumberString(index), GetModulationContext(), this);
}

void CommonModulatorList::HandleChildAboutToBeRemoved(int index, int count)
{
    if(GetActiveSourceData() != nullptr)
        RunSubrateTransaction(
            [this, index, count]
            {
                // Asked again inside the transaction, because the list may have become inactive
                // since the test outside.
                if(GetActiveSourceData() == nullptr)
                    return;
                for(int i = index; i < index + count && i < GetNumChildObjects(); ++i)
                    if(DynamicCommonModulator* slot = GetModulator(i))
                        slot->Deactivate();
            });
    DynamicModulatorList::HandleChildAboutToBeRemoved(index, count);
}

void CommonModulatorList::Deactivate()
{
    if(GetActiveSourceData() == nullptr)
        return;
    for(int i = 0; i < GetNumChildObjects(); ++i)
        if(DynamicCommonModulator* slot = GetModulator(i))
            slot->Deactivate();
    // Cleared last, so GetActiveSourceData still answers the data while the slots deactivate; a
    // second call returns at the test above.
    SetActiveSourceData(nullptr);
}
} // namespace Orvane
