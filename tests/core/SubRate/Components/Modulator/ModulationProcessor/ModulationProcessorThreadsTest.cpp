/*
 * Edits the process slots of a ModulationProcessor on the test thread while a TickingTree ticks
 * the common slot above it on the sub-rate thread. The fixture fills the slot, starts the ticking
 * and offers waits and reads that run a job on that thread. A DeletionWitness listens to the slots
 * and processes and counts deletions that a tick could still have reached. WatchAll() has to tell
 * the witness of new objects before an edit can delete them, and the witness goes before the slot
 * at the end.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

namespace ModulationProcessorThreadsTest
{
using namespace Orvane;
using Type = ModulationProcessType;

/** Hears of the deletion of process slots and processes under a common slot ticked on the sub-rate thread, and
    counts those deleted while the tick could still reach them: a process while the slot above does not skip the
    processor and its own slot is still in the group, a process slot while it is still in the group's list. */
class DeletionWitness : public Object::Listener
{
public:
    DeletionWitness(const DynamicCommonModulator& commonSlot, ModulationProcessGroup& processGroup)
        : above(commonSlot), group(processGroup)
    {
    }
    ~DeletionWitness() override
    {
        for(Object* object : watched)
            object->RemoveListener(this);
    }

    /** Watches every slot of the group and its process. */
    void WatchAll()
    {
        for(int i = 0; i < group.GetNumChildObjects(); ++i)
        {
            DynamicModulationProcess* slot = group.GetChild(i);
            Watch(slot);
            Watch(slot->GetDynamicObject());
        }
    }

    void ObjectDeleted(Object* object) override
    {
        ++deletions;
        // The address is forgotten at once: it must not be dereferenced later, and a new object
        // may get the same one.
        watched.erase(object);
        // Whether this was a slot comes from the set filled in Watch(), not from a cast on an
        // object in destruction.
        const bool isSlot = slots.erase(object) != 0;
        bool reachable = false;
        for(int i = 0; i < group.GetNumChildObjects(); ++i)
        {
            const DynamicModulationProcess* slot = group.GetChild(i);
            if(slot == object || (!isSlot && slot->GetDynamicObject() == object))
                reachable = true;
            if(!isSlot && object->GetParentObject() == slot)
                reachable = true; // a replaced process: its slot still ticks
        }
        // A listed slot counts in any case. A process counts only while the slot above is not
        // paused, so replacing a process during a pause is in order.
        if(reachable && (isSlot || !above.IsSubratePaused()))
            ++unsafeDeletions;
    }

    int deletions = 0;
    int unsafeDeletions = 0;

private:
    void Watch(Object* object)
    {
        // insert() reports false for a known object, so repeated WatchAll() calls add the listener
        // once.
        if(object == nullptr || !watched.insert(object).second)
            return;
        object->AddListener(this);
        if(dynamic_cast<DynamicModulationProcess*>(object) != nullptr)
            slots.insert(object);
    }

    const DynamicCommonModulator& above;
    ModulationProcessGroup& group;
    std::set<Object*> watched;
    std::set<Object*> slots;
};

class ProcessorThreads : public ::testing::Test
{
protected:
    ProcessorThreads()
    {
        Object* child = slot.get();
        tree.patch.AddChildObjects(&child, 1, -1);
        slot->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(9), Object::Internal);
        processor = dynamic_cast<ModulationProcessor*>(slot->GetDynamicObject());
        tree.patch.laneSource.values = {0.1f, -0.2f, 0.3f, -0.4f};
        if(processor != nullptr)
            processor->GetSourceSelector().SetValue(ParameterValue::Int32(EngineTestKit::TestPatch::kLaneSourceId),
                                                    Object::Internal);
    }
    // The witness goes first because it unregisters from objects the slot owns; the slot leaves
    // the tree before it is destroyed.
    ~ProcessorThreads() override
    {
        witness.reset();
        tree.Deactivate(*slot);
        slot.reset();
    }

    void StartTicking()
    {
        tree.Activate(*slot);
        WaitForTicks(2);
    }
    void WaitForTicks(int count)
    {
        // The target is absolute: at count 10 a wait for 2 ends at 12. The empty job makes this
        // thread wait for the sub-rate thread between two looks at the count.
        const uint64_t target = tree.GetTickCount() + static_cast<uint64_t>(count);
        while(tree.GetTickCount() < target)
            tree.RunOnSubRateThread([] {});
    }
    ModulationProcessGroup& Group() { return processor->GetProcessors(); }
    void SetType(int index, Type type, Object::ChangeType changeType)
    {
        // Each user edit opens its own transaction, so one Undo() takes back just this change.
        if(changeType == Object::UserEdit)
            tree.patch.undoManager.BeginNewTransaction("Type");
        Group().GetChild(index)->GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(static_cast<int>(type)),
                                                                         changeType);
    }
    /** The chain's output as the last tick left it. */
    std::array<float, 4> Output()
    {
        std::array<float, 4> lanes{};
        // Copies on the thread that writes the block. The job captures lanes by reference, so the
        // call has to return after the job is done.
        tree.RunOnSubRateThread(
            [&]
            {
                const auto* block =
                    static_cast<const ModulationProcessorSubRateParams*>(slot->GetSubRateParamsBuffer());
                block->outputs[0].value.Store(lanes.data());
            });
        return lanes;
    }
    /** The stored processor with the lane source and these process types, the offset at +50 %. */
    std::string ProcessorBytes(std::initializer_list<Type> types)
    {
        VelkProtocolMessage::ModulationProcessor message;
        processor->GetSourceSelector().StoreModulationSource(message.mutable_source());
        for(Type type : types)
        {
            DynamicModulationProcess scratch("0");
            scratch.GetMutableChildObject("Type")->SetValue(ParameterValue::Int32(static_cast<int>(type)),
                                                            Object::Internal);
            if(type == Type::Offset)
                scratch.GetDynamicObject()->GetMutableChildObject("Offset")->SetValue(ParameterValue::Int32(5000),
                                                                                      Object::Internal);
            scratch.Store(*message.add_process());
        }
        return message.SerializeAsString();
    }

    EngineTestKit::TickingTree tree;
    std::unique_ptr<DynamicCommonModulator> slot =
        std::make_unique<DynamicCommonModulator>("Processor Slot", &tree.patch.modulationContext, nullptr);
    ModulationProcessor* processor = nullptr;
    std::unique_ptr<DeletionWitness> witness;
};

TEST_F(ProcessorThreads, ThreadsProcessEditsNeverRaceTheTick)
{
    ASSERT_NE(processor, nullptr);
    ASSERT_TRUE(processor->ReadFromBuffer(ProcessorBytes({Type::Smooth, Type::Gate, Type::Scale})));
    witness = std::make_unique<DeletionWitness>(*slot, Group());
    StartTicking();
    // Edits have to need a pause here, otherwise the pause checks below would prove nothing.
    ASSERT_FALSE(slot->CanPerformEditWithoutPausingSubrate());

    const Type cycle[] = {Type::Gate,   Type::Offset, Type::Scale,    Type::Shape,
                          Type::Smooth, Type::Sum,    Type::Quantize, Type::Off};
    const std::string recalled = ProcessorBytes({Type::Quantize, Type::Smooth, Type::Sum, Type::Gate});
    // 24 is the least common multiple of the 8 types and the 6 kinds of edit, so no pairing occurs
    // twice.
    for(int round = 0; round < 24; ++round)
    {
        witness->WatchAll();
        const Type type = cycle[round % 8];
        switch(round % 6)
        {
        case 0: // undoable, then undone
            SetType(0, type, Object::UserEdit);
            WaitForTicks(1);
            ASSERT_TRUE(tree.patch.undoManager.Undo());
            break;
        case 1:
            SetType(Group().GetNumChildObjects() - 1, type, Object::Internal);
            break;
        case 2:
            ASSERT_TRUE(processor->ReadFromBuffer(recalled));
            break;
        case 3:
            // The recall in case 2 leaves four slots, so one more fits here; it is watched before
            // its first process is replaced.
            if(Group().CanCreateChild())
            {
                Group().CreateChildObjectsAt(0, 1, Object::Internal);
                witness->WatchAll();
                SetType(0, type, Object::Internal);
            }
            break;
        case 4:
            // Keeps at least one slot, which the index 0 of the other cases needs.
            if(Group().GetNumChildObjects() > 1)
                Group().DeleteChildObjects(0, 1, Object::Internal);
            break;
        case 5:
            // Case 5 comes in rounds 5, 11, 17 and 23; the bypass goes on in 5 and 17 and off in
            // the others.
            Group().GetChild(0)->GetMutableChildObject("Bypass")->SetValue(ParameterValue::Int32(round % 4 == 1),
                                                                           Object::Internal);
            SetType(0, type, Object::UserEdit);
            break;
        }
        WaitForTicks(1);
        // The pauses have to cancel out, or the processor would stay skipped after an edit.
        ASSERT_EQ(slot->GetSubratePauseSum(), 0) << "round " << round;
    }
    // More than one deletion per round on average shows that the witness was at work; zero unsafe
    // ones would mean little without it.
    EXPECT_GT(witness->deletions, 24);
    EXPECT_EQ(witness->unsafeDeletions, 0);

    // The chain still follows its slots: the lane source plus 50 %.
    ASSERT_TRUE(processor->ReadFromBuffer(ProcessorBytes({Type::Off, Type::Offset})));
    WaitForTicks(2);
    const std::array<float, 4> out = Output();
    const float expected[] = {0.6f, 0.3f, 0.8f, 0.1f};
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(lane)], expected[lane]) << lane;
    EXPECT_EQ(witness->unsafeDeletions, 0);
}
} // namespace ModulationProcessorThreadsTest
