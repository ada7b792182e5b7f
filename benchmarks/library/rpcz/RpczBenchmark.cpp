// Latency of a synchronous stub call through the RPC layer next to a bare cppzmq DEALER round trip of the same
// frames to the same echo peer, over TCP loopback and inproc, with 1, 4 and 16 calling threads.
//
// Like is compared with like: the bare path gives every thread a socket of its own, and so does the stub path
// "stub, own channel" (a channel per thread). "stub, shared channel" is the client's own shape, one channel
// that every thread calls through. Within a round the paths of a configuration take turns of 50 ms on the same
// threads, so that a machine shared with other work loads them alike; the table gives the median of every figure over
// the rounds (3, or the count given as the argument), and the stub's median and p99 as multiples of the bare path's.
// Context switches and CPU time are those of the whole process (callers, peer, broker, workers and ZeroMQ's I/O thread)
// per call.
#include "BenchmarkService.rpcz.h"
#include "rpcz/application.h"

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr size_t kPayloadBytes = 64;
constexpr auto kTurnTime = std::chrono::milliseconds(50);
constexpr int kTurnsPerRound = 14; // of each path
constexpr int kWarmUpCalls = 200;

/** Echoes [identity][empty][event id][header][payload] as [identity][empty][event id][OK header][payload]. */
class EchoPeer
{
public:
    EchoPeer(zmq::context_t& context, const std::string& endpointToBind) : socket(context, zmq::socket_type::router)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 50);
        socket.set(zmq::sockopt::sndhwm, 0);
        socket.set(zmq::sockopt::rcvhwm, 0);
        socket.bind(endpointToBind);
        endpoint = socket.get(zmq::sockopt::last_endpoint);
        thread = std::thread([this] { Serve(); });
    }

    ~EchoPeer()
    {
        stop = true;
        thread.join();
    }

    const std::string& Endpoint() const { return endpoint; }

private:
    void Serve()
    {
        while(!stop)
        {
            std::vector<zmq::message_t> frames;
            if(!zmq::recv_multipart(socket, std::back_inserter(frames)) || frames.size() != 5)
                continue;
            frames[3].rebuild(0); // an OK header serializes to nothing
            zmq::send_multipart(socket, frames);
        }
    }

    zmq::socket_t socket;
    std::string endpoint;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Figures
{
    double medianMicroseconds = 0;
    double p99Microseconds = 0;
    double callsPerSecond = 0;
    double contextSwitchesPerCall = 0;
    double cpuMicrosecondsPerCall = 0;
};

struct ProcessUsage
{
    double contextSwitches;
    double cpuMicroseconds;

    static ProcessUsage Now()
    {
        rusage usage{}; // every thread of the process, ended ones included
        getrusage(RUSAGE_SELF, &usage);
        auto microseconds = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
        return {static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw),
                microseconds(usage.ru_utime) + microseconds(usage.ru_stime)};
    }
};

/** What the turns of one path in one round measured. */
struct Samples
{
    std::vector<double> latencies; // microseconds, of every call of every thread
    double seconds = 0;
    double contextSwitches = 0;
    double cpuMicroseconds = 0;

    Figures Summary()
    {
        std::sort(latencies.begin(), latencies.end());
        if(latencies.empty() || seconds <= 0)
            return {};
        const double calls = static_cast<double>(latencies.size());
        return {latencies[latencies.size() / 2], latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)],
                calls / seconds, contextSwitches / calls, cpuMicroseconds / calls};
    }
};

using Caller = std::function<void()>;
using MakeCaller = std::function<Caller()>;

/** Every thread makes a caller of each path and warms them up; then the paths take turns, all threads calling
    through the same path in a turn. What each path measured, in the order given. */
std::vector<Samples> MeasureInTurns(int threads, const std::vector<MakeCaller>& paths)
{
    const size_t pathCount = paths.size();
    std::vector<Samples> samples(pathCount);
    std::vector<std::vector<std::vector<double>>> latencies(pathCount, std::vector<std::vector<double>>(threads));

    // Runs between turns, while every thread waits: charges the turn that ended to its path.
    int turn = -1;
    ProcessUsage turnUsage{};
    Clock::time_point turnStart;
    auto betweenTurns = [&]() noexcept
    {
        const Clock::time_point now = Clock::now();
        const ProcessUsage usage = ProcessUsage::Now();
        if(turn >= 0)
        {
            Samples& path = samples[turn % pathCount];
            path.seconds += std::chrono::duration<double>(now - turnStart).count();
            path.contextSwitches += usage.contextSwitches - turnUsage.contextSwitches;
            path.cpuMicroseconds += usage.cpuMicroseconds - turnUsage.cpuMicroseconds;
        }
        ++turn;
        turnUsage = usage;
        turnStart = Clock::now();
    };
    std::barrier turns(threads, betweenTurns);

    std::vector<std::thread> workers;
    for(int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                std::vector<Caller> callers;
                for(const MakeCaller& makeCaller : paths)
                {
                    callers.push_back(makeCaller());
                    for(int i = 0; i < kWarmUpCalls; ++i)
                        callers.back()();
                }
                turns.arrive_and_wait();
                for(size_t turnIndex = 0; turnIndex < kTurnsPerRound * pathCount; ++turnIndex)
                {
                    const size_t path = turnIndex % pathCount;
                    const Clock::time_point end = Clock::now() + kTurnTime;
                    for(;;)
                    {
                        const Clock::time_point start = Clock::now();
                        if(start >= end)
                            break;
                        callers[path]();
                        latencies[path][t].push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    }
                    turns.arrive_and_wait();
                }
            });
    for(std::thread& worker : workers)
        worker.join();
    for(size_t path = 0; path < pathCount; ++path)
        for(const auto& perThread : latencies[path])
            samples[path].latencies.insert(samples[path].latencies.end(), perThread.begin(), perThread.end());
    return samples;
}

const char* const kBare = "bare, own socket";
const char* const kStubOwn = "stub, own channel";
const char* const kStubShared = "stub, shared channel";

struct Configuration
{
    const char* transport;
    int threads;
    bool operator<(const Configuration& other) const
    {
        return std::make_pair(std::string(transport), threads) <
               std::make_pair(std::string(other.transport), other.threads);
    }
};

// Figures of every round, by configuration and path.
std::map<Configuration, std::map<std::string, std::vector<Figures>>> results;

void RunTransport(const char* transport, const char* endpointToBind)
{
    zmq::context_t context(1);
    EchoPeer peer(context, endpointToBind);
    rpcz::application::options options;
    options.zeromq_context = &context;
    rpcz::application application(options);
    rpcz_benchmark::BenchmarkService_Stub sharedStub(application.create_rpc_channel(peer.Endpoint()), true);

    rpcz_benchmark::Payload request;
    request.set_data(std::string(kPayloadBytes, 'x'));
    rpcz::rpc_request_header header;
    header.set_service("BenchmarkService");
    header.set_method("Echo");
    const std::string headerBytes = header.SerializeAsString();
    const std::string payloadBytes = request.SerializeAsString();

    auto bare = [&]
    {
        auto socket = std::make_shared<zmq::socket_t>(context, zmq::socket_type::dealer);
        socket->set(zmq::sockopt::linger, 0);
        socket->connect(peer.Endpoint());
        return [socket, &headerBytes, &payloadBytes, id = uint64_t(0)]() mutable
        {
            ++id;
            socket->send(zmq::str_buffer(""), zmq::send_flags::sndmore);
            socket->send(zmq::buffer(&id, sizeof(id)), zmq::send_flags::sndmore);
            socket->send(zmq::buffer(headerBytes), zmq::send_flags::sndmore);
            socket->send(zmq::buffer(payloadBytes), zmq::send_flags::none);
            std::vector<zmq::message_t> reply;
            (void) zmq::recv_multipart(*socket, std::back_inserter(reply));
        };
    };
    auto ownChannel = [&]
    {
        auto stub = std::make_shared<rpcz_benchmark::BenchmarkService_Stub>(
            application.create_rpc_channel(peer.Endpoint()), true);
        return [stub, &request]
        {
            rpcz_benchmark::Payload response;
            stub->Echo(request, &response, 5000);
        };
    };
    auto sharedChannel = [&]
    {
        return [&]
        {
            rpcz_benchmark::Payload response;
            sharedStub.Echo(request, &response, 5000);
        };
    };

    for(int threads : {1, 4, 16})
    {
        std::vector<MakeCaller> paths = {bare, ownChannel};
        if(threads > 1)
            paths.push_back(sharedChannel);
        std::vector<Samples> samples = MeasureInTurns(threads, paths);
        auto& figures = results[{transport, threads}];
        figures[kBare].push_back(samples[0].Summary());
        figures[kStubOwn].push_back(samples[1].Summary());
        if(threads > 1)
            figures[kStubShared].push_back(samples[2].Summary());
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Figures MedianOf(const std::vector<Figures>& rounds)
{
    auto median = [&](double Figures::*field)
    {
        std::vector<double> values;
        for(const Figures& round : rounds)
            values.push_back(round.*field);
        return Median(values);
    };
    return {median(&Figures::medianMicroseconds), median(&Figures::p99Microseconds), median(&Figures::callsPerSecond),
            median(&Figures::contextSwitchesPerCall), median(&Figures::cpuMicrosecondsPerCall)};
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    for(int round = 0; round < rounds; ++round)
    {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        RunTransport("tcp", "tcp://127.0.0.1:*");
        RunTransport("inproc", "inproc://benchmark-peer");
    }

    std::printf("Synchronous call of %zu payload bytes; median of %d rounds; latency and CPU in microseconds\n",
                kPayloadBytes, rounds);
    std::printf("%-9s %7s  %-21s %9s %9s %10s %9s %9s %9s %9s\n", "transport", "threads", "path", "median", "p99",
                "calls/s", "cs/call", "cpu/call", "x median", "x p99");
    for(const char* transport : {"inproc", "tcp"})
        for(int threads : {1, 4, 16})
        {
            auto& paths = results[{transport, threads}];
            const Figures bare = MedianOf(paths[kBare]);
            for(const char* path : {kBare, kStubOwn, kStubShared})
            {
                if(paths[path].empty())
                    continue;
                const Figures figures = MedianOf(paths[path]);
                std::printf("%-9s %7d  %-21s %9.1f %9.1f %10.0f %9.2f %9.1f", transport, threads, path,
                            figures.medianMicroseconds, figures.p99Microseconds, figures.callsPerSecond,
                            figures.contextSwitchesPerCall, figures.cpuMicrosecondsPerCall);
                if(path != kBare && bare.medianMicroseconds > 0 && bare.p99Microseconds > 0)
                    std::printf(" %9.2f %9.2f", figures.medianMicroseconds / bare.medianMicroseconds,
                                figures.p99Microseconds / bare.p99Microseconds);
                std::printf("\n");
            }
        }
    return 0;
}
