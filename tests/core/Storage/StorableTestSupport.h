#pragma once

#include "Parameter/ParameterValue.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"
#include "Storage/TypedStorableObjectBase.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <vector>

namespace Orvane::StorageTest
{
inline const std::string objectInfo = "ObjectInfo";

/** A storable object over a small parameter message; counts its recalls so that tests see whether it was touched. */
class StoredText : public TypedStorableObjectBase<VelkProtocolMessage::StringParameter, StorableObjectBase>
{
public:
    explicit StoredText(std::string initial = std::string(), int version = 0)
        : text(std::move(initial)), version(version)
    {
    }

    int GetStorageVersion() const override { return version; }
    void Store(VelkProtocolMessage::StringParameter& message) const override { message.set_value(text); }
    void Recall(const VelkProtocolMessage::StringParameter& message) override
    {
        text = message.value();
        ++recalls;
    }

    std::string text;
    int version = 0;
    int recalls = 0;
};

using Entry = std::tuple<std::string, int, int>; // type, version, number of items

inline std::vector<Entry> EntriesOf(const std::string& containerBytes)
{
    CodedStreamInput input;
    FileHeader header;
    std::vector<Entry> entries;
    if(!input.OpenBuffer(AsBytes(containerBytes), static_cast<int>(containerBytes.size())) || !header.Read(input))
    {
        ADD_FAILURE() << "no readable header";
        return entries;
    }
    for(const auto& payload : header.GetFileInfo().payload_info())
        entries.emplace_back(payload.type(), payload.version(), payload.num_items());
    return entries;
}

inline VelkProtocolMessage::ObjectInfo MakeInfo(const std::string& name, const std::string& note = std::string())
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(std::string("Velk\x02\0\0\0\0\x06\x01\0\x07\0\0\0", 16));
    info.set_name(name);
    info.set_note(note);
    info.add_tag("bright");
    info.set_rating(4);
    return info;
}

/** A container built by hand: any entries, then the given items. */
inline std::string Container(const std::vector<Entry>& entries, const std::vector<std::string>& itemBytes)
{
    FileHeader header;
    for(const auto& [type, version, numItems] : entries)
        header.AddPayload(type, version, numItems);
    std::stringstream stream;
    {
        CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        for(const auto& bytes : itemBytes)
            output.WriteSizedMessage(bytes);
        EXPECT_TRUE(output.Close());
    }
    return stream.str();
}

inline std::string TextItem(const std::string& text)
{
    VelkProtocolMessage::StringParameter message;
    message.set_value(text);
    return message.SerializeAsString();
}

/** Names of the entries in a folder, so that tests can see that no temporary file was left behind. */
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for(const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/** Caps the size of files this process may write, as a full disk would: writes past the cap fail. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        // A message written meanwhile to a standard stream that is a file past the cap failed, and left the
        // stream failed: later messages would be dropped.
        std::cout.clear();
        std::cerr.clear();
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};
} // namespace Orvane::StorageTest
