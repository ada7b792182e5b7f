/*
 * Checks how a multisample selector turns a UUID into a name, and when it tells its listeners that
 * names may have changed. A maker id is looked up first among the banks loaded in the owner's
 * context and then in the sound database; other ids go to the database alone. Whatever fails on
 * the way, the text is the same missing message. The library is one instance for the whole
 * process, so the fixture gives it a temporary database and deletes it after each test.
 */
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Parameter/Descriptors/MultiSampleSelectorParameterDescriptor.h"
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"

#include "core/Database/DatabaseTestSupport.h"
#include "core/Object/ServerObjectTestSupport.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>

using Orvane::Context;
using Orvane::MultiSampleSelectorParameterDescriptor;
using Orvane::ParameterDescriptor;
using Orvane::ParameterValue;
using Orvane::SoundLibrary;
namespace SelectorDb = VelkProtocolMessage::SoundDatabase;

namespace
{
constexpr const char* kMissingMultiSample = "(Missing multisample)";

// A maker id of a factory bank: tag "Velk", vendor 0, bytes 5-8 zero, sample collection 1, index 7.
Poco::UUID FactoryMultiSampleUuid()
{
    const std::array<unsigned char, 16> bytes = {'V', 'e', 'l', 'k', 0, 0, 0, 0, 0, 1, 3, 0, 7, 0, 0, 0};
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(bytes.data()));
    return id;
}

// A fixed id, so that a row written with it can be found again by a later call. It does not have
// the form of a maker id.
Poco::UUID UserMultiSampleUuid()
{
    return Poco::UUID("7d1f0e3a-8c44-4b8e-9e1a-51c2a6f0b9d4");
}

// Counts what one descriptor tells its listeners.
class SelectorChangeCounter : public ParameterDescriptor::Listener
{
public:
    // Only the number of calls counts; which descriptor sent them is told apart by using one
    // counter per selector.
    void ParameterDescriptorChanged(const ParameterDescriptor*) override { ++changes; }
    std::atomic<int> changes{0};
};

/** The process-wide library over a sound database in a temporary folder, deleted after each test, and a selector
    owned by an object of a context whose loaded banks the test fills. */
class MultiSampleSelectorTest : public ::testing::Test
{
protected:
    // The selector goes first, while the library it listens to still exists. Asking for the
    // instance without creating it avoids building a library only to delete it, and deleting null
    // does nothing. This runs before the fixture's members are destroyed, so the library is gone
    // before the temporary folder.
    void TearDown() override
    {
        selector.reset();
        delete SoundLibrary::GetInstanceWithoutCreating();
    }

    // The file has to be set before the database is initialised. A test that skips this call works
    // with a library whose database is null.
    SoundLibrary& SetUpLibrary()
    {
        SoundLibrary& library = *SoundLibrary::GetInstance();
        library.SetDatabaseFile(Poco::Path(folder.File("sounds.db")));
        library.InitializeDatabase(false);
        return library;
    }

    // Needs SetUpLibrary first, since it writes through the database pointer. The record goes
    // straight to the database, so the library's listeners hear nothing of it.
    void AddSound(const Poco::UUID& uuid, const std::string& name)
    {
        SelectorDb::Record record;
        record.set_data_type(SelectorDb::DATA_TYPE_MULTISAMPLE);
        record.mutable_info()->set_name(name);
        // The length of 16 is given because the bytes may contain zeros; without it the string
        // would end at the first one, and the null UUID would become empty.
        record.mutable_info()->set_uuid(std::string(reinterpret_cast<const char*>(UuidBytes(uuid).data()), 16));
        SoundLibrary::GetInstance()->GetDatabase()->WriteRecord(record);
    }

    static std::array<unsigned char, 16> UuidBytes(const Poco::UUID& uuid)
    {
        std::array<unsigned char, 16> bytes{};
        uuid.copyTo(reinterpret_cast<char*>(bytes.data()));
        return bytes;
    }

    std::string TextOf(const Poco::UUID& uuid) const
    {
        return selector->ConvertValueToText(ParameterValue::Uuid(uuid));
    }

    // The order of these members matters: the owner needs the context and the selector needs the
    // owner, and destruction runs the other way. The selector is also built before a test sets up
    // the library, so it cannot take the database at construction.
    Orvane::DatabaseTest::TemporaryFolder folder;
    Context context;
    ServerObjectTest::TestRoot owner{&context, "Step"};
    std::unique_ptr<MultiSampleSelectorParameterDescriptor> selector =
        std::make_unique<MultiSampleSelectorParameterDescriptor>(&owner);
};
} // namespace

TEST_F(MultiSampleSelectorTest, NamesFromTheDatabaseOrReadsMissing)
{
    SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "Grand 'Piano'");
    AddSound(Poco::UUID("11111111-2222-4333-8444-555555555555"), "Other");

    EXPECT_EQ(TextOf(UserMultiSampleUuid()), "Grand 'Piano'");
    // This id differs from the stored one only in its first four bytes, so a match on the rest
    // would be caught.
    EXPECT_EQ(TextOf(Poco::UUID("0e3a7d1f-8c44-4b8e-9e1a-51c2a6f0b9d4")), kMissingMultiSample);
    EXPECT_EQ(TextOf(Poco::UUID::null()), kMissingMultiSample) << "no row holds the null UUID";
    // A value that is not a UUID reads as missing too.
    EXPECT_EQ(selector->ConvertValueToText(ParameterValue::Int32(5)), kMissingMultiSample);

    // A row with the null UUID names it.
    AddSound(Poco::UUID::null(), "Unnamed");
    EXPECT_EQ(TextOf(Poco::UUID::null()), "Unnamed");
}

TEST_F(MultiSampleSelectorTest, FactoryMultiSamplesAreNamedFromTheLoadedBanks)
{
    SetUpLibrary();
    const Poco::UUID factory = FactoryMultiSampleUuid();
    AddSound(factory, "Name in the database");
    EXPECT_EQ(TextOf(factory), "Name in the database") << "no loaded bank holds it yet";

    ASSERT_TRUE(context.GetSampleBankManager().AddMultiSample(factory, "Name in the bank"));
    // The bank wins over the row of the same id, which is still in the database.
    EXPECT_EQ(TextOf(factory), "Name in the bank");

    // Only maker ids are looked up among the banks.
    context.GetSampleBankManager().AddMultiSample(UserMultiSampleUuid(), "Bank name of a user id");
    // The id is in a bank but has no row in this test's database, so a name here would mean that
    // the banks had been asked.
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, BeforeTheLibraryIsSetUpOnlyLoadedBanksName)
{
    context.GetSampleBankManager().AddMultiSample(FactoryMultiSampleUuid(), "Factory Strings");
    // GetInstance builds the library if needed, but the database stays null until it is
    // initialised.
    ASSERT_EQ(SoundLibrary::GetInstance()->GetDatabase(), nullptr);

    EXPECT_EQ(TextOf(FactoryMultiSampleUuid()), "Factory Strings");
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
    EXPECT_EQ(TextOf(Poco::UUID::null()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, FailingQueriesReadMissing)
{
    SoundLibrary& library = SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "Pad");
    // The row was there a moment ago, so the text can only read missing because the query fails
    // and the selector handles the error.
    library.GetDatabase()->GetSession()->Execute("DROP TABLE Sounds");
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);

    // A file that is not a database.
    const std::string garbage = folder.File("garbage.db");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the library opens it.
    std::ofstream(garbage) << std::string(4096, 'x');
    library.SetDatabaseFile(Poco::Path(garbage));
    EXPECT_ANY_THROW(library.InitializeDatabase(false));
    // After the failed start the selector must still answer, and not throw or use a half-opened
    // database.
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), kMissingMultiSample);
}

TEST_F(MultiSampleSelectorTest, KeysAreMatchedAsLiteralValues)
{
    SoundLibrary& library = SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "It's a pad");
    Orvane::SoundDatabase& database = *library.GetDatabase();

    std::string uuidText;
    // Looks up in the other direction, from name to UUID, with an apostrophe in the key that would
    // end a quoted SQL string too early.
    EXPECT_TRUE(database.GetFirstMatchingFieldValue(SelectorDb::COLUMN_NAME, std::string("It's a pad"),
                                                    SelectorDb::COLUMN_UUID, uuidText, 0));
    EXPECT_EQ(uuidText, Orvane::SQLiteUtil::UUIDToFieldString(UserMultiSampleUuid()));
    // Pasted into the SQL text, the first key would make the condition true for each row and the
    // second would drop the table. Taken as plain values they match no row, and the output string
    // must keep its old content.
    for(const std::string key : {"x' OR '1'='1", "'; DROP TABLE Sounds; --"})
    {
        std::string name = "untouched";
        EXPECT_FALSE(
            database.GetFirstMatchingFieldValue(SelectorDb::COLUMN_UUID, key, SelectorDb::COLUMN_NAME, name, 0))
            << key;
        EXPECT_EQ(name, "untouched");
    }
    EXPECT_EQ(TextOf(UserMultiSampleUuid()), "It's a pad") << "the table is still there";
}

TEST_F(MultiSampleSelectorTest, TextNeverSelectsAndUuidsAreStoredAsTheyAre)
{
    SetUpLibrary();
    AddSound(UserMultiSampleUuid(), "Pad");
    const ParameterValue nullUuid = ParameterValue::Uuid(Poco::UUID::null());
    // Even the exact name of a stored sound, or the text of its UUID, gives the null UUID.
    EXPECT_EQ(selector->ConvertTextToValue("Pad"), nullUuid);
    EXPECT_EQ(selector->ConvertTextToValue(UserMultiSampleUuid().toString()), nullUuid);

    const ParameterValue value = ParameterValue::Uuid(UserMultiSampleUuid());
    EXPECT_EQ(selector->ConvertValueToStorage(value), value);
    EXPECT_EQ(selector->ConvertValueFromStorage(value), value);
    // Anything but a UUID in storage recalls as the null UUID.
    EXPECT_EQ(selector->ConvertValueFromStorage(ParameterValue::Int32(3)), nullUuid);

    EXPECT_STREQ(selector->GetName(), "MultiSampleSelectorParameterDescriptor");
    EXPECT_EQ(selector->GetParameterType(), ParameterDescriptor::DatabaseUuidSelector);
    // The parameter type has its own number in the protocol, so it is compared after conversion.
    EXPECT_EQ(Orvane::sParameterTypeStorageConverter.ConvertValueToStorage(
                  *selector, ParameterValue::Int32(selector->GetParameterType())),
              ParameterValue::Int32(VelkProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR));
    EXPECT_TRUE(selector->AllowUndo());
    EXPECT_FALSE(selector->ShouldSmooth());
    const int32_t* types = selector->GetAssociatedDatabaseTypes();
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types[0], SelectorDb::DATA_TYPE_MULTISAMPLE);
    // The list of types ends with a 0, which a caller walking it needs in order to stop.
    EXPECT_EQ(types[1], 0);
}

TEST_F(MultiSampleSelectorTest, EveryLibraryChangeMakesEachSelectorTellItsListenersOnce)
{
    SoundLibrary& library = SetUpLibrary();
    // A second selector on the same owner shows that a change reaches each of them, not just the
    // first.
    MultiSampleSelectorParameterDescriptor second(&owner);
    SelectorChangeCounter firstListener;
    SelectorChangeCounter secondListener;
    selector->AddListener(&firstListener);
    second.AddListener(&secondListener);

    library.NotifySoundAdded(1);
    // The count is read straight after the call, so the listeners must be told before
    // NotifySoundAdded returns.
    EXPECT_EQ(firstListener.changes, 1);
    EXPECT_EQ(secondListener.changes, 1);
    library.NotifySoundChanged(1);
    Orvane::SparseSet<int64_t> removed;
    removed.AddSortedValue(1);
    // The removal is sent through the listener list itself, with the set of removed ids. With the
    // addition and the change before it, this makes three.
    library.listeners.Notify([&](Orvane::SoundLibraryBase::Listener* listener)
                             { listener->SoundLibrarySoundRemoved(&library, removed); });
    EXPECT_EQ(firstListener.changes, 3);
    EXPECT_EQ(secondListener.changes, 3);
    library.NotifyRefreshObjectInPool(1);
    EXPECT_EQ(firstListener.changes, 3) << "not a change of the sounds";

    // A destroyed selector leaves the library's list.
    selector->RemoveListener(&firstListener);
    selector.reset();
    library.NotifySoundAdded(2);
    // Three from before plus the sound just added. Telling the destroyed selector as well would
    // touch freed memory.
    EXPECT_EQ(secondListener.changes, 4);
    // The listener is declared after the selector and so is destroyed before it; it has to be
    // taken off the list by hand.
    second.RemoveListener(&secondListener);
}

TEST_F(MultiSampleSelectorTest, ASelectorOutlivingTheLibraryNeverReachesIt)
{
    SetUpLibrary();
    auto survivor = std::make_unique<MultiSampleSelectorParameterDescriptor>(&owner);
    // Two selectors are still alive here, this one and the fixture's. Their destructors must
    // notice that the library is gone and neither use the deleted object nor build a new one.
    delete SoundLibrary::GetInstanceWithoutCreating(); // as at shutdown
    survivor.reset();
    selector.reset();
    // The next use builds a new, empty library.
    MultiSampleSelectorParameterDescriptor fresh(&owner);
    // The new library has no database yet, so the text is the missing message. TearDown deletes
    // this library after the local selector is gone.
    EXPECT_EQ(fresh.ConvertValueToText(ParameterValue::Uuid(UserMultiSampleUuid())), kMissingMultiSample);
}
