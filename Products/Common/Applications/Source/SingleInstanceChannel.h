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
    ends. The first answers each command line it takes with what becomes of it, for the later start to tell its
    user. The folder is the user's own (mode 0700); a connection from another user, a message over the length
    cap, a message that is not UTF-8 text or a peer that stalls is dropped. This replaces the framework's
    mechanism, which on Linux uses one lock for all users and delivers nothing to the running instance.
    Construction, Start, SendToRunningInstance and destruction on the message thread; the listening thread
    accepts, reads, answers (through the answer function, on the listening thread) and hands each command line
    to the message thread. */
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
    };

    // Takes the lock. As the first instance it listens and calls onCommandLine on the message thread for every
    // command line another start hands over, after answering it with answer (called on the listening thread; no
    // function: "opened" and no text). May be called again after OtherInstanceRunning.
    Role Start(std::function<void(const juce::String&)> onCommandLine,
               std::function<Answer(const juce::String&)> answer = {});

    // For a later start: hands the command line to the running instance; true once that instance confirmed it,
    // with its answer in answer when given.
    bool SendToRunningInstance(const juce::String& commandLine, Answer* answer = nullptr);

    juce::File GetLockFile() const;
    juce::File GetSocketFile() const;

    // Limits; set before Start or SendToRunningInstance.
    size_t maximumMessageBytes = 65536;
    int receiveTimeoutMs = 2000; // a peer that sends or answers nothing for this long is dropped
    int connectTimeoutMs = 2000; // how long a later start keeps trying to reach a first start that is not listening yet

    SingleInstanceChannel(const SingleInstanceChannel&) = delete;
    SingleInstanceChannel& operator=(const SingleInstanceChannel&) = delete;

private:
    class Receiver;

    bool PrepareFolder() const;
    bool StartListening();
    void Listen();
    void Serve(int connection);
    bool ReadFully(int descriptor, void* data, size_t size) const;

    juce::File folder;
    juce::String name;
    int lockDescriptor = -1;
    int listeningSocket = -1;
    int wakePipe[2] = {-1, -1};
    bool socketCreated = false;
    std::unique_ptr<Receiver> receiver;
    std::function<Answer(const juce::String&)> answerFunction; // set before the listening thread starts
    std::thread listener;
    std::atomic<bool> stopping{false};
};
} // namespace Orvane::Common
