/*
 * Looks up the EventService descriptor through the schema file that declares NoteOnRequest, throws
 * if the service is not there, and hands it to AnswerEveryMethodWithResult with RESULT_OK as the
 * common answer.
 */
#include "TestInstrument/EventServiceHandlers.h"
#include "API/Message/EventMessages.pb.h"
#include "TestInstrument/ResultAnswers.h"

#include <google/protobuf/descriptor.h>

#include <stdexcept>

namespace TestInstrument
{

void InstallEventService(Instrument& instrument)
{
    const google::protobuf::ServiceDescriptor* const service =
        VelkProtocolMessage::NoteOnRequest::descriptor()->file()->FindServiceByName("EventService");
    if(service == nullptr)
        throw std::logic_error("EventService is not in its schema");
    AnswerEveryMethodWithResult(instrument, *service, VelkProtocolMessage::RESULT_OK);
}

} // namespace TestInstrument
