/*
 * Checks how the master control stores, recalls and limits its duration and mode. Durations are
 * held as whole subrate intervals, 750 to the second, and stored as seconds. Storing and recalling
 * are not mirror images: the stored mode is always 2 here, and a missing duration is recalled as
 * something other than the constructor's default.
 */
#include "EngineTestKit.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "Storage/NoteLength.pb.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

namespace MasterControlTest
{
using Orvane::ParameterValue;
using Orvane::RhythmicStepGeneratorMasterControl;
using Message = VelkProtocolMessage::RhythmicStepGeneratorMasterControl;

TEST(RhythmicStepGeneratorMasterControl, FreshOneStoresItsDefaultsWithMasterModeTwo)
{
    RhythmicStepGeneratorMasterControl master("Master Control", false);
    EXPECT_FALSE(master.GetMasterMode().IsEnabled());
    EXPECT_EQ(master.GetAssociatedDatabaseTypes()[0], 13);
    Message message;
    master.Store(message);
    EXPECT_EQ(message.master_mode().value(), 2);
    EXPECT_FLOAT_EQ(message.master_duration_seconds().value(), 6.6666665f);
    EXPECT_EQ(message.master_duration_base_note().value(), VelkProtocolMessage::NOTE_LENGTH_EIGHTH);
    EXPECT_EQ(message.master_duration_multiplier().value(), 8);
    EXPECT_FALSE(message.has_master_duration_ms());
    EXPECT_TRUE(message.has_master_sequence_control());
    // The same default as the stored seconds above: 5000 / 750 = 6.6666665 s.
    EXPECT_EQ(master.GetMasterDurationInSubrateIntervals(nullptr, 0), 5000);
}

TEST(RhythmicStepGeneratorMasterControl, RecallMendsTheDurationAndMapsTheMasterMode)
{
    // A missing or zero duration becomes 1500 intervals, which is 2 s. 0.0005 s would be 0.375 of
    // an interval and is raised to the minimum of 1.
    const struct
    {
        const char* name;
        bool withSeconds;
        float seconds;
        int expected;
    } durations[] = {
        {"missing", false, 0.0f, 1500},
        {"zero", true, 0.0f, 1500},
        {"below one interval", true, 0.0005f, 1},
        {"one second", true, 1.0f, 750},
    };
    for(const auto& c : durations)
    {
        SCOPED_TRACE(c.name);
        RhythmicStepGeneratorMasterControl master("Master Control", false);
        Message message;
        // Were this field used, 12345 ms would give about 9259 intervals, far from each expected
        // value.
        message.mutable_master_duration_ms()->set_value(12345); // ignored
        if(c.withSeconds)
            message.mutable_master_duration_seconds()->set_value(c.seconds);
        master.Recall(message);
        EXPECT_EQ(master.GetMasterDurationTime().GetRawValue(), c.expected);
    }

    // Stored modes count from 1 and internal ones from 0, so 2 becomes 1 and 3 becomes 2. Stored 0
    // and the unknown 7 both end at 0.
    const struct
    {
        int stored;
        int internal;
    } modes[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {7, 0}};
    for(const auto& c : modes)
    {
        RhythmicStepGeneratorMasterControl master("Master Control", false);
        Message message;
        message.mutable_master_mode()->set_value(c.stored);
        master.Recall(message);
        EXPECT_EQ(master.GetMasterMode().GetRawValue(), c.internal) << "stored " << c.stored;
        Message stored;
        master.Store(stored);
        // Storing ignores the recalled mode and writes 2 for each row.
        EXPECT_EQ(stored.master_mode().value(), 2);
    }

    RhythmicStepGeneratorMasterControl master("Master Control", false);
    EXPECT_FALSE(master.ReadFromBuffer(std::string("\x3a\x05\x01", 3)));
    // Still the constructor's 5000, not the 1500 of a recall without a duration, so the failed
    // read never reached the recall.
    EXPECT_EQ(master.GetMasterDurationTime().GetRawValue(), 5000);
}

TEST(RhythmicStepGeneratorMasterControl, MasterDurationDescriptorRangeTaperAndIntensity)
{
    const auto& descriptor = RhythmicStepGeneratorMasterControl::sMasterDurationDescriptor;
    const float positions[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // The taper favours short durations: half the travel reaches only 2970 intervals, about 4 s,
    // while the end is 90000, or 120 s.
    const int values[5] = {1, 540, 2970, 15300, 90000};
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(descriptor.TransformControlPositionToValue(positions[i], false, 1.0f),
                  ParameterValue::Int32(values[i]));
    ASSERT_NE(descriptor.GetModulationIntensity(), nullptr);
    EXPECT_EQ(descriptor.GetModulationIntensity()->GetMinValue(), -1647);
    EXPECT_EQ(descriptor.GetModulationIntensity()->GetMaxValue(), 1647);
}
} // namespace MasterControlTest
