// The checks of SoundLibraryModelFuzzer.cpp after an operation: its answer, what it told the listeners, the files
// outside the library, links, resolution of bank multisamples, and its processor time and heap.
#pragma once

#include "SoundLibraryModelOperations.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankBase.h"

#include <sys/resource.h>

#include <atomic>

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// Checks

// Whether the library must answer the operation with success; nullopt where the promises leave it open.
std::optional<bool> ExpectedSuccess(const Operation& op, const Input& input, const std::vector<const Source*>& reached,
                                    const Fuzz::LibrarySnapshot* heldIds = nullptr)
{
    // A row set naming an id given before the last rebuild is refused, as the model's row ids (or the ids held) pick
    // it.
    Fuzz::LibrarySnapshot known;
    for(const auto& [uuid, sound] : input.model.rows)
        known.rows[uuid].rowId = sound.rowId;
    if(NamesIdBeforeRebuild(op, input.model, heldIds != nullptr ? *heldIds : known))
        return false;
    switch(op.kind)
    {
    case Kind::Tag:
    case Kind::Untag:
        return !HoldsSeparator(op.tags); // a tag with ";" or NUL is refused, changing nothing
    case Kind::ImportFile:
    {
        // True when the file is handled: a sound (also when its record is refused), a bank's or collection's file,
        // an object information over a row; false for anything else and for a file no longer there.
        if(reached.empty())
            return false;
        const Source& source = *reached.front();
        if(source.kind == Source::Info)
            return !source.uuid.empty() && source.tagsPlain && !HoldsSeparator(source.tags) &&
                   input.model.rows.count(source.uuid) != 0 &&
                   input.model.rows.at(source.uuid).owner != Fuzz::ModelOwner::Collection;
        return source.kind != Source::Sound || !Unreadable(source);
    }
    case Kind::Buffer:
        return !Unreadable(op.bufferSource);
    case Kind::Buffers:
        return std::none_of(op.bufferSources.begin(), op.bufferSources.end(), Unreadable);
    case Kind::ObjectInfo:
    {
        bool complete = true;
        ObjectInfoOutcome(op, input.model, &complete);
        return complete;
    }
    case Kind::DeleteType:
    case Kind::ImportFolder:
    case Kind::Rename:
    case Kind::Metadata:
    case Kind::Delete:
    case Kind::Duplicate:
    case Kind::Rebuild:
        return true;
    default:
        return std::nullopt;
    }
}

// The rows' ids by UUID, and the UUIDs by row id.
std::map<int64_t, std::string> UuidsById(const Fuzz::LibrarySnapshot& snapshot)
{
    std::map<int64_t, std::string> uuids;
    for(const auto& [uuid, row] : snapshot.rows)
        uuids[row.rowId] = uuid;
    return uuids;
}

// What an import answered against what it did: every new row counted, no more than it read; the row ids of its
// records those of their rows; the sounds it took not listed as skipped; every record refused counted; nothing
// waiting.
void CheckImportAnswer(const Operation& op, const Input& input, const std::vector<const Source*>& reached,
                       const Fuzz::ModelOutcome& outcome, const Fuzz::LibrarySnapshot& before,
                       const Fuzz::LibrarySnapshot& after, const Orvane::SoundLibraryBase::ImportResult& result)
{
    size_t added = 0, readAgain = 0;
    for(const auto& [uuid, row] : after.rows)
    {
        if(before.rows.count(uuid) == 0)
            ++added;
        else if((row.row.owner == Fuzz::ModelOwner::Bank && outcome.banksMayChange.count(row.row.ownerNumber)) ||
                (row.row.owner == Fuzz::ModelOwner::Collection &&
                 outcome.collectionsMayChange.count(row.row.ownerNumber)))
            ++readAgain;
    }
    const size_t imported = static_cast<size_t>(std::max(0, result.num_records_imported));
    if(result.num_records_imported < 0 || imported < added || imported > added + readAgain)
        Fail("answer", std::to_string(result.num_records_imported) + " records imported for " + std::to_string(added) +
                           " new rows and " + std::to_string(readAgain) + " rows read again");
    std::set<std::string> listed;
    for(const Orvane::SoundLibraryBase::ImportedRecord& entry : result.imported_records)
    {
        const std::string uuid = UuidText(entry.uuid);
        listed.insert(uuid);
        const auto row = after.rows.find(uuid);
        if(row != after.rows.end() && row->second.row.owner == Fuzz::ModelOwner::User && entry.row_id != 0 &&
           entry.row_id != row->second.rowId)
            Fail("answer", "the imported record " + uuid + " answers row " + std::to_string(entry.row_id) +
                               ", its row is " + std::to_string(row->second.rowId));
    }
    for(const auto& [uuid, row] : after.rows)
        if(before.rows.count(uuid) == 0 && row.row.owner == Fuzz::ModelOwner::User && listed.count(uuid) == 0)
            Fail("answer", "the new sound " + uuid + " is not among the imported records");
    const std::set<std::string> skipped(result.skipped_files.begin(), result.skipped_files.end());
    const std::string folder = input.folders[op.folderIndex % input.folders.size()] + "/";
    int32_t refused = 0;
    for(const Source* source : reached)
    {
        if(source->kind != Source::Sound || Unreadable(*source))
            continue;
        if(RefusedTexts(*source))
            ++refused;
        if(op.kind == Kind::ImportFolder && source->path.compare(0, folder.size(), folder) == 0 &&
           skipped.count(source->path.substr(folder.size())) != 0)
            Fail("answer", "the stored sound " + source->path + " is listed as a skipped file");
    }
    if(result.num_records_skipped < refused)
        Fail("answer", std::to_string(result.num_records_skipped) + " records skipped, " + std::to_string(refused) +
                           " sounds with a refused tag read");
    if(!result.files_waiting.empty())
        Fail("answer", "files waiting with nothing in their way: " + result.files_waiting.front());
}

// What a duplicate answered: for each row asked, in order, a user's sound's copy (its new row's id and UUID), or
// for a bank's or collection's row, which has no file of its own, a failure.
void CheckDuplicateAnswer(const Answer& answer, const Fuzz::LibrarySnapshot& before, const Fuzz::LibrarySnapshot& after)
{
    const Orvane::SoundLibraryBase::DuplicateResult& copies = answer.copies;
    if(copies.result_id.size() != answer.copied.size() || copies.result_uuid.size() != answer.copied.size())
    {
        Fail("answer", std::to_string(copies.result_id.size()) + " copies answered for " +
                           std::to_string(answer.copied.size()) + " rows");
        return;
    }
    const std::map<int64_t, std::string> sources = UuidsById(before);
    std::vector<int64_t> failed;
    for(size_t k = 0; k < answer.copied.size(); ++k)
    {
        const std::string& source = sources.at(answer.copied[k]);
        if(before.rows.at(source).row.owner != Fuzz::ModelOwner::User)
        {
            failed.push_back(answer.copied[k]);
            if(copies.result_id[k] != 0 || !copies.result_uuid[k].isNull())
                Fail("answer", "a copy of row " + std::to_string(answer.copied[k]) + ", which has no file");
            continue;
        }
        const std::string uuid = UuidText(copies.result_uuid[k]);
        const auto copy = after.rows.find(uuid);
        if(copies.result_id[k] == 0 || before.rows.count(uuid) != 0 || copy == after.rows.end() ||
           copy->second.rowId != copies.result_id[k])
            Fail("answer", "the copy of row " + std::to_string(answer.copied[k]) + " answered as row " +
                               std::to_string(copies.result_id[k]) + " " + uuid + ", which is no new row of that id");
    }
    if(copies.failed_id != failed)
        Fail("answer", std::to_string(copies.failed_id.size()) + " copies failed, " + std::to_string(failed.size()) +
                           " rows without a file asked");
}

// The rows an edit or delete picks: those of its row set, of its data types, or of its informations' UUIDs.
Orvane::SparseSet<int64_t> PickedBy(const Operation& op, const Fuzz::LibrarySnapshot& before)
{
    if(op.kind != Kind::DeleteType && op.kind != Kind::ObjectInfo)
        return PickedRows(op, before);
    Orvane::SparseSet<int64_t> rows;
    for(const auto& [uuid, row] : before.rows)
        if((op.kind == Kind::DeleteType &&
            std::find(op.types.begin(), op.types.end(), row.row.type) != op.types.end()) ||
           (op.kind == Kind::ObjectInfo &&
            std::any_of(op.infos.begin(), op.infos.end(),
                        [&, &uuid = uuid](const InfoEdit& edit) { return edit.uuid == uuid; })))
            rows.AddRange({row.rowId, row.rowId + 1});
    return rows;
}

// What UpdateObjectInfo(s) answered: the row ids of the rows it updated.
void CheckObjectInfoAnswer(const Operation& op, const Answer& answer, const Fuzz::ModelOutcome& outcome,
                           const Fuzz::LibrarySnapshot& after)
{
    if(!answer.ok && op.single)
        return;
    Orvane::SparseSet<int64_t> expected;
    for(const auto& [uuid, options] : outcome.choices)
        if(after.rows.count(uuid) != 0)
            expected.AddRange({after.rows.at(uuid).rowId, after.rows.at(uuid).rowId + 1});
    if(answer.updated.Size() != expected.Size())
        Fail("answer", "the updated rows answered are " + std::to_string(answer.updated.Size()) + " rows, " +
                           std::to_string(expected.Size()) + " were updated");
    for(int k = 0; k < expected.GetNumRanges(); ++k)
        for(int64_t id = expected.GetRange(k).start; id < expected.GetRange(k).end; ++id)
            if(!answer.updated.Contains(id))
                Fail("answer", "row " + std::to_string(id) + " was updated but not answered");
}

// What an export answered: each row's stored file as it lies in the library (with its rating read as 0 when asked),
// up to the first row without a file of its own, where it answers failure.
void CheckExportAnswer(const Operation& op, const Answer& answer, const Fuzz::LibrarySnapshot& before,
                       const Fuzz::LibrarySnapshot& after)
{
    // A row exports when its id names the same sound as when it was picked (not after a rebuild, which gives it to
    // no sound), and it has a file of its own.
    const std::map<int64_t, std::string> uuids = UuidsById(after), picked = UuidsById(before);
    const auto exports = [&](int64_t id)
    {
        const auto now = uuids.find(id), then = picked.find(id);
        return now != uuids.end() && then != picked.end() && now->second == then->second &&
               after.rows.at(now->second).hasOwnFile;
    };
    size_t exportable = 0;
    while(exportable < answer.exportedRows.size() && exports(answer.exportedRows[exportable]))
        ++exportable;
    const bool all = exportable == answer.exportedRows.size();
    if(answer.ok != all)
        Fail("answer",
             std::string("the export answered ") + (answer.ok ? "success" : "failure") + " where row " +
                 std::to_string(exportable < answer.exportedRows.size() ? answer.exportedRows[exportable] : 0) +
                 (all ? " and every other has a file" : " has no file of its own"));
    if(!op.single && answer.exported.size() != answer.exportedRows.size())
        Fail("answer", std::to_string(answer.exported.size()) + " buffers exported for " +
                           std::to_string(answer.exportedRows.size()) + " rows");
    for(size_t k = 0; k < std::min(exportable, answer.exported.size()); ++k)
    {
        const Fuzz::LibraryRow& row = after.rows.at(uuids.at(answer.exportedRows[k]));
        const std::string& buffer = answer.exported[k];
        bool same = buffer == row.fileBytes;
        if(!same && op.excludeRating && row.row.rating != 0)
        {
            // The stored messages as they are, the object information with its rating 0.
            VelkProtocolMessage::ObjectInfo stored, exported;
            same = Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(row.fileBytes, &stored) &&
                   Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &exported) &&
                   PartsOf(buffer).body == row.fileBody && exported.rating() == 0 &&
                   (stored.set_rating(0), stored.SerializeAsString() == exported.SerializeAsString());
        }
        if(!same)
            Fail("answer", "the export of row " + std::to_string(answer.exportedRows[k]) + " (" +
                               std::to_string(buffer.size()) + " bytes) is not its stored file (" +
                               std::to_string(row.fileBytes.size()) + " bytes)" +
                               (op.excludeRating ? " with its rating read as 0" : ""));
    }
}

/** What the library tells its listeners during one operation, in order, with what a listener reads of those rows
    when it is told (their data type and information by row id). */
class Announcements : public Orvane::SoundLibraryBase::Listener
{
public:
    struct Told
    {
        char kind; // 'a'dded, 'c'hanged, 'r'emoved
        Orvane::SparseSet<int64_t> rows;
        std::map<int64_t, std::string> read;
    };
    std::vector<Told> told;

    explicit Announcements(Orvane::SoundLibrary& library) : library(library) { library.listeners.Add(this); }
    ~Announcements() override { library.listeners.Remove(this); }

    void SoundLibrarySoundAdded(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'a', rows, Read(rows)});
    }
    void SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'c', rows, Read(rows)});
    }
    void SoundLibrarySoundRemoved(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'r', rows, Read(rows)});
    }

    // The rows of the set as a listener reads them.
    std::map<int64_t, std::string> Read(const Orvane::SparseSet<int64_t>& rows) const
    {
        google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
        library.ReadRecords(rows, records);
        std::map<int64_t, std::string> read;
        for(const Orvane::SoundDatabase::Record& record : records)
            read[record.id()] = std::to_string(record.data_type()) + " " + record.info().SerializeAsString();
        return read;
    }

    // How many times the row was told of as the kind.
    int Count(char kind, int64_t id) const
    {
        return static_cast<int>(std::count_if(told.begin(), told.end(),
                                              [&](const Told& entry)
                                              { return entry.kind == kind && entry.rows.Contains(id); }));
    }
    // Whether the row was last told added or removed; nullopt when never. (An import tells the rows it changed at its
    // end, also one that a bank or collection read later in its walk took away and told removed.)
    std::optional<bool> LastTold(int64_t id) const
    {
        std::optional<bool> there;
        for(const Told& entry : told)
            if(entry.kind != 'c' && entry.rows.Contains(id))
                there = entry.kind == 'a';
        return there;
    }

private:
    Orvane::SoundLibrary& library;
};

// What the listeners were told against what the operation did: nothing after a refusal; every row added, removed
// or changed told so, each once (added rows may be told again by an import that reads banks: each bank's import
// tells the run's added rows so far); the last word on a row is whether it is there; edits and deletes tell only of
// their rows, imports remove only rows of banks and collections.
void CheckAnnouncements(const Operation& op, const Answer& answer, const Announcements& announcements,
                        const Fuzz::LibrarySnapshot& before, const Fuzz::LibrarySnapshot& after)
{
    // Told once committed: an added row reads when told, and every row told added or changed reads as it is now;
    // a row told removed does not read, unless the operation added it anew under the same id and says so.
    for(size_t k = 0; k < announcements.told.size(); ++k)
    {
        const Announcements::Told& entry = announcements.told[k];
        if(entry.kind == 'a' && static_cast<int64_t>(entry.read.size()) != entry.rows.Size())
            Fail("notifications", "told added " + std::to_string(entry.rows.Size()) + " rows of which " +
                                      std::to_string(entry.read.size()) + " read when told");
        if(entry.kind == 'r')
        {
            for(const auto& [id, row] : entry.read)
                if(std::none_of(announcements.told.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                announcements.told.end(),
                                [&, id = id](const Announcements::Told& later)
                                { return later.kind == 'a' && later.rows.Contains(id); }))
                    Fail("notifications", "row " + std::to_string(id) + " told removed still read when told");
            continue;
        }
        Orvane::SparseSet<int64_t> rows;
        for(const auto& [id, row] : entry.read)
            rows.AddRange({id, id + 1});
        const std::map<int64_t, std::string> now = announcements.Read(rows);
        for(const auto& [id, row] : entry.read)
            if(now.count(id) == 0 || now.at(id) != row)
                Fail("notifications", "row " + std::to_string(id) + " told " +
                                          (entry.kind == 'a' ? "added" : "changed") +
                                          " read otherwise when told than after the operation");
    }
    // ImportFromBuffers tells of the buffers imported before the one that failed.
    if(!answer.ok && op.kind != Kind::Buffers)
    {
        if(!announcements.told.empty())
            Fail("notifications", std::string("the listeners were told of changes after a failure: first ") +
                                      (announcements.told.front().kind == 'a'   ? "added"
                                       : announcements.told.front().kind == 'c' ? "changed"
                                                                                : "removed") +
                                      ", " + std::to_string(announcements.told.front().rows.Size()) + " rows");
        return;
    }
    const bool rebuild = op.kind == Kind::Rebuild;
    const bool readsBanks = op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile || rebuild;
    const bool picks = op.kind == Kind::Rename || op.kind == Kind::Tag || op.kind == Kind::Untag ||
                       op.kind == Kind::Metadata || op.kind == Kind::Delete || op.kind == Kind::DeleteType ||
                       op.kind == Kind::ObjectInfo;
    const Orvane::SparseSet<int64_t> picked = picks ? PickedBy(op, before) : Orvane::SparseSet<int64_t>();
    // A remap rewrites references inside stored messages: a refresh of pooled objects, not a change of a row.
    const bool fileChangesTold = op.kind != Kind::Remap;
    const std::map<int64_t, std::string> was = UuidsById(before), is = UuidsById(after);
    std::set<int64_t> ids;
    for(const auto& [id, uuid] : was)
        ids.insert(id);
    for(const auto& [id, uuid] : is)
        ids.insert(id);
    for(const int64_t id : ids)
    {
        const auto then = was.find(id), now = is.find(id);
        const std::string row = "row " + std::to_string(id);
        const bool same = then != was.end() && now != is.end() && then->second == now->second;
        const int added = announcements.Count('a', id), changed = announcements.Count('c', id),
                  removed = announcements.Count('r', id);
        if((!readsBanks && added > 1) || changed > 1 || removed > 1)
            Fail("notifications", row + " told added " + std::to_string(added) + ", changed " +
                                      std::to_string(changed) + " and removed " + std::to_string(removed) + " times");
        if(const std::optional<bool> last = announcements.LastTold(id); last && *last != (now != is.end()))
            Fail("notifications", row + " last told " + (*last ? "added" : "removed") + ", but it is " +
                                      (now != is.end() ? "there" : "gone"));
        if(now != is.end() && (rebuild || !same) && added == 0)
            Fail("notifications", row + " (" + now->second + ") is new and was not told added");
        // The rows of a collection's earlier version go untold when it is imported anew: its import does not tell them.
        const bool collectionItem =
            then != was.end() && before.rows.at(then->second).row.owner == Fuzz::ModelOwner::Collection;
        if(now == is.end() && !rebuild && !(readsBanks && collectionItem) && removed == 0)
            Fail("notifications", row + " (" + then->second + ") is gone and was not told removed");
        if(same && added + changed == 0 &&
           (!Fuzz::DifferenceOf(before.rows.at(then->second).row, after.rows.at(now->second).row).empty() ||
            (fileChangesTold && before.rows.at(then->second).fileBytes != after.rows.at(now->second).fileBytes)))
            Fail("notifications", row + " (" + now->second + ") changed and was not told so");
        if(picks && (changed + removed) != 0 && !picked.Contains(id))
            Fail("notifications", row + " was told changed or removed, but the operation did not pick it");
        if(readsBanks && removed != 0 && then != was.end() &&
           before.rows.at(then->second).row.owner == Fuzz::ModelOwner::User)
            Fail("notifications", row + ", a user's sound, was told removed by an import");
    }
}

// Every bank multisample whose bank is loaded resolves to itself.
void CheckResolution(const Fuzz::LibrarySnapshot& snapshot)
{
    Orvane::SampleBankManager& registry = Space().GetContext()->GetSampleBankManager();
    for(const auto& [uuid, row] : snapshot.rows)
    {
        if(row.row.owner != Fuzz::ModelOwner::Bank)
            continue;
        const Orvane::MultiSampleBase* multiSample = registry.GetMultiSample(UuidOf(uuid));
        if(multiSample != nullptr && UuidText(multiSample->GetUuid()) != uuid)
            Fail("resolution", "the multisample " + uuid + " of bank " + std::to_string(row.row.ownerNumber) +
                                   " resolves to another one, " + UuidText(multiSample->GetUuid()) + " named '" +
                                   multiSample->GetMultiSampleName() + "'");
    }
}

// No symbolic link in the library's folders, and no file of the library with another name: a change made through
// that name would change the library's file.
void CheckNoLinks()
{
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        if(it->is_symlink(error))
            Fail("links", "a symbolic link in the library: " + it->path().string() + " -> " +
                              fs::read_symlink(it->path(), error).string());
        struct stat status
        {
        };
        if(::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1)
            Fail("links", "a library file with " + std::to_string(status.st_nlink) + " names: " + it->path().string());
    }
}

// Where a run's journal is lost, the library sets the files no readable journal accounts for aside in a folder of
// the library whose name ends in ".staged", and says so: a moved source kept there is not lost.
bool movedMayBeSetAside = false;

// The bytes of every file set aside in the library, by path.
std::map<std::string, std::string> SetAsideFiles()
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        const std::string folder = it->path().parent_path().filename().string();
        if(it->is_regular_file(error) && folder.size() > 7 && folder.compare(folder.size() - 7, 7, ".staged") == 0)
        {
            std::ifstream in(it->path(), std::ios::binary);
            files[it->path().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return files;
}

// The user's files: unchanged, except a regular source that a move imported and that is now in the library.
void CheckOutside(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                  const Input& input, const std::set<std::string>& movable, const Fuzz::LibrarySnapshot& snapshot,
                  bool addedRowsMayGo)
{
    bool newRows = false; // rows of new UUIDs: a sound moved in under a UUID of its own
    for(const auto& [uuid, row] : snapshot.rows)
        newRows = newRows || (input.model.rows.count(uuid) == 0 && row.hasOwnFile);
    for(const auto& [path, entry] : before)
    {
        const auto found = after.find(path);
        if(found != after.end() && found->second == entry)
            continue;
        if(found == after.end() && movable.count(path) != 0)
        {
            // Moved: its bytes must be in the library now.
            const std::string bytes = entry.substr(5);
            bool inLibrary = false;
            for(const Source& source : input.sources)
                if(source.path == path)
                {
                    if(source.kind == Source::Bank)
                        inLibrary = snapshot.bankFiles.count(source.number) != 0 &&
                                    snapshot.bankFiles.at(source.number) == bytes;
                    else if(source.kind == Source::Collection)
                        inLibrary = snapshot.collectionFiles.count(source.number) != 0 &&
                                    snapshot.collectionFiles.at(source.number) == bytes;
                    else if(source.kind == Source::Sound)
                        inLibrary =
                            (snapshot.rows.count(source.uuid) != 0 && snapshot.rows.at(source.uuid).hasOwnFile) ||
                            newRows;
                }
            if(inLibrary || addedRowsMayGo) // a delete beside the move may have taken what it moved in
                continue;
            if(movedMayBeSetAside)
            {
                const std::map<std::string, std::string> aside = SetAsideFiles();
                if(std::any_of(aside.begin(), aside.end(), [&](const auto& file) { return file.second == bytes; }))
                    continue;
            }
            Fail("outside", "the moved file " + path + " is gone and not in the library");
            continue;
        }
        Fail("outside", "the user's " + path + (found == after.end() ? " is gone" : " changed") + " (was " +
                            entry.substr(0, 60) + ")");
    }
    for(const auto& [path, entry] : after)
        if(before.count(path) == 0)
            Fail("outside", "a new entry among the user's files: " + path);
}

// The heap an operation takes at most, where the sanitizer allocator tells (the fuzz build); nothing elsewhere.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void CountAllocation(const volatile void*, size_t size)
{
    const long long live = liveBytes += static_cast<long long>(size);
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while(live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed))
    {
    }
}

void CountRelease(const volatile void* pointer)
{
    if(pointer != nullptr)
        liveBytes -= static_cast<long long>(__sanitizer_get_allocated_size(pointer));
}

bool HeapCounted()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease) != 0;
    return installed;
}

// The processor time the calling thread spent in its own code: the operation's work, not that of the sanitizers'
// threads, nor the kernel's time for page faults and reclaim that a busy machine and a large heap make long.
double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// The first row id of the library's last rebuild as the model knows it (1 when none): a read of every row asks for the
// ids from there on, since the library refuses a request that names an id given before the rebuild.
int64_t everyRowFrom = 1;

// The checks after an operation that ran in this process or whose run ended before set-up here: the library is one
// of the outcomes. What it holds now, which the model takes.
Fuzz::LibrarySnapshot CheckAfter(const std::vector<Fuzz::ModelOutcome>& outcomes, Input& input,
                                 const std::map<std::string, std::string>& userBefore,
                                 const std::set<std::string>& movable)
{
    Orvane::SoundLibrary& library = *Space().library;
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(library);
    if(!problems.empty())
        Fail("consistency", Orvane::DatabaseTest::ProblemsText(problems));
    CheckNoLinks();
    const Fuzz::LibrarySnapshot after = Snapshot(library);
    const bool addedRowsMayGo = std::any_of(outcomes.begin(), outcomes.end(),
                                            [](const Fuzz::ModelOutcome& outcome) { return outcome.addedRowsMayGo; });
    std::map<std::string, std::string> userAfter = UserEntries();
    CheckOutside(userBefore, userAfter, input, movable, after, addedRowsMayGo);
    if(const std::string difference = input.model.CompareAny(outcomes, after); !difference.empty())
        Fail("model", difference);
    CheckResolution(after);
    input.model.Adopt(after, std::any_of(outcomes.begin(), outcomes.end(),
                                         [](const Fuzz::ModelOutcome& outcome) { return outcome.membersFromFiles; }));
    everyRowFrom = std::max<int64_t>(1, input.model.firstRebuiltId);
    input.units = std::max(input.units, after.rows.size());
    input.checkedLibrary = after;
    input.checkedUserEntries = std::move(userAfter);
    return after;
}

// The sources a move may take away: the regular files among those the import reaches.
std::set<std::string> Movable(const Operation& op, const Input& input)
{
    std::set<std::string> movable;
    if(!op.move || (op.kind != Kind::ImportFolder && op.kind != Kind::ImportFile))
        return movable;
    for(const Source* source : ReachedSources(op, input))
        if(!source->viaLink)
            movable.insert(source->path);
    return movable;
}
} // namespace
