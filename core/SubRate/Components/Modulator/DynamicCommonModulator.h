#pragma once
#include "Engine/DelayedActivationBase.h"
#include "Engine/FixedSynthesisCostAllocationTracker.h"
#include "SubRate/Components/Modulator/DynamicModulator.h"

#include <atomic>

namespace Orvane
{
class CommonModulatorList;

/** The modulator slot of a patch's common-modulator list: one modulator shared by every voice of the patch, with
    its own block (built in the slot's 752-byte buffer while active), its held outputs and its fixed cost. The owner
    activates it (IsActivationDelayComplete, then CompleteActivation); a type change, "Enable" set false while
    active and removal from an active list deactivate it, each in a sub-rate transaction the editor waits for.

    It also adds up the pause periods reported to it (its own and those of slots below it): whoever ticks an active
    slot skips its modulator while IsSubratePaused(). While active and not itself paused, edits below it must pause.

    Threads: as DynamicModulator; the active type, the block, the held outputs and the fixed cost change only in
    sub-rate transactions or before activation; the fixed cost under the real-time resource mutex. */
class DynamicCommonModulator : public DynamicModulator, public DelayedActivationBase
{
public:
    // Large enough for the rhythmic step generator's state (832 bytes), the largest block a slot builds.
    static constexpr int kSubRateParamsBufferSize = 832;

    /** name is static; list may be null (a slot of no common list never runs). Type Off, "Enable" true. */
    DynamicCommonModulator(const char* name, ModulationContext* modulationContext, CommonModulatorList* list);
    ~DynamicCommonModulator() override;

    ModulatorBase* CreateObjectOfType(int type) override;
    void AboutToDeleteOldObjectOnTypeChange(ModulatorBase* old) override; // deactivates, waiting for the sub-rate side
    // "Enable" set false while the list is active deactivates the slot.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    void Store(VelkProtocolMessage::Modulator& message) const override;
    void Recall(const VelkProtocolMessage::Modulator& message) override;

    // Held outputs when the data asks for them, else the block's output records.
    ModulationValue<FloatVectorBase> GetModulationValueVector(const ModulationSourceData* data,
                                                              int output) const override;
    ModulatorBaseSubRateParams* GetSubRateParamsForModulator(const ModulationSourceData* data) const override;

    // Under the real-time resource mutex: allocates the fixed cost when it is not; true once it is.
    bool IsActivationDelayComplete() override;
    // Allocates the cost when needed, builds the block in the buffer and starts it against the list's active data.
    void CompleteActivation() override;
    // Back to inactive: no block, held outputs 0, the cost freed under the mutex, state and flag cleared.
    void Deactivate() override;

    // Sub-rate pauses: the sum of the changes reported here is passed on to the parent as well.
    void HandleChildSubratePauseCountChange(int delta) override;
    bool IsSubratePaused() const { return mSubratePauseSum.load(std::memory_order_acquire) != 0; }
    int GetSubratePauseSum() const { return mSubratePauseSum.load(std::memory_order_acquire); }
    // False while active and not itself paused; otherwise as any slot.
    bool CanPerformEditWithoutPausingSubrate() const override;
    /** One tick on the sub-rate thread: the modulator's ProcessSubRate on the block's active lanes with the list's
        active data; nothing while inactive or while a pause below the slot runs. */
    void ProcessSubRateTick();

    int GetActiveType() const { return mActiveType.load(std::memory_order_acquire); }
    const FixedSynthesisCostAllocationTracker& GetFixedCost() const { return mFixedCost; }
    const void* GetSubRateParamsBuffer() const { return mSubRateParamsBuffer; }
    CommonModulatorList* GetList() const { return mList; }

private:
    CommonModulatorList* mList;
    std::atomic<int32_t> mActiveType{-1};
    std::atomic<ModulatorBaseSubRateParams*> mSubRateParams{nullptr};
    ModulatorBase* mSubRateParamsModulator = nullptr; // built the block in mSubRateParams; sub-rate side only
    alignas(16) unsigned char mSubRateParamsBuffer[kSubRateParamsBufferSize];
    float mHeldOutputs[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    FixedSynthesisCostAllocationTracker mFixedCost{"DynamicCommonModulator"};
    std::atomic<int32_t> mSubratePauseSum{0};
};
} // namespace Orvane
