#pragma once
#include "DynamicMemory/PoolObject.h"
#include "Object/ServerObject.h"

namespace Orvane
{
class Performance;

/** A track of a performance, a child of the performance's track list, named by its position. The least form the
    program patch reads: the performance it belongs to. Threads: as ServerObject. */
class Track : public ServerObject
{
public:
    /** name is static (a position text); performance may be null. */
    Track(const char* name, Performance* performance) : ServerObject(name), mPerformance(performance) {}

    Performance* GetPerformance() const { return mPerformance; }

private:
    Performance* mPerformance;
};

/** A track that plays a program; it waits for the sample data its sounds load. */
class InstrumentTrack : public Track, public PoolObject::LoadStatusListener
{
public:
    using Track::Track;
};
} // namespace Orvane
