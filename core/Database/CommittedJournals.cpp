#include "Database/CommittedJournals.h"

#include "Database/LibraryFile.h"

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
    return {info.st_dev,
            info.st_ino,
            info.st_size,
            (long long) info.st_mtim.tv_sec,
            (long long) info.st_mtim.tv_nsec,
            std::filesystem::path(path).filename().string()};
}

std::shared_ptr<const CommittedJournals::Journal> CommittedJournals::Known(const std::string& path,
                                                                           const struct stat& info) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mKnown.find(KeyOf(path, info));
    return found != mKnown.end() ? found->second : nullptr;
}

std::shared_ptr<const CommittedJournals::Journal>
CommittedJournals::Read(const std::string& path, const struct stat& info, std::string& problem, int& error)
{
    error = 0;
    if(std::shared_ptr<const Journal> known = Known(path, info))
        return known;
    const int descriptor = LibraryFile::OpenWithoutFollowing(path);
    if(descriptor < 0)
    {
        error = errno;
        problem = std::strerror(error);
        return nullptr;
    }
    struct stat opened
    {
    };
    ImportJournal::Contents contents;
    if(::fstat(descriptor, &opened) != 0)
    {
        error = errno;
        problem = std::strerror(error);
    }
    else if(!S_ISREG(opened.st_mode))
        problem = "it is not a regular file";
    else if((unsigned long long) opened.st_size > ImportJournal::LargestFile)
        problem = "it is larger than any import journal";
    else if(ImportJournal::Parse(descriptor, (unsigned long long) opened.st_size, contents, problem) &&
            !contents.hasHeader)
        problem = "it has no header";
    ::close(descriptor);
    if(!problem.empty())
        return nullptr;
    auto journal = std::make_shared<Journal>();
    journal->run = contents.run;
    journal->libraryFolder = contents.libraryFolder;
    journal->markedSequence = contents.markedSequence;
    for(const ImportJournal::Entry& entry : contents.entries)
        if(!entry.temporary.empty())
            journal->stagedByTarget[entry.target].push_back(entry.temporary);
    // Known by what the open file is: a journal replaced between the lstat and the open is read again next time.
    std::lock_guard<std::mutex> lock(mMutex);
    mKnown[KeyOf(path, opened)] = journal;
    return journal;
}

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
