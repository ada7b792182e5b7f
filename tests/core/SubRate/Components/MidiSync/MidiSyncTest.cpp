/*
 * Checks that tempo sync settings survive storage in a protobuf message and that note lengths
 * convert to MIDI clocks. The sync tests fill a message, recall it into a MidiSync and read the
 * result from its parameters or from a second message. Multipliers out of range are clamped, and
 * absent fields fall back to defaults instead of keeping the previous value. The clock test stands
 * apart and looks lengths up by display name.
 */
#include "core/Object/ChildNames.h"
#include "MIDI/MidiTempo.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "SubRate/Components/MidiSync/MidiSync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;

namespace MidiSyncTest
{
TEST(MidiSync, ChildrenAndWhatAFreshObjectStores)
{
    MidiSync sync("MIDI Sync");
    EXPECT_EQ(TestSupport::ChildNames(sync),
              (std::vector<std::string>{"Tempo Sync", "Note Length", "Note Length Multiplier"}));

    VelkProtocolMessage::MidiSync stored;
    sync.Store(stored);
    EXPECT_FALSE(stored.midi_sync_on().value());
    EXPECT_EQ(stored.duration().value(), VelkProtocolMessage::NOTE_LENGTH_QUARTER);
    EXPECT_EQ(stored.times().value(), 1);
    EXPECT_STREQ(NoteLengthNames[sync.GetNoteLength().GetRawValue()], "1/4");
}

TEST(MidiSync, TheMultiplierTakesOneToThirtyTwo)
{
    MidiSync sync("MIDI Sync");
    const ParameterDescriptor* descriptor = sync.GetNoteLengthMultiplier().GetParameterDescriptor();
    EXPECT_STREQ(descriptor->GetName(), "MidiSync Note Length Multiplier");
    EXPECT_TRUE(descriptor->CanModulate());
    EXPECT_FALSE(descriptor->ShouldSmooth());
    // Stored values go to the nearest end of 1 to 32, so 33 reads as 32 and both 0 and -5 read as
    // 1.
    for(const auto& [stored, expected] : {std::pair{0, 1}, {1, 1}, {32, 32}, {33, 32}, {-5, 1}})
    {
        VelkProtocolMessage::MidiSync message;
        message.mutable_times()->set_value(stored);
        sync.Recall(message);
        EXPECT_EQ(sync.GetNoteLengthMultiplier().GetRawValue(), expected) << stored;
    }
}

TEST(MidiSync, RecallRoundTripsAndAMissingLengthResetsToAQuarter)
{
    MidiSync sync("MIDI Sync");
    VelkProtocolMessage::MidiSync message;
    message.mutable_midi_sync_on()->set_value(true);
    message.mutable_duration()->set_value(VelkProtocolMessage::NOTE_LENGTH_DOTTED_EIGHTH);
    message.mutable_times()->set_value(3);
    sync.Recall(message);
    VelkProtocolMessage::MidiSync stored;
    sync.Store(stored);
    EXPECT_TRUE(stored.midi_sync_on().value());
    EXPECT_EQ(stored.duration().value(), VelkProtocolMessage::NOTE_LENGTH_DOTTED_EIGHTH);
    EXPECT_EQ(stored.times().value(), 3);
    EXPECT_STREQ(NoteLengthNames[sync.GetNoteLength().GetRawValue()], "1/8 dotted");

    // Gives the next recall something to drop: a reset of the length must also remove the children
    // below it.
    sync.GetNoteLength().CreateChildObjectsAt(-1, 1, Object::Internal);
    ASSERT_EQ(sync.GetNoteLength().GetNumChildObjects(), 1);
    message.clear_duration();
    sync.Recall(message);
    EXPECT_EQ(sync.GetNoteLength().GetRawValue(), MidiSync::kDefaultNoteLength);
    EXPECT_EQ(sync.GetNoteLength().GetNumChildObjects(), 0);
    EXPECT_EQ(sync.GetTempoSync().GetRawValue(), 1);

    sync.Recall(VelkProtocolMessage::MidiSync::default_instance());
    EXPECT_EQ(sync.GetTempoSync().GetRawValue(), 0);
    EXPECT_EQ(sync.GetNoteLength().GetRawValue(), MidiSync::kDefaultNoteLength);
    EXPECT_EQ(sync.GetNoteLengthMultiplier().GetRawValue(), 1);
}

TEST(MidiTempo, NoteLengthsInClocks)
{
    // With 24 clocks to a quarter, a 1/64 is 1.5 and dotted 1.5 * 1.5 = 2.25; a 1/32 is 3 and as a
    // triplet 3 * 2 / 3 = 2.
    const struct
    {
        const char* name;
        double clocks;
    } cases[] = {{"Off", 0}, {"1/32 triplet", 2}, {"1/64 dotted", 2.25}, {"1/4", 24}, {"1/4 dotted", 36},
                 {"Whole", 96}, {"2x Breve", 384}};
    for(const auto& c : cases)
    {
        int index = 0;
        // The index found by name is used in the clock table, so both arrays must keep the same
        // order.
        while(std::string(NoteLengthNames[index]) != c.name)
            ++index;
        EXPECT_EQ(MidiTempo::sBaseNoteClockTable[index], c.clocks) << c.name;
    }
}
} // namespace MidiSyncTest
