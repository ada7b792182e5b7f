#pragma once
#include "Database/ImportJournal.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Orvane
{
/** The journals of committed write runs, each read once per process. A committed journal does not change after its
    commit: a file known by its device, inode, size, modification time and name is the journal read before, and a
    read of a library file looks up only its own path in it rather than reading the journal again.

    Any thread, any number at once; the journals known are guarded by mMutex, and one handed out stays valid for
    as long as its holder keeps it. */
class CommittedJournals
{
public:
    /** What one journal names, as read: its run and its commit mark (0: none yet), and each target's staged files
        in the journal's order, as the journal names them (a user checks an entry before acting on it). */
    struct Journal
    {
        std::string run;
        std::string libraryFolder;
        int64_t markedSequence = 0;
        std::unordered_map<std::string, std::vector<std::string>> stagedByTarget;
    };
    /** The journal at path, whose lstat is info: the one known when the file is, else read from the file (opened
        without following a link or blocking). Null, with the cause in problem, when it cannot be opened or read
        (errno kept in error, 0 when it is no journal that can be read: not a regular file, too large, damaged). */
    std::shared_ptr<const Journal> Read(const std::string& path, const struct stat& info, std::string& problem,
                                        int& error);
    /** Whether the journal of path, lstat info, is known already (read since its last change). */
    std::shared_ptr<const Journal> Known(const std::string& path, const struct stat& info) const;
    /** Forgets every journal but those whose path and lstat are given: they have gone or changed. */
    void KeepOnly(const std::vector<std::pair<std::string, struct stat>>& present);

private:
    using Key = std::tuple<dev_t, ino_t, off_t, long long, long long, std::string>;
    static Key KeyOf(const std::string& path, const struct stat& info);

    mutable std::mutex mMutex;
    std::map<Key, std::shared_ptr<const Journal>> mKnown; // guarded by mMutex
};
} // namespace Orvane
