#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane
{
/** The key table a write run appends to its journal after its last entry, before the sync its commit relies on, so
    that a reader finds its path's records without reading the journal whole: of each entry that stages a file, its
    target's hash (high half) and its record's offset (low half), sorted, in records ("chunks") of at most ChunkKeys
    keys, each with its own checksum; then a directory record (where the entries it covers begin and end, the number
    of keys, each chunk's first key) that a reader finds from the journal's end, past the marks a run appends after its
   commit. Each is a journal record (its length, its payload and the payload's checksum) whose payload begins with
    "\0key table\0" and does not end with a NUL, so that a reader of an earlier version takes it for a damaged record
    rather than an entry.

    A reader uses a table only as far as it proves itself: a directory that is not the last record before the marks,
    that fails its checksum or does not cover the entries up to the table, or a chunk that fails its own, is not
    used, and the journal is read whole. Every record a key points to is read and checked as any other.

    Static and stateless apart from what a Directory holds; any thread or process. */
class ImportJournalKeyTable
{
public:
    static constexpr uint32_t ChunkKeys = 1024;
    /** The largest table record (a directory of ten million keys or so); any other record is far smaller. */
    static constexpr uint32_t LargestRecord = 1 << 20;

    /** The hash of a target as the table keeps it (FNV-1a, fixed by the table's version). */
    static uint32_t HashOf(std::string_view target);
    static uint64_t KeyOf(std::string_view target, unsigned long long offset)
    {
        return (uint64_t) HashOf(target) << 32 | offset;
    }
    /** Whether a record's payload is one of a key table (of any version): readers of entries pass over it. */
    static bool IsTableRecord(std::string_view payload);
    /** Whether a payload's first bytes (a torn record's) may be those of a table record. */
    static bool MayBeginTableRecord(std::string_view payloadStart);
    /** Appends to out the records of the table of the sorted keys (at least one) of the entries from entriesBegin
        (where the header ends) to entriesEnd, where the table is written. */
    static void Append(std::string& out, const std::vector<uint64_t>& sortedKeys, unsigned long long entriesBegin,
                       unsigned long long entriesEnd);

    /** What a reader knows of a journal's table once its directory has been read and checked. */
    struct Directory
    {
        unsigned long long entriesBegin = 0; // where the entries the keys cover begin: the header's end
        unsigned long long entriesEnd = 0;   // where they end: where the first chunk begins
        unsigned long long chunksStart = 0;  // where the first chunk begins, counted back from the directory
        unsigned long long keyCount = 0;
        std::vector<uint64_t> firstKeys;   // of each chunk
        int64_t markedSequence = 0;        // of the mark that ends the journal; 0 when none does
        unsigned long long lastRecord = 0; // where the journal's last record (a mark, or the directory) begins
        std::string lastPayload;           // and its payload
    };
    /** Reads the directory of the journal of the given size from its end. False when there is none that can be used:
        the journal ends otherwise, is torn, or the directory fails a check (the journal is to be read whole). */
    static bool ReadDirectory(int descriptor, unsigned long long size, Directory& directory);
    /** The keys of the hash in the table, in order, read from the chunks that may hold them, each checked. False
        when a chunk cannot be read or fails a check. */
    static bool KeysOf(int descriptor, const Directory& directory, uint32_t hash, std::vector<uint64_t>& keys);
};
} // namespace Orvane
