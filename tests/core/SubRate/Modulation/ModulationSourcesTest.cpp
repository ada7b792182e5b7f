/*
 * Checks what the built-in modulation sources return for given voice and channel state, and how a
 * context finds the source for an identifier. The value tests fill a TestSourceData, fetch a
 * source from a TestModulationContext and read lanes of its output 0. The context tests chain an
 * inner context to an outer one, to see which of them answers for an identifier and how a
 * descriptor change travels from parent to child.
 */
#include "SubRate/Modulation/ChannelModulationSources.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace ModulationSourcesTest
{
using namespace ModulationTest;

// One row of the value table: the identifier to look up, the state to prepare and the result to
// expect, within 1e-6.
struct SourceCase
{
    const char* name;
    ModulationSourceId id;
    // Changes just the fields that matter to the case; the others keep the defaults of
    // TestSourceData.
    std::function<void(TestSourceData&)> input;
    float expected; // lane 0
};

// Counts notifications, so a test can tell one change from none and also from a repeated one.
class CountingDescriptorListener : public ParameterDescriptor::Listener
{
public:
    void ParameterDescriptorChanged(const ParameterDescriptor*) override { ++changes; }
    int changes = 0;
};

TEST(ModulationSources, ValuesFollowTheTable)
{
    Context context;
    Engine* engine = context.CreateEngine();
    TestModulationContext modulation(&context, nullptr);
    // Full scale is 127 and the middle is 64, which gives exactly 0.5 and not 64 / 127. Notes
    // count from 60: note 120 gives (120 - 60) / 60 = 1. Exponential velocity has a floor, so
    // velocities 0 and 2 both give 0.003662. A unipolar controller has the identifier CC + 4 and a
    // bipolar one CC + 123, so 11 is CC 7 and 125 is CC 2.
    const SourceCase cases[] = {
        {"velocity 64", 253, [](TestSourceData& d) { d.velocities = IntVectorBase(64); }, 0.5f},
        {"velocity 127", 253, [](TestSourceData& d) { d.velocities = IntVectorBase(127); }, 1.0f},
        {"velocity 0", 253, [](TestSourceData& d) { d.velocities = IntVectorBase(0); }, 0.0f},
        {"release velocity 127", 255, [](TestSourceData& d) { d.releaseVelocities = IntVectorBase(127); }, 2.0f},
        {"note 60", 252, [](TestSourceData& d) { d.notes = IntVectorBase(60); }, 0.0f},
        {"note 120", 252, [](TestSourceData& d) { d.notes = IntVectorBase(120); }, 1.0f},
        {"bipolar CC 2 at 0", 125,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[2] = true;
             // The bipolar scale is (value - 64) / 63. For 0 that would be about -1.016, so the
             // result is held at -1, the same as for value 1.
             d.channel.controllerValues[2] = 0;
         },
         -1.0f},
        {"bipolar CC 2 at 1", 125,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[2] = true;
             d.channel.controllerValues[2] = 1;
         },
         -1.0f},
        {"bipolar CC 2 at 64", 125,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[2] = true;
             // 64 is the centre: (64 - 64) / 63 = 0.
             d.channel.controllerValues[2] = 64;
         },
         0.0f},
        {"bipolar CC 2 at 127", 125,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[2] = true;
             // (127 - 64) / 63 = 1, so both ends of the scale are reached exactly.
             d.channel.controllerValues[2] = 127;
         },
         1.0f},
        {"unipolar CC 7 never received", 11, [](TestSourceData&) {}, 1.0f},
        {"unipolar CC 2 never received", 6, [](TestSourceData&) {}, 0.0f},
        {"unipolar CC 1 reads its high resolution", 5,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[1] = true;
             // A decoy: if the plain value were read, the result would be 1. The expected 0.25 is
             // 32 / 128, from the high-resolution value.
             d.channel.controllerValues[1] = 127;
             d.channel.highResolutionValues[0] = 32.0f;
         },
         0.25f},
        {"bipolar CC 16 reads its high resolution", 139,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[16] = true;
             // High-resolution values have their own short index: 0 for CC 1, 1 for CC 16 and 2
             // for CC 17.
             d.channel.highResolutionValues[1] = 127.0f;
         },
         1.0f},
        {"unipolar CC 17 reads its high resolution", 21,
         [](TestSourceData& d)
         {
             d.channel.controllerReceived[17] = true;
             d.channel.highResolutionValues[2] = 64.0f;
         },
         0.5f},
        {"program note count 0", 250, [](TestSourceData&) {}, 0.0f},
        {"program note count 1", 250, [](TestSourceData& d) { d.channel.noteOnCount = 1; }, 0.0f},
        {"program note count 2", 250,
         [](TestSourceData& d)
         {
             // Held notes are note-ons minus note-offs, 7 - 5 = 2. The first note does not count
             // and each further one adds 0.01, so 2 gives 0.01, while 0 and 1 both give 0.
             d.channel.noteOnCount = 7;
             d.channel.noteOffCount = 5;
         },
         0.01f},
        {"program voice count 2", 251, [](TestSourceData& d) { d.programVoices = 2; }, 0.01f},
        {"performance note count without performance", 2, [](TestSourceData& d) { d.performanceNotes = 9; }, 0.0f},
        {"performance voice count 3", 3,
         [](TestSourceData& d)
         {
             // The performance values are read only with this flag set; the case above has 9 held
             // notes without it and expects 0. Three voices give (3 - 1) * 0.01 = 0.02.
             d.hasPerformance = true;
             d.performanceVoices = 3;
         },
         0.02f},
        {"tempo", 1,
         [](TestSourceData& d)
         {
             d.hasPerformance = true;
             // Tempo comes through unscaled, unlike the other values in this table that start from
             // a count or a 0 to 127 range.
             d.tempo = 120.0f;
         },
         120.0f},
        {"pitch bend", 243, [](TestSourceData& d) { d.channel.pitchBend = -0.5f; }, -0.5f},
        {"gate", 246, [](TestSourceData& d) { d.channel.gate = true; }, 1.0f},
        {"note-on trigger + damper off", 249, [](TestSourceData& d) { d.channel.noteOnTrigger = true; }, 0.0f},
        {"poly aftertouch 64", 245, [](TestSourceData& d) { d.polyAftertouch = FloatVectorBase(64.0f); }, 0.5f},
        {"exp. velocity 0", 254, [](TestSourceData& d) { d.velocities = IntVectorBase(0); }, 0.003662f},
        {"exp. velocity 2", 254, [](TestSourceData& d) { d.velocities = IntVectorBase(2); }, 0.003662f},
        {"exp. velocity 127", 254, [](TestSourceData& d) { d.velocities = IntVectorBase(127); }, 1.0f},
        {"random 3 without state", 312, [](TestSourceData&) {}, 0.0f},
        {"random 3", 312,
         [](TestSourceData& d)
         {
             // Without this flag GetModulationState returns null, and the source has to answer 0,
             // as in the case before.
             d.hasState = true;
             // The random sources start at identifier 310, so 312 reads index 312 - 310 = 2.
             d.state.randomValues[2] = FloatVectorBase(-0.75f);
         },
         -0.75f},
        {"poly legato", 309,
         [](TestSourceData& d)
         {
             d.hasState = true;
             // -1 sets every bit of a lane, which is the mask's form of true; the source turns it
             // into 1.0.
             d.state.polyLegatoMask = IntVectorBase(-1);
         },
         1.0f},
        {"off", 0, [](TestSourceData& d) { d.velocities = IntVectorBase(127); }, 0.0f},
    };
    for(const SourceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh data for each case, so nothing that one case sets can leak into the next.
        TestSourceData data;
        data.engine = engine;
        c.input(data);
        ModulationSource* source = modulation.GetModulationSource(c.id);
        // A missing source ends the whole test here, before the pointer is used.
        ASSERT_NE(source, nullptr);
        EXPECT_NEAR(source->GetValueVector(&data, 0)[0], c.expected, 1e-6);
    }
}

TEST(ModulationSources, AftertouchFollowsTheEnginePreference)
{
    Context context;
    Engine* engine = context.CreateEngine();
    TestModulationContext modulation(&context, nullptr);
    TestSourceData data;
    data.engine = engine;
    data.channel.channelAftertouch = 64.0f;
    // The lanes differ so that a per-voice value can be told from a channel value, which is the
    // same in all lanes.
    data.polyAftertouch = FloatVectorBase(0.0f, 32.0f, 64.0f, 127.0f);
    const ModulationSource* aftertouch = modulation.GetModulationSource(244);

    // Rows are preferences 0 to 3, columns are lanes 0 and 1. Preference 0 gives nothing, 1 the
    // channel value (64 gives 0.5), 2 the poly value (32 gives 0.25 in lane 1) and 3 the sum of
    // both, 0.5 + 0.25 = 0.75.
    const float expected[4][2] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.25f}, {0.5f, 0.75f}};
    for(int preference = 0; preference < 4; ++preference)
    {
        SCOPED_TRACE(preference);
        engine->SetAftertouchSource(preference);
        const FloatVectorBase value = aftertouch->GetValueVector(&data, 0);
        EXPECT_FLOAT_EQ(value[0], expected[preference][0]);
        EXPECT_FLOAT_EQ(value[1], expected[preference][1]);
    }
    // The loop ended with preference 3, which gives 0.75 in lane 1. Reading 0 now shows that a
    // source without an engine falls back to no aftertouch.
    data.engine = nullptr;
    EXPECT_FLOAT_EQ(aftertouch->GetValueVector(&data, 0)[1], 0.0f);
}

TEST(ModulationSources, ControllersKeepTheirNames)
{
    TestModulationContext modulation(nullptr, nullptr);
    const std::pair<ModulationSourceId, const char*> names[] = {
        {5, "CC 1: JS +Y"},        {6, "CC 2: JS -Y"},
        {7, "CC 3 (+)"},           {8, "CC 4: Pedal"},
        {15, "CC 11: Expression"}, {68, "CC 64: Damper"},
        {71, "CC 67: Soft Pedal"}, {123, "CC 119 (+)"},
        {124, "CC 1 (+/-)"},       {139, "CC 16 (+/-): Ribbon"},
        {242, "CC 119 (+/-)"},     {254, "Exp.Velocity"},
        {313, "Random 4 Bipolar"}, {0, "Off"},
    };
    for(const auto& [id, name] : names)
    {
        SCOPED_TRACE(id);
        ASSERT_NE(modulation.GetModulationSource(id), nullptr);
        // The name is requested with the identifier, so the same controller can read "CC 1: JS +Y"
        // under 5 and "CC 1 (+/-)" under 124.
        EXPECT_EQ(modulation.GetModulationSource(id)->GetModulatorName(id), name);
    }
    TestSourceData data;
    // Off returns 0 when read, as the value table shows, but reports that this is not a valid
    // value and that it has no output, not even output 0.
    EXPECT_FALSE(modulation.GetModulationSource(0)->HasValidValue(&data));
    EXPECT_FALSE(modulation.GetModulationSource(0)->HasOutputIndex(0));
    EXPECT_EQ(modulation.GetModulationSource(0)->GetModulationSourceCategory(), ModulationSourceCategoryOff);
    // Identifier 11 is CC 7. It reads as 1.0 before any message arrives, so callers need
    // HasValidValue to tell that default from a received value.
    EXPECT_FALSE(modulation.GetModulationSource(11)->HasValidValue(&data));
    data.channel.controllerReceived[7] = true;
    EXPECT_TRUE(modulation.GetModulationSource(11)->HasValidValue(&data));
}

TEST(ModulationSources, ContextChainAnswersOnlyTheOwnersIdentifiers)
{
    TestModulationContext outer(nullptr, nullptr);
    // The inner context has the outer one as its parent, so a lookup that the inner one cannot
    // answer goes on to the outer one.
    TestModulationContext inner(nullptr, &outer);
    TestSource outerSource("Outer", 1.0f, ModulationSourceCategoryOther);
    TestSource outerShadowed("Outer 400", 1.0f, ModulationSourceCategoryOther);
    TestSource innerSource("Inner 400", 1.0f, ModulationSourceCategoryOther);
    TestSource claimed("Claimed 7", 1.0f, ModulationSourceCategoryOther);
    outer.sources[256] = &outerSource;
    outer.sources[400] = &outerShadowed;
    // 400 exists in both contexts, to show that the nearer one wins.
    inner.sources[400] = &innerSource;
    inner.sources[7] = &claimed;   // the channel sources answer 7
    inner.sources[310] = &claimed; // a built-in identifier

    EXPECT_EQ(inner.GetModulationSource(4), nullptr);
    EXPECT_EQ(inner.GetModulationSource(256), &outerSource);
    EXPECT_EQ(inner.GetModulationSource(400), &innerSource);
    // The parent does not look into its child, so it still finds its own source under 400.
    EXPECT_EQ(outer.GetModulationSource(400), &outerShadowed);
    EXPECT_EQ(inner.GetModulationSource(314), nullptr);
    // 963 is one above the highest identifier, 962.
    EXPECT_EQ(inner.GetModulationSource(963), nullptr);
    // Built-in sources come before the owner's map, so an owner cannot take over their identifiers
    // by registering a source there.
    EXPECT_NE(inner.GetModulationSource(7), &claimed);
    EXPECT_NE(inner.GetModulationSource(310), &claimed);
    // The owner is the context whose map supplied the source, not the one that was asked. With no
    // source at all the answer is null.
    EXPECT_EQ(inner.GetModulationSourceOwnerContext(256), &outer);
    EXPECT_EQ(inner.GetModulationSourceOwnerContext(400), &inner);
    EXPECT_EQ(inner.GetModulationSourceOwnerContext(500), nullptr);
}

TEST(ModulationSources, RefreshReachesTheSourceDescriptorsOnly)
{
    TestModulationContext outer(nullptr, nullptr);
    TestModulationContext inner(nullptr, &outer);
    CountingDescriptorListener all;
    CountingDescriptorListener lfo;
    CountingDescriptorListener target;
    CountingDescriptorListener child;
    outer.GetSourceDescriptor().AddListener(&all);
    outer.GetSourceDescriptor(ModulationSourceCategoryLFO).AddListener(&lfo);
    outer.GetTargetDescriptor().AddListener(&target);
    // Listens on the child, although the refresh below is called on the parent alone.
    inner.GetSourceDescriptor(ModulationSourceCategoryEG).AddListener(&child);

    outer.RefreshModulationSourceDescriptors();

    // Exactly one change: a refresh must reach the descriptor without notifying twice.
    EXPECT_EQ(all.changes, 1);
    EXPECT_EQ(lfo.changes, 1);
    // The target descriptor describes destinations, which a change of sources leaves as they are.
    EXPECT_EQ(target.changes, 0);
    EXPECT_EQ(child.changes, 1); // the child context's descriptors pass the parent's change on
    // The name is built from the context's own description, "Test Source", and the category.
    EXPECT_STREQ(inner.GetSourceDescriptor(ModulationSourceCategoryEG).GetName(), "Test Source EG");

    // The listeners are locals declared after the contexts and are destroyed first, so they have
    // to be removed while the descriptors still exist and before their own memory goes away.
    outer.GetSourceDescriptor().RemoveListener(&all);
    outer.GetSourceDescriptor(ModulationSourceCategoryLFO).RemoveListener(&lfo);
    outer.GetTargetDescriptor().RemoveListener(&target);
    inner.GetSourceDescriptor(ModulationSourceCategoryEG).RemoveListener(&child);
}
} // namespace ModulationSourcesTest
