/*
 * Reads a file through a POSIX descriptor that the object owns. Open and both Adopt overloads
 * first close the previous file, then record descriptor and size together; a negative descriptor
 * means closed. Seek, Tell and Read share the kernel's file position, so each Read continues where
 * the last one ended.
 */
#include "File/BinaryFileRead.h"

#include "File/FileUtil.h"

#include <cerrno>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
class NeverRetry : public BinaryFileRead::ErrorHandler
{
public:
    bool BinaryFileReadShouldRetryOpen(BinaryFileRead*, const char*) override { return false; }
};

NeverRetry neverRetry;

int ToWhence(int origin)
{
    return origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
}
} // namespace

BinaryFileRead::ErrorHandler* BinaryFileRead::mErrorHandler = &neverRetry;

BinaryFileRead::~BinaryFileRead()
{
    Close();
}

bool BinaryFileRead::Open(const char* path)
{
    Close();
    int descriptor;
    while((descriptor = FileUtil::OpenBinaryRead(path)) < 0)
    {
        // A handler set to null falls back to the built-in one, so a failed open then ends the
        // loop.
        ErrorHandler* handler = mErrorHandler != nullptr ? mErrorHandler : &neverRetry;
        if(!handler->BinaryFileReadShouldRetryOpen(this, path))
            return false;
    }

    return Adopt(descriptor);
}

bool BinaryFileRead::Adopt(int descriptor)
{
    Close();
    if(descriptor < 0)
        return false;
    // The end offset is the size; the second seek rewinds so that reading starts at byte 0. A
    // descriptor that cannot seek, such as a pipe, fails here and is closed, so the caller must
    // not close it again.
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if(end < 0 || ::lseek(descriptor, 0, SEEK_SET) != 0)
    {
        ::close(descriptor);
        return false;
    }
    fileDescriptor = descriptor;
    fileSize = static_cast<unsigned long long>(end);
    return true;
}

void BinaryFileRead::Adopt(int descriptor, unsigned long long size)
{
    Close();
    fileDescriptor = descriptor;
    fileSize = descriptor >= 0 ? size : 0;
}

void BinaryFileRead::Close()
{
    if(fileDescriptor >= 0)
        ::close(fileDescriptor);
    fileDescriptor = -1;
    fileSize = 0;
}

bool BinaryFileRead::Seek(unsigned long offset, SeekOrigin origin)
{
    // The limit keeps the cast to the signed off_t from turning a huge offset negative.
    if(fileDescriptor < 0 || offset > static_cast<unsigned long>(std::numeric_limits<off_t>::max()))
        return false;
    return ::lseek(fileDescriptor, static_cast<off_t>(offset), ToWhence(origin)) >= 0;
}

unsigned long BinaryFileRead::Tell() const
{
    if(fileDescriptor < 0)
        return 0;
    const off_t position = ::lseek(fileDescriptor, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<unsigned long>(position);
}

bool BinaryFileRead::Read(void* buffer, unsigned long size)
{
    if(fileDescriptor < 0 || (buffer == nullptr && size != 0))
        return false;
    // A read may return fewer bytes than asked for without reaching the end, so it goes on until all came or the
    // file ends.
    char* into = static_cast<char*>(buffer);
    unsigned long done = 0;
    while(done < size)
    {
        const ssize_t got = ::read(fileDescriptor, into + done, size - done);
        if(got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early; bytes already read stay in the buffer and the position
        // stays advanced.
        if(got <= 0)
            return false;
        done += static_cast<unsigned long>(got);
    }
    return true;
}

bool BinaryFileRead::ReadEntireFile(std::string& bytes)
{
    if(fileDescriptor < 0 || !Seek(0, FromStart))
        return false;
    try
    {
        bytes.clear();
        // May throw when memory runs out, which becomes false.
        bytes.resize(fileSize);
    }
    catch(...)
    {
        return false;
    }
    // If a file of 100 bytes shrank to 60 after opening, this returns false and bytes keeps length
    // 100, its last 40 zero.
    return Read(bytes.data(), bytes.size());
}
} // namespace Orvane
