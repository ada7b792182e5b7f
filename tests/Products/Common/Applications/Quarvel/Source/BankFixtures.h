#pragma once
// Bank files written and read by the tests themselves, byte by byte from the container's layout, so that a fault
// in the application's writer or reader is not shared by the test.
#include "SampleData.pb.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileInfo.pb.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Common::Testing
{
inline void AppendSized(std::string& out, const std::string& bytes)
{
    const auto size = static_cast<uint32_t>(bytes.size());
    for(int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((size >> shift) & 0xff));
    out += bytes;
}

// A container file of one item: the file info, the extended info naming productName, then the item's bytes
// (which need not parse) stored as payloadType of payloadVersion.
inline bool WriteSingleItemFileBytes(const juce::File& file, const std::string& payloadType, int payloadVersion,
                                     const std::string& item, const std::string& productName = "Quarvel")
{
    VelkProtocolMessage::FileInfo info;
    info.set_velk_file_version(VelkProtocolMessage::FileInfo::VELK_FILE_FORMAT_CURRENT_VERSION);
    auto* first = info.add_payload_info();
    first->set_type("ExtendedFileInfo");
    first->set_version(0);
    first->set_num_items(0);
    auto* second = info.add_payload_info();
    second->set_type(payloadType);
    second->set_version(payloadVersion);
    second->set_num_items(1);

    VelkProtocolMessage::ExtendedFileInfo extended;
    extended.set_file_type("SingleItem");
    extended.set_product_name(productName);

    std::string bytes = "Velk";
    AppendSized(bytes, info.SerializeAsString());
    AppendSized(bytes, extended.SerializeAsString());
    AppendSized(bytes, item);
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(bytes.data(), bytes.size());
}

// The same with message stored as the item.
inline bool WriteSingleItemFile(const juce::File& file, const std::string& payloadType, int payloadVersion,
                                const google::protobuf::MessageLite& message, const std::string& productName)
{
    return WriteSingleItemFileBytes(file, payloadType, payloadVersion, message.SerializeAsString(), productName);
}

// A ".velkbank" file of the product "Quarvel" holding message; the payload version and product can be varied.
inline bool WriteBankFile(const juce::File& file, const VelkQuarvel::MultiSampleBank& message, int version = 0,
                          const std::string& productName = "Quarvel")
{
    return WriteSingleItemFile(file, "MultiSampleBank", version, message, productName);
}

inline bool WriteBankFile(const juce::File& file, const std::vector<std::string>& paths, const std::string& name = {})
{
    VelkQuarvel::MultiSampleBank message;
    message.set_name(name);
    for(const auto& path : paths)
        message.add_multisample_file_path(path);
    return WriteBankFile(file, message);
}

/** What a bank file holds, read with the container's layout. */
struct ReadBank
{
    bool ok = false;
    VelkProtocolMessage::FileInfo info;
    VelkProtocolMessage::ExtendedFileInfo extended;
    VelkQuarvel::MultiSampleBank bank;
};

inline ReadBank ReadBankFile(const juce::File& file)
{
    ReadBank result;
    juce::MemoryBlock block;
    if(!file.loadFileAsData(block))
        return result;
    const std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
    size_t position = 4;
    const auto next = [&](google::protobuf::MessageLite& message)
    {
        if(position + 4 > bytes.size())
            return false;
        uint32_t size = 0;
        for(int i = 0; i < 4; ++i)
            size |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[position + i])) << (8 * i);
        position += 4;
        if(position + size > bytes.size())
            return false;
        const bool parsed = message.ParseFromArray(bytes.data() + position, static_cast<int>(size));
        position += size;
        return parsed;
    };
    result.ok = bytes.substr(0, 4) == "Velk" && next(result.info) && next(result.extended) && next(result.bank) &&
                position == bytes.size();
    return result;
}
} // namespace Orvane::Common::Testing
