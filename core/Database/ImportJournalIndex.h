#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
/** A committed import journal as readers look library paths up in it: the journal kept open, and of each entry
    that stages a file only the hash of its target and where its record lies (8 bytes an entry, however long its
    paths). A look-up reads again just the records of its path's hash, each checked against its checksum and its
    target. A journal that ends with its run's key table (ImportJournalKeyTable), of this account alone, is read by
    it: its end, its directory and, at each look-up, the chunks of the path's hash; a table that fails a check there
    has the journal read whole, once. Otherwise built by one pass that checks every record. The mark a run appends
    after its commit (the one change a committed journal sees) is read alone, the entries kept.

    Built on one thread, then never changed: any number of threads may look up at once. */
class ImportJournalIndex
{
public:
    /** Reads the journal of the given size open on descriptor, which the index owns from now on (closed with the
        last index that shares it). Null, with the reason, when it does not parse or has no header. */
    static std::shared_ptr<const ImportJournalIndex> Build(int descriptor, unsigned long long size,
                                                           std::string& problem);
    /** The same journal grown to size by records appended after those read: a new index sharing this one's
        entries, with only the appended records read. Null when they are not marks only, or the last record read
        is no longer as it was (the file was written again): the journal is to be read whole. */
    std::shared_ptr<const ImportJournalIndex> Extended(unsigned long long size) const;

    const std::string& Run() const { return mRun; }
    const std::string& LibraryFolder() const { return mLibraryFolder; }
    int64_t MarkedSequence() const { return mMarkedSequence; } // 0: no mark ends it
    size_t EntryCount() const;                                 // of entries that stage a file

    /** The staged files the journal names for the target, in its order. False, with the reason, when a record
        cannot be read again as it was. */
    bool StagedFilesOf(const std::string& target, std::vector<std::string>& staged, std::string& problem) const;
    /** Every entry that stages a file, read again in the journal's order: the target and its staged file. */
    bool ForEachStaged(const std::function<void(const std::string& target, const std::string& staged)>& visit,
                       std::string& problem) const;

    /** The journals this thread has read whole to build an index, so far. */
    static uint64_t WholeReadsForTesting();

private:
    struct Entries; // the open journal and the sorted keys of its entries, or its key table
    ImportJournalIndex() = default;
    /** The index of a journal by its own key table; null when it has none that can be used. */
    static std::shared_ptr<const ImportJournalIndex> ByTable(const std::shared_ptr<Entries>& entries);
    /** The index of a journal read whole, every record checked. */
    static std::shared_ptr<const ImportJournalIndex> Whole(std::shared_ptr<Entries> entries, std::string& problem);
    /** The same journal read whole, once, for a look-up that finds the table wanting. */
    std::shared_ptr<const ImportJournalIndex> ReadWhole(std::string& problem) const;
    /** The staged files of the target found by the table; false when the table or a record fails a check. */
    bool StagedByTable(const std::string& target, std::vector<std::string>& staged) const;

    std::shared_ptr<const Entries> mEntries;
    std::string mRun;
    std::string mLibraryFolder;
    int64_t mMarkedSequence = 0;
    unsigned long long mEnd = 0;        // where the records read end
    unsigned long long mLastRecord = 0; // where the last of them begins
    std::string mLastFields;            // of the last record, as read
};
} // namespace Orvane
