#pragma once
#include "Database/ImportJournalIndex.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Orvane
{
class LibraryFolder;

/** The journals of committed write runs, each read once per process. A committed journal does not change after its
    commit but for the mark its run appends: a file known by its device, inode and name whose size, modification and
    change times are as read is the journal read before; one that has only grown is read from where it ended (the
    mark). The change time is in the key because no one can set it back: a journal written again in place, its size
    and modification time put back, is read again. A read of a library file looks up only its own path in the
    journal's index (ImportJournalIndex) rather than reading the journal again.

    Any thread, any number at once; the journals known are guarded by mMutex, and one handed out stays valid for
    as long as its holder keeps it. */
class CommittedJournals
{
public:
    using Journal = ImportJournalIndex;
    /** The journal at path, whose lstat is info: the one known when the file is, the one known extended by what was
        appended to it, else read from the file (opened without following a link or blocking). Null, with the cause
        in problem, when it cannot be opened or read (errno kept in error, 0 when it is no journal that can be read:
        not a regular file, too large, damaged, empty). */
    std::shared_ptr<const Journal> Read(const std::string& path, const struct stat& info, std::string& problem,
                                        int& error);
    /** The same for a journal found beneath the library's folder (LibraryFolder), as the library reads its own: a
        folder on the way that is a link or no folder refuses (ELOOP, ENOTDIR). */
    std::shared_ptr<const Journal> Read(const LibraryFolder& folder, const std::string& path, const struct stat& info,
                                        std::string& problem, int& error);
    /** Whether the journal of path, lstat info, is known already (read since its last change). */
    std::shared_ptr<const Journal> Known(const std::string& path, const struct stat& info) const;
    /** Forgets every journal but those whose path and lstat are given: they have gone or changed. */
    void KeepOnly(const std::vector<std::pair<std::string, struct stat>>& present);

private:
    using Key = std::tuple<dev_t, ino_t, std::string>;
    static Key KeyOf(const std::string& path, const struct stat& info);
    /** What the journal's file was when it was read. */
    struct KnownFile
    {
        std::shared_ptr<const Journal> journal;
        off_t size = 0;
        struct timespec modified
        {
        };
        struct timespec changed
        {
        };
        bool Matches(const struct stat& info) const;
    };

    mutable std::mutex mMutex;
    std::map<Key, KnownFile> mKnown; // guarded by mMutex
};
} // namespace Orvane
