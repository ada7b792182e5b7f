#pragma once
// What the sound library promises to hold, as plain data: every row by its UUID (its kind, texts, owner and what
// its file's object information says), the bank and collection files in the library, and what an operation may
// leave behind. Written from the library's promises, not from its code: the harness computes an operation's
// outcome here, runs it on the library, takes a snapshot of what the library holds and asks the model whether that
// is one of the outcomes it allows. No library types: the harness translates.
#include <cstdint>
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
    bool authorKnown = true; // a bank multisample's author comes from its bank
    uint32_t rating = 0;
    std::string reference;            // the reference UUID's text of a bank multisample; empty for others
    std::string collectionName;       // a bank multisample's bank name
    uint32_t index = 0;               // a bank multisample's position
    std::optional<std::string> bytes; // a user's sound: its file's bytes, when the model knows them exactly
};

/** A row as the library holds it, with what its own file says. */
struct LibraryRow
{
    int64_t rowId = 0;
    ModelSound row;
    bool hasOwnFile = false; // a regular file at the row's library path, outside the collection folder
    bool fileAgrees = false; // that file's object information carries the row's UUID, name, tags and metadata
    std::string fileBytes;   // its bytes
};

/** What the library holds after an operation. */
struct LibrarySnapshot
{
    std::map<std::string, LibraryRow> rows;    // by UUID text
    std::map<uint32_t, std::string> bankFiles; // bank id -> the bytes of its file in the library
    std::map<uint32_t, std::string> collectionFiles;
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
    // Every row of these banks and collections is rebuilt from their files (a rebuild).
    bool membersFromFiles = false;
    // Any row may be gone (a delete of ranges that may also take the rows another operation adds meanwhile).
    bool rowsMayGo = false;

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

    /** Takes the snapshot as the new state (after Compare accepted it). Exact file bytes are kept for rows whose
        file did not change. */
    void Adopt(const LibrarySnapshot& actual);

    /** The UUIDs of rows of a bank or collection, for an operation over them. */
    std::vector<std::string> MembersOf(ModelOwner owner, uint32_t number) const;

private:
    std::string CompareMembers(const ModelOutcome&, const LibrarySnapshot&, std::map<std::string, bool>& settled) const;
};

/** The first field in which the actual row differs from the expected one; empty when none. */
std::string DifferenceOf(const ModelSound& expected, const ModelSound& actual);
} // namespace Fuzz
