#pragma once
#include "Util/ThreadAnnotations.h"
#include "md5/md5.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Orvane
{
/** The MD5 of bytes handed over in chunks, each one hashed on a thread of its own while the caller reads and writes
    the next: Add returns at once, and the caller must leave the chunk's bytes as they are until the next Add or
    Finish returns (it waits for the chunk before). When the thread cannot be started the chunks are hashed on the
    caller's thread, with the same digest.

    One object for one digest, used by one thread; its hashing thread ends with Finish or the destructor. */
class OverlappedMD5
{
public:
    /** Without onThreadOfItsOwn every chunk is hashed by Add on the caller's thread. beforeChunk (null: none) is
        called before each chunk is hashed, on the thread that hashes it. */
    explicit OverlappedMD5(bool onThreadOfItsOwn = true, std::function<void()> beforeChunk = nullptr);
    ~OverlappedMD5();
    OverlappedMD5(const OverlappedMD5&) = delete;
    OverlappedMD5& operator=(const OverlappedMD5&) = delete;

    /** Waits for the chunk before, then hands this one to the hashing thread. */
    void Add(const char* data, unsigned long size);
    /** The digest of every chunk added, once the last is hashed. */
    std::array<unsigned char, 16> Finish();

private:
    void HashChunks();
    void WaitForChunk(std::unique_lock<std::mutex>& lock);

    std::function<void()> mBeforeChunk;
    MD5_CTX mDigest; // guarded by mMutex while a chunk is handed over; the hashing thread's while it hashes
    std::mutex mMutex;
    std::condition_variable mChanged;
    const char* mChunk GUARDED_BY(mMutex) = nullptr; // the chunk handed over, null when none waits
    unsigned long mChunkSize GUARDED_BY(mMutex) = 0;
    bool mStopping GUARDED_BY(mMutex) = false;
    std::thread mThread; // not started: chunks are hashed on the caller's thread
};
} // namespace Orvane
