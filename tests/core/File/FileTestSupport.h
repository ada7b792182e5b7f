#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace Orvane::FileTest
{
namespace fs = std::filesystem;

/** A fresh folder under the system's temporary folder, removed with everything in it: the file system's root is its
    folder "root", and its folder "outside" holds a file that escape attempts aim at. Every path a test writes or
    deletes lies inside it. */
class Sandbox
{
public:
    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "quarvel-files-XXXXXX").string();
        if(::mkdtemp(pattern.data()) == nullptr)
        {
            ADD_FAILURE() << "cannot create a temporary folder";
            return;
        }
        base = pattern;
        root = base / "root";
        outside = base / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        Write(outside / "keep.txt", "keep");
    }

    ~Sandbox()
    {
        // Only ever the folder made above.
        if(base.empty() || base.parent_path() != fs::temp_directory_path() ||
           base.filename().string().rfind("quarvel-files-", 0) != 0)
            return;
        std::error_code error;
        fs::remove_all(base, error);
    }

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    static void Write(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    /** Every entry below the folder with its contents (empty for folders and links), to see that nothing changed. */
    static std::map<std::string, std::string> Snapshot(const fs::path& folder)
    {
        std::map<std::string, std::string> entries;
        for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            entries[entry.path().string()] =
                entry.is_regular_file() && !entry.is_symlink() ? Read(entry.path()) : std::string();
        return entries;
    }

    fs::path base;
    fs::path root;
    fs::path outside;
};
} // namespace Orvane::FileTest
