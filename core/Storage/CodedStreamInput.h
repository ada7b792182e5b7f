#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf
{
class MessageLite;
} // namespace google::protobuf

namespace Orvane
{
class BlockFileInputStream;

/** Reader of a stored-object container from a file (through one buffered stream of 1 MiB blocks, never loaded
    whole; a large byte item is read mostly straight into its string, past the block) or from a caller's memory
    buffer (read in place). Byte items can also be read in place where the block or buffer holds them whole.
    Reads never pass the end of the file or buffer; a length prefix that does is refused before anything is sized
    from it. Every failure is a false result. Used by one thread at a time; opened once, never reopened. */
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

    /** Reads the open file on the descriptor from its start, by position: the descriptor stays the caller's and
        its offset is not used. The first read asks for firstReadBytes only (see BlockFileInputStream), for a reader of
       a few items near the start of a file that may be large. */
    bool OpenDescriptor(int descriptor, int firstReadBytes);

    /** Reads the size bytes at data in place; the buffer must outlive this object. */
    bool OpenBuffer(const unsigned char* data, int size);

    /** Reads one item into the message (cleared first); the message must take up the whole item. A length prefix
        past the end makes the message parse from every byte that remains. The item's length is stored through size
        (when given) as soon as it is read. */
    bool ReadSizedMessage(google::protobuf::MessageLite* message, unsigned* size);

    /** Reads one item's raw bytes; false when fewer bytes remain than its length prefix gives. A string that the
        caller keeps from item to item is not sized again when its capacity suffices. */
    bool ReadSizedMessage(std::string* bytes, unsigned* size);

    /** Reads one item's raw bytes without copying them where the block or buffer holds the item whole: bytes then
        points into it. Otherwise (an item across the end of a block or larger than it) the item is read into
        scratch, a string the caller keeps, and bytes points there. Either stays valid until the next call on this
        object or on scratch. Fails like the string form. */
    bool ReadSizedView(std::string_view* bytes, std::string* scratch, unsigned* size)
    {
        // An item that the buffer holds whole, its length prefix included, is read here: small items are many.
        const void* data = nullptr;
        int buffered = 0;
        uint32_t length = 0;
        if(codedStream == nullptr || bytes == nullptr || scratch == nullptr)
            return false;
        codedStream->GetDirectBufferPointerInline(&data, &buffered);
        if(buffered < 4)
            return ReadSizedViewAcrossBuffer(bytes, scratch, size);
        const uint8_t* item = google::protobuf::io::CodedInputStream::ReadLittleEndian32FromArray(
            static_cast<const uint8_t*>(data), &length);
        if(length > static_cast<uint32_t>(buffered - 4))
            return ReadSizedViewAcrossBuffer(bytes, scratch, size);
        if(size != nullptr)
            *size = length;
        *bytes = std::string_view(reinterpret_cast<const char*>(item), length);
        return codedStream->Skip(4 + static_cast<int>(length));
    }

    /** Steps over one item without parsing it; false when fewer bytes remain than its length prefix gives. */
    bool SkipSizedMessage(unsigned* size);

    bool Skip(int bytes);

    /** The underlying stream (null until opened); its CurrentPosition() counts the bytes consumed since opening. */
    google::protobuf::io::CodedInputStream* GetCodedStream() { return codedStream.get(); }

private:
    // Opens the stream over the descriptor from offset; the caller decides who closes it.
    bool OpenFrom(int descriptor, int offset, int firstReadBytes);
    bool ReadLength(uint32_t* length, unsigned* size);
    void LimitTo(int limit);
    // Reads an item of length bytes that the coded stream's buffer does not hold whole; a large one in a file passes
    // by the block. The length is within the limit.
    bool ReadAcrossBuffer(std::string* bytes, uint32_t length);
    // ReadSizedView of an item that the buffer does not hold whole.
    bool ReadSizedViewAcrossBuffer(std::string_view* bytes, std::string* scratch, unsigned* size);

    int fileDescriptor = -1;
    bool closeOnDestroy = true;
    uint64_t fileSize = 0;
    std::unique_ptr<BlockFileInputStream> fileStream;
    std::unique_ptr<google::protobuf::io::CodedInputStream> codedStream;
};
} // namespace Orvane
