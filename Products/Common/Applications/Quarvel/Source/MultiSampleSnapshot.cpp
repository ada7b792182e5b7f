/*
 * Flattens the model's key zones into plain values and looks zones up in that copy. Create fills
 * the snapshot completely before handing it out as a pointer to const, and both searches go
 * through the zones in order. Their results point into the snapshot, so a caller must hold on to
 * it while using them.
 */
#include "MultiSampleSnapshot.h"

#include "MultiSample.h"

#include <mutex>

namespace Orvane::Common
{
std::shared_ptr<const MultiSampleSnapshot> MultiSampleSnapshot::Create(const MultiSample& multiSample)
{
    auto snapshot = std::make_shared<MultiSampleSnapshot>();
    snapshot->zones.reserve(static_cast<size_t>(multiSample.keyZones.size()));
    for(KeyZone* keyZone : multiSample.keyZones)
    {
        // Null entries are left out, so a position in the snapshot can differ from the one in
        // keyZones.
        if(keyZone == nullptr)
            continue;
        Zone zone;
        // The address is only compared, in FindZone, and never turned back into a pointer.
        zone.identity = reinterpret_cast<uintptr_t>(keyZone);
        zone.bottomKey = keyZone->bottomKey.get();
        zone.topKey = keyZone->topKey.get();
        zone.originalKey = keyZone->originalKey.get();
        zone.fixedPitch = keyZone->fixedPitch.get();
        zone.tuneTenthsOfCents = keyZone->tuneTenthsOfCents.get();
        zone.leftLevelSignedTenthsOfPercent = keyZone->leftLevelSignedTenthsOfPercent.get();
        zone.rightLevelSignedTenthsOfPercent = keyZone->rightLevelSignedTenthsOfPercent.get();
        zone.channelSelect = keyZone->channelSelect.get();

        // A zone without a sample or a source is still added and keeps the defaults: zero frames
        // and null data.
        if(Sample* sample = keyZone->sample.get())
        {
            zone.normalStart = sample->normalStartOffsetSampleFrames.get();
            zone.loopStart = sample->loopStartOffsetSampleFrames.get();
            zone.end = sample->endOffsetSampleFrames.get();
            zone.oneShot = sample->oneShot.get();
            zone.loopTuneTenthsOfCents = sample->loopTuneTenthsOfCents.get();
            zone.boost12dB = sample->boost12dB.get();

            // Held while all four source fields are copied, so that the frame count and the data
            // belong to the same source.
            const std::lock_guard<std::mutex> lock(sample->sourceLock);
            if(const SampleSource* source = sample->source.get())
            {
                zone.numChannels = source->numChannels;
                zone.numFrames = source->numFrames;
                zone.basePitchSemitones = source->pitchOffsetSemitones;
                zone.data = source->data;
            }
        }
        snapshot->zones.push_back(std::move(zone));
    }
    return snapshot;
}

// Both ends count: with zones 0-60 and 60-127, note 60 gets whichever comes first.
const MultiSampleSnapshot::Zone* MultiSampleSnapshot::FindZoneForNote(int note) const
{
    for(const Zone& zone : zones)
        if(zone.bottomKey <= note && note <= zone.topKey)
            return &zone;
    return nullptr;
}

const MultiSampleSnapshot::Zone* MultiSampleSnapshot::FindZone(uintptr_t identity) const
{
    for(const Zone& zone : zones)
        if(zone.identity == identity)
            return &zone;
    return nullptr;
}
} // namespace Orvane::Common
