#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace google::protobuf
{
class MessageLite;
namespace io
{
class CodedOutputStream;
class OstreamOutputStream;
} // namespace io
} // namespace google::protobuf

namespace Orvane
{
class BlockFileOutputStream;

/** Buffered writer of a stored-object container into a file or a caller's string stream: raw bytes, 32-bit values
    and sized items (a 32-bit little-endian byte count, then the bytes). Buffered bytes reach the target at Flush(),
    Close() or destruction; only Flush() and Close() report write errors. A file is written in blocks of 1 MiB; raw
    bytes or an item larger than that pass by the block, written with what it holds in one call.
    Used by one thread at a time; opened once, never reopened. */
class CodedStreamOutput
{
public:
    CodedStreamOutput();
    virtual ~CodedStreamOutput(); // flushes and closes; errors are lost here, call Close() to see them

    CodedStreamOutput(const CodedStreamOutput&) = delete;
    CodedStreamOutput& operator=(const CodedStreamOutput&) = delete;

    /** Opens a file for writing at a byte offset, creating it (mode 0666 less the umask) when missing. The file is
        emptied only when truncate is set and the offset is 0. With createDirectories the missing parent folders are
        made; without it a missing parent folder fails. After a failure nothing is open and nothing may be written. */
    bool DoOpen(const std::string& path, int offset, bool truncate, bool createDirectories);

    /** Writes into the caller's string stream, which must outlive this object and must not have exceptions enabled. */
    void Open(std::stringstream* stream);

    void WriteSizedMessage(const google::protobuf::MessageLite& message);
    void WriteSizedMessage(const std::string& bytes);

    void WriteRaw(const void* data, int size);
    void WriteLittleEndian32(uint32_t value);

    /** Cuts the open file to length bytes at once; bytes still buffered are later written at their own positions. */
    bool Truncate(int length);

    /** Writes out every buffered byte. False when the stream was never opened or any write so far failed. */
    bool Flush();

    /** Flushes and closes the file. False when the stream was never opened or any write, the flush or the close
        failed. Nothing may be written afterwards; a second call repeats the first result. */
    bool Close();

private:
    void CreateStringStreams();
    bool FlushStreams();
    // Writes bytes past the block when it is a file's and they are more than it holds; false when it did not.
    bool WriteThroughBlock(const void* data, size_t size);

    int fileDescriptor = -1;
    bool closeOnDestroy = true;
    std::unique_ptr<BlockFileOutputStream> fileStream;
    std::unique_ptr<google::protobuf::io::OstreamOutputStream> stringOutputStream;
    std::unique_ptr<google::protobuf::io::CodedOutputStream> codedStream;

    std::stringstream* targetStringStream = nullptr;
    bool opened = false;
    bool failed = false;
};
} // namespace Orvane
