/*
 * Checks a sound library against a model of what an operation may have left in it and reports the
 * first disagreement as text, an empty text meaning agreement. The model holds the rows, the bank
 * and collection files and the row ids as last adopted. Edited, RemapTables with Remapped, and
 * Beside build the allowed outcomes; Compare or CompareAny sets them against a snapshot, first
 * through CompareMembers for rows that follow from files, then row by row. Adopt makes a snapshot
 * the new starting state, so it belongs after the comparison, which needs the old one.
 */
#include "SoundLibraryModel.h"

#include <algorithm>

namespace Fuzz
{
namespace
{
// Each text is cut to 40 bytes, so two that differ only further on look the same in a report. An
// empty list gives "()".
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined = "(";
    for(size_t k = 0; k < texts.size(); ++k)
        joined += (k == 0 ? "'" : ", '") + texts[k].substr(0, 40) + "'";
    return joined + ")";
}

// The default branch also takes owner values without a case of their own, so a new kind of owner
// would be reported as a collection item until it gets one.
const char* OwnerText(ModelOwner owner)
{
    switch(owner)
    {
    case ModelOwner::User:
        return "a user's sound";
    case ModelOwner::Bank:
        return "a bank multisample";
    default:
        return "a collection item";
    }
}

// A "?" stands for a name or tags the model does not know, which DifferenceOf leaves uncompared.
std::string Describe(const std::optional<ModelSound>& sound)
{
    if(!sound)
        return "no row";
    return std::string(OwnerText(sound->owner)) + " named '" + (sound->nameKnown ? sound->name.substr(0, 40) : "?") +
           "' tagged " + (sound->tagsKnown ? Joined(sound->tags) : "?");
}

// Whether the library's row is the expected one, with the file it must have; otherwise what differs. With anyRowId
// the row may have a new id (the table was rebuilt).
std::string Mismatch(const std::optional<ModelSound>& expected, const LibraryRow* actual, bool anyRowId)
{
    // Expecting nothing is a condition too: the row must be gone, and finding one is a mismatch.
    if(!expected)
        return actual == nullptr ? std::string() : "a row that must not be there";
    if(actual == nullptr)
        return "no row";
    const std::string difference = DifferenceOf(*expected, actual->row);
    if(!difference.empty())
        return difference;
    // An expected id of 0 accepts any id. Any other id must be kept, since a row with a new id is
    // not the same row edited in place.
    if(!anyRowId && expected->rowId != 0 && expected->rowId != actual->rowId)
        return "row id " + std::to_string(actual->rowId) + " instead of " + std::to_string(expected->rowId);
    // Rows of banks and collections have no file of their own to check; CompareMembers compares
    // the files they come from.
    if(expected->owner != ModelOwner::User)
        return std::string();
    if(!actual->hasOwnFile)
        return "no file of its own";
    if(!actual->fileAgrees)
        return "a file whose object information is not the row's";
    // The file checks run from strict to loose, and each applies only while the expectation still
    // holds that part. Edited drops the bytes, and for a rename the body too, which leaves
    // unnamedBody to catch a change beyond the name.
    if(expected->bytes && *expected->bytes != actual->fileBytes)
        return "a file whose bytes changed (" + std::to_string(expected->bytes->size()) + " bytes expected, " +
               std::to_string(actual->fileBytes.size()) + " found)";
    if(expected->body && *expected->body != actual->fileBody)
        return "a file whose stored messages beside the object information changed (" +
               std::to_string(expected->body->size()) + " bytes expected, " + std::to_string(actual->fileBody.size()) +
               " found)";
    if(expected->unnamedBody && *expected->unnamedBody != actual->fileBodyUnnamed)
        return "a file whose stored messages changed beyond the name inside them";
    // A file whose stored message has no name passes; only a name that is there must equal the
    // row's.
    if(expected->storedNameFollows && actual->fileStoredName && *actual->fileStoredName != actual->row.name)
        return "a file whose stored message is named '" + actual->fileStoredName->substr(0, 40) +
               "' instead of the row's name";
    return std::string();
}

// Whether the library's row is one of the options (or gone where it may go); otherwise what the first option
// finds different, with what it expected.
std::optional<std::string> MismatchOfAll(const std::vector<std::optional<ModelSound>>& options, const LibraryRow* row,
                                         bool mayGo, bool anyRowId)
{
    // A missing row passes here even when none of the options is an empty one.
    if(mayGo && row == nullptr)
        return std::nullopt;
    std::string first;
    // One fitting option is enough, while an empty list fits nothing. The report quotes the first
    // option alone, so put the likeliest one first.
    for(const std::optional<ModelSound>& option : options)
    {
        const std::string mismatch = Mismatch(option, row, anyRowId);
        if(mismatch.empty())
            return std::nullopt;
        if(first.empty())
            first = mismatch + " (expected " + Describe(option) + ")";
    }
    return first;
}

// The decimal value of digits with "," as thousands separator; false for anything else, for no digit, and for
// numbers too large to count on.
bool ParseNameNumber(const std::string& text, uint64_t& value)
{
    // The value is written even when the result is false, and UniqueName relies on that for
    // numbers that are too large.
    value = 0;
    bool anyDigit = false;
    for(const char c : text)
    {
        // Commas are skipped wherever they stand: "1,000" and "10,00" both read as 1000, while a
        // lone "," has no digit and is refused.
        if(c == ',')
            continue;
        if(c < '0' || c > '9')
            return false;
        // The value is below 10^18 before each step, so ten times it plus nine still fits 64 bits,
        // and the limit is tested before it can wrap around.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if(value >= 1000000000000000000ull)
            return false;
        anyDigit = true;
    }
    return anyDigit;
}
} // namespace

// Stops at the first difference, in a fixed order. Row ids and file contents are not looked at
// here; Mismatch adds those.
std::string DifferenceOf(const ModelSound& expected, const ModelSound& actual)
{
    if(expected.owner != actual.owner)
        return std::string("owner: ") + OwnerText(actual.owner) + " instead of " + OwnerText(expected.owner);
    if(expected.type != actual.type)
        return "data type " + std::to_string(actual.type) + " instead of " + std::to_string(expected.type);
    if(expected.nameKnown && expected.name != actual.name)
        return "name '" + actual.name.substr(0, 40) + "' instead of '" + expected.name.substr(0, 40) + "'";
    if(expected.tagsKnown && expected.tags != actual.tags)
        return "tags " + Joined(actual.tags) + " instead of " + Joined(expected.tags);
    if(expected.genres != actual.genres)
        return "genres " + Joined(actual.genres) + " instead of " + Joined(expected.genres);
    if(expected.author != actual.author)
        return "author '" + actual.author + "' instead of '" + expected.author + "'";
    if(expected.rating != actual.rating)
        return "rating " + std::to_string(actual.rating) + " instead of " + std::to_string(expected.rating);
    // Position, reference and bank name count only for a bank's row. A collection's row is held to
    // its number alone, as CollectionRow sets no position or collection name.
    if(expected.owner == ModelOwner::Bank)
    {
        if(expected.ownerNumber != actual.ownerNumber || expected.index != actual.index ||
           expected.reference != actual.reference)
            return "bank " + std::to_string(actual.ownerNumber) + " position " + std::to_string(actual.index) +
                   " reference " + actual.reference + " instead of bank " + std::to_string(expected.ownerNumber) +
                   " position " + std::to_string(expected.index) + " reference " + expected.reference;
        if(expected.collectionName != actual.collectionName)
            return "bank name '" + actual.collectionName + "' instead of '" + expected.collectionName + "'";
    }
    if(expected.owner == ModelOwner::Collection && expected.ownerNumber != actual.ownerNumber)
        return "collection " + std::to_string(actual.ownerNumber) + " instead of " +
               std::to_string(expected.ownerNumber);
    return std::string();
}

// Builds the row from the file version alone and sets no row id or file contents. The index must
// be below the number of members; it is not checked.
ModelSound SoundLibraryModel::BankRow(const ModelFileVersion& bank, size_t index)
{
    ModelSound sound;
    sound.type = 2;
    sound.owner = ModelOwner::Bank;
    sound.ownerNumber = bank.number;
    sound.name = bank.members[index].name;
    sound.tags = {"UserBank"};
    sound.author = "Velk"; // a flat multisample without an author of its own reads as the maker's
    sound.reference = bank.members[index].reference;
    sound.collectionName = bank.name;
    sound.index = static_cast<uint32_t>(index);
    return sound;
}

// Data type and tags come from the collection's version here, where BankRow uses fixed ones.
ModelSound SoundLibraryModel::CollectionRow(const ModelFileVersion& collection, size_t index)
{
    ModelSound sound;
    sound.type = collection.type;
    sound.owner = ModelOwner::Collection;
    sound.ownerNumber = collection.number;
    sound.name = collection.members[index].name;
    sound.tags = collection.members[index].tags;
    return sound;
}

// Reads the model's rows, so during a comparison these are the members from before the operation,
// not those in the snapshot.
std::vector<std::string> SoundLibraryModel::MembersOf(ModelOwner owner, uint32_t number) const
{
    std::vector<std::string> members;
    for(const auto& [uuid, sound] : rows)
        if(sound.owner == owner && sound.ownerNumber == number)
            members.push_back(uuid);
    return members;
}

// The rows of the banks and collections whose files may have changed follow the version of the file in place:
// each member's row, unless its UUID is another owner's row, and no row of an earlier version's member.
std::string SoundLibraryModel::CompareMembers(const ModelOutcome& outcome, const LibrarySnapshot& actual,
                                              std::map<std::string, bool>& settled) const
{
    // Lets one loop serve banks and collections. It holds references into the model, the snapshot
    // and the outcome, so it must not outlive this call.
    struct Kind
    {
        ModelOwner owner;
        const std::map<uint32_t, std::string>& before;
        const std::map<uint32_t, std::string>& after;
        const std::map<std::string, ModelFileVersion>& versions;
        const std::set<uint32_t>& mayChange;
        const char* what;
    };
    const Kind kinds[] = {{ModelOwner::Bank, bankFiles, actual.bankFiles, bankVersions, outcome.banksMayChange, "bank"},
                          {ModelOwner::Collection, collectionFiles, actual.collectionFiles, collectionVersions,
                           outcome.collectionsMayChange, "collection"}};
    for(const Kind& kind : kinds)
    {
        // The numbers whose files and rows are judged by file version. A rebuild reads every file
        // in place, so all of those join the ones an import may have changed.
        std::set<uint32_t> numbers = kind.mayChange;
        if(outcome.membersFromFiles)
            for(const auto& [number, bytes] : kind.after)
                numbers.insert(number);
        // The other files stay as they are.
        std::set<uint32_t> present;
        // Both sides are gathered, so that a file that vanished and one that newly appeared are
        // both seen.
        for(const auto& [number, bytes] : kind.before)
            present.insert(number);
        for(const auto& [number, bytes] : kind.after)
            present.insert(number);
        for(const uint32_t number : present)
        {
            if(numbers.count(number) != 0)
                continue;
            const auto before = kind.before.find(number);
            const auto after = kind.after.find(number);
            if(before == kind.before.end() || after == kind.after.end() || before->second != after->second)
                return std::string("the file of ") + kind.what + " " + std::to_string(number) +
                       (after == kind.after.end() ? " is gone" : " changed") + " although nothing imported it";
        }
        for(const uint32_t number : numbers)
        {
            const auto before = kind.before.find(number);
            const auto after = kind.after.find(number);
            // Missing before and after is allowed: an import that may write this file need not
            // have written it. A file that was there must stay.
            if(after == kind.after.end())
            {
                if(before != kind.before.end())
                    return std::string("the file of ") + kind.what + " " + std::to_string(number) + " is gone";
                continue;
            }
            // The file's bytes are themselves the key to its version, so contents never recorded
            // as written cannot be judged and fail.
            const auto version = kind.versions.find(after->second);
            if(version == kind.versions.end())
                return std::string("the file of ") + kind.what + " " + std::to_string(number) +
                       " is none of the versions written (" + std::to_string(after->second.size()) + " bytes)";
            // The same bytes again: the import may have taken the file anew or skipped it.
            const bool mayKeepRows =
                !outcome.membersFromFiles && before != kind.before.end() && before->second == after->second;
            // Starts with the members from before, each allowed to be gone; the members the file
            // lists get their options below. If the old version listed A and B and the new one B
            // and C, A must have no row while B and C get the file's rows.
            std::map<std::string, std::vector<std::optional<ModelSound>>> allowed;
            for(const std::string& uuid : MembersOf(kind.owner, number))
            {
                allowed[uuid].push_back(std::nullopt);
                if(mayKeepRows)
                    allowed[uuid].push_back(rows.at(uuid));
            }
            const ModelFileVersion& members = version->second;
            for(size_t index = 0; index < members.members.size(); ++index)
            {
                const std::string& uuid = members.members[index].uuid;
                // For a member new to this file the lookup adds an empty list. The reference stays
                // valid while other entries are added, as a std::map does not move its elements.
                std::vector<std::optional<ModelSound>>& options = allowed[uuid];
                const auto existing = rows.find(uuid);
                // The same number is not enough to be the same owner: bank 7 and collection 7 are
                // two owners.
                const bool othersRow = existing != rows.end() && !(existing->second.owner == kind.owner &&
                                                                   existing->second.ownerNumber == number);
                // Contested means that the outcome itself also lists ends for this UUID, so the
                // file is not the only thing deciding its row.
                const bool contested = outcome.choices.count(uuid) != 0;
                const ModelSound fromFile =
                    kind.owner == ModelOwner::Bank ? BankRow(members, index) : CollectionRow(members, index);
                // A rebuild reads the bank files in their folder's listing order: an id that the files of several
                // banks list goes to the bank read first, whichever owned it before. So does an id without a row
                // that several banks an import reads list.
                std::vector<ModelSound> rivals;
                // If banks 5 and 9 both list X and a rebuild runs, X may end as the row of either,
                // so bank 9's version of X is a rival while bank 5 is checked, and the other way
                // round. In an ordinary import this holds only when X had no row and bank 9 may
                // change too.
                if((outcome.membersFromFiles || existing == rows.end()) && kind.owner == ModelOwner::Bank)
                    for(const auto& [other, bytes] : kind.after)
                    {
                        const auto rival = kind.versions.find(bytes);
                        if(other == number || rival == kind.versions.end() ||
                           (!outcome.membersFromFiles && kind.mayChange.count(other) == 0))
                            continue;
                        for(size_t k = 0; k < rival->second.members.size(); ++k)
                            if(rival->second.members[k].uuid == uuid)
                                rivals.push_back(BankRow(rival->second, k));
                    }
                if(othersRow || contested)
                {
                    // Another owner's row keeps it; one the same run brings may go either way.
                    options.clear();
                    // Without a row from before, the UUID may also end without one; with one,
                    // losing it is accepted only if a choice says so.
                    if(existing != rows.end())
                    {
                        options.push_back(existing->second);
                        // Its owner's file, read again with the same bytes, may have made it anew.
                        const ModelSound& owned = existing->second;
                        const auto ownerBefore = kind.before.find(owned.ownerNumber);
                        const auto ownerAfter = kind.after.find(owned.ownerNumber);
                        // The owner must be of this kind because the numbers and both file maps
                        // hold this kind only. Its file must also have been open to change yet
                        // hold the same bytes, or nothing could have made the row anew.
                        if(owned.owner == kind.owner && !outcome.membersFromFiles &&
                           numbers.count(owned.ownerNumber) != 0 && ownerBefore != kind.before.end() &&
                           ownerAfter != kind.after.end() && ownerBefore->second == ownerAfter->second)
                        {
                            ModelSound anew = owned;
                            // With the id at 0, Mismatch accepts whatever id the remade row was
                            // given.
                            anew.rowId = 0;
                            options.push_back(anew);
                        }
                    }
                    else
                        options.push_back(std::nullopt);
                    // An object information read in the same run, before or after the file: the file's row with
                    // the information's texts.
                    const auto withTexts = [&](const ModelSound& information)
                    {
                        // Owner, position and reference stay as the file gives them; only name,
                        // tags, genres, author and rating come from the information.
                        ModelSound texts = fromFile;
                        texts.name = information.name;
                        texts.nameKnown = information.nameKnown;
                        texts.tags = information.tags;
                        texts.tagsKnown = information.tagsKnown;
                        texts.genres = information.genres;
                        texts.author = information.author;
                        texts.rating = information.rating;
                        options.push_back(texts);
                    };
                    // Each listed end is allowed as it stands and also as texts laid over the
                    // file's row, because the order in which the run read the two is not known
                    // here.
                    if(contested)
                        for(const auto& choice : outcome.choices.at(uuid))
                        {
                            options.push_back(choice);
                            if(choice)
                                withTexts(*choice);
                        }
                    if(const auto informed = outcome.informedMembers.find(uuid);
                       informed != outcome.informedMembers.end() && !othersRow)
                        withTexts(informed->second);
                    // In an ordinary import, a row of another owner that nothing else in the run
                    // touches stays with it, so taking over the file's row would be an error and
                    // is left out. A rebuild settles ownership anew, so there it is allowed.
                    if(!othersRow || contested || outcome.membersFromFiles)
                        options.push_back(fromFile);
                    options.insert(options.end(), rivals.begin(), rivals.end());
                    // The steps below would clear the options just gathered.
                    continue;
                }
                // A member the file lists keeps a row: the one it had (the same bytes again) or the file's.
                if(mayKeepRows)
                    options.erase(std::remove(options.begin(), options.end(), std::nullopt), options.end());
                else
                    options.clear();
                options.push_back(fromFile);
                options.insert(options.end(), rivals.begin(), rivals.end());
            }
            // Runs after all members have added their options. The snapshot's row must fit one of
            // them, and after a rebuild it may have any id.
            for(auto& [uuid, options] : allowed)
            {
                const auto found = actual.rows.find(uuid);
                const LibraryRow* row = found == actual.rows.end() ? nullptr : &found->second;
                if(const auto mismatch = MismatchOfAll(options, row, outcome.addedRowsMayGo, outcome.membersFromFiles))
                    return std::string("row ") + uuid + " of " + kind.what + " " + std::to_string(number) + ": " +
                           *mismatch;
                // Compare skips settled rows; it would otherwise hold them to their state before
                // the operation.
                settled[uuid] = true;
            }
        }
    }
    return std::string();
}

std::string SoundLibraryModel::Compare(const ModelOutcome& outcome, const LibrarySnapshot& actual) const
{
    // Only the presence of a UUID matters here. CompareMembers must fill it first, because the
    // checks below tell by it which rows are already judged.
    std::map<std::string, bool> settled;
    const std::string members = CompareMembers(outcome, actual, settled);
    if(!members.empty())
        return members;

    std::set<std::string> uuids;
    for(const auto& [uuid, sound] : rows)
        uuids.insert(uuid);
    // The outcome may name UUIDs the model has no row for, such as a sound added under an id known
    // beforehand.
    for(const auto& [uuid, options] : outcome.choices)
        uuids.insert(uuid);
    for(const std::string& uuid : uuids)
    {
        if(settled.count(uuid) != 0)
            continue;
        const auto found = actual.rows.find(uuid);
        const LibraryRow* row = found == actual.rows.end() ? nullptr : &found->second;
        const auto choice = outcome.choices.find(uuid);
        std::vector<std::optional<ModelSound>> options;
        // The choices replace the row from before instead of adding to it: if it may also stay
        // unchanged, that must be one of them. Without choices the row must be as it was.
        if(choice != outcome.choices.end())
            options = choice->second;
        else
            options.push_back(Known(uuid));
        // Only a row that the model did not have before may go this way; the loss of an older one
        // must be among its choices.
        const bool mayGo = outcome.addedRowsMayGo && rows.count(uuid) == 0;
        if(const auto mismatch = MismatchOfAll(options, row, mayGo, outcome.membersFromFiles))
            return "row " + uuid + ": " + *mismatch;
        settled[uuid] = true;
    }

    // A row id given before is never given again outside a rebuild: a new row, or one made anew, takes a larger one.
    if(!outcome.membersFromFiles)
        for(const auto& [uuid, row] : actual.rows)
        {
            // Both UUID and id must match for a row to count as the same. With 12 the largest id
            // given, a new row at 13 passes, while one at 12 or below reuses an id, even if the
            // row that had it is gone.
            const auto known = rows.find(uuid);
            const bool sameRow = known != rows.end() && known->second.rowId == row.rowId;
            if(!sameRow && row.rowId <= largestRowId)
                return "row " + uuid + " (" + Describe(row.row) + ") takes the id " + std::to_string(row.rowId) +
                       ", not past " + std::to_string(largestRowId) + ", the largest given before";
        }

    // A rebuild numbers its rows above every id given before it, from its first id on; the first id never goes back.
    if(actual.firstRebuiltId != firstRebuiltId &&
       (actual.firstRebuiltId < firstRebuiltId || actual.firstRebuiltId <= largestRowId))
        return "the rows' last rebuild has its first id " + std::to_string(actual.firstRebuiltId) + ", not past " +
               std::to_string(std::max(firstRebuiltId - 1, largestRowId)) + ", the largest given before";
    // With 12 the largest id given before, a new first id must be 13 or more, and a row still at
    // 12 then shows that it was not renumbered.
    for(const auto& [uuid, row] : actual.rows)
        if(row.rowId < actual.firstRebuiltId)
            return "row " + uuid + " (" + Describe(row.row) + ") has the id " + std::to_string(row.rowId) + ", below " +
                   std::to_string(actual.firstRebuiltId) + ", the first id of the rows' last rebuild";

    // Rows of new UUIDs: each one of the sounds the operation may add, once.
    std::vector<bool> used(outcome.newSounds.size(), false);
    // Counts the rows that are neither in the model nor settled.
    size_t added = 0;
    for(const auto& [uuid, row] : actual.rows)
    {
        if(settled.count(uuid) != 0 || rows.count(uuid) != 0)
            continue;
        bool matched = false;
        std::string first;
        // Each row takes the first unused sound that fits. Two equal new rows therefore need two
        // equal entries, and a third one fails.
        for(size_t k = 0; k < outcome.newSounds.size() && !matched; ++k)
        {
            if(used[k])
                continue;
            // Any id will do, since the range of new ids was checked above.
            const std::string mismatch = Mismatch(outcome.newSounds[k], &row, true);
            if(mismatch.empty())
                matched = used[k] = true;
            else if(first.empty())
                first = mismatch;
        }
        if(!matched)
            return "row " + uuid + " (" + Describe(row.row) + ") is new and none of the sounds the operation adds" +
                   (first.empty() ? std::string() : ": " + first);
        ++added;
    }
    // Sounds beyond the required number are optional: with three listed and two required, two or
    // three new rows pass.
    if(added < outcome.requiredNewSounds)
        return std::to_string(added) + " new rows instead of " + std::to_string(outcome.requiredNewSounds);
    return std::string();
}

// One fitting outcome is enough; otherwise the differences of all are joined. An empty list also
// returns an empty text, so a real check needs at least one outcome.
std::string SoundLibraryModel::CompareAny(const std::vector<ModelOutcome>& outcomes,
                                          const LibrarySnapshot& actual) const
{
    std::string differences;
    for(size_t k = 0; k < outcomes.size(); ++k)
    {
        const std::string difference = Compare(outcomes[k], actual);
        if(difference.empty())
            return difference;
        differences += (k == 0 ? "" : "; or else ") + difference;
    }
    return differences;
}

std::optional<ModelSound> SoundLibraryModel::Known(const std::string& uuid) const
{
    const auto known = rows.find(uuid);
    return known == rows.end() ? std::nullopt : std::optional<ModelSound>(known->second);
}

// Applies the change to copies, so the model stays as it was until Adopt. The copies keep their
// row ids, which means an edit must not give a row a new one. A UUID without a row makes the
// lookup throw.
ModelOutcome SoundLibraryModel::Edited(const std::vector<std::string>& uuids,
                                       const std::function<void(ModelSound&)>& change, bool renames) const
{
    ModelOutcome outcome;
    for(const std::string& uuid : uuids)
    {
        ModelSound sound = rows.at(uuid);
        change(sound);
        sound.bytes.reset(); // its object information is rewritten
        // A rename also rewrites the name inside the stored message. The body can then no longer
        // be compared whole, but the part without the name still is, and the stored name must
        // equal the row's.
        if(renames)
        {
            sound.body.reset();
            sound.storedNameFollows = true;
        }
        outcome.Allow(uuid, sound);
    }
    return outcome;
}

// Builds each assignment of sources to bank multisamples of the same name in the target banks, as
// a name may occur more than once. Two matches for one source and three for another give six
// tables, so the number multiplies with each ambiguous source.
std::vector<std::map<std::string, std::string>>
SoundLibraryModel::RemapTables(const std::map<std::string, std::string>& sources,
                               const std::set<std::string>& targets) const
{
    // Starts with one empty table: with none, the loops below would have nothing to extend. It is
    // also the result when no source finds a match.
    std::vector<std::map<std::string, std::string>> tables(1);
    for(const auto& [source, name] : sources)
    {
        std::vector<std::string> matches;
        for(const auto& [uuid, sound] : rows)
            if(sound.owner == ModelOwner::Bank && targets.count(sound.collectionName) != 0 && sound.name == name)
                matches.push_back(uuid);
        // A source without a match is left out of the tables instead of emptying the list.
        if(matches.empty())
            continue;
        std::vector<std::map<std::string, std::string>> extended;
        for(const std::map<std::string, std::string>& table : tables)
            for(const std::string& match : matches)
            {
                extended.push_back(table);
                extended.back()[source] = match;
            }
        tables = std::move(extended);
    }
    return tables;
}

// Allows each of the user's sounds the result of any table, since it is not known which one the
// library used. Sounds of banks and collections are passed over.
ModelOutcome SoundLibraryModel::Remapped(const std::vector<std::map<std::string, std::string>>& tables,
                                         const RemapRewrite& rewrite) const
{
    ModelOutcome outcome;
    for(const auto& [uuid, sound] : rows)
    {
        if(sound.owner != ModelOwner::User)
            continue;
        std::vector<std::optional<ModelSound>> ends;
        bool changes = false;
        for(const std::map<std::string, std::string>& table : tables)
        {
            // An empty result means that this table leaves the sound alone, so the sound as it
            // stands is then the end to expect.
            const std::optional<ModelSound> rewritten = rewrite(sound, table);
            changes = changes || rewritten;
            ends.push_back(rewritten ? rewritten : sound);
        }
        // When no table changes the sound it gets no choices, and Compare holds it to its old row.
        // When one of two tables changes it, both the changed and the unchanged sound are allowed.
        if(changes)
            for(const std::optional<ModelSound>& end : ends)
                outcome.Allow(uuid, end);
    }
    return outcome;
}

// Two ends are possible for operations run beside each other: the first alone took effect, or both
// did. CompareAny takes the resulting list.
std::vector<ModelOutcome> SoundLibraryModel::Beside(const ModelOutcome& first, const ModelOutcome& second,
                                                    bool secondDeleteReachesNew) const
{
    // Where both operations name the same UUID, the second one's options replace the first one's.
    ModelOutcome both = first;
    for(const auto& [uuid, options] : second.choices)
        both.choices[uuid] = options;
    both.newSounds.insert(both.newSounds.end(), second.newSounds.begin(), second.newSounds.end());
    // A delete that can reach the rows just added may remove any number of them, so none is
    // required, and addedRowsMayGo lets the named ones be missing too.
    both.requiredNewSounds = secondDeleteReachesNew ? 0 : first.requiredNewSounds + second.requiredNewSounds;
    both.banksMayChange.insert(second.banksMayChange.begin(), second.banksMayChange.end());
    both.collectionsMayChange.insert(second.collectionsMayChange.begin(), second.collectionsMayChange.end());
    both.membersFromFiles = first.membersFromFiles || second.membersFromFiles;
    both.addedRowsMayGo = secondDeleteReachesNew;
    return {first, both};
}

// Counts on from the number at the end of the name: "Bass_7" gives "Bass_8", or "Bass_9" if
// "Bass_8" is used. "Bass" and "Bass7" have no number after an underscore and give "Bass_2" and
// "Bass7_2".
std::string SoundLibraryModel::UniqueName(const std::string& name, const std::vector<std::string>& used)
{
    size_t digitsStart = name.size();
    while(digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9')
        --digitsStart;
    std::string base = name;
    uint64_t own = 0;
    // Only digits after an underscore are split off. A name of digits alone stays whole as the
    // base but still sets the number, so "12" gives "12_13".
    if(digitsStart > 0 && name[digitsStart - 1] == '_')
    {
        base = name.substr(0, digitsStart - 1);
        // The result can be ignored: no digits leave 0, and a number that is refused as too large
        // is also above the limit below, which sets it to 0.
        ParseNameNumber(name.substr(digitsStart), own);
    }
    else if(digitsStart == 0)
        ParseNameNumber(name, own);
    if(own >= 500000000000000000ull)
        own = 0; // too large to count on from
    const std::string prefix = base + "_";
    // The used names are read with thousands separators, so "Bass_1,000" takes the number 1000
    // just as "Bass_1000" does.
    std::set<uint64_t> taken;
    for(const std::string& other : used)
    {
        uint64_t value = 0;
        if(other.compare(0, prefix.size(), prefix) == 0 && ParseNameNumber(other.substr(prefix.size()), value) &&
           value > 0)
            taken.insert(value);
    }
    uint64_t number = own > 0 ? own + 1 : 2;
    while(taken.count(number) != 0)
        ++number;
    return prefix + std::to_string(number);
}

// Replaces the rows and files with those of the snapshot. The recorded file versions stay, since
// later comparisons look them up by the files' bytes.
void SoundLibraryModel::Adopt(const LibrarySnapshot& actual, bool idsGivenAnew)
{
    // Otherwise the largest id only grows: if row 12 was the last and is deleted, 12 stays on
    // record and the next row must go past it.
    if(idsGivenAnew)
        largestRowId = 0;
    for(const auto& [uuid, row] : actual.rows)
        largestRowId = std::max(largestRowId, row.rowId);
    rows.clear();
    for(const auto& [uuid, row] : actual.rows)
    {
        ModelSound sound = row.row;
        sound.rowId = row.rowId;
        // Only a user's sound with a file of its own gets file contents to compare; for other rows
        // they stay unset and are not checked.
        if(row.hasOwnFile && sound.owner == ModelOwner::User)
        {
            sound.bytes = row.fileBytes;
            sound.body = row.fileBody;
            sound.unnamedBody = row.fileBodyUnnamed;
        }
        rows[uuid] = sound;
    }
    bankFiles = actual.bankFiles;
    collectionFiles = actual.collectionFiles;
    firstRebuiltId = actual.firstRebuiltId;
}

// The ranges leave out their end. With 13 as the rebuild's first id, 12 to 13 names the old id 12
// and gives true, while 13 to 20 and -5 to 1 give false.
bool SoundLibraryModel::NamesIdBeforeRebuild(const std::vector<std::pair<int64_t, int64_t>>& ranges) const
{
    // Ids are given from 1 on: one from 1 below the rebuild's first id was given before it.
    for(const auto& [start, end] : ranges)
        if(std::max<int64_t>(start, 1) < std::min(end, firstRebuiltId))
            return true;
    return false;
}
} // namespace Fuzz
