/*
 * Sets up a velocity zone's detune and velocity range and turns a note's velocity into level
 * factors. The base constructor registers the detune, attaches the range as a child and then
 * initializes it, using descriptors that are statics of the derived class. The zone type list
 * pairs names with a storage table by index: index 0 is stored as 1 and index 1 as 12.
 */
#include "Bank/PCM/DynamicMultiSampleSetVelocityZone.h"
#include "Parameter/Descriptors/VelocityParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
namespace
{
constexpr const char* kVelocityZoneTypeNames[] = {"Multisample Velocity Zone", "Sample Sequence"};
} // namespace

MultiSampleSetVelocityZoneBase::MultiSampleSetVelocityZoneBase(const char* name)
    : ServerObject(name), mVelocityRange("Velocity Range")
{
    RegisterParameter(mDetune, "Detune", &DynamicMultiSampleSetVelocityZone::ParamDescZoneDetune,
                      ParameterValue::Int32(0), Enabled);
    // AddChildObjects takes an array of pointers, so the address of this pointer serves as an
    // array of one.
    Object* range = &mVelocityRange;
    AddChildObjects(&range, 1, -1);
    mVelocityRange.Initialize("Velocity Low", "Velocity High", &VelocityParameterDescriptor::NonModulatableInstance,
                              "Velocity Low Fade", "Velocity High Fade", "Velocity Low Fade Start",
                              "Velocity High Fade Start", "Velocity Low Curve", "Velocity High Curve",
                              &DynamicMultiSampleSetVelocityZone::ParamDescVelocityFadeRange, false,
                              &DynamicMultiSampleSetVelocityZone::ParamDescVelocityFadeStartRange);
}

MultiSampleSetVelocityZoneBase::~MultiSampleSetVelocityZoneBase()
{
    // Called in the body, while the range and the detune still exist; members are destroyed once
    // it ends.
    PrepareForDestruction();
}

FloatVectorBase MultiSampleSetVelocityZoneBase::CalcLevelCoeff(int velocity, FloatVectorBase relativeLevels) const
{
    // With a multiplier of 0.5 and a level of 80 percent, k is 0.4; a relative level of 0.25 then
    // gives 0.4 + 0.1 = 0.5, 0 leaves k unchanged and -1 gives 0.
    const float k = mVelocityRange.GetMultiplier(velocity) * (float) mLevelPercent / 100.0f;
    return FloatVectorBase(k) + FloatVectorBase(k) * relativeLevels;
}

constinit const VelocityZoneTypeParameterDescriptor::StorageConverter
    VelocityZoneTypeParameterDescriptor::sStorageConverter;

VelocityZoneTypeParameterDescriptor::VelocityZoneTypeParameterDescriptor()
    : FixedStringListParameterDescriptor("Velocity Zone Types", kVelocityZoneTypeNames, 2, &sStorageConverter, false, 0)
{
}

DynamicMultiSampleSetVelocityZone::~DynamicMultiSampleSetVelocityZone() = default;

VelocityZoneTypeParameterDescriptor DynamicMultiSampleSetVelocityZone::sParameterDescriptorVelocityZoneType;
TuneCentsParameterDescriptor DynamicMultiSampleSetVelocityZone::ParamDescZoneDetune("Velocity Zone Detune", -100.0f,
                                                                                    100.0f);
// One descriptor is passed for the low and the high fade together, so changing its limits affects
// both.
BasicParameterDescriptor DynamicMultiSampleSetVelocityZone::ParamDescVelocityFadeRange(
    "MS Velocity Fade Range", 0, 126, &IntegerNumberParameterTextConverter<false>::Instance,
    ParameterDescriptor::NumericInt, nullptr, false, false);
BasicParameterDescriptor DynamicMultiSampleSetVelocityZone::ParamDescVelocityFadeStartRange(
    "MS Velocity Fade State Range", 0, 254, &IntegerNumberParameterTextConverter<false>::Instance,
    ParameterDescriptor::NumericInt, nullptr, false, false);
} // namespace Orvane
