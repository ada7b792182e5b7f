/*
 * Checks which container files validation accepts, what it reads out of them, and what the utility
 * writes itself. A container is the magic, a header listing the payload entries, the record, then
 * the content. The validation tests start from ContainerBytes with GoodInfo and two entries,
 * change or cut something, store the bytes and call ValidateFile. The writing test goes the other
 * way: CreateSinglePayloadStream makes a file, which is compared byte by byte and then validated.
 * The last two tests only convert paths.
 */
#include "LibrarianFileUtility.h"
#include "ApplicationContext.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace Orvane::Common
{
namespace
{
// The name has to equal the product in GoodInfo, since validation compares the two and letter case
// matters.
class ProductContext : public ApplicationContext
{
public:
    juce::String GetProductName() const override { return "Quarvel"; }
};

struct Payload
{
    std::string type;
    int version;
    int numItems;
};

// Gives each caller its own record that passes validation, so a test can spoil one field and know
// that this field caused the failure.
VelkProtocolMessage::ExtendedFileInfo GoodInfo()
{
    VelkProtocolMessage::ExtendedFileInfo info;
    info.set_file_type("SingleItem");
    info.set_product_name("Quarvel");
    info.set_product_version("3.1.4");
    info.set_creation_unix_time(1614956645); // 5 Mar 2021 15:04:05 UTC
    info.set_user_notes("notes");
    return info;
}

// The bytes of a container with the given payload entries, record and file version.
std::string ContainerBytes(const std::vector<Payload>& payloads, const VelkProtocolMessage::ExtendedFileInfo& info,
                           int fileVersion = 1)
{
    std::stringstream bytes;
    {
        CodedStreamOutput output;
        output.Open(&bytes);
        FileHeader header;
        for(const Payload& payload : payloads)
            header.AddPayload(payload.type, payload.version, payload.numItems);
        // The wanted version is set on this copy of the header, so a container can claim version 2
        // while the rest of it stays the same.
        VelkProtocolMessage::FileInfo fileInfo = header.GetFileInfo();
        fileInfo.set_velk_file_version(fileVersion);
        output.WriteRaw("Velk", 4);
        // Each sized message is a four-byte little-endian length followed by that many bytes; the
        // magic before it has no length.
        output.WriteSizedMessage(fileInfo);
        output.WriteSizedMessage(info);
        output.WriteSizedMessage(std::string("content"));
        EXPECT_TRUE(output.Close());
    }
    return bytes.str();
}

const std::vector<Payload> twoPayloads = {{"ExtendedFileInfo", 0, 0}, {"MultiSample", 0, 1}};

/** Sets TZ for the life of the object. */
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The value is copied into a string below, because the pointer from getenv may no longer
        // hold after setenv. hadPrevious keeps an unset TZ apart from an empty one, which the
        // destructor needs to put back the right state.
        const char* previous = std::getenv("TZ");
        hadPrevious = previous != nullptr;
        if(hadPrevious)
            saved = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if(hadPrevious)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadPrevious = false;
    std::string saved;
};

class LibrarianFileUtilityTest : public ::testing::Test
{
protected:
    juce::File WriteBytes(const juce::String& name, const std::string& bytes)
    {
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ProductContext context;
    Testing::TemporaryFolder folder;
};
} // namespace

TEST_F(LibrarianFileUtilityTest, SinglePayloadFileHasTheHeaderBytesAndRecordThatValidationAccepts)
{
    const juce::File file = folder.GetFile("new/folder/piano.velkmultisample");
    const auto before = std::chrono::system_clock::now();
    {
        ReplacingFileWriter writer(file.getFullPathName().toStdString());
        ASSERT_TRUE(
            LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1, "", 0));
        // CreateSinglePayloadStream writes only the header and the record; the payload is the
        // caller's to add, before Commit.
        writer.GetOutput().WriteSizedMessage(std::string("item"));
        ASSERT_TRUE(writer.Commit());
    }
    const auto after = std::chrono::system_clock::now();

    juce::MemoryBlock block;
    ASSERT_TRUE(file.loadFileAsData(block));
    const std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    // 0x27 is 39, the size of the header message: 2 bytes for file version 1, 20 for the first
    // entry and 17 for the second. In an entry 0x0A starts the type name and 0x18 the number of
    // items; zero values are left out. The first literal needs its length because it holds zero
    // bytes. "ExtendedFileInfo" stands apart because its E would otherwise be read as part of the
    // escape \x10.
    const std::string header = std::string("Velk\x27\0\0\0", 8) + std::string("\x08\x01\x12\x12\x0A\x10", 6) +
                               "ExtendedFileInfo" + std::string("\x12\x0F\x0A\x0B", 4) + "MultiSample" +
                               std::string("\x18\x01", 2);
    ASSERT_EQ(bytes.substr(0, header.size()), header);

    // Only the lowest of the four length bytes is read, which works while the record is shorter
    // than 256 bytes; this one is far below that. The + 4 further down skips the whole length.
    const size_t recordSize = static_cast<unsigned char>(bytes[header.size()]);
    VelkProtocolMessage::ExtendedFileInfo info;
    ASSERT_TRUE(info.ParseFromString(bytes.substr(header.size() + 4, recordSize)));
    EXPECT_EQ(info.file_type(), "SingleItem");
    EXPECT_EQ(info.product_name(), "Quarvel");
    EXPECT_EQ(info.product_version(), ""); // no instrument connected
    EXPECT_EQ(info.user_notes(), "");
    const auto seconds = [](auto time)
    { return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(); };
    // Both ends are cut to whole seconds like the stored time, so a file made within a single
    // second still lies in the range.
    EXPECT_GE(static_cast<long long>(info.creation_unix_time()), seconds(before));
    EXPECT_LE(static_cast<long long>(info.creation_unix_time()), seconds(after));
    EXPECT_EQ(bytes.substr(header.size() + 4 + recordSize), std::string("\x04\0\0\0item", 8));

    // The "x" gives the empty results below a meaning: ValidateFile has to overwrite it.
    juce::String version = "x", created, notes = "x";
    EXPECT_TRUE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem", "MultiSample"}, 1,
                                                   1, version, created, notes));
    EXPECT_EQ(version, "");
    EXPECT_EQ(notes, "");
    EXPECT_TRUE(created.endsWith("am") || created.endsWith("pm")) << created;
}

TEST_F(LibrarianFileUtilityTest, UnopenableTargetFailsAndWritesNothing)
{
    // A plain file in the place of a folder makes opening fail for any user, whereas missing
    // permissions would not stop root.
    const juce::File blocker = folder.GetFile("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    ReplacingFileWriter writer(blocker.getChildFile("piano.velkmultisample").getFullPathName().toStdString());
    EXPECT_FALSE(
        LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1, "", 0));
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    // The one entry is the blocker itself, so no temporary or half-written file is left beside it.
    EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(LibrarianFileUtilityTest, ValidationChecksEveryPartOfTheHeaderAndRecord)
{
    const std::string good = ContainerBytes(twoPayloads, GoodInfo());
    VelkProtocolMessage::ExtendedFileInfo otherProduct = GoodInfo();
    otherProduct.set_product_name("Quarvel2");
    VelkProtocolMessage::ExtendedFileInfo lowerCaseProduct = GoodInfo();
    lowerCaseProduct.set_product_name("quarvel");
    VelkProtocolMessage::ExtendedFileInfo lowerCaseType = GoodInfo();
    lowerCaseType.set_file_type("singleitem");
    VelkProtocolMessage::ExtendedFileInfo multiSampleType = GoodInfo();
    multiSampleType.set_file_type("MultiSample");
    VelkProtocolMessage::ExtendedFileInfo latinNotes = GoodInfo();
    // 0xE9 is é in Latin-1, but in UTF-8 it begins a three-byte character, so alone at the end it
    // is not valid.
    latinNotes.set_user_notes("Caf\xE9");
    std::string wrongMagic = good;
    wrongMagic[3] = 'x';

    struct Case
    {
        const char* name;
        std::string bytes;
        // Both limits leave out the record's own entry. Two entries count as one payload, which 1
        // to 1 accepts; three count as two and need a maximum of 2. Even with a minimum of 0 an
        // empty list fails, because the record entry is missing.
        int minPayloads, maxPayloads;
        bool valid;
    };
    const Case cases[] = {
        {"good file", good, 1, 1, true},
        {"file type MultiSample", ContainerBytes(twoPayloads, multiSampleType), 1, 1, true},
        {"only the record entry", ContainerBytes({{"ExtendedFileInfo", 0, 0}}, GoodInfo()), 1, 1, false},
        {"three entries", ContainerBytes({{"ExtendedFileInfo", 0, 0}, {"A", 0, 1}, {"B", 0, 1}}, GoodInfo()), 1, 1,
         false},
        {"three entries allowed", ContainerBytes({{"ExtendedFileInfo", 0, 0}, {"A", 0, 1}, {"B", 0, 1}}, GoodInfo()), 1,
         2, true},
        {"record entry of version 1", ContainerBytes({{"ExtendedFileInfo", 1, 0}, {"MultiSample", 0, 1}}, GoodInfo()),
         1, 1, false},
        {"first entry not the record", ContainerBytes({{"MultiSample", 0, 1}, {"ExtendedFileInfo", 0, 0}}, GoodInfo()),
         1, 1, false},
        {"no entries", ContainerBytes({}, GoodInfo()), 0, 1, false},
        {"other product", ContainerBytes(twoPayloads, otherProduct), 1, 1, false},
        {"product in other case", ContainerBytes(twoPayloads, lowerCaseProduct), 1, 1, false},
        {"file type in other case", ContainerBytes(twoPayloads, lowerCaseType), 1, 1, false},
        {"notes that are not UTF-8", ContainerBytes(twoPayloads, latinNotes), 1, 1, false},
        {"wrong magic", wrongMagic, 1, 1, false},
        {"file version 2", ContainerBytes(twoPayloads, GoodInfo(), 2), 1, 1, false},
        {"empty file", "", 1, 1, false},
        {"garbage", std::string(200, '\x5a'), 1, 1, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File file = WriteBytes("case.velkmultisample", c.bytes);
        juce::String version = "unchanged", created = "unchanged", notes = "unchanged";
        EXPECT_EQ(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem", "MultiSample"},
                                                     c.minPayloads, c.maxPayloads, version, created, notes),
                  c.valid);
        if(!c.valid)
        {
            EXPECT_EQ(version, "unchanged");
            EXPECT_EQ(created, "unchanged");
            EXPECT_EQ(notes, "unchanged");
        }
    }

    juce::String version, created, notes;
    EXPECT_FALSE(LibrarianFileUtility::ValidateFile(&context, folder.GetFile("absent").getFullPathName(),
                                                    {"SingleItem"}, 1, 1, version, created, notes));
}

TEST_F(LibrarianFileUtilityTest, FileCutAnywhereBeforeTheContentFailsValidation)
{
    const std::string good = ContainerBytes(twoPayloads, GoodInfo());
    // The content takes 4 bytes of length and 7 for "content". Any shorter file lacks part of the
    // header or record, so each cut from 0 to contentStart - 1 bytes has to fail.
    const size_t contentStart = good.size() - (4 + 7);
    for(size_t length = 0; length < contentStart; ++length)
    {
        SCOPED_TRACE(length);
        const juce::File file = WriteBytes("cut.velkmultisample", good.substr(0, length));
        juce::String version, created, notes;
        EXPECT_FALSE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem"}, 1, 1, version,
                                                        created, notes));
    }
}

TEST_F(LibrarianFileUtilityTest, ValidationReportsInstrumentVersionLocalCreationTimeAndNotes)
{
    // The creation time is reported in local time, so the zone is set before the call: 15:04:05
    // UTC then reads 3:04:05pm, without a leading zero on day or hour.
    const ScopedTimeZone utc("UTC");
    const juce::File file = WriteBytes("good.velkmultisample", ContainerBytes(twoPayloads, GoodInfo()));
    juce::String version, created, notes;
    ASSERT_TRUE(LibrarianFileUtility::ValidateFile(&context, file.getFullPathName(), {"SingleItem"}, 1, 1, version,
                                                   created, notes));
    EXPECT_EQ(version, "3.1.4");
    EXPECT_EQ(created, "5 Mar 2021 3:04:05pm");
    EXPECT_EQ(notes, "notes");
}

TEST_F(LibrarianFileUtilityTest, WindowsDrivePathsBecomeRelativeAndOthersStayAsTheyAre)
{
    struct Case
    {
        const char* name;
        juce::String path;
        juce::String expected;
    };
    // A path is converted when it starts with one character, a colon and a backslash and goes on
    // after them. That start becomes "./" and later backslashes become slashes; a bare "D:\" names
    // nothing further and stays. In the last case é is two bytes in UTF-8 but one character, so
    // counting bytes would miss the colon.
    const Case cases[] = {
        {"drive path", "D:\\Samples\\Piano\\C3.wav", "./Samples/Piano/C3.wav"},
        {"file at the drive root", "C:\\x.wav", "./x.wav"},
        {"drive root alone", "D:\\", "D:\\"},
        {"relative with backslashes", "Samples\\Piano\\C3.wav", "Samples\\Piano\\C3.wav"},
        {"drive with forward slashes", "D:/Samples/C3.wav", "D:/Samples/C3.wav"},
        {"unix path", "/home/a/C3.wav", "/home/a/C3.wav"},
        {"characters, not bytes", juce::String::fromUTF8("\xc3\xa9:\\\xc3\xbc\\a.wav"),
         juce::String::fromUTF8("./\xc3\xbc/a.wav")},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarianFileUtility::ConvertWindowsAbsolutePath(c.path), c.expected);
    }
}

TEST_F(LibrarianFileUtilityTest, SanitizedPathDropsTheNineCharactersFromTheNameOnly)
{
    struct Case
    {
        const char* name;
        juce::String path;
        juce::String expected;
    };
    // The backslash is part of the name here, as only / separates folders. The folder "we:ird?"
    // keeps its characters, since without them the path would lead to a different folder.
    const Case cases[] = {
        {"every character", "/tmp/a/b<>:|?*\"\\c.velkbank", "/tmp/a/bc.velkbank"},
        {"plain name", "/tmp/a/Piano 1.velkbank", "/tmp/a/Piano 1.velkbank"},
        {"folder untouched", "/tmp/we:ird?/x*y.velkbank", "/tmp/we:ird?/xy.velkbank"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarianFileUtility::GetSanitizedFullPath(juce::File(c.path)).getFullPathName(), c.expected);
    }
}
} // namespace Orvane::Common
