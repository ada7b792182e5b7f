/*
 * Compares parameter descriptors as a client sees them with the engine's own descriptor objects,
 * which the test can reach directly. The id of an engine descriptor is what leads to its remote
 * proxy; the same questions then go to both, and the engine's answers serve as the expected ones.
 * Storage forms gathered while converting values are read back in a second pass. A separate test
 * asks for an id without a descriptor and checks what the proxy answers then.
 */
#include "API/Client/RemoteParameterDescriptor.h"
#include "EndToEndTestSupport.h"
#include "Voice/ProgramPatchBase.h"

#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace EndToEnd
{
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;

namespace
{
struct DescriptorCase
{
    const char* name;
    const ParameterDescriptor* engine;
    std::vector<int> values;
    std::vector<ParameterValue> storedValues; // stored forms to read back besides those of the values
};

// Both ends are included, so count must be at least 2: the step divides by count - 1. Spread(-10,
// 4000, 24) starts at -10, goes on with -10 + 4010 / 23 = 164 and ends exactly at 4000.
std::vector<int> Spread(int from, int to, int count)
{
    std::vector<int> values;
    // Multiplying before dividing keeps the rounding from adding up: a fixed step of 174 would end
    // at 3992 instead of 4000. The product is taken in 64 bits.
    for(int k = 0; k < count; ++k)
        values.push_back(from + (int) ((int64_t) (to - from) * k / (count - 1)));
    return values;
}
} // namespace

class RemoteDescriptorTest : public EndToEndTest
{
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // A modulation context of two sources, built and torn down under the engine's lock like everything the
        // instrument serves.
        engine.Inspect(
            [&](EngineInstrument::EngineTree&, Orvane::SoundLibrary&)
            {
                modulation = std::make_unique<ModulationTest::TestModulationContext>(nullptr, nullptr);
                // The context gets the addresses of fixture members, under two ids that the test's
                // list of source ids includes.
                modulation->sources[401] = &lfo;
                modulation->sources[402] = &envelope;
            });
    }
    void TearDown() override
    {
        EndToEndTest::TearDown();
        modulation.reset();
    }

    // Both sources are declared ahead of the context that points to them, so they are destroyed
    // after it.
    ModulationTest::TestSource lfo{"My LFO", 1.0f, Orvane::ModulationSourceCategoryLFO};
    ModulationTest::TestSource envelope{"My EG", 1.0f, Orvane::ModulationSourceCategoryEG};
    std::unique_ptr<ModulationTest::TestModulationContext> modulation;
};

TEST_F(RemoteDescriptorTest, ValueGroupsAndStorageFormsThroughTheClientEqualTheEngineDescriptors)
{
    std::vector<int> sourceIds = {0,   1,   3,   4,   5,   7,   8,   15,  68,  123, 124, 242,
                                  243, 250, 251, 256, 308, 309, 314, 315, 401, 402, 443, 900};
    const DescriptorCase cases[] = {
        {"level",
         &Orvane::PanOutput::LevelParamDescriptor,
         Spread(-1000, 100, 24),
         {ParameterValue::Float(-85.0f), ParameterValue::Float(-6.02f), ParameterValue::Float(0.0f),
          ParameterValue::Float(12.5f), ParameterValue::Int32(-30)}},
        {"time",
         &Orvane::ProgramPatchBase::DelayParamDescriptor,
         Spread(-10, 4000, 24),
         {ParameterValue::Float(0.0f), ParameterValue::Float(0.25f), ParameterValue::Float(4.9f),
          ParameterValue::Float(99.0f)}},
        {"modulation source",
         &modulation->GetSourceDescriptor(),
         sourceIds,
         {ParameterValue::Int32(265), ParameterValue::Int32(10000), ParameterValue::Int32(1032),
          ParameterValue::Float(318.0f)}},
    };
    for(const DescriptorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const boost::shared_ptr<Orvane::RemoteParameterDescriptor> remote =
            client.GetRemoteParameterDescriptor(c.engine->GetId());
        ASSERT_TRUE(remote);
        const ParameterDescriptor& engineDescriptor = *c.engine;
        ASSERT_GE(c.values.size(), 20u);

        EXPECT_STREQ(remote->GetName(), engineDescriptor.GetName());
        EXPECT_EQ(remote->GetMinValue(), engineDescriptor.GetMinValue());
        EXPECT_EQ(remote->GetMaxValue(), engineDescriptor.GetMaxValue());
        // The loop below takes its bounds from the engine's count alone, so a mismatch ends the
        // test here.
        ASSERT_EQ(remote->GetNumValueGroups(), engineDescriptor.GetNumValueGroups());
        // Runs one past either end: with 3 groups it asks for -1 to 3, so the names given for
        // indexes out of range must agree too.
        for(int group = -1; group <= engineDescriptor.GetNumValueGroups(); ++group)
            EXPECT_STREQ(remote->GetValueGroupName(group), engineDescriptor.GetValueGroupName(group)) << group;

        std::vector<ParameterValue> stored = c.storedValues;
        for(const int v : c.values)
        {
            SCOPED_TRACE(v);
            const ParameterValue value = ParameterValue::Int32(v);
            EXPECT_EQ(remote->GetValueGroupForParameterValue(value),
                      engineDescriptor.GetValueGroupForParameterValue(value));
            // The engine's form is both the expected answer and the input of the later read-back,
            // so a wrong remote conversion cannot spoil that second check.
            const ParameterValue storage = engineDescriptor.ConvertValueToStorage(value);
            EXPECT_EQ(remote->ConvertValueToStorage(value), storage) << storage.ToString();
            stored.push_back(storage);
            EXPECT_EQ(remote->ConvertValueToText(value), engineDescriptor.ConvertValueToText(value));
            EXPECT_EQ(remote->IsValidValue(value), engineDescriptor.IsValidValue(value));
        }
        // For "level" this covers 29 forms: the 5 listed ones and one for each of the 24 values.
        for(const ParameterValue& storage : stored)
        {
            SCOPED_TRACE(storage.ToString());
            EXPECT_EQ(remote->ConvertValueFromStorage(storage), engineDescriptor.ConvertValueFromStorage(storage));
        }
    }
}

TEST_F(RemoteDescriptorTest, ADescriptorThatDoesNotExistIsRefusedAndTheProxyKeepsItsDefaults)
{
    const uint64_t missing = uint64_t(1) << 50;
    const boost::shared_ptr<Orvane::RemoteParameterDescriptor> remote = client.GetRemoteParameterDescriptor(missing);
    // A proxy comes back even for an unknown id, so a non-null pointer does not show that the
    // descriptor exists.
    ASSERT_TRUE(remote);
    // The instrument answers RESULT_NO_OBJECT: the proxy keeps its defaults and every refused answer reads as
    // the proxy's own default.
    EXPECT_STREQ(remote->GetName(), "");
    EXPECT_EQ(remote->GetNumValueGroups(), 0);
    EXPECT_EQ(remote->ConvertValueToStorage(ParameterValue::Int32(5)), ParameterValue());
    EXPECT_EQ(remote->ConvertValueFromStorage(ParameterValue::Int32(5)), ParameterValue());
    EXPECT_EQ(remote->GetValueGroupForParameterValue(ParameterValue::Int32(5)), 0);
    EXPECT_FALSE(remote->IsValidValue(ParameterValue::Int32(5)));
    EXPECT_EQ(remote->ConvertValueToText(ParameterValue::Int32(5)), "Invalid");
    // Shows that the instrument was really asked, since untouched defaults alone would look the
    // same without any request.
    EXPECT_GE(Requests("ParameterDescriptorService", "GetDigest"), 1);
}
} // namespace EndToEnd
