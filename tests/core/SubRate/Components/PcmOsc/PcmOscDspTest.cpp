/*
 * Plays notes through the four-lane oscillator and compares the 64-frame blocks it renders with
 * independent results. A ReferenceNote describes a note once: FillLane turns it into lane
 * parameters, and a ReferenceLane plays it frame by frame, so both sides start from the same data.
 * A test calls Initialize and then Process with the same parameters and interpolation type, and
 * the model has to render one frame for each DSP frame to stay in step. Compressed notes are
 * checked against their data decoded beforehand, and the last test sends both sides through a
 * resampler as well.
 */
#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include "OutputResamplerReference.h"
#include "PcmOscReference.h"
#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include "SubRate/Components/PcmOsc/RW17Interpolator.h"
#include "SubRate/Streaming/StreamingBuffer.h"
#include "Util/CpuFeatures.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>

using namespace Orvane;
using Orvane::Test::ReferenceLane;
using Orvane::Test::ReferenceNote;

namespace
{
// Increments have 26 fraction bits: 16x is 1 << 30, and INT32_MAX is just under 32x, the most that
// can be expressed.
constexpr int32_t kUnity = 1 << 26;
// The 64-bit arguments keep the product from overflowing before the division; kUnity x 153 alone
// is past 32 bits. The result is cut off, so 37/100 gives 24830279 and not 24830279.68, and the
// ratio must stay below 32.
constexpr int32_t Ratio(int64_t numerator, int64_t denominator)
{
    return static_cast<int32_t>(kUnity * numerator / denominator);
}
constexpr float kTolerance = 2e-5f; // output units; samples are at most gain x 0.25 in size

std::vector<int16_t> RandomWords(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> word(-32768, 32767);
    std::vector<int16_t> words(count);
    for(auto& w : words)
        w = static_cast<int16_t>(word(random));
    return words;
}

// A note of `frames` frames of random data. Looping unless loopStart is negative.
ReferenceNote MakeNote(int channels, int frames, int loopStart, unsigned seed)
{
    ReferenceNote note;
    note.channels = channels;
    note.words = RandomWords(static_cast<size_t>(frames) * channels, seed);
    // The end frame is the last frame played, not one past it.
    note.endFrame = frames - 1;
    note.stereo = channels == 2;
    if(loopStart >= 0)
    {
        note.loopStartFrame = loopStart;
        // Both ends count as part of the loop: 700 frames with a loop from 300 end at 699 and loop
        // over 400 frames. A start on the last frame gives a loop of length 1.
        note.loopLengthFrames = note.endFrame - loopStart + 1;
    }
    else
        note.oneShot = true;
    return note;
}

// The lane keeps a pointer to the note's words, so the note must outlive the parameters and its
// words must not be resized after this call.
void FillLane(PcmOscAudioRateParams& params, int lane, const ReferenceNote& note)
{
    params.sampleData[lane] = note.words.data();
    // Divides by the channels stored, not those played: a lane that selects one side of a stereo
    // sample still steps over both words of a frame.
    params.framesAvailable[lane] = static_cast<int32_t>(note.words.size() / note.channels);
    params.loopStartFrame[lane] = note.loopStartFrame;
    params.endFrame[lane] = note.endFrame;
    params.loopLengthFrames[lane] = note.oneShot ? 0 : note.loopLengthFrames;
    // Start and target increments are equal and the mask makes the lane take the target after a
    // block, so the speed holds steady unless a test changes one of them.
    params.initialIncrement[lane] = note.increment;
    params.targetIncrement[lane] = note.increment;
    params.setIncrementMask[lane] = -1;
    params.loopPitchFactor[lane] = note.loopPitchFactor;
    params.gainLeft[lane] = note.gainLeft;
    params.gainRight[lane] = note.gainRight;
    params.bytesPerSample[lane] = 2;
    params.channelSelect[lane] = note.channelSelect;
    params.oneShot[lane] = note.oneShot;
    params.stereo[lane] = note.stereo;
}

struct RenderCase
{
    const char* name;
    ReferenceNote note;
};

// Takes the note by value, so a change made for one case leaves the shared base note as it was. A
// lambda passed here must capture nothing, or it would not convert to the function pointer.
ReferenceNote With(ReferenceNote note, void (*change)(ReferenceNote&))
{
    change(note);
    return note;
}

// Cases of one interpolation type are rendered in fours in the order of this list, so inserting
// one changes which notes share a call from there on. The seven linear cases run as a group of
// four and a group of three.
std::vector<RenderCase> RenderCases()
{
    std::vector<RenderCase> cases;
    const ReferenceNote mono = MakeNote(1, 700, 300, 1);
    const ReferenceNote stereo = MakeNote(2, 900, 100, 2);
    cases.push_back({"mono table 1x", mono});
    cases.push_back({"mono table 0.37x", With(mono, [](ReferenceNote& n) { n.increment = Ratio(37, 100); })});
    cases.push_back({"mono linear 1x", With(mono, [](ReferenceNote& n) { n.table = false; })});
    cases.push_back(
        {"mono linear 1.3x", With(mono, [](ReferenceNote& n) { n.table = false, n.increment = Ratio(13, 10); })});
    cases.push_back({"stereo table 1x", stereo});
    cases.push_back(
        {"stereo table 2x, gains",
         With(stereo, [](ReferenceNote& n) { n.increment = 2 * kUnity, n.gainLeft = 0.5f, n.gainRight = 1.7f; })});
    cases.push_back({"stereo table 16x", With(stereo, [](ReferenceNote& n) { n.increment = 16 * kUnity; })});
    // The largest increment there is, almost 32x. The model's position is compared after each
    // block, so the DSP and the model have to cap it at the same value.
    cases.push_back(
        {"stereo table above 16x is capped", With(stereo, [](ReferenceNote& n) { n.increment = INT32_MAX; })});
    cases.push_back(
        {"stereo linear 1.7x", With(stereo, [](ReferenceNote& n) { n.table = false, n.increment = Ratio(17, 10); })});
    // Inside the loop the step becomes 3.1 x 1.5 = 4.65 frames.
    cases.push_back({"stereo table 3.1x, loop pitch factor 1.5",
                     With(stereo, [](ReferenceNote& n) { n.increment = Ratio(31, 10), n.loopPitchFactor = 1.5f; })});
    cases.push_back({"mono linear loop pitch factor 0.5",
                     With(mono, [](ReferenceNote& n) { n.table = false, n.loopPitchFactor = 0.5f; })});
    cases.push_back({"select left of stereo",
                     With(stereo, [](ReferenceNote& n) { n.stereo = false, n.channelSelect = 1, n.gainLeft = 2.0f; })});
    cases.push_back(
        {"select right of stereo, 1.25x",
         With(stereo, [](ReferenceNote& n) { n.stereo = false, n.channelSelect = 2, n.increment = Ratio(5, 4); })});
    cases.push_back(
        {"select left of stereo, 9x",
         With(stereo, [](ReferenceNote& n) { n.stereo = false, n.channelSelect = 1, n.increment = 9 * kUnity; })});
    cases.push_back({"long mono table 6.5x",
                     With(MakeNote(1, 6000, 300, 10), [](ReferenceNote& n) { n.increment = Ratio(13, 2); })});
    cases.push_back({"select right of stereo, linear",
                     With(stereo, [](ReferenceNote& n) { n.stereo = false, n.channelSelect = 2, n.table = false; })});
    // In these short loops a single step can pass the loop end several times over. With frames 37
    // to 39 as the loop, a step of 5 goes more than once around its length of 3, so taking the
    // length off a single time would not bring the position back inside.
    cases.push_back({"loop of length 1, table 1x", MakeNote(1, 40, 39, 3)});
    cases.push_back({"loop of length 1, table 2x",
                     With(MakeNote(2, 40, 39, 4), [](ReferenceNote& n) { n.increment = 2 * kUnity; })});
    cases.push_back({"loop of length 1, linear 3.5x", With(MakeNote(1, 40, 39, 5), [](ReferenceNote& n)
                                                           { n.table = false, n.increment = Ratio(7, 2); })});
    cases.push_back({"loop of length 3, table 5x",
                     With(MakeNote(1, 40, 37, 6), [](ReferenceNote& n) { n.increment = 5 * kUnity; })});
    cases.push_back(
        {"one-shot table 3x", With(MakeNote(2, 500, -1, 7), [](ReferenceNote& n) { n.increment = 3 * kUnity; })});
    cases.push_back({"one-shot linear", With(MakeNote(1, 300, -1, 8), [](ReferenceNote& n) { n.table = false; })});
    cases.push_back({"loop from the first frame", MakeNote(1, 200, 0, 9)});
    return cases;
}

// The table interpolation's paths this processor runs: SSE4.1 always, AVX2 where it has it.
std::vector<bool> Avx2Paths()
{
    // The tests assert that UseAvx2 grants the path they ask for, so a path the processor lacks
    // must stay off this list.
    return CpuHasAvx2() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

// Renders the cases four lanes at a time (lanes of one call share the interpolation type) and compares every lane
// with the scalar model, frame by frame.
void ExpectMatchesReference(const std::vector<RenderCase>& cases, int blocks, bool avx2 = false)
{
    for(bool table : {true, false})
    {
        // Points into `cases`, which therefore must not change while the groups run.
        std::vector<const RenderCase*> group;
        auto run = [&]()
        {
            // A group of fewer than four leaves the remaining lanes at their default parameters,
            // and those lanes are not compared.
            PcmOscAudioRateParams params;
            std::vector<ReferenceLane> references;
            for(size_t lane = 0; lane < group.size(); ++lane)
            {
                FillLane(params, static_cast<int>(lane), group[lane]->note);
                references.emplace_back(group[lane]->note);
            }
            const int type = table ? PcmOscDsp::kInterpolationRW17 : PcmOscDsp::kInterpolationLinear;
            auto dsp = std::make_unique<PcmOscDsp>();
            ASSERT_EQ(dsp->UseAvx2(avx2), avx2);
            dsp->Initialize(params, type, BoolVectorBase(true));
            PcmOscDsp::OutputSignal output;
            for(int block = 0; block < blocks; ++block)
            {
                dsp->Process(params, &output, type, BoolVectorBase(true));
                for(size_t lane = 0; lane < group.size(); ++lane)
                {
                    SCOPED_TRACE(group[lane]->name);
                    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
                    {
                        float left, right;
                        // The model lanes keep their state from block to block. One call per DSP
                        // frame is what keeps them aligned; a skipped or extra call would shift
                        // all later comparisons.
                        references[lane].Render(left, right);
                        ASSERT_NEAR(output.frames[frame].left[static_cast<int>(lane)], left, kTolerance)
                            << "block " << block << " frame " << frame;
                        ASSERT_NEAR(output.frames[frame].right[static_cast<int>(lane)], right, kTolerance)
                            << "block " << block << " frame " << frame;
                        // A lane that plays one channel puts it on the left and leaves the right
                        // at exactly zero, with no tolerance.
                        if(!group[lane]->note.stereo)
                        {
                            ASSERT_EQ(output.frames[frame].right[static_cast<int>(lane)], 0.0f);
                        }
                    }
                    // Position and fraction are integers and must match exactly. A small drift in
                    // them would show here long before the samples left the tolerance.
                    ASSERT_EQ(dsp->GetPosition(static_cast<int>(lane)), references[lane].position);
                    ASSERT_EQ(dsp->GetFraction(static_cast<int>(lane)), references[lane].fraction);
                }
            }
            group.clear();
        };
        for(const auto& c : cases)
        {
            if(c.note.table != table)
                continue;
            group.push_back(&c);
            if(group.size() == 4)
                run();
        }
        // The last group may hold fewer than four cases and still has to be rendered.
        if(!group.empty())
            run();
    }
}

PcmOscAudioRateParams OneLane(const ReferenceNote& note, int lane = 0)
{
    PcmOscAudioRateParams params;
    FillLane(params, lane, note);
    return params;
}

} // namespace

TEST(PcmOscDsp, RenderingMatchesTheScalarModel)
{
    for(bool avx2 : Avx2Paths())
    {
        SCOPED_TRACE(avx2 ? "AVX2" : "SSE4.1");
        // 40 blocks are 2560 frames, enough for the 700-frame mono note at 1x to run through its
        // loop of 400 several times.
        ExpectMatchesReference(RenderCases(), 40, avx2);
    }
}

// The linear interpolation starts one frame before the data, so output frame n plays data frame n
// - 1 and frame 0 is silent. At unity the fraction stays zero and nothing is blended, which allows
// the exact comparison. Output frame 5, for example, is words 8 and 9 of the interleaved data,
// each scaled by 1/32768, 0.25 and its gain.
TEST(PcmOscDsp, LinearAtUnityIncrementPlaysTheDataOneFrameLate)
{
    ReferenceNote note = MakeNote(2, 200, -1, 11);
    note.table = false;
    note.gainLeft = 0.8f;
    note.gainRight = 1.3f;
    const PcmOscAudioRateParams params = OneLane(note, 1);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationLinear, BoolVectorBase(true));
    PcmOscDsp::OutputSignal output;
    dsp.Process(params, &output, PcmOscDsp::kInterpolationLinear, BoolVectorBase(true));
    EXPECT_EQ(output.frames[0].left[1], 0.0f);
    for(int n = 1; n < PcmOscDsp::kBlockFrames; ++n)
    {
        EXPECT_EQ(output.frames[n].left[1], 0.8f * 0.25f * (note.words[2 * (n - 1)] / 32768.0f)) << n;
        EXPECT_EQ(output.frames[n].right[1], 1.3f * 0.25f * (note.words[2 * (n - 1) + 1] / 32768.0f)) << n;
    }
    EXPECT_EQ(dsp.GetFramesPlayed(1), 64);
}

TEST(PcmOscDsp, IncrementSelectsTheCoefficientSet)
{
    // The expected sets fit 8 x increment - 7, rounded down and held between 0 and 15: 2x gives 9,
    // 11/4 gives 15, and one unit less gives 14. Anything up to 7/8 ends at 0, and 16x stays at
    // 15.
    EXPECT_EQ(RW17Interpolator::SelectSet(2 * kUnity), 9);
    EXPECT_EQ(RW17Interpolator::SelectSet(Ratio(7, 8)), 0);
    EXPECT_EQ(RW17Interpolator::SelectSet(kUnity / 4), 0);
    EXPECT_EQ(RW17Interpolator::SelectSet(0), 0);
    EXPECT_EQ(RW17Interpolator::SelectSet(kUnity), 1);
    EXPECT_EQ(RW17Interpolator::SelectSet(Ratio(11, 4)), 15);
    EXPECT_EQ(RW17Interpolator::SelectSet(Ratio(11, 4) - 1), 14);
    EXPECT_EQ(RW17Interpolator::SelectSet(16 * kUnity), 15);
}

TEST(PcmOscDsp, CoefficientTableHoldsTheReferenceRows)
{
    struct Row
    {
        int set, row;
        float taps[8];
    };
    const Row rows[] = {
        {0, 0, {0.019501f, -0.099796f, 0.435713f, 0.748375f, -0.126774f, 0.022340f, 0.000610f, 0.0f}},
        {0, 2, {0.003510f, 0.004883f, -0.061098f, 0.948515f, 0.134617f, -0.040773f, 0.010346f, 0.0f}},
        {8, 0, {0.003296f, 0.088870f, 0.350475f, 0.404340f, 0.143040f, 0.010071f, -0.000061f, 0.0f}},
        {15, 0, {0.017579f, 0.126713f, 0.309458f, 0.340129f, 0.172185f, 0.033082f, 0.000855f, 0.0f}},
        {15, 4, {0.0f, 0.017579f, 0.126713f, 0.309458f, 0.340129f, 0.172185f, 0.033082f, 0.000855f}},
    };
    for(const Row& r : rows)
        for(int tap = 0; tap < 8; ++tap)
            EXPECT_NEAR(RW17::CoeffTables[r.set][r.row][tap], r.taps[tap], 5.1e-7)
                << r.set << "/" << r.row << "/" << tap;

    for(int set = 0; set < 16; ++set)
        for(int row = 0; row < 5; ++row)
        {
            float sum = 0.0f;
            for(int tap = 0; tap < 8; ++tap)
                sum += RW17::CoeffTables[set][row][tap];
            // Taps that add up to 1 keep the level of a steady signal the same whatever the row,
            // so moving between rows does not modulate the volume.
            EXPECT_NEAR(sum, 1.0f, 1.0e-4f) << set << "/" << row;
            if(row == 4)
            {
                // Row 4 is row 0 moved on by one tap, the same weights applied one data frame
                // later. The rows thus join without a jump where the fraction runs over into the
                // next frame. The comparison is exact, so an edit to row 0 must be repeated in row
                // 4.
                for(int tap = 0; tap < 8; ++tap)
                    EXPECT_EQ(RW17::CoeffTables[set][4][tap], tap == 0 ? 0.0f : RW17::CoeffTables[set][0][tap - 1]);
            }
        }
}

TEST(PcmOscDsp, LanesOutsideTheMaskOrWithoutDataAreSilentAndDoNotAdvance)
{
    const ReferenceNote note = MakeNote(1, 300, 10, 12);
    PcmOscAudioRateParams params;
    for(int lane = 0; lane < 4; ++lane)
        FillLane(params, lane, note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    // Taken away after Initialize, so it is Process that has to notice the missing data. Lane 1
    // keeps its data and is switched off by the mask instead.
    params.sampleData[2] = nullptr;
    PcmOscDsp::OutputSignal output;
    for(int block = 0; block < 3; ++block)
        dsp.Process(params, &output, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true, false, true, true));
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
        for(int lane : {1, 2})
        {
            EXPECT_EQ(output.frames[frame].left[lane], 0.0f);
            EXPECT_EQ(output.frames[frame].right[lane], 0.0f);
        }
    // Lanes that did not run stay at -8, where the table interpolation starts. The two lanes that
    // ran counted 64 frames in each of the three blocks.
    EXPECT_EQ(dsp.GetPosition(1), -8);
    EXPECT_EQ(dsp.GetPosition(2), -8);
    EXPECT_EQ(dsp.GetFramesPlayed(0), 3 * 64);
    EXPECT_EQ(dsp.GetFramesPlayed(3), 3 * 64);
}

TEST(PcmOscDsp, IncrementTakesTheTargetOrAddsTheSlopeAfterEachBlock)
{
    ReferenceNote note = MakeNote(1, 3000, 100, 13);
    PcmOscAudioRateParams params;
    FillLane(params, 0, note);
    FillLane(params, 1, note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true, true, false, false));
    // Changed after Initialize, so the first block still runs at the initial 1x. Lane 0 keeps the
    // mask from FillLane and jumps to the target after the block; lane 1, with its mask cleared,
    // adds the slope instead.
    params.targetIncrement[0] = 2 * kUnity;
    params.setIncrementMask[1] = 0;
    dsp.SetIncrementSlope(1, kUnity / 4);
    PcmOscDsp::OutputSignal output;
    dsp.Process(params, &output, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    EXPECT_EQ(dsp.GetIncrement()[0], 2 * kUnity);
    EXPECT_EQ(dsp.GetIncrement()[1], kUnity + kUnity / 4);
    dsp.Process(params, &output, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    EXPECT_EQ(dsp.GetIncrement()[1], kUnity + kUnity / 2);
    // The new increment counts from the following block: lane 0 plays 64 frames and then 64 x 2 =
    // 128, lane 1 plays 64 and then 64 x 1.25 = 80.
    EXPECT_EQ(dsp.GetFramesPlayed(0), 64 + 128);
    EXPECT_EQ(dsp.GetFramesPlayed(1), 64 + 80);
}

TEST(PcmOscDsp, LoopPitchFactorAppliesFromTheLoopStartBeforeTheFirstWrap)
{
    // The loop runs from frame 20 to 999, and one block ends at frame 106. The position has then
    // entered the loop but not wrapped, which is the stretch this test is about.
    ReferenceNote note = MakeNote(1, 1000, 20, 14);
    note.table = false;
    note.loopPitchFactor = 2.0f;
    const PcmOscAudioRateParams params = OneLane(note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationLinear, BoolVectorBase(true));
    PcmOscDsp::OutputSignal output;
    dsp.Process(params, &output, PcmOscDsp::kInterpolationLinear, BoolVectorBase(true));
    // From -1: 21 frames of 1 reach frame 20, then 43 frames of 2.
    EXPECT_EQ(dsp.GetPosition(0), 20 + 43 * 2);
}

TEST(PcmOscDsp, OneShotIsSilentFromTheFrameAfterItsEnd)
{
    ReferenceNote note = MakeNote(1, 100, -1, 15);
    // A constant level up to the end frame and a higher one behind it: a tap that read past the
    // end would lift the output above 0.1526, the level of 20000. The words must be resized before
    // OneLane takes their address.
    std::fill(note.words.begin(), note.words.end(), static_cast<int16_t>(20000));
    note.words.resize(400, 30000); // data past the end frame must not be heard
    note.increment = 3 * kUnity;
    const PcmOscAudioRateParams params = OneLane(note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    PcmOscDsp::OutputSignal output;
    dsp.Process(params, &output, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    for(int frame = 0; frame < 64; ++frame)
    {
        // Frame n starts reading at 3n - 8; the taps reach 7 frames further.
        const int first = 3 * frame - 8;
        // With the end at 99, frames 3 to 33 have all eight taps inside the data and must show the
        // full level. Frames 0 to 2 and 34 to 35 straddle an edge, so they just have an upper
        // bound, and from frame 36, which would start at 100, there is silence.
        if(first > 99)
            EXPECT_EQ(output.frames[frame].left[0], 0.0f) << frame;
        else if(first >= 0 && first + 7 <= 99)
            EXPECT_NEAR(output.frames[frame].left[0], 0.25f * 20000.0f / 32768.0f, 1e-4f) << frame;
        else
            EXPECT_LT(output.frames[frame].left[0], 0.25f * 20000.0f / 32768.0f + 1e-4f) << frame;
    }
}

TEST(PcmOscDsp, InputThatWouldReadOutsideTheDataIsSilent)
{
    // One way of making a lane's parameters inconsistent, with the interpolation type to try it
    // under.
    struct BadCase
    {
        const char* name;
        void (*change)(PcmOscAudioRateParams&);
        int type;
    };
    const BadCase cases[] = {
        {"shorter than the table interpolator's reach",
         [](PcmOscAudioRateParams& p) { p.endFrame[0] = 6, p.loopStartFrame[0] = 0, p.loopLengthFrames[0] = 7; },
         PcmOscDsp::kInterpolationRW17},
        {"loop start before the note's start",
         [](PcmOscAudioRateParams& p) { p.loopStartFrame[0] = -5, p.loopLengthFrames[0] = p.endFrame[0] + 6; },
         PcmOscDsp::kInterpolationRW17},
        {"loop length not ending at the end frame", [](PcmOscAudioRateParams& p) { p.loopLengthFrames[0] += 50; },
         PcmOscDsp::kInterpolationLinear},
        {"negative loop length", [](PcmOscAudioRateParams& p) { p.loopLengthFrames[0] = -3; },
         PcmOscDsp::kInterpolationRW17},
        {"end frame beyond the frames available", [](PcmOscAudioRateParams& p) { p.framesAvailable[0] = 100; },
         PcmOscDsp::kInterpolationRW17},
        {"negative end frame", [](PcmOscAudioRateParams& p) { p.endFrame[0] = -1, p.oneShot[0] = 1; },
         PcmOscDsp::kInterpolationLinear},
        {"unknown sample size", [](PcmOscAudioRateParams& p) { p.bytesPerSample[0] = 3; },
         PcmOscDsp::kInterpolationRW17},
        {"compressed 16-bit data", [](PcmOscAudioRateParams& p) { p.compressed[0] = 1; },
         PcmOscDsp::kInterpolationRW17},
        {"stereo with a channel selected", [](PcmOscAudioRateParams& p) { p.channelSelect[0] = 1; },
         PcmOscDsp::kInterpolationRW17},
        {"unknown channel select", [](PcmOscAudioRateParams& p) { p.stereo[0] = 0, p.channelSelect[0] = 3; },
         PcmOscDsp::kInterpolationRW17},
    };
    // Consistent as it stands: 300 stereo frames with a loop from 50 to 299, length 250. The
    // changes above are measured against these values.
    const ReferenceNote note = MakeNote(2, 300, 50, 16);
    for(const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PcmOscAudioRateParams params = OneLane(note);
        c.change(params);
        PcmOscDsp dsp;
        dsp.Initialize(params, c.type, BoolVectorBase(true));
        // Initialize already turns the lane down, and Process must then still write zeros for it
        // instead of leaving the output as it was.
        EXPECT_FALSE(dsp.IsLanePlaying(0));
        PcmOscDsp::OutputSignal output;
        dsp.Process(params, &output, c.type, BoolVectorBase(true));
        for(int frame = 0; frame < 64; ++frame)
        {
            EXPECT_EQ(output.frames[frame].left[0], 0.0f);
            EXPECT_EQ(output.frames[frame].right[0], 0.0f);
        }
    }

    // The same note plays when its parameters are consistent, and an 8-frame sample is long enough.
    PcmOscAudioRateParams params = OneLane(note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    EXPECT_TRUE(dsp.IsLanePlaying(0));
    // Eight frames are exactly what the eight taps need, against the seven that the first case is
    // refused for. The same DSP is initialized again, which must replace the earlier note.
    params.endFrame[0] = 7, params.loopStartFrame[0] = 0, params.loopLengthFrames[0] = 8;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    EXPECT_TRUE(dsp.IsLanePlaying(0));
}

TEST(PcmOscDsp, StreamingBufferPlaysLikeTheWholeSample)
{
    // 100 frames in memory, the rest in the ring; the data repeats with the ring so that the ring stays valid.
    constexpr int kDirect = 100;
    // A stereo frame of 16-bit words takes 4 bytes.
    constexpr int kRingFrames = StreamingBuffer::kRingBytes / 4;
    ReferenceNote note = MakeNote(2, kDirect + 3 * kRingFrames, -1, 17);
    // Neither one-shot nor looping: with no loop length and the flag cleared, the lane plays
    // straight on from the frames in memory into the ring.
    note.oneShot = false;
    note.loopLengthFrames = 0;
    note.increment = Ratio(153, 10);
    auto ring = std::make_unique<StreamingBuffer>();
    // Ring frame 0 holds sample frame 100, the first one that is not in memory.
    for(int frame = kDirect; frame < kDirect + kRingFrames; ++frame)
        std::memcpy(ring->GetMutableData() + (frame - kDirect) * 4, &note.words[2 * frame], 4);
    // Copies the first ring length over the later ones, so the ring's content stays right on each
    // lap without being refilled. It must run upwards, because the third lap copies from the
    // second, which has to be overwritten by then.
    for(size_t frame = kDirect + kRingFrames; frame < note.words.size() / 2; ++frame)
    {
        note.words[2 * frame] = note.words[2 * (frame - kRingFrames)];
        note.words[2 * frame + 1] = note.words[2 * (frame - kRingFrames) + 1];
    }
    PcmOscAudioRateParams params = OneLane(note);
    params.streamingBuffer[0] = ring.get();
    // Replaces the full count set by FillLane, so that the lane must take everything from frame
    // 100 on from the ring. The model keeps reading the whole sample.
    params.framesAvailable[0] = kDirect;

    ReferenceLane reference(note);
    PcmOscDsp dsp;
    dsp.Initialize(params, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
    PcmOscDsp::OutputSignal output;
    // At 15.3x these blocks cover 5120 x 15.3 = 78336 frames. A longer run or a higher speed needs
    // more data, since the sample holds three ring lengths behind the part in memory.
    for(int block = 0; block < 80; ++block) // past the ring's end twice
    {
        dsp.Process(params, &output, PcmOscDsp::kInterpolationRW17, BoolVectorBase(true));
        for(int frame = 0; frame < 64; ++frame)
        {
            float left, right;
            reference.Render(left, right);
            ASSERT_NEAR(output.frames[frame].left[0], left, kTolerance) << block << "/" << frame;
            ASSERT_NEAR(output.frames[frame].right[0], right, kTolerance) << block << "/" << frame;
        }
    }
}

namespace
{
// `channels` counts what is stored and `channelSelect` what is played: two channels with 0
// selected play in stereo, with 1 or 2 just the left or the right one.
struct CompressedCase
{
    const char* name;
    int channels;
    int channelSelect;
    int frames;
    int loopStart; // -1: one-shot
    int32_t increment;
    float loopPitchFactor;
    bool table;
};
} // namespace

// Compressed data plays exactly like the same data decoded beforehand: every loop pass decodes like the first.
TEST(PcmOscDsp, CompressedPlaybackEqualsPlaybackOfTheDecodedData)
{
    const CompressedCase cases[] = {
        {"mono loop 1x", 1, 0, 500, 200, kUnity, 1.0f, true},
        {"stereo loop 16x fills the decompression buffer", 2, 0, 3000, 700, 16 * kUnity, 1.0f, true},
        {"stereo increment above the cap, loop pitch factor 50", 2, 0, 3000, 10, INT32_MAX, 50.0f, true},
        {"select right 2.3x linear", 2, 2, 800, 400, Ratio(23, 10), 1.0f, false},
        {"select left 0.6x, loop pitch factor 1.8", 2, 1, 800, 300, Ratio(6, 10), 1.8f, true},
        {"one-shot stereo 3x", 2, 0, 1000, -1, 3 * kUnity, 1.0f, true},
        {"loop of length 1 at 2x", 1, 0, 60, 59, 2 * kUnity, 1.0f, true},
        {"loop of length 2, linear 5x", 2, 0, 60, 58, 5 * kUnity, 1.0f, false},
    };
    const MuLawDecompressorParams predictor = {{26214, 22000}, {-11469, -9000}};
    // The decoder's state before the first sample. The decoding below and the lane's parameters
    // must start from the same values, or the two would decode different words.
    const int16_t y1[2] = {3000, -2000}, y2[2] = {2500, -1500};
    for(const CompressedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937 random(99);
        std::uniform_int_distribution<int> byte(-40, 40);
        std::vector<int8_t> raw(static_cast<size_t>(c.frames) * c.channels);
        for(auto& b : raw)
            b = static_cast<int8_t>(byte(random));
        std::vector<int16_t> decoded(raw.size());
        // Decodes the whole sample once from its start. The DSP decodes as it plays and has to
        // arrive at these same words again on each pass through the loop.
        MuLawDecompressorDsp decoder;
        decoder.Reset(y1, y2);
        if(c.channels == 2)
            decoder.DecompressStereo(decoded.data(), raw.data(), c.frames, predictor);
        else
            decoder.DecompressMono(decoded.data(), raw.data(), c.frames, predictor);

        ReferenceNote note;
        note.channels = c.channels;
        note.words = decoded;
        // Both channels are decoded even when one is selected; the selection is applied on
        // playback.
        note.stereo = c.channels == 2 && c.channelSelect == 0;
        note.channelSelect = c.channelSelect;
        note.endFrame = c.frames - 1;
        note.oneShot = c.loopStart < 0;
        note.loopStartFrame = note.oneShot ? 0 : c.loopStart;
        note.loopLengthFrames = note.oneShot ? 0 : note.endFrame - c.loopStart + 1;
        note.increment = c.increment;
        note.loopPitchFactor = c.loopPitchFactor;
        note.gainLeft = 1.5f;
        note.gainRight = 0.5f;

        PcmOscAudioRateParams plain;
        FillLane(plain, 0, note);
        // A copy of the plain lane, so that increments, loop and gains are the same and the source
        // of the data is all that differs.
        PcmOscAudioRateParams compressed = plain;
        compressed.sampleData[0] = raw.data();
        compressed.bytesPerSample[0] = 1;
        compressed.compressed[0] = 1;
        compressed.muLawParams[0] = {predictor, {y1[0], y1[1]}, {y2[0], y2[1]}};

        const int type = c.table ? PcmOscDsp::kInterpolationRW17 : PcmOscDsp::kInterpolationLinear;
        auto expected = std::make_unique<PcmOscDsp>();
        auto actual = std::make_unique<PcmOscDsp>();
        expected->Initialize(plain, type, BoolVectorBase(true));
        actual->Initialize(compressed, type, BoolVectorBase(true));
        PcmOscDsp::OutputSignal a, b;
        for(int block = 0; block < 30; ++block)
        {
            expected->Process(plain, &a, type, BoolVectorBase(true));
            actual->Process(compressed, &b, type, BoolVectorBase(true));
            for(int frame = 0; frame < 64; ++frame)
            {
                // Exact, since both lanes go through the same interpolation and gains; a
                // difference can come from nothing but the decoded words.
                ASSERT_EQ(b.frames[frame].left[0], a.frames[frame].left[0]) << block << "/" << frame;
                ASSERT_EQ(b.frames[frame].right[0], a.frames[frame].right[0]) << block << "/" << frame;
            }
        }
        EXPECT_EQ(actual->GetFramesPlayed(0), expected->GetFramesPlayed(0));
        // Also holds for the case that asks for INT32_MAX with a loop pitch factor of 50: the
        // increment must not come back above the cap.
        EXPECT_LE(actual->GetIncrement()[0], PcmOscDsp::kMaxIncrement);
    }
}

namespace
{
struct DeviceRateCase
{
    const char* name;
    int channels; // stored channels
    int channelSelect;
    int frames;
    int loopStart; // -1: one-shot
    double speed;  // increment in units of the recorded rate
    bool compressed;
};

// A case's note: random 16-bit data, or random compressed data whose decoding the scalar model plays.
struct PreparedNote
{
    // For compressed data the words are the decoded ones, which the model plays, while the DSP
    // gets `raw`. For 16-bit data `raw` stays empty, and FillPrepared tells the two kinds apart by
    // that.
    ReferenceNote note;
    std::vector<int8_t> raw;
};

PreparedNote Prepare(const DeviceRateCase& c, bool table, unsigned seed)
{
    PreparedNote prepared;
    ReferenceNote& note = prepared.note;
    if(c.compressed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(-40, 40);
        prepared.raw.resize(static_cast<size_t>(c.frames) * c.channels);
        for(auto& b : prepared.raw)
            b = static_cast<int8_t>(byte(random));
        note.words.resize(prepared.raw.size());
        const MuLawDecompressorParams predictor = {{26214, 22000}, {-11469, -9000}};
        const int16_t y1[2] = {3000, -2000}, y2[2] = {2500, -1500};
        MuLawDecompressorDsp decoder;
        decoder.Reset(y1, y2);
        if(c.channels == 2)
            decoder.DecompressStereo(note.words.data(), prepared.raw.data(), c.frames, predictor);
        else
            decoder.DecompressMono(note.words.data(), prepared.raw.data(), c.frames, predictor);
    }
    else
        note.words = RandomWords(static_cast<size_t>(c.frames) * c.channels, seed);
    note.channels = c.channels;
    note.stereo = c.channels == 2 && c.channelSelect == 0;
    note.channelSelect = c.channelSelect;
    note.endFrame = c.frames - 1;
    note.oneShot = c.loopStart < 0;
    note.loopStartFrame = note.oneShot ? 0 : c.loopStart;
    note.loopLengthFrames = note.oneShot ? 0 : note.endFrame - c.loopStart + 1;
    // A speed of 1/16 becomes 1 << 22 and 16 becomes 1 << 30. Speeds must stay below 32 to fit.
    note.increment = static_cast<int32_t>(c.speed * kUnity);
    note.gainLeft = 1.3f;
    note.gainRight = 0.7f;
    note.table = table;
    return prepared;
}

// Sets the lane up for the decoded words first and then points it at the compressed bytes. The
// lane keeps pointers into `prepared`, which must outlive the rendering.
void FillPrepared(PcmOscAudioRateParams& params, int lane, const PreparedNote& prepared)
{
    FillLane(params, lane, prepared.note);
    if(prepared.raw.empty())
        return;
    params.sampleData[lane] = prepared.raw.data();
    params.bytesPerSample[lane] = 1;
    params.compressed[lane] = 1;
    // The same predictor values and starting state as in Prepare; a change to one place needs the
    // other changed too.
    params.muLawParams[lane] = {{{26214, 22000}, {-11469, -9000}}, {3000, -2000}, {2500, -1500}};
}
} // namespace

// Every lane of the DSP, resampled to the device rate as the audition processor does, sounds as the scalar model
// resampled by the plain conversion rules. Four lanes run at once, in groups of one layout (read straight from the
// data), of mixed layouts and compressed data (gathered first), and of fast stereo lanes (read as words), on the
// SSE4.1 path and, where the processor has it, the AVX2 path of both the DSP and the resampler.
TEST(PcmOscDsp, ResampledOutputMatchesTheScalarModelAtEveryDeviceRate)
{
    const DeviceRateCase groups[][4] = {
        {{"stereo loop 1/16", 2, 0, 100, 30, 1.0 / 16, false},
         {"stereo loop 1x", 2, 0, 3000, 1000, 1.0, false},
         {"stereo one-shot 2.03x", 2, 0, 2000, -1, 2.03, false},
         {"stereo loop 16x", 2, 0, 3000, 700, 16.0, false}},
        {{"mono loop 0.37x", 1, 0, 500, 100, 0.37, false},
         {"mono one-shot 1/16", 1, 0, 60, -1, 1.0 / 16, false},
         {"mono loop 5.3x", 1, 0, 900, 10, 5.3, false},
         {"mono one-shot 16x", 1, 0, 5000, -1, 16.0, false}},
        {{"mu-law stereo loop 1.5x", 2, 0, 1200, 300, 1.5, true},
         {"mu-law mono one-shot 3.7x", 1, 0, 4000, -1, 3.7, true},
         {"left of stereo loop 0.8x", 2, 1, 700, 200, 0.8, false},
         {"right of stereo one-shot 7.9x", 2, 2, 9000, -1, 7.9, false}},
        {{"mu-law mono loop 1/16", 1, 0, 90, 20, 1.0 / 16, true},
         {"mu-law stereo loop 16x", 2, 0, 3000, 10, 16.0, true},
         {"mu-law stereo one-shot 1x", 2, 0, 1000, -1, 1.0, true},
         {"mu-law mono loop 2.3x", 1, 0, 800, 400, 2.3, true}},
        {{"stereo loop 9x", 2, 0, 6000, 500, 9.0, false},
         {"stereo one-shot 12x", 2, 0, 9000, -1, 12.0, false},
         {"mu-law stereo loop 11x", 2, 0, 7000, 3000, 11.0, true},
         {"stereo loop 5x", 2, 0, 4000, 100, 5.0, false}},
    };
    // 3840 frames for a lane. Even at a speed of 1/16 that covers 240 data frames, more than the
    // 60 to 100 such notes have, so the one-shots all reach their end and the loops all wrap.
    constexpr int kBlocks = 60;
    for(bool avx2 : Avx2Paths())
        for(double rate : {44100.0, 48000.0, 96000.0})
            for(bool table : {true, false})
                for(const auto& group : groups)
                {
                    SCOPED_TRACE(::testing::Message()
                                 << (avx2 ? "AVX2, " : "SSE4.1, ") << rate << " Hz, " << (table ? "table" : "linear"));
                    const int type = table ? PcmOscDsp::kInterpolationRW17 : PcmOscDsp::kInterpolationLinear;
                    // The parameters point into the buffers of these notes. That holds only while
                    // growing the list moves the notes instead of copying them, since a moved
                    // vector keeps its buffer.
                    std::vector<PreparedNote> notes;
                    PcmOscAudioRateParams params;
                    for(int lane = 0; lane < 4; ++lane)
                    {
                        // A seed of its own gives each lane different data, so samples that end up
                        // in the wrong lane are noticed.
                        notes.push_back(Prepare(group[lane], table, 40 + lane));
                        FillPrepared(params, lane, notes.back());
                    }
                    auto dsp = std::make_unique<PcmOscDsp>();
                    ASSERT_EQ(dsp->UseAvx2(avx2), avx2);
                    dsp->Initialize(params, type, BoolVectorBase(true));
                    std::vector<std::unique_ptr<OutputResampler>> resamplers;
                    std::vector<Orvane::Test::ReferenceResampler> referenceResamplers;
                    std::vector<ReferenceLane> references;
                    for(int lane = 0; lane < 4; ++lane)
                    {
                        resamplers.push_back(std::make_unique<OutputResampler>());
                        // The path is chosen before Prepare, and the coefficients are read after
                        // it, when they belong to this rate.
                        ASSERT_EQ(resamplers.back()->UseAvx2(avx2), avx2);
                        ASSERT_TRUE(resamplers.back()->Prepare(rate));
                        referenceResamplers.emplace_back(rate, resamplers.back()->GetCoefficients());
                        references.emplace_back(notes[lane].note);
                    }

                    std::vector<float> actual[4][2], expected[4][2];
                    PcmOscDsp::OutputSignal output;
                    for(int block = 0; block < kBlocks; ++block)
                    {
                        dsp->Process(params, &output, type, BoolVectorBase(true));
                        for(int lane = 0; lane < 4; ++lane)
                        {
                            // The DSP's output is ordered by frame and then lane, whereas a
                            // resampler takes the two channels of one lane as separate runs of 64.
                            // Each lane has a resampler of its own because the history inside must
                            // not mix.
                            float left[64], right[64], modelLeft[64], modelRight[64];
                            for(int frame = 0; frame < 64; ++frame)
                            {
                                left[frame] = output.frames[frame].left[lane];
                                right[frame] = output.frames[frame].right[lane];
                                references[lane].Render(modelLeft[frame], modelRight[frame]);
                            }
                            const int count = resamplers[lane]->ProcessSubBlock(left, right);
                            const float* stagedLeft = resamplers[lane]->GetStagedLeft();
                            const float* stagedRight = resamplers[lane]->GetStagedRight();
                            // The staged frames are copied out before the same resampler processes
                            // its next sub-block.
                            actual[lane][0].insert(actual[lane][0].end(), stagedLeft, stagedLeft + count);
                            actual[lane][1].insert(actual[lane][1].end(), stagedRight, stagedRight + count);
                            referenceResamplers[lane].Process(modelLeft, modelRight, expected[lane][0],
                                                              expected[lane][1]);
                        }
                    }
                    for(int lane = 0; lane < 4; ++lane)
                    {
                        SCOPED_TRACE(group[lane].name);
                        ASSERT_EQ(actual[lane][0].size(), expected[lane][0].size());
                        // Guards against a pass with little or no output. At 44.1 kHz 3840 frames
                        // become 3528, so more than 3464 must have arrived.
                        ASSERT_GT(actual[lane][0].size(), static_cast<size_t>(kBlocks * 64 * rate / 48000.0 - 64));
                        float peak = 0.0f;
                        for(size_t frame = 0; frame < actual[lane][0].size(); ++frame)
                            for(int channel = 0; channel < 2; ++channel)
                            {
                                // This also fails on NaN, which the model gives for a frame that
                                // reads input not yet arrived.
                                ASSERT_NEAR(actual[lane][channel][frame], expected[lane][channel][frame], kTolerance)
                                    << "channel " << channel << ", device frame " << frame;
                                peak = std::max(peak, std::fabs(expected[lane][channel][frame]));
                            }
                        EXPECT_GT(peak, 0.01f); // the lane sounded
                    }
                }
}
