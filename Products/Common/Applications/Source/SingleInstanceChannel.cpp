#include "SingleInstanceChannel.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr char acknowledgement = 'A';
constexpr char opened = 'O';
constexpr char notOpened = 'N';

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

bool FillAddress(const juce::File& socketFile, sockaddr_un& address)
{
    const std::string path = socketFile.getFullPathName().toStdString();
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsThisUser(int connection)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if(getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return credentials.uid == geteuid();
}

bool SendAll(int connection, const char* data, size_t size)
{
    while(size > 0)
    {
        const ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
        if(sent < 0 && errno == EINTR)
            continue;
        if(sent <= 0)
            return false;
        data += sent;
        size -= (size_t) sent;
    }
    return true;
}

void CloseDescriptor(int& descriptor)
{
    if(descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}
} // namespace

/** The answer to one later start: settled once, from any thread, and awaited on the listening thread, for which
    the event descriptor becomes readable when it is. */
struct SingleInstanceChannel::PendingAnswer
{
    PendingAnswer() : event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PendingAnswer()
    {
        if(event >= 0)
            close(event);
    }

    // None: no answer comes.
    void Settle(std::optional<Answer> given)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if(settled)
                return;
            settled = true;
            answer = std::move(given);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(event, &one, sizeof(one));
    }

    std::optional<Answer> Taken()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return answer;
    }

    const int event;
    int connection = -1; // the later start that waits for it; listening thread only

private:
    std::mutex lock;
    bool settled = false;         // guarded by lock
    std::optional<Answer> answer; // guarded by lock
};

/** Carries one received command line and its reply to the message thread; a message that arrives after the
    channel is gone is dropped by the framework, and its reply with it. */
class SingleInstanceChannel::Receiver final : public juce::MessageListener
{
public:
    struct CommandLineMessage final : juce::Message
    {
        CommandLineMessage(juce::String text, Reply reply) : commandLine(std::move(text)), reply(std::move(reply)) {}
        juce::String commandLine;
        Reply reply;
    };

    explicit Receiver(std::function<void(const juce::String&, Reply)> handler) : handler(std::move(handler)) {}

    void handleMessage(const juce::Message& message) override
    {
        if(auto* received = dynamic_cast<const CommandLineMessage*>(&message); received != nullptr && handler)
            handler(received->commandLine, received->reply);
    }

private:
    std::function<void(const juce::String&, Reply)> handler;
};

SingleInstanceChannel::SingleInstanceChannel(const juce::File& folder, const juce::String& name)
    : folder(folder), name(name)
{
}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if(listener.joinable())
    {
        stopping = true;
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(wakePipe[1], &wake, 1);
        listener.join();
    }
    CloseDescriptor(listeningSocket);
    CloseDescriptor(wakePipe[0]);
    CloseDescriptor(wakePipe[1]);
    // The lock is still held here, so the socket file is ours to remove.
    if(socketCreated)
        unlink(GetSocketFile().getFullPathName().toRawUTF8());
    receiver.reset();
    // The lock file stays: removing it would let two starts lock two different files.
    CloseDescriptor(lockDescriptor);
}

juce::File SingleInstanceChannel::ChooseFolder(const juce::String& subfolderName, const juce::File& fallbackFolder)
{
    const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    if(runtimeFolder == nullptr || runtimeFolder[0] != '/')
        return fallbackFolder;
    const juce::File folder(juce::String::fromUTF8(runtimeFolder));
    return folder.isDirectory() ? folder.getChildFile(subfolderName) : fallbackFolder;
}

juce::File SingleInstanceChannel::GetLockFile() const
{
    return folder.getChildFile(name + ".lock");
}

juce::File SingleInstanceChannel::GetSocketFile() const
{
    return folder.getChildFile(name + ".socket");
}

bool SingleInstanceChannel::PrepareFolder() const
{
    // Each missing level is made private to the user; the last one must be a real folder of this user.
    juce::Array<juce::File> missing;
    for(auto level = folder; !level.exists() && level != level.getParentDirectory(); level = level.getParentDirectory())
        missing.insert(0, level);
    for(const auto& level : missing)
        if(mkdir(level.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;

    struct stat status
    {
    };
    const auto path = folder.getFullPathName();
    if(lstat(path.toRawUTF8(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return false;
    if((status.st_mode & 077) != 0 && chmod(path.toRawUTF8(), 0700) != 0)
        return false;
    return true;
}

SingleInstanceChannel::Role
SingleInstanceChannel::Start(std::function<void(const juce::String& commandLine, Reply reply)> onCommandLine)
{
    if(lockDescriptor < 0)
    {
        if(!PrepareFolder())
            return Role::Unavailable;
        lockDescriptor =
            open(GetLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if(lockDescriptor < 0)
            return Role::Unavailable;
    }
    if(flock(lockDescriptor, LOCK_EX | LOCK_NB) != 0)
    {
        if(errno == EWOULDBLOCK)
            return Role::OtherInstanceRunning;
        CloseDescriptor(lockDescriptor);
        return Role::Unavailable;
    }

    receiver = std::make_unique<Receiver>(std::move(onCommandLine));
    // Without a socket this process still holds the lock: a later start cannot hand over its command line and
    // says so, but two instances never run side by side.
    if(!StartListening())
    {
        DBG("SingleInstanceChannel: cannot listen on " << GetSocketFile().getFullPathName());
    }
    return Role::FirstInstance;
}

bool SingleInstanceChannel::StartListening()
{
    sockaddr_un address{};
    if(!FillAddress(GetSocketFile(), address))
        return false;
    if(pipe2(wakePipe, O_CLOEXEC) != 0)
        return false;
    listeningSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(listeningSocket < 0)
        return false;

    // A socket file left by an instance that crashed: the lock proves nobody listens on it any more.
    unlink(address.sun_path);
    if(bind(listeningSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return false;
    socketCreated = true;
    if(chmod(address.sun_path, 0600) != 0 || listen(listeningSocket, 8) != 0)
        return false;

    listener = std::thread([this] { Listen(); });
    return true;
}

void SingleInstanceChannel::Listen()
{
    pthread_setname_np(pthread_self(), "InstanceChannel");
    // Later starts whose command lines were taken, each waiting for its answer; served in any order.
    std::vector<std::shared_ptr<PendingAnswer>> waiting;
    while(!stopping)
    {
        std::vector<pollfd> watched{{listeningSocket, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        for(const auto& pending : waiting)
        {
            watched.push_back({pending->event, POLLIN, 0});
            // No events asked: a peer that has closed its end is still reported.
            watched.push_back({pending->connection, 0, 0});
        }
        if(poll(watched.data(), (nfds_t) watched.size(), -1) < 0)
        {
            if(errno == EINTR)
                continue;
            break;
        }
        if(stopping || (watched[1].revents & POLLIN) != 0)
            break;
        for(size_t index = waiting.size(); index-- > 0;)
        {
            if((watched[2 + 2 * index].revents & POLLIN) != 0)
                SendAnswer(*waiting[index]);
            else if(watched[3 + 2 * index].revents == 0)
                continue;
            close(waiting[index]->connection);
            waiting.erase(waiting.begin() + (std::ptrdiff_t) index);
        }
        if((watched[0].revents & POLLIN) == 0)
            continue;
        const int connection = accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if(connection < 0)
            continue;
        if(auto pending = Serve(connection))
        {
            pending->connection = connection;
            waiting.push_back(std::move(pending));
        }
        else
            close(connection);
    }
    // The later starts still waiting are told that no answer comes.
    for(const auto& pending : waiting)
        close(pending->connection);
}

bool SingleInstanceChannel::ReadFully(int descriptor, void* data, size_t size, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* bytes = static_cast<char*>(data);
    while(size > 0)
    {
        pollfd watched[2] = {{descriptor, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int count = wakePipe[0] >= 0 ? 2 : 1;
        const int ready = poll(watched, (nfds_t) count, MillisecondsLeft(deadline));
        if(ready < 0 && errno == EINTR)
            continue;
        if(ready <= 0 || (count == 2 && (watched[1].revents & POLLIN) != 0))
            return false;
        const ssize_t received = recv(descriptor, bytes, size, 0);
        if(received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if(received <= 0)
            return false;
        bytes += received;
        size -= (size_t) received;
    }
    return true;
}

std::shared_ptr<SingleInstanceChannel::PendingAnswer> SingleInstanceChannel::Serve(int connection)
{
    if(!PeerIsThisUser(connection))
        return nullptr;

    unsigned char header[4];
    if(!ReadFully(connection, header, sizeof(header), receiveTimeoutMs))
        return nullptr;
    const uint32_t length = (uint32_t) header[0] | ((uint32_t) header[1] << 8) | ((uint32_t) header[2] << 16) |
                            ((uint32_t) header[3] << 24);
    if(length > maximumMessageBytes)
        return nullptr;

    juce::HeapBlock<char> text(length + 1, true);
    if(!ReadFully(connection, text.get(), length, receiveTimeoutMs))
        return nullptr;
    if(!juce::CharPointer_UTF8::isValidString(text.get(), (int) length))
        return nullptr;

    auto pending = std::make_shared<PendingAnswer>();
    // A later start that is not told its command line was taken does not count on it: nothing is handed on.
    if(pending->event < 0 || !SendAll(connection, &acknowledgement, 1))
        return nullptr;
    // Settles the answer as none when the last copy of the reply goes without having been called.
    struct Unanswered
    {
        std::shared_ptr<PendingAnswer> pending;
        ~Unanswered() { pending->Settle(std::nullopt); }
    };
    auto unanswered = std::make_shared<Unanswered>();
    unanswered->pending = pending;
    Reply reply = [unanswered](const Answer& answer) { unanswered->pending->Settle(answer); };
    receiver->postMessage(
        new Receiver::CommandLineMessage(juce::String::fromUTF8(text.get(), (int) length), std::move(reply)));
    return pending;
}

void SingleInstanceChannel::SendAnswer(PendingAnswer& pending) const
{
    const auto answer = pending.Taken();
    if(!answer.has_value())
        return;
    // Whether it was opened, then the sized text, capped as the command line is.
    auto answerText = answer->text.toStdString();
    if(answerText.size() > maximumMessageBytes)
        answerText.resize(maximumMessageBytes);
    std::string reply{answer->opened ? opened : notOpened};
    const auto answerLength = (uint32_t) answerText.size();
    for(int shift = 0; shift < 32; shift += 8)
        reply.push_back((char) ((answerLength >> shift) & 0xff));
    reply += answerText;
    SendAll(pending.connection, reply.data(), reply.size());
}

bool SingleInstanceChannel::SendToRunningInstance(const juce::String& commandLine, Answer* answer)
{
    const size_t length = commandLine.getNumBytesAsUTF8();
    if(length > maximumMessageBytes)
        return false;
    sockaddr_un address{};
    if(!FillAddress(GetSocketFile(), address))
        return false;

    // The first start may hold the lock a moment before it listens.
    const auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    int connection = -1;
    for(;;)
    {
        connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(connection < 0)
            return false;
        if(connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        const int failure = errno;
        CloseDescriptor(connection);
        if((failure != ENOENT && failure != ECONNREFUSED && failure != EAGAIN) || MillisecondsLeft(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The command line goes only to a listener of the same user.
    bool confirmed = false;
    if(PeerIsThisUser(connection))
    {
        const unsigned char header[4] = {(unsigned char) (length & 0xff), (unsigned char) ((length >> 8) & 0xff),
                                         (unsigned char) ((length >> 16) & 0xff),
                                         (unsigned char) ((length >> 24) & 0xff)};
        char taken = 0;
        confirmed = SendAll(connection, reinterpret_cast<const char*>(header), sizeof(header)) &&
                    SendAll(connection, commandLine.toRawUTF8(), length) &&
                    ReadFully(connection, &taken, 1, receiveTimeoutMs) && taken == acknowledgement;
    }
    if(confirmed && answer != nullptr)
    {
        // The running instance answers once it has tried: a closed connection or a broken answer is none.
        *answer = {false, {}, false};
        unsigned char reply[5] = {};
        bool answered = ReadFully(connection, reply, sizeof(reply), answerTimeoutMs) &&
                        (reply[0] == (unsigned char) opened || reply[0] == (unsigned char) notOpened);
        const uint32_t answerLength = (uint32_t) reply[1] | ((uint32_t) reply[2] << 8) | ((uint32_t) reply[3] << 16) |
                                      ((uint32_t) reply[4] << 24);
        answered = answered && answerLength <= maximumMessageBytes;
        juce::HeapBlock<char> text(answered ? answerLength + 1 : 1, true);
        answered = answered && ReadFully(connection, text.get(), answerLength, receiveTimeoutMs) &&
                   juce::CharPointer_UTF8::isValidString(text.get(), (int) answerLength);
        if(answered)
            *answer = {reply[0] == (unsigned char) opened, juce::String::fromUTF8(text.get(), (int) answerLength)};
    }
    CloseDescriptor(connection);
    return confirmed;
}
} // namespace Orvane::Common
