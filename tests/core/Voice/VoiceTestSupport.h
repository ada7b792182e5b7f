#pragma once
#include "Object/Context.h"
#include "Voice/Program.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/TimbreVoiceAllocator.h"
#include "Voice/Voice.h"
#include "Voice/VoiceCluster.h"
#include "Voice/VoicePool.h"

#include "TestProgramPatch.h"

namespace VoiceTest
{
/** Sounding track data that counts the allocator's last-voice notices. */
class CountingTrackData : public Orvane::SoundingInstrumentTrackData
{
public:
    using SoundingInstrumentTrackData::SoundingInstrumentTrackData;
    void NotifyLastVoiceFreed() override { ++numLastVoiceFreed; }
    int numLastVoiceFreed = 0;
};

/** A context with a pool of four vectors (16 voices) and a program of one test patch (patch index 0) whose track
    data's allocator keeps two patch records. The pool goes last, so that the allocator unlinks live voices. */
struct VoiceWorld
{
    VoiceWorld()
    {
        context.SetVoicePool(&pool);
        program.SetSoundingInstrumentTrackData(&trackData);
        allocator().SetNumPatchRecords(2);
        patch = static_cast<EngineTestKit::TestProgramPatch*>(program.AddPatch(model));
        patch->SetPatchIndex(0);
        patch->TakeCalls();
    }
    ~VoiceWorld() { context.SetVoicePool(nullptr); }

    Orvane::TimbreVoiceAllocator& allocator() { return trackData.GetVoiceAllocator(); }

    /** A new counted cluster on note with numVoices voices handed out in state 2 (not yet triggered). */
    Orvane::VoiceCluster* AllocateNote(int note, int numVoices = 1)
    {
        Orvane::VoiceCluster* cluster = pool.AllocateCluster(&allocator(), note, 1, false, true);
        for(int i = 0; i < numVoices && cluster != nullptr; ++i)
            pool.AllocateVoice(cluster, {patch});
        return cluster;
    }
    /** As AllocateNote, then triggered: its voices sound (state 3). */
    Orvane::VoiceCluster* StartNote(int note, int numVoices = 1, int channel = 0, int velocity = 100)
    {
        Orvane::VoiceCluster* cluster = AllocateNote(note, numVoices);
        if(cluster != nullptr)
            pool.TriggerCluster(cluster, channel, note, note, velocity);
        return cluster;
    }
    static Orvane::Voice* FirstVoice(Orvane::VoiceCluster* cluster) { return cluster->mVoices.GetFirst()->element; }

    Orvane::Context context;
    EngineTestKit::TestProgramPatchVoiceModel model;
    Orvane::VoicePool pool{&context, 4};
    Orvane::Program program{&context};
    CountingTrackData trackData{&context, nullptr, &program, 3};
    EngineTestKit::TestProgramPatch* patch = nullptr;
};
} // namespace VoiceTest
