#include "File/BinaryFileWrite.h"

#include "File/FileUtil.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace Orvane
{
BinaryFileWrite::~BinaryFileWrite()
{
    Close();
}

bool BinaryFileWrite::Open(const char* path, bool truncate)
{
    Close();
    fileDescriptor = FileUtil::OpenBinaryWrite(path, truncate);
    return fileDescriptor >= 0;
}

void BinaryFileWrite::Close()
{
    if(fileDescriptor >= 0)
        ::close(fileDescriptor);
    fileDescriptor = -1;
}

bool BinaryFileWrite::Seek(int offset, SeekOrigin origin)
{
    if(fileDescriptor < 0)
        return false;
    const int whence = origin == FromStart ? SEEK_SET : origin == FromCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(fileDescriptor, offset, whence) >= 0;
}

long BinaryFileWrite::Tell()
{
    if(fileDescriptor < 0)
        return -1;
    return static_cast<long>(::lseek(fileDescriptor, 0, SEEK_CUR));
}

bool BinaryFileWrite::Write(const void* buffer, unsigned long size)
{
    if(fileDescriptor < 0 || (buffer == nullptr && size != 0))
        return false;
    // A write may take fewer bytes than given (a signal, a nearly full disk): the rest is written after it, and a
    // write that takes nothing fails.
    const char* from = static_cast<const char*>(buffer);
    unsigned long done = 0;
    while(done < size)
    {
        const ssize_t written = ::write(fileDescriptor, from + done, size - done);
        if(written < 0 && errno == EINTR)
            continue;
        if(written <= 0)
            return false;
        done += static_cast<unsigned long>(written);
    }
    return true;
}
} // namespace Orvane
