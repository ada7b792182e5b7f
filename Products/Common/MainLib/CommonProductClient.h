#pragma once
#include "API/PXW/PXWClient.h"
#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "Products/Common/MainLib/RandomizerBase.h"
#include "Util/VelkUuid.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace VelkProtocolMessage::CommonProduct
{
class ProductService_Stub;
}

namespace Orvane::CommonProduct
{

/** The client of the product's instrument: the platform client plus the product's own service with the device
    operations the application needs (popups, blocking the instrument's activity, reboot, the user sample bank's
    memory, removal and installation of the user bank, randomizing).

    Every operation is one synchronous request that blocks its caller for at most the RPC deadline (the long one
    for installing the user bank) and turns every failure into its return value; any thread may call them, and
    the RPC layer does not serialise them. Connect and destruction follow the rules of Client. */
class CommonProductClient : public PXWClient, public RandomizerBase
{
public:
    /** Shows a popup and blocks the instrument's activity for its own lifetime, when the client is connected; at
        its end (or at End) clears the popup it showed and allows activity again, unless the connection was lost
        meanwhile. Used on one thread. */
    class ScopedPopupAndPreventActivity
    {
    public:
        ScopedPopupAndPreventActivity(CommonProductClient* client, const std::string& text);
        ~ScopedPopupAndPreventActivity();

        ScopedPopupAndPreventActivity(const ScopedPopupAndPreventActivity&) = delete;
        ScopedPopupAndPreventActivity& operator=(const ScopedPopupAndPreventActivity&) = delete;

        // Takes the ending steps now; the destructor then sends nothing.
        void End();

    private:
        bool armed = true;
        bool popupShown = false;
        CommonProductClient* client;
    };

    CommonProductClient();
    ~CommonProductClient() override;

    // Makes a new channel and ProductService stub for the connection being made, replacing an earlier one.
    void RegisterAdditionalServices() override;

    // Shows the text for timeMs (-1 until replaced; an empty text with -1 clears the popup). Failures are ignored.
    void ShowPopupMessage(const char* text, int timeMs);
    // Blocks (or allows again) the instrument's activity, optionally stealing its sounding voices. Failures ignored.
    void PreventActivity(bool prevent, bool alsoStealVoices);
    // Failures are ignored.
    void Reboot();

    // Bytes of memory the instrument has for the user sample bank; 0 for every failure.
    int GetUserSampleBankMemory() const;

    // Removes (ordinary deadline) or installs (long deadline) the user sample bank of the id; true when the
    // instrument answered RESULT_OK.
    bool RemoveUserBank(const VelkUuid& bankUuid);
    bool InstallUserBank(const VelkUuid& bankUuid);

    // True when the instrument answered RESULT_OK.
    bool Randomize(int layerIndex, int scope, int scopeIndex, float fxModKnobValuesScalePercent,
                   float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent);

    // RandomizerBase
    void RandomizeScope(int scope, int layerIndex, float fxModKnobValuesScalePercent,
                        float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent,
                        std::function<void()> done) override;

    // The message scope and scope index of an application scope; (SCOPE_PERFORMANCE, 0) outside 1 to 12.
    virtual std::pair<VelkProtocolMessage::CommonProduct::RandomizeRequest::Scope, int>
    ConvertToMessageScope(int scope);

private:
    // The current stub, kept alive by the caller for the length of its request; null before the first connect.
    std::shared_ptr<VelkProtocolMessage::CommonProduct::ProductService_Stub> GetProductService() const;

    mutable std::mutex productServiceMutex;
    std::shared_ptr<VelkProtocolMessage::CommonProduct::ProductService_Stub>
        productService; // guarded by productServiceMutex
};

} // namespace Orvane::CommonProduct
