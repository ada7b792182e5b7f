#pragma once
// A plain scalar model of the PCM playback DSP for the tests: one lane, frame by frame, written from the playback
// rules directly (an unrolled view of the sample instead of pre-roll and tail copies).
#include "SubRate/Components/PcmOsc/RW17Interpolator.h"
#include <cstdint>
#include <vector>

namespace Orvane::Test
{

struct ReferenceNote
{
    std::vector<int16_t> words; // interleaved as stored
    int channels = 1;           // words per stored frame
    bool stereo = false;        // both channels played
    int channelSelect = 0;
    int32_t endFrame = 0;
    int32_t loopStartFrame = 0;
    int32_t loopLengthFrames = 0;
    bool oneShot = false;
    float loopPitchFactor = 1.0f;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    int32_t increment = 1 << 26;
    bool table = true;
};

class ReferenceLane
{
public:
    explicit ReferenceLane(const ReferenceNote& note) : note(note), position(note.table ? -8 : -1) {}

    // Word `word` of frame `frame` in playing order: silence before the start and after the end of a sample that
    // does not loop; past the end of a looping sample the loop repeats.
    int Word(int64_t frame, int word) const
    {
        if(frame < 0)
            return 0;
        if(frame > note.endFrame)
        {
            if(note.oneShot || note.loopLengthFrames == 0)
                return 0;
            frame = note.loopStartFrame + (frame - note.endFrame - 1) % note.loopLengthFrames;
        }
        return note.words[frame * note.channels + word];
    }

    float Sample(int word) const
    {
        if(!note.table)
        {
            const int x0 = Word(position, word), x1 = Word(position + 1, word);
            return x0 / 32768.0f + (x1 - x0) / 32768.0f * static_cast<float>(fraction) * (1.0f / 67108864.0f);
        }
        const int eighths = increment >> 23;
        const int set = (eighths < 7 ? 7 : (eighths > 22 ? 22 : eighths)) - 7;
        const int row = static_cast<int>(fraction >> 24);
        const float blend = static_cast<float>(fraction & 0xffffff) / 16777216.0f;
        float a = 0.0f, b = 0.0f;
        for(int tap = 0; tap < 8; ++tap)
        {
            const float x = Word(position + tap, word) / 32768.0f;
            a += x * RW17::CoeffTables[set][row][tap];
            b += x * RW17::CoeffTables[set][row + 1][tap];
        }
        return a + (b - a) * blend;
    }

    // One output frame, then the advance.
    void Render(float& left, float& right)
    {
        const int first = note.channelSelect == 2 ? 1 : 0;
        left = note.gainLeft * 0.25f * Sample(first);
        right = note.stereo ? note.gainRight * 0.25f * Sample(1) : 0.0f;

        const float factor = position < note.loopStartFrame ? 1.0f : note.loopPitchFactor;
        float scaled = static_cast<float>(increment) * factor;
        const float cap = static_cast<float>(16 << 26);
        const int64_t effective = scaled >= cap ? (16 << 26) : static_cast<int64_t>(scaled);
        const int64_t sum = effective + fraction;
        position += sum >> 26;
        fraction = static_cast<uint32_t>(sum & 0x3ffffff);
        if(!note.oneShot && note.loopLengthFrames != 0)
            while(position > note.endFrame)
                position -= note.loopLengthFrames;
    }

    ReferenceNote note;
    int64_t position;
    uint32_t fraction = 0;
    int32_t increment = note.increment > (16 << 26) ? (16 << 26) : note.increment;
};

} // namespace Orvane::Test
