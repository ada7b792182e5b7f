#include "API/Client/RemoteFileWriter.h"
#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/zmq_utils.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <optional>

namespace Orvane
{
namespace
{
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

// The most the file offset's field and the chunk's tag and length take in a request.
constexpr size_t kMostOffsetAndChunkHeaderBytes = 1 + 10 + 1 + 5;
} // namespace

/** One chunk's memory, shared by the writer and the messages that carry it: whoever lets go of it last frees it,
    and the writer fills it again only while no message holds it. */
class RemoteFileWriter::ChunkBuffer
{
public:
    static ChunkBuffer* Make(size_t capacity)
    {
        auto* buffer = new ChunkBuffer;
        buffer->bytes.reset(new char[capacity]);
        buffer->capacity = capacity;
        return buffer;
    }
    static void Release(ChunkBuffer* buffer)
    {
        if(buffer != nullptr && buffer->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete buffer;
    }
    // Called by ZeroMQ, on any thread, when a message that carried the buffer is done with it. The message came
    // there through ZeroMQ's queues: it takes the bytes its send announced.
    static void ReleaseFromMessage(void* data, void* hint)
    {
        rpcz::internal::announce_receive(data);
        Release(static_cast<ChunkBuffer*>(hint));
    }

    // True when only the writer holds it.
    bool IsFree() const { return references.load(std::memory_order_acquire) == 1; }
    // A message that carries `size` bytes from `start` in the buffer; the message holds a reference of its own.
    zmq::message_t Carry(char* start, size_t size)
    {
        zmq::message_t message(start, size, &ChunkBuffer::ReleaseFromMessage, this);
        references.fetch_add(1, std::memory_order_relaxed);
        return message;
    }

    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;

private:
    ChunkBuffer() = default;
    std::atomic<int> references{1};
};

struct RemoteFileWriter::Request
{
    ~Request() { ChunkBuffer::Release(buffer); }

    VelkProtocolMessage::WriteFileRequest fields; // all but the chunk, kept for its memory
    VelkProtocolMessage::WriteFileResponse response;
    std::optional<rpcz::rpc> call; // one call each: an rpc is never reused
    ChunkBuffer* buffer = nullptr; // the writer's reference
    size_t headroom = 0;           // where the chunk starts in the buffer; the request's fields go before it
    size_t chunkBytes = 0;
    bool filled = false;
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
    pathFieldBytes = pathText.empty() ? 0 : 1 + WireFormatLite::StringSize(pathText);
}

char* RemoteFileWriter::NextChunk(size_t bytes)
{
    Request& slot = requests[(oldest + underWay) % depth];
    const size_t headroom = pathFieldBytes + kMostOffsetAndChunkHeaderBytes;
    // A buffer that a message still holds (one sent and not yet written out, say) is left to it.
    if(slot.buffer == nullptr || !slot.buffer->IsFree() || slot.buffer->capacity < headroom + bytes)
    {
        ChunkBuffer::Release(slot.buffer);
        slot.buffer = nullptr;
        slot.buffer = ChunkBuffer::Make(headroom + bytes);
    }
    slot.headroom = headroom;
    slot.chunkBytes = bytes;
    slot.filled = true;
    return slot.buffer->bytes.get() + headroom;
}

bool RemoteFileWriter::Send(unsigned long long offset)
{
    if(IsFull())
        return false;
    Request& slot = requests[(oldest + underWay) % depth];
    if(!slot.filled)
        return false;
    Client* const client = fileSystem.GetClient();
    VelkProtocolMessage::FileSystemService_Stub* const service =
        client != nullptr ? client->GetFileSystemService() : nullptr;
    if(service == nullptr)
        return false;

    // The request's fields in the order and form the message's own serialization gives them (the path, the
    // offset, the chunk; no path-safety override), written just before the chunk so that the payload is one run.
    VelkProtocolMessage::WriteFileRequest& fields = slot.fields;
    fields.set_file_path(pathText);
    fields.set_file_offset_bytes(offset);
    const size_t fieldBytes = fields.ByteSizeLong();
    const size_t chunkHeaderBytes =
        slot.chunkBytes == 0 ? 0 : 1 + (size_t) CodedOutputStream::VarintSize64((uint64_t) slot.chunkBytes);
    const size_t payloadBytes = fieldBytes + chunkHeaderBytes + slot.chunkBytes;
    if(payloadBytes > INT_MAX || fieldBytes + chunkHeaderBytes > slot.headroom)
        return false;
    char* const start = slot.buffer->bytes.get() + slot.headroom - chunkHeaderBytes - fieldBytes;
    auto* target = reinterpret_cast<uint8_t*>(start);
    target = fields.SerializeWithCachedSizesToArray(target);
    if(slot.chunkBytes != 0)
    {
        target = WireFormatLite::WriteTagToArray(3, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
        target = CodedOutputStream::WriteVarint32ToArray((uint32_t) slot.chunkBytes, target);
    }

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
        // The response and the rpc are filled on completion.
        pipeline->begin_serialized(
            VelkProtocolMessage::FileSystemService_Stub::descriptor()->name(),
            VelkProtocolMessage::FileSystemService_Stub::descriptor()->FindMethodByName("WriteFile"),
            slot.buffer->Carry(start, payloadBytes), &slot.response, &*slot.call);
    }
    catch(const std::exception&)
    {
        slot.call.reset();
        return false;
    }
    slot.filled = false;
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
        *bytes = slot.chunkBytes;
    slot.call.reset();
    oldest = (oldest + 1) % depth;
    --underWay;
    return written;
}
} // namespace Orvane
