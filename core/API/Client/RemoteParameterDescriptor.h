#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Object/Object.h"
#include "Parameter/Descriptors/ParameterDescriptorStorage.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace VelkProtocolMessage
{
class GetParameterDescriptorDigestResponse;
}

namespace Orvane
{
class Client;
class ParameterDescriptorRemapping;
class ParameterControlTaper;

/** The client-side proxy of one parameter descriptor of the instrument. Its fixed description comes from one
    digest; what only the instrument can answer (texts, storage form, validity, groups, modulation sources) is
    asked by request when the digest did not carry it. A remapping found by the descriptor's name makes it look
    like a local descriptor. Notification 80 re-reads the digest and tells the listeners.

    Any thread. The description is guarded by descriptionMutex (a refresh on the thread "Client" may overlap
    reads); names and group names handed out as texts stay valid for the proxy's life. Requests block the caller
    for at most the client's deadline and never raise. */
class RemoteParameterDescriptor : public ParameterDescriptor, private ServerMessageListener, private Object::Listener
{
public:
    /** Reads the digest (Refresh). */
    RemoteParameterDescriptor(Client* client, uint64_t descriptorId);
    /** Takes the digest of a batch read; no request. */
    RemoteParameterDescriptor(Client* client, uint64_t descriptorId,
                              const VelkProtocolMessage::GetParameterDescriptorDigestResponse& digest);
    ~RemoteParameterDescriptor() override;

    /** Reads the digest again; false (keeping what it had) when the instrument did not answer RESULT_OK. */
    bool Refresh();
    void InitializeFromDigest(const VelkProtocolMessage::GetParameterDescriptorDigestResponse& digest);

    bool IsInitialized() const;
    boost::shared_ptr<const ParameterDescriptorRemapping> GetRemapping() const;
    // The instrument's value in the local form and back; the value itself without a remapping.
    ParameterValue TransformFromRemote(const ParameterValue& value) const;
    ParameterValue TransformToRemote(const ParameterValue& value) const;
    // The string list of a StringList descriptor (a copy).
    std::vector<std::string> GetStringList() const;

    ParameterValue GetMinValueAsParameterValue() const override;
    ParameterValue GetMaxValueAsParameterValue() const override;
    int GetMinValue() const override;
    int GetMaxValue() const override;
    void ClipValue(ParameterValue& value) const override; // leaves the value unchanged
    bool GetValidValues(std::vector<ParameterValue>& values) const override;
    int GetCoarseChangeMultiplier() const override { return 1; }
    bool AllowUndo() const override;
    bool IsValidValue(const ParameterValue& value) const override;
    ParameterType GetParameterType() const override;
    bool CanModulate() const override;
    const ParameterDescriptor* GetModulationIntensityDescriptor() const override { return nullptr; }
    Object* GetModulationSourceObject(int sourceId) const override;
    const ParameterControlTaper* GetControlTaper() const override;
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override;
    std::string GetUnitText() const override;
    int GetValueGroupForParameterValue(const ParameterValue& value) const override;
    int GetNumValueGroups() const override;
    const char* GetValueGroupName(int index) const override;
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    ParameterValue ConvertValueFromStorage(const ParameterValue& value) const override;
    const int32_t* GetAssociatedDatabaseTypes() const override;
    Object* GetAssociatedRootObject() const override;
    bool IsAssociatedLeafObject(Object* object) const override;

private:
    // Sends one request about this descriptor with the ordinary deadline; false when there is no service, the
    // call fails or the instrument's result is not OK. Defined beside its callers.
    template <class Request, class Response, class Service>
    bool Ask(void (Service::*method)(const Request&, Response*, int), Request& request, Response& response) const;

    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;
    void ObjectDeleted(Object* object) override;
    const char* Intern(const std::string& text) const; // descriptionMutex held

    Client* client;
    std::atomic<bool> initialized{false};

    // The description; guarded by descriptionMutex (shared for reads, exclusive for a refresh).
    mutable std::shared_mutex descriptionMutex;
    ParameterDescriptorStorage storage;
    std::vector<std::string> stringList;
    std::unique_ptr<int32_t[]> associatedDatabaseTypes;
    std::vector<std::unique_ptr<int32_t[]>> retiredDatabaseTypes;
    int64_t associatedRootObjectId = 0;
    boost::shared_ptr<const ParameterDescriptorRemapping> remapping;
    boost::shared_ptr<ParameterControlTaper> controlTaper;
    mutable std::set<std::string> internedTexts; // every name handed out, so that the pointers stay valid

    // Lazily filled; guarded by lazyMutex, never held during a request or a lookup.
    mutable std::mutex lazyMutex;
    mutable boost::intrusive_ptr<Object> associatedRootObject;
    mutable std::map<int32_t, boost::intrusive_ptr<Object>> modulationSources;

    // Shared by every proxy; never held during a request.
    static std::mutex sValidValueListMutex; // guards validValues and validValuesCached
    static std::mutex sValueGroupListMutex; // guards valueGroups and valueGroupsCached
    mutable std::vector<ParameterValue> validValues;
    mutable bool validValuesCached = false;
    std::vector<int32_t> valueGroups;
    bool valueGroupsCached = false;
};

} // namespace Orvane
