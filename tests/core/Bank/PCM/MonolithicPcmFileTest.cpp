/*
 * Checks PCM data files byte for byte against contents put together by hand, so the writer is not
 * measured against itself. A finished file is a 64-byte header whose last four bytes hold the data
 * size, then the PCM data, then a sized ObjectInfo. The tests write these in that order and end
 * with Close or with destruction, then read the folder back. The failure cases check that an error
 * on the way makes Close return false and that a file already under the name keeps its bytes.
 */
#include "Bank/PCM/MonolithicPcmFile.h"

#include "core/Storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <iostream>
#include <sys/resource.h>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The name for vendor 2, bank 0 and file index 0. The vendor is the byte after the four of "Velk";
// the last six bytes are the bank id in two and the file index in four, low byte first.
const std::string userBankFile0 = "56656c6b-0200-0000-0004-000000000000";

std::string LittleEndian32(uint32_t value)
{
    std::string bytes;
    for(int i = 0; i < 4; ++i)
        bytes.push_back(char((value >> (8 * i)) & 0xFF));
    return bytes;
}

// The cast to uint8_t keeps a byte such as 0xFF from being sign-extended over the higher ones. If
// the four bytes are not all there, at() throws instead of reading past the end.
uint32_t ReadLittleEndian32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for(int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes.at(offset + i))) << (8 * i);
    return value;
}

/** The 64 bytes every PCM data file begins with, written out by hand. */
std::string ExpectedHeader(uint32_t dataSize)
{
    // The four pieces take 2 + 9 + 13 + 16 = 40 bytes, the length stored behind "Velk". Each count
    // is given by hand and must change with its literal.
    const std::string fileInfo = std::string("\x08\x01", 2)                               // file version 1
                                 + std::string("\x12\x07\x0a\x03PCM\x18\x01", 9)          // "PCM", 1 item
                                 + std::string("\x12\x0b\x0a\x07padding\x18\x01", 13)     // "padding", 1 item
                                 + std::string("\x12\x0e\x0a\x0aObjectInfo\x18\x01", 16); // "ObjectInfo", 1 item
    // 4 + 4 + 40 + 4 + 8 + 4 = 64 bytes, which puts the data size at offset 60, where the tests
    // below read it.
    return "Velk" + LittleEndian32(40) + fileInfo + LittleEndian32(8) + std::string(8, '\0') + LittleEndian32(dataSize);
}

/** The sized ObjectInfo of the user bank's PCM data file 0, written out by hand. */
std::string ExpectedObjectInfo(const std::string& collectionName)
{
    // The length is given because the id holds zero bytes, at which a plain C string would end.
    const std::string uuid("Velk\x02\0\0\0\0\x04\0\0\0\0\0\0", 16);
    // Each field is a tag, a length and its bytes. The name's length is written as one byte, which
    // holds for names of up to 127 characters. For "My Bank" the message has 2 + 16 + 2 + 4 + 2 +
    // 1 + 7 = 34 bytes.
    const std::string message = std::string("\x0a\x10", 2) + uuid     // uuid
                                + std::string("\x3a\x04", 2) + "Velk" // author
                                + std::string("\x82\x01", 2) + char(collectionName.size()) + collectionName;
    return LittleEndian32(uint32_t(message.size())) + message;
}

std::vector<std::string> FolderEntries(const TempFolder& folder)
{
    std::vector<std::string> names;
    for(const auto& entry : std::filesystem::directory_iterator(folder.path))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted to be
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

/** Lets writes beyond a file size fail with an error instead of a signal, for the life of the object. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignored before the limit is set: the default action of SIGXFSZ ends the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit goes back before the handler, so that no write meets the cap while the signal can
    // end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        // A message written meanwhile to a standard stream that is a file past the cap failed, and left the
        // stream failed: later messages would be dropped.
        std::cout.clear();
        std::cerr.clear();
    }

    // False if the limit could not be set. Tests check it first, since the writes they expect to
    // fail would then succeed.
    bool active = false;

private:
    rlimit previous = {};
    void (*previousHandler)(int) = nullptr;
};
} // namespace

TEST(MonolithicPcmFile, WritesTheHeaderDataAndObjectInfoByteForByte)
{
    struct Case
    {
        const char* name;
        int32_t initialDataSize;
        std::string data;
        // The initial size plus the appended bytes, not the number of bytes in the file: with 5
        // and "abc" the field says 8 although only 3 data bytes follow the header.
        uint32_t sizeField;
    };
    const Case cases[] = {
        {"no data", 0, "", 0},
        {"some data", 0, std::string("\x01\x00\xff\x7f\x80PCM", 8), 8},
        {"initial size kept when nothing is appended", 5, "", 5},
        {"initial size raised by appends", 5, "abc", 8},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            MonolithicPcmFile file(folder.path.string(), "My Bank", 2, 0, 0, c.initialDataSize);
            ASSERT_TRUE(file.WriteHeader(true));
            // Two appends, so that the data are joined, not replaced.
            file.WritePcmData(c.data.data(), int(c.data.size() / 2));
            // The second append takes the odd byte: "abc" is split into 1 and 2. With no data both
            // appends have count 0, which is not an error.
            file.WritePcmData(c.data.data() + c.data.size() / 2, int(c.data.size() - c.data.size() / 2));
            EXPECT_EQ(file.GetDataSizeBytes(), int32_t(c.sizeField));
            file.WriteObjectInfo();
            EXPECT_TRUE(file.Close());
        }
        // The folder must hold nothing but the final name, so a leftover working file would show
        // here.
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{userBankFile0});
        EXPECT_EQ(ReadWholeFile(folder.File(userBankFile0)),
                  ExpectedHeader(c.sizeField) + c.data + ExpectedObjectInfo("My Bank"));
    }
}

TEST(MonolithicPcmFile, IsNamedByTheTextOfItsId)
{
    struct Case
    {
        int vendor;
        int bankId;
        int fileIndex;
        const char* fileName;
    };
    const Case cases[] = {
        {2, 0, 0, "56656c6b-0200-0000-0004-000000000000"},
        {2, 0, 1, "56656c6b-0200-0000-0004-000001000000"},
        {2, 0, MonolithicPcmFile::precacheFileIndex, "56656c6b-0200-0000-0004-0000feffffff"},
        {0x1ff, 0x1234, 0x01020304, "56656c6b-ff00-0000-0004-341204030201"}, // low byte of the vendor only
        {255, 0x12345, 0, "56656c6b-ff00-0000-0004-452300000000"},           // low 16 bits of the bank id only
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        TempFolder folder;
        MonolithicPcmFile file(folder.path.string(), "Bank", c.vendor, c.bankId, c.fileIndex, 0);
        EXPECT_EQ(file.GetFilePath(), folder.File(c.fileName));
        ASSERT_TRUE(file.WriteHeader(true));
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{c.fileName});
    }
}

TEST(MonolithicPcmFile, DestructionFixesTheSizeOfLargeData)
{
    TempFolder folder;
    std::string data(100000, '\0');
    // The i / 251 term makes the 32768-byte pieces written below differ from each other, so a
    // piece that is lost, repeated or swapped changes the result.
    for(size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    {
        MonolithicPcmFile file(folder.File("sub/folder"), "Bank", 2, 0, 0, 0);
        ASSERT_TRUE(file.WriteHeader(true)); // creates the missing folders
        for(size_t offset = 0; offset < data.size(); offset += 32768)
            file.WritePcmData(data.data() + offset, int(std::min<size_t>(32768, data.size() - offset)));
        // Close is not called; the end of the scope has to put the final size into the header and
        // the file under its name.
        file.WriteObjectInfo();
    }
    const std::string bytes = ReadWholeFile(folder.File("sub/folder/" + userBankFile0));
    // The ObjectInfo starts at 64 + 100000 = 100064 and its length takes 4 bytes, so a longer file
    // has a message too. The check also keeps the substr calls within the string.
    ASSERT_GT(bytes.size(), 100068u);
    EXPECT_EQ(ReadLittleEndian32(bytes, 60), 100000u);
    EXPECT_EQ(bytes.substr(64, data.size()), data);
    EXPECT_EQ(bytes.substr(100064), ExpectedObjectInfo("Bank"));
}

TEST(MonolithicPcmFile, HeaderWithoutTruncationIsRewrittenInPlace)
{
    TempFolder folder;
    const std::string path = folder.File(userBankFile0);
    WriteWholeFile(path, std::string(200, '\xaa'));
    {
        // The initial size 136 is the 200 bytes of the old file less the 64 of the header, so the
        // rewritten size field still fits the data that stay.
        MonolithicPcmFile file(folder.path.string(), "Bank", 2, 0, 0, 136);
        ASSERT_TRUE(file.WriteHeader(false));
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadWholeFile(path), ExpectedHeader(136) + std::string(136, '\xaa'));
}

TEST(MonolithicPcmFile, ExistingFileIsReplacedOnlyWhenTheNewOneIsComplete)
{
    TempFolder folder;
    const std::string path = folder.File(userBankFile0);
    WriteWholeFile(path, "old file");

    MonolithicPcmFile file(folder.path.string(), "Bank", 2, 0, 0, 0);
    ASSERT_TRUE(file.WriteHeader(true));
    file.WritePcmData("new", 3);
    file.WriteObjectInfo();
    // Even with all parts written, the name still leads to the old bytes until Close.
    EXPECT_EQ(ReadWholeFile(path), "old file");

    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadWholeFile(path), ExpectedHeader(3) + "new" + ExpectedObjectInfo("Bank"));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{userBankFile0});
}

TEST(MonolithicPcmFile, FileThatCannotBeCreatedFailsTheHeaderAndWritesNothing)
{
    TempFolder folder;
    WriteWholeFile(folder.File("not a folder"), "x");
    {
        // The folder path names a regular file, so neither the folder nor a file in it can be
        // created. The calls after the failed header must do no harm, and Close must still report
        // the failure.
        MonolithicPcmFile file(folder.File("not a folder"), "Bank", 2, 0, 0, 0);
        EXPECT_FALSE(file.WriteHeader(true));
        file.WritePcmData("abc", 3);
        file.WriteObjectInfo();
        EXPECT_FALSE(file.Close());
    }
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"not a folder"});

    MonolithicPcmFile neverOpened(folder.path.string(), "Bank", 2, 0, 0, 0);
    EXPECT_FALSE(neverOpened.Close());
}

TEST(MonolithicPcmFile, FailedWriteIsReportedAndLeavesTheOldFileIntact)
{
    TempFolder folder;
    const std::string path = folder.File(userBankFile0);
    WriteWholeFile(path, "old file");
    const std::string data(100000, 'd');

    for(const bool closeExplicitly : {true, false})
    {
        SCOPED_TRACE(closeExplicitly ? "Close" : "destruction");
        // Declared before the file object, so the file is destroyed while the limit still holds.
        // The 20000 bytes are passed well within the 100000 of data.
        FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.active);
        auto file = std::make_unique<MonolithicPcmFile>(folder.path.string(), "Bank", 2, 0, 0, 0);
        ASSERT_TRUE(file->WriteHeader(true));
        file->WritePcmData(data.data(), int(data.size()));
        file->WriteObjectInfo();
        if(closeExplicitly)
        {
            EXPECT_FALSE(file->Close());
            // The failure is kept: a second Close must not turn it into success.
            EXPECT_FALSE(file->Close());
        }
        // Without an explicit Close, the destructor is what finds the failure; it must drop the
        // unfinished file and leave the old one.
        file.reset();
        EXPECT_EQ(ReadWholeFile(path), "old file");
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{userBankFile0});
    }
}

TEST(MonolithicPcmFile, DataBeyondTheSignedSizeAreRefused)
{
    TempFolder folder;
    const std::string path = folder.File(userBankFile0);
    {
        // A large initial size reaches the limit without gigabytes of data: INT32_MAX - 4 plus 4
        // bytes is exactly INT32_MAX, the last size allowed.
        MonolithicPcmFile file(folder.path.string(), "Bank", 2, 0, 0, INT32_MAX - 4);
        ASSERT_TRUE(file.WriteHeader(true));
        file.WritePcmData("abcd", 4);
        EXPECT_EQ(file.GetDataSizeBytes(), INT32_MAX);
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadLittleEndian32(ReadWholeFile(path), 60), uint32_t(INT32_MAX));

    struct Case
    {
        const char* name;
        const char* bytes;
        int count;
    };
    // Each row has one reason to be refused. The null pointer comes with count 4, which would fit,
    // so the size check cannot be what stops it.
    const Case refused[] = {
        {"one byte too many", "abcde", 5},
        {"negative count", "abcd", -1},
        {"no bytes", nullptr, 4},
    };
    for(const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        MonolithicPcmFile file(folder.path.string(), "Bank", 2, 0, 0, INT32_MAX - 4);
        ASSERT_TRUE(file.WriteHeader(true));
        file.WritePcmData(c.bytes, c.count);
        EXPECT_EQ(file.GetDataSizeBytes(), INT32_MAX - 4);
        file.WriteObjectInfo();
        // One refused append spoils the whole file, so Close fails. The earlier file is told from
        // a new one by its size field: INT32_MAX against INT32_MAX - 4.
        EXPECT_FALSE(file.Close());
        EXPECT_EQ(ReadLittleEndian32(ReadWholeFile(path), 60), uint32_t(INT32_MAX)); // the earlier file stays
    }
}
