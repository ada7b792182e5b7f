/*
 * Checks the generators in LfoWaveformGenerators for value, jump and random state, and compares
 * their lookup tables with formulas and fixed entries. A test fills an LfoSubRateParams block,
 * calls a generator through Block::Run and reads lanes of the result: value is the waveform's
 * level, second its sudden change since the previous tick. Fixed waveforms depend on phase and
 * previousPhase alone. The random ones also read wrapMask and write their state, level and speed
 * back into the block, so consecutive runs on one block continue each other and their order
 * matters.
 */
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/Modulator/LFO/LfoWaveforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

using namespace Orvane;

namespace LfoWaveformsTest
{
// Phase covers one cycle in the non-negative half of an int32, so 0x20000000 is a quarter of the
// cycle and 0x7fffffff its last position.
constexpr int32_t kHalfCycle = 0x40000000;
constexpr int32_t kCycleEnd = 0x7fffffff;
// All bits set in a lane selects it; a zero lane is left out.
const IntVectorBase kAllLanes(-1);

// One parameter block in the state a trigger leaves it in. Tests change only the fields they need,
// and random waveforms keep their progress here between runs.
struct Block
{
    Block() { params.InitializeWithTrigger(); }

    LfoSubRateParams params;

    // Equal arguments mean that the phase has not moved, so a waveform with steps reports no jump.
    void SetPhase(int32_t previous, int32_t now)
    {
        params.previousPhase = IntVectorBase(previous);
        params.phase = IntVectorBase(now);
    }
    ModulationValue<FloatVectorBase> Run(int waveform, IntVectorBase mask = kAllLanes)
    {
        return LfoWaveformGenerators[waveform](params, mask);
    }
    // Gives each lane the same generator state, so lanes that draw equally often stay equal and an
    // expectation may look at whichever lane it likes.
    void SeedLanes(uint32_t state)
    {
        for(uint32_t& lane : params.randomState)
            lane = state;
    }
};

TEST(LfoWaveforms, NamesAndValuesAtPhaseZero)
{
    EXPECT_STREQ(LfoWaveformTypeNames[LfoWaveformTriangle], "Triangle");
    EXPECT_STREQ(LfoWaveformTypeNames[LfoWaveformRandomTimeVector], "Random6 (Continuous)");

    // Relies on the phase being 0 after the trigger, since no phase is set here. The index is the
    // waveform number.
    const float expected[13] = {0, 1, -1, 1, 0, 0, -1, 1, -1, -1, -1, 1, 1};
    for(int waveform = 0; waveform < 13; ++waveform)
    {
        Block block;
        EXPECT_FLOAT_EQ(block.Run(waveform).value[0], expected[waveform]) << LfoWaveformTypeNames[waveform];
    }
}

TEST(LfoWaveforms, FixedWaveformsOverTheCycle)
{
    struct Case
    {
        int waveform;
        int32_t phase;
        float value;
    };
    // Pairs of neighbouring phases pin the exact position of a step. Step6 boundaries are sixths
    // of 2^31 rounded down: 2^31 / 6 = 357913941.33, so 357913940 still gives -1 and 357913941
    // already gives -1/3. The Step6 triangle runs -1, -1/3, 1/3, 1, 1/3, -1/3, and the Step6 saw
    // falls by 0.4 a step from 1 to -1.
    const Case cases[] = {
        {LfoWaveformTriangle, 0x20000000, 1.0f},
        {LfoWaveformTriangle, kHalfCycle, 0.0f},
        {LfoWaveformTriangle, 0x60000000, -1.0f},
        {LfoWaveformSawDown, kHalfCycle, 0.0f},
        {LfoWaveformSawUp, 0x60000000, 0.5f},
        {LfoWaveformSquare, 0x3fffffff, 1.0f},
        {LfoWaveformSquare, kHalfCycle, -1.0f},
        {LfoWaveformSine, 0x20000000, 1.0f},
        {LfoWaveformSine, 0x60000000, -1.0f},
        {LfoWaveformGuitar, 85 << 24, 0.98844737f},
        {LfoWaveformExpTriangle, kHalfCycle, 1.0f},
        {LfoWaveformStep4Triangle, 0x1fffffff, -1.0f},
        {LfoWaveformStep4Triangle, 0x20000000, 0.0f},
        {LfoWaveformStep4Triangle, 0x40000000, 1.0f},
        {LfoWaveformStep4Triangle, 0x60000000, 0.0f},
        {LfoWaveformStep6Triangle, 357913940, -1.0f},
        {LfoWaveformStep6Triangle, 357913941, -1.0f / 3.0f},
        {LfoWaveformStep6Triangle, 1431655765, 1.0f / 3.0f},
        {LfoWaveformStep6Triangle, 1789569706, -1.0f / 3.0f},
        {LfoWaveformStep4SawDown, 0x60000000, -1.0f},
        {LfoWaveformStep6SawDown, 715827882, 0.2f},
        {LfoWaveformStep6SawDown, kCycleEnd, -1.0f},
    };
    for(const Case& c : cases)
    {
        Block block;
        block.SetPhase(c.phase, c.phase);
        EXPECT_NEAR(block.Run(c.waveform).value[0], c.value, 1e-6f)
            << LfoWaveformTypeNames[c.waveform] << " at " << std::hex << c.phase;
    }
}

TEST(LfoWaveforms, JumpsOfTheWaveformsWithSteps)
{
    struct Case
    {
        int waveform;
        int32_t previous, now;
        float jump;
    };
    // The jump is the new level minus the old one, limited to -1..1. SawUp from 0x60000000 to
    // 0x10000000 falls from 0.5 to -0.75, which is -1.25 and becomes -1. Step6SawDown goes from 1
    // to 0.6 and keeps its -0.4. The triangle has no break at the wrap, so it reports 0 there.
    const Case cases[] = {
        {LfoWaveformSawUp, 0x7ff00000, 0x00100000, -1.0f}, // a short wrap
        {LfoWaveformSawUp, 0x60000000, 0x10000000, -1.0f}, // a long one: clipped
        {LfoWaveformSawUp, 0x10000000, 0x20000000, 0.0f},
        {LfoWaveformSawUp, 0x10000000, 0x10000000, 0.0f},
        {LfoWaveformSawDown, 0x7ff00000, 0x00100000, 1.0f},
        {LfoWaveformSawDown, 0x10000000, 0x20000000, 0.0f},
        {LfoWaveformSquare, 0x3fffffff, kHalfCycle, -1.0f}, // -2 clipped
        {LfoWaveformSquare, 0x7fffffff, 0, 1.0f},
        {LfoWaveformSquare, 0x10000000, 0x20000000, 0.0f},
        {LfoWaveformExpSawUp, 0x7f000000, 0x01000000, -1.0f},
        {LfoWaveformExpSawDown, 0x7f000000, 0x01000000, 1.0f},
        {LfoWaveformStep4Triangle, 0x1fffffff, 0x20000000, 1.0f},
        {LfoWaveformStep6SawDown, 0, 357913941, -0.4f},
        {LfoWaveformTriangle, 0x7ff00000, 0x00100000, 0.0f},
    };
    for(const Case& c : cases)
    {
        Block block;
        block.SetPhase(c.previous, c.now);
        EXPECT_NEAR(block.Run(c.waveform).second[0], c.jump, 1e-6f)
            << LfoWaveformTypeNames[c.waveform] << " from " << std::hex << c.previous << " to " << c.now;
    }
}

TEST(LfoWaveforms, TablesAndTheirGuardEntries)
{
    for(int i = 0; i < 128; ++i)
    {
        const double x = i / 127.0;
        EXPECT_NEAR(ExpSawTable[i], 2.0 * x * x - 1.0, 7e-5) << i;
    }
    for(int k = 0; k < 64; ++k)
    {
        // The triangle climbs through the even saw entries and returns through the odd ones: entry
        // 63 is saw entry 126, entry 64 is saw entry 127, and entry 127 is saw entry 1. The guards
        // then repeat the start, so interpolation past entry 127 closes the cycle.
        EXPECT_EQ(ExpTriTable[k], ExpSawTable[2 * k]);
        EXPECT_EQ(ExpTriTable[64 + k], ExpSawTable[127 - 2 * k]);
    }
    EXPECT_EQ(ExpTriTable[128], ExpTriTable[0]);
    EXPECT_EQ(ExpTriTable[129], ExpTriTable[1]);
    EXPECT_EQ(ExpSawDownTable[0], 1.0f);
    EXPECT_EQ(GuitarTable[128], 0.0f);

    // Between the last entry and the guard: the sine runs to 0, the exponential saws hold their ends.
    Block block;
    // The top seven of the 31 phase bits select the table entry and the lower 24 are the fraction
    // towards the next one. The first three lanes sit on entry 127, halfway to the guard and just
    // before it.
    block.params.phase = IntVectorBase(127 << 24, (127 << 24) + (1 << 23), kCycleEnd, 126 << 24);
    const FloatVectorBase sine = block.Run(LfoWaveformSine).value;
    EXPECT_NEAR(sine[0], SineTable[127], 1e-7f);
    EXPECT_NEAR(sine[1], SineTable[127] / 2.0f, 1e-6f);
    EXPECT_NEAR(sine[2], 0.0f, 1e-6f);
    for(const int32_t phase : {127 << 24, (127 << 24) + (1 << 23), kCycleEnd})
    {
        block.params.phase = IntVectorBase(static_cast<int32_t>(phase));
        EXPECT_EQ(block.Run(LfoWaveformExpSawUp).value[0], 1.0f);
        EXPECT_EQ(block.Run(LfoWaveformExpSawDown).value[0], -1.0f);
    }

    // x0.25, x1 and x4 exactly; the committed entries stay within a unit and a half of 8192 x 2^((k - 64) / 32).
    EXPECT_EQ(RandomSpeedPow2TableQ13[0], 2048);
    EXPECT_EQ(RandomSpeedPow2TableQ13[64], 8192);
    EXPECT_EQ(RandomSpeedPow2TableQ13[128], 32768);
    // Entry 64 is normal speed, 8192 in Q13, and 32 entries make a factor of two. Entry 128 is
    // thus 2^2 = 4 times as fast.
    for(int k = 0; k < 129; ++k)
        EXPECT_NEAR(RandomSpeedPow2TableQ13[k], 8192.0 * std::exp2((k - 64) / 32.0), 1.5) << k;
    const float givenVariations[8] = {-0.1680679f, 0.06312343f, -0.4305852f, 0.26154584f,
                                      0.70683676f, 0.23393735f, -0.20660852f, -0.1857493f};
    for(int i = 0; i < 8; ++i)
        EXPECT_EQ(LfoVariationTable[i], givenVariations[i]);
}

TEST(LfoWaveforms, SampleAndHoldGoldenSequenceFromAFixedSeed)
{
    // From state 1 the generator gives 0x41cce7a0, 0x51d3d78b, 0x1149af32.
    Block block;
    block.SeedLanes(1);
    block.params.wrapMask = IntVectorBase(-1);
    const float levels[3] = {0.514065683f, 0.639277399f, 0.135061175f};
    // The level held after the trigger is 0, so the first jump equals the first level. Each level
    // is the drawn word over 2^31: 0x41cce7a0 / 2^31 = 0.514066.
    float before = 0.0f;
    for(const float level : levels)
    {
        const ModulationValue<FloatVectorBase> out = block.Run(LfoWaveformRandomLevel);
        EXPECT_FLOAT_EQ(out.value[0], level);
        EXPECT_FLOAT_EQ(out.second[0], level - before);
        before = level;
    }
    EXPECT_EQ(block.params.randomState[3], 0x1149af32u);

    // Random2 takes its level from the first draw and its speed from the top seven bits of the second.
    Block timed;
    timed.SeedLanes(1);
    timed.params.wrapMask = IntVectorBase(-1);
    EXPECT_FLOAT_EQ(timed.Run(LfoWaveformRandomLevelTime).value[0], levels[0]);
    // 0x51d3d78b >> 25 is 40, an entry near 8192 x 2^(-24/32) = 4871, or about 0.59 of normal
    // speed.
    EXPECT_EQ(timed.params.randomSpeed[0], RandomSpeedPow2TableQ13[0x51d3d78bu >> 25]);
    // The state is already the second word after a single run, which shows that a wrap draws
    // twice.
    EXPECT_EQ(timed.params.randomState[0], 0x51d3d78bu);

    // Random3 keeps only the sign.
    Block signs;
    signs.SeedLanes(1);
    signs.params.wrapMask = IntVectorBase(-1);
    EXPECT_EQ(signs.Run(LfoWaveformRandomTime).value[0], 1.0f);
}

TEST(LfoWaveforms, RandomLanesWithoutWrapOrOutsideTheMask)
{
    Block block;
    block.SeedLanes(1);
    block.params.currentRandomLevel = FloatVectorBase(0.25f);
    // Wrap and mask are combined differently in each of the first three lanes, which separates
    // drawing a word from taking it as the new level: a lane in the mask draws on every run but
    // changes its level only on a wrap.
    block.params.wrapMask = IntVectorBase(0, -1, -1, 0);
    const IntVectorBase mask(-1, 0, -1, -1);
    const ModulationValue<FloatVectorBase> out = block.Run(LfoWaveformRandomLevel, mask);

    // Lane 0: no wrap, keeps its level, state advances. Lane 1: wrapped but outside the mask, nothing changes.
    EXPECT_EQ(out.value[0], 0.25f);
    EXPECT_EQ(out.second[0], 0.0f);
    EXPECT_EQ(block.params.randomState[0], EngineRandom::Next(1));
    EXPECT_EQ(out.value[1], 0.25f);
    EXPECT_EQ(block.params.randomState[1], 1u);
    EXPECT_FLOAT_EQ(out.value[2], 0.514065683f);
    EXPECT_EQ(block.params.randomState[3], EngineRandom::Next(1));
}

TEST(LfoWaveforms, ContinuousRandomGlidesOverOneCycle)
{
    Block block;
    block.SeedLanes(1);
    block.params.currentRandomLevel = FloatVectorBase(-0.5f);
    // On a wrap the old level becomes the start of the glide and the new draw its target. At phase
    // 0 the output is therefore still -0.5, while currentRandomLevel already holds the target.
    block.params.wrapMask = IntVectorBase(-1);
    block.params.phase = IntVectorBase(0);
    EXPECT_FLOAT_EQ(block.Run(LfoWaveformRandomLevelVector).value[0], -0.5f);
    EXPECT_FLOAT_EQ(block.params.currentRandomLevel[0], 0.514065683f);

    // Without a wrap, both ends from the first run stay in place and only the phase moves between
    // them.
    block.params.wrapMask = IntVectorBase(0);
    block.params.phase = IntVectorBase(kHalfCycle);
    const ModulationValue<FloatVectorBase> half = block.Run(LfoWaveformRandomLevelVector);
    EXPECT_NEAR(half.value[0], (-0.5f + 0.514065683f) / 2.0f, 1e-6f);
    EXPECT_EQ(half.second[0], 0.0f);
}

TEST(LfoWaveforms, Random6AlternatesBetweenItsEndsAtRandomSpeeds)
{
    // As the trigger leaves it: current level +1, previous 0, wrapped.
    Block block;
    block.SeedLanes(7);
    block.params.currentRandomLevel = FloatVectorBase(1.0f);
    // The first run counts as a wrap, so it starts at the current +1 and picks -1 as its target.
    block.params.wrapMask = IntVectorBase(-1);
    std::set<float> targets;
    uint32_t phase = 0;
    for(int tick = 0; tick < 64; ++tick)
    {
        block.params.phase = IntVectorBase(static_cast<int32_t>(phase));
        const float value = block.Run(LfoWaveformRandomTimeVector).value[0];
        targets.insert(block.params.currentRandomLevel[0]);
        EXPECT_LE(std::fabs(value), 1.0f);
        // Tick 15 is 15/16 through the first cycle: 1 - 2 x 15/16 = -0.875. Tick 31 is at the same
        // place in the second cycle, which rises from -1 to 0.875.
        if(tick == 0)
        {
            EXPECT_EQ(value, 1.0f);
        }
        else if(tick == 15)
        {
            EXPECT_NEAR(value, -1.0f + 2.0f / 16.0f, 1e-6f) << "falling towards -1";
        }
        else if(tick == 31)
        {
            EXPECT_NEAR(value, 1.0f - 2.0f / 16.0f, 1e-6f) << "rising back towards +1";
        }
        phase += 0x08000000u; // sixteen ticks a cycle
        // The wrap must be read from the top bit before the next line clears it. The unsigned
        // phase can pass 0x7fffffff without signed overflow.
        block.params.wrapMask = IntVectorBase(phase >= 0x80000000u ? -1 : 0);
        phase &= 0x7fffffffu;
        // Seven random bits reach entries 0 to 127, so the last table entry, 128, is not a
        // possible speed. The test steps its phase evenly whatever speed is drawn, which keeps the
        // expected values exact.
        EXPECT_GE(block.params.randomSpeed[0], RandomSpeedPow2TableQ13[0]);
        EXPECT_LE(block.params.randomSpeed[0], RandomSpeedPow2TableQ13[127]);
    }
    EXPECT_EQ(targets, (std::set<float>{-1.0f, 1.0f}));
}
} // namespace LfoWaveformsTest
