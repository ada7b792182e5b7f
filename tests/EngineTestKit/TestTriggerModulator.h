#pragma once
#include "Object/DynamicTypedObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoActions.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <atomic>
#include <functional>

/** A triggered modulator for the tests of the modulator base, the trigger and the sub-rate pauses: one modulatable
    parameter, one type-switchable child slot, and a common modulator slot that builds it. */
namespace EngineTestKit
{
/** The inner object of the test modulator's child slot: kind 0 with an int "Level", kind 1 with a flag "Flag". */
class TestChildObject : public Orvane::ServerObject
{
public:
    explicit TestChildObject(int kind);

    const int kind;
    Orvane::IntParameter level;
    Orvane::BoolParameter flag;
};

using TestChildSlotBase = Orvane::DynamicTypedObject<TestChildObject, int, Orvane::TypeChangeAction>;

/** The child slot of the test modulator: two types, 0 and 1, stored as a Modulator message (kind 0 in key_track,
    kind 1 in number_generator). Each time a new object is created (inside the slot's pause period) it notes the
    pause sum of the common slot above it and runs duringChange. Threads: as any slot; the notes on the thread
    that changes the type. */
class TestChildSlot : public Orvane::StorableServerObject<VelkProtocolMessage::Modulator, TestChildSlotBase, false>
{
public:
    explicit TestChildSlot(const char* name);

    TestChildObject* CreateObjectOfType(int type) override;
    void NewObjectCreatedOnTypeChange(TestChildObject* created) override;
    void Store(VelkProtocolMessage::Modulator& message) const override;
    void Recall(const VelkProtocolMessage::Modulator& message) override;

    /** Changes "Type"; a user edit as one transaction of the tree's undo manager. */
    void SetType(int type, Orvane::Object::ChangeType changeType);

    const Orvane::DynamicCommonModulator* above = nullptr;
    std::function<void()> duringChange; // runs inside the pause
    int aboveSumDuringChange = -1;
    int changes = 0;
};

/** A triggered modulator with the modulatable int parameter "Level" (-100 ... 100) and the child slot "Child".
    Each tick reads the trigger's normalized threshold at its start and at its end and, for about 20 microseconds
    between them, the modulations of "Level" (so that an edit that does not wait for the tick lands inside one).
    It counts its ticks, the ticks that ran while the slot above it was paused and the ticks whose two threshold
    reads differ, and keeps the data of its last tick. Threads: ProcessSubRate on the sub-rate thread, the counters on
   any thread. */
class TestTriggerModulator : public Orvane::ModulatorWithTriggerBase<Orvane::ModulatorWithTriggerBaseSubRateParams>
{
public:
    explicit TestTriggerModulator(Orvane::ServerObject* owner);
    ~TestTriggerModulator() override;

    const char* GetModulatorTypeName() const override { return "Test Trigger"; }
    void ProcessSubRate(const Orvane::ModulationSourceData* data, Orvane::ModulatorBaseSubRateParams* params,
                        Orvane::IntVectorBase activeMask) override;

    Orvane::IntParameter level;
    TestChildSlot childSlot{"Child"};
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWhilePaused{0};
    std::atomic<int> tornTicks{0};
    std::atomic<float> modulationSum{0.0f};
    std::atomic<const Orvane::ModulationSourceData*> lastData{nullptr};
};

/** A common modulator slot whose type kTestModulatorType builds the test modulator, with the slot above its
    child slot; the other types as any common slot. */
class TestCommonModulatorSlot : public Orvane::DynamicCommonModulator
{
public:
    static constexpr int kTestModulatorType = 1;

    TestCommonModulatorSlot(Orvane::ModulationContext* modulationContext, Orvane::CommonModulatorList* list)
        : DynamicCommonModulator("Test Slot", modulationContext, list)
    {
    }
    Orvane::ModulatorBase* CreateObjectOfType(int type) override;

    /** The current test modulator; null while the slot has another type. */
    TestTriggerModulator* GetTestModulator() const { return dynamic_cast<TestTriggerModulator*>(GetDynamicObject()); }
};
} // namespace EngineTestKit
