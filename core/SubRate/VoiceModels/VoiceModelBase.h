#pragma once
#include "Util/VelkUuid.h"

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VelkProtocolMessage
{
class MultiSampleSet;
}

namespace Orvane
{
class Context;
class PatchAudioRateParamsBase;
class PatchDspBase;
class Program;
class ProgramPatchBase;
class Voice;

/** The memory a voice model needs per voice vector: its voice sub-rate block, voice audio-rate block and voice
    DSP, in bytes. */
struct VoiceObjectSizes
{
    size_t subRateParams = 0;
    size_t audioRateParams = 0;
    size_t dsp = 0;

    bool operator==(const VoiceObjectSizes&) const = default;
};

/** The memory a voice model needs per patch slot: its patch audio-rate block and patch DSP, in bytes. */
struct PatchObjectSizes
{
    size_t audioRateParams = 0;
    size_t dsp = 0;

    bool operator==(const PatchObjectSizes&) const = default;
};

/** One kind of sound generator of the engine: a stateless singleton that knows its name, tag and UUID, the sizes of
    the per-voice and per-patch blocks it needs, and builds those blocks in memory the engine provides (each Create
    operation that takes memory constructs its object there, in memory of the reported size, and returns it). The
    registry (VoiceModelManager) owns the models and numbers them.

    Threads: models are registered before the engine runs; afterwards every operation may be called from any
    thread. */
class VoiceModelBase
{
public:
    /** type: the voice-model type number (0 = Off); the UUID is VelkUuid::VoiceModel(type). */
    explicit VoiceModelBase(int type);
    virtual ~VoiceModelBase();

    VoiceModelBase(const VoiceModelBase&) = delete;
    VoiceModelBase& operator=(const VoiceModelBase&) = delete;

    virtual int GetVoiceModelType() const = 0;
    virtual const char* GetVoiceModelName() const = 0;
    virtual const char* GetVoiceModelTag() const = 0;
    virtual bool HasPatchAudioRateProcess() const; // false
    virtual int GetNumMidiChannels() const;        // 1
    virtual VoiceObjectSizes GetVoiceObjectSizes() const = 0;
    virtual PatchObjectSizes GetPatchObjectSizes() const;    // 0, 0
    virtual void InitializeDataForContext(Context* context); // nothing
    /** A new patch of this model for the program (which may be null), fully built. */
    virtual std::unique_ptr<ProgramPatchBase> CreateProgramPatch(Program* program) const = 0;
    virtual int32_t GetPatchCost() const = 0;
    virtual void* CreateVoiceSubRateParams(void* memory) const = 0;
    virtual PatchAudioRateParamsBase* CreatePatchAudioRateParams(void* memory) const; // null
    virtual void* CreateVoiceAudioRateParams(void* memory) const = 0;
    virtual PatchDspBase* CreatePatchDsp(void* memory) const; // null
    virtual int32_t GetVoiceVectorCost() const = 0;
    virtual void* CreateVoiceDsp(void* memory) const = 0;
    /** Rewrites the multisample references inside the model's patch data (old UUID to new), appending lines to
        log when given; the number of references changed. 0 in the base. */
    virtual int RemapMultiSampleReferences(std::string* patchData, const std::map<Poco::UUID, Poco::UUID>& oldToNew,
                                           std::string* log) const;
    /** Appends the multisample sets that the model's patch data names; nothing in the base. */
    virtual void GetMultiSampleSetsInPatchStorage(const std::string& patchData,
                                                  std::vector<VelkProtocolMessage::MultiSampleSet>& sets) const;

    // A voice through its patch (Voice::GetProgramPatch, which must be set).
    void RetriggerVoice(Voice* voice, bool keepState) const; // the patch's RetriggerVoice
    void QuickReleaseVoice(Voice* voice) const;              // the patch's DoQuickReleaseVoice
    void StealVoice(Voice* voice) const;                     // the patch's DoStealVoice
    /** The patch's DoFreeVoice, then its FreePatchVoiceNumber; then the lane's audio-rate gate goes to 0 and the
        audio-rate time stamp is touched (when the voice has a vector). */
    void FreeVoice(Voice* voice) const;

    const VelkUuid& GetUuid() const { return mUuid; }
    int GetType() const { return mType; }
    int GetIndex() const { return mIndex; }

private:
    friend class VoiceModelManager; // sets mIndex at registration

    VelkUuid mUuid;
    int32_t mType;
    int32_t mIndex = 0;
};

/** The base of a voice model's patch audio-rate block, built in a patch slot's memory. */
class PatchAudioRateParamsBase
{
};

/** The base of a voice model's patch DSP, built in a patch slot's memory and never destroyed there. */
class PatchDspBase
{
};
} // namespace Orvane
