/*
 * Checks the arithmetic of a single routing and what it does to its parameter. A contribution is
 * the source's output times the normalised intensity, times an optional intensity-modulation
 * source and a factor from the caller; the parameter's descriptor then applies the sum in its own
 * unit, such as decibels or octaves. Sources are looked up by id through the modulation context. A
 * selector keeps the result, so after a change to the context's map UpdateSource() has to be
 * called. Storage and the choice of the target context are covered as well.
 */
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ModulationRoutingTest
{
using namespace ModulationTest;

// Level 0 ... ±128; a routing with intensity 64 has the normalised intensity 0.5.
// The sources outlive the routings that use them.
struct RoutingSources
{
    TestSource source{"Test", 0.25f, ModulationSourceCategoryLFO}; // output k gives 0.25 × (k + 1)
    TestSource scale{"Scale", 0.5f, ModulationSourceCategoryOther};
};

// Bases are destroyed in reverse order, so naming RoutingSources first keeps the sources alive
// until the tree and its routings are gone.
struct RoutingFixture : RoutingSources, ModulationTree
{
    RoutingFixture()
    {
        // The ids share one source object. What tells them apart is the output that the routing
        // derives from the id.
        for(int id = 314; id <= 320; ++id)
            modulationContext.sources[id] = &source;
        modulationContext.sources[403] = &scale; // output 0: 0.5
    }
    TestSourceData data;
};

TEST(ModulationRouting, SourceZeroContributesNothing)
{
    RoutingFixture f;
    // The intensity is at its full 128 of 128, so the zeros below come from the missing source
    // alone.
    Modulation& routing = f.AddRouting(0, 128);
    EXPECT_FLOAT_EQ(routing.GetNormalizedIntensity(), 1.0f);
    EXPECT_FLOAT_EQ(routing.CalculateImpl(&f.level, &f.data, FloatVectorBase(1.0f))[0], 0.0f);
    EXPECT_FLOAT_EQ(routing.CalculateImplValue(&f.level, &f.data, FloatVectorBase(1.0f)).value[0], 0.0f);
    // Without a source there is nothing to compute, so the estimate is 0 until a source has been
    // chosen.
    EXPECT_EQ(routing.GetVoiceSubRateCostEstimate(), 0);
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(315), Object::Internal);
    EXPECT_EQ(routing.GetVoiceSubRateCostEstimate(), 200);
}

TEST(ModulationRouting, IntensityModulationScalesTheIntensity)
{
    RoutingFixture f;
    Modulation& routing = f.AddRouting(315, 64);
    EXPECT_FLOAT_EQ(routing.GetModulatedIntensityNormalized(&f.level, &f.data)[0], 0.5f);
    // Source 0.25 × intensity 0.5 × the caller's factor 2 gives 0.25.
    EXPECT_FLOAT_EQ(routing.CalculateImpl(&f.level, &f.data, FloatVectorBase(2.0f))[0], 0.25f);

    // The second source gives 0.5, so the intensity drops from 0.5 to 0.25 and the contribution to
    // 0.25 × 0.25 = 0.0625. The checks read different elements because the whole vector has to be
    // filled.
    routing.GetIntensityModSourceSelector().SetValue(ParameterValue::Int32(403), Object::Internal);
    EXPECT_FLOAT_EQ(routing.GetModulatedIntensityNormalized(&f.level, &f.data)[1], 0.25f);
    EXPECT_FLOAT_EQ(routing.CalculateImpl(&f.level, &f.data, FloatVectorBase(1.0f))[2], 0.0625f);

    // An intensity-modulation source that has gone leaves no gain.
    f.modulationContext.sources.erase(403);
    // Erasing the map entry does not reach the selector by itself. An id whose source is gone
    // brings the intensity to 0, whereas the id 0, no source chosen, leaves it at 0.5.
    routing.GetIntensityModSourceSelector().UpdateSource();
    EXPECT_FLOAT_EQ(routing.GetModulatedIntensityNormalized(&f.level, &f.data)[0], 0.0f);
}

TEST(ModulationRouting, UnknownSourceContributesNothing)
{
    RoutingFixture f;
    Modulation& routing = f.AddRouting(315, 128);
    f.modulationContext.sources.erase(315);
    routing.GetSourceSelector().UpdateSource();
    EXPECT_FLOAT_EQ(routing.CalculateImpl(&f.level, &f.data, FloatVectorBase(1.0f))[0], 0.0f);
    // The sum over the parameter's routings has to treat the lost source as zero too.
    EXPECT_FLOAT_EQ(f.level.GetModulationsSumNormalized(&f.data)[3], 0.0f);
}

TEST(ModulationRouting, IdentifiersFrom316ReadConsecutiveOutputs)
{
    RoutingFixture f;
    // 314 and 315 both read output 0, and 316 to 318 read outputs 1 to 3: 318 gives 0.25 × (3 + 1)
    // = 1.0. With 319 the count starts again at output 0.
    const std::pair<int, float> cases[] = {{314, 0.25f}, {315, 0.25f}, {316, 0.5f}, {317, 0.75f},
                                           {318, 1.0f},  {319, 0.25f}, {320, 0.5f}};
    Modulation& routing = f.AddRouting(315, 128);
    for(const auto& [id, expected] : cases)
    {
        SCOPED_TRACE(id);
        routing.GetSourceSelector().SetValue(ParameterValue::Int32(id), Object::Internal);
        ASSERT_EQ(routing.GetSourceSelector().GetSourceId(), id);
        EXPECT_FLOAT_EQ(routing.CalculateImpl(&f.level, &f.data, FloatVectorBase(1.0f))[0], expected);
    }
}

TEST(ModulationRouting, StoresAndRecallsItsSettings)
{
    RoutingFixture f;
    Modulation& routing = f.AddRouting(318, -40);
    routing.GetIntensityModSourceSelector().SetValue(ParameterValue::Int32(253), Object::Internal);
    // Longer than the notes may be, so that the cut to 256 characters shows in the stored message
    // and in the recalled copy.
    routing.GetNotes().SetValue(ParameterValue::String(std::string(300, 'n')), Object::Internal);

    VelkProtocolMessage::Modulation stored;
    routing.Store(stored);
    // The id 318 is stored as a source type and an output index, and the index is written both
    // inside the source and beside it. Recall has to put these together to 318 again.
    EXPECT_EQ(stored.source().type(), 1000);
    EXPECT_EQ(stored.source().output_index(), 3);
    EXPECT_EQ(stored.source_output_index(), 3);
    EXPECT_EQ(stored.intensity().int_value(), -40);
    // Stored types are numbered differently from the ids in use: 253 is stored as 267. The two
    // must not be compared directly.
    EXPECT_EQ(stored.intensity_mod_source().type(), 267);
    EXPECT_EQ(stored.notes().size(), 256u);

    Modulation& copy = f.AddRouting(0, 0);
    copy.Recall(stored);
    EXPECT_EQ(copy.GetSourceSelector().GetSourceId(), 318);
    EXPECT_EQ(copy.GetIntensity().GetRawValue(), -40);
    // -40 / 128 = -0.3125. Recall has to bring the normalised intensity up to date along with the
    // raw value.
    EXPECT_FLOAT_EQ(copy.GetNormalizedIntensity(), -40.0f / 128.0f);
    EXPECT_EQ(copy.GetIntensityModSourceSelector().GetSourceId(), 253);
    EXPECT_EQ(copy.GetNotes().GetRawValue(), std::string(256, 'n'));

    // A message without source or intensity recalls the defaults.
    copy.Recall(VelkProtocolMessage::Modulation());
    // The copy held other settings just before, so absent fields are reset and not left as they
    // were.
    EXPECT_EQ(copy.GetSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(copy.GetIntensity().GetRawValue(), 0);
    EXPECT_EQ(copy.GetIntensityModSourceSelector().GetSourceId(), 0);
    EXPECT_EQ(copy.GetNotes().GetRawValue(), "");

    // Read through the storage interface as a stored object.
    std::string buffer;
    ASSERT_TRUE(routing.WriteToBuffer(&buffer));
    ASSERT_TRUE(copy.ReadFromBuffer(buffer));
    EXPECT_EQ(copy.GetSourceSelector().GetSourceId(), 318);
    EXPECT_STREQ(copy.GetStorageTypeName(), "Modulation");
}

TEST(ModulationRouting, TargetsAreOfferedUpToTheSourcesOwner)
{
    TestModulationContext performance(nullptr, nullptr);
    // The performance is the parent, so a lookup in the program can go on to it.
    TestModulationContext program(nullptr, &performance);
    TestSource performanceSource("Performance", 1.0f, ModulationSourceCategoryOther);
    TestSource programSource("Program", 1.0f, ModulationSourceCategoryOther);
    performance.sources[400] = &performanceSource;
    program.sources[500] = &programSource;
    TestPatch patch(nullptr, &program);
    IntParameter level;
    patch.RegisterParameter(level, "Level", &BinaryLevelDescriptor(), ParameterValue::Int32(0), ServerObject::Enabled);
    level.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*level.GetMutableChildObject(0));

    EXPECT_EQ(routing.GetAvailableTargetContext(), &performance); // no source: the outermost
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(500), Object::Internal);
    // The source belongs to the program, so targets are offered no further out than that.
    EXPECT_EQ(routing.GetAvailableTargetContext(), &program);
    // The program has no source 400, so it is found in the parent, and the range of targets widens
    // to the performance again.
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(400), Object::Internal);
    EXPECT_EQ(routing.GetAvailableTargetContext(), &performance);
}

TEST(ModulationRouting, VolumeAtMinusInfinityIsRaisedFromMinus100Decibels)
{
    RoutingFixture f;
    IntParameter volume;
    f.patch.RegisterParameter(volume, "Volume", &VolumeParameterDescriptor::Instance, ParameterValue::Int32(-850),
                              ServerObject::Enabled);
    // The raw value counts tenths of a decibel, but -850 is taken as silence with a gain of
    // exactly 0 and not as -85.0 dB.
    EXPECT_FLOAT_EQ(VolumeParameterDescriptor::Instance.GetLevelWithModulationsImp(volume, &f.data)[0], 0.0f);

    // Source 0.5 × intensity +80.0 dB: -100.0 dB + 40.0 dB = -60.0 dB.
    volume.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*volume.GetMutableChildObject(0));
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(403), Object::Internal);
    routing.GetIntensity().SetValue(ParameterValue::Int32(800), Object::Internal);

    const FloatVectorBase gain = VolumeParameterDescriptor::Instance.GetLevelWithModulationsImp(volume, &f.data);
    // -60 dB is a gain of 10^(-60 / 20) = 0.001. Starting from -85.0 dB would give -45 dB, about
    // 0.0056, far outside the tolerance.
    EXPECT_NEAR(gain[0], 0.001f, 0.00001f);
    EXPECT_NEAR(gain[3], 0.001f, 0.00001f);
}

TEST(ModulationRouting, IntensityPlus100DoublesATime)
{
    // Milliseconds from 1 ms to 10 s; intensities in hundredths of an octave.
    static MultiplicativelyModulatedQuantizedTimeParameterDescriptor timeDescriptor("Test Time", 0.001f, 10.0f, 0.001f,
                                                                                    10.0f, 0.001f, 1000.0f, true);
    RoutingFixture f;
    IntParameter time;
    // The value 1000 is one second. The parameter refers to the descriptor by pointer, and the
    // descriptor's static lifetime covers that.
    f.patch.RegisterParameter(time, "Time", &timeDescriptor, ParameterValue::Int32(1000), ServerObject::Enabled);
    time.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*time.GetMutableChildObject(0));
    f.modulationContext.sources[323] = &f.source; // 0.25 × 1
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(323), Object::Internal);

    // Intensity 400 × 0.25: +100 hundredths of an octave.
    routing.GetIntensity().SetValue(ParameterValue::Int32(400), Object::Internal);
    // An octave doubles the time: 1000 × 2^(100 / 100) = 2000. The vector form below must agree.
    EXPECT_EQ(timeDescriptor.GetParameterValueWithModulations(time, &f.data, 0), 2000);
    EXPECT_EQ(timeDescriptor.GetParameterValueWithModulationsVector(time, &f.data)[2], 2000);
    routing.GetIntensity().SetValue(ParameterValue::Int32(-400), Object::Internal);
    // The negative intensity gives -100 hundredths, so 1000 × 2^-1 = 500. The time adjustment of 0
    // leaves this as it is.
    EXPECT_EQ(timeDescriptor.GetParameterValueWithModulationsWithTimeAdjust(time, &f.data, 1, 0.0f, false), 500);
}
} // namespace ModulationRoutingTest
