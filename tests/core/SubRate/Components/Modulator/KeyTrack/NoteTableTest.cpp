/*
 * Checks a modulator that holds one output value for each of the 128 notes and gives a voice the
 * entry of its note. The table is edited through its entry parameters, read directly with Lookup,
 * or read by voice lanes that keep their output between ticks. A fixture links a table, a patch
 * and a four-lane parameter block so that starts and ticks can be mixed with edits. Messages carry
 * the entries in percent, as a list that may be shorter or longer than the table.
 */
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "EngineTestKit.h"
#include "core/SubRate/Components/Modulator/ModulatorSlotTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;

namespace NoteTableTest
{
// The shared modulator buffer must have room for this parameter block, so growth past it stops the
// build instead of overrunning at run time.
static_assert(EngineTestKit::FitsCommonModulatorBuffer<NoteTableSubRateParams>);

constexpr int kNoteTableSlotType = 6;

// The unit is a hundredth of a percent, so 5000 is 50 percent and comes out as 0.5, while 10000 is
// full scale.
void SetEntry(NoteTable& table, int note, int hundredths)
{
    table.GetEntry(note).SetValue(ParameterValue::Int32(hundredths), Object::Internal);
}

TEST(NoteTable, EntriesAreNamedAfterTheirNotesAndStartAtZero)
{
    NoteTable table;
    ASSERT_EQ(table.GetNumChildObjects(), 128);
    // The octave number is note / 12 - 1 and the name within it follows note % 12. Note 118 gives
    // 9 - 1 = 8 with remainder 10, hence A#8.
    const struct
    {
        int note;
        const char* name;
    } names[] = {{0, "C-1"}, {1, "C#-1"}, {11, "B-1"},  {12, "C0"},  {59, "B3"},
                 {60, "C4"}, {61, "C#4"}, {118, "A#8"}, {120, "C9"}, {127, "G9"}};
    for(const auto& c : names)
        EXPECT_STREQ(table.GetMutableChildObject(c.note)->GetName(), c.name);
    for(int note = 0; note < 128; ++note)
        EXPECT_EQ(table.Lookup(note), 0.0f) << note;
    EXPECT_STREQ(table.GetName(), "Note Table");
    EXPECT_STREQ(table.GetModulatorTypeName(), "Note Table");
    EXPECT_EQ(table.GetModulationSourceCategory(), ModulationSourceCategoryKeyTrack);
    EXPECT_EQ(table.GetSubRateCost(), 1000);
    EXPECT_STREQ(table.GetStorageTypeName(), "NoteTable");
}

// The table is declared after the tree, so it is built later and destroyed earlier than the patch
// it is attached to. params points into memory and is valid only as long as the rig is.
struct NoteTableRig : ::testing::Test
{
    NoteTableRig()
    {
        Object* child = &table;
        tree.patch.AddChildObjects(&child, 1, -1);
        params = static_cast<NoteTableSubRateParams*>(table.CreateModulatorSubRateParams(memory));
    }
    // Passes the block's own active mask, so only lanes that were started get an output.
    void Tick() { table.ProcessSubRate(&data, params, params->activeMask); }
    float Value(int lane) const { return params->outputs[0].value[lane]; }

    EngineTestKit::TestTree tree;
    EngineTestKit::TestSourceData data;
    NoteTable table;
    alignas(16) unsigned char memory[sizeof(NoteTableSubRateParams)];
    NoteTableSubRateParams* params = nullptr;
};

TEST_F(NoteTableRig, AVoiceOutputsTheEntryOfItsNote)
{
    EXPECT_EQ(params->lastNote[0], 0);
    // The rows share one table, and each one rewrites entry 60 and restarts lane 0. The last row
    // plays note 61, whose entry is still 0, to show that the full-scale neighbour does not leak
    // in.
    const struct
    {
        int entry;    // set on "C4"
        int note;     // of lane 0
        float output; // at the start
    } cases[] = {{5000, 60, 0.5f}, {-10000, 60, -1.0f}, {10000, 61, 0.0f}};
    for(const auto& c : cases)
    {
        SetEntry(table, 60, c.entry);
        data.notes = IntVectorBase(c.note);
        table.DoStartProcessing(&data, params, 0);
        EXPECT_FLOAT_EQ(Value(0), c.output) << c.entry << " " << c.note;
        EXPECT_EQ(params->lastNote[0], c.note);
        EXPECT_EQ(params->activeMask[0], -1);
    }

    SetEntry(table, 0, 2500);
    SetEntry(table, 127, -2500);
    EXPECT_FLOAT_EQ(table.Lookup(-5), 0.25f) << "below 0 reads the lowest entry";
    EXPECT_FLOAT_EQ(table.Lookup(200), -0.25f) << "above 127 reads the highest";
}

// Ticks compare the note numbers with those remembered in lastNote and look entries up only on a
// difference. The comparison covers the whole vector, so a change in one lane refreshes the others
// as well.
TEST_F(NoteTableRig, AnEditReachesTheVoiceOnlyWhenANoteNumberChanges)
{
    data.notes = IntVectorBase(60, 64, 67, 72);
    SetEntry(table, 60, 1000);
    SetEntry(table, 64, 2000);
    table.DoStartProcessing(&data, params, 0);
    table.DoStartProcessing(&data, params, 1);
    Tick();
    EXPECT_FLOAT_EQ(Value(0), 0.1f);
    EXPECT_FLOAT_EQ(Value(1), 0.2f);

    SetEntry(table, 60, 3000);
    for(int tick = 0; tick < 10; ++tick)
        Tick();
    EXPECT_FLOAT_EQ(Value(0), 0.1f) << "the held note keeps its output";

    params->outputs[0].value.SetLane(2, 0.9f); // something in a lane outside the mask
    // Only lane 3 changes, from 72 to 73, and it was never started. That is still enough for lane
    // 0 to pick up its edited entry, 3000, as 0.3.
    data.notes = IntVectorBase(60, 64, 67, 73);
    Tick();
    EXPECT_FLOAT_EQ(Value(0), 0.3f) << "a note number of the vector changed";
    EXPECT_FLOAT_EQ(Value(1), 0.2f);
    EXPECT_EQ(Value(2), 0.0f) << "lanes outside the mask read 0";
    EXPECT_EQ(Value(3), 0.0f);
    EXPECT_EQ(params->lastNote[3], 73);

    SetEntry(table, 64, -3000);
    // A start looks up the entry even though note 64 is the same as before.
    table.DoStartProcessing(&data, params, 1);
    EXPECT_FLOAT_EQ(Value(1), -0.3f) << "a new start reads the entry";
}

TEST(NoteTable, StoreAndRecall)
{
    NoteTable table;
    SetEntry(table, 60, 5000);
    SetEntry(table, 127, -1);
    VelkProtocolMessage::NoteTable stored;
    table.Store(stored);
    ASSERT_EQ(stored.table_value_signed_percent_size(), 128);
    EXPECT_FLOAT_EQ(stored.table_value_signed_percent(60).value(), 50.0f);
    EXPECT_FLOAT_EQ(stored.table_value_signed_percent(127).value(), -0.01f);
    EXPECT_EQ(stored.table_value_signed_percent(0).value(), 0.0f);

    // Twelve elements of 1 to 12 percent become raw 100 to 1200. Note 60 held 5000 until then, so
    // the 0 read below shows that a short list clears the rest of the table.
    VelkProtocolMessage::NoteTable twelve;
    for(int i = 0; i < 12; ++i)
        twelve.add_table_value_signed_percent()->set_value((float) (i + 1));
    table.Recall(twelve);
    for(int note = 0; note < 12; ++note)
        EXPECT_EQ(table.GetEntry(note).GetRawValue(), (note + 1) * 100) << note;
    EXPECT_EQ(table.GetEntry(60).GetRawValue(), 0) << "notes without an element read 0";
    EXPECT_EQ(table.GetEntry(127).GetRawValue(), 0);

    // 128 stored elements plus five more. The extra 99 percent must not land on note 127, which
    // keeps -1.
    VelkProtocolMessage::NoteTable tooMany = stored;
    for(int i = 0; i < 5; ++i)
        tooMany.add_table_value_signed_percent()->set_value(99.0f);
    table.Recall(tooMany);
    EXPECT_EQ(table.GetEntry(60).GetRawValue(), 5000);
    EXPECT_EQ(table.GetEntry(127).GetRawValue(), -1) << "elements past the 128th are ignored";

    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kNoteTableSlotType});
    VelkProtocolMessage::Modulator message;
    patch.Slot(0).Store(message);
    *message.mutable_note_table() = stored;
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    other.AddSlots({0});
    other.Slot(0).Recall(message);
    auto* recalled = dynamic_cast<NoteTable*>(other.Slot(0).GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->GetEntry(60).GetRawValue(), 5000);
    EXPECT_FALSE(recalled->ReadFromBuffer("\x0a\x05\x0d"));
    EXPECT_EQ(recalled->GetEntry(60).GetRawValue(), 5000) << "an unparsable buffer changes nothing";
}
} // namespace NoteTableTest
