/*
 * Keeps the parsed index of each journal in memory, so that a journal is parsed again only when
 * its file has changed. An entry is found by device, inode and file name, and holds good while
 * size and times match the caller's stat. Read answers from the entry, extends it when the file
 * has grown, or else opens and builds it anew. The mutex guards only the map; file work runs
 * outside it.
 */
#include "Database/CommittedJournals.h"

#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace Orvane
{
CommittedJournals::Key CommittedJournals::KeyOf(const std::string& path, const struct stat& info)
{
    return {info.st_dev, info.st_ino, std::filesystem::path(path).filename().string()};
}

// The change time is compared as well, since a rewrite of equal length can have its modification
// time set back.
bool CommittedJournals::KnownFile::Matches(const struct stat& info) const
{
    return info.st_size == size && info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec &&
           info.st_ctim.tv_sec == changed.tv_sec && info.st_ctim.tv_nsec == changed.tv_nsec;
}

std::shared_ptr<const CommittedJournals::Journal> CommittedJournals::Known(const std::string& path,
                                                                           const struct stat& info) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mKnown.find(KeyOf(path, info));
    return found != mKnown.end() && found->second.Matches(info) ? found->second.journal : nullptr;
}

std::shared_ptr<const CommittedJournals::Journal>
CommittedJournals::Read(const std::string& path, const struct stat& info, std::string& problem, int& error)
{
    // Beneath the folder the journal stands in, as its path names it.
    LibraryFolder folder;
    if(!folder.OpenFolderOf(path, problem))
    {
        error = errno;
        return nullptr;
    }
    return Read(folder, path, info, problem, error);
}

std::shared_ptr<const CommittedJournals::Journal> CommittedJournals::Read(const LibraryFolder& folder,
                                                                          const std::string& path,
                                                                          const struct stat& info, std::string& problem,
                                                                          int& error)
{
    // Stays 0 when the file is not regular or its index cannot be built; only problem tells the
    // cause then.
    error = 0;
    std::shared_ptr<const Journal> earlier;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mKnown.find(KeyOf(path, info));
        if(found != mKnown.end())
        {
            if(found->second.Matches(info))
                return found->second.journal;
            // Only growth can be an append. Known at 4096 bytes and now 4160, it is tried as an
            // extension; now 4000, or 4096 with other times, it is built whole.
            if(info.st_size > found->second.size)
                earlier = found->second.journal;
        }
    }
    // The lock was released for the reading, so two threads may read one journal at once; the
    // later store replaces the entry, and the earlier result lives on through its shared pointer.
    const auto keep = [&](const struct stat& as, std::shared_ptr<const Journal> journal)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mKnown[KeyOf(path, as)] = {journal, as.st_size, as.st_mtim, as.st_ctim};
        return journal;
    };
    // Grown since it was read: a run's mark appended after its commit is read alone.
    if(earlier != nullptr)
        if(std::shared_ptr<const Journal> extended = earlier->Extended((unsigned long long) info.st_size))
            return keep(info, std::move(extended));
    const int descriptor = LibraryFile::OpenWithoutFollowing(folder, path);
    if(descriptor < 0)
    {
        error = errno;
        problem = folder.Refusal(path, error);
        return nullptr;
    }
    struct stat opened
    {
    };
    if(::fstat(descriptor, &opened) != 0)
    {
        error = errno;
        problem = std::strerror(error);
        ::close(descriptor);
        return nullptr;
    }
    if(!S_ISREG(opened.st_mode))
    {
        problem = "it is not a regular file";
        ::close(descriptor);
        return nullptr;
    }
    // The index owns the descriptor from here.
    std::shared_ptr<const Journal> journal =
        ImportJournalIndex::Build(descriptor, (unsigned long long) opened.st_size, problem);
    // Nothing is stored on failure, so the next call tries the file again.
    if(journal == nullptr)
        return nullptr;
    // Known by what the open file is: a journal replaced between the lstat and the open is read again next time.
    return keep(opened, std::move(journal));
}

// Keys carry no size or times, so a listed journal that has since grown keeps its entry, from
// which Read can extend it.
void CommittedJournals::KeepOnly(const std::vector<std::pair<std::string, struct stat>>& present)
{
    std::set<Key> keys;
    for(const auto& [path, info] : present)
        keys.insert(KeyOf(path, info));
    std::lock_guard<std::mutex> lock(mMutex);
    for(auto known = mKnown.begin(); known != mKnown.end();)
        known = keys.count(known->first) != 0 ? std::next(known) : mKnown.erase(known);
}
} // namespace Orvane
