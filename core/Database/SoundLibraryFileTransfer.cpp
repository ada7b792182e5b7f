// The file transfer and checksum helpers of the sound library's imports.
#include "Database/SoundLibrary.h"

#include "Database/CollectionIds.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Engine/SharedRecursiveMutex.h"
#include "File/BinaryFileRead.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/ReplacingFileWriter.h"
#include "Util/UuidUtil.h"

#include "md5/md5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
namespace
{
// Sizes and progress totals are 32-bit signed counts.
constexpr unsigned long long transferLargestSize = (unsigned long long) std::numeric_limits<int32_t>::max();

// The context lock when there is a context, nothing otherwise.
std::unique_lock<SharedRecursiveMutex> transferLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

/** The progress item of one transfer or checksum, shown only from the threshold on; every change of it (and of
    the outer item) happens under the context lock, and only for that moment. */
class TransferProgress
{
public:
    TransferProgress(Context* transferContext, const char* text, unsigned long long total,
                     ProgressItem* outerItem = nullptr)
        : context(transferContext), outer(outerItem)
    {
        if((long long) total < SoundLibrary::ProgressThresholdBytes)
            return;
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, text, (int) total);
    }

    ~TransferProgress()
    {
        if(item == nullptr)
            return;
        auto lock = transferLockContext(context);
        item.reset();
    }

    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    void Advance(unsigned long chunk)
    {
        if(item == nullptr && outer == nullptr)
            return;
        auto lock = transferLockContext(context);
        if(item != nullptr)
            item->IncrementCurrentProgressValue((int) chunk);
        if(outer != nullptr)
            outer->IncrementCurrentProgressValue((int) ((chunk + 1023) / 1024));
    }

private:
    Context* const context;
    ProgressItem* const outer;
    std::unique_ptr<GlobalProgressItem> item;
};

// Whether both paths name one existing file, whatever their text.
bool transferIsSameFile(const std::string& a, const std::string& b)
{
    struct stat first
    {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The target's write and execute bits become the source's.
bool transferTakePermissions(const std::string& target, const std::string& source)
{
    struct stat from
    {
    }, to{};
    if(::stat(source.c_str(), &from) != 0 || ::stat(target.c_str(), &to) != 0)
        return false;
    constexpr mode_t writeAndExecute = S_IWUSR | S_IWGRP | S_IWOTH | S_IXUSR | S_IXGRP | S_IXOTH;
    const mode_t mode = (to.st_mode & 07777 & ~writeAndExecute) | (from.st_mode & writeAndExecute);
    return ::chmod(target.c_str(), mode) == 0;
}

// A hidden name beside the target for a file of an import run: "." + name + ".import-" + process + "-" + count.
// The journal's resolution removes every such file of a journaled target, and the temporary files that rewrites of
// it leave ("." + that name + ".tmp-...").
std::string transferStagingPath(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".import-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++)))
        .string();
}

bool transferIsLeftoverOf(const std::string& name, const std::string& target)
{
    const auto startsWith = [&](const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; };
    return startsWith("." + target + ".import-") || startsWith(".." + target + ".import-") ||
           startsWith("." + target + ".tmp-");
}

bool transferWriteAll(int descriptor, const char* data, size_t size)
{
    while(size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if(written < 0 && errno == EINTR)
            continue;
        if(written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}

// Whether two files hold the same bytes: the same file, or equal sizes and contents.
bool transferHaveSameBytes(const std::string& a, const std::string& b)
{
    if(transferIsSameFile(a, b))
        return true;
    BinaryFileRead first, second;
    if(!first.Open(a.c_str()) || !second.Open(b.c_str()) || first.GetSize() != second.GetSize())
        return false;
    std::vector<char> one(SoundLibrary::TransferChunkSizeBytes), two(SoundLibrary::TransferChunkSizeBytes);
    for(unsigned long long remaining = first.GetSize(); remaining > 0;)
    {
        const unsigned long chunk =
            (unsigned long) std::min<unsigned long long>(remaining, SoundLibrary::TransferChunkSizeBytes);
        if(!first.Read(one.data(), chunk) || !second.Read(two.data(), chunk) ||
           std::memcmp(one.data(), two.data(), chunk) != 0)
            return false;
        remaining -= chunk;
    }
    return true;
}

// Copies the source into a new file at path (created here, never an existing one), without syncing it.
bool transferCopyIntoNewFile(Context* context, const std::string& path, const std::string& source,
                             ProgressItem* outerProgress)
{
    try
    {
        BinaryFileRead input;
        if(!input.Open(source.c_str()))
            return false;
        const unsigned long long size = input.GetSize();
        if(size > transferLargestSize)
            return false;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if(descriptor < 0)
            return false;
        bool ok = true;
        {
            TransferProgress progress(context, "Copying file", size, outerProgress);
            std::vector<char> buffer((size_t) std::min<unsigned long long>(size, SoundLibrary::TransferChunkSizeBytes));
            for(unsigned long long remaining = size; ok && remaining > 0;)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<unsigned long long>(remaining, SoundLibrary::TransferChunkSizeBytes);
                ok = input.Read(buffer.data(), chunk) && transferWriteAll(descriptor, buffer.data(), chunk);
                remaining -= chunk;
                if(ok)
                    progress.Advance(chunk);
            }
        }
        ok = ::close(descriptor) == 0 && ok;
        return ok && transferTakePermissions(path, source);
    }
    catch(const std::exception&)
    {
        return false;
    }
}
} // namespace

bool SoundLibrary::IsPathUnderFileSystem(const Poco::Path& path)
{
    FileSystem* fileSystem = FileSystem::GetInstance();
    const std::string root = fileSystem != nullptr ? fileSystem->GetInternalRootPath().toString() : std::string();
    if(root.empty())
        return false; // paths are used as given: there is no internal file system to guard
    const std::string text = path.toString();
    if(text.empty())
        return false;

    // Remote clients name the path: "..", "." and links must not lead past the comparison.
    std::error_code error;
    const std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if(error)
        return true;
    const std::filesystem::path canonicalPath = std::filesystem::weakly_canonical(text, error);
    if(error)
        return true;

    auto rootPart = canonicalRoot.begin();
    auto pathPart = canonicalPath.begin();
    for(; rootPart != canonicalRoot.end(); ++rootPart)
    {
        if(rootPart->empty()) // the empty last part of a root that ends in a separator
            continue;
        while(pathPart != canonicalPath.end() && pathPart->empty())
            ++pathPart;
        if(pathPart == canonicalPath.end() || *pathPart != *rootPart)
            return false;
        ++pathPart;
    }
    return true;
}

void SoundLibrary::SynchronizeFileSystemWithProgress(Context* context)
{
    std::unique_ptr<GlobalProgressItem> item;
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item = std::make_unique<GlobalProgressItem>(context, "Finalizing", 1);
    }
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    if(context != nullptr)
    {
        auto lock = transferLockContext(context);
        item->SetCurrentProgressValue(1);
        item.reset();
    }
}

bool SoundLibrary::CopyOrMoveFile(const ImportOption& option, CopyOption copyOption, const Poco::Path& target,
                                  const Poco::File& source)
{
    switch(copyOption)
    {
    case Move:
        return MoveFile(target, source);
    case Copy:
        return CopyFileWithProgress(option.context, target, source, option.progress);
    default:
        return true;
    }
}

bool SoundLibrary::MoveFile(const Poco::Path& target, const Poco::File& source)
{
    const std::filesystem::path targetPath(target.toString());
    std::error_code error;
    if(targetPath.has_parent_path())
    {
        std::filesystem::create_directories(targetPath.parent_path(), error);
        if(error)
            return false;
    }
    return std::rename(source.path().c_str(), targetPath.c_str()) == 0;
}

bool SoundLibrary::CopyFileWithProgress(Context* context, const Poco::Path& target, const Poco::File& source,
                                        ProgressItem* outerProgress)
{
    try
    {
        const std::string sourcePath = source.path();
        const std::string targetPath = target.toString();
        BinaryFileRead input;
        if(!input.Open(sourcePath.c_str()))
            return false;
        const unsigned long long size = input.GetSize();
        if(size > transferLargestSize)
            return false;
        if(transferIsSameFile(sourcePath, targetPath))
            return true; // the file already holds what a copy would write

        // The target is replaced only by a complete copy: a failure leaves the old file (or none) in place.
        ReplacingFileWriter writer(targetPath);
        if(!writer.Open(true))
            return false;
        {
            TransferProgress progress(context, "Copying file", size, outerProgress);
            std::vector<char> buffer((size_t) std::min<unsigned long long>(size, TransferChunkSizeBytes));
            CodedStreamOutput& output = writer.GetOutput();
            for(unsigned long long remaining = size; remaining > 0;)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<unsigned long long>(remaining, TransferChunkSizeBytes);
                if(!input.Read(buffer.data(), chunk))
                    return false;
                output.WriteRaw(buffer.data(), (int) chunk);
                if(!output.Flush())
                    return false;
                remaining -= chunk;
                progress.Advance(chunk);
            }
        }
        input.Close();
        return writer.Commit() && transferTakePermissions(targetPath, sourcePath);
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::WriteFileWithProgress(Context* context, const Poco::Path& target, const std::string& bytes)
{
    if(bytes.size() > transferLargestSize)
        return false;
    try
    {
        ReplacingFileWriter writer(target.toString());
        if(!writer.Open(true))
            return false;
        {
            TransferProgress progress(context, "Copying file", bytes.size());
            CodedStreamOutput& output = writer.GetOutput();
            for(size_t offset = 0; offset < bytes.size();)
            {
                const unsigned long chunk =
                    (unsigned long) std::min<size_t>(bytes.size() - offset, TransferChunkSizeBytes);
                output.WriteRaw(bytes.data() + offset, (int) chunk);
                if(!output.Flush())
                    return false;
                offset += chunk;
                progress.Advance(chunk);
            }
        }
        return writer.Commit();
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::CheckMD5(Context* context, const Poco::Path& file, MD5Hash& hash)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    BinaryFileRead input;
    const std::string path = file.toString();
    if(!input.Open(path.c_str()))
        return false;
    const unsigned long long size = input.GetSize();
    if(size > transferLargestSize)
        return false;
    try
    {
        TransferProgress progress(context, "Checking files", size);
        std::vector<char> buffer((size_t) std::min<unsigned long long>(size, TransferChunkSizeBytes));
        for(unsigned long long remaining = size; remaining > 0;)
        {
            const unsigned long chunk = (unsigned long) std::min<unsigned long long>(remaining, TransferChunkSizeBytes);
            if(!input.Read(buffer.data(), chunk))
                return false;
            MD5_Update(&digest, buffer.data(), chunk);
            remaining -= chunk;
            progress.Advance(chunk);
        }
    }
    catch(const std::exception&)
    {
        MD5_Final(hash.digest.data(), &digest);
        return false;
    }
    MD5_Final(hash.digest.data(), &digest);
    return true;
}

void SoundLibrary::CheckBufferMD5(const std::string& bytes, MD5Hash& hash)
{
    MD5_CTX digest;
    MD5_Init(&digest);
    MD5_Update(&digest, bytes.data(), (unsigned long) bytes.size());
    MD5_Final(hash.digest.data(), &digest);
}
SoundLibrary::ImportPlacements::~ImportPlacements()
{
    if(journalDescriptor >= 0)
        ::close(journalDescriptor);
}

std::string SoundLibrary::GetImportJournalPath() const
{
    if(mLibraryFolder.toString().empty())
        return std::string();
    return Poco::Path(mLibraryFolder).setFileName(".import-journal").toString();
}

void SoundLibrary::SyncLibraryFileSystems() const
{
    std::set<dev_t> synced;
    for(const Poco::Path* folder : {&mSoundFolder, &mCollectionFolder, &mLibraryFolder})
    {
        const int descriptor = ::open(folder->toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(descriptor < 0)
            continue;
        struct stat info
        {
        };
        if(::fstat(descriptor, &info) == 0 && synced.insert(info.st_dev).second && ::syncfs(descriptor) != 0)
            ::sync();
        ::close(descriptor);
    }
    if(synced.empty())
        ::sync();
}

bool SoundLibrary::AppendToImportJournal(ImportPlacements& placements, const std::string& target,
                                         const std::string& source)
{
    const std::string journal = GetImportJournalPath();
    if(journal.empty())
        return true; // a library without folders has nothing to resolve at set-up
    if(placements.journalDescriptor < 0)
    {
        ResolveImportJournal(); // what a run before this one left, should set-up not have run since
        std::error_code error;
        std::filesystem::create_directories(mLibraryFolder.toString(), error);
        placements.journalDescriptor = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(placements.journalDescriptor < 0)
            return false;
    }
    // Paths never hold a NUL: each entry is the target and the source, each ended by one.
    std::string entry = target;
    entry += '\0';
    entry += source;
    entry += '\0';
    return transferWriteAll(placements.journalDescriptor, entry.data(), entry.size());
}

bool SoundLibrary::StageImportedFile(ImportContext& context, CopyOption copyOption, const Poco::Path& target,
                                     const Poco::File& source, std::string* temporary)
{
    if(temporary != nullptr)
        temporary->clear();
    if(copyOption != Copy && copyOption != Move)
        return true;
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return CopyOrMoveFile(context.mOption, copyOption, target, source);

    const std::string sourcePath = source.path();
    const std::string targetPath = target.toString();
    struct stat sourceInfo
    {
    };
    if(::stat(sourcePath.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode) ||
       (unsigned long long) sourceInfo.st_size > transferLargestSize)
        return false;
    if(transferIsSameFile(sourcePath, targetPath))
        return true; // the file already lies where it belongs
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(targetPath).parent_path(), error);
    if(error)
        return false;
    const std::string movedSource = copyOption == Move ? sourcePath : std::string();
    if(!AppendToImportJournal(*placements, targetPath, movedSource))
        return false;

    // A move links the source beside its library path: the source stays until the rows are committed. Across
    // file systems it is copied instead.
    const std::string staging = transferStagingPath(targetPath);
    bool written = copyOption == Move && ::link(sourcePath.c_str(), staging.c_str()) == 0;
    if(!written)
        written = transferCopyIntoNewFile(context.mOption.context, staging, sourcePath, context.mOption.progress);
    if(!written)
    {
        ::unlink(staging.c_str());
        return false;
    }
    placements->staged.push_back({staging, targetPath, movedSource});
    placements->stagedBytes += (unsigned long long) sourceInfo.st_size;
    if(temporary != nullptr)
        *temporary = staging;
    return true;
}

void SoundLibrary::UnstageImportedFile(ImportContext& context, const std::string& temporary)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || temporary.empty())
        return;
    auto& staged = placements->staged;
    const auto entry = std::find_if(staged.begin(), staged.end(),
                                    [&](const ImportPlacements::Staged& s) { return s.temporary == temporary; });
    if(entry == staged.end())
        return;
    ::unlink(entry->temporary.c_str());
    staged.erase(entry);
}

bool SoundLibrary::PlaceStagedFiles(ImportContext& context, bool durable)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return true;
    const bool full = placements->staged.size() >= ImportBatchFiles || placements->stagedBytes >= ImportBatchBytes;
    if(!placements->staged.empty() && (durable || full))
    {
        // The bytes (and the journal that names them) are on the disk before any file takes a library path, so
        // that a crash never leaves a sound's old file replaced by an incomplete one.
        SyncLibraryFileSystems();
        for(const ImportPlacements::Staged& file : placements->staged)
        {
            if(::rename(file.temporary.c_str(), file.target.c_str()) != 0)
                return false; // the rest stays staged: the journal's resolution removes it
            placements->renamedSinceSync = true;
            if(!file.source.empty())
                placements->movedSources.push_back(file.source);
        }
        placements->staged.clear();
        placements->stagedBytes = 0;
    }
    if(durable && placements->renamedSinceSync)
    {
        // The renames are on the disk before the rows that name the files are committed.
        SyncLibraryFileSystems();
        placements->renamedSinceSync = false;
    }
    return true;
}

void SoundLibrary::EndImportPlacements(ImportPlacements& placements, bool committed)
{
    if(placements.journalDescriptor < 0)
        return;
    ::close(placements.journalDescriptor);
    placements.journalDescriptor = -1;
    if(!committed)
    {
        ResolveImportJournal();
        return;
    }
    for(const std::string& source : placements.movedSources)
        ::unlink(source.c_str());
    placements.movedSources.clear();
    ::unlink(GetImportJournalPath().c_str());
}

bool SoundLibrary::LibraryFileHasRows(const Poco::UUID& uuid)
{
    if(!HasDatabase() || uuid.isNull())
        return false;
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    const bool collectionFile = CollectionIds::NamesCollectionFolderFile(uuid);
    if(!collectionFile)
    {
        Record record;
        return mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                            SQLiteUtil::UUIDToFieldString(uuid), record);
    }
    // A bank's file and its PCM data belong to the rows of its multisamples (collection type 2); a collection
    // file's to the rows of its items, which share its first 12 bytes.
    std::string multiSamples = bytes;
    multiSamples[9] = 2;
    Poco::UUID multiSampleUuid;
    multiSampleUuid.copyFrom(multiSamples.data());
    for(const Poco::UUID& prefix : {multiSampleUuid, uuid})
    {
        Rows rows;
        mDatabase->GetIdsLikeKeyPrefix(rows, VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                       SQLiteUtil::PartialUUIDToFieldString(prefix, 12));
        if(!rows.IsEmpty())
            return true;
    }
    return false;
}

void SoundLibrary::ResolveImportJournal()
{
    const std::string journal = GetImportJournalPath();
    std::string bytes;
    {
        BinaryFileRead input;
        if(journal.empty() || !input.Open(journal.c_str()))
            return;
        if(input.GetSize() > 0 && !input.ReadEntireFile(bytes))
            bytes.clear();
    }
    std::vector<std::pair<std::string, std::string>> entries; // target, source; a cut last entry is dropped
    for(size_t at = 0;;)
    {
        const size_t targetEnd = bytes.find('\0', at);
        const size_t sourceEnd = targetEnd == std::string::npos ? targetEnd : bytes.find('\0', targetEnd + 1);
        if(sourceEnd == std::string::npos)
            break;
        entries.emplace_back(bytes.substr(at, targetEnd - at), bytes.substr(targetEnd + 1, sourceEnd - targetEnd - 1));
        at = sourceEnd + 1;
    }

    // Hidden files of the journaled targets: staged copies and links, and temporary files of rewrites.
    std::map<std::string, std::set<std::string>> targetsByFolder;
    for(const auto& entry : entries)
    {
        const std::filesystem::path target(entry.first);
        targetsByFolder[target.parent_path().string()].insert(target.filename().string());
    }
    for(const auto& [folder, names] : targetsByFolder)
    {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        std::vector<std::filesystem::path> leftovers;
        for(auto entry = listing; !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        {
            const std::string name = entry->path().filename().string();
            if(name.empty() || name[0] != '.')
                continue;
            for(const std::string& target : names)
                if(transferIsLeftoverOf(name, target))
                {
                    leftovers.push_back(entry->path());
                    break;
                }
        }
        for(const auto& leftover : leftovers)
            ::unlink(leftover.c_str());
    }

    // A placed file stays only with its row; a moved source goes only when its bytes are in the library, with
    // the row. When the database cannot answer, every file stays.
    std::map<std::string, bool> kept;
    for(const auto& [target, source] : entries)
    {
        auto known = kept.find(target);
        if(known == kept.end())
        {
            struct stat info
            {
            };
            bool keep = false;
            if(::lstat(target.c_str(), &info) == 0)
            {
                try
                {
                    keep = LibraryFileHasRows(UuidUtil::GetUuidFromFilePath(Poco::Path(target)));
                }
                catch(const std::exception&)
                {
                    keep = true;
                }
                if(!keep)
                    ::unlink(target.c_str());
            }
            known = kept.emplace(target, keep).first;
        }
        if(known->second && !source.empty() && transferHaveSameBytes(source, target))
            ::unlink(source.c_str());
    }
    SyncLibraryFileSystems();
    ::unlink(journal.c_str());
}
} // namespace Orvane
