/*
 * Drives edits of sounds through the library (renames, column updates, tag changes, whole object
 * information) and checks where each edit lands. A name is kept in three places: the database row,
 * the object information of the stored file, and the message stored in that file. A test typically
 * seeds sounds with AddSound, edits them through the library, then reads the places back with Row,
 * FileInfo and StoredProgram, while CommittedText looks from a second connection and
 * listener.events shows what was told and in which order. Failures are provoked with a file-size
 * limit, SQLite triggers, semicolons and oversized messages, after which rows and files are
 * compared with their earlier state.
 */
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "Database/SoundList.pb.h"
#include "Parameter/ParameterValue.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/StorableObjectBase.h"
#include "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.pb.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/Modulator/TrebbPhysics/TrebbPhysics.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/SampleSequencer/SampleSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"

#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SparseSet;
using Orvane::StorableObjectBase;
namespace MetaDb = VelkProtocolMessage::SoundDatabase;
using MetaInfo = VelkProtocolMessage::ObjectInfo;
using MetaRecord = MetaDb::Record;

// Turns ids into a selection of one-row, half-open ranges: MetaRows({3, 5}) names rows 3 and 5 but
// not 4. An id needs no row behind it, which some tests use on purpose.
SparseSet<int64_t> MetaRows(std::initializer_list<int64_t> ids)
{
    SparseSet<int64_t> rows;
    for(const int64_t id : ids)
        rows.AddRange({id, id + 1});
    return rows;
}

// A UUID of its own for each number.
Poco::UUID MetaUuidOfNumber(int number)
{
    // A UUID has 36 characters, so 40 leaves room for the terminator. The %012d pads the last
    // group to its twelve digits: number 100 ends in 000000000100, which the UUID parser needs.
    char text[40];
    std::snprintf(text, sizeof(text), "5e000000-0000-4000-8000-%012d", number);
    return Poco::UUID(text);
}

// Copies the tags into a vector so that a comparison covers their order and any duplicates, not
// just which tags are present.
std::vector<std::string> MetaTags(const MetaInfo& info)
{
    return std::vector<std::string>(info.tag().begin(), info.tag().end());
}

// Gives every singular field but the name a value other than its default, and adds an unknown field.
void MetaFillOtherFields(google::protobuf::Message& message)
{
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const google::protobuf::Reflection* reflection = message.GetReflection();
    using Cpp = google::protobuf::FieldDescriptor;
    for(int i = 0; i < descriptor->field_count(); ++i)
    {
        const google::protobuf::FieldDescriptor* field = descriptor->field(i);
        // The name is what the rename changes, so the caller sets it. A repeated field needs the
        // Add calls of reflection instead of Set, and setting one member of a oneof clears its
        // siblings, so both kinds are passed over.
        if(field->name() == "name" || field->is_repeated() || field->containing_oneof() != nullptr)
            continue;
        switch(field->cpp_type())
        {
        case Cpp::CPPTYPE_INT32:
            reflection->SetInt32(&message, field, 7);
            break;
        case Cpp::CPPTYPE_INT64:
            reflection->SetInt64(&message, field, 7);
            break;
        case Cpp::CPPTYPE_UINT32:
            reflection->SetUInt32(&message, field, 7);
            break;
        case Cpp::CPPTYPE_UINT64:
            reflection->SetUInt64(&message, field, 7);
            break;
        case Cpp::CPPTYPE_FLOAT:
            reflection->SetFloat(&message, field, 0.5f);
            break;
        case Cpp::CPPTYPE_DOUBLE:
            reflection->SetDouble(&message, field, 0.5);
            break;
        case Cpp::CPPTYPE_BOOL:
            reflection->SetBool(&message, field, true);
            break;
        case Cpp::CPPTYPE_ENUM:
            // The last declared value differs from the default as long as the enum has several
            // values and the default is not the last of them.
            reflection->SetEnumValue(&message, field,
                                     field->enum_type()->value(field->enum_type()->value_count() - 1)->number());
            break;
        case Cpp::CPPTYPE_STRING:
            reflection->SetString(&message, field, "other");
            break;
        case Cpp::CPPTYPE_MESSAGE:
            // Asking for the mutable submessage is enough to make it present. It stays empty, yet
            // its presence is serialized as a field of length zero, so a rewrite that lost it
            // would show in the bytes.
            reflection->MutableMessage(&message, field);
            break;
        }
    }
    // A field no descriptor declares. It survives a read and rewrite only if unknown fields are
    // carried along, so dropping them shows up when the serialized messages are compared.
    reflection->MutableUnknownFields(&message)->AddVarint(9999, 42);
}

/** A stored sound: its row and, when asked, a stored program file at its library path. */
class SoundLibraryMetadataTest : public Orvane::DatabaseTest::RecordedSoundLibraryFixture
{
protected:
    // A row of the type; with a file, a stored program named name, with the row's info as object information.
    int64_t AddSound(const Poco::UUID& uuid, const std::string& name, bool withFile,
                     MetaDb::DataType type = MetaDb::DATA_TYPE_PROGRAM, std::vector<std::string> tags = {})
    {
        // Row and file are filled from the same info, so they start out equal; a test that needs
        // them to differ rewrites the file's object information afterwards.
        MetaRecord record;
        record.set_data_type(type);
        MetaInfo& info = *record.mutable_info();
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        info.set_author("Someone");
        for(const std::string& tag : tags)
            info.add_tag(tag);
        if(withFile)
        {
            VelkProtocolMessage::Program program;
            program.set_name(name);
            // The file is a version 2 Program whatever the row's type is. Tests of other types or
            // versions therefore pass withFile as false and write their own file to FileOf(uuid).
            EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(uuid), program, "Program", 2, &info, true));
        }
        return AddRecord(record);
    }

    // The path follows from the UUID alone, so it can be asked for before the file exists, or to
    // check that no file was made.
    std::string FileOf(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // Reads the row through the library itself, where CommittedText goes round it. A row that
    // cannot be read fails the test but does not stop it, so the caller goes on with what the
    // record then holds.
    MetaRecord Row(int64_t id)
    {
        MetaRecord record;
        EXPECT_TRUE(library->ReadRecord(id, record));
        return record;
    }

    // Reads the object information from the file and not from the row, so comparing it with
    // Row(id).info() tells whether an edit reached both.
    MetaInfo FileInfo(const Poco::UUID& uuid)
    {
        MetaInfo info;
        EXPECT_TRUE(StorableObjectBase::ReadObjectInfoFromFile(FileOf(uuid), &info, nullptr));
        return info;
    }

    // Gives the message inside the file, whose name can differ from the one in the object
    // information. It reads a Program of version 2; tests with older files read them directly with
    // the version they were stored with.
    VelkProtocolMessage::Program StoredProgram(const Poco::UUID& uuid)
    {
        VelkProtocolMessage::Program program;
        EXPECT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(uuid), program, "Program", 2, nullptr));
        return program;
    }

    // What a second connection to the database file sees: only committed rows.
    std::string CommittedText(const std::string& column, int64_t id)
    {
        // A session of its own on the same file: SQLite hides the open transaction of one
        // connection from another, so a value seen here has been committed.
        Poco::Data::Session other("SQLite", library->GetDatabaseFile().toString());
        std::string value;
        // A placeholder can stand for a value but not for a column, so the column name goes into
        // the SQL text and the id is bound. The keyword now runs the statement at once, so value
        // is filled before the return.
        other << "SELECT " + column + " FROM Sounds WHERE ID = ?", Poco::Data::Keywords::use(id),
            Poco::Data::Keywords::into(value), Poco::Data::Keywords::now;
        return value;
    }

    // Fixed UUIDs let a test find the row and the file of a sound again. A test that adds no sound
    // for one of them can use it as a UUID the library does not know.
    const Poco::UUID first{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID second{"22222222-0000-4000-8000-000000000002"};
    const Poco::UUID third{"33333333-0000-4000-8000-000000000003"};
};

// Renames one stored file per type in two ways, through UpdateMetadata and directly with
// ChangeNameParameterInFile. After each, the old name is put back into the message read, and the
// bytes must equal the original's, so a change to any other field is caught.
TEST_F(SoundLibraryMetadataTest, ARenameChangesOnlyTheNameFieldOfEachStoredType)
{
    struct RenameCase
    {
        // The number of the row's data type, also handed to ChangeNameParameterInFile, which has
        // no row to take it from.
        int type;
        // A factory instead of a message, because each case needs three empty ones of its type:
        // the original, the one read after the library's rename and the one read after the direct
        // rename.
        std::function<std::unique_ptr<google::protobuf::Message>()> make;
        const char* typeName;
        // The version the message is written with, and with which it must still be readable after
        // the rename.
        int version;
        // The number of the name field in the message. It is 7 for TimingLane and 2 for
        // RhythmicStepGeneratorLane, so a rename cannot count on field 1.
        int nameField;
    };
    // The default instance lives as long as the program, so keeping its pointer in the returned
    // function is sound. New() makes an empty message of the same concrete type.
    const auto make = [](auto* message)
    { return [=] { return std::unique_ptr<google::protobuf::Message>(message->New()); }; };
    // The types whose name inside the file a rename rewrites. The remaining types, such as 1, 2,
    // 6, 7 and 19, are covered by the next test, where the stored message has to stay as it is.
    const RenameCase cases[] = {
        {3, make(&VelkProtocolMessage::MultiSampleSet::default_instance()), "MultiSampleSet", 1, 1},
        {4, make(&VelkProtocolMessage::Program::default_instance()), "Program", 2, 1},
        {5, make(&VelkProtocolMessage::Performance::default_instance()), "Performance", 2, 1},
        {8, make(&VelkProtocolMessage::Scale::default_instance()), "Scale", 0, 1},
        {9, make(&VelkProtocolMessage::SampleSequencer::default_instance()), "SampleSequencer", 0, 1},
        {10, make(&VelkProtocolMessage::StepSequencer::default_instance()), "StepSequencer", 1, 1},
        {11, make(&VelkProtocolMessage::ClassicVectorEG::default_instance()), "ClassicVectorEG", 0, 1},
        {12, make(&VelkProtocolMessage::Effect::default_instance()), "Effect", 0, 1},
        {13, make(&VelkProtocolMessage::RhythmicStepGeneratorMasterControl::default_instance()),
         "RhythmicStepGeneratorMasterControl", 0, 1},
        {14, make(&VelkProtocolMessage::TimingLane::default_instance()), "TimingLane", 0, 7},
        {15, make(&VelkProtocolMessage::RhythmicStepGeneratorLane::default_instance()), "RhythmicStepGeneratorLane", 0,
         2},
        {16, make(&VelkProtocolMessage::SoundList::default_instance()), "SoundList", 0, 1},
        {17, make(&VelkProtocolMessage::MultiLaneStepSequencer::default_instance()), "MultiLaneStepSequencer", 0, 1},
        {18, make(&VelkProtocolMessage::TrebbPhysics::default_instance()), "TrebbPhysics", 0, 1},
    };
    for(const RenameCase& c : cases)
    {
        SCOPED_TRACE(c.typeName);
        std::unique_ptr<google::protobuf::Message> original = c.make();
        const google::protobuf::FieldDescriptor* nameField = original->GetDescriptor()->FindFieldByName("name");
        ASSERT_NE(nameField, nullptr);
        EXPECT_EQ(nameField->number(), c.nameField);
        original->GetReflection()->SetString(original.get(), nameField, "Old");
        MetaFillOtherFields(*original);
        const Poco::UUID uuid = MetaUuidOfNumber(c.type);
        // The row's name differs from the message's "Old", so the rename has to reach both without
        // relying on them being equal. No file is asked for, since the case's own message is
        // written to the path just below.
        const int64_t row = AddSound(uuid, "Catalogue name", false, (MetaDb::DataType) c.type, {"Kept"});
        MetaInfo info = Row(row).info();
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(uuid), *original, c.typeName, c.version, &info, true));

        MetaRecord example;
        example.mutable_info()->set_name("New");
        EXPECT_TRUE(library->UpdateMetadata(MetaRows({row}), {MetaDb::COLUMN_NAME}, example));

        std::unique_ptr<google::protobuf::Message> renamed = c.make();
        MetaInfo readInfo;
        ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(uuid), *renamed, c.typeName, c.version, &readInfo));
        EXPECT_EQ(renamed->GetReflection()->GetString(*renamed, nameField), "New");
        // With the old name back in place, the two messages serialize alike only if the rename
        // left the other fields, and the unknown one, untouched.
        renamed->GetReflection()->SetString(renamed.get(), nameField, "Old");
        EXPECT_EQ(renamed->SerializeAsString(), original->SerializeAsString());
        // The expected object information is what was written, with nothing but the name changed;
        // the tag "Kept" has to be there still.
        info.set_name("New");
        EXPECT_EQ(readInfo.SerializeAsString(), info.SerializeAsString());

        // Directly, on a file outside the library: its object information stays as it was.
        const std::string loose = (root.path / "loose.stored").string();
        MetaInfo looseInfo;
        looseInfo.set_name("Catalogue name");
        looseInfo.add_tag("Kept");
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(loose, *original, c.typeName, c.version, &looseInfo, true));
        // The direct call works on a path and needs no row. It changes the name in the message
        // alone, so the object information read below must still say "Catalogue name".
        EXPECT_TRUE(SoundLibrary::ChangeNameParameterInFile(c.type, Poco::Path(loose), "Direct"));
        std::unique_ptr<google::protobuf::Message> direct = c.make();
        ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(loose, *direct, c.typeName, c.version, &readInfo));
        EXPECT_EQ(direct->GetReflection()->GetString(*direct, nameField), "Direct");
        direct->GetReflection()->SetString(direct.get(), nameField, "Old");
        EXPECT_EQ(direct->SerializeAsString(), original->SerializeAsString());
        EXPECT_EQ(readInfo.SerializeAsString(), looseInfo.SerializeAsString());
    }
}

// Only the object information of these files takes the new name: their stored messages stay as they were.
TEST_F(SoundLibraryMetadataTest, ARenameLeavesTheStoredMessagesOfOtherTypesAndVersionsAlone)
{
    struct LeftCase
    {
        const char* name;
        int type;
        // The file holds a Program in each case. Version 2 is the one a rename can rewrite, so for
        // most cases the row's type is what holds it back, while for "program of version 1" the
        // type fits and the version does not.
        int storedVersion;
    };
    const LeftCase cases[] = {
        {"unknown", 0, 2},
        {"sample", 1, 2},
        {"multisample", 2, 2},
        {"arpeggio pattern", 6, 2},
        {"piano type", 7, 2},
        {"wave table", 19, 2},
        {"type 99", 99, 2},
        {"program of version 1", 4, 1},
        {"program as a scale", 8, 2},
    };
    MetaRecord example;
    example.mutable_info()->set_name("New");
    int number = 100;
    for(const LeftCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Poco::UUID uuid = MetaUuidOfNumber(number++);
        const int64_t row = AddSound(uuid, "Old", false, (MetaDb::DataType) c.type);
        VelkProtocolMessage::Program program;
        program.set_name("Old");
        MetaInfo info = Row(row).info();
        ASSERT_TRUE(
            StorableObjectBase::WriteToFileStatic(FileOf(uuid), program, "Program", c.storedVersion, &info, true));
        // The edit counts as a success although the name inside stays: leaving such a message
        // alone is no failure, and the row and the object information do take the new name.
        EXPECT_TRUE(library->UpdateMetadata(MetaRows({row}), {MetaDb::COLUMN_NAME}, example));
        VelkProtocolMessage::Program stored;
        MetaInfo readInfo;
        ASSERT_TRUE(
            StorableObjectBase::ReadFromFileStatic(FileOf(uuid), stored, "Program", c.storedVersion, &readInfo));
        EXPECT_EQ(stored.SerializeAsString(), program.SerializeAsString());
        EXPECT_EQ(readInfo.name(), "New");

        // Directly: the file is not touched.
        const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(uuid));
        // The time is compared along with the bytes, because a rewrite with equal content would
        // pass a comparison of bytes alone.
        const auto modified = std::filesystem::last_write_time(FileOf(uuid));
        EXPECT_TRUE(SoundLibrary::ChangeNameParameterInFile(c.type, Poco::Path(FileOf(uuid)), "Direct"));
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(uuid)), before);
        EXPECT_EQ(std::filesystem::last_write_time(FileOf(uuid)), modified);
    }
    // After the nine cases number stands at 109, so this UUID is new. Its row has no file: the
    // rename through the library and the direct one both succeed, and neither may create a file.
    const Poco::UUID missing = MetaUuidOfNumber(number);
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({AddSound(missing, "Old", false)}), {MetaDb::COLUMN_NAME}, example));
    EXPECT_FALSE(std::filesystem::exists(FileOf(missing)));
    EXPECT_TRUE(SoundLibrary::ChangeNameParameterInFile(4, Poco::Path(FileOf(missing)), "New"));
    EXPECT_FALSE(std::filesystem::exists(FileOf(missing)));
}

// A rename whose write fails part-way (the disk fills up) leaves the file as it was, says so, and undoes the edit
// whole; a rename that succeeds replaces the file rather than writing into it, so another name of the old file keeps
// the old bytes.
TEST_F(SoundLibraryMetadataTest, ARenameWhoseWriteFailsPartWayLosesNothingAndSaysSo)
{
    // A stored program larger than the database's files, so that the limit below stops only the rename.
    const int64_t a = AddSound(first, "A", false);
    VelkProtocolMessage::Program program;
    program.set_name("A");
    // The bulk sits in an unknown field, so the program is large while its name stays the single
    // letter that the edit replaces.
    program.GetReflection()->MutableUnknownFields(&program)->AddLengthDelimited(9999, std::string(300000, 'x'));
    MetaInfo info = Row(a).info();
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(first), program, "Program", 2, &info, true));
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(first));
    // The file as the edit stages it before the rename: its object information renamed, its program not yet. The
    // limit lets that file be written, but not the renamed one, which is longer by the new name.
    const std::string longName(4000, 'n');
    MetaInfo staged = info;
    staged.set_name(longName);
    const std::string stagedPath = (root.path / "staged.stored").string();
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(stagedPath, program, "Program", 2, &staged, true));
    // Measured from a real file instead of being worked out, so the limit follows the storage
    // format. The file is then removed, as its size is all that is needed.
    const auto stagedSize = std::filesystem::file_size(stagedPath);
    std::filesystem::remove(stagedPath);

    MetaRecord example;
    example.mutable_info()->set_name(longName);
    {
        // The file with the new name in its object information fits with 100 bytes to spare.
        // Putting the name into the program as well adds 3999 characters, 4000 in place of 1, and
        // runs past the limit.
        Orvane::StorageTest::FileSizeLimit limit(stagedSize + 100);
        for(const bool direct : {false, true})
        {
            SCOPED_TRACE(direct ? "directly" : "through the edit");
            testing::internal::CaptureStderr();
            // The direct call leaves the short name in the object information, so one longName
            // would give a file of about stagedSize, which fits. Twice the name makes it about
            // 4000 bytes longer and so over the limit.
            EXPECT_FALSE(direct ? SoundLibrary::ChangeNameParameterInFile(
                                      MetaDb::DATA_TYPE_PROGRAM, Poco::Path(FileOf(first)), longName + longName)
                                : library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_NAME}, example));
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_NE(said.find("could not be changed"), std::string::npos) << said;
        }
    }
    // Compared inside EXPECT_TRUE so that a failure does not print some 300000 bytes of file
    // content; the same is done for the hard link below.
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(first)) == before);
    EXPECT_EQ(Row(a).info().name(), "A");
    // The folder of the sound must hold its one file and nothing else: a half-written temporary
    // file left by either attempt would make the count 2.
    std::vector<std::string> leftovers;
    for(const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FileOf(first)).parent_path()))
        leftovers.push_back(entry.path().filename().string());
    EXPECT_EQ(leftovers.size(), 1u);

    const std::string other = (root.path / "other name").string();
    // A second name for the same inode. Writing into the file would show through this name too,
    // while putting a new file in its place leaves the old bytes here.
    std::filesystem::create_hard_link(FileOf(first), other);
    EXPECT_TRUE(SoundLibrary::ChangeNameParameterInFile(MetaDb::DATA_TYPE_PROGRAM, Poco::Path(FileOf(first)), "B"));
    EXPECT_EQ(StoredProgram(first).name(), "B");
    // The direct rename does not touch the object information, so it still equals what was written
    // at the start, name "A" included.
    EXPECT_EQ(FileInfo(first).SerializeAsString(), info.SerializeAsString());
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(other) == before);
}

// A rename writes each file once: the file staged already holds the new name inside its program and its object
// information, and it is that file (held open from its staging, so its inode cannot be taken again) that takes the
// library path.
TEST_F(SoundLibraryMetadataTest, ARenameWritesEachFileOnceWithTheNameInside)
{
    const std::vector<Poco::UUID> uuids{first, second, third};
    SparseSet<int64_t> rows;
    for(const Poco::UUID& uuid : uuids)
    {
        const int64_t id = AddSound(uuid, "Old", true);
        rows.AddRange({id, id + 1});
    }
    struct Staging
    {
        int descriptor;
        ino_t inode;
        // The content as it was when the hook saw the file, before it took the library path.
        std::string bytes;
    };
    std::map<std::string, std::vector<Staging>> staged; // by library path
    // The hook runs inside UpdateMetadata, at the moment a file is staged, which is the one time
    // the staged names can be seen from here. It searches the folders of the three sounds, as it
    // is not told which file was meant.
    library->SetImportStepHook(
        [&](SoundLibrary::ImportStep step)
        {
            if(step != SoundLibrary::ImportStep::Staged)
                return;
            for(const Poco::UUID& uuid : uuids)
            {
                const std::filesystem::path target = FileOf(uuid);
                // A staged file lies next to its target under a hidden name: a dot, the target's
                // file name, ".import-" and a remainder that is not checked. Asking rfind for
                // position 0 tests for this prefix.
                const std::string prefix = "." + target.filename().string() + ".import-";
                for(const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
                {
                    if(entry.path().filename().string().rfind(prefix, 0) != 0)
                        continue;
                    struct stat status
                    {
                    };
                    // A failing ASSERT returns from the hook alone, so the edit itself carries on
                    // and the test is marked as failed.
                    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
                    std::vector<Staging>& seen = staged[target.string()];
                    // A staged file can still be there at the next Staged step, when another sound
                    // is staged, so one whose inode is already noted is passed over. What is left
                    // are distinct files, which is what the check for one per sound counts.
                    if(std::any_of(seen.begin(), seen.end(),
                                   [&](const Staging& staging) { return staging.inode == status.st_ino; }))
                        continue;
                    seen.push_back({::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC), status.st_ino,
                                    Orvane::DatabaseTest::FileBytes(entry.path().string())});
                }
            }
        });
    MetaRecord example;
    example.mutable_info()->set_name("New");
    EXPECT_TRUE(library->UpdateMetadata(rows, {MetaDb::COLUMN_NAME}, example));
    // The hook refers to variables of this test, so it is taken out before they go out of scope.
    library->SetImportStepHook(nullptr);

    for(const Poco::UUID& uuid : uuids)
    {
        SCOPED_TRACE(uuid.toString());
        const std::vector<Staging>& seen = staged[FileOf(uuid)];
        // Two entries would mean that the sound was staged twice, for instance once for the object
        // information and again for the name inside.
        ASSERT_EQ(seen.size(), 1u) << "one staged file for the sound";
        VelkProtocolMessage::Program program;
        MetaInfo info;
        Orvane::CodedStreamInput input;
        ASSERT_TRUE(
            input.OpenBuffer(reinterpret_cast<const unsigned char*>(seen[0].bytes.data()), (int) seen[0].bytes.size()));
        // The staged name is gone by now, so the bytes kept by the hook are parsed from memory to
        // see what the file held before it was moved into place.
        ASSERT_TRUE(StorableObjectBase::ReadFromStreamStatic(input, program, "Program", 2, &info));
        EXPECT_EQ(program.name(), "New") << "the name inside as staged";
        EXPECT_EQ(info.name(), "New");
        struct stat status
        {
        };
        ASSERT_EQ(::stat(FileOf(uuid).c_str(), &status), 0);
        // A rename within a file system keeps the inode, so equal numbers show that the staged
        // file itself now stands at the library path.
        EXPECT_EQ(status.st_ino, seen[0].inode) << "the staged file took its place, not a second write";
        EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(uuid)) == seen[0].bytes);
        EXPECT_EQ(StoredProgram(uuid).name(), "New");
    }
    // Closed after the comparisons: as long as a descriptor is open, the inode number cannot be
    // given to another file and match by chance.
    for(const auto& [path, seen] : staged)
        for(const Staging& staging : seen)
            ::close(staging.descriptor);
}

// A rename of many sounds whose stored message has no name the library can rewrite says so once, with the count and
// the first file, rather than once a file; the names inside those files stay, the others change.
TEST_F(SoundLibraryMetadataTest, FilesWhoseNameInsideIsLeftAreSaidOnceWithTheirCount)
{
    SparseSet<int64_t> rows;
    // Adds a row and a Program stored with the given version, and puts the row into the selection.
    // The version decides whether the rename can reach the name inside: 2 can be rewritten, 1
    // cannot.
    const auto add = [&](int number, int storedVersion)
    {
        const Poco::UUID uuid = MetaUuidOfNumber(number);
        const int64_t row = AddSound(uuid, "Old", false);
        rows.AddRange({row, row + 1});
        VelkProtocolMessage::Program program;
        program.set_name("Old");
        MetaInfo info = Row(row).info();
        EXPECT_TRUE(
            StorableObjectBase::WriteToFileStatic(FileOf(uuid), program, "Program", storedVersion, &info, true));
        return uuid;
    };
    // One file that can be rewritten and four, numbers 201 to 204, that cannot, so the message
    // must speak of 4 files and not of the 5 selected.
    const Poco::UUID current = add(200, 2);
    std::vector<Poco::UUID> older;
    for(int number = 201; number <= 204; ++number)
        older.push_back(add(number, 1));

    MetaRecord example;
    example.mutable_info()->set_name("New");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(library->UpdateMetadata(rows, {MetaDb::COLUMN_NAME}, example));
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Each search starts one character past the last match, so the loop counts the lines with this
    // phrase and ends when there is none left.
    for(size_t at = said.find("is left as it was"); at != std::string::npos;
        at = said.find("is left as it was", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_NE(said.find("The name inside 4 files is left as it was"), std::string::npos) << said;
    EXPECT_NE(said.find("not as a Program of version 2"), std::string::npos) << said;

    EXPECT_EQ(StoredProgram(current).name(), "New");
    for(const Poco::UUID& uuid : older)
    {
        VelkProtocolMessage::Program stored;
        MetaInfo info;
        ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(uuid), stored, "Program", 1, &info));
        EXPECT_EQ(stored.name(), "Old");
        // The object information does not depend on the version of the message beside it, so it
        // takes the new name in the older files too.
        EXPECT_EQ(info.name(), "New");
    }
}

// The library is given a selection and a set of columns, takes one row as the example and narrows
// the set to the columns in which the rows agree.
TEST_F(SoundLibraryMetadataTest, ExampleRecordKeepsTheColumnsSharedByTheSelection)
{
    MetaRecord record;
    record.set_data_type(MetaDb::DATA_TYPE_PROGRAM);
    record.mutable_info()->set_name("Same");
    record.mutable_info()->set_rating(2);
    const int64_t a = AddRecord(record);
    // The same record is added again with another rating, so rows a and b share the name and
    // differ in the rating, 2 against 5.
    record.mutable_info()->set_rating(5);
    const int64_t b = AddRecord(record);

    struct ExampleCase
    {
        const char* name;
        SparseSet<int64_t> rows;
        // The columns asked for. The call changes this set in place, which is why the loop hands
        // over a copy.
        std::set<int> columnsIn;
        bool found;
        // What must be left of the columns: those the selected rows agree on, or none when no
        // example was found.
        std::set<int> columnsOut;
    };
    // The example comes from the smallest id named. In the second case that id, a - 1, has no row,
    // so nothing is found although a and b exist, and the columns are emptied. With one row there
    // is nothing to disagree with, so its columns stay.
    const ExampleCase cases[] = {
        {"empty selection", SparseSet<int64_t>(), {MetaDb::COLUMN_NAME}, false, {}},
        {"smallest id without a row", MetaRows({a - 1, a, b}), {MetaDb::COLUMN_NAME}, false, {}},
        {"one row keeps every column",
         MetaRows({b}),
         {MetaDb::COLUMN_RATING, MetaDb::COLUMN_NOTE},
         true,
         {MetaDb::COLUMN_RATING, MetaDb::COLUMN_NOTE}},
        {"two rows keep what they share",
         MetaRows({a, b}),
         {MetaDb::COLUMN_NAME, MetaDb::COLUMN_RATING},
         true,
         {MetaDb::COLUMN_NAME}},
    };
    for(const ExampleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::set<int> columns = c.columnsIn;
        MetaRecord example;
        EXPECT_EQ(library->GetExampleRecord(c.rows, columns, example), c.found);
        EXPECT_EQ(columns, c.columnsOut);
        if(c.found)
        {
            // The start of the first range is the smallest id of the selection, the row the
            // example has to come from.
            EXPECT_EQ(example.id(), c.rows.GetRange(0).start);
        }
    }
}

// Follows one edit of two columns on two sounds into the rows, the object information and the
// stored messages, and checks at which moment the listeners hear of it.
TEST_F(SoundLibraryMetadataTest, UpdateMetadataRewritesRowsAndFilesWithTheNameInsideAndTellsOnceBothAreIn)
{
    const int64_t a = AddSound(first, "Old A", true);
    const int64_t b = AddSound(second, "Old B", true);
    std::vector<std::string> seenWhenTold;
    struct Observer : Orvane::SoundLibraryBase::Listener
    {
        std::function<void()> onChanged;
        void SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const SparseSet<int64_t>&) override { onChanged(); }
    } observer;
    // Looks at the library's state from inside the notification. The row is read over a second
    // connection, so an edit told before its commit would still show the old name, and the file is
    // read from its final path.
    observer.onChanged = [&]
    {
        seenWhenTold.push_back(CommittedText("Name", a));
        seenWhenTold.push_back(FileInfo(first).name());
    };
    library->listeners.Add(&observer);

    MetaRecord example;
    example.mutable_info()->set_name("New");
    example.mutable_info()->set_rating(4);
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({a, b}), {MetaDb::COLUMN_NAME, MetaDb::COLUMN_RATING}, example));
    // The observer is a local object and the library holds its address, so it has to be removed
    // before the test ends.
    library->listeners.Remove(&observer);

    EXPECT_EQ(seenWhenTold, (std::vector<std::string>{"New", "New"})); // the row committed, the file in place
    // One "changed" names the whole selection, followed by one "refresh" per row in the order of
    // the ids.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"changed " + std::to_string(a) + " " + std::to_string(b),
                                        "refresh " + std::to_string(a), "refresh " + std::to_string(b)}));
    for(const auto& [id, uuid] : {std::pair{a, first}, std::pair{b, second}})
    {
        EXPECT_EQ(Row(id).info().name(), "New");
        EXPECT_EQ(Row(id).info().rating(), 4u);
        EXPECT_EQ(FileInfo(uuid).name(), "New");
        EXPECT_EQ(FileInfo(uuid).rating(), 4u);
        // The author was not among the columns, so the file keeps its own although the example has
        // none.
        EXPECT_EQ(FileInfo(uuid).author(), "Someone");
        EXPECT_EQ(StoredProgram(uuid).name(), "New");
    }

    // Without the name column the stored message stays as it is.
    example.mutable_info()->set_name("Ignored");
    // The example now carries another name as well, but the rating is the one column named, so
    // "Ignored" must not turn up anywhere.
    example.mutable_info()->set_rating(1);
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_RATING}, example));
    EXPECT_EQ(FileInfo(first).rating(), 1u);
    EXPECT_EQ(FileInfo(first).name(), "New");
    EXPECT_EQ(StoredProgram(first).name(), "New");
}

TEST_F(SoundLibraryMetadataTest, UpdateMetadataTakesTheFilesObjectInformationAndSkipsUnknownColumns)
{
    const int64_t a = AddSound(first, "A", true);
    // The file's object information differs from the row's: the file keeps its own values.
    MetaInfo fileInfo = FileInfo(first);
    fileInfo.set_author("From the file");
    ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(FileOf(first), fileInfo));

    MetaRecord example;
    example.mutable_info()->set_rating(3);
    example.mutable_info()->set_author("From the example");
    // The last three numbers are no columns the library can write; they are skipped without making
    // the edit fail. The author in the example is not asked for and must reach neither the row nor
    // the file.
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_RATING, 29, 1000, -1}, example));
    EXPECT_EQ(FileInfo(first).author(), "From the file");
    EXPECT_EQ(FileInfo(first).rating(), 3u);
    EXPECT_EQ(Row(a).info().rating(), 3u);
    // The edit does not even out what differed before: the row keeps "Someone" and the file its
    // own author, and both take the rating.
    EXPECT_EQ(Row(a).info().author(), "Someone");
}

// Three sounds whose files resist a rename in different ways: one has no file, one has a file
// without object information, and one holds a message of an older version.
TEST_F(SoundLibraryMetadataTest, FilesThatCannotTakeTheChangeStayAsTheyAreAndTheRowsChange)
{
    const int64_t withoutFile = AddSound(first, "No file", false);
    const int64_t withoutInfo = AddSound(second, "No info", false);
    VelkProtocolMessage::Program program;
    program.set_name("No info");
    // The null pointer in place of the object information makes a file that holds the message
    // alone.
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(second), program, "Program", 2, nullptr, true));
    const int64_t oldVersion = AddSound(third, "Old version", false);
    MetaInfo info = Row(oldVersion).info();
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(third), program, "Program", 1, &info, true));
    const std::string noInfoBytes = Orvane::DatabaseTest::FileBytes(FileOf(second));

    MetaRecord example;
    example.mutable_info()->set_name("New");
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({withoutFile, oldVersion}), {MetaDb::COLUMN_NAME}, example));
    EXPECT_FALSE(std::filesystem::exists(FileOf(first)));
    EXPECT_EQ(FileInfo(third).name(), "New"); // the object information follows; the old message cannot
    VelkProtocolMessage::Program stored;
    ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(third), stored, "Program", 1, nullptr));
    EXPECT_EQ(stored.name(), "No info");
    EXPECT_EQ(Row(withoutFile).info().name(), "New");

    // A file without object information cannot take it: the row changes all the same, and the result says so.
    EXPECT_FALSE(library->UpdateMetadata(MetaRows({withoutInfo}), {MetaDb::COLUMN_NAME}, example));
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(second)), noInfoBytes);
    // The row keeps the new name although the call returned false. This differs from a rewrite
    // that breaks off part-way, which undoes the row as well.
    EXPECT_EQ(Row(withoutInfo).info().name(), "New");
}

TEST_F(SoundLibraryMetadataTest, AddAndRemoveTagCompareByteForByteAndRewriteEvenWithoutAChange)
{
    const int64_t fat = AddSound(first, "Fat", true, MetaDb::DATA_TYPE_PROGRAM, {"Fat"});
    // "Dark" is there twice, so removing it once must take both copies and leave just "Soft".
    const int64_t dark = AddSound(second, "Dark", true, MetaDb::DATA_TYPE_PROGRAM, {"Dark", "Soft", "Dark"});
    const int64_t bare = AddSound(third, "Bare", true, MetaDb::DATA_TYPE_PROGRAM);
    // The files hold another author than the rows: a rewrite brings the row's object information into the file.
    for(const Poco::UUID& uuid : {first, second})
    {
        MetaInfo info = FileInfo(uuid);
        info.set_author("Stale");
        ASSERT_TRUE(StorableObjectBase::WriteObjectInfoToFile(FileOf(uuid), info));
    }

    // "Fat" is already there and is not added again, though it is named twice. "fat" differs in
    // one byte, so it counts as another tag and goes to the end.
    EXPECT_TRUE(library->AddTag(MetaRows({fat}), {"Fat", "fat", "Fat"}));
    EXPECT_EQ(MetaTags(Row(fat).info()), (std::vector<std::string>{"Fat", "fat"}));
    EXPECT_EQ(MetaTags(FileInfo(first)), (std::vector<std::string>{"Fat", "fat"}));
    EXPECT_TRUE(library->RemoveTag(MetaRows({dark}), {"Dark"}));
    EXPECT_EQ(MetaTags(Row(dark).info()), (std::vector<std::string>{"Soft"}));
    EXPECT_EQ(MetaTags(FileInfo(second)), (std::vector<std::string>{"Soft"}));

    // "Soft" is present already and "Absent" was never there, so neither call changes a tag. Both
    // still count as done.
    EXPECT_TRUE(library->AddTag(MetaRows({dark}), {"Soft"}));
    EXPECT_TRUE(library->RemoveTag(MetaRows({fat}), {"Absent"}));
    // A tag edit writes the row's whole object information into the file, so "Stale" gives way to
    // the row's author. UpdateMetadata differs here: it starts from the file's own values.
    EXPECT_EQ(FileInfo(first).author(), "Someone");
    EXPECT_EQ(FileInfo(second).author(), "Someone");

    EXPECT_TRUE(library->AddTag(MetaRows({bare}), {"Bright"}));
    std::string tagColumn;
    database->GetSingleFieldWithKey(MetaDb::COLUMN_ID, bare, MetaDb::COLUMN_TAG, tagColumn);
    // The column is text in which a tag ends with a semicolon, so a name containing one could not
    // be told from two tags. A later test checks that such names are refused.
    EXPECT_EQ(tagColumn, "Bright;");
}

TEST_F(SoundLibraryMetadataTest, TagChangesAreToldOnceCommitted)
{
    const int64_t a = AddSound(first, "A", true);
    std::vector<std::string> seen;
    struct Observer : Orvane::SoundLibraryBase::Listener
    {
        std::function<void()> onChanged;
        void SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const SparseSet<int64_t>&) override { onChanged(); }
    } observer;
    // Joins what a second connection reads with what the library itself returns. "Warm;|Warm"
    // needs the commit to be done when the listener is called; before it, the left part would
    // still lack the tag.
    observer.onChanged = [&] { seen.push_back(CommittedText("Tag", a) + "|" + Row(a).info().tag(0)); };
    library->listeners.Add(&observer);
    EXPECT_TRUE(library->AddTag(MetaRows({a}), {"Warm"}));
    library->listeners.Remove(&observer);
    EXPECT_EQ(seen, (std::vector<std::string>{"Warm;|Warm"}));
    EXPECT_EQ(CommittedText("Tag", a), "Warm;");
}

TEST_F(SoundLibraryMetadataTest, AnEmptySelectionChangesNothingAndIsStillTold)
{
    const int64_t a = AddSound(first, "A", true, MetaDb::DATA_TYPE_PROGRAM, {"Kept"});
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(first));
    MetaRecord example;
    example.mutable_info()->set_name("New");
    EXPECT_TRUE(library->UpdateMetadata(SparseSet<int64_t>(), {MetaDb::COLUMN_NAME}, example));
    EXPECT_TRUE(library->AddTag(SparseSet<int64_t>(), {"Added"}));
    EXPECT_TRUE(library->RemoveTag(SparseSet<int64_t>(), {"Kept"}));
    // Each of the three calls tells a "changed" that names no ids, and no "refresh" follows, as
    // there is no row to refresh.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"changed", "changed", "changed"}));
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(first)), before);
    EXPECT_EQ(Row(a).info().name(), "A");
    EXPECT_EQ(MetaTags(Row(a).info()), (std::vector<std::string>{"Kept"}));
}

// Lets SQLite refuse one row in the middle of an edit. What the edit wrote to other rows before
// that has to be taken back, files included, and no listener may hear of it.
TEST_F(SoundLibraryMetadataTest, ADatabaseErrorRollsBackTheRowsOfMetadataAndTagEdits)
{
    std::vector<int64_t> ids;
    ids.push_back(AddSound(Poco::UUID("00000000-0000-4000-8000-000000000000"), "Refused", true));
    for(int i = 1; i <= 17; ++i)
    {
        char text[37];
        // Room for 36 characters and the terminator. The number is written in hexadecimal, so the
        // last sound, 17, has a UUID that starts with 00000011.
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", i);
        ids.push_back(AddSound(Poco::UUID(text), "Sound", true));
    }
    const int64_t refused = ids.front();
    SparseSet<int64_t> all;
    all.AddRange({refused, ids.back() + 1});

    // Updates run as one range statement for the long run first, then the refused row on its own.
    database->GetSession()->Execute("CREATE TRIGGER RefuseUpdate BEFORE UPDATE ON Sounds WHEN OLD.ID = " +
                                    std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    SparseSet<int64_t> split = MetaRows({refused});
    // ids[1] is left out, so the refused row and the long run stay two ranges. Were they adjacent
    // they would merge, and one statement would then fail as a whole with nothing left to roll
    // back.
    split.AddRange({ids[2], ids.back() + 1});
    MetaRecord example;
    example.mutable_info()->set_rating(5);
    EXPECT_FALSE(library->UpdateMetadata(split, {MetaDb::COLUMN_RATING}, example));
    // The last row belongs to the long run that was updated before the refusal, so a rating of 0
    // shows that this update was taken back.
    EXPECT_EQ(Row(ids.back()).info().rating(), 0u);
    EXPECT_EQ(FileInfo(Poco::UUID("00000011-0000-4000-8000-000000000000")).rating(), 0u);
    EXPECT_TRUE(listener.events.empty());

    // Tags: the rows before the refused one roll back, and their files stay as they were.
    database->GetSession()->Execute("CREATE TRIGGER RefuseInsert BEFORE INSERT ON Sounds WHEN NEW.ID = " +
                                    std::to_string(ids[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(library->AddTag(MetaRows({ids[1], ids[2]}), {"Lost"}));
    EXPECT_TRUE(Row(ids[1]).info().tag().empty());
    EXPECT_TRUE(FileInfo(Poco::UUID("00000001-0000-4000-8000-000000000000")).tag().empty());
    EXPECT_TRUE(listener.events.empty());
}

// UpdateObjectInfo finds its row by the UUID within the information. The test goes through UUIDs
// that match nothing, then a type without a file and a type with one.
TEST_F(SoundLibraryMetadataTest, UpdateObjectInfoNeedsAKnownUuidAndTouchesNoFileOfAMultisample)
{
    const int64_t program = AddSound(first, "Program", true);
    const int64_t multisample = AddSound(second, "Multisample", false, MetaDb::DATA_TYPE_MULTISAMPLE);

    // A value that is no row's id, so the check below shows that a refused call leaves the
    // caller's variable alone.
    int64_t rowId = -7;
    MetaInfo info;
    info.set_name("Nobody");
    EXPECT_FALSE(library->UpdateObjectInfo(info, rowId));
    info.set_uuid(BytesOf(third));
    EXPECT_FALSE(library->UpdateObjectInfo(info, rowId));
    // A UUID has 16 bytes. One that is a byte short must be refused, even though its bytes are the
    // beginning of a known one.
    info.set_uuid(BytesOf(first).substr(0, 15));
    EXPECT_FALSE(library->UpdateObjectInfo(info, rowId));
    EXPECT_EQ(rowId, -7);
    EXPECT_TRUE(listener.events.empty());

    info.set_uuid(BytesOf(second));
    info.set_name("Renamed multisample");
    EXPECT_TRUE(library->UpdateObjectInfo(info, rowId));
    EXPECT_EQ(rowId, multisample);
    EXPECT_EQ(Row(multisample).info().name(), "Renamed multisample");
    // The row of the multisample has changed, but no file may have been made for it.
    EXPECT_FALSE(std::filesystem::exists(FileOf(second)));

    info.set_uuid(BytesOf(first));
    info.set_name("Renamed program");
    EXPECT_TRUE(library->UpdateObjectInfo(info, rowId));
    EXPECT_EQ(rowId, program);
    EXPECT_EQ(Row(program).info().name(), "Renamed program");
    // The file holds exactly what was passed in. The information has no author, so the earlier
    // "Someone" is gone: the record is replaced and not merged.
    EXPECT_EQ(FileInfo(first).SerializeAsString(), info.SerializeAsString());
    EXPECT_EQ(StoredProgram(first).name(), "Program"); // only UpdateMetadata renames inside
    // Here the "refresh" of a row comes before its "changed", the other way round from
    // UpdateMetadata, and the multisample gets no "refresh" at all.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"changed " + std::to_string(multisample), "refresh " + std::to_string(program),
                                        "changed " + std::to_string(program)}));
}

// Runs a list whose middle entry has an unknown UUID. The entries before it stay updated and the
// ones after it are not reached, so the list is not one unit that succeeds or fails whole.
TEST_F(SoundLibraryMetadataTest, UpdateObjectInfosStopsAtTheFirstUnknownUuidWithoutTellingAnyone)
{
    const int64_t a = AddSound(first, "A", true);
    const int64_t c = AddSound(third, "C", true);
    std::vector<MetaInfo> infos(3);
    for(auto [index, uuid] : {std::pair{0, first}, std::pair{1, second}, std::pair{2, third}})
    {
        infos[index].set_uuid(BytesOf(uuid));
        infos[index].set_name("Updated");
    }
    SparseSet<int64_t> updated;
    EXPECT_FALSE(library->UpdateObjectInfos(infos, updated, 10));
    // The set tells the caller how far the call got: it holds the row that was updated and not the
    // one after the unknown UUID.
    EXPECT_EQ(Orvane::DatabaseTest::RowsText(updated), " " + std::to_string(a));
    EXPECT_EQ(Row(a).info().name(), "Updated");
    EXPECT_EQ(Row(c).info().name(), "C");
    EXPECT_EQ(FileInfo(third).name(), "C");
    // The updated row is refreshed, but the "changed" for the whole list is missing because the
    // call stopped early.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"refresh " + std::to_string(a)}));

    listener.events.clear();
    SparseSet<int64_t> none;
    // An empty list succeeds and tells nothing, whereas an empty selection given to UpdateMetadata
    // is still told as "changed".
    EXPECT_TRUE(library->UpdateObjectInfos({}, none, 10));
    EXPECT_TRUE(listener.events.empty());

    infos.erase(infos.begin() + 1);
    // The set already holds an id when it is handed over. The call adds its rows to it instead of
    // starting afresh, so 500 appears in what is told.
    SparseSet<int64_t> both = MetaRows({500});
    EXPECT_TRUE(library->UpdateObjectInfos(infos, both, 10));
    EXPECT_EQ(listener.events.back(),
              "changed " + std::to_string(a) + " " + std::to_string(c) + " 500"); // the caller's ids too
}

// Tries three ways of editing a sound whose file cannot be rewritten. Each must report the failure
// and leave the row, the file and the folder as they were.
TEST_F(SoundLibraryMetadataTest, AFailedRewriteLeavesTheOldFileAndRowAndIsReported)
{
    // A stored program too large for the file-size limit: any rewrite of it fails part-way.
    const int64_t a = AddSound(first, "A", false);
    VelkProtocolMessage::Program large;
    large.set_name("A");
    large.GetReflection()->MutableUnknownFields(&large)->AddLengthDelimited(9999, std::string(300000, 'x'));
    MetaInfo info = Row(a).info();
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(first), large, "Program", 2, &info, true));
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(first));

    MetaRecord example;
    example.mutable_info()->set_rating(4);
    info.set_rating(2);
    int64_t rowId = 0;
    {
        // The stored program alone takes 300000 bytes, so a complete new copy cannot fit into
        // 200000. The limit ends with this block, before the files are read again.
        Orvane::StorageTest::FileSizeLimit limit(200000);
        EXPECT_FALSE(library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_RATING}, example));
        EXPECT_FALSE(library->AddTag(MetaRows({a}), {"Tag"}));
        EXPECT_FALSE(library->UpdateObjectInfo(info, rowId));
    }
    EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(FileOf(first)) == before);
    EXPECT_EQ(Row(a).info().rating(), 0u); // each edit was undone whole
    std::vector<std::string> leftovers;
    for(const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FileOf(first)).parent_path()))
        leftovers.push_back(entry.path().filename().string());
    // The sound's own file and nothing more: three failed attempts have left no partial copy
    // beside it.
    EXPECT_EQ(leftovers.size(), 1u);
}

TEST(SoundLibraryNotes, TheNotesDescriptorKeepsTheFirst1024Bytes)
{
    const Orvane::StringParameterDescriptor& notes = SoundLibrary::GetNotesParameterDescriptor();
    EXPECT_STREQ(notes.GetName(), "Sound List Notes");
    std::string text(1024, 'n');
    // The text is 1024 characters with an "X" after them, 1025 in all, so clipping has to drop
    // just the "X".
    Orvane::ParameterValue value = Orvane::ParameterValue::String(text + "X");
    notes.ClipValue(value);
    EXPECT_EQ(std::string(value.GetString()), text);
}
} // namespace

namespace
{
// The statements a call runs, and the longest of them.
struct StatementCount
{
    size_t count = 0;
    // Length of the longest statement. A list of ids packed into one statement would not raise the
    // count, but it would show here.
    size_t longest = 0;
};

// Runs the call with the session's statement log switched on and sums up what was logged. Checks
// made inside the call still count for the test, since they run in the same thread of control.
StatementCount CountStatements(const std::function<void()>& call)
{
    Orvane::SQLiteSession::SetStatementLogForTesting(true);
    call();
    const std::vector<std::string> statements = Orvane::SQLiteSession::TakeStatementLogForTesting();
    Orvane::SQLiteSession::SetStatementLogForTesting(false);
    StatementCount result{statements.size(), 0};
    for(const std::string& statement : statements)
        result.longest = std::max(result.longest, statement.size());
    return result;
}

// Adding n to 100000000000 gives the twelve digits of the last group without padding: n = 7 ends
// in 100000000007. It needs n to be zero or more, as a negative one would leave eleven digits.
Poco::UUID MetaNumberedUuid(int n)
{
    return Poco::UUID("55555555-0000-4000-8000-" + std::to_string(100000000000 + n));
}
} // namespace

// A selection naming a million ids on a library of 20 rows costs by the 20 rows: a few statements per row, none
// of them listing the ids named.
TEST_F(SoundLibraryMetadataTest, RowSetsCostByTheRowsThatExistNotByTheIdsNamed)
{
    library->listeners.Remove(&listener); // its text lists every id of a set
    std::vector<int64_t> ids;
    for(int n = 0; n < 20; ++n)
        ids.push_back(AddSound(MetaNumberedUuid(n), "Sound " + std::to_string(n), true));
    // The selections below are written as plain numbers and count on the 20 rows having the ids 1
    // to 20.
    ASSERT_EQ(ids.front(), 1);
    SparseSet<int64_t> everything;
    // The end is not included, so this names 999999 ids, of which 20 have a row.
    everything.AddRange({1, 1000000});
    // Many ranges mixing rows and gaps: every other row, then the far ids.
    SparseSet<int64_t> oddRows;
    for(int64_t id = 1; id <= 20; id += 2)
        oddRows.AddRange({id, id + 1});
    // Adds 28558 ranges of three ids with no row behind them. The four ids between one range and
    // the next keep them from merging, so the selection really has that many ranges.
    for(int64_t id = 100; id < 200000; id += 7)
        oddRows.AddRange({id, id + 3});

    const auto bounded = [](const StatementCount& counted)
    {
        // For 20 rows this allows up to 25 statements a row, room enough for changes in the
        // library while still far below one statement per range.
        EXPECT_LT(counted.count, 500u); // about ten per row; walking the ids named would be millions
        EXPECT_LT(counted.longest, 20000u);
    };

    std::set<int> columns{MetaDb::COLUMN_NAME, MetaDb::COLUMN_AUTHOR};
    MetaRecord example;
    bounded(CountStatements([&] { EXPECT_TRUE(library->GetExampleRecord(everything, columns, example)); }));
    // The example is the row with the smallest id, the first one added. The 20 names differ and
    // the authors agree, so of the two columns asked for just the author is left.
    EXPECT_EQ(example.info().name(), "Sound 0");
    EXPECT_EQ(columns, (std::set<int>{MetaDb::COLUMN_AUTHOR}));

    bounded(CountStatements([&] { EXPECT_TRUE(library->AddTag(oddRows, {"Odd"})); }));
    bounded(CountStatements([&] { EXPECT_TRUE(library->AddTag(everything, {"Warm"})); }));
    example.mutable_info()->set_name("Renamed");
    bounded(CountStatements([&] { EXPECT_TRUE(library->UpdateMetadata(everything, {MetaDb::COLUMN_NAME}, example)); }));
    bounded(CountStatements([&] { EXPECT_TRUE(library->RemoveTag(everything, {"Warm"})); }));
    for(int n = 0; n < 20; ++n)
    {
        SCOPED_TRACE(n);
        // Ids start at 1, so an even n has an odd id and was tagged "Odd". "Warm" was added to
        // every row and removed again, so it must not be left on any.
        const std::vector<std::string> tags = n % 2 == 0 ? std::vector<std::string>{"Odd"} : std::vector<std::string>{};
        EXPECT_EQ(MetaTags(Row(ids[(size_t) n]).info()), tags);
        EXPECT_EQ(MetaTags(FileInfo(MetaNumberedUuid(n))), tags);
        EXPECT_EQ(Row(ids[(size_t) n]).info().name(), "Renamed");
        EXPECT_EQ(StoredProgram(MetaNumberedUuid(n)).name(), "Renamed");
    }
    // Puts the fixture's listener back, so the library has the listeners it had when the test
    // began.
    library->listeners.Add(&listener);
}

TEST_F(SoundLibraryMetadataTest, RowSetsReachEveryRowOfManySmallRanges)
{
    std::vector<int64_t> ids;
    for(int n = 0; n < 40; ++n)
        ids.push_back(AddSound(MetaNumberedUuid(n), "Sound", n % 3 == 0));
    SparseSet<int64_t> selection; // rows 3, 4, 10 ... 29 in one range, and 35, 36, 38
    selection.AddRange({3, 5});
    selection.AddRange({10, 30});
    for(const int64_t id : {35, 36, 38})
        selection.AddRange({id, id + 1});
    listener.events.clear();
    EXPECT_TRUE(library->AddTag(selection, {"Picked"}));
    // Goes through all 40 rows and not just the selected ones, so a row touched by mistake next to
    // a range, such as 5 or 30, is found too.
    for(size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Row(ids[i]).info().tag_size(), selection.Contains(ids[i]) ? 1 : 0) << "row " << ids[i];

    MetaRecord example;
    example.mutable_info()->set_author("Other");
    listener.events.clear();
    EXPECT_TRUE(library->UpdateMetadata(selection, {MetaDb::COLUMN_AUTHOR}, example));
    std::vector<std::string> refreshed;
    // Keeps the "refresh" events and leaves out the "changed" that comes with them. The selection
    // has 2 + 20 + 3 = 25 rows, so as many must be left.
    for(const std::string& event : listener.events)
        if(event.rfind("refresh ", 0) == 0)
            refreshed.push_back(event);
    EXPECT_EQ(refreshed.size(), (size_t) selection.Size()) << "one refresh per existing row, in order";
    // Row 3 was added without a file, as was row 38, so a row is refreshed whether or not it has
    // one.
    EXPECT_EQ(refreshed.front(), "refresh 3");
    EXPECT_EQ(refreshed.back(), "refresh 38");
}

TEST_F(SoundLibraryMetadataTest, TagAndGenreNamesWithASemicolonAreRefusedAndNothingChanges)
{
    const int64_t a = AddSound(first, "A", true, MetaDb::DATA_TYPE_PROGRAM, {"Kept"});
    const std::string fileBefore = Orvane::DatabaseTest::FileBytes(FileOf(first));
    MetaRecord tagged;
    tagged.mutable_info()->add_tag("Rock;Pop");
    MetaRecord genre;
    genre.mutable_info()->add_genre("Rock;Pop");
    MetaInfo info = Row(a).info();
    // The rest of the information is what the row holds, so the semicolon in the added tag is the
    // one reason to refuse it.
    info.add_tag("x;y");
    MetaInfo genreInfo = Row(a).info();
    genreInfo.add_genre(";");
    int64_t rowId = 0;

    struct RefusedCase
    {
        const char* name;
        std::function<bool()> call;
    };
    const RefusedCase cases[] = {
        {"AddTag",
         [&] {
             // "Fine" could be added by itself. It comes first, so it would be in the row if names
             // were checked one at a time while adding.
             return library->AddTag(MetaRows({a}), {"Fine", "a;b"});
         }},
        {"RemoveTag", [&] { return library->RemoveTag(MetaRows({a}), {"Kept;"}); }},
        {"UpdateMetadata tag", [&] { return library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_TAG}, tagged); }},
        {"UpdateMetadata genre", [&] { return library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_GENRE}, genre); }},
        {"UpdateObjectInfo tag", [&] { return library->UpdateObjectInfo(info, rowId); }},
        {"UpdateObjectInfo genre", [&] { return library->UpdateObjectInfo(genreInfo, rowId); }},
    };
    // The cases run on the same sound one after another, so a change let through by one would also
    // show in the checks of those after it.
    for(const RefusedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(MetaTags(Row(a).info()), (std::vector<std::string>{"Kept"}));
        EXPECT_EQ(Row(a).info().genre_size(), 0);
        EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(first)), fileBefore);
    }
    EXPECT_TRUE(listener.events.empty());
    // A genre with ";" in an example whose genre is not written is no concern.
    EXPECT_TRUE(library->UpdateMetadata(MetaRows({a}), {MetaDb::COLUMN_AUTHOR}, genre));
}

TEST_F(SoundLibraryMetadataTest, StoredMessagesOverTheLimitAreRefusedBeforeTheyAreParsed)
{
    const std::string big(SoundLibrary::MaxStoredMessageBytes + 1, 'x');
    // The 64 bytes below the limit leave room for what the message needs besides the text, such as
    // the tag and the length of the name field.
    const std::string limit(SoundLibrary::MaxStoredMessageBytes - 64, 'x');
    struct SizeCase
    {
        const char* name;
        std::string programName; // the size of the stored message
        std::string note;        // the size of the object information
        // Whether the stored message is checked too. When false, the object information alone
        // counts, so a message over the limit behind a small record is accepted.
        bool wholeFile;
        bool accepted;
    };
    const SizeCase cases[] = {
        {"small sound", "Small", "", true, true},
        {"message just under the limit", limit, "", true, true},
        {"message over the limit", big, "", true, false},
        {"message over the limit, only the record parsed", big, "", false, true},
        {"record over the limit", "Small", big, false, false},
    };
    for(const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VelkProtocolMessage::Program program;
        program.set_name(c.programName);
        MetaInfo info;
        info.set_uuid(BytesOf(first));
        info.set_note(c.note);
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(first), program, "Program", 2, &info, true));
        EXPECT_EQ(SoundLibrary::CheckStoredMessageSizes(FileOf(first), c.wholeFile), c.accepted);
    }
    // A file that is not there has no size to object to, so the check passes and the absence is
    // left to whatever reads the file next.
    EXPECT_TRUE(SoundLibrary::CheckStoredMessageSizes(FileOf(second), true)) << "a missing file reads as it would";

    // A header whose length prefix is over the limit.
    const std::string headerFile = (root.path / "long header").string();
    {
        std::ofstream out(headerFile, std::ios::binary | std::ios::trunc);
        const char bytes[] = {'V', 'e', 'l', 'k', 0x01, 0x00, 0x20, 0x00};
        out.write(bytes, sizeof(bytes));
    }
    // Nothing follows the eight bytes, so the answer has to come from the header, without a
    // message to read.
    EXPECT_FALSE(SoundLibrary::CheckStoredMessageSizes(headerFile, false));

    // The rename of a sound whose stored message is over the limit is refused before anything is written: the
    // row, the file's record and the message keep the old name, also for the other sound of the selection.
    const int64_t a = AddSound(third, "Big", true);
    const Poco::UUID fourth("44444444-0000-4000-8000-000000000004");
    const int64_t small = AddSound(fourth, "Small", true);
    VelkProtocolMessage::Program program;
    program.set_name(big);
    MetaInfo info = Row(a).info();
    // Replaces the small file AddSound wrote with one whose message is over the limit, while its
    // object information and the row stay small and say "Big".
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(third), program, "Program", 2, &info, true));
    const std::string before = Orvane::DatabaseTest::FileBytes(FileOf(third));
    const std::string smallBefore = Orvane::DatabaseTest::FileBytes(FileOf(fourth));
    MetaRecord example;
    example.mutable_info()->set_name("Renamed");
    // Both sounds are in one edit. The small one could be renamed by itself, but the refusal
    // covers the whole selection.
    EXPECT_FALSE(library->UpdateMetadata(MetaRows({a, small}), {MetaDb::COLUMN_NAME}, example));
    EXPECT_EQ(Row(a).info().name(), "Big");
    EXPECT_EQ(Row(small).info().name(), "Small");
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(third)), before);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(fourth)), smallBefore);

    // The import reads no record over the limit: the file is not imported.
    Orvane::DatabaseTest::TemporaryFolder source;
    const std::string imported = (source.path / "big.prog").string();
    // No row has this UUID, so the import cannot fail because the sound is already known. The
    // program is small again and the note is big, which leaves the size of the record as the
    // reason.
    info.set_uuid(BytesOf(second));
    info.set_note(big);
    program.set_name("Small");
    ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(imported, program, "Program", 2, &info, true));
    Orvane::SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(imported);
    Orvane::SoundLibraryBase::ImportResult result;
    EXPECT_FALSE(library->ImportFile(option, result));
    MetaRecord record;
    EXPECT_FALSE(library->ReadRecord(second, record));
}

// An edit whose record would be over the largest item the library reads back is refused with nothing written; one
// exactly at it is written, reads back, exports, takes a further edit and comes back whole from a rebuild.
TEST_F(SoundLibraryMetadataTest, EditsAreWrittenUpToTheRecordTheLibraryReadsBackAndRefusedPastIt)
{
    using Put = std::function<void(MetaInfo&, const std::string&)>;
    struct LimitCase
    {
        const char* name;
        Put put;                                             // the edit, on the record it changes
        std::function<bool(int64_t, const MetaInfo&)> apply; // the edit of the row to the record given
    };
    // Each function puts a text into the record. The same function is used to work out how long
    // the text must be and then to make the edit, so the two cannot drift apart.
    const Put tag = [](MetaInfo& info, const std::string& text) { info.add_tag(text); };
    const Put author = [](MetaInfo& info, const std::string& text) { info.set_author(text); };
    const LimitCase cases[] = {
        {"AddTag", tag,
         [&](int64_t row, const MetaInfo& info) { return library->AddTag(MetaRows({row}), {info.tag(0)}); }},
        {"UpdateObjectInfo author", author,
         [&](int64_t, const MetaInfo& info)
         {
             int64_t updated = 0;
             return library->UpdateObjectInfo(info, updated);
         }},
        {"UpdateMetadata author", author,
         [&](int64_t row, const MetaInfo& info)
         {
             MetaRecord example;
             *example.mutable_info() = info;
             // The whole record is copied into the example, but the author is the one column
             // named, so nothing else in it counts.
             return library->UpdateMetadata(MetaRows({row}), {MetaDb::COLUMN_AUTHOR}, example);
         }},
    };
    struct Written
    {
        Poco::UUID uuid;
        MetaInfo info; // what the row and the file hold after the edit
    };
    std::vector<Written> written;
    int number = 100;
    for(const LimitCase& c : cases)
        for(const bool over : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (over ? ", one byte over" : ", at the limit"));
            // Each round has a sound of its own, numbers 101 to 106, so a record filled to the
            // limit does not get in the way of the next round.
            const Poco::UUID uuid = MetaUuidOfNumber(++number);
            const int64_t row = AddSound(uuid, "Sound", true);
            const MetaInfo before = Row(row).info();
            const std::string fileBefore = Orvane::DatabaseTest::FileBytes(FileOf(uuid));
            MetaInfo edited = before;
            // Asks for the text that brings the record to exactly the limit once it is put in. The
            // bool counts as 0 or 1, so the second round is one byte longer.
            c.put(edited, Orvane::DatabaseTest::TextFillingMessageTo(before, c.put,
                                                                     SoundLibrary::MaxStoredMessageBytes + over));
            listener.events.clear();
            testing::internal::CaptureStderr();
            const bool done = c.apply(row, edited);
            const std::string said = testing::internal::GetCapturedStderr();
            if(over)
            {
                EXPECT_FALSE(done);
                EXPECT_NE(said.find("the library reads back"), std::string::npos) << said;
                EXPECT_EQ(Row(row).info().SerializeAsString(), before.SerializeAsString());
                EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(uuid)), fileBefore);
                // A refused edit is not told to listeners either, since nothing changed.
                EXPECT_TRUE(listener.events.empty());
                // The refused sound is kept for the rebuild as well, with its old record, which
                // has to come back unchanged.
                written.push_back({uuid, before});
                continue;
            }
            ASSERT_TRUE(done) << said;
            // The size is exactly the limit, so the limit itself is still allowed and the first
            // size refused is one byte more.
            EXPECT_EQ(FileInfo(uuid).ByteSizeLong(), SoundLibrary::MaxStoredMessageBytes);
            EXPECT_EQ(Row(row).info().SerializeAsString(), FileInfo(uuid).SerializeAsString());
            std::string exported;
            EXPECT_TRUE(library->ExportToBuffer(row, &exported, false));
            // Still editable: an edit that would make it longer is refused, one that does not is written.
            EXPECT_FALSE(library->AddTag(MetaRows({row}), {"More"}));
            MetaRecord cleared;
            // The example is empty, so this sets an empty note on a record that had none: an edit
            // that does not make the record longer and is therefore accepted.
            EXPECT_TRUE(library->UpdateMetadata(MetaRows({row}), {MetaDb::COLUMN_NOTE}, cleared));
            written.push_back({uuid, FileInfo(uuid)});
        }

    // Rebuilt from the files, every sound comes back with its record, the long ones whole.
    Orvane::SoundLibraryBase::ImportOption option;
    Orvane::SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->RebuildDatabase(option, result));
    // A record at the limit that the rebuild could not read would be counted here, so 0 shows that
    // the longest ones were taken too.
    EXPECT_EQ(result.num_records_skipped, 0);
    for(const Written& w : written)
    {
        MetaRecord record;
        // Looked up by UUID and not by the earlier row id, so the check does not depend on how the
        // rebuild numbers its rows.
        ASSERT_TRUE(library->ReadRecord(w.uuid, record)) << w.uuid.toString();
        EXPECT_EQ(MetaTags(record.info()), MetaTags(w.info));
        EXPECT_EQ(record.info().author(), w.info.author());
    }
}

// A rename writes the name inside the stored message too: a message that the new name makes exactly the largest the
// library reads back is written and loads; one a byte over is refused, the row and the file left as they were.
TEST_F(SoundLibraryMetadataTest, ARenameIsWrittenUpToTheMessageTheLibraryReadsBackAndRefusedPastIt)
{
    for(const bool over : {false, true})
    {
        SCOPED_TRACE(over ? "one byte over" : "at the limit");
        const Poco::UUID uuid = MetaUuidOfNumber(over ? 201 : 200);
        // A sound list is used because its message has a note of its own, which can fill it up
        // without making the name long.
        const int64_t row = AddSound(uuid, "List", false, MetaDb::DATA_TYPE_SOUND_LIST);
        VelkProtocolMessage::SoundList list;
        list.set_name("List");
        // Leaves about 1000 bytes for the name. The name also goes into the object information,
        // which stays far below the limit at that length, so the stored message is what decides.
        list.set_note(std::string(SoundLibrary::MaxStoredMessageBytes - 1000, 'n'));
        MetaInfo info = Row(row).info();
        ASSERT_TRUE(StorableObjectBase::WriteToFileStatic(FileOf(uuid), list, "SoundList", 0, &info, true));
        const std::string fileBefore = Orvane::DatabaseTest::FileBytes(FileOf(uuid));
        // The text takes the place of the name "List" in the message and brings the message to
        // exactly the limit, or to one byte more in the second round.
        const std::string name = Orvane::DatabaseTest::TextFillingMessageTo(
            list, [](VelkProtocolMessage::SoundList& message, const std::string& text) { message.set_name(text); },
            SoundLibrary::MaxStoredMessageBytes + over);

        MetaRecord example;
        example.mutable_info()->set_name(name);
        testing::internal::CaptureStderr();
        const bool renamed = library->UpdateMetadata(MetaRows({row}), {MetaDb::COLUMN_NAME}, example);
        const std::string said = testing::internal::GetCapturedStderr();
        if(over)
        {
            EXPECT_FALSE(renamed);
            EXPECT_NE(said.find("the library reads back"), std::string::npos) << said;
            EXPECT_EQ(Row(row).info().name(), "List");
            EXPECT_EQ(Orvane::DatabaseTest::FileBytes(FileOf(uuid)), fileBefore);
            continue;
        }
        ASSERT_TRUE(renamed) << said;
        // Checks the whole file, message included: one that is exactly at the limit must pass the
        // same check that is used before reading.
        EXPECT_TRUE(SoundLibrary::CheckStoredMessageSizes(FileOf(uuid), true));
        VelkProtocolMessage::SoundList stored;
        ASSERT_TRUE(StorableObjectBase::ReadFromFileStatic(FileOf(uuid), stored, "SoundList", 0, nullptr));
        EXPECT_EQ(stored.name(), name);
        EXPECT_EQ(Row(row).info().name(), name);
    }
}
