#pragma once
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace Orvane::Common
{
/** Keeps the application to one running instance per user. The first start takes a lock file and listens on
    a Unix socket beside it; a later start finds the lock taken, hands its command line over the socket and
    ends. The first acknowledges each command line it takes, then answers with what became of it once it has tried,
    for the later start to tell its user. The folder is the user's own (mode 0700); a connection from another user,
    a message over the length cap, a message that is not UTF-8 text or a peer that stalls is dropped. This replaces
    the framework's mechanism, which on Linux uses one lock for all users and delivers nothing to the running
    instance. Construction, Start, SendToRunningInstance and destruction on the message thread; the listening
    thread accepts, reads, acknowledges, hands each command line to the message thread and sends its answer when
    it is given; a reply function may be called on any thread. */
class SingleInstanceChannel
{
public:
    enum class Role
    {
        FirstInstance,        // this process holds the lock
        OtherInstanceRunning, // another process of the same user holds it
        Unavailable           // the folder or the lock file could not be used: run without the channel
    };

    // folder: where the lock file and the socket go (created with mode 0700 when missing);
    // name: the stem of their file names.
    SingleInstanceChannel(const juce::File& folder, const juce::String& name);
    ~SingleInstanceChannel();

    // $XDG_RUNTIME_DIR followed by subfolderName when the variable names an existing absolute folder, else
    // fallbackFolder.
    static juce::File ChooseFolder(const juce::String& subfolderName, const juce::File& fallbackFolder);

    // What the first instance answers a later start about its command line.
    struct Answer
    {
        bool opened = true; // false: nothing of the command line is opened
        juce::String text;  // what the later start prints; may be empty
        bool given = true;  // false: the running instance took the command line but gave no answer about it
    };

    // Answers the later start, once, from any thread. Dropped without being called (every copy destroyed), it
    // tells the later start that no answer comes.
    using Reply = std::function<void(const Answer&)>;

    // Takes the lock. As the first instance it listens and calls onCommandLine on the message thread for every
    // command line another start hands over, with the reply that answers that start. May be called again after
    // OtherInstanceRunning.
    Role Start(std::function<void(const juce::String& commandLine, Reply reply)> onCommandLine);

    // For a later start: hands the command line to the running instance; true once that instance took it. With
    // answer, then waits (up to answerTimeoutMs) for what became of it; answer->given is false when none came.
    bool SendToRunningInstance(const juce::String& commandLine, Answer* answer = nullptr);

    juce::File GetLockFile() const;
    juce::File GetSocketFile() const;

    // Limits; set before Start or SendToRunningInstance.
    size_t maximumMessageBytes = 65536;
    int receiveTimeoutMs = 2000; // a peer that sends or answers nothing for this long is dropped
    int connectTimeoutMs = 2000; // how long a later start keeps trying to reach a first start that is not listening yet
    // How long a later start waits for the answer once its command line is taken: the running instance may first
    // ask its user about unsaved changes.
    int answerTimeoutMs = 600000;

    SingleInstanceChannel(const SingleInstanceChannel&) = delete;
    SingleInstanceChannel& operator=(const SingleInstanceChannel&) = delete;

private:
    class Receiver;
    struct PendingAnswer;

    bool PrepareFolder() const;
    bool StartListening();
    void Listen();
    // Reads and acknowledges one command line and hands it on; the answer to wait for, or none when dropped.
    std::shared_ptr<PendingAnswer> Serve(int connection);
    bool ReadFully(int descriptor, void* data, size_t size, int timeoutMs) const;
    // Sends the answer given for pending to its later start; nothing when none was given.
    void SendAnswer(PendingAnswer& pending) const;

    juce::File folder;
    juce::String name;
    int lockDescriptor = -1;
    int listeningSocket = -1;
    int wakePipe[2] = {-1, -1};
    bool socketCreated = false;
    std::unique_ptr<Receiver> receiver;
    std::thread listener;
    std::atomic<bool> stopping{false};
};
} // namespace Orvane::Common
