#include "Engine/ParameterSmoother.h"
#include "Engine/EditTransactionFifo.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace AdaptiveParameterSmootherGangDetail
{
// Relative size of a jump (a fraction of the value range) up to which the coefficient of the same index applies;
// larger jumps take the last coefficient.
const float BreakpointSet[] = {0.2f, 0.35f};
const float CoeffBSet[] = {0.0975f, 0.1719f, 0.75f};
} // namespace AdaptiveParameterSmootherGangDetail

namespace
{
struct SmoothedObject
{
    ServerObject* object;
    Object::ChangeType changeType;
};
} // namespace

ParameterSmoother::ParameterSmoother(Context* owner) : context(owner)
{
    activeList.reserve(kNumSmoothers);
    freeList.reserve(kNumSmoothers);
    // Slot 0 is taken first.
    for(int slot = kNumSmoothers - 1; slot >= 0; --slot)
        freeList.push_back(slot);
    for(auto& ready : requestReady)
        ready.store(0);
}

void ParameterSmoother::StartValueSmoother(ServerObject* object, int newValue, Object::ChangeType changeType)
{
    const auto running = std::find_if(activeList.begin(), activeList.end(),
                                      [this, object](int slot) { return owners[slot].object == object; });
    if(running != activeList.end())
    {
        // The glide in progress ends here as far as listeners are concerned; the new one continues from the
        // value reached so far.
        PostReachedTarget(object, changeType);
        Retarget(*running, newValue);
        return;
    }

    int slot;
    if(!freeList.empty())
    {
        slot = freeList.back();
        freeList.pop_back();
        activeList.push_back(slot);
        activeCount.fetch_add(1);
    }
    else
    {
        // Every smoother runs: the most recently taken one jumps to its target and is taken over. It stays
        // running, so the count does not change.
        slot = activeList.back();
        SendSmootherValueToParameter(slot, static_cast<int>(smoothers[slot].target));
    }

    Smoother& smoother = smoothers[slot];
    const ParameterValue minimum = object->GetMinValue();
    const ParameterValue maximum = object->GetMaxValue();
    const float low = minimum.GetType() == ParameterValue::Type::Int32 ? static_cast<float>(minimum.GetInt32()) : 0.0f;
    smoother.range =
        maximum.GetType() == ParameterValue::Type::Int32 ? static_cast<float>(maximum.GetInt32()) - low : -low;
    const ParameterValue value = object->GetValue();
    const int start = value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
    smoother.target = static_cast<float>(start);
    smoother.current = start;
    smoother.coefficient = 1.0f;
    owners[slot] = Owner{object, changeType};
    Retarget(slot, newValue);
}

void ParameterSmoother::Retarget(int slot, int newValue)
{
    using namespace AdaptiveParameterSmootherGangDetail;
    Smoother& smoother = smoothers[slot];
    // A range of 0 gives an infinite or undefined jump, which compares false and so takes the last coefficient.
    const float jump = std::fabs(static_cast<float>(newValue) - smoother.target) / smoother.range;
    if(jump <= BreakpointSet[0])
        smoother.coefficient = CoeffBSet[0];
    else if(jump <= BreakpointSet[1])
        smoother.coefficient = CoeffBSet[1];
    else
        smoother.coefficient = CoeffBSet[2];
    smoother.target = static_cast<float>(newValue);
}

bool ParameterSmoother::SendSmootherValueToParameter(int slot, int value)
{
    const Owner& owner = owners[slot];
    owner.object->SetInterimValueFromSmoother(value);
    const bool reached = static_cast<float>(value) == smoothers[slot].target;
    if(reached)
        PostReachedTarget(owner.object, owner.changeType);
    return reached;
}

void ParameterSmoother::CancelSmoothersForDescendants(const ServerObject* ancestor, bool sendFinalValues)
{
    DiscardRequests();

    SmoothedObject collected[kNumSmoothers];
    int numCollected = 0;
    for(size_t position = 0; position < activeList.size();)
    {
        const int slot = activeList[position];
        const Owner& owner = owners[slot];
        if(ancestor != nullptr && !owner.object->IsDescendantOf(ancestor))
        {
            ++position;
            continue;
        }
        if(sendFinalValues)
        {
            owner.object->SetInterimValueFromSmoother(static_cast<int>(smoothers[slot].target));
            collected[numCollected++] = SmoothedObject{owner.object, owner.changeType};
        }
        ReleaseAt(position); // the next slot moves into this position
    }
    // One edit per object, so that the consumer checks each object's registration on its own, and each edit fits
    // the function's own storage.
    for(int i = 0; i < numCollected; ++i)
        PostReachedTarget(collected[i].object, collected[i].changeType);
}

void ParameterSmoother::ReleaseSmoother(ServerObject* object)
{
    const auto running = std::find_if(activeList.begin(), activeList.end(),
                                      [this, object](int slot) { return owners[slot].object == object; });
    if(running != activeList.end())
        ReleaseAt(static_cast<size_t>(running - activeList.begin()));

    // The object's owner waits for this and does not hold the mutex.
    if(object->objectMutex.try_lock())
    {
        if(object->pendingRequest != nullptr)
            object->pendingRequest->object.store(nullptr);
        object->pendingRequest = nullptr;
        object->objectMutex.unlock();
    }
}

void ParameterSmoother::ProcessTick()
{
    for(size_t position = 0; position < activeList.size();)
    {
        const int slot = activeList[position];
        Smoother& smoother = smoothers[slot];
        smoother.current += (static_cast<double>(smoother.target) - smoother.current) * smoother.coefficient;
        // Within half a step the rounded value would be the target: send the target itself, which ends the glide.
        const bool arrived = std::fabs(static_cast<double>(smoother.target) - smoother.current) < 0.5;
        if(arrived)
            smoother.current = smoother.target;
        const int value = arrived ? static_cast<int>(smoother.target) : static_cast<int>(std::lround(smoother.current));
        if(SendSmootherValueToParameter(slot, value))
            ReleaseAt(position);
        else
            ++position;
    }
}

bool ParameterSmoother::AddRequest(ServerObject* object, int value)
{
    if(object == nullptr || requestReady[requestWriteIndex].load() != 0)
        return false;
    if(!object->objectMutex.try_lock())
        return false;
    const bool hasEntry = object->pendingRequest != nullptr;
    Request& request = requests[requestWriteIndex];
    if(!hasEntry)
    {
        request.object.store(object);
        request.value = value;
        object->pendingRequest = &request;
    }
    object->objectMutex.unlock();
    if(hasEntry)
        return false;
    requestReady[requestWriteIndex].store(1);
    requestWriteIndex = (requestWriteIndex + 1) % kNumRequests;
    pendingRequests.fetch_add(1);
    return true;
}

void ParameterSmoother::ReleaseAt(size_t activePosition)
{
    const int slot = activeList[activePosition];
    activeList.erase(activeList.begin() + static_cast<std::ptrdiff_t>(activePosition));
    owners[slot] = Owner{};
    freeList.push_back(slot);
    activeCount.fetch_sub(1);
}

void ParameterSmoother::PostReachedTarget(ServerObject* object, Object::ChangeType changeType)
{
    context->GetEditTransactionFifo()->AddWriteTransaction(object, [object, changeType]
                                                           { object->NotifySmootherReachedTargetValue(changeType); });
}

void ParameterSmoother::DiscardRequests()
{
    while(requestReady[requestReadIndex].load() != 0)
    {
        ServerObject* object = requests[requestReadIndex].object.exchange(nullptr);
        requestReady[requestReadIndex].store(0);
        requestReadIndex = (requestReadIndex + 1) % kNumRequests;
        pendingRequests.fetch_sub(1);
        // Never waits: an object whose mutex is busy is being destroyed, and its destructor clears the reference.
        if(object != nullptr && object->objectMutex.try_lock())
        {
            object->pendingRequest = nullptr;
            object->objectMutex.unlock();
        }
    }
}
} // namespace Orvane
