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
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Engine/SystemPreferences.pb.h"
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.pb.h"
#include "Parameter/Descriptors/Gain.pb.h"
#include "Parameter/SlopedDiscreteRange.pb.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "SubRate/Modulation/BuiltInModulation.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Messages whose files, with what they import, take in every schema: referring to them links all of them.
std::vector<const FileDescriptor*> linkedFiles()
{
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
    };
    for(size_t i = 0; i < files.size(); ++i)
        for(int k = 0; k < files[i]->dependency_count(); ++k)
            if(std::find(files.begin(), files.end(), files[i]->dependency(k)) == files.end())
                files.push_back(files[i]->dependency(k));
    return files;
}

struct FieldCase
{
    const char* message;
    const char* field;
    int number;
    FieldDescriptor::Type type;
    const char* oneof; // "" when the field is in no oneof
};

TEST(Schema, FieldsHaveTheirNumbersTypesAndOneofs)
{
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
    };
    linkedFiles();
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    for(const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.message) + "." + c.field);
        const auto* message = pool->FindMessageTypeByName(c.message);
        ASSERT_NE(message, nullptr);
        const auto* field = message->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), c.number);
        EXPECT_EQ(field->type(), c.type);
        const auto* oneof = field->real_containing_oneof();
        EXPECT_EQ(oneof ? oneof->name() : std::string(), c.oneof);
    }
}

TEST(Schema, EnumsKeepTheirStoredNumbers)
{
    static_assert(VelkProtocolMessage::RESULT_WRONG_PARAMETER == 8);
    static_assert(VelkProtocolMessage::SERVER_HEARTBEAT_INTERVAL_MS == 1000);
    static_assert(VelkProtocolMessage::OBJECT_CHANGED_INTERNALLY == 1);
    static_assert(VelkProtocolMessage::ModulationSource::BIPOLAR_CC1 == 128);
    static_assert(VelkProtocolMessage::ModulationSource::VOICE_MODEL_FIRST == 40000);
    static_assert(VelkProtocolMessage::Gain::MINUS_INFINITY_THRESHOLD_DB == -1000);
    static_assert(VelkProtocolMessage::NOTE_LENGTH_OFF == 20);
    static_assert(VelkProtocolMessage::NOTE_LENGTH_DOTTED_SIXTY_FOURTH == 25);
    static_assert(VelkProtocolMessage::SoundDatabase::COLUMN_WRITE_PROTECTED == 28);
    static_assert(VelkProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_TABLE == 19);
    static_assert(VelkProtocolMessage::ParameterDescriptor::DATABASE_UUID_SELECTOR == 8);
    static_assert(VelkProtocolMessage::CommonProduct::RandomizeRequest::SCOPE_OSCILLATOR == 15);

    for(const auto* file : linkedFiles())
    {
        SCOPED_TRACE(file->name());
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    }
}

struct ServiceCase
{
    const char* service;
    // Methods in declaration order; "Method" takes MethodRequest and returns MethodResponse,
    // "Method:Stem" takes StemRequest and returns StemResponse.
    std::vector<std::string> methods;
};

TEST(Schema, ServicesDeclareTheirMethodsInOrder)
{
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
        const auto* service = pool->FindServiceByName(c.service);
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(service->method_count(), (int) c.methods.size());
        const std::string package = service->file()->package() + ".";
        for(int i = 0; i < service->method_count(); ++i)
        {
            const std::string& entry = c.methods[i];
            const auto colon = entry.find(':');
            const std::string name = entry.substr(0, colon);
            const std::string stem = colon == std::string::npos ? name : entry.substr(colon + 1);
            const auto* method = service->method(i);
            SCOPED_TRACE(name);
            EXPECT_EQ(method->name(), name);
            EXPECT_EQ(method->input_type()->full_name(), package + stem + "Request");
            EXPECT_EQ(method->output_type()->full_name(), package + stem + "Response");
        }
    }
}
} // namespace
