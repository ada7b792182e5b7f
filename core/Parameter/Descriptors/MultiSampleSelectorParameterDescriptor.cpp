#include "Parameter/Descriptors/MultiSampleSelectorParameterDescriptor.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Util/UuidUtil.h"

namespace Orvane
{
const int32_t MultiSampleSelectorAssociatedTypes[2] = {VelkProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE, 0};

MultiSampleSelectorParameterDescriptor::MultiSampleSelectorParameterDescriptor(ServerObject* owner)
    : DatabaseUuidSelectorParameterDescriptor("MultiSampleSelectorParameterDescriptor",
                                              MultiSampleSelectorAssociatedTypes, true),
      owner(owner)
{
}

std::string MultiSampleSelectorParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const Poco::UUID uuid = value.GetUuid();

    if(UuidUtil::IsVelkUuid(uuid) && owner != nullptr)
        if(Context* context = owner->GetContext())
            if(const MultiSampleBase* multiSample = context->GetSampleBankManager().GetMultiSample(uuid))
                return multiSample->GetMultiSampleName();

    // A lookup on the library's reading connection, under its lock: it never waits for a write, and a rebuild
    // after damage no longer than the busy timeout.
    try
    {
        SoundLibrary* library = SoundLibrary::GetInstance();
        const auto reading = SoundLibrary::LockReadConnection();
        SoundDatabase* database = library != nullptr ? library->GetReadDatabase() : nullptr;
        // The key goes into the statement as a quoted literal: its text can never change the statement.
        std::string name;
        if(database != nullptr && database->GetSession() != nullptr &&
           database->GetFirstMatchingFieldValue(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                                SQLiteUtil::UUIDToFieldString(uuid),
                                                VelkProtocolMessage::SoundDatabase::COLUMN_NAME, name, 0))
            return name;
    }
    catch(...)
    {
        // A failing query, or a refused wait, reads as a missing multisample.
    }
    return kMissingMultiSampleText;
}
} // namespace Orvane
