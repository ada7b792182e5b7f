#include "Progress/GlobalProgressItem.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressObject.h"

#include <mutex>

namespace Orvane
{
bool GlobalProgressItem::sEnable = true;

GlobalProgressItem::GlobalProgressItem(Context* owner, const char* name, int total)
    : ProgressItem(name, total), context(owner)
{
    if(!sEnable || context == nullptr)
        return;
    std::lock_guard<SharedRecursiveMutex> lock(context->GetLock());
    Object* self = this;
    context->GetGlobalProgressObject().AddChildObjects(&self, 1, -1);
}

GlobalProgressItem::~GlobalProgressItem()
{
    // Leaves the list of current tasks under the context lock; the base then finds no parent to leave.
    if(context == nullptr)
        return;
    std::lock_guard<SharedRecursiveMutex> lock(context->GetLock());
    if(Object* owner = GetParentObject())
        owner->RemoveChildObject(owner->GetIndexOfChildObject(this), 1, false);
}
} // namespace Orvane
