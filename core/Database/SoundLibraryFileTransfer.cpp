// The file transfer and checksum helpers of the sound library's imports.
#include "Database/SoundLibrary.h"

#include "Engine/SharedRecursiveMutex.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/ReplacingFileWriter.h"

#include "md5/md5.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace Orvane
{
namespace
{
// Sizes and progress totals are 32-bit signed counts.
constexpr unsigned long long transferLargestSize = (unsigned long long) std::numeric_limits<int32_t>::max();

// The context lock when there is a context, nothing otherwise.
std::unique_lock<SharedRecursiveMutex> transferLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

/** The progress item of one transfer or checksum, shown only from the threshold on; every change of it (and of
    the outer item) happens under the context lock, and only for that moment. */
class TransferProgress
{
public:
    TransferProgress(Context* transferContext, const char* text, unsigned long long total,
                     ProgressItem* outerItem = nullptr)
        : context(transferContext), outer(outerItem)
    {
        if((long long) total < SoundLibrary::ProgressThresholdBytes)
            return;
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, text, (int) total);
    }

    ~TransferProgress()
    {
        if(item == nullptr)
            return;
        auto lock = transferLockContext(context);
        item.reset();
    }

    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    void Advance(unsigned long chunk)
    {
        if(item == nullptr && outer == nullptr)
            return;
        auto lock = transferLockContext(context);
        if(item != nullptr)
            item->IncrementCurrentProgressValue((int) chunk);
        if(outer != nullptr)
            outer->IncrementCurrentProgressValue((int) ((chunk + 1023) / 1024));
    }

private:
    Context* const context;
    ProgressItem* const outer;
    std::unique_ptr<GlobalProgressItem> item;
};

// Whether both paths name one existing file, whatever their text.
bool transferIsSameFile(const std::string& a, const std::string& b)
{
    struct stat first
    {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The target's write and execute bits become the source's.
bool transferTakePermissions(const std::string& target, const std::string& source)
{
    struct stat from
    {
    }, to{};
    if(::stat(source.c_str(), &from) != 0 || ::stat(target.c_str(), &to) != 0)
        return false;
    constexpr mode_t writeAndExecute = S_IWUSR | S_IWGRP | S_IWOTH | S_IXUSR | S_IXGRP | S_IXOTH;
    const mode_t mode = (to.st_mode & 07777 & ~writeAndExecute) | (from.st_mode & writeAndExecute);
    return ::chmod(target.c_str(), mode) == 0;
}
} // namespace

bool SoundLibrary::IsPathUnderFileSystem(const Poco::Path& path)
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    const std::string root = fileSystem != nullptr ? fileSystem->GetInternalRootPath().toString() : std::string();
    if(root.empty())
        return false; // paths are used as given: there is no internal file system to guard
    const std::string text = path.toString();
    if(text.empty())
        return false;

    // Remote clients name the path: "..", "." and links must not lead past the comparison.
    std::error_code error;
    const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if(error)
        return true;
    const std::filesystem::path canonicalPath = std::filesystem::weakly_canonical(text, error);
    if(error)
        return true;

    auto rootPart = canonicalRoot.begin();
    auto pathPart = canonicalPath.begin();
    for(; rootPart != canonicalRoot.end(); ++rootPart)
    {
        if(rootPart->empty()) // the empty last part of a root that ends in a separator
            continue;
        while(pathPart != canonicalPath.end() && pathPart->empty())
            ++pathPart;
        if(pathPart == canonicalPath.end() || *pathPart != *rootPart)
            return false;
        ++pathPart;
    }
    return true;
}

void SoundLibrary::SynchronizeFileSystemWithProgress(Context* context)
{
    std::unique_ptr<GlobalProgressItem> item;
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, "Finalizing", 1);
    }
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item->SetCurrentProgressValue(1);
        item.reset();
    }
}

bool SoundLibrary::CopyOrMoveFile(const ImportOption& option, CopyOption copyOption, const Poco::Path& target,
                                  const Poco::File& source)
{
    switch(copyOption)
    {
    case Move:
        return MoveFile(target, source);
    case Copy:
        return CopyFileWithProgress(option.context, target, source, option.progress);
    default:
        return true;
    }
}

bool SoundLibrary::MoveFile(const Poco::Path& target, const Poco::File& source)
{
    const std::filesystem::path targetPath(target.toString());
    std::error_code error;
    if(targetPath.has_parent_path())
    {
        std::filesystem::create_directories(targetPath.parent_path(), error);
        if(error)
            return false;
    }
    return std::rename(source.path().c_str(), targetPath.c_str()) == 0;
}

bool SoundLibrary::CopyFileWithProgress(Context* context, const Poco::Path& target, const Poco::File& source,
                                        ProgressItem* outerProgress)
{
    try
    {
        const std::string sourcePath = source.path();
        const std::string targetPath = target.toString();
        BinaryFileRead input;
        if(!input.Open(sourcePath.c_str()))
            return false;
        const unsigned long long size = input.GetSize();
        if(size > transferLargestSize)
            return false;
        if(transferIsSameFile(sourcePath, targetPath))
            return true; // the file already holds what a copy would write

        // The target is replaced only by a complete copy: a failure leaves the old file (or none) in place.
        ReplacingFileWriter writer(targetPath);
        if(!writer.Open(true))
            return false;
        {
            TransferProgress progress(context, "Copying file", size, outerProgress);
            std::vector<char> buffer((size_t) std::min<unsigned long long>(size, TransferChunkSizeBytes));
            CodedStreamOutput& output = writer.GetOutput();
            for(unsigned long long remaining = size; remaining > 0;)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<unsigned long long>(remaining, TransferChunkSizeBytes);
                if(!input.Read(buffer.data(), chunk))
                    return false;
                output.WriteRaw(buffer.data(), (int) chunk);
                if(!output.Flush())
                    return false;
                remaining -= chunk;
                progress.Advance(chunk);
            }
        }
        input.Close();
        return writer.Commit() && transferTakePermissions(targetPath, sourcePath);
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::WriteFileWithProgress(Context* context, const Poco::Path& target, const std::string& bytes)
{
    if(bytes.size() > transferLargestSize)
        return false;
    try
    {
        ReplacingFileWriter writer(target.toString());
        if(!writer.Open(true))
            return false;
        {
            TransferProgress progress(context, "Copying file", bytes.size());
            CodedStreamOutput& output = writer.GetOutput();
            for(size_t offset = 0; offset < bytes.size();)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<size_t>(bytes.size() - offset, TransferChunkSizeBytes);
                output.WriteRaw(bytes.data() + offset, (int) chunk);
                if(!output.Flush())
                    return false;
                offset += chunk;
                progress.Advance(chunk);
            }
        }
        return writer.Commit();
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::CheckMD5(Context* context, const Poco::Path& file, MD5Hash& hash)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    BinaryFileRead input;
    const std::string path = file.toString();
    if(!input.Open(path.c_str()))
        return false;
    const unsigned long long size = input.GetSize();
    if(size > transferLargestSize)
        return false;
    try
    {
        TransferProgress progress(context, "Checking files", size);
        std::vector<char> buffer((size_t) std::min<unsigned long long>(size, TransferChunkSizeBytes));
        for(unsigned long long remaining = size; remaining > 0;)
        {
            const unsigned long chunk = (unsigned long) std::min<unsigned long long>(remaining, TransferChunkSizeBytes);
            if(!input.Read(buffer.data(), chunk))
                return false;
            MD5_Update(&digest, buffer.data(), chunk);
            remaining -= chunk;
            progress.Advance(chunk);
        }
    }
    catch(const std::exception&)
    {
        MD5_Final(hash.digest.data(), &digest);
        return false;
    }
    MD5_Final(hash.digest.data(), &digest);
    return true;
}

void SoundLibrary::CheckBufferMD5(const std::string& bytes, MD5Hash& hash)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    MD5_Update(&digest, bytes.data(), (unsigned long) bytes.size());
    MD5_Final(hash.digest.data(), &digest);
}
} // namespace Orvane
