// The library's set-up: its folders, the opening and judging of its database file, and the resolution of the runs
// that others abandoned.
#include "Database/LibrarySetUp.h"

#include "Database/AbandonedRuns.h"
#include "Database/DamageRecovery.h"
#include "Database/DatabaseFileIdentity.h"
#include "Database/DatabaseFilePlace.h"
#include "Database/DatabaseOpeningLock.h"
#include "Database/ImportCommitRecords.h"
#include "Database/LibraryFileProblem.h"
#include "Database/LibraryRebuild.h"
#include "Database/LibraryWriterLock.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// Makes the folder with its parents; when it cannot, says which path stands in the way and why, and answers false.
// Says why the folder cannot be made, after a make that failed with error; false.
bool setUpSayCannotMake(const std::string& folder, int error)
{
    // A folder on the way that cannot be searched hides whether the folder is there: it is not said to be missing.
    struct stat status
    {
    };
    const bool hidden = ::lstat(folder.c_str(), &status) != 0 && errno == EACCES;
    std::cerr << "The sound library's folder '" + folder + (hidden ? "' cannot be reached: " : "' cannot be made: ") +
                     LibraryFileProblem::CannotMake(folder, error, true) + "; the library is not set up.\n";
    return false;
}

bool setUpMakeFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if(!error && std::filesystem::is_directory(folder, error))
        return true;
    return setUpSayCannotMake(folder, error ? error.value() : ENOTDIR);
}

// The folder's real path (absolute, links resolved) as a folder; its absolute path when it cannot be resolved.
Poco::Path setUpRealFolder(const Poco::Path& folder)
{
    const Poco::Path absolute = SoundLibrary::AbsoluteImportPath(folder);
    char* real = ::realpath(absolute.toString().c_str(), nullptr);
    if(real == nullptr)
        return absolute;
    const Poco::Path path = Poco::Path::forDirectory(real);
    std::free(real);
    return path;
}

// Whether the writer lock's file can serve; said on standard error when it cannot, so that set-up names the cause
// that every write would meet.
bool setUpWriteLockFileServes(const LibraryFolder& folder, const Poco::Path& databaseFile)
{
    const std::string path = Poco::Path(databaseFile).setFileName(SoundLibrary::WriteLockFileName).toString();
    std::string reason;
    if(LibraryWriterLock::FileCanServe(folder, path, reason))
        return true;
    std::cerr << "The sound library's write lock '" << path << "' cannot serve: " << reason
              << "; no write could be done, the library is not set up.\n";
    return false;
}

// Readers once waited on a gate file beside the database for a run's placements; they read the committed files
// now. A regular file left there by an earlier version goes; anything else at the path is not the library's.
void setUpRemoveOldPlacementGate(const LibraryFolder& folder, const Poco::Path& databaseFile)
{
    const std::string path = Poco::Path(databaseFile).setFileName(SoundLibrary::PlacementGateFileName).toString();
    struct stat info
    {
    };
    if(folder.Status(path, info) && S_ISREG(info.st_mode))
        folder.Unlink(path);
}
} // namespace

bool LibrarySetUp::Run(bool checkWholeDatabase)
{
    mLibrary.mDamage.Forget(true);
    FileSystem* fileSystem = FileSystem::GetInstance();
    const Poco::Path internalRoot = fileSystem != nullptr ? fileSystem->GetInternalRootPath() : Poco::Path();
    if(internalRoot.toString().empty())
    {
        std::cerr << "The sound library needs the file system's root.\n";
        return false;
    }
    // The check of the file the library had: the folder it refers to is opened anew.
    SQLiteSession::SetOpeningCheck(mLibrary.mDatabaseFile, &mLibrary, {});
    // The root is the user's to choose (a root behind a link serves); "Internal" and every folder below it are the
    // library's own, made and reached without following a link: a link or a file in a folder's place is refused
    // and said.
    const Poco::Path userRoot = Poco::Path(internalRoot).popDirectory();
    std::string userRootText = SoundLibrary::AbsoluteImportPath(userRoot).toString();
    while(userRootText.size() > 1 && userRootText.back() == '/')
        userRootText.pop_back(); // a file at the root is said as the path that is no folder
    if(!setUpMakeFolder(userRootText))
        return false;
    // Real paths: whichever path a process came by (a root behind a link), its journals name the files that
    // another process's set-up compares them with.
    const std::string internalName = internalRoot[internalRoot.depth() - 1];
    std::string problem;
    if(!mLibrary.mFolder.OpenInside(setUpRealFolder(userRoot).toString(), internalName, problem))
    {
        const int error = errno;
        if(error != ELOOP && error != ENOTDIR)
            return setUpSayCannotMake(SoundLibrary::AbsoluteImportPath(internalRoot).toString(), error);
        std::cerr << "The sound library cannot be set up: " << problem << "; nothing is read or written through it.\n";
        return false;
    }
    const Poco::Path realRoot = Poco::Path::forDirectory(mLibrary.mFolder.RootPath());
    mLibrary.mLibraryFolder = Poco::Path(realRoot).pushDirectory("SoundLibrary");
    mLibrary.mSoundFolder = Poco::Path(mLibrary.mLibraryFolder).pushDirectory("Sounds");
    mLibrary.mCollectionFolder = Poco::Path(realRoot).pushDirectory("Collections");
    mLibrary.mDatabaseFile = Poco::Path(realRoot).setFileName("SoundDatabase.db");
    // SQLite opens by the path: every connection to the file, whoever makes it (set-up, a rebuild, the recovery
    // from damage), finds the file and its companions beneath the library's folder, never through a link.
    SQLiteSession::SetOpeningCheck(
        mLibrary.mDatabaseFile, &mLibrary,
        DatabaseFilePlace::OpeningCheck(mLibrary.mFolder, mLibrary.mDatabaseFile.toString()));
    for(const Poco::Path* folder : {&mLibrary.mSoundFolder, &mLibrary.mCollectionFolder})
        if(!mLibrary.mFolder.MakeFolders(folder->toString(), problem))
        {
            const int error = errno;
            mLibrary.mFolder.Close();
            if(error != ELOOP && error != ENOTDIR)
                return setUpSayCannotMake(folder->toString(), error); // says who refuses it
            std::cerr << "The sound library cannot be set up: " << problem << "; nothing is read or written through "
                      << "it.\n";
            return false;
        }
    mRowsRebuilt = false;
    const bool opened = OpenOrRecover(checkWholeDatabase);
    mLibrary.mDamage.Forget(false); // set-up has judged the file itself
    if(!opened)
        return false;
    if(!setUpWriteLockFileServes(mLibrary.mFolder, mLibrary.mDatabaseFile))
    {
        mLibrary.ReleaseDatabases();
        return false;
    }
    setUpRemoveOldPlacementGate(mLibrary.mFolder, mLibrary.mDatabaseFile);
    if(!ResolveAbandonedRuns())
    {
        std::cerr << "The sound library is not set up.\n";
        mLibrary.ReleaseDatabases();
        return false;
    }
    return true;
}

bool LibrarySetUp::ResolveAbandonedRuns()
{
    // An import killed before its end leaves no file without its row, nor a source lost. While another process
    // writes, its run is live and set-up does not wait for it: the next set-up or run resolves what is left.
    AbandonedRuns runs(mLibrary);
    if(const SoundLibrary::WriteLock writing = mLibrary.TryLockForWriting())
    {
        // A journal it cannot read may hold committed files: set-up refuses rather than go on over them.
        if(!runs.Resolve())
            return false;
        runs.RemoveOrphanedStagedFiles();
        // A library whose ids were given before it kept a mark gets one now.
        std::string problem;
        try
        {
            if(!LibraryRebuild(mLibrary).KeepRowIdMark(problem))
                std::cerr << "The sound library cannot keep its row ids from being given again: " << problem << ".\n";
        }
        catch(const std::exception& error)
        {
            std::cerr << "The sound library cannot read which row ids it gave: " << error.what() << ".\n";
        }
        if(!mRowsRebuilt) // a rebuild has just read every file
            LibraryRebuild(mLibrary).ReadUnreadFilesAgain();
    }
    else if(runs.AnyLeft())
        std::cerr << "Another process is writing to the sound library; the journals of abandoned imports are left "
                  << "for a later set-up.\n";
    return true;
}

namespace
{
// Errors of the database layer that say nothing about the file's bytes: another connection holds it, it cannot
// be read or written, the disk or memory is full, the system failed to read or write. Moving the file aside
// would not help, and a live database of another process would lose its WAL.
bool setUpIsAccessError(const Poco::Exception& error)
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

bool setUpIsBusyError(const Poco::Exception& error)
{
    return dynamic_cast<const Poco::Data::SQLite::DBLockedException*>(&error) != nullptr ||
           dynamic_cast<const Poco::Data::SQLite::TableLockedException*>(&error) != nullptr;
}

std::string setUpErrorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return *error.what() != '\0' ? std::string(error.what()) : std::string("it does not open");
}

// True when a folder below the root holds a file that a rebuild would read (hidden working files aside).
bool setUpHoldsLibraryFiles(const LibraryFolder& folder, const std::string& root)
{
    for(const std::string& path : folder.FilesBelow(root))
    {
        struct stat status
        {
        };
        if(std::filesystem::path(path).filename().string().rfind('.', 0) != 0 && folder.Status(path, status) &&
           S_ISREG(status.st_mode))
            return true;
    }
    return false;
}
// Whether opening the table would write nothing: it has every column and index of the present shape (its
// shape already checked).
bool setUpTableIsCurrent(SQLiteDatabase& table)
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

bool LibrarySetUp::OpenOrRecover(bool checkWholeDatabase)
{
    const std::string file = mLibrary.mDatabaseFile.toString();
    struct stat status
    {
    };
    // A link there is refused, and said, by the opening check.
    if(mLibrary.mFolder.Status(file, status) && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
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
    DatabaseOpeningLock openingLock(mLibrary.mFolder, mLibrary.mDatabaseFile, false,
                                    openingStarted + SoundLibrary::BusyTimeout());
    const auto openingWait = std::chrono::steady_clock::now() - openingStarted;
    if(openingLock.Held())
        mLibrary.ReportImportStep(SoundLibrary::ImportStep::OpeningLockTaken);
    else if(openingLock.Refusal().empty())
        std::cerr << "The sound database '" + file + "' is opened without its opening lock: " + openingLock.HeldText() +
                         ", and set-up waited " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(openingWait).count()) +
                         " ms for it, as long as it may wait.\n";
    const DatabaseFileIdentity before = DatabaseFileIdentity::Of(mLibrary.mFolder, file);
    const Opening opening = Open(checkWholeDatabase, false, problem, tableExisted);
    if(opening == Opening::opened)
        return true;             // from now on the connection's own locks tell that it has the file
    mLibrary.ReleaseDatabases(); // the file at the path may be another by the time the lock is taken
    openingLock.Release();
    // A failure on a file that another process's set-up moved aside meanwhile (SQLite then meets the new file's
    // WAL: an I/O error) says nothing of the file at the path now: it is judged again too.
    // Busy, too, is judged again while the busy timeout lasts: a writer of the library's may have held it. Once
    // SQLite has waited that long for another connection (a program that holds the file in rollback mode), set-up
    // does not wait for it once more.
    const auto setUpDeadline = openingStarted + SoundLibrary::BusyTimeout();
    if((opening == Opening::failed && (!before.exists || DatabaseFileIdentity::Of(mLibrary.mFolder, file) == before)) ||
       (opening == Opening::busy && std::chrono::steady_clock::now() >= setUpDeadline))
    {
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }
    const SoundLibrary::WriteLock writing = mLibrary.AcquireWriteLock("set-up", setUpDeadline);
    if(!writing)
    {
        std::cerr << "The sound database '" << file << "' was not opened; the library is not set up.\n";
        return false;
    }
    return OpenWhileWriting(checkWholeDatabase);
}

bool LibrarySetUp::OpenWhileWriting(bool checkWholeDatabase)
{
    const std::string file = mLibrary.mDatabaseFile.toString();
    std::string problem;
    bool tableExisted = true;
    Opening opening = Opening::failed;
    DatabaseFileIdentity judged;
    // The judgement holds for the file it read: one put at the path meanwhile (by no writer of the library's) is
    // judged again. A busy file is opened again until the busy timeout: two connections that turn a new file to WAL
    // at once (this one and another process's set-up opening without the writer lock) each hold it shared and want
    // it alone, and SQLite answers one of them busy at once, without waiting.
    const auto busyDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteSession::GetBusyTimeoutMilliseconds());
    for(int attempt = 0;;)
    {
        const DatabaseFileIdentity before = DatabaseFileIdentity::Of(mLibrary.mFolder, file);
        problem.clear();
        tableExisted = true;
        opening = Open(checkWholeDatabase, true, problem, tableExisted);
        judged = DatabaseFileIdentity::Of(mLibrary.mFolder, file);
        if(opening == Opening::busy && std::chrono::steady_clock::now() < busyDeadline)
        {
            mLibrary.ReleaseDatabases();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if(judged == before || !before.exists) // a missing file was made by the opening itself
            break;
        mLibrary.ReleaseDatabases();
        if(++attempt == 3)
        {
            std::cerr << "The sound database '" << file << "' is replaced while it is being opened; it is left as it "
                      << "is, the library is not set up.\n";
            return false;
        }
    }
    mRowsRebuilt = opening == Opening::unfinished || opening == Opening::damaged;
    switch(opening)
    {
    case Opening::opened:
        return true;
    case Opening::unfinished:
        if(tableExisted)
            std::cerr << "The sound database '" << file << "' was being rebuilt when that was cut short; it is "
                      << "rebuilt from the library's files.\n";
        else
            std::cerr << "The sound database '" << file << "' holds no sounds while the library has files; it is "
                      << "rebuilt from them.\n";
        return RebuildAtSetUp();
    case Opening::damaged:
        break;
    case Opening::toChange:
    case Opening::busy:
    case Opening::failed:
        mLibrary.ReleaseDatabases(); // releases the file's sessions
        std::cerr << "The sound database '" << file << "' cannot be opened: " << problem
                  << ". It is left as it is; the library is not set up.\n";
        return false;
    }

    mLibrary.ReleaseDatabases(); // releases the file's sessions
    try
    {
        std::string refusal;
        switch(mLibrary.mDamage.Replace(judged, problem, true, nullptr, nullptr, &refusal))
        {
        case DamageRecovery::Replacement::rebuilt:
        case DamageRecovery::Replacement::notBuilt:
            break;
        case DamageRecovery::Replacement::lockRefused:
        case DamageRecovery::Replacement::openingLockHeld:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem << ") but " << refusal
                      << "; it is left as it is, the library is not set up.\n";
            return false;
        case DamageRecovery::Replacement::held:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem
                      << ") but another connection has it open; it is left as it is, the library is not set up.\n";
            return false;
        case DamageRecovery::Replacement::notMoved:
            std::cerr << "The sound database '" << file << "' is damaged (" << problem << ") but " << refusal
                      << "; the library is not set up.\n";
            return false;
        }
        if(!LibraryRebuild(mLibrary).HasMark())
            return true;
        mLibrary.ReleaseDatabases();
        std::cerr << "The library is not set up.\n";
        return false;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << setUpErrorText(exception)
                  << "; the library is not set up.\n";
        mLibrary.ReleaseDatabases();
        return false;
    }
}

LibrarySetUp::Opening LibrarySetUp::Open(bool checkWholeDatabase, bool writing, std::string& problem,
                                         bool& tableExisted)
{
    const std::string file = mLibrary.mDatabaseFile.toString();
    const char* step = "opening";
    try
    {
        // Checked before opening the table, which could add columns to a table that is not ours. Only the schema
        // is read: the whole file is checked on request, or below when opening fails.
        if(mLibrary.mDatabase == nullptr)
            mLibrary.mDatabase = std::make_unique<SoundDatabase>();
        // The file's opening check refuses one that is not the library's own (DatabaseFilePlace).
        mLibrary.mDatabase->OpenForCheck(file);
        step = "integrity check";
        if(checkWholeDatabase && !mLibrary.mDatabase->CheckIntegrity(problem))
            return Opening::damaged;
        step = "reading the schema";
        if(!mLibrary.mDatabase->CheckTableShape(problem, tableExisted))
            return Opening::damaged;
        // A run gone whose commit record is garbled would be undone, its staged files (a new sound's only copy)
        // removed: records that fail their check make the database one that lost its commits.
        step = "checking the commit records";
        if(!checkWholeDatabase && tableExisted && AbandonedRuns(mLibrary).AnyLeft() &&
           !ImportCommitRecords::Check(mLibrary.mDatabase.get(), problem))
            return Opening::damaged;
        // A missing or empty database file, or one without the table, in a library that holds sounds (in their
        // places, waiting for them, or staged by a run gone whose commit only the lost database could tell): the
        // rows come from the files, as after damage; so do they when a rebuild was cut short.
        step = "reading the header";
        if(LibraryRebuild(mLibrary).HasMark() ||
           (!tableExisted &&
            (setUpHoldsLibraryFiles(mLibrary.mFolder, mLibrary.mLibraryFolder.toString()) ||
             setUpHoldsLibraryFiles(mLibrary.mFolder, mLibrary.mCollectionFolder.toString()) ||
             !mLibrary.FindWaitingFiles(mLibrary.mDatabase.get()).empty() || AbandonedRuns(mLibrary).AnyLeft())))
            return Opening::unfinished;
        if(!writing && (!tableExisted || !setUpTableIsCurrent(*mLibrary.mDatabase)))
            return Opening::toChange;
        step = "opening the table";
        mLibrary.InitializeDatabase(false);
        step = "reading the table";
        mLibrary.mDatabase->ReadTableEnds();
        return Opening::opened;
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem = std::string(step) + ": " + exception.displayText(); // SQLite says so: damaged or no database
        return Opening::damaged;
    }
    catch(const Poco::Exception& exception)
    {
        problem = std::string(step) + ": " + exception.displayText();
        if(setUpIsBusyError(exception))
        {
            problem = "another connection holds it (" + problem + ")";
            return Opening::busy;
        }
        if(setUpIsAccessError(exception))
            return Opening::failed;
    }
    catch(const std::exception& exception)
    {
        problem = std::string(step) + ": " + setUpErrorText(exception);
    }

    // Neither damage nor an access error for certain: the whole file decides, on a connection of its own.
    mLibrary.ReleaseDatabases();
    try
    {
        mLibrary.mDatabase = std::make_unique<SoundDatabase>();
        std::string finding;
        if(!mLibrary.mDatabase->CheckFile(file, finding))
        {
            problem += "; then " + finding;
            return Opening::damaged;
        }
    }
    catch(const Poco::Data::SQLite::CorruptImageException& exception)
    {
        problem += "; then integrity check: " + exception.displayText();
        return Opening::damaged;
    }
    catch(const std::exception&)
    {
        // It does not even check: an error of access, not a finding about the file.
    }
    return Opening::failed;
}

bool LibrarySetUp::RebuildAtSetUp()
{
    const std::string file = mLibrary.mDatabaseFile.toString();
    const SoundLibrary::WriteLock writing = mLibrary.LockForWriting("rebuild");
    if(!writing)
    {
        mLibrary.ReleaseDatabases();
        return false;
    }
    try
    {
        LibraryRebuild(mLibrary).OpenMarked();
        ImportOption option;
        ImportResult result;
        mLibrary.RebuildDatabase(option, result);
        // Its rows committed (some library files may not have read: the rebuild names them).
        if(mLibrary.HasDatabase() && !LibraryRebuild(mLibrary).HasMark())
        {
            std::cerr << "The sound database was rebuilt with " << result.num_records_imported << " sounds.\n";
            return true;
        }
        std::cerr << "The sound database '" << file << "' could not be rebuilt; the library is not set up.\n";
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The sound database '" << file << "' cannot be rebuilt: " << setUpErrorText(exception) << "\n";
    }
    mLibrary.ReleaseDatabases();
    return false;
}

} // namespace Orvane
