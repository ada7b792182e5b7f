#include "Database/ImportJournalIndex.h"

#include "Database/ImportJournal.h"

#include <algorithm>
#include <cerrno>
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

// The hash a target is kept under; two targets may share one, a look-up compares the target itself.
uint32_t indexHashOf(std::string_view target)
{
    const size_t hash = std::hash<std::string_view>()(target);
    return (uint32_t) (hash ^ (hash >> 32));
}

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
    // Of each entry that stages a file, its target's hash (high half) and its record's offset (low half): sorted,
    // so that the entries of one target are together, in the journal's order. No journal read is over 1 GiB.
    std::vector<uint64_t> keys;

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
    if(size > ImportJournal::LargestFile)
    {
        problem = "it is larger than any import journal";
        return nullptr;
    }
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
            if(!ImportJournal::CheckRecord(fields, sequence, reason))
                return false;
            if(sequence == 0 && !fields[1].empty())
                entries->keys.push_back((uint64_t) indexHashOf(fields[0]) << 32 | offset);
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
    return mEntries->keys.size();
}

bool ImportJournalIndex::StagedFilesOf(const std::string& target, std::vector<std::string>& staged,
                                       std::string& problem) const
{
    staged.clear();
    const uint64_t hash = (uint64_t) indexHashOf(target) << 32;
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
            if(offset == 0)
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
