#include "Storage/ReplacingFileWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random());
}

// Whether name is the temporary file of a writer of target: "." + target + ".tmp-" + pid-counter-random.
bool IsTemporaryNameOf(const std::string& name, const std::string& target)
{
    const std::string prefix = "." + target + ".tmp-";
    if(name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    int numbers = 0;
    bool inNumber = false;
    for(size_t at = prefix.size(); at < name.size(); ++at)
    {
        const char c = name[at];
        if(c >= '0' && c <= '9')
        {
            numbers += inNumber ? 0 : 1;
            inNumber = true;
        }
        else if(c == '-' && inNumber)
            inNumber = false;
        else
            return false;
    }
    return inNumber && numbers == 3;
}

// Temporary files that a writer killed in the middle of a save left beside the target: ours by name and owner,
// and untouched for an hour, so that no save still under way loses its file.
void RemoveStaleTemporaryFiles(const std::filesystem::path& folder, const std::string& target)
{
    constexpr time_t staleSeconds = 3600;
    const time_t now = ::time(nullptr);
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder,
                                                std::filesystem::directory_options::skip_permission_denied, error);
    for(auto entry = entries; !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        const std::filesystem::path path = entry->path();
        if(!IsTemporaryNameOf(path.filename().string(), target))
            continue;
        struct stat info;
        if(::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           now - info.st_mtime > staleSeconds)
            ::unlink(path.c_str());
    }
}

bool SyncPath(const std::string& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if(descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}
} // namespace

ReplacingFileWriter::ReplacingFileWriter(const std::string& path, LinkedTarget linkedTarget)
    : targetPath(path), linked(linkedTarget)
{
}

ReplacingFileWriter::~ReplacingFileWriter()
{
    Discard();
}

bool ReplacingFileWriter::Open(bool createDirectories)
{
    try
    {
        if(!temporaryPath.empty() || targetPath.empty())
            return false;

        std::error_code error;
        std::filesystem::path target(targetPath);
        if(linked == LinkedTarget::WriteThrough && std::filesystem::is_symlink(target, error))
        {
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
            if(error)
                return false;
            target = resolved;
        }
        if(!target.has_filename())
            return false;

        const std::filesystem::path parent = target.parent_path();
        if(!parent.empty())
        {
            error.clear();
            if(createDirectories)
                std::filesystem::create_directories(parent, error);
            if(error || !std::filesystem::is_directory(parent, error))
                return false;
        }

        RemoveStaleTemporaryFiles(parent, target.filename().string());

        // Created exclusively, so that no other file of that name is ever taken over.
        std::string candidate;
        int descriptor = -1;
        for(int attempt = 0; attempt < 16 && descriptor < 0; ++attempt)
        {
            candidate = (parent / ("." + target.filename().string() + ".tmp-" + UniqueSuffix())).string();
            descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if(descriptor < 0 && errno != EEXIST)
                return false;
        }
        if(descriptor < 0)
            return false;

        struct stat existing;
        const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        const bool modeSet = !keepMode || ::fchmod(descriptor, existing.st_mode & 07777) == 0;
        ::close(descriptor);
        temporaryPath = candidate;
        targetPath = target.string();

        return modeSet && output.DoOpen(temporaryPath, 0, true, false);
    }
    catch(...)
    {
        return false;
    }
}

bool ReplacingFileWriter::Commit()
{
    if(temporaryPath.empty())
        return false;
    // The data must be on the disk before the rename makes it the file, or a crash could leave an empty file.
    if((!finished && !output.Close()) || !SyncPath(temporaryPath, O_RDONLY) ||
       ::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
    {
        Discard();
        return false;
    }
    temporaryPath.clear();

    // Makes the rename itself durable; the new file is in place either way.
    const std::string parent = std::filesystem::path(targetPath).parent_path().string();
    SyncPath(parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY);
    return true;
}

bool ReplacingFileWriter::Finish()
{
    if(temporaryPath.empty() || finished)
        return false;
    if(!output.Close())
    {
        Discard();
        return false;
    }
    finished = true;
    return true;
}

size_t ReplacingFileWriter::CommitAll(const std::vector<ReplacingFileWriter*>& writers)
{
    std::vector<std::string> folders;
    const auto folderOf = [](const std::string& path)
    {
        const std::string parent = std::filesystem::path(path).parent_path().string();
        return parent.empty() ? std::string(".") : parent;
    };
    for(const auto* writer : writers)
    {
        const std::string folder = folderOf(writer->targetPath);
        if(std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }

    // Every byte of every temporary file on the disk before any rename, as Commit() does for one file.
    bool synced = true;
    for(const auto& folder : folders)
    {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        synced = synced && descriptor >= 0 && ::syncfs(descriptor) == 0;
        if(descriptor >= 0)
            ::close(descriptor);
    }

    // In order, stopping at the first failure: what is in place is always the first writers.
    size_t placed = 0;
    for(size_t index = 0; index < writers.size(); ++index)
    {
        auto* writer = writers[index];
        const bool ready = synced && placed == index && writer->finished && !writer->temporaryPath.empty();
        if(ready && ::rename(writer->temporaryPath.c_str(), writer->targetPath.c_str()) == 0)
        {
            writer->temporaryPath.clear();
            ++placed;
        }
        else
            writer->Discard();
    }

    // Makes the renames durable; the new files are in place either way.
    if(placed > 0)
        for(const auto& folder : folders)
            SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return placed;
}

void ReplacingFileWriter::Discard()
{
    if(temporaryPath.empty())
        return;
    if(!finished)
        output.Close();
    ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}
} // namespace Orvane
