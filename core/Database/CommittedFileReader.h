#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Orvane
{
class BinaryFileRead;

/** Opens the committed bytes of the sound library's files for a reader that never waits for a write: the staged
    file of the latest committed run whose file has not yet taken its place, else the library path itself.

    The waiting runs are listed at the first open, so that a reader that reads its rows first lists them after its
    rows committed; each open then looks up only the library path asked in that listing, and checks only the files
    it opens. It lists again when a staged file it named has gone and the library path cannot be opened either (a
    later run superseded the file named, and its own waits), or when the path's file is not found by a listing made
    for an earlier open (a newer row's file may wait behind it). After MaxListings listings of one open it is made
    once more under the writer lock, where no placement moves a file: a committed row is answered with its file,
    or with the true cause.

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
        the lock cannot be taken. */
    using UnderWriterLock = std::function<bool(const std::function<bool()>& attempt, std::string& problem)>;
    static constexpr int MaxListings = 8;

    /** Without underWriterLock an open that reaches the bound fails, saying that writes kept moving the file. */
    explicit CommittedFileReader(Lookup lookUp, UnderWriterLock underWriterLock = nullptr)
        : mLookUp(std::move(lookUp)), mUnderWriterLock(std::move(underWriterLock))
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
    Attempt OpenOnce(const std::string& libraryPath, bool listAgain, BinaryFileRead& file, std::string& problem);

    Lookup mLookUp;
    UnderWriterLock mUnderWriterLock;
    bool mListed = false; // a listing was made for an earlier open
};
} // namespace Orvane
