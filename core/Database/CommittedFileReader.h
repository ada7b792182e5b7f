#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Orvane
{
class BinaryFileRead;
class LibraryFolder;

/** Opens the committed bytes of the sound library's files for a reader that never waits for a write: the staged
    file of the latest committed run whose file has not yet taken its place, else the library path itself.

    The waiting runs are listed at the first open, so that a reader that reads its rows first lists them after its
    rows committed; each open then looks up only the library path asked in that listing, and checks only the files
    it opens. It lists again when a staged file it named has gone and the library path cannot be opened either (a
    later run superseded the file named, and its own waits), or when the path's file is not found by a listing made
    for an earlier open (a newer row's file may wait behind it). After MaxListings listings of one open it is made
    once more under the writer lock, where no placement moves a file: a committed row is answered with its file,
    or with the true cause. When every listing of the open named the same files, gone each time, no placement was
    seen moving them: the writer lock is then taken only when no write holds it (a write stopped while holding it
    would hold the read as long), and otherwise the committed file is answered missing.

    One reader's, on the thread that reads. */
class CommittedFileReader
{
public:
    /** Where the committed bytes of one library path may wait: the staged files of committed runs, latest commit
        first; or, in cannotTell, why the library cannot tell (a journal or journals folder it cannot read). */
    struct Waiting
    {
        std::vector<std::string> staged;
        std::string cannotTell;
    };
    /** Looks the library path up in the latest listing of the waiting runs; in a new one when listAgain is set. */
    using Lookup = std::function<Waiting(const std::string& libraryPath, bool listAgain)>;
    /** Runs the attempt under the writer lock and answers what it answered; false, with the cause in problem, when
        the lock cannot be taken. Without wait it only takes a lock that no write holds: false, with problem empty,
        when one does. */
    using UnderWriterLock = std::function<bool(const std::function<bool()>& attempt, std::string& problem, bool wait)>;
    static constexpr int MaxListings = 8;
    /** The problem of an open that found no file: none waits, and nothing lies at the library path. */
    static constexpr const char* FileMissing = "its file is missing";

    /** Without underWriterLock an open that reaches the bound fails, saying that writes kept moving the file. With
        folder (the library's own), every file is opened beneath it; without, by its path. */
    explicit CommittedFileReader(Lookup lookUp, UnderWriterLock underWriterLock = nullptr,
                                 const LibraryFolder* folder = nullptr)
        : mLookUp(std::move(lookUp)), mUnderWriterLock(std::move(underWriterLock)), mFolder(folder)
    {
    }

    /** Opens the committed file of the library path into file, as LibraryFile::OpenRegular opens it (no link
        followed, a regular file only). False when it cannot: problem then says why, about the library path (never
        naming a staged file, which may be gone by the time it is read). */
    bool Open(const std::string& libraryPath, BinaryFileRead& file, std::string& problem);

private:
    enum class Attempt
    {
        Opened,
        Moved, // a file named has gone and the library path cannot be opened: look again
        Failed
    };
    bool OpenRegular(const std::string& path, BinaryFileRead& file, std::string& cause, int& error) const;
    // The staged files the lookup named are put in named (when given).
    Attempt OpenOnce(const std::string& libraryPath, bool listAgain, BinaryFileRead& file, std::string& problem,
                     std::vector<std::string>* named = nullptr);

    Lookup mLookUp;
    UnderWriterLock mUnderWriterLock;
    const LibraryFolder* mFolder;
    bool mListed = false; // a listing was made for an earlier open
};
} // namespace Orvane
