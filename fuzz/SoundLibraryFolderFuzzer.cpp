// A folder of the user's imported into a fresh library, copied or moved as the first byte says. The rest of the
// input is a list of frames, each an entry of the tree: a flag byte (the parent among the folders made so far,
// folder or file, stored object or raw bytes, the payload type), a name length, the name, then the body. Whatever
// the tree holds, the library and its folders agree afterwards, and with move every source file is either still at
// its source or imported with its row.
#include "SoundLibraryFuzzSupport.h"
#include "Util/Utf8Util.h"

#include <fstream>
#include <map>

namespace
{
std::string SafeName(std::string name, size_t index)
{
    for(char& c : name)
        if(c == '/' || c == '\0')
            c = '_';
    if(name.empty() || name == "." || name == "..")
        name = "entry";
    return std::to_string(index) + name; // unique within its folder
}

// Every file below the folder, by its path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for(std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if(it->is_regular_file(error))
            files[std::filesystem::relative(it->path(), folder).string()] = it->path().string();
    return files;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    static Fuzz::FreshLibrary& fresh = *new Fuzz::FreshLibrary("folder");
    Orvane::SoundLibrary& library = fresh.SetUp();
    const uint8_t mode = data[0];
    const std::string source = fresh.Outside();
    std::vector<std::string> folders{source};
    std::error_code error;
    std::filesystem::create_directories(source, error);

    const std::vector<std::string> frames = Fuzz::SplitFrames(data + 1, size - 1);
    for(size_t index = 0; index < frames.size(); ++index)
    {
        const std::string& frame = frames[index];
        if(frame.size() < 2)
            continue;
        const auto flags = static_cast<unsigned char>(frame[0]);
        const size_t nameLength = std::min<size_t>(static_cast<unsigned char>(frame[1]) % 16, frame.size() - 2);
        const std::string path =
            folders[(flags & 7) % folders.size()] + "/" + SafeName(frame.substr(2, nameLength), index);
        const std::string body = frame.substr(2 + nameLength);
        if(flags & 8)
        {
            if(std::filesystem::create_directory(path, error))
                folders.push_back(path);
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        if(flags & 16)
            out << Fuzz::StoredObject(Fuzz::PayloadType(flags >> 5), body.substr(0, 8),
                                      body.size() >= 24 ? body.substr(8, 16) : std::string(), body);
        else
            out << body;
    }

    const std::map<std::string, std::string> before = FilesBelow(source);
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source + "/");
    option.move_files = mode & 1;
    option.make_unique = mode & 2;
    Orvane::SoundLibraryBase::ImportResult result;
    library.ImportFilesFromFolder(option, result);
    Fuzz::CheckLibraryConsistency(library);

    if(!option.move_files)
        return 0;
    const std::map<std::string, std::string> after = FilesBelow(source);
    for(const auto& [relative, path] : before)
    {
        if(after.count(relative) != 0)
            continue;
        bool imported = false;
        const std::string listed = Orvane::Utf8Util::ToValid(relative); // as the import lists it
        for(const auto& record : result.imported_records)
            for(const std::string& file : record.file)
                if(file == listed)
                {
                    Orvane::SoundDatabase::Record row;
                    imported = imported || library.ReadRecord(record.uuid, row);
                }
        if(!imported)
        {
            std::fprintf(stderr, "a moved file has no row: %s\n", path.c_str());
            std::abort();
        }
    }
    return 0;
}
