/*
 * Turns the 16 id bytes a subclass supplies into a Poco::UUID by way of UuidUtil.
 */
#include "Bank/PCM/MultiSampleBase.h"
#include "Util/UuidUtil.h"

namespace Orvane
{
Poco::UUID MultiSampleBase::GetUuid() const
{
    uint8_t bytes[16];
    GetUuid(bytes);
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(std::string(reinterpret_cast<const char*>(bytes), 16), uuid);
    return uuid;
}
} // namespace Orvane
