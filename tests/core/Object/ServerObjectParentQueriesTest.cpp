/*
 * Asks server objects two questions: which performance stands above them, and which control
 * position a child's value has. The first test builds a performance, track and leaf, asks from
 * each level, then detaches the leaf and asks again. The second compares a parent's answer with
 * that of the child's descriptor, then uses test objects for the plain-value path.
 */
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "ServerObjectTestSupport.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "Voice/Performance.h"
#include "Voice/Track.h"

#include <gtest/gtest.h>

using Orvane::ParameterValue;

TEST(ServerObject, FindParentPerformanceWalksUpToThePerformanceAndIsNullWithoutOne)
{
    Orvane::Context context;
    Orvane::Performance performance(&context);
    Orvane::InstrumentTrack* track = performance.AddInstrumentTrack();
    ServerObjectTest::ValueObject below("Below");
    Orvane::Object* child = &below;
    track->AddChildObjects(&child, 1, -1);

    EXPECT_EQ(performance.FindParentPerformance(), &performance);
    EXPECT_EQ(track->FindParentPerformance(), &performance);
    EXPECT_EQ(below.FindParentPerformance(), &performance);
    // The const form of the query has to find the same performance.
    const Orvane::ServerObject& constBelow = below;
    EXPECT_EQ(constBelow.FindParentPerformance(), &performance);

    // The leaf lives on the stack, so the last argument is false: the track lets go of it without
    // deleting it.
    track->RemoveChildObject(track->GetIndexOfChildObject(&below), 1, false);
    EXPECT_EQ(below.FindParentPerformance(), nullptr); // a root without a performance above it
}

TEST(ServerObject, ChildControlPositionIsTheIntegerDescriptorsModulatedPositionElseThePlainOne)
{
    Orvane::PanOutput output("Output", false);
    const auto& level = Orvane::PanOutput::LevelParamDescriptor;
    for(const int tenths : {-850, -400, -60, 0})
    {
        SCOPED_TRACE(tenths);
        output.GetLevel().SetValue(ParameterValue::Int32(tenths), Orvane::Object::Internal);
        const float position = output.GetChildValueWithModulationsAsControlPosition(&output.GetLevel(), nullptr, 0);
        EXPECT_FLOAT_EQ(position, level.GetValueWithModulationsAsControlPosition(output.GetLevel(), nullptr, 0));
        // Without modulation data the modulated position is the value's own.
        EXPECT_FLOAT_EQ(position, level.TransformValueToControlPosition(ParameterValue::Int32(tenths)));
    }

    // A child whose descriptor is no integer descriptor: the position of its plain value (0 ... 100 here).
    ServerObjectTest::PercentDescriptor percent;
    ServerObjectTest::ValueObject owner("Owner");
    ServerObjectTest::ValueObject plain("Plain", &percent);
    Orvane::Object* child = &plain;
    owner.AddChildObjects(&child, 1, -1);
    plain.SetValue(ParameterValue::Int32(25), Orvane::Object::Internal);
    // The plain path maps the value into the descriptor's range: 25 in 0 ... 100 gives 0.25.
    EXPECT_FLOAT_EQ(owner.GetChildValueWithModulationsAsControlPosition(&plain, nullptr, 2), 0.25f);
    // A null child is accepted and reads as position 0.
    EXPECT_FLOAT_EQ(owner.GetChildValueWithModulationsAsControlPosition(nullptr, nullptr, 0), 0.0f);
    owner.RemoveChildObject(0, 1, false);
}
