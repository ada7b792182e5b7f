#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <memory>

namespace Orvane
{
/** The file ends of the coded streams: zero-copy streams over a file descriptor that move the bytes in blocks of
    blockBytes (one write() or pread() per block), and let an item larger than the block pass by it: a write takes
    the block's bytes and the item in one call, a read fills the item's memory straight from the file.
    The descriptor stays the caller's. Used by one thread at a time. */
class BlockFileOutputStream : public google::protobuf::io::ZeroCopyOutputStream
{
public:
    static constexpr int blockBytes = 1 << 20;

    explicit BlockFileOutputStream(int fileDescriptor);
    ~BlockFileOutputStream() override { Flush(); } // errors are lost here: Flush first to see them

    bool Next(void** data, int* size) override;
    void BackUp(int count) override;
    int64_t ByteCount() const override;

    /** Writes what the block holds, then size bytes at data, in one call (repeated only for what the file takes
        short). Precondition: whoever wrote into the block has given its unused part back. */
    bool WriteThrough(const void* data, int size);

    // Writes out what the block holds; false once any write has failed.
    bool Flush();

private:
    bool WriteAll(const void* first, size_t firstSize, const void* second, size_t secondSize);

    int fileDescriptor;
    std::unique_ptr<char[]> block; // made at the first Next
    int used = 0;                  // bytes of the block handed out and not given back
    int64_t flushedBytes = 0;      // bytes that have left the block (or passed by it)
    bool failed = false;
};

class BlockFileInputStream : public google::protobuf::io::ZeroCopyInputStream
{
public:
    static constexpr int blockBytes = BlockFileOutputStream::blockBytes;
    /** What is read into the block behind an item that passed by it: enough for the next length prefix and the
        start of the next item. The reads that follow double it again up to the block. */
    static constexpr int readAheadBytes = 4096;

    /** Reads the descriptor (one that can seek) from the byte offset start by position, leaving its offset alone;
        a skip is not a call to the file. availableBytes, the most that will be read from start, sizes a smaller
        block for a small file. The first read asks for firstReadBytes (at most the block), the reads after it for
        twice as much each time up to the block, so that a reader of a few items near the start reads little of a
        large file. */
    BlockFileInputStream(int fileDescriptor, int64_t start, int64_t availableBytes, int firstReadBytes = blockBytes);

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override;

    /** Makes the next Skip copy the bytes it passes over to destination instead of dropping them: bytes given
        back first, the rest read from the file straight into destination, in the same call as the next
        readAheadBytes into the block. Used once, by that Skip. */
    void CopyNextSkipTo(char* destination) { skipDestination = destination; }

private:
    // Reads up to firstSize bytes into first, and then up to secondSize into second, in one call at fileOffset,
    // which it moves on; the count read, 0 at the end of the file, -1 on an error.
    int64_t ReadSome(char* first, int64_t firstSize, char* second = nullptr, int64_t secondSize = 0);
    bool MakeBlock();

    int fileDescriptor;
    int capacity;
    int fillBytes;                 // asked for by the next read into the block: the capacity, or less after a pass-by
    std::unique_ptr<char[]> block; // made at the first Next
    int filled = 0;                // bytes of the block from the last read
    int backedUp = 0;              // bytes at the end of the block given back, handed out again by the next Next
    int64_t position = 0;          // bytes handed out, passed over or copied, less those given back
    int64_t fileOffset;            // where the next read from the file starts
    char* skipDestination = nullptr;
};
} // namespace Orvane
