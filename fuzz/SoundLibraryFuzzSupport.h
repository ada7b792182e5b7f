#pragma once
// What the sound-library harnesses share: a library set up afresh for every input under a root folder of its own,
// stored-object files made from fuzzer bytes, and the check that the library and its folders agree after the
// input, which aborts (a finding) when they do not.
#include "FuzzSupport.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Database/LibraryRebuild.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"
#include "core/Bank/PCM/FlatBankRows.h"
#include "core/Database/SoundLibraryConsistency.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Fuzz
{
/** What every library starts from: the user's flat bank 5 ("Keys": Piano, Organ by position), the maker's
    collection 7 of two programs, and two programs of the user's. */
struct Installed
{
    static Orvane::VelkUuid BankFile() { return Orvane::VelkUuid(2, 1, 5, 0xFFFFFFFFu); }
    static Orvane::VelkUuid BankMultiSample(uint32_t index) { return Orvane::VelkUuid(2, 2, 5, index); }
    static Orvane::VelkUuid CollectionFile() { return Orvane::VelkUuid(0, 6, 7, 0xFFFFFFFFu); }
    static Orvane::VelkUuid CollectionItem(uint32_t index) { return Orvane::VelkUuid(0, 6, 7, index); }
    static Poco::UUID UserSound(int index)
    {
        Poco::UUID uuid;
        uuid.copyFrom(index == 0 ? "\x11\x22\x33\x44\x55\x66\x47\x77\x88\x99\xaa\xbb\xcc\xdd\xee\x01"
                                 : "\x11\x22\x33\x44\x55\x66\x47\x77\x88\x99\xaa\xbb\xcc\xdd\xee\x02");
        return uuid;
    }
};

inline std::string UuidBytes(const Poco::UUID& uuid)
{
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    return bytes;
}

/** The UUID a generated record carries, by the fuzzer's choice: one of those already in the library (a bank's
    file or multisample, a collection's file or item, a user's sound), a positional id of the bank or collection
    being written, or 16 bytes of the input. */
inline Poco::UUID ChosenUuid(unsigned char choice, const Orvane::VelkUuid& own, uint32_t index,
                             const std::string& bytes)
{
    switch(choice % 9)
    {
    case 0:
        return Installed::BankFile();
    case 1:
        return Installed::BankMultiSample(index % 3);
    case 2:
        return Installed::CollectionFile();
    case 3:
        return Installed::CollectionItem(index % 3);
    case 4:
        return Installed::UserSound(index % 2);
    case 5:
    {
        std::string id(reinterpret_cast<const char*>(own.GetBytes()), 16);
        for(int i = 0; i < 4; ++i)
            id[12 + i] = static_cast<char>(index >> (8 * i));
        Poco::UUID uuid;
        uuid.copyFrom(id.data());
        return uuid;
    }
    default:
    {
        std::string id = bytes;
        id.resize(16, static_cast<char>(index));
        Poco::UUID uuid;
        uuid.copyFrom(id.data());
        return uuid;
    }
    }
}

/** A flat bank of the vendor and bank id whose multisamples are named and identified as given (an empty id:
    by position). */
inline std::string FlatBank(int vendor, int bankId, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& multiSamples)
{
    namespace rows = FlatBankRows;
    rows::BankRow bank;
    bank.bankId = bankId;
    bank.vendorName = vendor == 2 ? "User" : "Velk";
    bank.name = name;
    const rows::DataSourceRow source = {0,  0,    1000,        48000, 2, 2, rows::fb::Compression_Uncompressed,
                                        {}, 0.0f, {{0, 0, 99}}};
    bank.samples = {{source, 0, 0, 0, 1000, 0, 0, {}, 0, 0, 0.0f, false, false, false, false, {}}};
    for(const auto& [multiSampleName, id] : multiSamples)
        bank.multiSamples.push_back({multiSampleName,
                                     std::nullopt,
                                     std::vector<uint8_t>(id.begin(), id.end()),
                                     {multiSampleName},
                                     0,
                                     {{0, rows::fb::ChannelSelect_Stereo, 0, 127, 60, false, 0.0f, {}, std::nullopt}}});
    const std::vector<uint8_t> bytes = rows::Build(bank);
    return std::string(bytes.begin(), bytes.end());
}

/** A collection file: one payload of the items' type, then their object informations. */
inline std::string CollectionFile(const char* type, const std::vector<VelkProtocolMessage::ObjectInfo>& items)
{
    Orvane::FileHeader header;
    header.AddPayload(type, 0, static_cast<int>(items.size()));
    header.AddPayload("ObjectInfo", 0, static_cast<int>(items.size()));
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        for(size_t i = 0; i < items.size(); ++i)
            output.WriteSizedMessage(std::string("item"));
        for(const VelkProtocolMessage::ObjectInfo& info : items)
            output.WriteSizedMessage(info.SerializeAsString());
        output.Close();
    }
    return stream.str();
}

/** The library's files byte for byte and its rows field by field (by UUID, the row id aside). */
struct LibraryState
{
    std::map<std::string, std::string> files;
    std::map<Poco::UUID, std::string> rows;
    std::map<Poco::UUID, int> rowTypes;
};

inline LibraryState StateOf(Orvane::SoundLibrary& library)
{
    LibraryState state;
    for(const Poco::Path& folder : {library.GetLibraryFolder(), library.GetCollectionFolder()})
    {
        std::error_code error;
        for(std::filesystem::recursive_directory_iterator it(folder.toString(), error), end; !error && it != end;
            it.increment(error))
            if(it->is_regular_file(error))
            {
                std::ifstream in(it->path(), std::ios::binary);
                state.files[it->path().string()] =
                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
    }
    Orvane::SparseSet<int64_t> all, existing;
    all.AddRange({1, int64_t(1) << 62});
    library.GetDatabase()->GetExistingRows(all, existing);
    google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
    library.ReadRecords(existing, records);
    for(Orvane::SoundDatabase::Record& record : records)
    {
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        record.clear_id();
        state.rowTypes[uuid] = record.data_type();
        state.rows[uuid] = record.SerializeAsString();
    }
    return state;
}

/** Removes the path and everything below it, whatever the kinds and permissions of its entries (read-only
    folders, FIFOs, links, which are removed and never followed). What cannot be removed is renamed out of the way.
    False, with the reason, only when something still stands at the path. */
inline bool RemoveTree(const std::string& path, std::string& reason)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if(!fs::exists(fs::symlink_status(path, error)))
        return true;
    if(fs::is_directory(fs::symlink_status(path, error)))
    {
        ::chmod(path.c_str(), 0700);
        for(fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
            !error && it != end; it.increment(error))
            if(it->is_directory(error) && !it->is_symlink(error))
                ::chmod(it->path().c_str(), 0700);
    }
    error.clear();
    fs::remove_all(path, error);
    if(!error)
        return true;
    reason = error.message();
    static int moved = 0;
    const std::string aside = path + ".left-" + std::to_string(::getpid()) + "-" + std::to_string(++moved);
    fs::rename(path, aside, error);
    if(!error)
        return true;
    reason += ", and it cannot be moved aside: " + error.message();
    return false;
}

/** A library singleton set up for every input in a folder of that input's own (<work folder>/<name>/input-<n>/root),
    from a copy of a library that holds what Installed lists (made once, and again when a copy of it fails), and an
    engine context for the bank imports, made once (it is costly)
    and emptied of the banks the harnesses write (user banks 0-15) before every input. Harnesses keep one for the
    whole run and never destroy it: the database layer's own statics may be gone at exit. */
class FreshLibrary
{
public:
    explicit FreshLibrary(const std::string& name) : folder(WorkFolder() + "/" + name) {}

    Orvane::SoundLibrary& SetUp()
    {
        TearDown();
        // Whatever an earlier input left in its folder (entries of any kind and permission, or a folder that could
        // not be removed at all), the next one starts in a new folder and never meets it.
        std::string reason;
        RemoveTree(current, reason);
        current = folder + "/input-" + std::to_string(++inputs);
        RemoveTree(current, reason);
        if(!std::filesystem::exists(Template()))
            MakeTemplate();
        if(!CopyTemplate(reason))
        {
            // The copy may have failed on the template itself: make it again, once.
            const std::string first = reason;
            if(!RemoveTree(Template(), reason))
                Fail("the installed library cannot be removed to be made again: " + reason);
            MakeTemplate();
            if(!CopyTemplate(reason))
                Fail("the installed library cannot be copied to " + Root() + ": " + first + "; made again: " + reason);
        }
        Start(Root());
        baseline = StateOf(*library);
        return *library;
    }

    std::string Root() const { return current + "/root"; }
    std::string Outside() const { return current + "/outside"; } // a folder of the user's, outside the library
    Orvane::Context* GetContext() const { return context.get(); }
    const LibraryState& Baseline() const { return baseline; }

private:
    static void Fail(const std::string& what)
    {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::abort();
    }

    std::string Template() const { return folder + "/installed"; }

    bool CopyTemplate(std::string& reason)
    {
        std::error_code error;
        std::filesystem::create_directories(current, error);
        std::filesystem::copy(Template(), Root(), std::filesystem::copy_options::recursive, error);
        if(!error)
            return true;
        reason = error.message();
        RemoveTree(Root(), reason);
        return false;
    }

    void Start(const std::string& root)
    {
        std::error_code error;
        std::filesystem::create_directories(root, error);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root + "/"));
        library = Orvane::SoundLibrary::GetInstance();
        if(context == nullptr)
        {
            context = std::make_unique<Orvane::Context>();
            context->SetDynamicHeapSize(1 << 20, 1 << 19);
        }
        for(uint32_t bank = 0; bank < 16; ++bank)
            context->GetSampleBankManager().DeleteBank(2u << 16 | bank);
        if(!library->SetUp())
            Fail("the library cannot be set up");
    }

    void MakeTemplate()
    {
        const std::string building = Template() + ".building";
        const std::string sources = folder + "/installed-sources";
        std::error_code error;
        std::filesystem::remove_all(building, error);
        std::filesystem::create_directories(sources, error);
        Start(building);
        const auto importFile = [&](const std::string& name, const std::string& bytes)
        {
            const std::string path = sources + "/" + name;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            Orvane::SoundLibraryBase::ImportOption option;
            option.path = Poco::Path(path);
            option.context = context.get();
            Orvane::SoundLibraryBase::ImportResult result;
            if(!library->ImportFile(option, result))
                Fail("the installed library cannot be made");
        };
        importFile(Poco::UUID(Installed::BankFile()).toString(),
                   FlatBank(2, 5, "Keys", {{"Piano", std::string()}, {"Organ", std::string()}}));
        std::vector<VelkProtocolMessage::ObjectInfo> items(2);
        for(uint32_t i = 0; i < 2; ++i)
        {
            items[i].set_uuid(UuidBytes(Installed::CollectionItem(i)));
            items[i].set_name(i == 0 ? "Lead" : "Pad");
        }
        importFile(Poco::UUID(Installed::CollectionFile()).toString(), CollectionFile("Program", items));
        for(int i = 0; i < 2; ++i)
        {
            VelkProtocolMessage::ObjectInfo info;
            info.set_uuid(UuidBytes(Installed::UserSound(i)));
            info.set_name(i == 0 ? "Mine" : "Yours");
            info.add_tag("warm");
            VelkProtocolMessage::ObjectInfo payload;
            payload.set_name("body");
            std::stringstream stream;
            {
                Orvane::CodedStreamOutput output;
                output.Open(&stream);
                Orvane::StorableObjectBase::WriteToStreamStatic(output, payload, "Program", 0, &info);
                output.Close();
            }
            Orvane::SoundLibraryBase::ImportResult result;
            if(!library->ImportFromBuffer(stream.str(), Orvane::SoundLibraryBase::ImportOption(), result))
                Fail("the installed library cannot be made");
        }
        TearDown();
        std::filesystem::rename(building, Template(), error);
        if(error)
            Fail("the installed library cannot be kept");
    }

    void TearDown()
    {
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    std::string folder;
    std::string current; // the folder of the input under way
    long inputs = 0;
    Orvane::SoundLibrary* library = nullptr;
    std::unique_ptr<Orvane::Context> context;
    LibraryState baseline;
};

/** What a run imported and so may have changed: the UUIDs of its imported records, and the banks and collections
    whose files it imported (their rows and files). */
struct RunImports
{
    std::set<Poco::UUID> records;
    std::set<std::string> owners;    // the UUID texts of the bank and collection files imported
    bool objectInfosUpdated = false; // a file of a bare object information rewrote a row's information
};

inline RunImports ImportsOf(const Orvane::SoundLibraryBase::ImportResult& result)
{
    RunImports imports;
    for(const auto& record : result.imported_records)
        imports.records.insert(record.uuid);
    imports.objectInfosUpdated = result.num_object_infos_updated > 0;
    return imports;
}

// The UUID text of the bank or collection file whose rows the row's UUID lies in; empty for another UUID.
inline std::string OwnerTextOf(const Poco::UUID& uuid)
{
    if(!Orvane::UuidUtil::IsVelkUuid(uuid))
        return std::string();
    std::string bytes = UuidBytes(uuid);
    for(int i = 12; i < 16; ++i)
        bytes[i] = '\xFF';
    if(bytes[9] == 2)
        bytes[9] = 1; // a bank's multisample by position
    Poco::UUID owner;
    owner.copyFrom(bytes.data());
    return owner.toString();
}

/** Aborts, listing them, when a file or row that was in the library before the run changed or went although
    the run imported nothing that may change it: a record of its UUID, its bank's or collection's file. */
inline void CheckNothingElseChanged(Orvane::SoundLibrary& library, const LibraryState& before,
                                    const RunImports& imports)
{
    const LibraryState after = StateOf(library);
    std::vector<std::string> problems;
    const auto mayChange = [&](const Poco::UUID& uuid, int dataType)
    {
        if(imports.records.count(uuid) != 0)
            return true;
        const std::string owner = OwnerTextOf(uuid);
        if(!owner.empty() && imports.owners.count(owner) != 0)
            return true;
        // Rows of banks with ids of their own: any bank imported may be theirs.
        return dataType == VelkProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE && !imports.owners.empty() &&
               !Orvane::UuidUtil::IsVelkUuid(uuid);
    };
    for(const auto& [uuid, fields] : before.rows)
    {
        const auto found = after.rows.find(uuid);
        if(found != after.rows.end() && found->second == fields)
            continue;
        if(mayChange(uuid, before.rowTypes.at(uuid)))
            continue;
        if(found != after.rows.end() && imports.objectInfosUpdated &&
           after.rowTypes.at(uuid) == before.rowTypes.at(uuid))
            continue; // only its information, rewritten by a file of a bare object information
        problems.push_back("the row of " + uuid.toString() + (found == after.rows.end() ? " is gone" : " changed"));
    }
    for(const auto& [path, bytes] : before.files)
    {
        const auto found = after.files.find(path);
        if(found != after.files.end() && found->second == bytes)
            continue;
        const Poco::UUID uuid = Orvane::UuidUtil::GetUuidFromFilePath(Poco::Path(path));
        const auto row = before.rowTypes.find(uuid);
        const std::string owner = Poco::Path(path).getFileName();
        if(imports.owners.count(owner) != 0 || imports.records.count(uuid) != 0 ||
           (imports.objectInfosUpdated && found != after.files.end() && row != before.rowTypes.end()))
            continue;
        problems.push_back("the file " + path + (found == after.files.end() ? " is gone" : " changed"));
    }
    if(problems.empty())
        return;
    for(const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
}

/** The payload types a stored file may carry, by the fuzzer's choice. */
inline const char* PayloadType(unsigned char choice)
{
    static const char* const types[] = {"Program",   "Performance", "MultiSampleSet", "SoundList", "Scale",
                                        "Sequencer", "PCM",         "Effect"};
    return types[choice % (sizeof(types) / sizeof(types[0]))];
}

/** A stored-object file of the type with the object information as given and the body as its payload. */
inline std::string StoredObjectWithInfo(const char* type, const VelkProtocolMessage::ObjectInfo& info,
                                        const std::string& body)
{
    VelkProtocolMessage::ObjectInfo payload; // any message: the library keeps the payload's bytes
    payload.set_name(body);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        Orvane::StorableObjectBase::WriteToStreamStatic(output, payload, type, 0, &info);
        output.Close();
    }
    return stream.str();
}

/** A stored-object file of the type, whose object information names the sound and whose payload is the body. */
inline std::string StoredObject(const char* type, const std::string& name, const std::string& uuid,
                                const std::string& body)
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_name(name);
    if(uuid.size() == 16)
        info.set_uuid(uuid);
    return StoredObjectWithInfo(type, info, body);
}

/** A file that holds only an object information, as another library writes one to change a sound's metadata. */
inline std::string ObjectInfoFile(const VelkProtocolMessage::ObjectInfo& info)
{
    Orvane::FileHeader header;
    header.AddPayload("ObjectInfo", 0, 1);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        header.Write(output);
        output.WriteSizedMessage(info.SerializeAsString());
        output.Close();
    }
    return stream.str();
}

/** An object information for such a file, by the fuzzer's choice: an id the library holds (or from the text), the
    name and a tag from the text, and, as the choice says, the fields that tie a row to a bank or collection. */
inline VelkProtocolMessage::ObjectInfo ChosenObjectInfo(unsigned char choice, const std::string& text)
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(UuidBytes(ChosenUuid(choice, Installed::CollectionFile(), choice >> 4, text)));
    info.set_name(text.substr(0, text.size() / 2));
    info.add_tag(text.substr(text.size() / 2));
    if(choice & 0x10)
    {
        info.add_reference_uuid(UuidBytes(Orvane::VelkUuid(2, 2, 9, choice >> 5)));
        info.set_original_file_path(Poco::UUID(Orvane::VelkUuid(2, 1, 9, 0xFFFFFFFFu)).toString());
        info.set_collection_name(text);
        info.set_index_in_collection(choice);
    }
    return info;
}

/** Another name of the file of the same bank or collection: its id in capitals, or with a suffix. */
inline std::string DuplicateName(const std::string& name, unsigned char choice)
{
    switch(choice % 3)
    {
    case 0:
    {
        std::string upper = name;
        for(char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    case 1:
        return name + ".old";
    default:
        return name + " (1)";
    }
}

/** Makes a symbolic link at path that leads to target, by a path relative to the link's folder or an absolute one;
    the target need not exist. */
inline void MakeLink(const std::string& path, const std::string& target, bool absolute)
{
    std::error_code error;
    const std::filesystem::path to(target);
    std::filesystem::create_symlink(absolute ? to : to.lexically_relative(std::filesystem::path(path).parent_path()),
                                    path, error);
}

/** Every regular file below the folder (links not followed) with its bytes, by its path. */
inline std::map<std::string, std::string> RegularFilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for(std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if(it->symlink_status(error).type() == std::filesystem::file_type::regular)
        {
            std::ifstream in(it->path(), std::ios::binary);
            files[it->path().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return files;
}

/** Aborts when a file of the user's outside the imported folder changed or went: an import may change nothing there. */
inline void CheckOutsideUnchanged(const std::map<std::string, std::string>& before, const std::string& folder)
{
    if(RegularFilesBelow(folder) == before)
        return;
    std::fprintf(stderr, "a file outside the imported folder changed: %s\n", folder.c_str());
    std::abort();
}

/** Aborts, listing them, when the library and its folders disagree (see CheckSoundLibraryConsistency). */
inline void CheckLibraryConsistency(Orvane::SoundLibrary& library)
{
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(library);
    if(problems.empty())
        return;
    for(const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
}
} // namespace Fuzz
