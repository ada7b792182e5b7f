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
    Each request under way has a buffer of its own, kept and reused for later chunks, so a transfer allocates no
    chunk memory after its first `depth` chunks.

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

    /** The buffer of the next chunk, to be sized and filled by the caller and then sent. Precondition: !IsFull(). */
    std::string& NextChunk();

    /** Sends the chunk filled into NextChunk, to land at offset. False when there is no connection or the RPC layer
        refused the request; nothing is under way for it then. */
    bool Send(unsigned long long offset);

    /** Waits for the answer to the oldest request under way: true when the instrument wrote the chunk (RESULT_OK),
        false for a refusal, a failure of the RPC layer or an expired deadline. bytes receives the chunk's size.
        Precondition: a request is under way. */
    bool TakeOldestAnswer(size_t* bytes);

    // Waits for every request under way and drops the answers.
    void DropAnswers();

private:
    struct Request;

    RemoteFileSystem& fileSystem;
    const int depth;
    std::unique_ptr<Request[]> requests; // a ring: the oldest under way at `oldest`
    std::unique_ptr<rpcz::call_pipeline> pipeline; // made on the first send, for the connection of then
    rpcz::rpc_channel* pipelineChannel = nullptr;
    int oldest = 0;
    int underWay = 0;
    std::string pathText;
};
} // namespace Orvane
