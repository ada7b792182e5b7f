/*
 * Checks the static descriptors of the piano type, the registry of living PelqPianoType objects
 * and two float constants. The descriptor tests run tables of rows through a loop, so another
 * value needs only another row. The registry tests work on static state shared by the whole
 * process, the instance list and its mutex, and so compare with a count taken at their start.
 * Objects join the registry when constructed and leave when destroyed, so the scopes decide what
 * is registered.
 */
#include "SubRate/Components/PelqPianoType/PelqPianoType.h"
#include "SubRate/Components/VoiceAmp/VoiceAmpSubRateParams.h"
#include "Util/MathUtil.h"

#include "core/Parameter/Descriptors/StaticDescriptorCase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::PelqPianoType;

TEST(PelqPianoTypeDescriptors, StaticDescriptorsCarryTheirNamesRangesAndTexts)
{
    using TestSupport::StaticDescriptorCase;
    const auto asInt = ParameterValue::Type::Int32;
    // The number before the value type divides the integer for display: Trim runs from -480 to 60
    // in tenths, shown as -48.0 to +6.0 dB.
    const StaticDescriptorCase cases[] = {
        {&Orvane::ParameterDescriptorKeybedSize::KeybedSizeDescriptorInstance, "Pelq Keybed Size", 0, 2,
         ParameterDescriptor::StringList, true, false, "", 1, asInt},
        {&Orvane::ParameterDescriptorOutputSelect::OutputSelectDescriptorInstance, "Pelq Output Select", 0, 3,
         ParameterDescriptor::StringList, false, false, "", 1, asInt},
        {&PelqPianoType::ParamDescdBTrim, "Trim", -480, 60, ParameterDescriptor::NumericInt, true, true, "dB", 10,
         ParameterValue::Type::Float},
        {&PelqPianoType::ParamDescLastDamperNote, "Last Damper Note", 83, 108, ParameterDescriptor::NumericInt, false,
         false, "", 1, asInt},
    };
    for(const auto& c : cases)
        TestSupport::ExpectStaticDescriptor(c);
}

TEST(PelqPianoTypeDescriptors, ValuesShowAsTheirTextsAndStoreAsTheirSchemaNumbers)
{
    using Schema = VelkProtocolMessage::PelqPianoType;
    const auto& keybed = Orvane::ParameterDescriptorKeybedSize::KeybedSizeDescriptorInstance;
    const auto& output = Orvane::ParameterDescriptorOutputSelect::OutputSelectDescriptorInstance;
    const struct
    {
        const ParameterDescriptor* descriptor;
        int value;
        const char* text;
        ParameterValue stored;
    } cases[] = {
        {&keybed, 0, "88 Keys", ParameterValue::Int32(Schema::KEYBED_SIZE_88)},
        {&keybed, 1, "92 Keys", ParameterValue::Int32(Schema::KEYBED_SIZE_92)},
        {&keybed, 2, "97 Keys", ParameterValue::Int32(Schema::KEYBED_SIZE_97)},
        {&output, 0, "Stereo", ParameterValue::Int32(Schema::STEREO)},
        {&output, 1, "Left", ParameterValue::Int32(Schema::LEFT)},
        {&output, 2, "Right", ParameterValue::Int32(Schema::RIGHT)},
        {&output, 3, "L + R", ParameterValue::Int32(Schema::L_PLUS_R)},
        {&PelqPianoType::ParamDescdBTrim, -480, "-48.0", ParameterValue::Float(-48.0f)},
        {&PelqPianoType::ParamDescdBTrim, 60, "+6.0", ParameterValue::Float(6.0f)},
        {&PelqPianoType::ParamDescLastDamperNote, 83, "B5", ParameterValue::Int32(83)},
        {&PelqPianoType::ParamDescLastDamperNote, 108, "C8", ParameterValue::Int32(108)},
    };
    // Each row goes both ways: Trim's -480 stores as the Float -48.0 and returns as the Int32
    // -480. Both stored Trim values are exact in a float, so plain equality holds.
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.descriptor->GetName()) + " " + std::to_string(c.value));
        EXPECT_EQ(c.descriptor->ConvertValueToText(ParameterValue::Int32(c.value)), c.text);
        EXPECT_EQ(c.descriptor->ConvertValueToStorage(ParameterValue::Int32(c.value)), c.stored);
        EXPECT_EQ(c.descriptor->ConvertValueFromStorage(c.stored), ParameterValue::Int32(c.value));
    }
}

TEST(PelqPianoTypeDescriptors, StoredNumbersOutsideTheirEnumsRecallAsTheFirstEntry)
{
    // The casts give both entries one pointer type, from which the braced list takes its element
    // type.
    for(const ParameterDescriptor* descriptor :
        {static_cast<const ParameterDescriptor*>(&Orvane::ParameterDescriptorKeybedSize::KeybedSizeDescriptorInstance),
         static_cast<const ParameterDescriptor*>(
             &Orvane::ParameterDescriptorOutputSelect::OutputSelectDescriptorInstance)})
    {
        SCOPED_TRACE(descriptor->GetName());
        // A value of another type, the Float, falls back to entry 0 just as an unknown integer
        // does.
        for(const ParameterValue& stored : {ParameterValue::Int32(4), ParameterValue::Int32(-1),
                                            ParameterValue::Int32(1000), ParameterValue::Float(1.0f)})
            EXPECT_EQ(descriptor->ConvertValueFromStorage(stored), ParameterValue::Int32(0));
    }
}

TEST(PelqPianoType, TheRegistryListsThePianoTypesAlive)
{
    const int before = PelqPianoType::GetNumInstances();
    auto first = std::make_unique<PelqPianoType>();
    {
        PelqPianoType second;
        EXPECT_EQ(PelqPianoType::GetNumInstances(), before + 2);
    }
    EXPECT_EQ(PelqPianoType::GetNumInstances(), before + 1);
    {
        // The list is read directly, so the test takes the mutex itself. The block releases it
        // before first.reset() changes the registry again.
        std::lock_guard<std::mutex> lock(PelqPianoType::mInstancesMutex);
        EXPECT_EQ(PelqPianoType::mInstances.back(), first.get());
    }
    first.reset();
    EXPECT_EQ(PelqPianoType::GetNumInstances(), before);
}

TEST(PelqPianoType, ThreadsJoinAndLeaveTheRegistryTogether)
{
    const int before = PelqPianoType::GetNumInstances();
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; ++t)
        threads.emplace_back(
            []
            {
                for(int i = 0; i < 200; ++i)
                {
                    PelqPianoType pianoType;
                    // Only a lower bound can be checked: this thread's own object is alive, while
                    // the other three threads add and remove theirs at unknown moments.
                    EXPECT_GE(PelqPianoType::GetNumInstances(), 1);
                }
            });
    // The final count is settled only once all threads have ended, and destroying a thread that is
    // still joinable would terminate the program.
    for(std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(PelqPianoType::GetNumInstances(), before);
}

TEST(EngineConstants, MinDecAndPiAreTheirSinglePrecisionValues)
{
    constexpr float minDec = Orvane::VoiceAmpSubRateParams::LevelScalingEnvelope::MinDec;
    EXPECT_EQ(minDec, std::ldexp(1.0f, -24));
    // Floats just below 1 are spaced 2^-24 apart, so subtracting minDec gives exactly the largest
    // float under 1.
    EXPECT_EQ(1.0f - minDec, std::nextafter(1.0f, 0.0f));
    EXPECT_EQ(Orvane::MathUtil::Pi<float>, 3.14159274f);
}
