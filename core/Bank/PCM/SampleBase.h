#pragma once
#include "DynamicMemory/PoolObject.h"

#include <cstdint>

namespace Orvane
{
class Context;
class SampleDataSourceBase;

/** One sample of a loaded bank: its start, loop and end positions, playback flags, decoder states, and the data
    source of its PCM data (its own, or that of the sample it shares data with). Voices announce, take and give back
    the PCM around their starts through it.

    Threads: read from any thread; the PCM operations follow SampleStartCache's rules. */
class SampleBase
{
public:
    virtual ~SampleBase() = default;

    virtual bool ReferencesOtherSampleData() const = 0;
    virtual SampleDataSourceBase* GetMutableSampleDataSource() = 0;
    virtual bool IsMetadataCompletelyLoaded() const { return true; }
    virtual int GetLoopTuneTenthsOfCents() const = 0;
    virtual bool GetOneShot() const = 0;
    virtual bool GetAlwaysReverse() const = 0;
    virtual bool GetBoost12dB() const = 0;
    virtual bool GetPlayFromRAM() const = 0;
    // The start of a start kind (0 normal, 1-6 additional, 7, 8; 0 for a kind above 8 or below 0).
    virtual int64_t GetStartOffsetSampleFrames(int startKind) const = 0;
    virtual int64_t GetEndOffsetSampleFrames() const = 0; // the last frame played; -1 when none is stored
    virtual int64_t GetLoopStartOffsetSampleFrames() const = 0;
    virtual int64_t GetReverseOneShotStartOffsetSampleFrames() const = 0;
    virtual int64_t GetReverseOneShotEndOffsetSampleFrames() const = 0;
    // The mu-law decoder's two history samples of a channel at a start kind; zeros when none are stored.
    virtual void GetStartOffsetMuLawDecompressorState(int startKind, int channel, int16_t& history0,
                                                      int16_t& history1) const = 0;

    // Starts of kinds a and b (b only when it differs), or the backward start of a reverse one-shot or an
    // always-reverse sample, which no cache holds.
    void SuggestPcmForStart(int a, int b, bool reverseOneShot);
    // Uses the caches at load priority 2; true when every forward start handled has a covering cache.
    bool UsePcmForStart(Context* context, int a, int b, bool reverseOneShot, PoolObject::LoadStatusListener* listener);
    void ReleasePcmForStart(Context* context, int a, int b, bool reverseOneShot, bool force);

private:
    template <typename Operation>
    bool ForEachStart(int a, int b, bool reverseOneShot, Operation operation);
};
} // namespace Orvane
