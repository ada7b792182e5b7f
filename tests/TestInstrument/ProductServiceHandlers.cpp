/*
 * Answers the product service in two layers: a generic RESULT_OK handler for every method in the
 * schema, then a typed handler for the one method whose answer must also carry a number.
 */
#include "TestInstrument/ProductServiceHandlers.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "TestInstrument/ResultAnswers.h"

#include <google/protobuf/descriptor.h>

#include <stdexcept>

namespace TestInstrument
{

void InstallProductService(Instrument& instrument)
{
    using namespace VelkProtocolMessage::CommonProduct;
    // The service is found through a message of its file, which also links that file in.
    const google::protobuf::ServiceDescriptor* const service =
        ShowPopupMessageRequest::descriptor()->file()->FindServiceByName("ProductService");
    // The lookup yields null if the schema has no service of that name, and the dereference below
    // needs one.
    if(service == nullptr)
        throw std::logic_error("ProductService is not in its schema");
    // Must come first: the typed handler below replaces the generic one, which would leave
    // memory_bytes unset.
    AnswerEveryMethodWithResult(instrument, *service, VelkProtocolMessage::RESULT_OK);

    instrument.SetTypedHandler<GetUserSampleBankMemoryRequest, GetUserSampleBankMemoryResponse>(
        "ProductService", "GetUserSampleBankMemory",
        [](const GetUserSampleBankMemoryRequest&)
        {
            GetUserSampleBankMemoryResponse response;
            response.set_result(VelkProtocolMessage::RESULT_OK);
            // 64 * 1024 * 1024, so 67108864 bytes.
            response.set_memory_bytes(kDefaultUserSampleBankMemory);
            return response;
        });
}

} // namespace TestInstrument
