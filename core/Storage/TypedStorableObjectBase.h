#pragma once

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StorableObjectBase.h"
#include "Storage/StorageReader.h"

#include <string>

namespace Orvane
{
/** Binds a storable class to its protobuf message type: the storage type name is the message's short name (without
    the package), and the object is stored and read as one message through Store and Recall. BaseClass is
    StorableObjectBase or a class derived from it. Recall runs only after a message has been parsed whole, so a
    failed read leaves the object as it was. Threads: as the storage operations of StorableObjectBase. */
template <class MessageType, class BaseClass>
class TypedStorableObjectBase : public BaseClass
{
public:
    using BaseClass::BaseClass;

    const char* GetStorageTypeName() const override
    {
        // descriptor() builds the schema file's descriptors when needed; the name lives as long as the pool.
        return MessageType::descriptor()->name().c_str();
    }

    bool IsStorable() const override { return true; }

    bool ReadFromBuffer(const std::string& buffer) override
    {
        try
        {
            StorageReader<MessageType> reader;
            if(!reader.GetMessage().ParseFromString(buffer))
                return false;
            Recall(reader.GetMessage());
            return true;
        }
        catch(...)
        {
            return false;
        }
    }

    bool WriteToBuffer(std::string* buffer) const override
    {
        try
        {
            if(buffer == nullptr)
                return false;
            MessageType message;
            Store(message);
            return message.SerializeToString(buffer);
        }
        catch(...)
        {
            return false;
        }
    }

    void WriteToCodedStream(CodedStreamOutput& output) const override
    {
        MessageType message;
        Store(message);
        output.WriteSizedMessage(message);
    }

    bool ReadFromCodedStream(CodedStreamInput& input) override
    {
        try
        {
            StorageReader<MessageType> reader;
            if(!input.ReadSizedMessage(&reader.GetMessage(), nullptr))
                return false;
            Recall(reader.GetMessage());
            return true;
        }
        catch(...)
        {
            return false;
        }
    }

    std::string DebugString() const override
    {
        try
        {
            MessageType message;
            Store(message);
            return message.DebugString();
        }
        catch(...)
        {
            return std::string();
        }
    }

    /** Fills the message from the object. */
    virtual void Store(MessageType& message) const = 0;

    /** Sets the object from a message that parsed whole. */
    virtual void Recall(const MessageType& message) = 0;
};
} // namespace Orvane
