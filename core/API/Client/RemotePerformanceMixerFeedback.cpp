/*
 * Turns the instrument's mixer feedback into listener calls: construction registers under object
 * id 1, and a message of the matching case replaces the stored ids before the listeners are handed
 * that same vector by reference.
 */
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/Client.h"
#include "API/Message/ServerMessages.pb.h"

namespace Orvane
{

namespace
{
constexpr uint64_t kMixerFeedbackObjectId = 1;
}

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback(Client* owner) : client(owner)
{
    client->AddServerMessageListener(kMixerFeedbackObjectId, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback()
{
    client->RemoveServerMessageListener(kMixerFeedbackObjectId, this);
}

void RemotePerformanceMixerFeedback::ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message)
{
    // Sound library notifications share object id 1, so other cases are dropped before the payload
    // is read.
    if(message.server_message_type_case() != VelkProtocolMessage::ServerPublishMessage::kPerformanceMixerFeedback)
        return;
    const auto& ids = message.performance_mixer_feedback().feedback_object_id();
    feedbackObjectIds.assign(ids.begin(), ids.end());
    listeners.Notify([this](Listener* listener) { listener->MixerFeedbackReceived(feedbackObjectIds); });
}

} // namespace Orvane
