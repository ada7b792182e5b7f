// Deletion and duplication of sounds, unique names, and the distinct texts of a column.
#include "Database/CollectionIds.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundLibrary.h"

#include "Database/SoundDatabase.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include <Poco/UUIDGenerator.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <unistd.h>

namespace Orvane
{
namespace
{
// Numbers of unique names from here on are ignored; a name's own number is honoured below half of it, so that the
// chosen number (at most one more than that plus the number of names found) never reaches an ignored one.
constexpr uint64_t uniqueNameNumberLimit = 1000000000000000000ull;

// The decimal value of digits with "," as thousands separator; false for anything else, for no digit and for a
// value from the limit on.
bool uniqueNameParseNumber(const std::string& text, uint64_t& value)
{
    value = 0;
    bool anyDigit = false;
    for(const char c : text)
    {
        if(c == ',')
            continue;
        if(c < '0' || c > '9')
            return false;
        value = value * 10 + (uint64_t) (c - '0');
        if(value >= uniqueNameNumberLimit)
            return false;
        anyDigit = true;
    }
    return anyDigit;
}

// The base escaped for a LIKE pattern with "$" as escape character.
std::string uniqueNameEscapeForLike(const std::string& base)
{
    std::string escaped;
    for(const char c : base)
    {
        if(c == '$' || c == '%' || c == '_')
            escaped += '$';
        escaped += c;
    }
    return escaped;
}
} // namespace

void SoundLibrary::NotifySoundAdded(const Rows& rows)
{
    if(rows.IsEmpty())
        return;
    const Rows added(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, added); });
}

bool SoundLibrary::DeleteSounds(const Rows& rows)
try
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    std::vector<Poco::UUID> uuids;
    std::set<Poco::UUID> ownNoFile; // bank multisamples and samples whose ids name a bank's or collection's file
    {
        SQLiteDatabase::ScopedTransaction transaction(*mDatabase);
        mDatabase->GetUUIDs(rows, uuids);
        for(const Poco::UUID& uuid : uuids)
        {
            Record row;
            if(CollectionIds::NamesCollectionFolderFile(uuid) &&
               mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                            SQLiteUtil::UUIDToFieldString(uuid), row) &&
               (row.data_type() == VelkProtocolMessage::SoundDatabase::DATA_TYPE_SAMPLE ||
                row.data_type() == VelkProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE))
                ownNoFile.insert(uuid);
        }
        mDatabase->DeleteRecords(rows);
        transaction.mCommit = true;
    }

    const Rows removed(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundRemoved(this, removed); });

    // Item rows of a collection name no file of their own: the shared collection file stays. Nor does a bank's
    // multisample own the file its id may name.
    for(const Poco::UUID& uuid : uuids)
    {
        if(ownNoFile.count(uuid) != 0)
            continue;
        const std::string path = GetFilePathForUuid(uuid).toString();
        std::error_code error;
        if(std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
            continue;
        if(::unlink(path.c_str()) != 0) // a plain file removal: a folder standing there fails it
            return false;
    }
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DeleteSounds(const std::vector<int64_t>& ids, int)
try
{
    const auto connection = LockDatabaseConnection();
    Rows rows;
    for(const int64_t id : ids)
        if(id != std::numeric_limits<int64_t>::max()) // a half-open row range cannot name the largest id
            rows.AddRange({id, id + 1});
    return DeleteSounds(rows);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DeleteAllSoundsForType(const std::vector<DataType>& types)
try
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    Rows rows;
    mDatabase->GetIdsMatchingDataTypes(types, rows);
    return DeleteSounds(rows);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DuplicateSounds(const std::vector<int64_t>& sources, const DuplicateOption& option,
                                   DuplicateResult& result, int)
try
{
    const auto connection = LockDatabaseConnection();
    result.result_id.reserve(result.result_id.size() + sources.size());
    if(!HasDatabase())
    {
        for(const int64_t source : sources)
        {
            result.result_id.push_back(0);
            result.result_uuid.push_back(Poco::UUID::null());
            if(source != 0)
                result.failed_id.push_back(source);
        }
        return true;
    }

    SQLiteDatabase::ScopedTransaction transaction(*mDatabase);
    Rows added;
    for(const int64_t source : sources)
    {
        int64_t newId = 0;
        Poco::UUID newUuid;
        bool failed = false;
        Record record;
        if(source == 0)
        {
            // no copy asked for, and no failure
        }
        else if(!mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), source, record))
        {
            failed = true;
        }
        else
        {
            Poco::UUID sourceUuid;
            UuidUtil::CopyFromBytes(record.info().uuid(), sourceUuid);
            const std::string sourcePath = GetFilePathForUuid(sourceUuid).toString();
            std::error_code error;
            if(!std::filesystem::is_regular_file(sourcePath, error))
            {
                failed = true;
            }
            else
            {
                VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
                if(option.should_rename)
                    MakeUniqueName(record.data_type(), info);
                if(option.should_clear_write_protect)
                    info.set_write_protected(false);
                const Poco::UUID created = Poco::UUIDGenerator::defaultGenerator().createOne();
                UuidUtil::CopyToBytes(created, *info.mutable_uuid());
                const Poco::Path target = GetFilePathForUuid(created);

                if(CopyFileWithProgress(option.context, target, Poco::File(sourcePath), nullptr) &&
                   StorableObjectBase::WriteObjectInfoToFile(target.toString(), info, LinkedTarget::ReplaceLink))
                {
                    record.set_id(0);
                    mDatabase->WriteRecord(record);
                    newId = mDatabase->GetLastInsertID();
                    newUuid = created;
                    failed = newId == 0;
                }
                else
                {
                    std::filesystem::remove(target.toString(), error);
                    failed = true;
                }
            }
        }
        result.result_uuid.push_back(newUuid);
        result.result_id.push_back(newId);
        if(failed)
            result.failed_id.push_back(source);
        if(newId != 0)
            added.AddRange({newId, newId + 1});
    }
    transaction.mCommit = true;
    NotifySoundAdded(added); // told before the transaction commits
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

void SoundLibrary::MakeUniqueName(DataType type, VelkProtocolMessage::ObjectInfo& info)
{
    const auto connection = LockDatabaseConnection();
    const std::string& name = info.name();
    size_t digitsStart = name.size();
    while(digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9')
        --digitsStart;
    std::string base = name;
    uint64_t own = 0;
    if(digitsStart > 0 && name[digitsStart - 1] == '_')
    {
        base = name.substr(0, digitsStart - 1);
        uniqueNameParseNumber(name.substr(digitsStart), own);
    }
    else if(digitsStart == 0)
    {
        uniqueNameParseNumber(name, own);
    }
    if(own >= uniqueNameNumberLimit / 2)
        own = 0;

    std::vector<std::string> names;
    if(HasDatabase())
        mDatabase->GetNamesForTypeLikePattern(type, info.additional_type_size() > 0 ? info.additional_type(0) : "",
                                              uniqueNameEscapeForLike(base) + "$_%", '$', names);

    // LIKE ignores letter case: only names that begin with the base byte for byte count.
    const std::string prefix = base + "_";
    std::set<uint64_t> used;
    for(const std::string& found : names)
    {
        uint64_t value = 0;
        if(found.compare(0, prefix.size(), prefix) == 0 && uniqueNameParseNumber(found.substr(prefix.size()), value) &&
           value > 0)
            used.insert(value);
    }
    uint64_t number = own > 0 ? own + 1 : 2;
    while(used.count(number) != 0)
        ++number;
    info.set_name(prefix + std::to_string(number));
}

bool SoundLibrary::GetUniqueStringValues(int column, std::set<std::string>& values, DataType type)
try
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return true;
    if(type == 0)
        mDatabase->GetUniqueValues(column, values);
    else
        mDatabase->GetUniqueValuesWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_DATA_TYPE, (int) type, column,
                                          values);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}
} // namespace Orvane
