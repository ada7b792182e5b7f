/*
 * Changes parameters through the client's remote objects and checks that the engine's own objects
 * and the client's view of them come to agree. A change goes to the engine, which may clip it or
 * record it for undo, and comes back to the client as a published value. That return takes time,
 * so the tests poll the client with Eventually before they compare, and read the engine's side
 * through Engine. The cases cover plain and out-of-range values, relative steps, suggestions that
 * set nothing, and undo and redo.
 */
#include "API/Client/RemoteUndoManager.h"
#include "EndToEndTestSupport.h"

#include <gtest/gtest.h>

namespace EndToEnd
{
using Orvane::Object;
using Orvane::ParameterValue;

namespace
{
// Reads the level from the engine's own object, not through the client, so a comparison with it
// tests the engine's side by itself.
int32_t EngineLevel(EngineInstrument::EngineTree& tree)
{
    return tree.output.GetLevel().GetValue().GetInt32();
}
} // namespace

TEST_F(EndToEndTest, SetValueReachesTheEngineObjectAndItsPublishedChangeReachesTheClient)
{
    const auto level = Remote("|Output|Level");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->GetValue().GetInt32(), 0);

    // Differs from the starting 0, so the wait below cannot succeed on the old value.
    level->SetValue(ParameterValue::Int32(-120), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -120; }));
    EXPECT_EQ(Engine(EngineLevel), -120);
    // The published text is the engine descriptor's.
    EXPECT_EQ(level->ConvertValueToText(level->GetValue()),
              Orvane::PanOutput::LevelParamDescriptor.ConvertValueToText(ParameterValue::Int32(-120)));
}

TEST_F(EndToEndTest, OutOfRangeValuesAreClippedByTheEngineAndTheClippedValueIsPublished)
{
    const auto level = Remote("|Output|Level");
    ASSERT_TRUE(level);
    const int minimum = Orvane::PanOutput::LevelParamDescriptor.GetMinValue();
    const int maximum = Orvane::PanOutput::LevelParamDescriptor.GetMaxValue();

    // Waits for the limit and not for the number sent, so a value stored or published unclipped
    // would time out here.
    level->SetValue(ParameterValue::Int32(minimum - 5000), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == minimum; }));
    EXPECT_EQ(Engine(EngineLevel), minimum);

    level->SetValue(ParameterValue::Int32(maximum + 77), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == maximum; }));
    EXPECT_EQ(Engine(EngineLevel), maximum);
}

TEST_F(EndToEndTest, RelativeStepsMoveTheEngineValueByItsDescriptorsStepsAndStopAtTheEnds)
{
    const auto level = Remote("|Output|Level");
    ASSERT_TRUE(level);
    const auto& descriptor = Orvane::PanOutput::LevelParamDescriptor;
    level->SetValue(ParameterValue::Int32(-400), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -400; }));

    struct Case
    {
        int steps;
        bool coarse;
    };
    // The cases build on each other: each starts where the one before ended. The fifth drives the
    // level far down and the last far up, which is why the level must end at the maximum after the
    // loop.
    const Case cases[] = {{1, false}, {3, false}, {-2, true}, {1, true}, {-100000, false}, {100000, true}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.steps) + (c.coarse ? " coarse" : " fine"));
        // The client's value is a sound starting point because the previous round waited until
        // engine and client both held its result.
        const int before = level->GetValue().GetInt32();
        ParameterValue expected =
            descriptor.GetValueWithRelativeSteps(ParameterValue::Int32(before), c.steps, c.coarse);
        // Clipped here as well, so that the expectation stays within the range for the steps of
        // 100,000.
        descriptor.ClipValue(expected);
        level->SetValueByRelativeSteps(c.steps, c.coarse, Object::Internal);
        // Both sides are awaited: the next round computes from the client's value, while the
        // engine steps from its own.
        ASSERT_TRUE(Eventually([&] { return Engine(EngineLevel) == expected.GetInt32(); }));
        ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == expected.GetInt32(); }));
    }
    EXPECT_EQ(level->GetValue().GetInt32(), descriptor.GetMaxValue());
}

TEST_F(EndToEndTest, SuggestedValuesReachTheEngineParentClippedAndSetNothing)
{
    const auto note = Remote("|Sound|Note");
    ASSERT_TRUE(note);
    note->SuggestValue(ParameterValue::String("Brass"));
    note->SuggestValue(ParameterValue::String("Strings and pads")); // cut to 8 characters by the engine
    note->SuggestValue(ParameterValue::String(""));                 // the current value: not a change
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SuggestValue", 3));
    ASSERT_TRUE(Eventually(
        [&] { return Engine([](EngineInstrument::EngineTree& tree) { return tree.sound.suggestions.size(); }) >= 2; }));
    // A synchronous request, answered after the suggestions on the instrument's one thread.
    note->HasDefaultSettings();

    Engine(
        [&](EngineInstrument::EngineTree& tree)
        {
            // Guards the indexing below. A failed ASSERT returns from this lambda only, and the
            // test then goes on after the Engine call.
            ASSERT_EQ(tree.sound.suggestions.size(), 2u);
            EXPECT_EQ(tree.sound.suggestions[0].child, "Note");
            EXPECT_EQ(tree.sound.suggestions[0].text, "Brass");
            // The first 8 characters of "Strings and pads" are the seven letters of "Strings" and
            // the space, so the trailing space belongs to the expected text.
            EXPECT_EQ(tree.sound.suggestions[1].text, "Strings ");
            EXPECT_EQ(tree.sound.noteParameter.GetRawValue(), "");
        });
    EXPECT_STREQ(note->GetValue().GetString(), "");
}

TEST_F(EndToEndTest, UserEditsAreUndoneAndRedoneThroughTheRemoteUndoManager)
{
    const auto level = Remote("|Output|Level");
    ASSERT_TRUE(level);
    Orvane::UndoManagerBase* undo = level->GetUndoManager();
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->CanUndo());

    // Sent as a UserEdit because the undo manager records such changes; the Internal change at the
    // end of this test is the counterpart.
    level->SetValue(ParameterValue::Int32(-100), Object::UserEdit);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -100 && undo->CanUndo(); }));
    // Separates the two edits. Without a new transaction a single undo could take back both, going
    // from -300 straight to 0 instead of stopping at -100.
    undo->BeginNewTransaction("second");
    level->SetValue(ParameterValue::Int32(-300), Object::UserEdit);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -300; }));
    EXPECT_EQ(Engine(EngineLevel), -300);

    ASSERT_TRUE(undo->Undo());
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -100 && undo->CanRedo(); }));
    EXPECT_EQ(Engine(EngineLevel), -100);

    ASSERT_TRUE(undo->Undo());
    // With both steps undone the level is back at its initial 0 and nothing is left to undo.
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == 0 && !undo->CanUndo(); }));
    EXPECT_EQ(Engine(EngineLevel), 0);

    ASSERT_TRUE(undo->Redo());
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -100; }));
    EXPECT_EQ(Engine(EngineLevel), -100);
    // The status published after the redo: both sides agree (one step left to redo, one to undo).
    EXPECT_TRUE(Engine([](EngineInstrument::EngineTree& tree)
                       { return tree.undoManager.CanUndo() && tree.undoManager.CanRedo(); }));
    EXPECT_TRUE(Eventually([&] { return undo->CanUndo() && undo->CanRedo(); }));

    // An internal change is not recorded.
    level->SetValue(ParameterValue::Int32(-50), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -50; }));
    // The step to -300 can still be redone, which shows that the internal change left the undo
    // history alone.
    EXPECT_TRUE(Engine([](EngineInstrument::EngineTree& tree) { return tree.undoManager.CanRedo(); }));
}

} // namespace EndToEnd
