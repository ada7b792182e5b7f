#pragma once
#include "Util/VelkUuid.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Orvane
{
class EffectBase;
class EffectDspBase;
class EffectSlotConfiguration;
struct EffectBaseAudioRateParams;

/** One kind of effect: a factory, identified by its id, of the effect's parameter object, its DSP and its
    audio-rate block, which also answers its name, category, type number, cost and buffer needs. The registry
    (EffectAlgorithmManager) owns the algorithms and numbers them in registration order.

    Threads: algorithms are registered at start-up; afterwards any thread may call them. */
class EffectAlgorithmBase
{
public:
    explicit EffectAlgorithmBase(const VelkUuid& uuid) : mUuid(uuid) {}
    virtual ~EffectAlgorithmBase() = default;

    EffectAlgorithmBase(const EffectAlgorithmBase&) = delete;
    EffectAlgorithmBase& operator=(const EffectAlgorithmBase&) = delete;

    /** A new effect parameter object for a slot. */
    virtual std::unique_ptr<EffectBase> CreateEffect(const EffectSlotConfiguration& configuration) const = 0;
    /** Builds the DSP in memory (at least the algorithm's DSP size) and returns it. */
    virtual EffectDspBase* CreateEffectDsp(void* memory) const = 0;
    /** Builds the audio-rate block in memory (the base block's size plus the specific size) and returns it. */
    virtual EffectBaseAudioRateParams* CreateEffectAudioRateParams(void* memory) const = 0;
    virtual int GetEffectAlgorithmType() const = 0;
    virtual const char* GetEffectAlgorithmCategory() const { return nullptr; }
    virtual const char* GetEffectAlgorithmName() const = 0;
    virtual const VelkUuid& GetEffectAlgorithmUuid() const { return mUuid; }
    /** Bytes the audio-rate block needs beyond the base block. */
    virtual size_t GetEffectAlgorithmSpecificAudioRateParamsSize() const = 0;
    virtual int32_t GetEffectAlgorithmCost() const = 0;
    virtual int32_t GetDelayLength() const = 0;
    virtual bool RequiresDelayLineClearing() const { return true; }
    virtual bool RequiresPlacementBufferClearing() const { return true; }

    /** The registration index; 0 until the registry sets it. */
    int32_t GetIndex() const { return mIndex; }

private:
    friend class EffectAlgorithmManager;

    VelkUuid mUuid;
    int32_t mIndex = 0;
};
} // namespace Orvane
