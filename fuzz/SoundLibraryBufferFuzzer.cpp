// Stored objects sent as byte buffers, imported as the instrument's service does into a library that already holds
// an installed bank, a collection and a user's sounds: the input is a list of frames, each a buffer. A frame that
// starts with 0xFF is built instead: a stored object whose UUID is chosen among those the library holds (a bank's
// file or multisample, a collection's file or item, a user's sound) or taken from the frame, and whose name and tag
// are the frame's bytes. A frame that starts with 0xFE is a file of the user's imported on its own instead (copied,
// or moved as its third byte says): a symbolic link (relative or absolute) to a stored object outside, to a hidden
// one, to a library's own file or to nothing; a file of the installed bank under its id or another name of it (in
// capitals, or with a suffix); or a file of a bare object information. Whatever the buffers and files hold, the
// library and its folders must agree afterwards, nothing that the run did not import may have changed, and no file
// of the user's that a link leads to may have changed.
#include "SoundLibraryFuzzSupport.h"

namespace
{
std::string BuiltBuffer(const std::string& frame)
{
    const unsigned char choice = frame.size() > 1 ? static_cast<unsigned char>(frame[1]) : 0;
    const unsigned char kind = frame.size() > 2 ? static_cast<unsigned char>(frame[2]) : 0;
    const std::string text = frame.size() > 3 ? frame.substr(3) : std::string();
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(Fuzz::UuidBytes(Fuzz::ChosenUuid(choice, Fuzz::Installed::CollectionFile(), choice >> 4, text)));
    info.set_name(text.substr(0, text.size() / 2));
    info.add_tag(text.substr(text.size() / 2));
    return Fuzz::StoredObjectWithInfo(Fuzz::PayloadType(kind), info, text);
}
// Writes the frame's file into the folder and imports it on its own; adds what it may have changed to imports.
void ImportBuiltFile(Orvane::SoundLibrary& library, Fuzz::FreshLibrary& fresh, const std::string& frame, size_t index,
                     Fuzz::RunImports& imports)
{
    const auto byte = [&](size_t at) { return at < frame.size() ? static_cast<unsigned char>(frame[at]) : 0; };
    const std::string text = frame.size() > 3 ? frame.substr(3) : std::string();
    const std::string folder = fresh.Outside() + "/" + std::to_string(index);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string path = folder + "/file";
    Orvane::SoundLibraryBase::ImportOption option;
    option.move_files = byte(2) & 1;
    option.context = fresh.GetContext();
    bool bank = false;
    switch(byte(1) % 3)
    {
    case 0:
    {
        const std::string target =
            byte(2) & 4 ? folder + "/.hidden" : fresh.Outside() + "/real-" + std::to_string(index);
        if(byte(2) & 8)
            std::ofstream(target, std::ios::binary | std::ios::trunc)
                << Fuzz::StoredObject(Fuzz::PayloadType(byte(2) >> 4), text.substr(0, 8),
                                      text.size() >= 16 ? text.substr(0, 16) : std::string(), text);
        Fuzz::MakeLink(path,
                       byte(2) & 16 ? library.GetFilePathForUuid(Fuzz::Installed::UserSound(0)).toString() : target,
                       byte(2) & 2);
        break;
    }
    case 1:
    {
        const std::string name = Poco::UUID(Fuzz::Installed::BankFile()).toString();
        path = folder + "/" + (byte(2) & 2 ? Fuzz::DuplicateName(name, byte(2) >> 2) : name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << Fuzz::FlatBank(2, 5, text.substr(0, 6), {{text.substr(0, 8), std::string()}});
        bank = true;
        break;
    }
    default:
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << Fuzz::ObjectInfoFile(Fuzz::ChosenObjectInfo(byte(2), text));
        break;
    }
    // Only the import's own source may go: the files a link leads to stay as they were.
    std::error_code statusError;
    const bool link = std::filesystem::symlink_status(path, statusError).type() == std::filesystem::file_type::symlink;
    const std::map<std::string, std::string> outside = Fuzz::RegularFilesBelow(fresh.Outside());
    option.path = Poco::Path(path);
    Orvane::SoundLibraryBase::ImportResult result;
    const bool imported = library.ImportFile(option, result);
    // A moved source may be gone, or still there (a file that takes no place of its own, such as an object
    // information), but never changed.
    std::map<std::string, std::string> kept = outside;
    if(!link && option.move_files && imported && !std::filesystem::exists(path, statusError))
        kept.erase(path);
    Fuzz::CheckOutsideUnchanged(kept, fresh.Outside());
    const Fuzz::RunImports these = Fuzz::ImportsOf(result);
    imports.records.insert(these.records.begin(), these.records.end());
    imports.objectInfosUpdated = imports.objectInfosUpdated || these.objectInfosUpdated;
    if(bank && imported)
        imports.owners.insert(Poco::UUID(Fuzz::Installed::BankFile()).toString());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fuzz::FreshLibrary& fresh = *new Fuzz::FreshLibrary("buffer");
    Orvane::SoundLibrary& library = fresh.SetUp();
    const std::vector<std::string> frames = Fuzz::SplitFrames(data, size);
    Fuzz::RunImports imports;
    std::error_code error;
    std::filesystem::create_directories(fresh.Outside(), error);
    for(size_t index = 0; index < frames.size(); ++index)
    {
        const std::string& frame = frames[index];
        if(!frame.empty() && static_cast<unsigned char>(frame[0]) == 0xFE)
        {
            ImportBuiltFile(library, fresh, frame, index, imports);
            continue;
        }
        Orvane::SoundLibraryBase::ImportOption option;
        option.make_unique = index % 2 == 1;
        Orvane::SoundLibraryBase::ImportResult result;
        const bool built = !frame.empty() && static_cast<unsigned char>(frame[0]) == 0xFF;
        library.ImportFromBuffer(built ? BuiltBuffer(frame) : frame, option, result);
        const Fuzz::RunImports these = Fuzz::ImportsOf(result);
        imports.records.insert(these.records.begin(), these.records.end());
    }
    Fuzz::CheckLibraryConsistency(library);
    Fuzz::CheckNothingElseChanged(library, fresh.Baseline(), imports);
    return 0;
}
