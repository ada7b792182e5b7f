#pragma once
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::DatabaseTest
{
/** Writes `sounds` stored programs "s0", "s1", ... into the folder source, each with a note of 300 bytes; the files
    written, empty (with a test failure) when one cannot be written. */
inline std::vector<ImportSourceFile> WriteSoundFiles(const std::filesystem::path& source, int sounds)
{
    std::filesystem::create_directories(source);
    std::vector<ImportSourceFile> sources;
    for(int i = 0; i < sounds; ++i)
    {
        const std::string path = (source / ("s" + std::to_string(i))).string();
        char text[40];
        std::snprintf(text, sizeof(text), "8d3e0000-0000-4000-8000-%012d", i);
        VelkProtocolMessage::ObjectInfo info;
        std::string uuid(16, '\0');
        Poco::UUID(text).copyTo(uuid.data());
        info.set_uuid(uuid);
        info.set_name("Sound " + std::to_string(i));
        info.set_note(std::string(300, 'n')); // rows over many pages of the table
        VelkProtocolMessage::SoundDatabase::Instrument payload;
        if(!StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true))
        {
            ADD_FAILURE() << "cannot write " << path;
            return {};
        }
        sources.push_back({path, FileBytes(path), Poco::UUID(text)});
    }
    return sources;
}

/** Closes the set-up library (and the file system), then overwrites one leaf of its table between its first and
    its last: a file that set-up opens and whose middle rows only a statement that reads them finds damaged. False,
    with a test failure, when the table has too few leaves or its log was not written into the file. */
inline bool CloseAndDamageMiddleLeaf(SoundLibrary& library)
{
    std::vector<int64_t> leaves;
    int64_t pageSize = 0;
    const boost::shared_ptr<SQLiteSession>& session = library.GetDatabase()->GetSession();
    session->ExecuteInto("SELECT pageno FROM dbstat WHERE name='Sounds' AND pagetype='leaf' ORDER BY pageno", leaves);
    session->ExecuteInto("PRAGMA page_size", pageSize);
    const std::string databaseFile = library.GetDatabaseFile().toString();
    // The last connection's close writes the log into the file.
    delete SoundLibrary::GetInstanceWithoutCreating();
    delete FileSystem::GetInstance();
    if(leaves.size() < 5 || std::filesystem::exists(databaseFile + "-wal"))
    {
        ADD_FAILURE() << "the table has " << leaves.size() << " leaves, or its log was not written into the file";
        return false;
    }
    std::fstream out(databaseFile, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((leaves[leaves.size() / 2] - 1) * pageSize);
    for(int64_t at = 0; at < pageSize; ++at)
        out.put((char) (at * 37 + 11));
    return true;
}

/** Imports `sounds` programs written into the folder source into a new library under root (rows over many pages
    of the table), closes it and damages a leaf of its table (CloseAndDamageMiddleLeaf). The sources imported;
    empty, with a test failure, when the library could not be made. No library or file system is left. */
inline std::vector<ImportSourceFile> MakeLibraryWithDamagedLeaf(const std::filesystem::path& root,
                                                                const std::filesystem::path& source, int sounds)
{
    const auto reset = []
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
    };
    const std::vector<ImportSourceFile> sources = WriteSoundFiles(source, sounds);
    if(sources.size() != (size_t) sounds)
        return {};
    reset();
    FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    SoundLibrary* library = SoundLibrary::GetInstance();
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source.string());
    SoundLibraryBase::ImportResult result;
    if(!library->SetUp() || !library->ImportFilesFromFolder(option, result) || result.num_records_imported != sounds)
    {
        ADD_FAILURE() << "the library of " << sounds << " sounds was not made";
        reset();
        return {};
    }
    return CloseAndDamageMiddleLeaf(*library) ? sources : std::vector<ImportSourceFile>();
}
// Holds the database open from another connection: in SQLite's exclusive locking mode with a write of its own
// in the WAL, as a program that keeps the file to itself does, from this process or from a child process; or as
// an ordinary reader that has read the table, from a child process (reading the files here, as the test does,
// would drop this process's POSIX locks on them).
class DatabaseHolder
{
public:
    enum Mode
    {
        exclusiveHere,
        exclusiveInChild,
        readingInChild
    };

    DatabaseHolder(const std::string& file, Mode mode)
    {
        if(mode == exclusiveHere)
        {
            Poco::Data::SQLite::Connector::registerConnector();
            connection = std::make_unique<Poco::Data::Session>("SQLite", file);
            held = Hold(*connection, true);
            return;
        }
        int ready[2];
        int release[2];
        if(::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        child = ::fork();
        if(child == 0)
        {
            ::close(ready[0]);
            ::close(release[1]);
            Poco::Data::SQLite::Connector::registerConnector();
            Poco::Data::Session session("SQLite", file);
            const char byte = Hold(session, mode == exclusiveInChild) ? 'h' : 'n';
            if(::write(ready[1], &byte, 1) != 1)
                ::_exit(2);
            char ignored;
            while(::read(release[0], &ignored, 1) > 0)
            {
            }
            ::_exit(0); // ends holding: no checkpoint, the WAL stays for the next opener
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseDescriptor = release[1];
        char byte = 0;
        held = child > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'h';
        ::close(ready[0]);
    }

    ~DatabaseHolder() { Release(); }

    void Release()
    {
        if(connection)
        {
            connection.reset();
            Poco::Data::SQLite::Connector::unregisterConnector();
        }
        if(child > 0)
        {
            ::close(releaseDescriptor);
            int status = 0;
            ::waitpid(child, &status, 0);
            child = -1;
        }
    }

    bool held = false;

private:
    // True when the connection has read the library's rows.
    static bool Hold(Poco::Data::Session& session, bool exclusive)
    {
        using namespace Poco::Data::Keywords;
        if(exclusive)
        {
            session << "PRAGMA locking_mode=EXCLUSIVE", now;
            session << "CREATE TABLE holder(x)", now;
            session << "INSERT INTO holder VALUES(1)", now;
        }
        int64_t first = 0; // one end of the table: the rows between may be damaged
        session << "SELECT rowid FROM Sounds ORDER BY rowid LIMIT 1", into(first), now;
        return first > 0;
    }

    std::unique_ptr<Poco::Data::Session> connection;
    pid_t child = -1;
    int releaseDescriptor = -1;
};
} // namespace Orvane::DatabaseTest
