// The operations of SoundLibraryModelFuzzer.cpp: how each is read from the input, what the model expects of it and
// how it runs on the library.
#pragma once

#include "SoundLibraryModelSources.h"

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// Operations

enum class Kind
{
    Write,
    ImportFolder,
    ImportFile,
    Buffer,
    Rename,
    Tag,
    Untag,
    Metadata,
    Delete,
    Duplicate,
    Rebuild,
    SetUp,
    Restart,
    Kill,
    Second,
    Count, // the operations above take an opcode of their own; those below, opcodes of SoundLibraryModelCalls.h
    Buffers,
    ObjectInfo,
    DeleteType,
    Remap,
    Export,
    ObjectSave // WriteObjectRecordAndFile of a new row (row 0), as an engine object's save
};
const char* const kindNames[] = {"write",       "import",   "import-file", "buffer",     "rename",  "tag",
                                 "untag",       "metadata", "delete",      "duplicate",  "rebuild", "setup",
                                 "restart",     "kill",     "second",      "",           "buffers", "object-info",
                                 "delete-type", "remap",    "export",      "object-save"};

/** An object information sent to UpdateObjectInfo(s), with what the model needs of it. */
struct InfoEdit
{
    std::string uuid; // empty: the nil UUID
    VelkProtocolMessage::ObjectInfo info;
    bool refused = false; // a tag holds ";" or NUL
};

struct Operation
{
    Kind kind = Kind::Write;
    // Imports
    bool move = false;
    bool makeUnique = false;
    size_t folderIndex = 0; // among the source folders
    size_t sourceIndex = 0; // for a file import
    std::string buffer;
    Source bufferSource;
    std::vector<Source> bufferSources; // ImportFromBuffers
    int64_t saveRowId = 0;             // an object's save: the row id it names (0: a new row)
    std::vector<InfoEdit> infos;       // UpdateObjectInfo (single) or UpdateObjectInfos
    bool single = false;               // the one-item call: UpdateObjectInfo, ExportToBuffer
    std::vector<int> types;            // DeleteAllSoundsForType
    bool excludeRating = false;        // exports
    std::map<Poco::UUID, std::string> remapSources;
    std::set<std::string> remapTargets;
    // Row sets: the rows at these positions of the table and ranges around them
    std::vector<std::pair<uint32_t, uint32_t>> picks; // (kind, argument)
    int64_t lastRow = -1; // when not negative, rows past it are not picked (rows another run adds); 0: none
    std::string text;
    std::vector<std::string> tags;
    int column = 0;
    bool rename = false;
};

// An object information for UpdateObjectInfo(s): the UUID of a user's sound, a bank multisample, a collection item
// or none; plain texts and metadata, tags that may hold a separator.
InfoEdit ChosenInfoEdit(Reader& in)
{
    InfoEdit edit;
    const uint32_t choice = in.Below(6); // a user's sound's twice as often
    const Poco::UUID uuid = InfoTarget(in, choice < 2 ? 0 : choice - 1);
    if(!uuid.isNull())
    {
        edit.uuid = UuidText(uuid);
        edit.info.set_uuid(Fuzz::UuidBytes(uuid));
    }
    static const char* const names[] = {"Edited", "Piano", "Pad_2"};
    edit.info.set_name(names[in.Below(3)]);
    bool plain = true;
    for(const std::string& tag : ChosenTags(in, plain))
        edit.info.add_tag(tag);
    edit.refused = !plain;
    static const char* const genres[] = {"Jazz", "Rock"};
    if(in.Below(2) == 0)
        edit.info.add_genre(genres[in.Below(2)]);
    edit.info.set_author(in.Below(2) == 0 ? "Someone" : "");
    edit.info.set_rating(in.Below(6));
    return edit;
}

// A row pick: its kind, then its argument.
std::pair<uint32_t, uint32_t> ChosenPick(Reader& in)
{
    const uint32_t kind = in.Below(4);
    return {kind, in.Byte()};
}

Operation ReadOperation(Reader& in, Kind kind, const Input& input)
{
    Operation op;
    op.kind = kind;
    switch(kind)
    {
    case Kind::ImportFolder:
    case Kind::ImportFile:
        op.move = in.Below(2) == 1;
        op.makeUnique = in.Below(4) == 0;
        op.folderIndex = in.Below(static_cast<uint32_t>(input.folders.size()));
        op.sourceIndex = in.Byte();
        break;
    case Kind::Buffer:
    {
        op.makeUnique = in.Below(4) == 0;
        const std::string path = Space().Outside() + "/.buffer";
        op.bufferSource = StoredSound(in, path);
        std::error_code error;
        fs::remove(path, error);
        op.buffer = op.bufferSource.bytes;
        break;
    }
    case Kind::Rename:
    case Kind::Tag:
    case Kind::Untag:
    case Kind::Metadata:
    case Kind::Delete:
    case Kind::Duplicate:
    {
        const uint32_t count = 1 + in.Below(3);
        for(uint32_t k = 0; k < count; ++k)
            op.picks.push_back(ChosenPick(in));
        static const char* const names[] = {"Renamed", "Piano", "Pad_2", "Lead"};
        op.text = names[in.Below(4)];
        bool plain = true;
        op.tags = ChosenTags(in, plain);
        op.column = in.Below(3);
        op.rename = in.Below(2) == 1;
        break;
    }
    case Kind::Buffers:
    {
        op.makeUnique = in.Below(4) == 0;
        const std::string path = Space().Outside() + "/.buffer";
        for(uint32_t count = 1 + in.Below(4); op.bufferSources.size() < count;)
            op.bufferSources.push_back(StoredSound(in, path));
        std::error_code error;
        fs::remove(path, error);
        break;
    }
    case Kind::ObjectInfo:
    {
        op.single = in.Below(2) == 0;
        for(uint32_t count = op.single ? 1 : 1 + in.Below(3); op.infos.size() < count;)
            op.infos.push_back(ChosenInfoEdit(in));
        break;
    }
    case Kind::DeleteType:
    {
        static const char* const types[] = {"Program", "Performance", "MultiSampleSet", "Scale", "MultiSample"};
        for(uint32_t count = 1 + in.Below(2), k = 0; k < count; ++k)
            op.types.push_back(PayloadDataType(types[in.Below(5)]));
        break;
    }
    case Kind::Remap:
    {
        // Sources among the installed bank's and bank 8's multisamples, or (4-7) among those the user's
        // multisample sets reference; names among four, or (4-7) among those the target banks' multisamples carry;
        // targets among the banks' names.
        static const char* const names[] = {"Piano", "Organ", "Harp", "Flute"};
        const std::set<Poco::UUID> referenced = ReferencedMultiSamples(input.model);
        std::vector<std::pair<Poco::UUID, uint32_t>> picked; // each source with its name's choice
        for(uint32_t count = 1 + in.Below(3), k = 0; k < count; ++k)
        {
            const uint32_t choice = in.Below(8);
            Poco::UUID uuid;
            if(choice < 2)
                uuid = Poco::UUID(Positional(5, choice));
            else if(choice < 4 || referenced.empty())
                uuid = BankOwnUuid(8, in.Below(5));
            else
                uuid = *std::next(referenced.begin(), in.Below(static_cast<uint32_t>(referenced.size())));
            picked.emplace_back(uuid, in.Below(8));
        }
        static const char* const banks[] = {"Keys", "Mine", "Drums"};
        for(uint32_t mask = 1 + in.Below(7), k = 0; k < 3; ++k)
            if(mask & (1u << k))
                op.remapTargets.insert(banks[k]);
        std::set<std::string> carried;
        for(const auto& [uuid, sound] : input.model.rows)
            if(sound.owner == Fuzz::ModelOwner::Bank && op.remapTargets.count(sound.collectionName) != 0)
                carried.insert(sound.name);
        for(const auto& [uuid, choice] : picked)
            op.remapSources[uuid] = choice < 4 || carried.empty()
                                        ? names[choice % 4]
                                        : *std::next(carried.begin(), (choice - 4) % carried.size());
        break;
    }
    case Kind::Export:
    {
        op.single = in.Below(2) == 0;
        op.excludeRating = in.Below(2) == 0;
        for(uint32_t count = 1 + in.Below(3), k = 0; k < count; ++k)
            op.picks.push_back(ChosenPick(in));
        break;
    }
    default:
        break;
    }
    return op;
}

// The rows an operation picks: positions in the table's current rows, short runs of ids, and ranges far wider than
// the table.
Orvane::SparseSet<int64_t> PickedRows(const Operation& op, const Fuzz::LibrarySnapshot& before)
{
    std::vector<int64_t> ids;
    for(const auto& [uuid, row] : before.rows)
        ids.push_back(row.rowId);
    std::sort(ids.begin(), ids.end());
    Orvane::SparseSet<int64_t> rows;
    for(const auto& [kind, argument] : op.picks)
    {
        const int64_t id = ids.empty() ? 1 : ids[argument % ids.size()];
        switch(kind)
        {
        case 0:
            rows.AddRange({id, id + 1});
            break;
        case 1:
            rows.AddRange({id, id + 1 + argument % 7});
            break;
        case 2:
            rows.AddRange({1, int64_t(1) << 62});
            break;
        default:
            rows.AddRange({std::max<int64_t>(0, id - 3), int64_t(1) << 62});
            break;
        }
    }
    if(op.lastRow >= 0)
        rows.RemoveRange({op.lastRow + 1, int64_t(1) << 62});
    return rows;
}

std::vector<std::string> PickedUuids(const Orvane::SparseSet<int64_t>& rows, const Fuzz::LibrarySnapshot& before)
{
    std::vector<std::pair<int64_t, std::string>> picked;
    for(const auto& [uuid, row] : before.rows)
        if(rows.Contains(row.rowId))
            picked.emplace_back(row.rowId, uuid);
    std::sort(picked.begin(), picked.end());
    std::vector<std::string> uuids;
    for(const auto& entry : picked)
        uuids.push_back(entry.second);
    return uuids;
}

// The entries of a folder walk in the order the import reads them: the folder's files (links among them) in listing
// order, then each of its folders' walks in listing order; names beginning with "." are not read.
void WalkInImportOrder(const std::string& folder, std::vector<std::string>& files)
{
    std::vector<std::string> folders;
    std::error_code error;
    for(fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if(it->path().filename().string().rfind('.', 0) == 0)
            continue;
        std::error_code kind;
        if(it->is_symlink(kind))
            files.push_back(it->path().string());
        else if(it->is_directory(kind))
            folders.push_back(it->path().string());
        else if(it->is_regular_file(kind))
            files.push_back(it->path().string());
    }
    for(const std::string& inner : folders)
        WalkInImportOrder(inner, files);
}

// The sources a folder or file import reaches, in the order it reads them: regular files and links to them below
// the folder (hidden names and hidden folders aside), as they are now.
std::vector<const Source*> ReachedSources(const Operation& op, const Input& input)
{
    std::vector<std::string> paths;
    if(op.kind == Kind::ImportFile)
    {
        if(!input.sources.empty())
            paths.push_back(input.sources[op.sourceIndex % input.sources.size()].path);
    }
    else
        WalkInImportOrder(input.folders[op.folderIndex % input.folders.size()], paths);
    std::map<std::string, const Source*> lastWritten;
    for(const Source& source : input.sources)
        lastWritten[source.path] = &source;
    std::vector<const Source*> present;
    for(const std::string& path : paths)
    {
        const auto found = lastWritten.find(path);
        if(found == lastWritten.end())
            continue;
        const Source* source = found->second;
        // A single file that lies in the library is refused, also when a link leads there.
        if(op.kind == Kind::ImportFile && source->row)
            continue;
        if(source->kind != Source::Other && FileBytes(source->path) == source->bytes)
            present.push_back(source);
    }
    return present;
}

// A link to a sound in the library names what that sound is now, or nothing once it is gone.
void RefreshLinksIntoTheLibrary(Input& input)
{
    for(Source& source : input.sources)
    {
        if(!source.row)
            continue;
        const auto row = input.model.rows.find(source.uuid);
        if(row == input.model.rows.end() || row->second.owner != Fuzz::ModelOwner::User)
        {
            source.bytes = std::string(1, '\0'); // no file has these bytes: the import does not reach it
            continue;
        }
        source.row = row->second;
        source.bytes = FileBytes(source.path);
    }
}

// A stored sound whose object information does not read: over the largest stored message, or a name that is not
// UTF-8 (its message does not parse).
bool Unreadable(const Source& source)
{
    return source.name.value.size() > Orvane::SoundLibrary::MaxStoredMessageBytes || !ValidUtf8(source.name.value);
}

// A stored sound whose record the library refuses: a NUL in its name, a ";" or NUL in a tag.
bool RefusedTexts(const Source& source)
{
    return HoldsSeparator(source.tags) || source.name.value.find('\0') != std::string::npos;
}

// The row a stored sound's source gives.
Fuzz::ModelSound SoundOf(const Source& source)
{
    const StoredParts parts = PartsOf(source.bytes);
    if(source.row)
    {
        Fuzz::ModelSound sound = *source.row;
        sound.bytes = source.bytes;
        sound.body = parts.body;
        sound.unnamedBody = parts.unnamedBody;
        sound.storedNameFollows = false;
        return sound;
    }
    Fuzz::ModelSound sound;
    sound.body = parts.body;
    sound.unnamedBody = parts.unnamedBody;
    sound.type = source.type;
    sound.name = source.name.value;
    sound.tags = source.tags;
    sound.tagsKnown = source.tagsPlain;
    sound.bytes = source.bytes;
    return sound;
}

// The names of each data type's rows as a run writes them, for the unique names it gives: the rows' by UUID, the
// new rows' and the numbers the run has given under keys of their own (a number given stays taken for the run,
// also when no row carries it). A type's names are unknown once a row of it may carry either of two names or one
// the model cannot predict; all are, once a bank or collection is read anew.
class RunNames
{
public:
    explicit RunNames(const Fuzz::SoundLibraryModel& model)
    {
        for(const auto& [uuid, sound] : model.rows)
            Follow(uuid, {sound});
    }

    void Follow(const std::string& key, const std::vector<std::optional<Fuzz::ModelSound>>& options)
    {
        names.erase(key);
        std::optional<Fuzz::ModelSound> first;
        for(const auto& option : options)
            if(option)
            {
                if(!option->nameKnown || (first && (first->name != option->name || first->type != option->type)))
                    unknownTypes.insert(option->type);
                if(!first)
                    first = option;
            }
        if(first)
            names[key] = {first->type, first->name};
    }
    void Add(const Fuzz::ModelSound& sound) { Follow("new " + std::to_string(added++), {sound}); }
    void AllUnknown() { allUnknown = true; }
    bool Known(int type) const { return !allUnknown && unknownTypes.count(type) == 0; }
    void Unknown(int type) { unknownTypes.insert(type); }
    bool Used(int type, const std::string& name) const
    {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& entry) { return entry.second == std::make_pair(type, name); });
    }
    // The unique name of a sound of the type; taken from here on.
    std::string Unique(int type, const std::string& name)
    {
        std::vector<std::string> used;
        for(const auto& [key, entry] : names)
            if(entry.first == type)
                used.push_back(entry.second);
        const std::string unique = Fuzz::SoundLibraryModel::UniqueName(name, used);
        Fuzz::ModelSound taken;
        taken.type = type;
        taken.name = unique;
        Add(taken);
        return unique;
    }

private:
    std::map<std::string, std::pair<int, std::string>> names;
    std::set<int> unknownTypes;
    bool allUnknown = false;
    size_t added = 0;
};

// The outcome of importing the sources, read in order: a sound takes its source's row (a row of a bank or
// collection is not its to take), with a new UUID and a unique name when asked; a bank's or collection's rows follow
// its file; a bare object information replaces the information of the row its UUID has by then (keeping what ties
// the row to its bank or collection), and is skipped when there is none.
Fuzz::ModelOutcome ImportOutcome(const std::vector<const Source*>& sources, bool makeUnique,
                                 const Fuzz::SoundLibraryModel& model, bool buffer)
{
    Fuzz::ModelOutcome outcome;
    // The states each UUID may be in as the sources are read.
    const auto statesOf = [&](const std::string& uuid) -> std::vector<std::optional<Fuzz::ModelSound>>&
    {
        auto found = outcome.choices.find(uuid);
        if(found == outcome.choices.end())
            found =
                outcome.choices.emplace(uuid, std::vector<std::optional<Fuzz::ModelSound>>{model.Known(uuid)}).first;
        return found->second;
    };
    RunNames names(model);
    std::set<std::string> bankMembersRead; // of the bank files read so far
    for(const Source* source : sources)
    {
        if(source->kind == Source::Bank || source->kind == Source::Collection)
        {
            (source->kind == Source::Bank ? outcome.banksMayChange : outcome.collectionsMayChange)
                .insert(source->number);
            names.AllUnknown();
            if(const auto version = model.bankVersions.find(source->bytes);
               source->kind == Source::Bank && version != model.bankVersions.end())
                for(const Fuzz::ModelMember& member : version->second.members)
                    bankMembersRead.insert(member.uuid);
            continue;
        }
        if(source->kind == Source::Info)
        {
            if(source->uuid.empty() || !source->tagsPlain || HoldsSeparator(source->tags))
                continue;
            if(bankMembersRead.count(source->uuid) != 0)
            {
                // The row a bank file read earlier gives, new or not, takes the information.
                Fuzz::ModelSound& texts = outcome.informedMembers[source->uuid];
                texts.name = source->name.value;
                texts.tags = source->tags;
            }
            std::vector<std::optional<Fuzz::ModelSound>>& states = statesOf(source->uuid);
            // A collection's item has no file of its own to take the information: it is refused (the import of a
            // single file fails; whether a folder's import keeps the item's row as it was is not promised).
            std::vector<std::optional<Fuzz::ModelSound>> refused;
            for(const std::optional<Fuzz::ModelSound>& state : states)
                if(state && state->owner == Fuzz::ModelOwner::Collection)
                    refused.push_back(state);
            for(std::optional<Fuzz::ModelSound>& state : states)
            {
                if(!state)
                    continue;
                state->name = source->name.value;
                state->nameKnown = true;
                state->tags = source->tags;
                state->tagsKnown = true;
                state->genres.clear();
                state->author.clear();
                state->rating = 0;
                state->bytes.reset();
            }
            states.insert(states.end(), refused.begin(), refused.end());
            names.Follow(source->uuid, states);
            continue;
        }
        if(source->kind != Source::Sound)
            continue;
        Fuzz::ModelSound sound = SoundOf(*source);
        const bool unreadable = Unreadable(*source);
        if(makeUnique && !source->uuid.empty() && !unreadable)
        {
            // Named before its record is checked: a refused record's number stays taken too.
            if(!names.Known(sound.type))
            {
                sound.nameKnown = false;
                names.Unknown(sound.type);
            }
            else if(names.Used(sound.type, sound.name))
                sound.name = names.Unique(sound.type, sound.name);
        }
        if(unreadable || RefusedTexts(*source))
            continue;
        if(source->uuid.empty() || makeUnique)
        {
            sound.bytes.reset(); // it carries its new UUID
            sound.rowId = 0;
            outcome.newSounds.push_back(sound);
            names.Add(sound);
            if(!buffer)
                ++outcome.requiredNewSounds;
            continue;
        }
        // A UUID in the space of a collection whose file is in the library is that collection's alone; one in a
        // space nobody claims may be taken or refused.
        const Poco::UUID uuid = UuidOf(source->uuid);
        const bool makerSpace = Orvane::UuidUtil::IsVelkUuid(uuid);
        Orvane::VelkUuid velk;
        const bool claimed = makerSpace && Orvane::UuidUtil::CopyFromBytes(Fuzz::UuidBytes(uuid), velk) &&
                             model.collectionFiles.count(velk.GetCollectionNumber()) != 0;
        std::vector<std::optional<Fuzz::ModelSound>>& states = statesOf(source->uuid);
        std::vector<std::optional<Fuzz::ModelSound>> next;
        for(const std::optional<Fuzz::ModelSound>& state : states)
        {
            if(claimed || (state && state->owner != Fuzz::ModelOwner::User))
            {
                next.push_back(state); // a bank's or collection's row: not the sound's to take
                continue;
            }
            Fuzz::ModelSound taken = sound;
            taken.rowId = state ? state->rowId : 0;
            next.push_back(taken);
            if(makerSpace)
                next.push_back(state);
        }
        states = next;
        names.Follow(source->uuid, states);
    }
    return outcome;
}

std::vector<std::string> Changed(std::vector<std::string> tags, const std::vector<std::string>& change, bool add)
{
    for(const std::string& tag : change)
    {
        if(add)
        {
            if(std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(tag);
        }
        else
            tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
    }
    return tags;
}

// What a rename, tag, untag or metadata edit sets in each row it picks.
void ApplyEdit(const Operation& op, Fuzz::ModelSound& sound)
{
    if(op.kind == Kind::Rename)
        sound.name = op.text;
    else if(op.kind == Kind::Tag || op.kind == Kind::Untag)
        sound.tags = Changed(sound.tags, op.tags, op.kind == Kind::Tag);
    else if(op.column == 0)
        sound.author = op.text;
    else if(op.column == 1)
        sound.rating = static_cast<uint32_t>(op.text.size());
    else
        sound.genres = {op.text};
}

// The first ids of the rows that exist, for an operation that takes a list: ids that do not exist yet could name
// the rows the operation itself adds.
std::vector<int64_t> IdList(const Orvane::SparseSet<int64_t>& rows, const Fuzz::LibrarySnapshot& before, size_t limit)
{
    std::vector<int64_t> ids;
    for(const auto& [uuid, row] : before.rows)
        if(rows.Contains(row.rowId))
            ids.push_back(row.rowId);
    std::sort(ids.begin(), ids.end());
    ids.resize(std::min(ids.size(), limit));
    return ids;
}

// A user's sound with the references of its stored multisample set that the table maps elsewhere rewritten, as a
// remap writes it (the object information as read, the message's current version); nullopt when its file reads
// as no multisample set or the table changes none of them. Its stored name stays.
std::optional<Fuzz::ModelSound> RemappedSound(const Fuzz::ModelSound& sound,
                                              const std::map<std::string, std::string>& table)
{
    VelkProtocolMessage::MultiSampleSet set;
    VelkProtocolMessage::ObjectInfo info;
    if(!ReadStoredSet(sound, set, info))
        return std::nullopt;
    bool changed = false;
    for(VelkProtocolMessage::MultiSampleSet::VelocityZone& zone : *set.mutable_velocity_zone())
    {
        if(!zone.has_multisample_reference() || zone.multisample_reference().uuid().size() != 16)
            continue;
        Poco::UUID old;
        old.copyFrom(zone.multisample_reference().uuid().data());
        const auto entry = table.find(UuidText(old));
        if(entry == table.end() || entry->second == UuidText(old))
            continue;
        zone.mutable_multisample_reference()->set_uuid(Fuzz::UuidBytes(Poco::UUID(entry->second)));
        changed = true;
    }
    std::string bytes;
    if(!changed || !WriteStoredSet(set, info, bytes))
        return std::nullopt;
    Fuzz::ModelSound rewritten = sound;
    rewritten.bytes = std::move(bytes);
    StoredParts parts = PartsOf(*rewritten.bytes);
    rewritten.body = std::move(parts.body);
    rewritten.unnamedBody = std::move(parts.unnamedBody);
    return rewritten;
}

// What a remap meets: its sources and targets, the user's multisample sets and those referencing a source, the
// sources a target bank's other multisample carries the name of, and the files it rewrites.
void TraceRemap(const Operation& op, const Fuzz::SoundLibraryModel& model,
                const std::vector<std::map<std::string, std::string>>& tables, const Fuzz::ModelOutcome& outcome)
{
    std::string sources;
    for(const auto& [uuid, name] : op.remapSources)
        sources += " " + UuidText(uuid) + " '" + name + "'";
    std::string targets;
    for(const std::string& target : op.remapTargets)
        targets += " " + target;
    size_t sets = 0;
    size_t referencing = 0;
    for(const auto& [uuid, sound] : model.rows)
        if(const std::optional<std::set<Poco::UUID>> references = SetReferences(sound))
        {
            ++sets;
            referencing +=
                std::any_of(references->begin(), references->end(),
                            [&](const Poco::UUID& reference) { return op.remapSources.count(reference) != 0; })
                    ? 1
                    : 0;
        }
    size_t named = 0;
    size_t elsewhere = 0;
    for(const auto& [source, target] : tables.front())
    {
        ++named;
        elsewhere += source != target ? 1 : 0;
    }
    std::fprintf(stderr,
                 "  remap of%s onto%s: %zu multisample sets, %zu referencing a source; %zu sources named in the "
                 "targets, %zu elsewhere; %zu files rewritten\n",
                 sources.c_str(), targets.c_str(), sets, referencing, named, elsewhere, outcome.choices.size());
}

// UpdateObjectInfo(s): each information in order replaces the texts and metadata of its UUID's row (what ties the
// row to its bank stays) and its file's object information (the stored messages stay, the name inside them too).
// The first without a row, with a refused tag or without a file to take it (a collection item's) ends the call:
// the updates before it stay (UpdateObjectInfos), or nothing changes (UpdateObjectInfo). complete: none ended it.
Fuzz::ModelOutcome ObjectInfoOutcome(const Operation& op, const Fuzz::SoundLibraryModel& model,
                                     bool* complete = nullptr)
{
    Fuzz::ModelOutcome outcome;
    bool all = true;
    for(const InfoEdit& edit : op.infos)
    {
        const auto earlier = outcome.choices.find(edit.uuid);
        std::optional<Fuzz::ModelSound> row =
            earlier != outcome.choices.end() ? earlier->second.front() : model.Known(edit.uuid);
        if(edit.uuid.empty() || edit.refused || !row || row->owner == Fuzz::ModelOwner::Collection)
        {
            all = false;
            break;
        }
        row->name = edit.info.name();
        row->nameKnown = true;
        row->tags = Texts(edit.info.tag());
        row->tagsKnown = true;
        row->genres = Texts(edit.info.genre());
        row->author = edit.info.author();
        row->rating = edit.info.rating();
        if(row->owner == Fuzz::ModelOwner::User)
        {
            row->bytes.reset();
            row->storedNameFollows = false;
        }
        outcome.choices[edit.uuid] = {row};
    }
    if(complete != nullptr)
        *complete = all;
    if(!all && op.single)
        return Fuzz::ModelOutcome();
    return outcome;
}

// Whether an operation over a row set names an id given before the library's last rebuild: it is then refused as a
// whole, answering false and changing nothing.
bool NamesIdBeforeRebuild(const Operation& op, const Fuzz::SoundLibraryModel& model,
                          const Fuzz::LibrarySnapshot& before)
{
    std::vector<std::pair<int64_t, int64_t>> ranges;
    switch(op.kind)
    {
    case Kind::Rename:
    case Kind::Tag:
    case Kind::Untag:
    case Kind::Metadata:
    case Kind::Delete:
    {
        const Orvane::SparseSet<int64_t> rows = PickedRows(op, before);
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            ranges.emplace_back(rows.GetRange(k).start, rows.GetRange(k).end);
        break;
    }
    case Kind::Duplicate:
        for(const int64_t id : IdList(PickedRows(op, before), before, 8))
            ranges.emplace_back(id, id + 1);
        break;
    default:
        break;
    }
    return model.NamesIdBeforeRebuild(ranges);
}

// The outcome of an operation over the state before it.
Fuzz::ModelOutcome Expect(const Operation& op, const Input& input, const Fuzz::LibrarySnapshot& before)
{
    const Fuzz::SoundLibraryModel& model = input.model;
    Fuzz::ModelOutcome outcome;
    if(NamesIdBeforeRebuild(op, model, before))
        return outcome; // refused: nothing changes
    switch(op.kind)
    {
    case Kind::ImportFolder:
    case Kind::ImportFile:
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            for(const Source* source : ReachedSources(op, input))
                std::fprintf(stderr, "  source %s: kind %d%s, id %s, name '%s'\n", source->path.c_str(), source->kind,
                             source->viaLink ? " through a link" : "", source->uuid.c_str(),
                             source->name.value.substr(0, 20).c_str());
        return ImportOutcome(ReachedSources(op, input), op.makeUnique, model, false);
    case Kind::Buffer:
    case Kind::ObjectSave:
    {
        const std::vector<const Source*> sources{&op.bufferSource};
        return ImportOutcome(sources, op.makeUnique, model, true);
    }
    case Kind::Rename:
    case Kind::Tag:
    case Kind::Untag:
    case Kind::Metadata:
    {
        const std::vector<std::string> uuids = PickedUuids(PickedRows(op, before), before);
        if((op.kind == Kind::Tag || op.kind == Kind::Untag) && HoldsSeparator(op.tags))
            return outcome; // refused: nothing changes
        return model.Edited(
            uuids, [&](Fuzz::ModelSound& sound) { ApplyEdit(op, sound); }, op.kind == Kind::Rename);
    }
    case Kind::Delete:
        for(const std::string& uuid : PickedUuids(PickedRows(op, before), before))
            outcome.Allow(uuid, std::nullopt);
        return outcome;
    case Kind::Duplicate:
    {
        // One copy per user's sound, in the order asked, each renamed to a unique name when asked.
        RunNames names(model);
        for(const int64_t id : IdList(PickedRows(op, before), before, 8))
        {
            const auto found = std::find_if(before.rows.begin(), before.rows.end(),
                                            [&](const auto& entry) { return entry.second.rowId == id; });
            if(found == before.rows.end())
                continue;
            const Fuzz::ModelSound& source = model.rows.at(found->first);
            if(source.owner != Fuzz::ModelOwner::User)
                continue;
            Fuzz::ModelSound copy = source;
            copy.bytes.reset(); // it carries its new UUID
            copy.rowId = 0;
            if(op.rename)
                copy.name = names.Unique(copy.type, copy.name);
            outcome.newSounds.push_back(copy);
            ++outcome.requiredNewSounds;
        }
        return outcome;
    }
    case Kind::Rebuild:
        // Every row comes back from the files in place: a user's sound from its own file, a bank's and a
        // collection's members from theirs.
        outcome.membersFromFiles = true;
        return outcome;
    case Kind::Buffers:
    {
        // In order, up to the first that does not read as a stored sound.
        std::vector<const Source*> sources;
        for(const Source& source : op.bufferSources)
        {
            sources.push_back(&source);
            if(Unreadable(source))
                break;
        }
        return ImportOutcome(sources, op.makeUnique, model, true);
    }
    case Kind::ObjectInfo:
        return ObjectInfoOutcome(op, model);
    case Kind::DeleteType:
        for(const auto& [uuid, sound] : model.rows)
            if(std::find(op.types.begin(), op.types.end(), sound.type) != op.types.end())
                outcome.Allow(uuid, std::nullopt);
        return outcome;
    case Kind::Remap:
    {
        std::map<std::string, std::string> sources;
        for(const auto& [uuid, name] : op.remapSources)
            sources[UuidText(uuid)] = name;
        const auto tables = model.RemapTables(sources, op.remapTargets);
        outcome = model.Remapped(tables, RemappedSound);
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            TraceRemap(op, model, tables, outcome);
        return outcome;
    }
    default:
        return outcome;
    }
}

/** What an operation answered. */
struct Answer
{
    bool given = false; // the operation was called
    bool ok = false;
    Orvane::SoundLibraryBase::ImportResult result;
    Orvane::SoundLibraryBase::DuplicateResult copies;
    std::vector<int64_t> copied;        // the rows a duplicate was asked to copy
    Orvane::SparseSet<int64_t> updated; // by UpdateObjectInfo(s)
    std::vector<int64_t> exportedRows;  // the rows an export was asked for
    std::vector<std::string> exported;
    std::string log; // of a remap
};

// Runs the operation on the library; what it answered, when asked.
void Execute(const Operation& op, Input& input, Orvane::SoundLibrary& library, const Fuzz::LibrarySnapshot& before,
             Answer* answer = nullptr)
{
    Answer ignored;
    Answer& given = answer != nullptr ? *answer : ignored;
    given.given = true;
    bool& ok = given.ok;
    Orvane::SoundLibraryBase::ImportOption option;
    option.context = Space().GetContext();
    option.move_files = op.move;
    option.make_unique = op.makeUnique;
    Orvane::SoundLibraryBase::ImportResult& result = given.result;
    switch(op.kind)
    {
    case Kind::ImportFolder:
        option.path = Poco::Path(input.folders[op.folderIndex % input.folders.size()] + "/");
        ok = library.ImportFilesFromFolder(option, result);
        break;
    case Kind::ImportFile:
        if(input.sources.empty())
        {
            given.given = false;
            break;
        }
        option.path = Poco::Path(input.sources[op.sourceIndex % input.sources.size()].path);
        ok = library.ImportFile(option, result);
        break;
    case Kind::Buffer:
        ok = library.ImportFromBuffer(op.buffer, option, result);
        break;
    case Kind::ObjectSave:
    {
        Orvane::SoundDatabase::Record record;
        record.set_data_type(static_cast<VelkProtocolMessage::SoundDatabase::DataType>(op.bufferSource.type));
        record.set_id(op.saveRowId);
        Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(op.buffer, record.mutable_info());
        const Orvane::SoundLibrary::WriteLock writing = library.LockForWriting("the model's object save");
        ok = writing && library.WriteObjectRecordAndFile(nullptr, record, op.buffer) != 0;
        break;
    }
    case Kind::Rename:
    case Kind::Metadata:
    {
        Orvane::SoundDatabase::Record example;
        std::set<int> columns;
        if(op.kind == Kind::Rename)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_NAME);
            example.mutable_info()->set_name(op.text);
        }
        else if(op.column == 0)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_AUTHOR);
            example.mutable_info()->set_author(op.text);
        }
        else if(op.column == 1)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_RATING);
            example.mutable_info()->set_rating(static_cast<uint32_t>(op.text.size()));
        }
        else
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_GENRE);
            example.mutable_info()->add_genre(op.text);
        }
        ok = library.UpdateMetadata(PickedRows(op, before), columns, example);
        break;
    }
    case Kind::Tag:
        ok = library.AddTag(PickedRows(op, before), op.tags);
        break;
    case Kind::Untag:
        ok = library.RemoveTag(PickedRows(op, before), op.tags);
        break;
    case Kind::Delete:
        ok = library.DeleteSounds(PickedRows(op, before));
        break;
    case Kind::Duplicate:
    {
        Orvane::SoundLibraryBase::DuplicateOption duplicate;
        duplicate.context = option.context;
        duplicate.should_rename = op.rename;
        given.copied = IdList(PickedRows(op, before), before, 8);
        ok = library.DuplicateSounds(given.copied, duplicate, given.copies, 1);
        break;
    }
    case Kind::Rebuild:
        ok = library.RebuildDatabase(option, result);
        break;
    case Kind::Buffers:
    {
        std::vector<std::string> buffers;
        for(const Source& source : op.bufferSources)
            buffers.push_back(source.bytes);
        ok = library.ImportFromBuffers(buffers, option, result, 1);
        break;
    }
    case Kind::ObjectInfo:
        if(op.single)
        {
            int64_t row = 0;
            ok = library.UpdateObjectInfo(op.infos.front().info, row);
            if(ok)
                given.updated.AddRange({row, row + 1});
        }
        else
        {
            std::vector<VelkProtocolMessage::ObjectInfo> infos;
            for(const InfoEdit& edit : op.infos)
                infos.push_back(edit.info);
            ok = library.UpdateObjectInfos(infos, given.updated, 1);
        }
        break;
    case Kind::DeleteType:
    {
        std::vector<Orvane::SoundLibraryBase::DataType> types;
        for(const int type : op.types)
            types.push_back(static_cast<Orvane::SoundLibraryBase::DataType>(type));
        ok = library.DeleteAllSoundsForType(types);
        break;
    }
    case Kind::Remap:
        // Its log says "ERROR: " also of each file it cannot read (a collection item's, which has none): the
        // answer is not checked.
        library.RemapAllMultiSampleReferences(op.remapSources, op.remapTargets, &given.log);
        ok = true;
        break;
    case Kind::Export:
        given.exportedRows = IdList(PickedRows(op, before), before, 8);
        if(!op.single)
            ok = library.ExportToBuffers(given.exportedRows, &given.exported, op.excludeRating, 1);
        else if(given.exportedRows.empty())
            given.given = false;
        else
        {
            given.exportedRows.resize(1);
            given.exported.resize(1);
            ok = library.ExportToBuffer(given.exportedRows.front(), &given.exported.front(), op.excludeRating);
        }
        break;
    default:
        given.given = false;
        break;
    }
}
} // namespace
