#include "API/Client/RemoteFileWriter.h"
#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace Orvane
{
struct RemoteFileWriter::Request
{
    VelkProtocolMessage::WriteFileRequest request;
    VelkProtocolMessage::WriteFileResponse response;
    std::optional<rpcz::rpc> call; // one call each: an rpc is never reused
};

RemoteFileWriter::RemoteFileWriter(RemoteFileSystem& fileSystem, int depth)
    : fileSystem(fileSystem), depth(std::clamp(depth, 1, maxDepth)), requests(new Request[(size_t) this->depth])
{
}

RemoteFileWriter::~RemoteFileWriter()
{
    DropAnswers();
}

void RemoteFileWriter::DropAnswers()
{
    while(underWay > 0)
        TakeOldestAnswer(nullptr);
}

void RemoteFileWriter::SetPath(const Poco::Path& path)
{
    pathText = path.toString(Poco::Path::PATH_UNIX);
}

std::string& RemoteFileWriter::NextChunk()
{
    // The request keeps its buffer string from chunk to chunk, and with it the string's memory.
    return *requests[(oldest + underWay) % depth].request.mutable_buffer();
}

bool RemoteFileWriter::Send(unsigned long long offset)
{
    if(IsFull())
        return false;
    Client* const client = fileSystem.GetClient();
    VelkProtocolMessage::FileSystemService_Stub* const service =
        client != nullptr ? client->GetFileSystemService() : nullptr;
    if(service == nullptr)
        return false;

    Request& slot = requests[(oldest + underWay) % depth];
    slot.request.set_file_path(pathText);
    slot.request.set_file_offset_bytes(offset);
    slot.response.Clear();
    slot.call.emplace();
    slot.call->set_deadline_ms(client->GetLongRpcDeadline());
    try
    {
        // A pipeline serves one connection: a new one is made once the client has renewed its connection and
        // nothing is under way on the old one (whose calls end in failure).
        if(!pipeline || (underWay == 0 && pipelineChannel != service->channel()))
        {
            pipeline.reset();
            pipeline = service->channel()->make_pipeline();
            pipelineChannel = service->channel();
        }
        // The request is serialized before the call returns; the response and the rpc are filled on completion.
        pipeline->begin(VelkProtocolMessage::FileSystemService_Stub::descriptor()->name(),
                        VelkProtocolMessage::FileSystemService_Stub::descriptor()->FindMethodByName("WriteFile"),
                        slot.request, &slot.response, &*slot.call);
    }
    catch(const std::exception&)
    {
        slot.call.reset();
        return false;
    }
    ++underWay;
    return true;
}

bool RemoteFileWriter::TakeOldestAnswer(size_t* bytes)
{
    if(underWay == 0)
        return false;
    Request& slot = requests[oldest];
    pipeline->finish_oldest();
    const bool written = slot.call->ok() && slot.response.result() == VelkProtocolMessage::RESULT_OK;
    if(bytes != nullptr)
        *bytes = slot.request.buffer().size();
    slot.call.reset();
    oldest = (oldest + 1) % depth;
    --underWay;
    return written;
}
} // namespace Orvane
