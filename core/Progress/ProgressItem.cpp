#include "Progress/ProgressItem.h"
#include "Object/Context.h"
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Orvane
{
namespace
{
class ProgressPercentDescriptor : public ParameterDescriptor
{
public:
    ProgressPercentDescriptor() : ParameterDescriptor("Percent Unsigned") {}

    int GetMinValue() const override { return 0; }
    int GetMaxValue() const override { return 100; }
    void ClipValue(ParameterValue& value) const override
    {
        value = ParameterValue::Int32(std::clamp(value.ToInt32(), 0, 100));
    }
    bool IsValidValue(const ParameterValue& value) const override
    {
        return value.GetType() == ParameterValue::Type::Int32;
    }
    ParameterType GetParameterType() const override { return NumericInt; }
    ParameterValue ConvertTextToValue(const std::string& text) const override
    {
        return ParameterValue::Int32(std::clamp(std::atoi(text.c_str()), 0, 100));
    }
    std::string ConvertValueToText(const ParameterValue& value) const override
    {
        return std::to_string(value.ToInt32());
    }
    std::string GetUnitText() const override { return "%"; }
};
} // namespace

const ParameterDescriptor& ProgressItem::GetPercentDescriptor()
{
    static const ProgressPercentDescriptor descriptor;
    return descriptor;
}

ProgressItem::ProgressItem(const char* name, int totalUnits) : ServerObject(name), total(totalUnits)
{
    SetEnabled(true);
}

void ProgressItem::SetCurrentProgressValue(int units)
{
    current.store(units);
    Publish();
}

void ProgressItem::IncrementCurrentProgressValue(int units)
{
    current.fetch_add(units);
    Publish();
}

void ProgressItem::Publish()
{
    std::unique_lock<SharedRecursiveMutex> lock;
    if(Context* context = GetContext())
        lock = std::unique_lock<SharedRecursiveMutex>(context->GetLock());
    // In float arithmetic, truncated toward zero; kept inside the int range before the conversion, which the
    // descriptor's clipping to 0 ... 100 does not notice.
    int percent = 0;
    if(total > 0)
    {
        const float exact = static_cast<float>(current.load()) * 100.0f / static_cast<float>(total);
        percent = static_cast<int>(std::clamp(exact, -1.0f, 101.0f));
    }
    SetValue(ParameterValue::Int32(percent), Internal);
}

const ParameterDescriptor* ProgressItem::GetParameterDescriptor() const
{
    return &GetPercentDescriptor();
}

ParameterValue ProgressItem::GetValue() const
{
    return ParameterValue::Int32(value.load());
}

void ProgressItem::SetParameterValueInternal(const ParameterValue& newValue)
{
    value.store(newValue.ToInt32());
}

bool ProgressItem::IsValueEditable() const
{
    return false;
}
} // namespace Orvane
