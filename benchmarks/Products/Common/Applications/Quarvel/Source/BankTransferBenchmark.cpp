// Sending a 256 MiB compiled bank over tcp loopback, in four ways per round. Two anchors of raw ZeroMQ do the bank
// sender's work without the client: a DEALER reads the bank file chunk by chunk straight into each request's payload
// (behind the request's other fields, as WriteFileRequest serializes them), sends it in the sender's frames to the
// bare peer and takes every reply whole; one keeps a single chunk under way, the other as many as the bank sender
// keeps (the equal anchor). The bank sender sends the same file to the same bare peer, which only acknowledges (the
// client's own cost), and to the test instrument (which also writes every chunk to a file). Both peers run in the
// same set-up: each in a child process of its own, with its own ZeroMQ context and the heap settings the bank sender
// gives its own process, started before this process has any thread; the sending side always runs here, on this
// process's context and with those heap settings from the start. So the resident memory of this process during a
// send is the client's own, for both peers. The counters are medians over the rounds of each send's rate and its
// ratio to the equal anchor, and the most the resident memory rose during a send above where it stood before the
// send.
//
// An untimed round comes first, so that no round measures a first connection, a cold page cache or a heap still to
// grow. A round takes the mean of several sends to the bare peer, each between two runs of the equal anchor, whose
// mean it is set against; the clock of every run starts once its connection stands. Every run carries the same
// resident memory sampler, and the instrument's file reaches the disk before the next run starts.
//
// Every round prints both anchors' rates and the sender's ratio to the equal anchor for both peers. Beside it stand
// the page faults of this process per chunk during each send: a heap that hands the chunk buffers back to the kernel
// and faults them in again shows as about 32 (a chunk is 32 pages), a steady one as nearly 0. The processor time of
// this process during the equal anchor and during the send to the bare peer tells a costlier send from one that
// waited for a busy machine.

#include "BankSender.h"

#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "rpcz/proto/rpcz.pb.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kBankBytes = 256ll * 1024 * 1024;
constexpr size_t kChunk = Orvane::Common::BankSender::kChunkBytes;
constexpr double kChunks = double(kBankBytes) / double(kChunk);
constexpr int kUnderWay = Orvane::Common::BankSender::kChunksUnderWay;
// The sends to the bare peer in a round, each followed by the equal anchor.
constexpr int kSendsPerRound = 3;
// What the sender should reach of the equal anchor in every round.
constexpr double kTarget = 0.8;

std::filesystem::path sFolder;
// The peers' ports, each in a child process of its own (0 when it did not start).
int sBarePeerPort = 0;
int sInstrumentPort = 0;

class NoProgress : public Orvane::Common::BankSender::Progress
{
public:
    void SetProgressTotal(uint64_t) override {}
    void AddProgressBytes(uint64_t) override {}
    void SetProgressMessage(const juce::String&) override {}
};

VelkProtocolMessage::ClientIdentifyServerResponse Identity()
{
    VelkProtocolMessage::ClientIdentifyServerResponse identity;
    identity.set_result(VelkProtocolMessage::RESULT_OK);
    identity.set_api_name("Orvane Development");
    identity.set_api_version(1);
    identity.set_product_name("Corvelle");
    return identity;
}

juce::File MakeBankFile()
{
    const juce::File file(juce::String((sFolder / "local" / "userbank.velkflatbank").string()));
    file.getParentDirectory().createDirectory();
    if(file.getSize() != kBankBytes)
    {
        // One large allocation freed again, as in the application before a send.
        juce::MemoryBlock bytes((size_t) kBankBytes);
        for(size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (i * 31);
        file.replaceWithData(bytes.getData(), bytes.getSize());
    }
    return file;
}

long PageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The processor time of every thread of this process so far, in seconds.
double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (int64_t)::sysconf(_SC_PAGESIZE);
}

/** Samples the process's resident memory every millisecond while it lives; Peak() is the highest figure. */
class MemorySampler
{
public:
    MemorySampler()
        : peak(ResidentBytes()), thread(
                                     [this]
                                     {
                                         while(!stop.load())
                                         {
                                             peak = std::max<int64_t>(peak.load(), ResidentBytes());
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         }
                                     })
    {
    }
    ~MemorySampler()
    {
        stop = true;
        thread.join();
    }
    int64_t Peak() const { return std::max<int64_t>(peak.load(), ResidentBytes()); }

private:
    std::atomic<bool> stop{false};
    std::atomic<int64_t> peak;
    std::thread thread;
};

/** A peer that speaks just enough of the instrument's protocol for a connection and a send, on a ROUTER and a
    publish socket of its own: it identifies itself, accepts the client, names a root folder, sends pings, and
    answers every other request at once with an OK header and an empty response (every result RESULT_OK), without
    looking at the request's payload. */
class AcknowledgingPeer
{
public:
    explicit AcknowledgingPeer(zmq::context_t& context)
        : router(context, zmq::socket_type::router), publisher(context, zmq::socket_type::xpub)
    {
        router.set(zmq::sockopt::linger, 0);
        publisher.set(zmq::sockopt::linger, 0);
        // The publish port must follow the request port.
        for(int attempt = 0; attempt < 100 && port == 0; ++attempt)
        {
            zmq::socket_t candidate(context, zmq::socket_type::router);
            candidate.set(zmq::sockopt::linger, 0);
            candidate.bind("tcp://127.0.0.1:*");
            const std::string bound = candidate.get(zmq::sockopt::last_endpoint);
            const int found = std::stoi(bound.substr(bound.rfind(':') + 1));
            try
            {
                publisher.bind("tcp://127.0.0.1:" + std::to_string(found + 1));
            }
            catch(const zmq::error_t&)
            {
                continue;
            }
            router = std::move(candidate);
            port = found;
        }
        rpcz::rpc_response_header ok;
        ok.set_status(rpcz::rpc_response_header::OK);
        okHeader = ok.SerializeAsString();
        identity = Identity().SerializeAsString();
        VelkProtocolMessage::ClientAddResponse added;
        added.set_result(VelkProtocolMessage::RESULT_OK);
        added.set_client_id(1);
        addAnswer = added.SerializeAsString();
        VelkProtocolMessage::GetRootPathResponse root;
        root.set_result(VelkProtocolMessage::RESULT_OK);
        root.set_root_path("/bare");
        rootAnswer = root.SerializeAsString();
        VelkProtocolMessage::ServerPublishMessage pingMessage;
        pingMessage.mutable_server_ping();
        ping = pingMessage.SerializeAsString();
        thread = std::thread([this] { Run(); });
    }
    ~AcknowledgingPeer()
    {
        stop = true;
        thread.join();
    }
    int Port() const { return port; }

private:
    void Run()
    {
        auto nextPing = std::chrono::steady_clock::now();
        std::vector<zmq::message_t> frames;
        rpcz::rpc_request_header header;
        while(!stop.load())
        {
            zmq::pollitem_t items[] = {{router.handle(), 0, ZMQ_POLLIN, 0}, {publisher.handle(), 0, ZMQ_POLLIN, 0}};
            zmq::poll(items, 2, std::chrono::milliseconds(2));
            if((items[1].revents & ZMQ_POLLIN) != 0)
            {
                zmq::message_t subscription;
                (void) publisher.recv(subscription, zmq::recv_flags::dontwait);
            }
            if((items[0].revents & ZMQ_POLLIN) != 0)
            {
                frames.clear();
                // [identity][empty][event id][request header][payload]
                if(zmq::recv_multipart(router, std::back_inserter(frames), zmq::recv_flags::dontwait) &&
                   frames.size() >= 4 && header.ParseFromArray(frames[3].data(), (int) frames[3].size()))
                {
                    const std::string& method = header.method();
                    const std::string* answer = &empty;
                    if(method == "IdentifyServer")
                        answer = &identity;
                    else if(method == "Add")
                        answer = &addAnswer;
                    else if(method == "GetRootPath")
                        answer = &rootAnswer;
                    router.send(frames[0], zmq::send_flags::sndmore);
                    router.send(frames[1], zmq::send_flags::sndmore);
                    router.send(frames[2], zmq::send_flags::sndmore);
                    router.send(zmq::buffer(okHeader), zmq::send_flags::sndmore);
                    router.send(zmq::buffer(*answer), zmq::send_flags::none);
                }
            }
            if(std::chrono::steady_clock::now() >= nextPing)
            {
                publisher.send(zmq::buffer(ping), zmq::send_flags::none);
                nextPing += std::chrono::milliseconds(100);
            }
        }
    }

    zmq::socket_t router;
    zmq::socket_t publisher;
    int port = 0;
    std::string okHeader, identity, addAnswer, rootAnswer, ping, empty;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// One send's figures: its wall time, the most the resident memory rose, and the page faults and processor time of
// this process.
struct Send
{
    double seconds = 0;
    double processorSeconds = 0;
    int64_t addedBytes = 0;
    long pageFaults = 0;
};

// One send of the bank to the peer at host:port; false when it could not connect or the send failed.
bool SendBank(const juce::File& bank, const std::string& host, int port, Send& figures)
{
    NoProgress progress;
    std::atomic<bool> cancel{false};
    Orvane::CommonProduct::CommonProductClient client;
    client.SetRpcDeadlines(1000, 4000);
    if(client.Connect("Quarvel", "1.2.4", host, port) != Orvane::Client::Connected)
        return false;
    Orvane::Common::BankSender sender(&client, cancel, progress);
    sender.SetPauses({0, 0});

    const int64_t before = ResidentBytes();
    bool sent = false;
    {
        MemorySampler sampler;
        const long faultsBefore = PageFaults();
        const double processorBefore = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        sent = sender.Send({{Orvane::Common::BankSender::FileType::FlatBank, bank}});
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.pageFaults = PageFaults() - faultsBefore;
        figures.processorSeconds = ProcessorSeconds() - processorBefore;
        figures.addedBytes = sampler.Peak() - before;
    }
    client.Close();
    return sent;
}

bool ToTestInstrument(const juce::File& bank, Send& figures)
{
    if(sInstrumentPort == 0 || !SendBank(bank, "127.0.0.1", sInstrumentPort, figures))
        return false;
    // The instrument's file reaches the disk before the next measurement, not during it.
    const int folder = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(folder >= 0)
    {
        ::syncfs(folder);
        ::close(folder);
    }
    return true;
}

bool ToBarePeer(const juce::File& bank, Send& figures)
{
    return sBarePeerPort != 0 && SendBank(bank, "127.0.0.1", sBarePeerPort, figures);
}

/** Runs `serve` in a child process, with a ZeroMQ context of its own; `serve` binds its peer, passes its port to
    `ready` and then serves until the child is killed. Call before this process has any thread or ZeroMQ context.
    Sets `port` (0 on failure) and returns the child's pid, or -1. */
pid_t StartPeerProcess(const std::function<void(zmq::context_t&, const std::function<void(int)>& ready)>& serve,
                       int& port)
{
    port = 0;
    int pipeEnds[2];
    if(::pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(pipeEnds[0]);
        Orvane::Common::BankSender::KeepChunkBuffersInTheHeap();
        zmq::context_t context(1);
        serve(context,
              [&](int bound)
              {
                  if(::write(pipeEnds[1], &bound, sizeof(bound)) != (ssize_t) sizeof(bound))
                      ::_exit(1);
                  ::close(pipeEnds[1]);
              });
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    if(child < 0 || ::read(pipeEnds[0], &port, sizeof(port)) != (ssize_t) sizeof(port))
        port = 0;
    ::close(pipeEnds[0]);
    return child;
}

void ServeBarePeer(zmq::context_t& context, const std::function<void(int)>& ready)
{
    AcknowledgingPeer peer(context);
    ready(peer.Port());
    for(;;)
        ::pause();
}

void ServeTestInstrument(zmq::context_t& context, const std::function<void(int)>& ready)
{
    const std::filesystem::path store = sFolder / "instrument";
    std::filesystem::create_directories(store);
    TestInstrument::Instrument instrument(context);
    instrument.SetIdentifyResponse(Identity());
    TestInstrument::InstallProductService(instrument);
    TestInstrument::InstallFileSystemService(instrument, store);
    ready(instrument.Port());
    for(;;)
        ::pause();
}

// Sends the bank file to the bare peer in chunks with up to underWay of them awaiting their reply, as the bank
// sender's requests: each chunk read from the file straight into its request's payload behind the request's other
// fields (laid out as WriteFileRequest serializes them), in the same frames (delimiter, event id, request header,
// payload), every reply received whole.
bool RawZeroMq(const juce::File& bank, int underWay, double& seconds, double* processorSeconds = nullptr)
{
    if(sBarePeerPort == 0)
        return false;
    const int file = ::open(bank.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if(file < 0)
        return false;
    zmq::socket_t dealer(Orvane::API::GetZeroMQContext(), zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.set(zmq::sockopt::rcvtimeo, 4000);
    dealer.connect("tcp://127.0.0.1:" + std::to_string(sBarePeerPort));
    rpcz::rpc_request_header header;
    header.set_service(VelkProtocolMessage::FileSystemService_Stub::descriptor()->name());
    header.set_method("WriteFile");
    const std::string headerBytes = header.SerializeAsString();
    VelkProtocolMessage::WriteFileRequest request;
    request.set_file_path("/bare/Sample/02-0000/userbank.velkflatbank");
    uint64_t eventId = 1;
    std::vector<zmq::message_t> reply;
    // The clock starts once the connection stands, as the sender's does: one request answered first.
    dealer.send(zmq::message_t(), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(&eventId, sizeof(eventId)), zmq::send_flags::sndmore);
    dealer.send(zmq::buffer(headerBytes), zmq::send_flags::sndmore);
    dealer.send(zmq::message_t(), zmq::send_flags::none);
    ++eventId;
    bool ok = zmq::recv_multipart(dealer, std::back_inserter(reply)).has_value();
    int64_t sent = 0;
    int awaiting = 0;
    // Sampled as during a send, so that both sides carry the sampler's wake-ups.
    MemorySampler sampler;
    const double processorBefore = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    while(ok && (sent < kBankBytes || awaiting > 0))
    {
        if(sent < kBankBytes && awaiting < underWay)
        {
            using google::protobuf::internal::WireFormatLite;
            const size_t count = (size_t) std::min<int64_t>((int64_t) kChunk, kBankBytes - sent);
            request.set_file_offset_bytes((uint64_t) sent);
            const size_t fieldBytes = request.ByteSizeLong();
            const size_t chunkHeaderBytes = 1 + google::protobuf::io::CodedOutputStream::VarintSize32((uint32_t) count);
            zmq::message_t payload(fieldBytes + chunkHeaderBytes + count);
            auto* target = request.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(payload.data()));
            target = WireFormatLite::WriteTagToArray(3, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
            target = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray((uint32_t) count, target);
            if(::pread(file, target, count, (off_t) sent) != (ssize_t) count)
            {
                ok = false;
                break;
            }
            dealer.send(zmq::message_t(), zmq::send_flags::sndmore);
            dealer.send(zmq::buffer(&eventId, sizeof(eventId)), zmq::send_flags::sndmore);
            dealer.send(zmq::buffer(headerBytes), zmq::send_flags::sndmore);
            dealer.send(payload, zmq::send_flags::none);
            ++eventId;
            sent += (int64_t) count;
            ++awaiting;
            continue;
        }
        reply.clear();
        ok = zmq::recv_multipart(dealer, std::back_inserter(reply)).has_value() && reply.size() == 4;
        --awaiting;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if(processorSeconds != nullptr)
        *processorSeconds = ProcessorSeconds() - processorBefore;
    ::close(file);
    return ok;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Figures
{
    double rawOneMBps = 0, rawEqualMBps = 0, bareMBps = 0, instrumentMBps = 0, bareRatio = 0, instrumentRatio = 0;
    double bareAddedMB = 0, instrumentAddedMB = 0;
    int rounds = 0, roundsBelowTarget = 0;
    double lowestBareRatio = 0;
};
Figures sFigures;

void BankTransfer(benchmark::State& state)
{
    const juce::File bank = MakeBankFile();
    std::vector<double> rawOne, rawEqual, bare, instrument;
    int64_t bareAdded = 0, instrumentAdded = 0;
    int round = 0, roundsBelowTarget = 0;
    double lowestBareRatio = 1e9;
    const double mb = double(kBankBytes) / 1e6;
    // One untimed round first, so that no round measures a first connection, a cold page cache or a heap that
    // has yet to grow.
    {
        double seconds = 0;
        Send warmUp;
        if(!RawZeroMq(bank, kUnderWay, seconds) || !ToBarePeer(bank, warmUp) || !ToTestInstrument(bank, warmUp))
        {
            state.SkipWithError("a transfer failed");
            return;
        }
    }
    for(auto _ : state)
    {
        // The equal anchor runs before the first send to the bare peer and after each one, kSendsPerRound of them;
        // the round sets the mean of the anchor's times against the mean of the sends', so that a change in the
        // machine's load during the round weighs on both sides. The one-chunk anchor opens and closes the round,
        // the send to the instrument comes last.
        double oneBefore = 0, oneAfter = 0, equalSeconds = 0, equalProcessor = 0, highestEqual = 0, lowestEqual = 1e9;
        Send toBare, toInstrument;
        const auto equalAnchor = [&]
        {
            double seconds = 0, processorSeconds = 0;
            if(!RawZeroMq(bank, kUnderWay, seconds, &processorSeconds))
                return false;
            equalSeconds += seconds / (kSendsPerRound + 1);
            equalProcessor += processorSeconds / (kSendsPerRound + 1);
            highestEqual = std::max(highestEqual, seconds);
            lowestEqual = std::min(lowestEqual, seconds);
            return true;
        };
        bool ok = RawZeroMq(bank, 1, oneBefore) && equalAnchor();
        for(int send = 0; send < kSendsPerRound && ok; ++send)
        {
            Send one;
            ok = ToBarePeer(bank, one) && equalAnchor();
            toBare.seconds += one.seconds / kSendsPerRound;
            toBare.processorSeconds += one.processorSeconds / kSendsPerRound;
            toBare.pageFaults += one.pageFaults;
            toBare.addedBytes = std::max(toBare.addedBytes, one.addedBytes);
        }
        ok = ok && ToTestInstrument(bank, toInstrument) && RawZeroMq(bank, 1, oneAfter);
        if(!ok)
        {
            state.SkipWithError("a transfer failed");
            break;
        }
        ++round;
        const double oneSeconds = (oneBefore + oneAfter) / 2;
        const double bareRatio = equalSeconds / toBare.seconds;
        const double instrumentRatio = equalSeconds / toInstrument.seconds;
        roundsBelowTarget += bareRatio < kTarget ? 1 : 0;
        lowestBareRatio = std::min(lowestBareRatio, bareRatio);
        std::printf("round %2d: raw ZeroMQ 1 under way %6.1f MB/s, %d under way %6.1f MB/s (%6.1f to %6.1f, "
                    "%4.2f s of processor) | bare peer %6.1f MB/s, ratio %.2f, %4.1f faults/chunk, %4.2f s of "
                    "processor | instrument %6.1f MB/s, ratio %.2f, %4.1f faults/chunk\n",
                    round, mb / oneSeconds, kUnderWay, mb / equalSeconds, mb / highestEqual, mb / lowestEqual,
                    equalProcessor, mb / toBare.seconds, bareRatio,
                    double(toBare.pageFaults) / (kChunks * kSendsPerRound), toBare.processorSeconds,
                    mb / toInstrument.seconds, instrumentRatio, double(toInstrument.pageFaults) / kChunks);
        std::fflush(stdout);
        rawOne.push_back(oneSeconds);
        rawEqual.push_back(equalSeconds);
        bare.push_back(toBare.seconds);
        instrument.push_back(toInstrument.seconds);
        bareAdded = std::max(bareAdded, toBare.addedBytes);
        instrumentAdded = std::max(instrumentAdded, toInstrument.addedBytes);
        state.SetIterationTime(toInstrument.seconds);
    }
    if(rawEqual.empty() || rawEqual.size() != bare.size())
        return;
    sFigures = {mb / Median(rawOne),
                mb / Median(rawEqual),
                mb / Median(bare),
                mb / Median(instrument),
                Median(rawEqual) / Median(bare),
                Median(rawEqual) / Median(instrument),
                double(bareAdded) / 1e6,
                double(instrumentAdded) / 1e6,
                round,
                roundsBelowTarget,
                lowestBareRatio};
    state.counters["raw_zmq_1_MBps"] = sFigures.rawOneMBps;
    state.counters["raw_zmq_8_MBps"] = sFigures.rawEqualMBps;
    state.counters["bare_peer_MBps"] = sFigures.bareMBps;
    state.counters["instrument_MBps"] = sFigures.instrumentMBps;
    state.counters["bare_ratio"] = sFigures.bareRatio;
    state.counters["instrument_ratio"] = sFigures.instrumentRatio;
    state.counters["lowest_bare_ratio"] = sFigures.lowestBareRatio;
    state.counters["rounds_below_target"] = roundsBelowTarget;
    state.counters["send_added_MB"] = sFigures.bareAddedMB;
    state.counters["instrument_send_added_MB"] = sFigures.instrumentAddedMB;
}

BENCHMARK(BankTransfer)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-transfer-benchmark-XXXXXX").string();
    if(::mkdtemp(pattern.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    sFolder = pattern;
    // This process sends with the sender's heap settings from the first anchor on, not only from the first send.
    Orvane::Common::BankSender::KeepChunkBuffersInTheHeap();
    const pid_t peers[] = {StartPeerProcess(ServeBarePeer, sBarePeerPort),
                           StartPeerProcess(ServeTestInstrument, sInstrumentPort)};

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if(sFigures.rawEqualMBps > 0)
        std::printf(
            "\nBank send of %lld MiB in chunks of %zu bytes, medians of %d rounds of %d sends to the bare peer each, "
            "every peer in a child process of its own with the sender's heap settings:\n"
            "  raw ZeroMQ, 1 chunk under way    %8.1f MB/s\n"
            "  raw ZeroMQ, %d chunks under way   %8.1f MB/s  (the equal anchor)\n"
            "  bank sender, bare peer           %8.1f MB/s  (%.2f of the equal anchor, resident memory "
            "+%.1f MB)\n"
            "  bank sender, instrument          %8.1f MB/s  (%.2f of the equal anchor, resident memory "
            "+%.1f MB)\n"
            "  bare peer: %d of %d rounds below %.2f of the equal anchor, the lowest %.2f\n",
            (long long) (kBankBytes >> 20), kChunk, sFigures.rounds, kSendsPerRound, sFigures.rawOneMBps, kUnderWay,
            sFigures.rawEqualMBps, sFigures.bareMBps, sFigures.bareRatio, sFigures.bareAddedMB, sFigures.instrumentMBps,
            sFigures.instrumentRatio, sFigures.instrumentAddedMB, sFigures.roundsBelowTarget, sFigures.rounds, kTarget,
            sFigures.lowestBareRatio);

    for(pid_t peer : peers)
        if(peer > 0)
        {
            ::kill(peer, SIGTERM);
            ::waitpid(peer, nullptr, 0);
        }

    // Only ever the folder made above.
    std::error_code error;
    std::filesystem::remove_all(sFolder, error);
    return 0;
}
