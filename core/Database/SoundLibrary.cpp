#include "Database/SoundLibrary.h"

#include "Engine/SoundDatabaseViewBase.h"

namespace Orvane
{
SoundLibrary* SoundLibrary::_singletonInstance = nullptr;

SoundLibrary* SoundLibrary::GetInstance()
{
    static bool alreadyInside = false;
    if(_singletonInstance == nullptr && !alreadyInside)
    {
        alreadyInside = true;
        SoundLibrary* created = new SoundLibrary();
        alreadyInside = false;
        _singletonInstance = created;
    }
    return _singletonInstance;
}

SoundLibrary::SoundLibrary() = default;

SoundLibrary::~SoundLibrary()
{
    if(_singletonInstance == this)
        _singletonInstance = nullptr;
}

void SoundLibrary::InitializeDatabase(bool recreate)
{
    if(mDatabase == nullptr)
        mDatabase = std::make_unique<SoundDatabase>();
    mDatabase->OpenTable(mDatabaseFile.toString(), recreate, true);
}

void SoundLibrary::NotifySoundAdded(int64_t rowId)
{
    Rows rows;
    rows.AddSortedValue(rowId);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, rows); });
}

void SoundLibrary::NotifySoundChanged(int64_t rowId)
{
    Rows rows;
    rows.AddSortedValue(rowId);
    listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, rows); });
}

void SoundLibrary::NotifyRefreshObjectInPool(int64_t rowId)
{
    listeners.Notify([&](Listener* listener) { listener->SoundLibraryRefreshObjectInPool(this, rowId); });
}

// Not available yet: every operation below fails without touching its outputs.

std::unique_ptr<SoundDatabaseViewBase> SoundLibrary::CreateView()
{
    return nullptr;
}

std::unique_ptr<SoundDatabaseViewBase>
SoundLibrary::CreateView(const google::protobuf::RepeatedField<int>&,
                         const VelkProtocolMessage::SoundDatabase::SortCondition&,
                         const VelkProtocolMessage::SoundDatabase::SearchCondition&)
{
    return nullptr;
}

bool SoundLibrary::ImportFilesFromFolder(const ImportOption&, ImportResult&)
{
    return false;
}

bool SoundLibrary::ImportFile(const ImportOption&, ImportResult&)
{
    return false;
}

bool SoundLibrary::ImportFromBuffer(const std::string&, const ImportOption&, ImportResult&)
{
    return false;
}

bool SoundLibrary::UpdateObjectInfo(const VelkProtocolMessage::ObjectInfo&, int64_t&)
{
    return false;
}

bool SoundLibrary::ImportFromBuffers(const std::vector<std::string>&, const ImportOption&, ImportResult&, int)
{
    return false;
}

bool SoundLibrary::ExportToBuffers(const std::vector<int64_t>&, std::vector<std::string>*, bool, int)
{
    return false;
}

bool SoundLibrary::UpdateObjectInfos(const std::vector<VelkProtocolMessage::ObjectInfo>&, Rows&, int)
{
    return false;
}

bool SoundLibrary::DuplicateSounds(const std::vector<int64_t>&, const DuplicateOption&, DuplicateResult&, int)
{
    return false;
}

bool SoundLibrary::DeleteSounds(const Rows&)
{
    return false;
}

bool SoundLibrary::DeleteSounds(const std::vector<int64_t>&, int)
{
    return false;
}

bool SoundLibrary::DeleteAllSoundsForType(const std::vector<DataType>&)
{
    return false;
}

bool SoundLibrary::UpdateMetadata(const Rows&, std::set<int>, const Record&)
{
    return false;
}

bool SoundLibrary::AddTag(const Rows&, std::vector<std::string>)
{
    return false;
}

bool SoundLibrary::RemoveTag(const Rows&, std::vector<std::string>)
{
    return false;
}

bool SoundLibrary::RebuildDatabase(ImportOption&, ImportResult&)
{
    return false;
}

bool SoundLibrary::ReadRecord(int64_t, Record&)
{
    return false;
}

bool SoundLibrary::ReadRecord(const Poco::UUID&, Record&)
{
    return false;
}

bool SoundLibrary::ReadRecords(const Rows&, google::protobuf::RepeatedPtrField<Record>&)
{
    return false;
}

bool SoundLibrary::GetExampleRecord(const Rows&, std::set<int>&, Record&)
{
    return false;
}

bool SoundLibrary::GetIdsMatchingDataTypes(const std::vector<DataType>&, Rows&)
{
    return false;
}

bool SoundLibrary::GetRowIdsForUuids(const std::vector<Poco::UUID>&, std::vector<int64_t>&)
{
    return false;
}

bool SoundLibrary::GetCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>&,
                                                const std::set<std::string>&)
{
    return false;
}

int SoundLibrary::RemapAllMultiSampleReferences(const std::map<Poco::UUID, std::string>&, const std::set<std::string>&,
                                                std::string*)
{
    return 0;
}

bool SoundLibrary::GetMultiSampleRemapTable(const std::map<Poco::UUID, std::string>&, const std::set<std::string>&,
                                            std::map<Poco::UUID, Poco::UUID>*, std::string*)
{
    return false;
}

bool SoundLibrary::GetCollectionNames(const std::vector<DataType>&, std::vector<std::string>&)
{
    return false;
}

bool SoundLibrary::GetUniqueStringValues(int, std::set<std::string>&, DataType)
{
    return false;
}

uint64_t SoundLibrary::GetTotalFlurrowDataSizeBytes() const
{
    return 0;
}

bool SoundLibrary::ExportToBuffer(int64_t, std::string*, bool)
{
    return false;
}

bool SoundLibrary::GetStorageSize(const Rows&, uint64_t*)
{
    return false;
}
} // namespace Orvane
