/*
 * Checks how references to multisamples are moved from old banks to new ones, in three stages:
 * pairing source names with rows of the target banks, rewriting the references inside one message,
 * and running over the stored files of a library. The fixture adds database rows and, where
 * wanted, files for them. A test then calls the library with a log string and compares that text,
 * the returned count and the files read back. A voice model registered for the tests makes opaque
 * patch data remappable. Log texts are compared whole, so a change of wording or order in the
 * library fails here.
 */
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Database/SoundLibraryUtil.h"
#include "Storage/StorableObjectBase.h"
#include "SubRate/Components/PelqPianoType/PelqPianoType.pb.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Util/VelkUuid.h"

#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"
#include "core/SubRate/VoiceModels/VoiceModelTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{
using Orvane::StorableObjectBase;
namespace RemapTestDb = VelkProtocolMessage::SoundDatabase;
using RemapTestTable = std::map<Poco::UUID, Poco::UUID>;

// The model's constructor and the patches built below must use the same type, as the patch's type
// UUID is derived from it. It differs from 0, which the tests use for a patch that the base model
// handles.
constexpr int remapTestVoiceModelType = 5;

// The raw form in which the messages hold a UUID. copyTo writes 16 bytes into the caller's buffer
// and does not allocate, so the string has to be sized first.
std::string RemapTestBytes(const Poco::UUID& uuid)
{
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    return bytes;
}

// Takes bytes and not a UUID so that a test can also store a malformed reference, such as an empty
// one or one of 5 bytes.
void RemapTestAddZone(VelkProtocolMessage::MultiSampleSet& set, const std::string& uuidBytes)
{
    set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(uuidBytes);
}

/** A voice model whose patch data is a stored multisample set, remapped as such. */
class RemapTestVoiceModel : public VoiceModelTest::TestVoiceModel
{
public:
    RemapTestVoiceModel() : TestVoiceModel(remapTestVoiceModelType, "Remapping") {}
    int RemapMultiSampleReferences(std::string* patchData, const RemapTestTable& table, std::string* log) const override
    {
        VelkProtocolMessage::MultiSampleSet set;
        // Data that does not parse counts as no remapping and is left as it was; only parsed data
        // is serialised back into the patch.
        if(!set.ParseFromString(*patchData))
            return 0;
        // The caller may pass no log, but the helper needs a string to append to, so its lines
        // then go into this one and are dropped.
        std::string unused;
        const int remapped = Orvane::SoundLibraryUtil::RemapMultiSampleReferences(set, table, log ? *log : unused);
        *patchData = set.SerializeAsString();
        // Counts the references moved, not the zones seen; the run adds this to the total it
        // reports for the file.
        return remapped;
    }
};

// A program with one patch of the voice model whose data refers to the multisamples.
VelkProtocolMessage::Program RemapTestProgram(const std::string& name, int voiceModelType,
                                              std::initializer_list<Poco::UUID> references)
{
    VelkProtocolMessage::Program program;
    program.set_name(name);
    VelkProtocolMessage::VoiceModelPatch& patch = *program.add_patch();
    // The type UUID is what ties the patch to a voice model: with type 5 the data reaches the
    // override above, with type 0 it does not.
    patch.set_type_uuid(RemapTestBytes(Poco::UUID(Orvane::VelkUuid::VoiceModel(voiceModelType))));
    VelkProtocolMessage::MultiSampleSet data;
    for(const Poco::UUID& reference : references)
        RemapTestAddZone(data, RemapTestBytes(reference));
    // The set is stored as serialised bytes inside the patch, so its references can be reached
    // only by code that knows how to parse this model's data.
    patch.set_data(data.SerializeAsString());
    return program;
}

// Lists the zones in order as text, which lets one comparison check both the values and their
// positions. A zone without a reference gives "sequencer"; a reference that is not 16 bytes long
// gives the all-zero UUID.
std::vector<std::string> RemapTestReferences(const VelkProtocolMessage::MultiSampleSet& set)
{
    std::vector<std::string> texts;
    for(const auto& zone : set.velocity_zone())
    {
        // A default UUID is all zeros. The length is checked below because copyFrom reads 16 bytes
        // whatever the string holds.
        Poco::UUID uuid;
        if(zone.has_multisample_reference() && zone.multisample_reference().uuid().size() == 16)
            uuid.copyFrom(zone.multisample_reference().uuid().data());
        texts.push_back(zone.has_multisample_reference() ? uuid.toString() : "sequencer");
    }
    return texts;
}

// The multisamples exist as rows only, since matching goes by name and collection. Objects whose
// references are to be rewritten also need a file, which AddStored writes.
class SoundLibraryRemapTest : public Orvane::DatabaseTest::RecordedSoundLibraryFixture
{
protected:
    void SetUp() override
    {
        RecordedSoundLibraryFixture::SetUp();
        // Must be in place before a run, or the patches of type 5 would have no model that can
        // remap their data.
        registry->RegisterNewVoiceModel(std::make_unique<RemapTestVoiceModel>());
    }

    // Writes the row and no file, so a program added this way alone is one whose file the run
    // cannot find.
    int64_t AddRow(const Poco::UUID& uuid, RemapTestDb::DataType type, const std::string& name,
                   const std::string& collection = "")
    {
        RemapTestDb::Record record;
        record.set_data_type(type);
        record.mutable_info()->set_uuid(RemapTestBytes(uuid));
        record.mutable_info()->set_name(name);
        record.mutable_info()->set_collection_name(collection);
        return AddRecord(record);
    }

    // A row of the type and its stored file holding the message.
    template <typename T>
    void AddStored(const Poco::UUID& uuid, RemapTestDb::DataType type, const char* typeName, const T& message,
                   int version = T::CURRENT_VERSION)
    {
        // Row and file get the same name, made of the first two digits of the UUID: 50000000-...
        // becomes "Sound 50". The expected log lines rely on it, and UUIDs that start alike share
        // a name, as the programs of the run test do with "Sound 40".
        AddRow(uuid, type, "Sound " + uuid.toString().substr(0, 2));
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(RemapTestBytes(uuid));
        info.set_name("Sound " + uuid.toString().substr(0, 2));
        // ASSERT_TRUE leaves only this helper, not the test that called it; the test goes on with
        // the failure recorded.
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(uuid), message, typeName, version, &info, true));
    }

    // Reads with the type's current version, so it also proves that a rewritten file carries that
    // version. A failed read is recorded and gives back whatever the message holds, because
    // ASSERT_TRUE cannot be used in a function that returns a value.
    template <typename T>
    T Stored(const Poco::UUID& uuid, const char* typeName, VelkProtocolMessage::ObjectInfo* info = nullptr)
    {
        T message;
        VelkProtocolMessage::ObjectInfo read;
        EXPECT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(uuid), message, typeName, T::CURRENT_VERSION, &read));
        if(info != nullptr)
            *info = read;
        return message;
    }

    // Asks the library for the path, so the helpers write and read exactly where the run looks.
    std::string FileOf(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // GoogleTest builds a new fixture for each test, so a model registered in SetUp does not add
    // up from one test to the next.
    VoiceModelTest::FreshVoiceModelRegistry registry;
    // Multisamples: A and B in the old bank, A2 in the new one, where B is found as itself.
    const Poco::UUID a{"a0000000-0000-4000-8000-00000000000a"};
    const Poco::UUID b{"b0000000-0000-4000-8000-00000000000b"};
    const Poco::UUID a2{"a2000000-0000-4000-8000-0000000000a2"};
    // Neither a row nor a source of the runs, so a reference to it finds no entry in the table.
    const Poco::UUID unknown{"cc000000-0000-4000-8000-0000000000cc"};
};

// Works on rows alone. The names are chosen so that one source name is shared by two sources, one
// differs only in case, one has two candidates and one is found as itself.
TEST_F(SoundLibraryRemapTest, TheRemapTablePairsSourcesByExactNameInTheTargetBanks)
{
    const Poco::UUID oldPiano1{"01000000-0000-4000-8000-000000000001"};
    const Poco::UUID oldPiano2{"02000000-0000-4000-8000-000000000002"};
    const Poco::UUID oldOrgan{"03000000-0000-4000-8000-000000000003"};
    const Poco::UUID oldUpper{"04000000-0000-4000-8000-000000000004"};
    const Poco::UUID bass{"05000000-0000-4000-8000-000000000005"};
    const Poco::UUID newPiano{"f1000000-0000-4000-8000-0000000000f1"};
    const Poco::UUID newOrgan1{"f3000000-0000-4000-8000-0000000000f3"};
    const Poco::UUID newOrgan2{"f2000000-0000-4000-8000-0000000000f2"};
    const Poco::UUID kept{"e0000000-0000-4000-8000-0000000000e0"};
    AddRow(oldPiano1, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Piano", "Old");
    AddRow(newPiano, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Piano", "New");
    AddRow(newOrgan1, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Organ", "New");
    AddRow(newOrgan2, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Organ", "Other new");
    AddRow(bass, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Bass", "New");

    // No sources: nothing at all.
    RemapTestTable table{{kept, kept}};
    // Text and an entry put in beforehand show that the call neither clears nor adds to what it is
    // given.
    std::string log = "before\n";
    EXPECT_TRUE(library->GetMultiSampleRemapTable({}, {"New"}, &table, &log));
    EXPECT_EQ(log, "before\n");
    EXPECT_EQ(table, (RemapTestTable{{kept, kept}}));

    // The map orders the sources by UUID, not as written here: 01 Piano, 02 Piano, 03 Organ, 04
    // PIANO, 05 Bass. The log lines below follow that order.
    const std::map<Poco::UUID, std::string> sources = {
        {oldPiano2, "Piano"}, {oldUpper, "PIANO"}, {oldOrgan, "Organ"}, {bass, "Bass"}, {oldPiano1, "Piano"}};
    log.clear();
    // Without target banks no source can match, yet the call still answers true: a missing match
    // is logged and is not a failure.
    EXPECT_TRUE(library->GetMultiSampleRemapTable(sources, {}, &table, &log));
    EXPECT_EQ(log, "No match found for 'Piano'\nNo match found for 'Piano'\nNo match found for 'Organ'\n"
                   "No match found for 'PIANO'\nNo match found for 'Bass'\n");

    log.clear();
    // An entry for the source that will not match. It has to survive, as an unmatched source
    // leaves the table alone.
    table = {{oldUpper, kept}};
    EXPECT_TRUE(library->GetMultiSampleRemapTable(sources, {"New", "Other new"}, &table, &log));
    // Both old pianos go to the one new piano. Organ has two candidates and takes f3, whose row
    // was added first, although f2 is the lower UUID. 'PIANO' finds nothing because case counts,
    // and Bass lies in a target bank already and so maps to itself.
    const std::string expected =
        "Matched '" + oldPiano1.toString() + "' ('Piano') at " + newPiano.toString() + " uniquely\n" + //
        "Matched '" + oldPiano2.toString() + "' ('Piano') at " + newPiano.toString() + " uniquely\n" + //
        "Matched '" + oldOrgan.toString() + "' ('Organ') at " + newOrgan1.toString() + " WITH DUPLICATE\n" +
        "No match found for 'PIANO'\n" + //
        "Matched '" + bass.toString() + "' ('Bass') at " + bass.toString() + " uniquely\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(
        table,
        (RemapTestTable{
            {oldPiano1, newPiano}, {oldPiano2, newPiano}, {oldOrgan, newOrgan1}, {oldUpper, kept}, {bass, bass}}));
}

// Needs no library: the helper works on the message and the table alone. The four zones are a
// reference that moves, one that maps to itself, a sequencer and a malformed reference.
TEST(SoundLibraryUtilRemap, AMultisampleSetRemapsOnlyTheReferencesTheTableMoves)
{
    const Poco::UUID a{"a0000000-0000-4000-8000-00000000000a"};
    const Poco::UUID b{"b0000000-0000-4000-8000-00000000000b"};
    const Poco::UUID a2{"a2000000-0000-4000-8000-0000000000a2"};
    VelkProtocolMessage::MultiSampleSet set;
    RemapTestAddZone(set, RemapTestBytes(a));
    RemapTestAddZone(set, RemapTestBytes(b));
    set.add_velocity_zone()->mutable_sample_sequencer()->set_name("Sequence");
    RemapTestAddZone(set, std::string(5, '\x7f')); // neither empty nor 16 bytes

    std::string log;
    // Only A to A2 counts. B maps to itself, which is neither counted nor logged, and the
    // sequencer zone has no reference to look up. The 5 bytes are reported as the all-zero UUID.
    EXPECT_EQ(Orvane::SoundLibraryUtil::RemapMultiSampleReferences(set, {{a, a2}, {b, b}}, log), 1);
    EXPECT_EQ(log, "Remapped 'a0000000-0000-4000-8000-00000000000a' to 'a2000000-0000-4000-8000-0000000000a2'\n"
                   "ERROR: Unable to remap unknown sample reference '00000000-0000-0000-0000-000000000000'\n");
    // The zones keep their places, and the malformed reference keeps its own bytes; the zeros
    // appear in the log only.
    EXPECT_EQ(set.velocity_zone(0).multisample_reference().uuid(), RemapTestBytes(a2));
    EXPECT_EQ(set.velocity_zone(1).multisample_reference().uuid(), RemapTestBytes(b));
    EXPECT_EQ(set.velocity_zone(2).sample_sequencer().name(), "Sequence");
    EXPECT_EQ(set.velocity_zone(3).multisample_reference().uuid(), std::string(5, '\x7f'));
}

// The stored objects are added so that the log shows success, a missing file, an unreadable
// version and an unknown reference in one run, and one bad object does not stop the others.
TEST_F(SoundLibraryRemapTest, ARunRewritesEveryStoredTypeInOrderAndLogsEachStep)
{
    AddRow(a, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Alpha", "Old");
    AddRow(a2, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Alpha", "New");
    AddRow(b, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Beta", "New");

    // A performance: two instrument tracks (the second without a program) and an audio track.
    const Poco::UUID performance{"50000000-0000-4000-8000-000000000050"};
    // The patch of the first track holds one reference that moves and one that is unknown. The
    // unknown one is logged and kept, and the file is still rewritten for the other.
    VelkProtocolMessage::Performance storedPerformance;
    *storedPerformance.add_track()->mutable_instrument_track()->mutable_program() =
        RemapTestProgram("Lead", remapTestVoiceModelType, {a, unknown});
    storedPerformance.add_track()->mutable_instrument_track();
    storedPerformance.add_track()->mutable_audio_track();
    AddStored(performance, RemapTestDb::DATA_TYPE_PERFORMANCE, "Performance", storedPerformance);

    // Programs: one of the test model, one of the base model only, one of an older version, one without a file.
    const Poco::UUID programOfModel{"40000000-0000-4000-8000-000000000041"};
    const Poco::UUID programOfBase{"40000000-0000-4000-8000-000000000042"};
    const Poco::UUID programOld{"40000000-0000-4000-8000-000000000043"};
    const Poco::UUID programMissing{"40000000-0000-4000-8000-000000000040"};
    AddStored(programOfModel, RemapTestDb::DATA_TYPE_PROGRAM, "Program",
              RemapTestProgram("Model", remapTestVoiceModelType, {b, a}));
    AddStored(programOfBase, RemapTestDb::DATA_TYPE_PROGRAM, "Program", RemapTestProgram("Base", 0, {a}));
    // The last argument stores version 1 in place of the current one, which makes the run fail to
    // read this file.
    AddStored(programOld, RemapTestDb::DATA_TYPE_PROGRAM, "Program",
              RemapTestProgram("Old", remapTestVoiceModelType, {a}), 1);
    AddRow(programMissing, RemapTestDb::DATA_TYPE_PROGRAM, "Missing");

    // A multisample set with zones on A, B and a sample sequencer.
    const Poco::UUID set{"30000000-0000-4000-8000-000000000030"};
    VelkProtocolMessage::MultiSampleSet storedSet;
    RemapTestAddZone(storedSet, RemapTestBytes(a));
    RemapTestAddZone(storedSet, RemapTestBytes(b));
    storedSet.add_velocity_zone()->mutable_sample_sequencer();
    AddStored(set, RemapTestDb::DATA_TYPE_MULTISAMPLE_SET, "MultiSampleSet", storedSet);

    // A piano type: the mechanical noise's alternate set is never remapped; missing oscillators appear.
    const Poco::UUID piano{"70000000-0000-4000-8000-000000000070"};
    VelkProtocolMessage::PelqPianoType storedPiano;
    RemapTestAddZone(*storedPiano.mutable_osc()->mutable_multi_sample_set(), RemapTestBytes(a));
    RemapTestAddZone(*storedPiano.mutable_mechanical_noise_osc()->mutable_alternate_multi_sample_set(),
                     RemapTestBytes(a));
    RemapTestAddZone(*storedPiano.mutable_damper_noise_osc()->mutable_multi_sample_set_off(), RemapTestBytes(a));
    AddStored(piano, RemapTestDb::DATA_TYPE_PIANO_TYPE, "PelqPianoType", storedPiano);

    // Taken before the run, to show later that a file without a remapping and a file that cannot
    // be read both stay untouched.
    const std::string baseBytes = Orvane::DatabaseTest::FileBytes(FileOf(programOfBase));
    const std::string oldBytes = Orvane::DatabaseTest::FileBytes(FileOf(programOld));
    std::vector<RemapTestDb::Record> rowsBefore;
    Orvane::SparseSet<int64_t> all;
    // The range is half open: ids 1 to 99, a wide margin over the ten rows added above.
    all.AddRange({1, 100});
    database->ReadRecords(all, rowsBefore);

    std::string log;
    const std::map<Poco::UUID, std::string> sources = {{a, "Alpha"}, {b, "Beta"}};
    // The sum of the remappings, not the number of files: 1 in the performance, 1 in the program
    // of the test model, 1 in the set and 2 in the piano type make 5, spread over four rewritten
    // files.
    EXPECT_EQ(library->RemapAllMultiSampleReferences(sources, {"New"}, &log), 5);

    const auto remapped = "Remapped '" + a.toString() + "' to '" + a2.toString() + "'\n";
    // The pairing comes first, then performances, programs, multisample sets and piano types. The
    // missing program is logged before the other programs though its row was added last. The base
    // program leaves no line, as nothing in it was remapped.
    const std::string expected =
        "Matched '" + a.toString() + "' ('Alpha') at " + a2.toString() + " uniquely\n" + //
        "Matched '" + b.toString() + "' ('Beta') at " + b.toString() + " uniquely\n" +   //
        remapped + "ERROR: Unable to remap unknown sample reference '" + unknown.toString() + "'\n" +
        "Success: Rewrote Performance 'Sound 50' with 1 remappings at " + FileOf(performance) + "\n" +
        "ERROR: Unable to find file for Program at " + FileOf(programMissing) + "\n" + //
        remapped + "Success: Rewrote Program 'Sound 40' with 1 remappings at " + FileOf(programOfModel) + "\n" +
        "ERROR: Unable to read file for Program at " + FileOf(programOld) + "\n" + //
        remapped + "Success: Rewrote MultiSampleSet 'Sound 30' with 1 remappings at " + FileOf(set) + "\n" + remapped +
        remapped + "Success: Rewrote PelqPianoType 'Sound 70' with 2 remappings at " + FileOf(piano) + "\n";
    EXPECT_EQ(log, expected);

    VelkProtocolMessage::ObjectInfo info;
    const auto rewrittenPerformance = Stored<VelkProtocolMessage::Performance>(performance, "Performance", &info);
    EXPECT_EQ(info.name(), "Sound 50");
    ASSERT_EQ(rewrittenPerformance.track_size(), 3);
    VelkProtocolMessage::MultiSampleSet data;
    ASSERT_TRUE(data.ParseFromString(rewrittenPerformance.track(0).instrument_track().program().patch(0).data()));
    EXPECT_EQ(RemapTestReferences(data), (std::vector<std::string>{a2.toString(), unknown.toString()}));
    // The second track was stored without a program and has one after the rewrite, so the run
    // fills in an empty program on its way.
    EXPECT_TRUE(rewrittenPerformance.track(1).instrument_track().has_program());
    EXPECT_TRUE(rewrittenPerformance.track(2).has_audio_track());

    ASSERT_TRUE(data.ParseFromString(Stored<VelkProtocolMessage::Program>(programOfModel, "Program").patch(0).data()));
    EXPECT_EQ(RemapTestReferences(data), (std::vector<std::string>{b.toString(), a2.toString()}));
    // Compared inside EXPECT_TRUE, so that a failure does not print two binary files.
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(programOfBase)) == baseBytes);
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(programOld)) == oldBytes);

    EXPECT_EQ(RemapTestReferences(Stored<VelkProtocolMessage::MultiSampleSet>(set, "MultiSampleSet")),
              (std::vector<std::string>{a2.toString(), b.toString(), "sequencer"}));

    const auto rewrittenPiano = Stored<VelkProtocolMessage::PelqPianoType>(piano, "PelqPianoType");
    EXPECT_EQ(RemapTestReferences(rewrittenPiano.osc().multi_sample_set()), (std::vector<std::string>{a2.toString()}));
    EXPECT_EQ(RemapTestReferences(rewrittenPiano.mechanical_noise_osc().alternate_multi_sample_set()),
              (std::vector<std::string>{a.toString()}));
    EXPECT_EQ(RemapTestReferences(rewrittenPiano.damper_noise_osc().multi_sample_set_off()),
              (std::vector<std::string>{a2.toString()}));
    // Neither oscillator was set in the stored message; both are present once the file has been
    // rewritten.
    EXPECT_TRUE(rewrittenPiano.has_resonance_osc());
    EXPECT_TRUE(rewrittenPiano.has_note_release_osc());

    // Neither the rows nor anybody listening learn of it.
    std::vector<RemapTestDb::Record> rowsAfter;
    database->ReadRecords(all, rowsAfter);
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for(size_t i = 0; i < rowsAfter.size(); ++i)
        EXPECT_EQ(rowsAfter[i].SerializeAsString(), rowsBefore[i].SerializeAsString());
    EXPECT_TRUE(listener.events.empty());
}

// Without sources nothing is paired, so the log has no "Matched" lines and the references are
// looked up in an empty table. The empty reference is reported as the all-zero UUID. With a count
// of 0 the file is not written.
TEST_F(SoundLibraryRemapTest, WithAnEmptyTableEveryReferenceIsReportedAndNothingIsRewritten)
{
    const Poco::UUID set{"30000000-0000-4000-8000-000000000030"};
    VelkProtocolMessage::MultiSampleSet storedSet;
    RemapTestAddZone(storedSet, RemapTestBytes(a));
    RemapTestAddZone(storedSet, std::string());
    AddStored(set, RemapTestDb::DATA_TYPE_MULTISAMPLE_SET, "MultiSampleSet", storedSet);
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(set));

    std::string log;
    EXPECT_EQ(library->RemapAllMultiSampleReferences({}, {"New"}, &log), 0);
    EXPECT_EQ(log, "ERROR: Unable to remap unknown sample reference '" + a.toString() +
                       "'\nERROR: Unable to remap unknown sample reference '00000000-0000-0000-0000-000000000000'\n");
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(set)) == before);
}

// The set is stored before the limit applies, and the limit object lives only for the run, so just
// the rewrite meets it.
TEST_F(SoundLibraryRemapTest, AFailedRewriteIsLoggedCountedAndLeavesTheOldFile)
{
    AddRow(a, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Alpha", "Old");
    AddRow(a2, RemapTestDb::DATA_TYPE_MULTISAMPLE, "Alpha", "New");
    const Poco::UUID set{"30000000-0000-4000-8000-000000000030"};
    VelkProtocolMessage::MultiSampleSet storedSet;
    storedSet.set_name(std::string(300000, 's')); // too large for the limit below
    RemapTestAddZone(storedSet, RemapTestBytes(a));
    AddStored(set, RemapTestDb::DATA_TYPE_MULTISAMPLE_SET, "MultiSampleSet", storedSet);
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(set));

    std::string log;
    {
        Orvane::StorageTest::FileSizeLimit limit(200000);
        // The count is 1 although the file could not be written: it tells what was remapped in
        // memory, and only the log tells that it was not stored.
        EXPECT_EQ(library->RemapAllMultiSampleReferences({{a, "Alpha"}}, {"New"}, &log), 1);
    }
    EXPECT_EQ(log, "Matched '" + a.toString() + "' ('Alpha') at " + a2.toString() + " uniquely\nRemapped '" +
                       a.toString() + "' to '" + a2.toString() +
                       "'\nERROR: Error rewriting modified file for MultiSampleSet'Sound 30' at " + FileOf(set) + "\n");
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(set)) == before);
    // The set's own file is the one entry in its folder, so the failed attempt left no partial
    // file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(FileOf(set)).parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}
} // namespace
