/*
 * Writes a PCM data file named after its vendor, bank and file index. WriteHeader opens the file,
 * WritePcmData appends and counts bytes, WriteObjectInfo adds a description, and Close fixes the
 * size field. A truncating write goes to a temporary file that Close renames over the target on
 * success and removes otherwise. Errors on the way set a flag that makes Close return false, and a
 * closed object does not reopen.
 */
#include "Bank/PCM/MonolithicPcmFile.h"

#include "Storage/FileHeader.h"
#include "Storage/ObjectInfo.pb.h"

#include <Poco/UUID.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>

namespace Orvane
{
namespace
{
constexpr int pcmDataFileType = 4;
constexpr int paddedHeaderEnd = 56; // padding length = this - header size: the data-size field lands at byte 60
constexpr const char* fileAuthor = "Velk";

/** A name beside the target that no other writer uses: the target's name and a random suffix. */
std::string TemporaryPathFor(const std::string& path)
{
    try
    {
        std::random_device random;
        std::error_code error;
        for(int attempt = 0; attempt < 16; ++attempt)
        {
            // Two 32-bit draws make 64 bits, printed as 16 hex digits; with ".tmp-" and the
            // terminator that takes 22 of the 32 characters.
            const uint64_t suffix = (uint64_t(random()) << 32) ^ random();
            char text[32];
            std::snprintf(text, sizeof(text), ".tmp-%016llx", (unsigned long long) suffix);
            const std::string candidate = path + text;
            // symlink_status looks at a link itself, so a dangling link also counts as a taken
            // name.
            if(!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
                return candidate;
        }
    }
    catch(...)
    {
        // No random source: no name either, so the header fails.
    }
    return {};
}
} // namespace

MonolithicPcmFile::MonolithicPcmFile(const std::string& folderPath, const std::string& name, int vendorCode, int bankId,
                                     int fileIndex, int32_t initialDataSizeBytes)
    : fileIndex(fileIndex), name(name), uuid(GetFileUuid(vendorCode, bankId, fileIndex)),
      filePath(GetFilePathFor(folderPath, vendorCode, bankId, fileIndex)), dataSizeBytes(initialDataSizeBytes)
{
}

VelkUuid MonolithicPcmFile::GetFileUuid(int vendorCode, int bankId, int fileIndex)
{
    // Only the low 8 bits of the vendor and the low 16 of the bank survive: bank 65537 gives the
    // same UUID as bank 1.
    return VelkUuid(uint8_t(vendorCode & 0xFF), pcmDataFileType, uint16_t(bankId & 0xFFFF), uint32_t(fileIndex));
}

std::string MonolithicPcmFile::GetFilePathFor(const std::string& folderPath, int vendorCode, int bankId, int fileIndex)
{
    return (std::filesystem::path(folderPath) / Poco::UUID(GetFileUuid(vendorCode, bankId, fileIndex)).toString())
        .string();
}

MonolithicPcmFile::~MonolithicPcmFile()
{
    Close();
}

bool MonolithicPcmFile::WriteHeader(bool truncate)
{
    if(state != State::Unopened)
        return false;

    writePath = truncate ? TemporaryPathFor(filePath) : filePath;
    if(writePath.empty() || !output.DoOpen(writePath, 0, truncate, true))
    {
        failed = true;
        return false;
    }
    state = State::Open;

    FileHeader header;
    header.AddPayload("PCM", 0, 1);
    header.AddPayload("padding", 0, 1);
    header.AddPayload("ObjectInfo", 0, 1);
    header.Write(output);

    const int headerSize = header.ByteSize();
    const int paddingBytes = paddedHeaderEnd - headerSize;
    output.WriteLittleEndian32(uint32_t(paddingBytes));
    if(paddingBytes > 0)
    {
        const char zeros[paddedHeaderEnd] = {};
        output.WriteRaw(zeros, paddingBytes);
    }
    // With a 40-byte header, the padding is 56 - 40 = 16 and the field lies at 40 + 4 + 16 = 60;
    // Close needs this offset to rewrite it.
    dataSizeFieldOffsetBytes = headerSize + 4 + std::max(paddingBytes, 0);
    output.WriteLittleEndian32(uint32_t(dataSizeBytes));
    dataSizeChanged = false;

    // Flushing here lets a write failure show in the return value; the state stays Open, so Close
    // still has to run.
    if(!output.Flush())
    {
        failed = true;
        return false;
    }
    return true;
}

void MonolithicPcmFile::WritePcmData(const void* bytes, int count)
{
    // The limit is tested by subtraction because the sum could overflow: a size of INT32_MAX - 10
    // accepts 10 more bytes and refuses 11.
    if(state != State::Open || count < 0 || (bytes == nullptr && count > 0) || count > INT32_MAX - dataSizeBytes)
    {
        failed = true;
        return;
    }
    output.WriteRaw(bytes, count);
    dataSizeBytes += count;
    dataSizeChanged = true;
}

void MonolithicPcmFile::WriteObjectInfo()
{
    if(state != State::Open)
    {
        failed = true;
        return;
    }
    VelkProtocolMessage::ObjectInfo info;
    // Stores the 16 raw bytes, not the text form used in the file name.
    info.set_uuid(reinterpret_cast<const char*>(uuid.GetBytes()), 16);
    info.set_author(fileAuthor);
    info.set_collection_name(name);
    output.WriteSizedMessage(info);
}

bool MonolithicPcmFile::WriteDataSizeField(const std::string& path) const
{
    CodedStreamOutput field;
    if(!field.DoOpen(path, dataSizeFieldOffsetBytes, false, true))
        return false;
    field.WriteLittleEndian32(uint32_t(dataSizeBytes));
    return field.Close();
}

bool MonolithicPcmFile::Close()
{
    // Repeated calls, the destructor's among them, return the first result without touching the
    // file.
    if(state == State::Closed)
        return closeResult;

    bool ok = false;
    if(state == State::Open)
    {
        // output.Close() stands first so that it runs even after a failure, and before a second
        // stream patches the size field.
        ok = output.Close() && !failed;
        // The size field is fixed last, once every data byte is known.
        if(dataSizeChanged && !WriteDataSizeField(writePath))
            ok = false;
    }

    if(!writePath.empty() && writePath != filePath)
    {
        std::error_code error;
        if(ok)
        {
            // The temporary name lies in the target's folder, so the rename stays within one
            // directory.
            std::filesystem::rename(writePath, filePath, error);
            ok = !error;
        }
        if(!ok)
            std::filesystem::remove(writePath, error);
    }

    state = State::Closed;
    closeResult = ok;
    return ok;
}
} // namespace Orvane
