#pragma once
#include "TestInstrument/TestInstrument.h"

#include <google/protobuf/descriptor.h>

namespace TestInstrument
{

/** Installs a handler for every method of the service: it parses the request as the method's request type
    (INVALID_MESSAGE when it does not parse) and answers with the method's response type, its field `result` set to
    `result` and every other field left at its default. */
void AnswerEveryMethodWithResult(Instrument& instrument, const google::protobuf::ServiceDescriptor& service,
                                 int result);

} // namespace TestInstrument
