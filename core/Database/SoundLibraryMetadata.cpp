// The sound library's metadata operations: the example record of a selection, metadata and tag edits, object
// information updates by UUID, and the name stored inside a sound's own file.
#include "Database/LibraryFile.h"
#include "Database/LibraryRebuild.h"
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"
#include "Database/SoundList.pb.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "File/BinaryFileRead.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/ReplacingFileWriter.h"
#include "Storage/StorableObjectBase.h"
#include "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.pb.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/Modulator/TrebbPhysics/TrebbPhysics.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/SampleSequencer/SampleSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace Orvane
{
namespace
{
namespace MetadataDb = VelkProtocolMessage::SoundDatabase;

StringParameterDescriptor NotesParameterDescriptor("Sound List Notes", 1024);

// Puts the name into the message M of a stored file's bytes, M stored under typeName at version (the message's
// current one); see ChangeNameParameterInFile.
template <typename M, int version>
SoundLibrary::NameChange metadataRenameInBytes(const std::string& bytes, const char* typeName, const std::string& name,
                                               std::string& renamed)
{
    static_assert(version == M::CURRENT_VERSION);
    M message;
    VelkProtocolMessage::ObjectInfo info;
    CodedStreamInput input;
    if(bytes.size() > (size_t) std::numeric_limits<int>::max() ||
       !input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size()) ||
       !StorableObjectBase::ReadFromStreamStatic(input, message, typeName, version, &info))
        return SoundLibrary::NameChange::NotRead;
    message.set_name(name);
    // Written, a message over the readers' limit could not be loaded again.
    if(message.ByteSizeLong() > SoundLibrary::MaxStoredMessageBytes)
        return SoundLibrary::NameChange::TooLong;
    try
    {
        std::stringstream stream;
        CodedStreamOutput output;
        output.Open(&stream);
        if(!StorableObjectBase::WriteToStreamStatic(output, message, typeName, version, &info) || !output.Close())
            return SoundLibrary::NameChange::NotWritten;
        renamed = stream.str();
    }
    catch(const std::exception&)
    {
        return SoundLibrary::NameChange::NotWritten;
    }
    return SoundLibrary::NameChange::Changed;
}

// The data types whose stored message holds the sound's name (field "name": number 7 in TimingLane, 2 in
// RhythmicStepGeneratorLane, 1 in the others): the message, its storage type name and its storage version.
struct MetadataNamedMessage
{
    int type;
    const char* typeName;
    int version;
    SoundLibrary::NameChange (*rename)(const std::string& bytes, const char* typeName, const std::string& name,
                                       std::string& renamed);
};

#define METADATA_NAMED(dataType, Message, version)                                                                     \
    {                                                                                                                  \
        MetadataDb::dataType, #Message, version, metadataRenameInBytes<VelkProtocolMessage::Message, version>          \
    }

const MetadataNamedMessage metadataNamedMessages[] = {
    METADATA_NAMED(DATA_TYPE_MULTISAMPLE_SET, MultiSampleSet, 1),
    METADATA_NAMED(DATA_TYPE_PROGRAM, Program, 2),
    METADATA_NAMED(DATA_TYPE_PERFORMANCE, Performance, 2),
    METADATA_NAMED(DATA_TYPE_SCALE, Scale, 0),
    METADATA_NAMED(DATA_TYPE_SAMPLE_SEQUENCER, SampleSequencer, 0),
    METADATA_NAMED(DATA_TYPE_STEP_SEQUENCER, StepSequencer, 1),
    METADATA_NAMED(DATA_TYPE_CLASSIC_VECTOR_EG, ClassicVectorEG, 0),
    METADATA_NAMED(DATA_TYPE_EFFECT, Effect, 0),
    METADATA_NAMED(DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, RhythmicStepGeneratorMasterControl, 0),
    METADATA_NAMED(DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, TimingLane, 0),
    METADATA_NAMED(DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, RhythmicStepGeneratorLane, 0),
    METADATA_NAMED(DATA_TYPE_SOUND_LIST, SoundList, 0),
    METADATA_NAMED(DATA_TYPE_MULTI_LANE_STEP_SEQUENCER, MultiLaneStepSequencer, 0),
    METADATA_NAMED(DATA_TYPE_TREBB_PHYSICS, TrebbPhysics, 0),
};
#undef METADATA_NAMED

const MetadataNamedMessage* metadataNamedMessageOf(int type)
{
    for(const MetadataNamedMessage& named : metadataNamedMessages)
        if(named.type == type)
            return &named;
    return nullptr;
}

void metadataSayNotChanged(const std::string& path)
{
    std::cerr << "The name inside '" << path << "' could not be changed: its rewrite could not be written; the "
              << "file is as it was.\n";
}

// Why a name may not go into a stored message (NameChange::TooLong).
std::string metadataNameTooLong(const std::string& path)
{
    return "the new name would make the stored message of '" + path + "' longer than the " +
           std::to_string(SoundLibrary::MaxStoredMessageBytes) + " bytes the library reads back";
}

// Said when a library file cannot be read for its rewrite: the run then writes neither its row nor its file.
void metadataSayNotRewritten(const std::string& path, const std::string& problem)
{
    std::cerr << "The file of the sound '" << path << "' cannot be rewritten, so its row and file are left as they "
              << "were: " << problem << ".\n";
}

// The UUID held by the info; nil when its field does not hold 16 bytes.
Poco::UUID metadataUuidOfInfo(const VelkProtocolMessage::ObjectInfo& info)
{
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(info.uuid(), uuid);
    return uuid;
}

// Whether a sound of the data type keeps a file of its own: samples and multisamples of banks do not.
bool metadataHasOwnFile(int dataType)
{
    return dataType != MetadataDb::DATA_TYPE_SAMPLE && dataType != MetadataDb::DATA_TYPE_MULTISAMPLE;
}

// True, with the reason on standard error, when the text may not be stored (see LibraryRecordText).
bool metadataRefuses(const std::string& refusal)
{
    if(refusal.empty())
        return false;
    std::cerr << "The sound library refuses the edit: " << refusal << ".\n";
    return true;
}

// The text columns of the table and the fields of the object information they hold.
constexpr std::pair<int, const char*> metadataTextColumns[] = {
    {MetadataDb::COLUMN_NAME, "name"},
    {MetadataDb::COLUMN_FILE_PATH, "original_file_path"},
    {MetadataDb::COLUMN_GENRE, "genre"},
    {MetadataDb::COLUMN_INSTRUMENT_MAIN_CATEGORY, "instrument_main_category"},
    {MetadataDb::COLUMN_INSTRUMENT_SUB_CATEGORY, "instrument_sub_category"},
    {MetadataDb::COLUMN_AUTHOR, "author"},
    {MetadataDb::COLUMN_SONG_TITLE, "song_title"},
    {MetadataDb::COLUMN_SONG_ARTIST, "song_artist"},
    {MetadataDb::COLUMN_TAG, "tag"},
    {MetadataDb::COLUMN_COLLECTION_NAME, "collection_name"},
    {MetadataDb::COLUMN_NOTE, "note"},
    {MetadataDb::COLUMN_PRODUCT, "product"},
    {MetadataDb::COLUMN_ADDITIONAL_TYPE, "additional_type"},
};

// The texts of the info that the columns hold, every other field empty.
VelkProtocolMessage::ObjectInfo metadataTextsOfColumns(const VelkProtocolMessage::ObjectInfo& info,
                                                       const std::set<int>& columns)
{
    VelkProtocolMessage::ObjectInfo texts;
    const google::protobuf::Descriptor* descriptor = info.GetDescriptor();
    const google::protobuf::Reflection* reflection = info.GetReflection();
    for(const auto& [column, name] : metadataTextColumns)
    {
        if(columns.count(column) == 0)
            continue;
        const google::protobuf::FieldDescriptor* field = descriptor->FindFieldByName(name);
        if(field->is_repeated())
            for(int i = 0; i < reflection->FieldSize(info, field); ++i)
                reflection->AddString(&texts, field, reflection->GetRepeatedString(info, field, i));
        else
            reflection->SetString(&texts, field, reflection->GetString(info, field));
    }
    return texts;
}

// The tags as stored: valid UTF-8.
std::vector<std::string> metadataValidNames(std::vector<std::string> names)
{
    for(std::string& name : names)
        name = Utf8Util::ToValid(name);
    return names;
}
} // namespace

const StringParameterDescriptor& SoundLibrary::GetNotesParameterDescriptor()
{
    return NotesParameterDescriptor;
}

bool SoundLibrary::ChangeNameParameterInFile(int type, const Poco::Path& path, const std::string& name)
{
    if(metadataNamedMessageOf(type) == nullptr)
        return true; // no stored message with a name of its own
    const std::string file = path.toString();
    if(!CheckStoredMessageSizes(file, true))
        return true; // too large to be parsed: said, and left alone
    std::string bytes;
    if(!ReadRegularFile(file, bytes))
    {
        struct stat status
        {
        };
        if(::stat(file.c_str(), &status) == 0)
            std::cerr << "The name inside '" << file << "' is left as it was: it cannot be read as a regular file.\n";
        return true;
    }
    std::string renamed, readAs;
    switch(ChangeNameParameterInFile(type, bytes, name, renamed, &readAs))
    {
    case NameChange::Changed:
        break;
    case NameChange::NoName:
        return true;
    case NameChange::NotRead:
        std::cerr << "The name inside '" << file << "' is left as it was: the file does not read as a " << readAs
                  << ".\n";
        return true;
    case NameChange::NotWritten:
        metadataSayNotChanged(file);
        return false;
    case NameChange::TooLong:
        std::cerr << "The name inside '" << file << "' is left as it was: " << metadataNameTooLong(file) << ".\n";
        return false;
    }
    ReplacingFileWriter writer(file, LinkedTarget::ReplaceLink);
    bool written = writer.Open(true);
    if(written)
    {
        writer.GetOutput().WriteRaw(renamed.data(), (int) renamed.size());
        written = writer.Commit();
    }
    if(!written)
        metadataSayNotChanged(file);
    return written;
}

SoundLibrary::NameChange SoundLibrary::ChangeNameParameterInFile(int type, const std::string& bytes,
                                                                 const std::string& name, std::string& renamed,
                                                                 std::string* readAs)
{
    const MetadataNamedMessage* named = metadataNamedMessageOf(type);
    if(named == nullptr)
        return NameChange::NoName;
    if(readAs != nullptr)
        *readAs = std::string(named->typeName) + " of version " + std::to_string(named->version);
    return named->rename(bytes, named->typeName, name, renamed);
}

SoundLibrary::Rewrite
SoundLibrary::StageRewrittenFile(ImportContext& context, int dataType, const std::string& path,
                                 VelkProtocolMessage::ObjectInfo& info, NamesLeftAsTheyWere* renaming,
                                 const std::function<void(VelkProtocolMessage::ObjectInfo&)>& change)
{
    // The file as this run last staged it, so that two edits of one sound in a run both hold; else the committed
    // version, which may still wait for its path.
    const std::string current = FileOfLibraryPathInRun(context, path);
    // Every failure is the run's, said with its cause when the run is undone.
    const auto failed = [&](std::string cause)
    {
        if(context.mPlacements != nullptr)
            context.mPlacements->NoteFailure(std::move(cause));
        return Rewrite::Failed;
    };
    // Read only as a regular file (a link is not followed) whose length is what its header declares, within the
    // limit of a sound: otherwise the run writes neither the row nor the file.
    std::string bytes, problem;
    int error = 0;
    if(!LibraryFile::Read(mFolder, current, bytes, problem, error))
    {
        if(error == ENOENT)
            return Rewrite::NoFile;
        return failed(LibraryFileProblem::CannotRead(current, error, problem));
    }
    const bool renames = renaming != nullptr;
    VelkProtocolMessage::ObjectInfo stored;
    std::string rewritten;
    if(!StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &stored))
        return Rewrite::NotTaken;
    if(change)
    {
        info = stored;
        change(info);
    }
    // The file must read back: a record over the readers' limit fails the run, nothing of it written.
    if(const std::string refusal = LibraryRecordText::RefusalOfRecordSize(info); !refusal.empty())
        return failed("the file '" + path + "' cannot take the edit: " + refusal);
    if(!StorableObjectBase::WriteObjectInfoToBuffer(rewritten, bytes, info))
        return Rewrite::NotTaken;
    if(renames)
    {
        // The name inside the stored message follows in the same bytes, so the file is staged once.
        std::string renamed, readAs;
        switch(ChangeNameParameterInFile(dataType, rewritten, info.name(), renamed, &readAs))
        {
        case NameChange::Changed:
            rewritten.swap(renamed);
            break;
        case NameChange::NoName:
            break;
        case NameChange::NotRead:
            if(renaming->count++ == 0)
            {
                renaming->first = path;
                renaming->readAs = readAs;
            }
            break;
        case NameChange::NotWritten:
            metadataSayNotChanged(path);
            return failed("the name inside '" + path + "' could not be written");
        case NameChange::TooLong:
            return failed(metadataNameTooLong(path));
        }
    }
    if(!StageImportedBytes(context, Poco::Path(path), rewritten, nullptr))
    {
        if(renames)
            metadataSayNotChanged(path);
        return failed("the file '" + path + "' could not be staged"); // its cause, when known, was noted first
    }
    return Rewrite::Staged;
}

bool SoundLibrary::RewriteFilesOfRows(const Rows& existing, bool& taken,
                                      const std::function<Rewrite(Record& row, const std::string& path)>& rewrite)
{
    for(int k = 0; k < existing.GetNumRanges(); ++k)
        for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
        {
            Record record;
            if(!mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, record))
                continue;
            const std::string path = GetFilePathForUuid(metadataUuidOfInfo(record.info())).toString();
            const Rewrite rewritten = rewrite(record, path);
            if(rewritten == Rewrite::Failed)
                return false;
            if(rewritten == Rewrite::NotTaken && metadataHasOwnFile(record.data_type()))
            {
                std::cerr << "The file '" + path +
                                 "' has no object information to take the edit of its sound; it is "
                                 "left as it was.\n";
                taken = false;
            }
        }
    return true;
}

bool SoundLibrary::GetExampleRecord(const Rows& rows, std::set<int>& columns, Record& record)
try
{
    const auto reading = BeginRead();
    if(rows.IsEmpty() || !HasReadDatabase() ||
       !mReadDatabase->ReadRecordWithKey(mReadDatabase->GetPrimaryKeyColumn(), rows.GetRange(0).start, record))
    {
        columns.clear();
        return false;
    }
    if(rows.Size() == 1)
        return true;
    // The columns are compared over the rows that exist, which are usually far fewer than the ids named.
    Rows existing;
    mReadDatabase->GetExistingRows(rows, existing);
    std::set<int> common;
    for(const int column : columns)
        if(mReadDatabase->GetNumUniqueValues(existing, column) <= 1)
            common.insert(column);
    columns.swap(common);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::UpdateMetadata(const Rows& rows, std::set<int> columns, const Record& edit)
try
{
    const WriteLock writing = LockForWriting("edit");
    if(!writing)
        return false;
    if(!HasDatabase() || LibraryRebuild(*this).RefusesIdsGivenBefore(rows, "edit"))
        return false;
    Record example = edit;
    LibraryRecordText::MakeValid(example);
    // The rules of every way in, over the texts the edit writes: those of its columns, as the example holds them.
    if(metadataRefuses(LibraryRecordText::RefusalOf(metadataTextsOfColumns(example.info(), columns))))
        return false;
    const bool renaming = columns.count(MetadataDb::COLUMN_NAME) != 0;
    // A file whose stored messages are too large to be rewritten refuses the whole edit before anything is
    // written, without reading the other files.
    Rows existing;
    mDatabase->GetExistingRows(rows, existing);
    const std::map<std::string, std::string> waitingFiles = FindWaitingFiles(mDatabase.get());
    for(int k = 0; k < existing.GetNumRanges(); ++k)
        for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
        {
            Record record;
            if(!mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, record))
                continue;
            const std::string path = GetFilePathForUuid(metadataUuidOfInfo(record.info())).toString();
            BinaryFileRead file;
            std::string problem;
            int error = 0;
            if(LibraryFile::OpenRegular(mFolder, CommittedFileOf(waitingFiles, path), file, problem, error) &&
               !LibraryFile::CheckLength(file, problem))
            {
                metadataSayNotRewritten(path, problem);
                return false;
            }
        }

    // The file keeps its own object information, with the edited columns.
    const auto withEdit = [&](VelkProtocolMessage::ObjectInfo& info)
    {
        Record changed;
        *changed.mutable_info() = info;
        for(const int column : columns)
            if(const SoundDatabase::ColumnTypeHandler* handler = SoundDatabase::GetColumnTypeHandler(column))
                handler->CopyValue(example, changed);
        info = changed.info();
    };
    bool taken = true; // every file that exists took the change
    NamesLeftAsTheyWere left;
    const bool committed = RunEdit(
        nullptr,
        [&](WriteRun&, ImportContext& context)
        {
            mDatabase->UpdateRecords(rows, columns, example);
            return RewriteFilesOfRows(existing, taken,
                                      [&](Record& record, const std::string& path)
                                      {
                                          return StageRewrittenFile(context, record.data_type(), path,
                                                                    *record.mutable_info(), renaming ? &left : nullptr,
                                                                    withEdit);
                                      });
        },
        nullptr,
        [&]
        {
            NotifySoundChanged(rows);
            for(int k = 0; k < existing.GetNumRanges(); ++k)
                for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
                    NotifyRefreshObjectInPool(id);
        });
    // Said once for the whole rename, however many files kept their name.
    if(committed && left.count == 1)
        std::cerr << "The name inside '" << left.first << "' is left as it was: the file does not read as a "
                  << left.readAs << ".\n";
    else if(committed && left.count > 1)
        std::cerr << "The name inside " << left.count << " files is left as it was: they do not read as the stored "
                  << "message of their type at its version (the first, '" << left.first << "', not as a " << left.readAs
                  << ").\n";
    // Committed, the rename is done whatever file waits for the next set-up to take its place (said as it waits):
    // every read answers with the new name.
    return committed && taken;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ChangeTags(const Rows& rows, const std::function<void(VelkProtocolMessage::ObjectInfo&)>& change)
{
    if(!HasDatabase() || LibraryRebuild(*this).RefusesIdsGivenBefore(rows, "edit"))
        return false;
    bool taken = true;
    const bool committed = RunEdit(
        nullptr,
        [&](WriteRun&, ImportContext& context)
        {
            Rows existing;
            mDatabase->GetExistingRows(rows, existing);
            return RewriteFilesOfRows(existing, taken,
                                      [&](Record& record, const std::string& path)
                                      {
                                          change(*record.mutable_info());
                                          mDatabase->WriteRecord(record);
                                          // The file takes the row's object information.
                                          return StageRewrittenFile(context, record.data_type(), path,
                                                                    *record.mutable_info(), nullptr);
                                      });
        },
        nullptr, [&] { NotifySoundChanged(rows); });
    // Committed, the tags are changed whatever file waits for the next set-up to take its place (said as it waits).
    return committed && taken;
}

bool SoundLibrary::AddTag(const Rows& rows, std::vector<std::string> tags)
try
{
    const WriteLock writing = LockForWriting("edit");
    if(!writing)
        return false;
    tags = metadataValidNames(std::move(tags));
    if(metadataRefuses(LibraryRecordText::RefusalOfListNames("tag", tags)))
        return false;
    return ChangeTags(rows,
                      [&](VelkProtocolMessage::ObjectInfo& info)
                      {
                          for(const std::string& tag : tags)
                              if(std::find(info.tag().begin(), info.tag().end(), tag) == info.tag().end())
                                  info.add_tag(tag);
                      });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::RemoveTag(const Rows& rows, std::vector<std::string> tags)
try
{
    const WriteLock writing = LockForWriting("edit");
    if(!writing)
        return false;
    tags = metadataValidNames(std::move(tags));
    if(metadataRefuses(LibraryRecordText::RefusalOfListNames("tag", tags)))
        return false;
    return ChangeTags(rows,
                      [&](VelkProtocolMessage::ObjectInfo& info)
                      {
                          auto& list = *info.mutable_tag();
                          for(const std::string& tag : tags)
                              list.erase(std::remove(list.begin(), list.end(), tag), list.end());
                      });
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::DoUpdateObjectInfo(ImportContext& context, const VelkProtocolMessage::ObjectInfo& edit, Rows& rows,
                                      Rows& refreshed)
{
    VelkProtocolMessage::ObjectInfo info = edit;
    LibraryRecordText::MakeValid(info);
    const Poco::UUID uuid = metadataUuidOfInfo(info);
    // Said here: the updates before it commit all the same.
    const auto notWritten = [&](const std::string& cause)
    {
        std::cerr << "The object information of the sound '" + info.name() + "' was not written: " + cause + ".\n";
        return false;
    };
    if(uuid.isNull())
        return notWritten("it holds no sound's id");
    if(metadataRefuses(LibraryRecordText::RefusalOf(info)))
        return false;
    Record record;
    if(!mDatabase->ReadRecordWithKey(MetadataDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), record))
        return notWritten("no sound has the id " + uuid.toString());
    const int64_t id = record.id();
    KeepRowTies(record, info);
    // The file first: a row is written only when its file took the info.
    if(metadataHasOwnFile(record.data_type()))
    {
        VelkProtocolMessage::ObjectInfo written = info;
        const std::string path = GetFilePathForUuid(uuid).toString();
        switch(StageRewrittenFile(context, record.data_type(), path, written, nullptr))
        {
        case Rewrite::Staged:
            break;
        case Rewrite::NoFile:
            return notWritten("its file '" + path + "' is missing");
        case Rewrite::NotTaken:
            return notWritten("its file '" + path + "' has no object information to take it");
        case Rewrite::Failed:
            return notWritten(context.mPlacements->TakeFailure("its file '" + path + "' could not be rewritten"));
        }
        refreshed.AddRange({id, id + 1});
    }
    *record.mutable_info() = info;
    mDatabase->WriteRecord(record);
    rows.AddRange({id, id + 1});
    return true;
}

bool SoundLibrary::UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo& info, int64_t& rowId)
try
{
    const WriteLock writing = LockForWriting("edit");
    if(!writing)
        return false;
    if(!HasDatabase())
        return false;
    Rows updated, refreshed;
    const bool committed = RunEdit(
        nullptr,
        [&](WriteRun&, ImportContext& context) { return DoUpdateObjectInfo(context, info, updated, refreshed); },
        nullptr,
        [&]
        {
            rowId = updated.GetRange(0).start;
            if(!refreshed.IsEmpty())
                NotifyRefreshObjectInPool(rowId);
            NotifySoundChanged(rowId);
        });
    // Committed, the edit is done whatever file waits for the next set-up to take its place (said as it waits).
    return committed;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>& infos, Rows& updatedRows, int)
try
{
    const WriteLock writing = LockForWriting("edit");
    if(!writing)
        return false;
    if(!HasDatabase())
        return infos.empty();
    Rows refreshed;
    bool all = true;
    // The updates before a failure stay: they commit, and the failed one wrote nothing.
    const bool committed = RunEdit(
        nullptr,
        [&](WriteRun&, ImportContext& context)
        {
            for(const VelkProtocolMessage::ObjectInfo& info : infos)
                if(!DoUpdateObjectInfo(context, info, updatedRows, refreshed))
                {
                    all = false;
                    break;
                }
            return true;
        },
        nullptr,
        [&]
        {
            for(int k = 0; k < refreshed.GetNumRanges(); ++k)
                for(int64_t id = refreshed.GetRange(k).start; id < refreshed.GetRange(k).end; ++id)
                    NotifyRefreshObjectInPool(id);
            if(all && !updatedRows.IsEmpty())
                NotifySoundChanged(updatedRows);
        });
    return committed && all; // a file left waiting is said, and its edit is done
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}
} // namespace Orvane
