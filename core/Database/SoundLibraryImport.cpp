// The sound library's imports from folders, files and buffers.
#include "Database/CollectionIds.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Database/SoundList.pb.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Engine/SharedRecursiveMutex.h"
#include "File/FileSystem.h"
#include "File/FileUtil.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressItem.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/DefaultsManager.h"
#include "Storage/StorableObjectBase.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
namespace ImportDb = VelkProtocolMessage::SoundDatabase;

std::unique_lock<SharedRecursiveMutex> importLockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}

std::string importUuidBytes(const Poco::UUID& uuid)
{
    std::string bytes;
    UuidUtil::CopyToBytes(uuid, bytes);
    return bytes;
}

// The 16 bytes of the info's uuid field; the null UUID when absent or of another length.
Poco::UUID importUuidOfInfo(const VelkProtocolMessage::ObjectInfo& info)
{
    Poco::UUID uuid;
    if(!UuidUtil::CopyFromBytes(info.uuid(), uuid))
        return Poco::UUID::null();
    return uuid;
}

// Maker UUIDs that GetFilePathForUuid places in the collection folder; collectionType4 tells a bank's PCM data.
bool importMapsToCollectionFolder(const Poco::UUID& uuid, bool* collectionType4)
{
    *collectionType4 = CollectionIds::NamesPcmDataFile(uuid);
    return CollectionIds::NamesCollectionFolderFile(uuid);
}

// The path text without trailing separators; "/" (or only separators) becomes empty.
std::string importRootText(const Poco::Path& folder)
{
    std::string text = folder.toString();
    while(!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool importEndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Sets a pointer back to what it was however the scope ends.
template <typename T>
struct ImportRestoreOnExit
{
    T*& current;
    T* const outer;
    ~ImportRestoreOnExit() { current = outer; }
};

// The path of an imported file as its result names it: relative to the imported folder, when there is one.
std::string importOrigin(const std::string& rootPath, const std::string& path)
{
    return Utf8Util::ToValid(rootPath.empty() ? path : SoundLibrary::RelativeImportPath(rootPath, path));
}

// Reads a stored file of the type, its items within the size limit: from the bytes held when there are some,
// otherwise from the path.
bool importReadStored(const std::string* held, const std::string& path, google::protobuf::MessageLite& message,
                      const char* type, VelkProtocolMessage::ObjectInfo* info)
{
    if(held == nullptr)
        return SoundLibrary::CheckStoredMessageSizes(path, true) &&
               StorableObjectBase::ReadFromFileStatic(path, message, type, 0, info);
    CodedStreamInput input;
    return SoundLibrary::CheckStoredMessageSizesInBuffer(*held, true) &&
           input.OpenBuffer(reinterpret_cast<const unsigned char*>(held->data()), (int) held->size()) &&
           StorableObjectBase::ReadFromStreamStatic(input, message, type, 0, info);
}

// The entries of a folder of the library, listed beneath the library's own folder without following a link: its
// folders, its regular files, and its links (at a folder's place or a file's); hidden names are not the walk's.
// False, said with the folder on the way that refuses, when it cannot be listed.
bool importListLibraryFolder(const LibraryFolder& library, const std::string& folder,
                             std::vector<std::filesystem::path>& files, std::vector<std::filesystem::path>& folders,
                             std::vector<std::string>& links)
{
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    if(!library.List(folder, names, &types))
    {
        const int error = errno;
        if(error != ENOENT)
            std::cerr << "The sound library cannot read its folder: " << library.FolderProblem(folder, error) << ".\n";
        return false;
    }
    for(size_t k = 0; k < names.size(); ++k)
    {
        if(names[k].rfind('.', 0) == 0)
            continue;
        const std::filesystem::path path = std::filesystem::path(folder) / names[k];
        unsigned char type = types[k];
        struct stat status
        {
        };
        if(type == DT_UNKNOWN && library.Status(path.string(), status))
            type = S_ISDIR(status.st_mode)   ? DT_DIR
                   : S_ISLNK(status.st_mode) ? DT_LNK
                   : S_ISREG(status.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
        if(type == DT_DIR)
            folders.push_back(path);
        else if(type == DT_REG)
            files.push_back(path);
        else if(type == DT_LNK)
            links.push_back(path.string());
    }
    return true;
}

// The folder walk's progress item, deleted under the context lock however the walk ends.
class ImportFolderProgress
{
public:
    ImportFolderProgress(Context* context, const Poco::Path& folder) : owner(context)
    {
        if(owner == nullptr)
            return;
        const std::string text = "Importing Files In \"" + folder.toString() + "\"";
        const int total = FileUtil::CountFilesInPath(folder, true);
        auto lock = importLockContext(owner);
        item = std::make_unique<GlobalProgressItem>(owner, text.c_str(), total);
    }
    ~ImportFolderProgress()
    {
        if(item == nullptr)
            return;
        auto lock = importLockContext(owner);
        item.reset();
    }
    ImportFolderProgress(const ImportFolderProgress&) = delete;
    ImportFolderProgress& operator=(const ImportFolderProgress&) = delete;

    void Advance()
    {
        if(item == nullptr)
            return;
        auto lock = importLockContext(owner);
        item->IncrementCurrentProgressValue(1);
    }

private:
    Context* const owner;
    std::unique_ptr<GlobalProgressItem> item;
};
} // namespace

Poco::Path SoundLibrary::AbsoluteImportPath(const Poco::Path& path)
{
    const std::string text = path.toString();
    if(text.empty() || text[0] == '/')
        return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(text, error);
    return error ? path : Poco::Path(absolute.string());
}

std::string SoundLibrary::RelativeImportPath(const std::string& folder, const std::string& filePath)
{
    const size_t start = importRootText(Poco::Path(folder)).size() + 1;
    return start <= filePath.size() ? filePath.substr(start) : std::string();
}

bool SoundLibrary::ImportFilesFromFolder(const ImportOption& given, ImportResult& result)
try
{
    ImportOption option = given;
    option.path = AbsoluteImportPath(given.path);
    const WriteLock writing = LockForWriting("import");
    if(!writing)
        return false;
    if(!HasDatabase())
        return false;
    if(!option.allow_internal_source && IsPathUnderFileSystem(option.path))
        return false;
    ImportContext context(option, result, importRootText(option.path));
    return CompleteImportRun(
        context, [&] { return DoImportFilesFromFolder(option.path, context, option.move_files ? Move : Copy); },
        [&]
        {
            for(const ImportedSampleLibrary& entry : context.mImportedSampleLibraries)
            {
                AddSampleCollection(entry.uuid, true);
                SetSampleCollectionPreload(Poco::UUID(entry.uuid), entry.preload);
            }
        });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ImportFile(const ImportOption& option, ImportResult& result)
try
{
    const WriteLock writing = LockForWriting("import");
    if(!writing)
        return false;
    if(IsPathUnderFileSystem(option.path))
        return false;
    return ImportFileInternal(option, result);
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ImportFileInternal(const ImportOption& given, ImportResult& result)
{
    if(!HasDatabase())
        return false;
    ImportOption option = given;
    option.path = AbsoluteImportPath(given.path);
    ImportContext context(option, result);
    return CompleteImportRun(
        context, [&] { return DoImportFile(Poco::File(option.path), context, option.move_files ? Move : Copy); },
        [&] { result.num_files_imported = 1; });
}

bool SoundLibrary::CompleteImportRun(ImportContext& context, const std::function<bool()>& walk,
                                     const std::function<void()>& onCommit)
{
    const ImportOption& option = context.mOption;
    WriteRun run(*this, context);
    const bool committed = run.Complete(
        walk,
        [&]
        {
            if(run.Committed())
                onCommit();
            SynchronizeFileSystemWithProgress(option.context);
            NotifyChangesInImport(context);
        },
        option.dry_run ? WriteRun::Telling::WhateverTheOutcome : WriteRun::Telling::OnCommit);
    if(!committed && !option.dry_run)
        SynchronizeFileSystemWithProgress(option.context); // the rows of a run that rolled back go untold
    return committed;
}

bool SoundLibrary::DoImportFilesFromFolder(const Poco::Path& folder, ImportContext& context, CopyOption copyOption)
{
    ImportFolderProgress progress(context.mOption.context, folder);
    std::vector<std::filesystem::path> files, folders;
    if(mFolder.Contains(folder.toString()))
    {
        // A folder of the library (a rebuild's walk) is listed beneath its own folder; a link in it is never
        // followed: it is said, and taken as a file that does not read.
        std::vector<std::string> links;
        if(!importListLibraryFolder(mFolder, folder.toString(), files, folders, links))
            return false;
        for(const std::string& link : links)
        {
            LibraryFolder::Place place;
            const std::string what = mFolder.Find(link, place) ? LibraryFolder::KindAt(place.Folder(), place.Name())
                                                               : std::string("a symbolic link");
            std::cerr << "The sound library reads nothing through '" << link << "': it is " << what
                      << ", which the library does not follow.\n";
            UnreadLibraryFile(context, link);
        }
    }
    else
        try
        {
            for(const auto& entry : std::filesystem::directory_iterator(folder.toString()))
            {
                if(entry.path().filename().string().rfind('.', 0) == 0)
                    continue;
                // A link to a folder is not descended: a link loop would never end. Every link is a file of the
                // walk, taken as a copy of the regular file it names or skipped with its reason.
                std::error_code error;
                const bool isLink = entry.is_symlink(error);
                const bool isFolder = entry.is_directory(error);
                if(isFolder && !isLink)
                    folders.push_back(entry.path());
                else if(isLink || entry.is_regular_file(error))
                    files.push_back(entry.path());
            }
        }
        catch(const std::exception&)
        {
            return false; // the folder cannot be listed
        }

    // Unreadable or foreign files answer false and are skipped. An error raised here (a file that could not be
    // placed, a database error) ends the whole import, whose rows then roll back.
    const auto skip = [&](const std::filesystem::path& path) {
        context.mResult.skipped_files.push_back(
            Utf8Util::ToValid(RelativeImportPath(context.mRootPath, path.string())));
    };
    for(const auto& file : files)
    {
        if(DoImportFile(Poco::File(file.string()), context, copyOption))
            ++context.mResult.num_files_imported;
        else
            skip(file);
        progress.Advance();
        if(!SyncStagedFiles(context, false))
            throw std::runtime_error("Unable to sync the files of \"" + folder.toString() + "\" to the library");
    }
    // A sub-folder that cannot be walked is skipped and listed; its parent's result stays (not in a rebuild).
    for(const auto& subFolder : folders)
    {
        if(!DoImportFilesFromFolder(Poco::Path(subFolder.string()), context, copyOption) &&
           !UnreadLibraryFile(context, subFolder.string()))
            skip(subFolder);
        progress.Advance();
    }
    return true;
}

bool SoundLibrary::DoImportFile(const Poco::File& file, ImportContext& context, CopyOption copyOption)
{
    const std::string path = file.path();
    // The source is opened once; what is read of it, and the copy placed in the library, come from that file.
    ImportSource source;
    {
        std::string reason;
        if(!OpenImportSource(path, source, reason))
        {
            if(reason.empty() && !context.mRebuilding)
                reason = LibraryFileProblem::CannotRead(path, source.openError);
            if(!reason.empty())
                ListSkippedRecord(context, importOrigin(context.mRootPath, path), Poco::UUID::null(), reason);
            else if(source.descriptor < 0)
                return UnreadLibraryFile(context, path);
            return false;
        }
    }
    ImportSource* const outerSource = context.mSource;
    context.mSource = &source;
    const ImportRestoreOnExit<ImportSource> scope{context.mSource, outerSource};
    const ImportOption& option = context.mOption;

    const Poco::UUID uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(path));
    VelkUuid collection;
    const bool bankFile = CollectionIds::NamesFlatBankFile(uuid);
    if((bankFile || CollectionIds::NamesCollectionFile(uuid)) && CollectionIds::ToMakerId(uuid, collection))
    {
        // One file per bank or collection, named by its id and nothing else: another version of it beside it (in
        // another letter case, or with a suffix such as ".old" or " (1)") would leave rows of both.
        const char* kind = bankFile ? "bank" : "collection";
        const auto refuse = [&](const std::string& reason)
        {
            ListSkippedRecord(context, importOrigin(context.mRootPath, path), uuid, reason);
            return false;
        };
        if(!FileNameIsCollectionFileId(path, uuid))
            return refuse(std::string("its name holds more than the id of the ") + kind + " it names");
        if(context.mCollectionFilesTaken.count(uuid) != 0)
            return refuse(std::string("another file of this import names the same ") + kind);
        if(bankFile)
        {
            ++context.mResult.num_pcm_bank_files_imported;
            if(option.dry_run)
                return context.mCollectionFilesTaken.insert(uuid).second;
            const bool preload = option.preload_imported_banks || GetSampleCollectionPreload(uuid);
            if(!DoImportFlatSampleBank(file, collection, context))
                return false;
            // As for any stored file: rows whose file is not in the library are rolled back with the import.
            if(StageImportedFile(context, copyOption, GetFilePathForUuid(uuid), source) != Staging::Staged)
                throw std::runtime_error("Unable to place \"" + path + "\" in the library");
            context.mImportedSampleLibraries.push_back({collection, preload});
            return context.mCollectionFilesTaken.insert(uuid).second;
        }
        ++context.mResult.num_pcm_bank_files_imported;
        if(option.dry_run)
            return context.mCollectionFilesTaken.insert(uuid).second;
        // A rebuild reads its items from the bytes read here, so that a file that does not open again is not taken
        // for one without items; an import walks the file and reads it once more to stage it.
        if(context.mRebuilding && !ReadImportSource(context, source))
            return UnreadLibraryFile(context, path);
        if(!DoImportCollectionFile(file, collection, context))
            return false;
        if(StageImportedFile(context, copyOption, GetFilePathForUuid(uuid), source) != Staging::Staged)
            throw std::runtime_error("Unable to place \"" + path + "\" in the library");
        return context.mCollectionFilesTaken.insert(uuid).second;
    }

    if(importEndsWith(path, ".defaults"))
    {
        if(option.dry_run)
        {
            if(!DefaultsManager::GetDefaultsFileType(Poco::Path(path).getFileName()).empty())
                return true;
        }
        else if(DefaultsManager* defaults = DefaultsManager::GetInstance();
                defaults != nullptr && defaults->ImportDefaultsFile(Poco::Path(path), true))
        {
            return true;
        }
    }

    // A stored file is taken in only as the library's reads take it back: as long as its header declares, within
    // the limit of a sound. Checked before anything of it is read whole, staged or renamed.
    if(!context.mRebuilding && copyOption != KeepInPlace)
    {
        std::string problem;
        if(!LibraryFile::CheckLength(source.descriptor, (uint64_t) source.status.st_size, problem, &source.layout))
        {
            ListSkippedRecord(context, importOrigin(context.mRootPath, path), Poco::UUID::null(),
                              "the file '" + path + "' is not imported: " + problem);
            return false;
        }
    }
    std::string type;
    if(!ReadImportSource(context, source, copyOption))
        return UnreadLibraryFile(context, path);
    if(!ReadImportSourceType(source, type))
        return false;
    if(type == "SoundList")
        return DoImportSoundList(file, context);
    if(type == "ObjectInfo")
        return DoImportObjectInfo(file, context);
    if(type == "PCM")
        ++context.mResult.num_pcm_bank_files_imported;
    return DoImportFileToDatabase(file, type, context, copyOption);
}

bool SoundLibrary::DoImportSoundList(const Poco::File& file, ImportContext& context)
{
    VelkProtocolMessage::SoundList list;
    VelkProtocolMessage::ObjectInfo info;
    if(!importReadStored(HeldImportBytes(context), file.path(), list, "SoundList", &info))
        return false;
    return DoImportFileToDatabase(file, "SoundList", context, Copy);
}

bool SoundLibrary::DoImportObjectInfo(const Poco::File& file, ImportContext& context)
{
    VelkProtocolMessage::ObjectInfo info;
    if(!importReadStored(HeldImportBytes(context), file.path(), info, "ObjectInfo", nullptr))
        return false;
    const Poco::UUID uuid = importUuidOfInfo(info);
    if(uuid.isNull())
        return false;
    LibraryRecordText::MakeValid(info);
    std::string refusal = LibraryRecordText::RefusalOf(info);
    if(refusal.empty())
        refusal = LibraryRecordText::RefusalOfRecordSize(info); // the file takes it whole
    if(!refusal.empty())
    {
        ListSkippedRecord(context, Utf8Util::ToValid(Poco::Path(file.path()).getFileName()), uuid, refusal);
        return false;
    }
    ++context.mResult.num_object_infos_updated;
    if(context.mOption.dry_run)
        return true;

    Record record;
    if(!mDatabase->ReadRecordWithKey(ImportDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), record))
        return false;
    const int64_t readId = record.id();
    const Record before = record;
    // The row is noted as changed only once the information is in place; a failure puts the row back, so that a
    // walk which skips the file commits neither the row nor a notice of it.
    const auto refuse = [&]
    {
        mDatabase->WriteRecord(before);
        NoteNameWritten(context, before);
        --context.mResult.num_object_infos_updated;
        return false;
    };
    const auto applied = [&]
    {
        context.mChangedRowIds.AddRange({readId, readId + 1});
        return true;
    };
    KeepRowTies(record, info);
    *record.mutable_info() = info;
    mDatabase->WriteRecord(record);
    NoteNameWritten(context, record);
    const int64_t writtenId = record.id() != 0 ? record.id() : mDatabase->GetLastInsertID();
    if(writtenId != readId)
        return refuse();
    if(record.data_type() == ImportDb::DATA_TYPE_SAMPLE || record.data_type() == ImportDb::DATA_TYPE_MULTISAMPLE)
        return applied();
    // The rewrite is staged like any file of the run: it takes the file's place only with the row's commit.
    const std::string target = GetFilePathForUuid(uuid).toString();
    std::string staged = FindStagedFile(context, target);
    if(staged.empty() || context.mPlacements->Find(staged)->renamed) // a renamed source is never written into
    {
        std::string bytes, problem; // a link, anything but a regular file, or a file over its length: refused
        int error = 0;
        if(!LibraryFile::Read(mFolder, FileOfLibraryPathInRun(context, target), bytes, problem, error) ||
           !StageImportedBytes(context, Poco::Path(target), bytes, &staged))
            return refuse();
    }
    if(!StorableObjectBase::WriteObjectInfoToFile(staged, info, LinkedTarget::ReplaceLink))
        return refuse();
    AnnounceAfterCommit(context,
                        [this, owner = context.mOption.context, writtenId]
                        {
                            auto lock = importLockContext(owner);
                            NotifyRefreshObjectInPool(writtenId);
                        });
    return applied();
}

bool SoundLibrary::DoImportFileToDatabase(const Poco::File& file, const std::string& payloadType,
                                          ImportContext& context, CopyOption copyOption)
{
    const ImportOption& option = context.mOption;
    const std::string path = file.path();
    ImportSource* const source = context.mSource;
    if(source == nullptr || source->path != path || !source->read)
        return false; // DoImportFile opens and reads the source
    Record record;
    if(!ReadImportSourceInfo(*source, *record.mutable_info()))
        return false;
    const DataType type = (DataType) GetDatabaseTypeForStoragePayloadType(payloadType);
    bool updated = false;
    const Poco::UUID uuid = UpdateUuidAndNameForImportRecord(type, *record.mutable_info(), context, updated);
    const bool uuidUpdated = updated;

    // Only bank and collection files, and a bank's "PCM" data named by its own id (collection type 4), may be
    // placed in the collection folder: any other file there would overwrite a collection's file.
    bool type4 = false;
    const bool intoCollectionFolder = importMapsToCollectionFolder(uuid, &type4);
    if(copyOption != KeepInPlace && intoCollectionFolder &&
       (!MayPlaceInCollectionFolder(uuid, payloadType) || UuidUtil::GetUuidFromFilePath(Poco::Path(path)) != uuid))
        return false;

    if(!HashImportSourceWhereCompared(context, *source, uuid))
        return SkipChangedImportSource(context, *source, uuid);
    MD5Hash hash = source->hash;
    Record existing;
    if(option.ignore_rating &&
       mDatabase->ReadRecordWithKey(ImportDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), existing) &&
       existing.info().rating() != record.info().rating())
    {
        record.mutable_info()->set_rating(existing.info().rating());
        updated = true; // the copy placed in the library keeps the library's rating too
        if(!HoldImportSource(*source))
            return SkipChangedImportSource(context, *source, uuid);
        std::string rewritten;
        if(!StorableObjectBase::WriteObjectInfoToBuffer(rewritten, source->bytes, record.info()))
            return false;
        CheckBufferMD5(rewritten, hash);
    }

    const bool placing = copyOption != KeepInPlace && !option.dry_run;
    // The row is taken back when its copy cannot carry its new id, or when the source turns out to have changed
    // since it was read (possible for a move, which links the file, and for a source not held).
    ImportRecordSnapshot snapshot;
    if(placing && (uuidUpdated || copyOption == Move || !source->held))
        snapshot = TakeImportRecordSnapshot(uuid, context);
    const bool accepted = DoImportRecord(payloadType, path, record, context, source->hashed ? &hash : nullptr);
    if(!placing || !accepted)
        return true;
    // A file without a row of its own ("PCM" of an unknown kind) is placed only as a bank's data.
    if(type == 0 && !intoCollectionFolder)
        return true;

    // A held source whose record changed is staged as its bytes with the record written into them. A copy that
    // cannot carry its new record (its bytes do not take it, or it would not fit) stays as it was read when only the
    // library's rating was kept; one that would carry the identity of another sound is taken back, with its row.
    const Poco::Path target = GetFilePathForUuid(uuid);
    std::string rewritten, staged;
    Staging staging = Staging::Failed;
    // A record the library could not read back from the file is not written into it.
    const std::string refusal = updated ? LibraryRecordText::RefusalOfRecordSize(record.info()) : std::string();
    if(updated && source->held && refusal.empty() &&
       StorableObjectBase::WriteObjectInfoToBuffer(rewritten, source->bytes, record.info()))
        staging = StageImportedFile(context, copyOption, target, *source, &rewritten, &staged);
    if(!refusal.empty() && uuidUpdated)
    {
        UndoImportRecord(snapshot, uuid, record, context);
        ListSkippedRecord(context, importOrigin(context.mRootPath, path), uuid, refusal);
        return true; // refused as the record checks refuse: listed, nothing written
    }
    if(updated && source->held && staging == Staging::Failed && uuidUpdated)
    {
        UndoImportRecord(snapshot, uuid, record, context);
        return false;
    }
    if(staging == Staging::Failed)
        staging = StageImportedFile(context, copyOption, target, *source, nullptr, &staged, updated);
    if(staging == Staging::SourceChanged)
    {
        UndoImportRecord(snapshot, uuid, record, context);
        return SkipChangedImportSource(context, *source, uuid);
    }
    // Its row is already written: a file that cannot be placed fails the import, which rolls the row back,
    // rather than leave a row without its file.
    if(staging != Staging::Staged)
        throw std::runtime_error("Unable to place \"" + path + "\" in the library");
    const std::string written = staged.empty() ? target.toString() : staged;
    if(updated && !source->held && refusal.empty() &&
       !StorableObjectBase::WriteObjectInfoToFile(written, record.info(), LinkedTarget::ReplaceLink) && uuidUpdated)
    {
        UnstageImportedFile(context, staged);
        UndoImportRecord(snapshot, uuid, record, context);
        return false;
    }
    AnnounceAfterCommit(context, [this, id = record.id()] { NotifyRefreshObjectInPool(id); });
    return true;
}

bool SoundLibrary::UnreadLibraryFile(ImportContext& context, const std::string& path)
{
    if(!context.mRebuilding)
        return false;
    if(!context.mRebuildMarked)
        throw std::runtime_error("The library file \"" + path + "\" cannot be read");
    context.mUnreadFiles = true;
    context.mUnreadPaths.push_back(path);
    ListSkippedRecord(context, Utf8Util::ToValid(Poco::Path(path).getFileName()), Poco::UUID::null(),
                      "it cannot be read");
    return false;
}

bool SoundLibrary::SkipChangedImportSource(ImportContext& context, const ImportSource& source, const Poco::UUID& uuid)
{
    ListSkippedRecord(context, importOrigin(context.mRootPath, source.path), uuid, "it changed while it was imported");
    return false;
}

bool SoundLibrary::MayPlaceInCollectionFolder(const Poco::UUID& uuid, const std::string& payloadType)
{
    bool type4 = false;
    return !importMapsToCollectionFolder(uuid, &type4) || (type4 && payloadType == "PCM");
}

Poco::UUID SoundLibrary::UpdateUuidAndNameForImportRecord(DataType type, VelkProtocolMessage::ObjectInfo& info,
                                                          ImportContext& context, bool& updated)
{
    const Poco::UUID uuid = importUuidOfInfo(info);
    if(uuid.isNull() || (context.mOption.make_unique && !info.write_protected()))
    {
        if(!uuid.isNull() && mDatabase->GetFirstIdMatchingDataTypeAndName(type, info.name()) != 0)
            MakeUniqueName(context, type, info);
        const Poco::UUID fresh = Poco::UUIDGenerator::defaultGenerator().createOne();
        info.set_uuid(importUuidBytes(fresh));
        updated = true;
        return fresh;
    }
    updated = false;
    return uuid;
}

bool SoundLibrary::DoImportRecord(const std::string& payloadType, const std::string& filePath, Record& record,
                                  ImportContext& context, MD5Hash* hash)
{
    ImportResult& result = context.mResult;
    const Poco::UUID uuid = importUuidOfInfo(record.info());
    if(uuid.isNull())
        return false;
    const int type = GetDatabaseTypeForStoragePayloadType(payloadType);
    if(type == 0)
        return payloadType == "PCM";
    record.set_data_type((DataType) type);
    // The rows of a file that waits for its library path name that path.
    const std::string& named =
        !context.mWaitingFile.empty() && filePath == context.mWaitingFile ? context.mWaitingTarget : filePath;
    // File names are bytes: text fields take them as UTF-8, a Latin-1 name converted.
    record.mutable_info()->set_original_file_path(Utf8Util::ToValid(Poco::Path(named).getFileName()));
    const std::string rel = Utf8Util::ToValid(
        context.mRootPath.empty() || named.empty() ? named : RelativeImportPath(context.mRootPath, named));
    // The check reads the row of the record's id; the import goes on from that row.
    Record existing;
    bool found = false;
    const std::string refusal = CheckImportRecord(payloadType, record, context, existing, found);
    if(!refusal.empty())
    {
        ListSkippedRecord(context, rel.empty() ? "\"" + record.info().name() + "\"" : rel, uuid, refusal);
        return false;
    }
    if(context.mOwner.kind != ImportRecordOwner::Loose)
        context.mOwner.seen.insert(uuid);

    const int64_t existingId = found ? existing.id() : 0;
    if(found && existing.info().write_protected() &&
       existing.info().last_modified_unix_time() > record.info().last_modified_unix_time())
    {
        ImportedRecord refused;
        refused.uuid = uuid;
        refused.row_id = existingId;
        refused.name = record.info().name();
        refused.file = {rel};
        refused.file_difference = {false};
        refused.already_existed = true;
        AddImportedRecord(context, std::move(refused));
        return false;
    }

    record.set_id(existingId);
    if(!context.mOption.dry_run)
    {
        record.set_id(mDatabase->WriteRecord(record));
        NoteNameWritten(context, record);
    }
    const int64_t id = record.id();
    const bool existed = existingId != 0;
    if(type == ImportDb::DATA_TYPE_SAMPLE || type == ImportDb::DATA_TYPE_MULTISAMPLE)
    {
        if(existed)
        {
            ++result.num_records_updated;
            context.mChangedRowIds.AddRange({id, id + 1});
        }
        else
        {
            ++result.num_records_imported;
            context.mAddedRowIds.AddRange({id, id + 1});
        }
        return true;
    }

    bool changed = existed;
    if(hash != nullptr)
    {
        auto known = context.mFileHashes.find(uuid);
        if(known == context.mFileHashes.end())
        {
            known = context.mFileHashes.emplace(uuid, MD5Hash{}).first;
            if(existed)
                CheckMD5(context.mOption.context,
                         Poco::Path(FileOfLibraryPathInRun(context, GetFilePathForUuid(uuid).toString())),
                         known->second);
            else
                known->second = *hash;
        }
        changed = !(*hash == known->second);
    }

    if(ImportedRecord* entry = FindImportedRecord(context, uuid))
    {
        entry->file.push_back(rel);
        entry->file_difference.push_back(changed);
        const bool wasUpdated = entry->is_updated;
        entry->is_updated = changed;
        entry->has_variation = entry->has_variation || changed;
        if(!existed)
        {
            ++result.num_records_imported;
            context.mAddedRowIds.AddRange({id, id + 1});
        }
        else if(!wasUpdated && changed)
        {
            ++result.num_records_updated;
            context.mChangedRowIds.AddRange({id, id + 1});
        }
        else if(wasUpdated && !changed)
        {
            --result.num_records_updated;
            context.mChangedRowIds.RemoveRange({id, id + 1});
        }
        return true;
    }

    ImportedRecord added;
    added.uuid = uuid;
    added.row_id = id;
    added.name = record.info().name();
    added.file = {rel};
    added.file_difference = {changed};
    added.has_variation = added.is_updated = changed;
    added.already_existed = existed;
    AddImportedRecord(context, std::move(added));
    if(!existed)
    {
        ++result.num_records_imported;
        context.mAddedRowIds.AddRange({id, id + 1});
    }
    else if(changed)
    {
        ++result.num_records_updated;
        context.mChangedRowIds.AddRange({id, id + 1});
    }
    return true;
}

bool SoundLibrary::ImportFromBuffer(const std::string& buffer, const ImportOption& option, ImportResult& result)
try
{
    const WriteLock writing = LockForWriting("import");
    if(!writing)
        return false;
    if(!HasDatabase())
        return false;
    ImportContext context(option, result);
    return DoImportFromBuffer(buffer, "the buffer", context, [&] { NotifyChangesInImport(context); });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ImportFromBuffers(const std::vector<std::string>& buffers, const ImportOption& option,
                                     ImportResult& result, int)
try
{
    if(buffers.empty())
        return true; // nothing to import, also while the library cannot be written
    const WriteLock writing = LockForWriting("import");
    if(!writing)
        return false;
    if(!HasDatabase())
        return false;
    ImportContext context(option, result);
    bool ok = true;
    for(size_t index = 0; index < buffers.size(); ++index)
    {
        try
        {
            ok = DoImportFromBuffer(buffers[index], "the buffer at index " + std::to_string(index), context, nullptr);
        }
        catch(const std::exception&)
        {
            ok = false; // a database error: that buffer's run rolled back, the ones before it stay
        }
        if(!ok)
            break;
    }
    // Once for the buffers, each a run of its own, so no run tells it: also after a failure, the buffers committed
    // before it are announced (the failed one's row is taken out of the sets as it is undone).
    if(!option.dry_run)
        NotifyChangesInImport(context);
    return ok;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DoImportFromBuffer(const std::string& buffer, const std::string& name, ImportContext& context,
                                      const std::function<void()>& tell)
{
    const ImportOption& option = context.mOption;
    // Taken in only as the library's reads take a stored file back: as long as its header declares, within the
    // limit of a sound.
    std::string problem;
    if(!LibraryFile::CheckLength(buffer, problem))
    {
        const std::string reason = name + " is not imported: " + problem;
        std::cerr << "The sound library's import: " << reason << ".\n" << std::flush;
        ListSkippedRecord(context, name, Poco::UUID::null(), reason);
        return false;
    }
    std::string type;
    if(!CheckStoredMessageSizesInBuffer(buffer, true) ||
       !StorableObjectBase::ReadFirstPayloadTypeFromBuffer(buffer, &type))
        return false;
    Record record;
    if(!StorableObjectBase::ReadObjectInfoFromBuffer(buffer, record.mutable_info()))
        return false;
    const DataType dataType = (DataType) GetDatabaseTypeForStoragePayloadType(type);
    bool updated = false;
    const Poco::UUID uuid = UpdateUuidAndNameForImportRecord(dataType, *record.mutable_info(), context, updated);
    // Buffers come from clients: one must never name a file in the collection folder (a collection's file, or a
    // bank's PCM data or precache file); only bank and collection imports place files there.
    bool type4 = false;
    if(importMapsToCollectionFolder(uuid, &type4))
        return false;

    bool ratingReplaced = false;
    Record existing;
    if(option.ignore_rating &&
       mDatabase->ReadRecordWithKey(ImportDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), existing) &&
       existing.info().rating() != record.info().rating())
    {
        record.mutable_info()->set_rating(existing.info().rating());
        ratingReplaced = true;
    }
    // A record the library could not read back from the bytes is refused as the record checks refuse one.
    const std::string refusal =
        ratingReplaced || updated ? LibraryRecordText::RefusalOfRecordSize(record.info()) : std::string();
    if(!refusal.empty())
    {
        ListSkippedRecord(context, name, uuid, refusal);
        return true;
    }
    std::string rewritten;
    if((ratingReplaced || updated) && !StorableObjectBase::WriteObjectInfoToBuffer(rewritten, buffer, record.info()))
        return false; // the bytes could not carry the record's identity or rating
    const std::string& data = ratingReplaced || updated ? rewritten : buffer;
    MD5Hash hash;
    CheckBufferMD5(data, hash);

    // The object information's own path stands for the file's path.
    const std::string filePath = record.info().original_file_path();
    if(option.dry_run)
    {
        DoImportRecord(type, filePath, record, context, &hash);
        return true;
    }
    const ImportRecordSnapshot snapshot = TakeImportRecordSnapshot(uuid, context);
    // Each buffer is a run of its own.
    bool written = false;
    bool committed = false;
    {
        WriteRun run(*this, context);
        committed = run.Complete(
            [&]
            {
                // A refused record, or a kind without a row of its own ("PCM"), leaves no file behind either.
                if(!DoImportRecord(type, filePath, record, context, &hash) || dataType == 0)
                    return true;
                std::string staged;
                written = StageImportedBytes(context, GetFilePathForUuid(uuid), data, &staged);
                return written;
            },
            [&]
            {
                if(written)
                {
                    auto lock = importLockContext(option.context);
                    NotifyRefreshObjectInPool(record.id());
                }
                if(tell)
                    tell();
            });
    }
    if(!committed)
    {
        // A row without its bytes: undone, and neither counted nor announced.
        UndoImportRecord(snapshot, uuid, record, context);
        return false;
    }
    return true;
}
} // namespace Orvane
