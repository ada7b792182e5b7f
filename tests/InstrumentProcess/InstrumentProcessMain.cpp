// A test instrument in a process of its own, so that a test can kill it with SIGKILL and start another one at the
// same ports. It serves the client, object, product and file-system services over a small fixed tree (the same
// object ids in every process), prints "ready <port>" once it listens, and appends every request it receives to
// a log file as it arrives: one line "<service>.<method> <payload bytes> <payload as hex, at most 48 bytes>".
// The end of its standard input (or SIGTERM) ends it after the last request has been logged.
//
// Usage: instrument_process --log <file> [--port <request port>] [--root <folder for the file system>]
//        [--product 1: identify as the product's instrument, for a product client]
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ObjectServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestInstrument/TestInstrument.h"

#include <poll.h>
#include <unistd.h>
#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace
{
std::atomic<bool> stopRequested{false};

void RequestStop(int)
{
    stopRequested.store(true);
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for(size_t i = 0; i < bytes.size() && i < 48; ++i)
    {
        text += digits[(unsigned char) bytes[i] >> 4];
        text += digits[(unsigned char) bytes[i] & 15];
    }
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    std::string logPath;
    std::string root;
    int port = 0;
    bool product = false;
    for(int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if(option == "--log")
            logPath = argv[i + 1];
        else if(option == "--port")
            port = std::atoi(argv[i + 1]);
        else if(option == "--root")
            root = argv[i + 1];
        else if(option == "--product")
            product = std::string(argv[i + 1]) == "1";
    }
    if(logPath.empty())
        return 2;
    std::signal(SIGTERM, RequestStop);

    FILE* log = std::fopen(logPath.c_str(), "a");
    if(log == nullptr)
        return 3;

    zmq::context_t context(1);
    {
        auto instrument = port != 0 ? std::make_unique<TestInstrument::Instrument>(context, port)
                                    : std::make_unique<TestInstrument::Instrument>(context);
        TestInstrument::ObjectServiceHandlers objects(*instrument);
        // "|Tree" holds objects up to id 42 and beyond, so that requests naming them mean something to any unit.
        const int64_t tree = objects.AddObject(TestInstrument::ObjectServiceHandlers::kRootId, "Tree");
        const int64_t level = objects.AddDescriptor("Level", 0, 127);
        while(objects.AddObject(tree, "Node", level, 0) < 48)
        {
        }
        TestInstrument::InstallProductService(*instrument);
        if(product)
        {
            VelkProtocolMessage::ClientIdentifyServerResponse identity;
            identity.set_result(VelkProtocolMessage::RESULT_OK);
            identity.set_api_name("Orvane Development");
            identity.set_api_version(1);
            identity.set_product_name("Corvelle");
            instrument->SetIdentifyResponse(identity);
        }
        if(!root.empty())
        {
            TestInstrument::InstallFileSystemService(*instrument, root);
            instrument->SetLogForm("FileSystemService", "WriteFile", TestInstrument::WriteFileLogForm);
        }

        std::printf("ready %d\n", instrument->Port());
        std::fflush(stdout);

        size_t logged = 0;
        for(;;)
        {
            const bool last = stopRequested.load();
            const std::vector<TestInstrument::Instrument::LoggedRequest> requests = instrument->Requests();
            for(; logged < requests.size(); ++logged)
            {
                const auto& request = requests[logged];
                std::fprintf(log, "%s.%s %zu %s\n", request.service.c_str(), request.method.c_str(),
                             request.payload.size() + (size_t) request.dataBytes, Hex(request.payload).c_str());
            }
            std::fflush(log);
            if(last)
                break;
            // The parent closes the pipe on our standard input to stop us; a signal alone may wait in a
            // sanitizer's queue.
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if(poll(&input, 1, 5) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0)
            {
                char byte;
                if(read(STDIN_FILENO, &byte, 1) <= 0)
                    stopRequested.store(true);
            }
        }
    }
    std::fclose(log);
    return 0;
}
