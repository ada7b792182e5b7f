/*
 * Streams bytes to and from a file descriptor through one block of memory that callers fill or
 * read in place. Next hands out a stretch of the block and BackUp returns its unused tail. The
 * output side gathers bytes until the block is full or flushed, while the input side reads at its
 * own file offset and can deliver a skipped stretch straight into a caller's buffer. Byte counts
 * cover what was handed out less what was given back.
 */
#include "Storage/BlockFileStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Orvane
{
BlockFileOutputStream::BlockFileOutputStream(int fileDescriptor) : fileDescriptor(fileDescriptor) {}

bool BlockFileOutputStream::Next(void** data, int* size)
{
    // Failure is lasting: after a failed write or allocation, later calls to Next, WriteThrough
    // and Flush return false.
    if(failed)
        return false;
    if(block == nullptr)
    {
        block.reset(new(std::nothrow) char[blockBytes]);
        if(block == nullptr)
        {
            failed = true;
            return false;
        }
    }
    if(used == blockBytes && !Flush())
        return false;
    *data = block.get() + used;
    *size = blockBytes - used;
    // The whole remainder counts as written at once, so the caller must back up what it did not
    // fill. If 1000 bytes were handed out and 300 filled, BackUp(700) makes the next stretch start
    // right behind the 300.
    used = blockBytes;
    return true;
}

void BlockFileOutputStream::BackUp(int count)
{
    used -= std::clamp(count, 0, used);
}

int64_t BlockFileOutputStream::ByteCount() const
{
    return flushedBytes + used;
}

// Sends the buffered bytes and then the caller's data in one gathered write, which keeps their
// order without copying data into the block. With nothing buffered the first part is empty and is
// dropped.
bool BlockFileOutputStream::WriteThrough(const void* data, int size)
{
    if(failed || size < 0 || !WriteAll(block.get(), static_cast<size_t>(used), data, static_cast<size_t>(size)))
    {
        failed = true;
        return false;
    }
    flushedBytes += used + size;
    used = 0;
    return true;
}

bool BlockFileOutputStream::Flush()
{
    if(failed)
        return false;
    if(used > 0)
    {
        if(!WriteAll(block.get(), static_cast<size_t>(used), nullptr, 0))
        {
            failed = true;
            return false;
        }
        flushedBytes += used;
        used = 0;
    }
    return true;
}

bool BlockFileOutputStream::WriteAll(const void* first, size_t firstSize, const void* second, size_t secondSize)
{
    iovec parts[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
    iovec* next = parts;
    int count = 2;
    for(;;)
    {
        // Empty parts are dropped, so that a partial write always moves on.
        while(count > 0 && next->iov_len == 0)
        {
            ++next;
            --count;
        }
        if(count == 0)
            return true;
        const ssize_t written = ::writev(fileDescriptor, next, count);
        if(written < 0)
        {
            if(errno == EINTR)
                continue;
            return false;
        }
        if(written == 0)
            return false; // nothing taken: no progress can be made
        // A partial write may end inside either part. With parts of 100 and 50 bytes and 120
        // written, the first is used up and the second moves on by 20, leaving 30 for the next
        // round.
        size_t left = static_cast<size_t>(written);
        while(left > 0)
        {
            const size_t taken = std::min(left, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + taken;
            next->iov_len -= taken;
            left -= taken;
            if(next->iov_len == 0 && left > 0)
            {
                ++next;
                --count;
            }
        }
    }
}

// Members are initialised in the order of their declaration, so capacity must be declared before
// fillBytes, which it bounds. Both are at least 1, since a read of 0 bytes would look like the end
// of the file.
BlockFileInputStream::BlockFileInputStream(int fileDescriptor, int64_t start, int64_t availableBytes,
                                           int firstReadBytes)
    : fileDescriptor(fileDescriptor),
      capacity(static_cast<int>(std::clamp<int64_t>(availableBytes, 1, static_cast<int64_t>(blockBytes)))),
      fillBytes(std::clamp(firstReadBytes, 1, capacity)), fileOffset(std::max<int64_t>(start, 0))
{
}

bool BlockFileInputStream::MakeBlock()
{
    if(block == nullptr)
        block.reset(new(std::nothrow) char[static_cast<size_t>(capacity)]);
    return block != nullptr;
}

bool BlockFileInputStream::Next(const void** data, int* size)
{
    // Bytes given back are the last backedUp bytes of the filled part, and must go out again
    // before the file is read further.
    if(backedUp > 0)
    {
        *data = block.get() + filled - backedUp;
        *size = backedUp;
        position += backedUp;
        backedUp = 0;
        return true;
    }
    if(!MakeBlock())
        return false;
    const int64_t got = ReadSome(block.get(), fillBytes);
    // Reads grow while the stream is read on: from 100 bytes with a capacity of 500 they go 100,
    // 200, 400, 500.
    fillBytes = std::min(capacity, 2 * fillBytes);
    if(got <= 0)
    {
        // Nothing is handed out now, so a BackUp after this clamps to 0. End of file and a read
        // error both end here.
        filled = 0;
        return false;
    }
    filled = static_cast<int>(got);
    *data = block.get();
    *size = filled;
    position += filled;
    return true;
}

void BlockFileInputStream::BackUp(int count)
{
    // No more can be returned than was handed out from the current block.
    count = std::clamp(count, 0, filled - backedUp);
    backedUp += count;
    position -= count;
}

bool BlockFileInputStream::Skip(int count)
{
    // The destination serves a single Skip: it is cleared before the first return, so a later Skip
    // cannot write to an old buffer.
    char* destination = skipDestination;
    skipDestination = nullptr;
    if(count < 0)
        return false;

    const int fromBlock = std::min(count, backedUp);
    if(destination != nullptr && fromBlock > 0)
    {
        // The source address depends on backedUp, so the copy must come before backedUp is
        // reduced.
        std::memcpy(destination, block.get() + filled - backedUp, static_cast<size_t>(fromBlock));
        destination += fromBlock;
    }
    backedUp -= fromBlock;
    position += fromBlock;
    int64_t left = count - fromBlock;

    if(destination != nullptr)
    {
        if(left == 0)
            return true;
        // Nothing of the block is handed out once the skip goes past it, so the read-ahead may refill it; without
        // a block the item is read alone.
        const int readAhead = MakeBlock() ? std::min(capacity, readAheadBytes) : 0;
        // Bytes left over mean that the backed-up tail was used up, so backedUp is 0 as well and
        // the block is free to be overwritten.
        filled = 0;
        while(left > 0)
        {
            // The destination is filled before the block, so a short read puts nothing in the
            // block and the loop goes on. With 500 left and 560 got, 500 complete the item and 60
            // become read-ahead.
            const int64_t got = ReadSome(destination, left, block.get(), readAhead);
            if(got <= 0)
                return false;
            const int64_t taken = std::min(got, left);
            destination += taken;
            left -= taken;
            position += taken;
            if(got > taken)
            {
                // Read ahead: handed out by the next Next, as if given back.
                filled = static_cast<int>(got - taken);
                // The file offset has passed these bytes but position has not; Next adds them when
                // it hands them out.
                backedUp = filled;
            }
        }
        // The next item is most likely as large: read only a little ahead until smaller items show otherwise.
        fillBytes = std::min(capacity, 2 * readAheadBytes);
        return true;
    }

    // Passed over without reading: the next read starts behind it. Bytes past the end are not there to be read.
    fileOffset += left;
    // Succeeds even beyond the end of the file; the next Next then finds nothing to read and
    // returns false.
    position += left;
    return true;
}

int64_t BlockFileInputStream::ByteCount() const
{
    return position;
}

// Reads at fileOffset and leaves the descriptor's own position alone. It returns the bytes got
// over both parts, 0 at the end of the file or -1 on an error; an interrupted call is repeated at
// the same offset.
int64_t BlockFileInputStream::ReadSome(char* first, int64_t firstSize, char* second, int64_t secondSize)
{
    iovec parts[2] = {{first, static_cast<size_t>(firstSize)}, {second, static_cast<size_t>(secondSize)}};
    const int count = second != nullptr && secondSize > 0 ? 2 : 1;
    for(;;)
    {
        const ssize_t got = count == 1 ? ::pread(fileDescriptor, first, parts[0].iov_len, fileOffset)
                                       : ::preadv(fileDescriptor, parts, count, fileOffset);
        if(got >= 0)
        {
            fileOffset += got;
            return got;
        }
        if(errno != EINTR)
            return -1;
    }
}
} // namespace Orvane
