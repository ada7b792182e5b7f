#pragma once
#include "Bank/TrackDescriptors.h"
#include "Object/ServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "Util/FloatVectorBase.h"

#include "Bank/PCM/MultiSampleSet.pb.h"

#include <cstdint>

namespace Orvane
{
/** The velocity zone of a multisample set as a sample-playing oscillator sees it: its level, its velocity range
    with fades, its detune, the start offsets it plays from, whether it plays its sample reversed as a one-shot,
    the channel of its multisample reference, and whether voices using it take PCM references.

    Threads: the owner sets it up on control threads; the oscillator reads it on the sub-rate thread. */
class MultiSampleSetVelocityZoneBase : public ServerObject
{
public:
    explicit MultiSampleSetVelocityZoneBase(const char* name);
    ~MultiSampleSetVelocityZoneBase() override;

    // Start offset kinds: values of a StartOffsetParameterDescriptor.
    virtual int GetSampleStartOffset() const { return mSampleStartOffset; }
    virtual int GetAlternateSampleStartOffset() const { return mAlternateSampleStartOffset; }
    virtual bool IsReverseOneShot() const { return mReverseOneShot; }
    /** 0 original, 1 left, 2 right. */
    virtual int GetReferenceChannelSelect() const { return mReferenceChannelSelect; }
    virtual bool ManagesPcmReferenceCounts() const { return mManagesPcmReferenceCounts; }

    /** k + k × relative level in each lane, k = the velocity range's multiplier for the velocity × level percent /
        100; relativeLevels are fractions (left, right, ...). */
    FloatVectorBase CalcLevelCoeff(int velocity, FloatVectorBase relativeLevels) const;

    int GetLevelPercent() const { return mLevelPercent; }
    int GetDetuneCents() const { return mDetune.GetRawValue(); }
    SlopedDiscreteRange& GetVelocityRange() { return mVelocityRange; }
    IntParameter& GetDetune() { return mDetune; }

    void SetLevelPercent(int percent) { mLevelPercent = percent; }
    void SetSampleStartOffset(int kind) { mSampleStartOffset = kind; }
    void SetAlternateSampleStartOffset(int kind) { mAlternateSampleStartOffset = kind; }
    void SetReverseOneShot(bool reverse) { mReverseOneShot = reverse; }
    void SetReferenceChannelSelect(int channelSelect) { mReferenceChannelSelect = channelSelect; }
    void SetManagesPcmReferenceCounts(bool manages) { mManagesPcmReferenceCounts = manages; }

protected:
    int32_t mLevelPercent = 100;
    SlopedDiscreteRange mVelocityRange;
    IntParameter mDetune; // cents, "Velocity Zone Detune"
    int32_t mSampleStartOffset = 0;
    int32_t mAlternateSampleStartOffset = 0;
    bool mReverseOneShot = false;
    int32_t mReferenceChannelSelect = 0;
    bool mManagesPcmReferenceCounts = false;
};

/** "Velocity Zone Types": "Multisample Velocity Zone" or "Sample Sequence", stored as the case of the velocity
    zone's oneof (1, 12). */
class VelocityZoneTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int, int, 2, 0>
    {
    public:
        using Message = VelkProtocolMessage::MultiSampleSet::VelocityZone;
        constexpr StorageConverter()
            : TableMappingStorageConverter({Message::kMultisampleReference, Message::kSampleSequencer})
        {
        }
    };

    VelocityZoneTypeParameterDescriptor();
    static const StorageConverter sStorageConverter;
};

/** The velocity zone of a multisample set whose kind (multisample or sample sequence) can change, with the
    static descriptors of velocity zones. */
class DynamicMultiSampleSetVelocityZone : public MultiSampleSetVelocityZoneBase
{
public:
    using MultiSampleSetVelocityZoneBase::MultiSampleSetVelocityZoneBase;
    ~DynamicMultiSampleSetVelocityZone() override;

    static VelocityZoneTypeParameterDescriptor sParameterDescriptorVelocityZoneType;
    static TuneCentsParameterDescriptor ParamDescZoneDetune;         // "Velocity Zone Detune", ±100 cents
    static BasicParameterDescriptor ParamDescVelocityFadeRange;      // "MS Velocity Fade Range", 0 ... 126
    static BasicParameterDescriptor ParamDescVelocityFadeStartRange; // "MS Velocity Fade State Range", 0 ... 254
};
} // namespace Orvane
