#pragma once
#include "Progress/ProgressItem.h"

namespace Orvane
{
class Context;

/** A progress item listed among the current tasks of a context: while it lives it is the last child of the
    context's global progress object (when sEnable is set), and its publications take that context's lock.

    Threads: constructed and destroyed by the task's thread; both take the context lock around the change of the
    global progress object's children. */
class GlobalProgressItem : public ProgressItem
{
public:
    // The name is not copied: it must outlive the item.
    GlobalProgressItem(Context* context, const char* name, int total);
    ~GlobalProgressItem() override;

    Context* GetContext() const override { return context; }

    // True from start-up; nothing in the system changes it.
    static bool sEnable;

private:
    Context* const context;
};
} // namespace Orvane
