#include "Storage/CodedStreamInput.h"

#include "File/FileUtil.h"
#include "Storage/BlockFileStreams.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// The coded stream takes a limit of INT_MAX to mean "no limit", so the largest real limit is one less.
constexpr uint64_t maxReadableBytes = INT_MAX - 1;
// The smallest byte item that is read straight into its string (past the block) where the block does not hold it
// whole. Below it the copy from the block costs less than the call to the file for the item alone.
constexpr uint32_t passByBytes = 256 * 1024;
} // namespace

CodedStreamInput::CodedStreamInput() = default;

CodedStreamInput::~CodedStreamInput()
{
    codedStream.reset();
    fileStream.reset();
    if(fileDescriptor >= 0 && closeOnDestroy)
        ::close(fileDescriptor);
}

bool CodedStreamInput::Open(const std::string& path, int offset)
{
    if(codedStream != nullptr || offset < 0)
        return false;
    // Opened without blocking and checked as opened: a pipe put in the file's place cannot hold the reader.
    const int descriptor = FileUtil::OpenBinaryRead(path.c_str());
    if(descriptor < 0)
        return false;
    if(OpenFrom(descriptor, offset, BlockFileInputStream::blockBytes))
    {
        closeOnDestroy = true;
        return true;
    }
    ::close(descriptor);
    return false;
}

bool CodedStreamInput::OpenDescriptor(int descriptor, int firstReadBytes)
{
    if(codedStream != nullptr || descriptor < 0 || !OpenFrom(descriptor, 0, firstReadBytes))
        return false;
    closeOnDestroy = false;
    return true;
}

bool CodedStreamInput::OpenFrom(int descriptor, int offset, int firstReadBytes)
{
    try
    {
        // The stream reads by position, so the size is all it needs of the descriptor: a regular file's from its
        // status, anything else's from a seek to its end (which a pipe refuses).
        struct stat status;
        if(::fstat(descriptor, &status) != 0)
            return false;
        const off_t end = S_ISREG(status.st_mode) ? status.st_size : ::lseek(descriptor, 0, SEEK_END);
        if(end < 0)
            return false;

        fileDescriptor = descriptor;
        closeOnDestroy = false;
        fileSize = static_cast<uint64_t>(end);
        // An offset past the end leaves nothing to read.
        const uint64_t start = static_cast<uint64_t>(offset);
        const uint64_t available = fileSize > start ? fileSize - start : 0;
        fileStream =
            std::make_unique<BlockFileInputStream>(descriptor, offset, static_cast<int64_t>(available), firstReadBytes);
        codedStream = std::make_unique<google::protobuf::io::CodedInputStream>(fileStream.get());

        LimitTo(static_cast<int>(std::min(available, maxReadableBytes)));
        return true;
    }
    catch(...)
    {
        codedStream.reset();
        fileStream.reset();
        fileDescriptor = -1;
        return false;
    }
}

bool CodedStreamInput::OpenBuffer(const unsigned char* data, int size)
{
    try
    {
        if(codedStream != nullptr || size < 0 || (data == nullptr && size > 0))
            return false;
        closeOnDestroy = false;
        codedStream = std::make_unique<google::protobuf::io::CodedInputStream>(data, size);
        LimitTo(std::min(size, static_cast<int>(maxReadableBytes)));
        return true;
    }
    catch(...)
    {
        codedStream.reset();
        return false;
    }
}

void CodedStreamInput::LimitTo(int limit)
{
    codedStream->SetTotalBytesLimit(limit);
    codedStream->PushLimit(limit);
}

bool CodedStreamInput::ReadLength(uint32_t* length, unsigned* size)
{
    if(codedStream == nullptr || !codedStream->ReadLittleEndian32(length))
        return false;
    if(size != nullptr)
        *size = *length;
    return true;
}

bool CodedStreamInput::ReadSizedMessage(google::protobuf::MessageLite* message, unsigned* size)
{
    try
    {
        uint32_t length;
        if(message == nullptr || !ReadLength(&length, size))
            return false;

        // A length past the current limit leaves that limit in force: the message parses from what remains.
        const int left = codedStream->BytesUntilLimit();
        const int limit = length > static_cast<uint32_t>(left) ? left : static_cast<int>(length);
        const google::protobuf::io::CodedInputStream::Limit previous = codedStream->PushLimit(limit);
        // A parse that stops early (at a zero or end-group tag) leaves bytes of the item unread: not a valid item.
        const bool parsed = message->ParseFromCodedStream(codedStream.get()) && codedStream->BytesUntilLimit() == 0;
        codedStream->PopLimit(previous);
        return parsed;
    }
    catch(...)
    {
        return false;
    }
}

bool CodedStreamInput::ReadSizedMessage(std::string* bytes, unsigned* size)
{
    try
    {
        uint32_t length;
        if(bytes == nullptr || !ReadLength(&length, size))
            return false;
        // The buffer ends at the limit, so an item it holds whole needs no further check.
        const void* buffered = nullptr;
        int bufferedSize = 0;
        codedStream->GetDirectBufferPointerInline(&buffered, &bufferedSize);
        if(length <= static_cast<uint32_t>(bufferedSize))
        {
            bytes->assign(static_cast<const char*>(buffered), length);
            return codedStream->Skip(static_cast<int>(length));
        }
        // Checked before the string is sized from the length.
        if(length > static_cast<uint32_t>(codedStream->BytesUntilLimit()))
            return false;
        return ReadAcrossBuffer(bytes, length);
    }
    catch(...)
    {
        return false;
    }
}

bool CodedStreamInput::ReadSizedViewAcrossBuffer(std::string_view* bytes, std::string* scratch, unsigned* size)
{
    try
    {
        uint32_t length;
        if(!ReadLength(&length, size))
            return false;
        const void* buffered = nullptr;
        int bufferedSize = 0;
        codedStream->GetDirectBufferPointerInline(&buffered, &bufferedSize);
        if(length <= static_cast<uint32_t>(bufferedSize))
        {
            // The length prefix stood across the end of a block, the item itself does not.
            *bytes = std::string_view(static_cast<const char*>(buffered), length);
            return codedStream->Skip(static_cast<int>(length));
        }
        // Checked before scratch is sized from the length. An item across the end of a block is put together in
        // scratch, and the items behind it are read in place again from the next block.
        if(length > static_cast<uint32_t>(codedStream->BytesUntilLimit()) || !ReadAcrossBuffer(scratch, length))
            return false;
        *bytes = *scratch;
        return true;
    }
    catch(...)
    {
        return false;
    }
}

bool CodedStreamInput::ReadAcrossBuffer(std::string* bytes, uint32_t length)
{
    // Reading past the block costs a call to the file for this item alone: worth it for a large item only, which
    // the block would otherwise hand over in a second copy. Behind it the block reads only a little ahead, so that
    // the next large item passes by it too.
    if(fileStream == nullptr || length < passByBytes)
        return codedStream->ReadString(bytes, static_cast<int>(length));

    bytes->resize(length);
    char* destination = bytes->data();
    // What the coded stream holds of the block first, then the rest as one skip of the coded stream (which keeps
    // its position and limits right) that the file stream fills from the file into the string.
    const void* data = nullptr;
    int buffered = 0;
    codedStream->GetDirectBufferPointerInline(&data, &buffered);
    if(buffered > 0)
    {
        std::memcpy(destination, data, static_cast<size_t>(buffered));
        codedStream->Skip(buffered);
    }
    fileStream->CopyNextSkipTo(destination + buffered);
    const bool read = codedStream->Skip(static_cast<int>(length) - buffered);
    fileStream->CopyNextSkipTo(nullptr);
    if(!read)
        bytes->clear();
    return read;
}

bool CodedStreamInput::SkipSizedMessage(unsigned* size)
{
    try
    {
        uint32_t length;
        if(!ReadLength(&length, size) || length > static_cast<uint32_t>(INT_MAX))
            return false;
        return codedStream->Skip(static_cast<int>(length));
    }
    catch(...)
    {
        return false;
    }
}

bool CodedStreamInput::Skip(int bytes)
{
    try
    {
        if(codedStream == nullptr || bytes < 0)
            return false;
        return codedStream->Skip(bytes);
    }
    catch(...)
    {
        return false;
    }
}
} // namespace Orvane
