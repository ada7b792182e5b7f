#include "Database/LibraryRebuild.h"

#include "Database/LibraryFolder.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Util/ThreadAnnotations.h"

#include <sqlite3.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// The database's user_version while a rebuild of its rows is under way ("RBLD").
constexpr int rebuildUnderWayVersion = 0x52424C44;

// The library files that the last rebuild could not read, by path.
constexpr const char* rebuildUnreadFilesTable = "UnreadLibraryFiles";
} // namespace

void LibraryRebuild::OpenMarked()
{
    std::unique_ptr<SoundDatabase>& database = mLibrary.mDatabase;
    if(database == nullptr)
        database = std::make_unique<SoundDatabase>();
    database->OpenForCheck(mLibrary.mDatabaseFile.toString());
    SetMark(true);
    mLibrary.ReportImportStep(SoundLibrary::ImportStep::RebuildMarked);
    mLibrary.InitializeDatabase(false);
    mLibrary.ReportImportStep(SoundLibrary::ImportStep::RebuildTableMade);
}

void LibraryRebuild::SetMark(bool underWay)
{
    mLibrary.mDatabase->GetSession()->Execute("PRAGMA user_version=" +
                                              std::to_string(underWay ? rebuildUnderWayVersion : 0));
}

bool LibraryRebuild::HasMark() const
{
    int version = 0;
    mLibrary.mDatabase->GetSession()->ExecuteInto("PRAGMA user_version", version);
    return version == rebuildUnderWayVersion;
}

bool LibraryRebuild::Run(ImportOption& option, ImportResult& result)
try
{
    SoundLibrary& library = mLibrary;
    if(!library.HasDatabase())
        return false;
    SoundLibrary::ImportContext context(option, result);
    context.mRebuilding = true;
    context.mRebuildMarked = HasMark();
    // The mark is read from its file again, and written above every id given when it is not there.
    library.mRowIdMark = 0;
    bool committed = false;
    {
        SoundLibrary::WriteRun run(library, context);
        const auto walk = [&](const Poco::Path& folder)
        {
            // Found beneath the library's own folder: a link or a file in a folder's place is read through by
            // nothing, and the rebuild that would miss its sounds is refused.
            struct stat status
            {
            };
            const bool found = library.mFolder.Status(folder.toString(), status);
            if(!found && errno == ENOENT)
                return true; // a folder not made yet holds nothing
            if(!found || !S_ISDIR(status.st_mode))
            {
                const int error = !found ? errno : S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
                std::cerr << "The sound database is not rebuilt: "
                          << library.mFolder.FolderProblem(folder.toString(), error) << ".\n";
                return false;
            }
            return library.DoImportFilesFromFolder(folder, context, SoundLibrary::KeepInPlace);
        };
        committed = run.Complete(
            [&]
            {
                // The table is recreated inside the run, so that a failed walk keeps the old rows.
                SoundDatabase& database = *library.mDatabase;
                // Numbered above every id given before, so that none of those names another sound after it.
                int64_t mark = 0;
                std::string problem;
                std::string doubt;
                if(!ReadRowIdMark(mark, problem, doubt))
                    throw std::runtime_error(problem);
                const int64_t sequence = database.GetRowIdSequence();
                int64_t above = std::max({mark, mIdsAbove, sequence});
                if(sequence == 0)
                {
                    // The table remembers no id it gave (the database lost): a mark restored from an older copy,
                    // or a damaged file, may tell less than was given, so the clock's floor holds too.
                    above = std::max(above, ClockFloorOfRowIds());
                    if(!doubt.empty())
                        std::cerr << "The row-id mark '" << RowIdMarkPath() << "' cannot be believed (" << doubt
                                  << "); the sound database is rebuilt with row ids from " << above + 1
                                  << " on, above any id given before.\n";
                }
                database.GetSession()->Execute("DROP TABLE IF EXISTS " + database.GetTableName());
                database.CreateTable(true);
                database.RaiseRowIdSequence(above);
                database.SetFirstRowIdOfRebuild(above + 1);
                const bool sounds = walk(library.mLibraryFolder);
                const bool collections = walk(library.mCollectionFolder);
                if(!sounds || !collections)
                    return false;
                library.ImportRowsOfWaitingFiles(context);
                // Ids numbered from the clock's floor are never given again by a rebuild that follows, whatever
                // is lost by then.
                WaitUntilClockFloorPasses(database.GetRowIdSequence());
                // A library file that did not read is kept by name, for set-ups to read again: the rows of the
                // others commit, with the mark cleared.
                WriteUnreadFiles(context.mUnreadPaths);
                SetMark(false); // commits with the rows
                library.ReportImportStep(SoundLibrary::ImportStep::RebuildRowsWritten);
                return true;
            },
            [&]
            {
                library.ReportImportStep(SoundLibrary::ImportStep::RebuildCommitted);
                for(const std::string& path : context.mUnreadPaths)
                    std::cerr << "The library file '" << path << "' cannot be read; the sound database was rebuilt "
                              << "without it, and each set-up reads it again.\n";
                SoundLibrary::SynchronizeFileSystemWithProgress(nullptr);
                library.NotifyChangesInImport(context);
            });
    }
    if(!committed)
        SoundLibrary::SynchronizeFileSystemWithProgress(nullptr);
    return committed && !context.mUnreadFiles;
}
catch(const std::exception&)
{
    return false; // a database error or a library file that did not read: whatever it began has rolled back
}

void LibraryRebuild::WriteUnreadFiles(const std::vector<std::string>& paths)
{
    const auto session = mLibrary.mDatabase->GetSession();
    if(paths.empty())
    {
        session->Execute(std::string("DROP TABLE IF EXISTS ") + rebuildUnreadFilesTable);
        return;
    }
    session->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + rebuildUnreadFilesTable +
                     " (path VARCHAR PRIMARY KEY)");
    session->Execute(std::string("DELETE FROM ") + rebuildUnreadFilesTable);
    for(const std::string& path : paths)
        session->Execute(std::string("INSERT OR IGNORE INTO ") + rebuildUnreadFilesTable + " (path) VALUES (" +
                         SQLiteUtil::MakeStringLiteral(path) + ")");
}

void LibraryRebuild::NameFileToRead(const std::string& path)
{
    const auto session = mLibrary.mDatabase->GetSession();
    session->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + rebuildUnreadFilesTable +
                     " (path VARCHAR PRIMARY KEY)");
    session->Execute(std::string("INSERT OR IGNORE INTO ") + rebuildUnreadFilesTable + " (path) VALUES (" +
                     SQLiteUtil::MakeStringLiteral(path) + ")");
}

bool LibraryRebuild::ReadUnreadFilesAgain()
try
{
    SoundLibrary& library = mLibrary;
    if(!library.HasDatabase())
        return true;
    std::vector<std::string> paths;
    {
        const auto session = library.mDatabase->GetSession();
        std::string table;
        session->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type='table' AND name=") +
                                 SQLiteUtil::MakeStringLiteral(rebuildUnreadFilesTable),
                             table);
        if(table.empty())
            return true;
        session->ExecuteInto(std::string("SELECT path FROM ") + rebuildUnreadFilesTable, paths);
    }
    if(paths.empty())
        return true;
    ImportOption option;
    ImportResult result;
    SoundLibrary::ImportContext context(option, result);
    context.mRebuilding = true;
    context.mRebuildMarked = true; // a file that does not read again is listed, the others' rows are written
    bool committed = false;
    {
        SoundLibrary::WriteRun run(library, context);
        committed = run.Complete(
            [&]
            {
                for(const std::string& path : paths)
                {
                    // Beneath the library's own folder: a path through a link is not found, and stays unread.
                    struct stat status
                    {
                    };
                    const bool found = library.mFolder.Status(path, status);
                    if(found && S_ISDIR(status.st_mode))
                        library.DoImportFilesFromFolder(Poco::Path(path), context, SoundLibrary::KeepInPlace) ||
                            SoundLibrary::UnreadLibraryFile(context, path);
                    else if(found || errno != ENOENT)
                        library.DoImportFile(Poco::File(path), context, SoundLibrary::KeepInPlace);
                }
                WriteUnreadFiles(context.mUnreadPaths);
                return true;
            },
            [&]
            {
                for(const std::string& path : context.mUnreadPaths)
                    std::cerr << "The library file '" << path << "' still cannot be read; its sound stays out of "
                              << "the sound database until it can be.\n";
                library.NotifyChangesInImport(context);
            });
    }
    return committed && context.mUnreadPaths.empty();
}
catch(const std::exception&)
{
    return false; // a database error: whatever the run began has rolled back
}

std::string LibraryRebuild::RowIdMarkPath() const
{
    return Poco::Path(mLibrary.mDatabaseFile).setFileName(RowIdMarkFileName).toString();
}

bool LibraryRebuild::ReadRowIdMark(int64_t& mark, std::string& problem, std::string& doubt) const
{
    mark = 0;
    if(mLibrary.mDatabaseFile.toString().empty())
        return true;
    const std::string path = RowIdMarkPath();
    // Beside the database, beneath the library's own folder: never through a link.
    const int descriptor = mLibrary.mFolder.OpenFile(path, O_RDONLY | O_NONBLOCK);
    if(descriptor < 0 && (errno == ENOENT || errno == ELOOP))
    {
        doubt = errno == ENOENT ? "there is none" : "a symbolic link stands at its path";
        return true;
    }
    if(descriptor < 0)
    {
        problem = "the row-id mark '" + path + "' cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat status
    {
    };
    char text[32] = {};
    ssize_t got = 0;
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if(regular)
        got = ::read(descriptor, text, sizeof(text) - 1);
    const int readError = errno;
    ::close(descriptor);
    if(!regular)
    {
        doubt = S_ISDIR(status.st_mode) ? "a folder stands at its path" : "no regular file stands at its path";
        return true;
    }
    if(got < 0)
    {
        problem = "the row-id mark '" + path + "' cannot be read (" + std::strerror(readError) + ")";
        return false;
    }
    // Only the form the mark is written in is believed: digits and a line feed. Anything else, the next raise
    // writes whole again.
    const std::string_view read(text, (size_t) got);
    const size_t digits = read.find_first_not_of("0123456789");
    if(digits == 0 || read.empty() || (digits != std::string_view::npos && read.substr(digits) != "\n"))
    {
        doubt = read.empty() ? "it is empty" : "it holds no number of the form it is written in";
        return true;
    }
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if(errno == ERANGE || value > HighestRowIdGiven)
        doubt = "it lies past any id the library could have given";
    else if(value <= 0)
        doubt = "it is 0";
    else
        mark = value;
    return true;
}

namespace
{
std::mutex rowIdClockLock;
std::function<LibraryRebuild::Clock::time_point()> rowIdClockNow GUARDED_BY(rowIdClockLock);
std::function<void(LibraryRebuild::Clock::time_point)> rowIdClockSleep GUARDED_BY(rowIdClockLock);

LibraryRebuild::Clock::time_point RowIdClockNow()
{
    std::lock_guard<std::mutex> lock(rowIdClockLock);
    return rowIdClockNow ? rowIdClockNow() : LibraryRebuild::Clock::now();
}

void RowIdClockSleepUntil(LibraryRebuild::Clock::time_point until)
{
    std::function<void(LibraryRebuild::Clock::time_point)> sleep;
    {
        std::lock_guard<std::mutex> lock(rowIdClockLock);
        sleep = rowIdClockSleep;
    }
    if(sleep)
        sleep(until);
    else
        std::this_thread::sleep_until(until);
}
} // namespace

int64_t LibraryRebuild::ClockFloorOfRowIds()
{
    constexpr int64_t firstOfDecember2026 = 1796083200;
    const auto since = RowIdClockNow().time_since_epoch();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if(seconds < firstOfDecember2026)
        return firstOfDecember2026 * RowIdsPerSecond;
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
    return seconds * RowIdsPerSecond + nanoseconds * RowIdsPerSecond / 1000000000;
}

void LibraryRebuild::WaitUntilClockFloorPasses(int64_t highest)
{
    for(int64_t floor = ClockFloorOfRowIds(); floor <= highest && highest - floor < RowIdsPerSecond;
        floor = ClockFloorOfRowIds())
    {
        // The moment the floor reaches highest + 1, rounded up.
        const int64_t next = highest + 1;
        const auto nanoseconds = (next % RowIdsPerSecond * 1000000000 + RowIdsPerSecond - 1) / RowIdsPerSecond;
        RowIdClockSleepUntil(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(next / RowIdsPerSecond) + std::chrono::nanoseconds(nanoseconds))));
    }
}

void LibraryRebuild::SetClockOfRowIds(std::function<Clock::time_point()> now,
                                      std::function<void(Clock::time_point)> sleepUntil)
{
    std::lock_guard<std::mutex> lock(rowIdClockLock);
    rowIdClockNow = std::move(now);
    rowIdClockSleep = std::move(sleepUntil);
}

namespace
{
std::atomic<int64_t> rowIdMarkReserve{LibraryRebuild::RowIdMarkReserve};
} // namespace

void LibraryRebuild::SetRowIdMarkReserve(int64_t reserve)
{
    assert(reserve > 0);
    rowIdMarkReserve = reserve;
}

bool LibraryRebuild::KeepRowIdMark(std::string& problem)
{
    SoundLibrary& library = mLibrary;
    if(!library.HasDatabase() || library.mDatabaseFile.toString().empty())
        return true;
    const int64_t given = library.mDatabase->GetRowIdSequence();
    if(given <= library.mRowIdMark)
        return true; // the file holds at least the mark kept: it is only ever raised
    int64_t mark = 0;
    std::string doubt;
    if(!ReadRowIdMark(mark, problem, doubt))
        return false;
    if(given <= mark)
    {
        library.mRowIdMark = mark;
        return true;
    }
    // Written whole beside it and renamed over it, so that the file holds the old mark or the new one.
    const int64_t raised = given + rowIdMarkReserve;
    const std::string path = RowIdMarkPath();
    const std::string staged = path + ".new";
    const std::string text = std::to_string(raised) + "\n";
    const auto fail = [&](const char* step)
    {
        problem = "the row-id mark '" + path + "' cannot be " + step + " (" + std::strerror(errno) + ")";
        library.mFolder.Unlink(staged);
        return false;
    };
    const int descriptor = library.mFolder.OpenFile(staged, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(descriptor < 0)
        return fail("written");
    const bool written =
        ::write(descriptor, text.data(), text.size()) == (ssize_t) text.size() && ::fsync(descriptor) == 0;
    const int writeError = errno;
    ::close(descriptor);
    errno = writeError;
    if(!written)
        return fail("written");
    if(!library.mFolder.Rename(staged, path))
        return fail("written");
    const int folder = library.mFolder.OpenFolder(Poco::Path(path).parent().toString());
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if(folder >= 0)
        ::close(folder);
    if(!synced)
    {
        problem = "the row-id mark '" + path + "' cannot be synced (" + std::strerror(errno) + ")";
        return false;
    }
    library.mRowIdMark = raised;
    if(!doubt.empty() && doubt != "there is none")
        std::cerr << "The row-id mark '" << path << "' could not be believed (" << doubt << "); it is written again as "
                  << raised << ".\n";
    return true;
}

int64_t LibraryRebuild::HighestIdInFile(const std::string& path)
{
    sqlite3* connection = nullptr;
    int64_t highest = 0;
    // Without a log beside it, opened as immutable: SQLite then makes no files beside it.
    std::error_code error;
    const bool logged = std::filesystem::exists(path + "-wal", error) || error;
    std::string uri = "file:";
    for(const char c : path) // SQLite reads "%", "?" and "#" in a file name as parts of the URI
        uri += c == '%'   ? std::string("%25")
               : c == '?' ? std::string("%3f")
               : c == '#' ? std::string("%23")
                          : std::string(1, c);
    if(!logged)
        uri += "?immutable=1";
    if(sqlite3_open_v2(uri.c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
        for(const char* sql : {"SELECT seq FROM sqlite_sequence WHERE name='Sounds'", "SELECT MAX(rowid) FROM Sounds"})
        {
            sqlite3_stmt* statement = nullptr;
            if(sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK &&
               sqlite3_step(statement) == SQLITE_ROW)
                highest = std::max<int64_t>(highest, sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
        }
    sqlite3_close(connection);
    return highest;
}

bool LibraryRebuild::RefusesIdsGivenBefore(const Rows& rows, const char* what)
{
    return mLibrary.HasDatabase() && RefusesIdsGivenBefore(*mLibrary.mDatabase, rows, what);
}

bool LibraryRebuild::RefusesIdsGivenBefore(SoundDatabase& database, const Rows& rows, const char* what)
{
    if(rows.IsEmpty() || database.GetSession() == nullptr)
        return false;
    const int64_t first = database.GetFirstRowIdOfRebuild();
    // Every row since has an id from first on: one below it (and above 0) was given before the rebuild.
    for(int k = 0; k < rows.GetNumRanges(); ++k)
    {
        const Range<int64_t> range = rows.GetRange(k);
        const int64_t id = std::max<int64_t>(range.start, 1);
        if(id < range.end && id < first)
        {
            std::cerr << "The sound library's " << what << " was not done: the row id " << id
                      << " was given before the sound library was rebuilt, and names no sound now (the rebuilt rows "
                      << "have ids from " << first << " on); it is refused.\n";
            return true;
        }
    }
    return false;
}

bool LibraryRebuild::RefusesIdsGivenBefore(const std::vector<int64_t>& ids, const char* what)
{
    Rows rows;
    for(const int64_t id : ids)
        if(id > 0 && id != std::numeric_limits<int64_t>::max())
            rows.AddRange({id, id + 1});
    return RefusesIdsGivenBefore(rows, what);
}
} // namespace Orvane
