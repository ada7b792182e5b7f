/*
 * Compares a sound library's database with its files on disk and returns every disagreement as a
 * line of text. The check first reads the database rows and tests each one against its file,
 * remembering the paths and UUIDs it saw. It then walks the folders and looks the files up among
 * those paths, and last it looks for the import's source files, using the remembered UUIDs. The
 * row pass must therefore come first and run to its end. Most findings are added to one shared
 * list and the check goes on, so a single run can report many problems.
 */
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
    // Binary mode keeps line endings as they are on disk, since callers compare the bytes exactly.
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    // A file that cannot be opened gives an empty string, just as an empty file does; only the
    // found flag tells the two apart.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hidden files below the folder, and with regular files the callback's verdict on each other file.
template <typename Visit>
void consistencyWalk(const std::string& folder, std::vector<std::string>& problems, Visit visit)
{
    std::error_code error;
    // A folder that does not exist adds no problem.
    if(!consistencyFs::exists(folder, error))
        return;
    consistencyFs::recursive_directory_iterator entry(folder, error);
    for(; !error && entry != consistencyFs::recursive_directory_iterator(); entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        // Searching backwards from position 0 can match only at the start, so ".tmp" counts as
        // hidden and "a.tmp" does not. Hidden directories are reported too, and the walk still
        // goes into them. A hidden file never reaches the callback, so it is not reported a second
        // time as a file without a row.
        if(name.rfind('.', 0) == 0)
            problems.push_back("hidden file left in the library: " + entry->path().string());
        else if(entry->is_regular_file(error))
            visit(entry->path());
    }
    if(error)
        problems.push_back("cannot walk " + folder + ": " + error.message());
}
// Whether the file of the bank that a maker id of a bank's sample or multisample belongs to is in the library:
// the bank's id shares the first 12 bytes, with collection type 1 and index 0xFFFFFFFF.
bool consistencyBankFileExists(SoundLibrary& library, const Poco::UUID& uuid)
{
    if(!UuidUtil::IsVelkUuid(uuid))
        return true; // a sample of another maker's id has no bank to look for
    // The string needs its 16 bytes beforehand, because copyTo writes straight into the buffer.
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    // The id's own collection type is tried first, then type 1. With 3 in byte 9, the paths for
    // types 3 and 1 are looked up, and either file is enough.
    for(const char collectionType : {bytes[9], '\x01'})
    {
        std::string bank = bytes;
        bank[9] = collectionType;
        // An index of 00 00 00 05 becomes FF FF FF FF, so all samples of one bank lead to the same
        // bank id.
        bank.replace(12, 4, std::string(4, '\xFF'));
        Poco::UUID bankUuid;
        bankUuid.copyFrom(bank.data());
        if(consistencyFs::exists(library.GetFilePathForUuid(bankUuid).toString()))
            return true;
    }
    return false;
}
} // namespace

std::vector<std::string> CheckSoundLibraryConsistency(SoundLibrary& library,
                                                      const std::vector<ImportSourceFile>& sources,
                                                      const std::vector<ImportSourceFile>& versions)
{
    // One UUID may have several versions, hence the multimap. It holds pointers into the caller's
    // vector, which must stay unchanged during the check.
    std::multimap<Poco::UUID, const ImportSourceFile*> versionsByUuid;
    for(const ImportSourceFile& version : versions)
        versionsByUuid.emplace(version.uuid, &version);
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
        // A sound database answers with the single row "ok"; otherwise only the first row of the
        // answer is reported.
        if(integrity != std::vector<std::string>{"ok"})
            problems.push_back("integrity check: " + (integrity.empty() ? std::string("no answer") : integrity[0]));

        SparseSet<int64_t> rows;
        database->GetSession()->ExecuteInto("SELECT rowid FROM " + database->GetTableName(), rows);
        // The end of a range is exclusive: a range from 1 to 4 reads rows 1, 2 and 3.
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
                // Both containers are filled before the file is checked, so a row with a damaged
                // file still counts as a row, and that file is not also reported as having none.
                rowUuids.insert(uuid);
                const std::string file = library.GetFilePathForUuid(uuid).toString();
                rowFiles[file] = uuid;
                const std::string where = "row " + std::to_string(row) + " (" + record.info().name() + ")";
                // Samples and multisamples of banks have no file of their own, but their bank's file must be there;
                // one sent as a stored object has a file of its own.
                if((record.data_type() == ConsistencyDb::DATA_TYPE_SAMPLE ||
                    record.data_type() == ConsistencyDb::DATA_TYPE_MULTISAMPLE) &&
                   !consistencyFs::exists(file))
                {
                    if(!consistencyBankFileExists(library, uuid))
                        problems.push_back(where + " of a bank without its bank's file");
                    continue;
                }
                // Items of a collection live in the collection's file.
                VelkUuid item;
                // The order matters: ToMakerId fills item, which the collection lookup after it
                // uses.
                if(!consistencyFs::exists(file) && CollectionIds::ToMakerId(uuid, item) &&
                   consistencyFs::exists(
                       library.GetFilePathForUuid(Poco::UUID(CollectionIds::CollectionFileOf(item))).toString()))
                    continue;
                VelkProtocolMessage::ObjectInfo info;
                std::string type;
                Poco::UUID stored;
                if(!consistencyFs::exists(file))
                {
                    problems.push_back(where + " without its file " + file);
                    continue;
                }
                // The reads run left to right and stop at the first failure; info must be filled
                // before its UUID is compared with the row's.
                if(!StorableObjectBase::ReadFirstPayloadTypeFromFile(file, &type) ||
                   !StorableObjectBase::ReadObjectInfoFromFile(file, &info, nullptr) ||
                   !UuidUtil::CopyFromBytes(info.uuid(), stored) || stored != uuid)
                {
                    problems.push_back(where + " has an incomplete or foreign file " + file);
                    continue;
                }
                // A wrong name does not end the row's checks, so the version comparison below can
                // add a second problem.
                if(info.name() != record.info().name())
                    problems.push_back(where + " has a file of another sound's version, named '" + info.name() +
                                       "': " + file);
                const auto known = versionsByUuid.equal_range(uuid);
                // An empty range means that no versions were given for this UUID, and the content
                // is then not compared.
                if(known.first != known.second)
                {
                    bool found = false;
                    const std::string bytes = consistencyFileBytes(file, &found);
                    bool matches = false;
                    for(auto version = known.first; version != known.second && !matches; ++version)
                        matches = version->second->bytes == bytes;
                    if(!matches)
                        problems.push_back(where + " has a file that is none of its versions: " + file);
                }
            }
    }
    catch(const std::exception& error)
    {
        problems.push_back(std::string("database error: ") + error.what());
        // With the rows only partly read, the folder walk would report good files as having no
        // row, so the check ends here.
        return problems;
    }

    consistencyWalk(library.GetSoundFolder().toString(), problems,
                    [&](const consistencyFs::path& file)
                    {
                        // The lookup compares path text, so the walk must spell a path exactly as
                        // GetFilePathForUuid does.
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
        // The flag is tested after the read that sets it; without it, a missing file would pass
        // for an empty source.
        if(consistencyFileBytes(source.path, &found) == source.bytes && found)
            continue;
        const std::string file = library.GetFilePathForUuid(source.uuid).toString();
        const bool inLibrary = rowUuids.count(source.uuid) != 0 && consistencyFileBytes(file, &found) == source.bytes;
        if(!inLibrary || !found)
            problems.push_back("source file lost: " + source.path + (found ? "" : " (not in the library)"));
    }
    return problems;
}

std::string ProblemsText(const std::vector<std::string>& problems)
{
    std::string text;
    for(size_t k = 0; k < problems.size() && k < 10; ++k)
        text += problems[k] + "\n";
    // The count is the total, not the remainder: 12 problems give ten lines and then "... 12
    // problems".
    if(problems.size() > 10)
        text += "... " + std::to_string(problems.size()) + " problems\n";
    return text;
}
} // namespace Orvane::DatabaseTest
