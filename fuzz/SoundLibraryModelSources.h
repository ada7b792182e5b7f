// The sources the operations of SoundLibraryModelFuzzer.cpp write beside the library, and what the library holds.
#pragma once

#include "SoundLibraryModelInput.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Storage/CodedStreamInput.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <limits>

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// Sources

/** What the harness wrote at a source path, as the model needs it. */
struct Source
{
    enum Kind
    {
        Sound,      // a stored sound
        Bank,       // a flat bank file
        Collection, // a collection file
        Info,       // a bare object-information file
        Other       // raw bytes, links, FIFOs, folders
    } kind = Other;
    std::string path;
    bool viaLink = false; // a symbolic link to a file of this kind: read for the file it names
    bool hidden = false;
    std::string uuid; // a sound's or information's UUID text, empty for none
    int type = 0;
    Text name;
    std::vector<std::string> tags;
    bool tagsPlain = true;
    std::string bytes;
    uint32_t number = 0;                 // a bank's or collection's number
    std::string version;                 // its bytes, key of the model's versions
    std::optional<Fuzz::ModelSound> row; // a link to a sound in the library: that sound's row
    uint32_t items = 0;                  // a collection's items
};

/** A stored file's messages beside its object information, the same with the name inside its stored message
    cleared (when it reads as the message of its first entry's type), and that name. */
struct StoredParts
{
    std::string body;
    std::string unnamedBody;
    std::optional<std::string> storedName;
};

StoredParts PartsOf(const std::string& bytes)
{
    StoredParts parts;
    const VelkProtocolMessage::ObjectInfo none;
    if(!Orvane::StorableObjectBase::WriteObjectInfoToBuffer(parts.body, bytes, none))
        parts.body = bytes;
    parts.unnamedBody = parts.body;
    std::string type;
    if(!Orvane::StorableObjectBase::ReadFirstPayloadTypeFromBuffer(bytes, &type) ||
       bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return parts;
    namespace protobuf = google::protobuf;
    const protobuf::Descriptor* descriptor =
        protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("VelkProtocolMessage." + type);
    const protobuf::EnumValueDescriptor* version =
        descriptor == nullptr ? nullptr : descriptor->FindEnumValueByName("CURRENT_VERSION");
    const protobuf::FieldDescriptor* name = descriptor == nullptr ? nullptr : descriptor->FindFieldByName("name");
    if(version == nullptr || name == nullptr || name->is_repeated() ||
       name->type() != protobuf::FieldDescriptor::TYPE_STRING)
        return parts;
    std::unique_ptr<protobuf::Message> message(
        protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    Orvane::CodedStreamInput input;
    VelkProtocolMessage::ObjectInfo info;
    if(!input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) ||
       !Orvane::StorableObjectBase::ReadFromStreamStatic(input, *message, type.c_str(), version->number(), &info))
        return parts;
    parts.storedName = message->GetReflection()->GetString(*message, name);
    message->GetReflection()->ClearField(message.get(), name);
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    if(Orvane::StorableObjectBase::WriteToStreamStatic(output, *message, type.c_str(), version->number(), &none) &&
       output.Close())
        parts.unnamedBody = stream.str();
    return parts;
}

struct Input
{
    Fuzz::SoundLibraryModel model;
    std::vector<Source> sources;           // by the order written
    std::vector<std::string> folders;      // source folders made so far, the first the sources folder
    std::vector<std::string> outsideFiles; // regular files of the user's outside the sources
    size_t units = 0;                      // the size of the input so far: files, items, rows
    size_t cost = 0;                       // the work of the operations so far: rows checked, items imported
    // What the last check read (the library, the user's files), for the next operation's state before: until then
    // only sources are written, outside the library, and a write drops the user's entries.
    std::optional<Fuzz::LibrarySnapshot> checkedLibrary;
    std::optional<std::map<std::string, std::string>> checkedUserEntries;
};

// The work an input may ask for: about a millisecond a unit under the sanitizers, some 5 s in all.
constexpr size_t inputCostLimit = 5000;

int PayloadDataType(const char* type)
{
    return Orvane::SoundLibraryBase::GetDatabaseTypeForStoragePayloadType(type);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string EntryName(Reader& in, size_t index, bool& hidden)
{
    hidden = in.Below(16) == 0;
    return (hidden ? ".h" : "e") + std::to_string(index) + (in.Below(2) == 0 ? ".prog" : "");
}

// The bytes of a stored multisample set of its current version, the version a remap reads; false when it does not
// write.
bool WriteStoredSet(const VelkProtocolMessage::MultiSampleSet& set, const VelkProtocolMessage::ObjectInfo& info,
                    std::string& bytes)
{
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    const bool written =
        Orvane::StorableObjectBase::WriteToStreamStatic(output, set, "MultiSampleSet",
                                                        VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, &info) &&
        output.Close();
    bytes = stream.str();
    return written;
}

// A stored multisample set (of the version a remap reads) whose zones reference multisamples a remap may name (bank
// 5's by position, bank 8's own ids) or one it never names, a zone for each of the body's first 4 bytes; the body
// itself is kept in the message.
std::string MultiSampleSetWithInfo(const VelkProtocolMessage::ObjectInfo& info, const std::string& body)
{
    VelkProtocolMessage::MultiSampleSet set;
    set.set_copied_from_uuid(body);
    for(size_t k = 0; k < body.size() && k < 4; ++k)
    {
        const uint32_t choice = static_cast<unsigned char>(body[k]) % 8;
        const Poco::UUID uuid = choice < 2   ? Poco::UUID(Positional(5, choice))
                                : choice < 7 ? BankOwnUuid(8, choice - 2)
                                             : Poco::UUID(Positional(9, 0));
        set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(Fuzz::UuidBytes(uuid));
    }
    std::string bytes;
    WriteStoredSet(set, info, bytes);
    return bytes;
}

// A user's sound's file read as a remap reads it: a stored multisample set of its current version.
bool ReadStoredSet(const Fuzz::ModelSound& sound, VelkProtocolMessage::MultiSampleSet& set,
                   VelkProtocolMessage::ObjectInfo& info)
{
    std::string type;
    if(sound.owner != Fuzz::ModelOwner::User || !sound.bytes ||
       !Orvane::StorableObjectBase::ReadFirstPayloadTypeFromBuffer(*sound.bytes, &type) || type != "MultiSampleSet" ||
       sound.bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    Orvane::CodedStreamInput input;
    return input.OpenBuffer(reinterpret_cast<const unsigned char*>(sound.bytes->data()),
                            static_cast<int>(sound.bytes->size())) &&
           Orvane::StorableObjectBase::ReadFromStreamStatic(
               input, set, "MultiSampleSet", VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, &info);
}

// The multisamples a user's sound's stored multisample set references; nullopt when its file reads as no set.
std::optional<std::set<Poco::UUID>> SetReferences(const Fuzz::ModelSound& sound)
{
    VelkProtocolMessage::MultiSampleSet set;
    VelkProtocolMessage::ObjectInfo info;
    if(!ReadStoredSet(sound, set, info))
        return std::nullopt;
    std::set<Poco::UUID> references;
    for(const auto& zone : set.velocity_zone())
        if(zone.multisample_reference().uuid().size() == 16)
        {
            Poco::UUID reference;
            reference.copyFrom(zone.multisample_reference().uuid().data());
            references.insert(reference);
        }
    return references;
}

// The multisamples the user's multisample sets reference, in UUID order.
std::set<Poco::UUID> ReferencedMultiSamples(const Fuzz::SoundLibraryModel& model)
{
    std::set<Poco::UUID> referenced;
    for(const auto& [uuid, sound] : model.rows)
        if(const std::optional<std::set<Poco::UUID>> references = SetReferences(sound))
            referenced.insert(references->begin(), references->end());
    return referenced;
}

// The object information a source's file carries: its UUID (none when null), name and tags.
VelkProtocolMessage::ObjectInfo SourceInfo(const Poco::UUID& uuid, const Source& source)
{
    VelkProtocolMessage::ObjectInfo info;
    if(!uuid.isNull())
        info.set_uuid(Fuzz::UuidBytes(uuid));
    info.set_name(source.name.value);
    for(const std::string& tag : source.tags)
        info.add_tag(tag);
    return info;
}

Source StoredSound(Reader& in, const std::string& path)
{
    Source source;
    source.kind = Source::Sound;
    source.path = path;
    static const char* const types[] = {"Program", "Performance", "MultiSampleSet", "Scale"};
    const char* type = types[in.Below(4)];
    source.type = PayloadDataType(type);
    const uint32_t idChoice = in.Below(10);
    Poco::UUID uuid;
    if(idChoice < 6)
        uuid = UserUuid(idChoice);
    else if(idChoice == 6)
        uuid = BankOwnUuid(8, in.Below(4));
    else if(idChoice == 7)
        uuid = Poco::UUID(ItemUuid(7, in.Below(3)));
    if(!uuid.isNull())
        source.uuid = UuidText(uuid);
    source.name = ChosenName(in);
    source.tags = ChosenTags(in, source.tagsPlain);
    const VelkProtocolMessage::ObjectInfo info = SourceInfo(uuid, source);
    const std::string body = in.Bytes(in.Below(24));
    source.bytes = source.type == PayloadDataType("MultiSampleSet") ? MultiSampleSetWithInfo(info, body)
                                                                    : Fuzz::StoredObjectWithInfo(type, info, body);
    WriteBytes(path, source.bytes);
    return source;
}

Source BankSource(Reader& in, Input& input, const std::string& folder)
{
    Source source;
    source.kind = Source::Bank;
    source.number = banks[in.Below(3)];
    std::string name = UuidText(BankFileUuid(source.number));
    const uint32_t drawn = in.Below(6);
    const uint32_t variant = SourceAllowed("bank-variant") ? drawn : 5;
    if(variant < 3)
        name = Fuzz::DuplicateName(name, static_cast<unsigned char>(variant)); // in capitals, ".old" or " (1)"
    source.path = folder + "/" + name;
    // Only a file named by the bank's id alone (in any letter case) is the bank's file: another is skipped.
    if(variant == 1 || variant == 2)
        source.kind = Source::Other;
    static const char* const bankNames[] = {"Keys", "Mine", "Drums"};
    Fuzz::ModelFileVersion version;
    version.number = source.number;
    version.name = bankNames[in.Below(3)];
    const uint32_t count = 1 + in.Below(4);
    std::vector<std::pair<std::string, std::string>> multiSamples;
    std::set<std::string> taken;
    static const char* const names[] = {"Piano", "Organ", "Harp", "Flute"};
    for(uint32_t index = 0; index < count; ++index)
    {
        const uint32_t choice = in.Below(8);
        Poco::UUID uuid = Poco::UUID(Positional(source.number, index));
        std::string own;
        if(choice >= 2 && choice < 7)
            uuid = BankOwnUuid(source.number, choice - 2);
        else if(choice == 7)
            uuid = UserUuid(in.Below(2));
        if(uuid != Poco::UUID(Positional(source.number, index)))
        {
            if(taken.count(UuidText(uuid)) != 0)
                uuid = Poco::UUID(Positional(source.number, index));
            else
                own = Fuzz::UuidBytes(uuid);
        }
        taken.insert(UuidText(uuid));
        const std::string memberName = names[in.Below(4)];
        multiSamples.emplace_back(memberName, own);
        version.members.push_back({UuidText(uuid), UuidText(Positional(source.number, index)), memberName, {}});
    }
    source.bytes = Fuzz::FlatBank(2, static_cast<int>(source.number), version.name, multiSamples);
    source.version = source.bytes;
    input.model.bankVersions[source.bytes] = version;
    WriteBytes(source.path, source.bytes);
    return source;
}

Source CollectionSource(Reader& in, Input& input, const std::string& folder)
{
    Source source;
    source.kind = Source::Collection;
    source.number = collections[in.Below(2)];
    source.path = folder + "/" + UuidText(CollectionFileUuid(source.number));
    const uint32_t size = in.Byte();
    // Mostly a few items; now and then thousands, for the cost of a large collection (as many as the checks of a
    // linear import get through within the fuzzer's time for one input under the sanitizers).
    const uint32_t count = size < 240 ? size % 5 : 1000u << (size % 2);
    source.items = count;
    Fuzz::ModelFileVersion version;
    version.number = source.number;
    version.type = PayloadDataType("Program");
    std::vector<VelkProtocolMessage::ObjectInfo> items(count);
    static const char* const names[] = {"Lead", "Pad", "Arp", "Sweep"};
    static const char* const tags[] = {"warm", "dark", "soft"};
    for(uint32_t index = 0; index < count; ++index)
    {
        items[index].set_uuid(Fuzz::UuidBytes(Poco::UUID(ItemUuid(source.number, index))));
        const std::string name = count > 8 ? "I" + std::to_string(index) : names[in.Below(4)];
        items[index].set_name(name);
        std::vector<std::string> itemTags;
        if(count <= 8 && in.Below(2) == 0)
            itemTags.push_back(tags[in.Below(3)]);
        for(const std::string& tag : itemTags)
            items[index].add_tag(tag);
        version.members.push_back({UuidText(ItemUuid(source.number, index)), std::string(), name, itemTags});
    }
    source.bytes = Fuzz::CollectionFile("Program", items);
    source.version = source.bytes;
    input.model.collectionVersions[source.bytes] = version;
    input.units += count;
    WriteBytes(source.path, source.bytes);
    return source;
}

// The UUID an object information names: by choice, a user's sound's (0), a positional one of bank 5 (1), one of
// bank 8's or 9's own (2), a collection 7 item's (3) or none.
Poco::UUID InfoTarget(Reader& in, uint32_t choice)
{
    switch(choice)
    {
    case 0:
        return UserUuid(in.Below(6));
    case 1:
        return Poco::UUID(Positional(5, in.Below(2)));
    case 2:
    {
        const uint32_t bank = 8 + in.Below(2);
        return BankOwnUuid(bank, in.Below(5));
    }
    case 3:
        return Poco::UUID(ItemUuid(7, in.Below(3)));
    default:
        return Poco::UUID();
    }
}

Source InfoSource(Reader& in, const std::string& path)
{
    Source source;
    source.kind = Source::Info;
    source.path = path;
    const Poco::UUID uuid = InfoTarget(in, in.Below(5));
    source.uuid = uuid.isNull() ? std::string() : UuidText(uuid);
    static const char* const names[] = {"Renamed", "Other", "Piano"};
    source.name = {names[in.Below(3)], true};
    source.tags = ChosenTags(in, source.tagsPlain);
    const VelkProtocolMessage::ObjectInfo info = SourceInfo(uuid, source);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        Orvane::StorableObjectBase::WriteToStreamStatic(output, info, "ObjectInfo", 0, nullptr);
        output.Close();
    }
    source.bytes = stream.str();
    WriteBytes(path, source.bytes);
    return source;
}

bool IsUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The bytes of a regular file (a link followed); empty for anything else, never opening a FIFO.
std::string FileBytes(const std::string& path)
{
    struct stat status;
    if(::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One source entry written from the input; false when its kind is left out.
bool WriteSource(Reader& in, Input& input)
{
    const size_t index = input.sources.size();
    const std::string folder = input.folders[in.Below(static_cast<uint32_t>(input.folders.size()))];
    bool hidden = false;
    const std::string path = folder + "/" + EntryName(in, index, hidden);
    static const char* const kindNames[] = {"sound", "sound",    "bank", "collection", "info",    "raw",
                                            "link",  "hardlink", "fifo", "folder",     "outside", "outside"};
    const uint32_t kind = in.Below(12);
    if(!SourceAllowed(kindNames[kind]))
        return false;
    Source source;
    source.path = path;
    std::error_code error;
    switch(kind)
    {
    case 0:
    case 1:
        source = StoredSound(in, path);
        break;
    case 2:
        source = BankSource(in, input, folder);
        break;
    case 3:
        source = CollectionSource(in, input, folder);
        break;
    case 4:
        source = InfoSource(in, path);
        break;
    case 5:
        WriteBytes(path, in.Bytes(in.Below(64)));
        break;
    case 6:
    {
        // A symbolic link: relative to another source, absolute to a user's file outside, dangling, to a file of
        // the library, or out of the sources through "..".
        const uint32_t target = in.Below(5);
        const Source* linked = nullptr;
        std::vector<const Source*> sounds;
        for(const Source& source : input.sources)
            if(source.kind == Source::Sound && !source.viaLink && IsUnder(source.path, Space().Sources()))
                sounds.push_back(&source);
        if(target == 0 && !sounds.empty())
        {
            linked = sounds[in.Below(static_cast<uint32_t>(sounds.size()))];
            fs::create_symlink(fs::relative(linked->path, folder, error), path, error);
        }
        else if(target == 1 && !input.outsideFiles.empty())
        {
            const std::string file = input.outsideFiles[in.Below(static_cast<uint32_t>(input.outsideFiles.size()))];
            fs::create_symlink(file, path, error);
            for(const Source& source : input.sources)
                if(source.path == file)
                    linked = &source;
        }
        else if(target == 2)
            fs::create_symlink(folder + "/nothing-here", path, error);
        else if(target == 3)
        {
            // To a user's sound in the library: taken as a copy of it, or skipped.
            const std::string file = Space().library->GetFilePathForUuid(UserUuid(0)).toString();
            fs::create_symlink(file, path, error);
            const auto row = input.model.rows.find(UuidText(UserUuid(0)));
            if(row != input.model.rows.end() && row->second.owner == Fuzz::ModelOwner::User)
            {
                source.kind = Source::Sound;
                source.viaLink = true;
                source.uuid = row->first;
                source.type = row->second.type;
                source.name = {row->second.name, row->second.nameKnown};
                source.tags = row->second.tags;
                source.tagsPlain = row->second.tagsKnown;
                source.bytes = FileBytes(file);
                source.row = row->second;
            }
        }
        else if(!input.outsideFiles.empty())
        {
            const std::string file = input.outsideFiles.back();
            fs::create_symlink(fs::relative(file, folder, error), path, error);
            for(const Source& source : input.sources)
                if(source.path == file)
                    linked = &source;
        }
        if(linked != nullptr && linked->kind == Source::Sound)
        {
            source = *linked;
            source.path = path;
            source.viaLink = true;
        }
        break;
    }
    case 7:
    {
        // A hard link to a user's file outside, or to another source.
        std::vector<const Source*> regular;
        for(const Source& source : input.sources)
            if(source.kind == Source::Sound && !source.viaLink)
                regular.push_back(&source);
        if(!regular.empty())
        {
            const Source* linked = regular[in.Below(static_cast<uint32_t>(regular.size()))];
            fs::create_hard_link(linked->path, path, error);
            if(!error)
            {
                source = *linked;
                source.path = path;
            }
        }
        break;
    }
    case 8:
        ::mkfifo(path.c_str(), 0600);
        break;
    case 9:
        if(fs::create_directory(path, error) && !hidden)
            input.folders.push_back(path);
        break;
    default:
    {
        // A stored sound among the user's files outside the sources, a target for links.
        const std::string file = Space().Outside() + "/o" + std::to_string(index) + ".prog";
        source = StoredSound(in, file);
        input.outsideFiles.push_back(file);
        break;
    }
    }
    source.hidden = hidden && source.kind != Source::Bank && source.kind != Source::Collection;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  wrote %s (kind %u)\n", source.path.c_str(), kind);
    input.sources.push_back(source);
    input.units += 1;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// What the library holds

std::vector<std::string> Texts(const google::protobuf::RepeatedPtrField<std::string>& field)
{
    return std::vector<std::string>(field.begin(), field.end());
}

Fuzz::LibrarySnapshot Snapshot(Orvane::SoundLibrary& library)
{
    Fuzz::LibrarySnapshot snapshot;
    Orvane::SparseSet<int64_t> all, existing;
    all.AddRange({1, int64_t(1) << 62});
    library.GetDatabase()->GetExistingRows(all, existing);
    google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
    library.ReadRecords(existing, records);
    snapshot.firstRebuiltId = library.GetDatabase()->GetFirstRowIdOfRebuild();
    const std::string collectionFolder = library.GetCollectionFolder().toString();
    for(const Orvane::SoundDatabase::Record& record : records)
    {
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        Fuzz::LibraryRow row;
        row.rowId = record.id();
        Fuzz::ModelSound& sound = row.row;
        sound.rowId = record.id();
        const VelkProtocolMessage::ObjectInfo& info = record.info();
        sound.type = record.data_type();
        sound.name = info.name();
        sound.tags = Texts(info.tag());
        sound.genres = Texts(info.genre());
        sound.author = info.author();
        sound.rating = info.rating();
        sound.collectionName = info.collection_name();
        sound.index = info.index_in_collection();
        Orvane::VelkUuid reference;
        if(info.reference_uuid_size() > 0 && Orvane::UuidUtil::CopyFromBytes(info.reference_uuid(0), reference))
            sound.reference = UuidText(Poco::UUID(reference));
        std::string bytes = Fuzz::UuidBytes(uuid);
        if(sound.type == 2 && !sound.reference.empty())
        {
            sound.owner = Fuzz::ModelOwner::Bank;
            sound.ownerNumber = reference.GetCollectionNumber();
        }
        else if(Orvane::UuidUtil::IsVelkUuid(uuid) && bytes[9] == 6)
        {
            Orvane::VelkUuid velk;
            Orvane::UuidUtil::CopyFromBytes(bytes, velk);
            sound.owner = Fuzz::ModelOwner::Collection;
            sound.ownerNumber = velk.GetCollectionNumber();
        }
        if(sound.owner != Fuzz::ModelOwner::Bank)
        {
            sound.collectionName.clear();
            sound.index = 0;
        }
        const std::string path = library.GetFilePathForUuid(uuid).toString();
        struct stat status;
        row.hasOwnFile =
            !IsUnder(path, collectionFolder) && ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        if(row.hasOwnFile)
        {
            row.fileBytes = FileBytes(path);
            StoredParts parts = PartsOf(row.fileBytes);
            row.fileBody = std::move(parts.body);
            row.fileBodyUnnamed = std::move(parts.unnamedBody);
            row.fileStoredName = std::move(parts.storedName);
            VelkProtocolMessage::ObjectInfo stored;
            row.fileAgrees = Orvane::StorableObjectBase::ReadObjectInfoFromFile(path, &stored, nullptr) &&
                             stored.uuid() == info.uuid() && stored.name() == info.name() &&
                             Texts(stored.tag()) == sound.tags && Texts(stored.genre()) == sound.genres &&
                             stored.author() == info.author() && stored.rating() == info.rating();
        }
        snapshot.rows[UuidText(uuid)] = row;
    }
    for(const uint32_t bank : banks)
    {
        const std::string path = library.GetFilePathForUuid(Poco::UUID(BankFileUuid(bank))).toString();
        if(fs::is_regular_file(path))
            snapshot.bankFiles[bank] = FileBytes(path);
    }
    for(const uint32_t number : collections)
    {
        const std::string path = library.GetFilePathForUuid(Poco::UUID(CollectionFileUuid(number))).toString();
        if(fs::is_regular_file(path))
            snapshot.collectionFiles[number] = FileBytes(path);
    }
    return snapshot;
}

/** Every entry below the user's folders (the sources and the outside folder), by path: a regular file's bytes, a
    link's target, or the kind of anything else. */
std::map<std::string, std::string> UserEntries()
{
    std::map<std::string, std::string> entries;
    for(const std::string& folder : {Space().Sources(), Space().Outside()})
    {
        std::error_code error;
        for(fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            const fs::file_status status = it->symlink_status(error);
            const std::string path = it->path().string();
            if(fs::is_symlink(status))
                entries[path] = "link to " + fs::read_symlink(it->path(), error).string();
            else if(fs::is_regular_file(status))
                entries[path] = "file " + FileBytes(path);
            else
                entries[path] = fs::is_directory(status) ? "folder" : "other";
        }
    }
    return entries;
}

// The library as it is now: what the last check read, when nothing has run since, else read anew. Each reading
// serves once.
Fuzz::LibrarySnapshot LibraryNow(Input& input)
{
    std::optional<Fuzz::LibrarySnapshot> checked = std::exchange(input.checkedLibrary, std::nullopt);
    return checked ? std::move(*checked) : Snapshot(*Space().library);
}

// The user's entries as they are now, as LibraryNow.
std::map<std::string, std::string> UserEntriesNow(Input& input)
{
    std::optional<std::map<std::string, std::string>> checked = std::exchange(input.checkedUserEntries, std::nullopt);
    return checked ? std::move(*checked) : UserEntries();
}
} // namespace
