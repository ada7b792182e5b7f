// The instrument's publish stream: a connected client with proxies of a small object tree (values, descriptors, an
// undo manager, the mixer feedback) receives the input as one published frame. When the first byte is odd and the
// rest parses, the message is sent to one of the proxies' ids instead, so that the listeners see it. A marker
// published after it is waited for, so that each input has been handled before the next.
#include "FuzzSupport.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "ClientTestSupport.h"
#include "TestInstrument/ObjectServiceHandlers.h"

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace ClientTest;

// Counts the markers that reached it.
class MarkerListener : public Orvane::ServerMessageListener
{
public:
    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage&) override { ++received; }

    std::atomic<int> received{0};
};

// Touches what each notification hands over, as the application's listeners do.
class TouchingListener : public Orvane::Object::Listener, public Orvane::RemotePerformanceMixerFeedback::Listener
{
public:
    void ObjectRenamed(Orvane::Object* object) override { Touch(object); }
    void ObjectValueChanged(Orvane::Object* object, Orvane::Object::ChangeType) override { Touch(object); }
    void ObjectValueDescriptorReassigned(Orvane::Object* object) override { Touch(object); }
    void ChildChanged(Orvane::Object* parent, int, Orvane::Object* child) override
    {
        Touch(parent);
        Touch(child);
    }
    void ChildAdded(Orvane::Object* parent, int, int) override { Touch(parent); }
    void ChildRemoved(Orvane::Object* parent, int, int) override { Touch(parent); }
    void MixerFeedbackReceived(const std::vector<int64_t>& ids) override { touched += ids.size(); }

    std::atomic<size_t> touched{0}; // the client's thread and the harness both add to it

private:
    void Touch(Orvane::Object* object)
    {
        if(object == nullptr)
            return;
        touched += std::strlen(object->GetName()) + static_cast<size_t>(object->GetNumChildObjects());
        object->GetValue();
    }
};

struct Environment
{
    std::unique_ptr<TestInstrument::Instrument> instrument =
        std::make_unique<TestInstrument::Instrument>(Orvane::API::GetZeroMQContext());
    TestInstrument::ObjectServiceHandlers tree{*instrument};
    MarkerListener marker;
    Orvane::Client client;
    std::vector<int64_t> ids;
    std::vector<boost::intrusive_ptr<Orvane::Object>> proxies;
    std::unique_ptr<Orvane::RemotePerformanceMixerFeedback> mixerFeedback;
    TouchingListener listener;
    int markers = 0;

    Environment()
    {
        instrument->SetPingInterval(100);
        const int64_t level = tree.AddDescriptor("Level", 0, 127);
        const int64_t mode = tree.AddDescriptor("Mode", 0, 2, {"Off", "On", "Auto"});
        const int64_t undo = tree.AddUndoManager();
        const int64_t synth = tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Synth", level, 5, undo);
        const int64_t osc = tree.AddObject(synth, "Osc");
        tree.AddObject(osc, "Pitch", level, 64, undo);
        tree.AddObject(osc, "Mode", mode, 1);
        tree.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Mixer");
        ids = {TestInstrument::ObjectServiceHandlers::kRootId, synth, osc, level, mode, undo};
        Connect();
    }

    void Connect()
    {
        client.SetRpcDeadlines(1000, 4000);
        client.SetTiming(ShortTiming());
        if(client.Connect("Quarvel", "1.2.4", instrument->Host(), instrument->Port()) != Orvane::Client::Connected)
            return;
        instrument->WaitForSubscriptions(1);
        proxies.clear();
        for(const char* path : {"|", "|Synth", "|Synth|Osc", "|Synth|Osc|Pitch", "|Synth|Osc|Mode", "|Mixer"})
            if(auto object = client.GetObjectInternal(path))
            {
                proxies.push_back(object);
                object->AddListener(&listener);
                object->GetValue();
            }
        mixerFeedback = std::make_unique<Orvane::RemotePerformanceMixerFeedback>(&client);
        mixerFeedback->AddListener(&listener);
        client.AddServerMessageListener(999, &marker);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment* environment = new Environment();
    if(!environment->client.IsConnected())
    {
        environment->client.Close();
        environment->Connect();
        if(!environment->client.IsConnected())
            return 0;
    }
    if(size < 1)
        return 0;

    std::string frame(reinterpret_cast<const char*>(data + 1), size - 1);
    VelkProtocolMessage::ServerPublishMessage message;
    if((data[0] & 1) != 0 && message.ParseFromString(frame))
    {
        message.set_object_id(environment->ids[(data[0] >> 1) % environment->ids.size()]);
        frame = message.SerializeAsString();
    }
    environment->instrument->PublishRaw(frame);

    // Handled once the marker behind it arrived. The input may have closed the connection, or undone the marker's
    // registration (a notification about its id); then the marker is registered again for the next input.
    ++environment->markers;
    environment->instrument->Publish(ValueChanged(999));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while(environment->marker.received.load() < environment->markers && environment->client.IsConnected() &&
          std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if(environment->marker.received.load() < environment->markers)
    {
        environment->client.RemoveServerMessageListener(999, &environment->marker);
        environment->client.AddServerMessageListener(999, &environment->marker);
        environment->markers = environment->marker.received.load();
    }
    // An input may have been a marker itself.
    environment->markers = std::max(environment->markers, environment->marker.received.load());
    for(const auto& proxy : environment->proxies)
    {
        environment->listener.touched += std::strlen(proxy->GetName());
        proxy->GetValue();
        proxy->GetNumChildObjects();
    }
    return 0;
}
