#pragma once
#include <Poco/UUID.h>

namespace VelkProtocolMessage
{
class VoiceModelPatch;
}

namespace Orvane
{
/** Reads the voice-model UUID of a stored VoiceModelPatch in the current layout (the type_uuid field) and in the
    version-1 layout, in which the model's patch was a field whose number named the model and which the schema no
    longer declares, so that it survives only as an unknown field. Stateless; any thread. */
class VoiceModelPatchStorage
{
public:
    /** V2::GetTypeUuid. */
    static Poco::UUID GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch);

    struct V1
    {
        /** VelkUuid::VoiceModel of the type named by the first unknown field, in stored order, whose number is a
            voice-model field number; type 0 (Off) when there is none. */
        static Poco::UUID GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch);
        /** True for 10 to 16 and 19. */
        static bool IsVoiceModelTypeFieldNumber(int number);
        /** The voice-model type of a field number of the version-1 layout; 0 for a number outside the table. */
        static int FieldNumberToVoiceModelType(int number);
    };

    struct V2
    {
        /** The UUID of a non-empty type_uuid (the nil UUID unless it holds exactly 16 bytes); without one, V1's. */
        static Poco::UUID GetTypeUuid(const VelkProtocolMessage::VoiceModelPatch& patch);
    };
};
} // namespace Orvane
