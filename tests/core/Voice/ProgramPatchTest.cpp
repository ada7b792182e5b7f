/*
 * Follows a program patch from construction through parameter edits, voice numbers, slot and cost
 * allocation, activation and deactivation to storage. Tests build a Context, then a Program or
 * PatchWorld, and add patches made by a voice model; a RecordingPatch logs the hooks that get
 * called. Patches on one Context share its PatchSlotManager, so the resource tests set its bits
 * and counters directly to stage a full or partly used table. A voice leads to its patch through
 * its VoiceInitialState, which is filled in before the voice is used.
 */
#include "Engine/Engine.h"
#include "Engine/SynthLimits.h"
#include "Engine/SystemCost.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Modulation/BuiltInModulationSources.h"
#include "SubRate/Streaming/PatchSlotManager.h"
#include "SubRate/VoiceModels/Off/VoiceModelOff.h"
#include "SubRate/VoiceModels/VoiceModelPatchCommon.pb.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/ProgramPatchOff.h"
#include "Voice/VoiceVariationSettings.h"

#include "EngineTestKit.h"
#include "core/Parameter/Descriptors/StaticDescriptorCase.h"
#include "core/SubRate/VoiceModels/VoiceModelTestSupport.h"
#include "core/Voice/ProgramPatchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Orvane::Context;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::PatchSlotManager;
using Orvane::PearsonHashGenerator;
using Orvane::ProgramPatchBase;
using Orvane::SynthLimits;
using Orvane::Voice;
using namespace ProgramPatchTest;

namespace
{
std::vector<std::string> PatchChildNames(const Object& object)
{
    std::vector<std::string> names;
    // Names are taken in child order, so comparing the lists checks the order of registration as
    // well as which children exist.
    for(int i = 0; i < object.GetNumChildObjects(); ++i)
        names.emplace_back(object.GetMutableChildObject(i)->GetName());
    return names;
}

std::vector<std::string> PatchCallNames(const std::vector<PatchCall>& calls)
{
    std::vector<std::string> names;
    // Only the names are kept. Tests that use this check which hooks ran and in what order, not
    // the arguments they were given.
    for(const PatchCall& call : calls)
        names.push_back(call.name);
    return names;
}

/** Sets the engine's voice limit for its lifetime. */
class PatchVoiceLimit
{
public:
    // The limit is static configuration rather than part of a Context. It has to be set before the
    // patch is built, and the destructor undoes it even when a failed ASSERT leaves the test
    // early.
    explicit PatchVoiceLimit(int voices)
    {
        SynthLimits::SetConfigurationValue(SynthLimits::kMaxNumVoicesIndex, voices);
    }
    ~PatchVoiceLimit() { SynthLimits::ResetConfiguration(); }
};

// Takes the raw integer of a parameter, not its displayed or stored form. A child without an
// integer value is not meant to be passed here.
void SetPatchValue(Object& object, int value)
{
    object.SetValue(ParameterValue::Int32(value), Object::Internal);
}
} // namespace

TEST(ProgramPatchDescriptors, StaticDescriptorsCarryTheirNamesRangesAndTexts)
{
    using Orvane::ParameterDescriptor;
    using TestSupport::StaticDescriptorCase;
    const auto numeric = ParameterDescriptor::NumericInt;
    const auto stored = ParameterValue::Type::Int32;
    const StaticDescriptorCase cases[] = {
        {&ProgramPatchBase::TransposeParamDescriptor, "Pitch Transpose", -60, 60, numeric, false, false, "", 1, stored},
        {&ProgramPatchBase::KeySlopeParamDescriptor, "Key Fade Range", 0, 127, numeric, false, false, "", 1, stored},
        {&ProgramPatchBase::VelocitySlopeParamDescriptor, "Velocity Fade Range", 0, 126, numeric, false, false, "", 1,
         stored},
        {&ProgramPatchBase::TriggerTypeParamDescriptor, "TriggerType", 0, 2, numeric, false, false, "", 1, stored},
    };
    for(const StaticDescriptorCase& c : cases)
        TestSupport::ExpectStaticDescriptor(c);
    EXPECT_EQ(ProgramPatchBase::TransposeParamDescriptor.ConvertValueToText(ParameterValue::Int32(5)), "+5");

    // The delay also has modulation bounds, which the table rows above have no place for. A raw
    // step is 1/750 second, so the maximum 3750 is five seconds. The shortest modulated time,
    // 0.001 seconds, is 0.75 steps, and float rounding makes that 0.75000006. Both logarithms are
    // taken of raw steps, not of seconds.
    const auto& delay = ProgramPatchBase::DelayParamDescriptor;
    EXPECT_STREQ(delay.GetName(), "Patch Delay Time");
    EXPECT_EQ(delay.GetMinValue(), 0);
    EXPECT_EQ(delay.GetMaxValue(), 3750);
    EXPECT_EQ(delay.GetScale(), 750.0f);
    EXPECT_EQ(delay.GetUnitText(), "sec");
    EXPECT_EQ(delay.GetMinimumModulationTime(), 0.001f);
    EXPECT_EQ(delay.GetModulationFloor(), 0.75000006f);
    EXPECT_FLOAT_EQ(delay.GetLogLowerModulationBound(), std::log(0.75000006f));
    EXPECT_FLOAT_EQ(delay.GetLogTimeCeiling(), std::log(3750.0f));
    // Stored as seconds: 1500 intervals are two seconds, and read back.
    const ParameterValue twoSeconds = delay.ConvertValueToStorage(ParameterValue::Int32(1500));
    EXPECT_EQ(twoSeconds, ParameterValue::Float(2.0f));
    EXPECT_EQ(delay.ConvertValueFromStorage(twoSeconds), ParameterValue::Int32(1500));
}

// Pairs a model's answers with the children its patch must then have, in order. The last name is
// left empty in the table, because the test fills in the modulation matrix's own name at run time.
struct ConstructionCase
{
    const char* name;
    PatchAnswers answers;
    std::vector<std::string> children;
};

TEST(ProgramPatch, ConstructorCommonRegistersWhatTheModelCanDoThenZonesThenTheListAndMatrix)
{
    const std::vector<std::string> zones = {"Key Zone", "Velocity Zone"};
    // Transpose, damper control, delay, both zones, the modulator list and the matrix are there in
    // each row. The half-damper, the trigger on key off and the voice variation appear only when
    // the model can do them, and each has a fixed place: voice variation, for one, comes after the
    // zones and before the modulators.
    const ConstructionCase cases[] = {
        {"everything",
         {true, true, false, true},
         {"Transpose", "Damper Control", "Enable Half-Damper", "Trigger on Key Off", "Delay", "Key Zone",
          "Velocity Zone", "Modulators", ""}},
        {"no half-damper, no trigger on key off",
         {false, false, false, false},
         {"Transpose", "Damper Control", "Delay", "Key Zone", "Velocity Zone", "Modulators", ""}},
        {"voice variation",
         {false, true, true, false},
         {"Transpose", "Damper Control", "Trigger on Key Off", "Delay", "Key Zone", "Velocity Zone", "Voice Variation",
          "Modulators", ""}},
    };
    Context context;
    for(const ConstructionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PatchTestModel model(false, c.answers);
        Orvane::Program program(&context);
        ProgramPatchBase& patch = *program.AddPatch(model);
        std::vector<std::string> expected = c.children;
        expected.back() = patch.GetModulationMatrix().GetName();
        EXPECT_EQ(PatchChildNames(patch), expected);
        // The matrix must be the patch's own object, not merely a child with the same name, so the
        // addresses are compared too.
        EXPECT_EQ(patch.GetMutableChildObject(static_cast<int>(expected.size()) - 1), &patch.GetModulationMatrix());
        EXPECT_EQ(patch.GetVoiceVariationSettings() != nullptr, c.answers.voiceVariation);
        // The half-damper parameter is fetched only when the model supports it, because the other
        // rows show that it is not among the children otherwise. Its first value is the model's
        // default.
        if(c.answers.halfDamper)
        {
            EXPECT_EQ(patch.GetEnableHalfDamper().GetRawValue(), c.answers.halfDamperDefault ? 1 : 0);
        }
        EXPECT_EQ(patch.GetTransposeParameter().GetParameterDescriptor(), &ProgramPatchBase::TransposeParamDescriptor);
        EXPECT_EQ(patch.GetDelay().GetParameterDescriptor(), &ProgramPatchBase::DelayParamDescriptor);

        const Orvane::CommonModulatorList& list = patch.GetModulators();
        EXPECT_EQ(list.GetFirstSourceId(), 579);
        EXPECT_EQ(patch.GetMaxModulationSourceId(), 706);
        EXPECT_EQ(list.GetNamePrefix(), "Patch");
    }

    PatchTestModel model;
    Orvane::Program program(&context);
    ProgramPatchBase& patch = *program.AddPatch(model);
    EXPECT_EQ(PatchChildNames(patch.GetKeyZone()),
              (std::vector<std::string>{"Bottom Key", "Top Key", "Bottom Fade Range", "Top Fade Range",
                                        "Bottom Fade Start", "Top Fade Start", "Bottom Curve Type", "Top Curve Type"}));
    // The zone limits use shared key and velocity descriptors that cannot be modulated, while the
    // fade ranges use the patch's own. The two zones have the same layout, so a mix-up would show
    // only in the names and descriptors.
    EXPECT_EQ(patch.GetKeyZone().GetMutableChildObject(0)->GetParameterDescriptor(),
              &Orvane::MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance);
    EXPECT_EQ(patch.GetKeyZone().GetMinSlope().GetParameterDescriptor(), &ProgramPatchBase::KeySlopeParamDescriptor);
    EXPECT_EQ(PatchChildNames(patch.GetVelocityZone())[0], "Bottom Velocity");
    EXPECT_EQ(PatchChildNames(patch.GetVelocityZone())[1], "Top Velocity");
    EXPECT_EQ(patch.GetVelocityZone().GetMutableChildObject(1)->GetParameterDescriptor(),
              &Orvane::VelocityParameterDescriptor::NonModulatableInstance);
    EXPECT_EQ(patch.GetVelocityZone().GetMaxSlope().GetParameterDescriptor(),
              &ProgramPatchBase::VelocitySlopeParamDescriptor);
}

TEST(ProgramPatch, TheOffModelsPatchHasNoParametersNoChildrenAndAnswersNoneToEveryService)
{
    Context context;
    Orvane::VoiceModelOff off;
    PatchTestModel model;
    Orvane::Program program(&context);
    ProgramPatchBase* offPatch = program.AddPatch(off);
    ASSERT_NE(dynamic_cast<Orvane::ProgramPatchOff*>(offPatch), nullptr);
    EXPECT_EQ(offPatch->GetNumChildObjects(), 0);
    EXPECT_EQ(offPatch->GetVoiceModel(), &off);
    EXPECT_EQ(offPatch->GetProgram(), &program);

    Voice voice;
    // Both kinds of patch go through the same questions, which shows that the empty answers hold
    // for an ordinary patch as well as for the off patch. A caller must therefore be ready for
    // null from any of these accessors.
    for(ProgramPatchBase* patch : {offPatch, program.AddPatch(model)})
    {
        SCOPED_TRACE(patch == offPatch ? "Off" : "base");
        EXPECT_EQ(patch->GetVoicePitchMod(), nullptr);
        EXPECT_EQ(patch->GetStepModulatorSlot(0), nullptr);
        EXPECT_EQ(patch->GetStepModulatorParams(&voice), nullptr);
        EXPECT_EQ(patch->GetStepModulatorVoiceParams(&voice), nullptr);
        EXPECT_EQ(patch->GetPatchStepGeneratorState(&voice), nullptr);
        EXPECT_FALSE(patch->ShouldRetriggerSyncNotesVoice(&voice, true));
        EXPECT_EQ(patch->AccessPcmOsc(), nullptr);
        EXPECT_EQ(patch->AccessPcmOscSubRateParams(&voice), nullptr);
        EXPECT_EQ(patch->AccessPcmOscAudioRateParams(&voice), nullptr);
        EXPECT_EQ(patch->AccessVoicePitchModSubRateParams(&voice), nullptr);
        EXPECT_EQ(patch->AccessSampleSeqReInitializeVoiceFlags(&voice), nullptr);
        EXPECT_EQ(patch->AccessSampleSeqVoiceAmpSubRateParams(&voice), nullptr);
        EXPECT_EQ(patch->GetVoiceModelSpecificVoiceModulator(3), Orvane::ModulationSourceOff::GetInstance());
        // Starts away from zero, so the later check proves that the call writes its output
        // argument and does not just return 0.
        double difference = 1.0;
        EXPECT_EQ(patch->GetDiffToTempoPulse(1, 2, difference, true), 0);
        EXPECT_EQ(difference, 0.0);
    }
    EXPECT_EQ(offPatch->GetCurrentTotalPatchLevel(&voice), 0.0f);
    EXPECT_TRUE(offPatch->IsVoiceReleaseComplete(&voice, {}));
}

// One step of a sequence: the child to edit, found by its name, its new raw value, and whether the
// three parameters must be enabled afterwards.
struct EnableCase
{
    const char* name;
    const char* edited;
    int value;
    bool delay;
    bool damper;
    bool triggerOnKeyOff;
};

TEST(ProgramPatch, TriggerOnKeyOffAndDamperControlDisableEachOtherAndNothingElseMovesTheRule)
{
    // Each case edits one child of a patch that starts with everything off and enabled, after the preceding setup.
    const EnableCase cases[] = {
        {"trigger on key off on", "Trigger on Key Off", 1, false, false, true},
        {"then off again", "Trigger on Key Off", 0, true, true, true},
        {"damper control on", "Damper Control", 1, true, true, false},
        {"transpose while damper is on", "Transpose", 4, true, true, false},
        {"damper control off", "Damper Control", 0, true, true, true},
    };
    Context context;
    PatchTestModel model;
    Orvane::Program program(&context);
    ProgramPatchBase& patch = *program.AddPatch(model);
    EXPECT_TRUE(patch.GetDelay().IsEnabled());
    // The rows run on one patch, so each starts where the one before it ended and their order
    // matters. Switching trigger on key off to 1 disables the delay and the damper control but
    // leaves the switch itself enabled, so it can be undone. Switching the damper control to 1
    // disables only the trigger and leaves the delay alone.
    for(const EnableCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetPatchValue(*patch.GetMutableChildObject(c.edited), c.value);
        EXPECT_EQ(patch.GetDelay().IsEnabled(), c.delay);
        EXPECT_EQ(patch.GetDamperControl().IsEnabled(), c.damper);
        EXPECT_EQ(patch.GetTriggerOnKeyOff().IsEnabled(), c.triggerOnKeyOff);
    }

    // A change of another child leaves whatever enable state there is, even one the rule would not give.
    patch.GetDelay().SetEnabled(false);
    // Both switches are 0 by now, so the rule would enable the delay if it ran. That it stays
    // disabled shows that these edits do not run it.
    SetPatchValue(patch.GetTransposeParameter(), -3);
    SetPatchValue(patch.GetKeyZone().GetMinSlope(), 2);
    EXPECT_FALSE(patch.GetDelay().IsEnabled());
}

TEST(ProgramPatch, PatchVoiceNumbersFollowThePatchVoiceLimitUpTo128)
{
    // Each pair is a limit and the resulting count of numbers. Zero and negative limits give the
    // full 128, as does anything above it: 200 becomes 128, while 64 and 1 are taken as they are.
    const std::pair<int, int> cases[] = {{0, 128}, {200, 128}, {64, 64}, {128, 128}, {1, 1}, {-5, 128}};
    Context context;
    PatchTestModel model;
    for(const auto& [limit, numbers] : cases)
    {
        SCOPED_TRACE(limit);
        PatchVoiceLimit voiceLimit(limit);
        Orvane::Program program(&context);
        EXPECT_EQ(program.AddPatch(model)->GetMaxPatchVoiceNumbers(), numbers);
    }
}

TEST(ProgramPatch, VoicesGetTheLowestFreeNumberAndMinusOneWhenAllAreUsed)
{
    // With a limit of three, the numbers 0 to 2 are soon used up and the refusal can be tested
    // with a handful of voices.
    PatchVoiceLimit voiceLimit(3);
    Context context;
    PatchTestModel model;
    PatchWorld world(&context);
    ProgramPatchBase& patch = world.AddPatch(model, 2);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    // The patch hash is looked up first, the low byte of the voice number is mixed in by exclusive
    // or, and the result is looked up again. The mask also gives the missing number -1 a defined
    // place, as 255.
    const auto hashed = [&](int number) { return table[uint8_t(number & 0xFF) ^ table[patch.GetPatchHash()]]; };

    Orvane::VoiceInitialState state;
    state.mPatch = &patch;
    std::array<Voice, 5> voices;
    for(Voice& voice : voices)
        voice.mInitialState = &state;
    for(int i = 0; i < 3; ++i)
        patch.AllocatePatchVoiceNumber(&voices[size_t(i)]);
    EXPECT_EQ(voices[2].GetPatchVoiceNumber(), 2);
    EXPECT_EQ(voices[2].GetHashedVoiceNumber(), hashed(2));
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 3);

    patch.AllocatePatchVoiceNumber(&voices[3]); // all in use
    EXPECT_EQ(voices[3].GetPatchVoiceNumber(), -1);
    // A voice that was refused still gets a hash, computed from -1. This differs from a freed
    // voice, whose hash becomes 0, so the hash alone does not tell whether a voice has a number.
    EXPECT_EQ(voices[3].GetHashedVoiceNumber(), hashed(-1));
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 3);

    patch.FreePatchVoiceNumber(&voices[1]);
    EXPECT_EQ(voices[1].GetPatchVoiceNumber(), -1);
    EXPECT_EQ(voices[1].GetHashedVoiceNumber(), 0);
    EXPECT_FALSE(patch.IsPatchVoiceNumberUsed(1));
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 2);
    // Freeing again, or freeing a voice without a number, lowers nothing.
    patch.FreePatchVoiceNumber(&voices[1]);
    patch.FreePatchVoiceNumber(&voices[3]);
    voices[4].mPatchVoiceNumber = 100; // outside the range
    // The voice loses its bad number, but the count stays, because a number outside the range was
    // never counted. Lowering it here would make the count disagree with the numbers really in
    // use.
    patch.FreePatchVoiceNumber(&voices[4]);
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 2);
    EXPECT_EQ(voices[4].GetPatchVoiceNumber(), -1);

    patch.TriggerVoice(&voices[3]); // the freed number comes back first
    // TriggerVoice assigns a number by itself. Numbers 0 and 2 are still taken, so the voice that
    // was refused before now gets 1.
    EXPECT_EQ(voices[3].GetPatchVoiceNumber(), 1);
    EXPECT_EQ(static_cast<RecordingPatch&>(patch).TakeCalls().back(), (PatchCall{"DoTriggerVoice", false, 0}));
}

TEST(ProgramPatch, PatchesWithTheSameLowByteOfTheirIndexOnOneTrackShareTheirHash)
{
    Context context;
    PatchTestModel model;
    PatchWorld world(&context);
    ProgramPatchBase& first = world.AddPatch(model, 0x105);
    ProgramPatchBase& second = world.AddPatch(model, 0x205);
    ProgramPatchBase& other = world.AddPatch(model, 6);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    // Only the low byte of the index enters the hash, so 0x105 and 0x205 both count as 5. The
    // track number is looked up first, then combined with that byte and looked up again.
    EXPECT_EQ(first.GetPatchHash(), second.GetPatchHash());
    EXPECT_EQ(first.GetPatchHash(), table[table[1] ^ 5]); // the program's track is track 1
    // Since the table has no repeated entries, two different low bytes on the same track cannot
    // end in the same hash.
    EXPECT_NE(first.GetPatchHash(), other.GetPatchHash());

    // A program whose track is not in its performance's list, or that has none, hashes with track 0.
    Orvane::InstrumentTrack loose("7", &world.performance);
    Orvane::Program looseProgram(&context, &loose);
    ProgramPatchBase& loosePatch = *looseProgram.AddPatch(model);
    // A patch added straight to a program has index -1 until it is given one, and its low byte
    // would be 0xFF. Setting 5 leaves the track as the only difference from the patches above.
    loosePatch.SetPatchIndex(5);
    EXPECT_EQ(loosePatch.GetPatchHash(), table[table[0] ^ 5]);
    Orvane::Program trackless(&context);
    EXPECT_EQ(trackless.AddPatch(model)->GetPatchHash(), table[table[0] ^ 0xFF]); // index -1
}

TEST(PearsonHashGenerator, DefaultTableIsAPermutationThatBeginsWithTheGivenEntries)
{
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    EXPECT_EQ(table[0], 43);
    EXPECT_EQ(table[1], 48);
    EXPECT_EQ(table[2], 233);
    EXPECT_EQ(table[3], 65);
    // There are 256 entries of one byte each, so if none repeats, each byte value occurs exactly
    // once. The hashes rely on this to keep different inputs apart at each lookup.
    std::array<bool, 256> seen{};
    for(const uint8_t value : table)
    {
        EXPECT_FALSE(seen[value]) << int(value);
        seen[value] = true;
    }
}

TEST(ProgramPatch, QueriesCombineTheProgramAndTheModel)
{
    Context context;
    PatchTestModel model(false, {}, 11);
    PatchWorld world(&context);
    world.program->SetTranspose(-12);
    RecordingPatch& patch = world.AddPatch(model, 0);
    SetPatchValue(patch.GetTransposeParameter(), 5);
    // The program's and the patch's transpose are added: -12 + 5 = -7.
    EXPECT_EQ(patch.GetTranspose(), -7);
    EXPECT_EQ(patch.GetVoiceVectorCost(), 11);
    EXPECT_EQ(patch.GetPerformance(), &world.performance);
    EXPECT_EQ(patch.GetSoundingInstrumentTrackData(), world.trackData.get());

    EngineTestKit::TestSourceData data;
    data.notes = Orvane::IntVectorBase(60, 61, 62, 63);
    Voice voice;
    // One source record serves four voices, and the voice's index modulo four picks its lane: 6
    // gives lane 2, whose note is 62. Different notes in all lanes make a wrong lane visible.
    voice.mIndex = 6; // lane 2
    voice.mModulationSourceData = &data;
    EXPECT_EQ(patch.CalculateInitialKeyTrackPitchPlusPortamento(&voice), 62.0f);

    // The fixed cost the patch holds, reserved or allocated.
    EXPECT_EQ(patch.GetTotalAllocatedAndReservedFixedCost().fixedSynthesisCost, 0);
    ASSERT_TRUE(patch.GetFixedCostTracker().ReserveFixedCost(&context, 10, false, nullptr));
    const Orvane::AllocatedCost cost = patch.GetTotalAllocatedAndReservedFixedCost();
    EXPECT_EQ(cost.firstCost, 0);
    EXPECT_EQ(cost.fixedSynthesisCost, 10);
    EXPECT_EQ(cost.secondCost, 0);
    // The reservation is handed back by hand, because this test never deactivates the patch, which
    // would otherwise return it.
    patch.GetFixedCostTracker().FreeFixedCost(&context);
}

TEST(ProgramPatchResources, AllocationTakesTheLowestFreeSlotWithTheFixedCostAndIsRefusedWithoutASlot)
{
    Context context;
    // The fixed cost is counted in the engine's SystemCost, so the engine has to exist before the
    // reservation below is made.
    context.CreateEngine();
    PatchTestModel model;
    PatchWorld world(&context);
    RecordingPatch& patch = world.AddPatch(model, 0);
    PatchSlotManager& slots = context.GetPatchSlotManager();
    Orvane::SystemCost& systemCost = context.GetEngine()->GetSystemCost();
    ASSERT_TRUE(patch.GetFixedCostTracker().ReserveFixedCost(&context, 25, false, nullptr));

    // Blocked: nothing is taken.
    patch.SetActivationBlocked(true);
    EXPECT_FALSE(patch.IsActivationDelayComplete());
    EXPECT_EQ(patch.GetPatchSlot(), -1);
    patch.SetActivationBlocked(false);

    // Every slot in use: the cost is allocated, the activation stays pending.
    slots.mSlotsInUse.set();
    EXPECT_FALSE(patch.IsActivationDelayComplete());
    EXPECT_EQ(patch.GetPatchSlot(), -1);
    // The cost is taken before a slot is looked for and is kept when none is free. A later attempt
    // must therefore not add it again, which is why the total is still 25 after the patch gets its
    // slot.
    EXPECT_EQ(patch.GetFixedCostTracker().GetState(), Orvane::FixedCostAllocationTrackerBase::StateAllocated);
    EXPECT_EQ(systemCost.GetAllocatedFixedCost(), 25);

    // Slots 0 and 1 still taken: the patch gets 2 and turns its reservation into it.
    slots.mSlotsInUse.reset();
    slots.mSlotsInUse.set(0);
    slots.mSlotsInUse.set(1);
    // Setting bits does not move the counters, so both are brought into line by hand. On success
    // the used count goes from 2 to 3 and the single reservation is spent, from 1 to 0.
    slots.mNumUsed = 2;
    slots.mNumReserved = 1;
    patch.SetHoldsSlotReservation(true);
    EXPECT_TRUE(patch.IsActivationDelayComplete());
    EXPECT_EQ(patch.GetPatchSlot(), 2);
    EXPECT_TRUE(slots.mSlotsInUse.test(2));
    EXPECT_EQ(slots.mNumUsed, 3);
    EXPECT_EQ(slots.mNumReserved, 0);
    EXPECT_FALSE(patch.HoldsSlotReservation());
    EXPECT_EQ(systemCost.GetAllocatedFixedCost(), 25); // allocated once

    // Asked again, it keeps what it holds.
    EXPECT_TRUE(patch.AllocateResources());
    // A second request must be harmless: counting the same slot again would leave the used count
    // too high after the patch gives back its one slot.
    EXPECT_EQ(slots.mNumUsed, 3);
    EXPECT_EQ(slots.mNumReserved, 0);

    patch.Deactivate();
    EXPECT_EQ(systemCost.GetAllocatedFixedCost(), 0);
    EXPECT_FALSE(slots.mSlotsInUse.test(2));
    EXPECT_EQ(slots.mNumUsed, 2);
}

TEST(ProgramPatchResources, ActivationBindsTheModelsBlocksAndDeactivationReturnsEverything)
{
    VoiceModelTest::FreshVoiceModelRegistry registry;
    // The registry takes ownership, so the test fetches the model back by its index. The same
    // index 1 must later appear in the slot record.
    registry->RegisterNewVoiceModel(std::make_unique<PatchTestModel>(true));
    const Orvane::VoiceModelBase& model = *registry->GetVoiceModelAt(1);
    Context context; // its slots are sized for the model registered above
    PatchWorld world(&context);
    RecordingPatch& patch = world.AddPatch(model, 1);
    ASSERT_TRUE(patch.HasPatchDsp());
    PatchSlotManager& slots = context.GetPatchSlotManager();
    // With slot 0 taken the patch lands in slot 1, so code that ignored the slot number would
    // touch the wrong record. The releasing count starts at 2 to leave room for both decrements
    // that deactivation makes.
    slots.mSlotsInUse.set(0);
    slots.mNumUsed = 1;
    slots.mNumReleasing = 2;

    // This call is more than a question: it takes the slot and the cost. It has to succeed before
    // CompleteActivation, which builds the model's blocks in the slot that was taken.
    ASSERT_TRUE(patch.IsActivationDelayComplete());
    patch.SetActivationState(2);
    patch.CompleteActivation();
    EXPECT_EQ(PatchCallNames(patch.TakeCalls()),
              (std::vector<std::string>{"DoInitializePatchSubRate", "ActivateMeters",
                                        "DoStartPatchProcessingForVoiceModulatorsOnActivation", "ResetPortamento"}));
    const Orvane::PatchAudioRateParams& record = slots.mSlotRecords[1];
    ASSERT_NE(record.mParams, nullptr);
    // The parameters are built inside the record's own memory rather than in a separate
    // allocation, so the slot number alone decides where they are.
    EXPECT_EQ(static_cast<void*>(record.mParams), record.mMemory);
    EXPECT_EQ(static_cast<TestPatchParams*>(record.mParams)->marker, 4321);
    EXPECT_EQ(record.mVoiceModelIndex, 1);
    EXPECT_EQ(record.mQvnPerformanceIndex, 6);
    EXPECT_EQ(record.mTrackNumber, 9);
    ASSERT_NE(slots.mPatchDsps[1].mDsp, nullptr);
    EXPECT_EQ(static_cast<TestPatchDspBlock*>(slots.mPatchDsps[1].mDsp)->marker, 8765);

    Orvane::VoiceInitialState state;
    state.mPatch = &patch;
    Voice voice;
    voice.mInitialState = &state;
    patch.AllocatePatchVoiceNumber(&voice);
    // The patch now holds a slot, a voice number and a reservation at once, so a single
    // deactivation has to deal with all three.
    patch.SetHoldsSlotReservation(true);
    slots.mNumReserved = 3;

    patch.Deactivate();
    EXPECT_EQ(PatchCallNames(patch.TakeCalls()), (std::vector<std::string>{"DeactivateMeters", "DoDeactivatePatch"}));
    // The record is a reference into the slot table, so it shows the state after deactivation. An
    // empty record has no parameters and the track number 255.
    EXPECT_EQ(record.mParams, nullptr);
    EXPECT_EQ(record.mTrackNumber, 255);
    EXPECT_EQ(slots.mPatchDsps[1].mDsp, nullptr);
    EXPECT_FALSE(slots.mSlotsInUse.test(1));
    EXPECT_EQ(slots.mNumUsed, 1);
    EXPECT_EQ(slots.mNumReleasing, 0); // once for the slot, once for the reservation
    EXPECT_EQ(slots.mNumReserved, 2);
    EXPECT_EQ(patch.GetPatchSlot(), -1);
    EXPECT_FALSE(patch.HoldsSlotReservation());
    EXPECT_EQ(patch.GetFixedCostTracker().GetState(), Orvane::FixedCostAllocationTrackerBase::StateNothing);
    EXPECT_EQ(patch.GetActivationState(), 0);
    EXPECT_FALSE(patch.GetActivationFlag());
    // The numbers are cleared, their count is not.
    EXPECT_FALSE(patch.IsPatchVoiceNumberUsed(0));
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 1);
    EXPECT_EQ(patch.GetModulators().GetActiveSourceData(), nullptr);

    // It can be activated again.
    EXPECT_TRUE(patch.IsActivationDelayComplete());
    // Slot 0 is still taken and slot 1 was cleared, so the search for the lowest free slot ends at
    // 1 again.
    EXPECT_EQ(patch.GetPatchSlot(), 1);
    patch.Deactivate();
    patch.TakeCalls();
}

TEST(ProgramPatchResources, DeactivationLeavesTheSlotTableAloneForASlotOutsideIt)
{
    Context context;
    PatchTestModel model;
    PatchWorld world(&context);
    RecordingPatch& patch = world.AddPatch(model, 0);
    PatchSlotManager& slots = context.GetPatchSlotManager();
    slots.mSlotsInUse.set(0);
    slots.mNumUsed = 1;
    slots.mNumReleasing = 1;
    for(const int slot : {-1, PatchSlotManager::kMaxNumSlots, 1000})
    {
        SCOPED_TRACE(slot);
        // Writes the number into the patch without taking a slot. The three values are no slot at
        // all, the first one past the table, and one far beyond it; each is reset to -1 while the
        // shared bits and counters stay as they are.
        patch.ForcePatchSlot(slot);
        patch.Deactivate();
        EXPECT_EQ(patch.GetPatchSlot(), -1);
        EXPECT_EQ(slots.mSlotsInUse.count(), 1u);
        EXPECT_EQ(slots.mNumUsed, 1);
        EXPECT_EQ(slots.mNumReleasing, 1);
    }
    // A manager asked for more slots than the table has is cut down to the table's size, so the
    // slots it hands out stay within it.
    EXPECT_EQ(PatchSlotManager(PatchSlotManager::kMaxNumSlots + 1).mNumSlots, PatchSlotManager::kMaxNumSlots);
}

TEST(ProgramPatchStorage, ModulatorsAndPanOutputRoundTripThroughTheCommonMessage)
{
    Context context;
    PatchTestModel model;
    Orvane::Program program(&context);
    ProgramPatchBase& source = *program.AddPatch(model);
    source.GetModulators().CreateChildObjectsAt(-1, 2, Object::Internal);
    // The two modulators are changed in different ways, one by its type and one by being disabled.
    // Swapped or dropped entries would then not match after the recall.
    SetPatchValue(*source.GetModulators().GetModulator(0)->GetMutableChildObject("Type"), 2);
    SetPatchValue(*source.GetModulators().GetModulator(1)->GetMutableChildObject("Enable"), 0);
    SetPatchValue(source.GetPanOutput().GetLevel(), -120);
    SetPatchValue(source.GetPanOutput().GetPan(), 30);
    SetPatchValue(source.GetPanOutput().GetMute(), 1);

    VelkProtocolMessage::VoiceModelPatchCommon common;
    source.StoreModulators(common);
    source.StorePanOutput(common);
    ASSERT_EQ(common.modulator_size(), 2);
    ASSERT_TRUE(common.has_pan_output());
    VelkProtocolMessage::VoiceModelPatchCommon parsed;
    // Going through the serialized bytes shows that the values survive real storage, not just a
    // copy from one message object to another.
    ASSERT_TRUE(parsed.ParseFromString(common.SerializeAsString()));

    // The second patch starts from the defaults with no modulators, so whatever matches afterwards
    // came from the message, including the two modulators that the recall had to create.
    ProgramPatchBase& copy = *program.AddPatch(model);
    copy.RecallModulators(parsed);
    copy.RecallPanOutput(parsed);
    ASSERT_EQ(copy.GetModulators().GetNumChildObjects(), 2);
    EXPECT_EQ(copy.GetModulators().GetModulator(0)->GetDynamicObjectType(), 2);
    EXPECT_FALSE(copy.GetModulators().GetModulator(1)->IsEnabled());
    EXPECT_EQ(copy.GetPanOutput().GetLevel().GetRawValue(), -120);
    EXPECT_EQ(copy.GetPanOutput().GetPan().GetRawValue(), 30);
    EXPECT_EQ(copy.GetPanOutput().GetMute().GetRawValue(), 1);
    VelkProtocolMessage::VoiceModelPatchCommon again;
    copy.StoreModulators(again);
    copy.StorePanOutput(again);
    EXPECT_EQ(again.SerializeAsString(), common.SerializeAsString());

    // Without the pan-output field the defaults come back.
    parsed.clear_pan_output();
    copy.RecallPanOutput(parsed);
    // A missing field resets the output rather than leaving it alone: the level goes from -120
    // back to 0. A recall thus does not depend on what the patch held before.
    EXPECT_EQ(copy.GetPanOutput().GetLevel().GetRawValue(), 0);
    EXPECT_EQ(copy.GetPanOutput().GetPan().GetRawValue(), 0);
    EXPECT_EQ(copy.GetPanOutput().GetMute().GetRawValue(), 0);
}

TEST(ProgramPatchRoot, EveryObjectBelowThePatchFindsItAndItsContexts)
{
    Context context;
    PatchTestModel model;
    Orvane::Program program(&context);
    ProgramPatchBase& patch = *program.AddPatch(model);
    patch.GetModulators().CreateChildObjectsAt(-1, 1, Object::Internal);
    Orvane::DynamicCommonModulator& slot = *patch.GetModulators().GetModulator(0);

    Orvane::ServerObject* below[] = {&patch,
                                     &patch.GetTransposeParameter(),
                                     &patch.GetKeyZone().GetMinSlope(),
                                     &slot,
                                     dynamic_cast<Orvane::ServerObject*>(slot.GetMutableChildObject("Type")),
                                     &patch.GetModulationMatrix()};
    for(Orvane::ServerObject* object : below)
    {
        SCOPED_TRACE(object->GetName());
        EXPECT_EQ(object->FindParentPatch(), &patch);
        EXPECT_EQ(object->GetContext(), &context);
        // The cast selects the ModulationContext part of the patch. With several base classes that
        // part can have another address than the patch itself, so the comparison has to be made on
        // this type.
        EXPECT_EQ(object->GetModulationContext(), static_cast<Orvane::ModulationContext*>(&patch));
    }
    EXPECT_EQ(patch.GetModulationContextOwnerObject(), &patch);
    EXPECT_EQ(Orvane::ServerObject("loose").FindParentPatch(), nullptr);

    // Sounding and pausing follow the activation state; inactive it answers as a root does.
    for(const auto& [state, active] : {std::pair{0, false}, {1, false}, {2, true}, {3, true}, {4, false}})
    {
        // States 2 and 3 count as sounding. State 1, still being activated, does not, although the
        // program's unison count already heeds a patch in that state. Edits can go ahead without a
        // pause exactly when the patch is not sounding.
        SCOPED_TRACE(state);
        patch.SetActivationState(state);
        EXPECT_EQ(patch.IsSounding(), active);
        EXPECT_EQ(patch.GetTransposeParameter().IsSounding(), active);
        EXPECT_EQ(patch.CanPerformEditWithoutPausingSubrate(), !active);
    }
    patch.SetActivationState(0);
    bool ran = false;
    // An inactive patch has nothing to pause, yet the task must still run, and before the call
    // returns. The flag becomes true only if the task ran and found the sub-rate processing not
    // paused.
    patch.GetTransposeParameter().PauseSubrateWhileRunningTask([&] { ran = !patch.IsSubratePaused(); });
    EXPECT_TRUE(ran);
}

TEST(ProgramPatch, TheVoiceModelReachesThePatchHooksAndFreeingReturnsTheVoiceNumber)
{
    Context context;
    PatchTestModel model;
    Orvane::Program program(&context);
    auto& patch = static_cast<RecordingPatch&>(*program.AddPatch(model));
    Orvane::VoiceInitialState state;
    state.mPatch = &patch;
    Voice voice;
    voice.mIndex = 3;
    voice.mInitialState = &state;

    patch.TriggerVoice(&voice);
    ASSERT_EQ(voice.GetPatchVoiceNumber(), 0);
    // The model's calls receive only the voice and find the patch through its initial state, while
    // the trigger and release calls go to the patch directly. Both ways must reach the hooks of
    // the same patch. Retriggering keeps to the one number already held, so a single free brings
    // the count back to 0.
    model.RetriggerVoice(&voice, true); // DoRetriggerVoice's default triggers
    model.QuickReleaseVoice(&voice);
    model.StealVoice(&voice);
    patch.ReleaseVoice(&voice);
    model.FreeVoice(&voice);
    EXPECT_EQ(PatchCallNames(patch.TakeCalls()),
              (std::vector<std::string>{"DoTriggerVoice", "DoTriggerVoice", "DoQuickReleaseVoice", "Trigger on Key Off",
                                        "DoStealVoice", "DoReleaseVoice", "DoFreeVoice"}));
    EXPECT_EQ(voice.GetPatchVoiceNumber(), -1);
    EXPECT_EQ(patch.GetNumPatchVoiceNumbers(), 0);
}
