/*
 * Exercises the hand-over between a first program instance, which listens on a Unix socket, and
 * later ones, which find it running and send it their command line. A message is a four-byte
 * length, low byte first, then the text; the listener answers an accepted one with a single byte
 * and closes without it otherwise. Tests talk to the listener through a second channel or, for bad
 * input, through raw sockets. Accepted text arrives through the message loop, so a test must run
 * that loop before it looks at what was received.
 */
#include "SingleInstanceChannel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
// Gives only the permission bits, or -1 when stat fails, which no real mode can equal.
int ModeOf(const juce::File& file)
{
    struct stat status
    {
    };
    return stat(file.getFullPathName().toRawUTF8(), &status) == 0 ? (int) (status.st_mode & 0777) : -1;
}

// The length is passed apart from the text, so that a test can announce more than it sends. A
// length of 10 becomes the bytes 0a 00 00 00.
std::string Frame(const std::string& text, uint32_t length)
{
    std::string frame(4, '\0');
    for(int i = 0; i < 4; ++i)
        frame[(size_t) i] = (char) ((length >> (8 * i)) & 0xff);
    return frame + text;
}

std::string Frame(const std::string& text)
{
    return Frame(text, (uint32_t) text.size());
}

/** What a raw peer saw after sending its bytes. */
enum class Answer
{
    Acknowledged,
    // Also the result when connecting or reading failed.
    Closed,
    // The wait ran out with no byte and the connection still open.
    Silent
};

// Connects to the channel's socket, sends bytes, optionally stops writing, and waits for the one-byte answer.
Answer SendRaw(const juce::File& socketFile, const std::string& bytes, bool closeWriting = true, int waitMs = 5000)
{
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socketFile.getFullPathName().toStdString();
    // Copies the closing NUL as well. The path has to fit sun_path, which holds 108 bytes on
    // Linux, so the temporary folder's path must stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(connection);
        return Answer::Closed;
    }
    // The result is not checked, since the listener may already have closed and the answer below
    // tells the outcome. MSG_NOSIGNAL turns a write to a closed connection into an error instead
    // of a signal that would end the test program.
    if(!bytes.empty()) [[maybe_unused]]
        auto sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closes only the writing half: the listener sees the end of the input, and its answer can
    // still come back.
    if(closeWriting)
        shutdown(connection, SHUT_WR);
    pollfd watched{connection, POLLIN, 0};
    Answer answer = Answer::Silent;
    if(poll(&watched, 1, waitMs) > 0)
    {
        char byte = 0;
        // A close wakes poll too; recv then returns 0, or -1 after a reset, and both count as
        // closed.
        answer = recv(connection, &byte, 1, 0) == 1 ? Answer::Acknowledged : Answer::Closed;
    }
    close(connection);
    return answer;
}

class SingleInstanceChannelTest : public ::testing::Test
{
protected:
    juce::File Folder() const { return home.GetRuntimeFolder().getChildFile("VELK/Quarvel"); }

    std::unique_ptr<SingleInstanceChannel> StartFirst(size_t maximumMessageBytes = 65536, int receiveTimeoutMs = 2000)
    {
        auto channel = std::make_unique<SingleInstanceChannel>(Folder(), "Quarvel");
        // Set before Start, so that the listener has these limits from its first connection on.
        channel->maximumMessageBytes = maximumMessageBytes;
        channel->receiveTimeoutMs = receiveTimeoutMs;
        EXPECT_EQ(channel->Start([this](const juce::String& text) { received.add(text); }),
                  SingleInstanceChannel::Role::FirstInstance);
        return channel;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryHome home;
    juce::StringArray received;
};
} // namespace

TEST_F(SingleInstanceChannelTest, ALaterStartHandsItsCommandLineToTheFirstOnTheMessageThread)
{
    auto first = StartFirst();
    SingleInstanceChannel later(Folder(), "Quarvel");
    ASSERT_EQ(later.Start([](const juce::String&) {}), SingleInstanceChannel::Role::OtherInstanceRunning);

    // A quoted path with a space and a letter outside ASCII, all of which must arrive unchanged.
    const juce::String commandLine = juce::CharPointer_UTF8("\"/tmp/B\xc3\xa4nke/my bank.velkbank\"");
    EXPECT_TRUE(later.SendToRunningInstance(commandLine));
    // Delivered through the message loop, not on the listening thread.
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 1; }));
    EXPECT_EQ(received[0], commandLine);

    // An empty command line is a message as well: it is acknowledged and delivered as an empty
    // string.
    EXPECT_TRUE(later.SendToRunningInstance({}));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 2; }));
    EXPECT_EQ(received[1], "");
}

TEST_F(SingleInstanceChannelTest, FilesArePrivateToTheUserAndInTheRuntimeFolder)
{
    auto first = StartFirst();
    EXPECT_EQ(first->GetLockFile(), Folder().getChildFile("Quarvel.lock"));
    EXPECT_EQ(ModeOf(Folder()), 0700);
    EXPECT_EQ(ModeOf(first->GetLockFile()), 0600);
    EXPECT_EQ(ModeOf(first->GetSocketFile()), 0600);

    const auto fallback = home.GetFolder().getChildFile(".config/VELK/Quarvel");
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), Folder());
    // Three ways for the runtime folder to be unusable: not set, not an absolute path, and naming
    // a folder that does not exist. Each must lead to the fallback.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
    setenv("XDG_RUNTIME_DIR", home.GetFolder().getChildFile("missing").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(SingleInstanceChannel::ChooseFolder("VELK/Quarvel", fallback), fallback);
}

TEST_F(SingleInstanceChannelTest, AStartAfterTheFirstEndedBecomesTheFirst)
{
    auto first = StartFirst();
    const auto socketFile = first->GetSocketFile();
    // Ending the first instance has to free its role as well as remove the socket, or the next
    // start would find another instance running.
    first.reset();
    EXPECT_FALSE(socketFile.exists());
    auto next = StartFirst();
    SingleInstanceChannel later(Folder(), "Quarvel");
    ASSERT_EQ(later.Start([](const juce::String&) {}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_TRUE(later.SendToRunningInstance("again"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.size() == 1; }));
}

TEST_F(SingleInstanceChannelTest, ALaterStartGivesUpWhenTheLockHolderDoesNotListen)
{
    // A lock held without a socket: the hand-off fails after the connect time, not never.
    ASSERT_TRUE(Folder().createDirectory());
    const int descriptor =
        open(Folder().getChildFile("Quarvel.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    // A flock belongs to one opening of the file, so it conflicts with a lock taken through
    // another opening even inside the same process.
    ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);

    SingleInstanceChannel later(Folder(), "Quarvel");
    // Kept short, because the sender uses up this time before it gives up.
    later.connectTimeoutMs = 100;
    ASSERT_EQ(later.Start([](const juce::String&) {}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_FALSE(later.SendToRunningInstance("lost"));
    close(descriptor);
}

TEST_F(SingleInstanceChannelTest, DropsMessagesOverTheCapBrokenOrNotText)
{
    // A cap of 16 bytes, and a receive time of 200 ms so that the stalled sender is dropped
    // quickly.
    auto first = StartFirst(16, 200);
    const auto socketFile = first->GetSocketFile();

    struct Case
    {
        const char* name;
        std::string bytes;
        bool closeWriting;
        bool delivered;
    };
    // Sixteen characters just fit the cap and seventeen do not; the length 0xffffffff announces
    // over four billion bytes with none behind it. The stalled case keeps its writing side open,
    // so only the receive time can end it, well within the 5000 ms that SendRaw waits.
    const Case cases[] = {
        {"exactly the cap", Frame("0123456789abcdef"), true, true},
        {"one byte over the cap", Frame("0123456789abcdefg"), true, false},
        {"length far over the cap", Frame("", 0xffffffffu), true, false},
        {"fewer bytes than announced", Frame("short", 10), true, false},
        {"stalled after the length", Frame("", 5), false, false},
        {"truncated length", std::string("\x05\x00", 2), true, false},
        {"not UTF-8", Frame("\xff\xfe\xfd"), true, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = received.size();
        const auto answer = SendRaw(socketFile, c.bytes, c.closeWriting);
        EXPECT_EQ(answer, c.delivered ? Answer::Acknowledged : Answer::Closed);
        // Run after rejected messages too, so that one delivered by mistake would show in the
        // count.
        Testing::RunPendingMessages();
        EXPECT_EQ(received.size(), before + (c.delivered ? 1 : 0));
    }

    // The channel still serves after every rejection.
    SingleInstanceChannel later(Folder(), "Quarvel");
    ASSERT_EQ(later.Start([](const juce::String&) {}), SingleInstanceChannel::Role::OtherInstanceRunning);
    EXPECT_TRUE(later.SendToRunningInstance("after"));
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return received.contains("after"); }));
    // The sender refuses a command line over its own cap without connecting.
    later.maximumMessageBytes = 4;
    EXPECT_FALSE(later.SendToRunningInstance("too long"));
}

TEST_F(SingleInstanceChannelTest, DropsAMessageFromAnotherUser)
{
    if(geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    auto first = StartFirst();
    // Open the folders and the socket to everybody, so that only the peer check stands in the way.
    for(auto level = Folder(); level != home.GetFolder().getParentDirectory(); level = level.getParentDirectory())
        ASSERT_EQ(chmod(level.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ(chmod(first->GetSocketFile().getFullPathName().toRawUTF8(), 0777), 0);
    // Frame and path are built before the fork, so the child need not allocate memory, which could
    // hang on a lock another thread held at that moment.
    const auto frame = Frame("/tmp/other.velkbank");
    const auto socketPath = first->GetSocketFile().getFullPathName().toStdString();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child drops its group before its user, because setgid would be refused once root is
    // given up. It leaves through _exit, so that the parent's exit handlers and buffered output
    // are not run a second time.
    if(child == 0)
    {
        // Only system calls from here on: the child of a threaded process.
        if(setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(4);
        // The listener may drop the connection before all of it is sent: that counts as dropped too.
        if(send(connection, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t) frame.size())
            _exit(0);
        shutdown(connection, SHUT_WR);
        char byte = 0;
        _exit(recv(connection, &byte, 1, 0) == 1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged; 3 or 4: the peer could not connect";
    // A message accepted by mistake would still be waiting in the queue, so run it before checking
    // that nothing came.
    Testing::RunPendingMessages();
    EXPECT_TRUE(received.isEmpty());
}
} // namespace Orvane::Common
