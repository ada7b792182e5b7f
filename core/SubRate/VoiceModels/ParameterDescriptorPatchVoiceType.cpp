/*
 * Translates a patch's voice type between registry index, display name and stored UUID. The
 * conversions look the model up in VoiceModelManager on each call and keep no copy of the list, so
 * models registered after this static descriptor is built are still found.
 */
#include "SubRate/VoiceModels/ParameterDescriptorPatchVoiceType.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <algorithm>
#include <stdexcept>

namespace Orvane
{
namespace
{
VoiceModelManager& PatchVoiceTypeRegistry()
{
    VoiceModelManager* manager = VoiceModelManager::GetInstance();
    // GetInstance gives null only while the registry's constructor is running, so a conversion
    // made from inside it raises instead of dereferencing null.
    if(manager == nullptr)
        throw std::out_of_range("voice model registry under construction");
    return *manager;
}

int32_t PatchVoiceTypeIndex(const ParameterValue& value)
{
    // A value of another type counts as index 0, so it is shown and stored as the Off model.
    return value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
}
} // namespace

// Constant initialisation makes the converter ready before any dynamic initialisation, including
// that of sInstance, which takes its address.
constinit const ParameterDescriptorPatchVoiceType::StorageConverter
    ParameterDescriptorPatchVoiceType::sStorageConverter;
ParameterDescriptorPatchVoiceType ParameterDescriptorPatchVoiceType::sInstance;

ParameterValue
ParameterDescriptorPatchVoiceType::StorageConverter::ConvertValueToStorage(const ParameterDescriptor&,
                                                                           const ParameterValue& value) const
{
    const VoiceModelBase* model = PatchVoiceTypeRegistry().GetVoiceModelAt(PatchVoiceTypeIndex(value));
    return ParameterValue::Uuid(model != nullptr ? Poco::UUID(model->GetUuid()) : Poco::UUID::null());
}

ParameterValue
ParameterDescriptorPatchVoiceType::StorageConverter::ConvertValueFromStorage(const ParameterDescriptor&,
                                                                             const ParameterValue& stored) const
{
    const VoiceModelBase* model = PatchVoiceTypeRegistry().GetVoiceModel(stored.GetUuid());
    // GetVoiceModel falls back to entry 0 for an unknown UUID, which is how such a program reads
    // back as 0.
    return ParameterValue::Int32(model != nullptr ? model->GetIndex() : 0);
}

ParameterDescriptorPatchVoiceType::ParameterDescriptorPatchVoiceType()
    : IntParameterDescriptor("Patch Voice Type", nullptr, &sStorageConverter)
{
}

int ParameterDescriptorPatchVoiceType::GetMaxValue() const
{
    const VoiceModelManager* manager = VoiceModelManager::GetInstance();
    // Unlike the conversions, this accepts a registry under construction and reports 0. With three
    // entries the highest index is 2.
    return manager != nullptr ? std::max(manager->GetNumVoiceModels() - 1, 0) : 0;
}

std::string ParameterDescriptorPatchVoiceType::ConvertValueToText(const ParameterValue& value) const
{
    const VoiceModelBase* model = PatchVoiceTypeRegistry().GetVoiceModelAt(PatchVoiceTypeIndex(value));
    // An empty registry entry gives empty text, while an index outside the registry has already
    // raised in GetVoiceModelAt.
    return model != nullptr ? model->GetVoiceModelName() : std::string();
}

ParameterValue ParameterDescriptorPatchVoiceType::ConvertTextToValue(const std::string& text) const
{
    return ParameterValue::Int32(PatchVoiceTypeRegistry().GetVoiceModelIndex(text));
}

ParameterValue ParameterDescriptorPatchVoiceType::ConvertValueToStorage(const ParameterValue& value) const
{
    return storageConverter->ConvertValueToStorage(*this, value);
}
} // namespace Orvane
