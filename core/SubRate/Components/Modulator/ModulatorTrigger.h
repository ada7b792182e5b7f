#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/Trigger.pb.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"
#include "Util/FloatVectorBase.h"
#include "Util/IntVectorBase.h"

#include <atomic>

namespace Orvane
{
class ModulationSourceData;
struct ModulationChannelValues;

/** The trigger state of the four lanes of one voice vector: triggered (0 or all bits), the source value seen on
    the last test, and the channel note-on flag seen on the last test of the per-note path (0 or all bits). */
struct alignas(16) ModulatorTriggerSubRateParams
{
    IntVectorBase triggered{0};
    FloatVectorBase previousValue{0.0f};
    IntVectorBase previousChannelFlag{0};

    void ClearLane(int lane);
};

/** Decides when a lane of a triggered modulator starts: at note-on, or when a chosen modulation source crosses a
    threshold (upward for a threshold of 0 or more, downward below 0). Children "Enable", "Trigger Source",
    "Trigger Threshold" (whole percent, -100 ... 100) and, when the owner offers it, "Trigger At Note-On";
    without the offer that switch counts as on and is never stored.

    Threads: construction, edits, Store and Recall on the editing thread; the tests and Initialize on the sub-rate
    thread. The normalized threshold changes between ticks: inside a sub-rate transaction, or at once where edits
    need no pause. */
class ModulatorTrigger : public ServerObject
{
public:
    /** owner: the object whose modulation context the source selector uses; name is static. */
    ModulatorTrigger(ServerObject* owner, const char* name, bool offerTriggerAtNoteOn);
    ~ModulatorTrigger() override;

    /** Enable on, source Off, threshold 50, trigger at note-on on (when offered); the modulations of each
        parameter are deleted. */
    void ResetParamValues();
    void Store(VelkProtocolMessage::Trigger& message) const;
    /** Absent fields come from the default messages, except "Enable", which is then on. */
    void Recall(const VelkProtocolMessage::Trigger& message);

    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    /** Clears the lane's fields; when enabled, the previous value becomes the source's current value. */
    void Initialize(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params, int lane) const;
    bool ProcessNoteOnShouldTrigger(const ModulationSourceData* data, int lane) const;
    /** One lane: fires when the value reaches the threshold (before strictly below it, now at it or beyond), and
        then marks the lane triggered. */
    bool ProcessSubRateShouldTrigger(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params,
                                     int lane) const;
    /** All lanes: the mask of lanes whose value passed the threshold (before at or below it, now strictly beyond),
        limited to activeMask. The triggered masks stay as they are. */
    IntVectorBase ProcessSubRateShouldTrigger(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params,
                                              IntVectorBase activeMask) const;
    /** Lane 0 of the mask form, with the channel's values as the modulation data. */
    bool ProcessSubRateShouldTrigger(const ModulationChannelValues& channelValues,
                                     ModulatorTriggerSubRateParams* params) const;
    /** Crossings in the trigger direction and back, each limited to activeMask. */
    void ProcessSubRateShouldTriggerOrRelease(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params,
                                              IntVectorBase& triggerMask, IntVectorBase& releaseMask,
                                              IntVectorBase activeMask) const;

    bool IsEnabled() const { return mEnable.GetRawValue() != 0; }
    bool IsTriggerAtNoteOnOffered() const { return mOfferTriggerAtNoteOn; }
    float GetNormalizedThreshold() const { return mNormalizedThreshold.load(std::memory_order_relaxed); }
    /** The source's value in every lane; 0 without a source. */
    FloatVectorBase GetSourceValue(const ModulationSourceData* data) const;

    BoolParameter& GetEnable() { return mEnable; }
    ModulationSourceSelector& GetSourceSelector() { return mSource; }
    IntParameter& GetThreshold() { return mThreshold; }
    BoolParameter& GetTriggerAtNoteOn() { return mTriggerAtNoteOn; }

private:
    bool UsesChannelPath(const ModulationSourceData* data) const;
    // The lanes of laneMask on the per-note path; returns the lanes that fire.
    IntVectorBase ProcessChannelPath(const ModulationSourceData* data, ModulatorTriggerSubRateParams* params,
                                     IntVectorBase laneMask) const;
    void UpdateNormalizedThreshold();

    const bool mOfferTriggerAtNoteOn;
    BoolParameter mEnable;
    ModulationSourceSelector mSource;
    IntParameter mThreshold;
    BoolParameter mTriggerAtNoteOn;
    std::atomic<float> mNormalizedThreshold{0.5f};
};
} // namespace Orvane
