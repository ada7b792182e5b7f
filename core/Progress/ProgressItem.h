#pragma once
#include "Object/ServerObject.h"

#include <atomic>
#include <cstdint>

namespace Orvane
{
/** A read-only percent parameter that shows how much of a known total a long task has done, so that every client
    watching the object sees it move. The task publishes units done; the item shows
    truncate(current × 100 / total) clipped to 0 ... 100, and 0 for a total of 0 or less.

    Threads: published from the task's thread; each publication takes the context lock of the item's context
    (GetContext(), when it has one), which the publishing thread may already hold. */
class ProgressItem : public ServerObject
{
public:
    // The name is not copied: it must outlive the item.
    ProgressItem(const char* name, int total);

    void SetCurrentProgressValue(int units);
    void IncrementCurrentProgressValue(int units);

    int GetTotal() const { return total; }
    int GetCurrentProgressValue() const { return current.load(); }

    const ParameterDescriptor* GetParameterDescriptor() const override;
    ParameterValue GetValue() const override;
    void SetParameterValueInternal(const ParameterValue& value) override;
    bool IsValueEditable() const override; // false

    /** The descriptor of every progress item: PercentParameterDescriptor::UnsignedNonModulatableInstance. */
    static const ParameterDescriptor& GetPercentDescriptor();

private:
    void Publish();

    const int total;
    std::atomic<int> current{0};   // written by the publishing thread, under the context lock when there is one
    std::atomic<int32_t> value{0}; // the percentage shown
};
} // namespace Orvane
