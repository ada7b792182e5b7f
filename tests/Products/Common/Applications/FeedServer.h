/*
 * Plays the update service inside a test. One background thread polls the listening socket and
 * handles one connection at a time: Serve accepts it, and Answer reads the request, records its
 * first line, looks up the scripted reply, sends it and closes. The test's thread meanwhile
 * scripts replies and reads the recorded lines, so a mutex guards both, and an atomic flag ends
 * the thread. MakeFeed builds feed text that can serve as a reply's body, for instance under
 * kFeedTarget.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the update check's tests: it answers each request target with a scripted
// reply (404 for the rest), can hold a connection without answering, and keeps the request lines it saw.
#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Common::Testing
{
class FeedServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string location; // a Location header when not empty
        bool hang = false;    // keep the connection open and never answer
    };

    // Port 0 lets the kernel pick a free port, which getsockname reads back. The thread starts
    // last, once listener is set; clients that connect earlier wait in the backlog.
    FeedServer()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if(listener < 0 || bind(listener, (sockaddr*) &address, sizeof(address)) != 0 || listen(listener, 16) != 0 ||
           getsockname(listener, (sockaddr*) &address, &length) != 0)
            throw std::runtime_error("cannot start the feed server");
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }

    // The thread must be joined before the sockets are closed: it uses listener and fills held
    // without a lock.
    ~FeedServer()
    {
        stop = true;
        thread.join();
        for(int connection : held)
            close(connection);
        close(listener);
    }

    juce::String GetBaseAddress() const { return "http://127.0.0.1:" + juce::String(port); }

    // The target must match exactly, query string included. A later reply for the same target
    // replaces the earlier one.
    void SetReply(const std::string& target, Reply reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        replies[target] = std::move(reply);
    }

    std::vector<std::string> GetRequestLines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requestLines;
    }

    // A request is recorded before its reply is sent, so a client that has its answer is already
    // counted.
    int GetRequestCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return (int) requestLines.size();
    }

    // A loopback port that nothing listens on.
    static int UnusedPort()
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(probe, (sockaddr*) &address, sizeof(address));
        getsockname(probe, (sockaddr*) &address, &length);
        close(probe);
        return ntohs(address.sin_port);
    }

private:
    void Serve()
    {
        while(!stop)
        {
            // The 20 ms limit lets the loop notice stop even when no client connects.
            pollfd waiting{listener, POLLIN, 0};
            if(poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = accept(listener, nullptr, nullptr);
            if(connection >= 0)
                Answer(connection);
        }
    }

    void Answer(int connection)
    {
        std::string request;
        char buffer[1024];
        // Reading ends at the blank line after the headers, at 64 KB, when the client closes, or
        // on stop. A request body is not waited for.
        while(request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stop)
        {
            pollfd readable{connection, POLLIN, 0};
            if(poll(&readable, 1, 20) <= 0)
                continue;
            const auto received = recv(connection, buffer, sizeof(buffer), 0);
            if(received <= 0)
                break;
            request.append(buffer, (size_t) received);
        }
        // The target lies between the first and last space: in "GET /feed HTTP/1.1" these are at 3
        // and 9, so 5 characters from 4 give "/feed".
        const auto requestLine = request.substr(0, request.find("\r\n"));
        const auto target =
            requestLine.substr(requestLine.find(' ') + 1, requestLine.rfind(' ') - requestLine.find(' ') - 1);
        // The reply is copied under the lock, so sending needs no lock.
        Reply reply{404, "<html>not found</html>", {}, false};
        {
            std::lock_guard<std::mutex> lock(mutex);
            requestLines.push_back(requestLine);
            if(auto found = replies.find(target); found != replies.end())
                reply = found->second;
        }
        // Only held keeps this connection open; the destructor closes it.
        if(reply.hang)
        {
            held.push_back(connection);
            return;
        }
        std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: text/xml\r\n" +
                               "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        if(!reply.location.empty())
            response += "Location: " + reply.location + "\r\n";
        response += "\r\n" + reply.body;
        // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with
        // SIGPIPE.
        send(connection, response.data(), response.size(), MSG_NOSIGNAL);
        close(connection);
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<int> held; // serving thread only, then the destructor
    mutable std::mutex mutex;
    std::map<std::string, Reply> replies;  // guarded by mutex
    std::vector<std::string> requestLines; // guarded by mutex
};

/** One item of an update feed. */
// The path under which the program asks the update service for its feed.
inline const std::string kFeedTarget = "/softwareupdate/api/v1_0_0_0/products/index.ashx?c=WDQ";

struct FeedItem
{
    // These texts go into the XML as they are, so they must already be valid there, with & written
    // as an entity.
    std::string title;
    std::string category;
    std::string version;
    std::string url;
};

// An appcast feed with these items; an empty version leaves the attribute out.
inline std::string MakeFeed(const std::vector<FeedItem>& items)
{
    std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                       "<channel><title>Updates</title>";
    for(const auto& item : items)
    {
        feed += "<item><title>" + item.title + "</title><category>" + item.category + "</category><enclosure";
        if(!item.version.empty())
            feed += " sparkle:version=\"" + item.version + "\"";
        feed += " url=\"" + item.url + "\"/></item>";
    }
    return feed + "</channel></rss>";
}
} // namespace Orvane::Common::Testing
