// The model of the sound library's fuzzer fed hand-made states: what the library's promises reject must be
// rejected, and what they allow accepted.
#include "SoundLibraryModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace Fuzz;

namespace
{
// A user's sound whose file and message texts are all derived from its name, so that sounds of
// different names never share contents by chance. The unnamed body is the message without regard
// to its name, the part a rename has to leave alone. A row id of 0 is used for a sound whose id is
// yet to be given.
ModelSound UserSound(const std::string& name, int64_t rowId)
{
    ModelSound sound;
    sound.type = 3;
    sound.name = name;
    sound.tags = {"warm"};
    sound.rowId = rowId;
    sound.bytes = "file of " + name;
    sound.body = "body of " + name;
    sound.unnamedBody = "unnamed body of " + name;
    return sound;
}

// The library holding a user's sounds A, B and C and bank 5 with two multisamples, as the model knows it.
class ModelProbe : public testing::Test
{
protected:
    ModelProbe()
    {
        // Bank contents are found in two steps: bankFiles leads from the bank's number to the
        // bytes of its file, and bankVersions from those bytes to what they list. A test that
        // brings in a new file has to register its bytes in bankVersions, or the model can't tell
        // its members.
        bank.number = 5;
        bank.name = "Keys";
        bank.members = {{"bank-0", "bank-0", "Piano", {}}, {"bank-1", "bank-1", "Organ", {}}};
        model.bankVersions["bank bytes"] = bank;
        model.bankFiles[5] = "bank bytes";
        model.rows["A"] = UserSound("Alpha", 1);
        model.rows["B"] = UserSound("Beta", 2);
        model.rows["C"] = UserSound("Gamma", 3);
        for(size_t index = 0; index < 2; ++index)
        {
            ModelSound member = SoundLibraryModel::BankRow(bank, index);
            // The user's sounds have ids 1 to 3, so the two members get 4 and 5. The tests count
            // on 5 being the highest id in use.
            member.rowId = 4 + static_cast<int64_t>(index);
            model.rows[bank.members[index].uuid] = member;
        }
    }

    // What the library holds when it agrees with the model.
    LibrarySnapshot Before() const
    {
        // Built from the model's rows on each call, so a test that alters the model first gets a
        // snapshot that agrees with the altered model.
        LibrarySnapshot snapshot;
        for(const auto& [uuid, sound] : model.rows)
        {
            LibraryRow row;
            row.rowId = sound.rowId;
            row.row = sound;
            // Only a user's sound has a file of its own; a bank's members live in the bank's file.
            // Their missing contents become empty strings.
            row.hasOwnFile = row.fileAgrees = sound.owner == ModelOwner::User;
            row.fileBytes = sound.bytes.value_or("");
            row.fileBody = sound.body.value_or("");
            row.fileBodyUnnamed = sound.unnamedBody.value_or("");
            snapshot.rows[uuid] = row;
        }
        snapshot.bankFiles = model.bankFiles;
        return snapshot;
    }

    // Takes the snapshot by value and returns the altered copy, so that each case starts from an
    // untouched state and differs from it only by what its function does.
    static LibrarySnapshot Changed(LibrarySnapshot snapshot, const std::function<void(LibrarySnapshot&)>& change)
    {
        change(snapshot);
        return snapshot;
    }

    // What a proper rename leaves behind: the new name in the row and inside the file's message,
    // and other file bytes. The unnamed body stays, and cases that want a faulty rename spoil one
    // of these afterwards.
    static void Rename(LibraryRow& row, const std::string& name)
    {
        row.row.name = name;
        row.fileBytes = "rewritten";
        row.fileStoredName = name;
    }

    // The outcome of renaming all the given sounds. It passes true at the end where TagOf passes
    // false: a name is also stored in the sound's message, a tag isn't.
    ModelOutcome RenameOf(const std::vector<std::string>& uuids) const
    {
        return model.Edited(
            uuids, [](ModelSound& sound) { sound.name = "Renamed"; }, true);
    }

    // Adds to the tags already there, so a sound made by UserSound ends with "warm" and "dark", in
    // that order.
    ModelOutcome TagOf(const std::vector<std::string>& uuids) const
    {
        return model.Edited(
            uuids, [](ModelSound& sound) { sound.tags.push_back("dark"); }, false);
    }

    // Bank 9, whose file lists bank 5's multisample "bank-1" too.
    ModelFileVersion AddRivalBank()
    {
        // Only the file is added. The row "bank-1" stays with bank 5, and the returned version
        // lets a test build the row that bank 9 would make of it.
        ModelFileVersion rival;
        rival.number = 9;
        rival.name = "Drums";
        rival.members = {{"bank-1", "rival-0", "Harp", {}}};
        model.bankVersions["rival bytes"] = rival;
        model.bankFiles[9] = "rival bytes";
        return rival;
    }

    // Kept beside the model so that tests can build member rows with BankRow or derive a larger
    // version of the bank.
    ModelFileVersion bank;
    SoundLibraryModel model;
};

// A state to judge, with the outcomes that might explain it. Agreement with one of them is enough
// to be accepted.
struct ProbeCase
{
    const char* name;
    std::vector<ModelOutcome> outcomes;
    LibrarySnapshot after;
    bool accepted;
};

// CompareAny returns an empty text if some outcome explains the state, otherwise the difference.
// The text is printed when a verdict is wrong, which tells what the model objected to.
void ExpectVerdicts(const SoundLibraryModel& model, const std::vector<ProbeCase>& cases)
{
    for(const ProbeCase& probe : cases)
    {
        SCOPED_TRACE(probe.name);
        const std::string difference = model.CompareAny(probe.outcomes, probe.after);
        EXPECT_EQ(difference.empty(), probe.accepted) << difference;
    }
}
} // namespace

// Each state departs from an allowed one in a single point, so that a rejection can be traced to
// the promise its name states.
TEST_F(ModelProbe, RejectsTheStatesThePromisesReject)
{
    // Lets the rows of bank 5 be read anew, but its file still lists both members, so both must
    // have a row afterwards.
    ModelOutcome bankAgain;
    bankAgain.banksMayChange = {5};
    ModelOutcome secondImport;
    secondImport.newSounds.push_back(UserSound("New", 0));
    secondImport.newSounds.back().rowId = 0;
    // Makes the new sound compulsory: without this count, a state that lacks it could pass.
    secondImport.requiredNewSounds = 1;
    ModelOutcome deleteA;
    // No value stands for no row, so this allows A to be gone.
    deleteA.Allow("A", std::nullopt);

    const std::vector<ProbeCase> cases = {
        {"a bank imported again with the same bytes, one member it lists without its row",
         {bankAgain},
         Changed(Before(), [](LibrarySnapshot& after) { after.rows.erase("bank-1"); }),
         false},
        {"a rename of A and B beside a second process that leaves B as it was",
         model.Beside(RenameOf({"A", "B"}), model.Unchanged(), false),
         Changed(Before(), [](LibrarySnapshot& after) { Rename(after.rows["A"], "Renamed"); }), false},
        {"a delete of A beside a second process that also takes the unrelated C",
         model.Beside(deleteA, model.Unchanged(), true),
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // A may go, as the delete allows it. C is named by neither run, and its loss
                     // is what has to be rejected.
                     after.rows.erase("A");
                     after.rows.erase("C");
                 }),
         false},
        {"an import of a new sound beside a second process that adds no row",
         model.Beside(secondImport, model.Unchanged(), false), Before(), false},
        {"a tag edit whose rewritten file lost its stored messages",
         {TagOf({"A"})},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // The tag is right and a rewritten file may have other bytes; the emptied
                     // message alone is at fault.
                     after.rows["A"].row.tags.push_back("dark");
                     after.rows["A"].fileBytes = "only the object information";
                     after.rows["A"].fileBody.clear();
                 }),
         false},
        {"a rename that changed the stored messages beyond their name",
         {RenameOf({"A"})},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // The new name is in place, but the unnamed body is now "other" instead of
                     // "unnamed body of Alpha".
                     Rename(after.rows["A"], "Renamed");
                     after.rows["A"].fileBody = after.rows["A"].fileBodyUnnamed = "other";
                 }),
         false},
        {"a rename that left the old name inside the stored message",
         {RenameOf({"A"})},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // Rename puts the new name into the message as well, so the old one is put
                     // back after it.
                     Rename(after.rows["A"], "Renamed");
                     after.rows["A"].fileStoredName = "Alpha";
                 }),
         false},
        {"an unchanged row under another row id",
         {model.Unchanged()},
         Changed(Before(), [](LibrarySnapshot& after) { after.rows["B"].rowId = 9; }),
         false},
    };
    ExpectVerdicts(model, cases);
}

// Row ids are never given again outside a rebuild, and a second process's run happens whole or not at all: each
// rule with the state it rejects beside the one it allows.
TEST_F(ModelProbe, ANewRowTakesAnIdNeverGivenAndASecondRunIsNeverTorn)
{
    // The rows in use end at 5, yet 6 is spent too, which makes 7 the first id that was never
    // given.
    model.largestRowId = 6; // the row that had id 6 has been deleted
    ModelOutcome import;
    import.newSounds.push_back(UserSound("New", 0));
    import.requiredNewSounds = 1;
    // Expects the same new sound as the import, but as a rebuild, which may number rows from the
    // start. The same id 6 is therefore refused to the one and allowed to the other.
    ModelOutcome rebuild = import;
    rebuild.membersFromFiles = true;
    const auto withNew = [&](int64_t rowId)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           // Copied from A for the flags of a user's sound with a file of its own;
                           // name, contents and id are then replaced. The id stands both in the
                           // row and in the sound inside it.
                           LibraryRow row = Before().rows["A"];
                           row.row = UserSound("New", rowId);
                           row.rowId = rowId;
                           row.fileBytes = *row.row.bytes;
                           row.fileBody = *row.row.body;
                           row.fileBodyUnnamed = *row.row.unnamedBody;
                           // The key is free to choose, since the outcome describes the new sound
                           // without telling its uuid.
                           after.rows["N"] = row;
                       });
    };
    const auto remadeA = Changed(Before(), [](LibrarySnapshot& after) { after.rows["A"].rowId = 6; });
    ModelOutcome remakeA;
    ModelSound anew = model.rows["A"];
    // With id 0 the outcome lets A come back under a fresh id. The state under test gives it 6,
    // which is not fresh.
    anew.rowId = 0;
    remakeA.Allow("A", anew);

    // Beside a rename of A and B, a second process tags both, over the renames or over the rows as they were.
    ModelOutcome tagOverRename = TagOf({"A", "B"});
    const ModelOutcome renames = RenameOf({"A", "B"});
    for(const std::string uuid : {"A", "B"})
        for(const std::optional<ModelSound>& renamed : renames.choices.at(uuid))
        {
            // Reading the value without a check is sound here because a rename never allows a row
            // to vanish.
            ModelSound tagged = *renamed;
            tagged.tags.push_back("dark");
            tagOverRename.Allow(uuid, tagged);
        }
    // A and B renamed, each tagged or not.
    const auto renamed = [&](bool taggedA, bool taggedB)
    {
        // Both sounds are renamed in every variant, and the two flags choose which of them the
        // second run has tagged.
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           for(const auto& [uuid, tagged] : {std::pair{"A", taggedA}, std::pair{"B", taggedB}})
                           {
                               Rename(after.rows[uuid], "Renamed");
                               if(tagged)
                                   after.rows[uuid].row.tags.push_back("dark");
                           }
                       });
    };

    // Taken row by row, a tagged A and an untagged B are each possible. Only together do they show
    // a run that stopped half way, so the model has to judge the rows as one set.
    const std::vector<ProbeCase> cases = {
        {"a new row under the id of a row deleted before", {import}, withNew(6), false},
        {"a new row under an id never given", {import}, withNew(7), true},
        {"a rebuild giving ids anew from the start", {rebuild}, withNew(6), true},
        {"a row made anew under an id given before", {remakeA}, remadeA, false},
        {"a second run that tags the renamed A and leaves the renamed B untagged",
         model.Beside(RenameOf({"A", "B"}), tagOverRename, false),
         renamed(true, false),
         false},
        {"a second run that tags both renamed rows",
         model.Beside(RenameOf({"A", "B"}), tagOverRename, false),
         renamed(true, true),
         true},
        {"no second run: both rows renamed only",
         model.Beside(RenameOf({"A", "B"}), tagOverRename, false),
         renamed(false, false),
         true},
    };
    ExpectVerdicts(model, cases);
}

// Follows the numbering of a rebuild twice: first in the state it leaves, then in the requests
// made after it, which must not use ids from before.
TEST_F(ModelProbe, ARebuildNumbersItsRowsPastEveryIdGivenAndRefusesTheOldOnes)
{
    model.largestRowId = 6; // the row that had id 6 has been deleted
    ModelOutcome rebuild;
    rebuild.membersFromFiles = true;
    // Every row renumbered by the offset, the rebuild's first id as the library tells it.
    const auto rebuilt = [&](int64_t offset, int64_t first)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           // The sum is worked out before either id is written, so both get the
                           // same new value. With an offset of 6, ids 1 to 5 become 7 to 11.
                           for(auto& [uuid, row] : after.rows)
                               row.rowId = row.row.rowId = row.rowId + offset;
                           after.firstRebuiltId = first;
                       });
    };
    // With 6 the largest id given, a rebuild may start at 7. Starting at 6 would give that id
    // twice, and rows still at 1 to 5 contradict a first id of 7.
    const std::vector<ProbeCase> cases = {
        {"rows numbered from past every id given", {rebuild}, rebuilt(6, 7), true},
        {"a first id not past an id given before", {rebuild}, rebuilt(6, 6), false},
        {"a row below the rebuild's first id", {rebuild}, rebuilt(0, 7), false},
    };
    ExpectVerdicts(model, cases);

    // The rebuild is adopted by a copy, since the last check needs a model that has seen no
    // rebuild.
    SoundLibraryModel later = model;
    later.Adopt(rebuilt(6, 7), true);
    EXPECT_EQ(later.firstRebuiltId, 7);
    // The rows agree, but the snapshot tells 0 as the first id where the adopted rebuild had told
    // 7.
    EXPECT_FALSE(later.Compare(later.Unchanged(), rebuilt(6, 0)).empty()) << "the first id went back";

    // Ranges include their start and leave out their end: {6, 7} names the old id 6 and is
    // refused, while {0, 1} names only 0, which is no row's id. One old id in any of the ranges is
    // enough, as {3, 4} shows after {9, 10}. The widest range has 2^62 ids, far too many to walk
    // one by one, so the answer has to come from the bounds.
    const struct
    {
        std::vector<std::pair<int64_t, int64_t>> ranges;
        bool refused;
    } requests[] = {
        {{{7, 8}, {9, 12}}, false},      {{{6, 7}}, true},
        {{{9, 10}, {3, 4}}, true},       {{{0, 1}, {-5, 0}}, false},
        {{{1, int64_t(1) << 40}}, true}, {{{0, int64_t(1) << 62}}, true},
    };
    for(const auto& request : requests)
        EXPECT_EQ(later.NamesIdBeforeRebuild(request.ranges), request.refused) << request.ranges.front().first;
    // The range covers ids 1 to 6 as well, but without a rebuild there are no old ids to refuse.
    EXPECT_FALSE(model.NamesIdBeforeRebuild({{1, int64_t(1) << 40}})) << "no rebuild yet";
}

// The counterpart of the rejections: states that look changed but lie within the promises, so that
// the model doesn't report sound behaviour as a failure.
TEST_F(ModelProbe, AcceptsTheStatesThePromisesAllow)
{
    ModelOutcome bankAgain;
    bankAgain.banksMayChange = {5};
    ModelOutcome rebuild;
    rebuild.membersFromFiles = true;
    ModelOutcome secondDelete; // of ids past those in use: it may take what the first run adds
    ModelOutcome import;
    import.newSounds.push_back(UserSound("New", 0));
    import.requiredNewSounds = 1;
    LibrarySnapshot imported = Changed(Before(),
                                       [](LibrarySnapshot& after)
                                       {
                                           // Starts from A's row to keep its tags and file flags,
                                           // then takes the name and contents that UserSound gives
                                           // to "New". Id 7 lies past the ids in use.
                                           LibraryRow row = after.rows["A"];
                                           row.rowId = row.row.rowId = 7;
                                           row.row.name = "New";
                                           row.fileBytes = "file of New";
                                           row.fileBody = "body of New";
                                           row.fileBodyUnnamed = "unnamed body of New";
                                           after.rows["N"] = row;
                                       });

    const std::vector<ProbeCase> cases = {
        {"nothing changed", {model.Unchanged()}, Before(), true},
        {"a bank imported again with the same bytes, its rows read anew under new ids",
         {bankAgain},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // Reading a bank again may replace its rows, so new ids are in order as long
                     // as both members are still there.
                     after.rows["bank-0"].rowId = 10;
                     after.rows["bank-1"].rowId = 11;
                 }),
         true},
        {"a rebuild that numbers the rows anew",
         {rebuild},
         Changed(Before(), [](LibrarySnapshot& after) { after.rows["B"].rowId = 9; }),
         true},
        {"a rename of A and B beside a second process", model.Beside(RenameOf({"A", "B"}), model.Unchanged(), false),
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // Both sounds are renamed, unlike the rejected state in which B was left
                     // behind.
                     Rename(after.rows["A"], "Renamed");
                     Rename(after.rows["B"], "Renamed");
                 }),
         true},
        {"a tag edit that keeps the stored messages",
         {TagOf({"A"})},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // The file's bytes differ because the tag was written into it, but its
                     // messages are untouched.
                     after.rows["A"].row.tags.push_back("dark");
                     after.rows["A"].fileBytes = "rewritten";
                 }),
         true},
        {"a rename whose stored message could not be read as its type",
         {RenameOf({"A"})},
         Changed(Before(),
                 [](LibrarySnapshot& after)
                 {
                     // A missing stored name means that it couldn't be read, which isn't held
                     // against the rename. A name that was read and is the old one is.
                     Rename(after.rows["A"], "Renamed");
                     after.rows["A"].fileStoredName.reset();
                 }),
         true},
        {"an import beside a second process", model.Beside(import, model.Unchanged(), false), imported, true},
        {"an import whose new row a second process's delete took", model.Beside(import, secondDelete, true), Before(),
         true},
    };
    ExpectVerdicts(model, cases);
}

// Bank 9's file lists bank 5's multisample "bank-1" too (bank 5 took it when it was imported): a rebuild reads
// the bank files in listing order, so either bank may hold it after one, as its own file says; no other import may
// hand it over.
TEST_F(ModelProbe, AnIdThatTwoBankFilesListGoesToEitherBankOnlyInARebuild)
{
    const ModelFileVersion rival = AddRivalBank();
    ModelOutcome rebuild;
    rebuild.membersFromFiles = true;
    ModelOutcome bankAgain;
    bankAgain.banksMayChange = {5};
    const auto heldByRival = [&](const std::string& name)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           // The whole row is replaced by the one bank 9's file describes; the
                           // name is then set apart so that a name the file doesn't give can be
                           // tried too.
                           after.rows["bank-1"].row = SoundLibraryModel::BankRow(rival, 0);
                           after.rows["bank-1"].row.name = name;
                           after.rows["bank-1"].rowId = 12;
                       });
    };

    // "Harp" is the name in bank 9's file, so "Flute" can't come from either bank. Importing bank
    // 5 again gives bank 9 no claim, even though the row it would hold is the one a rebuild
    // accepts.
    const std::vector<ProbeCase> cases = {
        {"a rebuild that reads bank 5 first", {rebuild}, Before(), true},
        {"a rebuild that reads bank 9 first", {rebuild}, heldByRival("Harp"), true},
        {"a rebuild that gives it to bank 9 under a name its file does not give",
         {rebuild},
         heldByRival("Flute"),
         false},
        {"a rebuild that leaves it without a row",
         {rebuild},
         Changed(Before(), [](LibrarySnapshot& after) { after.rows.erase("bank-1"); }),
         false},
        {"bank 5 imported again, and bank 9 holds it", {bankAgain}, heldByRival("Harp"), false},
    };
    ExpectVerdicts(model, cases);
}

// An import reads bank 5's file again, unchanged, and bank 9's, which lists bank 5's "bank-1" too: bank 5 may make
// its member anew under another row id, and bank 9 leaves it alone; read without bank 5, it keeps its row id.
TEST_F(ModelProbe, AMemberThatAnotherBankListsMayBeMadeAnewByItsOwnBankReadAgain)
{
    AddRivalBank();
    ModelOutcome both;
    both.banksMayChange = {5, 9};
    ModelOutcome bank9Only;
    bank9Only.banksMayChange = {9};
    // The same member of bank 5 under a new id, nothing else changed.
    const LibrarySnapshot madeAnew = Changed(Before(), [](LibrarySnapshot& after) { after.rows["bank-1"].rowId = 12; });

    // The row belongs to bank 5, so its id may change only if bank 5 is among the banks read. That
    // bank 9 lists it too gives no such right.
    const std::vector<ProbeCase> cases = {
        {"both banks read, bank 5 keeps the row", {both}, Before(), true},
        {"both banks read, bank 5 makes it anew", {both}, madeAnew, true},
        {"bank 9 alone, and the row is made anew", {bank9Only}, madeAnew, false},
    };
    ExpectVerdicts(model, cases);
}

// "bank-1" lost its row (a delete), then an import reads bank 5's file and bank 9's, which lists "bank-1" too: the
// bank read first takes the id, and the other's member is skipped; a bank the import did not read takes nothing.
TEST_F(ModelProbe, AnIdWithoutARowThatTwoBanksOfOneImportListGoesToEither)
{
    const ModelFileVersion rival = AddRivalBank();
    // Only the row goes. Bank 5's file goes on listing the member, which is why reading the file
    // again can bring it back.
    model.rows.erase("bank-1");
    ModelOutcome both;
    both.banksMayChange = {5, 9};
    ModelOutcome bank5Only;
    bank5Only.banksMayChange = {5};
    // The index counts within the given bank's own list: "bank-1" is member 1 of bank 5 but member
    // 0 of bank 9. The parameter hides the fixture's bank of the same name.
    const auto heldBy = [&](const ModelFileVersion& bank, size_t index)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           after.rows["bank-1"].row = SoundLibraryModel::BankRow(bank, index);
                           after.rows["bank-1"].rowId = 12;
                       });
    };

    const std::vector<ProbeCase> cases = {
        {"bank 5 read first", {both}, heldBy(bank, 1), true},
        {"bank 9 read first", {both}, heldBy(rival, 0), true},
        {"bank 5 alone, and bank 9 holds it", {bank5Only}, heldBy(rival, 0), false},
    };
    ExpectVerdicts(model, cases);
}

// A version of bank 5 that adds the multisample "bank-2", imported with a bare object information of "bank-2"
// read after the bank's file: the new row takes the information's texts (keeping its ties to the bank). Read before
// the file, the information finds no row and is skipped.
TEST_F(ModelProbe, AnInformationReadAfterItsBankFileGivesTheNewMemberItsTexts)
{
    ModelFileVersion grown = bank;
    grown.members.push_back({"bank-2", "bank-2", "Harp", {}});
    // Registers what the new bytes list, while bankFiles still leads to the old ones: the model
    // stands as it was before the import.
    model.bankVersions["grown bytes"] = grown;
    ModelOutcome before; // the information read first
    before.banksMayChange = {5};
    // The information alone creates no row, so "bank-2" may also stay without one as far as the
    // information goes. The row itself comes from bank 5 being allowed to change.
    before.Allow("bank-2", std::nullopt);
    ModelOutcome after = before;
    // Only the name is filled in, so the information carries no tags and no author.
    after.informedMembers["bank-2"].name = "Renamed";
    const auto imported = [&](const std::string& name)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& snapshot)
                       {
                           // The state after the import holds the new file, which is what makes
                           // "bank-2" a listed member.
                           snapshot.bankFiles[5] = "grown bytes";
                           LibraryRow& row = snapshot.rows["bank-2"];
                           row.rowId = 6;
                           row.row = SoundLibraryModel::BankRow(grown, 2);
                           row.row.name = name;
                           // Any name but the file's "Harp" stands for texts taken from the
                           // information. They replace the file's as a whole, so tags and author
                           // are emptied with it.
                           if(name != "Harp")
                           {
                               row.row.tags.clear();
                               row.row.author.clear();
                           }
                       });
    };

    // The two orders of reading are checked crosswise: each accepts its own texts and refuses
    // those of the other order or of no source at all.
    const std::vector<ProbeCase> cases = {
        {"read after the file: the information's texts", {after}, imported("Renamed"), true},
        {"read after the file: other texts", {after}, imported("Other"), false},
        {"read before the file: the file's row", {before}, imported("Harp"), true},
        {"read before the file: the information's texts", {before}, imported("Renamed"), false},
    };
    ExpectVerdicts(model, cases);
}

// A remap's table takes each source to a multisample of its name in the target banks (either of two that share
// it); the sounds whose references that table changes are all rewritten, or none is (a remap killed half way), and
// no other sound changes. A's file references "bank-0", B's "bank-1", C's nothing.
TEST_F(ModelProbe, ARemapRewritesAllTheSoundsItsTableChangesOrNone)
{
    // Gives bank 9's row the name "Organ", which bank 5's "bank-1" has as well, so that one name
    // leads to two multisamples.
    ModelSound rivalOrgan = SoundLibraryModel::BankRow(AddRivalBank(), 0);
    rivalOrgan.name = "Organ";
    model.rows["rival-0"] = rivalOrgan;
    using Table = std::map<std::string, std::string>;
    // Plays the part of rewriting a sound's references: Alpha is looked up as "bank-0", Beta as
    // "bank-1", and any other sound finds no entry. No value means the table leaves the sound as
    // it is.
    const SoundLibraryModel::RemapRewrite rewrite = [](const ModelSound& sound,
                                                       const Table& table) -> std::optional<ModelSound>
    {
        const auto entry = table.find(sound.name == "Alpha" ? "bank-0" : sound.name == "Beta" ? "bank-1" : "");
        // A source that maps to itself changes nothing, so the sound must not count as rewritten.
        if(entry == table.end() || entry->first == entry->second)
            return std::nullopt;
        ModelSound rewritten = sound;
        rewritten.bytes = rewritten.body = rewritten.unnamedBody = "now " + entry->second;
        return rewritten;
    };
    // The unchanged library is always among the outcomes, for a remap that was stopped before it
    // took effect. The other outcome holds the complete rewrites, one for each possible table.
    const auto remap = [&](const Table& sources, const std::set<std::string>& targets) {
        return std::vector<ModelOutcome>{model.Unchanged(),
                                         model.Remapped(model.RemapTables(sources, targets), rewrite)};
    };
    // Maps each rewritten sound to the multisample it now refers to, and writes the same text that
    // the rewrite above produces.
    const auto rewritten = [&](const Table& ends)
    {
        return Changed(Before(),
                       [&](LibrarySnapshot& after)
                       {
                           for(const auto& [uuid, target] : ends)
                               after.rows[uuid].fileBytes = after.rows[uuid].fileBody =
                                   after.rows[uuid].fileBodyUnnamed = "now " + target;
                       });
    };
    // Sources are given by uuid and targets by name: "bank-0" is Piano and asks for Organ,
    // "bank-1" the other way round. Each reference is replaced once, so the two don't undo each
    // other.
    const Table swap = {{"bank-0", "Organ"}, {"bank-1", "Piano"}};

    EXPECT_EQ(model.RemapTables(swap, {"Keys"}), (std::vector<Table>{{{"bank-0", "bank-1"}, {"bank-1", "bank-0"}}}));
    // Two target banks carry the name, which gives two tables with one choice each, not one table
    // with both.
    EXPECT_EQ(model.RemapTables({{"bank-0", "Organ"}}, {"Keys", "Drums"}),
              (std::vector<Table>{{{"bank-0", "bank-1"}}, {{"bank-0", "rival-0"}}}));
    // A name that no target carries still gives one table, an empty one, and not an empty list of
    // tables.
    EXPECT_EQ(model.RemapTables({{"bank-0", "Flute"}}, {"Keys", "Drums"}), std::vector<Table>(1));

    // The swap shows that one rewritten sound out of two is refused and that C, which refers to
    // nothing, must stay. The last case shows that a match outside the target banks doesn't count.
    const std::vector<ProbeCase> cases = {
        {"a swap: neither rewritten", remap(swap, {"Keys"}), Before(), true},
        {"a swap: both rewritten", remap(swap, {"Keys"}), rewritten({{"A", "bank-1"}, {"B", "bank-0"}}), true},
        {"a swap: A rewritten, B not", remap(swap, {"Keys"}), rewritten({{"A", "bank-1"}}), false},
        {"a swap: C rewritten too", remap(swap, {"Keys"}),
         rewritten({{"A", "bank-1"}, {"B", "bank-0"}, {"C", "bank-0"}}), false},
        {"a name two target banks carry: the first", remap({{"bank-0", "Organ"}}, {"Keys", "Drums"}),
         rewritten({{"A", "bank-1"}}), true},
        {"a name two target banks carry: the second", remap({{"bank-0", "Organ"}}, {"Keys", "Drums"}),
         rewritten({{"A", "rival-0"}}), true},
        {"a name of a bank that is no target", remap({{"bank-0", "Organ"}}, {"Drums"}), rewritten({{"A", "bank-1"}}),
         false},
    };
    ExpectVerdicts(model, cases);
}

// Pins down how a taken name gets its number, including names that already end in one.
TEST(ModelUniqueName, FollowsTheNumberingOfUniqueNames)
{
    struct NameCase
    {
        const char* name;
        std::vector<std::string> used;
        const char* unique;
    };
    // Numbering starts at _2, or one past a number the name already ends in, and takes the first
    // free one: Piano_3 with 3, 4 and 6 in use gives Piano_5. A closing underscore is used as it
    // is, so Pad_ becomes Pad_2. Case matters, so piano_2 doesn't block Piano_2. A name of digits
    // alone counts as its own number, and 42 becomes 42_43.
    const NameCase cases[] = {
        {"Piano", {"Piano"}, "Piano_2"},
        {"Piano", {"Piano", "Piano_2", "Piano_3"}, "Piano_4"},
        {"Piano_3", {"Piano_3"}, "Piano_4"},
        {"Piano_12", {"Piano_12"}, "Piano_13"},
        {"Piano_3", {"Piano_3", "Piano_4", "Piano_6"}, "Piano_5"},
        {"Pad_", {"Pad_"}, "Pad_2"},
        {"My_Sound", {"My_Sound"}, "My_Sound_2"},
        {"Piano", {"Piano", "Piano_x", "piano_2", "Piano_1,000"}, "Piano_2"},
        {"Piano", {"Piano_2", "Piano_1,000"}, "Piano_3"},
        {"Cost$", {"Cost$", "Cost$_2"}, "Cost$_3"},
        {"42", {"42"}, "42_43"},
    };
    for(const NameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SoundLibraryModel::UniqueName(c.name, c.used), c.unique);
    }
}
