#include "Database/ImportJournal.h"

#include "File/FileUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
// A record holds at most three paths, and how a move staged its source.
constexpr uint32_t journalLargestRecord = 3 * 4096 + 64;
// The fourth field of an entry of a move, then the source's digest.
constexpr const char* journalRenamed = "renamed";
constexpr const char* journalCopied = "copied";

// FNV-1a over the record's bytes.
uint32_t journalChecksum(const std::string& payload)
{
    uint32_t hash = 2166136261u;
    for(const char c : payload)
    {
        hash ^= (unsigned char) c;
        hash *= 16777619u;
    }
    return hash;
}

void journalAppend32(std::string& out, uint32_t value)
{
    for(int k = 0; k < 4; ++k)
        out += (char) ((value >> (8 * k)) & 0xFF);
}

uint32_t journalRead32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for(int k = 0; k < 4; ++k)
        value |= (uint32_t) (unsigned char) bytes[at + k] << (8 * k);
    return value;
}

// One record: its length, its fields each ended by a NUL, and the journalChecksum of the fields.
std::string journalRecord(const std::vector<std::string>& fields)
{
    std::string payload;
    for(const std::string& field : fields)
    {
        payload += field;
        payload += '\0';
    }
    std::string bytes;
    journalAppend32(bytes, (uint32_t) payload.size());
    bytes += payload;
    journalAppend32(bytes, journalChecksum(payload));
    return bytes;
}

std::string journalNewRun()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device()();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "-" +
           std::to_string(salt % 100000) + "-" + std::to_string(counter++);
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
int64_t journalMarkSequence(const std::vector<std::string>& fields)
{
    if(fields.size() != 3 || !fields[0].empty() || fields[1] != journalCommitMark)
        return 0;
    const std::string& digits = fields[2];
    if(digits.empty() || digits.size() > 18 || !journalAllDigits(digits.begin(), digits.end()))
        return -1;
    const int64_t sequence = std::stoll(digits);
    return sequence > 0 ? sequence : -1;
}

std::vector<std::string> journalSplitFields(const std::string& payload)
{
    std::vector<std::string> fields;
    for(size_t at = 0; at < payload.size();)
    {
        const size_t end = payload.find('\0', at);
        if(end == std::string::npos)
            return {}; // every field ends with a NUL
        fields.push_back(payload.substr(at, end - at));
        at = end + 1;
    }
    return fields;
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
        bytes += got;
        length -= (size_t) got;
        offset += (unsigned long long) got;
    }
    return true;
}

// Reads a journal front to back through a buffer, so that its many small records cost few system calls.
class JournalBufferedReader
{
public:
    explicit JournalBufferedReader(int descriptor) : mDescriptor(descriptor) {}

    // As journalReadAt.
    bool ReadAt(unsigned long long offset, char* bytes, size_t length)
    {
        if(offset < mStart || offset + length > mStart + mBuffer.size())
        {
            mStart = offset;
            mBuffer.resize(std::max(length, BufferBytes));
            size_t filled = 0;
            while(filled < mBuffer.size())
            {
                const ssize_t got =
                    ::pread(mDescriptor, mBuffer.data() + filled, mBuffer.size() - filled, (off_t) (offset + filled));
                if(got < 0 && errno == EINTR)
                    continue;
                if(got < 0)
                {
                    mBuffer.clear();
                    return false;
                }
                if(got == 0)
                    break;
                filled += (size_t) got;
            }
            mBuffer.resize(filled);
            if(filled < length)
                return false;
        }
        std::memcpy(bytes, mBuffer.data() + (offset - mStart), length);
        return true;
    }

private:
    static constexpr size_t BufferBytes = 1 << 18;
    int mDescriptor;
    unsigned long long mStart = 0;
    std::string mBuffer;
};

// Opens a journal for reading without following a link or blocking on a pipe.
int journalOpenForReading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}
} // namespace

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

bool ImportJournal::Parse(int descriptor, unsigned long long size, Contents& contents, std::string& reason)
{
    std::string bytes;
    JournalBufferedReader reader(descriptor);
    for(unsigned long long at = 0; at < size;)
    {
        if(size - at < 4)
            break;
        char lengthBytes[4];
        if(!reader.ReadAt(at, lengthBytes, 4))
        {
            reason = "it cannot be read";
            return false;
        }
        const uint32_t length = journalRead32(std::string(lengthBytes, 4), 0);
        if(length > journalLargestRecord)
        {
            reason = contents.hasHeader ? "a record has an impossible length" : "it is not an import journal";
            return false;
        }
        if(size - at < 8 + (unsigned long long) length)
            break;
        bytes.resize(length + 4);
        if(!reader.ReadAt(at + 4, bytes.data(), bytes.size()))
        {
            reason = "it cannot be read";
            return false;
        }
        const std::string payload = bytes.substr(0, length);
        const bool last = at + 8 + length == size;
        if(journalRead32(bytes, length) != journalChecksum(payload))
        {
            if(last && contents.hasHeader)
                break; // torn while it was appended
            reason = contents.hasHeader ? "a record is damaged" : "it is not an import journal";
            return false;
        }
        const std::vector<std::string> fields = journalSplitFields(payload);
        if(!contents.hasHeader)
        {
            if(fields.size() != 3 || fields[0] != journalFormat)
            {
                reason = "it is not an import journal of this format";
                return false;
            }
            contents.hasHeader = true;
            contents.libraryFolder = fields[1];
            contents.run = fields[2];
        }
        else
        {
            const bool ofMove = fields.size() == 5 && (fields[3] == journalRenamed || fields[3] == journalCopied);
            if(fields.size() != 3 && !ofMove)
            {
                reason = "a record is damaged";
                return false;
            }
            const int64_t marked = journalMarkSequence(fields);
            if(marked < 0)
            {
                reason = "its mark of the commit is damaged";
                return false;
            }
            if(marked == 0)
                contents.entries.push_back(
                    {fields[0], fields[1], fields[2], ofMove && fields[3] == journalRenamed, ofMove ? fields[4] : ""});
            contents.markedSequence = marked; // a mark counts only as the last record
        }
        at += 8 + length;
    }
    return true;
}

bool ImportJournal::ReadFile(const std::string& path, Contents& contents)
{
    const int descriptor = journalOpenForReading(path);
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
    const int descriptor = journalOpenForReading(path);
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
        const std::string payload = bytes.substr(4, length);
        if(journalRead32(bytes, 0) == length && payload.compare(0, start.size(), start) == 0 &&
           journalRead32(bytes, 4 + length) == journalChecksum(payload))
            sequence = std::max<int64_t>(journalMarkSequence(journalSplitFields(payload)), 0);
    }
    ::close(descriptor);
    return sequence;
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

bool ImportJournal::StillNames(const std::string& path, int descriptor)
{
    struct stat byPath
    {
    }, byDescriptor{};
    return ::stat(path.c_str(), &byPath) == 0 && ::fstat(descriptor, &byDescriptor) == 0 &&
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
    for(int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string run = journalNewRun();
        const std::string path = (std::filesystem::path(libraryFolder) / FileNameOfRun(run)).string();
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if(descriptor < 0)
        {
            if(errno == EEXIST)
                continue;
            return false;
        }
        // A resolver may find the new file before it is locked: it removes it as empty, and another name is taken.
        if(!Lock(descriptor, true) || !StillNames(path, descriptor))
        {
            ::close(descriptor);
            continue;
        }
        const std::string header = journalRecord({journalFormat, libraryFolder, run});
        if(!FileUtil::WriteAll(descriptor, header.data(), header.size()))
        {
            ::unlink(path.c_str());
            ::close(descriptor);
            return false;
        }
        mRun = run;
        mPath = path;
        mDescriptor = descriptor;
        return true;
    }
    return false;
}

bool ImportJournal::Append(const Entry& entry)
{
    const bool ofMove = !entry.source.empty() && (entry.renamed || !entry.sourceDigest.empty());
    const std::string bytes = ofMove
                                  ? journalRecord({entry.target, entry.temporary, entry.source,
                                                   entry.renamed ? journalRenamed : journalCopied, entry.sourceDigest})
                                  : journalRecord({entry.target, entry.temporary, entry.source});
    return mDescriptor >= 0 && FileUtil::WriteAll(mDescriptor, bytes.data(), bytes.size());
}

bool ImportJournal::MarkCommitted(int64_t sequence)
{
    const std::string bytes = journalRecord({std::string(), journalCommitMark, std::to_string(sequence)});
    return mDescriptor >= 0 && FileUtil::WriteAll(mDescriptor, bytes.data(), bytes.size());
}

void ImportJournal::Close()
{
    if(mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = -1;
}

void ImportJournal::Remove()
{
    if(mDescriptor >= 0)
        ::unlink(mPath.c_str());
    Close();
}
} // namespace Orvane
