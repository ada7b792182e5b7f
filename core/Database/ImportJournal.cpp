#include "Database/ImportJournal.h"

#include "Database/ImportJournalKeyTable.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "File/FileUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
constexpr const char* journalNamePrefix = ".import-journal-";
constexpr const char* journalFormat = "Quarvel import journal 1";
// The first two fields of the record that a run appends once its rows have committed; the third is the sequence of
// its commit. The database's record of the commit goes with a database moved aside: the journal keeps its own.
constexpr const char* journalCommitMark = "committed";
// A record holds at most three paths, then a move's kind, digest and source identity.
constexpr uint32_t journalLargestRecord = 3 * 4096 + 256;
// The entries gathered before they are written.
constexpr size_t journalGatheredBytes = 1 << 16;
// The fourth field of an entry of a move, then the source's digest and (since it was recorded) its identity.
constexpr const char* journalRenamed = "renamed";
constexpr const char* journalCopied = "copied";
// The fourth field of an entry of a new file written in place, after its target and two empty fields.
constexpr const char* journalInPlace = "in place";

thread_local uint64_t journalBytesRead = 0;

// FNV-1a over the record's bytes.
uint32_t journalChecksum(std::string_view payload)
{
    uint32_t hash = 2166136261u;
    for(const char c : payload)
    {
        hash ^= (unsigned char) c;
        hash *= 16777619u;
    }
    return hash;
}

// A record of a journal in a reader's buffer: where it begins, its fields, and its checksums as stored and as
// computed.
struct JournalSpan
{
    unsigned long long offset;
    const char* payload;
    uint32_t length;
    uint32_t stored;
    uint32_t computed;
};
constexpr size_t journalBatchRecords = 64;

// The journalChecksum of each span, eight at a time side by side: each byte's step waits for the one before it in
// its own record only, so eight records cost about what one does.
void journalChecksums(std::vector<JournalSpan>& spans)
{
    constexpr size_t lanes = 8;
    size_t first = 0;
    for(; first + lanes <= spans.size(); first += lanes)
    {
        uint32_t hash[lanes];
        const unsigned char* bytes[lanes];
        uint32_t shortest = spans[first].length;
        for(size_t k = 0; k < lanes; ++k)
        {
            hash[k] = 2166136261u;
            bytes[k] = (const unsigned char*) spans[first + k].payload;
            shortest = std::min(shortest, spans[first + k].length);
        }
        for(uint32_t i = 0; i < shortest; ++i)
            for(size_t k = 0; k < lanes; ++k)
                hash[k] = (hash[k] ^ bytes[k][i]) * 16777619u;
        for(size_t k = 0; k < lanes; ++k)
        {
            for(uint32_t i = shortest; i < spans[first + k].length; ++i)
                hash[k] = (hash[k] ^ bytes[k][i]) * 16777619u;
            spans[first + k].computed = hash[k];
        }
    }
    for(; first < spans.size(); ++first)
        spans[first].computed = journalChecksum(std::string_view(spans[first].payload, spans[first].length));
}

void journalAppend32(std::string& out, uint32_t value)
{
    for(int k = 0; k < 4; ++k)
        out += (char) ((value >> (8 * k)) & 0xFF);
}

uint32_t journalRead32(const char* bytes)
{
    uint32_t value = 0;
    for(int k = 0; k < 4; ++k)
        value |= (uint32_t) (unsigned char) bytes[k] << (8 * k);
    return value;
}

// Appends one record: its length, its fields each ended by a NUL, and the journalChecksum of the fields.
void journalAppendRecord(std::string& out, std::initializer_list<std::string_view> fields)
{
    const size_t start = out.size();
    journalAppend32(out, 0);
    for(const std::string_view field : fields)
    {
        out += field;
        out += '\0';
    }
    const std::string_view payload(out.data() + start + 4, out.size() - start - 4);
    const uint32_t checksum = journalChecksum(payload);
    const uint32_t length = (uint32_t) payload.size();
    for(int k = 0; k < 4; ++k)
        out[start + k] = (char) ((length >> (8 * k)) & 0xFF);
    journalAppend32(out, checksum);
}

std::function<int64_t()>& journalRunSecondsForTesting()
{
    static std::function<int64_t()> seconds;
    return seconds;
}

std::string journalNewRun()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device()();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = journalRunSecondsForTesting()
                                ? journalRunSecondsForTesting()()
                                : (int64_t) std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return std::to_string(::getpid()) + "-" + std::to_string(seconds) + "-" + std::to_string(salt % 100000) + "-" +
           std::to_string(counter++);
}

// The name every hidden file of the run's staging of a target starts with.
std::string journalStagingPrefix(const std::string& target, const std::string& run)
{
    return "." + std::filesystem::path(target).filename().string() + ".import-" + run + "-";
}

bool journalAllDigits(std::string::const_iterator begin, std::string::const_iterator end)
{
    return std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; });
}

// The sequence that a record's fields give when they are the mark of a run's commit; 0 for a record of another
// kind, -1 for a mark whose sequence is damaged.
int64_t journalMarkSequence(const std::vector<std::string_view>& fields)
{
    if(fields.size() != 3 || !fields[0].empty() || fields[1] != journalCommitMark)
        return 0;
    const std::string digits(fields[2]);
    if(digits.empty() || digits.size() > 18 || !journalAllDigits(digits.begin(), digits.end()))
        return -1;
    const int64_t sequence = std::stoll(digits);
    return sequence > 0 ? sequence : -1;
}

// Reads exactly length bytes at offset; false at the end of the file or on an error.
bool journalReadAt(int descriptor, unsigned long long offset, char* bytes, size_t length)
{
    while(length > 0)
    {
        const ssize_t got = ::pread(descriptor, bytes, length, (off_t) offset);
        if(got < 0 && errno == EINTR)
            continue;
        if(got <= 0)
            return false;
        journalBytesRead += (uint64_t) got;
        bytes += got;
        length -= (size_t) got;
        offset += (unsigned long long) got;
    }
    return true;
}

// Opens a journal for reading, found beneath folder, without following a link or blocking on a pipe.
int journalOpenForReading(const LibraryFolder& folder, const std::string& path)
{
    return LibraryFile::OpenWithoutFollowing(folder, path);
}
} // namespace

uint32_t ImportJournal::Checksum(std::string_view payload)
{
    return journalChecksum(payload);
}

bool ImportJournal::ReadAt(int descriptor, unsigned long long offset, char* bytes, size_t length)
{
    return journalReadAt(descriptor, offset, bytes, length);
}

uint64_t ImportJournal::BytesReadForTesting()
{
    return journalBytesRead;
}

void ImportJournal::SetRunSecondsForTesting(std::function<int64_t()> seconds)
{
    journalRunSecondsForTesting() = std::move(seconds);
}

std::string ImportJournal::FileNameOfRun(const std::string& run)
{
    return journalNamePrefix + run;
}

std::string ImportJournal::RunOfFileName(const std::string& name)
{
    const std::string prefix = journalNamePrefix;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size())
                                                                                      : std::string();
}

std::string ImportJournal::StagedFilePath(const std::string& target, const std::string& run, size_t number)
{
    return (std::filesystem::path(target).parent_path() / (journalStagingPrefix(target, run) + std::to_string(number)))
        .string();
}

bool ImportJournal::NameIsOfRun(const std::string& name, const std::string& run)
{
    return name.size() > 1 && name[0] == '.' && name.find(".import-" + run + "-") != std::string::npos;
}

std::string ImportJournal::RunOfStagedName(const std::string& name)
{
    const std::string marker = ".import-";
    const size_t start = name.find(marker);
    if(name.empty() || name[0] != '.' || start == std::string::npos)
        return std::string();
    size_t at = start + marker.size();
    for(int group = 0; group < 5; ++group)
    {
        const size_t digits = at;
        while(at < name.size() && name[at] >= '0' && name[at] <= '9')
            ++at;
        if(at == digits)
            return std::string();
        if(group == 4)
            break; // the staging's number
        if(at == name.size() || name[at] != '-')
            return std::string();
        ++at;
    }
    return name.substr(start + marker.size(), name.rfind('-', at - 1) - (start + marker.size()));
}

bool ImportJournal::StagedBesideTarget(const Entry& entry, const std::string& run)
{
    const std::filesystem::path temporary(entry.temporary);
    const std::string prefix = journalStagingPrefix(entry.target, run);
    const std::string name = temporary.filename().string();
    return temporary.parent_path() == std::filesystem::path(entry.target).parent_path() &&
           name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
           journalAllDigits(name.begin() + (long) prefix.size(), name.end());
}

bool ImportJournal::ScanRecords(int descriptor, unsigned long long from, unsigned long long size,
                                const RecordVisitor& visit, unsigned long long& end, std::string& reason,
                                size_t bufferBytes)
{
    std::string buffer;
    unsigned long long bufferStart = from; // the offset of the buffer's first byte
    // Whether the bytes [offset, offset + length) are in the buffer, read there when they are not.
    const auto hold = [&](unsigned long long offset, size_t length)
    {
        if(offset >= bufferStart && offset + length <= bufferStart + buffer.size())
            return true;
        bufferStart = offset;
        buffer.resize((size_t) std::min<unsigned long long>(std::max(length, bufferBytes), size - offset));
        return journalReadAt(descriptor, offset, buffer.data(), buffer.size());
    };
    // The records whole in the buffer are taken in batches, whose checksums are computed side by side.
    std::vector<JournalSpan> batch;
    batch.reserve(journalBatchRecords);
    end = from;
    for(unsigned long long at = from;;)
    {
        batch.clear();
        bool last = false; // the file ends (or a torn record ends it) after the batch
        std::string fault; // met after the batch's records
        while(batch.size() < journalBatchRecords)
        {
            if(at >= size || size - at < 4)
            {
                last = true;
                break;
            }
            // Bytes past the buffer are read in only once the batch's records, which point into it, are done with.
            const bool inBuffer = at >= bufferStart && at + 4 <= bufferStart + buffer.size();
            if(!inBuffer && !batch.empty())
                break;
            if(!inBuffer && !hold(at, 4))
            {
                fault = "it cannot be read";
                break;
            }
            const uint32_t length = journalRead32(buffer.data() + (at - bufferStart));
            if(length > ImportJournalKeyTable::LargestRecord)
            {
                fault = at == 0 ? "it is not an import journal" : "a record has an impossible length";
                break;
            }
            if(size - at < 8 + (unsigned long long) length)
            {
                // Torn while it was appended; past the largest entry, only a key table's record can be.
                const size_t seen = (size_t) std::min<unsigned long long>(size - at, 4 + 16);
                if(length > journalLargestRecord && at + seen > bufferStart + buffer.size())
                {
                    if(!batch.empty())
                        break;
                    if(!hold(at, seen))
                    {
                        fault = "it cannot be read";
                        break;
                    }
                }
                if(length > journalLargestRecord && !ImportJournalKeyTable::MayBeginTableRecord(std::string_view(
                                                        buffer.data() + (at - bufferStart) + 4, seen - 4)))
                {
                    fault = "a record has an impossible length";
                    break;
                }
                last = true;
                break;
            }
            if(at + 8 + length > bufferStart + buffer.size())
            {
                if(!batch.empty())
                    break;
                if(!hold(at, 8 + (size_t) length))
                {
                    fault = "it cannot be read";
                    break;
                }
            }
            const char* record = buffer.data() + (at - bufferStart);
            batch.push_back({at, record + 4, length, journalRead32(record + 4 + length), 0});
            at += 8 + length;
        }
        journalChecksums(batch);
        for(const JournalSpan& span : batch)
        {
            if(span.stored != span.computed)
            {
                if(span.offset + 8 + span.length == size && span.offset != 0)
                    return true; // torn while it was appended
                reason = span.offset == 0 ? "it is not an import journal" : "a record is damaged";
                return false;
            }
            const std::string_view payload(span.payload, span.length);
            // Only a key table's directory grows past the largest entry.
            if(span.length > journalLargestRecord && !ImportJournalKeyTable::IsTableRecord(payload))
            {
                reason = span.offset == 0 ? "it is not an import journal" : "a record has an impossible length";
                return false;
            }
            if(!visit(span.offset, payload, reason))
                return false;
            end = span.offset + 8 + span.length;
        }
        if(!fault.empty())
        {
            reason = fault;
            return false;
        }
        if(last)
            return true;
    }
}

void ImportJournal::SplitFields(std::string_view payload, std::vector<std::string_view>& fields)
{
    fields.clear();
    for(size_t at = 0; at < payload.size();)
    {
        const size_t end = payload.find('\0', at);
        if(end == std::string_view::npos)
        {
            fields.clear(); // every field ends with a NUL
            return;
        }
        fields.push_back(payload.substr(at, end - at));
        at = end + 1;
    }
}

bool ImportJournal::ReadHeader(const std::vector<std::string_view>& fields, Contents& contents, std::string& reason)
{
    if(fields.size() != 3 || fields[0] != journalFormat)
    {
        reason = "it is not an import journal of this format";
        return false;
    }
    contents.hasHeader = true;
    contents.libraryFolder = fields[1];
    contents.run = fields[2];
    return true;
}

bool ImportJournal::CheckRecord(const std::vector<std::string_view>& fields, int64_t& sequence, std::string& reason)
{
    const bool ofMove =
        (fields.size() == 5 || fields.size() == 6) && (fields[3] == journalRenamed || fields[3] == journalCopied);
    const bool inPlace = fields.size() == 4 && fields[3] == journalInPlace && fields[1].empty() && fields[2].empty();
    if(fields.size() != 3 && !ofMove && !inPlace)
    {
        reason = "a record is damaged";
        return false;
    }
    sequence = journalMarkSequence(fields);
    if(sequence < 0)
    {
        reason = "its mark of the commit is damaged";
        return false;
    }
    return true;
}

bool ImportJournal::Parse(int descriptor, unsigned long long size, Contents& contents, std::string& reason)
{
    unsigned long long end = 0;
    std::vector<std::string_view> fields;
    return ScanRecords(
        descriptor, 0, size,
        [&](unsigned long long offset, std::string_view payload, std::string& why)
        {
            SplitFields(payload, fields);
            if(offset == 0)
                return ReadHeader(fields, contents, why);
            int64_t sequence = 0;
            if(ImportJournalKeyTable::IsTableRecord(payload))
            {
                contents.markedSequence = 0;
                return true; // read through, entries and all
            }
            if(!CheckRecord(fields, sequence, why))
                return false;
            if(sequence == 0 && fields.size() == 4)
                contents.entries.push_back(Entry::WrittenInPlace(std::string(fields[0])));
            else if(sequence == 0)
                contents.entries.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                                            fields.size() >= 5 && fields[3] == journalRenamed,
                                            fields.size() >= 5 ? std::string(fields[4]) : std::string(),
                                            fields.size() == 6 ? std::string(fields[5]) : std::string()});
            contents.markedSequence = sequence; // a mark counts only as the last record
            return true;
        },
        end, reason);
}

bool ImportJournal::ReadFile(const std::string& path, Contents& contents)
{
    LibraryFolder folder;
    std::string problem;
    const int descriptor = folder.OpenFolderOf(path, problem) ? journalOpenForReading(folder, path) : -1;
    if(descriptor < 0)
        return false;
    struct stat info
    {
    };
    std::string reason;
    const bool read = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                      (unsigned long long) info.st_size <= LargestFile &&
                      Parse(descriptor, (unsigned long long) info.st_size, contents, reason) && contents.hasHeader;
    ::close(descriptor);
    return read;
}

int64_t ImportJournal::MarkedSequence(const std::string& path, int* openError)
{
    LibraryFolder folder;
    std::string problem;
    if(!folder.OpenFolderOf(path, problem))
    {
        if(openError != nullptr)
            *openError = errno;
        return 0;
    }
    return MarkedSequence(folder, path, openError);
}

int64_t ImportJournal::MarkedSequence(const LibraryFolder& folder, const std::string& path, int* openError)
{
    const int descriptor = journalOpenForReading(folder, path);
    if(openError != nullptr)
        *openError = descriptor < 0 ? errno : 0;
    if(descriptor < 0)
        return 0;
    struct stat info
    {
    };
    int64_t sequence = 0;
    const std::string start = std::string(1, '\0') + journalCommitMark + '\0';
    for(size_t digits = 1; digits <= 18 && sequence == 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        ++digits)
    {
        // A mark of so many digits: its length, its fields and its journalChecksum, the last bytes of the file.
        const size_t length = start.size() + digits + 1;
        if((unsigned long long) info.st_size < length + 8)
            break;
        std::string bytes(length + 8, '\0');
        if(!journalReadAt(descriptor, (unsigned long long) info.st_size - bytes.size(), bytes.data(), bytes.size()))
            break;
        const std::string_view payload(bytes.data() + 4, length);
        if(journalRead32(bytes.data()) == length && payload.compare(0, start.size(), start) == 0 &&
           journalRead32(bytes.data() + 4 + length) == journalChecksum(payload))
        {
            std::vector<std::string_view> fields;
            SplitFields(payload, fields);
            sequence = std::max<int64_t>(journalMarkSequence(fields), 0);
        }
    }
    ::close(descriptor);
    return sequence;
}

bool ImportJournal::WrittenByThisAccountAlone(int descriptor, std::string& owner)
{
    struct stat info
    {
    };
    if(::fstat(descriptor, &info) != 0)
    {
        owner = "an account that cannot be told (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    owner = OwnerText(info.st_uid);
    if(info.st_uid != ::geteuid())
        return false;
    if(!S_ISREG(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        owner += ", writable by other accounts";
        return false;
    }
    return true;
}

std::string ImportJournal::OwnerText(uid_t uid)
{
    struct passwd entry
    {
    }, *found = nullptr;
    char buffer[4096];
    if(::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr)
        return "'" + std::string(found->pw_name) + "' (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

bool ImportJournal::Lock(int descriptor, bool wait)
{
    for(;;)
    {
        if(::flock(descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if(errno != EINTR)
            return false;
    }
}

bool ImportJournal::StillNames(const LibraryFolder& folder, const std::string& path, int descriptor)
{
    struct stat byPath
    {
    }, byDescriptor{};
    return folder.Status(path, byPath) && ::fstat(descriptor, &byDescriptor) == 0 &&
           byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino;
}

ImportJournal::~ImportJournal()
{
    Close();
}

bool ImportJournal::Create(const std::string& libraryFolder)
{
    std::error_code error;
    std::filesystem::create_directories(libraryFolder, error);
    auto own = std::make_unique<LibraryFolder>();
    std::string problem;
    std::string folder = libraryFolder;
    while(folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if(!own->Open(folder, problem))
        return false;
    mOwnFolder = std::move(own);
    return Create(*mOwnFolder, libraryFolder, problem);
}

bool ImportJournal::Create(const LibraryFolder& folder, const std::string& libraryFolder, std::string& problem)
{
    problem.clear();
    // The library folder is made beneath the library's own, never through a link; the root itself stands.
    if(folder.Contains(libraryFolder) && !folder.MakeFolders(libraryFolder, problem))
        return false;
    for(int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string run = journalNewRun();
        const std::string path = (std::filesystem::path(libraryFolder) / FileNameOfRun(run)).string();
        LibraryFolder::Place place;
        if(!folder.Find(path, place, problem))
            return false;
        int descriptor;
        do
            descriptor =
                ::openat(place.Folder(), place.Name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        while(descriptor < 0 && errno == EINTR);
        if(descriptor < 0)
        {
            if(errno == EEXIST)
                continue;
            problem = "the import journal '" + path + "' cannot be made: " + std::strerror(errno);
            return false;
        }
        // A resolver may find the new file before it is locked: it removes it as empty, and another name is taken.
        if(!Lock(descriptor, true) || !StillNames(folder, path, descriptor))
        {
            ::close(descriptor);
            continue;
        }
        std::string header;
        journalAppendRecord(header, {journalFormat, libraryFolder, run});
        if(!FileUtil::WriteAll(descriptor, header.data(), header.size()))
        {
            const int writeError = errno;
            ::unlinkat(place.Folder(), place.Name(), 0);
            ::close(descriptor);
            problem = "the import journal '" + path + "' cannot be written: " + std::strerror(writeError);
            errno = writeError;
            return false;
        }
        mFolder = &folder;
        mRun = run;
        mPath = path;
        mDescriptor = descriptor;
        mNameSynced = false;
        mWritten = header.size();
        mHeaderBytes = header.size();
        mKeys.clear();
        mKeysHold = true;
        return true;
    }
    problem = "no import journal could be made in '" + libraryFolder + "' under a name of its own";
    return false;
}

bool ImportJournal::Append(const Entry& entry)
{
    if(mDescriptor < 0)
        return false;
    const unsigned long long offset = mWritten + mGathered.size();
    if(!entry.inPlace && !entry.temporary.empty())
    {
        // A key keeps an offset below 4 GiB, larger than any journal a reader accepts.
        mKeysHold = mKeysHold && offset < LargestFile;
        if(mKeysHold)
            mKeys.push_back(ImportJournalKeyTable::KeyOf(entry.target, offset));
    }
    if(entry.inPlace)
        journalAppendRecord(mGathered, {entry.target, std::string_view(), std::string_view(), journalInPlace});
    else if(!entry.source.empty())
        journalAppendRecord(mGathered,
                            {entry.target, entry.temporary, entry.source,
                             entry.renamed ? journalRenamed : journalCopied, entry.sourceDigest, entry.sourceIdentity});
    else
        journalAppendRecord(mGathered, {entry.target, entry.temporary, entry.source});
    // A moved source is touched only after Sync (its rename) or after the commit (a copied source's removal), each
    // of which writes what is gathered first.
    return mGathered.size() < journalGatheredBytes ? true : Flush();
}

bool ImportJournal::Flush()
{
    if(mGathered.empty())
        return true;
    const bool written = mDescriptor >= 0 && FileUtil::WriteAll(mDescriptor, mGathered.data(), mGathered.size());
    mWritten += written ? mGathered.size() : 0;
    mKeysHold = mKeysHold && written; // where the entries lie is no longer known
    mGathered.clear();
    return written;
}

bool ImportJournal::WriteKeyTable()
{
    if(!Flush())
        return false;
    if(mKeys.empty() || !mKeysHold)
        return true; // read whole
    std::sort(mKeys.begin(), mKeys.end());
    std::string bytes;
    ImportJournalKeyTable::Append(bytes, mKeys, mHeaderBytes, mWritten);
    mKeys.clear();
    mKeys.shrink_to_fit();
    mKeysHold = false; // a table covers every entry before it, or none is written
    if(!FileUtil::WriteAll(mDescriptor, bytes.data(), bytes.size()))
        return false;
    mWritten += bytes.size();
    return true;
}

bool ImportJournal::Sync()
{
    if(!Flush() || mDescriptor < 0 || ::fdatasync(mDescriptor) != 0)
        return false;
    if(mNameSynced)
        return true;
    const int folder = mFolder->OpenFolder(std::filesystem::path(mPath).parent_path().string());
    mNameSynced = folder >= 0 && ::fsync(folder) == 0;
    if(folder >= 0)
        ::close(folder);
    return mNameSynced;
}

bool ImportJournal::MarkCommitted(int64_t sequence)
{
    if(!Flush())
        return false;
    std::string bytes;
    journalAppendRecord(bytes, {std::string(), journalCommitMark, std::to_string(sequence)});
    if(mDescriptor < 0 || !FileUtil::WriteAll(mDescriptor, bytes.data(), bytes.size()))
        return false;
    mWritten += bytes.size();
    return true;
}

void ImportJournal::Close()
{
    if(mDescriptor >= 0)
    {
        Flush();
        ::close(mDescriptor);
    }
    mDescriptor = -1;
    mGathered.clear();
    mKeys.clear();
    mKeys.shrink_to_fit();
}

void ImportJournal::Remove()
{
    mGathered.clear();
    if(mDescriptor >= 0)
        mFolder->Unlink(mPath); // found beneath the library's folder: a link on the way removes nothing
    Close();
}
} // namespace Orvane
