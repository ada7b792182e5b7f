#pragma once
#include <Poco/Path.h>

#include <cstddef>
#include <memory>
#include <string>

namespace rpcz
{
class call_pipeline;
class rpc_channel;
} // namespace rpcz

namespace Orvane
{
class RemoteFileSystem;

/** Writes a file into the instrument's file store as a run of WriteFile requests (the long deadline each, without
    the path-safety override) and keeps up to `depth` of them under way on the client's one connection, so that the
    instrument takes one chunk while the next ones travel. Requests leave in the order they are sent. A chunk counts
    as written once the instrument answered RESULT_OK to it; the caller takes the answers oldest first.
    The caller fills each chunk straight into the request's payload, which goes to the connection without a copy.
    Each request under way has a buffer of its own, reused for later chunks once the connection has let go of it,
    so a steady transfer allocates no chunk memory after its first `depth` chunks.

    Used by one thread. The requests travel in a call pipeline of that thread (on its own socket, past the RPC
    layer's broker); the writer takes each answer (or its deadline) before it reuses or frees what that request
    uses. */
class RemoteFileWriter
{
public:
    static constexpr int maxDepth = 8;

    // depth is limited to 1..maxDepth.
    RemoteFileWriter(RemoteFileSystem& fileSystem, int depth);
    ~RemoteFileWriter(); // waits for every request still under way; their answers are dropped

    RemoteFileWriter(const RemoteFileWriter&) = delete;
    RemoteFileWriter& operator=(const RemoteFileWriter&) = delete;

    // The file that the chunks sent from now on go to.
    void SetPath(const Poco::Path& path);

    int GetRequestsUnderWay() const { return underWay; }
    // When true, the oldest answer must be taken before the next chunk.
    bool IsFull() const { return underWay == depth; }

    /** Room for the next chunk, `bytes` long, to be filled by the caller and then sent; valid until Send. A later
        call replaces the chunk. Precondition: !IsFull(). */
    char* NextChunk(size_t bytes);

    /** Sends the chunk filled into NextChunk, to land at offset. False when there is no chunk, no connection, the
        request would be too large for a message, or the RPC layer refused it; nothing is under way for it then. */
    bool Send(unsigned long long offset);

    /** Waits for the answer to the oldest request under way: true when the instrument wrote the chunk (RESULT_OK),
        false for a refusal, a failure of the RPC layer or an expired deadline. bytes receives the chunk's size.
        Precondition: a request is under way. */
    bool TakeOldestAnswer(size_t* bytes);

    // Waits for every request under way and drops the answers.
    void DropAnswers();

private:
    struct Request;
    class ChunkBuffer;

    RemoteFileSystem& fileSystem;
    const int depth;
    std::unique_ptr<Request[]> requests;           // a ring: the oldest under way at `oldest`
    std::unique_ptr<rpcz::call_pipeline> pipeline; // made on the first send, for the connection of then
    rpcz::rpc_channel* pipelineChannel = nullptr;
    int oldest = 0;
    int underWay = 0;
    std::string pathText;
    size_t pathFieldBytes = 0; // the path's field in a request
};
} // namespace Orvane
