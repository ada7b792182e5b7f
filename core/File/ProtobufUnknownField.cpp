/*
 * Walks the message's own unknown fields through reflection and asks the predicate about each
 * number until one is accepted; unknown fields inside nested messages are not searched.
 */
#include "File/ProtobufUnknownField.h"

#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

namespace Orvane
{
int ProtobufUnknownField::FindFirstUnknownFieldNumber(const google::protobuf::Message& message,
                                                      const std::function<bool(int)>& predicate)
{
    const std::function<bool(int)> accepts = predicate;
    // Calling an empty std::function would throw, so it counts as accepting nothing.
    if(!accepts)
        return -1;
    const google::protobuf::UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
    for(int index = 0; index < unknown.field_count(); ++index)
    {
        const int number = unknown.field(index).number();
        if(accepts(number))
            return number;
    }
    return -1;
}
} // namespace Orvane
