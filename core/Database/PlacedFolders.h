#pragma once
#include <set>
#include <string>

namespace Orvane
{
/** The folders whose entries a run's placements changed (a staged file renamed over its library path, a library file
    removed), made durable together: each folder synced once (fsync of the folder makes its renames and removals
    durable), rather than the whole file system, whose other writers' data a busy machine may hold in plenty. The
    files' own bytes are not synced here: a run syncs them before its commit. Where a file system refuses to sync a
    folder, its file system is synced instead.

    One run's, on its thread. */
class PlacedFolders
{
public:
    /** Notes the folder of the library path (a file placed or removed there). */
    void Add(const std::string& libraryPath);
    /** Syncs every folder noted; false, with the folder and the cause in problem, when one cannot be opened or
        synced. */
    bool Sync(std::string& problem) const;
    bool IsEmpty() const { return mFolders.empty(); }

private:
    std::set<std::string> mFolders;
};
} // namespace Orvane
