#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Orvane::Common
{
class MultiSample;

/** What the audition processor plays of a multisample, copied from the model at one moment: per key zone its
    keys, pitch and level settings, its sample's offsets and loop, and a reference to its loaded audio, which
    stays alive as long as the snapshot does. Never changed after it is made, so the audio thread reads it
    without a lock. Made on the message thread (it reads the model's value trees); read on any thread. */
struct MultiSampleSnapshot
{
    struct Zone
    {
        uintptr_t identity = 0; // the model's zone object, as a plain number: the same zone in a later snapshot

        int bottomKey = 0; // inclusive
        int topKey = 0;    // inclusive
        int originalKey = 60;
        bool fixedPitch = false;
        int tuneTenthsOfCents = 0;
        int leftLevelSignedTenthsOfPercent = 0;
        int rightLevelSignedTenthsOfPercent = 0;
        int channelSelect = 0; // 0 stereo, 1 left, 2 right

        int normalStart = 0; // frames
        int loopStart = 0;
        int end = 0; // the last frame played
        bool oneShot = true;
        int loopTuneTenthsOfCents = 0;
        bool boost12dB = false;

        int numChannels = 0;
        int numFrames = 0;
        float basePitchSemitones = 0.0f;       // 12 x log2(rate / 48000)
        std::shared_ptr<const int16_t[]> data; // interleaved; null when the zone has no audio in memory
    };

    // The zones in the model's order; at most MultiSample::maxKeyZones.
    std::vector<Zone> zones;

    // Copies the multisample's zones. Message thread; takes each sample's sourceLock while it reads the source.
    static std::shared_ptr<const MultiSampleSnapshot> Create(const MultiSample& multiSample);

    // The first zone in order whose key range holds note; null when none does.
    const Zone* FindZoneForNote(int note) const;

    // The zone with that identity; null when the multisample no longer has it.
    const Zone* FindZone(uintptr_t identity) const;
};
} // namespace Orvane::Common
