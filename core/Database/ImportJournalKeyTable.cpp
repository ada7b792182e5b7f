#include "Database/ImportJournalKeyTable.h"

#include "Database/ImportJournal.h"

#include <algorithm>
#include <cstring>

namespace Orvane
{
namespace
{
// Every table record's payload begins so; then its kind and the table's version, ended by a NUL.
constexpr std::string_view tablePrefix{"\0key table\0", 11};
constexpr std::string_view tableChunkKind{"keys 1\0", 7};
constexpr std::string_view tableDirectoryKind{"directory 1\0", 12};
// A chunk's payload ends with this byte, a directory's with its payload's length and these four.
constexpr char tableChunkEnd = '.';
constexpr std::string_view tableDirectoryEnd{"QJKT", 4};
// What a reader reads of the journal's end at once: the marks and, for up to a million keys or so, the directory.
constexpr size_t tableTailBytes = 16 << 10;
// The marks a reader passes over to find the directory.
constexpr int tableLargestMarks = 16;

constexpr size_t tableChunkPayloadBytes(size_t keys)
{
    return tablePrefix.size() + tableChunkKind.size() + 8 * keys + 1;
}

constexpr size_t tableDirectoryPayloadBytes(size_t chunks)
{
    return tablePrefix.size() + tableDirectoryKind.size() + 8 + 8 + 8 + 4 + 4 + 8 * chunks + 4 +
           tableDirectoryEnd.size();
}

void tablePut(std::string& out, uint64_t value, int bytes)
{
    for(int k = 0; k < bytes; ++k)
        out += (char) ((value >> (8 * k)) & 0xFF);
}

uint64_t tableGet(const char* bytes, int count)
{
    uint64_t value = 0;
    for(int k = 0; k < count; ++k)
        value |= (uint64_t) (unsigned char) bytes[k] << (8 * k);
    return value;
}

void tableAppendRecord(std::string& out, const std::string& payload)
{
    tablePut(out, payload.size(), 4);
    out += payload;
    tablePut(out, ImportJournal::Checksum(payload), 4);
}

// The bytes of the table's chunks (records) for so many keys.
unsigned long long tableChunkBytes(unsigned long long keys, uint32_t chunkKeys)
{
    const unsigned long long full = keys / chunkKeys, rest = keys % chunkKeys;
    return full * (8 + tableChunkPayloadBytes(chunkKeys)) + (rest > 0 ? 8 + tableChunkPayloadBytes(rest) : 0);
}

// Whether the record ending at end in the bytes (which begin at offset start) is a mark of a commit, with its start
// and sequence.
bool tableMarkEndingAt(const std::string& bytes, unsigned long long start, unsigned long long end,
                       unsigned long long& markStart, int64_t& sequence)
{
    std::vector<std::string_view> fields;
    for(size_t digits = 1; digits <= 18; ++digits)
    {
        const size_t length = 12 + digits; // "\0committed\0", the digits and a NUL
        if(end - start < 8 + length)
            break;
        const char* record = bytes.data() + (end - start - 8 - length);
        const std::string_view payload(record + 4, length);
        if(tableGet(record, 4) != length || tableGet(record + 4 + length, 4) != ImportJournal::Checksum(payload))
            continue;
        ImportJournal::SplitFields(payload, fields);
        std::string reason;
        if(ImportJournal::CheckRecord(fields, sequence, reason) && sequence > 0)
        {
            markStart = end - 8 - length;
            return true;
        }
    }
    return false;
}
} // namespace

uint32_t ImportJournalKeyTable::HashOf(std::string_view target)
{
    return ImportJournal::Checksum(target);
}

bool ImportJournalKeyTable::IsTableRecord(std::string_view payload)
{
    return payload.compare(0, tablePrefix.size(), tablePrefix) == 0;
}

bool ImportJournalKeyTable::MayBeginTableRecord(std::string_view payloadStart)
{
    const size_t common = std::min(payloadStart.size(), tablePrefix.size());
    return payloadStart.substr(0, common) == tablePrefix.substr(0, common);
}

void ImportJournalKeyTable::Append(std::string& out, const std::vector<uint64_t>& sortedKeys,
                                   unsigned long long entriesBegin, unsigned long long entriesEnd)
{
    std::string payload;
    std::vector<uint64_t> firstKeys;
    for(size_t first = 0; first < sortedKeys.size(); first += ChunkKeys)
    {
        const size_t count = std::min<size_t>(ChunkKeys, sortedKeys.size() - first);
        payload.assign(tablePrefix);
        payload += tableChunkKind;
        for(size_t k = first; k < first + count; ++k)
            tablePut(payload, sortedKeys[k], 8);
        payload += tableChunkEnd;
        tableAppendRecord(out, payload);
        firstKeys.push_back(sortedKeys[first]);
    }
    payload.assign(tablePrefix);
    payload += tableDirectoryKind;
    tablePut(payload, entriesBegin, 8);
    tablePut(payload, entriesEnd, 8);
    tablePut(payload, sortedKeys.size(), 8);
    tablePut(payload, ChunkKeys, 4);
    tablePut(payload, firstKeys.size(), 4);
    for(const uint64_t key : firstKeys)
        tablePut(payload, key, 8);
    tablePut(payload, payload.size() + 4 + tableDirectoryEnd.size(), 4);
    payload += tableDirectoryEnd;
    tableAppendRecord(out, payload);
}

bool ImportJournalKeyTable::ReadDirectory(int descriptor, unsigned long long size, Directory& directory)
{
    directory = Directory();
    if(size < 12 || size > ImportJournal::LargestFile)
        return false;
    unsigned long long start = size - std::min<unsigned long long>(size, tableTailBytes);
    std::string bytes(size - start, '\0');
    if(!ImportJournal::ReadAt(descriptor, start, bytes.data(), bytes.size()))
        return false;
    // Past the marks appended after the commit: the last of them is the one that counts.
    unsigned long long end = size;
    bool marked = false;
    for(int marks = 0; marks < tableLargestMarks; ++marks)
    {
        unsigned long long markStart = 0;
        int64_t sequence = 0;
        if(!tableMarkEndingAt(bytes, start, end, markStart, sequence))
            break;
        if(!marked)
        {
            directory.markedSequence = sequence;
            directory.lastRecord = markStart;
            directory.lastPayload.assign(bytes.data() + (markStart - start) + 4, end - markStart - 8);
            marked = true;
        }
        end = markStart;
    }
    // The directory ends with its payload's length and its end mark, before its checksum.
    if(end - start < 12 ||
       std::memcmp(bytes.data() + (end - start - 8), tableDirectoryEnd.data(), tableDirectoryEnd.size()) != 0)
        return false;
    const uint32_t length = (uint32_t) tableGet(bytes.data() + (end - start - 12), 4);
    if(length < tableDirectoryPayloadBytes(1) || length > LargestRecord || end < 8 + (unsigned long long) length)
        return false;
    const unsigned long long at = end - 8 - length;
    if(at < start)
    {
        // A directory longer than the end read: read it and what follows it alone.
        std::string more(start - at, '\0');
        if(!ImportJournal::ReadAt(descriptor, at, more.data(), more.size()))
            return false;
        bytes.insert(0, more);
        start = at;
    }
    const char* record = bytes.data() + (at - start);
    const std::string_view payload(record + 4, length);
    if(tableGet(record, 4) != length || tableGet(record + 4 + length, 4) != ImportJournal::Checksum(payload) ||
       payload.compare(0, tablePrefix.size(), tablePrefix) != 0 ||
       payload.compare(tablePrefix.size(), tableDirectoryKind.size(), tableDirectoryKind) != 0)
        return false;
    const char* fields = payload.data() + tablePrefix.size() + tableDirectoryKind.size();
    const unsigned long long entriesBegin = tableGet(fields, 8);
    const unsigned long long entriesEnd = tableGet(fields + 8, 8);
    const unsigned long long keyCount = tableGet(fields + 16, 8);
    const uint32_t chunkKeys = (uint32_t) tableGet(fields + 24, 4);
    const uint32_t chunkCount = (uint32_t) tableGet(fields + 28, 4);
    if(chunkKeys != ChunkKeys || keyCount == 0 || keyCount > ImportJournal::LargestFile ||
       chunkCount != (keyCount + chunkKeys - 1) / chunkKeys || length != tableDirectoryPayloadBytes(chunkCount) ||
       tableChunkBytes(keyCount, chunkKeys) > at)
        return false;
    // Its chunks, each full but the last, lie just before the directory; the entries it covers end where they
    // begin.
    const unsigned long long chunksStart = at - tableChunkBytes(keyCount, chunkKeys);
    if(entriesEnd != chunksStart || entriesBegin >= entriesEnd)
        return false;
    directory.firstKeys.resize(chunkCount);
    for(uint32_t k = 0; k < chunkCount; ++k)
    {
        directory.firstKeys[k] = tableGet(fields + 32 + 8 * (size_t) k, 8);
        if(k > 0 && directory.firstKeys[k] < directory.firstKeys[k - 1])
            return false;
    }
    directory.chunksStart = chunksStart;
    directory.entriesBegin = entriesBegin;
    directory.entriesEnd = entriesEnd;
    directory.keyCount = keyCount;
    if(!marked)
    {
        directory.lastRecord = at;
        directory.lastPayload.assign(payload);
    }
    return true;
}

bool ImportJournalKeyTable::KeysOf(int descriptor, const Directory& directory, uint32_t hash,
                                   std::vector<uint64_t>& keys)
{
    keys.clear();
    const std::vector<uint64_t>& firstKeys = directory.firstKeys;
    const uint64_t low = (uint64_t) hash << 32;
    // The chunk before the first whose first key is not below the hash's may end with the hash's keys; each chunk
    // after it that begins with the hash holds more.
    size_t chunk = (size_t) (std::lower_bound(firstKeys.begin(), firstKeys.end(), low) - firstKeys.begin());
    chunk = chunk > 0 ? chunk - 1 : 0;
    const unsigned long long fullBytes = 8 + tableChunkPayloadBytes(ChunkKeys);
    std::string bytes;
    for(size_t first = chunk; chunk < firstKeys.size() && (chunk == first || firstKeys[chunk] >> 32 == hash); ++chunk)
    {
        const size_t count = (size_t) std::min<unsigned long long>(ChunkKeys, directory.keyCount - chunk * ChunkKeys);
        const size_t length = tableChunkPayloadBytes(count);
        bytes.resize(8 + length);
        if(!ImportJournal::ReadAt(descriptor, directory.chunksStart + chunk * fullBytes, bytes.data(), bytes.size()))
            return false;
        const std::string_view payload(bytes.data() + 4, length);
        if(tableGet(bytes.data(), 4) != length ||
           tableGet(bytes.data() + 4 + length, 4) != ImportJournal::Checksum(payload) ||
           payload.compare(0, tablePrefix.size(), tablePrefix) != 0 ||
           payload.compare(tablePrefix.size(), tableChunkKind.size(), tableChunkKind) != 0 ||
           payload.back() != tableChunkEnd)
            return false;
        const char* stored = payload.data() + tablePrefix.size() + tableChunkKind.size();
        uint64_t previous = 0;
        for(size_t k = 0; k < count; ++k)
        {
            const uint64_t key = tableGet(stored + 8 * k, 8);
            // Sorted, beginning with the directory's first key and not past the next chunk's.
            if((k == 0 && key != firstKeys[chunk]) || key < previous ||
               (chunk + 1 < firstKeys.size() && key > firstKeys[chunk + 1]))
                return false;
            previous = key;
            if(key >> 32 == hash)
                keys.push_back(key);
        }
    }
    return true;
}
} // namespace Orvane
