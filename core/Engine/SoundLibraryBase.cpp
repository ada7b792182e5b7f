/*
 * Keeps the preload flags of known sample collections, tells listeners about changes, and maps
 * payload type names to database types. The setter and getter share the collection table under its
 * mutex; the setter notifies only after letting go of it. The type lookup uses no library state.
 */
#include "Engine/SoundLibraryBase.h"

#include <string_view>

namespace Orvane
{
SoundLibraryBase::~SoundLibraryBase()
{
    // The derived part is already destroyed here, so a listener may use the pointer to identify
    // the library but must not call its pure virtual methods.
    listeners.Notify([this](Listener* listener) { listener->SoundLibraryDeleted(this); });
}

bool SoundLibraryBase::SetSampleCollectionPreload(const Poco::UUID& collection, bool preload)
{
    {
        // This scope ends before the notification: the mutex is not recursive, so a listener
        // calling GetSampleCollectionPreload would otherwise deadlock.
        std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
        const auto found = sampleCollections.find(collection);
        // An unknown collection is not added, and setting true over true notifies nobody.
        if(found == sampleCollections.end() || found->second.preload == preload)
            return true;
        found->second.preload = preload;
    }
    listeners.Notify([&](Listener* listener)
                     { listener->SoundLibrarySampleCollectionPreloadChanged(this, collection, preload); });
    return true;
}

bool SoundLibraryBase::GetSampleCollectionPreload(const Poco::UUID& collection) const
{
    std::lock_guard<std::mutex> lock(sampleCollectionsMutex);
    const auto found = sampleCollections.find(collection);
    return found != sampleCollections.end() && found->second.preload;
}

int SoundLibraryBase::GetDatabaseTypeForStoragePayloadType(const std::string& payloadTypeName)
{
    using namespace VelkProtocolMessage::SoundDatabase;
    // Two names may share a type: RhythmicStepGenerator and SampleSequencer both give
    // DATA_TYPE_SAMPLE_SEQUENCER, so a type does not identify its name.
    static const std::pair<std::string_view, int> payloadTypes[] = {
        {"Sample", DATA_TYPE_SAMPLE},
        {"MultiSample", DATA_TYPE_MULTISAMPLE},
        {"MultiSampleSet", DATA_TYPE_MULTISAMPLE_SET},
        {"Program", DATA_TYPE_PROGRAM},
        {"Performance", DATA_TYPE_PERFORMANCE},
        {"ArpeggiatorPatternParams", DATA_TYPE_ARPEGGIO_PATTERN},
        {"PelqPianoType", DATA_TYPE_PIANO_TYPE},
        {"Scale", DATA_TYPE_SCALE},
        {"RhythmicStepGenerator", DATA_TYPE_SAMPLE_SEQUENCER},
        {"SampleSequencer", DATA_TYPE_SAMPLE_SEQUENCER},
        {"StepSequencer", DATA_TYPE_STEP_SEQUENCER},
        {"ClassicVectorEG", DATA_TYPE_CLASSIC_VECTOR_EG},
        {"Effect", DATA_TYPE_EFFECT},
        {"RhythmicStepGeneratorMasterControl", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL},
        {"TimingLane", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE},
        {"RhythmicStepGeneratorLane", DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE},
        {"SoundList", DATA_TYPE_SOUND_LIST},
        {"MultiLaneStepSequencer", DATA_TYPE_MULTI_LANE_STEP_SEQUENCER},
        {"TrebbPhysics", DATA_TYPE_TREBB_PHYSICS},
        {"WaveTable", DATA_TYPE_WAVE_TABLE},
    };
    for(const auto& [name, type] : payloadTypes)
        if(name == payloadTypeName)
            return type;
    return DATA_TYPE_UNKNOWN;
}

} // namespace Orvane
