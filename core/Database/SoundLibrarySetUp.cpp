// The library's set-up and recovery: opening the database file, judging it, moving a damaged file aside and
// rebuilding the rows from the library's files, at set-up and after damage met later.
#include "Database/SoundLibrary.h"

#include "Database/LibraryWriterLock.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "File/FileSystem.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
std::string errorText(const std::exception& error);
} // namespace

bool SoundLibrary::RebuildDatabase(ImportOption& option, ImportResult& result)
{
    const WriteLock writing = LockForWriting("rebuild");
    if(!writing)
        return false;
    const bool rebuilt = RebuildDatabaseRun(option, result);
    if(rebuilt || !mDamageMet)
        return rebuilt;
    // The old file is damaged beyond what the rebuild's own statements survive: it goes aside, and the rows are
    // rebuilt into a new one.
    result = ImportResult();
    return RecoverDamagedDatabase(&option, &result);
}

namespace
{
// The flock, beside the database, that a set-up holds shared while it opens the file without the writer lock, and
// that a writer holds exclusive from before it moves a damaged file aside until the new file stands at the path
// (in WAL mode, marked): an opener that has the file but no SQLite lock on it yet is not told by /proc/locks, and
// SQLite names the WAL by the path, so it would join the new file's WAL to the old file. Its file is opened as the
// writer lock's is: what stands at the path and cannot serve (a link, a folder, a file that cannot be opened for
// writing) is a refusal of its own, never taken for another process holding the lock. It waits by the deadline of
// the set-up or write that waits for it.
class OpeningLock
{
public:
    OpeningLock(const Poco::Path& databaseFile, bool exclusive, std::chrono::steady_clock::time_point deadline)
        : mPath(Poco::Path(databaseFile).setFileName("SoundLibrary.opening").toString())
    {
        mDescriptor = LibraryWriterLock::OpenLockFile(mPath, mRefusal);
        // Held by others only for an opening or a move: a short wait, never one for a whole write.
        std::string reason;
        if(mDescriptor < 0)
            return;
        const LibraryWriterLock::Result taken =
            LibraryWriterLock::FlockBefore(mDescriptor, exclusive, deadline, reason);
        if(taken == LibraryWriterLock::Result::Failed)
            mRefusal = "it cannot be locked: " + reason;
        if(taken != LibraryWriterLock::Result::Taken)
            Release();
    }
    ~OpeningLock() { Release(); }
    OpeningLock(const OpeningLock&) = delete;
    OpeningLock& operator=(const OpeningLock&) = delete;
    bool Held() const { return mDescriptor >= 0; }
    // Why the lock cannot serve; empty when it is held, or another process held it until the deadline.
    const std::string& Refusal() const { return mRefusal; }
    // The refusal as said: the lock's path and its cause.
    std::string RefusalText() const { return "its opening lock '" + mPath + "' cannot serve: " + mRefusal; }
    // Another process held the lock until the deadline, as said.
    std::string HeldText() const { return "another program holds its opening lock '" + mPath + "'"; }
    void Release()
    {
        if(mDescriptor >= 0)
            ::close(mDescriptor);
        mDescriptor = -1;
    }

private:
    std::string mPath;
    std::string mRefusal;
    int mDescriptor = -1;
};

} // namespace

bool SoundLibrary::RecoverDamagedDatabase(ImportOption* option, ImportResult* result)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mDamageMutex);
        if(!mDamageMet)
            return true; // another write has recovered it already
        text = mDamageText;
    }
    const std::string file = mDatabaseFile.toString();
    try
    {
        {
            // Views wait meanwhile: their table object stays, its session changes.
            const auto reading = LockReadConnection();
            for(SoundDatabase* database : {mDatabase.get(), mReadDatabase.get()})
                if(database != nullptr)
                {
                    if(database->GetSession() != nullptr)
                        database->GetSession()->SetDamageHandler(nullptr);
                    database->ReleaseSession();
                }
        }
        // The library's own file is the one judged: the damage was met in it.
        std::string refusal;
        const Replacement replacement =
            ReplaceDamagedDatabase(mDatabaseIdentity, text, false, option, result, &refusal);
        if(replacement == Replacement::held || replacement == Replacement::notMoved ||
           replacement == Replacement::lockRefused || replacement == Replacement::openingLockHeld)
        {
            // Said once for the file: every statement that meets the damage makes another attempt.
            bool said = false;
            {
                std::lock_guard<std::mutex> lock(mDamageMutex);
                said = mRecoveryRefusalSaid;
                mRecoveryRefusalSaid = true;
            }
            if(!said)
                std::cerr << "The sound database '" << file << "' is damaged (" << text << ") but "
                          << (replacement == Replacement::held       ? std::string("another connection has it open")
                              : replacement == Replacement::notMoved ? std::string("it cannot be moved aside")
                                                                     : refusal)
                          << "; it is left as it is until it can be.\n";
            ForgetDamage(false); // damage met again makes the next attempt
            InitializeDatabase(false);
            return false;
        }
        return replacement == Replacement::rebuilt;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception) << "\n";
        return false;
    }
}

SoundLibrary::FileIdentity SoundLibrary::IdentifyFile(const std::string& path)
{
    struct stat status
    {
    };
    if(::stat(path.c_str(), &status) != 0)
        return FileIdentity();
    return FileIdentity{true, status.st_dev, status.st_ino};
}

SoundLibrary::Replacement SoundLibrary::ReplaceDamagedDatabase(const FileIdentity& judged, const std::string& problem,
                                                               bool waitForOthers, ImportOption* option,
                                                               ImportResult* result, std::string* refusal)
{
    const std::string file = mDatabaseFile.toString();
    // A connection that has the file open would lose its WAL, or go on with the file aside. Another process's
    // set-up that judges the file holds it only for that: within the busy timeout it lets it go.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = WriteWaitDeadline();
    OpeningLock openingLock(mDatabaseFile, true, deadline);
    if(!openingLock.Refusal().empty())
    {
        if(refusal != nullptr)
            *refusal = openingLock.RefusalText();
        return Replacement::lockRefused;
    }
    if(!openingLock.Held())
    {
        if(refusal != nullptr)
            *refusal = openingLock.HeldText();
        return Replacement::openingLockHeld;
    }
    while(SQLiteSession::IsFileLockedByAnyone(mDatabaseFile))
    {
        if(!waitForOthers || std::chrono::steady_clock::now() >= deadline)
            return Replacement::held;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(5), deadline - std::chrono::steady_clock::now()));
    }
    CountWriteWait(started);
    // The sounds' files are intact: the damaged file is kept for inspection and the rows come from them.
    const std::string aside = MoveDamagedDatabaseAside(judged);
    if(aside.empty())
        return Replacement::notMoved;
    ForgetDamage(true); // the damage stays with the file aside
    ReportImportStep(ImportStep::DamagedFileMovedAside);
    std::cerr << "The sound database '" << file << "' is damaged (" << problem << "); it was moved to '" << aside
              << "' and is rebuilt from the library's files.\n";
    OpenDatabaseForRebuild();
    openingLock.Release(); // the new file stands, marked: an opener finds it so
    ImportOption ownOption;
    ImportResult ownResult;
    ImportResult& rebuildResult = result != nullptr ? *result : ownResult;
    // The rebuild tells the listeners of every row it writes.
    const bool complete = RebuildDatabaseRun(option != nullptr ? *option : ownOption, rebuildResult);
    const bool built = !HasRebuildMark();
    if(built)
        std::cerr << "The sound database was rebuilt with " << rebuildResult.num_records_imported << " sounds.\n";
    else
        std::cerr << "The sound database could not be rebuilt; the next set-up tries again.\n";
    return complete ? Replacement::rebuilt : Replacement::notBuilt;
}

namespace
{
// Errors of the database layer that say nothing about the file's bytes: another connection holds it, it cannot
// be read or written, the disk or memory is full, the system failed to read or write. Moving the file aside
// would not help, and a live database of another process would lose its WAL.
bool isAccessError(const Poco::Exception& error)
{
    namespace SQLite = Poco::Data::SQLite;
    return dynamic_cast<const SQLite::DBLockedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::TableLockedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::ReadOnlyException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::DBAccessDeniedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::AuthorizationDeniedException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::CantOpenDBFileException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::DatabaseFullException*>(&error) != nullptr ||
           dynamic_cast<const SQLite::NoMemoryException*>(&error) != nullptr ||
           dynamic_cast<const Poco::Data::ConnectionFailedException*>(&error) != nullptr;
}

bool isBusyError(const Poco::Exception& error)
{
    return dynamic_cast<const Poco::Data::SQLite::DBLockedException*>(&error) != nullptr ||
           dynamic_cast<const Poco::Data::SQLite::TableLockedException*>(&error) != nullptr;
}

std::string errorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return *error.what() != '\0' ? std::string(error.what()) : std::string("it does not open");
}

// True when a folder below the root holds a file that a rebuild would read (hidden working files aside).
bool holdsLibraryFiles(const std::string& root)
{
    std::error_code error;
    for(std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if(it->is_regular_file(error) && it->path().filename().string().rfind('.', 0) != 0)
            return true;
    return false;
}
// Whether opening the table would write nothing: it has every column and index of the present shape (its
// shape already checked).
bool TableIsCurrent(SQLiteDatabase& table)
{
    int64_t columns = 0;
    table.GetSession()->ExecuteInto(
        "SELECT count(*) FROM pragma_table_info(" + SQLiteUtil::MakeStringLiteral(table.GetTableName()) + ")", columns);
    if(columns < table.GetNumColumns())
        return false;
    std::vector<std::string> stored;
    table.GetIndexNames(stored);
    for(int index = 0; index < table.GetNumIndices(); ++index)
    {
        const SQLiteDatabase::IndexDescriptor* descriptor = table.GetIndexDescriptor(index);
        if(descriptor != nullptr &&
           std::none_of(stored.begin(), stored.end(),
                        [&](const std::string& name) { return name.substr(0, name.find('_')) == descriptor->name; }))
            return false;
    }
    return true;
}
} // namespace

bool SoundLibrary::OpenOrRecoverDatabase(bool checkWholeDatabase)
{
    const std::string file = mDatabaseFile.toString();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if(std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: it is not a file.\n";
        return false;
    }

    // An intact table of the present shape opens beside the writes of other processes. Anything else is judged
    // again under the writer lock, so that no two processes make the table, move the file aside or rebuild it at
    // once, and a set-up that waited for another's rebuild finds its result.
    std::string problem;
    bool tableExisted = true;
    // The opening lock's wait and the writer lock's share one busy timeout; the opening between them is no wait.
    // Not held (its path cannot serve, or another held it too long): opened all the same. A damaged file is
    // replaced only under the lock, which then says what stands in its way.
    const auto openingStarted = std::chrono::steady_clock::now();
    OpeningLock openingLock(mDatabaseFile, false, openingStarted + BusyTimeout());
    const auto openingWait = std::chrono::steady_clock::now() - openingStarted;
    if(openingLock.Held())
        ReportImportStep(ImportStep::OpeningLockTaken);
    else if(openingLock.Refusal().empty())
        std::cerr << "The sound database '" + file + "' is opened without its opening lock: " + openingLock.HeldText() +
                         ", and set-up waited " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(openingWait).count()) +
                         " ms for it, as long as it may wait.\n";
    const FileIdentity before = IdentifyFile(file);
    const DatabaseOpening opening = OpenDatabase(checkWholeDatabase, false, problem, tableExisted);
    if(opening == DatabaseOpening::opened)
        return true;    // from now on the connection's own locks tell that it has the file
    ReleaseDatabases(); // the file at the path may be another by the time the lock is taken
    openingLock.Release();
    // A failure on a file that another process's set-up moved aside meanwhile (SQLite then meets the new file's
    // WAL: an I/O error) says nothing of the file at the path now: it is judged again too.
    // Busy, too, is judged again while the busy timeout lasts: a writer of the library's may have held it. Once
    // SQLite has waited that long for another connection (a program that holds the file in rollback mode), set-up
    // does not wait for it once more.
    const auto setUpDeadline = openingStarted + BusyTimeout();
    if((opening == DatabaseOpening::failed && (!before.exists || IdentifyFile(file) == before)) ||
       (opening == DatabaseOpening::busy && std::chrono::steady_clock::now() >= setUpDeadline))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }
    const WriteLock writing = AcquireWriteLock("set-up", setUpDeadline);
    if(!writing)
    {
        std::cerr << "The sound database '" << file << "' was not opened; the library is not set up.\n";
        return false;
    }
    return OpenDatabaseWhileWriting(checkWholeDatabase);
}

bool SoundLibrary::OpenDatabaseWhileWriting(bool checkWholeDatabase)
{
    const std::string file = mDatabaseFile.toString();
    std::string problem;
    bool tableExisted = true;
    DatabaseOpening opening = DatabaseOpening::failed;
    FileIdentity judged;
    // The judgement holds for the file it read: one put at the path meanwhile (by no writer of the library's) is
    // judged again. A busy file is opened again until the busy timeout: two connections that turn a new file to WAL
    // at once (this one and another process's set-up opening without the writer lock) each hold it shared and want
    // it alone, and SQLite answers one of them busy at once, without waiting.
    const auto busyDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds());
    for(int attempt = 0;;)
    {
        const FileIdentity before = IdentifyFile(file);
        problem.clear();
        tableExisted = true;
        opening = OpenDatabase(checkWholeDatabase, true, problem, tableExisted);
        judged = IdentifyFile(file);
        if(opening == DatabaseOpening::busy && std::chrono::steady_clock::now() < busyDeadline)
        {
            ReleaseDatabases();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if(judged == before || !before.exists) // a missing file was made by the opening itself
            break;
        ReleaseDatabases();
        if(++attempt == 3)
        {
            std::cerr << "The sound database '" << file << "' is replaced while it is being opened; it is left as it "
                      << "is, the library is not set up.\n";
            return false;
        }
    }
    mRowsRebuiltBySetUp = opening == DatabaseOpening::unfinished || opening == DatabaseOpening::damaged;
    switch(opening)
    {
    case DatabaseOpening::opened:
        return true;
    case DatabaseOpening::unfinished:
        if(tableExisted)
            std::cerr << "The sound database '" << file << "' was being rebuilt when that was cut short; it is "
                      << "rebuilt from the library's files.\n";
        else
            std::cerr << "The sound database '" << file << "' holds no sounds while the library has files; it is "
                      << "rebuilt from them.\n";
        return RebuildDatabaseAtSetUp();
    case DatabaseOpening::damaged:
        break;
    case DatabaseOpening::toChange:
    case DatabaseOpening::busy:
    case DatabaseOpening::failed:
        ReleaseDatabases(); // releases the file's sessions
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }

    ReleaseDatabases(); // releases the file's sessions
    try
    {
        std::string refusal;
        switch(ReplaceDamagedDatabase(judged, problem, true, nullptr, nullptr, &refusal))
        {
        case Replacement::rebuilt:
        case Replacement::notBuilt:
            break;
        case Replacement::lockRefused:
        case Replacement::openingLockHeld:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem << ") but " << refusal
                      << "; it is left as it is, the library is not set up.\n";
            return false;
        case Replacement::held:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem
                      << ") but another connection has it open; it is left as it is, the library is not set up.\n";
            return false;
        case Replacement::notMoved:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem
                      << ") and cannot be moved aside; the library is not set up.\n";
            return false;
        }
        if(!HasRebuildMark())
            return true;
        ReleaseDatabases();
        std::cerr << "The library is not set up.\n";
        return false;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception)
                  << "; the library is not set up.\n";
        ReleaseDatabases();
        return false;
    }
}

SoundLibrary::DatabaseOpening SoundLibrary::OpenDatabase(bool checkWholeDatabase, bool writing, std::string& problem,
                                                         bool& tableExisted)
{
    const std::string file = mDatabaseFile.toString();
    const char* step = "opening";
    try
    {
        // Checked before opening the table, which could add columns to a table that is not ours. Only the schema
        // is read: the whole file is checked on request, or below when opening fails.
        if(mDatabase == nullptr)
            mDatabase = std::make_unique<SoundDatabase>();
        mDatabase->OpenForCheck(file);
        step = "integrity check";
        if(checkWholeDatabase && !mDatabase->CheckIntegrity(problem))
            return DatabaseOpening::damaged;
        step = "reading the schema";
        if(!mDatabase->CheckTableShape(problem, tableExisted))
            return DatabaseOpening::damaged;
        // A missing or empty database file, or one without the table, in a library that holds sounds (in their
        // places, or waiting for them): the rows come from the files, as after damage; so do they when a rebuild
        // was cut short.
        step = "reading the header";
        if(HasRebuildMark() || (!tableExisted && (holdsLibraryFiles(mLibraryFolder.toString()) ||
                                                  holdsLibraryFiles(mCollectionFolder.toString()) ||
                                                  !FindWaitingFiles(mDatabase.get()).empty())))
            return DatabaseOpening::unfinished;
        if(!writing && (!tableExisted || !TableIsCurrent(*mDatabase)))
            return DatabaseOpening::toChange;
        step = "opening the table";
        InitializeDatabase(false);
        step = "reading the table";
        mDatabase->ReadTableEnds();
        return DatabaseOpening::opened;
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem = std::string(step) + ": " + exception.displayText(); // SQLite says so: damaged or no database
        return DatabaseOpening::damaged;
    }
    catch(const Poco::Exception& exception)
    {
        problem = std::string(step) + ": " + exception.displayText();
        if(isBusyError(exception))
        {
            problem = "another connection holds it (" + problem + ")";
            return DatabaseOpening::busy;
        }
        if(isAccessError(exception))
            return DatabaseOpening::failed;
    }
    catch(const std::exception& exception)
    {
        problem = std::string(step) + ": " + errorText(exception);
    }

    // Neither damage nor an access error for certain: the whole file decides, on a connection of its own.
    ReleaseDatabases();
    try
    {
        mDatabase = std::make_unique<SoundDatabase>();
        std::string finding;
        if(!mDatabase->CheckFile(file, finding))
        {
            problem += "; then " + finding;
            return DatabaseOpening::damaged;
        }
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem += "; then integrity check: " + exception.displayText();
        return DatabaseOpening::damaged;
    }
    catch(const std::exception&)
    {
        // It does not even check: an error of access, not a finding about the file.
    }
    return DatabaseOpening::failed;
}

bool SoundLibrary::RebuildDatabaseAtSetUp()
{
    const std::string file = mDatabaseFile.toString();
    const WriteLock writing = LockForWriting("rebuild");
    if(!writing)
    {
        ReleaseDatabases();
        return false;
    }
    try
    {
        OpenDatabaseForRebuild();
        ImportOption option;
        ImportResult result;
        RebuildDatabase(option, result);
        // Its rows committed (some library files may not have read: the rebuild names them).
        if(HasDatabase() && !HasRebuildMark())
        {
            std::cerr << "The sound database was rebuilt with " << result.num_records_imported << " sounds.\n";
            return true;
        }
        std::cerr << "The sound database '" << file << "' could not be rebuilt; the library is not set up.\n";
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << errorText(exception) << "\n";
    }
    ReleaseDatabases();
    return false;
}

namespace
{
// The database's user_version while a rebuild of its rows is under way ("RBLD").
constexpr int rebuildUnderWayVersion = 0x52424C44;
} // namespace

void SoundLibrary::OpenDatabaseForRebuild()
{
    if(mDatabase == nullptr)
        mDatabase = std::make_unique<SoundDatabase>();
    mDatabase->OpenForCheck(mDatabaseFile.toString());
    SetRebuildMark(true);
    ReportImportStep(ImportStep::RebuildMarked);
    InitializeDatabase(false);
    ReportImportStep(ImportStep::RebuildTableMade);
}

void SoundLibrary::SetRebuildMark(bool underWay)
{
    mDatabase->GetSession()->Execute("PRAGMA user_version=" + std::to_string(underWay ? rebuildUnderWayVersion : 0));
}

bool SoundLibrary::HasRebuildMark() const
{
    int version = 0;
    mDatabase->GetSession()->ExecuteInto("PRAGMA user_version", version);
    return version == rebuildUnderWayVersion;
}

std::string SoundLibrary::MoveDamagedDatabaseAside(const FileIdentity& judged) const
{
    const std::string file = mDatabaseFile.toString();
    if(!judged.exists || !(IdentifyFile(file) == judged))
        return std::string(); // another file than the one judged: it was not judged damaged
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const char* const suffixes[] = {"-wal", "-shm", "-journal"};
    for(int n = 1; n <= 1000; ++n)
    {
        const std::string aside = file + ".corrupt-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
        std::error_code error;
        bool taken = std::filesystem::exists(aside, error) || error;
        for(const char* suffix : suffixes)
            taken = taken || std::filesystem::exists(aside + suffix, error) || error;
        if(taken)
            continue;
        // Never over a file: a name taken meanwhile is passed by.
        if(::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
        {
            if(errno == EEXIST)
                continue;
            return std::string();
        }
        // The journal files belong to the damaged file: they go with it, so that the new file starts without them.
        for(const char* suffix : suffixes)
        {
            std::error_code ignored;
            if(std::filesystem::exists(file + suffix, ignored))
                std::filesystem::rename(file + suffix, aside + suffix, ignored);
        }
        return aside;
    }
    return std::string();
}
} // namespace Orvane
