// Latency and throughput of a synchronous stub call through the RPC layer, over TCP loopback and inproc,
// with 1, 4 and 16 calling threads, next to a raw cppzmq DEALER<->ROUTER round trip of the same bytes.
// The far end is one bare ROUTER thread that echoes every payload behind an OK header.
#include "BenchmarkService.rpcz.h"
#include "rpcz/application.h"

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr size_t kPayloadBytes = 64;
constexpr auto kMeasureTime = std::chrono::milliseconds(700);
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
    double medianMicroseconds;
    double p99Microseconds;
    double callsPerSecond;
};

/** Runs `call` on each thread until the measuring time is over; latencies of every call of every thread. */
template <typename MakeCaller>
Figures Measure(int threads, MakeCaller makeCaller)
{
    std::vector<std::vector<double>> latencies(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for(int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                auto call = makeCaller();
                for(int i = 0; i < kWarmUpCalls; ++i)
                    call();
                ++ready;
                while(!go)
                    std::this_thread::yield();
                const Clock::time_point end = Clock::now() + kMeasureTime;
                for(;;)
                {
                    const Clock::time_point start = Clock::now();
                    if(start >= end)
                        break;
                    call();
                    latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
    while(ready < threads)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for(std::thread& worker : workers)
        worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for(const auto& perThread : latencies)
        all.insert(all.end(), perThread.begin(), perThread.end());
    std::sort(all.begin(), all.end());
    if(all.empty())
        return {0, 0, 0};
    return {all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)], all.size() / seconds};
}

void Print(const char* transport, int threads, const char* kind, const Figures& figures)
{
    std::printf("%-9s %7d  %-10s %10.1f %10.1f %12.0f\n", transport, threads, kind, figures.medianMicroseconds,
                figures.p99Microseconds, figures.callsPerSecond);
    std::fflush(stdout);
}

void RunTransport(const char* transport, const char* endpointToBind)
{
    zmq::context_t context(1);
    EchoPeer peer(context, endpointToBind);
    rpcz::application::options options;
    options.zeromq_context = &context;
    rpcz::application application(options);
    rpcz_benchmark::BenchmarkService_Stub stub(application.create_rpc_channel(peer.Endpoint()), true);

    rpcz_benchmark::Payload request;
    request.set_data(std::string(kPayloadBytes, 'x'));
    rpcz::rpc_request_header header;
    header.set_service("BenchmarkService");
    header.set_method("Echo");
    const std::string headerBytes = header.SerializeAsString();
    const std::string payloadBytes = request.SerializeAsString();

    for(int threads : {1, 4, 16})
    {
        Print(transport, threads, "rpcz stub",
              Measure(threads,
                      [&]
                      {
                          return [&]
                          {
                              rpcz_benchmark::Payload response;
                              stub.Echo(request, &response, 5000);
                          };
                      }));
        Print(transport, threads, "raw zmq",
              Measure(threads,
                      [&]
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
                      }));
    }
}
} // namespace

int main()
{
    std::printf("Synchronous call of %zu payload bytes; latency in microseconds\n", kPayloadBytes);
    std::printf("%-9s %7s  %-10s %10s %10s %12s\n", "transport", "threads", "path", "median", "p99", "calls/s");
    RunTransport("tcp", "tcp://127.0.0.1:*");
    RunTransport("inproc", "inproc://benchmark-peer");
    return 0;
}
