// A client of the instrument in a process of its own, so that a test can kill it with SIGKILL as a crashed
// application would end: it connects, creates its views in the instrument's sound library, prints "ready <views>",
// and then, until its standard input closes, deletes and creates one more view after another, so that a kill may
// land inside a request. On the end of its input it closes normally.
//
// Usage: client_process --port <request port> [--views <count, default 1>]
#include "API/Client/Client.h"
#include "API/Client/RemoteSoundDatabaseView.h"
#include "Engine/SoundLibraryBase.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool InputEnded()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if(poll(&input, 1, 0) <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0)
        return false;
    char byte;
    return read(STDIN_FILENO, &byte, 1) <= 0;
}

bool Created(const std::unique_ptr<Orvane::SoundDatabaseViewBase>& view)
{
    const auto* remote = dynamic_cast<const Orvane::RemoteSoundDatabaseView*>(view.get());
    return remote != nullptr && remote->GetViewId() != 0;
}
} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    int count = 1;
    for(int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if(option == "--port")
            port = std::atoi(argv[i + 1]);
        else if(option == "--views")
            count = std::atoi(argv[i + 1]);
    }
    if(port <= 0)
        return 2;

    int status = 0;
    {
        Orvane::Client client;
        if(client.Connect("client_process", "1", "127.0.0.1", port) != Orvane::Client::Connected)
            return 3;
        Orvane::SoundLibraryBase* library = client.GetSoundLibrary();
        if(library == nullptr)
            return 4;
        std::vector<std::unique_ptr<Orvane::SoundDatabaseViewBase>> views;
        for(int i = 0; i < count; ++i)
        {
            views.push_back(library->CreateView());
            if(!Created(views.back()))
                return 5;
        }
        std::printf("ready %d\n", count);
        std::fflush(stdout);

        while(!InputEnded() && client.IsConnected())
        {
            std::unique_ptr<Orvane::SoundDatabaseViewBase> passing = library->CreateView();
            if(!Created(passing))
                status = 6;
            usleep(1000);
        }
        views.clear();
        client.Close();
    }
    return status;
}
