#include "File/FileUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// Opened non-blocking so that a pipe cannot hold the caller; the check below refuses it anyway.
int OpenRegularFile(const char* path, int flags)
{
    if(path == nullptr)
        return -1;
    int descriptor;
    do
        descriptor = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    while(descriptor < 0 && errno == EINTR);
    if(descriptor < 0)
        return -1;

    struct stat status;
    const int descriptorFlags = ::fcntl(descriptor, F_GETFL);
    if(::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || descriptorFlags < 0 ||
       ::fcntl(descriptor, F_SETFL, descriptorFlags & ~O_NONBLOCK) != 0)
    {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}
} // namespace

int FileUtil::OpenBinaryRead(const char* path)
{
    return OpenRegularFile(path, O_RDONLY);
}

int FileUtil::OpenBinaryWrite(const char* path, bool truncate)
{
    // O_TRUNC would empty a non-regular file before the check could refuse it, so truncation comes after it.
    const int descriptor = OpenRegularFile(path, O_WRONLY | O_CREAT);
    if(descriptor >= 0 && truncate && ::ftruncate(descriptor, 0) != 0)
    {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool FileUtil::WriteAll(int descriptor, const char* data, size_t size)
{
    while(size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if(written < 0 && errno == EINTR)
            continue;
        if(written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}

bool FileUtil::ReadAllAt(int descriptor, char* into, size_t size, unsigned long long offset)
{
    for(size_t done = 0; done < size;)
    {
        const ssize_t got = ::pread(descriptor, into + done, size - done, (off_t) (offset + done));
        if(got < 0 && errno == EINTR)
            continue;
        if(got <= 0)
            return false;
        done += (size_t) got;
    }
    return true;
}

int FileUtil::CountFilesInPath(const Poco::Path& folder, bool countFolders)
{
    int count = 0;
    try
    {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::recursive_directory_iterator entry(folder.toString(), error);
        for(; !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
        {
            // Links count by what they lead to, but the walk never descends through one. A dangling link is no
            // file and does not end the walk.
            std::error_code typeError;
            if(entry->is_regular_file(typeError))
                ++count;
            else if(countFolders && entry.depth() == 0 && entry->is_directory(typeError))
                ++count;
        }
    }
    catch(...)
    {
    }
    return count;
}
} // namespace Orvane
