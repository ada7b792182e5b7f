#include "core/Database/SoundLibraryConsistency.h"

#include "Database/SQLiteSession.h"
#include "Database/CollectionIds.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace Orvane::DatabaseTest
{
namespace
{
namespace consistencyFs = std::filesystem;
namespace ConsistencyDb = VelkProtocolMessage::SoundDatabase;

std::string consistencyFileBytes(const std::string& path, bool* found)
{
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hidden files below the folder, and with regular files the callback's verdict on each other file.
template <typename Visit>
void consistencyWalk(const std::string& folder, std::vector<std::string>& problems, Visit visit)
{
    std::error_code error;
    if(!consistencyFs::exists(folder, error))
        return;
    consistencyFs::recursive_directory_iterator entry(folder, error);
    for(; !error && entry != consistencyFs::recursive_directory_iterator(); entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if(name.rfind('.', 0) == 0)
            problems.push_back("hidden file left in the library: " + entry->path().string());
        else if(entry->is_regular_file(error))
            visit(entry->path());
    }
    if(error)
        problems.push_back("cannot walk " + folder + ": " + error.message());
}
} // namespace

std::vector<std::string> CheckSoundLibraryConsistency(SoundLibrary& library,
                                                      const std::vector<ImportSourceFile>& sources)
{
    std::vector<std::string> problems;
    SoundDatabase* database = library.GetDatabase();
    if(database == nullptr || database->GetSession() == nullptr)
        return {"the library has no database"};

    std::map<std::string, Poco::UUID> rowFiles; // library path -> UUID of the row
    std::set<Poco::UUID> rowUuids;
    try
    {
        std::vector<std::string> integrity;
        database->GetSession()->ExecuteInto("PRAGMA integrity_check", integrity);
        if(integrity != std::vector<std::string>{"ok"})
            problems.push_back("integrity check: " + (integrity.empty() ? std::string("no answer") : integrity[0]));

        SparseSet<int64_t> rows;
        database->GetSession()->ExecuteInto("SELECT rowid FROM " + database->GetTableName(), rows);
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            {
                SoundDatabase::Record record;
                if(!library.ReadRecord(row, record))
                {
                    problems.push_back("row " + std::to_string(row) + " does not read");
                    continue;
                }
                Poco::UUID uuid;
                if(!UuidUtil::CopyFromBytes(record.info().uuid(), uuid) || uuid.isNull())
                {
                    problems.push_back("row " + std::to_string(row) + " has no UUID");
                    continue;
                }
                rowUuids.insert(uuid);
                const std::string file = library.GetFilePathForUuid(uuid).toString();
                rowFiles[file] = uuid;
                // Samples and multisamples of banks have no file of their own; one sent as a stored object has.
                if((record.data_type() == ConsistencyDb::DATA_TYPE_SAMPLE ||
                    record.data_type() == ConsistencyDb::DATA_TYPE_MULTISAMPLE) &&
                   !consistencyFs::exists(file))
                    continue;
                // Items of a collection live in the collection's file.
                VelkUuid item;
                if(!consistencyFs::exists(file) && CollectionIds::ToMakerId(uuid, item) &&
                   consistencyFs::exists(
                       library.GetFilePathForUuid(Poco::UUID(CollectionIds::CollectionFileOf(item))).toString()))
                    continue;
                VelkProtocolMessage::ObjectInfo info;
                std::string type;
                Poco::UUID stored;
                if(!consistencyFs::exists(file))
                    problems.push_back("row " + std::to_string(row) + " without its file " + file);
                else if(!StorableObjectBase::ReadFirstPayloadTypeFromFile(file, &type) ||
                        !StorableObjectBase::ReadObjectInfoFromFile(file, &info, nullptr) ||
                        !UuidUtil::CopyFromBytes(info.uuid(), stored) || stored != uuid)
                    problems.push_back("row " + std::to_string(row) + " has an incomplete or foreign file " + file);
            }
    }
    catch(const std::exception& error)
    {
        problems.push_back(std::string("database error: ") + error.what());
        return problems;
    }

    consistencyWalk(library.GetSoundFolder().toString(), problems,
                    [&](const consistencyFs::path& file)
                    {
                        if(rowFiles.count(file.string()) == 0)
                            problems.push_back("library file without a row: " + file.string());
                    });
    consistencyWalk(library.GetCollectionFolder().toString(), problems, [](const consistencyFs::path&) {});
    std::error_code error;
    for(consistencyFs::directory_iterator entry(library.GetLibraryFolder().toString(), error);
        !error && entry != consistencyFs::directory_iterator(); entry.increment(error))
        if(entry->path().filename().string().rfind('.', 0) == 0)
            problems.push_back("hidden file left in the library: " + entry->path().string());

    for(const ImportSourceFile& source : sources)
    {
        bool found = false;
        if(consistencyFileBytes(source.path, &found) == source.bytes && found)
            continue;
        const std::string file = library.GetFilePathForUuid(source.uuid).toString();
        const bool inLibrary = rowUuids.count(source.uuid) != 0 && consistencyFileBytes(file, &found) == source.bytes;
        if(!inLibrary || !found)
            problems.push_back("source file lost: " + source.path + (found ? "" : " (not in the library)"));
    }
    return problems;
}
} // namespace Orvane::DatabaseTest
