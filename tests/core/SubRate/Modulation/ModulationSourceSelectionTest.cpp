/*
 * Checks how a modulation source identifier turns into a stored type plus output index and back,
 * and how a selector follows the source that its identifier names. The selector tests work on a
 * ModulationTree: selectors are registered with its patch, and test sources are placed in the map
 * of its modulation context. Several tests take a source out of that map and put it back, which
 * leaves the selector without a source until a queued edit resolves it. That edit runs either when
 * the test calls ProcessTransactions or on the engine threads.
 */
#include "Engine/EditTransactionFifo.h"
#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"

#include "SubRate/Modulation/ModulationSource.pb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace ModulationSourceSelectionTest
{
using namespace ModulationTest;
using Descriptor = ModulationSourceParameterDescriptor;

// Pairs an identifier with its stored number. The outputs of one source share a stored type, so a
// type alone leads back to the first of their identifiers.
struct StorageCase
{
    int id;
    int type; // stored type of the identifier's first output
};

TEST(ModulationSourceSelection, StoredNumberingRoundTrips)
{
    // The rows include both ends of several number blocks, and the blocks differ in step. One
    // identifier per type: 277 is 600 and 308 is 631. Four identifiers per type, one for each
    // output: 315 is 1000, and 31 modulators later 315 + 31 * 4 = 439 is 1031.
    const StorageCase cases[] = {
        {0, 0},       {1, 265},     {2, 300},     {3, 301},     {5, 1},       {123, 119},   {124, 128},   {242, 246},
        {243, 258},   {249, 264},   {250, 310},   {251, 311},   {252, 266},   {255, 269},   {256, 400},   {267, 411},
        {268, 500},   {273, 505},   {275, 506},   {276, 507},   {277, 600},   {308, 631},   {309, 270},   {313, 274},
        {314, 312},   {315, 1000},  {439, 1031},  {443, 313},   {447, 314},   {451, 10000}, {575, 10031}, {579, 30000},
        {703, 30031}, {707, 20000}, {831, 20031}, {835, 40000}, {959, 40031},
    };
    for(const StorageCase& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Descriptor::ConvertIdToStoredType(c.id), c.type);
        EXPECT_EQ(Descriptor::ConvertStoredTypeToId(c.type), c.id);
    }
    // These work in one direction: they store as 0, and 0 reads back as identifier 0, so they
    // would fail the round trip above.
    const StorageCase offCases[] = {{4, 0}, {274, 0}, {-3, 0}};
    for(const StorageCase& c : offCases)
        EXPECT_EQ(Descriptor::ConvertIdToStoredType(c.id), c.type) << c.id;
    // Stored types no identifier has: a 33rd modulator, unmapped numbers, negative ones.
    for(int type : {1032, 9998, 10032, 20032, 30032, 120, 250, 275, 412, 632, 50000, -1})
        EXPECT_EQ(Descriptor::ConvertStoredTypeToId(type), 0) << type;
    // Voice models take four identifiers each from 835 on, so index 41000 - 40000 = 1000 adds 1000
    // * 4. The result, 4835, lies above the descriptor's maximum value of 962.
    EXPECT_EQ(Descriptor::ConvertStoredTypeToId(41000), 835 + 4000); // no limit on voice-model indices
    Descriptor descriptor("Test Storage");
    // A float holding 318 converts to 0, although a selector set to the integer 318 stores type
    // 1000 with output 3 in the next test.
    EXPECT_EQ(descriptor.ConvertValueToStorage(ParameterValue::Float(318.0f)), ParameterValue::Int32(0));
}

TEST(ModulationSourceSelection, SelectorStoresAndRecallsOutputs)
{
    ModulationTree tree;
    TestSource performanceModulator("Performance Modulator", 1.0f, ModulationSourceCategoryLFO);
    // An identifier names a source together with one of its outputs, so a source with four outputs
    // has to be in the map under four consecutive identifiers.
    for(int id = 315; id <= 318; ++id)
        tree.modulationContext.sources[id] = &performanceModulator;
    for(int id = 443; id <= 446; ++id)
        tree.modulationContext.sources[id] = &performanceModulator;
    tree.modulationContext.sources[274] = &performanceModulator; // a macro identifier with no stored form
    ModulationSourceSelector selector("Selector", &tree.modulationContext, ModulationSourceCategoryAll);
    tree.patch.RegisterParameter(selector);

    // 318 belongs to the block of four that starts at 315, so it must store as type 1000 with
    // output index 318 - 315 = 3.
    selector.SetValue(ParameterValue::Int32(318), Object::Internal);
    VelkProtocolMessage::ModulationSource stored;
    selector.StoreModulationSource(&stored);
    EXPECT_EQ(stored.type(), 1000);
    EXPECT_EQ(stored.output_index(), 3);

    // Goes back to Off first, so that the recall itself has to bring 318 back.
    selector.SetValue(ParameterValue::Int32(0), Object::Internal);
    selector.RecallModulationSource(stored, 0);
    EXPECT_EQ(selector.GetSourceId(), 318);

    stored.set_output_index(0);
    // The message now says output 0, and the second argument moves the result on by two: 315 + 2 =
    // 317.
    selector.RecallModulationSource(stored, 2);
    EXPECT_EQ(selector.GetSourceId(), 317);

    // Type 313 starts at identifier 443, so output 1 gives 444.
    stored.set_type(313);
    stored.set_output_index(1);
    selector.RecallModulationSource(stored, 0);
    EXPECT_EQ(selector.GetSourceId(), 444);

    for(int id : {274, 4})
    {
        selector.SetValue(ParameterValue::Int32(id), Object::Internal);
        // A selector that refused the identifier and fell back to 0 would store OFF too, so the
        // test first makes sure that the identifier was kept. Identifier 4 is kept even though no
        // source answers to it.
        ASSERT_EQ(selector.GetSourceId(), id);
        selector.StoreModulationSource(&stored);
        EXPECT_EQ(stored.type(), VelkProtocolMessage::ModulationSource::OFF) << id;
    }

    stored.set_type(1032);
    stored.set_output_index(0);
    // The loop above left the selector at 4, so reading 0 afterwards proves that an unknown type
    // switches the selector off and is not just ignored.
    selector.RecallModulationSource(stored, 0);
    EXPECT_EQ(selector.GetSourceId(), 0);
    stored.set_type(123456);
    // Starts from a value other than 0 again, to tell a reset from a recall that does nothing.
    selector.SetValue(ParameterValue::Int32(253), Object::Internal);
    selector.RecallModulationSource(stored, 0);
    EXPECT_EQ(selector.GetSourceId(), 0);
}

TEST(ModulationSourceSelection, DescriptorsValidateNameAndGroup)
{
    TestModulationContext context(nullptr, nullptr);
    TestSource lfo("My LFO", 1.0f, ModulationSourceCategoryLFO);
    TestSource envelope("My EG", 1.0f, ModulationSourceCategoryEG);
    context.sources[401] = &lfo;
    context.sources[402] = &envelope;
    const ModulationSourceParameterDescriptor& all = context.GetSourceDescriptor();
    const ModulationSourceParameterDescriptor& lfos = context.GetSourceDescriptor(ModulationSourceCategoryLFO);

    // Off is accepted by a category descriptor as well, so a selector limited to one category can
    // still be switched off.
    EXPECT_TRUE(lfos.IsValidValue(ParameterValue::Int32(0)));
    EXPECT_TRUE(lfos.IsValidValue(ParameterValue::Int32(401)));
    EXPECT_FALSE(lfos.IsValidValue(ParameterValue::Int32(402)));
    EXPECT_FALSE(lfos.IsValidValue(ParameterValue::Int32(253)));
    // The integer 402 is refused above because it names an envelope, but the same number as a
    // float passes: the category test applies to integer values.
    EXPECT_TRUE(lfos.IsValidValue(ParameterValue::Float(402.0f)));

    // 4, 267, 443 and 450 are accepted with no entry in this context's map, while 401 passes
    // because a source is registered there.
    for(int id : {0, 4, 267, 309, 313, 443, 450, 401})
        EXPECT_TRUE(all.IsValidValue(ParameterValue::Int32(id))) << id;
    // These sit just outside the accepted ranges or far from them. 308 and 442, for example, come
    // right before 309 and 443 and have no source here.
    for(int id : {268, 308, 314, 442, 451, 900, -1})
        EXPECT_FALSE(all.IsValidValue(ParameterValue::Int32(id))) << id;
    // The last block of four starts at 959, so its final output is 959 + 3 = 962.
    EXPECT_EQ(all.GetMaxValue(), 962);
    EXPECT_EQ(all.GetParameterType(), ParameterDescriptor::StringList);

    EXPECT_EQ(all.ConvertValueToText(ParameterValue::Int32(900)), "Unused");
    EXPECT_EQ(all.ConvertValueToText(ParameterValue::Int32(401)), "My LFO");
    EXPECT_EQ(all.ConvertValueToText(ParameterValue::Int32(253)), "Velocity");

    // Pairs of identifier and expected group. Controllers with a name of their own, such as 15 (CC
    // 11: Expression), stay in group 0, while plain ones go to group 3 or, in their +/- form, to
    // group 4. An identifier without a source, such as 900, also gets group 0.
    const std::pair<int, int> groups[] = {
        {256, 1}, {308, 1}, {5, 0},   {6, 0},   {8, 0},   {15, 0},  {68, 0},  {84, 0},  {85, 0},  {139, 0},
        {7, 3},   {123, 3}, {124, 4}, {242, 4}, {309, 2}, {314, 2}, {1, 2},   {3, 2},   {250, 2}, {251, 2},
        {0, 0},   {4, 0},   {243, 0}, {249, 0}, {252, 0}, {255, 0}, {315, 0}, {900, 0},
    };
    for(const auto& [id, group] : groups)
        EXPECT_EQ(all.GetValueGroupForParameterValue(ParameterValue::Int32(id)), group) << id;
    EXPECT_EQ(all.GetNumValueGroups(), 5);
    EXPECT_STREQ(all.GetValueGroupName(4), "CC +/-");
}

TEST(ModulationSourceSelection, SelectorCountsItselfAsUserOfItsSource)
{
    ModulationTree tree;
    TestSource first("First", 1.0f, ModulationSourceCategoryOther);
    TestSource second("Second", 1.0f, ModulationSourceCategoryOther);
    tree.modulationContext.sources[400] = &first;
    tree.modulationContext.sources[404] = &second;
    {
        // The inner scope ends the selector's life while both sources still exist, so the test can
        // see that its destructor signs it off.
        ModulationSourceSelector selector("Selector", &tree.modulationContext, ModulationSourceCategoryAll);
        tree.patch.RegisterParameter(selector);
        EXPECT_EQ(selector.GetSource(), tree.modulationContext.GetModulationSource(0)); // the Off source
        selector.SetValue(ParameterValue::Int32(400), Object::Internal);
        // The users are kept in a set, so this count is 0 or 1 and shows whether the selector is
        // signed on.
        EXPECT_EQ(first.users.count(&selector), 1u);
        EXPECT_EQ(selector.GetSource(), &first);
        // A change of source has to sign off from the old one as well as sign on to the new one.
        selector.SetValue(ParameterValue::Int32(404), Object::Internal);
        EXPECT_TRUE(first.users.empty());
        EXPECT_EQ(second.users.count(&selector), 1u);
    }
    EXPECT_TRUE(second.users.empty());
}

TEST(ModulationSourceSelection, ConcurrentRequestsPostOneResolution)
{
    ModulationTree tree;
    TestSource late("Late", 1.0f, ModulationSourceCategoryOther);
    tree.modulationContext.sources[400] = &late;
    // Declared after the tree and the source, so it is destroyed before them. Its destructor still
    // calls the source to sign off.
    ModulationSourceSelector selector("Selector", &tree.modulationContext, ModulationSourceCategoryAll);
    tree.patch.RegisterParameter(selector);
    selector.SetValue(ParameterValue::Int32(400), Object::Internal);
    // The source goes away and comes back: the selector holds none until it resolves again.
    tree.modulationContext.sources.erase(400);
    // Resolves while the map has no entry for 400. The identifier stays at 400, but the cached
    // source becomes null, which is the state in which a request has work to do.
    selector.UpdateSource();
    ASSERT_EQ(selector.GetSource(), nullptr);
    // The map has no lock, so it is changed before the threads start.
    tree.modulationContext.sources[400] = &late;

    std::vector<std::thread> threads;
    for(int i = 0; i < 6; ++i)
        threads.emplace_back(
            [&selector]()
            {
                for(int j = 0; j < 50; ++j)
                    selector.RequestUpdateSource();
            });
    for(std::thread& thread : threads)
        thread.join();

    EditTransactionFifo& edits = *tree.context.GetEditTransactionFifo();
    // 6 threads with 50 requests each make 300 calls, but a request that finds one already pending
    // must not post another.
    EXPECT_EQ(edits.GetNumPendingSharedTransactions(), 1);
    EXPECT_TRUE(selector.IsUpdateRequested());
    // The engine threads were not started, so the queued edit runs here, on the test's own thread.
    edits.ProcessTransactions();
    EXPECT_EQ(selector.GetSource(), &late);
    EXPECT_FALSE(selector.IsUpdateRequested());
    selector.RequestUpdateSource(); // a cached source asks for nothing
    EXPECT_EQ(edits.GetNumPendingSharedTransactions(), 0);
}

TEST(ModulationSourceSelection, ARequestAFullEditQueueDroppedIsAskedAgain)
{
    ModulationTree tree;
    TestSource late("Late", 1.0f, ModulationSourceCategoryOther);
    ModulationSourceSelector selector("Selector", &tree.modulationContext, ModulationSourceCategoryAll);
    tree.patch.RegisterParameter(selector);
    tree.modulationContext.sources[400] = &late;
    selector.SetValue(ParameterValue::Int32(400), Object::Internal);
    tree.modulationContext.sources.erase(400);
    selector.UpdateSource();
    ASSERT_EQ(selector.GetSource(), nullptr);
    tree.modulationContext.sources[400] = &late;

    EditTransactionFifo& edits = *tree.context.GetEditTransactionFifo();
    // Fills the queue with empty edits until it refuses one.
    while(edits.AddWriteTransaction(nullptr, [] {}))
    {
    }
    selector.RequestUpdateSource();
    // The flag has to be cleared when the post fails. If it stayed set, later requests would count
    // as already pending and the selector would stay without a source.
    EXPECT_FALSE(selector.IsUpdateRequested());
    edits.ProcessTransactions();
    // Draining the queue ran just the filler edits, so the selector is still unresolved.
    EXPECT_EQ(selector.GetSource(), nullptr);

    selector.RequestUpdateSource();
    EXPECT_EQ(edits.GetNumPendingSharedTransactions(), 1);
    edits.ProcessTransactions();
    EXPECT_EQ(selector.GetSource(), &late);
}

TEST(ModulationSourceSelection, DeferredResolutionRunsOnTheEngineThreads)
{
    ModulationTree tree;
    TestSource late("Late", 1.0f, ModulationSourceCategoryOther);
    tree.modulationContext.sources[400] = &late;
    ModulationSourceSelector selector("Selector", &tree.modulationContext, ModulationSourceCategoryAll);
    tree.patch.RegisterParameter(selector);
    selector.SetValue(ParameterValue::Int32(400), Object::Internal);
    tree.modulationContext.sources.erase(400);
    selector.UpdateSource();
    tree.modulationContext.sources[400] = &late;
    ASSERT_TRUE(tree.context.StartEngineThreads());

    std::vector<std::thread> threads;
    for(int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&selector]()
            {
                // The deadline turns a resolution that does not arrive into a failed check instead
                // of an endless loop.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while(selector.GetSource() == nullptr && std::chrono::steady_clock::now() < end)
                    selector.RequestUpdateSource();
            });
    // The workers wait for the engine threads to resolve the source, so they have to finish before
    // those threads are stopped.
    for(std::thread& thread : threads)
        thread.join();
    tree.context.StopEngineThreads();

    EXPECT_EQ(selector.GetSource(), &late);
    EXPECT_EQ(late.users.count(&selector), 1u);
}

TEST(ModulationSourceSelection, RecordRestoresEverySelectorItFinds)
{
    ModulationTree tree;
    ModulationSourceSelector first("First", &tree.modulationContext, ModulationSourceCategoryAll);
    ModulationSourceSelector second("Second", &tree.modulationContext, ModulationSourceCategoryAll);
    tree.patch.RegisterParameter(first);
    tree.patch.RegisterParameter(second);

    const ModulationSourceSelectorRecord complete(&tree.context, 253, {"|First", "|Second"});
    EXPECT_TRUE(complete.Restore());
    EXPECT_EQ(first.GetSourceId(), 253);
    EXPECT_EQ(second.GetSourceId(), 253);

    // The missing path stands between two good ones, so the second selector shows that the record
    // carries on after a failure. 246 differs from the 253 set before, which makes the change
    // visible.
    const ModulationSourceSelectorRecord partial(&tree.context, 246, {"|First", "|Gone", "|Second"});
    EXPECT_FALSE(partial.Restore());
    EXPECT_EQ(first.GetSourceId(), 246);
    EXPECT_EQ(second.GetSourceId(), 246);
}
} // namespace ModulationSourceSelectionTest
