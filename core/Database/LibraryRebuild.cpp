#include "Database/LibraryRebuild.h"

#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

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
    bool committed = false;
    {
        SoundLibrary::WriteRun run(library, context);
        const auto walk = [&](const Poco::Path& folder)
        {
            std::string text = folder.toString(); // "file/" would read as missing
            while(!text.empty() && text.back() == '/')
                text.pop_back();
            std::error_code error;
            if(!std::filesystem::exists(text, error))
                return !error; // a folder not made yet holds nothing
            return library.DoImportFilesFromFolder(folder, context, SoundLibrary::KeepInPlace);
        };
        committed = run.Complete(
            [&]
            {
                // The table is recreated inside the run, so that a failed walk keeps the old rows.
                SoundDatabase& database = *library.mDatabase;
                database.GetSession()->Execute("DROP TABLE IF EXISTS " + database.GetTableName());
                database.CreateTable(true);
                const bool sounds = walk(library.mLibraryFolder);
                const bool collections = walk(library.mCollectionFolder);
                if(!sounds || !collections)
                    return false;
                library.ImportRowsOfWaitingFiles(context);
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
                    std::error_code error;
                    if(std::filesystem::is_directory(path, error))
                        library.DoImportFilesFromFolder(Poco::Path(path), context, SoundLibrary::KeepInPlace) ||
                            SoundLibrary::UnreadLibraryFile(context, path);
                    else if(std::filesystem::exists(path, error) || error)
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
} // namespace Orvane
