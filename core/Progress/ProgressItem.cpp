/*
 * Turns units of work done into a percentage and publishes it as the object's value. Both progress
 * setters change the atomic unit count first and then call Publish, which computes the percentage
 * under the context lock and passes it to SetValue as an internal change.
 */
#include "Progress/ProgressItem.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

#include <algorithm>
#include <mutex>

namespace Orvane
{
const ParameterDescriptor& ProgressItem::GetPercentDescriptor()
{
    return PercentParameterDescriptor::UnsignedNonModulatableInstance;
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
    // An atomic add, so increments from several threads would not lose units.
    current.fetch_add(units);
    Publish();
}

void ProgressItem::Publish()
{
    // Starts without a mutex and stays so when there is no context; otherwise the lock is held
    // until SetValue has returned.
    std::unique_lock<SharedRecursiveMutex> lock;
    if(Context* context = GetContext())
        lock = std::unique_lock<SharedRecursiveMutex>(context->GetLock());
    // In float arithmetic, truncated toward zero; kept inside the int range before the conversion, which the
    // descriptor's clipping to 0 ... 100 does not notice.
    int percent = 0;
    if(total > 0)
    {
        // Multiplying in float avoids the int overflow that current × 100 would meet above
        // 21474836 units. With 199 of 200 done, exact is 99.5 and 99 is shown.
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
    // An atomic store, so GetValue can read the percentage without the context lock.
    value.store(newValue.ToInt32());
}

bool ProgressItem::IsValueEditable() const
{
    return false;
}
} // namespace Orvane
