#pragma once
#include <cstdint>
#include <string>

namespace Orvane
{
/** Tells the readers of the sound library, in every process, when a committed write run's files are taking their
    places: a counter in a small file beside the database, odd from just before a run commits until its files have
    been placed, and an flock on that file which the placing writer holds meanwhile. A reader notes the counter
    before it reads and compares it after: a change means a placement overlapped the read, which is then read again.
    A reader that meets an odd counter waits for the flock; when it has it and the counter is still odd, the writer
    is gone (killed after its commit) and its run must be finished before anything is read.

    Any thread. Placing is for the holder of the library's writer lock only. */
class PlacementGate
{
public:
    PlacementGate() = default;
    ~PlacementGate();
    PlacementGate(const PlacementGate&) = delete;
    PlacementGate& operator=(const PlacementGate&) = delete;

    /** Opens the file, creating it; false, with the cause, when it is no regular file that can be read and written
        (a link is not followed). */
    bool Open(const std::string& path, std::string& problem);
    const std::string& GetPath() const { return mPath; }

    /** A placement under way, from its construction by BeginPlacing (the flock taken, the counter odd) until Finish
        (the counter even, the flock released). Ended without Finish (its run abandoned) it releases the flock and
        leaves the counter odd, so that readers have the run finished. */
    class Placing
    {
    public:
        Placing() = default;
        Placing(Placing&& other) noexcept;
        Placing& operator=(Placing&& other) noexcept;
        ~Placing();
        void Finish();

    private:
        friend class PlacementGate;
        void Release(bool finished);
        PlacementGate* mGate = nullptr;
    };
    /** Waits for readers that are deciding whether a writer is gone, then makes the counter odd. Empty (doing
        nothing) when the gate is not open. */
    Placing BeginPlacing();
    /** Whether the counter is odd: a placement under way, or one whose writer is gone. */
    bool IsPlacing() const;

    enum class Entry
    {
        Clear,    // no placement under way; counter holds the value to compare after the read
        Abandoned // a placement's writer is gone: its run must be finished first
    };
    /** Waits while a placement is under way. */
    Entry Enter(uint64_t& counter) const;
    /** Whether no placement began or ended since Enter gave the counter. */
    bool Validate(uint64_t counter) const;
    /** The times Enter met a placement under way in this process, for tests that show a read waited. */
    static uint64_t GetWaitsForTesting();

private:
    bool ReadCounter(uint64_t& counter) const; // false when the file holds no counter (0 is then assumed)
    void WriteCounter(uint64_t counter) const;

    std::string mPath;
    int mDescriptor = -1;
};
} // namespace Orvane
