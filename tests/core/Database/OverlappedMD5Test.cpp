/*
 * Checks that OverlappedMD5 gives the same digest as one MD5 pass over the same bytes. The first
 * test feeds one input in several splits, with and without a thread of its own, and compares
 * Finish with the reference. The second uses a hook, a mutex and two flags to hold the hash of a
 * chunk until Add has returned.
 */
#include "Database/OverlappedMD5.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane
{
namespace
{
std::array<unsigned char, 16> WholeMD5(const std::string& bytes)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    MD5_Update(&digest, bytes.data(), (unsigned long) bytes.size());
    std::array<unsigned char, 16> result{};
    MD5_Final(result.data(), &digest);
    return result;
}
} // namespace

TEST(OverlappedMD5, GivesTheDigestOfTheWholeBytesWhateverTheChunksAndThread)
{
    std::string bytes(300007, '\0');
    // The product is shifted, then cut to its low byte: k = 1 gives 324027, stored as 187. Varied
    // bytes make a lost or swapped chunk change the digest.
    for(size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = (char) (k * 2654435761u >> 13);
    struct Case
    {
        const char* name;
        std::vector<size_t> chunks; // sizes, the last one taking the rest
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one chunk", {bytes.size()}},
        {"even chunks", {131072, 131072}},
        {"uneven chunks, an empty one among them", {1, 63, 0, 64, 65, 131072}},
    };
    for(const bool ownThread : {true, false})
        for(const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (ownThread ? ", on its own thread" : ", on the caller's thread"));
            const std::string input = c.chunks.empty() ? std::string() : bytes;
            // Each chunk is a buffer of its own, overwritten after the next Add: what is hashed is what was handed.
            std::vector<char> buffers[2];
            OverlappedMD5 digest(ownThread);
            size_t offset = 0;
            for(size_t k = 0; k < c.chunks.size() && offset < input.size(); ++k)
            {
                // The last listed size is replaced by what is left: 131072 twice becomes 131072
                // and 168935, and the uneven case ends with 299814.
                const size_t size = k + 1 == c.chunks.size() ? input.size() - offset : c.chunks[k];
                std::vector<char>& buffer = buffers[k % 2];
                buffer.assign(input.begin() + (long) offset, input.begin() + (long) (offset + size));
                digest.Add(buffer.data(), (unsigned long) size);
                offset += size;
            }
            EXPECT_EQ(digest.Finish(), WholeMD5(input));
        }
}

TEST(OverlappedMD5, HashesAChunkOnAnotherThreadAfterAddHasReturned)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool added = false, hashing = false;
    std::thread::id hashedOn;
    // The hash of the chunk may begin only once Add has returned: a hash made inside Add never sees that.
    OverlappedMD5 digest(true,
                         [&]
                         {
                             std::unique_lock<std::mutex> lock(mutex);
                             hashedOn = std::this_thread::get_id();
                             hashing = true;
                             changed.notify_all();
                             // Waiting gives up the mutex, so the test can set added. Were the
                             // hook run inside Add, the wait would end after 60 seconds and
                             // hashedOn would be the caller's thread.
                             changed.wait_for(lock, std::chrono::seconds(60), [&] { return added; });
                         });
    const std::string bytes(1000, 'x');
    digest.Add(bytes.data(), (unsigned long) bytes.size());
    {
        // This block must end before Finish: the hook needs the mutex back to return from its
        // wait.
        std::unique_lock<std::mutex> lock(mutex);
        added = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return hashing; }));
        EXPECT_NE(hashedOn, std::this_thread::get_id());
        std::cout << "reached: the chunk is hashed on another thread, after Add returned\n";
    }
    EXPECT_EQ(digest.Finish(), WholeMD5(bytes));
}
} // namespace Orvane
