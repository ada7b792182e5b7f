#pragma once
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Orvane::DatabaseTest
{
/** Imports `sounds` programs written into the folder source into a new library under root (rows over many pages
    of the table), closes it, then overwrites one leaf of the table between its first and its last: a file that
    set-up opens and whose middle rows only a statement that reads them finds damaged. The sources imported; empty,
    with a test failure, when the library could not be made. No library or file system is left. */
inline std::vector<ImportSourceFile> MakeLibraryWithDamagedLeaf(const std::filesystem::path& root,
                                                                const std::filesystem::path& source, int sounds)
{
    namespace fs = std::filesystem;
    const auto reset = []
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
    };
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
    std::vector<int64_t> leaves;
    int64_t pageSize = 0;
    const boost::shared_ptr<SQLiteSession>& session = library->GetDatabase()->GetSession();
    session->ExecuteInto("SELECT pageno FROM dbstat WHERE name='Sounds' AND pagetype='leaf' ORDER BY pageno", leaves);
    session->ExecuteInto("PRAGMA page_size", pageSize);
    const std::string databaseFile = library->GetDatabaseFile().toString();
    reset(); // the last connection's close writes the log into the file
    if(leaves.size() < 5 || fs::exists(databaseFile + "-wal"))
    {
        ADD_FAILURE() << "the table has " << leaves.size() << " leaves, or its log was not written into the file";
        return {};
    }
    std::fstream out(databaseFile, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((leaves[leaves.size() / 2] - 1) * pageSize);
    for(int64_t at = 0; at < pageSize; ++at)
        out.put((char) (at * 37 + 11));
    return sources;
}
} // namespace Orvane::DatabaseTest
