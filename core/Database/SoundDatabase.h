#pragma once
#include "Database/SQLiteDatabase.h"
#include "Database/SoundDatabase.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/UUID.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane
{
/** The sound table of the library: one row per stored sound, one column per field of a
    `VelkProtocolMessage::SoundDatabase::Record` (its id, its data type and the fields of its ObjectInfo), in the
    order of the `Column` enum. Holds the column handlers that convert between record fields and SQL values, the
    queries the library asks of the table, and the display vocabulary: data-type names and the presets of genre,
    instrument, tag and colour.

    The static tables are constant after start-up and may be read from any thread; statements follow the rules of
    `SQLiteDatabase`. */
class SoundDatabase : public SQLiteDatabase
{
public:
    using Record = VelkProtocolMessage::SoundDatabase::Record;
    using DataType = VelkProtocolMessage::SoundDatabase::DataType;

    static constexpr int NumColumns = 29;
    static constexpr int RangeThreshold = 16; // runs of at least this many row ids become one BETWEEN statement
    static constexpr int BatchSize = 500;     // row ids per IN list

    /** Converts one column between its field of a record and its SQL value. */
    class ColumnTypeHandler
    {
    public:
        virtual ~ColumnTypeHandler() = default;
        virtual void Bind(std::size_t pos, Poco::Data::AbstractBinder::Ptr binder, const Record& record,
                          Poco::Data::AbstractBinder::Direction direction) const = 0;
        virtual void Prepare(std::size_t pos, Poco::Data::AbstractPreparator::Ptr preparator) const = 0;
        // Reads the column of the current row into the record; NULL reads as 0 or empty.
        virtual void Extract(std::size_t pos, Poco::Data::AbstractExtractor::Ptr extractor, Record& record) const = 0;
        // Text for VARCHAR columns, a number or a boolean for INTEGER columns.
        virtual Poco::Dynamic::Var GetValue(const Record& record) const = 0;
        virtual void CopyValue(const Record& source, Record& destination) const = 0;
    };

    /** The database layer's type handler of `Record`: 29 consecutive positions, column i at the start + i. */
    class RecordTypeHandler
    {
    public:
        static std::size_t size() { return NumColumns; }
        static void bind(std::size_t pos, const Record& record, Poco::Data::AbstractBinder::Ptr binder,
                         Poco::Data::AbstractBinder::Direction direction);
        static void prepare(std::size_t pos, const Record& record, Poco::Data::AbstractPreparator::Ptr preparator);
        static void extract(std::size_t pos, Record& record, const Record& defaultRecord,
                            Poco::Data::AbstractExtractor::Ptr extractor);
    };

    struct InstrumentPreset
    {
        const char* mainCategory;
        const char* subCategory; // empty: the main category alone
    };

    static const std::array<ColumnDescriptor, NumColumns> Columns;
    static const std::array<std::unique_ptr<ColumnTypeHandler>, NumColumns> ColumnTypeHandlers;
    static const std::vector<IndexDescriptor> IndexDescriptors;
    static const std::array<const char*, 20> DataTypeNames; // index = data type
    static const std::array<const char*, 27> GenrePresets;
    static const std::array<const char*, 11> InstrumentMainCategories;
    static const std::array<InstrumentPreset, 26> InstrumentPresets;
    static const std::array<const char*, 12> TagPresets;
    static const std::array<const char*, 16> ColorPresetNames; // index = colour preset, 0 = no colour

    // The handler of a column; null outside 0 ... 28.
    static const ColumnTypeHandler* GetColumnTypeHandler(int column);

    explicit SoundDatabase(const std::string& tableName = "Sounds");

    int GetNumColumns() const override { return NumColumns; }
    const ColumnDescriptor* GetColumnDescriptor(int column) const override;
    int GetNumIndices() const override { return (int) IndexDescriptors.size(); }
    const IndexDescriptor* GetIndexDescriptor(int index) const override;

    // The UUID of the row; the null UUID when there is no such row.
    Poco::UUID GetUUID(int64_t rowId);
    // The UUIDs of the rows, in the order read; rows that do not exist give no entry.
    void GetUUIDs(SparseSet<int64_t> rows, std::vector<Poco::UUID>& uuids);
    // Appends (UUID, name) of every multisample of the collections (of every collection for an empty set).
    void GetBankMultiSampleUuidNameList(const std::set<std::string>& collections,
                                        std::vector<std::pair<Poco::UUID, std::string>>& multiSamples);
    // The UUID of a row of that name in one of the collections, and whether it is the only one; the null UUID,
    // leaving `unique`, when there is none.
    Poco::UUID FindMultiSampleMatchingNameInBanks(const std::string& name, const std::set<std::string>& collections,
                                                  bool& unique);
    // The row ids of the data types (of every row for no type).
    void GetIdsMatchingDataTypes(const std::vector<DataType>& types, SparseSet<int64_t>& rows);
    // The first row of the data type with exactly that name; 0 when there is none.
    int64_t GetFirstIdMatchingDataTypeAndName(DataType type, const std::string& name);
    // Adds the UUIDs of the data type to the set.
    void GetUuidsMatchingDataType(DataType type, std::set<Poco::UUID>& uuids);
    // The distinct names of the data type matching the LIKE pattern, which the caller escapes with `escape`;
    // with an additional type, only rows listing it.
    void GetNamesForTypeLikePattern(DataType type, const std::string& additionalType, const std::string& pattern,
                                    char escape, std::vector<std::string>& names);
    // Sets the listed columns (those in 0 ... 28) of every listed row to the example record's values.
    void UpdateRecords(const SparseSet<int64_t>& rows, std::set<int> columns, const Record& example);
    using SQLiteDatabase::UpdateRecords;
    // The distinct collection names of the data types (of every row for no type), ascending.
    void GetCollectionNames(const std::vector<DataType>& types, std::vector<std::string>& names);

    /** The highest row id the table has given (its AUTOINCREMENT sequence); 0 when it has given none. */
    int64_t GetRowIdSequence();
    /** Makes the table give its next rows ids above the id given: its sequence is raised to it, never lowered. */
    void RaiseRowIdSequence(int64_t id);
    /** The first row id of the last rebuild of the rows from the library's files: every id below it was given before
        that rebuild and names no sound now. 0 when the rows were never rebuilt. */
    int64_t GetFirstRowIdOfRebuild();
    /** Notes the first row id of a rebuild (inside its run). */
    void SetFirstRowIdOfRebuild(int64_t id);
};
} // namespace Orvane

namespace Poco::Data
{
template <>
class TypeHandler<VelkProtocolMessage::SoundDatabase::Record> : public Orvane::SoundDatabase::RecordTypeHandler
{
};
} // namespace Poco::Data
