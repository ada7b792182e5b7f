#pragma once
// A plain scalar model of the output resampler's conversion for the tests, frame by frame as the conversion rules
// state it: per channel two 48-tap filter sums (the frame's phase from its whole input frame, the next phase from
// the whole input frame a sixteenth later), blended in double precision. It makes a frame only once every input
// frame it reads has arrived; the history past the newest frame holds NaN, so a read ahead would show in its output.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Orvane::Test
{

class ReferenceResampler
{
public:
    // `coefficients`: the 768 taps of the filter for the device rate, entry 16 x tap + phase.
    ReferenceResampler(double deviceRate, const float* coefficients)
        : coefficients(coefficients, coefficients + 768), ratio(static_cast<float>(deviceRate / 48000.0)),
          step(1.0 / static_cast<double>(ratio))
    {
        MarkUnwritten();
    }

    // Appends the device-rate frames made from 64 mixed frames.
    void Process(const float* left, const float* right, std::vector<float>& outLeft, std::vector<float>& outRight)
    {
        if(ratio == 1.0f)
        {
            outLeft.insert(outLeft.end(), left, left + 64);
            outRight.insert(outRight.end(), right, right + 64);
            return;
        }
        std::memcpy(history[0] + writePosition, left, 64 * sizeof(float));
        std::memcpy(history[1] + writePosition, right, 64 * sizeof(float));
        const int previousWrite = writePosition;
        writePosition += 64;
        const int available = previousWrite - static_cast<int>(readPosition) - 321;
        if(available <= 0)
            return;
        int count = static_cast<int>(static_cast<float>(available) * ratio);
        if(count > 256)
            count = 256;
        // Frame k reads up to input frame trunc(E + 1/16): only frames whose reads have all arrived are made.
        int arrived = 0;
        while(arrived < count && static_cast<int>(readPosition + 385 + arrived * step + 0.0625) < writePosition)
            ++arrived;
        carried += count - arrived;
        count = arrived;
        for(int k = 0; k < count; ++k)
        {
            const double e = readPosition + 385 + k * step;
            const double f = 16 * e;
            const int m = static_cast<int>(f);
            const int phase = m % 16, next = (m + 1) % 16;
            const int i0 = static_cast<int>(e), i1 = static_cast<int>(e + 0.0625);
            const double fraction = f - m;
            for(int channel = 0; channel < 2; ++channel)
            {
                float a = 0.0f, b = 0.0f;
                for(int tap = 0; tap < 48; ++tap)
                {
                    a += history[channel][i0 - tap] * coefficients[16 * tap + phase];
                    b += history[channel][i1 - tap] * coefficients[16 * tap + next];
                }
                (channel == 0 ? outLeft : outRight).push_back(static_cast<float>(a * (1.0 - fraction) + b * fraction));
            }
        }
        readPosition += count * step;
        const int shift = static_cast<int>(readPosition);
        for(int channel = 0; channel < 2; ++channel)
            std::memmove(history[channel], history[channel] + shift, (writePosition - shift) * sizeof(float));
        writePosition -= shift;
        readPosition -= shift;
        MarkUnwritten();
    }

    // Frames that waited for the next sub-block because they read its first frame.
    int carried = 0;

private:
    void MarkUnwritten()
    {
        for(auto& channel : history)
            std::fill(channel + writePosition, std::end(channel), std::numeric_limits<float>::quiet_NaN());
    }

    std::vector<float> coefficients;
    float ratio;
    double step;
    float history[2][836 + 64] = {};
    int writePosition = 385;
    double readPosition = 0.0;
};

} // namespace Orvane::Test
