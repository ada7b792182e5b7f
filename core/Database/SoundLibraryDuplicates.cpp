// Deletion and duplication of sounds, unique names, and the distinct texts of a column.
#include "Database/CollectionIds.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryRebuild.h"
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

#include "Database/SoundDatabase.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>
#include <unordered_map>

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

// The answer of a duplication that made no copy: every source listed as failed (but 0, which asks for none).
bool duplicateListNoCopies(const std::vector<int64_t>& sources, SoundLibraryBase::DuplicateResult& result)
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
// Reads the row of each source into records[k] (found[k] set) by batched statements over the sorted ids rather
// than a lookup a source; the rows of sources not found are left for the caller to read.
void duplicateReadSources(SoundDatabase& database, const std::vector<int64_t>& sources,
                          std::vector<SoundLibrary::Record>& records, std::vector<char>& found)
{
    std::vector<int64_t> ids;
    ids.reserve(sources.size());
    for(const int64_t source : sources)
        if(source != 0 && source != std::numeric_limits<int64_t>::max()) // a set's range cannot end past it
            ids.push_back(source);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if(ids.empty())
        return;
    SoundLibrary::Rows rows;
    for(const int64_t id : ids)
        rows.AddSortedValue(id);
    std::vector<SoundLibrary::Record> read;
    database.ReadRecords(rows, read);
    std::unordered_map<int64_t, size_t> readAt;
    readAt.reserve(read.size());
    for(size_t k = 0; k < read.size(); ++k)
        readAt.emplace(read[k].id(), k);
    for(size_t k = 0; k < sources.size(); ++k)
    {
        const auto at = sources[k] != 0 ? readAt.find(sources[k]) : readAt.end();
        if(at == readAt.end())
            continue;
        records[k] = read[at->second]; // a source named twice gets its row twice
        found[k] = 1;
    }
}
} // namespace

void SoundLibrary::NotifySoundAdded(const Rows& rows)
{
    if(rows.IsEmpty())
        return;
    const Rows added(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, added); });
}

void SoundLibrary::NotifySoundChanged(const Rows& rows)
{
    const Rows changed(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, changed); });
}

void SoundLibrary::NotifySoundRemoved(const Rows& rows)
{
    const Rows removed(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundRemoved(this, removed); });
}

bool SoundLibrary::DeleteSounds(const Rows& rows)
try
{
    const WriteLock writing = LockForWriting("delete");
    if(!writing)
        return false;
    if(!HasDatabase() || LibraryRebuild(*this).RefusesIdsGivenBefore(rows, "delete"))
        return false;
    bool waiting = false;
    const bool committed = RunEdit(
        nullptr,
        [&](WriteRun& write, ImportContext&)
        {
            std::vector<Poco::UUID> uuids;
            mDatabase->GetUUIDs(rows, uuids);
            // Bank multisamples and samples whose ids name a bank's or collection's file do not own it.
            std::set<Poco::UUID> ownNoFile;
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
            // Each file goes through the run's journal, so that a kill finishes or undoes the whole delete. Item
            // rows of a collection name no file of their own: the shared collection file stays.
            for(const Poco::UUID& uuid : uuids)
            {
                if(ownNoFile.count(uuid) != 0)
                    continue;
                const std::string path = GetFilePathForUuid(uuid).toString();
                std::string cause;
                const FileLook look = LookAtOwnFile(path, &cause);
                if(look == FileLook::absent)
                    continue;
                if(look == FileLook::unreachable)
                {
                    // Its removal would meet the same: the rows stay with their files.
                    std::cerr << "The sound library's delete was not done: the file '" << path
                              << "' cannot be reached (" << cause << "); every row is kept with its file.\n";
                    return false;
                }
                if(!write.StageRemoval(path))
                    return false;
            }
            return true;
        },
        &waiting, [&] { NotifySoundRemoved(rows); });
    return committed && !waiting;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DeleteSounds(const std::vector<int64_t>& ids, int)
try
{
    const WriteLock writing = LockForWriting("delete");
    if(!writing)
        return false;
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
    const WriteLock writing = LockForWriting("delete");
    if(!writing)
        return false;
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
    result.result_id.reserve(result.result_id.size() + sources.size());
    const WriteLock writing = LockForWriting("duplicate");
    if(!writing || !HasDatabase() || LibraryRebuild(*this).RefusesIdsGivenBefore(sources, "duplicate"))
        return duplicateListNoCopies(sources, result);

    struct Copy
    {
        int64_t id = 0;
        Poco::UUID uuid;
        bool failed = false;
    };
    std::vector<Copy> copies;
    const bool committed = RunEdit(
        option.context,
        [&](WriteRun&, ImportContext& context)
        {
            // The rows are read first, so that the names their copies are renamed after are read once.
            std::vector<Record> records(sources.size());
            std::vector<char> found(sources.size(), 0);
            duplicateReadSources(*mDatabase, sources, records, found);
            if(option.should_rename)
                KeepUsedNameNumbers(context, records, found);
            // Each copy is written in place, at the library path of a new UUID: the journal names every such path
            // and is on the disk before any copy is made, so that a run undone, or killed, leaves none behind.
            std::vector<Poco::UUID> created(sources.size());
            std::vector<std::string> targets(sources.size());
            errno = 0;
            for(size_t k = 0; k < sources.size(); ++k)
            {
                if(sources[k] == 0)
                    continue;
                created[k] = Poco::UUIDGenerator::defaultGenerator().createOne();
                targets[k] = GetFilePathForUuid(created[k]).toString();
                if(!AppendNewFileToImportJournal(*context.mPlacements, targets[k]))
                {
                    context.mPlacements->NoteJournalFailure(mLibraryFolder.toString());
                    return false;
                }
            }
            errno = 0;
            if(context.mPlacements->journal.IsOpen() && !context.mPlacements->journal.Sync())
            {
                context.mPlacements->NoteJournalFailure(mLibraryFolder.toString());
                return false;
            }
            for(size_t k = 0; k < sources.size(); ++k)
            {
                const int64_t source = sources[k];
                Copy copy;
                Record& record = records[k];
                // Each source not copied is said here: the copies of the others commit all the same.
                const auto notCopied = [&](const std::string& cause)
                {
                    std::cerr << "The sound '" + record.info().name() + "' (row " + std::to_string(source) +
                                     ") was not duplicated: " + cause + ".\n";
                    copy.failed = true;
                };
                if(source == 0)
                {
                    // no copy asked for, and no failure
                }
                // A row that a copy of this run made (its id given as a source) is read when met.
                else if(!found[k] && !mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), source, record))
                {
                    notCopied("the library has no such row");
                }
                else
                {
                    Poco::UUID sourceUuid;
                    UuidUtil::CopyFromBytes(record.info().uuid(), sourceUuid);
                    std::string bytes, rewritten;
                    VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
                    const std::string file = FileOfLibraryPathInRun(context, GetFilePathForUuid(sourceUuid).toString());
                    std::string problem;
                    int error = 0;
                    if(!LibraryFile::Read(mFolder, file, bytes, problem, error))
                    {
                        notCopied(LibraryFileProblem::CannotRead(file, error, problem));
                    }
                    else
                    {
                        if(option.should_rename)
                            MakeUniqueName(context, record.data_type(), info);
                        if(option.should_clear_write_protect)
                            info.set_write_protected(false);
                        UuidUtil::CopyToBytes(created[k], *info.mutable_uuid());
                        // The copy is written with its new object information; its row makes it the library's.
                        if(const std::string refusal = LibraryRecordText::RefusalOfRecordSize(info); !refusal.empty())
                        {
                            notCopied(refusal); // its new name may make it too long to be read back
                        }
                        else if(!StorableObjectBase::WriteObjectInfoToBuffer(rewritten, bytes, info))
                        {
                            notCopied("its file '" + file + "' has no object information to take the copy's");
                        }
                        else if(!WriteNewFileInPlace(context, targets[k], rewritten))
                        {
                            notCopied(context.mPlacements->TakeFailure("its copy could not be written"));
                        }
                        else
                        {
                            record.set_id(0);
                            copy.id = mDatabase->WriteRecord(record);
                            NoteNameWritten(context, record);
                            copy.uuid = created[k];
                            if(copy.id == 0)
                            {
                                UnstageImportedFile(context, targets[k]);
                                notCopied("its copy's row was not written");
                            }
                        }
                    }
                }
                copies.push_back(copy);
            }
            return true;
        },
        nullptr,
        [&]
        {
            Rows added;
            for(const Copy& copy : copies)
                if(copy.id != 0)
                    added.AddRange({copy.id, copy.id + 1});
            NotifySoundAdded(added);
        });
    for(size_t k = 0; k < sources.size(); ++k)
    {
        // A run that did not commit made no copy.
        const Copy copy = committed ? copies[k] : Copy{0, Poco::UUID::null(), sources[k] != 0};
        result.result_uuid.push_back(copy.id != 0 ? copy.uuid : Poco::UUID::null());
        result.result_id.push_back(copy.id);
        if(copy.failed)
            result.failed_id.push_back(sources[k]);
    }
    return true;
}
catch(const std::exception&)
{
    // A database error (the run could not begin, the database busy): whatever it began has rolled back.
    return duplicateListNoCopies(sources, result);
}

namespace
{
// The name split into its base and its own number (0 when it has none or one too large to honour).
void uniqueNameSplit(const std::string& name, std::string& base, uint64_t& own)
{
    size_t digitsStart = name.size();
    while(digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9')
        --digitsStart;
    base = name;
    own = 0;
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
}

// Adds the number to ranges [first, end) kept by first, merging neighbours.
void uniqueNameAddNumber(std::map<uint64_t, uint64_t>& ranges, uint64_t number)
{
    auto next = ranges.upper_bound(number);
    if(next != ranges.begin())
    {
        auto previous = std::prev(next);
        if(number < previous->second)
            return; // already in
        if(number == previous->second)
        {
            previous->second = number + 1;
            if(next != ranges.end() && next->first == previous->second)
            {
                previous->second = next->second;
                ranges.erase(next);
            }
            return;
        }
    }
    if(next != ranges.end() && next->first == number + 1)
    {
        const uint64_t end = next->second;
        ranges.erase(next);
        ranges.emplace(number, end);
        return;
    }
    ranges.emplace(number, number + 1);
}

// The smallest number from start on that no range holds.
uint64_t uniqueNameFreeNumber(const std::map<uint64_t, uint64_t>& ranges, uint64_t start)
{
    auto next = ranges.upper_bound(start);
    if(next == ranges.begin())
        return start;
    const auto holding = std::prev(next);
    return start < holding->second ? holding->second : start;
}

// Whether the stored list text holds the text, letter case of ASCII ignored as LIKE does.
bool uniqueNameListContains(const std::string& list, const std::string& text)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    return std::search(list.begin(), list.end(), text.begin(), text.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != list.end();
}

// Adds the numbers after the prefix of the names that begin with it byte for byte (LIKE ignores letter case).
template <typename Names>
void uniqueNameAddNumbersOf(Names first, Names last, const std::string& prefix, std::map<uint64_t, uint64_t>& ranges)
{
    for(; first != last; ++first)
    {
        uint64_t value = 0;
        if(first->compare(0, prefix.size(), prefix) == 0 &&
           uniqueNameParseNumber(first->substr(prefix.size()), value) && value > 0)
            uniqueNameAddNumber(ranges, value);
    }
}
} // namespace

void SoundLibrary::KeepUsedNameNumbers(ImportContext& context, const std::vector<Record>& records,
                                       const std::vector<char>& taken)
{
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return;
    // The names of each data type and additional type, sorted byte for byte.
    std::map<std::pair<int, std::string>, std::vector<std::string>> namesOf;
    for(size_t k = 0; k < records.size(); ++k)
    {
        if(!taken[k])
            continue;
        const VelkProtocolMessage::ObjectInfo& info = records[k].info();
        std::string base;
        uint64_t own = 0;
        uniqueNameSplit(info.name(), base, own);
        const int type = (int) records[k].data_type();
        const std::string additionalType = info.additional_type_size() > 0 ? info.additional_type(0) : "";
        std::vector<UsedNameNumbers>& kept = context.mUsedNameNumbers[{type, base}];
        if(std::any_of(kept.begin(), kept.end(),
                       [&](const UsedNameNumbers& numbers) { return numbers.additionalType == additionalType; }))
            continue;
        const auto [names, fresh] = namesOf.try_emplace({type, additionalType});
        if(fresh)
        {
            mDatabase->GetNamesForTypeLikePattern((DataType) type, additionalType, "%", '$', names->second);
            std::sort(names->second.begin(), names->second.end());
        }
        // Every name that begins with base + "_" lies between it and base + "`", the next text of that length.
        const std::string prefix = base + "_";
        UsedNameNumbers read;
        read.additionalType = additionalType;
        uniqueNameAddNumbersOf(std::lower_bound(names->second.begin(), names->second.end(), prefix),
                               std::lower_bound(names->second.begin(), names->second.end(), base + "`"), prefix,
                               read.ranges);
        kept.push_back(std::move(read));
    }
}

void SoundLibrary::MakeUniqueName(DataType type, VelkProtocolMessage::ObjectInfo& info)
{
    ImportOption option;
    ImportResult result;
    ImportContext outsideARun(option, result); // its numbers are read anew
    MakeUniqueName(outsideARun, type, info);
}

void SoundLibrary::MakeUniqueName(ImportContext& context, DataType type, VelkProtocolMessage::ObjectInfo& info)
{
    const auto connection = LockDatabaseConnection();
    std::string base;
    uint64_t own = 0;
    uniqueNameSplit(info.name(), base, own);
    const std::string prefix = base + "_";
    const std::string additionalType = info.additional_type_size() > 0 ? info.additional_type(0) : "";

    // The numbers of the base are read once a run and kept.
    std::vector<UsedNameNumbers>& kept = context.mUsedNameNumbers[{(int) type, base}];
    UsedNameNumbers* used = nullptr;
    for(UsedNameNumbers& numbers : kept)
        if(numbers.additionalType == additionalType)
            used = &numbers;
    if(used == nullptr)
    {
        std::vector<std::string> names;
        if(HasDatabase())
            mDatabase->GetNamesForTypeLikePattern(type, additionalType, uniqueNameEscapeForLike(base) + "$_%", '$',
                                                  names);
        UsedNameNumbers read;
        read.additionalType = additionalType;
        uniqueNameAddNumbersOf(names.begin(), names.end(), prefix, read.ranges);
        kept.push_back(std::move(read));
        used = &kept.back();
    }
    const uint64_t number = uniqueNameFreeNumber(used->ranges, own > 0 ? own + 1 : 2);
    // Taken from here on, also should the caller not write it: a number skipped is harmless, one used twice not.
    uniqueNameAddNumber(used->ranges, number);
    info.set_name(prefix + std::to_string(number));
}

void SoundLibrary::NoteNameWritten(ImportContext& context, const Record& record)
{
    UsedNames& usedNames = context.mUsedNameNumbers;
    if(usedNames.empty())
        return;
    const std::string& name = record.info().name();
    std::string additionalTypes; // as stored: each element followed by ";"
    for(const std::string& element : record.info().additional_type())
        additionalTypes += element + ";";
    // Every base the name may carry a number of: the text before each "_".
    for(size_t underscore = name.find('_'); underscore != std::string::npos;
        underscore = name.find('_', underscore + 1))
    {
        const auto kept = usedNames.find({(int) record.data_type(), name.substr(0, underscore)});
        uint64_t value = 0;
        if(kept == usedNames.end() || !uniqueNameParseNumber(name.substr(underscore + 1), value) || value == 0)
            continue;
        for(UsedNameNumbers& numbers : kept->second)
            if(numbers.additionalType.empty() || uniqueNameListContains(additionalTypes, numbers.additionalType + ";"))
                uniqueNameAddNumber(numbers.ranges, value);
    }
}

bool SoundLibrary::GetUniqueStringValues(int column, std::set<std::string>& values, DataType type)
try
{
    const auto reading = BeginRead();
    if(!HasReadDatabase())
        return true;
    if(type == 0)
        mReadDatabase->GetUniqueValues(column, values);
    else
        mReadDatabase->GetUniqueValuesWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_DATA_TYPE, (int) type, column,
                                              values);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}
} // namespace Orvane
