/*
 * Maps sound records to rows of one SQLite table and builds the queries on that table. Each column
 * has a handler that converts one field of a record to a stored text or integer and back;
 * RecordTypeHandler runs through the handlers in column order whenever Poco binds, prepares or
 * extracts a whole record. The column descriptors, the handlers and the COLUMN_ constants must
 * therefore agree on one order. The query methods assemble SQL text, pass text values through
 * MakeStringLiteral, run it on the shared session and decode UUID columns afterwards.
 */
#include "Database/SoundDatabase.h"
#include "Database/SQLiteUtil.h"
#include "Util/StringUtil.h"

#include <Poco/Data/Statement.h>

#include <algorithm>
#include <cstring>

namespace Orvane
{
namespace
{
using Record = SoundDatabase::Record;
using ObjectInfo = VelkProtocolMessage::ObjectInfo;
using Binder = Poco::Data::AbstractBinder;
using Extractor = Poco::Data::AbstractExtractor;
using Preparator = Poco::Data::AbstractPreparator;
using Column = SQLiteDatabase::ColumnDescriptor;
namespace Db = VelkProtocolMessage::SoundDatabase;

// --- value forms ------------------------------------------------------------------------------------------------

// A list is stored as its elements, each followed by ";".
template <typename List>
std::string joinSoundList(const List& elements)
{
    // The list ("a", "b") becomes "a;b;", and an empty list becomes an empty text. Nothing is
    // escaped, so an element must not contain ";" itself, or it comes back as two.
    std::string text;
    for(const auto& element : elements)
    {
        text += element;
        text += ';';
    }
    return text;
}

// The elements of a stored list; a last element without its ";" counts too.
std::vector<std::string> splitSoundList(const std::string& text)
{
    std::vector<std::string> elements;
    size_t start = 0;
    // Text that ends in ";" stops the loop right after its last element, so "a;b;" gives two
    // elements and no empty third one. An empty element between separators is kept: "a;;b;" gives
    // "a", "" and "b".
    while(start < text.size())
    {
        const size_t end = text.find(';', start);
        if(end == std::string::npos)
        {
            elements.push_back(text.substr(start));
            break;
        }
        elements.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return elements;
}

// The field text of 16 UUID bytes; empty for bytes that are not a UUID.
std::string soundUuidText(const std::string& bytes)
{
    std::string text;
    if(bytes.size() == 16)
        SQLiteUtil::UUIDToFieldString(reinterpret_cast<const unsigned char*>(bytes.data()), text, 16);
    return text;
}

// The 16 bytes of field text: empty for an empty text, zero bytes for a text that does not decode.
std::string soundUuidBytes(const std::string& text)
{
    if(text.empty())
        return std::string();
    unsigned char bytes[16];
    // The decoder may fail after it has already written some groups, so the bytes are cleared
    // again rather than returned half decoded.
    if(!SQLiteUtil::FieldStringToUUID(text, bytes))
        std::memset(bytes, 0, sizeof(bytes));
    return std::string(reinterpret_cast<const char*>(bytes), 16);
}

std::string extractSoundText(std::size_t pos, Extractor::Ptr extractor)
{
    std::string text;
    // Poco's extract returns false for a NULL field; the record then gets an empty text instead of
    // keeping what it held before.
    if(!extractor->extract(pos, text))
        text.clear();
    return text;
}

Poco::Int64 extractSoundInteger(std::size_t pos, Extractor::Ptr extractor)
{
    Poco::Int64 value = 0;
    // NULL reads as 0, which also makes a NULL boolean column read as false.
    if(!extractor->extract(pos, value))
        value = 0;
    return value;
}

// --- column handlers --------------------------------------------------------------------------------------------

// A column held as text: Get reads the record's text, Set writes it.
class SoundTextColumn : public SoundDatabase::ColumnTypeHandler
{
public:
    using Get = std::string (*)(const Record&);
    using Set = void (*)(Record&, const std::string&);
    SoundTextColumn(Get get, Set set) : get(get), set(set) {}

    void Bind(std::size_t pos, Binder::Ptr binder, const Record& record, Binder::Direction direction) const override
    {
        binder->bind(pos, get(record), direction);
    }
    void Prepare(std::size_t pos, Preparator::Ptr preparator) const override
    {
        // The content is irrelevant here; the type of the argument selects the text overload of
        // the preparator.
        preparator->prepare(pos, std::string());
    }
    void Extract(std::size_t pos, Extractor::Ptr extractor, Record& record) const override
    {
        set(record, extractSoundText(pos, extractor));
    }
    Poco::Dynamic::Var GetValue(const Record& record) const override { return get(record); }
    // Copies by way of the stored form, so the destination receives what a write followed by a
    // read would give. For a UUID field this means that bytes of a length other than 16 arrive as
    // empty.
    void CopyValue(const Record& source, Record& destination) const override { set(destination, get(source)); }

private:
    Get get;
    Set set;
};

// A column held as a 64-bit integer (unsigned fields keep their bits; booleans are 0 or 1).
class SoundIntegerColumn : public SoundDatabase::ColumnTypeHandler
{
public:
    using Get = Poco::Int64 (*)(const Record&);
    using Set = void (*)(Record&, Poco::Int64);
    // isBoolean changes nothing in what is bound or extracted; it only decides the type of the
    // value that GetValue hands out.
    SoundIntegerColumn(Get get, Set set, bool isBoolean = false) : get(get), set(set), isBoolean(isBoolean) {}

    void Bind(std::size_t pos, Binder::Ptr binder, const Record& record, Binder::Direction direction) const override
    {
        binder->bind(pos, get(record), direction);
    }
    void Prepare(std::size_t pos, Preparator::Ptr preparator) const override
    {
        preparator->prepare(pos, Poco::Int64(0));
    }
    void Extract(std::size_t pos, Extractor::Ptr extractor, Record& record) const override
    {
        set(record, extractSoundInteger(pos, extractor));
    }
    Poco::Dynamic::Var GetValue(const Record& record) const override
    {
        // Two separate returns are needed: a single conditional expression would promote the bool
        // to Poco::Int64, and the Var would then no longer hold a boolean.
        if(isBoolean)
            return get(record) != 0;
        return get(record);
    }
    void CopyValue(const Record& source, Record& destination) const override { set(destination, get(source)); }

private:
    Get get;
    Set set;
    bool isBoolean;
};

// The row id: 0 (a record not yet stored) binds NULL, so that SQLite hands out the next id.
class SoundIdColumn : public SoundIntegerColumn
{
public:
    SoundIdColumn()
        : SoundIntegerColumn([](const Record& r) -> Poco::Int64 { return r.id(); },
                             [](Record& r, Poco::Int64 v) { r.set_id(v); })
    {
    }
    void Bind(std::size_t pos, Binder::Ptr binder, const Record& record, Binder::Direction direction) const override
    {
        // Only Bind differs from the base class. Extract, GetValue and CopyValue still treat the
        // id as a plain integer, so copying this column copies the id of the source record as
        // well.
        if(record.id() == 0)
            binder->bind(pos, Poco::NULL_GENERIC, direction);
        else
            binder->bind(pos, static_cast<Poco::Int64>(record.id()), direction);
    }
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers that
// the column classes store. The ## operator builds the protobuf setter name from the field name,
// so the argument must be the exact field name in ObjectInfo.
#define SOUND_TEXT(field)                                                                                              \
    std::make_unique<SoundTextColumn>([](const Record& r) -> std::string { return r.info().field(); },                 \
                                      [](Record& r, const std::string& v) { r.mutable_info()->set_##field(v); })
// The setter clears the repeated field first, because add_ only appends and a record that is
// extracted into twice would otherwise collect both lists.
#define SOUND_LIST(field)                                                                                              \
    std::make_unique<SoundTextColumn>([](const Record& r) -> std::string { return joinSoundList(r.info().field()); },  \
                                      [](Record& r, const std::string& v)                                              \
                                      {                                                                                \
                                          r.mutable_info()->clear_##field();                                           \
                                          for(const auto& element : splitSoundList(v))                                 \
                                              r.mutable_info()->add_##field(element);                                  \
                                      })
// The type argument must be the type of the protobuf field. A uint32_t of 0xFFFFFFFF is stored as
// 4294967295, while a uint64_t with its top bit set is stored as a negative number; the cast back
// restores either value.
#define SOUND_INTEGER(field, type)                                                                                     \
    std::make_unique<SoundIntegerColumn>(                                                                              \
        [](const Record& r) -> Poco::Int64 { return static_cast<Poco::Int64>(r.info().field()); },                     \
        [](Record& r, Poco::Int64 v) { r.mutable_info()->set_##field(static_cast<type>(v)); })
// Any non-zero stored integer reads as true, and writing gives exactly 0 or 1.
#define SOUND_BOOLEAN(field)                                                                                           \
    std::make_unique<SoundIntegerColumn>([](const Record& r) -> Poco::Int64 { return r.info().field() ? 1 : 0; },      \
                                         [](Record& r, Poco::Int64 v) { r.mutable_info()->set_##field(v != 0); },      \
                                         true)

// Every slot must be filled: the loops in RecordTypeHandler call through the pointers without
// testing them for null. A new column therefore needs a handler here, a descriptor at the same
// position in Columns and its COLUMN_ constant.
std::array<std::unique_ptr<SoundDatabase::ColumnTypeHandler>, SoundDatabase::NumColumns> makeSoundColumnHandlers()
{
    std::array<std::unique_ptr<SoundDatabase::ColumnTypeHandler>, SoundDatabase::NumColumns> handlers;
    handlers[Db::COLUMN_ID] = std::make_unique<SoundIdColumn>();
    // The record holds 16 raw bytes, the table the 24-character field text. Bytes of another
    // length are stored as an empty text, and an empty text reads back as an empty field rather
    // than as a null UUID.
    handlers[Db::COLUMN_UUID] = std::make_unique<SoundTextColumn>(
        [](const Record& r) -> std::string { return soundUuidText(r.info().uuid()); },
        [](Record& r, const std::string& v) { r.mutable_info()->set_uuid(soundUuidBytes(v)); });
    handlers[Db::COLUMN_DATA_TYPE] = std::make_unique<SoundIntegerColumn>(
        [](const Record& r) -> Poco::Int64 { return r.data_type(); },
        [](Record& r, Poco::Int64 v) { r.set_data_type(static_cast<SoundDatabase::DataType>(v)); });
    handlers[Db::COLUMN_NAME] = SOUND_TEXT(name);
    handlers[Db::COLUMN_FILE_PATH] = SOUND_TEXT(original_file_path);
    // The same list form as other lists, but with each UUID turned into field text. The Base64
    // alphabet has no ";", so the separators stay unambiguous. An entry that is not 16 bytes long
    // is written as a bare ";", which keeps the number and position of the entries.
    handlers[Db::COLUMN_REFERENCE_UUID] = std::make_unique<SoundTextColumn>(
        [](const Record& r) -> std::string
        {
            std::string text;
            for(const auto& bytes : r.info().reference_uuid())
                text += soundUuidText(bytes) + ";";
            return text;
        },
        [](Record& r, const std::string& v)
        {
            r.mutable_info()->clear_reference_uuid();
            for(const auto& element : splitSoundList(v))
                r.mutable_info()->add_reference_uuid(soundUuidBytes(element));
        });
    handlers[Db::COLUMN_GENRE] = SOUND_LIST(genre);
    handlers[Db::COLUMN_INSTRUMENT_MAIN_CATEGORY] = SOUND_LIST(instrument_main_category);
    handlers[Db::COLUMN_INSTRUMENT_SUB_CATEGORY] = SOUND_LIST(instrument_sub_category);
    handlers[Db::COLUMN_AUTHOR] = SOUND_TEXT(author);
    handlers[Db::COLUMN_SONG_TITLE] = SOUND_LIST(song_title);
    handlers[Db::COLUMN_SONG_ARTIST] = SOUND_LIST(song_artist);
    handlers[Db::COLUMN_CREATED_DATE_TIME] = SOUND_INTEGER(created_unix_time, uint64_t);
    handlers[Db::COLUMN_LAST_MODIFIED_DATE_TIME] = SOUND_INTEGER(last_modified_unix_time, uint64_t);
    handlers[Db::COLUMN_LAST_ACCESSED_DATE_TIME] = SOUND_INTEGER(last_accessed_unix_time, uint64_t);
    handlers[Db::COLUMN_TOTAL_PLAY_TIME] = SOUND_INTEGER(total_play_second, uint32_t);
    handlers[Db::COLUMN_TAG] = SOUND_LIST(tag);
    handlers[Db::COLUMN_RATING] = SOUND_INTEGER(rating, uint32_t);
    handlers[Db::COLUMN_COLLECTION_NAME] = SOUND_TEXT(collection_name);
    handlers[Db::COLUMN_INDEX_IN_COLLECTION] = SOUND_INTEGER(index_in_collection, uint32_t);
    handlers[Db::COLUMN_PCM_MEMORY_SIZE] = SOUND_INTEGER(pcm_memory_size, uint32_t);
    handlers[Db::COLUMN_SYSTEM_MEMORY_SIZE] = SOUND_INTEGER(system_memory_size, uint32_t);
    handlers[Db::COLUMN_COLOR] = SOUND_INTEGER(color_ahsv, uint32_t);
    handlers[Db::COLUMN_NOTE] = SOUND_TEXT(note);
    handlers[Db::COLUMN_IS_IN_PROGRAM_BANK] = SOUND_BOOLEAN(is_in_program_bank);
    handlers[Db::COLUMN_BANK_AND_PROGRAM] = SOUND_INTEGER(bank_and_program, uint32_t);
    handlers[Db::COLUMN_PRODUCT] = SOUND_TEXT(product);
    handlers[Db::COLUMN_ADDITIONAL_TYPE] = SOUND_LIST(additional_type);
    handlers[Db::COLUMN_WRITE_PROTECTED] = SOUND_BOOLEAN(write_protected);
    return handlers;
}

#undef SOUND_TEXT
#undef SOUND_LIST
#undef SOUND_INTEGER
#undef SOUND_BOOLEAN

constexpr int soundKeyword = Column::KeywordSearchable;

void appendSoundDataTypes(std::string& sql, const std::vector<SoundDatabase::DataType>& types)
{
    SQLiteUtil::AppendLiteralList(types.begin(), types.end(), sql);
}

// Gives a comma-separated list of quoted names for use inside IN (...), in the sorted order of the
// set. An empty set appends nothing, so the caller has to decide what an empty list means for its
// query.
void appendSoundCollections(std::string& sql, const std::set<std::string>& collections)
{
    bool first = true;
    for(const auto& collection : collections)
    {
        if(!first)
            sql += ',';
        first = false;
        sql += SQLiteUtil::MakeStringLiteral(collection);
    }
}
} // namespace

// The position in this array is the column number, and it must match the COLUMN_ constant under
// which the handler is stored; swapping two entries would pair a column with the handler of
// another field. The names also appear as plain text in the queries below, for example Collection
// and AdditionalType, so renaming one here means changing those strings too.
const std::array<SQLiteDatabase::ColumnDescriptor, SoundDatabase::NumColumns> SoundDatabase::Columns = {{
    {"ID", Column::Integer, Column::PrimaryKey | Column::AutoIncrement},
    {"UUID", Column::VarChar, 0},
    {"DataType", Column::Integer, 0},
    {"Name", Column::VarChar, soundKeyword},
    {"FilePath", Column::VarChar, 0},
    {"ReferenceUUID", Column::VarChar, 0},
    {"Genre", Column::VarChar, soundKeyword},
    {"InstrumentMainCategory", Column::VarChar, soundKeyword},
    {"InstrumentSubCategory", Column::VarChar, soundKeyword},
    {"Author", Column::VarChar, soundKeyword},
    {"SongTitle", Column::VarChar, soundKeyword},
    {"SongArtist", Column::VarChar, soundKeyword},
    {"CreatedDateTime", Column::Integer, 0},
    {"LastModifiedDateTime", Column::Integer, 0},
    {"LastAccessedDateTime", Column::Integer, 0},
    {"TotalPlayTime", Column::Integer, 0},
    {"Tag", Column::VarChar, soundKeyword},
    {"Rating", Column::Integer, 0},
    {"Collection", Column::VarChar, soundKeyword},
    {"IndexInCollection", Column::Integer, 0},
    {"PCMMemorySize", Column::Integer, 0},
    {"SystemMemorySize", Column::Integer, 0},
    {"Color", Column::Integer, 0},
    {"Note", Column::VarChar, soundKeyword},
    {"IsInProgramBank", Column::Integer, 0},
    {"BankAndProgram", Column::Integer, 0},
    {"Product", Column::VarChar, soundKeyword},
    {"AdditionalType", Column::VarChar, soundKeyword},
    {"WriteProtected", Column::Integer, 0},
}};

// Built during static initialization, so static objects in other source files must not use the
// handlers in their own constructors. The array owns the handlers until the program ends, and
// GetColumnTypeHandler lends out plain pointers to them.
const std::array<std::unique_ptr<SoundDatabase::ColumnTypeHandler>, SoundDatabase::NumColumns>
    SoundDatabase::ColumnTypeHandlers = makeSoundColumnHandlers();

// Names without "_": a stored index is recognised by the text before its first "_".
const std::vector<SQLiteDatabase::IndexDescriptor> SoundDatabase::IndexDescriptors = {
    {"UUIDIndex", {{Db::COLUMN_UUID, 0}}},
    {"DataTypeNameIndex", {{Db::COLUMN_DATA_TYPE, 0}, {Db::COLUMN_NAME, 0}}},
    {"CollectionIndex", {{Db::COLUMN_DATA_TYPE, 0}, {Db::COLUMN_COLLECTION_NAME, 0}}},
};

// The length is part of the type: an entry too many does not compile, but an entry too few leaves
// a null pointer at the end. Adjust the number together with the list, here and in the arrays
// below.
const std::array<const char*, 20> SoundDatabase::DataTypeNames = {
    "Unknown",          "Sample",      "Multisample", "Multisample Set", "Program",       "Performance",
    "Arpeggio Pattern", "Piano Type",  "Scale",       "Sample Sequence", "Step Sequence", "Vector EG",
    "Effect",           "Master Lane", "Timing Lane", "Value Lane",      "Sound List",    "Multi Lane Step Sequence",
    "Trebb Physics",    "Wave Table",
};

const std::array<const char*, 27> SoundDatabase::GenrePresets = {
    "60's Rock",    "70's Rock",   "80's Rock",   "Modern Rock", "80's Synthpop", "90's Alternative",
    "50's Country", "Electronic",  "House",       "Hardcore",    "Techno",        "Ambient",
    "EDM",          "Pop",         "Funk",        "Hip-hop",     "R&B/Soul",      "Reggae",
    "Latin",        "Middle East", "Metal",       "Progressive", "Blues",         "Gospel",
    "Jazz",         "Orchestral",  "70's Fusion",
};

const std::array<const char*, 11> SoundDatabase::InstrumentMainCategories = {
    "Acoustic Piano", "Electric Piano", "Keys",    "Organ", "Bass",  "Brass",
    "Strings",        "Drums",          "Mallets", "Vocal", "Synth",
};

// Pairs of main category and sub category. The first text repeats an entry of
// InstrumentMainCategories letter for letter, and an empty second text means that the main
// category has no subdivision.
const std::array<SoundDatabase::InstrumentPreset, 26> SoundDatabase::InstrumentPresets = {{
    {"Acoustic Piano", ""},
    {"Electric Piano", ""},
    {"Keys", "Clav"},
    {"Organ", "Harpsichord"},
    {"Organ", "Tonewheel Orgran"},
    {"Organ", "Electric Organ"},
    {"Bass", "Electric Bass"},
    {"Bass", "Acoustic Bass"},
    {"Brass", "Section"},
    {"Brass", "Solo"},
    {"Brass", "Trumpet"},
    {"Brass", "Trombone"},
    {"Strings", "Section"},
    {"Strings", "Solo"},
    {"Strings", "Violin"},
    {"Strings", "Cello"},
    {"Drums", "Acoustic"},
    {"Drums", "Electronic"},
    {"Drums", "Percussion"},
    {"Drums", "Orchestral"},
    {"Mallets", "Marimba"},
    {"Mallets", "Vibes"},
    {"Mallets", "Xylophone/Glock"},
    {"Vocal", ""},
    {"Synth", "Analog"},
    {"Synth", "Digital"},
}};

const std::array<const char*, 12> SoundDatabase::TagPresets = {
    "Bright", "Dark", "Fast", "Slow", "Fat", "Soft", "Split", "Layer", "Acoustic", "Electric", "Ethnic", "Synthesized",
};

const std::array<const char*, 16> SoundDatabase::ColorPresetNames = {
    "Off",  "Orange",      "Red",  "Yellow", "Aqua", "Purple",  "Green", "Gray",
    "Navy", "Pale Orange", "Pink", "Maroon", "Blue", "Fuchsia", "Olive", "Teal",
};

const SoundDatabase::ColumnTypeHandler* SoundDatabase::GetColumnTypeHandler(int column)
{
    // The range is tested before the cast, since a negative number would turn into a huge index.
    // Callers have to expect nullptr for an unknown column.
    return column >= 0 && column < NumColumns ? ColumnTypeHandlers[(size_t) column].get() : nullptr;
}

void SoundDatabase::RecordTypeHandler::bind(std::size_t pos, const Record& record, Binder::Ptr binder,
                                            Binder::Direction direction)
{
    // A record takes NumColumns consecutive positions starting at pos, so column i lands at pos +
    // i. An SQL statement that binds a whole record must list its columns in this same order.
    for(int i = 0; i < NumColumns; ++i)
        ColumnTypeHandlers[(size_t) i]->Bind(pos + (size_t) i, binder, record, direction);
}

void SoundDatabase::RecordTypeHandler::prepare(std::size_t pos, const Record&, Preparator::Ptr preparator)
{
    // Must walk the same positions as extract. The record argument is not needed, because each
    // handler knows the type of its own column.
    for(int i = 0; i < NumColumns; ++i)
        ColumnTypeHandlers[(size_t) i]->Prepare(pos + (size_t) i, preparator);
}

void SoundDatabase::RecordTypeHandler::extract(std::size_t pos, Record& record, const Record&, Extractor::Ptr extractor)
{
    // Overwrites every mapped field of the record, so a reused record keeps no old column values.
    // The query has to select all columns in table order.
    for(int i = 0; i < NumColumns; ++i)
        ColumnTypeHandlers[(size_t) i]->Extract(pos + (size_t) i, extractor, record);
}

SoundDatabase::SoundDatabase(const std::string& tableName)
{
    mRangeThreshold = RangeThreshold;
    mBatchSize = BatchSize;
    // Both names start out equal, and the queries in this class use sometimes one and sometimes
    // the other, so they have to stay equal. The name enters most statements without quotes and
    // must therefore be a plain SQL identifier.
    mName = tableName;
    mTableName = tableName;
}

const SQLiteDatabase::ColumnDescriptor* SoundDatabase::GetColumnDescriptor(int column) const
{
    return column >= 0 && column < NumColumns ? &Columns[(size_t) column] : nullptr;
}

const SQLiteDatabase::IndexDescriptor* SoundDatabase::GetIndexDescriptor(int index) const
{
    return index >= 0 && index < (int) IndexDescriptors.size() ? &IndexDescriptors[(size_t) index] : nullptr;
}

Poco::UUID SoundDatabase::GetUUID(int64_t rowId)
{
    std::string text;
    GetSingleFieldWithKey(Db::COLUMN_ID, rowId, Db::COLUMN_UUID, text);
    // A text that is empty or does not decode gives the null UUID, so the caller cannot tell a row
    // without a UUID from one with a damaged text.
    return SQLiteUtil::FieldStringToUUID(text);
}

void SoundDatabase::GetUUIDs(SparseSet<int64_t> rows, std::vector<Poco::UUID>& uuids)
{
    uuids.clear();
    // The set may come from a peer: a huge range must not size the vector before the rows are known, and its
    // size may not even fit an int64_t (INT64_MIN up to INT64_MAX).
    uint64_t named = 0;
    // Subtracting as unsigned keeps the widest range defined: INT64_MIN to INT64_MAX gives 2^64 -
    // 1, which the inner min cuts to 65536. The loop stops once the sum reaches 65536, so the sum
    // stays below 131072 and cannot wrap around.
    for(int k = 0; k < rows.GetNumRanges() && named < 65536; ++k)
        named += std::min<uint64_t>((uint64_t) rows.GetRange(k).end - (uint64_t) rows.GetRange(k).start, 65536);
    // This is only a first allocation. With more rows than that the vector grows as usual, so the
    // cap does not limit the result.
    uuids.reserve((size_t) std::min<uint64_t>(named, 65536));
    std::vector<std::string> texts;
    GetSingleFields(rows, Db::COLUMN_UUID, texts);
    for(const auto& text : texts)
        uuids.push_back(SQLiteUtil::FieldStringToUUID(text));
}

void SoundDatabase::GetBankMultiSampleUuidNameList(const std::set<std::string>& collections,
                                                   std::vector<std::pair<Poco::UUID, std::string>>& multiSamples)
{
    std::string sql = "SELECT UUID, Name FROM " + mTableName + " WHERE DataType=";
    StringUtil::Append(sql, Db::DATA_TYPE_MULTISAMPLE);
    // An empty set means no restriction by collection, so multisamples of every collection are
    // returned.
    if(!collections.empty())
    {
        sql += " AND Collection IN (";
        appendSoundCollections(sql, collections);
        sql += ')';
    }

    // Each selected column is read into a vector of its own; entries with the same index belong to
    // the same row.
    std::vector<std::string> uuidTexts;
    std::vector<std::string> names;
    // The statement is built directly on the Poco session here, because two columns have to be
    // extracted at once, so the logging is called explicitly.
    SQLiteSession::LogStatement(sql);
    Poco::Data::Statement statement(mSession->GetSession());
    statement << sql;
    // Extractions take the columns in the order they are added.
    statement.addExtract(new Poco::Data::Extraction<std::vector<std::string>>(uuidTexts));
    // The statement takes ownership of the extraction objects, which is why there is no delete.
    // The vectors they refer to must outlive execute.
    statement.addExtract(new Poco::Data::Extraction<std::vector<std::string>>(names));
    statement.execute();
    // Results are appended, so pairs already in multiSamples stay there.
    for(size_t i = 0; i < uuidTexts.size() && i < names.size(); ++i)
        multiSamples.emplace_back(SQLiteUtil::FieldStringToUUID(uuidTexts[i]), names[i]);
}

Poco::UUID SoundDatabase::FindMultiSampleMatchingNameInBanks(const std::string& name,
                                                             const std::set<std::string>& collections, bool& unique)
{
    std::string sql = "SELECT UUID FROM " + mTableName + " WHERE Name = " + SQLiteUtil::MakeStringLiteral(name) +
                      " AND Collection IN (";
    // With an empty set the condition becomes IN (), which SQLite accepts and which matches no
    // row. Here an empty set finds nothing, unlike in GetBankMultiSampleUuidNameList.
    appendSoundCollections(sql, collections);
    sql += ')';

    std::vector<std::string> uuidTexts;
    mSession->ExecuteInto(sql, uuidTexts);
    // Without a match, unique is left as the caller set it; it is assigned only when at least one
    // row was found.
    if(uuidTexts.empty())
        return Poco::UUID::null();
    // Counts rows, not distinct UUIDs: two rows that carry the same UUID already make the match
    // ambiguous. The first UUID is returned in either case, so the caller has to look at unique.
    unique = uuidTexts.size() == 1;
    return SQLiteUtil::FieldStringToUUID(uuidTexts.front());
}

void SoundDatabase::GetIdsMatchingDataTypes(const std::vector<DataType>& types, SparseSet<int64_t>& rows)
{
    std::string sql = "SELECT ID FROM " + mTableName;
    // No type at all leaves out the WHERE clause, so the ids of all rows are selected. One type
    // uses a plain comparison and several use IN(...).
    if(types.size() == 1)
    {
        sql += " WHERE DataType=";
        StringUtil::Append(sql, types.front());
    }
    else if(types.size() > 1)
    {
        sql += " WHERE DataType IN(";
        appendSoundDataTypes(sql, types);
        sql += ')';
    }
    mSession->ExecuteInto(sql, rows);
}

int64_t SoundDatabase::GetFirstIdMatchingDataTypeAndName(DataType type, const std::string& name)
{
    std::string sql = "SELECT ID FROM " + mTableName + " WHERE DataType = ";
    StringUtil::Append(sql, type);
    // There is no ORDER BY, so SQLite decides which row is returned when several share the type
    // and name. SQLite's automatic ids start at 1, which leaves 0 free to mean no match.
    sql += " AND Name = " + SQLiteUtil::MakeStringLiteral(name) + " LIMIT 1";
    int64_t id = 0;
    mSession->ExecuteInto(sql, id);
    return id;
}

void SoundDatabase::GetUuidsMatchingDataType(DataType type, std::set<Poco::UUID>& uuids)
{
    std::vector<std::string> texts;
    GetUniqueValuesWithKey(Db::COLUMN_DATA_TYPE, type, Db::COLUMN_UUID, texts);
    // Adds to the set without clearing it. Texts that are empty or do not decode all become the
    // null UUID, so they add at most one entry together.
    for(const auto& text : texts)
        uuids.insert(SQLiteUtil::FieldStringToUUID(text));
}

void SoundDatabase::GetNamesForTypeLikePattern(DataType type, const std::string& additionalType,
                                               const std::string& pattern, char escape, std::vector<std::string>& names)
{
    std::string sql = "SELECT DISTINCT Name FROM " + mName + " WHERE DataType=";
    StringUtil::Append(sql, type);
    sql += " AND ";
    // The stored list ends each element with ";", and including it in the search pins the end of
    // an element: "Pad" finds "Pad;" but not "Pads;". The ESCAPE clause below belongs to the Name
    // comparison alone, so "%" and "_" in additionalType act as wildcards.
    if(!additionalType.empty())
        sql += SQLiteUtil::MakeLikeExpressionContains("AdditionalType", additionalType + ";") + " AND ";
    // The escape character goes through the literal builder too, so that "'" cannot end the text early.
    sql += "Name LIKE " + SQLiteUtil::MakeStringLiteral(pattern) + " ESCAPE " +
           SQLiteUtil::MakeStringLiteral(std::string(1, escape));
    mSession->ExecuteInto(sql, names);
}

void SoundDatabase::UpdateRecords(const SparseSet<int64_t>& rows, std::set<int> columns, const Record& example)
{
    std::map<int, Poco::Dynamic::Var> values;
    // Only the listed columns are taken from the example record, and each value is written to all
    // the given rows. Column numbers without a handler are skipped silently. The values have the
    // stored form, so a UUID goes in as field text and a list as its joined text.
    for(const int column : columns)
    {
        if(const ColumnTypeHandler* handler = GetColumnTypeHandler(column))
            values[column] = handler->GetValue(example);
    }
    SQLiteDatabase::UpdateRecords(rows, values);
}

void SoundDatabase::GetCollectionNames(const std::vector<DataType>& types, std::vector<std::string>& names)
{
    std::string sql = "SELECT DISTINCT Collection FROM " + mName;
    // An empty list of types means every type. Without this test the condition would be IN(),
    // which matches nothing.
    if(!types.empty())
    {
        sql += " WHERE DataType IN(";
        appendSoundDataTypes(sql, types);
        sql += ')';
    }
    SQLiteUtil::AppendOrder(sql, {"Collection"}, true);
    mSession->ExecuteInto(sql, names);
}
namespace
{
// The table that keeps the first row id of the last rebuild of the rows.
constexpr const char* firstRowOfRebuildTable = "RowsRebuilt";
} // namespace

int64_t SoundDatabase::GetRowIdSequence()
{
    // sqlite_sequence is SQLite's own table for AUTOINCREMENT and holds the largest row id handed
    // out so far for each table. SQLite creates it together with the first such table, so the
    // sound table must exist before this is called.
    int64_t sequence = 0;
    mSession->ExecuteInto("SELECT seq FROM sqlite_sequence WHERE name=" + SQLiteUtil::MakeStringLiteral(mName),
                          sequence);
    return sequence;
}

void SoundDatabase::RaiseRowIdSequence(int64_t id)
{
    const std::string name = SQLiteUtil::MakeStringLiteral(mName);
    const std::string value = std::to_string(id);
    // MAX keeps the sequence from going back, which could hand out the ids of deleted rows again:
    // with seq 40, an id of 25 leaves 40, while an id of 100 makes the next new row 101.
    mSession->Execute("UPDATE sqlite_sequence SET seq=MAX(seq," + value + ") WHERE name=" + name);
    // SQLite adds the entry of a table only at its first insert, so the UPDATE may have found
    // nothing to change. The name column has no unique constraint, hence the explicit NOT EXISTS
    // test that prevents a second entry.
    mSession->Execute("INSERT INTO sqlite_sequence(name,seq) SELECT " + name + "," + value +
                      " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name=" + name + ")");
}

int64_t SoundDatabase::GetFirstRowIdOfRebuild()
{
    std::string table;
    // A SELECT on a table that does not exist is an error in SQLite, so sqlite_master is asked
    // first. A database in which no rebuild was recorded gives 0.
    mSession->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type='table' AND name=") +
                              SQLiteUtil::MakeStringLiteral(firstRowOfRebuildTable),
                          table);
    int64_t first = 0;
    if(!table.empty())
        mSession->ExecuteInto(std::string("SELECT MAX(first) FROM ") + firstRowOfRebuildTable, first);
    return first;
}

void SoundDatabase::SetFirstRowIdOfRebuild(int64_t id)
{
    // Created on first use, so databases without a recorded rebuild do not carry the table.
    mSession->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + firstRowOfRebuildTable + " (first INTEGER)");
    // Emptying the table first leaves a single row after the insert. This matters because the
    // reader takes MAX(first): an older, larger id left behind would hide a smaller new one.
    mSession->Execute(std::string("DELETE FROM ") + firstRowOfRebuildTable);
    mSession->Execute(std::string("INSERT INTO ") + firstRowOfRebuildTable + " (first) VALUES (" + std::to_string(id) +
                      ")");
}
} // namespace Orvane
