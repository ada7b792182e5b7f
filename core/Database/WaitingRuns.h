#pragma once
#include "Database/CommittedFileReader.h"
#include "Database/CommittedJournals.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
class LibraryFolder;

/** One look at the journals in a library folder of the runs that may leave files waiting: the committed ones, latest
    commit first, each read once per process (CommittedJournals); and what cannot be told: a journals folder that
    cannot be listed, and journals that cannot be read, or of a run the database records as committed that cannot
    be parsed (a pipe, a folder, damaged or empty bytes in its place). A committed run is one the database records
    (the sequence of its commit) or whose journal ends with its mark.

    One listing belongs to one reader on one thread; the CommittedJournals it reads through may be shared. */
class WaitingRuns
{
public:
    /** The database's record of the committed runs, by run: the sequence of each commit. False, with the reason,
        when the database cannot tell. */
    using RecordedCommits = std::function<bool(std::map<std::string, int64_t>& sequences, std::string& reason)>;

    /** Lists the journals of the library folder anew, asking recorded only when a journal's own mark does not
        tell; forgets in known the journals that are gone. The folder, each journal and the files it names are found
        beneath the library's folder (folder, which must outlive the listing): a folder on the way that is a link or
        no folder is read through by nothing, and the listing cannot tell, saying so. */
    void List(const LibraryFolder& folder, const std::string& libraryFolder, CommittedJournals& known,
              const RecordedCommits& recorded);
    /** Where the committed bytes of one library path may wait (CommittedFileReader's look-up): the staged files
        that the committed journals name for the path alone, latest commit first. The library cannot tell when the
        journals folder cannot be listed, when a journal that cannot be read has a hidden file of its run beside
        the path (or the path's folder cannot be listed), or when a journal's record cannot be read again. */
    CommittedFileReader::Waiting LookUp(const std::string& libraryPath) const;
    /** Of each library path (as isLibraryPath takes it) the first staged file still there, a regular file, of the
        latest commit first. */
    std::map<std::string, std::string>
    FirstStagedFiles(const std::function<bool(const std::string&)>& isLibraryPath) const;

    /** The texts of what the library cannot tell from. */
    static std::string FolderUnlisted(const std::string& folder, const std::string& cause);
    static std::string JournalUnreadable(const std::string& path, const std::string& cause);

    struct Run
    {
        int64_t sequence = 0;
        std::string path;
        std::shared_ptr<const ImportJournalIndex> journal;
    };
    std::vector<Run> committed;
    std::vector<std::pair<std::string, std::string>> unreadable; // a journal's path, and why
    std::string unlisted;                                        // why the journals folder cannot be listed

private:
    const LibraryFolder* mFolder = nullptr; // where the journals and their files are found; set by List
};
} // namespace Orvane
