// The file transfer and checksum helpers of the sound library, and the staging of an import run's files.
#include "Database/SoundLibrary.h"

#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Engine/SharedRecursiveMutex.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "File/FileUtil.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Util/UuidUtil.h"

#include "md5/md5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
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

// Copies the source into a new file at path (created here, never an existing one), without syncing it.
bool transferCopyIntoNewFile(Context* context, const std::string& path, const std::string& source,
                             ProgressItem* outerProgress)
{
    try
    {
        BinaryFileRead input;
        if(!input.Open(source.c_str()))
            return false;
        const unsigned long long size = input.GetSize();
        if(size > transferLargestSize)
            return false;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if(descriptor < 0)
            return false;
        bool ok = true;
        {
            TransferProgress progress(context, "Copying file", size, outerProgress);
            std::vector<char> buffer((size_t) std::min<unsigned long long>(size, SoundLibrary::TransferChunkSizeBytes));
            for(unsigned long long remaining = size; ok && remaining > 0;)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<unsigned long long>(remaining, SoundLibrary::TransferChunkSizeBytes);
                ok = input.Read(buffer.data(), chunk) && FileUtil::WriteAll(descriptor, buffer.data(), chunk);
                remaining -= chunk;
                if(ok)
                    progress.Advance(chunk);
            }
        }
        ok = ::close(descriptor) == 0 && ok;
        return ok && transferTakePermissions(path, source);
    }
    catch(const std::exception&)
    {
        return false;
    }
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
bool SoundLibrary::ResolveImportSource(const std::string& source, std::string& resolved, bool& isLink,
                                       std::string& reason)
{
    resolved.clear();
    isLink = false;
    struct stat entry
    {
    };
    if(::lstat(source.c_str(), &entry) != 0)
    {
        reason = std::string("it cannot be found: ") + std::strerror(errno);
        return false;
    }
    if(S_ISREG(entry.st_mode))
    {
        resolved = source;
        return true;
    }
    if(!S_ISLNK(entry.st_mode))
    {
        reason = "it is not a regular file";
        return false;
    }
    isLink = true;
    char* real = ::realpath(source.c_str(), nullptr);
    if(real == nullptr)
    {
        reason = std::string("it is a symbolic link that leads to no file: ") + std::strerror(errno);
        return false;
    }
    const std::string named(real);
    std::free(real);
    struct stat target
    {
    };
    if(::stat(named.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
    {
        reason = "it is a symbolic link to '" + named + "', which is not a regular file";
        return false;
    }
    resolved = named;
    return true;
}

bool SoundLibrary::StageImportedFile(ImportContext& context, CopyOption copyOption, const Poco::Path& target,
                                     const Poco::File& source, std::string* temporary)
{
    if(temporary != nullptr)
        temporary->clear();
    if(copyOption != Copy && copyOption != Move)
        return true;
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return false; // files enter the library only through a run's journal

    const std::string sourcePath = source.path();
    const std::string targetPath = target.toString();
    struct stat entryInfo
    {
    }, sourceInfo{};
    if(::lstat(sourcePath.c_str(), &entryInfo) != 0 || ::stat(sourcePath.c_str(), &sourceInfo) != 0 ||
       !S_ISREG(sourceInfo.st_mode) || (unsigned long long) sourceInfo.st_size > transferLargestSize)
        return false;
    // Only a regular file itself is moved: a symbolic link is copied from the file it names and stays, so that
    // the library never holds a link and no file the import did not take goes.
    if(copyOption == Move && !S_ISREG(entryInfo.st_mode))
        copyOption = Copy;
    // The library's own file given again (through a link, say) already lies where it belongs, unless this run
    // staged another version of it: then it is staged too, so that the last version staged is the one its row has.
    if(transferIsSameFile(sourcePath, targetPath))
    {
        if(FindStagedFile(context, targetPath).empty())
            return true;
        copyOption = Copy; // the library's own file is never moved away from itself
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(targetPath).parent_path(), error);
    if(error)
        return false;
    const std::string movedSource = copyOption == Move ? sourcePath : std::string();
    std::string staging;
    if(!AppendToImportJournal(*placements, targetPath, movedSource, staging))
        return false;

    // A move links the source beside its library path: the source stays until the rows are committed. Across
    // file systems it is copied instead.
    bool written = copyOption == Move && ::link(sourcePath.c_str(), staging.c_str()) == 0;
    if(!written)
        written = transferCopyIntoNewFile(context.mOption.context, staging, sourcePath, context.mOption.progress);
    if(!written)
    {
        ::unlink(staging.c_str());
        return false;
    }
    placements->staged.push_back({staging, targetPath, movedSource});
    ++placements->unsyncedFiles;
    placements->unsyncedBytes += (unsigned long long) sourceInfo.st_size;
    if(temporary != nullptr)
        *temporary = staging;
    ReportImportStep(ImportStep::Staged);
    return true;
}

bool SoundLibrary::StageImportedBytes(ImportContext& context, const Poco::Path& target, const std::string& bytes,
                                      std::string* temporary)
{
    if(temporary != nullptr)
        temporary->clear();
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || bytes.size() > transferLargestSize)
        return false;
    const std::string targetPath = target.toString();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(targetPath).parent_path(), error);
    if(error)
        return false;
    std::string staging;
    if(!AppendToImportJournal(*placements, targetPath, std::string(), staging))
        return false;
    const int descriptor = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if(descriptor < 0)
        return false;
    bool ok = true;
    {
        TransferProgress progress(context.mOption.context, "Copying file", bytes.size());
        for(size_t offset = 0; ok && offset < bytes.size();)
        {
            const size_t chunk = std::min<size_t>(bytes.size() - offset, TransferChunkSizeBytes);
            ok = FileUtil::WriteAll(descriptor, bytes.data() + offset, chunk);
            offset += chunk;
            if(ok)
                progress.Advance((unsigned long) chunk);
        }
    }
    ok = ::close(descriptor) == 0 && ok;
    if(!ok)
    {
        ::unlink(staging.c_str());
        return false;
    }
    placements->staged.push_back({staging, targetPath, std::string()});
    ++placements->unsyncedFiles;
    placements->unsyncedBytes += bytes.size();
    if(temporary != nullptr)
        *temporary = staging;
    ReportImportStep(ImportStep::Staged);
    return true;
}

std::string SoundLibrary::FindStagedFile(const ImportContext& context, const std::string& target) const
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return std::string();
    // The index takes in the entries staged since the last look, so that a run of N files costs N lookups.
    auto& index = placements->lastStagingOfTarget;
    for(; placements->indexedCount < placements->staged.size(); ++placements->indexedCount)
    {
        const ImportPlacements::Staged& entry = placements->staged[placements->indexedCount];
        index[entry.target] = entry.temporary;
    }
    const auto found = index.find(target);
    return found == index.end() ? std::string() : found->second;
}

void SoundLibrary::UnstageImportedFile(ImportContext& context, const std::string& temporary)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || temporary.empty())
        return;
    auto& staged = placements->staged;
    const auto entry = std::find_if(staged.begin(), staged.end(),
                                    [&](const ImportPlacements::Staged& s) { return s.temporary == temporary; });
    if(entry == staged.end())
        return;
    ::unlink(entry->temporary.c_str());
    staged.erase(entry);
    placements->lastStagingOfTarget.clear(); // built again at the next look
    placements->indexedCount = 0;
}
} // namespace Orvane
