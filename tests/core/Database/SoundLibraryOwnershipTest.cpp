// Banks, collections and clients' buffers take only what is theirs; the same text and size checks hold on every
// way into the library; collection files are read in bounded memory; files are opened before they are checked.
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Object/Context.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "Util/Utf8Util.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Orvane::SampleBankManager;
using Orvane::SoundDatabase;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Orvane::VelkUuid;
namespace OwnershipDb = VelkProtocolMessage::SoundDatabase;
namespace ownershipFiles = SampleBankFiles;
namespace ownershipFs = std::filesystem;

// copyTo writes 16 bytes into the buffer it is given and does not grow it, so the string is sized
// first. The vector form is what a multisample entry takes as its id.
std::vector<uint8_t> IdBytes(const Poco::UUID& uuid)
{
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Matches a part of a text, so a test can name a stable fragment of a skip reason without
// repeating the whole message. An empty list gives false, which is how a missing skip record fails
// a test.
bool Contains(const std::vector<std::string>& texts, const std::string& part)
{
    for(const std::string& text : texts)
        if(text.find(part) != std::string::npos)
            return true;
    return false;
}

// Puts one text on each line for the failure messages, so that a failed check shows the reasons
// that were really given.
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined;
    for(const std::string& text : texts)
        joined += text + "\n";
    return joined;
}

// The library's files byte for byte and its rows field by field.
struct LibrarySnapshot
{
    // Keyed by the full path, so a file that was moved counts as gone.
    std::map<std::string, std::string> files;
    // Keyed by row id, with the whole record serialized. A sound deleted and inserted again under
    // another row id therefore counts as gone, even when its fields are equal.
    std::map<int64_t, std::string> rows;
};

// Each test starts with three kinds of owner installed: a bank, a collection and a single program.
// Tests then import something that conflicts with one of them and use Snapshot and ExpectKept to
// show that the installed sounds did not change.
class SoundLibraryOwnershipTest : public Orvane::DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    // The base SetUp runs first because the imports below need its library. The checks are
    // ASSERTs: a fatal failure in SetUp makes gtest leave out the test body, so no test runs on a
    // half-installed library.
    void SetUp() override
    {
        ImportingSoundLibraryFixture::SetUp();

        // Installed: the user's bank 5, a collection of programs, and a user's program.
        SoundLibraryBase::ImportResult bank;
        ASSERT_TRUE(
            ImportFile(ownershipFiles::WriteBankFile(source.path.string(), 2,
                                                     ownershipFiles::Bank("User", 5, "Keys", {{"Piano"}, {"Organ"}})),
                       bank));
        // The collection and its items share the first three parts of their ids. The file has
        // 0xFFFFFFFF as its last part, while the items count from 0: Lead is 0, 6, 7, 0 and Pad is
        // 0, 6, 7, 1.
        SoundLibraryBase::ImportResult collection;
        ASSERT_TRUE(ImportFile(WriteCollection(VelkUuid(0, 6, 7, 0xFFFFFFFFu),
                                               {{VelkUuid(0, 6, 7, 0), "Lead"}, {VelkUuid(0, 6, 7, 1), "Pad"}}),
                               collection));
        // A random id, so the program lies outside the id ranges of the bank and the collection.
        // Later tests depend on that when a bank or collection tries to carry it.
        program = Poco::UUIDGenerator::defaultGenerator().createOne();
        SoundLibraryBase::ImportResult buffer;
        ASSERT_TRUE(library->ImportFromBuffer(Stored("Program", InfoOf(program, "Mine"), "body"),
                                              SoundLibraryBase::ImportOption(), buffer));
        // Looking each sound up by id also pins the id scheme the tests use. Piano was written
        // without an id of its own and is found at 2, 2, 5, 0, its position in bank 5.
        ASSERT_EQ(RowOf(program).info().name(), "Mine");
        ASSERT_EQ(RowOf(VelkUuid(2, 2, 5, 0)).info().name(), "Piano");
        ASSERT_EQ(RowOf(VelkUuid(0, 6, 7, 1)).info().name(), "Pad");
    }

    static VelkProtocolMessage::ObjectInfo InfoOf(const Poco::UUID& uuid, const std::string& name)
    {
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        return info;
    }

    // A stored object of the type whose payload carries the body.
    static std::string Stored(const char* type, const VelkProtocolMessage::ObjectInfo& info, const std::string& body)
    {
        // The same payload message is used whatever type is named. The body only has to take up
        // room in it, so a long body makes a large stored object.
        OwnershipDb::Instrument payload;
        payload.set_main_category(body);
        std::stringstream stream;
        {
            // The output is closed and destroyed before the stream's text is taken, so nothing it
            // still held can be missing from the result. The checks are EXPECTs because gtest's
            // ASSERTs cannot be used in a function that returns a value.
            Orvane::CodedStreamOutput output;
            output.Open(&stream);
            EXPECT_TRUE(Orvane::StorableObjectBase::WriteToStreamStatic(output, payload, type, 0, &info));
            EXPECT_TRUE(output.Close());
        }
        return stream.str();
    }

    // A collection file of programs named by its id in the source folder.
    std::string WriteCollection(const VelkUuid& id, const std::vector<std::pair<Poco::UUID, std::string>>& items)
    {
        // The container holds all type items first and then all object informations, in the order
        // its header lists them, so item i belongs to information i. For Lead and Pad the byte
        // strings are Program, Program, Lead's information, Pad's information. Both counts must
        // equal the number of items.
        const int count = static_cast<int>(items.size());
        std::vector<std::string> bytes;
        for(int i = 0; i < count; ++i)
            bytes.push_back(Orvane::StorageTest::TextItem("Program"));
        for(const auto& [uuid, name] : items)
            bytes.push_back(InfoOf(uuid, name).SerializeAsString());
        return ownershipFiles::WriteFile(
            source.File(ownershipFiles::UuidText(id)),
            Orvane::StorageTest::Container({{"Program", 0, count}, {"ObjectInfo", 0, count}}, bytes));
    }

    LibrarySnapshot Snapshot()
    {
        LibrarySnapshot snapshot;
        for(const Poco::Path& folder : {library->GetLibraryFolder(), library->GetCollectionFolder()})
            for(const auto& entry : ownershipFs::recursive_directory_iterator(folder.toString()))
                if(entry.is_regular_file())
                    snapshot.files[entry.path().string()] = Orvane::DatabaseTest::FileBytes(entry.path().string());
        SparseSet<int64_t> all, existing;
        // A wide span of candidate row ids, which GetExistingRows narrows to those present, so
        // that ReadRecords is asked only for real rows. A row beyond the span would be left out of
        // the comparison.
        all.AddRange({1, 1000000});
        database->GetExistingRows(all, existing);
        google::protobuf::RepeatedPtrField<SoundDatabase::Record> records;
        library->ReadRecords(existing, records);
        for(const SoundDatabase::Record& record : records)
            snapshot.rows[record.id()] = record.SerializeAsString();
        return snapshot;
    }

    // Every file and row of the earlier snapshot is still there, unchanged.
    static void ExpectKept(const LibrarySnapshot& before, const LibrarySnapshot& after)
    {
        for(const auto& [path, bytes] : before.files)
        {
            const auto found = after.files.find(path);
            EXPECT_TRUE(found != after.files.end() && found->second == bytes) << "file changed or gone: " << path;
        }
        for(const auto& [row, fields] : before.rows)
        {
            const auto found = after.rows.find(row);
            EXPECT_TRUE(found != after.rows.end() && found->second == fields) << "row changed or gone: " << row;
        }
    }

    // Holds the files to be imported. Bank and collection files are named by their ids, so writing
    // a second one with the same id here reuses the path.
    Orvane::DatabaseTest::TemporaryFolder source;
    // Id of the user's program, chosen anew in SetUp for each test.
    Poco::UUID program;
};

TEST_F(SoundLibraryOwnershipTest, RecordsOutsideTheirOwnersIdsAreSkippedWithTheirReasonAndTakeNothingOver)
{
    // One id for two multisamples of bank 10, kept outside the table so that the test can look up
    // afterwards which of them got it.
    const std::vector<uint8_t> shared = IdBytes(Poco::UUIDGenerator::defaultGenerator().createOne());
    struct Attack
    {
        const char* name;
        // Returns true when the import ended as the case expects, which is not always success: a
        // case whose whole file must be refused negates ImportFile.
        std::function<bool(SoundLibraryBase::ImportResult&)> run;
        const char* reason;
    };
    // Writes a user bank and returns its path. The cases pass ids 6, 8, 9 and 10, so none of them
    // is a legitimate new version of installed bank 5.
    const auto bank = [&](int bankId, std::vector<ownershipFiles::MultiSampleEntry> multiSamples)
    {
        return ownershipFiles::WriteBankFile(source.path.string(), 2,
                                             ownershipFiles::Bank("User", bankId, "Other", multiSamples));
    };
    // The id is captured by value because the returned function runs later, from the table, when
    // the parameter's reference is no longer valid. It returns true whatever the import says, so
    // these cases are judged by the skip reason and the snapshot.
    const auto buffer = [&](const Poco::UUID& uuid)
    {
        return [this, uuid](SoundLibraryBase::ImportResult& result)
        {
            library->ImportFromBuffer(Stored("Program", InfoOf(uuid, "Taken"), "x"), SoundLibraryBase::ImportOption(),
                                      result);
            return true;
        };
    };
    const Attack attacks[] = {
        {"a bank multisample carrying another bank's file id",
         [&](auto& result) {
             return ImportFile(bank(6, {{"Thief", IdBytes(ownershipFiles::BankUuid(2, 5))}}), result);
         },
         "names a file of a sample bank"},
        {"a bank multisample carrying a user's program id",
         [&](auto& result) {
             return ImportFile(bank(8, {{"Thief", IdBytes(program)}}), result);
         },
         "not the bank's"},
        {"a bank multisample carrying a collection item's id",
         [&](auto& result) {
             return ImportFile(bank(9, {{"Thief", IdBytes(VelkUuid(0, 6, 7, 0))}}), result);
         },
         "outside the bank's"},
        {"a collection named with an installed bank's multisample ids",
         [&](auto& result) {
             // This collection shares 2, 2, 5 with bank 5, so its item 0 has exactly Piano's id.
             // The conflict lies in the collection's own id, so the whole file is refused and the
             // result is negated.
             return !ImportFile(WriteCollection(VelkUuid(2, 2, 5, 0xFFFFFFFFu), {{VelkUuid(2, 2, 5, 0), "Thief"}}),
                                result);
         },
         "installed sample bank's multisamples"},
        {"a collection item carrying a user's program id",
         [&](auto& result) {
             // Here the collection's own id is free and only the item's id is foreign, so the
             // import succeeds and the item alone is skipped.
             return ImportFile(WriteCollection(VelkUuid(0, 6, 9, 0xFFFFFFFFu), {{program, "Thief"}}), result);
         },
         "outside the collection's"},
        {"a buffer carrying a bank multisample's positional id", buffer(VelkUuid(2, 2, 5, 0)), "installed sample bank"},
        {"a buffer carrying a collection item's id", buffer(VelkUuid(0, 6, 7, 1)),
         "installed sample bank or collection"},
        {"two multisamples of one bank with one id",
         [&](auto& result) {
             return ImportFile(bank(10, {{"First", shared}, {"Second", shared}}), result);
         },
         "used by an earlier record"},
    };
    for(const Attack& attack : attacks)
    {
        SCOPED_TRACE(attack.name);
        // Taken anew for each case, so what earlier cases added is protected too: bank 6's file
        // and rows must survive the import of bank 8.
        const LibrarySnapshot before = Snapshot();
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(attack.run(result));
        EXPECT_TRUE(Contains(result.skipped_records, attack.reason)) << Joined(result.skipped_records);
        ExpectKept(before, Snapshot());
    }
    // The first of two multisamples with one id keeps it.
    Poco::UUID sharedUuid;
    // Turns the same 16 bytes back into an id, the reverse of IdBytes, so that the row can be
    // looked up.
    sharedUuid.copyFrom(reinterpret_cast<const char*>(shared.data()));
    EXPECT_EQ(RowOf(sharedUuid).info().name(), "First");

    // Deleting every row the attacks made removes no file that was there before them, and a rebuild keeps every
    // earlier sound.
    const LibrarySnapshot installed = Snapshot();
    SparseSet<int64_t> made;
    // A sound without a row comes back with row id 0, and that must not enter the set as a range
    // of its own. A found row such as 12 is added as the range 12 to 13, which covers just that
    // row.
    for(const Poco::UUID& uuid : {sharedUuid, Poco::UUID(VelkUuid(2, 2, 6, 0)), Poco::UUID(VelkUuid(2, 2, 8, 0))})
        if(const int64_t row = RowOf(uuid).id(); row != 0)
            made.AddRange({row, row + 1});
    ASSERT_TRUE(library->DeleteSounds(made));
    // Walks the files that existed before the deletion but checks just those in the collection
    // folder or with Sounds in their path. Other files are free to change when rows are deleted.
    for(const auto& [path, bytes] : installed.files)
        if(path.find(library->GetCollectionFolder().toString()) == 0 || path.find("Sounds") != std::string::npos)
        {
            EXPECT_TRUE(ownershipFs::exists(path)) << path;
        }
    SoundLibraryBase::ImportOption rebuild = Option("");
    SoundLibraryBase::ImportResult rebuilt;
    // A rebuild makes the rows again, so a file that had taken over an earlier sound's id would
    // show here by a changed name. The data type is checked as well, because a multisample
    // carrying the program's id would change that too.
    ASSERT_TRUE(library->RebuildDatabase(rebuild, rebuilt));
    EXPECT_EQ(RowOf(VelkUuid(2, 2, 5, 0)).info().name(), "Piano");
    EXPECT_EQ(RowOf(VelkUuid(0, 6, 7, 1)).info().name(), "Pad");
    EXPECT_EQ(RowOf(program).info().name(), "Mine");
    EXPECT_EQ(RowOf(program).data_type(), OwnershipDb::DATA_TYPE_PROGRAM);
}

TEST_F(SoundLibraryOwnershipTest, ABankFileWhoseContentIsAnotherBankIsRefusedAndTheNamedBankKept)
{
    // Path and bytes are taken before the import, so that the later comparison is with the bank as
    // SetUp installed it.
    const std::string installedFile =
        library->GetFilePathForUuid(Poco::UUID(ownershipFiles::BankUuid(2, 5))).toString();
    const std::string installedBytes = Orvane::DatabaseTest::FileBytes(installedFile);
    // Bank 7's content under bank 5's name.
    const std::string other = ownershipFiles::WriteFile(
        source.File(ownershipFiles::UuidText(ownershipFiles::BankUuid(2, 5))),
        ownershipFiles::BytesOf(FlatBankRows::Build(ownershipFiles::Bank("User", 7, "Strings", {{"Strings"}}))));
    const LibrarySnapshot before = Snapshot();
    SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(ImportFile(other, result));
    EXPECT_TRUE(Contains(result.skipped_records, "not the bank its name says")) << Joined(result.skipped_records);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(installedFile), installedBytes);
    ExpectKept(before, Snapshot());
    // The registry is checked apart from the files and rows: a bank that was loaded in order to be
    // examined must not stay registered. Strings here would mean that bank 7's content had
    // replaced bank 5 in memory.
    const Orvane::MultiSampleBase* loaded = context.GetSampleBankManager().GetMultiSample(VelkUuid(2, 2, 5, 0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetMultiSampleName(), "Piano");
}

TEST_F(SoundLibraryOwnershipTest, AFailedBankImportLeavesTheRegistryAsItWas)
{
    // A new version of bank 5 that cannot be placed: its file is larger than the process may write.
    FlatBankRows::BankRow replacement = ownershipFiles::Bank("User", 5, "Keys", {{"Strings"}, {"Brass"}});
    // Repeats one sample row 4000 times so that the file grows well beyond the database. The
    // multisamples stay valid, so size is what stops the import.
    replacement.samples.resize(4000, replacement.samples.front());
    const std::string file =
        ownershipFiles::WriteFile(source.File(ownershipFiles::UuidText(ownershipFiles::BankUuid(2, 5))),
                                  ownershipFiles::BytesOf(FlatBankRows::Build(replacement)));
    const uintmax_t size = ownershipFs::file_size(file);
    // The limit below is half the bank's size, so this keeps it above the size of the database
    // file. With a database of 100 KiB the bank must exceed 200 KiB and the limit is then over 100
    // KiB: the database can still be written while the bank cannot be placed.
    ASSERT_GT(size, 2 * ownershipFs::file_size(library->GetDatabaseFile().toString()));
    SoundLibraryBase::ImportResult result;
    {
        // Confined to this block, so that the later checks and the second import run without the
        // limit.
        Orvane::StorageTest::FileSizeLimit limit(size / 2);
        EXPECT_FALSE(ImportFile(file, result));
    }
    EXPECT_EQ(RowOf(VelkUuid(2, 2, 5, 0)).info().name(), "Piano");
    // Rows and registry must agree after the failure. A row still named Piano whose id led to
    // Strings in the registry would play the wrong sound.
    const Orvane::MultiSampleBase* loaded = context.GetSampleBankManager().GetMultiSample(VelkUuid(2, 2, 5, 0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetMultiSampleName(), "Piano") << "the old rows resolve to the old bank";

    // The same file imported without the limit replaces the bank, rows and registry together.
    SoundLibraryBase::ImportResult placed;
    ASSERT_TRUE(ImportFile(file, placed));
    EXPECT_EQ(RowOf(VelkUuid(2, 2, 5, 0)).info().name(), "Strings");
    EXPECT_EQ(context.GetSampleBankManager().GetMultiSample(VelkUuid(2, 2, 5, 0))->GetMultiSampleName(), "Strings");
}

TEST_F(SoundLibraryOwnershipTest, BankTextThatIsNotUtf8ReachesRowsAsLatin1)
{
    // E0 and E9 are à and é in Latin-1, but followed by plain letters or the end of the text they
    // are not valid UTF-8. A hex escape takes in every hex digit after it, so a letter from a to f
    // directly behind one would change the byte.
    ownershipFiles::MultiSampleEntry entry{"Pi\xE0no", {}, {"Cl\xE9s", "ok"}};
    const std::string file =
        ownershipFiles::WriteBankFile(source.path.string(), 2, ownershipFiles::Bank("User", 11, "Caf\xE9", {entry}));
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFile(file, result));
    const SoundDatabase::Record row = RowOf(VelkUuid(2, 2, 11, 0));
    // Each Latin-1 byte from 80 to FF becomes two bytes in UTF-8: E0 turns into C3 A0 and E9 into
    // C3 A9. The plain letters around them stay as they are.
    EXPECT_EQ(row.info().name(), "Pi\xC3\xA0no");
    EXPECT_EQ(row.info().collection_name(), "Caf\xC3\xA9");
    ASSERT_EQ(row.info().instrument_main_category_size(), 2);
    EXPECT_EQ(row.info().instrument_main_category(0), "Cl\xC3\xA9s");
    // What a client receives parses.
    SoundDatabase::Record parsed;
    // Protobuf can serialize text that it later refuses to parse, so only reading the bytes back
    // shows that the row is usable.
    EXPECT_TRUE(parsed.ParseFromString(row.SerializeAsString()));
}

TEST_F(SoundLibraryOwnershipTest, SeparatorsNulBytesAndOversizedMessagesAreRefusedOnEveryWayIn)
{
    struct Bad
    {
        const char* name;
        // Changes an otherwise valid information in one respect, so that a refusal can only come
        // from that change.
        std::function<void(VelkProtocolMessage::ObjectInfo&)> spoil;
        std::string body;
        const char* reason; // empty: refused by the message limit, with no record to list
    };
    const Bad bads[] = {
        {"tag with ';'", [](auto& info) { info.add_tag("warm;bright"); }, "x", "holds ';'"},
        {"genre with ';'", [](auto& info) { info.add_genre("a;b"); }, "x", "holds ';'"},
        {"tag with NUL", [](auto& info) { info.add_tag(std::string("x\0y", 3)); }, "x", "NUL"},
        {"name with NUL", [](auto& info) { info.set_name(std::string("nul\0name", 8)); }, "x", "NUL"},
        {"2 MiB payload", [](auto&) {}, std::string(2 << 20, 'p'), ""},
    };
    enum Way
    {
        Buffer,
        File,
        Folder
    };
    // Five cases by three ways give fifteen imports. Each has a fresh id, so a row or file found
    // below must come from that very import.
    for(const Bad& bad : bads)
        for(const Way way : {Buffer, File, Folder})
        {
            SCOPED_TRACE(std::string(bad.name) + " by way " + std::to_string(way));
            const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createOne();
            VelkProtocolMessage::ObjectInfo info = InfoOf(uuid, "Bad");
            bad.spoil(info);
            const std::string bytes = Stored("Program", info, bad.body);
            // A folder of its own for each round, so the folder import meets just this one file
            // and no leftovers from earlier cases.
            Orvane::DatabaseTest::TemporaryFolder folder;
            const std::string file = ownershipFiles::WriteFile(folder.File("bad.prog"), bytes);
            SoundLibraryBase::ImportResult result;
            if(way == Buffer)
                library->ImportFromBuffer(bytes, SoundLibraryBase::ImportOption(), result);
            else if(way == File)
                ImportFile(file, result);
            else
                library->ImportFilesFromFolder(Option(folder.path.string()), result);
            // The import's return value is not checked, since the ways may report a skipped record
            // differently. What counts is that neither a row nor a stored file exists for the id.
            EXPECT_EQ(RowOf(uuid).id(), 0);
            EXPECT_FALSE(ownershipFs::exists(library->GetFilePathForUuid(uuid).toString()));
            if(*bad.reason != '\0')
            {
                EXPECT_TRUE(Contains(result.skipped_records, bad.reason)) << Joined(result.skipped_records);
            }
        }

    // Collection items are checked the same way.
    const VelkUuid items(0, 6, 12, 0xFFFFFFFFu);
    std::vector<std::string> bytes = {Orvane::StorageTest::TextItem("Program"),
                                      Orvane::StorageTest::TextItem("Program")};
    // The first item is spoilt by a NUL in its name and the second, despite being called Good, by
    // the semicolon in its tag. Each is thus refused for a different reason.
    VelkProtocolMessage::ObjectInfo nul = InfoOf(VelkUuid(0, 6, 12, 0), std::string("a\0b", 3));
    VelkProtocolMessage::ObjectInfo good = InfoOf(VelkUuid(0, 6, 12, 1), "Good");
    good.add_tag("warm;bright");
    bytes.push_back(nul.SerializeAsString());
    bytes.push_back(good.SerializeAsString());
    const std::string collection =
        ownershipFiles::WriteFile(source.File(ownershipFiles::UuidText(items)),
                                  Orvane::StorageTest::Container({{"Program", 0, 2}, {"ObjectInfo", 0, 2}}, bytes));
    SoundLibraryBase::ImportResult result;
    // The import succeeds although neither item is taken: bad items are skipped one by one and do
    // not make the file itself fail. Two skip records show that the first did not end the reading.
    ASSERT_TRUE(ImportFile(collection, result));
    EXPECT_EQ(RowOf(VelkUuid(0, 6, 12, 0)).id(), 0);
    EXPECT_EQ(RowOf(VelkUuid(0, 6, 12, 1)).id(), 0);
    EXPECT_EQ(result.skipped_records.size(), 2u) << Joined(result.skipped_records);

    // Edits: refused, the row and file unchanged.
    const LibrarySnapshot before = Snapshot();
    const int64_t row = RowOf(program).id();
    SparseSet<int64_t> rows;
    rows.AddRange({row, row + 1});
    // Starts from the stored information, so the new name is the only difference and the only
    // ground for refusing the update.
    VelkProtocolMessage::ObjectInfo renamed = RowOf(program).info();
    renamed.set_name(std::string("a\0b", 3));
    int64_t updated = 0;
    EXPECT_FALSE(library->UpdateObjectInfo(renamed, updated));
    EXPECT_FALSE(library->AddTag(rows, {std::string("x\0y", 3)}));
    SoundDatabase::Record example;
    example.mutable_info()->set_name(std::string("n\0m", 3));
    // The column list says which field of the example is to be written, so the name with the NUL
    // is what the call has to check.
    EXPECT_FALSE(library->UpdateMetadata(rows, {OwnershipDb::COLUMN_NAME}, example));
    ExpectKept(before, Snapshot());
}

TEST_F(SoundLibraryOwnershipTest, ACollectionFileOfEmptyItemsIsReadInBoundedMemory)
{
    // 256 Ki empty items of each payload (a 4-byte length each): 2 MiB whose object informations, held at once,
    // cost more than 80 MiB.
    const int count = 1 << 18;
    // Container gets no items and so writes only what precedes them, with both counts declared.
    // The items follow as zeros: 2 payloads by 4 bytes by 262,144 items is 2,097,152 bytes, and
    // each group of four is a length of 0.
    std::string file = Orvane::StorageTest::Container({{"Program", 0, count}, {"ObjectInfo", 0, count}}, {});
    file.append(2 * 4 * size_t(count), '\0');
    const std::string path =
        ownershipFiles::WriteFile(source.File(ownershipFiles::UuidText(VelkUuid(0, 6, 13, 0xFFFFFFFFu))), file);

    // Reads the peak resident memory that Linux reports in kB. The six characters of the label are
    // cut off, stol skips the blanks and stops before the unit. If the line is missing the result
    // is 0.
    const auto peakKiB = []
    {
        std::ifstream status("/proc/self/status");
        for(std::string line; std::getline(status, line);)
            if(line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return 0L;
    };
    // Without the reset, a higher peak from earlier in the process would hide the growth. The
    // temporary stream is closed at the end of the statement, so the reset has taken place before
    // the starting value is read.
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
    const long start = peakKiB();
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(ImportFile(path, result)) << Joined(result.skipped_records);
    // Whole MiB, rounded down: growth of 16,383 KiB counts as 15 and passes the limit of 16, while
    // 16,384 KiB counts as 16 and fails.
    const long growthMiB = (peakKiB() - start) / 1024;
    std::cout << "peak memory growth while importing " << file.size() / (1 << 20) << " MiB: " << growthMiB << " MiB\n";
#if !defined(__SANITIZE_ADDRESS__) // its quarantine keeps freed memory, so the peak says nothing of the reader
    EXPECT_LT(growthMiB, 16);
#endif
    // The items hold no id or name, so none becomes a record, yet the file as a whole was accepted
    // above.
    EXPECT_EQ(result.num_records_imported, 0);
}

// Runs the call on a thread of its own; when it has not ended after a while, something blocked on the FIFO: its
// write end is opened to release it, and the call counts as hung.
bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& call)
{
    // The async policy forces a real thread; a deferred call would not start until it was waited
    // for. Both ways out come after the call has ended, so the caller may let it write to a local
    // variable and read that afterwards.
    auto done = std::async(std::launch::async, call);
    if(done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    // Opening a FIFO for writing normally waits for a reader. With O_NONBLOCK it fails at once
    // when there is none, so the test's own thread cannot hang here if the call was stuck
    // elsewhere.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    done.wait();
    if(writer >= 0)
        ::close(writer);
    return false;
}

TEST_F(SoundLibraryOwnershipTest, AFifoInPlaceOfAFileIsRefusedWithoutBlocking)
{
    Orvane::DatabaseTest::TemporaryFolder folder;
    const std::string fifo = folder.File("sound.prog");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A stored sound of the library replaced by a FIFO.
    const std::string stored = library->GetFilePathForUuid(program).toString();
    // mkfifo fails if the path exists, so the stored file is removed first. The program's row
    // stays in the database, which lets the export find the sound and get as far as opening its
    // file.
    ASSERT_EQ(::unlink(stored.c_str()), 0);
    ASSERT_EQ(::mkfifo(stored.c_str(), 0600), 0);

    struct Call
    {
        const char* name;
        // Has to be the FIFO that this call opens, as EndsWithoutAWriter releases a blocked call
        // through it. The export meets the stored sound's path, the others the one in the
        // temporary folder.
        std::string path; // the FIFO it meets
        // True when the call reported failure, whichever form that takes: false from an import,
        // open or export, or a null bank.
        std::function<bool()> refuses;
    };
    const Call calls[] = {
        {"single-file import", fifo,
         [&]
         {
             SoundLibraryBase::ImportResult result;
             return !ImportFile(fifo, result);
         }},
        {"stored-object read", fifo,
         [&]
         {
             Orvane::CodedStreamInput input;
             return !input.Open(fifo, 0);
         }},
        {"bank read", fifo,
         [&] { return context.GetSampleBankManager().OpenAndReadBank(Poco::Path(fifo), true) == nullptr; }},
        {"export of a row whose file is a FIFO", stored,
         [&]
         {
             std::string buffer;
             return !library->ExportToBuffer(RowOf(program).id(), &buffer, true);
         }},
    };
    int refused = 0;
    for(const Call& call : calls)
    {
        SCOPED_TRACE(call.name);
        bool answered = false;
        // Ending in time and refusing are checked separately, since a call could return promptly
        // and still claim success. The variable starts as false for each call, so an earlier
        // answer cannot carry over.
        EXPECT_TRUE(EndsWithoutAWriter(call.path, [&] { answered = call.refuses(); }));
        EXPECT_TRUE(answered);
        refused += answered ? 1 : 0;
    }
    std::cout << refused << " of " << std::size(calls) << " reads refused the FIFO without blocking\n";
    EXPECT_EQ(refused, int(std::size(calls)));
}
} // namespace
