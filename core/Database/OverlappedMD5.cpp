#include "Database/OverlappedMD5.h"

#include <system_error>

namespace Orvane
{
OverlappedMD5::OverlappedMD5(bool onThreadOfItsOwn, std::function<void()> beforeChunk)
    : mBeforeChunk(std::move(beforeChunk))
{
    MD5_Init(&mDigest);
    if(!onThreadOfItsOwn)
        return;
    try
    {
        mThread = std::thread([this] { HashChunks(); });
    }
    catch(const std::system_error&)
    {
        // No thread to spare: Add hashes each chunk itself.
    }
}

OverlappedMD5::~OverlappedMD5()
{
    if(!mThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void OverlappedMD5::WaitForChunk(std::unique_lock<std::mutex>& lock)
{
    mChanged.wait(lock, [this] { return mChunk == nullptr; });
}

void OverlappedMD5::Add(const char* data, unsigned long size)
{
    if(!mThread.joinable())
    {
        if(size == 0)
            return;
        if(mBeforeChunk)
            mBeforeChunk();
        MD5_Update(&mDigest, data, size);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // Also an empty chunk returns only once the chunk before is hashed: the caller may then reuse its bytes.
        WaitForChunk(lock);
        if(size == 0)
            return;
        mChunk = data;
        mChunkSize = size;
    }
    mChanged.notify_all();
}

std::array<unsigned char, 16> OverlappedMD5::Finish()
{
    if(mThread.joinable())
    {
        std::unique_lock<std::mutex> lock(mMutex);
        WaitForChunk(lock);
    }
    std::array<unsigned char, 16> digest{};
    MD5_Final(digest.data(), &mDigest);
    MD5_Init(&mDigest);
    return digest;
}

void OverlappedMD5::HashChunks()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for(;;)
    {
        mChanged.wait(lock, [this] { return mChunk != nullptr || mStopping; });
        if(mChunk == nullptr)
            return;
        // The digest and the chunk are this thread's until the chunk is marked done: the caller waits for that.
        const char* chunk = mChunk;
        const unsigned long size = mChunkSize;
        lock.unlock();
        if(mBeforeChunk)
            mBeforeChunk();
        MD5_Update(&mDigest, chunk, size);
        lock.lock();
        mChunk = nullptr;
        mChanged.notify_all();
    }
}
} // namespace Orvane
