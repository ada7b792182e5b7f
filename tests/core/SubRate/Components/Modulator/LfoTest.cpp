/*
 * Checks an LFO's parameters, their conversions and its storage, and then the static arithmetic
 * behind a tick without running a voice. The parameter cases compare raw integers with texts,
 * stored units and modulated values, and recall messages both directly and through modulator
 * slots. Small context and owner classes put a voice between the LFO and the patch, to see which
 * context each parameter uses. The arithmetic cases feed hand-made lanes to the phase, tempo and
 * shaping functions and compare exact units where the result is an integer.
 */
#include "ModulatorSlotTestSupport.h"
#include "core/Object/ChildNames.h"
#include "core/SubRate/Modulation/ModulationTestSupport.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <string>
#include <vector>

using namespace Orvane;

namespace LfoTest
{
// Slot type used to obtain a message already marked as an LFO before its payload is replaced.
constexpr int kLfoSlotType = 1;

TEST(Lfo, ChildrenDefaultsAndAnswers)
{
    // The last argument picks the per-voice form. With false, the two sync-notes parameters are
    // missing from the children and the trigger does not offer its note-on choice.
    LFO common(nullptr, 1, false);
    EXPECT_EQ(TestSupport::ChildNames(common),
              (std::vector<std::string>{"Trigger", "Waveform", "Frequency", "Shape Mode", "Shape", "Offset", "Fade",
                                        "Delay", "Start Phase Random", "Start Phase", "MIDI Sync"}));
    EXPECT_FALSE(common.HasSyncNotes());
    EXPECT_FALSE(common.GetTrigger()->IsTriggerAtNoteOnOffered());
    EXPECT_EQ(common.GetFrequency().GetRawValue(), 2000);
    EXPECT_EQ(common.GetShapeMode().GetRawValue(), 0);
    EXPECT_STREQ(common.GetModulatorTypeName(), "LFO");
    EXPECT_STREQ(common.GetAbbreviatedModulatorTypeName(), "LFO");
    EXPECT_EQ(common.GetModulationSourceCategory(), ModulationSourceCategoryLFO);
    EXPECT_TRUE(common.IsPolyphonicModulator());
    EXPECT_EQ(common.GetSubRateCost(), 1300);
    EXPECT_TRUE(common.HasOutput(0));
    EXPECT_FALSE(common.HasOutput(1));
    EXPECT_EQ(common.GetOutputName(0), "");
    common.DecrementUsedAsBuiltInModulation();
    EXPECT_EQ(common.GetNumUsesAsBuiltInModulation(), 0) << "a decrement at 0 stays 0";
    common.IncrementUsedAsBuiltInModulation();
    EXPECT_EQ(common.GetNumUsesAsBuiltInModulation(), 1);

    // The per-voice form has the 11 common children plus two, inserted before "MIDI Sync", which
    // moves from index 10 to 12.
    LFO voice(nullptr, 1, true);
    const std::vector<std::string> names = TestSupport::ChildNames(voice);
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[10], "Sync Notes");
    EXPECT_EQ(names[11], "Sync Notes Mode");
    EXPECT_EQ(names[12], "MIDI Sync");
    EXPECT_FALSE(voice.VoiceModulatorUsingPatchMode());
    // Switching Sync Notes on is not enough for patch mode, because the mode parameter still holds
    // 0. It takes the second write to turn the answer to true.
    voice.GetSyncNotes().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FALSE(voice.VoiceModulatorUsingPatchMode()) << "\"Sync Notes\" mode";
    voice.GetSyncNotesMode().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_TRUE(voice.VoiceModulatorUsingPatchMode()) << "\"Free Run\" mode";
}

// An angle has no meaning when the start phase is drawn at random, and neither setting applies to
// the random waveforms. The random switch itself stays enabled while it is on, since it is the
// only way back.
TEST(Lfo, StartPhaseSettingsFollowTheWaveform)
{
    LFO lfo(nullptr, 1, false);
    EXPECT_TRUE(lfo.GetStartPhaseRandom().IsEnabled());
    EXPECT_TRUE(lfo.GetStartPhase().IsEnabled());
    lfo.GetStartPhaseRandom().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_TRUE(lfo.GetStartPhaseRandom().IsEnabled());
    EXPECT_FALSE(lfo.GetStartPhase().IsEnabled());
    // Relies on the random waveforms having consecutive values between these two names.
    for(int waveform = LfoWaveformRandomLevel; waveform <= LfoWaveformRandomTimeVector; ++waveform)
    {
        lfo.GetWaveform().SetValue(ParameterValue::Int32(waveform), Object::Internal);
        EXPECT_FALSE(lfo.GetStartPhaseRandom().IsEnabled()) << waveform;
        EXPECT_FALSE(lfo.GetStartPhase().IsEnabled()) << waveform;
    }
    lfo.GetWaveform().SetValue(ParameterValue::Int32(LfoWaveformSine), Object::Internal);
    // The switch was left on above, so a change of waveform alone would not enable the start phase
    // again.
    lfo.GetStartPhaseRandom().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_TRUE(lfo.GetStartPhase().IsEnabled());
}

TEST(Lfo, Descriptors)
{
    const FrequencyParamDescriptor& frequency = FrequencyParamDescriptor::Instance;
    EXPECT_STREQ(frequency.GetName(), "LFO Frequency");
    // The raw unit is a thousandth of a hertz, so the range is 0.001 to 32 Hz and the default 2000
    // reads as 2 Hz.
    EXPECT_EQ(frequency.GetMinValue(), 1);
    EXPECT_EQ(frequency.GetMaxValue(), 32000);
    EXPECT_EQ(frequency.ConvertValueToText(ParameterValue::Int32(2000)), "2.000");
    EXPECT_EQ(frequency.GetUnitText(), "Hz");
    EXPECT_FLOAT_EQ(frequency.ConvertValueToStorage(ParameterValue::Int32(2000)).GetFloat(), 2.0f);
    EXPECT_TRUE(frequency.ShouldSmooth());
    EXPECT_EQ(frequency.GetCoarseChangeMultiplier(), 1);
    // The modulation range is logarithmic, in thousandths of an octave relative to 1 Hz:
    // log2(0.001) is about -9.966 and log2(32) is 5. The intensity must be able to span all of it,
    // 9966 + 5000 = 14966 either way.
    EXPECT_EQ(frequency.GetMinValueForModulation(), -9966);
    EXPECT_EQ(frequency.GetMaxValueForModulation(), 5000);
    const ModulationIntensityParameterDescriptor* intensity = frequency.GetModulationIntensity();
    EXPECT_STREQ(intensity->GetName(), "LFO Frequency Modulation Intensity");
    EXPECT_EQ(intensity->GetMinValue(), -14966);
    EXPECT_EQ(intensity->GetMaxValue(), 14966);
    EXPECT_EQ(intensity->GetMagnitude(), 9966u);

    // The taper's points: (position, hertz).
    const float points[][2] = {{0.0f, 0.001f}, {0.1f, 0.08f}, {0.3f, 1.0f}, {0.5f, 3.0f}, {0.9f, 9.5f}, {1.0f, 32.0f}};
    for(const auto& point : points)
        EXPECT_NEAR(frequency.GetControlTaper()->TransformValueToControlPosition(
                        ParameterValue::Int32((int32_t) std::lrint(point[1] * 1000.0f))),
                    point[0], 1e-5f)
            << point[1];

    // The built-in control moves the base geometrically to either end; modulation moves it in octaves.
    EXPECT_FLOAT_EQ(frequency.GetValueWithModulations(2000.0f, FloatVectorBase(0.0f), 1.0f)[0], 32000.0f);
    EXPECT_FLOAT_EQ(frequency.GetValueWithModulations(2000.0f, FloatVectorBase(0.0f), -1.0f)[0], 1.0f);
    // Halfway up is halfway in ratio: 32000 / 2000 = 16, its square root is 4, and 2000 x 4 =
    // 8000.
    EXPECT_NEAR(frequency.GetValueWithModulations(2000.0f, FloatVectorBase(0.0f), 0.5f)[0], 8000.0f, 1.0f);
    // A modulation value of 1 means 9966 thousandths of an octave, so 1000 / 9966 is exactly one
    // octave up or down. Full modulation upward would pass the top and is held at 32000, while
    // full modulation downward ends near 2, still above the minimum of 1.
    const FloatVectorBase octaves = frequency.GetValueWithModulations(
        2000.0f, FloatVectorBase(1000.0f / 9966.0f, -1000.0f / 9966.0f, 1.0f, -1.0f), 0.0f);
    EXPECT_NEAR(octaves[0], 4000.0f, 0.5f);
    EXPECT_NEAR(octaves[1], 1000.0f, 0.5f);
    EXPECT_EQ(octaves[2], 32000.0f);
    EXPECT_NEAR(octaves[3], 2000.0f * std::exp2(-9.966f), 0.001f);

    EXPECT_EQ(LFO::sParamDescWaveform.ConvertValueToText(ParameterValue::Int32(13)), "Random1 (S/H)");
    EXPECT_TRUE(LFO::sParamDescWaveform.CanModulate());
    // Raw and stored shape modes do not share their numbers: raw 0 is stored as the symmetric
    // constant, while a stored 0 converts to raw 1. This is why a message without the field does
    // not give the default of a new LFO.
    EXPECT_EQ(LFO::sParamDescShapeMode.ConvertValueToStorage(ParameterValue::Int32(0)).GetInt32(),
              VelkProtocolMessage::LFO::SHAPE_MODE_SYMMETRIC);
    EXPECT_EQ(LFO::sParamDescShapeMode.ConvertValueFromStorage(ParameterValue::Int32(0)).GetInt32(), 1);
    EXPECT_FALSE(LFO::sParamDescShapeMode.CanModulate());
    EXPECT_EQ(LFO::sParamDescShape.ConvertValueToText(ParameterValue::Int32(25)), "+25");
    EXPECT_EQ(LFO::sParamDescShape.GetCoarseChangeMultiplier(), 10);
    EXPECT_TRUE(LFO::sParamDescOffset.ShouldSmooth());
    EXPECT_EQ(LFO::sPhaseParamDesc.GetMinValue(), -180);
    EXPECT_EQ(LFO::sPhaseParamDesc.GetUnitText(), "deg");
    EXPECT_FALSE(LFO::sPhaseParamDesc.ShouldSmooth());
    EXPECT_EQ(LFO::sParamDescSyncNotesMode.ConvertValueToText(ParameterValue::Int32(1)), "Free Run");

    // Delay and fade count LFO ticks: 750 a second at modulo 1, 375 at modulo 2.
    for(const int modulo : {1, 2})
    {
        LFO lfo(nullptr, modulo, false);
        EXPECT_STREQ(lfo.GetDelayTimeDescriptor().GetName(), "LFO Delay Time");
        EXPECT_EQ(lfo.GetDelayTimeDescriptor().GetMaxValue(), 22 * 750 / modulo);
        // At modulo 2 the product is 3712.5 and rounds away from zero to 3713, so the limit has to
        // be rounded and not cut.
        EXPECT_EQ(lfo.GetFadeTimeDescriptor().GetMaxValue(), (int) std::round(9.9 * 750 / modulo));
        EXPECT_TRUE(lfo.GetFadeTimeDescriptor().CanModulate());
    }
}

TEST(Lfo, FrequencyControlPositionOfALaneOutsideTheVectorIsThatOfItsLaneWithinIt)
{
    // The frequency modulated down by the velocity: each of the four lanes has a rate of its own.
    ModulationTest::ModulationTree tree;
    IntParameter frequency;
    tree.patch.RegisterParameter(frequency, "Frequency", &FrequencyParamDescriptor::Instance,
                                 ParameterValue::Int32(2000), ServerObject::Enabled);
    // Adds one modulation routing under the parameter. The reference cast below throws if the
    // child is of another type.
    frequency.CreateChildObjectsAt(-1, 1, Object::Internal);
    auto& routing = dynamic_cast<Modulation&>(*frequency.GetMutableChildObject(0));
    routing.GetSourceSelector().SetValue(ParameterValue::Int32(253), Object::Internal); // velocity
    // A full negative intensity makes a higher velocity lower the frequency, so the four
    // velocities give four falling control positions.
    routing.GetIntensity().SetValue(ParameterValue::Int32(-9966), Object::Internal);
    ModulationTest::TestSourceData data;
    data.velocities = IntVectorBase(0, 30, 70, 127);

    const FrequencyParamDescriptor& descriptor = FrequencyParamDescriptor::Instance;
    float inside[4];
    for(int lane = 0; lane < 4; ++lane)
        inside[lane] = descriptor.GetValueWithModulationsAsControlPosition(frequency, &data, lane);
    // The positions must all differ, or the comparison below could not tell which lane was read.
    // An ASSERT stops the test if they do not.
    for(int lane = 1; lane < 4; ++lane)
        ASSERT_LT(inside[lane], inside[lane - 1]) << "lane " << lane;

    // The lane is reduced to its low two bits: 4 reads lane 0, 13 reads lane 1, and -1 has all
    // bits set and reads lane 3.
    for(const int lane : {4, 5, 6, 7, 13, -1})
        EXPECT_EQ(descriptor.GetValueWithModulationsAsControlPosition(frequency, &data, lane), inside[lane & 3])
            << "lane " << lane;
}

TEST(Lfo, RecallOfAbsentFieldsAndARoundTripThroughTheSlot)
{
    LFO lfo(nullptr, 1, true);
    EXPECT_EQ(lfo.GetShapeMode().GetRawValue(), 0) << "a new LFO is symmetric";
    // The mode and the extra child are set up so that the recall has something to undo. An empty
    // message must reset both instead of leaving them as they are.
    lfo.GetSyncNotesMode().SetValue(ParameterValue::Int32(1), Object::Internal);
    lfo.GetShapeMode().CreateChildObjectsAt(-1, 1, Object::Internal);
    // A default instance has no field set, so everything checked next comes from what an absent
    // field means and not from the values a new LFO starts with.
    lfo.Recall(VelkProtocolMessage::LFO::default_instance());
    EXPECT_EQ(lfo.GetShapeMode().GetRawValue(), 1) << "no shape mode recalls \"Asymmetric\"";
    EXPECT_EQ(lfo.GetShapeMode().GetNumChildObjects(), 0);
    EXPECT_EQ(lfo.GetSyncNotesMode().GetRawValue(), 0) << "no sync-notes mode recalls \"Sync Notes\"";
    EXPECT_EQ(lfo.GetMidiSync().GetNoteLength().GetRawValue(), MidiSync::kDefaultNoteLength);
    EXPECT_TRUE(lfo.GetTrigger()->IsEnabled());

    VelkProtocolMessage::LFO message;
    message.mutable_waveform()->set_value(LfoWaveformSawUp);
    message.mutable_frequency_hz()->set_value(0.5f);
    message.mutable_shape()->set_value(-40.0f);
    message.mutable_offset()->set_value(10.0f);
    message.mutable_start_phase_degrees()->set_value(-90.0f);
    // Times are stored in seconds and held in ticks, so at modulo 1 a delay of 1 second is 750 and
    // a fade of 0.5 seconds is 375.
    message.mutable_delay_secs()->set_value(1.0f);
    message.mutable_fade_secs()->set_value(0.5f);
    message.mutable_shape_mode()->set_value(VelkProtocolMessage::LFO::SHAPE_MODE_SYMMETRIC);
    message.mutable_midi_sync()->mutable_times()->set_value(4);
    lfo.Recall(message);
    EXPECT_EQ(lfo.GetFrequency().GetRawValue(), 500);
    EXPECT_EQ(lfo.GetShape().GetRawValue(), -40);
    EXPECT_EQ(lfo.GetStartPhase().GetRawValue(), -90);
    EXPECT_EQ(lfo.GetDelay().GetRawValue(), 750);
    EXPECT_EQ(lfo.GetFade().GetRawValue(), 375);
    EXPECT_EQ(lfo.GetShapeMode().GetRawValue(), 0);

    // Sends the same message through the form without sync notes. Its stored result must not carry
    // those two fields at all, not even as zeros.
    LFO common(nullptr, 1, false);
    common.Recall(message);
    VelkProtocolMessage::LFO stored;
    common.Store(stored);
    EXPECT_FALSE(stored.has_sync_notes());
    EXPECT_FALSE(stored.has_sync_notes_mode());
    EXPECT_EQ(stored.waveform().value(), LfoWaveformSawUp);
    EXPECT_FLOAT_EQ(stored.frequency_hz().value(), 0.5f);
    EXPECT_FLOAT_EQ(stored.fade_secs().value(), 0.5f);
    EXPECT_EQ(stored.shape_mode().value(), VelkProtocolMessage::LFO::SHAPE_MODE_SYMMETRIC);
    EXPECT_EQ(stored.midi_sync().times().value(), 4);

    // A stored frequency intensity beyond the modulation maximum is kept.
    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    patch.AddSlots({kLfoSlotType});
    VelkProtocolMessage::Modulator slotMessage;
    patch.Slot(0).Store(slotMessage);
    *slotMessage.mutable_lfo() = stored;
    auto* modulation = slotMessage.mutable_lfo()->mutable_frequency_hz()->mutable_modulation_list()->add_modulation();
    modulation->mutable_source()->set_type(1);
    // The intensity is stored as a frequency ratio. Nine octaves, raw 9000, give a ratio of 512,
    // which is above the modulation maximum of 5 octaves but within the intensity limit of 14.966.
    modulation->mutable_intensity()->set_float_value(std::exp2(9000.0f / 1000.0f));
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    other.AddSlots({0});
    other.Slot(0).Recall(slotMessage);
    auto* recalled = dynamic_cast<LFO*>(other.Slot(0).GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    VelkProtocolMessage::LFO again;
    recalled->Store(again);
    ASSERT_EQ(again.frequency_hz().modulation_list().modulation_size(), 1);
    // Taking log2 turns the ratio back into octaves. A recall that cut the value to the modulation
    // maximum would give 5 here.
    EXPECT_NEAR(std::log2(again.frequency_hz().modulation_list().modulation(0).intensity().float_value()), 9.0f,
                0.001f);
    // The routing was added to the slot message after stored was written, so it is taken out
    // before the plain fields are compared.
    again.mutable_frequency_hz()->clear_modulation_list();
    stored.mutable_frequency_hz()->clear_modulation_list();
    EXPECT_EQ(again.waveform().value(), stored.waveform().value());
    EXPECT_EQ(again.start_phase_degrees().value(), stored.start_phase_degrees().value());
    EXPECT_EQ(again.midi_sync().times().value(), 4);
}
// A voice's modulation context under the patch's.
class VoiceLevelContext : public ModulationContext
{
public:
    // Static, because the base class is given its address and the description must stay valid for
    // as long as the context is used.
    static constexpr ContextDescription kDescription{"Voice Source", "Voice Target"};
    VoiceLevelContext(Context* context, Object* ownerObject)
        : ModulationContext(context, nullptr, &kDescription), owner(ownerObject)
    {
    }
    Object* GetModulationContextOwnerObject() override { return owner; }
    // The answer that sets this context apart from the patch's, and so decides which parameters of
    // the LFO may use it.
    bool IsVoiceLevelModulationContext() const override { return true; }
    Object* owner;
};

class VoiceLevelOwner : public ServerObject
{
public:
    // The context is a member and gets the owner as a plain pointer. During construction it is
    // only kept, not used.
    explicit VoiceLevelOwner(Context* context) : ServerObject("Voice"), modulationContext(context, this) {}
    ModulationContext* GetModulationContext() const override
    {
        // The function is const but hands out a modifiable context, so the constness of the member
        // has to be cast away.
        return const_cast<VoiceLevelContext*>(&modulationContext);
    }
    VoiceLevelContext modulationContext;
};

// The LFO sits under the voice and the voice under the patch. The frequency finds the voice's
// context, whereas the waveform skips it and takes the one above, so sources that belong to a
// voice cannot reach it.
TEST(Lfo, TheWaveformIsModulatedOnlyFromOutsideTheVoice)
{
    Context context;
    ModulatorSlotTest::ModulatorTestPatch patch(&context);
    VoiceLevelOwner voice(&context);
    Object* child = &voice;
    patch.AddChildObjects(&child, 1, -1);
    LFO lfo(&voice, 1, true);
    Object* lfoChild = &lfo;
    voice.AddChildObjects(&lfoChild, 1, -1);

    EXPECT_EQ(lfo.GetFrequency().GetModulationContext(), &voice.modulationContext);
    EXPECT_EQ(lfo.GetWaveform().GetModulationContext(), patch.GetModulationContext());
    // Takes the children out by hand before the locals go out of scope, the inner level first. The
    // patch may have children of its own, so the voice's index is looked up.
    voice.RemoveChildObject(0, 1, false);
    patch.RemoveChildObject(patch.GetIndexOfChildObject(&voice), 1, false);
}

TEST(LfoArithmetic, FreeRunningIncrementsAndStartPhases)
{
    // 2 Hz at modulo 1: 5726623 units a tick, one cycle in 375 ticks.
    EXPECT_EQ(LFO::FreeRunIncrement(FloatVectorBase(2000.0f), FloatVectorBase(1.0f), 1)[0], 5726623);
    LfoSubRateParams params;
    // Sets up the block before use, because the loop reads the phase and the wrap mask that each
    // call leaves behind.
    params.InitializeWithTrigger();
    const IntVectorBase increment = LFO::FreeRunIncrement(FloatVectorBase(2000.0f), FloatVectorBase(1.0f), 1);
    int ticks = 0;
    do
    {
        LFO::AdvancePhaseBy(params, increment, IntVectorBase(-1), false);
        ++ticks;
    } while(params.wrapMask[0] == 0 && ticks < 1000);
    // 375 ticks fall 23 units short of the cycle: it ends in the next tick.
    EXPECT_EQ(ticks, 376);
    // 376 steps pass the end of the cycle, and the remainder is kept as the new phase: 5726623 -
    // 23 = 5726600. The product does not fit 32 bits, hence the LL constants.
    EXPECT_EQ(params.phase[0], (int32_t) (376LL * 5726623 - 2147483648LL));
    EXPECT_EQ(LFO::FreeRunIncrement(FloatVectorBase(2000.0f), FloatVectorBase(1.0f), 2)[0], 2 * 5726623)
        << "twice the units at half the tick rate";
    // The second argument is a factor on the speed: 5726623 x 1.1 is about 6299285.
    EXPECT_EQ(LFO::FreeRunIncrement(FloatVectorBase(2000.0f), FloatVectorBase(1.1f), 1)[0], 6299285);

    const struct
    {
        float degrees;
        int32_t phase;
    } starts[] = {{0.0f, 0}, {-90.0f, 0x60000000}, {90.0f, 0x20000000}, {180.0f, 0x40000000}, {-180.0f, 0x40000000}};
    for(const auto& start : starts)
        EXPECT_EQ(LFO::StartPhaseOfDegrees(start.degrees), start.phase) << start.degrees;
}

TEST(LfoArithmetic, PhaseAdvanceWrapsAndRandomSpeeds)
{
    LfoSubRateParams params;
    params.InitializeWithTrigger();
    // Lane 0 stands 0x10 below the end of the cycle, and a step of 0x20 passes it by 0x10, which
    // becomes the new phase. Lane 2 goes from 100 to 132, or 0x84, without wrapping. Lane 3 has
    // the same phase as lane 0 but is masked out.
    params.phase = IntVectorBase(0x7ffffff0, 0x7ffffff0, 100, 0x7ffffff0);
    params.randomSpeed = IntVectorBase(8192);
    LFO::AdvancePhaseBy(params, IntVectorBase(0x20), IntVectorBase(-1, -1, -1, 0), false);
    EXPECT_EQ(params.phase[0], 0x10);
    EXPECT_EQ(params.wrapMask[0], -1);
    EXPECT_EQ(params.phase[2], 0x84);
    EXPECT_EQ(params.wrapMask[2], 0);
    EXPECT_EQ(params.phase[3], 0x7ffffff0) << "a lane that is not processed stays";
    EXPECT_EQ(params.wrapMask[3], 0);

    // A random-speed lane runs at speed / 8192 and restarts from exactly 0.
    params.phase = IntVectorBase(0, 0x7ffffff0, 0, 0);
    // 8192 is normal speed, so a step of 1000 becomes 2000, 500 and 250 in the first three lanes.
    // Lane 1 wraps, and the part beyond the end is dropped instead of carried over as in the
    // normal mode.
    params.randomSpeed = IntVectorBase(16384, 4096, 2048, 8192);
    LFO::AdvancePhaseBy(params, IntVectorBase(1000), IntVectorBase(-1), true);
    EXPECT_EQ(params.phase[0], 2000);
    EXPECT_EQ(params.phase[1], 0);
    EXPECT_EQ(params.wrapMask[1], -1);
    EXPECT_EQ(params.phase[2], 250);
}

TEST(LfoArithmetic, TempoSyncLosesNoClock)
{
    // 120 BPM: 48 clocks a second, 0.064 a tick at 750 ticks a second; the clock is counted in 32.32 fixed point.
    const uint64_t advance = (uint64_t) std::llround(0.064 * 4294967296.0);
    // Passed to every call and updated there. It keeps the fraction of a phase unit that the
    // integer step leaves out, so the same variable must be used through a whole run and reset to
    // 0 for the next.
    double residue = 0.0;
    uint64_t clock = 0;
    int64_t phase = 0;
    int ticks = 0;
    while(phase < 2147483648LL && ticks < 1000)
    {
        // Works on the difference of two clock readings, as a running clock would supply it, and
        // not on the advance directly.
        const uint64_t next = clock + advance;
        phase += LFO::TempoSyncIncrement(residue, 12, 1, (double) (next - clock) / 4294967296.0);
        clock = next;
        ++ticks;
    }
    EXPECT_EQ(ticks, 375) << "a quarter note with multiplier 1 is 24 clocks";

    // A long fraction: after 10,000 ticks the phase stands where the clocks say, within one unit.
    const uint64_t odd = 0x1234567;
    residue = 0.0;
    // 64 bits, because the unwrapped sum goes past one cycle: about 44.4 clocks at 36 clocks a
    // cycle are 1.23 cycles.
    int64_t units = 0;
    for(int tick = 0; tick < 10000; ++tick)
        units += LFO::TempoSyncIncrement(residue, 9, 3, (double) odd / 4294967296.0);
    const double clocks = 10000.0 * (double) odd / 4294967296.0;
    EXPECT_NEAR((double) units, clocks / 36.0 * 2147483648.0, 1.0);
    EXPECT_GE(residue, 0.0);

    const struct
    {
        int length;
        float control;
        int expected;
    } lengths[] = {{12, 1.0f, 1}, {12, -1.0f, 24}, {12, 0.0f, 12}, {12, 0.5f, 6}, {12, -0.5f, 18}, {1, 1.0f, 1}};
    for(const auto& c : lengths)
        EXPECT_EQ(LFO::SyncNoteLength(c.length, c.control), c.expected) << c.length << " " << c.control;
}

TEST(LfoArithmetic, ShapeOffsetFadeAndJump)
{
    // The first vector is the wave and the second its jump. Lanes 0 and 1 test the two ends, and
    // lanes 2 and 3 have the same value with and without a jump.
    const ModulationValue<FloatVectorBase> wave{FloatVectorBase(1.0f, -1.0f, 0.5f, 0.5f),
                                                FloatVectorBase(0.0f, 0.0f, -1.0f, 0.0f)};
    const FloatVectorBase full(1.0f);
    // Symmetric: (1 + s) A - s A |A|; the ends stay, values between bulge for s > 0.
    ModulationValue<FloatVectorBase> out = LFO::ShapeOutput(wave, FloatVectorBase(0.5f), FloatVectorBase(0.0f), 0, full);
    EXPECT_FLOAT_EQ(out.value[0], 1.0f);
    EXPECT_FLOAT_EQ(out.value[1], -1.0f);
    // With s = 0.5 and A = 0.5 this is 0.75 - 0.125 = 0.625, so the value is pushed outward.
    EXPECT_FLOAT_EQ(out.value[2], 1.5f * 0.5f - 0.5f * 0.25f);
    // Asymmetric: A + (s / 2)(1 - A^2); the jump is ((J - 2A) J s / 2 + J) in both modes.
    out = LFO::ShapeOutput(wave, FloatVectorBase(0.5f), FloatVectorBase(0.0f), 1, full);
    EXPECT_FLOAT_EQ(out.value[2], 0.5f + 0.25f * 0.75f);
    // The shaped jump is the shaped value after the jump minus the shaped value before it. Here
    // the wave fell from 1.5 to 0.5, which shape to 1.1875 and 0.6875, a difference of -0.5.
    EXPECT_FLOAT_EQ(out.second[2], (-1.0f - 1.0f) * -1.0f * 0.25f - 1.0f);
    EXPECT_FLOAT_EQ(out.second[3], 0.0f);
    // The offset is added, the fade scales both, nothing is clipped.
    out = LFO::ShapeOutput(wave, FloatVectorBase(0.0f), FloatVectorBase(1.0f), 0, FloatVectorBase(1.0f, 1.0f, 0.5f, 0.0f));
    EXPECT_FLOAT_EQ(out.value[0], 2.0f);
    EXPECT_FLOAT_EQ(out.value[1], 0.0f);
    // The offset comes before the fade: (0.5 + 1) x 0.5 = 0.75. The jump is a difference, so the
    // offset leaves it alone and only the fade halves it to -0.5.
    EXPECT_FLOAT_EQ(out.value[2], 0.75f);
    EXPECT_FLOAT_EQ(out.second[2], -0.5f);
    EXPECT_FLOAT_EQ(out.value[3], 0.0f);
}
} // namespace LfoTest
