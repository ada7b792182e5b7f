// Sending a 64 MB compiled bank to the test instrument on loopback, next to raw ZeroMQ round trips of the same
// chunk size (a DEALER sends a chunk, a ROUTER answers with a short reply) over the same kind of connection.

#include "BankSender.h"

#include "API/Client/ZmqContext.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"

#include <benchmark/benchmark.h>
#include <zmq.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
constexpr int64_t kBankBytes = 64ll * 1024 * 1024;
constexpr size_t kChunk = Orvane::Common::BankSender::kChunkBytes;

std::filesystem::path sFolder;

class NoProgress : public Orvane::Common::BankSender::Progress
{
public:
    void SetProgressTotal(uint64_t) override {}
    void AddProgressBytes(uint64_t) override {}
    void SetProgressMessage(const juce::String&) override {}
};

juce::File MakeBankFile()
{
    const juce::File file(juce::String((sFolder / "local" / "userbank.velkflatbank").string()));
    file.getParentDirectory().createDirectory();
    if(file.getSize() != kBankBytes)
    {
        juce::MemoryBlock bytes((size_t) kBankBytes);
        for(size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (i * 31);
        file.replaceWithData(bytes.getData(), bytes.getSize());
    }
    return file;
}

void BankTransfer(benchmark::State& state)
{
    const juce::File bank = MakeBankFile();
    const std::filesystem::path store = sFolder / "instrument";
    std::filesystem::create_directories(store);
    NoProgress progress;
    std::atomic<bool> cancel{false};
    for(auto _ : state)
    {
        // A fresh instrument per round: its request log holds every chunk it was sent.
        state.PauseTiming();
        TestInstrument::Instrument instrument(Orvane::API::GetZeroMQContext());
        VelkProtocolMessage::ClientIdentifyServerResponse identity;
        identity.set_result(VelkProtocolMessage::RESULT_OK);
        identity.set_api_name("Orvane Development");
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        instrument.SetIdentifyResponse(identity);
        TestInstrument::InstallProductService(instrument);
        TestInstrument::InstallFileSystemService(instrument, store);
        Orvane::CommonProduct::CommonProductClient client;
        client.SetRpcDeadlines(1000, 4000);
        if(client.Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()) != Orvane::Client::Connected)
        {
            state.SkipWithError("cannot connect to the test instrument");
            break;
        }
        Orvane::Common::BankSender sender(&client, cancel, progress);
        sender.SetPauses({0, 0});
        state.ResumeTiming();

        if(!sender.Send({{Orvane::Common::BankSender::FileType::FlatBank, bank}}))
        {
            state.SkipWithError("the transfer failed");
            break;
        }

        state.PauseTiming();
        client.Close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBankBytes);
}

void RawZeroMqRoundTrips(benchmark::State& state)
{
    zmq::context_t& context = Orvane::API::GetZeroMQContext();
    zmq::socket_t router(context, zmq::socket_type::router);
    router.set(zmq::sockopt::linger, 0);
    router.bind("tcp://127.0.0.1:*");
    const std::string endpoint = router.get(zmq::sockopt::last_endpoint);
    std::atomic<bool> stop{false};
    std::thread answerer(
        [&]
        {
            router.set(zmq::sockopt::rcvtimeo, 100);
            while(!stop.load())
            {
                zmq::message_t identity, chunk;
                if(!router.recv(identity))
                    continue;
                (void) router.recv(chunk);
                router.send(identity, zmq::send_flags::sndmore);
                router.send(zmq::str_buffer("ok"), zmq::send_flags::none);
            }
        });

    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(endpoint);
    const std::string chunk(kChunk, 'x');
    for(auto _ : state)
    {
        for(int64_t sent = 0; sent < kBankBytes; sent += (int64_t) kChunk)
        {
            dealer.send(zmq::buffer(chunk), zmq::send_flags::none);
            zmq::message_t reply;
            if(!dealer.recv(reply))
            {
                state.SkipWithError("no reply");
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kBankBytes);
    stop = true;
    answerer.join();
}

BENCHMARK(BankTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RawZeroMqRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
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

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Only ever the folder made above.
    std::error_code error;
    std::filesystem::remove_all(sFolder, error);
    return 0;
}
