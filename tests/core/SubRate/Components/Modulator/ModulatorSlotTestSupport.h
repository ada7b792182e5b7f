/*
 * Builds a small patch for tests of modulator slots: a list of common modulators, selectors that
 * name them as sources, and an undo manager. The owner class gives the list its modulation context
 * and id range; the patch holds the owner, hangs list and selectors below itself as children and
 * answers the context questions of a root object. Tests append slots with AddSlots() and change
 * them with SetType(), whose change type decides whether the edit opens a transaction.
 */
#pragma once
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Object/UndoManager.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/DynamicModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

#include <memory>
#include <string>
#include <vector>

namespace ModulatorSlotTest
{
using Orvane::Object;
using Orvane::ParameterValue;

/** A modulation context owning the patch list: ids 579 ... 706, prefix "Patch". */
class TestModulatorOwner : public Orvane::DynamicModulatorOwner
{
public:
    // Static because the base receives its address.
    static constexpr ContextDescription kDescription{"Patch Source", "Patch Target"};

    // The default range holds 706 - 579 + 1 = 128 ids; a smaller last id gives a test fewer.
    TestModulatorOwner(Orvane::Context* context, Object* ownerObject, int lastSourceId = 706)
        : DynamicModulatorOwner(context, nullptr, &kDescription, 579, lastSourceId, "Patch"), owner(ownerObject)
    {
    }
    Object* GetModulationContextOwnerObject() override { return owner; }

    Object* owner;
};

/** The root of a patch: the list "Modulators" of its owner, then selectors "S0" ... "S3" of every category and
    "Lfo" limited to LFOs, all naming sources of the owner. User edits go through its undo manager. */
class ModulatorTestPatch : public Orvane::ServerObject
{
public:
    explicit ModulatorTestPatch(Orvane::Context* engineContext, int lastSourceId = 706)
        : ServerObject("Patch"), context(engineContext), owner(engineContext, this, lastSourceId)
    {
        // The list is added first and is child 0; the four S selectors follow as 1 to 4 and Lfo as
        // 5.
        Object* list = &owner.GetModulators();
        AddChildObjects(&list, 1, -1);
        static const char* const names[] = {"S0", "S1", "S2", "S3"};
        for(const char* name : names)
            selectors.push_back(
                std::make_unique<Orvane::ModulationSourceSelector>(name, &owner, Orvane::ModulationSourceCategoryAll));
        selectors.push_back(
            std::make_unique<Orvane::ModulationSourceSelector>("Lfo", &owner, Orvane::ModulationSourceCategoryLFO));
        for(auto& selector : selectors)
        {
            Object* child = selector.get();
            AddChildObjects(&child, 1, -1);
        }
    }
    // Runs before the members are destroyed, so the base class is not left with pointers to dead
    // children.
    ~ModulatorTestPatch() override
    {
        // List and selectors are members.
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }

    Orvane::Context* GetContext() const override { return context; }
    Orvane::ModulationContext* GetModulationContext() const override { return const_cast<TestModulatorOwner*>(&owner); }
    // The undo manager is mutable so that this const getter can hand it out for changes.
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    bool CanPerformEditWithoutPausingSubrate() const override { return true; }
    bool IsSounding() const override { return true; }

    Orvane::CommonModulatorList& List() { return owner.GetModulators(); }
    Orvane::DynamicCommonModulator& Slot(int index) { return *owner.GetModulators().GetModulator(index); }
    Orvane::ModulationSourceSelector& Selector(int index) { return *selectors[static_cast<size_t>(index)]; }
    int SelectorId(int index) { return Selector(index).GetSourceId(); }

    /** Appends slots of the given types (Internal changes). */
    void AddSlots(const std::vector<int>& types)
    {
        // The count before the insertion is the index of the first new slot: with 2 slots present,
        // types[0] goes to slot 2 and types[1] to slot 3.
        const int first = List().GetNumChildObjects();
        List().CreateChildObjectsAt(-1, static_cast<int>(types.size()), Object::Internal);
        for(size_t i = 0; i < types.size(); ++i)
            SetType(first + static_cast<int>(i), types[i], Object::Internal);
    }
    void SetType(int slot, int type, Object::ChangeType changeType)
    {
        if(changeType == Object::UserEdit)
            undoManager.BeginNewTransaction("Type");
        Slot(slot).GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(type), changeType);
    }

    Orvane::Context* context;
    mutable Orvane::UndoManager undoManager{30000, 30};
    TestModulatorOwner owner;
    // Declared last and so destroyed first, while the owner they refer to still exists.
    std::vector<std::unique_ptr<Orvane::ModulationSourceSelector>> selectors;
};
} // namespace ModulatorSlotTest
