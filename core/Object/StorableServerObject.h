#pragma once
#include "Storage/CodedStreamInput.h"
#include "Storage/StorageReader.h"
#include "Storage/TypedStorableObjectBase.h"

#include <string>

namespace Orvane
{
/** The storage of a server object over its protobuf message (BaseClass is ServerObject or derived from it). A
    read parses the whole message first; only when that succeeds do listeners hear that a recall starts, the glides
    of the objects below are stopped (without their final values, which the recall replaces), Recall runs and the
    recall's end is announced. A failed parse changes nothing and notifies nobody. The flag marks objects bound to
    a sound-database row and does not change the read. Threads: as the object's other value changes. */
template <class MessageType, class BaseClass, bool IsDatabaseObject>
class StorableServerObject : public TypedStorableObjectBase<MessageType, BaseClass>
{
public:
    using TypedStorableObjectBase<MessageType, BaseClass>::TypedStorableObjectBase;

    bool ReadFromBuffer(const std::string& buffer) override
    {
        try
        {
            StorageReader<MessageType> reader;
            if(!reader.GetMessage().ParseFromString(buffer))
                return false;
            RecallParsedMessage(reader.GetMessage());
            return true;
        }
        catch(...)
        {
            return false;
        }
    }

    bool ReadFromCodedStream(CodedStreamInput& input) override
    {
        try
        {
            StorageReader<MessageType> reader;
            if(!input.ReadSizedMessage(&reader.GetMessage(), nullptr))
                return false;
            RecallParsedMessage(reader.GetMessage());
            return true;
        }
        catch(...)
        {
            return false;
        }
    }

private:
    void RecallParsedMessage(const MessageType& message)
    {
        this->NotifyObjectRecallStarted();
        this->CancelSmoothersForDescendants(this->GetContext(), false);
        this->Recall(message);
        this->NotifyObjectRecallCompleted();
    }
};
} // namespace Orvane
