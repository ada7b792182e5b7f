#include "ModulatorSlotTestSupport.h"
#include "core/Object/ChildNames.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;

namespace LfoTest
{
constexpr int kLfoSlotType = 1;

TEST(Lfo, ChildrenDefaultsAndAnswers)
{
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

    LFO voice(nullptr, 1, true);
    const std::vector<std::string> names = TestSupport::ChildNames(voice);
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[10], "Sync Notes");
    EXPECT_EQ(names[11], "Sync Notes Mode");
    EXPECT_EQ(names[12], "MIDI Sync");
    EXPECT_FALSE(voice.VoiceModulatorUsingPatchMode());
    voice.GetSyncNotes().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_FALSE(voice.VoiceModulatorUsingPatchMode()) << "\"Sync Notes\" mode";
    voice.GetSyncNotesMode().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_TRUE(voice.VoiceModulatorUsingPatchMode()) << "\"Free Run\" mode";
}

TEST(Lfo, StartPhaseSettingsFollowTheWaveform)
{
    LFO lfo(nullptr, 1, false);
    EXPECT_TRUE(lfo.GetStartPhaseRandom().IsEnabled());
    EXPECT_TRUE(lfo.GetStartPhase().IsEnabled());
    lfo.GetStartPhaseRandom().SetValue(ParameterValue::Int32(1), Object::Internal);
    EXPECT_TRUE(lfo.GetStartPhaseRandom().IsEnabled());
    EXPECT_FALSE(lfo.GetStartPhase().IsEnabled());
    for(int waveform = LfoWaveformRandomLevel; waveform <= LfoWaveformRandomTimeVector; ++waveform)
    {
        lfo.GetWaveform().SetValue(ParameterValue::Int32(waveform), Object::Internal);
        EXPECT_FALSE(lfo.GetStartPhaseRandom().IsEnabled()) << waveform;
        EXPECT_FALSE(lfo.GetStartPhase().IsEnabled()) << waveform;
    }
    lfo.GetWaveform().SetValue(ParameterValue::Int32(LfoWaveformSine), Object::Internal);
    lfo.GetStartPhaseRandom().SetValue(ParameterValue::Int32(0), Object::Internal);
    EXPECT_TRUE(lfo.GetStartPhase().IsEnabled());
}

TEST(Lfo, Descriptors)
{
    const FrequencyParamDescriptor& frequency = FrequencyParamDescriptor::Instance;
    EXPECT_STREQ(frequency.GetName(), "LFO Frequency");
    EXPECT_EQ(frequency.GetMinValue(), 1);
    EXPECT_EQ(frequency.GetMaxValue(), 32000);
    EXPECT_EQ(frequency.ConvertValueToText(ParameterValue::Int32(2000)), "2.000");
    EXPECT_EQ(frequency.GetUnitText(), "Hz");
    EXPECT_FLOAT_EQ(frequency.ConvertValueToStorage(ParameterValue::Int32(2000)).GetFloat(), 2.0f);
    EXPECT_TRUE(frequency.ShouldSmooth());
    EXPECT_EQ(frequency.GetCoarseChangeMultiplier(), 1);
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
    EXPECT_NEAR(frequency.GetValueWithModulations(2000.0f, FloatVectorBase(0.0f), 0.5f)[0], 8000.0f, 1.0f);
    const FloatVectorBase octaves = frequency.GetValueWithModulations(
        2000.0f, FloatVectorBase(1000.0f / 9966.0f, -1000.0f / 9966.0f, 1.0f, -1.0f), 0.0f);
    EXPECT_NEAR(octaves[0], 4000.0f, 0.5f);
    EXPECT_NEAR(octaves[1], 1000.0f, 0.5f);
    EXPECT_EQ(octaves[2], 32000.0f);
    EXPECT_NEAR(octaves[3], 2000.0f * std::exp2(-9.966f), 0.001f);

    EXPECT_EQ(LFO::sParamDescWaveform.ConvertValueToText(ParameterValue::Int32(13)), "Random1 (S/H)");
    EXPECT_TRUE(LFO::sParamDescWaveform.CanModulate());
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
        EXPECT_EQ(lfo.GetFadeTimeDescriptor().GetMaxValue(), (int) std::round(9.9 * 750 / modulo));
        EXPECT_TRUE(lfo.GetFadeTimeDescriptor().CanModulate());
    }
}

TEST(Lfo, RecallOfAbsentFieldsAndARoundTripThroughTheSlot)
{
    LFO lfo(nullptr, 1, true);
    EXPECT_EQ(lfo.GetShapeMode().GetRawValue(), 0) << "a new LFO is symmetric";
    lfo.GetSyncNotesMode().SetValue(ParameterValue::Int32(1), Object::Internal);
    lfo.GetShapeMode().CreateChildObjectsAt(-1, 1, Object::Internal);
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
    modulation->mutable_intensity()->set_float_value(std::exp2(9000.0f / 1000.0f));
    ModulatorSlotTest::ModulatorTestPatch other(&context);
    other.AddSlots({0});
    other.Slot(0).Recall(slotMessage);
    auto* recalled = dynamic_cast<LFO*>(other.Slot(0).GetDynamicObject());
    ASSERT_NE(recalled, nullptr);
    VelkProtocolMessage::LFO again;
    recalled->Store(again);
    ASSERT_EQ(again.frequency_hz().modulation_list().modulation_size(), 1);
    EXPECT_NEAR(std::log2(again.frequency_hz().modulation_list().modulation(0).intensity().float_value()), 9.0f,
                0.001f);
    again.mutable_frequency_hz()->clear_modulation_list();
    stored.mutable_frequency_hz()->clear_modulation_list();
    EXPECT_EQ(again.waveform().value(), stored.waveform().value());
    EXPECT_EQ(again.start_phase_degrees().value(), stored.start_phase_degrees().value());
    EXPECT_EQ(again.midi_sync().times().value(), 4);
}
} // namespace LfoTest
