#pragma once

#include <functional>

namespace google::protobuf
{
class Message;
} // namespace google::protobuf

namespace Orvane
{
/** Finds fields that a message carried but its schema does not know, to recognise older stored formats.
    Any thread, for a message no other thread changes meanwhile. */
class ProtobufUnknownField
{
public:
    /** The number of the first unknown field, in stored order, that the predicate accepts; -1 when none does. */
    static int FindFirstUnknownFieldNumber(const google::protobuf::Message& message,
                                           const std::function<bool(int)>& predicate);
};
} // namespace Orvane
