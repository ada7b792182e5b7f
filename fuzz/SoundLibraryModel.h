#pragma once
// What the sound library promises to hold, as plain data: every row by its UUID (its kind, texts, owner and what
// its file's object information says), the bank and collection files in the library, and what an operation may
// leave behind. Written from the library's promises, not from its code: the harness computes an operation's
// outcome here, runs it on the library, takes a snapshot of what the library holds and asks the model whether that
// is one of the outcomes it allows. No library types: the harness translates.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Fuzz
{
/** Who a row belongs to. */
enum class ModelOwner
{
    User,      // a user's sound with a file of its own
    Bank,      // a multisample of a user bank, without a file of its own
    Collection // an item of a collection file
};

/** One row as the model knows it. Texts that the model cannot predict (a source's odd name) are marked unknown
    and match any value. */
struct ModelSound
{
    int type = 0;
    ModelOwner owner = ModelOwner::User;
    uint32_t ownerNumber = 0; // the bank id or collection number
    std::string name;
    bool nameKnown = true;
    std::vector<std::string> tags;
    bool tagsKnown = true;
    std::vector<std::string> genres;
    std::string author;
    uint32_t rating = 0;
    std::string reference;            // the reference UUID's text of a bank multisample; empty for others
    std::string collectionName;       // a bank multisample's bank name
    uint32_t index = 0;               // a bank multisample's position
    int64_t rowId = 0;                // the row's id, when it must keep it; 0: any
    std::optional<std::string> bytes; // a user's sound: its file's bytes, when the model knows them exactly
    // A user's sound: the stored messages of its file beside its object information, when known exactly; and the
    // same with the name inside them cleared (a rename may set that name, nothing else).
    std::optional<std::string> body;
    std::optional<std::string> unnamedBody;
    bool storedNameFollows = false; // after a rename: the name inside the stored message is the row's
};

/** A row as the library holds it, with what its own file says. */
struct LibraryRow
{
    int64_t rowId = 0;
    ModelSound row;
    bool hasOwnFile = false;     // a regular file at the row's library path, outside the collection folder
    bool fileAgrees = false;     // that file's object information carries the row's UUID, name, tags and metadata
    std::string fileBytes;       // its bytes
    std::string fileBody;        // its stored messages beside the object information
    std::string fileBodyUnnamed; // the same with the name inside them cleared
    std::optional<std::string> fileStoredName; // the name inside its stored message, when it reads as its type
};

/** What the library holds after an operation. */
struct LibrarySnapshot
{
    std::map<std::string, LibraryRow> rows;    // by UUID text
    std::map<uint32_t, std::string> bankFiles; // bank id -> the bytes of its file in the library
    std::map<uint32_t, std::string> collectionFiles;
    int64_t firstRebuiltId = 0; // the first row id of the last rebuild of the rows; 0: none
};

/** A bank's multisample or a collection's item as written into a source file. */
struct ModelMember
{
    std::string uuid;      // its row's UUID text
    std::string reference; // a bank multisample's positional UUID text
    std::string name;
    std::vector<std::string> tags;
};

/** A version of a bank or collection file that the harness wrote: its bytes and members. */
struct ModelFileVersion
{
    uint32_t number = 0;
    std::string name; // a bank's name
    int type = 0;     // the data type of a collection's items
    std::vector<ModelMember> members;
};

/** The outcomes an operation allows, over the state before it. */
struct ModelOutcome
{
    // A UUID listed here may end as any of its entries (nullopt: no row); others must keep their state.
    std::map<std::string, std::vector<std::optional<ModelSound>>> choices;
    // Rows of UUIDs the model cannot name in advance (a new UUID given by the library), each matching one of these;
    // required ones must all appear.
    std::vector<ModelSound> newSounds;
    size_t requiredNewSounds = 0;
    // Banks and collections whose file the operation may have replaced: their rows follow the file in place.
    std::set<uint32_t> banksMayChange;
    std::set<uint32_t> collectionsMayChange;
    // Every row of these banks and collections is rebuilt from their files (a rebuild); row ids may change.
    bool membersFromFiles = false;
    // The rows this outcome adds (new UUIDs, and the members of banks and collections read anew) may be gone: a
    // delete of row ids beside it that reaches past the ids in use may take them.
    bool addedRowsMayGo = false;
    // The texts of the last object information an import read after a bank file listing its UUID: the row that
    // file gives may carry them, also when the UUID had no row before the import.
    std::map<std::string, ModelSound> informedMembers;

    void Allow(const std::string& uuid, const std::optional<ModelSound>& sound) { choices[uuid].push_back(sound); }
};

/** The library's state as it must be, and the operations' outcomes over it. */
class SoundLibraryModel
{
public:
    std::map<std::string, ModelSound> rows;
    std::map<uint32_t, std::string> bankFiles;
    std::map<uint32_t, std::string> collectionFiles;
    // Every bank and collection version ever written, by its bytes.
    std::map<std::string, ModelFileVersion> bankVersions;
    std::map<std::string, ModelFileVersion> collectionVersions;

    /** The row a bank member becomes; its UUID text may name a user's sound, which then keeps its row. */
    static ModelSound BankRow(const ModelFileVersion& bank, size_t index);
    static ModelSound CollectionRow(const ModelFileVersion& collection, size_t index);

    /** An empty outcome: nothing changes. */
    ModelOutcome Unchanged() const { return {}; }

    /** Whether the snapshot is one the outcome allows; otherwise the first difference, naming the row. */
    std::string Compare(const ModelOutcome& outcome, const LibrarySnapshot& actual) const;
    /** Whether the snapshot is one of the outcomes; otherwise each one's difference. */
    std::string CompareAny(const std::vector<ModelOutcome>& outcomes, const LibrarySnapshot& actual) const;

    /** An edit of the rows: each changed as given, its file rewritten with the new object information (its stored
        messages kept; with renames, the name inside them may take the new name, nothing else). */
    ModelOutcome Edited(const std::vector<std::string>& uuids, const std::function<void(ModelSound&)>& change,
                        bool renames) const;

    /** The tables a remap may build from its sources (UUID text -> name) and target bank names: each source to a
        bank multisample of the targets carrying its name, any of them when several do; a source that none carries
        has no entry. At least one table, empty when nothing matches. */
    std::vector<std::map<std::string, std::string>> RemapTables(const std::map<std::string, std::string>& sources,
                                                                const std::set<std::string>& targets) const;

    /** A remap by one of the tables, all or nothing: each user's sound that `rewrite` gives rewritten under the
        table ends so (its row kept); every other row and file stays. With several tables each sound may end as
        any of them leaves it. `rewrite` answers nullopt when the table changes no reference of the sound. */
    using RemapRewrite =
        std::function<std::optional<ModelSound>(const ModelSound&, const std::map<std::string, std::string>& table)>;
    ModelOutcome Remapped(const std::vector<std::map<std::string, std::string>>& tables,
                          const RemapRewrite& rewrite) const;

    /** A run here beside a second process's run that waits for this one's lock: this one runs to its end, then
        the second runs all or nothing. A row that only the first changes ends as it leaves it; once the second has
        run, every row it changes ends as it leaves it (its outcome is computed over the first's), never some rows
        as the second leaves them and others as the first alone does; with secondDeleteReachesNew, the second
        deletes row ids past those in use and may take the rows the first adds. */
    std::vector<ModelOutcome> Beside(const ModelOutcome& first, const ModelOutcome& second,
                                     bool secondDeleteReachesNew) const;

    /** The name a unique name gives to a sound named `name` when the names of its data type are `used`: the name
        without a trailing "_" and digits, "_", and the lowest number from 2 (or from the name's own number + 1)
        that no used name of that base carries. */
    static std::string UniqueName(const std::string& name, const std::vector<std::string>& used);

    /** Takes the snapshot as the new state (after Compare accepted it). Exact file bytes are kept for rows whose
        file did not change. With idsGivenAnew (a rebuild), row ids count from the snapshot's again. */
    void Adopt(const LibrarySnapshot& actual, bool idsGivenAnew = false);

    // The largest row id given since the last rebuild: ids are never given again outside a rebuild (clients hold
    // them), so a new row, or a row made anew, takes a larger one.
    int64_t largestRowId = 0;
    // The first row id of the last rebuild: a rebuild numbers its rows above every id given before it, and a request
    // whose row set names an id below it (from 1 on) is refused as a whole, changing nothing.
    int64_t firstRebuiltId = 0;
    /** Whether the row set names an id given before the last rebuild. */
    bool NamesIdBeforeRebuild(const std::vector<std::pair<int64_t, int64_t>>& ranges) const;

    /** The row of the UUID as the model knows it, or no row. */
    std::optional<ModelSound> Known(const std::string& uuid) const;

    /** The UUIDs of rows of a bank or collection, for an operation over them. */
    std::vector<std::string> MembersOf(ModelOwner owner, uint32_t number) const;

private:
    std::string CompareMembers(const ModelOutcome&, const LibrarySnapshot&, std::map<std::string, bool>& settled) const;
};

/** The first field in which the actual row differs from the expected one; empty when none. */
std::string DifferenceOf(const ModelSound& expected, const ModelSound& actual);
} // namespace Fuzz
