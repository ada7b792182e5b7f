#pragma once
#include "Database/SQLiteSession.h"

#include <string>

struct sqlite3;

namespace Orvane
{
class LibraryFolder;

/** Whether the sound database that SQLite opens by its path is the library's own file. SQLite follows links, and
    makes its companion files (-wal, -shm, -journal) beside the file it opened: before the open, the database and
    its companions are found beneath the library's folder (LibraryFolder), none may be a link nor any folder on the
    way, and the folder the path leads to must be the one found there; after it, the path must still name the very
    file found there (device and inode), so that no link put at a folder on the way leads SQLite to another file.
    Every connection to the file passes both, through the one check that the library sets on the file
    (OpeningCheck): set-up, a rebuild and the recovery from damage open it alike. Stateless; any thread. */
class DatabaseFilePlace
{
public:
    /** Before SQLite opens path: false, with the path and what stands there in problem, when the database or a
        companion is a link, a folder on the way refuses, or the path leads to another folder than the one beneath
        the library's folder (a folder on the way moved or replaced). A file not there yet passes. */
    static bool CheckBeforeOpen(const LibraryFolder& folder, const std::string& path, std::string& problem);
    /** After SQLite opened path on connection: false, with the cause in problem, when the file it opened is not the
        one beneath the library's folder, or that cannot be told. */
    static bool CheckOpened(const LibraryFolder& folder, const std::string& path, sqlite3* connection,
                            std::string& problem);

    /** CheckBeforeOpen and CheckOpened as the check of every connection to path (SQLiteSession::SetOpeningCheck);
        folder must outlive it. */
    static SQLiteSession::OpeningCheck OpeningCheck(const LibraryFolder& folder, const std::string& path);
};
} // namespace Orvane
