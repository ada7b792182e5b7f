/*
 * Tests SoundDatabase, which stores protobuf sound records as rows of the table Sounds. The
 * fixture opens a fresh file for each test, Write stores a record and returns its row id, and
 * Names reads names back through plain SQL. Lookups are checked twice: by their results and by the
 * exact statements a StatementLog collected, so a change in SQL text fails a test even if the rows
 * stay right. The log is drained by Take, so the order of calls between two Takes matters.
 */
#include "Database/SoundDatabase.h"
#include "DatabaseTestSupport.h"

#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::DatabaseTest;
namespace Db = VelkProtocolMessage::SoundDatabase;

namespace
{
using Record = SoundDatabase::Record;

// Gives the 16 raw bytes of a UUID with the first and last byte chosen and zeros between. A
// nonzero first byte is enough to make it differ from the null UUID.
std::string uuidBytes(unsigned char first, unsigned char last = 0)
{
    std::string bytes(16, '\0');
    bytes[0] = (char) first;
    bytes[15] = (char) last;
    return bytes;
}

// The string must hold 16 bytes, because copyFrom takes no length.
Poco::UUID uuidOf(const std::string& bytes)
{
    Poco::UUID id;
    id.copyFrom(bytes.data());
    return id;
}

Record soundRecord(Db::DataType type, const std::string& name, const std::string& collection = "",
                   unsigned char uuidByte = 0)
{
    Record record;
    record.set_data_type(type);
    record.mutable_info()->set_name(name);
    record.mutable_info()->set_collection_name(collection);
    // With the default 0 the field stays unset, which is not the same as setting a UUID of zeros.
    if(uuidByte != 0)
        record.mutable_info()->set_uuid(uuidBytes(uuidByte));
    return record;
}

// A record with every field the columns hold set; `listLength` elements in every list.
Record fullRecord(int listLength)
{
    Record record;
    record.set_data_type(Db::DATA_TYPE_PROGRAM);
    auto& info = *record.mutable_info();
    info.set_uuid(uuidBytes(0xA1, 0xFE));
    // The apostrophes here and in the artists' names would break any statement that pasted the
    // text in unquoted.
    info.set_name("Grand 'Piano'");
    info.set_original_file_path("/library/a b/Grand.velkprogram");
    info.set_author("Someone");
    info.set_created_unix_time(1700000000);
    // Larger than the greatest signed 64-bit number, which is the widest integer SQLite stores, so
    // the column must carry the bits through and give the same unsigned value back.
    info.set_last_modified_unix_time(0xFFFFFFFFFFFFFFF0ull);
    info.set_last_accessed_unix_time(1700000300);
    // Above 2147483647, so reading the column as a signed 32-bit number would not give it back.
    // The memory size of 3000000000 below tests the same.
    info.set_total_play_second(4000000000u);
    info.set_rating(5);
    info.set_collection_name("Factory");
    info.set_index_in_collection(12);
    info.set_pcm_memory_size(3000000000u);
    info.set_system_memory_size(4096);
    info.set_color_ahsv(0xFF102030u);
    info.set_note("note with % and _");
    info.set_is_in_program_bank(true);
    info.set_bank_and_program(0x0102);
    info.set_product("Corvelle");
    info.set_write_protected(true);
    for(int i = 0; i < listLength; ++i)
    {
        const std::string n = std::to_string(i);
        info.add_genre("Genre " + n);
        info.add_instrument_main_category("Main " + n);
        info.add_instrument_sub_category("Sub " + n);
        info.add_song_title("Title " + n);
        info.add_song_artist("Artist's " + n);
        info.add_tag("Tag" + n);
        info.add_additional_type("Type" + n);
        // The first byte starts at 0x10, so the referenced UUIDs differ from one another and none
        // is null.
        info.add_reference_uuid(uuidBytes((unsigned char) (0x10 + i), (unsigned char) i));
    }
    return record;
}

class SoundDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override { database.OpenTable(folder.File("sounds.db"), false, true); }

    // The id belongs to the latest insert, so it is read straight after the write. In a fresh file
    // the ids count up from 1, which the expected statements of several tests rely on.
    int64_t Write(const Record& record)
    {
        database.WriteRecord(record);
        return database.GetLastRowId();
    }

    // The condition is pasted into the statement as it stands, so callers must quote their own
    // values. Passing 1 selects all rows.
    std::vector<std::string> Names(const std::string& where)
    {
        std::vector<std::string> names;
        database.GetSession()->ExecuteInto("SELECT Name FROM Sounds WHERE " + where + " ORDER BY ID", names);
        return names;
    }

    // Comes before the database so that it outlives it: members are destroyed in reverse order.
    TemporaryFolder folder;
    SoundDatabase database;
};
} // namespace

TEST_F(SoundDatabaseTest, CreatesTheTableWithTheColumnsInOrderAndItsIndexes)
{
    // The fixture's own file already has its table, so a second file is needed to see the
    // creation. The log must exist before OpenTable runs.
    TemporaryFolder other;
    SoundDatabase fresh;
    StatementLog log;
    fresh.OpenTable(other.File("fresh.db"), false, true);
    const auto statements = log.Take();
    const std::string create =
        "CREATE TABLE Sounds(ID INTEGER PRIMARY KEY AUTOINCREMENT,UUID VARCHAR,DataType INTEGER,Name VARCHAR,"
        "FilePath VARCHAR,ReferenceUUID VARCHAR,Genre VARCHAR,InstrumentMainCategory VARCHAR,InstrumentSubCategory "
        "VARCHAR,Author VARCHAR,SongTitle VARCHAR,SongArtist VARCHAR,CreatedDateTime INTEGER,LastModifiedDateTime "
        "INTEGER,LastAccessedDateTime INTEGER,TotalPlayTime INTEGER,Tag VARCHAR,Rating INTEGER,Collection VARCHAR,"
        "IndexInCollection INTEGER,PCMMemorySize INTEGER,SystemMemorySize INTEGER,Color INTEGER,Note VARCHAR,"
        "IsInProgramBank INTEGER,BankAndProgram INTEGER,Product VARCHAR,AdditionalType VARCHAR,WriteProtected "
        "INTEGER)";
    // The statement is searched for among the others because opening sends more than one. Its text
    // fixes the order of the columns, and other tests use the position as the column number, for
    // example 3 for Name.
    EXPECT_NE(std::find(statements.begin(), statements.end(), create), statements.end())
        << ::testing::PrintToString(statements);

    std::vector<std::string> keywordColumns;
    fresh.GetAllKeywordSearchableColumns(keywordColumns);
    EXPECT_EQ(keywordColumns, (std::vector<std::string>{"Name", "Genre", "InstrumentMainCategory",
                                                        "InstrumentSubCategory", "Author", "SongTitle", "SongArtist",
                                                        "Tag", "Collection", "Note", "Product", "AdditionalType"}));

    // Index names hold no "_" of their own, so reopening finds every one and creates none.
    std::vector<std::string> indexes;
    fresh.GetIndexNames(indexes);
    // Compared with the descriptor table, so an index that was declared but not created shows up
    // here.
    EXPECT_EQ(indexes.size(), SoundDatabase::IndexDescriptors.size());
    SoundDatabase reopened;
    reopened.OpenTable(other.File("fresh.db"), false, true);
    // Take has already removed the statements of the first opening, so a CREATE found now could
    // come only from the second one.
    for(const auto& statement : log.Take())
        EXPECT_EQ(statement.find("CREATE"), std::string::npos) << statement;
}

TEST_F(SoundDatabaseTest, ColumnsOutsideTheTableHaveNoDescriptorAndNoHandler)
{
    // Columns are numbered 0 to 28, so -1 and 29 lie just outside at either end and 40 lies well
    // beyond.
    for(int column : {-1, 29, 40})
    {
        SCOPED_TRACE(column);
        EXPECT_EQ(database.GetColumnDescriptor(column), nullptr);
        EXPECT_EQ(SoundDatabase::GetColumnTypeHandler(column), nullptr);
    }
    for(int column = 0; column < 29; ++column)
        EXPECT_NE(SoundDatabase::GetColumnTypeHandler(column), nullptr);
    // The number of indexes is itself the first index number that is out of range.
    EXPECT_EQ(database.GetIndexDescriptor((int) SoundDatabase::IndexDescriptors.size()), nullptr);
}

TEST_F(SoundDatabaseTest, RecordsRoundTripThroughEveryColumn)
{
    // Length 0 checks that an empty list reads back as no elements and not as one empty element; 1
    // and 3 check the splitting at the separators.
    for(int listLength : {0, 1, 3})
    {
        SCOPED_TRACE(listLength);
        Record written = fullRecord(listLength);
        const int64_t id = Write(written);
        // The database assigned the id, so the expected record has to take it over before the
        // comparison.
        written.set_id(id);

        Record read;
        ASSERT_TRUE(database.ReadRecordWithKey(Db::COLUMN_ID, id, read));
        // Comparing the serialised bytes covers all the fields at once, including whether a field
        // is set at all. On a mismatch the record read is printed.
        EXPECT_EQ(read.SerializeAsString(), written.SerializeAsString()) << read.DebugString();
    }
}

TEST_F(SoundDatabaseTest, BindingARecordFillsTwentyNineParameters)
{
    EXPECT_EQ(Poco::Data::TypeHandler<Record>::size(), 29u);
    std::string command;
    database.CreateWriteCommand(command);
    // The number of placeholders in the write command must equal the number of values the type
    // handler binds, or a write would fail.
    EXPECT_EQ(std::count(command.begin(), command.end(), '?'), 29);

    // Bound into a table of exactly 29 columns, none is left NULL except by its own value.
    database.GetSession()->Execute("CREATE TABLE Bound(" +
                                   []
                                   {
                                       // Produces the column list c0,c1 and so on up to c28. The
                                       // columns have no type, so SQLite stores the values as they
                                       // were bound.
                                       std::string columns;
                                       for(int i = 0; i < 29; ++i)
                                           columns += (i ? ",c" : "c") + std::to_string(i);
                                       return columns;
                                   }() +
                                   ")");
    Record record = fullRecord(1);
    // An id is set so that the first column gets a value of its own too.
    record.set_id(77);
    database.GetSession()->ExecuteUsing(
        "INSERT INTO Bound VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", record);
    int nulls = -1;
    // IS NULL gives 1 or 0, so the sum over the 29 columns is the number of values left NULL.
    // Starting nulls at -1 shows that a row was really read.
    std::string anyNull = "SELECT (c0 IS NULL)";
    for(int i = 1; i < 29; ++i)
        anyNull += "+(c" + std::to_string(i) + " IS NULL)";
    database.GetSession()->ExecuteInto(anyNull + " FROM Bound", nulls);
    EXPECT_EQ(nulls, 0);
}

TEST_F(SoundDatabaseTest, ListsAreStoredWithATerminatingSemicolon)
{
    Record record = soundRecord(Db::DATA_TYPE_PROGRAM, "Pad");
    record.mutable_info()->add_tag("Dark");
    record.mutable_info()->add_tag("Fat");
    record.mutable_info()->add_reference_uuid(uuidBytes(0x56, 0x01));
    const int64_t id = Write(record);

    std::string tag;
    std::string references;
    database.GetSingleFieldWithKey(Db::COLUMN_ID, id, Db::COLUMN_TAG, tag);
    database.GetSingleFieldWithKey(Db::COLUMN_ID, id, Db::COLUMN_REFERENCE_UUID, references);
    // The last element gets its semicolon as well, so a search for an element followed by ; works
    // wherever it stands in the list.
    EXPECT_EQ(tag, "Dark;Fat;");
    EXPECT_EQ(references, SQLiteUtil::UUIDToFieldString(uuidOf(uuidBytes(0x56, 0x01))) + ";");

    EXPECT_EQ(Names(SQLiteUtil::MakeLikeExpressionContains("Tag", "Fat;")), std::vector<std::string>{"Pad"});
    // Fa is the start of Fat, but no semicolon follows it, so the pattern does not match part of a
    // tag.
    EXPECT_TRUE(Names(SQLiteUtil::MakeLikeExpressionContains("Tag", "Fa;")).empty());
}

TEST_F(SoundDatabaseTest, UuidTextThatIsNotFieldTextReadsAsTheNullUuid)
{
    const int64_t id = Write(soundRecord(Db::DATA_TYPE_SAMPLE, "s", "", 0x42));
    EXPECT_EQ(database.GetUUID(id), uuidOf(uuidBytes(0x42)));
    // Four ways to be wrong: text of another length, no text, a text one character short of 24,
    // and one of the right length with a character outside the Base64 alphabet.
    for(const char* stored : {"garbage", "", "VmVsawIAAAAAAgEa//6Afw=", "VmVsawIAAAAAAgE-//6Afw=="})
    {
        SCOPED_TRACE(stored);
        // No WHERE is needed, since the table holds this one row.
        database.GetSession()->Execute("UPDATE Sounds SET UUID=" + SQLiteUtil::MakeStringLiteral(stored));
        EXPECT_TRUE(database.GetUUID(id).isNull());
        Record read;
        ASSERT_TRUE(database.ReadRecordWithKey(Db::COLUMN_ID, id, read));
        // The field may be absent after such a read. Anything that is not 16 bytes long is taken
        // as null here, because uuidOf needs exactly that many.
        EXPECT_TRUE(uuidOf(read.info().uuid().size() == 16 ? read.info().uuid() : std::string(16, '\0')).isNull());
    }
    // A row that does not exist gives the null UUID too, so callers cannot tell it from unreadable
    // text by this value.
    EXPECT_TRUE(database.GetUUID(id + 100).isNull());
}

// Compares the tables word for word and in order. Callers index DataTypeNames with the enum value,
// so inserting or moving a name would give the wrong text to the types after it.
TEST_F(SoundDatabaseTest, DataTypeNamesAndPresetsAsSpelled)
{
    const std::vector<std::string> dataTypes = {"Unknown",          "Sample",        "Multisample",
                                                "Multisample Set",  "Program",       "Performance",
                                                "Arpeggio Pattern", "Piano Type",    "Scale",
                                                "Sample Sequence",  "Step Sequence", "Vector EG",
                                                "Effect",           "Master Lane",   "Timing Lane",
                                                "Value Lane",       "Sound List",    "Multi Lane Step Sequence",
                                                "Trebb Physics",    "Wave Table"};
    const std::vector<std::string> genres = {
        "60's Rock",    "70's Rock",   "80's Rock",  "Modern Rock", "80's Synthpop", "90's Alternative",
        "50's Country", "Electronic",  "House",      "Hardcore",    "Techno",        "Ambient",
        "EDM",          "Pop",         "Funk",       "Hip-hop",     "R&B/Soul",      "Reggae",
        "Latin",        "Middle East", "Metal",      "Progressive", "Blues",         "Gospel",
        "Jazz",         "Orchestral",  "70's Fusion"};
    const std::vector<std::string> mainCategories = {"Acoustic Piano", "Electric Piano", "Keys",    "Organ",
                                                     "Bass",           "Brass",          "Strings", "Drums",
                                                     "Mallets",        "Vocal",          "Synth"};
    // Sub-categories repeat under different main categories, such as Section and Solo under both
    // Brass and Strings, so an entry is identified by the pair. An empty second text means that
    // there is no sub-category.
    const std::vector<std::pair<std::string, std::string>> instruments = {{"Acoustic Piano", ""},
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
                                                                          {"Synth", "Digital"}};
    const std::vector<std::string> tags = {"Bright", "Dark",  "Fast",     "Slow",     "Fat",    "Soft",
                                           "Split",  "Layer", "Acoustic", "Electric", "Ethnic", "Synthesized"};
    const std::vector<std::string> colours = {"Off",   "Orange",  "Red",   "Yellow",      "Aqua", "Purple",
                                              "Green", "Gray",    "Navy",  "Pale Orange", "Pink", "Maroon",
                                              "Blue",  "Fuchsia", "Olive", "Teal"};

    // Copies a table into strings so that the comparison is by text; comparing C strings directly
    // would compare their addresses.
    auto texts = [](const auto& table) { return std::vector<std::string>(table.begin(), table.end()); };
    EXPECT_EQ(texts(SoundDatabase::DataTypeNames), dataTypes);
    EXPECT_STREQ(SoundDatabase::DataTypeNames[Db::DATA_TYPE_TREBB_PHYSICS], "Trebb Physics");
    EXPECT_STREQ(SoundDatabase::DataTypeNames[Db::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER], "Multi Lane Step Sequence");
    EXPECT_EQ(texts(SoundDatabase::GenrePresets), genres);
    EXPECT_EQ(texts(SoundDatabase::InstrumentMainCategories), mainCategories);
    std::vector<std::pair<std::string, std::string>> presetPairs;
    for(const auto& preset : SoundDatabase::InstrumentPresets)
        presetPairs.emplace_back(preset.mainCategory, preset.subCategory);
    EXPECT_EQ(presetPairs, instruments);
    EXPECT_EQ(texts(SoundDatabase::TagPresets), tags);
    EXPECT_EQ(texts(SoundDatabase::ColorPresetNames), colours);
}

TEST_F(SoundDatabaseTest, QueriesByDataTypeAndName)
{
    const int64_t pad = Write(soundRecord(Db::DATA_TYPE_PROGRAM, "It's a pad"));
    const int64_t lead = Write(soundRecord(Db::DATA_TYPE_PROGRAM, "Lead"));
    const int64_t sample = Write(soundRecord(Db::DATA_TYPE_SAMPLE, "It's a pad"));
    const int64_t scale = Write(soundRecord(Db::DATA_TYPE_SCALE, "Major"));

    StatementLog log;
    struct TypesCase
    {
        const char* name;
        std::vector<Db::DataType> types;
        std::string statement;
        SparseSet<int64_t> expected;
    };
    // The ids are 1 to 4, and the end of a range is exclusive, so all four rows are [1, 5) and the
    // two programs are [1, 3).
    SparseSet<int64_t> all;
    all.AddRange({pad, scale + 1});
    SparseSet<int64_t> programs;
    programs.AddRange({pad, lead + 1});
    SparseSet<int64_t> programsAndScales = programs;
    programsAndScales.AddSortedValue(scale);
    // No type means no condition, one type gives an equality, and several give an IN list in the
    // caller's order.
    const TypesCase typeCases[] = {
        {"no type", {}, "SELECT ID FROM Sounds", all},
        {"one type", {Db::DATA_TYPE_PROGRAM}, "SELECT ID FROM Sounds WHERE DataType=4", programs},
        {"two types",
         {Db::DATA_TYPE_PROGRAM, Db::DATA_TYPE_SCALE},
         "SELECT ID FROM Sounds WHERE DataType IN(4,8)",
         programsAndScales},
    };
    for(const auto& c : typeCases)
    {
        SCOPED_TRACE(c.name);
        SparseSet<int64_t> rows;
        // 999 is no row's id; it must be gone afterwards, because the result replaces what the set
        // held.
        rows.AddSortedValue(999);
        database.GetIdsMatchingDataTypes(c.types, rows);
        EXPECT_EQ(rows, c.expected);
        EXPECT_EQ(log.Take(), std::vector<std::string>{c.statement});
    }

    EXPECT_EQ(database.GetFirstIdMatchingDataTypeAndName(Db::DATA_TYPE_SAMPLE, "It's a pad"), sample);
    // The name exists, but under other types. The result 0 means not found and cannot be mistaken
    // for a row, as ids start at 1.
    EXPECT_EQ(database.GetFirstIdMatchingDataTypeAndName(Db::DATA_TYPE_SCALE, "It's a pad"), 0);
    // The apostrophes are doubled, so the whole text is looked up as a name. If they ended the
    // literal, the condition would be true for every row and an id would come back.
    EXPECT_EQ(database.GetFirstIdMatchingDataTypeAndName(Db::DATA_TYPE_PROGRAM, "x' OR '1'='1"), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "SELECT ID FROM Sounds WHERE DataType = 1 AND Name = 'It''s a pad' LIMIT 1",
                              "SELECT ID FROM Sounds WHERE DataType = 8 AND Name = 'It''s a pad' LIMIT 1",
                              "SELECT ID FROM Sounds WHERE DataType = 4 AND Name = 'x'' OR ''1''=''1' LIMIT 1",
                          }));

    // A name from a client may hold a NUL byte, which would end the SQL text: it is found, and a name it would
    // cut to is not mistaken for it.
    const std::string withNul("Pad\0' OR 1=1 --", 16);
    // The name has a NUL after Pad and a second one at the end, since the count of 16 takes in the
    // literal's own terminator. It must be stored and looked up with its full length.
    const int64_t nul = Write(soundRecord(Db::DATA_TYPE_PROGRAM, withNul));
    EXPECT_EQ(database.GetFirstIdMatchingDataTypeAndName(Db::DATA_TYPE_PROGRAM, withNul), nul);
    // Lead exists as a program, but a name with a trailing NUL is a different name and must not
    // find it.
    EXPECT_EQ(database.GetFirstIdMatchingDataTypeAndName(Db::DATA_TYPE_PROGRAM, std::string("Lead\0", 5)), 0);
}

TEST_F(SoundDatabaseTest, UuidLookups)
{
    const int64_t first = Write(soundRecord(Db::DATA_TYPE_MULTISAMPLE, "a", "Bank", 0x01));
    const int64_t second = Write(soundRecord(Db::DATA_TYPE_MULTISAMPLE, "b", "Bank", 0x02));
    Write(soundRecord(Db::DATA_TYPE_SAMPLE, "c", "Bank", 0x03));

    StatementLog log;
    EXPECT_EQ(database.GetUUID(second), uuidOf(uuidBytes(0x02)));
    EXPECT_TRUE(database.GetUUID(99).isNull());

    // The null UUID put in beforehand must disappear: this call replaces the vector's contents.
    std::vector<Poco::UUID> uuids = {Poco::UUID::null()};
    SparseSet<int64_t> rows;
    rows.AddRange({first, second + 1});
    // No row has the id 50. It is asked for in the statement, but adds no entry to the result.
    rows.AddSortedValue(50);
    database.GetUUIDs(rows, uuids);
    EXPECT_EQ(uuids, (std::vector<Poco::UUID>{uuidOf(uuidBytes(0x01)), uuidOf(uuidBytes(0x02))}));

    std::set<Poco::UUID> set = {uuidOf(uuidBytes(0x7F))};
    // Unlike the vector above, the set keeps its old member 0x7F and the matches are added to it.
    // The UUID 0x03 stays out because it belongs to a sample.
    database.GetUuidsMatchingDataType(Db::DATA_TYPE_MULTISAMPLE, set);
    EXPECT_EQ(set, (std::set<Poco::UUID>{uuidOf(uuidBytes(0x7F)), uuidOf(uuidBytes(0x01)), uuidOf(uuidBytes(0x02))}));

    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "SELECT UUID FROM Sounds WHERE ID=2",
                              "SELECT UUID FROM Sounds WHERE ID=99",
                              "SELECT UUID FROM Sounds WHERE rowid IN (1,2,50)",
                              "SELECT DISTINCT UUID FROM Sounds WHERE DataType=2",
                          }));

    // The lookup by UUID runs over the UUID index.
    std::vector<int> ids, parents, unused;
    std::vector<std::string> plan;
    const std::string lookup = "EXPLAIN QUERY PLAN SELECT * FROM Sounds WHERE UUID=" +
                               SQLiteUtil::MakeStringLiteral(SQLiteUtil::UUIDToFieldString(uuidOf(uuidBytes(2))));
    // A statement of its own, because EXPLAIN QUERY PLAN returns four columns and each needs an
    // extraction. The description of the plan is the fourth; the three numbers before it are not
    // examined.
    Poco::Data::Statement statement(database.GetSession()->GetSession());
    statement << lookup;
    statement.addExtract(new Poco::Data::Extraction<std::vector<int>>(ids));
    statement.addExtract(new Poco::Data::Extraction<std::vector<int>>(parents));
    statement.addExtract(new Poco::Data::Extraction<std::vector<int>>(unused));
    statement.addExtract(new Poco::Data::Extraction<std::vector<std::string>>(plan));
    statement.execute();
    // Stops the test here if there is no plan, because front() on an empty vector is undefined.
    ASSERT_FALSE(plan.empty());
    // Only the start of the index name is compared. A plan that scanned the table would not name
    // the index at all.
    EXPECT_NE(plan.front().find("USING INDEX UUIDIndex_"), std::string::npos) << plan.front();
}

TEST_F(SoundDatabaseTest, MultisamplesOfCollections)
{
    // Piano occurs in two collections and Bank C mixes a sample with a multisample, so name,
    // collection and data type can each be shown to matter or not.
    const Record records[] = {
        soundRecord(Db::DATA_TYPE_MULTISAMPLE, "Piano", "Bank A", 0x01),
        soundRecord(Db::DATA_TYPE_MULTISAMPLE, "Strings", "Bank A", 0x02),
        soundRecord(Db::DATA_TYPE_MULTISAMPLE, "Piano", "Bank B's", 0x03),
        soundRecord(Db::DATA_TYPE_SAMPLE, "Organ", "Bank C", 0x04),
        soundRecord(Db::DATA_TYPE_MULTISAMPLE, "Bass", "Bank C", 0x05),
    };
    for(const auto& record : records)
        Write(record);

    struct FindCase
    {
        const char* name;
        std::string soundName;
        std::set<std::string> collections;
        Poco::UUID expected;
        // It becomes true when exactly one row matches. With two matches the first row's UUID is
        // returned and the flag stays false.
        bool unique; // the flag starts false
    };
    const FindCase findCases[] = {
        {"one match", "Piano", {"Bank B's"}, uuidOf(uuidBytes(0x03)), true},
        {"two matches give the first", "Piano", {"Bank A", "Bank B's"}, uuidOf(uuidBytes(0x01)), false},
        {"any data type", "Organ", {"Bank C"}, uuidOf(uuidBytes(0x04)), true},
        {"no match", "Piano", {"Bank C"}, Poco::UUID::null(), false},
        {"no collection", "Piano", {}, Poco::UUID::null(), false},
    };
    StatementLog log;
    for(const auto& c : findCases)
    {
        SCOPED_TRACE(c.name);
        bool unique = false;
        EXPECT_EQ(database.FindMultiSampleMatchingNameInBanks(c.soundName, c.collections, unique), c.expected);
        EXPECT_EQ(unique, c.unique);
    }
    // Starts as true to show that a search without a match leaves the flag alone. A caller must
    // therefore set it to false before the call to be able to trust it.
    bool untouched = true;
    EXPECT_TRUE(database.FindMultiSampleMatchingNameInBanks("None", {"Bank A"}, untouched).isNull());
    EXPECT_TRUE(untouched);
    const auto statements = log.Take();
    // Each case sends one statement, so the position in the log is the number of the case.
    EXPECT_EQ(statements[1], "SELECT UUID FROM Sounds WHERE Name = 'Piano' AND Collection IN ('Bank A','Bank B''s')");
    // SQLite accepts an empty IN list, and it matches nothing, so asking for no collections finds
    // no sound.
    EXPECT_EQ(statements[4], "SELECT UUID FROM Sounds WHERE Name = 'Piano' AND Collection IN ()");

    using List = std::vector<std::pair<Poco::UUID, std::string>>;
    // Put in beforehand to show that this method appends to the list and does not clear it.
    const std::pair<Poco::UUID, std::string> kept = {uuidOf(uuidBytes(0x7E)), "kept"};
    List list = {kept};
    database.GetBankMultiSampleUuidNameList({"Bank B's", "Bank C"}, list);
    // The sample Organ is also in Bank C but is missing here: this query is limited to data type
    // 2, while the search by name is not.
    EXPECT_EQ(list, (List{kept, {uuidOf(uuidBytes(0x03)), "Piano"}, {uuidOf(uuidBytes(0x05)), "Bass"}}));
    list = {kept};
    database.GetBankMultiSampleUuidNameList({"Bank D"}, list);
    EXPECT_EQ(list, List{kept});
    list.clear();
    // Here an empty set of collections means no restriction, the opposite of the search by name,
    // so all four multisamples are returned.
    database.GetBankMultiSampleUuidNameList({}, list);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "SELECT UUID, Name FROM Sounds WHERE DataType=2 AND Collection IN ('Bank B''s','Bank C')",
                              "SELECT UUID, Name FROM Sounds WHERE DataType=2 AND Collection IN ('Bank D')",
                              "SELECT UUID, Name FROM Sounds WHERE DataType=2",
                          }));
}

TEST_F(SoundDatabaseTest, NamesForAPattern)
{
    // Two programs share the name Pad_1 and one of them has an additional type. DISTINCT gives the
    // name once, and the type alone decides whether a search for Split finds it.
    Record typed = soundRecord(Db::DATA_TYPE_PROGRAM, "Pad_1");
    typed.mutable_info()->add_additional_type("Split");
    Write(typed);
    Write(soundRecord(Db::DATA_TYPE_PROGRAM, "PadX1"));
    Write(soundRecord(Db::DATA_TYPE_PROGRAM, "Pad_1"));
    Write(soundRecord(Db::DATA_TYPE_SAMPLE, "Pad_2"));
    Write(soundRecord(Db::DATA_TYPE_PROGRAM, "O'Pad"));

    struct Case
    {
        const char* name;
        std::string additionalType;
        std::string pattern;
        char escape;
        std::vector<std::string> expected;
        std::string statement;
    };
    // In LIKE, _ stands for any one character, so Pad_% also finds PadX1 unless the underscore is
    // escaped. In the last case the apostrophe is the escape character: the pattern O'' means one
    // real apostrophe, and quoting it for SQL doubles both, which gives four.
    const Case cases[] = {
        {"escaped underscore",
         "",
         "Pad\\_%",
         '\\',
         {"Pad_1"},
         "SELECT DISTINCT Name FROM Sounds WHERE DataType=4 AND Name LIKE 'Pad\\_%' ESCAPE '\\'"},
        {"underscore as wildcard",
         "",
         "Pad_%",
         '\\',
         {"PadX1", "Pad_1"},
         "SELECT DISTINCT Name FROM Sounds WHERE DataType=4 AND Name LIKE 'Pad_%' ESCAPE '\\'"},
        {"with an additional type",
         "Split",
         "Pad%",
         '\\',
         {"Pad_1"},
         "SELECT DISTINCT Name FROM Sounds WHERE DataType=4 AND AdditionalType LIKE '%Split;%' AND Name LIKE "
         "'Pad%' ESCAPE '\\'"},
        {"apostrophe in the pattern",
         "",
         "O'%",
         '!',
         {"O'Pad"},
         "SELECT DISTINCT Name FROM Sounds WHERE DataType=4 AND Name LIKE 'O''%' ESCAPE '!'"},
        {"apostrophe as escape character",
         "",
         "O''%",
         '\'',
         {"O'Pad"},
         "SELECT DISTINCT Name FROM Sounds WHERE DataType=4 AND Name LIKE 'O''''%' ESCAPE ''''"},
    };
    StatementLog log;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The old entry must not survive; the names found replace it.
        std::vector<std::string> names = {"old"};
        database.GetNamesForTypeLikePattern(Db::DATA_TYPE_PROGRAM, c.additionalType, c.pattern, c.escape, names);
        // The statement has no ORDER BY, so the order of the rows is not fixed. After sorting,
        // PadX1 comes before Pad_1, because X has a lower character code than the underscore.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(log.Take(), std::vector<std::string>{c.statement});
    }
}

TEST_F(SoundDatabaseTest, UpdateRecordsWritesOnlyTheListedColumnsOfTheTable)
{
    const int64_t first = Write(soundRecord(Db::DATA_TYPE_PROGRAM, "One", "Bank"));
    const int64_t second = Write(soundRecord(Db::DATA_TYPE_PROGRAM, "Two", "Bank"));
    const int64_t third = Write(soundRecord(Db::DATA_TYPE_PROGRAM, "Three", "Bank"));

    // Has a value for all the columns, so one that was written without being listed would change a
    // row and be noticed.
    Record example = fullRecord(2);
    example.mutable_info()->set_name("Renamed 'x'");
    SparseSet<int64_t> rows;
    rows.AddSortedValue(first);
    rows.AddSortedValue(third);
    StatementLog log;
    // Column 3 is Name. The numbers -1 and 40 belong to no column and are passed over without
    // failing the update.
    database.UpdateRecords(rows, std::set<int>{-1, 3, 40}, example);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"UPDATE Sounds SET Name='Renamed ''x''' WHERE rowid IN (1,3)"});
    EXPECT_EQ(Names("1"), (std::vector<std::string>{"Renamed 'x'", "Two", "Renamed 'x'"}));
    // Names has sent a SELECT of its own, which must not be mixed with the next update.
    log.Take();

    // The columns appear in ascending order of their numbers, because a std::set iterates in that
    // order, and one statement sets them all.
    database.UpdateRecords(rows, std::set<int>{Db::COLUMN_TAG, Db::COLUMN_RATING, Db::COLUMN_WRITE_PROTECTED}, example);
    EXPECT_EQ(log.Take(), std::vector<std::string>{
                              "UPDATE Sounds SET Tag='Tag0;Tag1;',Rating=5,WriteProtected=1 WHERE rowid IN (1,3)"});
    Record read;
    ASSERT_TRUE(database.ReadRecordWithKey(Db::COLUMN_ID, third, read));
    EXPECT_EQ(read.info().tag_size(), 2);
    EXPECT_EQ(read.info().rating(), 5u);
    EXPECT_TRUE(read.info().write_protected());
    // The example's collection is Factory, but that column was not listed, so the row keeps Bank.
    EXPECT_EQ(read.info().collection_name(), "Bank");

    log.Take();
    // Neither number is a column, so nothing is left to set. No statement may be sent, as an
    // UPDATE with an empty SET is not valid SQL.
    database.UpdateRecords(rows, std::set<int>{-1, 29}, example);
    EXPECT_TRUE(log.Take().empty());
    (void) second;
}

TEST_F(SoundDatabaseTest, CollectionNamesOnceAscending)
{
    Write(soundRecord(Db::DATA_TYPE_MULTISAMPLE, "a", "Zeta"));
    Write(soundRecord(Db::DATA_TYPE_MULTISAMPLE, "b", "Alpha's"));
    Write(soundRecord(Db::DATA_TYPE_MULTISAMPLE, "c", "Zeta"));
    Write(soundRecord(Db::DATA_TYPE_SAMPLE, "d", "Beta"));
    // A sound without a collection: the empty name is listed like any other and sorts first.
    Write(soundRecord(Db::DATA_TYPE_PROGRAM, "e", ""));

    StatementLog log;
    std::vector<std::string> names = {"old"};
    database.GetCollectionNames({}, names);
    EXPECT_EQ(names, (std::vector<std::string>{"", "Alpha's", "Beta", "Zeta"}));
    // The same vector is passed again and holds just the new result. The empty name is gone
    // because it came from a program, and the types keep the caller's order, 2 before 1.
    database.GetCollectionNames({Db::DATA_TYPE_MULTISAMPLE, Db::DATA_TYPE_SAMPLE}, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha's", "Beta", "Zeta"}));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "SELECT DISTINCT Collection FROM Sounds ORDER BY Collection ASC",
                              "SELECT DISTINCT Collection FROM Sounds WHERE DataType IN(2,1) ORDER BY Collection ASC",
                          }));
}
