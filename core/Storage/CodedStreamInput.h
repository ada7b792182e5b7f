#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace google::protobuf
{
class MessageLite;
} // namespace google::protobuf

namespace Orvane
{
class BlockFileInputStream;

/** Reader of a stored-object container from a file (through one buffered stream of 1 MiB blocks, never loaded
    whole; a byte item larger than the block is read straight into its string) or from a caller's memory buffer
    (read in place). Reads never pass the end of the file or buffer; a length prefix that
    does is refused before anything is sized from it. Every failure is a false result.
    Used by one thread at a time; opened once, never reopened. */
class CodedStreamInput
{
public:
    CodedStreamInput();
    virtual ~CodedStreamInput(); // closes the file

    CodedStreamInput(const CodedStreamInput&) = delete;
    CodedStreamInput& operator=(const CodedStreamInput&) = delete;

    /** Opens a file for reading from a byte offset. At most the bytes from the offset to the end of the file, and
        never more than 2147483646, can be read. */
    bool Open(const std::string& path, int offset);

    /** Reads the size bytes at data in place; the buffer must outlive this object. */
    bool OpenBuffer(const unsigned char* data, int size);

    /** Reads one item into the message (cleared first); the message must take up the whole item. A length prefix
        past the end makes the message parse from every byte that remains. The item's length is stored through size
        (when given) as soon as it is read. */
    bool ReadSizedMessage(google::protobuf::MessageLite* message, unsigned* size);

    /** Reads one item's raw bytes; false when fewer bytes remain than its length prefix gives. */
    bool ReadSizedMessage(std::string* bytes, unsigned* size);

    /** Steps over one item without parsing it; false when fewer bytes remain than its length prefix gives. */
    bool SkipSizedMessage(unsigned* size);

    bool Skip(int bytes);

    /** The underlying stream (null until opened); its CurrentPosition() counts the bytes consumed since opening. */
    google::protobuf::io::CodedInputStream* GetCodedStream() { return codedStream.get(); }

private:
    bool ReadLength(uint32_t* length, unsigned* size);
    void LimitTo(int limit);
    // Reads the length bytes of an item larger than the file's block into bytes, past the block.
    bool ReadPastBlock(std::string* bytes, uint32_t length);

    int fileDescriptor = -1;
    bool closeOnDestroy = true;
    uint64_t fileSize = 0;
    std::unique_ptr<BlockFileInputStream> fileStream;
    std::unique_ptr<google::protobuf::io::CodedInputStream> codedStream;
};
} // namespace Orvane
