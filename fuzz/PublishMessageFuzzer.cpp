// The instrument's publish stream: a connected client with proxies of a small object tree (values, descriptors, an
// undo manager, the mixer feedback) receives the input as one published frame. When the first byte is odd and the
// rest parses, the message is sent to one of the proxies' ids instead, so that the listeners see it. A marker
// published after it is waited for, so that each input has been handled before the next.
#include "API/Client/RemoteObject.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "ClientTestSupport.h"
#include "TestInstrument/ObjectServiceHandlers.h"

#include <boost/intrusive_ptr.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace ClientTest;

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

    size_t touched = 0;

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
    EventLog log;
    RecordingMessageListener marker{"marker", log};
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

    // Handled once the marker behind it arrived, or the connection closed on it.
    ++environment->markers;
    environment->instrument->Publish(ValueChanged(999));
    while(environment->client.IsConnected() && !environment->log.WaitFor("marker 41 Client", environment->markers))
    {
    }
    if(!environment->client.IsConnected())
        environment->markers = environment->log.Count("marker 41 Client");
    for(const auto& proxy : environment->proxies)
    {
        std::strlen(proxy->GetName());
        proxy->GetValue();
        proxy->GetNumChildObjects();
    }
    return 0;
}
