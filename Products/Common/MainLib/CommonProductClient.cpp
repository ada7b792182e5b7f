/*
 * Wraps each device operation of the product in one blocking request to the instrument. A connect
 * goes through RegisterAdditionalServices, which stores a fresh stub; each operation then takes
 * its own reference to that stub, fills a request, calls with a deadline and reduces the outcome
 * to a plain return value or to nothing. The stub pointer is the state shared between threads, and
 * its mutex is held only to copy or replace it, not during a request. Before the first connect
 * there is no stub, and the operations return their failure value at once. The scoped popup class
 * is built on two of these operations and pairs their start with their end.
 */
#include "Products/Common/MainLib/CommonProductClient.h"
#include "Products/Common/MainLib/CommonProductMessages.rpcz.h"

#include <exception>

namespace Orvane::CommonProduct
{

namespace Messages = VelkProtocolMessage::CommonProduct;
using Scope = Messages::RandomizeRequest::Scope;

// --- ScopedPopupAndPreventActivity ---

CommonProductClient::ScopedPopupAndPreventActivity::ScopedPopupAndPreventActivity(CommonProductClient* client,
                                                                                  const std::string& text)
    : client(client)
{
    // Leaving here keeps popupShown false, so End does not clear a popup that this object did not
    // put up.
    if(client == nullptr || !client->IsConnected())
        return;
    client->ShowPopupMessage(text.c_str(), -1);
    popupShown = true;
    // Activity is blocked after the popup is requested, so the text is asked for before the
    // instrument stops responding to playing.
    client->PreventActivity(true, true);
}

CommonProductClient::ScopedPopupAndPreventActivity::~ScopedPopupAndPreventActivity()
{
    End();
}

void CommonProductClient::ScopedPopupAndPreventActivity::End()
{
    if(!armed)
        return;
    // Cleared before the connection test, so the ending is used up even when the connection is
    // gone: a later End or the destructor does not try again after a reconnect.
    armed = false;
    if(client == nullptr || !client->IsConnected())
        return;
    // The operations catch their own failures, so the destructor never raises.
    if(popupShown)
        client->ShowPopupMessage("", -1);
    // Runs even when no popup was shown, because the two effects are undone separately.
    client->PreventActivity(false, false);
}

// --- CommonProductClient ---

CommonProductClient::CommonProductClient() = default;

CommonProductClient::~CommonProductClient()
{
    // The poll thread runs the client's virtual body: it must end before this part of the object goes.
    Close();
    StopThread();
    std::lock_guard<std::mutex> lock(productServiceMutex);
    productService.reset();
}

void CommonProductClient::RegisterAdditionalServices()
{
    // The channel and stub are built before the lock is taken, so other threads wait only for the
    // pointer swap.
    auto stub = std::make_shared<Messages::ProductService_Stub>(CreateRpcChannel(), true);
    std::lock_guard<std::mutex> lock(productServiceMutex);
    // A request already running on the earlier stub holds its own reference, so replacing the
    // member does not destroy that stub under it.
    productService = std::move(stub);
}

std::shared_ptr<Messages::ProductService_Stub> CommonProductClient::GetProductService() const
{
    std::lock_guard<std::mutex> lock(productServiceMutex);
    // The copy is made while the lock is still held; the caller then works without it, so a long
    // bank installation does not hold up a popup or a reconnect.
    return productService;
}

void CommonProductClient::ShowPopupMessage(const char* text, int timeMs)
{
    const auto service = GetProductService();
    if(service == nullptr)
        return;
    Messages::ShowPopupMessageRequest request;
    // A null pointer must not reach the string setter, so it is sent as empty text, which with a
    // time of -1 clears the popup.
    request.set_text(text != nullptr ? text : "");
    request.set_time_ms(timeMs);
    Messages::ShowPopupMessageResponse response;
    try
    {
        // The response is not examined. Exceptions must stop here because
        // ScopedPopupAndPreventActivity calls this from its destructor, where one that escaped
        // would end the program.
        service->ShowPopupMessage(request, &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

void CommonProductClient::PreventActivity(bool prevent, bool alsoStealVoices)
{
    const auto service = GetProductService();
    if(service == nullptr)
        return;
    Messages::PreventActivityRequest request;
    request.set_prevent(prevent);
    request.set_also_steal_voices(alsoStealVoices);
    Messages::PreventActivityResponse response;
    try
    {
        service->PreventActivity(request, &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

void CommonProductClient::Reboot()
{
    const auto service = GetProductService();
    if(service == nullptr)
        return;
    Messages::RebootResponse response;
    try
    {
        service->Reboot(Messages::RebootRequest(), &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
    }
}

int CommonProductClient::GetUserSampleBankMemory() const
{
    const auto service = GetProductService();
    if(service == nullptr)
        return 0;
    Messages::GetUserSampleBankMemoryResponse response;
    try
    {
        service->GetUserSampleBankMemory(Messages::GetUserSampleBankMemoryRequest(), &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        // Zero stands for a failed request as well as for no memory, so callers cannot tell the
        // two apart.
        return 0;
    }
    // Two levels of failure are checked: an exception means the request itself failed, while a
    // result other than RESULT_OK means the instrument answered but refused.
    if(response.result() != VelkProtocolMessage::RESULT_OK)
        return 0;
    // A size below zero cannot be true; the storage figures must not show it.
    return response.memory_bytes() > 0 ? response.memory_bytes() : 0;
}

bool CommonProductClient::RemoveUserBank(const VelkUuid& bankUuid)
{
    const auto service = GetProductService();
    if(service == nullptr)
        return false;
    Messages::RemoveUserBankRequest request;
    // The id travels as its 16 raw bytes. The length is given explicitly because an id may contain
    // zero bytes, which would cut short a text ending in zero.
    request.set_bank_uuid(reinterpret_cast<const char*>(bankUuid.GetBytes()), 16);
    Messages::RemoveUserBankResponse response;
    try
    {
        service->RemoveUserBank(request, &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == VelkProtocolMessage::RESULT_OK;
}

bool CommonProductClient::InstallUserBank(const VelkUuid& bankUuid)
{
    const auto service = GetProductService();
    if(service == nullptr)
        return false;
    Messages::InstallUserBankRequest request;
    request.set_bank_uuid(reinterpret_cast<const char*>(bankUuid.GetBytes()), 16);
    Messages::InstallUserBankResponse response;
    try
    {
        // Installing reads the whole bank on the instrument: the long deadline.
        service->InstallUserBank(request, &response, GetLongRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == VelkProtocolMessage::RESULT_OK;
}

bool CommonProductClient::Randomize(int layerIndex, int scope, int scopeIndex, float fxModKnobValuesScalePercent,
                                    float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                    float speedScalePercent)
{
    const auto service = GetProductService();
    if(service == nullptr)
        return false;
    Messages::RandomizeRequest request;
    request.set_layer_index(layerIndex);
    request.set_scope(static_cast<Scope>(scope)); // the instrument decides about scopes it does not know
    request.set_scope_index(scopeIndex);
    request.set_fx_mod_knob_values_scale_percent(fxModKnobValuesScalePercent);
    request.set_modulation_intensities_scale_percent(modulationIntensitiesScalePercent);
    request.set_randomize_fx_enables(randomizeFxEnables);
    request.set_speed_scale_percent(speedScalePercent);
    Messages::RandomizeResponse response;
    try
    {
        service->Randomize(request, &response, GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == VelkProtocolMessage::RESULT_OK;
}

void CommonProductClient::RandomizeScope(int scope, int layerIndex, float fxModKnobValuesScalePercent,
                                         float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                         float speedScalePercent, std::function<void()> done)
{
    // The conversion is virtual, so a derived product can number its scopes differently. With the
    // table below, scope 7 becomes SCOPE_EFFECT with index 1, the second effect.
    const auto [messageScope, scopeIndex] = ConvertToMessageScope(scope);
    // Randomize takes the layer first, while this method takes the scope first; both are int, so
    // the compiler would not notice a swap.
    Randomize(layerIndex, messageScope, scopeIndex, fxModKnobValuesScalePercent, modulationIntensitiesScalePercent,
              randomizeFxEnables, speedScalePercent);
    // The request has finished by now, and done runs on the calling thread before this method
    // returns. An empty function is skipped because calling it would throw.
    if(done)
        done();
}

std::pair<Scope, int> CommonProductClient::ConvertToMessageScope(int scope)
{
    // The position in the table carries the meaning: entry n - 1 belongs to application scope n,
    // so a row inserted in the middle renumbers those after it. A new row at the end also needs
    // the upper bound below raised.
    static const std::pair<Scope, int> table[] = {
        {Messages::RandomizeRequest::SCOPE_PROGRAM_SELECT, 0},             // 1
        {Messages::RandomizeRequest::SCOPE_PROGRAM_SELECT_AND_EFFECTS, 0}, // 2
        {Messages::RandomizeRequest::SCOPE_PERFORMANCE_MOD_KNOBS, 0},      // 3
        {Messages::RandomizeRequest::SCOPE_ARPEGGIATOR, 0},                // 4
        {Messages::RandomizeRequest::SCOPE_ALL_EFFECTS, 0},                // 5
        {Messages::RandomizeRequest::SCOPE_EFFECT, 0},                     // 6
        {Messages::RandomizeRequest::SCOPE_EFFECT, 1},                     // 7
        {Messages::RandomizeRequest::SCOPE_EFFECT, 2},                     // 8
        {Messages::RandomizeRequest::SCOPE_PERFORMANCE, 0},                // 9
        {Messages::RandomizeRequest::SCOPE_FILTER, 0},                     // 10
        {Messages::RandomizeRequest::SCOPE_PITCH, 0},                      // 11
        {Messages::RandomizeRequest::SCOPE_AMP, 0},                        // 12
    };
    if(scope < 1 || scope > 12)
        return {Messages::RandomizeRequest::SCOPE_PERFORMANCE, 0};
    return table[scope - 1];
}

} // namespace Orvane::CommonProduct
