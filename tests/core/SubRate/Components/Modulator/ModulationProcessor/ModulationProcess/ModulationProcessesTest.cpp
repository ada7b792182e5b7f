/*
 * Drives the modulation processes through a dynamic slot in a test patch and compares their
 * results with worked numbers. The fixture swaps the process in the slot, gives it a state block
 * in its own buffer, and passes four lanes through Initialize and then Calculate. A lane source in
 * the patch stands behind the source selectors, so a test can move a control while a process runs.
 * Other tests check tick counts of attack and decay times, the rows that selectors add to the
 * modulation matrix, parameter order and defaults, and the stored messages with their units and
 * the values read for absent fields.
 */
#include "EngineTestKit.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/DynamicModulationProcess.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ModulationProcessesTest
{
using namespace Orvane;
using EngineTestKit::TestPatch;
using Type = ModulationProcessType;

using Lanes = std::array<float, 4>;

/** A process slot under the kit's patch (so that selectors find the lane source, id 400), with the state block
    of its process. */
struct ProcessFixture : ::testing::Test
{
    ProcessFixture()
    {
        Object* child = &slot;
        tree.patch.AddChildObjects(&child, 1, -1);
    }
    // The slot leaves the patch while both are still alive. Members are destroyed in reverse
    // order, slot before tree, so without this step the patch would still list a slot that is
    // gone. The state has to be ended by hand too, since nothing else runs its destructor.
    ~ProcessFixture() override
    {
        DestroyState();
        tree.patch.RemoveChildObject(0, 1, false);
    }

    // Replaces the process in the slot and builds its state block. The returned reference holds
    // only until the type changes again, so later steps go through Process(), which asks the slot
    // anew.
    ModulationProcessBase& Use(Type type)
    {
        // The old state goes first, because the new process builds its own state in the same
        // storage.
        DestroyState();
        // Through Off, so that each use starts from a new process with its defaults.
        Object* typeParameter = slot.GetMutableChildObject("Type");
        typeParameter->SetValue(ParameterValue::Int32(static_cast<int>(Type::Off)), Object::Internal);
        typeParameter->SetValue(ParameterValue::Int32(static_cast<int>(type)), Object::Internal);
        state = Process().CreateProcessSubRateParams(storage);
        return Process();
    }
    ModulationProcessBase& Process() { return *slot.GetDynamicObject(); }
    // Takes the raw integer of the parameter, such as 5000 for 50 % or 750 ticks for a time. An
    // unknown name ends only this helper, as a fatal assertion returns from the function it stands
    // in; the calling test goes on with the failure recorded.
    void Set(const char* name, int value)
    {
        Object* parameter = Process().GetMutableChildObject(name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->SetValue(ParameterValue::Int32(value), Object::Internal);
    }
    int Get(const char* name) { return Process().GetMutableChildObject(name)->GetValue().GetInt32(); }
    void Initialize(const Lanes& input)
    {
        // The mask of -1 has all bits set in the four lanes, so all of them start anew. A test
        // that restarts single lanes calls the process directly with its own mask.
        Process().Initialize(FloatVectorBase::Load(input.data()), &data, state, IntVectorBase(-1));
    }
    Lanes Calculate(const Lanes& input)
    {
        const FloatVectorBase out =
            Process().Calculate(FloatVectorBase::Load(input.data()), &data, state, IntVectorBase(-1));
        Lanes lanes;
        out.Store(lanes.data());
        return lanes;
    }
    void DestroyState()
    {
        // The state lies in the fixture's storage and not on the heap, so its destructor is called
        // directly and nothing is deleted. Clearing the pointer lets Use and the fixture's
        // destructor both call this without ending a state twice.
        if(state != nullptr)
            state->~ModulationProcessBaseSubRateParams();
        state = nullptr;
    }

    EngineTestKit::TestTree tree;
    DynamicModulationProcess slot{"0"};
    EngineTestKit::TestSourceData data;
    // Sized by the base class constant and aligned to 16 bytes, the width of four float lanes, so
    // one buffer serves whichever process is in the slot.
    alignas(16) unsigned char storage[ModulationProcessBase::kMaxSubRateParamsSize];
    ModulationProcessBaseSubRateParams* state = nullptr;
};

struct FormulaCase
{
    const char* name;
    Type type;
    // Set in this order on a fresh process, so a parameter that is not listed keeps its default.
    std::vector<std::pair<const char*, int>> settings; // percents in hundredths
    float laneSource;                                  // the value of source 400 in every lane
    Lanes input;
    Lanes expected;
};

constexpr int kLane = TestPatch::kLaneSourceId;

// Runs each row on a new process. In the first gate row the control is the input itself and the
// threshold is 0: 0.3 passes through, 0 passes too because equal counts as above, and -0.5 gives
// the fixed value 0 of the below side. In the second the control equals the threshold of 0.5, so
// the above side answers with its source, 0.5, in every lane and the input plays no part.
TEST_F(ProcessFixture, FormulasOverInputsInTheUnitRange)
{
    // Beyond a 32-bit integer, as 3e9 is against 2147483647, so a plain conversion could not hold
    // it; the result must end at 1 or -1. The quantize rows fit x * (steps + 1), cut toward 0,
    // clipped to the steps and divided by them. With 2 steps, 0.4 gives 1.2, then 1, then 0.5; 0.7
    // gives 2.1, then 2, then 1; 0.3 gives 0.9, then 0. Rounding x * 2 instead would put 0.7 at
    // 0.5.
    const float big = 1e20f;
    // Offset: -1 * 2 - 1 = -3. Sum: 0.5 * -1 + -1 = -1.5. Scale with source -1 at 50 % expects a
    // factor of 0.5, which 1 + source * amount gives and the bare product -0.5 does not. Symmetric
    // shape fits x + s * x * (1 - |x|): 0.5 + 0.25 = 0.75 for s = 1 and 0.25 for s = -1.
    // Asymmetric shape fits x + s * (1 - x * x) / 2: 0.5 + 0.375 = 0.875. Both leave -1 and 1 in
    // place.
    const FormulaCase cases[] = {
        {"gate: 0 counts as above, negative inputs give the fixed 0",
         Type::Gate,
         {{"Control Source Mode", 1}, {"Above Threshold Mode", 2}},
         0.0f,
         {-0.5f, 0.0f, 0.3f, -1.0f},
         {0.0f, 0.0f, 0.3f, 0.0f}},
        {"gate on a control source at 50 %, above a source, below fixed -25 %",
         Type::Gate,
         {{"Control Source", kLane},
          {"Threshold", 5000},
          {"Above Threshold Mode", 1},
          {"Above Threshold Source", kLane},
          {"Below Threshold Fixed Value", -2500}},
         0.5f,
         {-1.0f, 0.0f, 0.2f, 1.0f},
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"gate below the threshold takes the below side",
         Type::Gate,
         {{"Control Source", kLane}, {"Threshold", 5000}, {"Below Threshold Mode", 2}},
         0.4f,
         {-1.0f, 0.0f, 0.2f, 1.0f},
         {-1.0f, 0.0f, 0.2f, 1.0f}},
        {"offset level 200 %, offset -100 % maps [-1, 1] onto [-3, 1]",
         Type::Offset,
         {{"Level", 20000}, {"Offset", -10000}},
         0.0f,
         {-1.0f, 0.0f, 0.5f, 1.0f},
         {-3.0f, -1.0f, 0.0f, 1.0f}},
        {"offset defaults pass the input",
         Type::Offset,
         {},
         0.0f,
         {-1.0f, -0.25f, 0.5f, 1.0f},
         {-1.0f, -0.25f, 0.5f, 1.0f}},
        {"scale without a source: x times the main amount",
         Type::Scale,
         {{"Main Input Amount", -5000}},
         0.0f,
         {-1.0f, 0.0f, 0.5f, 1.0f},
         {0.5f, 0.0f, -0.25f, -0.5f}},
        {"scale: the source scales the input",
         Type::Scale,
         {{"Scale Source", kLane}, {"Scale Source Amount", 5000}, {"Main Input Amount", 10000}},
         -1.0f,
         {-1.0f, 0.0f, 0.5f, 1.0f},
         {-0.5f, 0.0f, 0.25f, 0.5f}},
        {"sum without a source: x times the main amount",
         Type::Sum,
         {{"Main Input Amount", 2500}},
         0.0f,
         {-1.0f, 0.0f, 0.5f, 1.0f},
         {-0.25f, 0.0f, 0.125f, 0.25f}},
        {"sum: source times its amount plus the input",
         Type::Sum,
         {{"Sum Source", kLane}, {"Sum Source Amount", -10000}},
         0.5f,
         {-1.0f, 0.0f, 0.5f, 1.0f},
         {-1.5f, -0.5f, 0.0f, 0.5f}},
        {"shape symmetric s = 1",
         Type::Shape,
         {{"Shape", 10000}},
         0.0f,
         {0.5f, -0.5f, 0.0f, 1.0f},
         {0.75f, -0.75f, 0.0f, 1.0f}},
        {"shape symmetric s = -1 flattens near 0",
         Type::Shape,
         {{"Shape", -10000}},
         0.0f,
         {0.5f, -0.5f, -1.0f, 1.0f},
         {0.25f, -0.25f, -1.0f, 1.0f}},
        {"shape asymmetric s = 1",
         Type::Shape,
         {{"Shape", 10000}, {"Mode", 1}},
         0.0f,
         {0.0f, 0.5f, -1.0f, 1.0f},
         {0.5f, 0.875f, -1.0f, 1.0f}},
        {"quantize 1 step: the band of 0",
         Type::Quantize,
         {{"Steps", 1}},
         0.0f,
         {-0.49f, 0.49f, 0.0f, -0.0f},
         {0.0f, 0.0f, 0.0f, 0.0f}},
        {"quantize 1 step: the outer bands",
         Type::Quantize,
         {{"Steps", 1}},
         0.0f,
         {0.5f, -0.5f, 1.0f, -1.0f},
         {1.0f, -1.0f, 1.0f, -1.0f}},
        {"quantize 2 steps", Type::Quantize, {}, 0.0f, {0.4f, 0.7f, 0.3f, -0.4f}, {0.5f, 1.0f, 0.0f, -0.5f}},
        {"quantize saturates beyond the int range",
         Type::Quantize,
         {{"Steps", 32}},
         0.0f,
         {big, -big, 3e9f, -3e9f},
         {1.0f, -1.0f, 1.0f, -1.0f}},
        {"off passes the input", Type::Off, {}, 0.0f, {-1.0f, 0.0f, 0.5f, 1.0f}, {-1.0f, 0.0f, 0.5f, 1.0f}},
    };
    for(const FormulaCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Use(c.type);
        for(const auto& [name, value] : c.settings)
            Set(name, value);
        // Set before Initialize, so that a process which captures its source there sees the same
        // value as in Calculate.
        tree.patch.laneSource.Set(c.laneSource);
        Initialize(c.input);
        const Lanes out = Calculate(c.input);
        for(int lane = 0; lane < 4; ++lane)
            EXPECT_FLOAT_EQ(out[lane], c.expected[lane]) << "lane " << lane;
    }
}

// The captured lanes differ in sign while each later source value is the same in all lanes. A gate
// that followed the live source would give four equal lanes, so the alternating result shows that
// the capture decides.
TEST_F(ProcessFixture, GateAtNoteOnOnlySwitchesOnTheCapturedControl)
{
    Use(Type::Gate);
    Set("Control Source", kLane);
    Set("Control at Note-On Only", 1);
    Set("Threshold", 0);
    Set("Above Threshold Fixed Value", 10000);
    Set("Below Threshold Fixed Value", -10000);
    tree.patch.laneSource.values = {0.5f, -0.5f, 0.5f, -0.5f};
    Initialize({0.0f, 0.0f, 0.0f, 0.0f});
    for(float moved : {-1.0f, 1.0f, 0.0f})
    {
        tree.patch.laneSource.Set(moved);
        EXPECT_EQ(Calculate({0.0f, 0.0f, 0.0f, 0.0f}), (Lanes{1.0f, -1.0f, 1.0f, -1.0f})) << moved;
    }
    // Only the lanes of the mask capture again.
    tree.patch.laneSource.Set(-1.0f);
    // Lane 0 captures -1 and turns from 1 to -1. Lane 2 is the proof for the mask: it keeps its
    // captured 0.5 and stays at 1 although the source is now -1 there as well.
    Process().Initialize(FloatVectorBase(0.0f), &data, state, IntVectorBase(-1, 0, 0, 0));
    EXPECT_EQ(Calculate({0.0f, 0.0f, 0.0f, 0.0f}), (Lanes{-1.0f, -1.0f, 1.0f, -1.0f}));
    // Off again, the live source decides.
    Set("Control at Note-On Only", 0);
    // No new Initialize is needed. 0.25 lies above the threshold 0, so lanes 0, 1 and 3, whose
    // captured controls were negative, change to 1.
    tree.patch.laneSource.Set(0.25f);
    EXPECT_EQ(Calculate({0.0f, 0.0f, 0.0f, 0.0f}), (Lanes{1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST_F(ProcessFixture, SmoothRisesWithAttackAndFallsWithDecay)
{
    // Rise and fall go by the direction of the change and not by its size: from 0 to -0.5 is a
    // fall and uses the decay. Each lane picks its own time, which is why one call can show both.
    Use(Type::Smooth);
    Set("Attack", 0);
    Set("Decay", 100);
    Initialize({0.0f, 0.0f, 0.0f, 0.0f});
    // Attack 0 follows a rise at once; a fall moves by k(100) = 1 - 2^(-4.6051702 / 100) of the step.
    Lanes out = Calculate({1.0f, 0.5f, -0.5f, 0.0f});
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.5f);
    // k(100) is about 0.0314, so one tick moves this lane from 0 to about -0.0157.
    EXPECT_NEAR(out[2], -0.5f * (1.0f - std::exp2(-0.046051702f)), 1e-6f);
    EXPECT_EQ(out[3], 0.0f);
    // Lanes 0 and 1 start at 1 and 0.5 and fall toward 0 with the decay of 100 ticks, so after as
    // many ticks about 0.041 and 0.021 are left.
    for(int tick = 0; tick < 100; ++tick)
        out = Calculate({0.0f, 0.0f, 0.0f, 0.0f});
    // After T ticks 2^-4.6051702 (about 4.1 %) of the step remains.
    const float remaining = std::exp2(-4.6051702f);
    EXPECT_NEAR(out[0], remaining, 1e-4f);
    EXPECT_NEAR(out[1], 0.5f * remaining, 1e-4f);
    EXPECT_NEAR(remaining, 0.041f, 0.001f);

    // Rising with an attack time; Initialize jumps to the input.
    Set("Attack", 750);
    // Jumping to -1 makes the step to 1 a full 2. After 750 ticks about 2 * 0.041 of it is
    // missing, so the lane stands near 0.918.
    Initialize({-1.0f, -1.0f, -1.0f, -1.0f});
    for(int tick = 0; tick < 750; ++tick)
        out = Calculate({1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_NEAR(out[0], 1.0f - 2.0f * remaining, 1e-4f);
}

TEST(AttackDecayTimeParameterDescriptor, CountsProcessorTicksWithItsTaper)
{
    // The argument is the processor modulo. At 1 there are 750 ticks in a second, so the range of
    // 7500 ticks spans 10 seconds and 375 ticks are stored as 0.5.
    const AttackDecayTimeParameterDescriptor everyTick(1);
    EXPECT_STREQ(everyTick.GetName(), "Time");
    EXPECT_EQ(everyTick.GetMinValue(), 0);
    EXPECT_EQ(everyTick.GetMaxValue(), 7500);
    EXPECT_FALSE(everyTick.CanModulate());
    EXPECT_EQ(everyTick.GetUnitText(), "sec");
    EXPECT_EQ(everyTick.ConvertValueToText(ParameterValue::Int32(750)), "1.0000");
    EXPECT_FLOAT_EQ(everyTick.ConvertValueToStorage(ParameterValue::Int32(375)).GetFloat(), 0.5f);
    // The taper gives short times most of the travel: the middle of the control is 146 ticks,
    // where a linear one would give 3750.
    const float positions[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const int values[] = {0, 17, 146, 1177, 7500};
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(everyTick.TransformControlPositionToValue(positions[i], false, 1.0f).GetInt32(), values[i])
            << positions[i];

    // A processor that runs every third interval: 250 ticks per second.
    const AttackDecayTimeParameterDescriptor everyThird(3);
    // The range still spans 10 seconds, 2500 / 250, and the middle position lands near a third of
    // the 146 ticks above, so a control position means about the same time at either rate.
    EXPECT_EQ(everyThird.GetMaxValue(), 2500);
    EXPECT_EQ(everyThird.TransformControlPositionToValue(0.5f, false, 1.0f).GetInt32(), 48);
}

TEST(ModulationProcessSmooth, TakesItsTicksFromTheProcessorModulo)
{
    ModulationProcessSmooth smooth(3, "");
    EXPECT_EQ(smooth.GetTimeDescriptor().GetScale(), 250.0f);
    smooth.GetMutableChildObject("Attack")->SetValue(ParameterValue::Int32(125), Object::Internal);
    VelkProtocolMessage::ModulationProcessSmooth message;
    // The message holds seconds, not ticks: 125 / 250 = 0.5. The same 125 ticks at modulo 1 would
    // be about 0.167 seconds.
    smooth.Store(message);
    EXPECT_FLOAT_EQ(message.attack_secs(), 0.5f);
}

TEST_F(ProcessFixture, OnlyGateScaleAndSumUseTheVoiceSources)
{
    // The selectors need a source under an id to find it, so the lane source is entered under each
    // of the nonzero ids tried below.
    for(ModulationSourceId id : {309, 313, 707, 962, 308, 314, 706})
        tree.patch.modulationContext.sources[id] = &tree.patch.laneSource;
    struct UseCase
    {
        Type type;
        const char* selector;
    };
    const UseCase users[] = {{Type::Gate, "Control Source"},
                             {Type::Gate, "Below Threshold Source"},
                             {Type::Gate, "Above Threshold Source"},
                             {Type::Scale, "Scale Source"},
                             {Type::Sum, "Sum Source"}};
    // The ids sit on both sides of the limits: 309 and 313 count as voice sources while 308 and
    // 314 do not, and 707 counts while 706 does not. 0 is the selector's default, without a
    // source.
    const std::pair<ModulationSourceId, bool> ids[] = {{309, true},  {313, true},  {707, true},  {962, true},
                                                       {308, false}, {314, false}, {706, false}, {0, false}};
    for(const UseCase& user : users)
    {
        // A new process for each selector leaves the gate's other two at 0, so only the one under
        // test can change the answer. The gate's output modes stay at 0, the fixed value, and a
        // voice source in a threshold selector still counts.
        Use(user.type);
        EXPECT_FALSE(Process().UsesVoiceModulationSource()) << user.selector;
        for(const auto& [id, uses] : ids)
        {
            Set(user.selector, id);
            // Makes sure the selector took the id; otherwise the false rows could pass with no
            // source selected.
            ASSERT_EQ(Get(user.selector), id);
            EXPECT_EQ(Process().UsesVoiceModulationSource(), uses) << user.selector << " " << id;
        }
    }
    for(Type other : {Type::Off, Type::Offset, Type::Shape, Type::Smooth, Type::Quantize})
        EXPECT_FALSE(Use(other).UsesVoiceModulationSource());
}

TEST_F(ProcessFixture, ProcessSelectorsAreRowsOfTheModulationMatrixWhileTheProcessLives)
{
    // Rows must go with their process as well as come with it: changing from gate to scale leaves
    // one extra row, not four, and offset has no selector and brings the count back to the start.
    ModulationMatrix& matrix = tree.patch.modulationContext.GetModulationMatrix();
    const int before = matrix.GetNumChildObjects();
    Use(Type::Gate);
    EXPECT_EQ(matrix.GetNumChildObjects(), before + 3);
    Use(Type::Scale);
    EXPECT_EQ(matrix.GetNumChildObjects(), before + 1);
    Use(Type::Offset);
    EXPECT_EQ(matrix.GetNumChildObjects(), before);
}

TEST_F(ProcessFixture, ParametersInOrderWithTheirDescriptorsAndDefaults)
{
    struct ParameterCase
    {
        const char* name;
        // Null for the source selectors, for which the descriptor checks are skipped.
        const char* descriptor;
        int defaultValue;
    };
    struct ProcessCase
    {
        Type type;
        std::vector<ParameterCase> parameters;
    };
    const ProcessCase processes[] = {
        {Type::Gate,
         {{"Control Source", nullptr, 0},
          {"Control at Note-On Only", "Bool Non-Modulatable", 0},
          {"Control Source Mode", "Modulation Process Gate Control Source Mode", 0},
          {"Threshold", "PercentHundredths Signed", 0},
          {"Below Threshold Mode", "Modulation Process Gate Output Mode", 0},
          {"Below Threshold Source", nullptr, 0},
          {"Below Threshold Fixed Value", "PercentHundredths Signed", 0},
          {"Above Threshold Mode", "Modulation Process Gate Output Mode", 0},
          {"Above Threshold Source", nullptr, 0},
          {"Above Threshold Fixed Value", "PercentHundredths Signed", 0}}},
        {Type::Offset,
         {{"Level", "Modulation Process Offset Level", 10000}, {"Offset", "Modulation Process Offset Offset", 0}}},
        {Type::Scale,
         {{"Main Input Amount", "Modulation Process Scale Amount", 10000},
          {"Scale Source", nullptr, 0},
          {"Scale Source Amount", "Modulation Process Scale Amount", 10000}}},
        {Type::Shape, {{"Shape", "PercentHundredths Signed", 0}, {"Mode", "Modulation Process Shape Mode", 0}}},
        {Type::Smooth, {{"Attack", "Time", 0}, {"Decay", "Time", 0}}},
        {Type::Sum,
         {{"Main Input Amount", "Modulation Process Sum Amount", 10000},
          {"Sum Source", nullptr, 0},
          {"Sum Source Amount", "Modulation Process Sum Amount", 10000}}},
        {Type::Quantize, {{"Steps", "Modulation Process Quantize Steps", 2}}},
    };
    for(const ProcessCase& process : processes)
    {
        ModulationProcessBase& object = Use(process.type);
        SCOPED_TRACE(slot.GetMutableChildObject("Type")->ConvertValueToText(
            ParameterValue::Int32(static_cast<int>(process.type))));
        // Fatal, because the loop uses the same index for the expected list and would read past
        // its end if the process had more children.
        ASSERT_EQ(object.GetNumChildObjects(), static_cast<int>(process.parameters.size()));
        for(int i = 0; i < object.GetNumChildObjects(); ++i)
        {
            // Matched by position, so a new parameter or a changed order in a process has to be
            // repeated in the table.
            const ParameterCase& expected = process.parameters[static_cast<size_t>(i)];
            Object* parameter = object.GetMutableChildObject(i);
            EXPECT_STREQ(parameter->GetName(), expected.name);
            EXPECT_EQ(parameter->GetValue().GetInt32(), expected.defaultValue) << expected.name;
            if(expected.descriptor != nullptr)
            {
                EXPECT_STREQ(parameter->GetParameterDescriptor()->GetName(), expected.descriptor);
                EXPECT_FALSE(parameter->GetParameterDescriptor()->CanModulate()) << expected.name;
            }
        }
    }
    // Texts of the enumerations and ranges of the amounts.
    const auto& outputMode = ModulationProcessGate::sParamDescGateOutputMode;
    EXPECT_EQ(outputMode.GetParameterType(), ParameterDescriptor::StringList);
    EXPECT_EQ(outputMode.ConvertValueToText(ParameterValue::Int32(2)), "Process Input Value");
    // An index past the last text gives an empty string.
    EXPECT_EQ(outputMode.ConvertValueToText(ParameterValue::Int32(3)), "");
    EXPECT_EQ(ModulationProcessGate::sParamDescGateControlSourceMode.ConvertValueToText(ParameterValue::Int32(1)),
              "Process Input");
    EXPECT_EQ(ModulationProcessShape::sParamDescShapeMode.ConvertValueToText(ParameterValue::Int32(1)), "Asymmetric");
    EXPECT_EQ(ModulationProcessOffset::sParamDescOffsetLevel.GetMinValue(), -20000);
    EXPECT_EQ(ModulationProcessOffset::sParamDescOffset.GetMaxValue(), 20000);
    EXPECT_EQ(ModulationProcessScale::sParamDescScaleAmount.GetMinValue(), -10000);
    EXPECT_EQ(ModulationProcessSum::sParamDescSumAmount.ConvertValueToText(ParameterValue::Int32(2550)), "+25.50");
    EXPECT_EQ(ModulationProcessQuantize::sParamDescNumSteps.GetMaxValue(), 32);
    EXPECT_FALSE(ModulationProcessQuantize::sParamDescNumSteps.ShouldSmooth());
}

// Storage.

template <class Message>
Message StoredMessage(const ModulationProcessBase& process)
{
    std::string bytes;
    // Expectations and not assertions, since a fatal assertion needs a function that returns void.
    // After a failure the caller still gets a message, with whatever was parsed.
    EXPECT_TRUE(process.WriteToBuffer(&bytes));
    Message message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

TEST_F(ProcessFixture, EachProcessKeepsItsValuesThroughItsMessage)
{
    struct RoundTrip
    {
        Type type;
        std::vector<std::pair<const char*, int>> settings;
    };
    // Several values sit at or next to the ends of their ranges, such as -19999, 7500 and 32. The
    // smallest ones, 3 hundredths and 1 tick, go out as 0.03 % and 1/750 second, and must come
    // back as the same integers after the float conversion.
    const RoundTrip trips[] = {
        {Type::Gate,
         {{"Control Source", kLane},
          {"Control at Note-On Only", 1},
          {"Control Source Mode", 1},
          {"Threshold", -2550},
          {"Below Threshold Mode", 2},
          {"Below Threshold Source", kLane},
          {"Below Threshold Fixed Value", 1234},
          {"Above Threshold Mode", 1},
          {"Above Threshold Source", kLane},
          {"Above Threshold Fixed Value", -10000}}},
        {Type::Offset, {{"Level", -19999}, {"Offset", 15050}}},
        {Type::Scale, {{"Main Input Amount", -7525}, {"Scale Source", kLane}, {"Scale Source Amount", 3}}},
        {Type::Shape, {{"Shape", 4000}, {"Mode", 1}}},
        {Type::Shape, {{"Shape", -9999}, {"Mode", 0}}},
        {Type::Smooth, {{"Attack", 7500}, {"Decay", 1}}},
        {Type::Sum, {{"Main Input Amount", 1}, {"Sum Source", kLane}, {"Sum Source Amount", -10000}}},
        {Type::Quantize, {{"Steps", 32}}},
    };
    for(const RoundTrip& trip : trips)
    {
        Use(trip.type);
        for(const auto& [name, value] : trip.settings)
            Set(name, value);
        std::string bytes;
        ASSERT_TRUE(slot.WriteToBuffer(&bytes));
        // Discards the process and its values, so what is read back can come only from the bytes,
        // and the slot has to create the process from the stored type. The state block remains
        // that of Off after the read, so this loop never calls Initialize or Calculate.
        Use(Type::Off);
        ASSERT_TRUE(slot.ReadFromBuffer(bytes));
        ASSERT_EQ(slot.GetDynamicObjectType(), trip.type);
        for(const auto& [name, value] : trip.settings)
            EXPECT_EQ(Get(name), value) << name;
    }
}

TEST_F(ProcessFixture, StoredFieldsInTheirUnits)
{
    Use(Type::Gate);
    Set("Threshold", -2550);
    Set("Above Threshold Fixed Value", 5000);
    Set("Control Source Mode", 1);
    Set("Below Threshold Mode", 2);
    const auto gate = StoredMessage<VelkProtocolMessage::ModulationProcessGate>(Process());
    EXPECT_FLOAT_EQ(gate.control_threshold_signed_percent(), -25.5f);
    EXPECT_EQ(gate.control_source_mode(), VelkProtocolMessage::ModulationProcessGate::PROCESS_INPUT);
    EXPECT_EQ(gate.below_threshold().mode(), VelkProtocolMessage::ModulationProcessGate_Threshold::PROCESS_INPUT_VALUE);
    EXPECT_FLOAT_EQ(gate.above_threshold().value_signed_percent(), 50.0f);

    Use(Type::Smooth);
    // 1125 ticks at 750 per second are 1.5 seconds.
    Set("Decay", 1125);
    EXPECT_FLOAT_EQ(StoredMessage<VelkProtocolMessage::ModulationProcessSmooth>(Process()).decay_secs(), 1.5f);

    Use(Type::Quantize);
    Set("Steps", 7);
    const auto quantize = StoredMessage<VelkProtocolMessage::ModulationProcessQuantize>(Process());
    EXPECT_EQ(quantize.steps(), 7);
    // Field number 1 must stay out of this message; a field added under it fails here.
    EXPECT_EQ(VelkProtocolMessage::ModulationProcessQuantize::descriptor()->FindFieldByNumber(1), nullptr);
    EXPECT_EQ(std::string(Process().GetStorageTypeName()), "ModulationProcessQuantize");
}

TEST_F(ProcessFixture, ShapeIsStoredTwiceAndRecalledFromEitherField)
{
    using ShapeMessage = VelkProtocolMessage::ModulationProcessShape;
    Use(Type::Shape);
    Set("Shape", 4000);
    ShapeMessage symmetric = StoredMessage<ShapeMessage>(Process());
    // This field is a message around the value, so a reader can tell an absent shape from a stored
    // 0. The original field is a plain float and has no such difference. It carries the opposite
    // sign in symmetric mode, -40 for 40 %, and the same sign in asymmetric mode.
    EXPECT_FLOAT_EQ(symmetric.shape_signed_percent().value(), 40.0f);
    EXPECT_FLOAT_EQ(symmetric.original_shape_signed_percent(), -40.0f);
    EXPECT_EQ(symmetric.mode(), ShapeMessage::SYMMETRIC);
    Set("Mode", 1);
    EXPECT_FLOAT_EQ(StoredMessage<ShapeMessage>(Process()).original_shape_signed_percent(), 40.0f);

    struct RecallCase
    {
        const char* name;
        // When false, the field is left out of the message and the shape value beside it is not
        // used.
        bool withShape;
        float shape;
        float original;
        ShapeMessage::Mode mode;
        int expected;
    };
    const RecallCase cases[] = {
        {"original only, symmetric: negated", false, 0.0f, 40.0f, ShapeMessage::SYMMETRIC, -4000},
        {"original only, asymmetric", false, 0.0f, 40.0f, ShapeMessage::ASYMMETRIC, 4000},
        {"shape field wins", true, 12.5f, 40.0f, ShapeMessage::SYMMETRIC, 1250},
        {"empty message", false, 0.0f, 0.0f, ShapeMessage::SYMMETRIC, 0},
    };
    for(const RecallCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A value that no row expects, so that the 0 of the empty message proves the parameter was
        // written and not left alone.
        Set("Shape", 777);
        ShapeMessage message;
        message.set_original_shape_signed_percent(c.original);
        message.set_mode(c.mode);
        if(c.withShape)
            message.mutable_shape_signed_percent()->set_value(c.shape);
        ASSERT_TRUE(Process().ReadFromBuffer(message.SerializeAsString()));
        EXPECT_EQ(Get("Shape"), c.expected);
        EXPECT_EQ(Get("Mode"), static_cast<int>(c.mode));
    }
}

TEST_F(ProcessFixture, AbsentSourcesAndThresholdsRecallTheirDefaults)
{
    // The parameters first move away from 0, so a read that skipped absent parts would leave the
    // old values and fail.
    Use(Type::Gate);
    Set("Control Source", kLane);
    Set("Below Threshold Mode", 1);
    Set("Below Threshold Source", kLane);
    Set("Below Threshold Fixed Value", 3000);
    Set("Above Threshold Mode", 2);
    VelkProtocolMessage::ModulationProcessGate message;
    message.set_control_threshold_signed_percent(10.0f);
    // Only the value is set in this part, so its mode reads as 0 and replaces the 2 from before.
    // The below part is absent altogether, which resets its mode, source and fixed value.
    message.mutable_above_threshold()->set_value_signed_percent(-20.0f);
    ASSERT_TRUE(Process().ReadFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(Get("Control Source"), 0);
    EXPECT_EQ(Get("Threshold"), 1000);
    EXPECT_EQ(Get("Below Threshold Mode"), 0);
    EXPECT_EQ(Get("Below Threshold Source"), 0);
    EXPECT_EQ(Get("Below Threshold Fixed Value"), 0);
    EXPECT_EQ(Get("Above Threshold Mode"), 0);
    EXPECT_EQ(Get("Above Threshold Fixed Value"), -2000);

    Use(Type::Sum);
    Set("Sum Source", kLane);
    // An empty string parses as a message without fields. The result is not the state of a new
    // process: the main amount becomes 0 here, where a new sum has 10000, and the steps further
    // down become 1 instead of 2.
    ASSERT_TRUE(Process().ReadFromBuffer(std::string()));
    EXPECT_EQ(Get("Sum Source"), 0);
    EXPECT_EQ(Get("Main Input Amount"), 0) << "an absent float reads as 0";
    Use(Type::Quantize);
    ASSERT_TRUE(Process().ReadFromBuffer(std::string()));
    EXPECT_EQ(Get("Steps"), 1) << "an absent count of 0 is clipped to the range";
}
} // namespace ModulationProcessesTest
