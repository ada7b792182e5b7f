#pragma once
#include <functional>
#include <map>
#include <string>

namespace Orvane
{
class BinaryFileRead;

/** Opens the committed bytes of the sound library's files for a reader that never waits for a write: the staged
    file of the latest committed run whose file has not yet taken its place, else the library path itself.

    The waiting files are listed at the first open, so that a reader that reads its rows first lists them after
    its rows committed; and listed again only when the file named has gone between the listing and the open (a
    placement renamed it over the library path, or a later run superseded it, or a new row's file is still waiting
    behind a listing older than the row). Each open lists at most MaxListings times, so that a reader ends whatever
    writers do: every new listing that changes the answer means another placement went by meanwhile.

    One reader's, on the thread that reads. */
class CommittedFileReader
{
public:
    /** The staged files that hold the committed bytes of library paths not yet placed, by library path. */
    using Listing = std::function<std::map<std::string, std::string>()>;
    static constexpr int MaxListings = 8;

    explicit CommittedFileReader(Listing list) : mList(std::move(list)) {}

    /** Opens the committed file of the library path into file; the path opened in opened (the staged file or the
        library path). False when none can be opened: opened then names the last file tried, and waiting tells
        whether that was a staged file. */
    bool Open(const std::string& libraryPath, BinaryFileRead& file, std::string& opened, bool& waiting);

    /** The file the latest listing names for the library path (listing first when none was made). */
    std::string FileOf(const std::string& libraryPath);

private:
    void ListAgain();

    Listing mList;
    std::map<std::string, std::string> mWaiting;
    bool mListed = false;
};
} // namespace Orvane
