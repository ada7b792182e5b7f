/*
 * Builds, writes and reads the front of a container file: a four-byte tag, a four-byte size and
 * the serialized FileInfo. Write, Read and ByteSize depend on the same layout and must change
 * together.
 */
#include "Storage/FileHeader.h"

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"

#include <cstring>

namespace Orvane
{
namespace
{
constexpr char fileTag[4] = {'V', 'e', 'l', 'k'};
constexpr int sizePrefixBytes = 4;
} // namespace

FileHeader::FileHeader()
{
    // Set from the start because Read refuses a header with another version.
    info.set_velk_file_version(VelkProtocolMessage::FileInfo::VELK_FILE_FORMAT_CURRENT_VERSION);
}

void FileHeader::AddPayload(const std::string& type, int version, int numItems)
{
    VelkProtocolMessage::PayloadInfo* payload = info.add_payload_info();
    payload->set_type(type);
    payload->set_version(version);
    payload->set_num_items(numItems);
}

int FileHeader::ByteSize() const
{
    // A FileInfo of 30 bytes gives 30 + 4 + 4 = 38, so the first item starts at offset 38.
    return static_cast<int>(info.ByteSizeLong()) + static_cast<int>(sizeof(fileTag)) + sizePrefixBytes;
}

void FileHeader::Write(CodedStreamOutput& output) const
{
    output.WriteRaw(fileTag, sizeof(fileTag));
    output.WriteSizedMessage(info);
}

bool FileHeader::Read(CodedStreamInput& input)
{
    try
    {
        google::protobuf::io::CodedInputStream* stream = input.GetCodedStream();
        if(stream == nullptr)
            return false;

        char tag[sizeof(fileTag)];
        // A short read fails before the comparison, so an incompletely filled tag is not compared.
        if(!stream->ReadRaw(tag, sizeof(tag)) || std::memcmp(tag, fileTag, sizeof(tag)) != 0)
            return false;

        if(!input.ReadSizedMessage(&info, nullptr))
            return false;

        return info.velk_file_version() == VelkProtocolMessage::FileInfo::VELK_FILE_FORMAT_CURRENT_VERSION;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace Orvane
