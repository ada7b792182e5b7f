#include "SoundLibraryModel.h"

namespace Fuzz
{
namespace
{
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined = "(";
    for(size_t k = 0; k < texts.size(); ++k)
        joined += (k == 0 ? "'" : ", '") + texts[k].substr(0, 40) + "'";
    return joined + ")";
}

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

std::string Describe(const std::optional<ModelSound>& sound)
{
    if(!sound)
        return "no row";
    return std::string(OwnerText(sound->owner)) + " named '" + (sound->nameKnown ? sound->name.substr(0, 40) : "?") +
           "' tagged " + (sound->tagsKnown ? Joined(sound->tags) : "?");
}

// Whether the library's row is the expected one, with the file it must have; otherwise what differs.
std::string Mismatch(const std::optional<ModelSound>& expected, const LibraryRow* actual)
{
    if(!expected)
        return actual == nullptr ? std::string() : "a row that must not be there";
    if(actual == nullptr)
        return "no row";
    const std::string difference = DifferenceOf(*expected, actual->row);
    if(!difference.empty())
        return difference;
    if(expected->owner != ModelOwner::User)
        return std::string();
    if(!actual->hasOwnFile)
        return "no file of its own";
    if(!actual->fileAgrees)
        return "a file whose object information is not the row's";
    if(expected->bytes && *expected->bytes != actual->fileBytes)
        return "a file whose bytes changed (" + std::to_string(expected->bytes->size()) + " bytes expected, " +
               std::to_string(actual->fileBytes.size()) + " found)";
    return std::string();
}

// Whether the library's row is one of the options (or gone where rows may go); otherwise what the first option
// finds different, with what it expected.
std::optional<std::string> MismatchOfAll(const std::vector<std::optional<ModelSound>>& options,
                                         const LibraryRow* row, bool rowsMayGo)
{
    if(rowsMayGo && row == nullptr)
        return std::nullopt;
    std::string first;
    for(const std::optional<ModelSound>& option : options)
    {
        const std::string mismatch = Mismatch(option, row);
        if(mismatch.empty())
            return std::nullopt;
        if(first.empty())
            first = mismatch + " (expected " + Describe(option) + ")";
    }
    return first;
}
} // namespace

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
    if(expected.authorKnown && expected.author != actual.author)
        return "author '" + actual.author + "' instead of '" + expected.author + "'";
    if(expected.rating != actual.rating)
        return "rating " + std::to_string(actual.rating) + " instead of " + std::to_string(expected.rating);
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

ModelSound SoundLibraryModel::BankRow(const ModelFileVersion& bank, size_t index)
{
    ModelSound sound;
    sound.type = 2;
    sound.owner = ModelOwner::Bank;
    sound.ownerNumber = bank.number;
    sound.name = bank.members[index].name;
    sound.tags = {"UserBank"};
    sound.authorKnown = false;
    sound.reference = bank.members[index].reference;
    sound.collectionName = bank.name;
    sound.index = static_cast<uint32_t>(index);
    return sound;
}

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
        std::set<uint32_t> numbers = kind.mayChange;
        if(outcome.membersFromFiles)
            for(const auto& [number, bytes] : kind.after)
                numbers.insert(number);
        // The other files stay as they are.
        std::set<uint32_t> present;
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
            if(after == kind.after.end())
            {
                if(before != kind.before.end())
                    return std::string("the file of ") + kind.what + " " + std::to_string(number) + " is gone";
                continue;
            }
            const auto version = kind.versions.find(after->second);
            if(version == kind.versions.end())
                return std::string("the file of ") + kind.what + " " + std::to_string(number) +
                       " is none of the versions written (" + std::to_string(after->second.size()) + " bytes)";
            // The same bytes again: the import may have taken the file anew or skipped it.
            const bool mayKeepRows =
                !outcome.membersFromFiles && before != kind.before.end() && before->second == after->second;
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
                std::vector<std::optional<ModelSound>>& options = allowed[uuid];
                const auto existing = rows.find(uuid);
                const bool othersRow = existing != rows.end() && !(existing->second.owner == kind.owner &&
                                                                   existing->second.ownerNumber == number);
                const bool contested = outcome.choices.count(uuid) != 0;
                const ModelSound fromFile =
                    kind.owner == ModelOwner::Bank ? BankRow(members, index) : CollectionRow(members, index);
                if(othersRow || contested)
                {
                    // Another owner's row keeps it; one the same run brings may go either way.
                    options.clear();
                    if(existing != rows.end())
                        options.push_back(existing->second);
                    else
                        options.push_back(std::nullopt);
                    if(contested)
                        for(const auto& choice : outcome.choices.at(uuid))
                        {
                            options.push_back(choice);
                            if(!choice)
                                continue;
                            // An object information read in the same run, before or after the file: the file's
                            // row with the information's texts.
                            ModelSound texts = fromFile;
                            texts.name = choice->name;
                            texts.nameKnown = choice->nameKnown;
                            texts.tags = choice->tags;
                            texts.tagsKnown = choice->tagsKnown;
                            texts.genres = choice->genres;
                            texts.author = choice->author;
                            texts.authorKnown = choice->authorKnown;
                            texts.rating = choice->rating;
                            options.push_back(texts);
                        }
                    if(!othersRow || contested || outcome.membersFromFiles)
                        options.push_back(fromFile);
                    continue;
                }
                if(!mayKeepRows)
                    options.clear();
                options.push_back(fromFile);
            }
            for(auto& [uuid, options] : allowed)
            {
                const auto found = actual.rows.find(uuid);
                const LibraryRow* row = found == actual.rows.end() ? nullptr : &found->second;
                if(const auto mismatch = MismatchOfAll(options, row, outcome.rowsMayGo))
                    return std::string("row ") + uuid + " of " + kind.what + " " + std::to_string(number) + ": " +
                           *mismatch;
                settled[uuid] = true;
            }
        }
    }
    return std::string();
}

std::string SoundLibraryModel::Compare(const ModelOutcome& outcome, const LibrarySnapshot& actual) const
{
    std::map<std::string, bool> settled;
    const std::string members = CompareMembers(outcome, actual, settled);
    if(!members.empty())
        return members;

    std::set<std::string> uuids;
    for(const auto& [uuid, sound] : rows)
        uuids.insert(uuid);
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
        if(choice != outcome.choices.end())
            options = choice->second;
        else
        {
            const auto known = rows.find(uuid);
            options.push_back(known == rows.end() ? std::nullopt : std::optional<ModelSound>(known->second));
        }
        if(const auto mismatch = MismatchOfAll(options, row, outcome.rowsMayGo))
            return "row " + uuid + ": " + *mismatch;
        settled[uuid] = true;
    }

    // Rows of new UUIDs: each one of the sounds the operation may add, once.
    std::vector<bool> used(outcome.newSounds.size(), false);
    size_t added = 0;
    for(const auto& [uuid, row] : actual.rows)
    {
        if(settled.count(uuid) != 0 || rows.count(uuid) != 0)
            continue;
        bool matched = false;
        std::string first;
        for(size_t k = 0; k < outcome.newSounds.size() && !matched; ++k)
        {
            if(used[k])
                continue;
            const std::string mismatch = Mismatch(outcome.newSounds[k], &row);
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
    if(added < outcome.requiredNewSounds)
        return std::to_string(added) + " new rows instead of " + std::to_string(outcome.requiredNewSounds);
    return std::string();
}

void SoundLibraryModel::Adopt(const LibrarySnapshot& actual)
{
    rows.clear();
    for(const auto& [uuid, row] : actual.rows)
    {
        ModelSound sound = row.row;
        if(row.hasOwnFile && sound.owner == ModelOwner::User)
            sound.bytes = row.fileBytes;
        rows[uuid] = sound;
    }
    bankFiles = actual.bankFiles;
    collectionFiles = actual.collectionFiles;
}
} // namespace Fuzz
