#include "Database/ImportJournalIndex.h"

#include "Database/ImportJournal.h"
#include "Database/ImportJournalKeyTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace Orvane
{
namespace
{
// What one read of a whole pass asks for: a buffer this size is reused from read to read, where a buffer the size of
// a large journal would be cleared and faulted in anew by each reader process.
constexpr size_t indexPassBytes = 64 << 10;

thread_local uint64_t indexWholeReads = 0;

// The fields of the one record at offset, ending at end, as they are now; empty when it does not read so.
std::string indexRecordAt(int descriptor, unsigned long long offset, unsigned long long end)
{
    std::string fields, reason;
    unsigned long long read = 0;
    ImportJournal::ScanRecords(
        descriptor, offset, end,
        [&](unsigned long long, std::string_view payload, std::string&)
        {
            fields = payload;
            return false; // this record alone
        },
        read, reason, 16384);
    return fields;
}
} // namespace

struct ImportJournalIndex::Entries
{
    int descriptor = -1;
    unsigned long long size = 0; // of the journal as it was read
    // Of each entry that stages a file, its target's hash (high half) and its record's offset (low half): sorted,
    // so that the entries of one target are together, in the journal's order. No journal read is over 1 GiB.
    std::vector<uint64_t> keys;
    // Or the journal's own key table, whose chunks a look-up reads, and where its header ends.
    bool byTable = false;
    ImportJournalKeyTable::Directory table;
    unsigned long long headerEnd = 0;
    // The journal read whole, once a look-up finds its table wanting.
    mutable std::once_flag wholeOnce;
    mutable std::shared_ptr<const ImportJournalIndex> whole;
    mutable std::string wholeProblem;

    ~Entries()
    {
        if(descriptor >= 0)
            ::close(descriptor);
    }
};

std::shared_ptr<const ImportJournalIndex> ImportJournalIndex::Build(int descriptor, unsigned long long size,
                                                                    std::string& problem)
{
    auto entries = std::make_shared<Entries>();
    entries->descriptor = descriptor;
    entries->size = size;
    if(size > ImportJournal::LargestFile)
    {
        problem = "it is larger than any import journal";
        return nullptr;
    }
    // A table is taken at its word only in a journal that no other account can have written.
    std::string owner;
    if(ImportJournal::WrittenByThisAccountAlone(descriptor, owner))
        if(std::shared_ptr<const ImportJournalIndex> index = ByTable(entries))
            return index;
    return Whole(std::move(entries), problem);
}

std::shared_ptr<const ImportJournalIndex> ImportJournalIndex::ByTable(const std::shared_ptr<Entries>& entries)
{
    if(!ImportJournalKeyTable::ReadDirectory(entries->descriptor, entries->size, entries->table))
        return nullptr;
    ImportJournal::Contents header;
    std::vector<std::string_view> fields;
    std::string reason;
    unsigned long long end = 0;
    ImportJournal::ScanRecords(
        entries->descriptor, 0, entries->table.entriesEnd,
        [&](unsigned long long, std::string_view payload, std::string& why)
        {
            ImportJournal::SplitFields(payload, fields);
            if(ImportJournal::ReadHeader(fields, header, why))
                entries->headerEnd = 8 + payload.size();
            return false; // the header alone
        },
        end, reason, 16384);
    // The table covers the entries from the header's end.
    if(!header.hasHeader || entries->headerEnd != entries->table.entriesBegin)
        return nullptr;
    entries->byTable = true;
    std::shared_ptr<ImportJournalIndex> index(new ImportJournalIndex());
    index->mRun = header.run;
    index->mLibraryFolder = header.libraryFolder;
    index->mMarkedSequence = entries->table.markedSequence;
    index->mEnd = entries->size;
    index->mLastRecord = entries->table.lastRecord;
    index->mLastFields = entries->table.lastPayload;
    index->mEntries = std::move(entries);
    return index;
}

std::shared_ptr<const ImportJournalIndex> ImportJournalIndex::Whole(std::shared_ptr<Entries> entries,
                                                                    std::string& problem)
{
    const int descriptor = entries->descriptor;
    const unsigned long long size = entries->size;
    ++indexWholeReads;
    std::shared_ptr<ImportJournalIndex> index(new ImportJournalIndex());
    ImportJournal::Contents header;
    std::vector<std::string_view> fields;
    const bool read = ImportJournal::ScanRecords(
        descriptor, 0, size,
        [&](unsigned long long offset, std::string_view payload, std::string& reason)
        {
            ImportJournal::SplitFields(payload, fields);
            index->mLastRecord = offset;
            if(offset == 0)
                return ImportJournal::ReadHeader(fields, header, reason);
            int64_t sequence = 0;
            if(ImportJournalKeyTable::IsTableRecord(payload))
            {
                index->mMarkedSequence = 0;
                return true; // its keys are those read here
            }
            if(!ImportJournal::CheckRecord(fields, sequence, reason))
                return false;
            if(sequence == 0 && !fields[1].empty())
                entries->keys.push_back(ImportJournalKeyTable::KeyOf(fields[0], offset));
            index->mMarkedSequence = sequence; // a mark counts only as the last record
            return true;
        },
        index->mEnd, problem, indexPassBytes);
    if(!read)
        return nullptr;
    if(!header.hasHeader)
    {
        problem = "it has no header";
        return nullptr;
    }
    index->mLastFields = indexRecordAt(descriptor, index->mLastRecord, index->mEnd);
    std::sort(entries->keys.begin(), entries->keys.end());
    entries->keys.shrink_to_fit();
    index->mEntries = std::move(entries);
    index->mRun = header.run;
    index->mLibraryFolder = header.libraryFolder;
    return index;
}

std::shared_ptr<const ImportJournalIndex> ImportJournalIndex::Extended(unsigned long long size) const
{
    if(size < mEnd || size > ImportJournal::LargestFile)
        return nullptr;
    std::shared_ptr<ImportJournalIndex> index(new ImportJournalIndex(*this));
    bool first = true;
    std::string problem;
    std::vector<std::string_view> fields;
    const bool read = ImportJournal::ScanRecords(
        mEntries->descriptor, mLastRecord, size,
        [&](unsigned long long offset, std::string_view payload, std::string&)
        {
            if(first)
            {
                // The last record read must be as it was, and end where it ended.
                first = false;
                return offset == mLastRecord && offset + 8 + payload.size() == mEnd && payload == mLastFields;
            }
            int64_t sequence = 0;
            ImportJournal::SplitFields(payload, fields);
            if(!ImportJournal::CheckRecord(fields, sequence, problem) || sequence == 0)
                return false; // an entry after the commit: not a mark appended alone
            index->mLastRecord = offset;
            index->mLastFields = payload;
            index->mMarkedSequence = sequence;
            return true;
        },
        index->mEnd, problem, indexPassBytes);
    if(!read || first)
        return nullptr;
    return index;
}

uint64_t ImportJournalIndex::WholeReadsForTesting()
{
    return indexWholeReads;
}

size_t ImportJournalIndex::EntryCount() const
{
    return mEntries->byTable ? (size_t) mEntries->table.keyCount : mEntries->keys.size();
}

std::shared_ptr<const ImportJournalIndex> ImportJournalIndex::ReadWhole(std::string& problem) const
{
    const Entries& entries = *mEntries;
    std::call_once(entries.wholeOnce,
                   [&]
                   {
                       // Its own descriptor: the index read whole may outlive this one.
                       auto whole = std::make_shared<Entries>();
                       whole->descriptor = ::fcntl(entries.descriptor, F_DUPFD_CLOEXEC, 0);
                       whole->size = entries.size;
                       if(whole->descriptor < 0)
                           entries.wholeProblem = std::strerror(errno);
                       else
                           entries.whole = Whole(std::move(whole), entries.wholeProblem);
                   });
    problem = entries.wholeProblem;
    return entries.whole;
}

bool ImportJournalIndex::StagedByTable(const std::string& target, std::vector<std::string>& staged) const
{
    const Entries& entries = *mEntries;
    const uint32_t hash = ImportJournalKeyTable::HashOf(target);
    std::vector<uint64_t> keys;
    if(!ImportJournalKeyTable::KeysOf(entries.descriptor, entries.table, hash, keys))
        return false;
    std::vector<std::string_view> fields;
    for(const uint64_t key : keys)
    {
        // Each key points to an entry that stages a file for a target of its hash, read and checked again.
        const unsigned long long offset = key & 0xFFFFFFFFull;
        if(offset < entries.headerEnd || offset >= entries.table.entriesEnd)
            return false;
        bool entry = false;
        unsigned long long end = 0;
        std::string reason;
        ImportJournal::ScanRecords(
            entries.descriptor, offset, entries.table.entriesEnd,
            [&](unsigned long long, std::string_view payload, std::string& why)
            {
                int64_t sequence = 0;
                ImportJournal::SplitFields(payload, fields);
                entry = !ImportJournalKeyTable::IsTableRecord(payload) &&
                        ImportJournal::CheckRecord(fields, sequence, why) && sequence == 0 && !fields[1].empty() &&
                        ImportJournalKeyTable::HashOf(fields[0]) == hash;
                if(entry && fields[0] == target)
                    staged.emplace_back(fields[1]);
                return false; // this record alone
            },
            end, reason, 16384);
        if(!entry)
            return false;
    }
    return true;
}

bool ImportJournalIndex::StagedFilesOf(const std::string& target, std::vector<std::string>& staged,
                                       std::string& problem) const
{
    staged.clear();
    if(mEntries->byTable)
    {
        if(StagedByTable(target, staged))
            return true;
        // A table that fails a check, or a record it points to that does not read as it says: read whole.
        staged.clear();
        const std::shared_ptr<const ImportJournalIndex> whole = ReadWhole(problem);
        return whole != nullptr && whole->StagedFilesOf(target, staged, problem);
    }
    const uint64_t hash = (uint64_t) ImportJournalKeyTable::HashOf(target) << 32;
    const std::vector<uint64_t>& keys = mEntries->keys;
    for(auto key = std::lower_bound(keys.begin(), keys.end(), hash);
        key != keys.end() && (*key & ~0xFFFFFFFFull) == hash; ++key)
    {
        const unsigned long long offset = *key & 0xFFFFFFFFull;
        bool named = false;
        unsigned long long end = 0;
        std::vector<std::string_view> fields;
        const bool read = ImportJournal::ScanRecords(
            mEntries->descriptor, offset, mEnd,
            [&](unsigned long long, std::string_view payload, std::string& reason)
            {
                int64_t sequence = 0;
                ImportJournal::SplitFields(payload, fields);
                if(!ImportJournal::CheckRecord(fields, sequence, reason) || sequence != 0)
                {
                    reason = "a record is not as it was read";
                    return false;
                }
                if(fields[0] == target)
                    staged.emplace_back(fields[1]);
                named = true;
                return false; // this record alone
            },
            end, problem, 16384);
        if(!named || (!read && !problem.empty()))
        {
            if(problem.empty())
                problem = "a record is not as it was read";
            return false;
        }
        problem.clear();
    }
    return true;
}

bool ImportJournalIndex::ForEachStaged(
    const std::function<void(const std::string& target, const std::string& staged)>& visit, std::string& problem) const
{
    unsigned long long end = 0;
    std::vector<std::string_view> fields;
    return ImportJournal::ScanRecords(
        mEntries->descriptor, 0, mEnd,
        [&](unsigned long long offset, std::string_view payload, std::string& reason)
        {
            if(offset == 0 || ImportJournalKeyTable::IsTableRecord(payload))
                return true;
            int64_t sequence = 0;
            ImportJournal::SplitFields(payload, fields);
            if(!ImportJournal::CheckRecord(fields, sequence, reason))
                return false;
            if(sequence == 0 && !fields[1].empty())
                visit(std::string(fields[0]), std::string(fields[1]));
            return true;
        },
        end, problem, indexPassBytes);
}
} // namespace Orvane
