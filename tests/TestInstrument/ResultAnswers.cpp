/*
 * Registers one handler per method of a service known only by its descriptor, building requests
 * and responses through protobuf reflection, so no message type is named here.
 */
#include "TestInstrument/ResultAnswers.h"

#include <google/protobuf/message.h>

#include <memory>

namespace TestInstrument
{

void AnswerEveryMethodWithResult(Instrument& instrument, const google::protobuf::ServiceDescriptor& service, int result)
{
    // The generated factory knows only message types linked into the program. It owns the
    // prototypes for the life of the process, so the handlers can keep plain pointers to them.
    google::protobuf::MessageFactory* const factory = google::protobuf::MessageFactory::generated_factory();
    for(int i = 0; i < service.method_count(); ++i)
    {
        const google::protobuf::MethodDescriptor* const method = service.method(i);
        const google::protobuf::Message* const requestType = factory->GetPrototype(method->input_type());
        const google::protobuf::Message* const responseType = factory->GetPrototype(method->output_type());
        instrument.SetHandler(service.name(), method->name(),
                              [requestType, responseType, result](const std::string& bytes)
                              {
                                  // Each call makes its own messages from the shared, unchanged
                                  // prototypes.
                                  std::unique_ptr<google::protobuf::Message> request(requestType->New());
                                  // Bytes that do not parse as the method's request type get an
                                  // RPC error instead of a result.
                                  if(!request->ParseFromString(bytes))
                                      return Instrument::Reply::Error(rpcz::rpc_response_header::INVALID_MESSAGE);
                                  std::unique_ptr<google::protobuf::Message> response(responseType->New());
                                  const google::protobuf::FieldDescriptor* const field =
                                      response->GetDescriptor()->FindFieldByName("result");
                                  // Setting an enum through reflection on another field type is a
                                  // fatal error in protobuf; a response without such a field goes
                                  // out with its defaults.
                                  if(field != nullptr && field->type() == google::protobuf::FieldDescriptor::TYPE_ENUM)
                                      response->GetReflection()->SetEnumValue(response.get(), field, result);
                                  return Instrument::Reply::Ok(*response);
                              });
    }
}

} // namespace TestInstrument
