/*
 * Exercises a patch's list of type-switchable modulator slots through editing, undo, storage and
 * activation. Tests build a patch around a Context, add slots by type number and read back slot
 * names, selector ids or activation state. A selector refers to a slot output by number, 579 + 4 *
 * slot index + output, so slot 1 starts at 583. Moving, deleting or retyping a slot therefore has
 * to rewrite or clear selectors that point at it, and undo has to bring them back. Activation
 * needs source data; an active slot reports its type, an inactive one -1.
 */
#include "ModulatorSlotTestSupport.h"
#include "TestProduct.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/ParameterDescriptorCommonModulatorType.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ModulatorSlotTest;
using Orvane::DynamicCommonModulator;

namespace
{
using StoredModulatorMessage = VelkProtocolMessage::Modulator;
// Values of the Type parameter, not the numbers used in storage: the LFO is type 1 here but is
// stored as 10.
constexpr int kSlotTypeLfo = 1, kSlotTypeEg = 2, kSlotTypeKeyTrack = 5, kSlotTypeVectorEg = 10;

std::vector<std::string> SlotNames(ModulatorTestPatch& patch)
{
    std::vector<std::string> names;
    for(int i = 0; i < patch.List().GetNumChildObjects(); ++i)
        names.push_back(patch.Slot(i).GetSlotName());
    return names;
}

StoredModulatorMessage NamedMessage(const std::string& name, uint32_t id)
{
    StoredModulatorMessage message;
    message.set_name(name);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The id field is marked deprecated, yet placing messages by id depends on it, so the warning
    // is silenced for this one call.
    message.set_id(id);
#pragma GCC diagnostic pop
    // Touching the lfo field selects the message's kind; without it the slot would be recalled as
    // Off.
    message.mutable_lfo();
    return message;
}
} // namespace

TEST(ParameterDescriptorCommonModulatorType, StoresEachTypeAsItsFieldNumberAndReadsUnknownNumbersAsOff)
{
    // Indexed by type; the entry is the number written to storage. Type 2 is written as 20, and 20
    // reads back as 2. The numbers have gaps, so the type index cannot stand in for them.
    const int fields[] = {0, 10, 20, 21, 23, 30, 31, 42, 50, 60, 71};
    for(const auto* descriptor :
        {&Orvane::sParameterDescriptorCommonModulatorType, &Orvane::sParameterDescriptorVoiceModulatorType})
    {
        SCOPED_TRACE(descriptor->GetName());
        EXPECT_EQ(descriptor->GetMinValue(), 0);
        EXPECT_EQ(descriptor->GetMaxValue(), 10);
        EXPECT_FALSE(descriptor->CanModulate());
        for(int type = 0; type < 11; ++type)
        {
            EXPECT_EQ(descriptor->ConvertValueToStorage(ParameterValue::Int32(type)).GetInt32(), fields[type]);
            EXPECT_EQ(descriptor->ConvertValueFromStorage(ParameterValue::Int32(fields[type])).GetInt32(), type);
        }
        // None of these is in the table: 70 lies next to the valid 71, 11 is just past the highest
        // type, and the last is not a number at all. Each must read as Off rather than be clamped
        // to a neighbour.
        for(const ParameterValue& stored : {ParameterValue::Int32(70), ParameterValue::Int32(11),
                                            ParameterValue::Int32(-1), ParameterValue::String("LFO")})
            EXPECT_EQ(descriptor->ConvertValueFromStorage(stored).GetInt32(), 0);
        EXPECT_EQ(descriptor->ConvertValueToText(ParameterValue::Int32(10)), "Vector EG");
    }
    EXPECT_STREQ(Orvane::sParameterDescriptorCommonModulatorType.GetName(), "Common Modulator Type");
    EXPECT_STREQ(Orvane::sParameterDescriptorVoiceModulatorType.GetName(), "Voice Modulator Type");
}

TEST(DynamicCommonModulator, EachTypeBuildsItsKindAndStoresItInItsField)
{
    struct KindCase
    {
        int type;
        const char* abbreviatedName;
        Orvane::ModulationSourceCategory category;
        // Outputs are indexed from 0, so outputs - 1 is the last valid index and outputs itself
        // must be refused.
        int outputs;
        StoredModulatorMessage::ModulatorTypeCase field;
    };
    const KindCase cases[] = {
        {0, "Off", Orvane::ModulationSourceCategoryOther, 1, StoredModulatorMessage::MODULATOR_TYPE_NOT_SET},
        {1, "LFO", Orvane::ModulationSourceCategoryLFO, 1, StoredModulatorMessage::kLfo},
        {2, "EG", Orvane::ModulationSourceCategoryEG, 1, StoredModulatorMessage::kEg},
        {3, "ADSR", Orvane::ModulationSourceCategoryEG, 1, StoredModulatorMessage::kAdsr},
        {4, "Analog ADSR", Orvane::ModulationSourceCategoryEG, 1, StoredModulatorMessage::kAnalogAdsr},
        {5, "Key Track", Orvane::ModulationSourceCategoryKeyTrack, 1, StoredModulatorMessage::kKeyTrack},
        {6, "Note Table", Orvane::ModulationSourceCategoryKeyTrack, 1, StoredModulatorMessage::kNoteTable},
        {7, "Step Sequencer", Orvane::ModulationSourceCategoryLFO, 1, StoredModulatorMessage::kStepSequencer},
        {8, "Num Generator", Orvane::ModulationSourceCategoryOther, 1, StoredModulatorMessage::kNumberGenerator},
        {9, "Mod Processor", Orvane::ModulationSourceCategoryOther, 1, StoredModulatorMessage::kModulationProcessor},
        {10, "Classic Vector EG", Orvane::ModulationSourceCategoryEG, 4, StoredModulatorMessage::kClassicVectorEg},
    };
    Orvane::Context context;
    for(const KindCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        ModulatorTestPatch patch(&context);
        patch.AddSlots({c.type});
        DynamicCommonModulator& slot = patch.Slot(0);
        ASSERT_EQ(slot.GetNumChildObjects(), 4);
        EXPECT_STREQ(slot.GetMutableChildObject(3)->GetName(), "Object");
        EXPECT_STREQ(slot.GetDynamicObject()->GetAbbreviatedModulatorTypeName(), c.abbreviatedName);
        EXPECT_EQ(slot.GetModulationSourceCategory(), c.category);
        EXPECT_TRUE(slot.HasOutputIndex(c.outputs - 1));
        EXPECT_FALSE(slot.HasOutputIndex(c.outputs));

        StoredModulatorMessage stored;
        slot.Store(stored);
        EXPECT_EQ(stored.modulator_type_case(), c.field);
        ModulatorTestPatch other(&context);
        // The receiving slot starts as Off, so any other type it ends up with must have come from
        // the message.
        other.AddSlots({0});
        other.Slot(0).Recall(stored);
        EXPECT_EQ(other.Slot(0).GetDynamicObjectTypeValue(), c.type);
        EXPECT_EQ(other.Slot(0).GetSlotName(), slot.GetSlotName());
    }
}

// A slot without a name of its own is named from its type and the number of slots of that type;
// Off gets no number.
TEST(DynamicCommonModulator, UnsetNamesFollowTheTypeCountedOverTheWholeList)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({0, 0, 0});
    EXPECT_EQ(SlotNames(patch), (std::vector<std::string>{"Off", "Off", "Off"}));
    patch.SetType(0, kSlotTypeLfo, Object::UserEdit);
    patch.SetType(1, kSlotTypeLfo, Object::UserEdit);
    patch.SetType(2, kSlotTypeEg, Object::UserEdit);
    EXPECT_EQ(SlotNames(patch), (std::vector<std::string>{"Patch LFO 1", "Patch LFO 2", "Patch EG 1"}));
    patch.SetType(0, 0, Object::UserEdit);
    EXPECT_EQ(patch.Slot(0).GetSlotName(), "Off");
    // The number is the count of LFO slots once this one has joined, not the slot's position. Slot
    // 1 is still an LFO, so slot 0 comes back as 2 although it was 1 before.
    patch.SetType(0, kSlotTypeLfo, Object::UserEdit);
    EXPECT_EQ(patch.Slot(0).GetSlotName(), "Patch LFO 2");
}

TEST(DynamicCommonModulator, RecallOfMessagesWithoutAKnownKindOrWithoutEnable)
{
    struct RecallCase
    {
        const char* name;
        std::string bytes;
        int type;
        std::string slotName;
        bool enabled;
    };
    StoredModulatorMessage vectorEg;
    vectorEg.set_name("Old Vector");
    vectorEg.mutable_enable()->set_value(false);
    vectorEg.mutable_vector_eg();
    StoredModulatorMessage noEnable;
    noEnable.set_name("Lead");
    noEnable.mutable_lfo();
    // The known fields are followed by three raw bytes. The tag is 99 * 8 + 2 = 794, which as a
    // varint is 0x9a 0x06, and the last byte is a length of zero. The explicit size of 3 is needed
    // because a plain C string would end before that zero.
    StoredModulatorMessage unknownField;
    unknownField.set_name("Future");
    unknownField.mutable_enable()->set_value(false);
    // Field 99, length-delimited: a kind this build does not know.
    const std::string unknownBytes = unknownField.SerializeAsString() + std::string("\x9a\x06\x00", 3);
    const RecallCase cases[] = {
        {"vector_eg has no type", vectorEg.SerializeAsString(), 0, "Old Vector", false},
        {"enable missing", noEnable.SerializeAsString(), kSlotTypeLfo, "Lead", true},
        {"unknown field", unknownBytes, 0, "Future", false},
    };
    Orvane::Context context;
    for(const RecallCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModulatorTestPatch patch(&context);
        // The slot starts as a disabled Vector EG. A result of Off or LFO then shows that the type
        // was replaced, and an enabled slot shows that a missing field falls back to its default
        // instead of keeping the 0 set here.
        patch.AddSlots({kSlotTypeVectorEg});
        patch.Slot(0).GetMutableChildObject("Enable")->SetValue(ParameterValue::Int32(0), Object::Internal);
        ASSERT_TRUE(patch.Slot(0).ReadFromBuffer(c.bytes));
        EXPECT_EQ(patch.Slot(0).GetDynamicObjectTypeValue(), c.type);
        EXPECT_EQ(patch.Slot(0).GetSlotName(), c.slotName);
        EXPECT_EQ(patch.Slot(0).IsEnabled(), c.enabled);
    }
}

TEST(DynamicCommonModulator, TypeChangeDropsSelectorsOfLostOutputsAndUndoGivesThemBack)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeVectorEg, kSlotTypeLfo});
    patch.Selector(0).SetValue(ParameterValue::Int32(579), Object::Internal); // slot 0, output 0
    patch.Selector(1).SetValue(ParameterValue::Int32(581), Object::Internal); // slot 0, output 2
    patch.Selector(4).SetValue(ParameterValue::Int32(583), Object::Internal); // the LFO, LFOs only
    ASSERT_EQ(patch.SelectorId(1), 581);
    ASSERT_EQ(patch.SelectorId(4), 583);
    EXPECT_EQ(patch.Slot(0).GetNumReferencingSelectors(), 2);
    EXPECT_EQ(patch.Slot(0).GetModulatorName(581), "Patch Classic Vector EG 1 Y+");
    EXPECT_EQ(patch.Slot(1).GetModulatorName(583), "Patch LFO 1");

    // A key track has one output. Slot 0 therefore keeps 579 but loses 581, while slot 1 still has
    // an output at 583 that selector 4 may no longer choose.
    patch.SetType(0, kSlotTypeKeyTrack, Object::UserEdit);
    patch.SetType(1, kSlotTypeKeyTrack, Object::UserEdit);
    EXPECT_EQ(patch.SelectorId(0), 579);
    EXPECT_EQ(patch.SelectorId(1), 0);
    EXPECT_EQ(patch.SelectorId(4), 0); // a key track is not an LFO
    EXPECT_EQ(patch.Slot(0).GetNumReferencingSelectors(), 1);

    // Each type change is its own undo step, so two undos are needed, and the one on slot 1 is
    // reverted first.
    ASSERT_TRUE(patch.undoManager.Undo());
    ASSERT_TRUE(patch.undoManager.Undo());
    EXPECT_EQ(patch.Slot(0).GetDynamicObjectTypeValue(), kSlotTypeVectorEg);
    EXPECT_EQ(patch.SelectorId(1), 581);
    EXPECT_EQ(patch.SelectorId(4), 583);
    EXPECT_EQ(patch.Selector(1).GetSource(), &patch.Slot(0));
}

TEST(DynamicModulatorList, MovingASlotMovesItsSelectorsWithIt)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeVectorEg, kSlotTypeLfo, kSlotTypeEg});
    DynamicCommonModulator* moved = &patch.Slot(0);
    patch.Selector(0).SetValue(ParameterValue::Int32(581), Object::Internal);
    patch.Selector(1).SetValue(ParameterValue::Int32(583), Object::Internal); // slot 1
    // Entry i is the new index of old slot i, so slot 0 goes to 2 and slot 1 to 0. Selectors
    // follow and keep their output: 581 is slot 0, output 2, and becomes 579 + 8 + 2 = 589, while
    // 583 becomes 579.
    patch.List().RearrangeChildObjects({2, 0, 1}, Object::Internal);
    EXPECT_EQ(&patch.Slot(2), moved);
    EXPECT_STREQ(moved->GetName(), "2");
    EXPECT_EQ(patch.SelectorId(0), 589);
    EXPECT_EQ(patch.SelectorId(1), 579);
    EXPECT_EQ(patch.Selector(0).GetSource(), moved);
}

TEST(DynamicModulatorList, RemovalClearsAndMovesSelectorsAndUndoRestoresThem)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    // Slot 1 holds ids 583 to 586 and slot 2 starts at 587, so the first two selectors point at
    // the slot to be deleted and the third at the one that will move down.
    patch.AddSlots({kSlotTypeVectorEg, kSlotTypeVectorEg, kSlotTypeVectorEg});
    patch.Selector(0).SetValue(ParameterValue::Int32(585), Object::Internal); // slot 1, output 3
    patch.Selector(1).SetValue(ParameterValue::Int32(583), Object::Internal); // slot 1, output 0
    patch.Selector(2).SetValue(ParameterValue::Int32(588), Object::Internal); // slot 2, output 1
    DynamicCommonModulator* last = &patch.Slot(2);

    patch.undoManager.BeginNewTransaction("Delete");
    ASSERT_TRUE(patch.List().DeleteChildObjects(1, 1, Object::UserEdit));
    ASSERT_EQ(patch.List().GetNumChildObjects(), 2);
    EXPECT_EQ(patch.SelectorId(0), 0);
    EXPECT_EQ(patch.SelectorId(1), 0);
    // Slot 2 became slot 1, so its output 1 went from 579 + 8 + 1 = 588 to 579 + 4 + 1 = 584.
    EXPECT_EQ(patch.SelectorId(2), 584);
    EXPECT_STREQ(last->GetName(), "1");

    ASSERT_TRUE(patch.undoManager.Undo());
    ASSERT_EQ(patch.List().GetNumChildObjects(), 3);
    EXPECT_EQ(patch.SelectorId(2), 588);
    EXPECT_EQ(patch.SelectorId(1), 583);
    // Compared with whatever now sits at index 1, not with a pointer kept from before the delete.
    EXPECT_EQ(patch.Selector(1).GetSource(), &patch.Slot(1));
    EXPECT_EQ(patch.Slot(1).GetDynamicObjectTypeValue(), kSlotTypeVectorEg);

    // The last slot, alone.
    patch.undoManager.BeginNewTransaction("Delete last");
    // No slot follows this one, so the delete only clears a selector and renumbers nothing.
    ASSERT_TRUE(patch.List().DeleteChildObjects(2, 1, Object::UserEdit));
    EXPECT_EQ(patch.SelectorId(2), 0);
    ASSERT_TRUE(patch.undoManager.Undo());
    EXPECT_EQ(patch.SelectorId(2), 588);
}

TEST(DynamicModulatorList, UndoOfADeleteAnswersFalseWhenASelectorIsGoneButRestoresTheOthers)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeVectorEg});
    // Two selectors share one output, so that one can fail to come back while the other shows that
    // the rest of the undo still ran.
    patch.Selector(0).SetValue(ParameterValue::Int32(579), Object::Internal);
    patch.Selector(1).SetValue(ParameterValue::Int32(579), Object::Internal);
    patch.undoManager.BeginNewTransaction("Delete");
    ASSERT_TRUE(patch.List().DeleteChildObjects(0, 1, Object::UserEdit));
    patch.Selector(1).SetName("Renamed"); // its recorded path no longer resolves
    // False does not mean that nothing was undone: the slot and selector 0 are back, and selector
    // 1 keeps the 0 the delete gave it.
    EXPECT_FALSE(patch.undoManager.Undo());
    EXPECT_EQ(patch.List().GetNumChildObjects(), 1);
    EXPECT_EQ(patch.SelectorId(0), 579);
    EXPECT_EQ(patch.SelectorId(1), 0);
}

TEST(DynamicModulatorList, CreatesNoMoreThan32SlotsNorMoreThanItsCapacity)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    // The return value is the number of slots made, cut to the room left: 32 of the 40 asked for,
    // then 0 once the list is full.
    EXPECT_EQ(patch.List().CreateChildObjectsAt(-1, 40, Object::Internal), 32);
    EXPECT_EQ(patch.List().CreateChildObjectsAt(-1, 1, Object::Internal), 0);
    // 32 slots of four ids each, starting at 579, end at 579 + 128 - 1 = 706.
    EXPECT_EQ(patch.owner.GetMaxModulationSourceId(), 706);

    ModulatorTestPatch small(&context, 581); // capacity 3
    EXPECT_EQ(small.List().CreateChildObjectsAt(-1, 5, Object::Internal), 3);
    EXPECT_EQ(small.List().GetNumCreatableChildObjects(2), 0);

    // A stored list longer than the room recalls its first messages.
    google::protobuf::RepeatedPtrField<StoredModulatorMessage> messages;
    // M32 to M39 find no slot and are dropped.
    for(int i = 0; i < 40; ++i)
        *messages.Add() = NamedMessage("M" + std::to_string(i), 0);
    patch.List().Recall(messages);
    ASSERT_EQ(patch.List().GetNumChildObjects(), 32);
    EXPECT_EQ(patch.Slot(31).GetSlotName(), "M31");
}

TEST(DynamicModulatorList, StoreAndRecallInOrder)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeLfo, 0, kSlotTypeEg});
    patch.Slot(0).GetMutableChildObject("Name")->SetValue(ParameterValue::String("Wobble"), Object::Internal);
    google::protobuf::RepeatedPtrField<StoredModulatorMessage> messages;
    patch.List().Store(&messages);
    ASSERT_EQ(messages.size(), 3);
    // An Off slot still gets a message, one without a kind, so that the slots after it keep their
    // positions.
    EXPECT_FALSE(messages.Get(1).has_lfo());

    ModulatorTestPatch other(&context);
    other.AddSlots({kSlotTypeVectorEg});
    other.List().Recall(messages);
    EXPECT_EQ(SlotNames(other), (std::vector<std::string>{"Wobble", "Off", "Patch EG 1"}));
    EXPECT_EQ(other.Slot(2).GetDynamicObjectTypeValue(), kSlotTypeEg);
    EXPECT_TRUE(other.List().GetRecallIndexMap().empty());
}

TEST(DynamicModulatorList, RecallByIdsPlacesEachMessageAtItsId)
{
    struct IdCase
    {
        const char* name;
        std::vector<uint32_t> ids;
        std::vector<std::string> firstSlotNames;
        // Indexed by slot: an entry is the position of the message recalled there, or -1 for none.
        // The map stays empty when slots follow message order.
        std::vector<int> firstMapEntries;
        size_t mapSize;
    };
    // Id n goes to slot n - 1. With ids 1 and 3, the second message lands in slot 2 and slot 1 is
    // filled with Off, giving 0, -1, 1. An id of 0 in the first message switches the whole list to
    // message order, but a later 0 drops only its own message. The map reaches up to the highest
    // id, capped at the 32 slots.
    const IdCase cases[] = {
        {"reversed", {2, 1}, {"M1", "M0"}, {1, 0}, 2},
        {"gap", {1, 3}, {"M0", "Off", "M1"}, {0, -1, 1}, 3},
        {"in place", {1, 2}, {"M0", "M1"}, {}, 0},
        {"first id 0: in message order", {0, 5}, {"M0", "M1"}, {}, 0},
        {"id 0 later is not recalled", {2, 0}, {"Off", "M0"}, {-1, 0}, 2},
        {"id beyond the slots", {1, 40}, {"M0", "Off"}, {0, -1}, 32},
    };
    Orvane::Context context;
    EngineTestKit::TestProduct product;
    product.placedByIds = true;
    for(const IdCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        google::protobuf::RepeatedPtrField<StoredModulatorMessage> messages;
        for(size_t i = 0; i < c.ids.size(); ++i)
            *messages.Add() = NamedMessage("M" + std::to_string(i), c.ids[i]);
        ModulatorTestPatch patch(&context);
        patch.List().Recall(messages);
        std::vector<std::string> names = SlotNames(patch);
        // A case may leave more slots than it lists, so only the leading ones are compared. The
        // check comes first because a resize that grew the vector would pad it with empty names.
        ASSERT_GE(names.size(), c.firstSlotNames.size());
        names.resize(c.firstSlotNames.size());
        EXPECT_EQ(names, c.firstSlotNames);
        const std::vector<int32_t>& map = patch.List().GetRecallIndexMap();
        ASSERT_EQ(map.size(), c.mapSize);
        EXPECT_EQ(std::vector<int>(map.begin(), map.begin() + static_cast<long>(c.firstMapEntries.size())),
                  c.firstMapEntries);
    }
}

TEST(DynamicModulatorOwner, AnswersASlotForEachOutputItHas)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeVectorEg});
    for(int id = 579; id <= 582; ++id)
        EXPECT_EQ(patch.owner.GetModulationSourceInContext(id), &patch.Slot(0)) << id;
    EXPECT_EQ(patch.owner.GetModulationSourceInContext(583), nullptr);
    EXPECT_EQ(patch.owner.GetModulationSourceInContext(578), nullptr);
    patch.SetType(0, kSlotTypeLfo, Object::Internal);
    EXPECT_EQ(patch.owner.GetModulationSourceInContext(579), &patch.Slot(0));
    // The LFO has output 0 only, so 580 answers null although it still lies in slot 0's range of
    // four ids.
    EXPECT_EQ(patch.owner.GetModulationSourceInContext(580), nullptr);
}

namespace
{
class DescriptorChangeCounter : public Orvane::ParameterDescriptor::Listener
{
public:
    void ParameterDescriptorChanged(const Orvane::ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

class DeletionCounter : public Object::Listener
{
public:
    void ObjectDeleted(Object*) override { ++deleted; }
    int deleted = 0;
};
} // namespace

TEST(DynamicModulatorOwner, EveryChangeOfTheListOrOfASlotsNameOrTypeRefreshesTheSourceNames)
{
    Orvane::Context context;
    DeletionCounter deletions;
    {
        ModulatorTestPatch patch(&context);
        DescriptorChangeCounter counter;
        patch.owner.GetSourceDescriptor().AddListener(&counter);
        // The changes run in order on one patch and build on each other: the type change needs the
        // second slot made by the add, and the removal leaves the one slot that is watched for
        // deletion below.
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"add",
             [&] {
                 patch.AddSlots({0, 0});
             }},
            {"type", [&] { patch.SetType(1, kSlotTypeLfo, Object::Internal); }},
            {"rename", [&]
             { patch.Slot(0).GetMutableChildObject("Name")->SetValue(ParameterValue::String("X"), Object::Internal); }},
            {"rearrange",
             [&] {
                 patch.List().RearrangeChildObjects({1, 0}, Object::Internal);
             }},
            {"remove", [&] { patch.List().DeleteChildObjects(0, 1, Object::Internal); }},
        };
        for(const auto& [name, change] : changes)
        {
            SCOPED_TRACE(name);
            const int before = counter.changes;
            change();
            EXPECT_GT(counter.changes, before);
        }
        // The counter is destroyed before the patch, so it has to be detached first. The deletion
        // counter is declared outside this scope and is still alive when the slot goes.
        patch.owner.GetSourceDescriptor().RemoveListener(&counter);
        patch.Slot(0).AddListener(&deletions);
    }
    EXPECT_EQ(deletions.deleted, 1);
}

TEST(DynamicCommonModulator, ActivationBuildsTheBlockInTheSlotsBufferUnderTheResourceMutex)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({0, kSlotTypeLfo});
    DynamicCommonModulator& off = patch.Slot(0);
    EXPECT_EQ(off.GetSubRateParamsForModulator(nullptr), nullptr);

    std::atomic<bool> complete{false};
    // The mutex is recursive, so a call from this thread would simply enter again. Only a second
    // thread can show that the activation step waits for it: while the lock is held here, complete
    // has to stay false.
    std::unique_lock<std::recursive_mutex> held(Orvane::DelayedActivationBase::sRealTimeResourceAllocationMutex);
    std::thread activation([&] { complete = off.IsActivationDelayComplete(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(complete.load());
    // The unlock has to precede the join, as the thread cannot finish while the lock is held here.
    held.unlock();
    activation.join();
    EXPECT_TRUE(complete.load());

    ModulationTest::TestSourceData data;
    patch.List().SetActiveSourceData(&data);
    off.CompleteActivation();
    const Orvane::ModulatorBaseSubRateParams* params = off.GetSubRateParamsForModulator(nullptr);
    // The block is built in place, so it must have the very address of the slot's buffer. Type 0
    // below is an active Off slot; an inactive one would say -1.
    ASSERT_EQ(static_cast<const void*>(params), off.GetSubRateParamsBuffer());
    EXPECT_EQ(off.GetActiveType(), 0);
    EXPECT_EQ(off.GetFixedCost().GetState(), Orvane::FixedCostAllocationTrackerBase::StateAllocated);
    EXPECT_FALSE(params->alwaysStart);
    // Output 3 lies beyond the single output of Off, yet it must still read as zero in all four
    // lanes.
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(off.GetValueVector(&data, 3)[lane], 0.0f);
    // Each lane's random state is derived from the lane before it, so the check starts at lane 1;
    // lane 0 has no predecessor.
    for(int i = 1; i < 4; ++i)
        EXPECT_EQ(params->randomState[i], ~(5u * params->randomState[i - 1]));
}

TEST(DynamicCommonModulator, TypeChangeDisablingAndRemovalFromAnActiveListDeactivate)
{
    Orvane::Context context;
    ModulatorTestPatch patch(&context);
    patch.AddSlots({kSlotTypeLfo, kSlotTypeLfo, kSlotTypeLfo});
    ModulationTest::TestSourceData data;
    ASSERT_TRUE(patch.owner.ActivateModulators(&data));
    for(int i = 0; i < 3; ++i)
        ASSERT_EQ(patch.Slot(i).GetActiveType(), kSlotTypeLfo);
    EXPECT_FALSE(patch.Slot(0).CanPerformEditWithoutPausingSubrate());

    // Each slot leaves use in a different way: by a type change, by being disabled and by an
    // announced removal. All three must end in the same inactive state.
    patch.SetType(0, kSlotTypeEg, Object::Internal);
    patch.Slot(1).GetMutableChildObject("Enable")->SetValue(ParameterValue::Int32(0), Object::Internal);
    // Calling the list's handler directly leaves the slot in the list, so its state can still be
    // read below.
    patch.List().HandleChildAboutToBeRemoved(2, 1);
    for(int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const DynamicCommonModulator& slot = patch.Slot(i);
        EXPECT_EQ(slot.GetActiveType(), -1);
        EXPECT_EQ(slot.GetSubRateParamsForModulator(nullptr), nullptr);
        EXPECT_EQ(slot.GetFixedCost().GetState(), Orvane::FixedCostAllocationTrackerBase::StateNothing);
        EXPECT_EQ(slot.GetActivationState(), 0);
        EXPECT_TRUE(slot.CanPerformEditWithoutPausingSubrate());
    }

    // A disabled slot stays inactive when the owner activates again; the list's deactivation ends it all.
    EXPECT_TRUE(patch.owner.ActivateModulators(&data));
    // A type change does not restart the slot by itself; the new type runs only after the owner
    // has activated the modulators again.
    EXPECT_EQ(patch.Slot(0).GetActiveType(), kSlotTypeEg);
    EXPECT_EQ(patch.Slot(1).GetActiveType(), -1);
    patch.owner.DeactivateModulators();
    EXPECT_EQ(patch.List().GetActiveSourceData(), nullptr);
    EXPECT_EQ(patch.Slot(0).GetActiveType(), -1);
}
