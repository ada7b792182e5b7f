/*
 * Checks the registry of sample banks along the path a bank takes: bytes are read from a file or
 * stream as a block, opened as a bank object, stored under a key made of vendor and bank id, and
 * then found again through a multisample's UUID. The first tests damage a valid flat bank and
 * watch what reading still accepts. The next uses probe banks and a recording listener that share
 * a flag, so the order of notification and destruction can be seen. The fixture tests work on a
 * context's own registry, with the sound library and collections folder beneath it, for sizes on
 * disk and lookups.
 */
#include "Bank/PCM/SampleBankManager.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Object/Context.h"
#include "Storage/CodedStreamInput.h"
#include "Util/UuidUtil.h"

#include "BankTestSupport.h"
#include "SampleBankFiles.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Orvane;
namespace bankFiles = SampleBankFiles;

namespace
{
// The valid bank from which the read tests derive their damaged inputs. It holds three
// multisamples, so opening it and walking its views has something to visit.
std::string RegistryBankBytes()
{
    return bankFiles::BytesOf(FlatBankRows::Build(
        bankFiles::Bank("User", 5, "Registry Bank", {{"Piano", {}, {"Keys"}}, {"Organ"}, {"Strings"}})));
}

// Stores the word low byte first whatever the host's byte order: 0xFFFFFFF0 becomes F0 FF FF FF,
// which is -16 when read as signed. The text is taken by value, so the caller's bank stays intact,
// and it needs at least four bytes.
std::string WithFirstWord(std::string bytes, uint32_t word)
{
    for(int i = 0; i < 4; ++i)
        bytes[size_t(i)] = static_cast<char>(word >> (8 * i));
    return bytes;
}

// The block as a text, freed; the empty text for null.
std::string TakeBlock(void* block, size_t size)
{
    // A refused read thus compares equal to an empty expected text. This is unambiguous because
    // every case in the table has at least 7 bytes, so an accepted block never gives an empty
    // text.
    if(block == nullptr)
        return std::string();
    // The block carries no length of its own, so the caller states the size it expects. The block
    // belongs to the caller and goes back through free, not delete.
    std::string bytes(static_cast<const char*>(block), size);
    std::free(block);
    return bytes;
}

// A bank without a file that notes its deletion.
class RegistryProbeBank : public SampleBankBase
{
public:
    RegistryProbeBank(uint8_t vendor, uint16_t bankId, bool& deleted)
        : SampleBankBase(nullptr, vendor, bankId, std::string()), deleted(deleted)
    {
        // Resetting here means the flag tells about the bank made last with it, whatever it held
        // before.
        deleted = false;
    }
    ~RegistryProbeBank() override { deleted = true; }

    std::string GetBankName() const override { return std::string(); }
    int GetNumMultiSamples() const override { return 0; }
    int GetNumSamples() const override { return 0; }
    MultiSampleBase* GetMultiSample(int) const override { return nullptr; }
    SampleBase* GetSample(int) const override { return nullptr; }

private:
    bool& deleted;
};

class RegistryDeletionRecorder : public SampleBankManager::Listener
{
public:
    explicit RegistryDeletionRecorder(const bool& firstDeleted) : firstDeleted(firstDeleted) {}

    void SampleBankWillBeDeleted(SampleBankManager*, const Poco::UUID& collection) override
    {
        // The flag is read through the reference at the moment of the call, so the text records
        // whether the first bank had been destroyed by then, not when the recorder was made.
        events.push_back("will " + collection.toString() + (firstDeleted ? " gone" : " alive"));
    }
    void SampleBankDeleted(SampleBankManager*, const Poco::UUID& collection) override
    {
        events.push_back("deleted " + collection.toString() + (firstDeleted ? " gone" : " alive"));
    }

    const bool& firstDeleted;
    std::vector<std::string> events;
};

/** The registry of a context, with the library and the file system under a temporary root. */
class SampleBankManagerTest : public DatabaseTest::SoundLibraryFixture
{
protected:
    SampleBankManager& Registry() { return context.GetSampleBankManager(); }

    // Declared before the context and therefore destroyed after it, so the folder object outlives
    // the banks that were given its path.
    DatabaseTest::TemporaryFolder files;
    Context context;
};
} // namespace

// Runs every input twice, without and with verification. The plain read looks only at the length
// and the identifier in bytes 4 to 7; verification must also reject a bad root offset or a cut-off
// end.
TEST(SampleBankManagerRead, ReadsTheFileAndChecksTheIdentifierAndWithVerifyTheBuffer)
{
    DatabaseTest::TemporaryFolder folder;
    const std::string good = RegistryBankBytes();
    struct ReadCase
    {
        const char* name;
        std::string bytes;
        // Whether the read without and the read with verification should hand back the bytes;
        // false stands for a null block.
        bool unverified, verified;
    };
    // A flat buffer starts with a four-byte root offset followed by the four-byte identifier.
    // Eight bytes are thus the least that can pass the plain read, and 7 bytes end inside the
    // identifier.
    const ReadCase cases[] = {
        {"a bank", good, true, true},
        {"7 bytes", std::string("\x08\0\0\0VBn", 7), false, false},
        {"8 bytes with the identifier", std::string("\x08\0\0\0VBnk", 8), true, false},
        {"another identifier", good.substr(0, 4) + "VBnq" + good.substr(8), false, false},
        {"root offset 0", WithFirstWord(good, 0), true, false},
        {"negative root offset", WithFirstWord(good, 0xFFFFFFF0u), true, false},
        {"root offset at the size", WithFirstWord(good, uint32_t(good.size())), true, false},
        {"root offset at the size - 1", WithFirstWord(good, uint32_t(good.size() - 1)), true, false},
        {"truncated", good.substr(0, good.size() - 8), true, false},
    };
    SampleBankManager registry(nullptr);
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = bankFiles::WriteFile(folder.File("bank"), c.bytes);
        EXPECT_EQ(TakeBlock(registry.OpenAndReadBank(Poco::Path(path), false), c.bytes.size()),
                  c.unverified ? c.bytes : std::string());
        EXPECT_EQ(TakeBlock(registry.OpenAndReadBank(Poco::Path(path), true), c.bytes.size()),
                  c.verified ? c.bytes : std::string());
    }
    EXPECT_EQ(registry.OpenAndReadBank(Poco::Path(folder.File("missing")), false), nullptr);
    EXPECT_EQ(registry.OpenAndReadBank(Poco::Path(folder.path.string()), false), nullptr); // a folder

    // From a stream standing at the bank: exactly the size given is read, and a stream that ends early fails.
    const std::string stream = "head" + good + "tail";
    // The stream is 4 + bank size + 4 bytes long. Skipping 4 puts it at the bank, the verified
    // read consumes exactly the bank, and the next request for 8 bytes meets only 4.
    CodedStreamInput input;
    ASSERT_TRUE(input.OpenBuffer(reinterpret_cast<const unsigned char*>(stream.data()), int(stream.size())));
    ASSERT_TRUE(input.Skip(4));
    EXPECT_EQ(TakeBlock(registry.OpenAndReadBank(input, int64_t(good.size()), true), good.size()), good);
    EXPECT_EQ(registry.OpenAndReadBank(input, 8, false), nullptr) << "only \"tail\" is left";
    CodedStreamInput unopened;
    EXPECT_EQ(registry.OpenAndReadBank(unopened, int64_t(good.size()), false), nullptr);
}

TEST(SampleBankManagerRead, TruncatedAndMutatedBanksGiveNullOrAWholeBankNeverACrash)
{
    DatabaseTest::TemporaryFolder folder;
    const std::string good = RegistryBankBytes();
    Context context;
    SampleBankManager registry(&context);
    // The file is named after vendor 2 and bank 5, the identity of the bank written into it, and
    // the same path is overwritten in every round.
    const std::string path = folder.File(bankFiles::UuidText(bankFiles::BankUuid(2, 5)));

    // The undamaged bank has to open first; otherwise a null in the rounds below could come from
    // the path or the set-up instead of the damage.
    auto bank = registry.OpenBankForImport(Poco::Path(bankFiles::WriteFile(path, good)));
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->GetBankName(), "Registry Bank");
    EXPECT_EQ(bank->GetFolderPath(), folder.path.string() + "/");

    // The fixed seed makes the generator give the same raw numbers on every run. How the
    // distributions map them to positions is left to the standard library, so another library may
    // damage other bytes.
    std::mt19937 random(20261214);
    int opened = 0;
    for(int round = 0; round < 200; ++round)
    {
        std::string bytes = good;
        // Every fourth round, 50 of the 200, cuts the bank to between 0 and size - 1 bytes. The
        // others overwrite 1 to 3 bytes: round 5 gives 1 + 5 % 3 = 3. A position may repeat or
        // receive its old value, so a round can leave the bank unchanged.
        if(round % 4 == 0)
            bytes.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(random));
        else
            for(int flips = 1 + round % 3; flips > 0; --flips)
                bytes[std::uniform_int_distribution<size_t>(0, good.size() - 1)(random)] = static_cast<char>(random());
        auto mutated = registry.OpenBankForImport(Poco::Path(bankFiles::WriteFile(path, bytes)));
        if(mutated == nullptr)
            continue;
        ++opened; // a bank that passes is read through every view without fault
        for(int i = 0; i < mutated->GetNumMultiSamples(); ++i)
        {
            // Every index below the count has to yield a multisample even in a mutated bank,
            // because the pointer is used without a check.
            const MultiSampleBase* multiSample = mutated->GetMultiSample(i);
            // The results are dropped on purpose: following the offsets inside the buffer is the
            // test, and a bad one would show as a crash or a sanitizer report.
            multiSample->GetMultiSampleName();
            multiSample->GetUuid();
            for(int zone = 0; zone < multiSample->GetNumKeyZones(); ++zone)
                multiSample->GetZone(zone);
        }
    }
    EXPECT_GT(opened, 0) << "some mutations leave a valid bank";
}

TEST(SampleBankManagerRegistry, ReplacingABankNotifiesBothOperationsBeforeAndAfterDeletingTheFirst)
{
    SampleBankManager registry(nullptr);
    bool firstDeleted = false, secondDeleted = false, otherDeleted = false;
    RegistryDeletionRecorder recorder(firstDeleted);
    registry.AddListener(&recorder);

    // The key puts the vendor above the 16 bits of the bank id: 2 << 16 | 5 is 0x20005. Bank 5 of
    // vendor 0 therefore gets a different key and must survive everything done to the first.
    const uint32_t userKey = SampleBankManager::GetBankKey(bankFiles::BankUuid(2, 5));
    const uint32_t makerKey = SampleBankManager::GetBankKey(bankFiles::BankUuid(0, 5));
    EXPECT_EQ(userKey, 0x20005u);
    EXPECT_NE(userKey, makerKey) << "the same bank id of two vendors";
    registry.AddBank(userKey, std::make_unique<RegistryProbeBank>(2, 5, firstDeleted));
    registry.AddBank(makerKey, std::make_unique<RegistryProbeBank>(0, 5, otherDeleted));
    // Filling free keys replaces nothing, so listeners hear nothing.
    EXPECT_TRUE(recorder.events.empty());

    registry.DeleteBank(0x30005u); // free
    EXPECT_TRUE(recorder.events.empty());

    auto second = std::make_unique<RegistryProbeBank>(2, 5, secondDeleted);
    // Taken before the move, since the registry owns the bank afterwards and only the address is
    // needed to recognise it.
    SampleBankBase* secondBank = second.get();
    registry.AddBank(userKey, std::move(second));
    const std::string collection = bankFiles::UuidText(bankFiles::BankUuid(2, 5));
    // "alive" then "gone" pins the order: first notice, destructor, second notice. Comparing the
    // whole list also rules out repeated notices and notices for the other bank.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will " + collection + " alive", //
                                                         "deleted " + collection + " gone"}));
    EXPECT_EQ(registry.GetBank(userKey), secondBank);
    EXPECT_FALSE(otherDeleted);

    // The recorder was declared after the registry and is destroyed before it, so it must be off
    // the list by then.
    registry.RemoveListener(&recorder);
    registry.DeleteBank(userKey);
    EXPECT_TRUE(secondDeleted);
    EXPECT_EQ(registry.GetBank(userKey), nullptr);
    EXPECT_NE(registry.GetBank(makerKey), nullptr);
}

TEST_F(SampleBankManagerTest, SizeOnDiskSumsTheBankFolderAndReadsThePreloadSizeOfItsPrecacheFile)
{
    const VelkUuid bank = bankFiles::BankUuid(2, 5);
    const std::string folder =
        UuidUtil::GetFolderPathForCollectionUuid(FileSystem::GetInstance()->GetCollectionsPath(), bank).toString();

    // 77 is a marker: if it is still there after a call, the function left the preload size
    // untouched instead of setting it to 0.
    int64_t preload = 77;
    EXPECT_EQ(SampleBankManager::GetTotalSizeBytesForBankOnDisk(bank, &preload), 0) << "no folder yet";
    const std::string first = bankFiles::WritePcmDataFile(folder, 2, 5, 0, std::string(300, 'a'));
    const std::string second = bankFiles::WritePcmDataFile(folder, 2, 5, 1, std::string(500, 'b'));
    // The sizes come from the file system rather than being taken as 300 + 500, so anything the
    // helper writes around the payload is counted as well.
    const int64_t pcmBytes = int64_t(std::filesystem::file_size(first) + std::filesystem::file_size(second));
    EXPECT_EQ(SampleBankManager::GetTotalSizeBytesForBankOnDisk(bank, &preload), pcmBytes);
    EXPECT_EQ(preload, 77) << "no precache file";

    // Index -2 makes the precache file. Its whole size adds to the total, while the preload size
    // is only its 120 bytes of payload.
    const std::string precache = bankFiles::WritePcmDataFile(folder, 2, 5, -2, std::string(120, 'c'));
    const int64_t total = pcmBytes + int64_t(std::filesystem::file_size(precache));
    EXPECT_EQ(SampleBankManager::GetTotalSizeBytesForBankOnDisk(bank, &preload), total);
    EXPECT_EQ(preload, 120);
    EXPECT_EQ(SampleBankManager::GetTotalSizeBytesForBankOnDisk(bank, nullptr), total);

    // A precache file of another bank id does not count as this bank's.
    preload = 77;
    const VelkUuid other = bankFiles::BankUuid(2, 6);
    const std::string otherFolder =
        UuidUtil::GetFolderPathForCollectionUuid(FileSystem::GetInstance()->GetCollectionsPath(), other).toString();
    // The file lies in the folder of bank 6 but is written for bank 5, so lying in the right
    // folder is not enough to set the preload size.
    bankFiles::WritePcmDataFile(otherFolder, 2, 5, -2, std::string(10, 'd'));
    SampleBankManager::GetTotalSizeBytesForBankOnDisk(other, &preload);
    EXPECT_EQ(preload, 77);

    std::filesystem::remove_all(folder);
    // Dropping the trailing separator turns the folder's path into a file name, so a plain file
    // now stands where the folder was. It must count as 0, not as its own length.
    bankFiles::WriteFile(folder.substr(0, folder.size() - 1), "a file, not a folder");
    EXPECT_EQ(SampleBankManager::GetTotalSizeBytesForBankOnDisk(bank, &preload), 0);
}

TEST_F(SampleBankManagerTest, MultiSamplesAreFoundByTheirMakerIdOrTheOneReferenceOfTheirRow)
{
    Registry().AddBank(
        SampleBankManager::GetBankKey(bankFiles::BankUuid(2, 5)),
        BankTest::MakeBank(&context, FlatBankRows::Build(bankFiles::Bank("User", 5, "Loaded", {{"Piano"}, {"Organ"}})),
                           files.path.string()));
    // Multisample 0 of bank 0 of the maker: what a lookup that fell back to index 0 of key 0 would find.
    Registry().AddBank(0,
                       BankTest::MakeBank(&context, FlatBankRows::Build(bankFiles::Bank("Velk", 0, "Zero", {{"Zero"}})),
                                          files.path.string()));

    const VelkUuid organ(2, 2, 5, 1);
    // A default-constructed id, the expected answer whenever a UUID cannot be resolved.
    const VelkUuid tagOnly;
    const Poco::UUID referencing("11111111-0000-4000-8000-000000000001");
    const Poco::UUID twoReferences("22222222-0000-4000-8000-000000000002");
    const Poco::UUID unknown("44444444-0000-4000-8000-000000000004");
    const auto addRow = [&](const Poco::UUID& uuid, const std::vector<std::string>& references)
    {
        SoundDatabase::Record record;
        record.set_data_type(VelkProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE);
        record.mutable_info()->set_uuid(BytesOf(uuid));
        for(const std::string& reference : references)
            record.mutable_info()->add_reference_uuid(reference);
        AddRecord(record);
    };
    // References are stored as the 16 raw bytes of the id, not as its printed form.
    const std::string organBytes(reinterpret_cast<const char*>(organ.GetBytes()), 16);
    addRow(referencing, {organBytes});
    // Both references are the same on purpose: the row fails because of their number, even though
    // they agree.
    addRow(twoReferences, {organBytes, organBytes});

    struct LookupCase
    {
        const char* name;
        Poco::UUID uuid;
        // Resolving and finding are separate steps. A maker id resolves to itself even if its bank
        // is not loaded or lacks the index, and only the lookup of the multisample then comes back
        // empty.
        VelkUuid resolved;
        const char* multiSample; // null: none
    };
    const LookupCase cases[] = {
        {"maker id", Poco::UUID(organ), organ, "Organ"},
        {"maker id of an index the bank lacks", Poco::UUID(VelkUuid(2, 2, 5, 9)), VelkUuid(2, 2, 5, 9), nullptr},
        {"maker id of a bank not loaded", Poco::UUID(VelkUuid(2, 2, 6, 0)), VelkUuid(2, 2, 6, 0), nullptr},
        {"row with one reference", referencing, organ, "Organ"},
        {"row with two references", twoReferences, tagOnly, nullptr},
        {"no row", unknown, tagOnly, nullptr},
        {"null", Poco::UUID::null(), tagOnly, nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bankFiles::UuidText(Registry().GetVelkUuidForUuid(c.uuid)), bankFiles::UuidText(c.resolved));
        const MultiSampleBase* found = Registry().GetMultiSample(c.uuid);
        EXPECT_EQ(found != nullptr ? found->GetMultiSampleName() : "(none)",
                  c.multiSample != nullptr ? c.multiSample : "(none)");
    }
}

TEST_F(SampleBankManagerTest, NamedMultiSamplesNeverTakeTheKeyOfABankReadFromAFile)
{
    const uint32_t key = SampleBankManager::GetBankKey(bankFiles::BankUuid(2, 5));
    // No bank holds this key yet, so the name alone creates an entry at index 3. The same id is
    // then refused a second time and keeps its first name.
    ASSERT_TRUE(Registry().AddMultiSample(Poco::UUID(VelkUuid(2, 2, 5, 3)), "Named"));
    EXPECT_FALSE(Registry().AddMultiSample(Poco::UUID(VelkUuid(2, 2, 5, 3)), "Again"));
    EXPECT_FALSE(Registry().AddMultiSample(Poco::UUID("11111111-0000-4000-8000-000000000001"), "Not the maker's"));
    EXPECT_EQ(Registry().GetMultiSample(Poco::UUID(VelkUuid(2, 2, 5, 3)))->GetMultiSampleName(), "Named");

    Registry().AddBank(key, BankTest::MakeBank(&context,
                                               FlatBankRows::Build(bankFiles::Bank("User", 5, "Loaded", {{"Piano"}})),
                                               files.path.string()));
    // The loaded bank took over the key and has only index 0, so the named entry at index 3 is
    // gone rather than merged.
    EXPECT_EQ(Registry().GetMultiSample(Poco::UUID(VelkUuid(2, 2, 5, 3))), nullptr) << "replaced";
    // Index 1 is unused in the loaded bank, yet the name is refused: what counts is who holds the
    // key, not whether the index is free.
    EXPECT_FALSE(Registry().AddMultiSample(Poco::UUID(VelkUuid(2, 2, 5, 1)), "Beside a real bank"));
}
