/*
 * Writes raw bytes, 32-bit values and length-prefixed items through a protobuf coded stream laid
 * over either a file's block stream or an adaptor on a caller's string stream. DoOpen or Open
 * builds that pair once; the write methods then fill its buffer, while raw bytes and string items
 * larger than the block go straight to the file. The write methods return nothing, so a failure
 * found in a write or a flush sets a flag that is never cleared and that Flush and Close report.
 * Both drain through FlushStreams, and Close then takes the streams down from the top.
 */
#include "Storage/CodedStreamOutput.h"
#include "Storage/BlockFileStreams.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/message_lite.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// The coded stream counts raw bytes in an int, and a reader refuses items of 2^31 bytes or more; a longer item would
// also leave a wrong 32-bit length prefix behind.
constexpr size_t maxItemBytes = INT_MAX;

bool PrepareParentFolder(const std::string& path, bool createDirectories)
{
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if(parent.empty())
        return true; // the current folder
    if(createDirectories)
    {
        // Success is read from the error code, because create_directories also returns false when
        // the folder already exists.
        std::filesystem::create_directories(parent, error);
        return !error;
    }
    return std::filesystem::is_directory(parent, error);
}
} // namespace

CodedStreamOutput::CodedStreamOutput() = default;

CodedStreamOutput::~CodedStreamOutput()
{
    if(opened)
        Close();
}

bool CodedStreamOutput::DoOpen(const std::string& path, int offset, bool truncate, bool createDirectories)
{
    try
    {
        if(opened || offset < 0)
            return false;
        if(!PrepareParentFolder(path, createDirectories))
            return false;

        int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
        if(truncate && offset == 0)
            flags |= O_TRUNC;
        const int descriptor = ::open(path.c_str(), flags, 0666);
        if(descriptor < 0)
            return false;
        // The block stream writes at the descriptor's own position, so this seek decides where the
        // first block lands. A target that cannot seek, such as a pipe, is refused here even for
        // offset 0.
        if(::lseek(descriptor, offset, SEEK_SET) != static_cast<off_t>(offset))
        {
            ::close(descriptor);
            return false;
        }

        // Set before the streams are made: if an allocation below throws, the destructor's Close
        // still finds the descriptor and closes it.
        fileDescriptor = descriptor;
        closeOnDestroy = true;
        opened = true;
        fileStream = std::make_unique<BlockFileOutputStream>(descriptor);
        codedStream = std::make_unique<google::protobuf::io::CodedOutputStream>(fileStream.get(), true);
        return true;
    }
    catch(...)
    {
        failed = true;
        return false;
    }
}

void CodedStreamOutput::Open(std::stringstream* stream)
{
    try
    {
        if(opened || stream == nullptr)
        {
            // Also marks a stream that is already open, so its later Flush and Close return false.
            failed = true;
            return;
        }
        targetStringStream = stream;
        opened = true;
        CreateStringStreams();
    }
    catch(...)
    {
        failed = true;
    }
}

void CodedStreamOutput::CreateStringStreams()
{
    stringOutputStream = std::make_unique<google::protobuf::io::OstreamOutputStream>(targetStringStream);
    codedStream = std::make_unique<google::protobuf::io::CodedOutputStream>(stringOutputStream.get(), true);
}

void CodedStreamOutput::WriteSizedMessage(const google::protobuf::MessageLite& message)
{
    try
    {
        // ByteSizeLong also stores the sizes of nested messages that SerializeWithCachedSizes
        // relies on, so the message must not change between the two calls.
        const size_t size = message.ByteSizeLong();
        if(codedStream == nullptr || size > maxItemBytes)
        {
            failed = true;
            return;
        }
        // Low byte first: a size of 300 goes out as 2C 01 00 00. The size check comes before it,
        // so a refused item leaves no stray prefix.
        codedStream->WriteLittleEndian32(static_cast<uint32_t>(size));
        message.SerializeWithCachedSizes(codedStream.get());
    }
    catch(...)
    {
        failed = true;
    }
}

void CodedStreamOutput::WriteSizedMessage(const std::string& bytes)
{
    try
    {
        if(codedStream == nullptr || bytes.size() > maxItemBytes)
        {
            failed = true;
            return;
        }
        codedStream->WriteLittleEndian32(static_cast<uint32_t>(bytes.size()));
        if(!WriteThroughBlock(bytes.data(), bytes.size()))
            codedStream->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
    }
    catch(...)
    {
        failed = true;
    }
}

void CodedStreamOutput::WriteRaw(const void* data, int size)
{
    try
    {
        if(codedStream == nullptr || size < 0 || (data == nullptr && size > 0))
        {
            failed = true;
            return;
        }
        if(!WriteThroughBlock(data, static_cast<size_t>(size)))
            codedStream->WriteRaw(data, size);
    }
    catch(...)
    {
        failed = true;
    }
}

bool CodedStreamOutput::WriteThroughBlock(const void* data, size_t size)
{
    // An item of exactly 1048576 bytes is still copied through the block; one byte more passes by
    // it. String targets have no file stream and take the ordinary path.
    if(fileStream == nullptr || size <= static_cast<size_t>(BlockFileOutputStream::blockBytes))
        return false;
    // The coded stream gives its unused part of the block back, so that the block holds just the bytes before.
    codedStream->Trim();
    if(codedStream->HadError() || !fileStream->WriteThrough(data, static_cast<int>(size)))
        failed = true;
    // True even when the write failed: the bytes have been dealt with, and a false here would make
    // the caller write them a second time.
    return true;
}

void CodedStreamOutput::WriteLittleEndian32(uint32_t value)
{
    try
    {
        if(codedStream == nullptr)
        {
            failed = true;
            return;
        }
        codedStream->WriteLittleEndian32(value);
    }
    catch(...)
    {
        failed = true;
    }
}

bool CodedStreamOutput::Truncate(int length)
{
    // A string stream target has no descriptor, so it ends here with false.
    if(fileDescriptor < 0 || length < 0)
        return false;
    int result;
    do
        result = ::ftruncate(fileDescriptor, length);
    while(result != 0 && errno == EINTR);
    return result == 0;
}

bool CodedStreamOutput::FlushStreams()
{
    // Needs a coded stream, which both callers check. Trim must precede the file flush, as it
    // returns the unused part of the block; otherwise that part would count as data.
    codedStream->Trim();
    if(codedStream->HadError())
        failed = true;

    if(fileStream != nullptr)
    {
        if(!fileStream->Flush())
            failed = true;
    }
    else if(stringOutputStream != nullptr)
    {
        // The string stream adaptor hands its buffer to the stream only when it is destroyed.
        codedStream.reset();
        stringOutputStream.reset();
        if(targetStringStream->fail())
            failed = true;
    }
    return !failed;
}

bool CodedStreamOutput::Flush()
{
    try
    {
        if(!opened)
            return false;
        if(codedStream != nullptr)
        {
            FlushStreams();
            // Only the string path drops its coded stream in FlushStreams, so a fresh pair is made
            // for further writes. A file keeps its streams.
            if(targetStringStream != nullptr && codedStream == nullptr)
                CreateStringStreams();
        }
        return !failed;
    }
    catch(...)
    {
        failed = true;
        return false;
    }
}

bool CodedStreamOutput::Close()
{
    try
    {
        if(!opened)
            return false;
        if(codedStream != nullptr)
            FlushStreams();
    }
    catch(...)
    {
        failed = true;
    }

    // Reached even when the flush threw. The coded stream goes first because its destructor still
    // uses the stream below, and the file stream goes before close() because its destructor
    // flushes to the descriptor.
    codedStream.reset();
    fileStream.reset();
    stringOutputStream.reset();
    targetStringStream = nullptr;

    if(fileDescriptor >= 0 && closeOnDestroy)
    {
        // Linux releases the descriptor even when close() is interrupted, so it is never retried.
        if(::close(fileDescriptor) != 0 && errno != EINTR)
            failed = true;
    }
    fileDescriptor = -1;
    // opened stays true, which bars reopening and lets a second call skip the work and return the
    // same flag.
    return !failed;
}
} // namespace Orvane
