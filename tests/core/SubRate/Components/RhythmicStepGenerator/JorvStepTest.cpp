/*
 * Runs a JorvStep against a registered bank of test multisamples and checks what follows from its
 * selected UUID. Setting the UUID looks the multisample up in the bank registry. The result drives
 * the enabled flags, the valid start offsets, the reverse-sample flag and, under a sounding patch,
 * the use counts on the sample's cached PCM. One fixture is enough for parameters and storage,
 * while the other adds a program, a track and an active patch so that PCM is really taken. In
 * both, the step is a member hung into a patch, so it has to leave that patch before the fixture's
 * members are destroyed.
 */
#include "SampleStepTestSupport.h"

#include "Bank/PCM/SampleStartCache.h"
#include "Bank/PCM/StereoChannelSelectParameterDescriptor.h"
#include "DynamicMemory/BackgroundLoader.h"
#include "DynamicMemory/DynamicObjectPoolBase.h"
#include "EngineTestKit.h"
#include "SubRate/Components/RhythmicStepGenerator/JorvStep.h"
#include "TestProduct.h"
#include "TestProgramPatch.h"
#include "Util/UuidUtil.h"
#include "Voice/Program.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Track.h"
#include "core/DynamicMemory/PoolTestSupport.h"
#include "core/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace JorvStepTest
{
using Orvane::JorvStep;
using Orvane::Object;
using Orvane::ParameterValue;
using SampleStepTest::RegisteredBank;
namespace ms = SampleStepTest;

/** A sample step under the kit's patch root, over a registered bank whose PCM is taken per use. */
class StepFixture
{
public:
    explicit StepFixture(bool preload = false)
    {
        product.preload = preload;
        // The bank is built in the body, not as a plain member, because members are constructed
        // before the body runs and the product's preload flag has to be set first.
        bank = std::make_unique<RegisteredBank>(tree.context, preload);
        Object* child = &step;
        tree.patch.AddChildObjects(&child, 1, -1);
    }
    // The step is declared last and so is destroyed first. Without this removal the patch would
    // still list a dead child while the tree is torn down.
    ~StepFixture() { tree.patch.RemoveChildObject(0, tree.patch.GetNumChildObjects(), false); }

    void Select(int multiSample) { Select(bank->Uuid(multiSample)); }
    void Select(const Poco::UUID& uuid)
    {
        // Setting the value is all it takes to resolve: the tests read the resolved multisample
        // straight after this call, with no separate update step.
        step.GetMultiSample().SetValue(ParameterValue::Uuid(uuid), Object::Internal);
    }
    void Set(Orvane::ParameterBase& parameter, int value)
    {
        parameter.SetValue(ParameterValue::Int32(value), Object::Internal);
    }

    EngineTestKit::TestProduct product;
    BankTest::CollectionPreloadFlag preloadFlag{true};
    // Destruction runs upwards from the step: the step goes first, then the bank, and the tree
    // with the context the bank was given goes after both.
    EngineTestKit::TestTree tree;
    std::unique_ptr<RegisteredBank> bank;
    JorvStep step{"0"};
};

/** The step under a program patch in activation state 2 whose track data has an instrument track. */
class SoundingStepFixture
{
public:
    SoundingStepFixture()
    {
        bank = std::make_unique<RegisteredBank>(tree.context, false);
        program.SetSoundingInstrumentTrackData(&trackData);
        // State 2 and the track data are both in place before the step joins the patch. With state
        // 1, or without track data, the step takes no PCM at all.
        patch.SetActivationState(2);
        Object* child = &step;
        patch.AddChildObjects(&child, 1, -1);
    }
    ~SoundingStepFixture()
    {
        // Undoes the constructor in reverse. The track data is destroyed before the program that
        // was given its address, so the program's pointer is cleared here while both still exist.
        patch.RemoveChildObject(patch.GetIndexOfChildObject(&step), 1, false);
        patch.SetActivationState(0);
        program.SetSoundingInstrumentTrackData(nullptr);
    }

    void Select(int multiSample)
    {
        step.GetMultiSample().SetValue(ParameterValue::Uuid(bank->Uuid(multiSample)), Object::Internal);
    }

    EngineTestKit::TestProduct product;
    EngineTestKit::TestTree tree;
    std::unique_ptr<RegisteredBank> bank;
    EngineTestKit::TestProgramPatchVoiceModel model;
    // The order of these members is part of the set-up: the track data is built from the addresses
    // of the track and the program, and the patch reference comes from a call on the program with
    // the model.
    Orvane::InstrumentTrack track{"0", nullptr};
    Orvane::Program program{&tree.context};
    Orvane::SoundingInstrumentTrackData trackData{&tree.context, &track, &program, 0};
    EngineTestKit::TestProgramPatch& patch = static_cast<EngineTestKit::TestProgramPatch&>(*program.AddPatch(model));
    JorvStep step{"0"};
};

TEST(JorvStep, RegistersItsParametersInOrderWithTheirDescriptorsAndStates)
{
    StepFixture f;
    // A row's position is the child index the parameter must have, so adding or moving a parameter
    // in the step means changing this table at the same place. The flags are those of a step with
    // nothing selected yet: Start Offset and Channel Select begin enabled and are only switched
    // off by what a selection resolves to.
    const struct
    {
        const char* name;
        bool enabled;
    } expected[] = {{"Probability", true},
                    {"MultiSample", true},
                    {"Channel Select", true},
                    {"Start Offset", true},
                    {"Reverse One-Shot", false},
                    {"Octave", true},
                    {"Transpose", true},
                    {"Tune", true},
                    {"Trim", true},
                    {"Has Reverse Sample", false},
                    {"Fixed Pitch", true}};
    ASSERT_EQ(f.step.GetNumChildObjects(), 11);
    for(int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(f.step.GetMutableChildObject(i)->GetName(), expected[i].name);
        EXPECT_EQ(f.step.GetMutableChildObject(i)->IsEnabled(), expected[i].enabled);
    }
    EXPECT_STREQ(f.step.GetStartOffsetDescriptor().GetName(), "MultiSample Set Velocity Zone Start Offset");
    EXPECT_EQ(f.step.GetChannelSelect().GetParameterDescriptor(),
              &Orvane::StereoChannelSelectParameterDescriptor::Instance);
    EXPECT_EQ(f.step.GetResolvedMultiSample(), nullptr);

    // The step's own descriptors.
    EXPECT_STREQ(Orvane::ParamDescJorvStepTune.GetName(), "Jorv Step Tune");
    EXPECT_EQ(Orvane::ParamDescJorvStepTune.ConvertValueToText(ParameterValue::Int32(12)), "+12");
    EXPECT_EQ(Orvane::ParamDescJorvStepTune.ConvertValueToText(ParameterValue::Int32(-5)), "-5");
    // Tune is an integer inside the step but a float in storage, so -99 becomes -99.0f. The store
    // test below sees the same conversion in the message's cents field.
    EXPECT_EQ(Orvane::ParamDescJorvStepTune.ConvertValueToStorage(ParameterValue::Int32(-99)),
              ParameterValue::Float(-99.0f));
    EXPECT_EQ(Orvane::ParamDescJorvStepTune.GetMaxValue(), 99);
    EXPECT_STREQ(Orvane::ParamDescJorvTranspose.GetName(), "Pitch Transpose");
    EXPECT_EQ(Orvane::ParamDescJorvTranspose.GetMinValue(), -12);
    EXPECT_EQ(Orvane::ParamDescJorvTranspose.ConvertValueToText(ParameterValue::Int32(7)), "+7");
    EXPECT_STREQ(Orvane::sParamDescFixedPitchSelect.GetName(), "Fixed Pitch Select");
    const char* const pitchTexts[] = {"Original", "Off", "On", "On + Pitch Lane"};
    for(int v = 0; v < 4; ++v)
    {
        // The four values have the same number in storage as in the step, so reordering the texts
        // would change what stored patches mean.
        EXPECT_EQ(Orvane::sParamDescFixedPitchSelect.ConvertValueToText(ParameterValue::Int32(v)), pitchTexts[v]);
        EXPECT_EQ(Orvane::sParamDescFixedPitchSelect.ConvertValueToStorage(ParameterValue::Int32(v)),
                  ParameterValue::Int32(v));
    }
    const auto& channels = Orvane::StereoChannelSelectParameterDescriptor::Instance;
    EXPECT_STREQ(channels.GetName(), "StereoChannelSelectParameterDescriptor");
    const char* const channelTexts[] = {"Stereo", "Left", "Right"};
    for(int v = 0; v < 3; ++v)
    {
        EXPECT_EQ(channels.ConvertValueToText(ParameterValue::Int32(v)), channelTexts[v]);
        EXPECT_EQ(channels.ConvertValueToStorage(ParameterValue::Int32(v)), ParameterValue::Int32(v));
        EXPECT_EQ(channels.ConvertValueFromStorage(ParameterValue::Int32(v)), ParameterValue::Int32(v));
    }
    EXPECT_EQ(channels.GetMaxValue(), 2);
}

TEST(JorvStep, ResolvesTheUuidThroughTheRegistryAndAnUnknownOneLeavesItSilentlyUnresolved)
{
    StepFixture f;
    // An all-reverse multisample comes first so that the reverse flag becomes true, which gives
    // the unresolved case further down something to clear.
    f.Select(ms::AllReverse);
    EXPECT_EQ(f.step.GetResolvedMultiSample(), f.bank->MultiSample(ms::AllReverse));
    EXPECT_EQ(f.step.GetHasReverseSample().GetRawValue(), true);

    // Three valid start offsets: the first and second (8, 7) and one additional (1).
    f.Select(ms::StereoBoth);
    // The descriptor belongs to the step and changes with the selection, so this one reference is
    // read again after later selections.
    const Orvane::StartOffsetParameterDescriptor& offsets = f.step.GetStartOffsetDescriptor();
    // The count covers the additional offsets only. It is 1 here although 8 passes the validity
    // check too, and 2 fails because only one additional offset exists.
    EXPECT_EQ(offsets.GetValidStartOffsetCount(), 1);
    EXPECT_TRUE(offsets.IsValidValue(ParameterValue::Int32(8)));
    EXPECT_TRUE(offsets.IsValidValue(ParameterValue::Int32(1)));
    EXPECT_FALSE(offsets.IsValidValue(ParameterValue::Int32(2)));

    f.Select(ms::AllReverse);
    // The failed lookup has to clear the previous result, not keep it: the pointer, the reverse
    // flag and the offsets all fall back, and even 8 stops being a valid start offset.
    f.Select(Poco::UUID(Orvane::VelkUuid(ms::kVendor, 2, ms::kBankId, 77))); // no such index in the bank
    EXPECT_EQ(f.step.GetResolvedMultiSample(), nullptr);
    EXPECT_EQ(f.step.GetHasReverseSample().GetRawValue(), false);
    EXPECT_EQ(offsets.GetValidStartOffsetCount(), 0);
    EXPECT_FALSE(offsets.IsValidValue(ParameterValue::Int32(8)));
}

TEST(JorvStep, EnablementFollowsTheResolvedMultiSample)
{
    // The rows contain all four combinations of the start offset and channel select flags, so
    // neither can be derived from the other. Channel select needs a stereo zone that uses both
    // channels. The start offset needs valid offsets, a sample that is not always reversed, and
    // reverse one-shot switched off.
    const struct
    {
        const char* name;
        int multiSample;
        bool reverseOneShot;
        bool startOffset, channelSelect, hasReverseSample;
    } cases[] = {
        {"stereo zone on both channels", ms::StereoBoth, false, true, true, false},
        {"mono multisample", ms::Mono, false, true, false, false},
        {"stereo zones selecting one channel", ms::StereoOneChannel, false, true, false, false},
        {"every zone sample always reverse", ms::AllReverse, false, false, false, true},
        {"no valid start offsets", ms::NoStartOffsets, false, false, true, false},
        {"reverse one-shot on", ms::StereoBoth, true, false, true, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StepFixture f;
        // The switch is set before the selection, so resolving has to take its present value into
        // account. The block after the loop covers the opposite order. Reverse One-Shot is itself
        // disabled on a new step, yet an internal change still reaches its value.
        f.Set(f.step.GetReverseOneShot(), c.reverseOneShot ? 1 : 0);
        f.Select(c.multiSample);
        EXPECT_EQ(f.step.GetStartOffset().IsEnabled(), c.startOffset);
        EXPECT_EQ(f.step.GetChannelSelect().IsEnabled(), c.channelSelect);
        EXPECT_EQ(f.step.GetHasReverseSample().GetRawValue(), c.hasReverseSample);
    }

    // Turning reverse one-shot on later disables the start offset too.
    StepFixture f;
    f.Select(ms::StereoBoth);
    ASSERT_TRUE(f.step.GetStartOffset().IsEnabled());
    f.Set(f.step.GetReverseOneShot(), 1);
    EXPECT_FALSE(f.step.GetStartOffset().IsEnabled());
    EXPECT_EQ(f.step.GetResolvedMultiSample(), f.bank->MultiSample(ms::StereoBoth));
}

TEST(JorvStep, StoreAndRecallKeepTheSelectionAndDropAStartOffsetTheMultiSampleLacks)
{
    StepFixture f;
    // The values set below all differ from one another, so two fields swapped in storing or
    // recalling would show up.
    f.Select(ms::StereoBoth);
    f.Set(f.step.GetChannelSelect(), 2);
    f.Set(f.step.GetStartOffset(), 1);
    f.Set(f.step.GetOctave(), -1);
    f.Set(f.step.GetTranspose(), 5);
    f.Set(f.step.GetTune(), -40);
    f.Set(f.step.GetTrim(), -60);
    f.Set(f.step.GetFixedPitch(), 3);
    VelkProtocolMessage::JorvStep message;
    f.step.Store(message);
    EXPECT_FALSE(message.has_channel_select()) << "field 2 stays unwritten";
    // The channel choice travels inside the sample reference next to the UUID, and value 2 becomes
    // the schema's RIGHT.
    EXPECT_EQ(message.multisample().channel_select(), VelkProtocolMessage::SampleReference::CHANNEL_SELECT_RIGHT);
    std::string uuidBytes;
    Orvane::UuidUtil::CopyToBytes(f.bank->Uuid(ms::StereoBoth), uuidBytes);
    EXPECT_EQ(message.multisample().uuid(), uuidBytes);
    // Additional offsets are shifted by 9 in storage: offset 1 is written as 10, and offset 2
    // would be 11, which the recall further down relies on.
    EXPECT_EQ(message.start_offset().value(), 10) << "start offset 1 is stored as 10";
    EXPECT_EQ(message.fixed_pitch_select(), VelkProtocolMessage::FIXED_PITCH_ON_PLUS_PITCH_LANE);
    EXPECT_FLOAT_EQ(message.tune_cents().value(), -40.0f);

    StepFixture g;
    g.step.Recall(message);
    // The second fixture has its own context and bank. The stored UUID therefore resolves to that
    // bank's multisample, which shows that the lookup is done anew on recall.
    EXPECT_EQ(g.step.GetResolvedMultiSample(), g.bank->MultiSample(ms::StereoBoth));
    EXPECT_EQ(g.step.GetChannelSelect().GetRawValue(), 2);
    EXPECT_EQ(g.step.GetStartOffset().GetRawValue(), 1);
    EXPECT_EQ(g.step.GetOctave().GetRawValue(), -1);
    EXPECT_EQ(g.step.GetTranspose().GetRawValue(), 5);
    EXPECT_EQ(g.step.GetTune().GetRawValue(), -40);
    EXPECT_EQ(g.step.GetTrim().GetRawValue(), -60);
    EXPECT_EQ(g.step.GetFixedPitch().GetRawValue(), 3);

    // Start offset 2 (stored 11) is beyond the one additional offset of the multisample.
    message.mutable_start_offset()->set_value(11);
    StepFixture h;
    h.step.Recall(message);
    // An offset the resolved multisample lacks falls back to 0 instead of being kept or cut down
    // to the nearest valid one, which would be 1.
    EXPECT_EQ(h.step.GetStartOffset().GetRawValue(), 0);

    // A UUID that no loaded bank holds: unresolved and no reverse sample.
    VelkProtocolMessage::JorvStep unknown = message;
    Orvane::UuidUtil::CopyToBytes(Poco::UUID(Orvane::VelkUuid(ms::kVendor, 2, 40, 0)), uuidBytes);
    unknown.mutable_multisample()->set_uuid(uuidBytes);
    // Selecting a reversed multisample first makes sure that the recall has a resolved pointer and
    // a true reverse flag to reset.
    g.Select(ms::AllReverse);
    g.step.Recall(unknown);
    EXPECT_EQ(g.step.GetResolvedMultiSample(), nullptr);
    EXPECT_EQ(g.step.GetHasReverseSample().GetRawValue(), false);

    // A buffer that does not parse changes nothing.
    EXPECT_FALSE(h.step.ReadFromBuffer(std::string("\x0a\xff\xff", 3)));
    // The step still holds what the earlier recall gave it, so an unchanged multisample and a
    // transpose of 5 prove that the failed read stopped before touching any of them.
    EXPECT_EQ(h.step.GetResolvedMultiSample(), h.bank->MultiSample(ms::StereoBoth));
    EXPECT_EQ(h.step.GetTranspose().GetRawValue(), 5);
}

TEST(JorvStep, ASoundingPatchTakesThePcmOfTheStartChoiceAndGivesItBackOnEveryChange)
{
    SoundingStepFixture f;
    f.Select(ms::StereoBoth);
    EXPECT_TRUE(f.step.ManagesPcm());
    // Two counters are followed in this test: the step's own number of uses, and the number of
    // users of the sample's cache in the bank. They need not move together.
    EXPECT_EQ(f.step.GetPcmUseCount(), 1);
    EXPECT_EQ(f.bank->CacheUseCount(ms::StereoSample), 1);
    EXPECT_EQ(f.track.GetNumWaitedObjects(), 1) << "the track waits for the load";

    // A reverse start has no cache: the old forward start is given back, nothing is taken.
    f.step.GetReverseOneShot().SetValue(ParameterValue::Int32(1), Object::Internal);
    // The step still counts as in use while it holds no cache. That is why switching reverse off
    // again takes the forward start at once, without a new call to use the PCM.
    EXPECT_EQ(f.step.GetPcmUseCount(), 1);
    EXPECT_EQ(f.bank->CacheUseCount(ms::StereoSample), 0);
    f.step.GetReverseOneShot().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_EQ(f.bank->CacheUseCount(ms::StereoSample), 1);

    // Another multisample: the old one's data goes back, the new one's is taken.
    f.Select(ms::Mono);
    EXPECT_EQ(f.bank->CacheUseCount(ms::StereoSample), 0);
    EXPECT_EQ(f.bank->CacheUseCount(ms::MonoSample), 1);
    EXPECT_EQ(f.step.GetPcmUseCount(), 1);

    // More releases than uses.
    for(int i = 0; i < 3; ++i)
        f.step.ReleasePcmForMultiSample(0, false, false);
    EXPECT_EQ(f.step.GetPcmUseCount(), 0);
    EXPECT_EQ(f.bank->CacheUseCount(ms::MonoSample), 0);

    // Destruction releases what is held.
    f.step.UsePcmForMultiSample(nullptr);
    ASSERT_EQ(f.bank->CacheUseCount(ms::MonoSample), 1);
    {
        JorvStep other("1");
        Object* child = &other;
        f.patch.AddChildObjects(&child, 1, -1);
        other.GetMultiSample().SetValue(ParameterValue::Uuid(f.bank->Uuid(ms::Mono)), Object::Internal);
        // The cache counts its users across steps, so two steps on the same sample make 2. After
        // the block the count is 1, as the second step has given back only its own use.
        EXPECT_EQ(f.bank->CacheUseCount(ms::MonoSample), 2);
        f.patch.RemoveChildObject(f.patch.GetIndexOfChildObject(&other), 1, false);
    }
    EXPECT_EQ(f.bank->CacheUseCount(ms::MonoSample), 1);
}

TEST(JorvStep, ThePcmLoadsAtHighPriorityWithTheTrackWaitingForIt)
{
    SoundingStepFixture f;
    Orvane::Context& context = f.tree.context;
    context.SetDynamicHeapSize(1 << 20, 256 * 1024);
    // Short intervals keep the waits in this test brief, and they are set before the threads start
    // running with them.
    context.GetSubrateThread().SetTickInterval(std::chrono::microseconds(200));
    context.GetEditTransactionConsumer().SetPollInterval(std::chrono::microseconds(200));
    ASSERT_TRUE(context.StartEngineThreads());

    // A gate holds the loader so that the request stays queued.
    Orvane::DynamicObjectPoolBase gatePool(context, "Gate");
    PoolTest::ScriptedPoolObject gate(gatePool);
    // Atomic because the script runs on the loader's thread while the test thread reads one flag
    // and writes the other.
    std::atomic<bool> open{false}, entered{false};
    gate.script = [&](volatile bool*)
    {
        entered = true;
        while(!open)
            Orvane::Thread::Sleep(1);
        return Orvane::PoolObject::Loaded;
    };
    context.GetBackgroundLoader().AddLoadRequest(&gate, Orvane::BackgroundLoader::BackgroundPriority);
    // The gate must have left the queue before the step makes its request. Otherwise the snapshot
    // below could hold two entries, and the loader could serve the step first.
    ASSERT_TRUE(EngineTest::WaitUntil([&] { return entered.load(); }));

    f.Select(ms::StereoBoth);
    const auto queue = context.GetBackgroundLoader().GetQueuedRequests();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].object, f.bank->Cache(ms::StereoSample));
    EXPECT_EQ(queue[0].priority, Orvane::BackgroundLoader::HighPriority);
    EXPECT_EQ(f.track.GetNumWaitedObjects(), 1);

    // Only now can the loader finish the gate and go on to the step's request. The track's wait
    // count falls to 0 once that load is done.
    open = true;
    EXPECT_TRUE(EngineTest::WaitUntil([&] { return f.track.GetNumWaitedObjects() == 0; }));
    EXPECT_EQ(f.bank->Cache(ms::StereoSample)->GetStatus(), Orvane::PoolObject::Loaded);
    f.step.ReleasePcmForMultiSample(0, false, true);
    context.GetSubrateThread().Release();
    context.GetEditTransactionConsumer().Release();
    context.StopEngineThreads();
}

TEST(JorvStep, NoPcmIsTakenOutsideASoundingPatchOrFromAPreloadedBank)
{
    SoundingStepFixture inactive;
    // The state is lowered before the selection, so the test shows that nothing is taken in the
    // first place, not that something is given back.
    inactive.patch.SetActivationState(1);
    inactive.Select(ms::StereoBoth);
    EXPECT_EQ(inactive.step.GetPcmUseCount(), 0);
    EXPECT_EQ(inactive.bank->CacheUseCount(ms::StereoSample), 0);

    SoundingStepFixture noTrack;
    noTrack.program.SetSoundingInstrumentTrackData(nullptr);
    noTrack.Select(ms::StereoBoth);
    EXPECT_EQ(noTrack.step.GetPcmUseCount(), 0);

    StepFixture preloaded(true);
    preloaded.Select(ms::StereoBoth);
    // With a preloaded bank the step does not manage PCM, so even the explicit call to use it
    // below leaves the count at 0.
    EXPECT_FALSE(preloaded.step.ManagesPcm());
    preloaded.step.UsePcmForMultiSample(nullptr);
    EXPECT_EQ(preloaded.step.GetPcmUseCount(), 0);
}

/** Notes, when a bank is about to go, what the step still holds of it. */
class BankDeletionWitness : public Orvane::SampleBankManager::Listener
{
public:
    BankDeletionWitness(JorvStep& step, RegisteredBank& bank) : step(step), bank(bank) {}
    void SampleBankWillBeDeleted(Orvane::SampleBankManager*, const Poco::UUID&) override
    {
        // The notice comes while the bank still exists, which is what allows its cache count to be
        // read here. The step should already have let go by this time.
        resolvedWhileBankLived = step.GetResolvedMultiSample() != nullptr;
        cacheUsesWhileBankLived = bank.CacheUseCount(ms::StereoSample);
        ++notices;
    }
    void SampleBankDeleted(Orvane::SampleBankManager*, const Poco::UUID&) override {}

    JorvStep& step;
    RegisteredBank& bank;
    // The starting values are the opposite of what the test expects, true against false and -1
    // against 0, so a notice that never arrives cannot pass as a good result.
    bool resolvedWhileBankLived = true;
    int cacheUsesWhileBankLived = -1;
    int notices = 0;
};

TEST(JorvStep, ABankReplacedOrDeletedUnderTheStepLeavesItUnresolvedWithItsPcmGivenBackFirst)
{
    for(const bool replace : {false, true})
    {
        SCOPED_TRACE(replace ? "replaced" : "deleted");
        SoundingStepFixture f;
        f.Select(ms::StereoBoth);
        ASSERT_EQ(f.bank->CacheUseCount(ms::StereoSample), 1);
        BankDeletionWitness witness(f.step, *f.bank);
        // Were the witness notified ahead of the step, it would still find the multisample
        // resolved and one use of the cache.
        f.bank->Registry().AddListener(&witness); // after the step, which listens since it resolved

        if(replace)
        {
            // Registering a bank under an occupied key deletes the old one, and listeners get the
            // same single notice as for a plain deletion.
            RegisteredBank second(f.tree.context, false); // the same key
            EXPECT_EQ(witness.notices, 1);
        }
        else
            f.bank->Registry().DeleteBank(RegisteredBank::Key());
        // The witness is a local of this loop pass, so it must leave the registry's listener list
        // before it goes out of scope.
        f.bank->Registry().RemoveListener(&witness);

        EXPECT_FALSE(witness.resolvedWhileBankLived);
        EXPECT_EQ(witness.cacheUsesWhileBankLived, 0);
        EXPECT_EQ(f.step.GetResolvedMultiSample(), nullptr);
        EXPECT_EQ(f.step.GetPcmUseCount(), 0);
        EXPECT_EQ(f.step.GetHasReverseSample().GetRawValue(), false);
        EXPECT_EQ(f.step.GetStartOffsetDescriptor().GetValidStartOffsetCount(), 0);
    }

    // Another bank going leaves the step alone; a later recall resolves it again.
    SoundingStepFixture f;
    f.Select(ms::StereoBoth);
    f.bank->Registry().AddBank(RegisteredBank::Key() + 1, nullptr);
    f.bank->Registry().DeleteBank(RegisteredBank::Key() + 1);
    EXPECT_EQ(f.step.GetResolvedMultiSample(), f.bank->MultiSample(ms::StereoBoth));
    VelkProtocolMessage::JorvStep message;
    f.step.Store(message);
    f.bank->Registry().DeleteBank(RegisteredBank::Key());
    RegisteredBank again(f.tree.context, false);
    // A new bank under the same key does not bring the selection back by itself. The step stays
    // unresolved until the recall looks the UUID up again, and then it points into the new bank.
    EXPECT_EQ(f.step.GetResolvedMultiSample(), nullptr);
    f.step.Recall(message);
    EXPECT_EQ(f.step.GetResolvedMultiSample(), again.MultiSample(ms::StereoBoth));
}
} // namespace JorvStepTest
