// The journal of an import run: what it stages, whether its rows committed, and the resolution of a run whose
// process or thread is gone.
#include "Database/SoundLibrary.h"

#include "Database/CollectionIds.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "File/BinaryFileRead.h"
#include "File/FileUtil.h"
#include "Storage/StorableObjectBase.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
namespace
{
constexpr const char* journalNamePrefix = ".import-journal";
constexpr const char* journalFormat = "Quarvel import journal 1";
constexpr const char* journalCommitTable = "ImportCommit";
// The first two fields of the record that a run appends once its rows have committed; the third is the sequence of
// its commit. The database's record of the commit goes with a database moved aside: the journal keeps its own.
constexpr const char* journalCommitMark = "committed";
// A record holds at most three paths.
constexpr uint32_t journalLargestRecord = 3 * 4096 + 64;
// No journal of a run grows near this: a million staged files take about a third of it.
constexpr unsigned long long journalLargestFile = 1ull << 30;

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

// One record: its length, its fields each ended by a NUL, and the checksum of the fields.
std::string journalRecord(const std::vector<std::string>& fields)
{
    std::string payload;
    for(const std::string& field : fields)
    {
        payload += field;
        payload += '\0';
    }
    std::string record;
    journalAppend32(record, (uint32_t) payload.size());
    record += payload;
    journalAppend32(record, journalChecksum(payload));
    return record;
}

bool journalLock(int descriptor, bool wait)
{
    for(;;)
    {
        if(::flock(descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if(errno != EINTR)
            return false;
    }
}

// Whether the path still names the open file: a journal resolved and removed by another may have been replaced.
bool journalStillNames(const std::string& path, int descriptor)
{
    struct stat byPath
    {
    }, byDescriptor{};
    return ::stat(path.c_str(), &byPath) == 0 && ::fstat(descriptor, &byDescriptor) == 0 &&
           byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino;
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

// Whether a name of a folder belongs to the run: its staged files, and temporary files of their rewrites.
bool journalNameOfRun(const std::string& name, const std::string& run)
{
    return name.size() > 1 && name[0] == '.' && name.find(".import-" + run + "-") != std::string::npos;
}

// Removes the hidden files of the run in the folders.
void journalRemoveRunFiles(const std::set<std::string>& folders, const std::string& run)
{
    for(const std::string& folder : folders)
    {
        std::error_code error;
        std::vector<std::filesystem::path> found;
        for(std::filesystem::directory_iterator entry(folder, error);
            !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
            if(journalNameOfRun(entry->path().filename().string(), run))
                found.push_back(entry->path());
        for(const auto& path : found)
            ::unlink(path.c_str());
    }
}

// Whether the path itself is a regular file (a symbolic link is not): only such a source of a move is removed.
bool journalIsRegularFile(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether two files hold the same bytes: the same file, or equal sizes and contents.
bool journalHaveSameBytes(const std::string& a, const std::string& b)
{
    struct stat first
    {
    }, second{};
    if(::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    if(first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;
    BinaryFileRead one, two;
    if(!one.Open(a.c_str()) || !two.Open(b.c_str()) || one.GetSize() != two.GetSize())
        return false;
    std::vector<char> x(SoundLibrary::TransferChunkSizeBytes), y(SoundLibrary::TransferChunkSizeBytes);
    for(unsigned long long remaining = one.GetSize(); remaining > 0;)
    {
        const unsigned long chunk =
            (unsigned long) std::min<unsigned long long>(remaining, SoundLibrary::TransferChunkSizeBytes);
        if(!one.Read(x.data(), chunk) || !two.Read(y.data(), chunk) || std::memcmp(x.data(), y.data(), chunk) != 0)
            return false;
        remaining -= chunk;
    }
    return true;
}

struct JournalEntry
{
    std::string target;
    std::string temporary;
    std::string source;
};

struct JournalContents
{
    bool hasHeader = false;
    std::string libraryFolder;
    std::string run;
    std::vector<JournalEntry> entries;
};

// The sequence that a record's fields give when they are the mark of a run's commit; 0 for a record of another
// kind, -1 for a mark whose sequence is damaged.
int64_t journalMarkSequence(const std::vector<std::string>& fields)
{
    if(fields.size() != 3 || !fields[0].empty() || fields[1] != journalCommitMark)
        return 0;
    const std::string& digits = fields[2];
    if(digits.empty() || digits.size() > 18 ||
       !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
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

// Parses the journal of the given size on the descriptor, one record at a time. A cut last record (the run was
// killed while appending it) is dropped; any other fault is a reason not to act on the journal.
bool journalParse(int descriptor, unsigned long long size, JournalContents& contents, std::string& reason)
{
    std::string record;
    for(unsigned long long at = 0; at < size;)
    {
        if(size - at < 4)
            break;
        char lengthBytes[4];
        if(!journalReadAt(descriptor, at, lengthBytes, 4))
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
        record.resize(length + 4);
        if(!journalReadAt(descriptor, at + 4, record.data(), record.size()))
        {
            reason = "it cannot be read";
            return false;
        }
        const std::string payload = record.substr(0, length);
        const bool last = at + 8 + length == size;
        if(journalRead32(record, length) != journalChecksum(payload))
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
            if(fields.size() != 3)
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
                contents.entries.push_back({fields[0], fields[1], fields[2]});
        }
        at += 8 + length;
    }
    return true;
}

// Reads the journal at path without following a link or blocking; false when it is no regular file of a sane size
// or does not parse.
bool journalReadFile(const std::string& path, JournalContents& contents)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if(descriptor < 0)
        return false;
    struct stat info
    {
    };
    std::string reason;
    const bool read = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                      (unsigned long long) info.st_size <= journalLargestFile &&
                      journalParse(descriptor, (unsigned long long) info.st_size, contents, reason) &&
                      contents.hasHeader;
    ::close(descriptor);
    return read;
}

// The sequence of the journal's mark of its commit, read from its end, where a run appends the mark once its rows
// have committed; 0 when the journal ends otherwise (its run did not commit, or is still running), so that the
// journal of a live run is not read whole.
int64_t journalMarkedSequence(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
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
        // A mark of so many digits: its length, its fields and its checksum, the last bytes of the file.
        const size_t length = start.size() + digits + 1;
        if((unsigned long long) info.st_size < length + 8)
            break;
        std::string record(length + 8, '\0');
        if(!journalReadAt(descriptor, (unsigned long long) info.st_size - record.size(), record.data(), record.size()))
            break;
        const std::string payload = record.substr(4, length);
        if(journalRead32(record, 0) == length && payload.compare(0, start.size(), start) == 0 &&
           journalRead32(record, 4 + length) == journalChecksum(payload))
            sequence = std::max<int64_t>(journalMarkSequence(journalSplitFields(payload)), 0);
    }
    ::close(descriptor);
    return sequence;
}

// Whether the entry's staged file is a hidden file of the run beside its target: ".<target>.import-<run>-<n>".
bool journalStagedBesideTarget(const JournalEntry& entry, const std::string& run)
{
    const std::filesystem::path temporary(entry.temporary);
    const std::string prefix = journalStagingPrefix(entry.target, run);
    const std::string name = temporary.filename().string();
    return temporary.parent_path() == std::filesystem::path(entry.target).parent_path() &&
           name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
           std::all_of(name.begin() + (long) prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The run a hidden file of a staging belongs to (".<target>.import-<run>-<n>", or a temporary file of its rewrite
// that begins with that name): the run's four groups of digits; empty for any other name.
std::string journalRunOfStagedName(const std::string& name)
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

// The hidden files below the folders that the name test takes.
std::vector<std::string> journalFindHiddenFiles(const std::vector<std::string>& folders,
                                                const std::function<bool(const std::string&)>& takes)
{
    std::vector<std::string> found;
    for(const std::string& folder : folders)
    {
        std::error_code error;
        for(std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
            entry.increment(error))
        {
            const std::string name = entry->path().filename().string();
            if(name.size() > 1 && name[0] == '.' && !entry->is_directory(error) && takes(name))
                found.push_back(entry->path().string());
        }
    }
    return found;
}

void journalMakeCommitTable(const boost::shared_ptr<SQLiteSession>& session)
{
    session->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + journalCommitTable + " (run VARCHAR PRIMARY KEY)");
}

// Records in the database the commit of a run that the journal's mark tells of, under the sequence it had, so that
// runs committed from now on have higher ones. Nothing when it cannot: the mark tells again next time.
void journalCarryCommit(SoundDatabase* database, const std::string& run, int64_t sequence)
{
    try
    {
        const auto session = database->GetSession();
        journalMakeCommitTable(session);
        session->Execute(std::string("INSERT OR IGNORE INTO ") + journalCommitTable + " (rowid, run) VALUES (" +
                         std::to_string(sequence) + ", " + SQLiteUtil::MakeStringLiteral(run) + ")");
    }
    catch(const std::exception&)
    {
    }
}

// The run a journal's file name gives; empty for a name that is no journal's.
std::string journalRunOfName(const std::string& name)
{
    const std::string prefix = std::string(journalNamePrefix) + "-";
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size())
                                                                                      : std::string();
}

// The sequence of every run the database records as committed: its commit record's row id. A new record's row id
// is one more than the largest one left, so a run committed later has a higher sequence than every run whose record
// remains. False, with the reason, when the database cannot tell.
bool journalCommitSequences(SoundDatabase* database, std::map<std::string, int64_t>& sequences, std::string& reason)
{
    sequences.clear();
    try
    {
        const auto session = database != nullptr ? database->GetSession() : nullptr;
        if(session == nullptr)
        {
            reason = "the library has no database";
            return false;
        }
        std::vector<std::string> tables, runs;
        std::vector<int64_t> rowIds;
        session->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ") +
                                 SQLiteUtil::MakeStringLiteral(journalCommitTable),
                             tables);
        if(tables.empty())
            return true;
        session->ExecuteInto(std::string("SELECT run FROM ") + journalCommitTable + " ORDER BY rowid", runs);
        session->ExecuteInto(std::string("SELECT rowid FROM ") + journalCommitTable + " ORDER BY rowid", rowIds);
        if(runs.size() != rowIds.size())
        {
            reason = "the database's commit records changed while they were read";
            return false;
        }
        for(size_t k = 0; k < runs.size(); ++k)
            sequences[runs[k]] = rowIds[k];
        return true;
    }
    catch(const std::exception& exception)
    {
        reason = std::string("the database cannot tell whether it committed: ") + exception.what();
        return false;
    }
}
} // namespace

SoundLibrary::ImportPlacements::~ImportPlacements()
{
    if(journalDescriptor >= 0)
        ::close(journalDescriptor); // the journal stays for the resolution of an abandoned run
}

bool SoundLibrary::AppendToImportJournal(ImportPlacements& placements, const std::string& target,
                                         const std::string& source, std::string& temporary, bool removal)
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false; // a library that was not set up has no place for a journal
    if(placements.journalDescriptor < 0)
    {
        // Runs that ended unresolved were resolved as this run began (WriteRun), before its transaction.
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        for(int attempt = 0; placements.journalDescriptor < 0; ++attempt)
        {
            if(attempt == 100)
                return false;
            const std::string run = journalNewRun();
            const std::string path = Poco::Path(mLibraryFolder).setFileName(journalNamePrefix + ("-" + run)).toString();
            const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if(descriptor < 0)
            {
                if(errno == EEXIST)
                    continue;
                return false;
            }
            // A resolver may find the new file before it is locked: it removes it as empty, and another name is
            // taken.
            if(!journalLock(descriptor, true) || !journalStillNames(path, descriptor))
            {
                ::close(descriptor);
                continue;
            }
            const std::string header = journalRecord({journalFormat, folder, run});
            if(!FileUtil::WriteAll(descriptor, header.data(), header.size()))
            {
                ::unlink(path.c_str());
                ::close(descriptor);
                return false;
            }
            placements.run = run;
            placements.journalPath = path;
            placements.journalDescriptor = descriptor;
        }
    }
    temporary = removal ? std::string()
                        : (std::filesystem::path(target).parent_path() /
                           (journalStagingPrefix(target, placements.run) + std::to_string(placements.stagedCount++)))
                              .string();
    const std::string entry = journalRecord({target, temporary, source});
    return FileUtil::WriteAll(placements.journalDescriptor, entry.data(), entry.size());
}

bool SoundLibrary::SyncStagedFiles(ImportContext& context, bool beforeCommit)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || placements->unsyncedFiles == 0)
        return true;
    const bool full = placements->unsyncedFiles >= mImportBatchFiles || placements->unsyncedBytes >= mImportBatchBytes;
    if(!beforeCommit && !full)
        return true;
    // The staged bytes and the journal that names them are on the disk before the rows can commit.
    if(!SyncLibraryFileSystems())
        return false;
    placements->unsyncedFiles = 0;
    placements->unsyncedBytes = 0;
    ReportImportStep(ImportStep::Synced);
    return true;
}

void SoundLibrary::RecordImportCommit(ImportContext& context)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || placements->journalDescriptor < 0)
        return;
    const auto session = mDatabase->GetSession();
    journalMakeCommitTable(session);
    session->Execute(std::string("INSERT INTO ") + journalCommitTable + " (run) VALUES (" +
                     SQLiteUtil::MakeStringLiteral(placements->run) + ")");
    placements->sequence = session->GetLastInsertRowId();
    placements->committedRecorded = true;
}

void SoundLibrary::PlaceCommittedFiles(ImportPlacements& placements, std::vector<std::string>& waiting)
{
    if(placements.journalDescriptor < 0)
        return;
    ReportImportStep(ImportStep::Committed);
    // The journal marks the commit too: one left waiting stays committed should the database be moved aside. The
    // sync after the placements makes the mark durable.
    if(placements.committedRecorded)
    {
        const std::string mark = journalRecord({std::string(), journalCommitMark, std::to_string(placements.sequence)});
        FileUtil::WriteAll(placements.journalDescriptor, mark.data(), mark.size());
    }
    std::set<std::string> folders;
    std::vector<bool> placed(placements.staged.size(), false);
    bool keepJournal = false;
    for(size_t k = 0; k < placements.staged.size(); ++k)
    {
        const ImportPlacements::Staged& file = placements.staged[k];
        std::string problem;
        const Placement placement = PlaceJournalEntry(file.target, file.temporary, placements.sequence, problem);
        if(!file.temporary.empty())
            folders.insert(std::filesystem::path(file.target).parent_path().string());
        if(placement == Placement::Done || (placement == Placement::Skipped && file.temporary.empty()))
        {
            placed[k] = true;
            continue;
        }
        if(file.temporary.empty())
        {
            const bool folder = placement == Placement::Folder;
            std::cerr << "The library file '" << file.target << "' of a deleted sound could not be removed ("
                      << (folder ? std::strerror(EISDIR) : problem.c_str()) << ")"
                      << (folder ? "; the folder standing there is left as it is.\n"
                                 : "; the next set-up removes it.\n");
            waiting.push_back(file.target);
            keepJournal = keepJournal || !folder;
            continue;
        }
        std::cerr << "The library file '" << file.target << "' could not take its place ("
                  << (placement == Placement::Skipped ? std::strerror(ENOENT) : problem.c_str())
                  << "); the next set-up places it.\n";
        waiting.push_back(file.target);
        keepJournal = true;
    }
    // Sources go only once the files are in place on the disk; otherwise the journal stays for set-up.
    if(!SyncLibraryFileSystems())
    {
        std::cerr << "The library's files could not be synced to the disk; the next set-up finishes the run.\n";
        for(size_t k = 0; k < placements.staged.size(); ++k)
            if(placed[k])
                waiting.push_back(placements.staged[k].target);
        ::close(placements.journalDescriptor);
        placements.journalDescriptor = -1;
        return;
    }
    ReportImportStep(ImportStep::RenamesSynced);
    for(size_t k = 0; k < placements.staged.size(); ++k)
        if(placed[k] && !placements.staged[k].source.empty() && journalIsRegularFile(placements.staged[k].source))
            ::unlink(placements.staged[k].source.c_str());
    if(keepJournal)
    {
        ::close(placements.journalDescriptor); // the journal stays for the next set-up
        placements.journalDescriptor = -1;
        return;
    }
    journalRemoveRunFiles(folders, placements.run);
    placements.staged.clear();
    placements.lastStagingOfTarget.clear();
    placements.indexedCount = 0;
    ::unlink(placements.journalPath.c_str());
    ::close(placements.journalDescriptor);
    placements.journalDescriptor = -1;
    if(placements.committedRecorded)
    {
        try
        {
            mDatabase->GetSession()->Execute(std::string("DELETE FROM ") + journalCommitTable +
                                             " WHERE run = " + SQLiteUtil::MakeStringLiteral(placements.run));
        }
        catch(const std::exception&)
        {
            // a record left behind names a run whose journal is gone: nothing reads it again
        }
    }
}

SoundLibrary::Placement SoundLibrary::PlaceJournalEntry(const std::string& target, const std::string& temporary,
                                                        int64_t sequence, std::string& problem)
{
    // Files that earlier runs left waiting for this target are older than this run's: none may take the place
    // after it, nor bring back the sound it deletes.
    const auto waiting = mWaitingStagings.find(target);
    if(waiting != mWaitingStagings.end())
    {
        std::vector<WaitingStaging>& stagings = waiting->second;
        for(auto staging = stagings.begin(); staging != stagings.end();)
        {
            if(staging->sequence >= sequence || staging->temporary == temporary)
            {
                ++staging;
                continue;
            }
            ::unlink(staging->temporary.c_str());
            staging = stagings.erase(staging);
        }
    }
    if(!temporary.empty())
    {
        if(::rename(temporary.c_str(), target.c_str()) == 0)
        {
            ReportImportStep(ImportStep::Renamed);
            return Placement::Done;
        }
        const int error = errno;
        struct stat info
        {
        };
        if(error == ENOENT && ::lstat(temporary.c_str(), &info) != 0)
            return Placement::Skipped; // placed already, taken back, or superseded
        problem = std::strerror(error);
        return Placement::Failed;
    }
    // A removal, only while no row holds the UUID again, and never of a folder standing at the path.
    try
    {
        if(RowOfUuidExists(target))
            return Placement::Skipped;
    }
    catch(const std::exception& exception)
    {
        problem = std::string("the database cannot tell whether the sound is deleted: ") + exception.what();
        return Placement::Failed;
    }
    struct stat info
    {
    };
    if(::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Placement::Folder;
    if(::unlink(target.c_str()) != 0 && errno != ENOENT)
    {
        problem = std::strerror(errno);
        return Placement::Failed;
    }
    ReportImportStep(ImportStep::Removed);
    return Placement::Done;
}

void SoundLibrary::RemoveStagedFiles(ImportPlacements& placements)
{
    if(placements.journalDescriptor < 0)
        return;
    std::set<std::string> folders;
    bool removed = true;
    for(const ImportPlacements::Staged& file : placements.staged)
    {
        if(file.temporary.empty())
            continue; // a removal that did not commit: the file stays
        folders.insert(std::filesystem::path(file.target).parent_path().string());
        removed = (::unlink(file.temporary.c_str()) == 0 || errno == ENOENT) && removed;
    }
    if(removed)
    {
        journalRemoveRunFiles(folders, placements.run);
        ::unlink(placements.journalPath.c_str());
    }
    // otherwise the journal stays, so that a later set-up finds what could not be removed now
    placements.staged.clear();
    placements.lastStagingOfTarget.clear();
    placements.indexedCount = 0;
    ::close(placements.journalDescriptor);
    placements.journalDescriptor = -1;
}

bool SoundLibrary::IsLibraryFilePath(const std::string& path) const
{
    Poco::UUID uuid;
    try
    {
        uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(path));
    }
    catch(const std::exception&)
    {
        return false;
    }
    return !uuid.isNull() && GetFilePathForUuid(uuid).toString() == path;
}

void SoundLibrary::ResolveAbandonedImportJournals()
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return;
    mWaitingStagings.clear();
    std::vector<std::pair<int64_t, std::string>> journals; // sequence of the run's commit, path
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        if(entry->path().filename().string().rfind(journalNamePrefix, 0) == 0)
            journals.emplace_back(0, entry->path().string());
    // Runs that did not commit first (their staged files only go), then the committed ones in the order of their
    // commits, so that a run's files replace those of the runs before it and never the other way round.
    std::map<std::string, int64_t> sequences;
    std::string unknown;
    const bool known = journals.empty() || journalCommitSequences(mDatabase.get(), sequences, unknown);
    for(auto& [sequence, path] : journals)
    {
        const std::string name = std::filesystem::path(path).filename().string();
        const std::string run = journalRunOfName(name);
        const auto committed = sequences.find(run);
        sequence = !known ? -1 : committed != sequences.end() ? committed->second : 0;
        // A run whose record went with a database moved aside: its journal's mark tells.
        if(sequence == 0 && (sequence = journalMarkedSequence(path)) > 0)
            journalCarryCommit(mDatabase.get(), run, sequence);
    }
    std::sort(journals.begin(), journals.end());

    for(const auto& [sequence, path] : journals)
    {
        // Opened without blocking and without following a link, and checked as opened: a pipe, a folder or a
        // link put in a journal's place can neither hold the library nor lead it elsewhere.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if(descriptor < 0)
        {
            if(errno == ELOOP)
                MoveRejectedImportJournalAside(path, "it is a symbolic link");
            continue;
        }
        struct stat info
        {
        };
        std::string rejection;
        if(::fstat(descriptor, &info) != 0)
            rejection = "it cannot be read";
        else if(!S_ISREG(info.st_mode))
            rejection = "it is not a regular file";
        else if((unsigned long long) info.st_size > journalLargestFile)
            rejection = "it is larger than any import journal";
        if(!rejection.empty())
        {
            ::close(descriptor);
            MoveRejectedImportJournalAside(path, rejection);
            continue;
        }
        // A journal whose lock is held belongs to a run that is still going, in this process or another.
        if(!journalLock(descriptor, false) || !journalStillNames(path, descriptor))
        {
            ::close(descriptor);
            continue;
        }
        std::string reason;
        if(sequence < 0)
            reason = unknown;
        switch(sequence < 0 ? JournalResolution::Deferred : ResolveImportJournal(path, descriptor, sequence, reason))
        {
        case JournalResolution::Resolved:
            break;
        case JournalResolution::Deferred:
            std::cerr << "The import journal '" << path << "' is left for a later set-up: " << reason << ".\n";
            break;
        case JournalResolution::Rejected:
            MoveRejectedImportJournalAside(path, reason);
            break;
        }
        ::close(descriptor);
    }
}

bool SoundLibrary::HasAbandonedImportJournals() const
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false;
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        if(entry->path().filename().string().rfind(journalNamePrefix, 0) != 0)
            continue;
        const int descriptor = ::open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if(descriptor < 0)
        {
            if(errno == ELOOP)
                return true; // a link, which a resolution moves aside
            continue;
        }
        // A shared probe: a live run holds its journal exclusively. Released at once by the close.
        const bool free = ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
        ::close(descriptor);
        if(free)
            return true;
    }
    return false;
}

void SoundLibrary::MoveRejectedImportJournalAside(const std::string& path, const std::string& reason)
{
    // Kept for inspection where no resolution looks again, with the hidden files of its run: nothing else it names
    // is touched.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string aside =
        Poco::Path(mLibraryFolder).popDirectory().setFileName(name.substr(1) + ".rejected-" + stamp).toString();
    if(::rename(path.c_str(), aside.c_str()) != 0)
    {
        std::cerr << "The import journal '" << path << "' was not acted on (" << reason
                  << ") and cannot be moved aside.\n";
        return;
    }
    std::cerr << "The import journal '" << path << "' was not acted on (" << reason << "); it was moved to '" << aside
              << "'.\n";
    const std::string run = name.size() > std::strlen(journalNamePrefix) + 1
                                ? name.substr(std::strlen(journalNamePrefix) + 1)
                                : std::string();
    if(run.empty())
        return;
    const std::vector<std::string> staged =
        journalFindHiddenFiles({mSoundFolder.toString(), mCollectionFolder.toString()},
                               [&](const std::string& file) { return journalNameOfRun(file, run); });
    if(staged.empty())
        return;
    const std::string stagedAside = aside + ".staged";
    std::error_code error;
    std::filesystem::create_directories(stagedAside, error);
    for(const std::string& file : staged)
    {
        const std::string target = stagedAside + "/" + std::filesystem::path(file).filename().string();
        if(::rename(file.c_str(), target.c_str()) != 0)
            std::cerr << "The staged file '" << file << "' of that journal cannot be moved aside.\n";
    }
    std::cerr << "Its " << staged.size() << " staged files were moved to '" << stagedAside << "'.\n";
}

void SoundLibrary::RemoveOrphanedStagedFiles()
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return;
    std::map<std::string, std::vector<std::string>> orphans;
    for(const std::string& file :
        journalFindHiddenFiles({mSoundFolder.toString(), mCollectionFolder.toString()},
                               [](const std::string& name) { return !journalRunOfStagedName(name).empty(); }))
        orphans[journalRunOfStagedName(std::filesystem::path(file).filename().string())].push_back(file);
    // The runs that still have a journal (live, or left for a later set-up), listed after the files: a run makes
    // its journal before it stages a file, so a live run whose file was found is found here too.
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if(name.rfind(std::string(journalNamePrefix) + "-", 0) == 0)
            orphans.erase(name.substr(std::strlen(journalNamePrefix) + 1));
    }
    std::map<std::string, int64_t> sequences;
    std::string reason;
    const bool known = orphans.empty() || journalCommitSequences(mDatabase.get(), sequences, reason);
    for(const auto& [run, files] : orphans)
    {
        const bool committed = sequences.count(run) != 0;
        if(!known || committed)
        {
            std::cerr << "The " << files.size() << " staged files of the import run " << run
                      << " have no journal and are left: " << (committed ? std::string("the run committed") : reason)
                      << ".\n";
            continue;
        }
        // The run is gone without its commit (its journal lost before its first sync): nothing of it counts.
        for(const std::string& file : files)
            ::unlink(file.c_str());
    }
}

SoundLibrary::JournalResolution SoundLibrary::ResolveImportJournal(const std::string& path, int descriptor,
                                                                   int64_t sequence, std::string& reason)
{
    struct stat info
    {
    };
    if(::fstat(descriptor, &info) != 0)
    {
        reason = "it cannot be read";
        return JournalResolution::Deferred;
    }
    JournalContents contents;
    if(!journalParse(descriptor, (unsigned long long) info.st_size, contents, reason))
        return JournalResolution::Rejected;
    if(!contents.hasHeader)
    {
        ::unlink(path.c_str()); // killed before its first record: it named nothing
        return JournalResolution::Resolved;
    }
    if(contents.libraryFolder != mLibraryFolder.toString())
    {
        reason = "it was written for the library '" + contents.libraryFolder + "'";
        return JournalResolution::Rejected;
    }
    if(std::filesystem::path(path).filename().string() != std::string(journalNamePrefix) + "-" + contents.run)
    {
        reason = "it names another run";
        return JournalResolution::Rejected;
    }
    // Every file it names must be a library path and a hidden file of this run beside it.
    std::set<std::string> folders;
    for(const JournalEntry& entry : contents.entries)
    {
        if(entry.temporary.empty())
        {
            // The removal of a deleted row's file.
            if(!IsLibraryFilePath(entry.target) || !entry.source.empty())
            {
                reason = "it names a file outside the library's own files: '" + entry.target + "'";
                return JournalResolution::Rejected;
            }
            continue;
        }
        const std::filesystem::path temporary(entry.temporary);
        if(!IsLibraryFilePath(entry.target))
        {
            reason = "it names a file outside the library's own files: '" + entry.target + "'";
            return JournalResolution::Rejected;
        }
        if(!journalStagedBesideTarget(entry, contents.run))
        {
            reason = "it names a staged file that is not the run's own beside '" + entry.target + "': '" +
                     entry.temporary + "'";
            return JournalResolution::Rejected;
        }
        if(!entry.source.empty() && entry.source[0] != '/')
        {
            reason = "it names a moved source by a path that is not absolute: '" + entry.source + "'";
            return JournalResolution::Rejected;
        }
        folders.insert(temporary.parent_path().string());
    }

    if(sequence < 0)
    {
        reason = "the database cannot tell whether it committed";
        return JournalResolution::Deferred;
    }
    const bool committed = sequence > 0;
    // What a committed run leaves waiting is superseded by the files of the runs committed after it.
    const auto deferred = [&]
    {
        for(const JournalEntry& entry : contents.entries)
            if(!entry.temporary.empty())
                mWaitingStagings[entry.target].push_back({sequence, entry.temporary});
        return JournalResolution::Deferred;
    };
    if(committed)
    {
        // The rows are in: the files staged take their places, and deleted rows' files go, in the order named;
        // one that cannot does not stop the others.
        for(const JournalEntry& entry : contents.entries)
        {
            std::string problem;
            if(PlaceJournalEntry(entry.target, entry.temporary, sequence, problem) == Placement::Failed &&
               reason.empty())
                reason = "'" + entry.target + "' cannot " +
                         (entry.temporary.empty() ? "be removed: " : "take its place: ") + problem;
        }
        if(!reason.empty())
        {
            SyncLibraryFileSystems(); // what did take its place is on the disk; the rest waits
            return deferred();
        }
        if(!SyncLibraryFileSystems())
        {
            reason = "the library's files cannot be synced";
            return deferred();
        }
        // A moved source goes only when its bytes are in the library with its row.
        for(const JournalEntry& entry : contents.entries)
        {
            if(entry.source.empty())
                continue;
            bool hasRow = true;
            try
            {
                hasRow = LibraryFileHasRows(UuidUtil::GetUuidFromFilePath(Poco::Path(entry.target)));
            }
            catch(const std::exception&)
            {
                hasRow = false;
            }
            if(hasRow && journalIsRegularFile(entry.source) && journalHaveSameBytes(entry.source, entry.target))
                ::unlink(entry.source.c_str());
        }
    }
    else
    {
        for(const JournalEntry& entry : contents.entries)
            if(!entry.temporary.empty())
                ::unlink(entry.temporary.c_str());
    }
    journalRemoveRunFiles(folders, contents.run);
    ::unlink(path.c_str());
    if(committed)
    {
        try
        {
            mDatabase->GetSession()->Execute(std::string("DELETE FROM ") + journalCommitTable +
                                             " WHERE run = " + SQLiteUtil::MakeStringLiteral(contents.run));
        }
        catch(const std::exception&)
        {
        }
    }
    return JournalResolution::Resolved;
}

std::map<std::string, std::string> SoundLibrary::FindWaitingFiles(SoundDatabase* database) const
{
    const std::string folder = mLibraryFolder.toString();
    std::vector<std::string> journals;
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !folder.empty() && !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        if(!journalRunOfName(entry->path().filename().string()).empty())
            journals.push_back(entry->path().string());
    if(journals.empty())
        return {};
    std::map<std::string, int64_t> sequences;
    std::string unknown;
    // When the database cannot tell, the journals' own marks still do.
    if(!journalCommitSequences(database, sequences, unknown))
        sequences.clear();
    std::map<std::string, std::pair<int64_t, std::string>> latest; // by target: the commit's sequence, the file
    for(const std::string& path : journals)
    {
        const std::string run = journalRunOfName(std::filesystem::path(path).filename().string());
        const auto recorded = sequences.find(run);
        const int64_t sequence = recorded != sequences.end() ? recorded->second : journalMarkedSequence(path);
        JournalContents contents;
        if(sequence <= 0 || !journalReadFile(path, contents) || contents.run != run || contents.libraryFolder != folder)
            continue; // not committed (or still running), or no journal of this library's
        for(const JournalEntry& entry : contents.entries)
        {
            struct stat info
            {
            };
            // A staged file that is gone has taken its place, or was superseded.
            if(entry.temporary.empty() || !IsLibraryFilePath(entry.target) || !journalStagedBesideTarget(entry, run) ||
               ::lstat(entry.temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            std::pair<int64_t, std::string>& found = latest[entry.target];
            if(sequence > found.first)
                found = {sequence, entry.temporary};
        }
    }
    std::map<std::string, std::string> waiting;
    for(auto& [target, found] : latest)
        waiting.emplace(target, std::move(found.second));
    return waiting;
}

std::string SoundLibrary::CommittedFileOf(const std::map<std::string, std::string>& waiting, const std::string& path)
{
    const auto found = waiting.find(path);
    return found != waiting.end() ? found->second : path;
}

std::string SoundLibrary::GetCommittedFilePathForUuid(const Poco::UUID& uuid)
{
    const std::string target = GetFilePathForUuid(uuid).toString();
    const auto reading = LockReadConnection();
    if(!HasReadDatabase())
        return target;
    return CommittedFileOf(FindWaitingFiles(mReadDatabase.get()), target);
}

std::string SoundLibrary::FileOfLibraryPathInRun(ImportContext& context, const std::string& path)
{
    if(std::string staged = FindStagedFile(context, path); !staged.empty())
        return staged;
    // Under the writer lock only this run's placements change what waits, and they come after its commit.
    if(!context.mWaitingFiles)
        context.mWaitingFiles = FindWaitingFiles(mDatabase.get());
    return CommittedFileOf(*context.mWaitingFiles, path);
}

void SoundLibrary::ImportRowsOfWaitingFiles(ImportContext& context)
{
    for(const auto& [target, staged] : FindWaitingFiles(mDatabase.get()))
    {
        Poco::UUID uuid;
        try
        {
            uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(target));
        }
        catch(const std::exception&)
        {
            continue;
        }
        // The rows name the library's file, which the staged file becomes.
        struct Reading
        {
            ImportContext& context;
            ~Reading()
            {
                context.mWaitingFile.clear();
                context.mWaitingTarget.clear();
            }
        } const reading{context};
        context.mWaitingFile = staged;
        context.mWaitingTarget = target;
        VelkUuid collection;
        if(CollectionIds::NamesCollectionFolderFile(uuid))
        {
            // A bank or collection is read by the id its library path names; a bank's PCM data has no rows.
            if(!CollectionIds::ToMakerId(uuid, collection))
                continue;
            if(CollectionIds::NamesFlatBankFile(uuid))
                DoImportFlatSampleBank(Poco::File(staged), collection, context);
            else if(CollectionIds::NamesCollectionFile(uuid))
                DoImportCollectionFile(Poco::File(staged), collection, context);
            continue;
        }
        Poco::UUID stored;
        VelkProtocolMessage::ObjectInfo info;
        if(CheckStoredMessageSizes(staged, false) &&
           StorableObjectBase::ReadObjectInfoFromFile(staged, &info, nullptr) &&
           UuidUtil::CopyFromBytes(info.uuid(), stored) && stored == uuid)
            DoImportFile(Poco::File(staged), context, KeepInPlace);
    }
}

bool SoundLibrary::SyncLibraryFileSystems() const
{
    std::set<dev_t> synced;
    for(const Poco::Path* folder : {&mSoundFolder, &mCollectionFolder, &mLibraryFolder})
    {
        if(folder->toString().empty())
            continue;
        const int descriptor = ::open(folder->toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(descriptor < 0)
            return false;
        struct stat info
        {
        };
        bool ok = ::fstat(descriptor, &info) == 0;
        if(ok && synced.insert(info.st_dev).second)
            ok = ::syncfs(descriptor) == 0;
        ::close(descriptor);
        if(!ok)
            return false;
    }
    return true;
}

bool SoundLibrary::RowOfUuidExists(const std::string& libraryPath)
{
    Poco::UUID uuid;
    try
    {
        uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(libraryPath));
    }
    catch(const std::exception&)
    {
        return false;
    }
    Record record;
    return !uuid.isNull() && HasDatabase() &&
           mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                        SQLiteUtil::UUIDToFieldString(uuid), record);
}

bool SoundLibrary::LibraryFileHasRows(const Poco::UUID& uuid)
{
    if(!HasDatabase() || uuid.isNull())
        return false;
    VelkUuid id;
    if(!CollectionIds::NamesCollectionFolderFile(uuid) || !CollectionIds::ToMakerId(uuid, id))
    {
        Record record;
        return mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                            SQLiteUtil::UUIDToFieldString(uuid), record);
    }
    // A bank's file and its PCM data belong to the rows of its multisamples (collection type 2); a collection
    // file's to the rows of its items, which share its first 12 bytes.
    for(const Poco::UUID& prefix : {Poco::UUID(CollectionIds::FirstMultiSampleOf(id)), uuid})
    {
        Rows rows;
        mDatabase->GetIdsLikeKeyPrefix(rows, VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                       SQLiteUtil::PartialUUIDToFieldString(prefix, 12));
        if(!rows.IsEmpty())
            return true;
    }
    return false;
}
} // namespace Orvane
