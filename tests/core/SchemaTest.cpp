// Checks the parts of the message schemas that other code and the instrument depend on: field numbers and
// types that differ from the obvious, oneof membership, enum numbers and the method order of every service.

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/EventMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "Bank/PCM/BrimorSupport/BrimorMultiSampleRemapping.pb.h"
#include "Bank/VoiceVariationSettings.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Database/SoundLibraryPreferences.pb.h"
#include "Database/SoundList.pb.h"
#include "Engine/SystemPreferences.pb.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.pb.h"
#include "Parameter/Descriptors/Gain.pb.h"
#include "Parameter/SlopedDiscreteRange.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "Storage/NoteLength.pb.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.pb.h"
#include "SubRate/Components/PelqPianoType/PelqPianoType.pb.h"
#include "SubRate/Components/PitchMod/Pitch.pb.h"
#include "SubRate/Fx/EffectSkeleton.pb.h"
#include "SubRate/Mixer/MixerSignalIdentifier.pb.h"
#include "SubRate/Modulation/BuiltInModulation.pb.h"
#include "SubRate/VoiceModels/VoiceModelPatchCommon.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Messages whose files, with what they import, take in every schema: referring to them links all of them.
std::vector<const FileDescriptor*> linkedFiles()
{
    // These are starting points; the loop below adds what they import. descriptor() is a static
    // accessor of a generated class, and the FileDescriptor it leads to belongs to protobuf's
    // generated pool, so the raw pointers stay valid for the whole process and nobody here frees
    // them. A new schema that none of these files imports, directly or through others, needs an
    // entry here, or the walk does not come to it.
    std::vector<const FileDescriptor*> files = {
        VelkProtocolMessage::ParameterDescriptorRemapping::descriptor()->file(),
        VelkProtocolMessage::ClientAddRequest::descriptor()->file(),
        VelkProtocolMessage::NoteOnRequest::descriptor()->file(),
        VelkProtocolMessage::GetFileListRequest::descriptor()->file(),
        VelkProtocolMessage::ParameterDescriptor::descriptor()->file(),
        VelkProtocolMessage::GetParameterDescriptorDigestRequest::descriptor()->file(),
        VelkProtocolMessage::ServerPublishMessage::descriptor()->file(),
        VelkProtocolMessage::CreateViewRequest::descriptor()->file(),
        VelkProtocolMessage::UndoRequest::descriptor()->file(),
        VelkProtocolMessage::SystemPreferences::descriptor()->file(),
        VelkProtocolMessage::BPMParameter::descriptor()->file(),
        VelkProtocolMessage::Gain::descriptor()->file(),
        VelkProtocolMessage::SlopedDiscreteRange::descriptor()->file(),
        VelkProtocolMessage::BuiltInModulation::descriptor()->file(),
        VelkProtocolMessage::CommonProduct::RandomizeRequest::descriptor()->file(),
        VelkProtocolMessage::SoundListBundle::descriptor()->file(),
        VelkProtocolMessage::SoundLibraryPreferences::descriptor()->file(),
        VelkProtocolMessage::SoundDatabase::Record::descriptor()->file(),
        VelkProtocolMessage::PelqPianoType::descriptor()->file(),
        VelkProtocolMessage::BrimorMultiSampleRemapping::descriptor()->file(),
        VelkProtocolMessage::MultiLaneStepSequencer::descriptor()->file(),
        VelkProtocolMessage::VoiceVariationSettings::descriptor()->file(),
        VelkProtocolMessage::VoiceModelPatchCommon::descriptor()->file(),
        VelkProtocolMessage::Pitch::descriptor()->file(),
        VelkProtocolMessage::EffectSkeleton::descriptor()->file(),
    };
    // The vector is both the work queue and the list of what was already seen. size() is read
    // again on each round, so files appended during the walk are walked too, and indices are used
    // because push_back may move the elements and would invalidate iterators. If A imports B and
    // C, and B imports C as well, the list grows from A to A, B, C; C is found the second time and
    // not added again. That check is also what makes the loop end.
    for(size_t i = 0; i < files.size(); ++i)
        for(int k = 0; k < files[i]->dependency_count(); ++k)
            if(std::find(files.begin(), files.end(), files[i]->dependency(k)) == files.end())
                files.push_back(files[i]->dependency(k));
    // The starting files come first, then their imports in the order in which they were found.
    // Callers that just need the schemas linked ignore the result.
    return files;
}

// One expected field. The rows pick out single fields with their number, type and oneof, while the
// layout table further down writes out whole messages.
struct FieldCase
{
    // Full name with package and enclosing messages, joined by dots and without a leading dot, as
    // the pool's lookup takes it: for example VelkProtocolMessage.GetFileListResponse.FileNode for
    // a nested message.
    const char* message;
    // Compared exactly, capitals included. Names such as audio_Input_channel and Program have to
    // stay spelled as the schema spells them, or the lookup returns null.
    const char* field;
    // The field number is what the binary format writes in place of the name. With another number,
    // a reader of bytes already written takes the old field for an unknown one and leaves this one
    // at its default.
    int number;
    // The schema type, not the C++ type. TYPE_INT32 and TYPE_SINT32 are both a 32-bit int in C++
    // but are encoded differently: the value 1 is written as 1 for int32 and as 2 for sint32, so
    // swapping the two would change what stored data means without a compile error.
    FieldDescriptor::Type type;
    const char* oneof; // "" when the field is in no oneof
};

// Looks up each row's message by name, then the field in it, and compares number, type and oneof.
// Everything goes through protobuf reflection, so a mismatch shows up as a failed row at run time
// and not as a compile error.
TEST(Schema, FieldsHaveTheirNumbersTypesAndOneofs)
{
    // The number and the wire type together form the tag in front of a field. For valid_value that
    // is (5 << 3) | 2 = 42, a single byte. Numbers from 16 on need a longer tag:
    // panel_layer_selected with 700 gives 5602, which takes two bytes. created_unix_time is a
    // fixed64 and so takes eight bytes whatever its value, where an int64 would vary in length. A
    // row that has to be edited therefore means that the format has changed, not just a name in
    // the code.
    const FieldCase cases[] = {
        {"VelkProtocolMessage.GetValueResponse", "value", 1, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.GetValueResponse", "result", 2, FieldDescriptor::TYPE_ENUM, ""},
        {"VelkProtocolMessage.GetValidValuesResponse", "valid_value", 5, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.GetDigestResponse", "value_as_text", 22, FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.GetDigestResponse", "child_id", 9, FieldDescriptor::TYPE_INT64, ""},
        {"VelkProtocolMessage.GetDigestResponse", "full_path", 21, FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.GetIDRequest", "object_path", 1, FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.ObjectPath", "path", 2, FieldDescriptor::TYPE_STRING, "object_path_type"},
        {"VelkProtocolMessage.ClientIdentifyServerResponse", "api_version", 4, FieldDescriptor::TYPE_INT32, ""},
        {"VelkProtocolMessage.ClientIdentifyServerResponse", "product_name_code", 3, FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.ClientAddResponse", "rejection_reason", 4, FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.ClientAddResponse", "synth_is_unavailable", 3, FieldDescriptor::TYPE_BOOL, ""},
        {"VelkProtocolMessage.ServerPublishMessage", "object_id", 1, FieldDescriptor::TYPE_INT64, ""},
        {"VelkProtocolMessage.ServerPublishMessage", "object_child_deleted", 62, FieldDescriptor::TYPE_MESSAGE,
         "server_message_type"},
        {"VelkProtocolMessage.ServerPublishMessage", "undo_status_changed", 100, FieldDescriptor::TYPE_MESSAGE,
         "server_message_type"},
        {"VelkProtocolMessage.ServerPublishMessage", "panel_layer_selected", 700, FieldDescriptor::TYPE_MESSAGE,
         "server_message_type"},
        {"VelkProtocolMessage.ParameterDescriptor", "allow_undo", 10, FieldDescriptor::TYPE_BOOL, ""},
        {"VelkProtocolMessage.GetFileListResponse.FileNode", "size_bytes", 4, FieldDescriptor::TYPE_INT64, ""},
        {"VelkProtocolMessage.ReadRecordRequest", "uuid", 2, FieldDescriptor::TYPE_BYTES, "id_type"},
        {"VelkProtocolMessage.ImportFileResponse", "imported_record", 8, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.ImportFolderResponse", "imported_record", 11, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.ObjectInfo", "created_unix_time", 10, FieldDescriptor::TYPE_FIXED64, ""},
        {"VelkProtocolMessage.ObjectInfo", "reference_uuid", 22, FieldDescriptor::TYPE_BYTES, ""},
        {"VelkProtocolMessage.ObjectInfo", "write_protected", 27, FieldDescriptor::TYPE_BOOL, ""},
        {"VelkProtocolMessage.SoundDatabase.Record", "info", 3, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.SoundDatabase.SearchCondition", "exclude_additional_type", 14,
         FieldDescriptor::TYPE_STRING, ""},
        {"VelkProtocolMessage.SoundDatabase.SearchCondition", "write_protected", 13, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.IntParameter", "value", 1, FieldDescriptor::TYPE_SINT32, ""},
        {"VelkProtocolMessage.ModulationSource", "type", 1, FieldDescriptor::TYPE_INT32, ""},
        {"VelkProtocolMessage.SystemPreferences", "use_scale_selector", 13, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.SystemPreferences", "trebb_physics_midi_protocol", 27, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.DebugSettings", "always_load_original_program", 8, FieldDescriptor::TYPE_BOOL, ""},
        {"VelkProtocolMessage.CommonProduct.GetAnimationValuesRequest", "modulated_values_and_sources_request", 3,
         FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.CommonProduct.GetAnimationValuesResponse", "performance_left_peak_value", 7,
         FieldDescriptor::TYPE_FLOAT, ""},
        {"VelkProtocolMessage.CommonProduct.GetAnimationValuesResponse.LayerValues", "sequence_status", 5,
         FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.CommonProduct.InstallUserBankRequest", "bank_uuid", 1, FieldDescriptor::TYPE_BYTES, ""},
        {"VelkProtocolMessage.CommonProduct.InstallUserBankResponse", "result", 1, FieldDescriptor::TYPE_ENUM, ""},
        {"VelkProtocolMessage.Performance", "audio_Input_channel", 9, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.InstrumentTrack", "Program", 2, FieldDescriptor::TYPE_MESSAGE, ""},
        {"VelkProtocolMessage.Modulator", "id", 2, FieldDescriptor::TYPE_UINT32, ""},
        {"VelkProtocolMessage.Modulator", "vector_eg", 70, FieldDescriptor::TYPE_MESSAGE, "modulator_type"},
        {"VelkProtocolMessage.ModulationProcess", "off", 2, FieldDescriptor::TYPE_MESSAGE, "modulation_process_type"},
        {"VelkProtocolMessage.MultiSampleSet.VelocityZone", "sample_sequencer", 12, FieldDescriptor::TYPE_MESSAGE,
         "zone_multisample_type"},
        {"VelkProtocolMessage.RhythmicStepGeneratorLane", "fixed_mod_step_seq", 63, FieldDescriptor::TYPE_MESSAGE,
         "lane"},
        {"VelkProtocolMessage.SoundListBundle.Item", "program", 11, FieldDescriptor::TYPE_MESSAGE, "sound_list_item"},
        {"VelkProtocolMessage.TimingStep", "step_type", 1, FieldDescriptor::TYPE_ENUM, ""},
    };
    // The result is dropped on purpose. The lookups below go by text, which gives the linker no
    // reason to keep a generated file that comes from a static library; the function refers to the
    // classes themselves and so gets their schemas registered.
    linkedFiles();
    // Holds the descriptors of the schemas compiled into this program. The library owns the pool
    // and what it returns, so nothing from it is deleted here.
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for(const auto& c : cases)
    {
        // Adds message and field to each failure in this round. Without it the failures of
        // different rows would all point at the same statements in the loop, with no hint which
        // row was meant.
        SCOPED_TRACE(std::string(c.message) + "." + c.field);
        const auto* message = pool->FindMessageTypeByName(c.message);
        // Fatal, because the next statement dereferences the pointer. It leaves the whole test, so
        // the rows after a message that cannot be found are not checked in that run.
        ASSERT_NE(message, nullptr);
        const auto* field = message->FindFieldByName(c.field);
        // Fatal for the same reason. A renamed field ends the test here, while a field that was
        // merely renumbered is still found by its name and fails the comparison of numbers below.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), c.number);
        EXPECT_EQ(field->type(), c.type);
        // For a proto3 field marked optional, protobuf makes up a oneof with that one field in it.
        // real_containing_oneof() leaves such oneofs out and returns null, so a row with an empty
        // oneof also fits an optional field; containing_oneof() would return the made-up one.
        const auto* oneof = field->real_containing_oneof();
        // Turns a null oneof into an empty string, so that fields inside and outside a oneof go
        // through the same comparison. The left side is a std::string, so the characters are
        // compared and not the pointers.
        EXPECT_EQ(oneof ? oneof->name() : std::string(), c.oneof);
    }
}

// Protobuf writes an enum value as its number, so a changed number gives stored data another
// meaning even if the name stays. The numbers known at compile time are checked by static_assert:
// a change there stops this source from compiling, before a test can run. What needs a call or a
// walk over the descriptors is checked at run time.
TEST(Schema, EnumsKeepTheirStoredNumbers)
{
    // The generated enum values are compile-time constants. A value lives in the scope that
    // encloses its enum: one from a top-level enum sits directly in the package, as here, and one
    // from an enum inside a message is reached through the message, as with Gain below.
    static_assert(VelkProtocolMessage::RESULT_WRONG_PARAMETER == 8);
    // Proto3 requires the first declared value of an enum to be 0, so the enum that holds this
    // 1000 has a zero entry as well.
    static_assert(VelkProtocolMessage::SERVER_HEARTBEAT_INTERVAL_MS == 1000);
    static_assert(VelkProtocolMessage::OBJECT_CHANGED_INTERNALLY == 1);
    // The field ModulationSource.type is an int32 in the field table above, not an enum. The
    // schema itself therefore does not tie the stored number to these names, and a renumbered
    // constant would not show up as a change of the field.
    static_assert(VelkProtocolMessage::ModulationSource::BIPOLAR_CC1 == 128);
    static_assert(VelkProtocolMessage::ModulationSource::VOICE_MODEL_FIRST == 40000);
    // Enum numbers may be negative; they are signed 32-bit values. The threshold cannot be the
    // first entry of its enum, because proto3 wants a 0 there.
    static_assert(VelkProtocolMessage::Gain::MINUS_INFINITY_THRESHOLD_DB == -1000);
    // Not 0, and that matters for unset data: proto3 reads an enum or integer field that was not
    // written as 0, which is a different value from NOTE_LENGTH_OFF.
    static_assert(VelkProtocolMessage::NOTE_LENGTH_OFF == 20);
    static_assert(VelkProtocolMessage::NOTE_LENGTH_DOTTED_SIXTY_FOURTH == 25);
    static_assert(VelkProtocolMessage::SoundDatabase::COLUMN_WRITE_PROTECTED == 28);
    static_assert(VelkProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_TABLE == 19);
    static_assert(VelkProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR == 8);
    static_assert(VelkProtocolMessage::CommonProduct::RandomizeRequest::SCOPE_OSCILLATOR == 15);
    // The numbers do not follow the order of declaration. The enum table below has this value
    // second, right after CONTINUOUS_MINUS_PLUS=0 and ahead of the values 1 and 2, so sorting the
    // declarations by number would break that row while leaving this assertion true.
    static_assert(VelkProtocolMessage::AssignableMacroModifier::CONTINUOUS_ZERO_PLUS == 3);
    // The number before it is left out: SIGNAL_TYPE_AUX_TRACK is 2 and the bus is 4. The run-time
    // check below pins the gap itself.
    static_assert(VelkProtocolMessage::MixerSignalIdentifier::SIGNAL_TYPE_BUS == 4);
    // The enum goes from 1 to 3 and has no value 2. Closing the gap by moving the gate to 2 would
    // change what a stored 3 stands for.
    static_assert(VelkProtocolMessage::STEP_TYPE_GATE == 3);
    // Belongs to the top-level enum Shape, so OFF is a name of the whole package, and no other
    // top-level enum in the package can declare an OFF. Shape has TRIANGLE at 0, so a shape number
    // that was left unset reads as TRIANGLE and not as OFF.
    static_assert(VelkProtocolMessage::OFF == 99);

    // SignalType_IsValid is true just for declared numbers. Proto3 enums are open, which means
    // that a parsed 3 would be kept in the message and not rejected; this function is the way to
    // tell it from a known signal type. Giving 3 to a new value makes the check fail.
    EXPECT_FALSE(VelkProtocolMessage::MixerSignalIdentifier::SignalType_IsValid(3));

    // Here the returned list is used, so the check takes in the starting files and whatever they
    // import at any depth. An import of a proto2 schema, even one that comes with protobuf itself,
    // such as google/protobuf/descriptor.proto, would fail it.
    for(const auto* file : linkedFiles())
    {
        SCOPED_TRACE(file->name());
        // The syntax decides how absent fields behave: in proto3 a plain scalar that holds its
        // default is not written, and the reader cannot tell it from one that was not set. In
        // proto2 it can. Not fatal, so one run names all files that differ.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    }
}

// Pairs a schema path with one type declared in that file. Looking up the path proves that the
// file is registered under this name, and the type proves that the file still holds what it is
// listed for.
struct SchemaFileCase
{
    const char* path;  // the name protoc knows the file by
    const char* first; // its first message or enum, below the package VelkProtocolMessage
};

// The schema files of stored sounds and of what they hold.
const std::vector<SchemaFileCase>& storedSoundSchemaFiles()
{
    // Built on the first call and shared after that; C++ makes the initialization of a local
    // static thread-safe. Two tests read it: one checks paths and options, the other takes it as
    // the set of files whose messages must have a row in the layout table. Adding a file here
    // therefore also asks for rows for its messages. The paths follow the generated headers, so
    // Bank/VoiceVariationSettings.proto belongs to Bank/VoiceVariationSettings.pb.h. SoundDatabase
    // is a package level here, not a message, since several files declare types below it.
    static const std::vector<SchemaFileCase> files = {
        {"Bank/Arpeggiator.proto", "ArpeggiatorStepParams"},
        {"Bank/AssignableMacroModifier.proto", "AssignableMacroModifier"},
        {"Bank/AudioInputChannel.proto", "AudioInputChannel"},
        {"Bank/AudioOutputChannel.proto", "AudioOutputChannel"},
        {"Bank/AudioTrack.proto", "AudioTrack"},
        {"Bank/AuxTrack.proto", "AuxTrack"},
        {"Bank/ExternalInstrumentTrack.proto", "ExternalInstrumentTrack"},
        {"Bank/InstrumentTrack.proto", "InstrumentTrack"},
        {"Bank/KeyVelocityMap.proto", "KeyVelocityMap"},
        {"Bank/KeyVelocityZone.proto", "KeyVelocityZone"},
        {"Bank/LayerRotate.proto", "LayerRotate"},
        {"Bank/MixerMidiControl.proto", "MixerMidiControl"},
        {"Bank/NoteRepeater.proto", "NoteRepeater"},
        {"Bank/PCM/BrimorSupport/BrimorMultiSampleRemapping.proto", "BrimorMultiSampleRemapping"},
        {"Bank/PCM/MultiSampleSet.proto", "MultiSampleSet"},
        {"Bank/PCM/SampleReference.proto", "SampleReference"},
        {"Bank/Performance.proto", "Performance"},
        {"Bank/Program.proto", "Program"},
        {"Bank/ProgramMacroModifiers.proto", "ProgramMacroModifiers"},
        {"Bank/Scale.proto", "Scale"},
        {"Bank/Track.proto", "Track"},
        {"Bank/TrackCommon.proto", "TrackCommon"},
        {"Bank/TrackEffectRack.proto", "TrackEffectRack"},
        {"Bank/VoiceAssignmentSettings.proto", "VoiceAssignmentSettings"},
        {"Bank/VoiceVariationSettings.proto", "VoiceVariationSettings"},
        {"Database/SoundDatabase.proto", "SoundDatabase.Column"},
        {"Database/SoundDatabaseRecord.proto", "SoundDatabase.Record"},
        {"Database/SoundDatabaseSearchCondition.proto", "SoundDatabase.SearchCondition"},
        {"Database/SoundDatabaseSortCondition.proto", "SoundDatabase.SortCondition"},
        {"Database/SoundLibraryPreferences.proto", "SoundLibraryPreferences"},
        {"Database/SoundList.proto", "SoundList"},
        {"MIDI/Chord.proto", "Chord"},
        {"MIDI/ChordProcessor.proto", "ChordProcessor"},
        {"MIDI/ChordWithTrigger.proto", "ChordWithTrigger"},
        {"MIDI/RelativeNote.proto", "RelativeNote"},
        {"Storage/Pan.proto", "Pan"},
        {"SubRate/Components/CommonFxLfo/CommonFxLfo.proto", "CommonFxLfo"},
        {"SubRate/Components/EQ/ThreeBandEQ.proto", "ThreeBandEQ"},
        {"SubRate/Components/Filter/PELQFilter/PELQFilter.proto", "PELQFilter"},
        {"SubRate/Components/MidiSync/MidiSync.proto", "MidiSync"},
        {"SubRate/Components/Modulator/EG/ADSR.proto", "ADSR"},
        {"SubRate/Components/Modulator/EG/EG.proto", "EG"},
        {"SubRate/Components/Modulator/KeyTrack/KeyTrack.proto", "KeyTrack"},
        {"SubRate/Components/Modulator/KeyTrack/NoteTable.proto", "NoteTable"},
        {"SubRate/Components/Modulator/LFO/LFO.proto", "LFO"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.proto",
         "ModulationProcess"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.proto",
         "ModulationProcessGate"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.proto",
         "ModulationProcessOffset"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.proto",
         "ModulationProcessQuantize"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.proto",
         "ModulationProcessScale"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.proto",
         "ModulationProcessShape"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.proto",
         "ModulationProcessSmooth"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.proto",
         "ModulationProcessSum"},
        {"SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.proto", "ModulationProcessor"},
        {"SubRate/Components/Modulator/Modulator.proto", "Modulator"},
        {"SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.proto", "MultiLaneStepSequencer"},
        {"SubRate/Components/Modulator/NumberGenerator/NumberGenerator.proto", "NumberGenerator"},
        {"SubRate/Components/Modulator/StepSequencer/StepSequencer.proto", "StepSequencer"},
        {"SubRate/Components/Modulator/TrebbPhysics/TrebbPhysics.proto", "TrebbPhysics"},
        {"SubRate/Components/Modulator/Trigger.proto", "Trigger"},
        {"SubRate/Components/Modulator/VectorEG/ClassicVectorEG.proto", "ClassicVectorEG"},
        {"SubRate/Components/PanOutput/PanOutput.proto", "PanOutput"},
        {"SubRate/Components/PcmOsc/PcmOsc.proto", "PcmOsc"},
        {"SubRate/Components/PelqDamperNoiseOsc/PelqDamperNoiseOsc.proto", "PelqDamperNoiseOsc"},
        {"SubRate/Components/PelqPianoType/PelqPianoType.proto", "PelqPianoType"},
        {"SubRate/Components/PitchMod/Pitch.proto", "Pitch"},
        {"SubRate/Components/PitchMod/Portamento.proto", "Portamento"},
        {"SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto", "SequenceMode"},
        {"SubRate/Components/SampleSequencer/SampleSequencer.proto", "SampleSequencer"},
        {"SubRate/Components/VoiceAmp/VoiceAmp.proto", "VoiceAmp"},
        {"SubRate/Fx/Effect.proto", "Effect"},
        {"SubRate/Fx/EffectCommon.proto", "EffectCommon"},
        {"SubRate/Fx/EffectSkeleton.proto", "EffectSkeleton"},
        {"SubRate/Mixer/MixerSignalIdentifier.proto", "MixerSignalIdentifier"},
        {"SubRate/VoiceModels/VoiceModelPatch.proto", "VoiceModelPatch"},
        {"SubRate/VoiceModels/VoiceModelPatchCommon.proto", "VoiceModelPatchCommon"},
    };
    // A reference to the static vector, valid until the program ends, so callers can loop over it
    // without a copy.
    return files;
}

// For each listed file: the path has to be known to the pool, the file has to be proto3 with
// arenas on, and the named type has to come from that very file. Moving a schema to another folder
// fails the first check even if its content is untouched, because protobuf keeps the path as the
// file's name.
TEST(Schema, StoredSoundSchemasSitAtTheirPathsWithArenasOn)
{
    linkedFiles();
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for(const auto& c : storedSoundSchemaFiles())
    {
        SCOPED_TRACE(c.path);
        // An exact text match on the path as it was given to protoc, relative to its import root.
        // A different folder prefix or another use of capitals gives null.
        const auto* file = pool->FindFileByName(c.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
        // With arenas, messages can be allocated together and released in one go. options()
        // returns the library's default where a schema does not set the option, so what counts is
        // the value in effect and not whether the schema spells it out.
        EXPECT_TRUE(file->options().cc_enable_arenas());
        // For the database files the second part brings its own package level, so
        // Database/SoundDatabaseRecord.proto gives VelkProtocolMessage.SoundDatabase.Record.
        const std::string name = std::string("VelkProtocolMessage.") + c.first;
        const auto* message = pool->FindMessageTypeByName(name);
        // Not every listed type is a message: SequenceMode, for one, is an enum. A full name is
        // unique within a pool, so at most one of the two lookups succeeds, and the other returns
        // null.
        const auto* enumType = pool->FindEnumTypeByName(name);
        // The null checks come first because one of the two pointers is null even in the good
        // case. Comparing addresses is enough, since the pool keeps a single FileDescriptor per
        // file. A type that moved to another file of the same package would still be found by name
        // but fail here. What is compared is the owning file, not the position of the type in it.
        EXPECT_TRUE((message && message->file() == file) || (enumType && enumType->file() == file));
    }
}

// A message's fields in declaration order, each "number name type", then "repeated", "oneof <name>" and
// "deprecated" where they apply. Types below the package VelkProtocolMessage drop its name.
std::string describeFields(const Descriptor& message)
{
    // The trailing dot belongs to the prefix, so that cutting it off leaves BoolParameter and not
    // .BoolParameter, and a package whose name merely starts with the same letters does not match.
    const std::string package = "VelkProtocolMessage.";
    // For EffectCommon the text becomes "1 enable BoolParameter; 2 wet_dry_signed_percent
    // FloatParameter; 10 deprecated bool deprecated". In the last entry the first deprecated is
    // the name of the field and the second is the mark for its option. A message without fields,
    // such as ModulationProcess.ModulationProcessOff, gives an empty text.
    std::string text;
    // field(i) counts in the order of the schema text, not by field number. That is why
    // ModulationProcessGate reads 1, 2, 3, 6, 4, 5. Members of a oneof are counted among the other
    // fields, at the place where they are declared.
    for(int i = 0; i < message.field_count(); ++i)
    {
        const auto* field = message.field(i);
        // For scalars this is already the final text, such as bytes or uint32. For a message or an
        // enum it is merely the word for the kind, so the full name of the type replaces it below.
        std::string type = field->type_name();
        // message_type() is null unless the field holds a message, and enum_type() is null unless
        // it holds an enum, so at most one branch applies and a scalar keeps the name from above.
        if(field->message_type())
            type = field->message_type()->full_name();
        else if(field->enum_type())
            type = field->enum_type()->full_name();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // starts-with test. The rest stays as it is:
        // VelkProtocolMessage.ModulationProcessGate.Threshold.Mode is shortened to
        // ModulationProcessGate.Threshold.Mode. A type from another package would keep its full
        // name and so stand out in the text.
        if(type.rfind(package, 0) == 0)
            type = type.substr(package.size());
        // The separator goes in front of every field but the first, so the text does not end in a
        // semicolon. The rows of the table have to follow this to the character.
        if(i > 0)
            text += "; ";
        text += std::to_string(field->number()) + " " + field->name() + " " + type;
        // The marks are appended in a fixed order: repeated, oneof, deprecated. A field in a oneof
        // cannot be repeated, so the first two do not meet on one field.
        if(field->is_repeated())
            text += " repeated";
        // Leaves out the oneof that protobuf makes up for a proto3 optional field, as in the field
        // test above. An optional field is therefore written like a plain one, and adding or
        // dropping that keyword does not change the text.
        if(const auto* oneof = field->real_containing_oneof())
            text += " oneof " + oneof->name();
        // The mark comes from the option in the schema, not from the name.
        // TrackCommon.key_zone_deprecated shows both: the word is in its name, and the option adds
        // it once more at the end.
        if(field->options().deprecated())
            text += " deprecated";
    }
    return text;
}

// An enum's values in declaration order, "NAME=number".
std::string describeValues(const google::protobuf::EnumDescriptor& enumType)
{
    // value(i) counts in the order of declaration, like field(i) above.
    // AssignableMacroModifier.Type therefore gives 0, 3, 1, 2 and is not sorted.
    std::string text;
    // The parentheses are needed: + binds tighter than the conditional, so without them the name
    // and number would belong to the last branch, and from the second value on only the comma
    // would be appended. name() is the bare value name without its scope.
    for(int i = 0; i < enumType.value_count(); ++i)
        text += (i > 0 ? ", " : "") + enumType.value(i)->name() + "=" + std::to_string(enumType.value(i)->number());
    return text;
}

// One row of expected text. The same struct serves both tables of the next test: with messages,
// layout is compared with what describeFields returns, and with enums, with what describeValues
// returns.
struct LayoutCase
{
    // A nested type is written with its parents, such as EG.EGStage, and the types of the database
    // package start with SoundDatabase.
    const char* name; // below the package VelkProtocolMessage
    // Compared as one whole string, so spaces, separators and order all count. The rows split long
    // texts into several literals, which the compiler joins without adding anything; the semicolon
    // and the space therefore have to stand inside one of the pieces.
    const char* layout;
};

// Declaration order matters to readers that walk fields in order and to anyone comparing written bytes.
TEST(Schema, StoredSoundMessagesDeclareTheirFieldsAndValuesInOrder)
{
    // Each row writes out a message in full, so adding, removing, renaming, renumbering, retyping
    // or moving a field means editing its row. The order of the rows does not matter, because each
    // is looked up by name. Together they have to cover the files of storedSoundSchemaFiles(),
    // which the end of the test checks. A good example of the format is Modulator: deprecated id
    // has number 2 but stands after enable with number 3, and the members of modulator_type carry
    // their oneof mark.
    const LayoutCase messages[] = {
        {"Trigger", "1 trigger_at_note_on BoolParameter; 2 source ModulationSource; "
                    "3 threshold_signed_percent FloatParameter; 4 enable BoolParameter"},
        {"ADSR", "1 attack_time_secs FloatParameter; 2 decay_time_secs FloatParameter; "
                 "3 sustain_level_percent FloatParameter; 4 release_time_secs FloatParameter; "
                 "5 attack_curve FloatParameter; 6 decay_curve FloatParameter; 7 release_curve FloatParameter; "
                 "8 trigger Trigger; 10 attack_overshoot_percent FloatParameter; 11 delay_time_secs FloatParameter; "
                 "12 hold_time_secs FloatParameter; 13 release_level_percent FloatParameter; 14 loop BoolParameter; "
                 "15 start_from IntParameter"},
        {"EG", "1 start_level_signed_percent FloatParameter; 2 stage EG.EGStage repeated; 3 trigger Trigger"},
        {"EG.EGStage", "1 level_signed_percent FloatParameter; 2 time_seconds FloatParameter; 3 curve FloatParameter"},
        {"KeyTrack", "1 low_slope FloatParameter; 2 low_key IntParameter; 3 low_mid_slope FloatParameter; "
                     "4 mid_key IntParameter; 5 mid_high_slope FloatParameter; 6 high_key IntParameter; "
                     "7 high_slope FloatParameter"},
        {"NoteTable", "1 table_value_signed_percent FloatParameter repeated"},
        {"NumberGenerator", "1 value_percent FloatParameter; 2 random BoolParameter; 3 trigger Trigger"},
        {"MidiSync", "1 midi_sync_on BoolParameter; 2 duration IntParameter; 3 times IntParameter"},
        {"LFO", "1 waveform IntParameter; 2 frequency_hz FloatParameter; 3 shape FloatParameter; "
                "4 offset FloatParameter; 5 start_phase_random BoolParameter; 6 start_phase_degrees FloatParameter; "
                "7 delay_secs FloatParameter; 8 fade_secs FloatParameter; 9 trigger Trigger; 10 midi_sync MidiSync; "
                "11 sync_notes BoolParameter; 12 shape_mode IntParameter; 13 sync_notes_mode IntParameter"},
        {"ModulationProcessor", "1 source ModulationSource; 2 process ModulationProcess repeated"},
        {"ModulationProcessGate",
         "1 control_source ModulationSource; 2 control_at_note_on_only bool; "
         "3 control_threshold_signed_percent float; "
         "6 control_source_mode ModulationProcessGate.ControlSourceMode; "
         "4 below_threshold ModulationProcessGate.Threshold; 5 above_threshold ModulationProcessGate.Threshold"},
        {"RhythmicStepGenerator",
         "6 use_master BoolParameter; 7 master_control RhythmicStepGeneratorMasterControl; 3 trigger Trigger; "
         "21 timing_lane TimingLane; 22 value_lanes RhythmicStepGeneratorLane repeated"},
        {"RhythmicStepGeneratorLane",
         "1 sequence_control SequenceControlParams; 2 name string; 3 copied_from_uuid bytes; "
         "50 qm7 QM7Lane oneof lane; 51 vt8 VT8Lane oneof lane; 55 jorv JorvLane oneof lane; "
         "56 pitch PitchLane oneof lane; 57 step_seq StepSeqLane oneof lane; "
         "58 vector_eg VectorEGLane oneof lane; 59 volume VolumeLane oneof lane; "
         "60 pulse_width PulseWidthLane oneof lane; 61 shape ShapeLane oneof lane; "
         "62 fixed_mod_pitch FixedModPitchLane oneof lane; 63 fixed_mod_step_seq FixedModStepSeqLane oneof lane"},
        {"SequenceControlParams",
         "1 number_of_steps IntParameter; 2 start_step IntParameter; 3 end_step IntParameter; "
         "4 loop_start_step IntParameter; 5 loop_end_step IntParameter; 6 loop_repeat_count IntParameter; "
         "7 loop_type IntParameter; 8 note_on_advance BoolParameter; 9 randomization BoolParameter"},
        {"TimingLane",
         "1 sequence_control SequenceControlParams; 2 steps TimingStep repeated; 3 mode IntParameter; "
         "4 swing_signed_percent FloatParameter; 5 swing_resolution IntParameter; 6 crossfade_type IntParameter; "
         "7 name string; 8 copied_from_uuid bytes; 9 speed_multiplier FloatParameter; 10 speed_ratio IntParameter"},
        {"TimingStep",
         "1 step_type StepType; 2 step_tempo_duration IntParameter; 3 step_duration_multiplier IntParameter; "
         "4 pulse_width_unsigned_percent FloatParameter; 13 crossfade_time_duration_seconds FloatParameter; "
         "11 crossfade_duration_multiplier IntParameter; 6 fade_in_shape IntParameter; "
         "7 fade_out_shape IntParameter; 8 probability_unsigned_percent FloatParameter; "
         "10 crossfade_tempo_duration IntParameter; 12 step_time_duration_seconds FloatParameter; "
         "5 crossfade_time_duration IntParameter; 9 step_time_duration IntParameter"},
        {"SampleReference", "1 uuid bytes; 2 channel_select SampleReference.ChannelSelect"},
        {"PitchLane", "1 steps PitchStep repeated; 2 use_shape BoolParameter; 3 use_scale BoolParameter; "
                      "4 base_key IntParameter; 5 scale_type IntParameter"},
        {"PitchStep",
         "1 transpose IntParameter; 2 tune_cents FloatParameter; 3 probability_unsigned_percent FloatParameter; "
         "4 step_transition_type IntParameter"},
        {"PulseWidthLane", "1 steps PulseWidthStep repeated"},
        {"PulseWidthStep", "1 value_unsigned_percent FloatParameter; 2 probability_unsigned_percent FloatParameter"},
        {"ShapeLane", "1 steps ShapeStep repeated"},
        {"ShapeStep", "1 shape IntParameter; 2 offset FloatParameter; 3 level FloatParameter; "
                      "4 start_phase_degrees FloatParameter; 5 probability_unsigned_percent FloatParameter; "
                      "6 scale_by_gate BoolParameter"},
        {"FixedModPitchLane",
         "1 steps PitchStep repeated; 2 use_shape BoolParameter; 3 lane_level_step_transition_type IntParameter; "
         "4 use_scale BoolParameter; 5 base_key IntParameter; 6 scale_type IntParameter"},
        {"FixedModStepSeqLane",
         "1 steps StepSeqStep repeated; 2 use_shape BoolParameter; 3 lane_level_step_transition_type IntParameter"},
        {"RhythmicStepGeneratorMasterControl",
         "1 name string; 8 copied_from_uuid bytes; 2 master_mode IntParameter; "
         "7 master_duration_seconds FloatParameter; 4 master_duration_base_note IntParameter; "
         "5 master_duration_multiplier IntParameter; 6 master_sequence_control SequenceControlParams; "
         "3 master_duration_ms IntParameter"},
        {"StepSeqLane", "1 steps StepSeqStep repeated; 2 use_shape BoolParameter"},
        {"StepSeqStep", "2 value_signed_percent FloatParameter; 4 value_mode StepSeqStep.ValueMode; "
                        "5 probability_unsigned_percent FloatParameter; 6 step_transition_type IntParameter"},
        {"VectorEGLane", "1 steps VectorEGStep repeated; 2 equal_power_enable BoolParameter deprecated; "
                         "3 xplus_center_value IntParameter; 4 xminus_center_value IntParameter; "
                         "5 yplus_center_value IntParameter; 6 yminus_center_value IntParameter"},
        {"VectorEGStep",
         "1 x_position IntParameter; 2 y_position IntParameter; 3 probability_unsigned_percent FloatParameter"},
        {"VolumeLane", "1 steps VolumeStep repeated; 2 use_shape BoolParameter"},
        {"VolumeStep", "1 volume_db FloatParameter; 2 probability_unsigned_percent FloatParameter"},
        {"StepSequencer", "1 name string; 5 copied_from_uuid bytes; 2 trigger_at_note_on BoolParameter; "
                          "3 threshold_signed_percent FloatParameter; 4 rhythmic_step_generator RhythmicStepGenerator"},
        {"ClassicVectorEG", "1 name string; 9 copied_from_uuid bytes; 2 trigger_at_note_on BoolParameter; "
                            "3 threshold_signed_percent FloatParameter; 4 mode IntParameter; 5 loop_type IntParameter; "
                            "6 loop_repeat_count IntParameter; 7 volume_control BoolParameter; "
                            "8 rhythmic_step_generator RhythmicStepGenerator; 10 volume_mode IntParameter"},
        {"Modulator",
         "1 name string; 3 enable BoolParameter; 2 id uint32 deprecated; 10 lfo LFO oneof modulator_type; "
         "20 eg EG oneof modulator_type; 21 adsr ADSR oneof modulator_type; "
         "23 analog_adsr ADSR oneof modulator_type; 30 key_track KeyTrack oneof modulator_type; "
         "31 note_table NoteTable oneof modulator_type; 42 step_sequencer StepSequencer oneof modulator_type; "
         "50 number_generator NumberGenerator oneof modulator_type; "
         "60 modulation_processor ModulationProcessor oneof modulator_type; "
         "70 vector_eg RhythmicStepGenerator oneof modulator_type; "
         "71 classic_vector_eg ClassicVectorEG oneof modulator_type"},
        {"PanOutput", "1 pan Pan; 2 level_db FloatParameter; 3 mute BoolParameter; 4 solo BoolParameter"},
        {"Pan", "1 random BoolParameter; 2 pan_signed_percent FloatParameter"},
        {"VoiceVariationSettings",
         "1 master_percent FloatParameter; 2 portamento_percent FloatParameter; "
         "3 envelope_percent FloatParameter; 4 filter_percent FloatParameter; "
         "5 oscillator_percent FloatParameter; 6 pitch_percent FloatParameter; 7 lfo_percent FloatParameter"},
        {"VoiceModelPatch", "1 name string; 2 type_uuid bytes; 3 data bytes"},
        {"Pitch", "1 transpose_octaves IntParameter; 2 transpose_semitones IntParameter; 3 tune_cents FloatParameter; "
                  "4 slope FloatParameter; 5 tune_lfo_modulation BuiltInModulation; "
                  "6 tune_eg_modulation BuiltInModulation; 7 pitch_bend_range_up IntParameter; "
                  "8 pitch_bend_range_down IntParameter; 9 portamento Portamento"},
        {"Portamento",
         "1 enable BoolParameter; 2 fingered BoolParameter; 3 type IntParameter; 5 time_secs FloatParameter; "
         "7 key_gated BoolParameter"},
        {"ModulationProcess",
         "1 bypass BoolParameter; 2 off ModulationProcess.ModulationProcessOff oneof modulation_process_type; "
         "5 gate ModulationProcessGate oneof modulation_process_type; "
         "6 offset ModulationProcessOffset oneof modulation_process_type; "
         "7 scale ModulationProcessScale oneof modulation_process_type; "
         "8 shape ModulationProcessShape oneof modulation_process_type; "
         "9 smooth ModulationProcessSmooth oneof modulation_process_type; "
         "10 sum ModulationProcessSum oneof modulation_process_type; "
         "11 quantize ModulationProcessQuantize oneof modulation_process_type"},
        {"EffectCommon",
         "1 enable BoolParameter; 2 wet_dry_signed_percent FloatParameter; 10 deprecated bool deprecated"},
        {"ModulationProcessGate.Threshold",
         "1 mode ModulationProcessGate.Threshold.Mode; 2 source ModulationSource; 3 value_signed_percent float"},
        {"ModulationProcessOffset", "1 level_signed_percent float; 2 offset_signed_percent float"},
        {"ModulationProcessQuantize", "2 steps int32"},
        {"ModulationProcessScale", "1 main_input_amount_signed_percent float; 2 scale_source ModulationSource; "
                                   "3 scale_source_amount_signed_percent float"},
        {"ModulationProcessShape", "1 original_shape_signed_percent float; 2 mode ModulationProcessShape.Mode; "
                                   "3 shape_signed_percent FloatParameter"},
        {"ModulationProcessSmooth", "1 attack_secs float; 2 decay_secs float"},
        {"ModulationProcessSum", "1 main_input_amount_signed_percent float; 2 sum_source ModulationSource; "
                                 "3 sum_source_amount_signed_percent float"},
        {"QM7Lane", "1 steps QM7Step repeated"},
        {"QM7Step", "1 osc1_waveform IntParameter; 2 osc2_waveform IntParameter; 3 osc1_octave IntParameter; "
                    "4 osc1_tune_cents FloatParameter; 5 osc2_octave IntParameter; 6 osc2_tune_cents FloatParameter; "
                    "7 osc1_level_unsigned_percent FloatParameter; 8 osc2_level_unsigned_percent FloatParameter; "
                    "9 probability_unsigned_percent FloatParameter"},
        {"VT8Lane", "1 steps VT8Step repeated"},
        {"VT8Step", "1 upper_drawbar_set IntParameter; 2 lower_drawbar_set IntParameter; "
                    "3 probability_unsigned_percent FloatParameter"},
        {"JorvLane", "1 steps JorvStep repeated; 2 use_pitch_lane_for_sample_select BoolParameter"},
        {"JorvStep", "1 multisample SampleReference; 2 channel_select IntParameter; 3 start_offset IntParameter; "
                     "4 reverse BoolParameter; 5 octave IntParameter; 6 trim_db FloatParameter; "
                     "7 probability_unsigned_percent FloatParameter; 8 transpose_semitones IntParameter; "
                     "9 tune_cents FloatParameter; 10 fixed_pitch_select FixedPitchSelect"},
        {"EffectSkeleton", "1 common EffectCommon"},
        {"SoundLibraryPreferences", "1 preload_collection SoundLibraryPreferences.PreloadCollection repeated"},
        {"SoundLibraryPreferences.PreloadCollection", "1 uuid bytes; 2 preload bool"},
        {"SoundList", "1 name string; 2 is_system bool; 3 note string; 4 item SoundList.Item repeated; 5 uuid bytes; "
                      "6 copied_from_uuid bytes"},
        {"SoundList.Item", "1 uuid bytes"},
        {"SoundLists", "1 list SoundList repeated"},
        {"SoundListBundle", "1 product_type string; 2 sound_list SoundList; 3 item SoundListBundle.Item repeated"},
        {"SoundListBundle.Item", "1 info ObjectInfo; 10 performance Performance oneof sound_list_item; "
                                 "11 program Program oneof sound_list_item"},
        {"VoiceModelPatchCommon", "1 modulator Modulator repeated; 2 pan_output PanOutput"},
        {"SoundDatabase.SearchCondition",
         "1 data_type SoundDatabase.DataType repeated; 2 genre string; "
         "3 instrument SoundDatabase.Instrument repeated; "
         "4 tag_group SoundDatabase.SearchCondition.TagGroup repeated; 5 column_to_search SoundDatabase.Column; "
         "6 keyword_search_option SoundDatabase.SearchCondition.KeywordSearchOption; 7 keyword string; "
         "8 color uint32 repeated; 9 collection_name string repeated; "
         "10 rating SoundDatabase.SearchCondition.Rating; 11 product string; 12 additional_type string repeated; "
         "14 exclude_additional_type string repeated; "
         "13 write_protected SoundDatabase.SearchCondition.WriteProtected"},
        {"SoundDatabase.SearchCondition.TagGroup", "1 tag string repeated"},
        {"SoundDatabase.SearchCondition.Rating",
         "1 rating uint32; 2 comparison_operator SoundDatabase.SearchCondition.IntOperator"},
        {"SoundDatabase.SearchCondition.WriteProtected",
         "1 write_protected bool; 2 comparison_operator SoundDatabase.SearchCondition.IntOperator"},
        {"SoundDatabase.SortCondition", "1 sort_key_order SoundDatabase.SortCondition.SortKeyOrder repeated"},
        {"SoundDatabase.SortCondition.SortKeyOrder",
         "1 key SoundDatabase.SortCondition.Key; 2 order SoundDatabase.SortCondition.Order"},
        {"SoundDatabase.Record",
         "1 id int64; 2 data_type SoundDatabase.DataType; 3 info ObjectInfo; 4 reference_id int64 repeated"},
        {"SoundDatabase.Instrument", "1 main_category string; 2 sub_category string"},
        {"SoundDatabase.Song", "1 title string; 2 artist string"},
        {"ModulationProcess.ModulationProcessOff", ""},
        {"MultiSampleSet",
         "1 name string; 2 velocity_zone MultiSampleSet.VelocityZone repeated; 3 copied_from_uuid bytes"},
        {"MultiSampleSet.VelocityZone",
         "1 multisample_reference SampleReference oneof zone_multisample_type; "
         "12 sample_sequencer SampleSequencer oneof zone_multisample_type; 3 sample_start_offset int32; "
         "8 alternate_sample_start_offset int32; 4 level_percent float; 5 reverse_one_shot bool; "
         "6 detune_cents float; 9 velocity_zone SlopedDiscreteRange"},
        {"MultiSampleSetCollection", "1 multisample_set MultiSampleSet repeated"},
        {"BrimorMultiSampleRemapping", "1 remap BrimorMultiSampleRemapping.Remap repeated"},
        {"BrimorMultiSampleRemapping.BrimorSampleReference", "1 uuid bytes; 2 index int32"},
        {"BrimorMultiSampleRemapping.Remap",
         "1 old_multisample BrimorMultiSampleRemapping.BrimorSampleReference; 2 new_multisample SampleReference"},
        {"PcmOsc", "1 multi_sample_set MultiSampleSet; 2 frequency_offset_hz FloatParameter; "
                   "3 use_alternate_offset BoolParameter; 4 alternate_multi_sample_set MultiSampleSet"},
        {"PelqPianoType",
         "1 voice_modulator Modulator repeated; 2 amp_eg EG; 4 osc PcmOsc; 5 filter PELQFilter; 6 amp VoiceAmp; "
         "7 resonance_osc PcmOsc; 8 note_release_osc PcmOsc; 9 mechanical_noise_osc PcmOsc; "
         "10 damper_noise_osc PelqDamperNoiseOsc; 11 keybed_size IntParameter; "
         "12 resonance_repedal_scale_percent FloatParameter; 13 resonance_attack_percent FloatParameter; "
         "14 resonance_release_percent FloatParameter; 15 damper_resonance_trim_db FloatParameter; "
         "16 mechanical_noise_trim_db FloatParameter; 17 note_release_trim_db FloatParameter; "
         "18 damper_down_noise_trim_db FloatParameter; 19 damper_up_noise_trim_db FloatParameter; "
         "20 string_resonance_tone_level_percent FloatParameter repeated; 21 pan_output PanOutput; "
         "22 damper_resonance_trim_una_corda_db FloatParameter; 23 note_release_trim_una_corda_db FloatParameter; "
         "25 last_note_with_damper IntParameter; 30 output_select IntParameter"},
        {"PelqOsc", "1 pcm_osc PcmOsc; 2 una_corda_multi_sample_set MultiSampleSet"},
        {"PelqPianoType_old",
         "1 voice_modulator Modulator repeated; 2 amp_eg EG; 4 osc PelqOsc; 5 filter PELQFilter; 6 amp VoiceAmp; "
         "7 resonance_osc PelqOsc; 8 note_release_osc PelqOsc; 9 mechanical_noise_osc PcmOsc; "
         "10 damper_noise_osc PelqDamperNoiseOsc; 11 keybed_size IntParameter; "
         "12 resonance_repedal_scale_percent FloatParameter; 13 resonance_attack_percent FloatParameter; "
         "14 resonance_release_percent FloatParameter; 15 damper_resonance_trim_db FloatParameter; "
         "16 mechanical_noise_trim_db FloatParameter; 17 note_release_trim_db FloatParameter; "
         "18 damper_down_noise_trim_db FloatParameter; 19 damper_up_noise_trim_db FloatParameter; "
         "20 string_resonance_tone_level_percent FloatParameter repeated; 21 pan_output PanOutput; "
         "22 damper_resonance_trim_una_corda_db FloatParameter; 23 note_release_trim_una_corda_db FloatParameter; "
         "25 last_note_with_damper IntParameter"},
        {"PelqDamperNoiseOsc", "1 multi_sample_set_on MultiSampleSet; 2 multi_sample_set_off MultiSampleSet"},
        {"PELQFilter", "2 filter_cutoff_percent FloatParameter"},
        {"VoiceAmp", "1 level_percent FloatParameter; 2 velocity_intensity_percent FloatParameter; "
                     "3 level_key_track_modulation BuiltInModulation; 4 level_lfo_modulation BuiltInModulation"},
        {"SampleSequencer", "1 name string; 4 copied_from_uuid bytes; 2 sync_all_notes BoolParameter; "
                            "3 rhythmic_step_generator RhythmicStepGenerator"},
        {"MultiLaneStepSequencer",
         "1 name string; 5 copied_from_uuid bytes; 2 trigger_at_note_on BoolParameter; "
         "3 threshold_signed_percent FloatParameter; 4 rhythmic_step_generator RhythmicStepGenerator; "
         "6 sync_all_notes BoolParameter; 7 enable BoolParameter"},
        {"ArpeggiatorStepParams",
         "1 gate_percent FloatParameter; 2 gate_legato IntParameter; 3 velocity FloatParameter; "
         "4 velocity_use_key IntParameter; 5 pitch_semitones FloatParameter; 6 flam FloatParameter; "
         "7 tone_enable IntParameter repeated"},
        {"ArpeggiatorFixedNoteParams", "1 fixed_motion IntParameter; 2 fixed_tone IntParameter repeated"},
        {"ArpeggiatorPatternParams",
         "1 length FloatParameter; 2 arp_type IntParameter; 3 octave_motion IntParameter; "
         "4 steps_per_beat IntParameter; 5 tone_mode IntParameter; "
         "6 fixed_note_params ArpeggiatorFixedNoteParams; 7 step_params ArpeggiatorStepParams repeated"},
        {"ArpeggiatorScanZoneParams",
         "1 scan_zone_key_bottom IntParameter; 2 scan_zone_key_top IntParameter; "
         "3 scan_zone_velocity_bottom FloatParameter; 4 scan_zone_velocity_top FloatParameter"},
        {"Arpeggiator",
         "1 name string; 2 on_off IntParameter; 3 sort IntParameter; 4 latch IntParameter; "
         "6 keyboard IntParameter; 7 gate_percent FloatParameter; 8 gate_use_step IntParameter; "
         "9 velocity FloatParameter; 10 velocity_use_key IntParameter; 11 velocity_use_step IntParameter; "
         "12 swing FloatParameter; 13 octave IntParameter; 14 resolution IntParameter; "
         "15 scan_zone_params ArpeggiatorScanZoneParams; 16 pattern_params ArpeggiatorPatternParams; "
         "17 step_length_mod FloatParameter; 18 mode IntParameter; 19 pattern_uuid UuidParameter; "
         "20 tempo_resolution IntParameter; 21 sync_notes IntParameter"},
        {"DynamicArpeggiator", "10 arpeggiator_standard Arpeggiator oneof arpeggiator_type; "
                               "11 arpeggiator_note_repeat NoteRepeater oneof arpeggiator_type"},
        {"NoteRepeater", "1 part NoteRepeater.NoteRepeatPart repeated"},
        {"NoteRepeater.NoteRepeatPart", "1 enabled BoolParameter; 2 repeat_freq IntParameter"},
        {"LayerRotate", "1 enable BoolParameter; 2 direction IntParameter; 3 num_layers_per_note IntParameter; "
                        "4 reset_trigger Trigger"},
        {"Scale", "1 name string; 2 octave Scale.Octave oneof scale_type; "
                  "3 octave_with_key_offsets Scale.OctaveWithKeyOffsets oneof scale_type; "
                  "4 arbitrary Scale.Arbitrary oneof scale_type"},
        {"Scale.Octave", "1 pitch_offset float repeated"},
        {"Scale.OctaveWithKeyOffsets", "1 pitch_offset float repeated; 2 key_offset float repeated"},
        {"Scale.Arbitrary", "1 pitch_offset float repeated"},
        {"ScaleAndKey", "1 scale_uuid bytes; 2 base_key IntParameter"},
        {"ChordProcessor",
         "1 enable_chord_mode BoolParameter; 2 fixed_velocity BoolParameter; 3 chord ChordWithTrigger repeated"},
        {"ChordWithTrigger",
         "1 notes ChordWithTrigger.NoteAndVelocity repeated; 2 trigger_type ChordWithTrigger.TriggerType; "
         "3 trigger_value IntParameter; 4 trigger_advance_group IntParameter"},
        {"ChordWithTrigger.NoteAndVelocity", "1 note IntParameter; 2 velocity IntParameter"},
        {"Performance",
         "1 name string; 2 track Track repeated; 3 default_key_velocity_map_index IntParameter; "
         "4 key_velocity_map KeyVelocityMap repeated; 5 modulator Modulator repeated; "
         "7 common_fx_lfo CommonFxLfo repeated; 8 bus Performance.Bus repeated; "
         "9 audio_Input_channel AudioInputChannel repeated; 10 audio_output_channel AudioOutputChannel repeated; "
         "11 tempo FloatParameter; 12 octave_shift IntParameter; 13 transpose IntParameter; "
         "15 use_scale_selector BoolParameter; 16 scale_and_key ScaleAndKey repeated; "
         "17 scale_selection IntParameter; 18 random_pitch_range FloatParameter; 19 vector_eg ClassicVectorEG; "
         "20 assignable_macro_modifier AssignableMacroModifier repeated; 21 trebb_physics TrebbPhysics; "
         "22 hold_notes BoolParameter; 23 chord_processor ChordProcessor; 24 layer_rotate LayerRotate; "
         "25 arpeggiator DynamicArpeggiator; 30 panel_state Performance.PanelState; "
         "40 product_specific_params Performance.ProductSpecificParams"},
        {"Performance.Bus", "1 name StringParameter"},
        {"Performance.PanelState", "1 product_id string; 2 state_data bytes"},
        {"Performance.ProductSpecificParams", "1 product_id string; 2 data bytes"},
        {"Track", "1 name string; 10 instrument_track InstrumentTrack oneof track_type; "
                  "11 external_instrument_track ExternalInstrumentTrack oneof track_type; "
                  "12 audio_track AudioTrack oneof track_type; 13 aux_track AuxTrack oneof track_type"},
        {"TrackCommon",
         "1 mute BoolParameter; 2 solo BoolParameter; 3 enable_input_monitor BoolParameter; "
         "4 enable_recording BoolParameter; 5 output TrackCommon.OutputPath; "
         "6 send TrackCommon.OutputPath repeated; 7 use_global_midi_channel BoolParameter; "
         "9 midi_input_channel IntParameter; 10 enable_track BoolParameter; 11 enable_midi_damper BoolParameter; "
         "12 enable_midi_other_controllers BoolParameter; 20 deprecated bool deprecated; "
         "8 key_zone_deprecated DiscreteRange deprecated; 13 key_zone SlopedDiscreteRange; "
         "14 velocity_zone SlopedDiscreteRange"},
        {"TrackCommon.OutputPath",
         "1 volume_db FloatParameter; 2 pan FloatParameter; 3 target_signal MixerSignalIdentifier"},
        {"InstrumentTrack",
         "1 common TrackCommon; 2 Program Program; 4 arpeggiator DynamicArpeggiator; 5 octave_shift IntParameter; "
         "6 tune_cents FloatParameter; 7 vector_eg_volume_control_output_select IntParameter"},
        {"ExternalInstrumentTrack",
         "1 common TrackCommon; 2 modulator Modulator repeated; 3 effect_rack TrackEffectRack"},
        {"AudioTrack", "1 common TrackCommon; 2 modulator Modulator repeated; 3 effect_rack TrackEffectRack; "
                       "4 mixer_midi_control MixerMidiControl; 11 audio_input_source MixerSignalIdentifier; "
                       "12 audio_input_channel_select IntParameter; 13 monitor_audio_input BoolParameter"},
        {"AuxTrack", "1 common TrackCommon; 2 modulator Modulator repeated; 3 effect_rack TrackEffectRack; "
                     "4 mixer_midi_control MixerMidiControl"},
        {"AudioInputChannel", "1 target_port_name string; 2 midi_channel int32"},
        {"AudioOutputChannel", "1 target_port_name string; 2 midi_channel int32; 3 volume_db FloatParameter; "
                               "4 pre_fader_effect_rack TrackEffectRack; 5 post_fader_effect_rack TrackEffectRack; "
                               "6 mixer_midi_control MixerMidiControl; 7 use_global_midi_channel BoolParameter"},
        {"TrackEffectRack", "1 effect Effect repeated; 2 eq ThreeBandEQ"},
        {"MixerMidiControl", "1 enable_cc7 BoolParameter; 2 enable_cc10 BoolParameter; 3 enable_cc11 BoolParameter"},
        {"KeyVelocityMap", "1 name StringParameter; 2 zone KeyVelocityZone repeated"},
        {"KeyVelocityZone",
         "1 target_track_index IntParameter; 2 octave_offset IntParameter; 11 key_zone DiscreteRange; "
         "12 velocity_zone DiscreteRange"},
        {"MixerSignalIdentifier", "1 type MixerSignalIdentifier.SignalType; 2 index int32; 3 name string"},
        {"Effect", "1 name string; 2 copied_from_uuid bytes; 3 type_uuid bytes; 4 data bytes"},
        {"ThreeBandEQ",
         "1 enable BoolParameter; 2 trim_db FloatParameter; 3 low_gain_db FloatParameter; "
         "4 mid_frequency_hz FloatParameter; 5 mid_gain_db FloatParameter; 6 high_gain_db FloatParameter; "
         "7 deprecated bool deprecated"},
        {"CommonFxLfo", "1 lfo_speed_hz FloatParameter; 2 lfo_sync IntParameter; 3 lfo_bpm FloatParameter; "
                        "4 lfo_base_note IntParameter; 5 lfo_times FloatParameter; "
                        "6 reset_threshold_unsigned_percent FloatParameter; 7 reset_trigger_source ModulationSource"},
        {"TrebbPhysics",
         "1 name string; 2 tilt_x_percent FloatParameter; 3 tilt_y_percent FloatParameter; "
         "4 gravity_point_x FloatParameter; 5 gravity_point_y FloatParameter; "
         "6 inverse_gravity_point_strength_percent FloatParameter; 7 friction_percent FloatParameter; "
         "8 edge_reflection_top_percent FloatParameter; 9 remove_walls BoolParameter; "
         "10 gravity_point_contour_table IntParameter; 11 edge_reflection_bottom_percent FloatParameter; "
         "12 edge_reflection_left_percent FloatParameter; 13 edge_reflection_right_percent FloatParameter; "
         "14 frame_rate FloatParameter; 15 launch_cannon_point_x FloatParameter; "
         "16 launch_cannon_point_y FloatParameter; 17 launch_cannon_direction_degrees FloatParameter; "
         "18 launch_cannon_gunpowder_percent FloatParameter; 19 enable_physics BoolParameter; "
         "20 copied_from_uuid bytes; 21 hold_position BoolParameter; 22 trigger Trigger; "
         "23 lag_time_seconds FloatParameter"},
        {"Program", "1 name string; 2 modulator Modulator repeated; 3 patch VoiceModelPatch repeated; "
                    "4 effect_rack TrackEffectRack; 5 voice_assignment_settings VoiceAssignmentSettings; "
                    "7 macro_modifiers ProgramMacroModifiers; 8 copied_from_uuid bytes; "
                    "9 scale_and_key ScaleAndKey repeated; 10 scale_selection IntParameter; "
                    "11 transpose_semitones IntParameter; 12 random_pitch_range FloatParameter; "
                    "13 mixer_midi_control MixerMidiControl; 14 volume_db FloatParameter"},
        {"ProgramMacroModifiers",
         "1 filter_frequency_signed_percent FloatParameter; 2 filter_resonance_signed_percent FloatParameter; "
         "3 filter_eg_intensity_signed_percent FloatParameter; 10 eg_attack_time_signed_percent FloatParameter; "
         "11 eg_decay_time_signed_percent FloatParameter; 12 eg_sustain_level_signed_percent FloatParameter; "
         "13 eg_release_time_signed_percent FloatParameter; 20 pitch_lfo_intensity_signed_percent FloatParameter; "
         "21 pitch_lfo_frequency_signed_percent FloatParameter; 30 assignable AssignableMacroModifier repeated"},
        {"AssignableMacroModifier", "1 name string; 2 value_signed_percent FloatParameter; 3 type IntParameter"},
        {"VoiceAssignmentSettings",
         "1 mode IntParameter; 2 single_trigger BoolParameter; 3 stealing_priority BoolParameter; "
         "11 max_num_notes IntParameter; 21 mono_legato BoolParameter; 22 mono_priority IntParameter; "
         "31 num_unison_voices IntParameter; 32 unison_detune_cents FloatParameter; "
         "35 unison_thickness_percent FloatParameter; 34 unison_stereo_spread_unsigned_percent FloatParameter; "
         "33 deprecated_field IntParameter deprecated; 41 chord Chord; 42 chord_mode_on BoolParameter; "
         "51 hold BoolParameter; 52 hold_range DiscreteRange"},
        {"Chord", "1 note RelativeNote repeated"},
        {"RelativeNote", "1 note_offset IntParameter; 2 velocity_scale FloatParameter"},
    };
    // Gaps and jumps in the numbers are part of what is pinned: in Shape, ATTACK_RELEASE_PUNCHY=16
    // stands before ATTACK_RELEASE_FAST=14, and the last value jumps from 55 to 99. Top-level
    // enums share the package's scope for their value names, which is why names like
    // STEP_TYPE_NOTE carry a prefix, while LFO.Waveform can have a TRIANGLE of its own next to the
    // one in Shape. The sweep at the end of the test goes over messages, so a new enum has to be
    // entered here by hand to be held to its text.
    const LayoutCase enums[] = {
        {"ADSR.StartFrom", "START_FROM_ZERO=0, START_FROM_CURRENT_VALUE=1"},
        {"LFO.Waveform",
         "TRIANGLE=0, SAW_DOWN=1, SAW_UP=2, SQUARE=3, SINE=4, GUITAR=5, EXP_TRIANGLE=6, EXP_SAW_DOWN=7, "
         "EXP_SAW_UP=8, STEP_4_TRIANGLE=9, STEP_6_TRIANGLE=10, STEP_4_SAW_DOWN=11, STEP_6_SAW_DOWN=12, "
         "RANDOM_LEVEL=13, RANDOM_LEVEL_TIME=14, RANDOM_TIME=15, RANDOM_LEVEL_VECTOR=16, "
         "RANDOM_LEVEL_TIME_VECTOR=17, RANDOM_TIME_VECTOR=18"},
        {"LFO.ShapeMode", "SHAPE_MODE_ASYMMETRIC=0, SHAPE_MODE_SYMMETRIC=1"},
        {"LFO.SyncNotesMode", "SYNC_NOTES_MODE_ORIGINAL=0, SYNC_NOTES_MODE_FREE_RUN=1"},
        {"ModulationProcessGate.ControlSourceMode", "CONTROL_SOURCE=0, PROCESS_INPUT=1"},
        {"ModulationProcessGate.Threshold.Mode", "FIXED_VALUE=0, SOURCE_VALUE=1, PROCESS_INPUT_VALUE=2"},
        {"ModulationProcessShape.Mode", "SYMMETRIC=0, ASYMMETRIC=1"},
        {"RhythmicStepGenerator.Version", "CURRENT_VERSION=0"},
        {"RhythmicStepGeneratorLane.Version", "CURRENT_VERSION=0"},
        {"TimingLane.Version", "CURRENT_VERSION=0"},
        {"RhythmicStepGeneratorMasterControl.Version", "CURRENT_VERSION=0"},
        {"SequenceControlParams.LoopType", "LOOP_TYPE_FORWARD=0, LOOP_TYPE_BACKWARD_FORWARD=1, LOOP_TYPE_BACKWARD=2"},
        {"StepSeqStep.ValueMode",
         "VALUE_MODE_VALUE=0, VALUE_MODE_RANDOM=1, VALUE_MODE_SAMPLE_HOLD=2, VALUE_MODE_RANDOM_UNIPOLAR=3"},
        {"SampleReference.ChannelSelect", "CHANNEL_SELECT_ORIGINAL=0, CHANNEL_SELECT_LEFT=1, CHANNEL_SELECT_RIGHT=2"},
        {"FixedPitchSelect",
         "FIXED_PITCH_ORIGINAL=0, FIXED_PITCH_OFF=1, FIXED_PITCH_ON=2, FIXED_PITCH_ON_PLUS_PITCH_LANE=3"},
        {"StepTransitionType", "STEP_TRANSITION_TYPE_STEP=0, STEP_TRANSITION_TYPE_RAMP=1, STEP_TRANSITION_TYPE_EXP=2, "
                               "STEP_TRANSITION_TYPE_LOG=3"},
        {"LaneLevelStepTransitionType", "LANELEVEL_STEP_TRANSITION_TYPE_STEP=0, LANELEVEL_STEP_TRANSITION_TYPE_RAMP=1, "
                                        "LANELEVEL_STEP_TRANSITION_TYPE_EXP=2, LANELEVEL_STEP_TRANSITION_TYPE_LOG=3, "
                                        "LANELEVEL_STEP_TRANSITION_TYPE_USE_STEPS=4"},
        {"SequenceMode", "SEQUENCE_MODE_TIME=0, SEQUENCE_MODE_TEMPO=1"},
        {"XFadeType", "XFADE_TYPE_OFF=0, XFADE_TYPE_TIME=1, XFADE_TYPE_TEMPO=2"},
        {"GeneratorMasterMode", "DEPRECATED_GENERATOR_MODE_INDEPENDENT=0, GENERATOR_MODE_MASTER_SEQUENCE_CONTROL=1, "
                                "GENERATOR_MODE_MASTER_LOOP_DURATION=2, GENERATOR_MODE_SLAVE_TO_MASTER=3"},
        {"StepType", "STEP_TYPE_NOTE=0, STEP_TYPE_REST=1, STEP_TYPE_GATE=3"},
        {"StepSequencer.Version", "ORVANE_VERSION=0, CURRENT_VERSION=1"},
        {"ClassicVectorEG.Version", "CURRENT_VERSION=0"},
        {"ClassicVectorEG.LoopType", "LOOP_TYPE_0TO3_FORWARD=0, LOOP_TYPE_1TO3_FORWARD=1, LOOP_TYPE_2TO3_FORWARD=2, "
                                     "LOOP_TYPE_0TO3_FORWARDBACKWARD=3, LOOP_TYPE_1TO3_FORWARDBACKWARD=4"},
        {"ClassicVectorEG.VolumeMode", "VOLUME_MODE_LOUD=0, VOLUME_MODE_SMOOTH=1"},
        {"Portamento.Type", "TYPE_CONSTANT_RATE=0, TYPE_CONSTANT_TIME=1, TYPE_VINTAGE_OTA=2, TYPE_VINTAGE_MINI=3, "
                            "TYPE_VINTAGE_EXPONENTIAL=4"},
        {"SoundList.Version", "CURRENT_VERSION=0"},
        {"SoundListBundle.Version", "CURRENT_VERSION=0"},
        {"ScaleType",
         "SCALE_TYPE_MAJOR=0, SCALE_TYPE_MINOR=1, SCALE_TYPE_HARMONIC_MINOR=2, SCALE_TYPE_MELODIC_MINOR=3, "
         "SCALE_TYPE_DORIAN=4, SCALE_TYPE_PHRYGIAN=5, SCALE_TYPE_LYDIAN=6, SCALE_TYPE_MIXOLYDIAN=7, "
         "SCALE_TYPE_LOCRIAN=8, SCALE_TYPE_MAJORPENTATONIC=9, SCALE_TYPE_MINORPENTATONIC=10, "
         "SCALE_TYPE_DIMINISHED=11, SCALE_TYPE_AUGMENTED=12, SCALE_TYPE_ACOUSTIC=13, SCALE_TYPE_BEBOPDOMINANT=14, "
         "SCALE_TYPE_BLUESSCALE=15, SCALE_TYPE_ENIGMATIC=16, SCALE_TYPE_FLAMENCO=17, SCALE_TYPE_ROMANI=18, "
         "SCALE_TYPE_HALFDIMINISHED=19, SCALE_TYPE_HARMONICMAJOR=20, SCALE_TYPE_HARMONICS=21, "
         "SCALE_TYPE_HUNGARIANMINOR=22, SCALE_TYPE_PERSIAN=23, SCALE_TYPE_TRITONE=24, SCALE_TYPE_WHOLETONE=25"},
        {"Shape",
         "TRIANGLE=0, SINE=1, SAW_UP=2, SAW_DOWN=3, SQUARE=4, PULSE_LONG_ONE_FOURTH=5, PULSE_SHORT_ONE_FOURTH=6, "
         "PULSE_LONG_ONE_HALF=7, PULSE_MID_ONE_HALF=8, PULSE_SHORT_ONE_HALF=9, PULSE_LOG_THREE_FOURTHS=10, "
         "ADSR_FAST=11, ADSR_MID=12, ADSR_SLOW=13, ATTACK_RELEASE_PUNCHY=16, ATTACK_RELEASE_FAST=14, "
         "ATTACK_RELEASE_MID=15, ATTACK_RELEASE_SLOW=17, DUCKED_LONG=18, DUCKED_SHORT=19, EXP_DOWN=20, EXP_UP=21, "
         "LOG_DOWN=22, LOG_UP=23, SFORZANDO=24, SWELL_SINE=25, UNUSED_SHAPE=26, TWO_X_ONEHALF_EXP=27, "
         "TWO_X_AR_CHUG=28, TWO_X_AR_FULL=29, TWO_X_AR_TIGHT=30, TWO_X_EXP_EVEN=31, TWO_X_EXP_PUNCHY=32, "
         "TWO_X_EXP_SOFT=33, TWO_X_EXP_UP=34, TWO_X_LOG=35, TWO_X_LOG_EXP_FULL=36, TWO_X_LOG_EXP_PUNCHY=37, "
         "TWO_X_SOFT=38, TWO_X_TRI=39, THREE_X_ACCENT_A=40, THREE_X_ACCENT_B=41, THREE_X_ACCENT_C=42, "
         "THREE_X_CHUG_SHARP=43, THREE_X_CHUG_SMOOTH=44, THREE_X_EVEN_SHARP=45, THREE_X_EVEN_SMOOTH=46, "
         "THREE_X_EVEN_TIGHT=47, THREE_X_TRI=48, FOUR_X_CHUG_A=49, FOUR_X_CHUG_B=50, FOUR_X_DUGADUG_FULL=51, "
         "FOUR_X_DUGADUG_PUNCHY=52, FOUR_X_EVEN=53, FOUR_X_LOG_EXP=54, FOUR_X_TRI=55, OFF=99"},
        {"MultiSampleSet.Version", "INITIAL_VERSION=0, CURRENT_VERSION=1"},
        {"MultiSampleSet.VelocityZone.StartOffset",
         "START_OFFSET_NORMAL=0, START_OFFSET_LEGATO=1, START_OFFSET_LOOP_ONLY=2, "
         "START_OFFSET_FIRST_ADDITIONAL=10, START_OFFSET_LAST_ADDITIONAL=100"},
        {"PelqPianoType.Version", "CURRENT_VERSION=0"},
        {"PelqPianoType.KeybedSize", "KEYBED_SIZE_88=0, KEYBED_SIZE_92=1, KEYBED_SIZE_97=2"},
        {"PelqPianoType.OutputSelect", "STEREO=0, LEFT=1, RIGHT=2, L_PLUS_R=3"},
        {"SampleSequencer.Version", "CURRENT_VERSION=0"},
        {"MultiLaneStepSequencer.Version", "CURRENT_VERSION=0"},
        {"ArpeggiatorFixedNoteParams.FixedMotion", "FIXED_MOTION_AS_PLAYED=0, FIXED_MOTION_ALL_TONES=1"},
        {"ArpeggiatorPatternParams.Version", "CURRENT_VERSION=0"},
        {"ArpeggiatorPatternParams.Type",
         "TYPE_AS_PLAYED=0, TYPE_AS_PLAYED_FILL=1, TYPE_RUNNING_UP=2, TYPE_UP_AND_DOWN=3"},
        {"ArpeggiatorPatternParams.OctaveMotion",
         "OCTAVE_MOTION_UP=0, OCTAVE_MOTION_DOWN=1, OCTAVE_MOTION_BOTH=2, OCTAVE_MOTION_PARALLEL=3"},
        {"ArpeggiatorPatternParams.StepsPerBeat", "STEPS_PER_BEAT_X1=0, STEPS_PER_BEAT_X2=1, STEPS_PER_BEAT_X4=2"},
        {"ArpeggiatorPatternParams.ToneMode", "TONE_MODE_NORMAL=0, TONE_MODE_FIXED=1"},
        {"Arpeggiator.Octave", "OCTAVE_1=0, OCTAVE_2=1, OCTAVE_3=2, OCTAVE_4=3"},
        {"Arpeggiator.Resolution",
         "RESOLUTION_PER_48=0, RESOLUTION_PER_32=1, RESOLUTION_PER_24=2, RESOLUTION_PER_16=3, "
         "RESOLUTION_PER_12=4, RESOLUTION_PER_8=5, RESOLUTION_PER_6=6, RESOLUTION_PER_4=7"},
        {"Arpeggiator.Mode", "MODE_UP=0, MODE_DOWN=1, MODE_ALT1=2, MODE_ALT2=3, MODE_RANDOM=4, MODE_PATTERN=5"},
        {"NoteRepeater.RepeatFreqItem",
         "RESOLUTION_PER_48=0, RESOLUTION_PER_32=1, RESOLUTION_PER_24=2, RESOLUTION_PER_16=3, "
         "RESOLUTION_PER_12=4, RESOLUTION_PER_8=5, RESOLUTION_PER_6=6, RESOLUTION_PER_4=7"},
        {"LayerRotate.Direction", "FORWARD=0, BACKWARD=1, FORWARD_BACKWARD=2, RANDOM=3"},
        {"Scale.Version", "CURRENT_VERSION=0"},
        {"ChordWithTrigger.TriggerType", "TRIGGER_TYPE_OFF=0, TRIGGER_TYPE_NOTE=1, TRIGGER_TYPE_CC=2"},
        {"Performance.Version", "INITIAL_VERSION=0, CURRENT_VERSION=2"},
        {"Track.Version", "CURRENT_VERSION=0"},
        {"InstrumentTrack.VectorEGOutputSelectType",
         "VECTOR_EG_VOLUME_CONTROL_OFF=0, VECTOR_EG_VOLUME_CONTROL_X_PLUS=1, VECTOR_EG_VOLUME_CONTROL_X_MINUS=2, "
         "VECTOR_EG_VOLUME_CONTROL_Y_PLUS=3, VECTOR_EG_VOLUME_CONTROL_Y_MINUS=4"},
        {"AudioTrack.AudioInputChannelSelect",
         "AUDIO_INPUT_CHANNEL_SELECT_ORIGINAL=0, AUDIO_INPUT_CHANNEL_SELECT_LEFT=1, "
         "AUDIO_INPUT_CHANNEL_SELECT_RIGHT=2"},
        {"TrackEffectRack.Version", "CURRENT_VERSION=0"},
        {"MixerSignalIdentifier.SignalType",
         "SIGNAL_TYPE_OFF=0, SIGNAL_TYPE_INPUT=1, SIGNAL_TYPE_AUX_TRACK=2, SIGNAL_TYPE_BUS=4, SIGNAL_TYPE_OUTPUT=5"},
        {"Effect.Version", "CURRENT_VERSION=0"},
        {"TrebbPhysics.Version", "CURRENT_VERSION=0"},
        {"TrebbPhysics.Contour", "GRAVITY=0, LINEAR=1, SHALLOW=2, DEEP=3"},
        {"Program.Version", "INITIAL_VERSION=0, CURRENT_VERSION=2"},
        {"AssignableMacroModifier.Type",
         "CONTINUOUS_MINUS_PLUS=0, CONTINUOUS_ZERO_PLUS=3, SWITCH_ZERO_PLUS=1, SWITCH_MINUS_PLUS=2"},
        {"VoiceAssignmentSettings.Mode", "MODE_POLY=0, MODE_MONO=1"},
        {"VoiceAssignmentSettings.MonoPriority",
         "MONO_PRIORITY_LOW=0, MONO_PRIORITY_HIGH=1, MONO_PRIORITY_LAST=2, MONO_PRIORITY_DUO=3"},
    };
    // Done in this test too, since gtest can run a single test by filter and the lookups below
    // must not lean on another test having run.
    linkedFiles();
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for(const auto& c : messages)
    {
        SCOPED_TRACE(c.name);
        // The rows leave out the package, so it is put back in front for the lookup, which takes
        // full names only.
        const auto* message = pool->FindMessageTypeByName(std::string("VelkProtocolMessage.") + c.name);
        // Catches a row whose message no longer exists or was renamed. The sweep at the end covers
        // the other direction, a message that has no row.
        ASSERT_NE(message, nullptr);
        // One comparison covers number, name, type, marks and order of all fields. It is not
        // fatal, so a change that touches several messages, such as a renamed parameter type,
        // reports each of them in a single run. The failure prints both texts, and once a change
        // is intended the actual one shows what the row has to say.
        EXPECT_EQ(describeFields(*message), c.layout);
    }
    for(const auto& c : enums)
    {
        SCOPED_TRACE(c.name);
        // Messages and enums have separate lookups. An enum entered in the message table by
        // mistake gives null there, even though its name is right.
        const auto* enumType = pool->FindEnumTypeByName(std::string("VelkProtocolMessage.") + c.name);
        ASSERT_NE(enumType, nullptr);
        // Names are compared as well as numbers. Renaming a value leaves the binary format as it
        // is but still fails here, which matters where values are written by name, as protobuf's
        // text and JSON formats do.
        EXPECT_EQ(describeValues(*enumType), c.layout);
    }

    // Every message of those files, nested ones included, is in the table.
    std::set<std::string> listed;
    // Stored with the package in front, because the sweep compares with full_name(). A set is
    // enough: what counts is whether a message has a row, not where.
    for(const auto& c : messages)
        listed.insert(std::string("VelkProtocolMessage.") + c.name);
    // Messages still to be visited. The list is used as a stack and first filled with the
    // top-level messages of the files; the loop after it adds the nested ones.
    std::vector<const Descriptor*> pending;
    for(const auto& c : storedSoundSchemaFiles())
    {
        const auto* file = pool->FindFileByName(c.path);
        // Fatal before the pointer is used. The test of the paths makes the same check, but this
        // one may run without it.
        ASSERT_NE(file, nullptr);
        // message_type_count() counts top-level messages only. MultiSampleSet comes in here, while
        // MultiSampleSet.VelocityZone is reached later through its parent. A file that declares
        // nothing but enums adds nothing.
        for(int i = 0; i < file->message_type_count(); ++i)
            pending.push_back(file->message_type(i));
    }
    // No record of visited messages is needed, unlike in linkedFiles(): a file can be imported
    // from several places, but a message is declared in one place and has one parent at most. Each
    // is therefore pushed once, and the loop ends when the deepest level has been taken off.
    while(!pending.empty())
    {
        // Read before pop_back(), which returns nothing. The pointer stays valid after the
        // removal, because the message belongs to the pool and not to the vector. Taking from the
        // end changes just the order of the visits, and the result does not depend on it.
        const Descriptor* message = pending.back();
        pending.pop_back();
        // Not fatal, so one run lists every message without a row. The name is added to the output
        // because there is no trace for the round here, and a count of 0 alone would not tell
        // which message is meant.
        EXPECT_EQ(listed.count(message->full_name()), 1u) << message->full_name();
        // Goes one level down; deeper levels follow when their parents are taken off. A map field
        // would bring in a message too, since protobuf models its entries as a generated nested
        // message, and that one would need a row as well.
        for(int i = 0; i < message->nested_type_count(); ++i)
            pending.push_back(message->nested_type(i));
    }
}

// One service with its whole list of methods. The list has to be complete, because the test
// compares its length with the service before it looks at single methods.
struct ServiceCase
{
    // Full name with the package. It may lie deeper than the common one: ProductService is in
    // VelkProtocolMessage.CommonProduct, and the test expects its request and response messages
    // there too.
    const char* service;
    // Methods in declaration order; "Method" takes MethodRequest and returns MethodResponse,
    // "Method:Stem" takes StemRequest and returns StemResponse.
    std::vector<std::string> methods;
};

// Compares each service by position: the method at index i has to bear the name of entry i and use
// the request and response messages derived from that entry. Inserting, removing or swapping
// methods therefore fails, and so does giving a method other messages while its name stays.
TEST(Schema, ServicesDeclareTheirMethodsInOrder)
{
    // The form with a colon is for methods whose messages are not named after them. Add:ClientAdd
    // stands for the method Add with ClientAddRequest and ClientAddResponse. It also keeps equal
    // method names apart: GetDigest of the ObjectService uses GetDigestRequest, while GetDigest of
    // the ParameterDescriptorService uses GetParameterDescriptorDigestRequest. Two methods may
    // share messages, as GetExternalRootPath does with GetRootPath.
    const ServiceCase cases[] = {
        {"VelkProtocolMessage.ClientService",
         {"IdentifyServer:ClientIdentifyServer", "Add:ClientAdd", "Remove:ClientRemove", "SetDateTime",
          "Quit:ServerQuit", "Checkpoint"}},
        {"VelkProtocolMessage.ObjectService",
         {"GetID",
          "GetName",
          "IsEnabled",
          "GetFullPath",
          "GetDigest",
          "GetMultipleDigests",
          "GetDeepDigest",
          "GetNumChildren",
          "GetChildObject:GetChild",
          "HasDynamicChildren",
          "DeleteChildObject:DeleteChild",
          "RearrangeChildObject:RearrangeChild",
          "CreateChildObject:CreateChild",
          "CanCreateChildObject:CanCreateChild",
          "CanCreateType",
          "HasValue",
          "GetParameterDescriptor",
          "GetValue",
          "SetValue",
          "SetValueByRelativeSteps",
          "SuggestValue",
          "SetObjectInfo",
          "WriteToFile",
          "ReadFromFile",
          "WriteToBuffer",
          "ReadFromBuffer",
          "WriteToDatabase",
          "CopyFromDatabase",
          "HasDefaultSettings",
          "WriteAsDefaults",
          "RecallDefaultSettings",
          "GetProgramFromPool",
          "GetPerformanceFromPool",
          "DebugString",
          "CollectModulationTargets",
          "GetModulatedValuesAndSources"}},
        {"VelkProtocolMessage.ParameterDescriptorService",
         {"GetDigest:GetParameterDescriptorDigest", "GetMultipleDigests:GetParameterDescriptorMultipleDigests",
          "IsValidValue", "GetValidValues", "ClipValue", "ConvertValueToText", "ConvertTextToValue",
          "IsAssociatedLeafObject", "GetModulationSourceObject", "GetValueGroup", "ConvertValueToStorage",
          "ConvertValueFromStorage"}},
        {"VelkProtocolMessage.FileSystemService",
         {"GetExternalRootPath:GetRootPath", "GetRootPath", "GetFileList", "Synchronize", "WriteGlobalSettings",
          "WriteFile", "ReadFile", "DeleteFile", "StartSystemUpdate", "GetCalibrationData", "SetCalibrationData",
          "GetAvailableUserStorageSpace", "GetFolderSize", "GetFileSize"}},
        {"VelkProtocolMessage.EventService", {"NoteOn", "NoteOff", "RawMidiMessage"}},
        {"VelkProtocolMessage.UndoService",
         {"ClearUndoHistory", "GetStatus", "BeginNewTransaction", "Undo", "Redo", "ClearFutureTransactions",
          "SetDirty"}},
        {"VelkProtocolMessage.SoundLibraryService",
         {"CreateView",
          "DeleteView",
          "SetReadColumns",
          "SetSortCondition",
          "SetSearchCondition",
          "CountResults",
          "ReadRecords",
          "GetIndexOfRowID",
          "GetRowIDOfIndex",
          "GetRowIDVectorOfIndex",
          "GetCollectionMultiSampleList",
          "GetRowIdsForUuids",
          "GetStorageSize",
          "GetMultiSampleRemapTable",
          "RemapMultiSampleReferences",
          "ImportFile",
          "ImportFolder",
          "ImportFromBuffer",
          "UpdateObjectInfo",
          "ExportAll",
          "ExportLibrary",
          "ExportSoundList",
          "ExportSoundListBundle",
          "ExportToBuffer",
          "RebuildDatabase",
          "ReadRecord",
          "ReadMultipleRecords",
          "GetExampleRecord",
          "UpdateMetadata",
          "AddTag",
          "RemoveTag",
          "DeleteSound",
          "DeleteAllSoundsForType",
          "DuplicateSound",
          "GetUniqueStringValues",
          "GetIdsMatchingDataTypes",
          "GetSampleCollectionUuid",
          "GetCollectionNames",
          "GetAllSampleCollectionInfo",
          "GetInstruments",
          "GetTotalFlurrowDataSize",
          "SetSampleCollectionPreload",
          "UpdateProgramInPerformance",
          "PerformSoundConversionTasks",
          "GenerateReport"}},
        {"VelkProtocolMessage.CommonProduct.ProductService",
         {"ShowPopupMessage", "PreventActivity", "Reboot", "GetMasterEQCoeffs", "GetUserSampleBankMemory",
          "GetPatchSequencerLaneStatus", "GetTrebbPhysicsPosition", "SetTrebbPhysicsPosition", "SelectLayer",
          "GetSelectedLayer", "GetAnimationValues", "Randomize", "RemoveUserBank", "InstallUserBank"}},
    };
    linkedFiles();
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.service);
        // Services are part of a schema file's descriptor, so they can be looked up like messages,
        // without a server or a generated stub being created.
        const auto* service = pool->FindServiceByName(c.service);
        ASSERT_NE(service, nullptr);
        // Fatal, because the loop below indexes the expected list with the service's own count;
        // with more methods in the schema than in the row it would read past the end of the
        // vector. The cast is there because method_count() is an int and size() is unsigned. With
        // equal counts, neither side can have an entry left over.
        ASSERT_EQ(service->method_count(), (int) c.methods.size());
        // Taken from the service's file and not written as a constant, since the services do not
        // share one package. For ProductService it is VelkProtocolMessage.CommonProduct with a
        // dot, so Reboot has to use VelkProtocolMessage.CommonProduct.RebootRequest.
        const std::string package = service->file()->package() + ".";
        // method(i) follows the order of declaration. Two swapped methods fail twice, once at each
        // position.
        for(int i = 0; i < service->method_count(); ++i)
        {
            const std::string& entry = c.methods[i];
            // The position of the separator, or npos for an entry without one. The two statements
            // after it handle both cases.
            const auto colon = entry.find(':');
            // With npos as the length, substr takes everything to the end, so an entry without a
            // colon is the method name as it stands. Quit:ServerQuit has its colon at index 4, and
            // the first four characters give Quit.
            const std::string name = entry.substr(0, colon);
            // The case without a colon has to be handled apart, because npos + 1 wraps around to 0
            // and would merely happen to give the whole entry. For Quit:ServerQuit the text from
            // index 5 on is ServerQuit, which leads to ServerQuitRequest and ServerQuitResponse.
            const std::string stem = colon == std::string::npos ? name : entry.substr(colon + 1);
            const auto* method = service->method(i);
            // Adds the expected method to the trace of its service, so a failure names both. It
            // shows the name from the row, which differs from the one in the schema when the order
            // has changed.
            SCOPED_TRACE(name);
            EXPECT_EQ(method->name(), name);
            // Comparing full names pins the package along with the message. A message of the same
            // name from another package would not pass.
            EXPECT_EQ(method->input_type()->full_name(), package + stem + "Request");
            EXPECT_EQ(method->output_type()->full_name(), package + stem + "Response");
        }
    }
}
} // namespace
