/*
 * Finds the voice-model UUID of a stored patch. The public entry goes to V2, which reads type_uuid
 * and falls back to V1 when that is empty; V1 searches the unknown fields and maps the first
 * matching number through a table to a type.
 */
#include "SubRate/VoiceModels/VoiceModelPatchStorage.h"
#include "File/ProtobufUnknownField.h"
#include "Util/UuidUtil.h"
#include "Util/VelkUuid.h"

#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"

namespace Orvane
{
namespace
{
struct VoiceModelFieldNumber
{
    int fieldNumber;
    int voiceModelType;
};

// The offset is not constant (14 gives type 5, 15 gives 8), so the type has to be looked up.
constexpr VoiceModelFieldNumber kFieldNumberToVoiceModelType[] = {
    {10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 8}, {16, 9}, {19, 11},
};
} // namespace

Poco::UUID VoiceModelPatchStorage::GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch)
{
    return V2::GetTypeUuid(patch);
}

Poco::UUID VoiceModelPatchStorage::V2::GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch)
{
    if(patch.type_uuid().empty())
        return V1::GetTypeUuid(patch);
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(patch.type_uuid(), uuid);
    return uuid;
}

Poco::UUID VoiceModelPatchStorage::V1::GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch)
{
    const int number = ProtobufUnknownField::FindFirstUnknownFieldNumber(patch, &IsVoiceModelTypeFieldNumber);
    return VelkUuid::VoiceModel(FieldNumberToVoiceModelType(number));
}

bool VoiceModelPatchStorage::V1::IsVoiceModelTypeFieldNumber(int number)
{
    // Must accept exactly the table's numbers: one accepted here but absent there would end the
    // search and yield type 0.
    return (number >= 10 && number <= 16) || number == 19;
}

int VoiceModelPatchStorage::V1::FieldNumberToVoiceModelType(int number)
{
    for(const VoiceModelFieldNumber& entry : kFieldNumberToVoiceModelType)
        if(entry.fieldNumber == number)
            return entry.voiceModelType;
    return 0;
}
} // namespace Orvane
