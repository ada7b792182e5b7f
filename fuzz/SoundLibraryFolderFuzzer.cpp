// A folder of the user's imported, copied or moved as the first byte says, into a library that already holds an
// installed bank, a collection and a user's sounds. The rest of the input is a list of frames, each an entry of the
// tree: a flag byte (the parent among the folders made so far, folder or file, stored object or raw bytes, the
// payload type), a byte whose low four bits are the name's length, the name, then the body. With both the folder and
// the stored-object bit the entry is a flat bank (bit 5) or a collection file, named by an id of its own or by one
// the library holds, whose records carry ids chosen among those the library holds or taken from the body, and names
// from the body. The high four bits of the length byte make other entries: 1 and 2 a symbolic link (relative,
// absolute) to a file written before, to a file outside the folder, to a hidden file, to a library's own file or to
// nothing; 3 a bank or collection file together with another file of the same one (its id in capitals, or with a
// suffix); 4 a file of a bare object information. Whatever the tree holds, the library and its folders agree
// afterwards, nothing that the run did not import changed, no file outside the folder changed, and with move every
// source file is either still at its source or imported with its row.
#include "Database/CollectionIds.h"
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
// A flat bank or collection file built from the frame's body; its file name in name.
std::string BankOrCollection(bool bank, const std::string& body, std::string& name)
{
    const auto byte = [&](size_t at) { return at < body.size() ? static_cast<unsigned char>(body[at]) : 0; };
    const std::string text = body.size() > 4 ? body.substr(4) : std::string();
    const auto part = [&](size_t at, size_t length)
    { return at < text.size() ? text.substr(at, length) : std::string(); };
    const uint16_t number = byte(0) % 4 == 0 ? 5 : (byte(0) % 4 == 1 ? 7 : 8 + byte(0) % 8);
    const int records = 1 + byte(1) % 3;
    const Orvane::VelkUuid own = bank ? Orvane::VelkUuid(2, 1, number, 0xFFFFFFFFu)
                                      : Orvane::VelkUuid(0, byte(2) % 3 == 0 ? 2 : 6, number, 0xFFFFFFFFu);
    // The name: its own id, or that of the installed bank or collection, or of the installed bank's multisamples.
    switch(byte(2) % 4)
    {
    case 0:
        name = Poco::UUID(Fuzz::Installed::BankFile()).toString();
        break;
    case 1:
        name = Poco::UUID(Fuzz::Installed::CollectionFile()).toString();
        break;
    case 2:
        name = Poco::UUID(Orvane::VelkUuid(2, 2, 5, 0xFFFFFFFFu)).toString();
        break;
    default:
        name = Poco::UUID(own).toString();
        break;
    }
    const Orvane::VelkUuid space = bank ? Orvane::VelkUuid(2, 2, number, 0) : own;
    if(bank)
    {
        std::vector<std::pair<std::string, std::string>> multiSamples;
        for(int i = 0; i < records; ++i)
        {
            const unsigned char choice = byte(3 + i);
            const std::string id =
                choice % 9 == 5 ? std::string() : Fuzz::UuidBytes(Fuzz::ChosenUuid(choice, space, i, text));
            multiSamples.emplace_back(part(i, 8), id);
        }
        return Fuzz::FlatBank(2, number, part(0, 6), multiSamples);
    }
    std::vector<VelkProtocolMessage::ObjectInfo> items(static_cast<size_t>(records));
    for(int i = 0; i < records; ++i)
    {
        items[i].set_uuid(Fuzz::UuidBytes(Fuzz::ChosenUuid(byte(3 + i), space, i, text)));
        items[i].set_name(part(i, 8));
        items[i].add_tag(part(0, i + 1));
    }
    return Fuzz::CollectionFile(Fuzz::PayloadType(byte(1) >> 2), items);
}

// Every regular file below the folder (a link is no file of the user's to move), by its path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for(std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if(it->symlink_status(error).type() == std::filesystem::file_type::regular)
            files[it->path().lexically_relative(folder).string()] = it->path().string();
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
    const std::string elsewhere = source + "-elsewhere"; // the user's files outside the imported folder
    std::vector<std::string> folders{source};
    std::vector<std::string> written; // the regular files of the tree, for links to lead to
    std::error_code error;
    std::filesystem::create_directories(source, error);
    std::filesystem::remove_all(elsewhere, error);
    std::filesystem::create_directories(elsewhere, error);

    const std::vector<std::string> frames = Fuzz::SplitFrames(data + 1, size - 1);
    for(size_t index = 0; index < frames.size(); ++index)
    {
        const std::string& frame = frames[index];
        if(frame.size() < 2)
            continue;
        const auto flags = static_cast<unsigned char>(frame[0]);
        const size_t nameLength = std::min<size_t>(static_cast<unsigned char>(frame[1]) % 16, frame.size() - 2);
        std::string path = folders[(flags & 7) % folders.size()] + "/" + SafeName(frame.substr(2, nameLength), index);
        const std::string body = frame.substr(2 + nameLength);
        const auto byte = [&](size_t at) { return at < body.size() ? static_cast<unsigned char>(body[at]) : 0; };
        const unsigned char kind = static_cast<unsigned char>(frame[1]) >> 4;
        if(kind == 1 || kind == 2)
        {
            std::string target;
            switch(byte(0) % 5)
            {
            case 0:
                target = written.empty() ? elsewhere + "/missing" : written[byte(1) % written.size()];
                break;
            case 1: // a file of the user's outside the folder, or a hidden one inside it
            case 2:
                target = (byte(0) % 5 == 1 ? elsewhere : folders[0]) + "/." + std::to_string(index) + "real";
                std::ofstream(target, std::ios::binary | std::ios::trunc)
                    << Fuzz::StoredObject(Fuzz::PayloadType(byte(1)), body.substr(0, 8),
                                          body.size() >= 26 ? body.substr(2, 16) : std::string(), body);
                break;
            case 3:
                target = library.GetFilePathForUuid(Fuzz::Installed::UserSound(byte(1) % 2)).toString();
                break;
            default:
                target = elsewhere + "/missing";
                break;
            }
            Fuzz::MakeLink(path, target, kind == 2);
            continue;
        }
        if(kind == 3)
        {
            std::string name;
            const bool bank = flags & 32;
            const std::string folder = folders[(flags & 7) % folders.size()];
            const std::string bytes = BankOrCollection(bank, body, name);
            std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
            std::string other;
            const std::string otherBytes = BankOrCollection(bank, body.size() > 1 ? body.substr(1) : body, other);
            std::ofstream(folder + "/" + Fuzz::DuplicateName(name, byte(0) >> 2), std::ios::binary | std::ios::trunc)
                << otherBytes;
            continue;
        }
        if(kind == 4)
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << Fuzz::ObjectInfoFile(Fuzz::ChosenObjectInfo(byte(0), body.size() > 1 ? body.substr(1) : body));
            written.push_back(path);
            continue;
        }
        if((flags & 24) == 24)
        {
            std::string name;
            const std::string bytes = BankOrCollection(flags & 32, body, name);
            path = folders[(flags & 7) % folders.size()] + "/" + name;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            continue;
        }
        if(flags & 8)
        {
            if(std::filesystem::create_directory(path, error))
                folders.push_back(path);
            continue;
        }
        written.push_back(path);
        std::ofstream out(path, std::ios::binary);
        if(flags & 16)
            out << Fuzz::StoredObject(Fuzz::PayloadType(flags >> 5), body.substr(0, 8),
                                      body.size() >= 24 ? body.substr(8, 16) : std::string(), body);
        else
            out << body;
    }

    const std::map<std::string, std::string> before = FilesBelow(source);
    const std::map<std::string, std::string> outside = Fuzz::RegularFilesBelow(elsewhere);
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source + "/");
    option.move_files = mode & 1;
    option.make_unique = mode & 2;
    option.context = fresh.GetContext();
    Orvane::SoundLibraryBase::ImportResult result;
    library.ImportFilesFromFolder(option, result);
    Fuzz::CheckLibraryConsistency(library);
    Fuzz::CheckOutsideUnchanged(outside, elsewhere);

    // The banks and collections whose files this run imported may have changed their own rows and files.
    Fuzz::RunImports imports = Fuzz::ImportsOf(result);
    const std::set<std::string> skipped(result.skipped_files.begin(), result.skipped_files.end());
    for(const auto& [relative, path] : before)
    {
        const Poco::UUID uuid = Orvane::UuidUtil::GetUuidFromFilePath(Poco::Path(path));
        if(Orvane::UuidUtil::IsVelkUuid(uuid) && skipped.count(Orvane::Utf8Util::ToValid(relative)) == 0)
            imports.owners.insert(uuid.toString());
    }
    Fuzz::CheckNothingElseChanged(library, fresh.Baseline(), imports);

    if(!option.move_files)
        return 0;
    const std::map<std::string, std::string> after = FilesBelow(source);
    for(const auto& [relative, path] : before)
    {
        if(after.count(relative) != 0)
            continue;
        // A bank's or collection's file has no row of its own: it is placed under the collection folder.
        const Poco::UUID named = Orvane::UuidUtil::GetUuidFromFilePath(Poco::Path(path));
        bool imported = Orvane::CollectionIds::NamesCollectionFolderFile(named) &&
                        std::filesystem::exists(library.GetFilePathForUuid(named).toString());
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
