// Sending a 64 MB compiled bank over tcp loopback, in four ways per round: two anchors of raw ZeroMQ with the same
// chunk size and bytes to the same peer (a DEALER sends chunks, a ROUTER answers each with a short reply), one with a
// single chunk under way and one with as many under way as the bank sender keeps (the equal anchor, which does the
// sender's work without the client); the bank sender to a bare peer that only acknowledges (the client's own cost);
// and the bank sender to the test instrument (which also writes every chunk to a file). All three peers run in the
// same set-up: each in a child process of its own, with its own ZeroMQ context and the heap settings the bank sender
// gives its own process, started before this process has any thread; the sending side always runs here, on this
// process's context and with those heap settings from the start. So the resident memory of this process during a
// send is the client's own, for both peers. The counters are medians over the rounds of each send's rate and its
// ratio to the equal anchor, and the most the resident memory rose during a send above where it stood before the
// send.
//
// Every round prints both anchors' rates and the sender's ratio to the equal anchor for both peers. Beside it stand
// the page faults of this process per chunk during each send: a heap that hands the chunk buffers back to the kernel
// and faults them in again shows as about 32 (a chunk is 32 pages), a steady one as nearly 0. The processor time of
// this process during the send to the bare peer tells a costlier send from one that waited for a busy machine.

#include "BankSender.h"

#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "rpcz/proto/rpcz.pb.h"

#include <benchmark/benchmark.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
constexpr int64_t kBankBytes = 64ll * 1024 * 1024;
constexpr size_t kChunk = Orvane::Common::BankSender::kChunkBytes;
constexpr double kChunks = double(kBankBytes) / double(kChunk);
constexpr int kUnderWay = Orvane::Common::BankSender::kChunksUnderWay;
// What the sender should reach of the equal anchor in every round.
constexpr double kTarget = 0.8;

std::filesystem::path sFolder;
// The peers' ports, each in a child process of its own (0 when it did not start).
int sRawPeerPort = 0;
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
    return sInstrumentPort != 0 && SendBank(bank, "127.0.0.1", sInstrumentPort, figures);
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

// Answers every chunk with a short reply.
void ServeRawPeer(zmq::context_t& context, const std::function<void(int)>& ready)
{
    zmq::socket_t router(context, zmq::socket_type::router);
    router.set(zmq::sockopt::linger, 0);
    router.bind("tcp://127.0.0.1:*");
    const std::string endpoint = router.get(zmq::sockopt::last_endpoint);
    ready(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    for(;;)
    {
        zmq::message_t identity, chunk;
        if(!router.recv(identity) || !router.recv(chunk))
            continue;
        router.send(identity, zmq::send_flags::sndmore);
        router.send(zmq::str_buffer("ok"), zmq::send_flags::none);
    }
}

// Sends the bank's bytes to the raw peer in chunks with up to underWay of them awaiting their reply.
bool RawZeroMq(int underWay, double& seconds)
{
    if(sRawPeerPort == 0)
        return false;
    zmq::socket_t dealer(Orvane::API::GetZeroMQContext(), zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.set(zmq::sockopt::rcvtimeo, 4000);
    dealer.connect("tcp://127.0.0.1:" + std::to_string(sRawPeerPort));
    const std::string chunk(kChunk, 'x');
    bool ok = true;
    int64_t sent = 0;
    int awaiting = 0;
    const auto start = std::chrono::steady_clock::now();
    while(ok && (sent < kBankBytes || awaiting > 0))
    {
        if(sent < kBankBytes && awaiting < underWay)
        {
            dealer.send(zmq::buffer(chunk), zmq::send_flags::none);
            sent += (int64_t) kChunk;
            ++awaiting;
            continue;
        }
        zmq::message_t reply;
        ok = dealer.recv(reply).has_value();
        --awaiting;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    for(auto _ : state)
    {
        // The anchors run before and after the two sends, whose order turns from round to round; their time in the
        // round is the mean of both, so that a change in the machine's load during the round weighs on both sides.
        double oneBefore = 0, oneAfter = 0, equalBefore = 0, equalAfter = 0;
        Send toBare, toInstrument;
        bool ok = RawZeroMq(1, oneBefore) && RawZeroMq(kUnderWay, equalBefore);
        for(int turn = 0; turn < 2 && ok; ++turn)
            ok = (round + turn) % 2 == 0 ? ToBarePeer(bank, toBare) : ToTestInstrument(bank, toInstrument);
        ok = ok && RawZeroMq(kUnderWay, equalAfter) && RawZeroMq(1, oneAfter);
        if(!ok)
        {
            state.SkipWithError("a transfer failed");
            break;
        }
        ++round;
        const double oneSeconds = (oneBefore + oneAfter) / 2;
        const double equalSeconds = (equalBefore + equalAfter) / 2;
        const double bareRatio = equalSeconds / toBare.seconds;
        const double instrumentRatio = equalSeconds / toInstrument.seconds;
        roundsBelowTarget += bareRatio < kTarget ? 1 : 0;
        lowestBareRatio = std::min(lowestBareRatio, bareRatio);
        std::printf("round %2d: raw ZeroMQ 1 under way %6.1f MB/s, %d under way %6.1f MB/s (%6.1f before, %6.1f after) "
                    "| bare peer %6.1f MB/s, ratio %.2f, %4.1f faults/chunk, %4.2f s of processor | "
                    "instrument %6.1f MB/s, ratio %.2f, %4.1f faults/chunk\n",
                    round, mb / oneSeconds, kUnderWay, mb / equalSeconds, mb / equalBefore, mb / equalAfter,
                    mb / toBare.seconds, bareRatio, double(toBare.pageFaults) / kChunks, toBare.processorSeconds,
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
    const pid_t peers[] = {StartPeerProcess(ServeRawPeer, sRawPeerPort), StartPeerProcess(ServeBarePeer, sBarePeerPort),
                           StartPeerProcess(ServeTestInstrument, sInstrumentPort)};

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if(sFigures.rawEqualMBps > 0)
        std::printf(
            "\nBank send of %lld MiB in chunks of %zu bytes, medians of %d rounds, every peer in a child process "
            "of its own with the sender's heap settings:\n"
            "  raw ZeroMQ, 1 chunk under way    %8.1f MB/s\n"
            "  raw ZeroMQ, %d chunks under way   %8.1f MB/s  (the equal anchor)\n"
            "  bank sender, bare peer           %8.1f MB/s  (%.2f of the equal anchor, resident memory "
            "+%.1f MB)\n"
            "  bank sender, instrument          %8.1f MB/s  (%.2f of the equal anchor, resident memory "
            "+%.1f MB)\n"
            "  bare peer: %d of %d rounds below %.2f of the equal anchor, the lowest %.2f\n",
            (long long) (kBankBytes >> 20), kChunk, sFigures.rounds, sFigures.rawOneMBps, kUnderWay,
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
