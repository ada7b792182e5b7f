#pragma once

#include "Storage/CodedStreamInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Orvane::StorageTest
{
/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-storage-XXXXXX").string();
        if(::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a temporary folder";
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }

    std::string File(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline const unsigned char* AsBytes(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

/** Where a reader's bytes come from: in place from memory, a file, or a file behind leading bytes of another kind. */
enum class Source
{
    Buffer,
    File,
    FileAtOffset
};

inline const char* SourceName(Source source)
{
    switch(source)
    {
    case Source::Buffer:
        return "buffer";
    case Source::File:
        return "file";
    case Source::FileAtOffset:
        return "file at offset";
    }
    return "";
}

constexpr Source allSources[] = {Source::Buffer, Source::File, Source::FileAtOffset};

/** An input opened over the given bytes from one source; the bytes it reads are exactly those given. */
class InputOver
{
public:
    InputOver(const std::string& bytes, Source source, const TempFolder& folder) : storage(bytes)
    {
        static const std::string leading = "leading bytes that are not part of the container";
        const std::string path = folder.File("input");
        switch(source)
        {
        case Source::Buffer:
            opened = input.OpenBuffer(AsBytes(storage), static_cast<int>(storage.size()));
            break;
        case Source::File:
            WriteWholeFile(path, storage);
            opened = input.Open(path, 0);
            break;
        case Source::FileAtOffset:
            WriteWholeFile(path, leading + storage);
            opened = input.Open(path, static_cast<int>(leading.size()));
            break;
        }
    }

    std::string storage;
    CodedStreamInput input;
    bool opened = false;
};

/** Little-endian 32-bit length prefix followed by the bytes. */
inline std::string SizedItem(uint32_t length, const std::string& bytes)
{
    std::string item;
    for(int i = 0; i < 4; ++i)
        item.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return item + bytes;
}

inline std::string SizedItem(const std::string& bytes)
{
    return SizedItem(static_cast<uint32_t>(bytes.size()), bytes);
}
} // namespace Orvane::StorageTest
