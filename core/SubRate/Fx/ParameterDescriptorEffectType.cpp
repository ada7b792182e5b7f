/*
 * Converts an effect slot's algorithm between registry index, display name and stored id. Lookups
 * ask the manager afresh, so the valid range grows with each registration, and they treat a null
 * manager like an empty registry. Hidden algorithms fail validation but still convert to text and
 * to storage, so a value that already names one keeps its meaning.
 */
#include "SubRate/Fx/ParameterDescriptorEffectType.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"

#include <algorithm>

namespace Orvane
{
namespace
{
// The algorithm at an Int32 value; null for another kind, an index outside the registry or an empty entry.
const EffectAlgorithmBase* EffectTypeAlgorithm(const ParameterValue& value)
{
    const EffectAlgorithmManager* manager = EffectAlgorithmManager::GetInstance();
    // The kind is tested before GetInt32 reads the value. The index is not tested here, since the
    // manager answers null outside the registry.
    if(manager == nullptr || value.GetType() != ParameterValue::Type::Int32)
        return nullptr;
    return manager->GetEffectAlgorithmAt(value.GetInt32());
}
} // namespace

// Constant initialization makes the converter ready before any constructor runs at start-up,
// including that of the descriptor below, which takes its address.
constinit const ParameterDescriptorEffectType::StorageConverter ParameterDescriptorEffectType::sStorageConverter;
ParameterDescriptorEffectType ParamDescEffectType;

ParameterValue ParameterDescriptorEffectType::StorageConverter::ConvertValueToStorage(const ParameterDescriptor&,
                                                                                      const ParameterValue& value) const
{
    const EffectAlgorithmBase* algorithm = EffectTypeAlgorithm(value);
    return ParameterValue::Uuid(algorithm != nullptr ? Poco::UUID(algorithm->GetEffectAlgorithmUuid())
                                                     : Poco::UUID::null());
}

ParameterValue
ParameterDescriptorEffectType::StorageConverter::ConvertValueFromStorage(const ParameterDescriptor&,
                                                                         const ParameterValue& stored) const
{
    const EffectAlgorithmManager* manager = EffectAlgorithmManager::GetInstance();
    // The manager falls back to its first algorithm for an unknown id, which gives index 0. With
    // 12 algorithms, index 99 stores the nil id and, if no algorithm has that id, comes back as 0.
    // The stored value is expected to hold an id.
    const EffectAlgorithmBase* algorithm = manager != nullptr ? manager->GetEffectAlgorithm(stored.GetUuid()) : nullptr;
    return ParameterValue::Int32(algorithm != nullptr ? algorithm->GetIndex() : 0);
}

ParameterDescriptorEffectType::ParameterDescriptorEffectType()
    : IntParameterDescriptor("Effect Type", nullptr, &sStorageConverter)
{
}

int ParameterDescriptorEffectType::GetMinValue() const
{
    return 0;
}

int ParameterDescriptorEffectType::GetMaxValue() const
{
    const EffectAlgorithmManager* manager = EffectAlgorithmManager::GetInstance();
    // 12 algorithms give 11. The lower bound turns the -1 of an empty registry into 0, so the
    // maximum never drops below the minimum.
    return manager != nullptr ? std::max(manager->GetNumEffectAlgorithms() - 1, 0) : 0;
}

ParameterDescriptor::ParameterType ParameterDescriptorEffectType::GetParameterType() const
{
    return StringList;
}

bool ParameterDescriptorEffectType::IsValidValue(const ParameterValue& value) const
{
    const EffectAlgorithmManager* manager = EffectAlgorithmManager::GetInstance();
    if(manager == nullptr || value.GetType() != ParameterValue::Type::Int32)
        return false;
    const int32_t index = value.GetInt32();
    // The range tests must stay: IsEffectAlgorithmHidden answers false outside the registry, which
    // alone would let a bad index pass as visible.
    return index >= 0 && index < manager->GetNumEffectAlgorithms() && !manager->IsEffectAlgorithmHidden(index);
}

std::string ParameterDescriptorEffectType::ConvertValueToText(const ParameterValue& value) const
{
    const EffectAlgorithmBase* algorithm = EffectTypeAlgorithm(value);
    const char* name = algorithm != nullptr ? algorithm->GetEffectAlgorithmName() : nullptr;
    // Constructing a std::string from a null pointer is undefined, hence the test.
    return name != nullptr ? std::string(name) : std::string();
}

ParameterValue ParameterDescriptorEffectType::ConvertValueToStorage(const ParameterValue& value) const
{
    return storageConverter->ConvertValueToStorage(*this, value);
}
} // namespace Orvane
