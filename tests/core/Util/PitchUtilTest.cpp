/*
 * Checks the conversion of a pitch in semitones (16 fraction bits) to a frequency ratio (24
 * fraction bits), first against fixed entries and then against 2^(pitch/12) over the whole range.
 */
#include "Util/PitchUtil.h"
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

using namespace Orvane::PitchUtil;

TEST(PitchUtil, TablesHoldTheirStatedEntries)
{
    // The index is the semitone plus 128: entry 128 is ratio 1.0, or 2^24, and entry 197 is 69
    // semitones up, the highest pitch.
    EXPECT_EQ(SemitoneFreqScaleTable[128], 16777216u);
    EXPECT_EQ(SemitoneFreqScaleTable[197], 902905650u);
    EXPECT_EQ(SemitoneFreqScaleTable[198], 0u);
    EXPECT_EQ(SemitoneFreqScaleTable[199], 0u);
    EXPECT_EQ(FractSemitoneFreqScaleTable[0], 0u);
    // Entry 256 is a full semitone: 2^(1/12) - 1 in units of 2^-20, about 62351.5, cut to a whole
    // number.
    EXPECT_EQ(FractSemitoneFreqScaleTable[256], 62351u);
}

TEST(PitchUtil, ConvertPitchGivesTheStatedRatios)
{
    struct Case
    {
        const char* name;
        int pitch;
        uint32_t ratio;
    };
    // One semitone is 65536, so an octave of 12 doubles or halves the ratio. Pitches beyond -128
    // or 69 semitones take the ratio at that end.
    const Case cases[] = {
        {"unison", 0, 16777216u},
        {"octave up", 12 * 65536, 33554432u},
        {"octave down", -12 * 65536, 8388608u},
        {"half a semitone", 32768, 17268816u},
        {"highest", 69 * 65536, 902905650u},
        {"above the highest", 69 * 65536 + 1, 902905650u},
        {"largest int", INT_MAX, 902905650u},
        {"lowest", -128 * 65536, SemitoneFreqScaleTable[0]},
        {"smallest int", INT_MIN, SemitoneFreqScaleTable[0]},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConvertPitchQ16ToFreqScaleQ24(c.pitch), c.ratio);
    }
}

TEST(PitchUtil, ConvertPitchFollowsTwoToThePitchOverTwelveAcrossTheRange)
{
    // Negative fractions count from the floor: -0.5 semitone is -1 plus half a semitone.
    const double halfDown = std::exp2(-0.5 / 12.0) * 16777216.0;
    EXPECT_NEAR(ConvertPitchQ16ToFreqScaleQ24(-32768), halfDown, halfDown * 2e-6);

    uint32_t previous = 0;
    // 4099 does not divide 65536, so the steps fall on ever different fractions of a semitone.
    for(long long pitch = -128LL * 65536; pitch <= 69LL * 65536; pitch += 4099)
    {
        const uint32_t ratio = ConvertPitchQ16ToFreqScaleQ24(static_cast<int>(pitch));
        const double exact = std::exp2(static_cast<double>(pitch) / (12.0 * 65536.0)) * 16777216.0;
        // The 3 counts allow for rounding at the low end, where the ratio is only about 10321 and
        // 2e-6 of it is far below one count.
        ASSERT_NEAR(ratio, exact, exact * 2e-6 + 3.0) << "pitch " << pitch;
        ASSERT_GE(ratio, previous) << "pitch " << pitch;
        previous = ratio;
    }
}
