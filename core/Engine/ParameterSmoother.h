#pragma once
#include "Object/Object.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Orvane
{
class Context;
class ServerObject;

/** Glides integer values of server objects towards new targets over sub-rate ticks, from a fixed pool of 64
    smoothers: each tick writes an interim value into the object (no notification), and the arrival at the target
    is announced through the context's edit queue, never on the sub-rate thread. One per engine object.

    Threads: everything but GetNumActiveSmoothers and GetNumPendingRequests runs on the sub-rate thread (inside
    sub-rate transactions or the tick), or in a caller that holds the sub-rate locks while the sub-rate side is
    stalled or shut down. Nothing here allocates or blocks once constructed. */
class ParameterSmoother
{
public:
    static constexpr int kNumSmoothers = 64;
    static constexpr int kNumRequests = 512;

    /** One entry of the request ring; the object's pointer is cleared when the object goes away first. */
    struct Request
    {
        std::atomic<ServerObject*> object{nullptr};
        int32_t value = 0;
    };

    explicit ParameterSmoother(Context* context);
    ParameterSmoother(const ParameterSmoother&) = delete;
    ParameterSmoother& operator=(const ParameterSmoother&) = delete;

    /** Starts a smoother of the object from its current value towards newValue, or retargets the one it has
        (posting the arrival of the old glide with this change type; the slot keeps its first change type). With
        all 64 running, the most recently taken one is finished at its target and taken over. */
    void StartValueSmoother(ServerObject* object, int newValue, Object::ChangeType changeType);

    /** Writes value into the slot's object; true, with the arrival posted, when it is the slot's target. */
    bool SendSmootherValueToParameter(int slot, int value);

    /** Stops the smoothers of every object below ancestor (of every object for null), after discarding the
        request ring. With sendFinalValues each stopped object gets its target and its arrival is posted. */
    void CancelSmoothersForDescendants(const ServerObject* ancestor, bool sendFinalValues);

    /** For an object that goes away: frees its own slot, if it has one, writing no value and posting nothing,
        and clears its request entry. */
    void ReleaseSmoother(ServerObject* object);

    /** One sub-rate tick: every running smoother moves its value towards the target by its coefficient and sends
        the rounded value; one within half a step of its target sends the target itself and is released. */
    void ProcessTick();

    int GetNumActiveSmoothers() const { return activeCount.load(); }

    /** Queues a request of the object into the ring; false when the ring is full or the object's mutex is busy.
        Entries stay until a cancellation discards them. */
    bool AddRequest(ServerObject* object, int value);
    int GetNumPendingRequests() const { return pendingRequests.load(); }

private:
    struct Smoother
    {
        float target = 0.0f;
        float coefficient = 1.0f;
        double current = 0.0;
        float range = 0.0f;
    };
    struct Owner
    {
        ServerObject* object = nullptr;
        Object::ChangeType changeType = Object::Internal;
    };

    void Retarget(int slot, int newValue);
    void ReleaseAt(size_t activePosition); // the slot at that position of the active list
    void PostReachedTarget(ServerObject* object, Object::ChangeType changeType);
    void DiscardRequests();

    Smoother smoothers[kNumSmoothers];
    Owner owners[kNumSmoothers];
    std::vector<int> activeList; // slots in the order they were taken
    std::vector<int> freeList;   // a stack: taken from and returned to the back
    std::atomic<int32_t> activeCount{0};
    Context* context;

    Request requests[kNumRequests];
    std::atomic<uint8_t> requestReady[kNumRequests];
    int requestReadIndex = 0;
    int requestWriteIndex = 0;
    std::atomic<int32_t> pendingRequests{0};
};
} // namespace Orvane
