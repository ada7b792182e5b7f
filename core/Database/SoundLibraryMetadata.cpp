// The sound library's metadata operations: the example record of a selection, metadata and tag edits, object
// information updates by UUID, and the name stored inside a sound's own file.
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundList.pb.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "File/FileSystem.h"
#include "Parameter/StringParameterDescriptor.h"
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
#include <filesystem>
#include <iostream>

namespace Orvane
{
namespace
{
namespace MetadataDb = VelkProtocolMessage::SoundDatabase;

StringParameterDescriptor NotesParameterDescriptor("Sound List Notes", 1024);

// Reads the file as a message of type M at its current version and writes it back with the new name. True when
// the file was rewritten or does not read as M (it is then left alone).
template <typename M>
bool metadataRenameStoredMessage(const std::string& path, const char* typeName, const std::string& name)
{
    if(!SoundLibrary::CheckStoredMessageSizes(path, true))
        return false;
    M message;
    VelkProtocolMessage::ObjectInfo info;
    if(!StorableObjectBase::ReadFromFileStatic(path, message, typeName, M::CURRENT_VERSION, &info))
        return true;
    message.set_name(name);
    return StorableObjectBase::WriteToFileStatic(path, message, typeName, M::CURRENT_VERSION, &info, true,
                                                 LinkedTarget::ReplaceLink);
}

// The UUID held by the info; nil when its field does not hold 16 bytes.
Poco::UUID metadataUuidOfInfo(const VelkProtocolMessage::ObjectInfo& info)
{
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(info.uuid(), uuid);
    return uuid;
}

// Writes the info as the object information of the sound's file. False only when the sound keeps a file of its
// own (not a sample or multisample), the file exists and it could not be rewritten: a sound without a file has
// nothing to rewrite.
bool metadataWriteObjectInfo(int dataType, const std::string& path, const VelkProtocolMessage::ObjectInfo& info)
{
    if(StorableObjectBase::WriteObjectInfoToFile(path, info, LinkedTarget::ReplaceLink))
        return true;
    if(dataType == MetadataDb::DATA_TYPE_SAMPLE || dataType == MetadataDb::DATA_TYPE_MULTISAMPLE)
        return true;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    return !exists && !error;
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
    using namespace VelkProtocolMessage;
    const std::string file = path.toString();
    switch(type)
    {
    case MetadataDb::DATA_TYPE_MULTISAMPLE_SET:
        return metadataRenameStoredMessage<MultiSampleSet>(file, "MultiSampleSet", name);
    case MetadataDb::DATA_TYPE_PROGRAM:
        return metadataRenameStoredMessage<Program>(file, "Program", name);
    case MetadataDb::DATA_TYPE_PERFORMANCE:
        return metadataRenameStoredMessage<VelkProtocolMessage::Performance>(file, "Performance", name);
    case MetadataDb::DATA_TYPE_SCALE:
        return metadataRenameStoredMessage<Scale>(file, "Scale", name);
    case MetadataDb::DATA_TYPE_SAMPLE_SEQUENCER:
        return metadataRenameStoredMessage<SampleSequencer>(file, "SampleSequencer", name);
    case MetadataDb::DATA_TYPE_STEP_SEQUENCER:
        return metadataRenameStoredMessage<StepSequencer>(file, "StepSequencer", name);
    case MetadataDb::DATA_TYPE_CLASSIC_VECTOR_EG:
        return metadataRenameStoredMessage<ClassicVectorEG>(file, "ClassicVectorEG", name);
    case MetadataDb::DATA_TYPE_EFFECT:
        return metadataRenameStoredMessage<Effect>(file, "Effect", name);
    case MetadataDb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL:
        return metadataRenameStoredMessage<RhythmicStepGeneratorMasterControl>(
            file, "RhythmicStepGeneratorMasterControl", name);
    case MetadataDb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE:
        return metadataRenameStoredMessage<TimingLane>(file, "TimingLane", name);
    case MetadataDb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE:
        return metadataRenameStoredMessage<RhythmicStepGeneratorLane>(file, "RhythmicStepGeneratorLane", name);
    case MetadataDb::DATA_TYPE_SOUND_LIST:
        return metadataRenameStoredMessage<SoundList>(file, "SoundList", name);
    case MetadataDb::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER:
        return metadataRenameStoredMessage<MultiLaneStepSequencer>(file, "MultiLaneStepSequencer", name);
    case MetadataDb::DATA_TYPE_TREBB_PHYSICS:
        return metadataRenameStoredMessage<TrebbPhysics>(file, "TrebbPhysics", name);
    default:
        return true; // no stored message with a name of its own
    }
}

bool SoundLibrary::GetExampleRecord(const Rows& rows, std::set<int>& columns, Record& record)
try
{
    const auto connection = LockDatabaseConnection();
    if(rows.IsEmpty() || !HasDatabase() ||
       !mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), rows.GetRange(0).start, record))
    {
        columns.clear();
        return false;
    }
    if(rows.Size() == 1)
        return true;
    // The columns are compared over the rows that exist, which are usually far fewer than the ids named.
    Rows existing;
    mDatabase->GetExistingRows(rows, existing);
    std::set<int> common;
    for(const int column : columns)
        if(mDatabase->GetNumUniqueValues(existing, column) <= 1)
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
    const auto connection = LockDatabaseConnection();
    if(!HasDatabase())
        return false;
    Record example = edit;
    LibraryRecordText::MakeValid(example);
    // The rules of every way in, over the texts the edit writes: those of its columns, as the example holds them.
    if(metadataRefuses(LibraryRecordText::RefusalOf(metadataTextsOfColumns(example.info(), columns))))
        return false;
    // A file whose stored messages are too large to be rewritten refuses the whole edit before anything is
    // written: no row or file may carry the new values while another keeps the old ones.
    {
        const bool renaming = columns.count(MetadataDb::COLUMN_NAME) != 0;
        Rows existing;
        mDatabase->GetExistingRows(rows, existing);
        for(int k = 0; k < existing.GetNumRanges(); ++k)
            for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
            {
                Record record;
                if(mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, record) &&
                   !CheckStoredMessageSizes(GetFilePathForUuid(metadataUuidOfInfo(record.info())).toString(), renaming))
                    return false;
            }
    }
    {
        SQLiteDatabase::ScopedTransaction transaction(*mDatabase);
        mDatabase->UpdateRecords(rows, columns, example);
        transaction.mCommit = true;
    }
    const Rows changed(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, changed); });

    bool ok = true;
    Rows existing;
    mDatabase->GetExistingRows(rows, existing);
    for(int k = 0; k < existing.GetNumRanges(); ++k)
        for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
        {
            // A row deleted meanwhile leaves the record empty: the nil UUID's file does not exist, so nothing is
            // written.
            Record record;
            mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, record);
            const std::string path = GetFilePathForUuid(metadataUuidOfInfo(record.info())).toString();
            if(!CheckStoredMessageSizes(path, false))
            {
                ok = false; // the file keeps its own record; the row has the new values
                NotifyRefreshObjectInPool(id);
                continue;
            }
            VelkProtocolMessage::ObjectInfo stored;
            if(StorableObjectBase::ReadObjectInfoFromFile(path, &stored, nullptr))
                *record.mutable_info() = stored;
            for(const int column : columns)
                if(const SoundDatabase::ColumnTypeHandler* handler = SoundDatabase::GetColumnTypeHandler(column))
                    handler->CopyValue(example, record);
            if(!metadataWriteObjectInfo(record.data_type(), path, record.info()))
                ok = false;
            if(columns.count(MetadataDb::COLUMN_NAME) != 0 &&
               !ChangeNameParameterInFile(record.data_type(), Poco::Path(path), record.info().name()))
                ok = false;
            NotifyRefreshObjectInPool(id);
        }
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    return ok;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::ChangeTags(const Rows& rows, const std::function<void(VelkProtocolMessage::ObjectInfo&)>& change)
{
    if(!HasDatabase())
        return false;
    // Rows written so far roll back when a statement throws; object information already in files stays.
    SQLiteDatabase::ScopedTransaction transaction(*mDatabase);
    bool ok = true;
    Rows existing;
    mDatabase->GetExistingRows(rows, existing);
    for(int k = 0; k < existing.GetNumRanges(); ++k)
        for(int64_t id = existing.GetRange(k).start; id < existing.GetRange(k).end; ++id)
        {
            Record record;
            if(!mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, record))
                continue;
            change(*record.mutable_info());
            mDatabase->WriteRecord(record);
            const std::string path = GetFilePathForUuid(metadataUuidOfInfo(record.info())).toString();
            if(!metadataWriteObjectInfo(record.data_type(), path, record.info()))
                ok = false;
        }
    transaction.mCommit = true;
    if(FileSystem* fileSystem = FileSystem::GetInstance())
        fileSystem->Synchronize();
    // Told before the transaction commits: listeners reading the table run inside it.
    const Rows changed(rows);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, changed); });
    return ok;
}

bool SoundLibrary::AddTag(const Rows& rows, std::vector<std::string> tags)
try
{
    const auto connection = LockDatabaseConnection();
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
    const auto connection = LockDatabaseConnection();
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

bool SoundLibrary::DoUpdateObjectInfo(const VelkProtocolMessage::ObjectInfo& edit, Rows& rows)
{
    VelkProtocolMessage::ObjectInfo info = edit;
    LibraryRecordText::MakeValid(info);
    const Poco::UUID uuid = metadataUuidOfInfo(info);
    if(uuid.isNull() || !HasDatabase() || metadataRefuses(LibraryRecordText::RefusalOf(info)))
        return false;
    Record record;
    if(!mDatabase->ReadRecordWithKey(MetadataDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), record))
        return false;
    const int64_t id = record.id();
    rows.AddRange({id, id + 1});
    KeepRowTies(record, info);
    *record.mutable_info() = info;
    mDatabase->WriteRecord(record);
    if(record.data_type() == MetadataDb::DATA_TYPE_SAMPLE || record.data_type() == MetadataDb::DATA_TYPE_MULTISAMPLE)
        return true; // no stored file of their own
    if(!StorableObjectBase::WriteObjectInfoToFile(GetFilePathForUuid(uuid).toString(), info, LinkedTarget::ReplaceLink))
        return false;
    NotifyRefreshObjectInPool(id);
    return true;
}

bool SoundLibrary::UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo& info, int64_t& rowId)
try
{
    const auto connection = LockDatabaseConnection();
    Rows updated;
    if(!DoUpdateObjectInfo(info, updated))
        return false;
    rowId = updated.GetRange(0).start;
    NotifySoundChanged(rowId);
    SynchronizeFileSystemWithProgress(nullptr);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}

bool SoundLibrary::UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>& infos, Rows& updatedRows, int)
try
{
    const auto connection = LockDatabaseConnection();
    for(const VelkProtocolMessage::ObjectInfo& info : infos)
        if(!DoUpdateObjectInfo(info, updatedRows))
            return false;
    if(!updatedRows.IsEmpty())
    {
        const Rows changed(updatedRows);
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, changed); });
    }
    SynchronizeFileSystemWithProgress(nullptr);
    return true;
}
catch(const std::exception&)
{
    return false; // a database error: whatever it began has rolled back
}
} // namespace Orvane
